// The launcher page: holds the state, calls the native commands, redraws the
// screen from the state and shows the progress events while long work runs.
import './style.css';
import logoUrl from './assets/launcher-logo.jpg';
import { createAnnouncer } from './announce.js';
import { invoke, listen, openFolderDialog, windowAction } from './bridge.js';
import { fitHeroPanel } from './fit.js';
import {
  clampPercent,
  createState,
  installDirOf,
  installedOf,
  manifestSourceOf,
  offeredLauncherUpdate,
  requiredLauncherUpdate,
  statusHeadline,
} from './model.js';
import { userMessage } from './text.js';
import { fatalMarkup, progressBarAttributes, screenMarkup } from './view.js';

const FOLDER_DIALOG_TITLE = 'Выберите папку установки Quenwick';

const state = createState();
const appRoot = document.getElementById('app');
const announcer = createAnnouncer(document);

function progressRecord(phase, percent, message) {
  return { phase, percent, message };
}

// A full redraw replaces every element, the focused one too. The player's
// place is kept by the control's id (or the news list). When that control is
// disabled now (a check, an installation or a launcher update runs and every
// action waits) or gone, the progress bar holds the focus, and the next redraw
// that finds the control enabled again gives it back.
let focusedPlace = null;
// The focus the page moves shows its ring only to a player on the keyboard.
let keyboardInUse = false;

function placeOf(element) {
  if (!(element instanceof HTMLElement) || !appRoot.contains(element)) return null;
  if (element.id) return `#${element.id}`;
  if (element.classList.contains('news-list')) return '.news-list';
  return null;
}

function placeBeforeRedraw() {
  const active = document.activeElement;
  const holding = active instanceof HTMLElement && active.classList.contains('progress-bar');
  if (!holding || !appRoot.contains(active)) focusedPlace = placeOf(active);
  return focusedPlace;
}

function restoreFocus(place) {
  if (!place) return;
  const same = appRoot.querySelector(place);
  const target = same && !same.disabled ? same : appRoot.querySelector('.progress-bar');
  target?.focus({ preventScroll: true, focusVisible: keyboardInUse });
}

function render() {
  const place = placeBeforeRedraw();
  const newsScroll = appRoot.querySelector('.news-list')?.scrollTop ?? 0;
  appRoot.innerHTML = screenMarkup(state, logoUrl);
  bindHandlers();
  // The news the player was reading stay where they were.
  const news = appRoot.querySelector('.news-list');
  if (news) news.scrollTop = newsScroll;
  restoreFocus(place);
  fitHeroPanel(appRoot);
  announcer.progress(state.progress);
  announcer.headline(statusHeadline(state));
  announcer.error(state.errorText);
}

// Every action starts from a clean error line.
function clearError() {
  state.errorText = '';
  announcer.newAction();
}

// In place, without a redraw: a progress event may come at any moment, also
// before the first redraw, when the elements do not exist yet.
function showProgress(payload, { own = false } = {}) {
  const phase = payload?.phase === undefined || payload?.phase === null ? '' : String(payload.phase);
  const message = payload?.message === undefined || payload?.message === null ? '' : String(payload.message);
  const percent = Number.isFinite(Number(payload?.percent)) ? Number(payload.percent) : 0;
  state.progress = progressRecord(phase, percent, message);
  const messageElement = document.getElementById('progressMessage');
  const percentElement = document.getElementById('progressPercent');
  const fillElement = document.getElementById('progressFill');
  if (messageElement) messageElement.textContent = message !== '' ? message : phase;
  if (percentElement) percentElement.textContent = `${percent}%`;
  if (fillElement) {
    fillElement.style.width = `${clampPercent(percent)}%`;
    for (const [name, value] of Object.entries(progressBarAttributes(percent))) {
      fillElement.parentElement.setAttribute(name, value);
    }
  }
  announcer.progress(state.progress, { always: own });
}

function setBusy(busy) {
  state.busy = busy;
  render();
}

