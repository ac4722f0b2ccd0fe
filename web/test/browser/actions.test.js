import { describe, expect, test } from 'vitest';
import { controlsEnabled, resizeWindow, useLauncherPages } from './harness.js';
import { DAMAGED_HEALTH, OK_HEALTH, SHA, installedRecord, launcherState, manifest } from './fixtures.js';

const open = useLauncherPages();

const INTEGRITY = 'Файлы не прошли проверку целостности. Нажмите "Исправить клиент".';
const NOT_INSTALLED = { status: 'not_installed', message: 'Клиент ещё не установлен', missing: 0, modified: 0 };
const WINDOW_CONTROLS_ONLY = {
  minimizeWindow: true,
  closeWindow: true,
  chooseDir: false,
  check: false,
  openFolder: false,
  openLogs: false,
  install: false,
  play: false,
};

async function progressArea(page) {
  return page.evaluate(() => ({
    message: document.getElementById('progressMessage').textContent,
    percent: document.getElementById('progressPercent').textContent,
    width: document.getElementById('progressFill').style.width,
  }));
}

// Marks the current screen so that a later check can tell whether it was redrawn.
function markScreen(page) {
  return page.evaluate(() => {
    window.__markedFill = document.getElementById('progressFill');
    document.querySelector('.app-frame').dataset.marked = 'yes';
  });
}

function sameScreen(page) {
  return page.evaluate(
    () =>
      document.querySelector('.app-frame').dataset.marked === 'yes' &&
      window.__markedFill === document.getElementById('progressFill'),
  );
}

async function callsAfter(launcher, count) {
  return (await launcher.calls()).slice(count);
}

