import { describe, expect, test } from 'vitest';
import {
  clampPercent,
  clientVersionText,
  controlStates,
  createState,
  currentBuildText,
  downloadSizeHint,
  downloadText,
  installLabel,
  installedPatch,
  isClientCurrent,
  launcherUpdateText,
  manifestSourceOf,
  offeredLauncherUpdate,
  platformPackage,
  requiredLauncherUpdate,
  statusHeadline,
} from '../../src/model.js';
import { newsMarkup } from '../../src/view.js';
import {
  DAMAGED_HEALTH,
  DEFAULT_SOURCE,
  OK_HEALTH,
  SHA,
  installedRecord,
  launcherState,
  manifest,
} from '../browser/fixtures.js';

function stateWith({ settings = {}, installed = null, currentManifest = null, ...rest } = {}) {
  const state = createState();
  state.launcherState = launcherState({ ...settings, installed });
  state.currentManifest = currentManifest;
  return Object.assign(state, rest);
}

function pkg(overrides = {}) {
  return {
    packageUrl: 'https://cdn1.qw.example/p.zip',
    packageSha256: SHA,
    packageSize: 100,
    entryPoint: 'bin/quenwick',
    launchArgs: [],
    fileManifest: null,
    ...overrides,
  };
}

describe('platformPackage', () => {
  test('is none without a manifest', () => {
    expect(platformPackage(stateWith())).toBeNull();
  });

  test('takes platform-arch, then platform, then default', () => {
    const full = pkg({ packageUrl: 'full' });
    const platform = pkg({ packageUrl: 'platform' });
    const fallback = pkg({ packageUrl: 'default' });
    const other = pkg({ packageUrl: 'windows-x86_64' });
    const cases = [
      [{ 'linux-x86_64': full, linux: platform, default: fallback, 'windows-x86_64': other }, 'full'],
      [{ linux: platform, default: fallback, 'windows-x86_64': other }, 'platform'],
      [{ default: fallback, 'windows-x86_64': other }, 'default'],
    ];
    for (const [packages, expected] of cases) {
      expect(platformPackage(stateWith({ currentManifest: manifest({ packages }) })).packageUrl).toBe(expected);
    }
  });

  test('falls back to the top-level package without a file manifest', () => {
    const chosen = platformPackage(stateWith({ currentManifest: manifest({ packages: { 'windows-x86_64': pkg() } }) }));
    expect(chosen).toEqual({
      packageUrl: 'https://cdn1.qw.example/client-2.4.0.zip',
      packageSha256: SHA.toUpperCase(),
      packageSize: 734003200,
      entryPoint: 'bin/quenwick',
      launchArgs: ['{gameDir}'],
      fileManifest: null,
    });
  });
});

describe('installedPatch and downloadSizeHint', () => {
  const patches = [
    { fromVersion: '2.3.0', patchUrl: 'a', patchSha256: SHA, patchSize: 5000 },
    { fromVersion: '2.3.0', patchUrl: 'b', patchSha256: SHA, patchSize: 7000 },
  ];

  test('the first patch from the installed version exactly', () => {
    const state = stateWith({
      installed: installedRecord({ version: '2.3.0' }),
      currentManifest: manifest({ patches }),
    });
    expect(installedPatch(state).patchUrl).toBe('a');
    expect(
      installedPatch(
        stateWith({ installed: installedRecord({ version: '2.3' }), currentManifest: manifest({ patches }) }),
      ),
    ).toBeNull();
    expect(installedPatch(stateWith({ currentManifest: manifest({ patches }) }))).toBeNull();
    expect(
      installedPatch(
        stateWith({
          installed: installedRecord({ version: '2.3.0' }),
          currentManifest: manifest({ patches: undefined }),
        }),
      ),
    ).toBeNull();
  });

  test('estimate first, then patch, then file sizes, then package size', () => {
    const files = [
      { path: 'a', sha256: SHA, size: 10, url: '' },
      { path: 'b', sha256: SHA, url: '' },
    ];
    const fileManifest = { baseUrl: '', files };
    const perFile = manifest({ packages: { linux: pkg({ fileManifest, packageSize: 999 }) } });
    const zeroFiles = manifest({
      packages: {
        linux: pkg({
          fileManifest: { baseUrl: '', files: [{ path: 'a', sha256: SHA, size: 0, url: '' }] },
          packageSize: 999,
        }),
      },
    });
    const cases = [
      [
        stateWith({
          currentManifest: manifest({ patches }),
          installed: installedRecord({ version: '2.3.0' }),
          estimate: { bytes: 77, files: 1 },
        }),
        77,
      ],
      [stateWith({ currentManifest: manifest({ patches }), installed: installedRecord({ version: '2.3.0' }) }), 5000],
      [stateWith({ currentManifest: perFile }), 10],
      [stateWith({ currentManifest: zeroFiles }), 999],
      [stateWith({ currentManifest: manifest() }), 734003200],
      [stateWith(), 0],
    ];
    for (const [state, expected] of cases) expect(downloadSizeHint(state)).toBe(expected);
  });
});

