// Injected into every page by the desktop layer when PIMBREL_E2E_PROBE is set (test runs only).
// Speaks the raw bridge protocol so it does not depend on the page runtime, and reports what
// it sees through window.__PIMBREL_PROBE__ into page.log, one line per report.
(function () {
  var report = window.__PIMBREL_PROBE__;
  // A sealed window's channel is reached through the relay event only.
  var relay = typeof window.__PIMBREL_RELAY__ === 'string' ? window.__PIMBREL_RELAY__ : '';
  var post = function (msg) {
    if (relay) document.dispatchEvent(new CustomEvent(relay, { detail: JSON.stringify(msg) }));
    else window.webkit.messageHandlers.pimbrel.postMessage(JSON.stringify(msg));
  };
  // Commands and events the suite asked to see (the "trace" action), with the ids of traced calls.
  var traced = null;
  var tracedIds = {};
  // The bridge's message handler, held once it is wrapped: the engine hands out a new wrapper
  // object for it after a garbage collection unless the old one is still referenced, and the new
  // one has the native postMessage again (a trace or refusal would stop without a word).
  var heldHandler = null;
  function messageHandler() {
    if (!heldHandler) heldHandler = window.webkit.messageHandlers.pimbrel;
    return heldHandler;
  }

  // What woke the page since it loaded, for the "pacing" report: the page's timer and interval
  // runs, its animation frames, and the native side's messages by event name (replies as
  // "(reply)"; the suite's own e2e-ping is left out). The counts ride on the page's own calls
  // and add no wake-up of their own.
  // "ms" holds the time the page's script spent in each kind (the native side's messages as
  // "events"), for the benches' split of a frame's cost: script against the engine's own work.
  var wakes = { timers: 0, frames: 0, events: {}, ms: { timers: 0, frames: 0, events: 0 } };
  var canvasTimes = null;  // the "timecanvas" action's {name: [calls, ms]}
  var engineParts = {};  // the "timeengine" action's {draw method: [calls, ms]}
  function timed(key, fn, self, args) {
    var t0 = performance.now();
    try { return fn.apply(self, args); } finally { wakes.ms[key] += performance.now() - t0; }
  }
  // The "sound" action's listener on the sound engine's output (see there).
  var soundTap = { master: null, peak: 0 };
  // The "cafe" action's listener on the cat cafe's sound output.
  var cafeTap = { master: null, peak: 0 };
  // Hangs a listener on an audio graph's output gain, once per graph: tap.peak is then the loudest
  // frame that reached the output since it was last cleared.
  function hangTap(tap, graph, name) {
    if (!graph || !graph.ctx || !graph.master || tap.master === graph.master) return;
    try {
      var sp = graph.ctx.createScriptProcessor(1024, 1, 1);
      sp.onaudioprocess = function (e) {
        var d = e.inputBuffer.getChannelData(0);
        for (var i = 0; i < d.length; i += 1) tap.peak = Math.max(tap.peak, Math.abs(d[i]));
      };
      graph.master.connect(sp); sp.connect(graph.ctx.destination);
      tap.master = graph.master; tap.peak = 0;
    } catch (e) { report(name + '-tap failed ' + e); }
  }
  function countRuns(name, key) {
    var orig = window[name];
    if (typeof orig !== 'function') return;
    window[name] = function (fn) {
      if (typeof fn !== 'function') return orig.apply(this, arguments);
      var args = Array.prototype.slice.call(arguments);
      args[0] = function () { wakes[key] += 1; return timed(key, fn, this, arguments); };
      return orig.apply(this, args);
    };
  }
  // The probe's own frame watch (below) runs on the page's animation frames unseen by the counts.
  var origFrame = window.requestAnimationFrame;
  countRuns('setTimeout', 'timers');
  countRuns('setInterval', 'timers');
  countRuns('requestAnimationFrame', 'frames');
  function countMessage(m) {
    var name = m.kind === 'event' ? m.event : m.kind === 'reply' ? '(reply)' : null;
    if (!name || name === 'e2e-ping' || (typeof m.id === 'string' && m.id.indexOf('e2e-') === 0)) return;
    wakes.events[name] = (wakes.events[name] || 0) + 1;
  }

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
      countMessage(m);
      if (m.kind === 'reply' && typeof m.id === 'string' && m.id.indexOf('e2e-') === 0) {
        // A raw reply (a file) is reported by its base64 text.
        report('reply ' + m.id + ' ' + JSON.stringify(m.ok ? (m.bytes !== undefined ? { bytes: m.bytes } : m.value)
                                                         : { error: m.error }));
        return;
      }
      if (traced) {
        if (m.kind === 'reply' && tracedIds[m.id]) {
          report('trace reply ' + tracedIds[m.id] + ' ' + JSON.stringify(m.ok ? m.value : { error: m.error }));
          delete tracedIds[m.id];
        } else if (m.kind === 'event' && traced.test(m.event)) {
          report('trace event ' + m.event + ' ' + JSON.stringify(m.payload));
        }
      }
      if (m.kind === 'event' && m.event === 'zuno-settings' && first3d.armed && m.payload && m.payload.renderMode === '3d') {
        first3d.armed = false; first3d.at = performance.now();
      }
      if (m.kind === 'event' && m.event === 'e2e-ping') {
        report('event e2e-ping ' + JSON.stringify(m.payload));
        if (m.payload && actions[m.payload.do]) actions[m.payload.do](m.payload);
      }
      return typeof inner === 'function' ? timed('events', inner, bridge, [message]) : undefined;
    };
  }
  watchBridge(wrap);

  // What the suite can ask for through an e2e-ping payload {"do": name}.
  var actions = {
    ignore: function () { post({ kind: 'window', id: 'e2e-ignore', op: 'setIgnoreCursorEvents', args: { ignore: true } }); },
    accept: function () { post({ kind: 'window', id: 'e2e-accept', op: 'setIgnoreCursorEvents', args: { ignore: false } }); },
    // Any command, answered as "reply e2e-<id> <value>": {"do": "invoke", "id", "cmd", "args"}.
    invoke: function (p) { post({ kind: 'invoke', id: 'e2e-' + p.id, cmd: p.cmd, args: p.args || {} }); },
    // Subscribes the page to an event the page itself may not listen for (the trace shows it).
    listen: function (p) {
      post({ kind: 'listen', event: p.event });
      post({ kind: 'invoke', id: 'e2e-listen-' + p.event, cmd: 'get_app_version', args: {} });
    },
    // Pelunar as the pet engine draws it: "pelunar - <json>" (shown, heat, tier, sprite, the keys
    // its hands hold), or "pelunar - none".
    pelunar: function () {
      var e = window.__petPage && window.__petPage.engine;
      var c = e && e.pelunar;
      if (!c) { report('pelunar - none'); return; }
      report('pelunar - ' + JSON.stringify({ shown: e.pelunarShown(), heat: c.mood.heat, tier: c.mood.tier, keys: c.mood.keys.length,
        sprite: c.spriteName(performance.now()), width: c.geom().w, fishing: Boolean(e.fishingHook) }));
    },
    // An imported sprite skin put on the 2D engine (`skin`, when given) and the chibi character it
    // may make: "chibi - <json>" (shown, keys typed, picture, hands' keys), or "chibi - none".
    chibi: function (p) {
      var e = window.__petPage && window.__petPage.engine;
      if (e && p.skin) e.setPlazaSprite2D(p.skin);
      var c = e && e.chibi;
      if (!c) { report('chibi - none'); return; }
      report('chibi - ' + JSON.stringify({ shown: e.chibiShown(), keys: c.mood.keys.length, sprite: c.spriteName(performance.now()),
        held: c.hands.left.held.size + c.hands.right.held.size }));
    },
    // The 2.5D cat as the page runs it: "zarudu - <json>" (whether its renderer is loaded, the
    // page's renderer, whether the choice is stored; once loaded also frames drawn and caps lit,
    // before that the 2.5D canvases in the page), or "zarudu - none" before the page boots.
    zarudu: function () {
      var page = window.__petPage;
      if (!page) { report('zarudu - none'); return; }
      var z = page.zarudu;
      var stored = null;
      try { stored = JSON.parse(localStorage.getItem('tovuna_zarudu25d_v2') || 'null'); } catch (e) { stored = null; }
      var kept = Boolean(stored && stored.enabled === true);
      if (!z) {
        report('zarudu - ' + JSON.stringify({ loaded: false, renderer: page.renderer, stored: kept,
          canvases: document.querySelectorAll('#pet-canvas-25d').length }));
        return;
      }
      report('zarudu - ' + JSON.stringify({ loaded: true, renderer: page.renderer, paints: z.paints, caps: Array.from(z.state.caps.keys()),
        stored: kept }));
    },
    // Where an element lies in the page: "rect <selector> <left> <top> <width> <height>" (or "none").
    rect: function (p) {
      var el = document.querySelector(p.selector);
      var r = el && el.getBoundingClientRect();
      report('rect ' + p.selector + ' ' + (r ? [r.left, r.top, r.width, r.height].map(Math.round).join(' ') : 'none'));
    },
    // Subscribe the page to an event its own code does not listen to (yet), so that a trace sees
    // what the program sends: {"do": "listen", "event"}; answers "listening <event>".
    listen: function (p) { post({ kind: 'listen', event: p.event }); report('listening ' + p.event); },
    // From now on the page's calls of p.cmd never reach the program: each is answered with the
    // error p.error (as a command the program refused) and reported as "refused <cmd>".
    refuse: function (p) {
      var handler = messageHandler();
      var send = handler.postMessage.bind(handler);
      handler.postMessage = function (text) {
        var m = null;
        try { m = JSON.parse(text); } catch (e) { m = null; }
        if (m && m.kind === 'invoke' && m.cmd === p.cmd) {
          report('refused ' + p.cmd);
          setTimeout(function () { window.__PIMBREL__.receive({ kind: 'reply', id: m.id, ok: false, error: p.error || 'refused' }); }, 0);
          return undefined;
        }
        return send(text);
      };
      report('refusing ' + p.cmd);
    },
    // From now on, report the page's calls whose command matches p.match, their replies, and
    // events whose name matches: "trace invoke <cmd> <args>", "trace reply <cmd> <value>",
    // "trace event <name> <payload>".
    trace: function (p) {
      traced = new RegExp(p.match);
      var seen = function (text) {
        try {
          var m = JSON.parse(text);
          if (m.kind === 'invoke' && traced.test(m.cmd)) {
            tracedIds[m.id] = m.cmd;
            report('trace invoke ' + m.cmd + ' ' + JSON.stringify(m.args));
          }
        } catch (e) { /* not ours to judge */ }
      };
      if (relay) {
        document.addEventListener(relay, function (e) { seen(e.detail); }, true);
      } else {
        var handler = messageHandler();
        var send = handler.postMessage.bind(handler);
        handler.postMessage = function (text) { seen(text); return send(text); };
      }
      report('tracing ' + p.match);
    },
    // The pet engine's loop as it stands: "pacing <json>" (tier, interval, frames drawn,
    // hibernating, sleep, and the page's wake-up counts as "wakes"), or "pacing none" before the
    // pet page has booted.
    pacing: function () {
      var engine = window.__petPage && window.__petPage.engine;
      if (!engine || !engine.getPacing) { report('pacing none'); return; }
      var p = engine.getPacing();
      p.wakes = wakes;
      report('pacing ' + JSON.stringify(p));
    },
    // From now on the pet engine's update and render are timed too ("ms" of the pacing report's
    // wakes: "update", "render"); what its animation frames spend beside them is the loop's own
    // work and the calls after a frame (the hit boxes' report). Its draw… methods are timed as
    // well, each with the calls it makes (so nested ones count in both), reported by
    // "engineparts" as "engineparts <json>" {name: [calls, ms]}. "timeengine ok" or "timeengine none".
    timeengine: function () {
      var engine = window.__petPage && window.__petPage.engine;
      if (!engine || typeof engine.update !== 'function' || typeof engine.render !== 'function') { report('timeengine none'); return; }
      ['update', 'render'].forEach(function (name) {
        var inner = engine[name];
        wakes.ms[name] = 0;
        engine[name] = function () { return timed(name, inner, this, arguments); };
      });
      var names = {};
      for (var o = Object.getPrototypeOf(engine); o && o !== Object.prototype; o = Object.getPrototypeOf(o))
        Object.getOwnPropertyNames(o).forEach(function (n) { if (/^draw/.test(n) && typeof engine[n] === 'function') names[n] = true; });
      Object.keys(names).forEach(function (name) {
        var inner = engine[name];
        engine[name] = function () {
          var t0 = performance.now();
          try { return inner.apply(this, arguments); } finally {
            var e = engineParts[name] || (engineParts[name] = [0, 0]);
            e[0] += 1; e[1] += performance.now() - t0;
          }
        };
      });
      report('timeengine ok');
    },
    engineparts: function () { report('engineparts ' + JSON.stringify(engineParts)); },
    // From now on every 2D canvas call and style assignment is timed and counted by name
    // ("canvas <json>" on the next "canvasreport": {name: [calls, ms]}), to find which drawing
    // work a frame pays for in this engine. Once per page; "timecanvas ok".
    timecanvas: function () {
      var proto = window.CanvasRenderingContext2D && CanvasRenderingContext2D.prototype;
      if (!proto || canvasTimes) { report('timecanvas ' + (proto ? 'ok' : 'none')); return; }
      canvasTimes = {};
      var add = function (name, t0) {
        var e = canvasTimes[name] || (canvasTimes[name] = [0, 0]);
        e[0] += 1; e[1] += performance.now() - t0;
      };
      Object.getOwnPropertyNames(proto).forEach(function (name) {
        var d = Object.getOwnPropertyDescriptor(proto, name);
        if (!d || !d.configurable || name === 'constructor') return;
        if (typeof d.value === 'function') {
          var fn = d.value;
          proto[name] = function () { var t0 = performance.now(); try { return fn.apply(this, arguments); } finally { add(name, t0); } };
        } else if (d.set) {
          var set = d.set;
          Object.defineProperty(proto, name, { configurable: true, enumerable: d.enumerable, get: d.get,
            set: function (v) { var t0 = performance.now(); try { set.call(this, v); } finally { add(name + '=', t0); } } });
        }
      });
      report('timecanvas ok');
    },
    canvasreport: function () { report('canvas ' + JSON.stringify(canvasTimes || {})); },
    // The pet page's sound engine: "sound <id> <json>" (whether the audio graph exists, its
    // context's state, whether its purr loop plays, how many sounds it played, how many sample files it has read and audio
    // contexts it has made in the page's life, and its buffers), or "sound <id> none" before the page has booted.
    // With "tap": true a listener is hung on the engine's output gain (once per graph) and "peak"
    // gives the loudest frame that reached the output since the last ask: a sound the engine
    // started that renders only silence would read 0.
    sound: function (p) {
      var s = window.__petPage && window.__petPage.sound;
      if (p.tap) hangTap(soundTap, s, 'sound');
      report('sound ' + p.id + ' ' + (s ? JSON.stringify({ ctx: s.hasContext(), state: s.ctx ? s.ctx.state : null,
        played: s.played, read: s.samplesRead, contexts: s.contextsMade, buffers: s.buffers.size, purr: s.purr !== null,
        peak: soundTap.master === s.master ? soundTap.peak : null }) : 'none'));
      soundTap.peak = 0;
    },
    // Treat feeding as the pet page sees it: "treat - <json>" (active, phase, amount and where the
    // cat's mouth is in the page), or "treat - none" before the pet page has booted.
    treat: function () {
      var page = window.__petPage;
      var engine = page && page.engine;
      if (!engine) { report('treat - none'); return; }
      var scene = engine.treatScene;
      var m = scene ? scene.mouth() : { x: engine.headPoint().x, y: engine.headPoint().y + 19 };
      var c = engine.logicalToCssPoint(m.x, m.y);
      var r = engine.canvas.getBoundingClientRect();
      var st = scene ? scene.status() : { phase: 'idle', amount: 0 };
      report('treat - ' + JSON.stringify({ active: page.treat.active === true, phase: st.phase, amount: st.amount,
        mouth: { x: Math.round(r.left + c.x), y: Math.round(r.top + c.y) } }));
    },
    // The fishing game as the pet page sees it: "fishing - <json>" (running, phase, the casts pill,
    // the reeling bar and catch positions 0..1, the renderer it plays on, the casts, whether the game
    // now playing has cast its line yet, the landed catch's size), or "fishing - none" before the
    // page has booted.
    fishing: function () {
      var page = window.__petPage;
      var f = page && page.fishing;
      if (!f) { report('fishing - none'); return; }
      var c = f.controller; var r = c && c.reel;
      var pill = document.querySelector('#tovuna-fishing-bar .fishing-casts-count');
      var e3 = page.renderers && page.renderers.engine3d;
      report('fishing - ' + JSON.stringify({ running: f.running === true, phase: c ? c.phase : null, pill: pill ? pill.textContent : null,
        reel: r ? { bar: r.barPos, height: r.barH, fish: r.fishPos } : null, variant: f.variant || null,
        renderer: page.renderers ? page.renderers.active : null, scene3d: Boolean(e3 && e3.scene.getObjectByName('fishing-3d')),
        casts: c ? c.record.fishingCasts : null, cast: Boolean(c && c.line), size: c && c.banner ? c.banner.size || null : null }));
    },
    // The cat cafe: "cafe - <json>" with whether it runs, the controller's snapshot, the projected
    // top of the cup being brewed and the tops of the tray cups with points left and right of
    // their middle (client px), whether its drinks menu shows, and its sound graph (state, the loop
    // playing, files read; with "tap": true "peak", the loudest frame that reached the cafe's output
    // since the last ask), or "cafe - none" before the cafe has started once.
    cafe: function (p) {
      var page = window.__petPage;
      var h = page && page.cafe;
      var c = h && h.controller;
      if (!c || !c.parts) { report('cafe - none'); return; }
      var a = c.audio;
      if (p && p.tap) hangTap(cafeTap, a, 'cafe');
      var at = function (cup, x) {
        var q = c.clientPoint(cup.localToWorld(new cup.position.constructor(x * 0.1, 0.19, 0)));
        return { x: Math.round(q.x), y: Math.round(q.y) };
      };
      var menu = document.getElementById('cafe-menu');
      report('cafe - ' + JSON.stringify({ active: h.active, snapshot: c.getSnapshot(), brewCup: c.brewCupPoint(),
        tray: c.parts.tray.map(function (cup) { return { left: at(cup, -0.55), mid: at(cup, 0), right: at(cup, 0.55) }; }),
        menu: Boolean(menu && menu.style.display !== 'none'), audio: a ? a.state() : null,
        peak: a && cafeTap.master && cafeTap.master === a.master ? cafeTap.peak : null }));
      cafeTap.peak = 0;
    },
    // A web-storage key of the page: "storage <key> <JSON of its value>" (null when unset), after
    // setting it first when the question carries a value.
    storage: function (p) {
      try {
        if (typeof p.value === 'string') localStorage.setItem(p.key, p.value);
        report('storage ' + p.key + ' ' + JSON.stringify(localStorage.getItem(p.key)));
      } catch (e) { report('storage ' + p.key + ' ' + JSON.stringify('!' + e)); }
    },
    // What an element reads: "text <selector> <JSON of its textContent>" (or null).
    text: function (p) {
      var el = document.querySelector(p.selector);
      report('text ' + p.selector + ' ' + JSON.stringify(el ? el.textContent : null));
    },
    // Scrolls an element to the middle of its scroller, then answers as "rect" does.
    reveal: function (p) {
      var el = document.querySelector(p.selector);
      if (el) el.scrollIntoView({ block: 'center' });
      var r = el && el.getBoundingClientRect();
      report('reveal ' + p.selector + ' ' + (r ? [r.left, r.top, r.width, r.height].map(Math.round).join(' ') : 'none'));
    },
    // An attribute of an element: "attr <selector> <name> <JSON of its value>" (or null).
    attr: function (p) {
      var el = document.querySelector(p.selector);
      report('attr ' + p.selector + ' ' + p.name + ' ' + JSON.stringify(el ? el.getAttribute(p.name) : null));
    },
    // A live property of an element (a switch's "checked"): "prop <selector> <name> <json>".
    prop: function (p) {
      var el = document.querySelector(p.selector);
      report('prop ' + p.selector + ' ' + p.name + ' ' + JSON.stringify(el ? el[p.name] : null));
    },
    // The panel's picture road: draws the invite postcard with the menu page's own picture chunk
    // and hands it to copyOrDownload: "poster copied <bytes>", "poster downloaded <bytes>",
    // "poster error <text>" or "poster none" outside the menu page.
    poster: function (p) {
      var page = window.__menuPage;
      if (!page || !page.poster) { report('poster none'); return; }
      page.poster().then(function (m) {
        return m.invitePostcard({ inviteUrl: 'https://tovuna.invalid/invite/e2e', petId: 'e2e' }).then(function (blob) {
          return m.copyOrDownload(blob, p.name || 'tovuna-postcard.png').then(function (how) {
            report('poster ' + how + ' ' + blob.size + ' ' + blob.type);
          });
        });
      }).catch(function (e) { report('poster error ' + (e && e.message ? e.message : e)); });
    },
    // The sleeping cat's kept copy in this engine: "restcopy <json>" (whether the frame just drawn
    // came from the copy, and how many bytes of it differ from the same instant drawn in full), or
    // "restcopy none" before the pet page has booted. With {"sleep": true} the cat falls asleep first.
    restcopy: function (p) {
      var engine = window.__petPage && window.__petPage.engine;
      if (!engine || !engine.restKey) { report('restcopy none'); return; }
      if (p.sleep) { engine.triggerSleepDemo(); report('restcopy asleep'); return; }
      var c = engine.canvas; var ctx = engine.ctx; var t = engine.lastRender;
      var full = 0; var draw = engine.drawDeskAndCat;
      engine.drawDeskAndCat = function () { full += 1; return draw.apply(this, arguments); };
      engine.render(t); engine.render(t);
      var usedCopy = full <= 1 && engine.restCache != null;
      var kept = ctx.getImageData(0, 0, c.width, c.height).data;
      engine.restCache = null; engine.render(t);
      var fresh = ctx.getImageData(0, 0, c.width, c.height).data;
      delete engine.drawDeskAndCat;
      var diff = 0; var opaque = 0;
      for (var i = 0; i < fresh.length; i += 1) { if (kept[i] !== fresh[i]) diff += 1; if (i % 4 === 3 && fresh[i]) opaque += 1; }
      engine.render(t); // the copy again, for the screenshots after
      report('restcopy ' + JSON.stringify({ usedCopy: usedCopy, diff: diff, opaque: opaque, sleep: engine.state.sleep }));
    },
    // The sleeping cat's z frames in this engine: "restzs <json>" after `frames` frames drawn, each
    // compared, right after it was drawn, with the same instant drawn in full (the canvas and the
    // engine's copy are put back after each comparison, so the next frame again draws over the last).
    restzs: function (p) {
      var engine = window.__petPage && window.__petPage.engine;
      if (!engine || !engine.restKey) { report('restzs none'); return; }
      var want = p.frames || 12; var got = { frames: 0, withZs: 0, diffs: [], painted: 0 };
      var start = engine.paints;
      var check = function () {
        var c = engine.canvas; var ctx = engine.ctx;
        var picture = ctx.getImageData(0, 0, c.width, c.height); var shown = picture.data.slice();
        var saved = { restCache: engine.restCache, shownRest: engine.shownRest, paints: engine.paints };
        engine.restCache = null; engine.shownRest = null;
        engine.render(engine.lastRender);
        var full = ctx.getImageData(0, 0, c.width, c.height).data;
        ctx.putImageData(picture, 0, 0);
        engine.restCache = saved.restCache; engine.shownRest = saved.shownRest; engine.paints = saved.paints;
        var diff = 0; for (var i = 0; i < full.length; i += 1) if (shown[i] !== full[i]) diff += 1;
        got.frames += 1; got.diffs.push(diff);
        if (engine.state.particles.some(function (q) { return q.kind === 'z'; })) got.withZs += 1;
        if (got.frames < want) engine.afterNextRender.push(check);
        else { got.painted = engine.paints - start; report('restzs ' + JSON.stringify(got)); }
      };
      engine.afterNextRender.push(check);
    },
    // A minute further into the sleep tier, when no more z's float up: "restquiet asked", then with
    // {"count": true} "restquiet <json>" with the frames drawn and those that changed the canvas since.
    restquiet: function (p) {
      var engine = window.__petPage && window.__petPage.engine;
      if (!engine || !engine.restKey) { report('restquiet none'); return; }
      if (!p.count) {
        if (engine.sleepTierSince != null) engine.sleepTierSince -= 61000;
        window.__restQuiet = { frames: engine.frames, paints: engine.paints };
        report('restquiet asked'); return;
      }
      var was = window.__restQuiet || { frames: 0, paints: 0 };
      report('restquiet ' + JSON.stringify({ frames: engine.frames - was.frames, paints: engine.paints - was.paints,
        interval: engine.getPacing().interval, zs: engine.state.particles.length }));
    },
    // What the pet page holds on to, for the memory soak: "census <json>" (elements in the
    // document, canvases, bubble elements, the engine's per-frame lists, the sound engine's
    // decoded samples), or "census none" before the pet page has booted.
    census: function () {
      var page = window.__petPage;
      var engine = page && page.engine;
      if (!engine) { report('census none'); return; }
      var s = engine.state || {};
      var len = function (v) { return v && typeof v.length === 'number' ? v.length : v && typeof v.size === 'number' ? v.size : null; };
      var lists = {};
      Object.keys(s).forEach(function (k) { var n = len(s[k]); if (n !== null) lists[k] = n; });
      report('census ' + JSON.stringify({
        elements: document.getElementsByTagName('*').length,
        canvases: document.getElementsByTagName('canvas').length,
        bubbleElements: page.bubbles && page.bubbles.elements ? page.bubbles.elements.size : null,
        gradients: engine.gradients ? engine.gradients.size : null,
        samples: page.sound && page.sound.buffers ? page.sound.buffers.size : null,
        audio: page.sound ? page.sound.hasContext() : null,
        lists: lists
      }));
    },
    // The 3D cat: "cat3d <json>" with the renderer in use, the 3D engine's state (api, renderer,
    // pacing tier, sunk keys) and the frames, since the page loaded, in which no canvas showed a
    // drawn cat.
    cat3d: function () {
      // The pet page, or the overlay page's pet in the live window.
      var page = window.__petPage || (window.__obsPage && window.__obsPage.pet);
      var sw = page && page.renderers;
      var e3 = sw && sw.engine3d;
      report('cat3d ' + JSON.stringify({ active: sw ? sw.active : null, failed3D: page ? page.failed3D : null, engine2d: Boolean(page && page.engine2d),
        state: e3 ? e3.getDebugState3D() : null, emptyFrames: catWatch.empty, framesWatched: catWatch.frames }));
    },
    cat3dwatch: function () {
      catWatch.kept = true;
      if (!catWatch.on) { catWatch.on = true; origFrame.call(window, watchCat); }
      report('cat3dwatch on');
    },
    // The time from the next settings event that asks for render mode "3d" to the first frame in
    // which the 3D canvas shows a drawn cat: "time3d <ms>" (measured on the page's clock). A watch
    // started for it alone ends with that report: a page that runs a callback every display frame
    // is not the resting page a bench measures.
    time3d: function () {
      first3d.armed = true; first3d.at = null;
      if (!catWatch.on) { catWatch.on = true; origFrame.call(window, watchCat); }
      report('time3d armed');
    },
    // The knitting record's switch, as a change made in the page (the 3D engine hears it):
    // "knitting <json>" with the engine's knitting state after it.
    knitting: function (p) {
      var page = window.__petPage;
      if (!page || !page.knitting) { report('knitting none'); return; }
      page.knitting.save(Object.assign({}, page.knitting.record, { enabled: p.enabled !== false, updatedAt: Date.now() }));
      var e3 = page.renderers && page.renderers.engine3d;
      report('knitting ' + JSON.stringify(e3 ? e3.getDebugState3D().knitting : null));
    },
    // Loses the 3D engine's WebGL context as a driver reset would: "lost-context <bool>".
    losecontext: function () {
      var e3 = window.__petPage && window.__petPage.renderers && window.__petPage.renderers.engine3d;
      var ext = e3 && e3.gl.getExtension('WEBGL_lose_context');
      if (ext) ext.loseContext();
      report('lost-context ' + Boolean(ext));
    },
    // Takes the probe's own block away, for screenshots of the page's drawing alone.
    unblock: function () {
      var block = document.getElementById('pimbrel-e2e-block');
      if (block) block.remove();
      requestAnimationFrame(function () { requestAnimationFrame(function () { report('unblocked'); }); });
    }
  };
  // Every animation frame of the pet page, once the "cat3dwatch" action started it: whether a
  // canvas shows a drawn cat (the 2D canvas at its size with a frame drawn, or the visible 3D
  // canvas with one).
  var catWatch = { empty: 0, frames: 0, on: false, kept: false };
  var first3d = { armed: false, at: null };
  function watchCat() {
    var page = window.__petPage;
    if (page && page.canvas) {
      var e2 = page.engine2d; var sw = page.renderers; var c3 = document.getElementById('pet-canvas-3d');
      var shows2d = page.canvas.width > 1 && e2 && e2.frames > 0;
      var shows3d = c3 && c3.style.visibility === 'visible' && sw && sw.engine3d && sw.engine3d.frames > 0;
      catWatch.frames += 1; if (!shows2d && !shows3d) catWatch.empty += 1;
      if (first3d.at !== null && shows3d) {
        report('time3d ' + (performance.now() - first3d.at).toFixed(1)); first3d.at = null; first3d.armed = false;
        if (!catWatch.kept) { catWatch.on = false; return; }
      }
    }
    origFrame.call(window, watchCat);
  }
  // The 3D engine's lines ("[Pimbrel-3D] ...") go to page.log as "console <text>".
  ['info', 'warn', 'error'].forEach(function (level) {
    var orig = console[level];
    console[level] = function () {
      var text = Array.prototype.map.call(arguments, function (a) { return a && a.message ? a.message : String(a); }).join(' ');
      if (text.indexOf('[Pimbrel-3D]') === 0) report('console ' + text);
      return orig.apply(console, arguments);
    };
  });
  window.addEventListener('load', function () {
    if (window.__PIMBREL_LABEL__ !== 'main') {
      // The companion panel, the wardrobe, the studio and the live window answer the suite's
      // questions too (rect, text, attr, invoke, cat3d).
      if (['menu', 'wardrobe', 'cat-studio', 'live'].indexOf(window.__PIMBREL_LABEL__) >= 0) post({ kind: 'listen', event: 'e2e-ping' });
      return;
    }
    report('loaded ' + location.href + ' label=' + window.__PIMBREL_LABEL__);
    post({ kind: 'invoke', id: 'e2e-version', cmd: 'get_app_version', args: {} });
    post({ kind: 'invoke', id: 'e2e-unknown', cmd: 'no_such_command', args: {} });
    post({ kind: 'listen', event: 'e2e-ping' });
    // The listen message is handled before anything posted after it: a reply to this later
    // invoke means the subscription is in place.
    post({ kind: 'invoke', id: 'e2e-listening', cmd: 'get_app_version', args: {} });

    fetch('/no-such-file.txt').then(function (r) { report('fetch-missing ' + r.status); },
                                    function (e) { report('fetch-missing error ' + e); });
    fetch('/index.html').then(function (r) {
      report('csp ' + (r.headers.get('content-security-policy') || 'none'));
    }, function (e) { report('csp error ' + e); });
    // TEST-NET address: nothing answers there, so only the policy can refuse it at once.
    document.addEventListener('securitypolicyviolation', function (e) {
      report('csp-violation ' + e.effectiveDirective + ' ' + e.blockedURI);
    });
    fetch('http://192.0.2.1/').catch(function () {});
    fetch('http://127.0.0.1:59999/').catch(function () { report('loopback-fetch done'); });
    // Presses that reach the page itself (the window took the click rather than passing it on).
    document.addEventListener('mousedown', function (e) {
      report('mousedown ' + e.button + ' ' + Math.round(e.clientX) + ' ' + Math.round(e.clientY) + ' in ' +
             window.innerWidth + 'x' + window.innerHeight);
    }, true);

    // A solid block in the middle; everything around it stays clear.
    var block = document.createElement('div');
    block.id = 'pimbrel-e2e-block';
    block.style.cssText = 'position:fixed;left:calc(50% - 20px);top:calc(50% - 20px);width:40px;height:40px;background:rgb(255,0,0);z-index:2147483647';
    document.documentElement.appendChild(block);
    requestAnimationFrame(function () { requestAnimationFrame(function () { report('drawn'); }); });
  });

})();
