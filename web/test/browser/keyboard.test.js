// The page for a player on the keyboard or with a screen reader: the focus
// across full redraws, the live regions, the progress bar's value, the focus
// ring, the news region and the folder field as assistive technology reads them.
import { describe, expect, test } from 'vitest';
import { resizeWindow, useLauncherPages } from './harness.js';
import {
  DAMAGED_HEALTH,
  OK_HEALTH,
  READY_STATE,
  installedRecord,
  launcherState,
  launcherUpdate,
  manifest,
} from './fixtures.js';

const open = useLauncherPages();

const NOT_INSTALLED = { status: 'not_installed', message: 'Клиент ещё не установлен', missing: 0, modified: 0 };
const READY = {
  load_launcher_state: { value: READY_STATE },
  inspect_client: { value: OK_HEALTH },
  fetch_manifest: { value: manifest({ launcherUpdate: launcherUpdate(false) }) },
  estimate_download: { value: { bytes: 0, files: 0 } },
};

// Everything the two live regions are told from now on, in order.
function listen(page) {
  return page.evaluate(() => {
    window.__heard = { status: [], alert: [] };
    for (const [key, id] of [
      ['status', 'liveStatus'],
      ['alert', 'liveAlert'],
    ]) {
      const region = document.getElementById(id);
      new MutationObserver(() => window.__heard[key].push(region.textContent)).observe(region, {
        childList: true,
        characterData: true,
        subtree: true,
      });
    }
  });
}

const heard = (page) => page.evaluate(() => window.__heard);

function focused(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    return {
      place: element.id || element.className || element.tagName,
      ring: element.matches(':focus-visible'),
    };
  });
}

const idle = (page) => page.waitForFunction(() => !document.getElementById('check').disabled);

describe('the focus across a full redraw', () => {
  // Each action pressed with Enter: while it runs (busy actions disable every
  // action) the progress bar holds the focus; afterwards the control is back.
  test.each([
    { id: 'check', cmd: 'fetch_manifest', answer: { value: manifest() }, busy: true },
    { id: 'check', cmd: 'fetch_manifest', answer: { error: 'timed out' }, busy: true },
    { id: 'install', cmd: 'install_update', answer: { value: installedRecord() }, busy: true },
    { id: 'install', cmd: 'install_update', answer: { error: 'SHA256 mismatch' }, busy: true },
    { id: 'updateLauncher', cmd: 'download_launcher_update', answer: { error: 'HTTP status 404' }, busy: true },
    { id: 'updateLauncher', cmd: 'download_launcher_update', answer: { value: null }, busy: true },
    { id: 'chooseDir', cmd: 'shell.dialog.open_folder', answer: { value: '/games/Другая' }, busy: false },
    { id: 'chooseDir', cmd: 'shell.dialog.open_folder', answer: { value: null }, busy: false },
    { id: 'play', cmd: 'launch_game', answer: { error: 'Клиент не прошёл проверку целостности' }, busy: false },
    { id: 'openFolder', cmd: 'open_install_folder', answer: { error: 'xdg-open: not found' }, busy: false },
    { id: 'openLogs', cmd: 'open_logs_folder', answer: { error: 'xdg-open: not found' }, busy: false },
  ])('$id, answered $answer', async ({ id, cmd, answer, busy }) => {
    // The start-up check is answered; the one the test presses waits.
    const waiting = cmd === 'fetch_manifest' ? [READY.fetch_manifest, { defer: true }] : { defer: true };
    const launcher = await open({ ...READY, [cmd]: waiting });
    const { page } = launcher;
    await page.focus(`#${id}`);
    await page.keyboard.press('Enter');
    await launcher.waitForPending(cmd);
    expect(await focused(page)).toEqual({ place: busy ? 'progress-bar' : id, ring: true });
    await launcher.settle(cmd, answer);
    await idle(page);
    await page.waitForFunction(() => document.querySelectorAll('.app-frame').length === 1);
    // The last redraw of the action has run once the answer is handled.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    expect(await focused(page)).toEqual({ place: id, ring: true });
    // The next Tab goes on from there, not from the top of the page.
    const next = await page.evaluate((from) => {
      const order = [...document.querySelectorAll('button, input, [tabindex="0"]')].filter(
        (element) => !element.disabled,
      );
      return order[order.indexOf(document.getElementById(from)) + 1]?.id;
    }, id);
    if (next) {
      await page.keyboard.press('Tab');
      expect((await focused(page)).place).toBe(next);
    }
  });

  test('a pointer press puts back the focus without the ring', async () => {
    const launcher = await open({ ...READY, open_logs_folder: { error: 'xdg-open: not found' } });
    const { page } = launcher;
    await page.click('#openLogs');
    await page.waitForSelector('.error-line');
    expect(await focused(page)).toEqual({ place: 'openLogs', ring: false });
  });

  test('the news list keeps its place when the screen is redrawn', async () => {
    const news = Array.from({ length: 12 }, (_, index) => ({
      date: '2026-11-01',
      title: `Новость ${index + 1}`,
      text: 'Обновлённые острова, новые задания и исправления по итогам прошлой недели.',
    }));
    const launcher = await open({
      ...READY,
      fetch_manifest: { value: manifest({ news }) },
      open_logs_folder: { error: 'xdg-open: not found' },
    });
    const { page } = launcher;
    await page.focus('.news-list');
    const scrolled = await page.$eval('.news-list', (list) => {
      list.scrollTop = 120;
      return list.scrollTop;
    });
    await page.evaluate(() => document.getElementById('openLogs').click());
    await page.waitForSelector('.error-line');
    expect(await page.$eval('.news-list', (list) => list.scrollTop)).toBe(scrolled);
    expect((await focused(page)).place).toBe('news-list');
    // The arrow keys scroll the focused list on from there.
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction((from) => document.querySelector('.news-list').scrollTop > from, scrolled);
  });
});

