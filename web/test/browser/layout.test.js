// The screen's geometry in the main states, at the window's start size and at its
// minimum size. With QW_SCREENSHOT_DIR set, each state is also saved as a picture.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { resizeWindow, useLauncherPages } from './harness.js';
import { DAMAGED_HEALTH, OK_HEALTH, READY_STATE, launcherState, launcherUpdate, manifest } from './fixtures.js';

const open = useLauncherPages();
const screenshotDir = process.env.QW_SCREENSHOT_DIR;

const manyNews = Array.from({ length: 12 }, (_, index) => ({
  date: `2026-11-${String(index + 1).padStart(2, '0')}`,
  title: `Новость ${index + 1}`,
  text: 'Обновлённые острова, новые задания и исправления по итогам прошлой недели.',
}));

const STATES = {
  'not-installed': {
    load_launcher_state: { value: launcherState() },
    fetch_manifest: { value: manifest() },
    estimate_download: { value: { bytes: 734003200, files: 1 } },
  },
  'ready-to-play': {
    load_launcher_state: { value: READY_STATE },
    inspect_client: { value: OK_HEALTH },
    fetch_manifest: { value: manifest({ news: manyNews }) },
    estimate_download: { value: { bytes: 0, files: 0 } },
  },
  // Damage line and the error line of the refused launch together.
  damaged: {
    load_launcher_state: { value: READY_STATE },
    inspect_client: { value: DAMAGED_HEALTH },
    fetch_manifest: { value: manifest({ news: manyNews }) },
    estimate_download: { value: { bytes: 5242880, files: 3 } },
    launch_game: { error: 'Клиент повреждён: проверка файлов не пройдена, запуск отменён' },
  },
  installing: {
    load_launcher_state: { value: launcherState({ installDir: '/games/Quenwick' }) },
    inspect_client: {
      value: { status: 'not_installed', message: 'Клиент ещё не установлен', missing: 0, modified: 0 },
    },
    fetch_manifest: { value: manifest() },
    estimate_download: { value: { bytes: 734003200, files: 1 } },
    install_update: { defer: true },
  },
  'required-launcher-update': {
    load_launcher_state: { value: READY_STATE },
    inspect_client: { value: OK_HEALTH },
    fetch_manifest: { value: manifest({ launcherUpdate: launcherUpdate(true) }) },
    estimate_download: { value: { bytes: 0, files: 0 } },
  },
  fatal: { load_launcher_state: { error: 'Не удалось определить папку данных лаунчера <HOME не задан>' } },
};

async function reach(name, launcher) {
  const { page } = launcher;
  if (name === 'damaged') {
    await page.click('#play');
    await page.waitForSelector('.error-line');
  }
  if (name === 'installing') {
    await page.click('#install');
    await launcher.waitForPending('install_update');
    await launcher.emit('launcher-progress', {
      phase: 'download',
      percent: 62,
      message: 'Скачиваем клиент: 455.0 MB из 700.0 MB',
    });
    await page.waitForFunction(() => getComputedStyle(document.getElementById('progressFill')).width !== '0px');
  }
}

async function geometry(page) {
  return page.evaluate(() => {
    const box = (selector) => document.querySelector(selector).getBoundingClientRect().toJSON();
    const hero = document.querySelector('.hero-panel');
    const heroStyle = getComputedStyle(hero);
    const scrollers = [...document.querySelectorAll('*')]
      .filter((element) => {
        const overflow = getComputedStyle(element).overflowY;
        return (overflow === 'auto' || overflow === 'scroll') && element.scrollHeight > element.clientHeight;
      })
      .map((element) => element.className);
    return {
      pageScrolls:
        document.scrollingElement.scrollHeight > document.scrollingElement.clientHeight ||
        document.scrollingElement.scrollWidth > document.scrollingElement.clientWidth,
      scrollers,
      heroOverflows: hero.scrollHeight > hero.clientHeight,
      news: box('.news-panel'),
      hero: box('.hero-panel'),
      heroContentRight:
        hero.getBoundingClientRect().right -
        parseFloat(heroStyle.borderRightWidth) -
        parseFloat(heroStyle.paddingRight),
      buttons: [...document.querySelectorAll('.actions button')].map((button) => ({
        id: button.id,
        ...button.getBoundingClientRect().toJSON(),
      })),
    };
  });
}