describe('installation', () => {
  const fresh = {
    load_launcher_state: { value: launcherState({ installDir: '/games/Quenwick' }) },
    inspect_client: { value: NOT_INSTALLED },
    fetch_manifest: { value: manifest() },
    estimate_download: { value: { bytes: 734003200, files: 1 } },
    install_update: { defer: true },
  };

  test('progress events move the bar in place; a failure keeps the percent', async () => {
    const launcher = await open(fresh);
    const { page } = launcher;
    await page.click('#install');
    await launcher.waitForPending('install_update');
    expect(await controlsEnabled(page)).toEqual(WINDOW_CONTROLS_ONLY);
    const [installCall] = (await launcher.calls()).filter((call) => call.cmd === 'install_update');
    expect(installCall.args).toEqual({ manifest: manifest(), installDir: '/games/Quenwick' });

    await markScreen(page);
    await launcher.emit('launcher-progress', { phase: 'download', percent: 40, message: 'Скачиваем клиент' });
    expect(await progressArea(page)).toEqual({ message: 'Скачиваем клиент', percent: '40%', width: '40%' });
    await launcher.emit('launcher-progress', { phase: 'extract', percent: 140, message: '' });
    expect(await progressArea(page)).toEqual({ message: 'extract', percent: '140%', width: '100%' });
    await launcher.emit('launcher-progress', { phase: 'verify', percent: -3, message: 'Проверяем <файлы>' });
    expect(await progressArea(page)).toEqual({ message: 'Проверяем <файлы>', percent: '-3%', width: '0%' });
    await launcher.emit('launcher-progress', { phase: 'install', percent: 35, message: 'Раскладываем файлы' });
    expect(await sameScreen(page)).toBe(true);
    // The fill never leaves its track.
    const fill = await page.evaluate(() => {
      const track = document.querySelector('.progress-bar').getBoundingClientRect();
      const inner = document.getElementById('progressFill').getBoundingClientRect();
      return { inside: inner.left >= track.left && inner.right <= track.right };
    });
    expect(fill.inside).toBe(true);

    await launcher.settle('install_update', { error: 'SHA256 mismatch for bin/quenwick' });
    await page.waitForSelector('.error-line');
    expect(await page.textContent('.error-line')).toBe(INTEGRITY);
    expect(await progressArea(page)).toEqual({ message: 'Установка остановлена', percent: '35%', width: '35%' });
    expect((await controlsEnabled(page)).install).toBe(true);
    expect(await page.textContent('.status-card h2')).toBe('Выберите папку и установите клиент.');
  });

  test('the fill stays inside its track at every percent, also at the smallest window', async () => {
    const launcher = await open(fresh);
    const { page } = launcher;
    await resizeWindow(page, { width: 1100, height: 760 });
    await page.click('#install');
    await launcher.waitForPending('install_update');
    // The share of the track the fill covers once its width transition has run.
    const cases = [
      { percent: 0, share: 0 },
      { percent: 100, share: 1 },
      { percent: 250, share: 1 },
      { percent: 55, share: 0.55 },
      { percent: -40, share: 0 },
      { percent: 1e9, share: 1 },
    ];
    for (const { percent, share } of cases) {
      await launcher.emit('launcher-progress', { phase: 'download', percent, message: 'Скачиваем клиент' });
      await page.waitForFunction((wanted) => {
        const track = document.querySelector('.progress-bar');
        const fill = document.getElementById('progressFill').getBoundingClientRect();
        return Math.abs(fill.width - track.clientWidth * wanted) < 1;
      }, share);
      const box = await page.evaluate(() => {
        const track = document.querySelector('.progress-bar').getBoundingClientRect();
        const fill = document.getElementById('progressFill').getBoundingClientRect();
        return { track, fill };
      });
      expect(box.fill.left, `${percent}%`).toBeGreaterThanOrEqual(box.track.left);
      expect(box.fill.right, `${percent}%`).toBeLessThanOrEqual(box.track.right);
      expect(box.fill.top, `${percent}%`).toBeGreaterThanOrEqual(box.track.top);
      expect(box.fill.bottom, `${percent}%`).toBeLessThanOrEqual(box.track.bottom);
    }
  });

  test('a finished installation reloads the state and reads ready', async () => {
    const record = installedRecord();
    const launcher = await open({
      ...fresh,
      load_launcher_state: [
        { value: launcherState({ installDir: '/games/Quenwick' }) },
        { value: launcherState({ installDir: '/games/Quenwick', installed: record }) },
      ],
      inspect_client: [{ value: NOT_INSTALLED }, { value: OK_HEALTH }],
      estimate_download: [{ value: { bytes: 734003200, files: 1 } }, { value: { bytes: 0, files: 0 } }],
    });
    const { page } = launcher;
    const before = (await launcher.calls()).length;
    await page.click('#install');
    await launcher.waitForPending('install_update');
    await launcher.settle('install_update', { value: record });
    await page.waitForFunction(() => document.getElementById('progressMessage').textContent === 'Клиент установлен');
    expect((await callsAfter(launcher, before)).map((call) => call.cmd)).toEqual([
      'install_update',
      'load_launcher_state',
      'inspect_client',
      'estimate_download',
      'estimate_download',
    ]);
    expect(await progressArea(page)).toEqual({ message: 'Клиент установлен', percent: '100%', width: '100%' });
    expect(await page.textContent('.status-card h2')).toBe('Клиент установлен и готов к запуску.');
    expect(await page.textContent('#install')).toBe('Переустановить');
    expect(await controlsEnabled(page)).toEqual({
      ...WINDOW_CONTROLS_ONLY,
      chooseDir: true,
      check: true,
      openFolder: true,
      openLogs: true,
      install: true,
      play: true,
    });
  });

  test('a failed reload after the installation counts as a failed installation', async () => {
    const launcher = await open({
      ...fresh,
      load_launcher_state: [
        { value: launcherState({ installDir: '/games/Quenwick' }) },
        { error: 'state file locked' },
      ],
      install_update: { value: installedRecord() },
    });
    const { page } = launcher;
    await page.click('#install');
    await page.waitForSelector('.error-line');
    expect(await page.textContent('.error-line')).toBe('state file locked');
    expect(await progressArea(page)).toEqual({ message: 'Установка остановлена', percent: '100%', width: '100%' });
  });
});

