#include "shell/shell.hpp"

namespace morvane::shell {

// window.__MORVANE_IPC__: invoke, callbacks, local file URLs; answers and events come back
// through _resolve and _callback. Messages go out as a DOM event on the document, which the
// relay in the bridge's own script world hands to the message handler. Also turns link clicks that would open a new window into
// "plugin:opener|open_url" (target "_blank", or Ctrl/Shift held; http, https, mailto, tel).
std::string ipc_script() {
  return R"JS((function () {
  if (window.__MORVANE_IPC__) return;
  var post = function (text) {
    document.dispatchEvent(new CustomEvent("morvane-bridge-message", { detail: String(text) }));
  };
  var nextId = 1;
  var nextCallback = 1;
  var pending = new Map();
  var callbacks = new Map();
  var ipc = {
    invoke: function (cmd, args) {
      return new Promise(function (resolve, reject) {
        var id = nextId++;
        pending.set(id, { resolve: resolve, reject: reject });
        try {
          post(JSON.stringify({ id: id, cmd: cmd, args: args === undefined ? {} : args }));
        } catch (e) {
          pending.delete(id);
          reject(String(e));
        }
      });
    },
    registerCallback: function (fn) {
      var id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: function (id) { callbacks.delete(id); },
    convertFileSrc: function (path) { return "asset://localhost/" + encodeURIComponent(path); },
    _resolve: function (id, ok, value) {
      var entry = pending.get(id);
      if (!entry) return;
      pending.delete(id);
      if (ok) entry.resolve(value); else entry.reject(value);
    },
    _callback: function (id, value) {
      var fn = callbacks.get(id);
      if (fn) fn(value);
    },
  };
  Object.defineProperty(window, "__MORVANE_IPC__", { value: Object.freeze(ipc), writable: false, configurable: false });

  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest("a") : null;
    if (!a || !a.href) return;
    if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href, window.location.href); } catch (err) { return; }
    if (["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    ipc.invoke("plugin:opener|open_url", { url: url.toString() }).catch(function () {});
  });
})();
)JS";
}

// Runs in the top frame only, in the script world BRIDGE_WORLD, where the page's own scripts (and
// those of any other frame) cannot reach the handler.
std::string bridge_relay_script() {
  return R"JS((function () {
  var handler = window.webkit.messageHandlers.morvane;
  document.addEventListener("morvane-bridge-message", function (e) {
    if (typeof e.detail === "string") handler.postMessage(e.detail);
  });
})();
)JS";
}

}  // namespace morvane::shell
