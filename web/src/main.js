// The launcher page: holds the state, calls the native commands, redraws the
// screen from the state and shows the progress events while long work runs.
import './style.css';
import logoUrl from './assets/launcher-logo.jpg';
import { invoke, listen, openFolderDialog, windowAction } from './bridge.js';
import {
  clampPercent,
  createState,
  installDirOf,
  installedOf,
  manifestSourceOf,
  offeredLauncherUpdate,
  requiredLauncherUpdate,
} from './model.js';
import { userMessage } from './text.js';
import { fatalMarkup, screenMarkup } from './view.js';

const FOLDER_DIALOG_TITLE = 'Выберите папку установки Quenwick';

const state = createState();
const appRoot = document.getElementById('app');

function progressRecord(phase, percent, message) {
  return { phase, percent, message };
}

function render() {
  appRoot.innerHTML = screenMarkup(state, logoUrl);
  bindHandlers();
}

// In place, without a redraw: a progress event may come at any moment, also
// before the first redraw, when the elements do not exist yet.
function showProgress(payload) {
  const phase = payload?.phase === undefined || payload?.phase === null ? '' : String(payload.phase);
  const message = payload?.message === undefined || payload?.message === null ? '' : String(payload.message);
  const percent = Number.isFinite(Number(payload?.percent)) ? Number(payload.percent) : 0;
  state.progress = progressRecord(phase, percent, message);
  const messageElement = document.getElementById('progressMessage');
  const percentElement = document.getElementById('progressPercent');
  const fillElement = document.getElementById('progressFill');
  if (messageElement) messageElement.textContent = message !== '' ? message : phase;
  if (percentElement) percentElement.textContent = `${percent}%`;
  if (fillElement) fillElement.style.width = `${clampPercent(percent)}%`;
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
  state.errorText = '';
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
  state.errorText = '';
  try {
    // A failed fetch keeps the previous manifest and estimate.
    const manifest = await fetchManifest();
    state.currentManifest = manifest;
    await refreshEstimate(false);
    showProgress(progressRecord('manifest', 100, 'Проверка обновлений завершена'));
  } catch (error) {
    state.errorText = userMessage(error);
    showProgress(progressRecord('error', 0, 'Не удалось проверить обновления'));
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
  state.errorText = '';
  try {
    state.launcherState.installed = await invoke('install_update', {
      manifest: state.currentManifest,
      installDir,
    });
    await refreshState(true);
    await refreshEstimate(false);
    showProgress(progressRecord('done', 100, 'Клиент установлен'));
  } catch (error) {
    state.errorText = userMessage(error);
    showProgress(progressRecord('error', state.progress.percent, 'Установка остановлена'));
  } finally {
    setBusy(false);
  }
}

async function onUpdateLauncher() {
  if (state.busy) return;
  const update = offeredLauncherUpdate(state);
  if (!update) return;
  setBusy(true);
  state.errorText = '';
  try {
    await invoke('download_launcher_update', { update });
    showProgress(progressRecord('launcher-update', 100, 'Обновление лаунчера запущено'));
  } catch (error) {
    state.errorText = userMessage(error);
    showProgress(progressRecord('error', state.progress.percent, 'Обновление лаунчера остановлено'));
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
  state.errorText = '';
  showProgress(progressRecord('launch', 100, 'Запускаем игру'));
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
  state.errorText = '';
  try {
    await invoke('open_install_folder', { installDir: installDirOf(state) });
  } catch (error) {
    state.errorText = userMessage(error);
    render();
  }
}

async function onOpenLogs() {
  if (state.busy) return;
  state.errorText = '';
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

listen('launcher-progress', showProgress);
startUp();
