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
import { useLauncherPages } from './harness.js';
import { DAMAGED_HEALTH, OK_HEALTH, READY_STATE, launcherState, launcherUpdate, manifest } from './fixtures.js';

const screenshotDir = process.env.QW_SCREENSHOT_DIR;

async function picture(page, name, size) {
  if (!screenshotDir) return;
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: join(screenshotDir, `${name.replaceAll(' ', '-')}-${size.width}x${size.height}.png`) });
}

const SIZES = [
  { width: 1220, height: 820 },
  { width: 1100, height: 760 },
];
const LONG_ERROR =
  'Не удалось скачать файл bin/quenwick-client-data-archive-part-0042.pak: сервер ответил 503, попробуйте ещё раз позже или проверьте подключение.';
// Shown as it is (no keyword of the user texts), on two lines at both sizes.
const TWO_LINE_ERROR =
  'Не удалось открыть папку установки /games/Quenwick: файловый менеджер не найден, установите xdg-utils или откройте папку вручную из терминала и повторите.';
// The longest native text shown as it is (longer ones become a short advice):
// three lines in the fallback font at the smallest width.
const LONGEST_ERROR =
  'Не удалось открыть папку установки /games/Quenwick/Большая/Папка: файловый менеджер не найден, установите xdg-utils или откройте эту папку вручную из терминала и повторите ещё раз.';
const damagedWithOffer = {
  load_launcher_state: { value: READY_STATE },
  inspect_client: { value: DAMAGED_HEALTH },
  fetch_manifest: { value: manifest({ launcherUpdate: launcherUpdate(false) }) },
  estimate_download: { value: { bytes: 5242880, files: 3 } },
};
const showLogsFolderError = async ({ page }) => {
  await page.click('#openLogs');
  await page.waitForSelector('.error-line');
};

const STATES = {
  'not installed': {
    answers: { load_launcher_state: { value: launcherState() }, fetch_manifest: { value: manifest() } },
  },
  'server down': {
    errorLines: 1,
    answers: {
      load_launcher_state: { value: READY_STATE },
      inspect_client: { value: OK_HEALTH },
      fetch_manifest: { error: LONG_ERROR },
    },
  },
  'ready to play (reinstall label)': {
    answers: {
      load_launcher_state: { value: READY_STATE },
      inspect_client: { value: OK_HEALTH },
      fetch_manifest: { value: manifest() },
      estimate_download: { value: { bytes: 0, files: 0 } },
    },
    label: 'Переустановить',
  },
  'damaged with an update offer': { answers: damagedWithOffer },
  'damaged with an update offer and an error': {
    errorLines: 1,
    answers: { ...damagedWithOffer, launch_game: { error: LONG_ERROR } },
    reach: async ({ page }) => {
      await page.click('#play');
      await page.waitForSelector('.error-line');
    },
  },
  'damaged with an update offer and a two-line error': {
    errorLines: 2,
    answers: { ...damagedWithOffer, open_logs_folder: { error: TWO_LINE_ERROR } },
    reach: showLogsFolderError,
  },
  'repairing a damaged client with an update offer': {
    answers: { ...damagedWithOffer, install_update: { defer: true } },
    reach: async (launcher) => {
      await launcher.page.click('#install');
      await launcher.waitForPending('install_update');
      await launcher.emit('launcher-progress', { phase: 'download', percent: 38, message: 'Скачиваем файлы: 2 из 3' });
    },
  },
  'required launcher update with an error': {
    errorLines: 1,
    answers: {
      load_launcher_state: { value: READY_STATE },
      inspect_client: { value: DAMAGED_HEALTH },
      fetch_manifest: { value: manifest({ launcherUpdate: launcherUpdate(true) }) },
      estimate_download: { value: { bytes: 0, files: 0 } },
      download_launcher_update: { error: LONG_ERROR },
    },
    reach: async ({ page }) => {
      await page.click('#updateLauncher');
      await page.waitForSelector('.error-line');
    },
  },
  'launcher update offered and a two-line error': {
    errorLines: 2,
    answers: {
      load_launcher_state: { value: READY_STATE },
      inspect_client: { value: OK_HEALTH },
      fetch_manifest: { value: manifest({ launcherUpdate: launcherUpdate(false) }) },
      estimate_download: { value: { bytes: 0, files: 0 } },
      open_logs_folder: { error: TWO_LINE_ERROR },
    },
    reach: showLogsFolderError,
  },
  'damaged with a two-line error': {
    errorLines: 2,
    answers: {
      load_launcher_state: { value: READY_STATE },
      inspect_client: { value: DAMAGED_HEALTH },
      fetch_manifest: { value: manifest() },
      estimate_download: { value: { bytes: 5242880, files: 3 } },
      open_logs_folder: { error: TWO_LINE_ERROR },
    },
    reach: showLogsFolderError,
  },
  installing: {
    answers: {
      load_launcher_state: { value: launcherState({ installDir: '/games/Quenwick' }) },
      inspect_client: { value: { status: 'not_installed', message: '', missing: 0, modified: 0 } },
      fetch_manifest: { value: manifest({ launcherUpdate: launcherUpdate(false) }) },
      estimate_download: { value: { bytes: 734003200, files: 1 } },
      install_update: { defer: true },
    },
    reach: async (launcher) => {
      await launcher.page.click('#install');
      await launcher.waitForPending('install_update');
      await launcher.emit('launcher-progress', {
        phase: 'download',
        percent: 62,
        message: 'Скачиваем клиент: 455.0 MB из 700.0 MB',
      });
    },
  },
};

