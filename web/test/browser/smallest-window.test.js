// Every state of the screen at the window's start size and at its smallest
// size, with Inter and with the fallback font: the action row stays whole
// inside the right column, no label runs out of its button, nothing overlaps,
// no status row is cut off, whichever of the optional lines (damage, launcher
// update, error) are shown, and the fatal screen keeps the title bar with its
// window controls.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { drawnFamilies, fontSetups } from './fonts.js';
import { resizeWindow, useLauncherPages } from './harness.js';
import { SIZES, STATES } from './states.js';

const screenshotDir = process.env.QW_SCREENSHOT_DIR;

async function picture(page, name, size) {
  if (!screenshotDir) return;
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: join(screenshotDir, `${name.replaceAll(' ', '-')}-${size.width}x${size.height}.png`) });
}

function shape(page) {
  return page.evaluate(() => {
    const rect = (element) => element.getBoundingClientRect();
    const hero = document.querySelector('.hero-panel');
    const heroStyle = getComputedStyle(hero);
    const heroBox = rect(hero);
    const inner = {
      top: heroBox.top + parseFloat(heroStyle.borderTopWidth),
      bottom: heroBox.bottom - parseFloat(heroStyle.borderBottomWidth),
      left: heroBox.left + parseFloat(heroStyle.borderLeftWidth),
      right: heroBox.right - parseFloat(heroStyle.borderRightWidth),
    };
    const labelOutside = [...document.querySelectorAll('button')]
      .filter((button) => {
        const range = document.createRange();
        range.selectNodeContents(button);
        const text = range.getBoundingClientRect();
        const box = rect(button);
        return (
          text.width > 0 &&
          (text.left < box.left - 0.5 || text.right > box.right + 0.5 || button.scrollWidth > button.clientWidth)
        );
      })
      .map((button) => button.id);
    const buttons = [...document.querySelectorAll('.actions button')].map(rect);
    const clipped = buttons.filter(
      (box) =>
        box.top < inner.top ||
        box.bottom > Math.min(inner.bottom, innerHeight) + 0.5 ||
        box.left < inner.left ||
        box.right > Math.min(inner.right, innerWidth) + 0.5,
    ).length;
    // The status lines and the launcher update button stay in sight inside the card.
    const card = rect(document.querySelector('.status-card'));
    const hiddenLines = [
      ...document.querySelectorAll('.status-card h2, .health-line, .launcher-update-line, #updateLauncher'),
    ]
      .filter((element) => rect(element).top < card.top || rect(element).bottom > card.bottom + 0.5)
      .map((element) => element.id || element.className || element.tagName);
    // A status row is cut off when its label or value leaves the rows' box (which
    // scrolls when squeezed); a label wraps when its text lies on several lines.
    const grid = document.querySelector('.build-grid');
    const gridBox = rect(grid);
    const labels = [...grid.querySelectorAll('span')];
    const clippedRows = labels
      .filter((label) =>
        [label, label.nextElementSibling].some(
          (cell) => rect(cell).top < gridBox.top - 0.5 || rect(cell).bottom > gridBox.bottom + 0.5,
        ),
      )
      .map((label) => label.textContent);
    const textLines = (element) => {
      const range = document.createRange();
      range.selectNodeContents(element);
      return new Set([...range.getClientRects()].map((line) => Math.round(line.top))).size;
    };
    const wrappedLabels = labels.filter((label) => textLines(label) > 1).map((label) => label.textContent);
    const progressLines = textLines(document.getElementById('progressMessage'));
    const errorLine = document.querySelector('.error-line');
    const errorStyle = errorLine && getComputedStyle(errorLine);
    const errorLines = errorLine
      ? Math.round(
          (errorLine.clientHeight - parseFloat(errorStyle.paddingTop) - parseFloat(errorStyle.paddingBottom)) /
            parseFloat(errorStyle.lineHeight),
        )
      : 0;
    const progress = rect(document.querySelector('.progress-wrap'));
    const status = rect(document.querySelector('.status-card'));
    const config = rect(document.querySelector('.config-panel'));
    // The column's spacings run from full (a 12 px gap) to their floors (6 px):
    // tightened only where the content does not fit at the full ones, and then
    // no more than it needs. The content fits when no child of the column, the
    // status card or its rows runs more than half a pixel past its box.
    const cut = (element) => {
      const style = getComputedStyle(element);
      const bottom = rect(element).bottom - parseFloat(style.borderBottomWidth) - parseFloat(style.paddingBottom);
      return [...element.children].some(
        (child) => rect(child).bottom + parseFloat(getComputedStyle(child).marginBottom) > bottom + 0.5,
      );
    };
    const fits = (tight) => {
      const before = hero.style.getPropertyValue('--tight');
      hero.style.setProperty('--tight', `${tight}px`);
      const clipped = [hero, document.querySelector('.status-card'), grid].some(cut);
      hero.style.setProperty('--tight', before);
      return !clipped;
    };
    const tight = (12 - parseFloat(getComputedStyle(hero).rowGap)) / 6;
    const spacingsAsNeeded = fits(0) ? tight === 0 : tight > 0 && (tight === 1 || !fits(tight - 0.01));
    return {
      spacingsAsNeeded,
      pageScrolls: document.scrollingElement.scrollHeight > document.scrollingElement.clientHeight,
      // The body hides what does not fit, so the window's edge is checked too.
      heroInWindow: heroBox.bottom <= innerHeight + 0.5 && heroBox.right <= innerWidth + 0.5,
      clipped,
      hiddenLines,
      labelOutside,
      clippedRows,
      wrappedLabels,
      progressLines,
      errorLines,
      rowsInOrder:
        status.bottom <= config.top + 0.5 &&
        config.bottom <= progress.top + 0.5 &&
        progress.bottom <= Math.min(...buttons.map((b) => b.top)) + 0.5,
      oneRow: new Set(buttons.map((box) => Math.round(box.bottom))).size === 1,
      errorShown:
        !document.querySelector('.error-line') ||
        rect(document.querySelector('.error-line')).bottom <= progress.bottom + 0.5,
    };
  });
}

