// What the skill host page puts into its sandboxed frame: the skill's own document with the
// policy and the bridge in front of every byte of it, and the rules of the host's side of the
// bridge (which method needs which permission and calls which command). Pure: no DOM, no calls.

export const SKILL_POLICY = "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob:; "
  + "font-src data:; connect-src 'none'; form-action 'none'; base-uri 'none';";

// 32 lower-case hex digits from 16 random bytes.
export function newNonce(random = (a) => crypto.getRandomValues(a)) {
  return [...random(new Uint8Array(16))].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// The bridge as the skill sees it: a frozen ZunoSkill whose calls travel to the host window as
// messages carrying this document's nonce, and whose answers are taken only with that nonce.
function bridgeSource(nonce) {
  return `(function () {
  var nonce = ${JSON.stringify(nonce)}; var next = 1; var pending = new Map(); var listeners = new Map();
  var post = window.parent.postMessage.bind(window.parent);
  function call(method, params) {
    return new Promise(function (resolve, reject) {
      var reqId = next++; pending.set(reqId, { resolve: resolve, reject: reject });
      post({ __zunoSkill: true, nonce: nonce, reqId: reqId, method: method, params: params || {} }, '*');
    });
  }
  window.addEventListener('message', function (e) {
    var m = e.data;
    if (!m || typeof m !== 'object' || m.__zunoSkillHost !== true || m.nonce !== nonce) return;
    if (m.type === 'response') {
      var p = pending.get(m.reqId); if (!p) return; pending.delete(m.reqId);
      if (m.ok) p.resolve(m.result); else p.reject(new Error(m.error || 'Host error'));
    } else if (m.type === 'event') {
      (listeners.get(m.event) || []).slice().forEach(function (fn) { try { fn(m.payload); } catch (err) { console.error(err); } });
    }
  });
  function on(event, fn) {
    if (typeof fn !== 'function') return function () {};
    var list = listeners.get(event) || []; list.push(fn); listeners.set(event, list);
    return function () { var l = listeners.get(event) || []; var at = l.indexOf(fn); if (at >= 0) l.splice(at, 1); };
  }
  var api = {
    apiVersion: 1,
    ready: function () { return call('ready'); },
    on: on,
    activity: Object.freeze({
      getDay: function (date) { return call('activity.getDay', { date: date }); },
      getHistory: function (days) { return call('activity.getHistory', { days: days === undefined ? 90 : days }); },
      clockOut: function () { return call('activity.clockOut'); },
      clearClockOut: function () { return call('activity.clearClockOut'); },
      getWorkdayConfig: function () { return call('activity.getWorkdayConfig'); },
      setWorkdayConfig: function (config) { return call('activity.setWorkdayConfig', { config: config }); }
    }),
    pet: Object.freeze({
      getMeta: function () { return call('pet.getMeta'); },
      captureSnapshot: function (opts) { return call('pet.captureSnapshot', opts && typeof opts === 'object' ? opts : {}); }
    }),
    storage: Object.freeze({
      get: function (key) { return call('storage.get', { key: key }); },
      set: function (key, value) { return call('storage.set', { key: key, value: value }); }
    }),
    image: Object.freeze({
      savePng: function (dataUrl, filename) { return call('image.savePng', { dataUrl: dataUrl, filename: filename }); },
      copyPng: function (dataUrl) { return call('image.copyPng', { dataUrl: dataUrl }); }
    }),
    window: Object.freeze({ openSource: function () { return call('window.openSource'); } })
  };
  Object.defineProperty(window, 'ZunoSkill', { value: Object.freeze(api), writable: false, configurable: false, enumerable: true });
})();`;
}

// The skill's document: the policy and the bridge go before any byte of the bundle (after a
// leading doctype only), so no script of the skill runs ahead of either, wherever its head is.
export function buildSkillDocument(bundleHtml, nonce) {
  const bundle = typeof bundleHtml === 'string' ? bundleHtml : '';
  // The bridge's text holds no "</script" (the nonce is hex), so it cannot end its element early.
  const block = `<meta http-equiv="Content-Security-Policy" content="${SKILL_POLICY}">\n<script>${bridgeSource(nonce)}</script>\n`;
  const doctype = /^\s*<!doctype[^>]*>/i.exec(bundle);
  if (doctype) return doctype[0] + block + bundle.slice(doctype[0].length);
  return `<!doctype html>${block}${bundle}`;
}

// The host methods: the permission each needs (null: none).
export const METHOD_PERMISSION = {
  ready: null,
  'pet.getMeta': 'pet.meta',
  'pet.captureSnapshot': 'pet.snapshot',
  'activity.getDay': 'activity.daily_stats',
  'activity.getHistory': 'activity.daily_stats',
  'activity.clockOut': 'activity.daily_stats',
  'activity.clearClockOut': 'activity.daily_stats',
  'activity.getWorkdayConfig': 'activity.daily_stats',
  'activity.setWorkdayConfig': 'activity.daily_stats',
  'storage.get': 'storage.local',
  'storage.set': 'storage.local',
  'image.savePng': 'image.export',
  'image.copyPng': 'image.export',
  'window.openSource': null,
};

// The permissions a package's manifest lists (texts only).
export function manifestPermissions(pkg) {
  const list = pkg?.manifest?.permissions;
  return new Set(Array.isArray(list) ? list.filter((p) => typeof p === 'string') : []);
}

// The pet as a skill sees it, from the settings record and the resolved locale.
export function petMeta(settings, locale) {
  const s = settings && typeof settings === 'object' ? settings : {};
  return {
    breed: typeof s.catBreed === 'string' && s.catBreed ? s.catBreed : 'black',
    name: 'Pimbrel',
    renderMode: typeof s.renderMode === 'string' && s.renderMode ? s.renderMode : '3d',
    locale,
  };
}