async function refreshHealth(redraw) {
  const installDir = installDirOf(state);
  if (installDir === '' && !installedOf(state)) {
    state.health = null;
    return;
  }
  try {
    state.health = await invoke('inspect_client', { installDir });
  } catch {
    state.health = null;
  }
  if (redraw) render();
}

async function refreshEstimate(redraw) {
  if (!state.currentManifest || !state.launcherState) {
    state.estimate = null;
    return;
  }
  try {
    state.estimate = await invoke('estimate_download', {
      manifest: state.currentManifest,
      installDir: installDirOf(state),
    });
  } catch {
    state.estimate = null;
  }
  if (redraw) render();
}

async function refreshState(redraw) {
  state.launcherState = await invoke('load_launcher_state');
  await refreshHealth(false);
  await refreshEstimate(false);
  if (redraw) render();
}

function fetchManifest() {
  return invoke('fetch_manifest', { source: manifestSourceOf(state) });
}

async function startUp() {
  try {
    state.launcherState = await invoke('load_launcher_state');
    await refreshHealth(false);
    await refreshEstimate(false);
    try {
      state.currentManifest = await fetchManifest();
      await refreshEstimate(false);
      state.progress = progressRecord('manifest', 100, 'Проверка обновлений завершена');
    } catch (error) {
      state.errorText = userMessage(error);
      state.progress = progressRecord('error', 0, 'Не удалось проверить обновления');
    }
    render();
  } catch (error) {
    // Nothing else follows: the user restarts the launcher.
    appRoot.innerHTML = fatalMarkup(error, logoUrl);
    bindHandlers();
  }
}

async function onChooseDir() {
  if (state.busy || !state.launcherState) return;
  clearError();
  try {
    const picked = await openFolderDialog(FOLDER_DIALOG_TITLE);
    if (typeof picked === 'string' && picked !== '') {
      // The choice stays in the page even when saving it fails.
      state.launcherState.settings.installDir = picked;
      await invoke('save_settings', { settings: state.launcherState.settings });
      await refreshHealth(false);
      await refreshEstimate(false);
    }
  } catch (error) {
    state.errorText = userMessage(error);
  } finally {
    render();
  }
}

async function onCheck() {
  if (state.busy || !state.launcherState) return;
  setBusy(true);
  clearError();
  try {
    // A failed fetch keeps the previous manifest and estimate.
    const manifest = await fetchManifest();
    state.currentManifest = manifest;
    await refreshEstimate(false);
    showProgress(progressRecord('manifest', 100, 'Проверка обновлений завершена'), { own: true });
  } catch (error) {
    state.errorText = userMessage(error);
    showProgress(progressRecord('error', 0, 'Не удалось проверить обновления'), { own: true });
  } finally {
    setBusy(false);
  }
}

async function onInstall() {
  if (state.busy || !state.launcherState || !state.currentManifest) return;
  if (requiredLauncherUpdate(state)) {
    state.errorText = 'Сначала обновите лаунчер.';
    render();
    return;
  }
  const installDir = installDirOf(state);
  if (installDir === '') {
    state.errorText = 'Сначала выберите папку установки.';
    render();
    return;
  }
  setBusy(true);
  clearError();
  try {
    state.launcherState.installed = await invoke('install_update', {
      manifest: state.currentManifest,
      installDir,
    });
    await refreshState(true);
    await refreshEstimate(false);
    showProgress(progressRecord('done', 100, 'Клиент установлен'), { own: true });
  } catch (error) {
    state.errorText = userMessage(error);
    showProgress(progressRecord('error', state.progress.percent, 'Установка остановлена'), { own: true });
  } finally {
    setBusy(false);
  }
}

