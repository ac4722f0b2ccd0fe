// The page's state and every value derived from it. All functions here are
// pure: they read the state and compute, so each redraw sees fresh values.
import { keys as PACKAGE_KEYS } from '../../contracts/package_keys.json';
import { formatBytes, versionLabel } from './text.js';

export const IDLE_PROGRESS = Object.freeze({ phase: 'idle', percent: 0, message: 'Ожидание действия' });

export function createState() {
  return {
    launcherState: null,
    currentManifest: null,
    health: null,
    estimate: null,
    busy: false,
    progress: { ...IDLE_PROGRESS },
    errorText: '',
  };
}

export function settingsOf(state) {
  return state.launcherState?.settings ?? null;
}

export function installDirOf(state) {
  return settingsOf(state)?.installDir ?? '';
}

export function installedOf(state) {
  return state.launcherState?.installed ?? null;
}

export function manifestSourceOf(state) {
  const source = settingsOf(state)?.manifestSource ?? '';
  return source !== '' ? source : (state.launcherState?.defaultManifestSource ?? '');
}

export function platformPackage(state) {
  const manifest = state.currentManifest;
  if (!manifest) return null;
  const platform = state.launcherState?.platform ?? '';
  const arch = state.launcherState?.arch ?? '';
  const packages = manifest.packages ?? {};
  for (const pattern of PACKAGE_KEYS) {
    const key = pattern.replaceAll('{platform}', platform).replaceAll('{arch}', arch);
    if (Object.hasOwn(packages, key) && packages[key]) return packages[key];
  }
  return {
    packageUrl: manifest.packageUrl,
    packageSha256: manifest.packageSha256,
    packageSize: manifest.packageSize,
    entryPoint: manifest.entryPoint,
    launchArgs: manifest.launchArgs,
    fileManifest: null,
  };
}

export function installedPatch(state) {
  const manifest = state.currentManifest;
  const installed = installedOf(state);
  if (!manifest || !installed) return null;
  return (manifest.patches ?? []).find((patch) => patch.fromVersion === installed.version) ?? null;
}

export function downloadSizeHint(state) {
  if (state.estimate) return Number(state.estimate.bytes) || 0;
  const patch = installedPatch(state);
  if (patch) return Number(patch.patchSize) || 0;
  const pkg = platformPackage(state);
  const files = pkg?.fileManifest?.files ?? [];
  const sum = files.reduce((total, entry) => total + (Number(entry.size) || 0), 0);
  if (sum !== 0) return sum;
  return pkg ? Number(pkg.packageSize) || 0 : 0;
}

// Any other version text is offered, an older one too: the page keeps no version order.
export function offeredLauncherUpdate(state) {
  const update = state.currentManifest?.launcherUpdate;
  if (!update || !state.launcherState) return null;
  return update.version !== state.launcherState.launcherVersion ? update : null;
}

export function requiredLauncherUpdate(state) {
  const update = offeredLauncherUpdate(state);
  return update && update.required === true ? update : null;
}

export function isClientCurrent(state) {
  const installed = installedOf(state);
  const manifest = state.currentManifest;
  const pkg = platformPackage(state);
  if (!installed || !manifest || !pkg) return false;
  return (
    installed.version === manifest.version &&
    String(installed.packageSha256 ?? '').toLowerCase() === String(pkg.packageSha256 ?? '').toLowerCase() &&
    installed.entryPoint === pkg.entryPoint &&
    installed.installDir === installDirOf(state)
  );
}

export function isDamaged(state) {
  return state.health?.status === 'damaged';
}

export function statusHeadline(state) {
  if (requiredLauncherUpdate(state)) return 'Нужна новая версия лаунчера.';
  if (!state.currentManifest && state.errorText !== '') return 'Сервер обновлений недоступен.';
  if (!state.currentManifest) return 'Готов к проверке обновлений.';
  if (isDamaged(state)) return 'Клиент повреждён.';
  if (isClientCurrent(state)) return 'Клиент установлен и готов к запуску.';
  if (installedOf(state)?.version) return 'Доступно обновление клиента.';
  return 'Выберите папку и установите клиент.';
}

export function folderText(state) {
  return installDirOf(state) || 'Папка не выбрана';
}

export function clientVersionText(state) {
  const installed = installedOf(state);
  return versionLabel(installed ? installed.version : 'нет');
}

export function currentBuildText(state) {
  return state.currentManifest ? versionLabel(state.currentManifest.version) : 'не проверено';
}

export function launcherVersionText(state) {
  return versionLabel(state.launcherState?.launcherVersion);
}

export function downloadText(state) {
  const estimate = state.estimate;
  if (estimate) {
    const bytes = Number(estimate.bytes) || 0;
    const files = Number(estimate.files) || 0;
    if (bytes === 0) return 'ничего докачивать не нужно';
    return files > 0 ? `${formatBytes(bytes)}, файлов: ${files}` : formatBytes(bytes);
  }
  const hint = downloadSizeHint(state);
  return hint !== 0 ? formatBytes(hint) : 'неизвестно';
}

export function launcherUpdateText(state) {
  const update = offeredLauncherUpdate(state);
  if (!update) return '';
  const lead = update.required === true ? 'Требуется обновление лаунчера' : 'Доступно обновление лаунчера';
  const size = Number(update.size) || 0;
  return `${lead}: ${versionLabel(update.version)}${size !== 0 ? `, ${formatBytes(size)}` : ''}`;
}

export function installLabel(state) {
  if (isDamaged(state)) return 'Исправить клиент';
  if (isClientCurrent(state)) return 'Переустановить';
  return 'Установить / обновить';
}

// Which controls are enabled; the window controls are always enabled.
export function controlStates(state) {
  const free = !state.busy;
  const unblocked = !requiredLauncherUpdate(state);
  return {
    chooseDir: free && unblocked,
    updateLauncher: free,
    check: free,
    openFolder: free && unblocked,
    openLogs: free,
    install: Boolean(state.currentManifest) && installDirOf(state) !== '' && free && unblocked,
    play: free && Boolean(installedOf(state)) && unblocked,
  };
}

export function clampPercent(percent) {
  const value = Number(percent);
  if (!Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, value));
}
