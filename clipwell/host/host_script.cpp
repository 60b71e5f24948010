/*
 * Turns a fixed JavaScript template into the script that puts window.clipwellHost into a page, by
 * filling in how text is sent and which members to replace. Calls that expect an answer store a
 * promise under a fresh id and send one JSON text; the receive function settles and removes that
 * promise when a result with the same id arrives. Events go to the listeners registered under
 * their name, and a reset rejects the promises still waiting. A second run in the same document
 * stops at once, so listeners and pending calls are not lost.
 */
#include "host/bridge.h"

namespace host {

namespace {

// Defines window.clipwellHost (see the page's src/host.ts for the contract).
// "__SEND__" is replaced by the host's way of sending a message text,
// "__OVERRIDES__" by an object whose members replace the host object's.
constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.clipwellHost) return;
  const send = __SEND__;
  const pending = new Map();
  const listeners = new Map();
  // Ids start at a random point, so that where one back end serves several
  // pages (browser mode), no page takes another's result for its own.
  let nextId = Math.floor(Math.random() * 0x7fffffff) * 0x100000 + 1;
  const request = (op, fields) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      send(JSON.stringify(Object.assign({ id, op }, fields)));
    } catch (e) {
      pending.delete(id);
      reject(String(e && e.message ? e.message : e));
    }
  });
  const tell = (op, fields) => send(JSON.stringify(Object.assign({ op }, fields || {})));
  Object.defineProperty(window, '__clipwellHostReceive', {
    value: (message) => {
      const m = typeof message === 'string' ? JSON.parse(message) : message;
      if (!m || typeof m !== 'object') return;
      if (m.kind === 'event') {
        const list = listeners.get(m.name);
        if (!list) return;
        for (const listener of list.slice()) {
          try { listener(m.payload); } catch (e) { console.error(e); }
        }
      } else if (m.kind === 'result') {
        const p = pending.get(m.id);
        if (!p) return;
        pending.delete(m.id);
        if (m.ok) p.resolve(m.value); else p.reject(m.error);
      } else if (m.kind === 'reset') {
        // The host lost messages for this page: no pending call will hear back.
        for (const p of pending.values()) p.reject('Bağlantı yenilendi; sayfa yeniden yükleniyor');
        pending.clear();
      }
    },
  });
  // Reload keys would start the page over under a running download.
  window.addEventListener('keydown', (e) => {
    const k = e.key;
    if (k === 'F5' || ((e.ctrlKey || e.metaKey) && (k === 'r' || k === 'R'))) {
      e.preventDefault();
      e.stopPropagation();
    }
  }, true);
  const host = {
    invoke: (method, argsJson) => request('invoke', { method: String(method), args: String(argsJson) }),
    on: (event, listener) => {
      if (typeof listener !== 'function') return;
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(listener);
    },
    off: (event) => { listeners.delete(String(event)); },
    setSize: (width, height) => tell('setSize', { width: Number(width), height: Number(height) }),
    centre: () => tell('centre'),
    minimise: () => tell('minimise'),
    quit: () => tell('quit'),
    readClipboard: () => request('readClipboard', {}),
    openExternal: (url) => tell('openExternal', { url: String(url) }),
    beginDrag: () => tell('beginDrag'),
  };
  Object.assign(host, __OVERRIDES__);
  window.clipwellHost = Object.freeze(host);
})();
)JS";

}  // namespace

std::string HostScript(std::string_view send, std::string_view overrides) {
    std::string out(kScript);
    // Replaces the first occurrence only, and needs the marker to be there: replace throws
    // std::out_of_range when find returns npos.
    auto put = [&out](std::string_view marker, std::string_view text) {
        out.replace(out.find(marker), marker.size(), text);
    };
    // Both texts are pasted in as JavaScript source, not as quoted strings, so each must be a
    // complete expression. With (t) => f(t) the line reads const send = (t) => f(t); in the
    // result.
    put("__SEND__", send);
    // An empty text becomes an empty object literal, so Object.assign changes nothing and the
    // template's own members stay.
    put("__OVERRIDES__", overrides.empty() ? "{}" : overrides);
    return out;
}

}  // namespace host