describe('the live regions', () => {
  test('an installation is told at its phases and every tenth, its end and its error once each', async () => {
    const launcher = await open({
      load_launcher_state: [
        { value: launcherState({ installDir: '/games/Quenwick' }) },
        { value: launcherState({ installDir: '/games/Quenwick', installed: installedRecord() }) },
      ],
      inspect_client: [{ value: NOT_INSTALLED }, { value: OK_HEALTH }],
      fetch_manifest: { value: manifest() },
      estimate_download: { value: { bytes: 0, files: 0 } },
      install_update: [{ defer: true }, { error: 'HTTP status 500' }],
    });
    const { page } = launcher;
    // Outside the app root, so every redraw leaves them standing.
    expect(
      await page.$$eval('body > [role]', (nodes) => nodes.map((node) => `${node.id} ${node.getAttribute('role')}`)),
    ).toEqual(['liveStatus status', 'liveAlert alert']);
    await listen(page);
    await page.click('#install');
    await launcher.waitForPending('install_update');
    for (const percent of [0, 4, 9, 11, 18, 23, 23, 57]) {
      await launcher.emit('launcher-progress', { phase: 'download', percent, message: 'Скачиваем клиент' });
    }
    await launcher.emit('launcher-progress', { phase: 'extract', percent: 60, message: 'Распаковываем' });
    await launcher.emit('launcher-progress', { phase: 'extract', percent: 64, message: 'Распаковываем' });
    await launcher.settle('install_update', { value: installedRecord() });
    await page.waitForFunction(() => document.getElementById('progressMessage').textContent === 'Клиент установлен');
    await idle(page);
    await page.click('#install');
    await page.waitForSelector('.error-line');
    await page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
    expect(await heard(page)).toEqual({
      status: [
        'Скачиваем клиент.',
        'Скачиваем клиент, 11%.',
        'Скачиваем клиент, 23%.',
        'Скачиваем клиент, 57%.',
        'Распаковываем, 60%.',
        'Клиент установлен и готов к запуску.',
        'Клиент установлен.',
        'Установка остановлена.',
      ],
      alert: ['Сервер обновлений временно недоступен.'],
    });
  });

  test('start-up tells the outcome of the check and the headline; a failed check alerts its error', async () => {
    const launcher = await open({
      load_launcher_state: { value: READY_STATE },
      inspect_client: { value: DAMAGED_HEALTH },
      fetch_manifest: { error: 'timed out' },
    });
    const { page } = launcher;
    expect(await page.textContent('#liveStatus')).toBe(
      'Не удалось проверить обновления. Сервер обновлений недоступен.',
    );
    expect(await page.textContent('#liveAlert')).toBe('Нет сети или сервер обновлений временно недоступен.');
  });
});

describe('the progress bar', () => {
  test('is a progress bar named by the message, its value the clamped percent, kept in place', async () => {
    const launcher = await open({
      load_launcher_state: { value: launcherState({ installDir: '/games/Quenwick' }) },
      inspect_client: { value: NOT_INSTALLED },
      fetch_manifest: { value: manifest() },
      estimate_download: { value: { bytes: 1, files: 1 } },
      install_update: { defer: true },
    });
    const { page } = launcher;
    const bar = () =>
      page.$eval('[role="progressbar"]', (element) => ({
        name: document.getElementById(element.getAttribute('aria-labelledby')).textContent,
        range: [element.getAttribute('aria-valuemin'), element.getAttribute('aria-valuemax')],
        now: element.getAttribute('aria-valuenow'),
        text: element.getAttribute('aria-valuetext'),
      }));
    expect(await bar()).toEqual({
      name: 'Проверка обновлений завершена',
      range: ['0', '100'],
      now: '100',
      text: '100%',
    });
    await page.click('#install');
    await launcher.waitForPending('install_update');
    for (const [percent, shown] of [
      [42, '42'],
      [140, '100'],
      [-3, '0'],
    ]) {
      await launcher.emit('launcher-progress', { phase: 'download', percent, message: 'Скачиваем клиент' });
      expect(await bar()).toEqual({ name: 'Скачиваем клиент', range: ['0', '100'], now: shown, text: `${shown}%` });
    }
  });
});

