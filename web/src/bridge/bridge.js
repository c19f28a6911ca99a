// The page end of the native bridge, injected into every window before the page's own scripts
// (after window.__PIMBREL_LABEL__ is set). It speaks the message protocol of the native bridge:
//   page -> native  {"kind":"invoke","id":N,"cmd","args"}  {"kind":"listen"|"unlisten","event"}
//                   {"kind":"emit","event","payload","target"}  {"kind":"window","id":N,"op","args"}
//   native -> page  {"kind":"reply","id":N,"ok":true,"value"|"bytes"} | {"kind":"reply","id":N,"ok":false,"error"}
//                   {"kind":"event","event","id","payload"}
// Native code delivers by calling window.__PIMBREL__.receive(messageOrJsonText); that property may be
// wrapped by test tools, so nothing here keeps a private reference to it.
(function () {
  if (window.__PIMBREL__) return;

  var nextId = 1;
  var pending = new Map(); // id -> {resolve, reject}
  var handlers = new Map(); // event -> array of handlers, in the order they were added

  // A window whose frames hold outside content keeps the native channel out of the page's script
  // world: messages go to the top document's relay as the text of a DOM event.
  var relay = typeof window.__PIMBREL_RELAY__ === 'string' ? window.__PIMBREL_RELAY__ : '';
  var doc = document;

  function post(message) {
    var text = JSON.stringify(message);
    if (relay) doc.dispatchEvent(new CustomEvent(relay, { detail: text }));
    else window.webkit.messageHandlers.pimbrel.postMessage(text);
  }

  function errorText(e) {
    if (typeof e === 'string') return e;
    return (e && e.message) || String(e);
  }

  // Every call gets exactly one settlement: a reply, or a rejection when the message cannot leave.
  function request(message) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      message.id = id;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post(message);
      } catch (e) {
        pending.delete(id);
        reject(errorText(e));
      }
    });
  }

  function decodeBytes(base64) {
    var text = atob(base64);
    var bytes = new Uint8Array(text.length);
    for (var i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes.buffer;
  }

  function settle(m) {
    var call = pending.get(m.id);
    if (!call) return; // a reply to nobody (a duplicate, or another tool's id)
    pending.delete(m.id);
    if (m.ok !== true) {
      call.reject(typeof m.error === 'string' ? m.error : 'command failed');
      return;
    }
    if (typeof m.bytes === 'string') {
      var buffer;
      try {
        buffer = decodeBytes(m.bytes);
      } catch (e) {
        call.reject('unreadable bytes in the reply: ' + errorText(e));
        return;
      }
      call.resolve(buffer);
      return;
    }
    call.resolve(m.value === undefined ? null : m.value);
  }

  function deliver(m) {
    var list = handlers.get(m.event);
    if (!list) return;
    var message = { event: m.event, id: m.id, payload: m.payload === undefined ? null : m.payload };
    // A handler may unlisten (itself or others) while the event is delivered: walk a copy.
    list.slice().forEach(function (handler) {
      try {
        handler(message);
      } catch (e) {
        console.error('[Pimbrel] event handler for ' + m.event + ' failed:', e);
      }
    });
  }

  function sendQuietly(message) {
    try {
      post(message);
    } catch (e) {
      console.error('[Pimbrel] bridge message ' + message.kind + ' not sent:', e);
    }
  }

  function unlisten(event, handler) {
    var list = handlers.get(event);
    if (!list) return;
    var at = list.indexOf(handler);
    if (at < 0) return;
    list.splice(at, 1);
    if (list.length === 0) {
      handlers.delete(event);
      sendQuietly({ kind: 'unlisten', event: event });
    }
  }

  window.__PIMBREL__ = {
    label: typeof window.__PIMBREL_LABEL__ === 'string' ? window.__PIMBREL_LABEL__ : '',

    invoke: function (cmd, args) {
      if (typeof cmd !== 'string' || cmd === '') return Promise.reject('invoke: a command name is required');
      if (args === undefined || args === null) args = {};
      if (typeof args !== 'object' || Array.isArray(args)) return Promise.reject('invoke: arguments must be an object');
      return request({ kind: 'invoke', cmd: cmd, args: args });
    },

    // The native side hears of an event once, when its first handler arrives, and again only
    // when its last one leaves; handlers in between are counted here.
    listen: function (event, handler) {
      if (typeof event !== 'string' || event === '' || typeof handler !== 'function') {
        throw new TypeError('listen: an event name and a handler are required');
      }
      var list = handlers.get(event);
      if (!list) {
        list = [];
        handlers.set(event, list);
        sendQuietly({ kind: 'listen', event: event });
      }
      list.push(handler);
      var done = false;
      return function () {
        if (done) return;
        done = true;
        unlisten(event, handler);
      };
    },

    unlisten: unlisten,

    emit: function (event, payload, target) {
      if (typeof event !== 'string' || event === '') throw new TypeError('emit: an event name is required');
      post({
        kind: 'emit',
        event: event,
        payload: payload === undefined ? null : payload,
        target: typeof target === 'string' && target !== '' ? target : null,
      });
    },

    window: function (op, args) {
      if (typeof op !== 'string' || op === '') return Promise.reject('window: an operation is required');
      return request({ kind: 'window', op: op, args: args && typeof args === 'object' ? args : {} });
    },

    receive: function (message) {
      var m = message;
      if (typeof m === 'string') {
        try {
          m = JSON.parse(m);
        } catch (e) {
          console.error('[Pimbrel] unreadable native message:', e);
          return;
        }
      }
      if (!m || typeof m !== 'object') return;
      if (m.kind === 'reply') settle(m);
      else if (m.kind === 'event' && typeof m.event === 'string') deliver(m);
    },
  };
})();