for (const fonts of fontSetups()) {
  describe(`every state fits the window at both sizes, with ${fonts.name}`, () => {
    const open = useLauncherPages({ browserEnv: fonts.env });
    for (const [name, { answers, reach, label, errorLines = 0 }] of Object.entries(STATES)) {
      test(name, async () => {
        const launcher = await open(answers);
        if (reach) await reach(launcher);
        if (label) expect(await launcher.page.textContent('#install')).toBe(label);
        expect(
          await drawnFamilies(launcher.page, '.build-grid span'),
          'the font drawn (scripts/setup installs Inter)',
        ).toEqual([fonts.family]);
        for (const size of SIZES) {
          await resizeWindow(launcher.page, size);
          await picture(launcher.page, `${name} ${fonts.family}`, size);
          const shown = await shape(launcher.page);
          // The longest error takes as many lines as the font needs.
          if (errorLines === null) expect(shown.errorLines, 'lines of the longest error').toBeGreaterThan(1);
          expect({ size, ...shown }).toEqual({
            size,
            spacingsAsNeeded: true,
            pageScrolls: false,
            heroInWindow: true,
            clipped: 0,
            hiddenLines: [],
            labelOutside: [],
            clippedRows: [],
            wrappedLabels: [],
            progressLines: 1,
            errorLines: errorLines === null ? shown.errorLines : errorLines,
            rowsInOrder: true,
            oneRow: true,
            errorShown: true,
          });
        }
      });
    }
  });
}

describe('the fatal screen', () => {
  const open = useLauncherPages();
  test('keeps the title bar and its window controls above the text, which stays text', async () => {
    const message = '<img src=x onerror=alert(1)><b>Не удалось</b>';
    const launcher = await open({ load_launcher_state: { error: message } });
    const { page } = launcher;
    expect(
      await page.$$eval('.app-frame > *', (nodes) =>
        nodes.map((node) => `${node.tagName}#${node.id}.${node.className}`),
      ),
    ).toEqual(['HEADER#titlebar.titlebar', 'PRE#.fatal']);
    expect(await page.textContent('pre.fatal')).toBe(message);
    expect(await page.$$eval('pre.fatal *', (nodes) => nodes.length)).toBe(0);
    await page.click('#minimizeWindow');
    await page.click('#closeWindow');
    await page.dispatchEvent('.titlebar-brand', 'pointerdown');
    await launcher.waitForCall('shell.window.start_dragging');
    const shellCalls = (await launcher.commandNames()).filter((name) => name.startsWith('shell.'));
    expect(shellCalls).toEqual(['shell.window.minimize', 'shell.window.close', 'shell.window.start_dragging']);
    for (const size of SIZES) {
      await resizeWindow(page, size);
      const bar = await page.$eval('#titlebar', (element) => element.getBoundingClientRect().toJSON());
      expect(bar.top).toBeGreaterThanOrEqual(0);
      expect(Math.round(bar.width)).toBe(size.width - 2);
    }
  });
});
