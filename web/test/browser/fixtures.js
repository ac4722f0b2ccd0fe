// Native answers the stand-in bridge gives, shaped as the shell answers them.
export const DEFAULT_SOURCE = 'https://cdn1.qw.example/launcher-closed-3f9a1c/manifest.json';
export const SHA = 'ab'.repeat(32);

export function launcherState({ installDir = '', manifestSource = DEFAULT_SOURCE, installed = null } = {}) {
  return {
    launcherVersion: '1.0.0',
    platform: 'linux',
    arch: 'x86_64',
    deviceIdHash: 'c'.repeat(64),
    defaultManifestSource: DEFAULT_SOURCE,
    settings: { installDir, manifestSource },
    installed,
  };
}

export function installedRecord(overrides = {}) {
  return {
    version: '2.4.0',
    packageSha256: SHA,
    entryPoint: 'bin/quenwick',
    launchArgs: ['{gameDir}'],
    installDir: '/games/Quenwick',
    updatedAtUtc: '1765800000',
    files: ['bin/quenwick'],
    launchSessionUrl: '',
    securityEventUrl: '',
    fileHashes: { 'bin/quenwick': SHA },
    ...overrides,
  };
}

export function manifest(overrides = {}) {
  return {
    manifestSignature: 'c2lnbmF0dXJl',
    version: '2.4.0',
    packageUrl: 'https://cdn1.qw.example/client-2.4.0.zip',
    packageSha256: SHA.toUpperCase(),
    packageSize: 734003200,
    entryPoint: 'bin/quenwick',
    launchArgs: ['{gameDir}'],
    packages: {},
    patches: [],
    launcherUpdate: null,
    releaseNotes: '',
    minLauncherVersion: '',
    launchSessionUrl: '',
    securityEventUrl: '',
    news: [
      { date: '2026-12-01', title: 'Зимний сезон', text: 'Новые острова и события.' },
      { date: '2026-11-20', title: 'Патч 2.4', text: 'Исправления и ускорение загрузки.' },
    ],
    ...overrides,
  };
}

// A launcher update of 5 MiB, required or offered.
export function launcherUpdate(required) {
  return { version: '1.1.0', downloadUrl: 'https://cdn1.qw.example/l', sha256: SHA, size: 5242880, required };
}

// The client installed in the folder the settings name.
export const READY_STATE = launcherState({ installDir: '/games/Quenwick', installed: installedRecord() });

export const OK_HEALTH = { status: 'ok', message: 'Клиент готов к запуску', missing: 0, modified: 0 };
export const DAMAGED_HEALTH = {
  status: 'damaged',
  message: 'Клиент повреждён. Нажмите "Исправить клиент".',
  missing: 2,
  modified: 1,
};
