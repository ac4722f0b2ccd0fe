// axe-core's WCAG 2.1 A and AA rules over every state of the screen at both
// window sizes, the fatal screen and the boot screen: any violation fails.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, expect, test } from 'vitest';
import { resizeWindow, useLauncherPages } from './harness.js';
import { SIZES, STATES } from './states.js';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

const open = useLauncherPages();

// Each violation as its rule and the elements it names, so a failure says where.
async function violations(page) {
  // Evaluated through the browser's own channel: the page's policy admits no inline script.
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE_SOURCE);
  const results = await page.evaluate(
    (tags) => window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] }),
    TAGS,
  );
  return results.violations.map((violation) => ({
    rule: violation.id,
    nodes: violation.nodes.map((node) => node.target.join(' ')),
  }));
}

describe('no WCAG 2.1 A or AA violation', () => {
  for (const [name, { answers, reach }] of Object.entries(STATES)) {
    test(name, async () => {
      const launcher = await open(answers);
      if (reach) await reach(launcher);
      for (const size of SIZES) {
        await resizeWindow(launcher.page, size);
        expect({ size, violations: await violations(launcher.page) }).toEqual({ size, violations: [] });
      }
    });
  }

  test('the fatal screen and the boot screen', async () => {
    const fatal = await open({ load_launcher_state: { error: 'Не удалось определить папку данных лаунчера' } });
    expect(await violations(fatal.page)).toEqual([]);
    const booting = await open({}, { blockScript: true });
    await booting.page.waitForLoadState('load');
    expect(await violations(booting.page)).toEqual([]);
  });
});