describe('launcher update', () => {
  const requiredUpdate = {
    version: '1.1.0',
    downloadUrl: 'https://cdn1.qw.example/l',
    sha256: SHA,
    size: 5242880,
    required: true,
  };

  test('a required update disables exactly install, play, folder choice and the folder button', async () => {
    const launcher = await open({
      load_launcher_state: { value: launcherState({ installDir: '/games/Quenwick', installed: installedRecord() }) },
      inspect_client: { value: OK_HEALTH },
      fetch_manifest: { value: manifest({ launcherUpdate: requiredUpdate }) },
      estimate_download: { value: { bytes: 0, files: 0 } },
      download_launcher_update: { defer: true },
    });
    const { page } = launcher;
    expect(await controlsEnabled(page)).toEqual({
      minimizeWindow: true,
      closeWindow: true,
      chooseDir: false,
      updateLauncher: true,
      check: true,
      openFolder: false,
      openLogs: true,
      install: false,
      play: false,
    });
    expect(await page.textContent('.status-card h2')).toBe('Нужна новая версия лаунчера.');
    expect(await page.textContent('.launcher-update-line span')).toBe('Требуется обновление лаунчера: 1.1.0, 5.0 MB');

    await page.click('#updateLauncher');
    await launcher.waitForPending('download_launcher_update');
    const [call] = (await launcher.calls()).filter((entry) => entry.cmd === 'download_launcher_update');
    expect(call.args).toEqual({ update: requiredUpdate });
    expect(await controlsEnabled(page)).toEqual({ ...WINDOW_CONTROLS_ONLY, updateLauncher: false });
    await launcher.emit('launcher-progress', { phase: 'launcher-update', percent: 60, message: 'Скачиваем лаунчер' });
    await launcher.settle('download_launcher_update', { error: 'HTTP status 404' });
    await page.waitForSelector('.error-line');
    expect(await page.textContent('.error-line')).toBe('Сервер обновлений временно недоступен.');
    expect(await progressArea(page)).toEqual({
      message: 'Обновление лаунчера остановлено',
      percent: '60%',
      width: '60%',
    });
    expect((await controlsEnabled(page)).updateLauncher).toBe(true);
  });

  test('an offered update that is not required leaves everything enabled and hands over', async () => {
    const launcher = await open({
      load_launcher_state: { value: launcherState({ installDir: '/games/Quenwick', installed: installedRecord() }) },
      inspect_client: { value: OK_HEALTH },
      fetch_manifest: {
        value: manifest({ launcherUpdate: { ...requiredUpdate, version: '0.9.0', size: 0, required: false } }),
      },
      estimate_download: { value: { bytes: 0, files: 0 } },
    });
    const { page } = launcher;
    expect(Object.values(await controlsEnabled(page)).every(Boolean)).toBe(true);
    expect(await page.textContent('.launcher-update-line span')).toBe('Доступно обновление лаунчера: 0.9.0');
    expect(await page.textContent('.status-card h2')).toBe('Клиент установлен и готов к запуску.');
    await page.click('#updateLauncher');
    await page.waitForFunction(
      () => document.getElementById('progressMessage').textContent === 'Обновление лаунчера запущено',
    );
    expect(await progressArea(page)).toEqual({
      message: 'Обновление лаунчера запущено',
      percent: '100%',
      width: '100%',
    });
  });
});

describe('checking for updates', () => {
  test('a new manifest replaces the old one; a failed check keeps it', async () => {
    const launcher = await open({
      load_launcher_state: { value: launcherState({ installDir: '/games/Quenwick', installed: installedRecord() }) },
      inspect_client: { value: OK_HEALTH },
      fetch_manifest: [{ value: manifest() }, { defer: true }, { error: 'Manifest signature не совпадает' }],
      estimate_download: [{ value: { bytes: 0, files: 0 } }, { value: { bytes: 3145728, files: 2 } }],
    });
    const { page } = launcher;
    const before = (await launcher.calls()).length;
    await page.click('#check');
    await launcher.waitForPending('fetch_manifest');
    expect(await controlsEnabled(page)).toEqual(WINDOW_CONTROLS_ONLY);
    await launcher.settle('fetch_manifest', { value: manifest({ version: '2.5.0-dev' }) });
    await page.waitForSelector('#check:not([disabled])');
    expect((await callsAfter(launcher, before)).map((call) => call.cmd)).toEqual([
      'fetch_manifest',
      'estimate_download',
    ]);
    expect(await page.$$eval('.build-grid b', (values) => values.map((value) => value.textContent))).toEqual([
      '1.0.0',
      '2.5.0',
      '2.4.0',
      '3.0 MB, файлов: 2',
    ]);
    expect(await page.textContent('.status-card h2')).toBe('Доступно обновление клиента.');

    await page.click('#check');
    await page.waitForSelector('.error-line');
    expect(await page.textContent('.error-line')).toBe('Не удалось проверить обновления. Попробуйте позже.');
    expect(await progressArea(page)).toEqual({
      message: 'Не удалось проверить обновления',
      percent: '0%',
      width: '0%',
    });
    expect(await page.$$eval('.build-grid b', (values) => values.map((value) => value.textContent))).toEqual([
      '1.0.0',
      '2.5.0',
      '2.4.0',
      '3.0 MB, файлов: 2',
    ]);
    expect(await page.textContent('.status-card h2')).toBe('Доступно обновление клиента.');
  });
});