// Every combination of the optional lines of the right column: the damage
// line, the launcher update line and an error line of one, two or the most
// lines a shown error can take.
const ERRORS = [
  { name: 'no error' },
  { name: 'a one-line error', text: 'Не удалось открыть папку журнала: файловый менеджер не найден.', lines: 1 },
  { name: 'a two-line error', text: TWO_LINE_ERROR, lines: 2 },
  { name: 'the longest shown error', text: LONGEST_ERROR, lines: null },
];
for (const damaged of [false, true]) {
  for (const offered of [false, true]) {
    for (const error of ERRORS) {
      const name = `${damaged ? 'damaged' : 'intact'}, ${offered ? 'an update offer' : 'no update offer'}, ${error.name}`;
      STATES[name] = {
        errorLines: error.lines,
        answers: {
          load_launcher_state: { value: READY_STATE },
          inspect_client: { value: damaged ? DAMAGED_HEALTH : OK_HEALTH },
          fetch_manifest: { value: manifest(offered ? { launcherUpdate: launcherUpdate(false) } : {}) },
          estimate_download: { value: { bytes: 5242880, files: 3 } },
          ...(error.text && { open_logs_folder: { error: error.text } }),
        },
        ...(error.text && { reach: showLogsFolderError }),
      };
    }
  }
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
    return {
      pageScrolls: document.scrollingElement.scrollHeight > document.scrollingElement.clientHeight,
      // The body hides what does not fit, so the window's edge is checked too.
      heroInWindow: heroBox.bottom <= innerHeight + 0.5 && heroBox.right <= innerWidth + 0.5,
      clipped,
      hiddenLines,
      labelOutside,
      clippedRows,
      wrappedLabels,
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
          await launcher.page.setViewportSize(size);
          await picture(launcher.page, `${name} ${fonts.family}`, size);
          const shown = await shape(launcher.page);
          // The longest error takes as many lines as the font needs.
          if (errorLines === null) expect(shown.errorLines, 'lines of the longest error').toBeGreaterThan(1);
          expect({ size, ...shown }).toEqual({
            size,
            pageScrolls: false,
            heroInWindow: true,
            clipped: 0,
            hiddenLines: [],
            labelOutside: [],
            clippedRows: [],
            wrappedLabels: [],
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
      await page.setViewportSize(size);
      const bar = await page.$eval('#titlebar', (element) => element.getBoundingClientRect().toJSON());
      expect(bar.top).toBeGreaterThanOrEqual(0);
      expect(Math.round(bar.width)).toBe(size.width - 2);
    }
  });
});