describe('the focus ring', () => {
  // The ring of every control the keyboard reaches, in each state that shows it:
  // its colour and width, and whether an ancestor that clips its content cuts it.
  test.each([
    ['ready, with an update offer', READY],
    [
      'a required launcher update',
      { ...READY, fetch_manifest: { value: manifest({ launcherUpdate: launcherUpdate(true) }) } },
    ],
  ])('%s: every ring is the page own and whole, at both sizes', async (name, answers) => {
    const launcher = await open(answers);
    const { page } = launcher;
    for (const size of [
      { width: 1220, height: 820 },
      { width: 1100, height: 760 },
    ]) {
      await resizeWindow(page, size);
      await page.focus('#minimizeWindow');
      const rings = [];
      for (let step = 0; step < 12; step += 1) {
        rings.push(
          await page.evaluate(() => {
            const element = document.activeElement;
            const style = getComputedStyle(element);
            const width = parseFloat(style.outlineWidth);
            const offset = parseFloat(style.outlineOffset);
            const box = element.getBoundingClientRect();
            const ring = {
              left: box.left - offset - width,
              right: box.right + offset + width,
              top: box.top - offset - width,
              bottom: box.bottom + offset + width,
            };
            const clippedBy = [];
            for (let parent = element.parentElement; parent; parent = parent.parentElement) {
              if (getComputedStyle(parent).overflow === 'visible') continue;
              const clip = parent.getBoundingClientRect();
              if (
                ring.left < clip.left ||
                ring.right > clip.right ||
                ring.top < clip.top ||
                ring.bottom > clip.bottom
              ) {
                clippedBy.push(parent.className || parent.tagName);
              }
            }
            return {
              place: element.id || element.className,
              ring: element.matches(':focus-visible'),
              style: `${style.outlineStyle} ${style.outlineColor} ${width}px`,
              clippedBy,
            };
          }),
        );
        await page.keyboard.press('Tab');
      }
      // The order a keyboard player meets the controls in. Chromium also stops
      // at every scroll container (the status rows); the window's WebKit does not.
      const places = rings.map((ring) => ring.place).filter((place) => place !== 'build-grid');
      const expectedOrder =
        name === 'ready, with an update offer'
          ? ['minimizeWindow', 'closeWindow', 'news-list', 'updateLauncher', 'installDir', 'chooseDir', 'check']
          : ['minimizeWindow', 'closeWindow', 'news-list', 'updateLauncher', 'installDir', 'check', 'openLogs'];
      expect(places.slice(0, expectedOrder.length)).toEqual(expectedOrder);
      for (const ring of rings.filter((entry) => entry.place !== 'BODY' && entry.place !== '')) {
        expect({ size, ...ring }).toEqual({
          size,
          place: ring.place,
          ring: true,
          style: 'solid rgb(255, 224, 141) 2px',
          clippedBy: [],
        });
      }
    }
  });
});

describe('the news and the folder field as assistive technology reads them', () => {
  test('a region named «Новости»; the field named by its label alone, read-only, its value the folder', async () => {
    const launcher = await open(READY);
    const { page } = launcher;
    const session = await page.context().newCDPSession(page);
    try {
      const { root } = await session.send('DOM.getDocument');
      const node = async (selector) => {
        const { nodeId } = await session.send('DOM.querySelector', { nodeId: root.nodeId, selector });
        const { nodes } = await session.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
        const [own] = nodes;
        const properties = Object.fromEntries((own.properties ?? []).map((entry) => [entry.name, entry.value.value]));
        return {
          role: own.role.value,
          name: own.name.value,
          value: own.value?.value,
          readonly: properties.readonly ?? false,
          disabled: properties.disabled ?? false,
        };
      };
      expect(await node('.news-list')).toEqual({
        role: 'region',
        name: 'Новости',
        value: undefined,
        readonly: false,
        disabled: false,
      });
      expect(await node('#installDir')).toEqual({
        role: 'textbox',
        name: 'Папка установки',
        value: '/games/Quenwick',
        readonly: true,
        disabled: false,
      });
    } finally {
      await session.detach();
    }
    // It still looks as the disabled field did.
    expect(await page.$eval('#installDir', (input) => getComputedStyle(input).color)).toBe('rgb(210, 190, 160)');
  });
});