describe('install folder', () => {
  test('cancelling clears the error line; a failed save keeps the chosen path', async () => {
    const launcher = await open({
      load_launcher_state: { value: launcherState() },
      fetch_manifest: { error: 'timed out' },
      'shell.dialog.open_folder': [{ value: null }, { value: '/games/Выбранная папка' }],
      save_settings: { error: 'Permission denied (os error 13)' },
    });
    const { page } = launcher;
    expect(await page.textContent('.error-line')).toBe('Нет сети или сервер обновлений временно недоступен.');
    await page.click('#chooseDir');
    await page.waitForSelector('.error-line', { state: 'detached' });
    const dialogCall = (await launcher.calls()).find((call) => call.cmd === 'shell.dialog.open_folder');
    expect(dialogCall.args).toEqual({ title: 'Выберите папку установки Quenwick' });
    expect(await launcher.commandNames()).not.toContain('save_settings');
    expect(await page.inputValue('#installDir')).toBe('Папка не выбрана');
    expect(await page.textContent('.status-card h2')).toBe('Готов к проверке обновлений.');

    await page.click('#chooseDir');
    await page.waitForSelector('.error-line');
    expect(await page.textContent('.error-line')).toBe('Permission denied (os error 13)');
    expect(await page.inputValue('#installDir')).toBe('/games/Выбранная папка');
  });

  test('a chosen folder is saved, inspected and estimated', async () => {
    const launcher = await open({
      load_launcher_state: { value: launcherState({ installDir: '/games/Quenwick', installed: installedRecord() }) },
      inspect_client: [{ value: OK_HEALTH }, { value: DAMAGED_HEALTH }],
      fetch_manifest: { value: manifest() },
      estimate_download: [{ value: { bytes: 0, files: 0 } }, { value: { bytes: 734003200, files: 1 } }],
      'shell.dialog.open_folder': { value: '/games/Other' },
    });
    const { page } = launcher;
    expect(await page.textContent('#install')).toBe('Переустановить');
    const before = (await launcher.calls()).length;
    await page.click('#chooseDir');
    await page.waitForFunction(() => document.getElementById('installDir').value === '/games/Other');
    const calls = await callsAfter(launcher, before);
    expect(calls.map((call) => call.cmd)).toEqual([
      'shell.dialog.open_folder',
      'save_settings',
      'inspect_client',
      'estimate_download',
    ]);
    expect(calls[1].args).toEqual({
      settings: { installDir: '/games/Other', manifestSource: launcherState().settings.manifestSource },
    });
    expect(calls[2].args).toEqual({ installDir: '/games/Other' });
    expect(calls[3].args.installDir).toBe('/games/Other');
    expect(await page.textContent('#install')).toBe('Исправить клиент');
    expect(await page.$$eval('.build-grid b', (values) => values[3].textContent)).toBe('700.0 MB, файлов: 1');
  });
});

describe('play and the folder buttons', () => {
  const ready = {
    load_launcher_state: { value: launcherState({ installDir: '/games/Quenwick', installed: installedRecord() }) },
    fetch_manifest: { value: manifest() },
    estimate_download: { value: { bytes: 0, files: 0 } },
  };

  test('a failed launch refreshes the health and shows the client as damaged', async () => {
    const launcher = await open({
      ...ready,
      inspect_client: [{ value: OK_HEALTH }, { value: DAMAGED_HEALTH }],
      launch_game: { error: 'Клиент не прошёл проверку целостности' },
    });
    const { page } = launcher;
    await page.click('#play');
    await page.waitForSelector('.health-line');
    const calls = await launcher.calls();
    expect(calls.slice(-2)).toEqual([
      { cmd: 'launch_game', args: { installDir: '/games/Quenwick' } },
      { cmd: 'inspect_client', args: { installDir: '/games/Quenwick' } },
    ]);
    expect(await page.textContent('.status-card h2')).toBe('Клиент повреждён.');
    expect(await page.textContent('.error-line')).toBe(INTEGRITY);
    expect(await page.textContent('#install')).toBe('Исправить клиент');
    expect(await progressArea(page)).toEqual({ message: 'Запускаем игру', percent: '100%', width: '100%' });
    expect((await controlsEnabled(page)).play).toBe(true);
  });

  test('a successful launch changes only the progress area and sets no busy flag', async () => {
    const launcher = await open({
      ...ready,
      inspect_client: { value: OK_HEALTH },
      open_install_folder: [{ error: 'xdg-open: program not found' }, { value: null }],
      launch_game: { defer: true },
    });
    const { page } = launcher;
    await page.click('#openFolder');
    await page.waitForSelector('.error-line');
    expect(await page.textContent('.error-line')).toBe('xdg-open: program not found');
    await markScreen(page);
    await page.click('#play');
    await launcher.waitForPending('launch_game');
    expect(Object.values(await controlsEnabled(page)).every(Boolean)).toBe(true);
    expect(await progressArea(page)).toEqual({ message: 'Запускаем игру', percent: '100%', width: '100%' });
    await launcher.settle('launch_game', { value: null });
    await page.click('#openFolder');
    await launcher.waitForCall('open_install_folder', 2);
    // No redraw on success: the old error line stays until the next full redraw.
    expect(await sameScreen(page)).toBe(true);
    expect(await page.textContent('.error-line')).toBe('xdg-open: program not found');
    const openCalls = (await launcher.calls()).filter((call) => call.cmd === 'open_install_folder');
    expect(openCalls[0].args).toEqual({ installDir: '/games/Quenwick' });
  });
});

