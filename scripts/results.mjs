// Reads one suite's machine-readable results for scripts/test and prints "passed failed skipped".
//   node scripts/results.mjs junit FILE    ctest's --output-junit file
//   node scripts/results.mjs gtest FILE    a GoogleTest program's --gtest_output=xml file
//   node scripts/results.mjs vitest FILE   Vitest's json reporter file
//   node scripts/results.mjs e2e FILE      tests/e2e/count_reporter.mjs's file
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

const readers = { junit, gtest, vitest, e2e };
let result = [0, 1, 0];
try {
  result = readers[kind](readFileSync(file, 'utf8'));
} catch (e) {
  console.error(`results: ${kind} ${file}: ${e.message}`);
}
console.log(result.join(' '));
