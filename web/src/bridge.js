// The only module that talks to the desktop shell. Commands go out through the
// shell's script message handler "ipc", whose reply settles a promise; events come
// in through the hub window.__QUENWICK__, which the shell injects at document
// start and whose emit it calls for every event.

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

// Registers handler for every event of that name, for the page's whole life,
// with the hub the shell injects.
export function listen(name, handler) {
  window.__QUENWICK__.listen(name, handler);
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