// At the minimum height the status card's value rows may scroll; nothing else does.
function expectLayout(shape, { width, scrollable = ['news-list'] }) {
  expect(shape.pageScrolls).toBe(false);
  expect(shape.heroOverflows).toBe(false);
  expect(shape.scrollers.every((name) => scrollable.includes(name))).toBe(true);
  expect(shape.buttons.map((button) => button.id)).toEqual(['check', 'openFolder', 'openLogs', 'install', 'play']);
  // One row, left to right, ending at the right edge of the right column.
  const bottoms = new Set(shape.buttons.map((button) => Math.round(button.bottom)));
  expect(bottoms.size).toBe(1);
  for (let index = 1; index < shape.buttons.length; index += 1) {
    expect(shape.buttons[index].left).toBeGreaterThan(shape.buttons[index - 1].right);
  }
  expect(Math.round(shape.buttons.at(-1).right)).toBe(Math.round(shape.heroContentRight));
  expect(shape.hero.right).toBeLessThanOrEqual(width);
}

describe('layout of the main states', () => {
  for (const name of Object.keys(STATES)) {
    test(name, async () => {
      const launcher = await open(STATES[name]);
      await reach(name, launcher);
      const { page } = launcher;
      if (screenshotDir) {
        mkdirSync(screenshotDir, { recursive: true });
        await page.screenshot({ path: join(screenshotDir, `${name}.png`) });
      }
      if (name === 'fatal') {
        expect(await page.textContent('pre.fatal')).toContain('<HOME не задан>');
        return;
      }
      const shape = await geometry(page);
      expect(shape.news.width).toBe(390);
      expectLayout(shape, { width: 1220 });
      if (STATES[name].fetch_manifest.value.news === manyNews) expect(shape.scrollers).toEqual(['news-list']);

      await resizeWindow(page, { width: 1100, height: 760 });
      const small = await geometry(page);
      expect(small.news.width).toBeGreaterThanOrEqual(320);
      expectLayout(small, { width: 1100, scrollable: ['news-list', 'build-grid'] });
    });
  }
});

