import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

// The script the window injects at document start, from the shell's sources.
const BRIDGE_INIT = new URL('../../../src/shell/window/bridge_init.js', import.meta.url);

// The bridge reads window at call time; each test gets a fresh module and window.
let bridge;
let posted;

beforeEach(async () => {
  vi.resetModules();
  posted = [];
  globalThis.window = {
    webkit: {
      messageHandlers: {
        ipc: {
          postMessage(message) {
            posted.push(message);
            if (message.cmd === 'fails') return Promise.reject(new Error('Сначала выберите папку установки'));
            if (message.cmd === 'shell.dialog.open_folder')
              return Promise.resolve(message.args.title === 'cancel' ? null : '/games/Q');
            return Promise.resolve({ answered: message.cmd });
          },
        },
      },
    },
  };
  bridge = await import('../../src/bridge.js');
});

afterEach(() => {
  delete globalThis.window;
});

describe('invoke', () => {
  test('posts the command with its arguments and resolves with the answer', async () => {
    await expect(bridge.invoke('load_launcher_state')).resolves.toEqual({ answered: 'load_launcher_state' });
    await bridge.invoke('inspect_client', { installDir: '/g' });
    expect(posted).toEqual([
      { cmd: 'load_launcher_state', args: {} },
      { cmd: 'inspect_client', args: { installDir: '/g' } },
    ]);
  });

  test('rejects with the error text alone', async () => {
    await expect(bridge.invoke('fails')).rejects.toBe('Сначала выберите папку установки');
  });

  test('rejects with a text when the shell channel is missing', async () => {
    delete window.webkit;
    await expect(bridge.invoke('load_launcher_state')).rejects.toBe('Канал лаунчера недоступен');
  });
});

describe('shell facilities', () => {
  test('folder dialog answers a path or null; window actions name the shell command', async () => {
    await expect(bridge.openFolderDialog('Выберите')).resolves.toBe('/games/Q');
    await expect(bridge.openFolderDialog('cancel')).resolves.toBeNull();
    await bridge.windowAction('start_dragging');
    expect(posted.map((message) => message.cmd)).toEqual([
      'shell.dialog.open_folder',
      'shell.dialog.open_folder',
      'shell.window.start_dragging',
    ]);
    expect(posted[0].args).toEqual({ title: 'Выберите' });
  });
});

describe('listen', () => {
  test('the hub the shell injects delivers each event to every listener of its name', () => {
    new Function(readFileSync(BRIDGE_INIT, 'utf8'))();
    const seen = [];
    bridge.listen('launcher-progress', (payload) => seen.push(payload));
    bridge.listen('launcher-progress', (payload) => seen.push({ again: payload.percent }));
    window.__QUENWICK__.emit('launcher-progress', { percent: 5 });
    window.__QUENWICK__.emit('other-event', { percent: 6 });
    expect(seen).toEqual([{ percent: 5 }, { again: 5 }]);
  });

  test('registers with the shell’s own listen', () => {
    const registered = [];
    const emit = () => {};
    window.__QUENWICK__ = { emit, listen: (name, handler) => registered.push([name, handler]) };
    const handler = () => {};
    bridge.listen('launcher-progress', handler);
    expect(registered).toEqual([['launcher-progress', handler]]);
    expect(window.__QUENWICK__.emit).toBe(emit);
  });
});
