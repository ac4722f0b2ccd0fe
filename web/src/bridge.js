// The only module that talks to the desktop shell. Commands go out through the
// shell's script message handler "ipc", whose reply settles a promise; events come
// in through window.__QUENWICK__.emit, which the shell injects at document start
// and calls for every event. Tests put a stand-in for both in place.

function channel() {
  const handler = window.webkit?.messageHandlers?.ipc;
  if (!handler) throw 'Канал лаунчера недоступен';
  return handler;
}

// Resolves with the command's JSON answer; rejects with the error text alone, so
// callers see the native message unchanged.
export async function invoke(cmd, args = {}) {
  try {
    return await channel().postMessage({ cmd, args });
  } catch (error) {
    throw error instanceof Error ? error.message : error;
  }
}

const listeners = new Map();

function hub() {
  if (!window.__QUENWICK__) window.__QUENWICK__ = {};
  return window.__QUENWICK__;
}

function installDelivery() {
  const target = hub();
  const previous = typeof target.emit === 'function' ? target.emit.bind(target) : null;
  target.emit = (name, payload) => {
    for (const handler of listeners.get(name) ?? []) handler(payload);
    if (previous) previous(name, payload);
  };
}

// Registers handler for every event of that name, for the page's whole life.
export function listen(name, handler) {
  const target = hub();
  if (typeof target.listen === 'function') {
    target.listen(name, handler);
    return;
  }
  if (listeners.size === 0) installDelivery();
  if (!listeners.has(name)) listeners.set(name, []);
  listeners.get(name).push(handler);
}

// The chosen folder path, or null when the dialog was cancelled.
export async function openFolderDialog(title) {
  const answer = await invoke('shell.dialog.open_folder', { title });
  return typeof answer === 'string' ? answer : null;
}

// action: 'minimize', 'close' or 'start_dragging'.
export function windowAction(action) {
  return invoke(`shell.window.${action}`);
}