describe('launcher updates', () => {
  const update = (fields) => ({ version: '1.1.0', downloadUrl: 'u', sha256: SHA, size: 0, required: false, ...fields });

  test('any version text but the running one is offered, an older one too', () => {
    expect(
      offeredLauncherUpdate(stateWith({ currentManifest: manifest({ launcherUpdate: update({ version: '1.0.0' }) }) })),
    ).toBeNull();
    expect(
      offeredLauncherUpdate(stateWith({ currentManifest: manifest({ launcherUpdate: update({ version: '0.9.0' }) }) }))
        .version,
    ).toBe('0.9.0');
    expect(offeredLauncherUpdate(stateWith({ currentManifest: manifest() }))).toBeNull();
    const noState = createState();
    noState.currentManifest = manifest({ launcherUpdate: update() });
    expect(offeredLauncherUpdate(noState)).toBeNull();
  });

  test('required only with the flag true', () => {
    expect(requiredLauncherUpdate(stateWith({ currentManifest: manifest({ launcherUpdate: update() }) }))).toBeNull();
    expect(
      requiredLauncherUpdate(stateWith({ currentManifest: manifest({ launcherUpdate: update({ required: true }) }) })),
    ).not.toBeNull();
  });

  test('the update line text', () => {
    expect(launcherUpdateText(stateWith({ currentManifest: manifest({ launcherUpdate: update() }) }))).toBe(
      'Доступно обновление лаунчера: 1.1.0',
    );
    expect(
      launcherUpdateText(
        stateWith({
          currentManifest: manifest({
            launcherUpdate: update({ required: true, version: '1.1.0-dev', size: 2097152 }),
          }),
        }),
      ),
    ).toBe('Требуется обновление лаунчера: 1.1.0, 2.0 MB');
  });
});

describe('isClientCurrent', () => {
  const current = {
    settings: { installDir: '/games/Quenwick' },
    installed: installedRecord(),
    currentManifest: manifest(),
  };

  test('holds when version, digest in any case, entry point and folder match', () => {
    expect(isClientCurrent(stateWith(current))).toBe(true);
  });

  test.each([
    ['version', { installed: installedRecord({ version: '2.3.0' }) }],
    ['digest', { installed: installedRecord({ packageSha256: 'cd'.repeat(32) }) }],
    ['entry point', { installed: installedRecord({ entryPoint: 'bin/Quenwick' }) }],
    ['folder', { settings: { installDir: '/games/Quenwick/' } }],
    ['record', { installed: null }],
    ['manifest', { currentManifest: null }],
  ])('fails on another %s', (_, change) => {
    expect(isClientCurrent(stateWith({ ...current, ...change }))).toBe(false);
  });
});

describe('the status headline', () => {
  const required = manifest({
    launcherUpdate: { version: '2.0.0', downloadUrl: 'u', sha256: SHA, size: 0, required: true },
  });
  test.each([
    ['required update first', { currentManifest: required, health: DAMAGED_HEALTH }, 'Нужна новая версия лаунчера.'],
    ['no manifest after an error', { errorText: 'x' }, 'Сервер обновлений недоступен.'],
    ['no manifest', {}, 'Готов к проверке обновлений.'],
    [
      'damaged',
      {
        currentManifest: manifest(),
        installed: installedRecord(),
        settings: { installDir: '/games/Quenwick' },
        health: DAMAGED_HEALTH,
      },
      'Клиент повреждён.',
    ],
    [
      'current',
      {
        currentManifest: manifest(),
        installed: installedRecord(),
        settings: { installDir: '/games/Quenwick' },
        health: OK_HEALTH,
      },
      'Клиент установлен и готов к запуску.',
    ],
    [
      'older client',
      { currentManifest: manifest(), installed: installedRecord({ version: '2.3.0' }) },
      'Доступно обновление клиента.',
    ],
    ['nothing installed', { currentManifest: manifest() }, 'Выберите папку и установите клиент.'],
  ])('%s', (_, fields, expected) => {
    expect(statusHeadline(stateWith(fields))).toBe(expected);
  });
});

