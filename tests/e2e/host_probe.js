// Page probe for host_windows.py and bench/input_latency.py (test runs only): the suite asks for
// things through e2e-ping events {"do": name, ...}; what the page sees goes to page.log.
(function () {
  var report = window.__PIMBREL_PROBE__;
  var post = function (msg) { window.webkit.messageHandlers.pimbrel.postMessage(JSON.stringify(msg)); };
  // Wall-clock milliseconds with the sub-millisecond part: the suite compares them with its own.
  var now = function () { return performance.timeOrigin + performance.now(); };

  function click(href, name) {
    var a = document.createElement('a');
    a.href = href;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
  }
  var actions = {
    invoke: function (p) { post({ kind: 'invoke', id: 'e2e-' + p.id, cmd: p.cmd, args: p.args || {} }); },
    // A link that asks the engine to save: one of our own files ("own") or one made in the page.
    download: function (p) {
      if (p.what === 'own') click('/index.html', 'pimbrel-e2e-page.html');
      else click(URL.createObjectURL(new Blob(['e2e'], { type: 'application/octet-stream' })), 'pimbrel-e2e-blob.bin');
      report('download clicked ' + p.what);
    }
  };

  // Wraps the bridge's receive with wrap(bridge, inner) now and again whenever a page puts another
  // bridge in place or sets another receive on it: accessors see the change as it is made, so no
  // timer wakes a resting page to look for it.
  function watchBridge(wrap) {
    function watch(bridge) {
      if (!bridge || typeof bridge !== 'object') return;
      var wrapped = wrap(bridge, bridge.receive);
      Object.defineProperty(bridge, 'receive', {
        configurable: true, enumerable: true,
        get: function () { return wrapped; },
        set: function (fn) { wrapped = wrap(bridge, fn); }
      });
    }
    var current = window.__PIMBREL__;
    watch(current);
    Object.defineProperty(window, '__PIMBREL__', {
      configurable: true, enumerable: true,
      get: function () { return current; },
      set: function (bridge) { current = bridge; watch(bridge); }
    });
  }

  // Native messages come in through __PIMBREL__.receive; watch them without taking them away.
  function wrap(bridge, inner) {
    return function (message) {
      var m = typeof message === 'string' ? JSON.parse(message) : message;
      if (m.kind === 'reply' && typeof m.id === 'string' && m.id.indexOf('e2e-') === 0) {
        report('reply ' + m.id + ' ' + JSON.stringify(m.ok ? m.value : { error: m.error }));
        return;
      }
      if (m.kind === 'event' && m.event === 'zuno-input') {
        report('input ' + now().toFixed(3) + ' ' + JSON.stringify(m.payload));
      } else if (m.kind === 'event' && m.event === 'e2e-ping') {
        if (m.payload && actions[m.payload.do]) actions[m.payload.do](m.payload);
      }
      return typeof inner === 'function' ? inner.call(bridge, message) : undefined;
    };
  }
  watchBridge(wrap);
  window.addEventListener('load', function () {
    if (window.__PIMBREL_LABEL__ !== 'main') return;
    post({ kind: 'listen', event: 'e2e-ping' });
    post({ kind: 'listen', event: 'zuno-input' });
    // Handled after the listens: its reply means both subscriptions are in place.
    post({ kind: 'invoke', id: 'e2e-listening', cmd: 'get_app_version', args: {} });
  });
})();