// Every action starts from a clean error line: an error left from an earlier action must not
// stay on the screen once a new one runs.
describe('the error line at the start of an action', () => {
  const failure = 'Permission denied (os error 13)';
  const ready = {
    load_launcher_state: { value: launcherState({ installDir: '/games/Quenwick', installed: installedRecord() }) },
    inspect_client: { value: OK_HEALTH },
    estimate_download: { value: { bytes: 0, files: 0 } },
    open_logs_folder: { error: failure },
  };
  const offered = { version: '1.1.0', downloadUrl: 'https://cdn1.qw.example/l', sha256: SHA, size: 5, required: false };

  async function showFailure(launcher, button) {
    await launcher.page.click(button);
    await launcher.page.waitForSelector('.error-line');
    expect(await launcher.page.textContent('.error-line')).toBe(failure);
  }

  // The busy actions redraw when they start, before they clear the line, and again when they end.
  test.each([
    { name: 'check', button: '#check', cmd: 'fetch_manifest', answer: { value: manifest() } },
    { name: 'install', button: '#install', cmd: 'install_update', answer: { value: installedRecord() } },
    { name: 'launcher update', button: '#updateLauncher', cmd: 'download_launcher_update', answer: { value: null } },
  ])('$name clears it for the redraw at its end', async ({ button, cmd, answer }) => {
    const launcher = await open({
      ...ready,
      fetch_manifest: [{ value: manifest({ launcherUpdate: offered }) }, { defer: true }],
      install_update: { defer: true },
      download_launcher_update: { defer: true },
    });
    const { page } = launcher;
    await showFailure(launcher, '#openLogs');
    await page.click(button);
    await launcher.waitForPending(cmd);
    await markScreen(page);
    await launcher.settle(cmd, answer);
    await page.waitForFunction(() => document.querySelector('.app-frame').dataset.marked !== 'yes');
    await page.waitForFunction(() => !document.getElementById('check').disabled);
    expect(await page.$$('.error-line')).toHaveLength(0);
  });

  // The others redraw nothing on success, so the next full redraw (a folder dialog that was
  // left open and is now cancelled) shows whether the state still holds the old error.
  test.each([
    { name: 'play', button: '#play', cmd: 'launch_game', failing: '#openLogs', answers: {} },
    { name: 'open folder', button: '#openFolder', cmd: 'open_install_folder', failing: '#openLogs', answers: {} },
    {
      name: 'open logs',
      button: '#openLogs',
      cmd: 'open_logs_folder',
      failing: '#openFolder',
      answers: { open_logs_folder: { value: null }, open_install_folder: { error: failure } },
    },
  ])('$name clears it even when it redraws nothing', async ({ button, cmd, failing, answers }) => {
    const launcher = await open({
      ...ready,
      fetch_manifest: { value: manifest() },
      'shell.dialog.open_folder': { defer: true },
      ...answers,
    });
    const { page } = launcher;
    await page.click('#chooseDir');
    await launcher.waitForPending('shell.dialog.open_folder');
    await showFailure(launcher, failing);
    const before = (await launcher.calls()).filter((call) => call.cmd === cmd).length;
    await page.click(button);
    await launcher.waitForCall(cmd, before + 1);
    await markScreen(page);
    await launcher.settle('shell.dialog.open_folder', { value: null });
    await page.waitForFunction(() => document.querySelector('.app-frame').dataset.marked !== 'yes');
    expect(await page.$$('.error-line')).toHaveLength(0);
  });
});