describe('status texts', () => {
  test('download text from the estimate or the hint', () => {
    const cases = [
      [{ estimate: { bytes: 0, files: 3 } }, 'ничего докачивать не нужно'],
      [{ estimate: { bytes: 2048, files: 2 } }, '2.0 KB, файлов: 2'],
      [{ estimate: { bytes: 2048, files: 0 } }, '2.0 KB'],
      [{ currentManifest: manifest() }, '700.0 MB'],
      [{ currentManifest: manifest({ packageSize: 0 }) }, 'неизвестно'],
      [{}, 'неизвестно'],
    ];
    for (const [fields, expected] of cases) expect(downloadText(stateWith(fields))).toBe(expected);
  });

  test('versions of the client and the current build', () => {
    expect(clientVersionText(stateWith())).toBe('нет');
    expect(clientVersionText(stateWith({ installed: installedRecord({ version: '2.4.0-test.3' }) }))).toBe('2.4.0');
    expect(currentBuildText(stateWith())).toBe('не проверено');
    expect(currentBuildText(stateWith({ currentManifest: manifest({ version: '2025.01.02' }) }))).toBe('1.0');
  });

  test('the manifest source falls back to the default only when empty', () => {
    expect(manifestSourceOf(stateWith({ settings: { manifestSource: '' } }))).toBe(DEFAULT_SOURCE);
    expect(manifestSourceOf(stateWith({ settings: { manifestSource: '/tmp/m.json' } }))).toBe('/tmp/m.json');
  });

  test('percent is clamped for the bar', () => {
    expect([-5, 0, 42.5, 100, 250, Number.NaN, 'x'].map(clampPercent)).toEqual([0, 0, 42.5, 100, 100, 0, 0]);
  });
});

describe('controls', () => {
  const update = (required) => ({ version: '2.0.0', downloadUrl: 'u', sha256: SHA, size: 0, required });
  const ready = {
    currentManifest: manifest(),
    installed: installedRecord(),
    settings: { installDir: '/games/Quenwick' },
  };
  const all = (enabled) => ({
    chooseDir: enabled,
    updateLauncher: enabled,
    check: enabled,
    openFolder: enabled,
    openLogs: enabled,
    install: enabled,
    play: enabled,
  });

  test.each([
    ['ready', ready, all(true)],
    ['busy', { ...ready, busy: true }, all(false)],
    [
      'required update',
      { ...ready, currentManifest: manifest({ launcherUpdate: update(true) }) },
      {
        chooseDir: false,
        updateLauncher: true,
        check: true,
        openFolder: false,
        openLogs: true,
        install: false,
        play: false,
      },
    ],
    ['optional update', { ...ready, currentManifest: manifest({ launcherUpdate: update(false) }) }, all(true)],
    ['no manifest', { ...ready, currentManifest: null }, { ...all(true), install: false }],
    ['no folder', { ...ready, settings: { installDir: '' } }, { ...all(true), install: false }],
    ['no record', { ...ready, installed: null }, { ...all(true), play: false }],
    ['damaged still plays', { ...ready, health: DAMAGED_HEALTH }, all(true)],
  ])('%s', (_, fields, expected) => {
    expect(controlStates(stateWith(fields))).toEqual(expected);
  });

  test.each([
    ['damaged beats a matching record', { ...ready, health: DAMAGED_HEALTH }, 'Исправить клиент'],
    ['matching record', { ...ready, health: OK_HEALTH }, 'Переустановить'],
    ['another folder', { ...ready, settings: { installDir: '/other' } }, 'Установить / обновить'],
    ['nothing installed', { currentManifest: manifest() }, 'Установить / обновить'],
  ])('install label: %s', (_, fields, expected) => {
    expect(installLabel(stateWith(fields))).toBe(expected);
  });
});

describe('newsMarkup', () => {
  test('escapes every field and keeps the list order', () => {
    const markup = newsMarkup(
      stateWith({
        currentManifest: manifest({
          news: [
            { date: '<i>1</i>', title: '<b>bold</b> & co', text: '"q"' },
            { date: 'd2', title: 't2', text: 'x2' },
          ],
        }),
      }),
    );
    expect(markup).toBe(
      '<article class="news-item"><time>&lt;i&gt;1&lt;/i&gt;</time><h3>&lt;b&gt;bold&lt;/b&gt; &amp; co</h3><p>&quot;q&quot;</p></article>' +
        '<article class="news-item"><time>d2</time><h3>t2</h3><p>x2</p></article>',
    );
  });

  test('an empty list shows the built-in item', () => {
    for (const currentManifest of [null, manifest({ news: [] }), manifest({ news: undefined })]) {
      expect(newsMarkup(stateWith({ currentManifest }))).toBe(
        '<article class="news-item"><time>Quenwick</time><h3>Да здравствует обновление по кнопке</h3>' +
          '<p>Клиент обновляется прямо из лаунчера: нажмите кнопку обновления, и лаунчер сам докачает нужные файлы вместо ручной перекачки архива.</p></article>',
      );
    }
  });
});
