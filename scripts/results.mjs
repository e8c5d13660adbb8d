// Reads one suite's machine-readable results for scripts/test and prints "passed failed skipped".
//   node scripts/results.mjs junit FILE    ctest's --output-junit file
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

const readers = { junit, vitest, e2e };
let result = [0, 1, 0];
try {
  result = readers[kind](readFileSync(file, 'utf8'));
} catch (e) {
  console.error(`results: ${kind} ${file}: ${e.message}`);
}
console.log(result.join(' '));
