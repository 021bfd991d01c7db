// The page's only way out: every backend command, dialog, event subscription and local-file
// URL goes through the object that the shell injects before the page's own scripts run.

function ipc() {
  const channel = window.__MORVANE_IPC__;
  if (!channel) throw new Error('bridge unavailable');
  return channel;
}

/** Runs a command; resolves with its reply, rejects with its error value (a text). */
export function invoke(cmd, args = {}) {
  try {
    return Promise.resolve(ipc().invoke(cmd, args));
  } catch (err) {
    return Promise.reject(err);
  }
}

/**
 * Subscribes `handler` to an event sent to any target. The handler receives the event record
 * ({event, id, payload}). Resolves with the subscription's unlisten function.
 */
export async function listen(event, handler) {
  const channel = ipc();
  const callbackId = channel.registerCallback(handler);
  let eventId;
  try {
    eventId = await invoke('plugin:event|listen', {
      event,
      target: { kind: 'Any' },
      handler: callbackId,
    });
  } catch (err) {
    channel.unregisterCallback(callbackId);
    throw err;
  }
  return async function unlisten() {
    // Drop our own registration first so no late event reaches the handler.
    channel.unregisterCallback(callbackId);
    await invoke('plugin:event|unlisten', { event, eventId });
  };
}

/** Native open dialog: null when cancelled, one path, or a list when `multiple` is set. */
export function openDialog(options) {
  return invoke('plugin:dialog|open', { options: Object.freeze(options) });
}

/** Native save dialog: null when cancelled, else the chosen path. */
export function saveDialog(options) {
  return invoke('plugin:dialog|save', { options: Object.freeze(options) });
}

/** URL under which the web view shows a local file (the "asset" scheme). */
export function localFileUrl(path) {
  const channel = window.__MORVANE_IPC__;
  if (channel && typeof channel.convertFileSrc === 'function') return channel.convertFileSrc(path);
  return 'asset://localhost/' + encodeURIComponent(path);
}