describe('progress outside any action', () => {
  test('an empty message shows its phase until the next full redraw', async () => {
    const launcher = await open({
      load_launcher_state: { value: launcherState() },
      fetch_manifest: { value: manifest() },
      estimate_download: { value: { bytes: 10, files: 1 } },
      open_logs_folder: { error: 'no logs' },
    });
    const { page } = launcher;
    await launcher.emit('launcher-progress', { phase: 'verify', percent: 7, message: '' });
    expect(await progressArea(page)).toEqual({ message: 'verify', percent: '7%', width: '7%' });
    await page.click('#openLogs');
    await page.waitForSelector('.error-line');
    expect(await progressArea(page)).toEqual({ message: '', percent: '7%', width: '7%' });
    expect(await launcher.commandNames()).toContain('open_logs_folder');
  });
});

describe('window', () => {
  test('the title bar drags the window; its buttons minimise and close', async () => {
    const launcher = await open({ load_launcher_state: { value: launcherState() }, fetch_manifest: { error: 'x' } });
    const { page } = launcher;
    await page.click('.titlebar-brand span');
    await launcher.waitForCall('shell.window.start_dragging');
    await page.click('#minimizeWindow');
    await launcher.waitForCall('shell.window.minimize');
    await page.click('#closeWindow');
    await launcher.waitForCall('shell.window.close');
    const windowCalls = (await launcher.commandNames()).filter((name) => name.startsWith('shell.window.'));
    expect(windowCalls).toEqual(['shell.window.start_dragging', 'shell.window.minimize', 'shell.window.close']);
  });

  test('the context menu and dragging are suppressed everywhere', async () => {
    const launcher = await open({ load_launcher_state: { value: launcherState() }, fetch_manifest: { error: 'x' } });
    const prevented = await launcher.page.evaluate(() => {
      const fire = (target, type) => {
        const event = new MouseEvent(type, { bubbles: true, cancelable: true });
        target.dispatchEvent(event);
        return event.defaultPrevented;
      };
      return {
        menu: fire(document.querySelector('.news-list'), 'contextmenu'),
        image: fire(document.querySelector('.logo-ring img'), 'dragstart'),
        text: fire(document.querySelector('.status-card h2'), 'dragstart'),
      };
    });
    expect(prevented).toEqual({ menu: true, image: true, text: true });
  });
});

describe('script errors', () => {
  test('uncaught errors and rejections reach the native log, and a failed report is swallowed', async () => {
    const launcher = await open(
      {
        load_launcher_state: { value: launcherState() },
        fetch_manifest: { error: 'x' },
        record_frontend_error: { error: 'log unavailable' },
      },
      { allowPageErrors: true },
    );
    const { page } = launcher;
    await page.evaluate(() => {
      window.dispatchEvent(
        new ErrorEvent('error', {
          message: 'boom',
          filename: 'index.js',
          lineno: 12,
          colno: 5,
          error: new Error('boom'),
        }),
      );
      window.dispatchEvent(new ErrorEvent('error', {}));
      Promise.reject(new Error('lost'));
      Promise.reject('plain text');
      Promise.reject();
    });
    await launcher.waitForCall('record_frontend_error', 5);
    const reports = (await launcher.calls())
      .filter((call) => call.cmd === 'record_frontend_error')
      .map((call) => call.args);
    expect(reports).toHaveLength(5);
    expect(reports[0]).toMatchObject({ message: 'boom', source: 'index.js', line: 12, column: 5 });
    expect(reports[0].stack).toContain('boom');
    expect(reports[1]).toEqual({ message: 'window error', source: '', line: 0, column: 0, stack: '' });
    const rejections = reports.slice(2).sort((a, b) => a.message.localeCompare(b.message));
    expect(rejections.map(({ stack, ...rest }) => rest)).toEqual([
      { message: 'lost', source: 'promise', line: 0, column: 0 },
      { message: 'plain text', source: 'promise', line: 0, column: 0 },
      { message: 'unhandled rejection', source: 'promise', line: 0, column: 0 },
    ]);
    expect(rejections[0].stack).toContain('lost');
    expect(rejections[1].stack).toBe('');
  });
});
