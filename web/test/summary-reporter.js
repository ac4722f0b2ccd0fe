// Ends the run with one plain line, "N passed, N failed", that any log reader
// understands, after Vitest's own summary. A run in which no test ran fails: a
// name filter (-t) that matches nothing would otherwise pass with every test skipped.
function countTests(tasks, counts) {
  for (const task of tasks) {
    if (task.type === 'suite' || task.tasks) countTests(task.tasks ?? [], counts);
    if (task.type !== 'test') continue;
    const state = task.result?.state;
    if (state === 'pass') counts.passed += 1;
    else if (state === 'fail') counts.failed += 1;
    else counts.skipped += 1;
  }
}

export default class SummaryReporter {
  onFinished(files = [], errors = []) {
    const counts = { passed: 0, failed: 0, skipped: 0 };
    countTests(files, counts);
    // A file that failed outside its tests (an import error, a failed hook) counts too.
    for (const file of files) {
      if (file.result?.state === 'fail' && (file.result.errors?.length ?? 0) > 0) counts.failed += 1;
    }
    counts.failed += errors.length;
    const tail = counts.skipped > 0 ? `, ${counts.skipped} skipped` : '';
    process.stdout.write(`\n${counts.passed} passed, ${counts.failed} failed${tail}\n`);
    if (counts.passed + counts.failed === 0) {
      process.stderr.write('no test ran\n');
      process.exitCode = 1;
    }
  }
}