async function onUpdateLauncher() {
  if (state.busy) return;
  const update = offeredLauncherUpdate(state);
  if (!update) return;
  setBusy(true);
  clearError();
  try {
    await invoke('download_launcher_update', { update });
    showProgress(progressRecord('launcher-update', 100, 'Обновление лаунчера запущено'), { own: true });
  } catch (error) {
    state.errorText = userMessage(error);
    showProgress(progressRecord('error', state.progress.percent, 'Обновление лаунчера остановлено'), { own: true });
  } finally {
    setBusy(false);
  }
}

// Play sets no busy flag, and success redraws nothing: the game's start needs no screen change.
async function onPlay() {
  if (state.busy || !state.launcherState) return;
  if (requiredLauncherUpdate(state)) {
    state.errorText = 'Для запуска игры требуется обновить лаунчер.';
    render();
    return;
  }
  clearError();
  showProgress(progressRecord('launch', 100, 'Запускаем игру'), { own: true });
  try {
    await invoke('launch_game', { installDir: installDirOf(state) });
  } catch (error) {
    state.errorText = userMessage(error);
    // The native launch refuses a damaged client; show it as damaged.
    await refreshHealth(false);
    render();
  }
}

async function onOpenFolder() {
  if (state.busy || !state.launcherState) return;
  clearError();
  try {
    await invoke('open_install_folder', { installDir: installDirOf(state) });
  } catch (error) {
    state.errorText = userMessage(error);
    render();
  }
}

async function onOpenLogs() {
  if (state.busy) return;
  clearError();
  try {
    await invoke('open_logs_folder');
  } catch (error) {
    state.errorText = userMessage(error);
    render();
  }
}

function onTitlebarPointerDown(event) {
  if (event.target instanceof Element && event.target.closest('button')) return;
  windowAction('start_dragging');
}

function bindHandlers() {
  const handlers = {
    minimizeWindow: () => windowAction('minimize'),
    closeWindow: () => windowAction('close'),
    chooseDir: onChooseDir,
    updateLauncher: onUpdateLauncher,
    check: onCheck,
    openFolder: onOpenFolder,
    openLogs: onOpenLogs,
    install: onInstall,
    play: onPlay,
  };
  document.getElementById('titlebar')?.addEventListener('pointerdown', onTitlebarPointerDown);
  for (const [id, handler] of Object.entries(handlers)) {
    document.getElementById(id)?.addEventListener('click', handler);
  }
}

function wholeNumber(value) {
  const number = Number(value);
  return Number.isFinite(number) && number > 0 ? Math.trunc(number) : 0;
}

// Not awaited: reporting must never add an error of its own.
function reportFrontendError(report) {
  invoke('record_frontend_error', report).catch(() => {});
}

function reasonMessage(reason) {
  if (reason instanceof Error && reason.message) return reason.message;
  if (reason !== undefined && reason !== null && typeof reason === 'object' && reason.message) {
    return String(reason.message);
  }
  if (reason !== undefined && reason !== null && String(reason) !== '') return String(reason);
  return 'unhandled rejection';
}

window.addEventListener('error', (event) => {
  reportFrontendError({
    message: event.message || 'window error',
    source: event.filename || '',
    line: wholeNumber(event.lineno),
    column: wholeNumber(event.colno),
    stack: event.error?.stack ? String(event.error.stack) : '',
  });
});

window.addEventListener('unhandledrejection', (event) => {
  const reason = event.reason;
  reportFrontendError({
    message: reasonMessage(reason),
    source: 'promise',
    line: 0,
    column: 0,
    stack: reason?.stack ? String(reason.stack) : '',
  });
});

// Window dragging goes through the title bar only.
document.addEventListener('contextmenu', (event) => event.preventDefault());
document.addEventListener('dragstart', (event) => event.preventDefault());

document.addEventListener('keydown', () => (keyboardInUse = true), true);
document.addEventListener('pointerdown', () => (keyboardInUse = false), true);
// The window's size changes what the right column has room for.
window.addEventListener('resize', () => fitHeroPanel(appRoot));

listen('launcher-progress', (payload) => showProgress(payload));
startUp();