describe('details of the look', () => {
  test('the boot screen keeps its own font and colours; the launcher screen has the root ones', async () => {
    const look = (page, selectors) =>
      page.evaluate(
        (list) =>
          list.map((selector) => {
            const style = getComputedStyle(document.querySelector(selector));
            return [selector, style.color, style.fontFamily, style.backgroundColor];
          }),
        selectors,
      );
    const booting = await open({}, { blockScript: true });
    await booting.page.waitForLoadState('load');
    expect(await look(booting.page, ['body', '.boot-fallback h1', '.boot-fallback p'])).toEqual([
      ['body', 'rgb(255, 232, 163)', 'Arial, sans-serif', 'rgb(16, 26, 28)'],
      ['.boot-fallback h1', 'rgb(255, 232, 163)', 'Arial, sans-serif', 'rgba(0, 0, 0, 0)'],
      ['.boot-fallback p', 'rgb(255, 247, 215)', 'Arial, sans-serif', 'rgba(0, 0, 0, 0)'],
    ]);

    const launcher = await open({ load_launcher_state: { value: launcherState() }, fetch_manifest: { error: 'x' } });
    const root = 'Inter, "Segoe UI", system-ui, sans-serif';
    expect(await look(launcher.page, ['html', '.app-frame', '.status-card h2', '#check'])).toEqual([
      ['html', 'rgb(255, 246, 220)', root, 'rgb(16, 24, 32)'],
      ['.app-frame', 'rgb(255, 246, 220)', root, 'rgb(16, 24, 32)'],
      ['.status-card h2', 'rgb(255, 246, 220)', root, 'rgba(0, 0, 0, 0)'],
      ['#check', 'rgb(255, 240, 186)', root, 'rgba(0, 0, 0, 0)'],
    ]);
  });

  test('long values neither widen the layout nor spill out', async () => {
    const longPath = `/games/${'очень-длинная-папка/'.repeat(20)}Quenwick`;
    const launcher = await open({
      load_launcher_state: { value: launcherState({ installDir: longPath }) },
      inspect_client: { value: { status: 'not_installed', message: '', missing: 0, modified: 0 } },
      fetch_manifest: { value: manifest({ version: `2.4.0-${'rc'.repeat(80)}` }) },
      estimate_download: { value: { bytes: 1, files: 1 } },
    });
    const { page } = launcher;
    const shape = await geometry(page);
    expect(shape.news.width).toBe(390);
    expectLayout(shape, { width: 1220 });
    const cells = await page.evaluate(() => {
      const input = document.getElementById('installDir');
      const build = document.querySelectorAll('.build-grid b')[1];
      const card = document.querySelector('.status-card').getBoundingClientRect();
      return {
        inputValue: input.value,
        // Cut with an ellipsis, read whole on hover.
        inputCut: input.scrollWidth > input.clientWidth,
        inputEllipsis: getComputedStyle(input).textOverflow,
        inputTitle: input.title,
        inputInside:
          input.getBoundingClientRect().right <= document.getElementById('chooseDir').getBoundingClientRect().left,
        buildCut: build.scrollWidth > build.clientWidth,
        buildEllipsis: getComputedStyle(build).textOverflow,
        buildInside: build.getBoundingClientRect().right <= card.right,
      };
    });
    expect(cells).toEqual({
      inputValue: longPath,
      inputCut: true,
      inputEllipsis: 'ellipsis',
      inputTitle: longPath,
      inputInside: true,
      buildCut: true,
      buildEllipsis: 'ellipsis',
      buildInside: true,
    });
  });

  test('buttons: close turns red, minimise only lightens, disabled ones are dimmed, play stands out', async () => {
    const launcher = await open({
      load_launcher_state: { value: launcherState() },
      fetch_manifest: { value: manifest() },
      estimate_download: { value: { bytes: 1, files: 1 } },
    });
    const { page } = launcher;
    const style = (selector) =>
      page.$eval(selector, (element) => {
        const computed = getComputedStyle(element);
        return {
          background: computed.backgroundColor,
          color: computed.color,
          filter: computed.filter,
          opacity: computed.opacity,
          cursor: computed.cursor,
        };
      });
    await page.hover('#closeWindow');
    expect(await style('#closeWindow')).toMatchObject({
      background: 'rgb(159, 46, 35)',
      color: 'rgb(255, 255, 255)',
      filter: 'none',
    });
    await page.hover('#minimizeWindow');
    expect(await style('#minimizeWindow')).toMatchObject({
      background: 'rgba(244, 199, 93, 0.13)',
      color: 'rgb(255, 248, 220)',
      filter: 'none',
    });
    await page.hover('#openLogs');
    expect((await style('#openLogs')).filter).toBe('brightness(1.08)');
    await page.hover('#play', { force: true });
    expect(await style('#play')).toMatchObject({ opacity: '0.48', cursor: 'default', filter: 'none' });
    const play = await page.$eval('#play', (element) => {
      const computed = getComputedStyle(element);
      return {
        height: element.getBoundingClientRect().height,
        transform: computed.textTransform,
        size: computed.fontSize,
        weight: computed.fontWeight,
      };
    });
    expect(play).toEqual({ height: 54, transform: 'uppercase', size: '21px', weight: '800' });
    expect(await page.$eval('.titlebar', (element) => element.getBoundingClientRect().height)).toBe(38);
  });
});
