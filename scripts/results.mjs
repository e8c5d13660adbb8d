// Reads one suite's machine-readable results for scripts/test and prints "passed failed skipped".
//   node scripts/results.mjs junit FILE    ctest's --output-junit file
//   node scripts/results.mjs gtest FILE    a GoogleTest program's --gtest_output=xml file
//   node scripts/results.mjs vitest FILE   Vitest's json reporter file
//   node scripts/results.mjs e2e FILE      tests/e2e/count_reporter.mjs's file
//   node scripts/results.mjs slowest FILE...  the ten slowest test programs and files of the run, from
//                                          ctest's junit files and the end-to-end reporter's files
// A file that is missing or unreadable is one failure: the suite did not report.
import { readFileSync } from 'node:fs';

const [kind, file] = process.argv.slice(2);

function junit(text) {
  let passed = 0;
  let failed = 0;
  let skipped = 0;
  for (const [, attrs] of text.matchAll(/<testcase\b([^>]*)>/g)) {
    const status = /\bstatus="([^"]*)"/.exec(attrs)?.[1];
    if (status === 'run') passed += 1;
    else if (status === 'notrun' || status === 'disabled') skipped += 1;
    else failed += 1;
  }
  return [passed, failed, skipped];
}

// A case passed when it ran and holds no <failure>; GoogleTest writes a passing case as an empty
// element.
function gtest(text) {
  let passed = 0;
  let failed = 0;
  let skipped = 0;
  for (const [, attrs, body] of text.matchAll(/<testcase\b([^>]*?)(?:\/>|>([\s\S]*?)<\/testcase>)/g)) {
    if (/\bresult="skipped"/.test(attrs) || /\bstatus="notrun"/.test(attrs)) skipped += 1;
    else if (body && /<failure\b/.test(body)) failed += 1;
    else passed += 1;
  }
  return [passed, failed, skipped];
}

function vitest(text) {
  const r = JSON.parse(text);
  return [
    r.numPassedTests,
    r.numFailedTests + (r.numRuntimeErrorTestSuites ?? 0),
    (r.numPendingTests ?? 0) + (r.numTodoTests ?? 0),
  ];
}

function e2e(text) {
  const lines = text.trim().split('\n');
  const r = JSON.parse(lines.at(-1));
  for (const line of r.failures) console.error(`  ${line}`);
  return [r.passed, r.failed, r.skipped];
}

// ctest names a case "program.Suite.Case" only through its command, so its time is summed by the
// ctest name's suite (the part before the first dot); an end-to-end file by its name.
function slowest(files) {
  const seconds = new Map();
  const add = (name, s) => seconds.set(name, (seconds.get(name) ?? 0) + s);
  for (const file of files) {
    let text;
    try {
      text = readFileSync(file, 'utf8');
    } catch {
      continue;
    }
    if (file.endsWith('.xml')) {
      for (const [, attrs] of text.matchAll(/<testcase\b([^>]*)>/g)) {
        const name = /\bname="([^"]*)"/.exec(attrs)?.[1] ?? '?';
        add(`C++ ${name.split('.')[0]}`, Number(/\btime="([^"]*)"/.exec(attrs)?.[1] ?? 0));
      }
    } else {
      // A suite that was cut off left no results: its failure is counted where its suite is.
      let r;
      try {
        r = JSON.parse(text.trim().split('\n').at(-1));
      } catch {
        continue;
      }
      for (const [name, ms] of Object.entries(r.files ?? {})) add(name.split('/').at(-1), ms / 1000);
    }
  }
  const top = [...seconds].sort((a, b) => b[1] - a[1]).slice(0, 10);
  for (const [name, s] of top) console.log(`${s.toFixed(0).padStart(6)} s  ${name}`);
}

if (kind === 'slowest') {
  slowest(process.argv.slice(3));
  process.exit(0);
}

const readers = { junit, gtest, vitest, e2e };
let result = [0, 1, 0];
try {
  result = readers[kind](readFileSync(file, 'utf8'));
} catch (e) {
  console.error(`results: ${kind} ${file}: ${e.message}`);
}
console.log(result.join(' '));
