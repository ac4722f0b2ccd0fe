// Injected by the shell at document start of the page: the hub through which
// the shell delivers every event (window.__QUENWICK__.emit). The page's bridge
// module registers its listeners with listen().
(() => {
  const listeners = new Map();
  const hub = {
    listen(name, handler) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(handler);
    },
    emit(name, payload) {
      for (const handler of listeners.get(name) ?? []) {
        try {
          handler(payload);
        } catch (error) {
          // Reported through the page's own error listener, never lost here.
          queueMicrotask(() => {
            throw error;
          });
        }
      }
    },
  };
  Object.defineProperty(window, '__QUENWICK__', { value: Object.freeze(hub), writable: false, configurable: false });
})();
