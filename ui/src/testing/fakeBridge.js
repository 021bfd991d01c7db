// A stand-in for the shell's IPC object that records every call. Commands are answered by the
// handlers given (a value, a thrown error text, or a promise); a command without a handler
// never answers, like a silent backend. Event subscriptions work as in the shell.

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function installFakeBridge(handlers = {}) {
  const calls = [];
  const callbacks = new Map();
  const subscriptions = new Map();
  let nextCallback = 1;
  let nextEvent = 100;

  const ipc = {
    invoke(cmd, args) {
      calls.push({ cmd, args, json: JSON.stringify(args) });
      if (cmd === 'plugin:event|listen') {
        if (handlers[cmd]) return Promise.resolve().then(() => handlers[cmd](args));
        const id = nextEvent++;
        subscriptions.set(id, { event: args.event, handler: args.handler });
        return Promise.resolve(id);
      }
      if (cmd === 'plugin:event|unlisten') {
        subscriptions.delete(args.eventId);
        return Promise.resolve(null);
      }
      const handler = handlers[cmd];
      if (!handler) return new Promise(() => {});
      return Promise.resolve().then(() => handler(args));
    },
    registerCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    convertFileSrc(path) {
      return 'asset://localhost/' + encodeURIComponent(path);
    },
  };

  window.__MORVANE_IPC__ = ipc;

  return {
    ipc,
    calls,
    handlers,
    callbacks,
    subscriptions,
    /** Sends an event to every subscription of that name, as the shell does. */
    emit(event, payload) {
      for (const [id, sub] of [...subscriptions]) {
        if (sub.event !== event) continue;
        const fn = callbacks.get(sub.handler);
        if (fn) fn({ event, id, payload });
      }
    },
    commands() {
      return calls.map((c) => c.cmd);
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd);
    },
    /** Names of the event subscriptions currently in place. */
    activeEvents() {
      return [...subscriptions.values()].map((s) => s.event).sort();
    },
  };
}
