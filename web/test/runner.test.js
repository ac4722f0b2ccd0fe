// The page's test command itself: a run that selects no test fails.
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { expect, test } from 'vitest';

const web = fileURLToPath(new URL('..', import.meta.url));
const vitest = fileURLToPath(new URL('../node_modules/vitest/vitest.mjs', import.meta.url));

// Runs Vitest in a process of its own; asynchronously, so this worker keeps answering its runner.
function runVitest(args) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [vitest, ...args], { cwd: web });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('error', reject);
    child.on('close', (status) => resolve({ status, stdout, stderr }));
  });
}

// Vitest starts slowly on a busy machine (the test command runs this beside a native build).
test('a name filter that matches no test fails the run', { timeout: 300000 }, async () => {
  const run = await runVitest(['run', 'test/unit/text.test.js', '-t', 'no test has this name']);
  expect(run.stdout).toMatch(/^0 passed, 0 failed, [1-9]\d* skipped$/m);
  expect(run.stderr).toContain('no test ran');
  expect(run.status).toBe(1);
});
