// The states of the screen the layout and accessibility checks run over, each
// as the stand-in's answers and the steps that reach it, and the window's two
// sizes: its start size and its smallest size.
import { DAMAGED_HEALTH, OK_HEALTH, READY_STATE, launcherState, launcherUpdate, manifest } from './fixtures.js';

export const SIZES = [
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

export const STATES = {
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
  // More news than the list shows: it scrolls.
  'ready to play with twelve news': {
    answers: {
      load_launcher_state: { value: READY_STATE },
      inspect_client: { value: OK_HEALTH },
      fetch_manifest: {
        value: manifest({
          news: Array.from({ length: 12 }, (_, index) => ({
            date: `2026-11-${String(index + 1).padStart(2, '0')}`,
            title: `Новость ${index + 1}`,
            text: 'Обновлённые острова, новые задания и исправления по итогам прошлой недели.',
          })),
        }),
      },
      estimate_download: { value: { bytes: 0, files: 0 } },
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
  // The longest message of a large per-file download under way: every file
  // count at five digits and the bytes of a gigabyte.
  'a large file on its way': {
    answers: { ...damagedWithOffer, install_update: { defer: true } },
    reach: async (launcher) => {
      await launcher.page.click('#install');
      await launcher.waitForPending('install_update');
      await launcher.emit('launcher-progress', {
        phase: 'download',
        percent: 81,
        message: 'Скачивание файлов: 41041/41042 · 1023,9 из 1024,0 МБ',
      });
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
