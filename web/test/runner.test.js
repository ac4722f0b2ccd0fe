// The page's test command itself: a run that selects no test fails.
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { expect, test } from 'vitest';

const web = fileURLToPath(new URL('..', import.meta.url));
const vitest = fileURLToPath(new URL('../node_modules/vitest/vitest.mjs', import.meta.url));

test('a name filter that matches no test fails the run', { timeout: 120000 }, () => {
  const run = spawnSync(process.execPath, [vitest, 'run', 'test/unit/text.test.js', '-t', 'no test has this name'], {
    cwd: web,
    encoding: 'utf8',
  });
  expect(run.stdout).toMatch(/^0 passed, 0 failed, [1-9]\d* skipped$/m);
  expect(run.stderr).toContain('no test ran');
  expect(run.status).toBe(1);
});
