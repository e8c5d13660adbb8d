// node:test reporter for scripts/test: one JSON line {"passed","failed","skipped","failures"}
// counted from the test events themselves, so nothing depends on how a human reporter words its
// summary. A file that fails to load, a failed hook and a cancelled test count as failed; a
// skipped or todo test is skipped. "files" holds each file's time in its top-level tests, for the
// run's list of its slowest files.
export default async function* countReporter(source) {
  const counts = { passed: 0, failed: 0, skipped: 0, failures: [], files: {} };
  for await (const event of source) {
    if (event.type !== 'test:pass' && event.type !== 'test:fail') continue;
    const { data } = event;
    if (data.nesting === 0 && data.file) {
      counts.files[data.file] = (counts.files[data.file] ?? 0) + (data.details?.duration_ms ?? 0);
    }
    // A suite is no test of its own, unless it failed by itself (a hook) rather than by a test in it.
    const suite = data.details?.type === 'suite';
    if (suite && (event.type === 'test:pass' || data.details.error?.failureType === 'subtestsFailed')) continue;
    const where = `${data.file ?? '?'}: ${data.name}`;
    if (data.skip !== undefined || data.todo !== undefined) {
      counts.skipped += 1;
      counts.failures.push(`skipped ${where}${typeof data.skip === 'string' ? ` (${data.skip})` : ''}`);
    } else if (event.type === 'test:pass') {
      counts.passed += 1;
    } else {
      counts.failed += 1;
      counts.failures.push(`failed ${where}`);
    }
  }
  yield `${JSON.stringify(counts)}\n`;
}
