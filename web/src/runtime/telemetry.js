// Usage events: a few short event names with short properties, queued in web storage and sent in
// batches through the friends service. A batch goes out only while the friends service says the
// user is signed in (it rides the account's session); until then the queue stays on this machine.
// The pages share the queue through storage, so each page keeps its own timer and flush, and a
// sent batch leaves the queue by its events' ids: another page may have changed the queue meanwhile.
import { invoke as shellInvoke, isInShell } from './core.js';
import { ANALYTICS_ANON_ID, ANALYTICS_ENABLED, ANALYTICS_QUEUE } from './storageKeys.js';

export const QUEUE_MAX = 40;
export const BATCH_MAX = 25;
export const FLUSH_AT = 6;
export const FLUSH_DELAY_MS = 12_000;
export const TEXT_MAX = 48;
export const VERSION_MAX = 32;
export const BUILD_VERSION = '0.6.3';
const STATUS_RETRY_MS = 60_000;

const cut = (text, max) => [...String(text)].slice(0, max).join('');
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// From the lower-cased user agent: the desktop engine on this machine says "linux".
export function platformFromUserAgent(ua) {
  const s = String(ua ?? '').toLowerCase();
  if (s.includes('mac')) return 'macos';
  if (s.includes('win')) return 'windows';
  if (s.includes('linux')) return 'linux';
  return 'web';
}

// Texts cut to 48 characters, finite numbers and booleans kept, everything else dropped.
export function filterProps(props) {
  const out = {};
  if (!isObject(props)) return out;
  for (const [k, v] of Object.entries(props)) {
    if (typeof v === 'string') out[k] = cut(v, TEXT_MAX);
    else if (typeof v === 'number' && Number.isFinite(v)) out[k] = v;
    else if (typeof v === 'boolean') out[k] = v;
  }
  return out;
}

// What a user typed into a search box is theirs: only its length leaves the page.
function privacyFilter(name, props) {
  if (name === 'toolbox_search_empty') {
    const q = isObject(props) ? props.q : '';
    return { qLen: typeof q === 'string' ? [...q].length : 0 };
  }
  return props;
}

export function cleanVersion(text) {
  if (typeof text !== 'string') return '';
  // eslint-disable-next-line no-control-regex
  let v = text.replace(/[\u0000-\u001f\u007f-\u009f]/g, '').trim();
  if (v[0] === 'v' || v[0] === 'V') v = v.slice(1);
  return cut(v, VERSION_MAX);
}

// The version a batch reports: the explicit one, else from the hot-update status, else the build's.
export function resolveVersion(explicit, status) {
  const e = cleanVersion(explicit ?? '');
  if (e) return e;
  if (isObject(status)) {
    const native = cleanVersion(status.nativeVersion ?? '');
    const web = cleanVersion(status.activeWebVersion ?? '');
    if (web) return !native || web.startsWith(native) ? web : cut(`${native}+${web}`, VERSION_MAX);
    if (native) return native;
  }
  return BUILD_VERSION;
}

function randomId(random) {
  try {
    if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID().replace(/-/g, '');
  } catch {
    // falls through to the clock and the random source
  }
  let s = '';
  while (s.length < 12) s += Math.floor(random() * 36).toString(36);
  return Date.now().toString(36) + s;
}

function pageStorage() {
  try {
    return typeof window !== 'undefined' ? window.localStorage : null;
  } catch {
    return null;
  }
}

function pageUserAgent() {
  return typeof navigator !== 'undefined' ? navigator.userAgent : '';
}

// One page's telemetry. Everything it touches comes in, so tests run it on a fake clock, an
// in-memory storage and a recording shell.
export function createTelemetry({
  storage = pageStorage(),
  invoke = shellInvoke,
  inShell = isInShell,
  now = () => Date.now(),
  setTimer = (fn, ms) => setTimeout(fn, ms),
  clearTimer = (t) => clearTimeout(t),
  random = Math.random,
  userAgent = pageUserAgent,
} = {}) {
  let timer = null;
  let flushing = null; // the running flush
  let signedIn = null; // as the last summary told
  let status = null;
  let statusAskedAt = -Infinity;
  let seq = 0;

  const get = (key) => {
    try {
      return storage ? storage.getItem(key) : null;
    } catch {
      return null;
    }
  };
  const set = (key, value) => {
    try {
      storage?.setItem(key, value);
      return true;
    } catch {
      return false;
    }
  };

  function enabled() {
    const v = get(ANALYTICS_ENABLED);
    return v !== '0' && v !== 'false';
  }

  function readQueue() {
    const text = get(ANALYTICS_QUEUE);
    if (!text) return [];
    try {
      const list = JSON.parse(text);
      return Array.isArray(list) ? list.filter((e) => isObject(e) && typeof e.name === 'string' && typeof e.id === 'string').slice(-QUEUE_MAX) : [];
    } catch {
      return [];
    }
  }
  const writeQueue = (list) => set(ANALYTICS_QUEUE, JSON.stringify(list.slice(-QUEUE_MAX)));

  function anonId() {
    const stored = get(ANALYTICS_ANON_ID);
    if (typeof stored === 'string' && stored.length >= 12) return stored;
    const id = randomId(random);
    return set(ANALYTICS_ANON_ID, id) ? id : 'anon_fallback';
  }

  async function hotUpdateStatus() {
    if (status) return status;
    const t = now();
    if (t - statusAskedAt < STATUS_RETRY_MS) return null;
    statusAskedAt = t;
    try {
      const s = await invoke('hot_update_status', {});
      if (isObject(s)) status = { nativeVersion: s.nativeVersion, activeWebVersion: s.activeWebVersion };
    } catch {
      // asked again after a minute
    }
    return status;
  }

  function schedule() {
    if (timer !== null) return; // a pending flush is not pushed back by later events
    timer = setTimer(() => {
      timer = null;
      void flush();
    }, FLUSH_DELAY_MS);
  }

  function track(name, props) {
    if (!enabled() || typeof name !== 'string' || !name) return;
    seq += 1;
    const event = {
      id: `${now().toString(36)}-${seq.toString(36)}-${Math.floor(random() * 36 ** 6).toString(36)}`,
      name: cut(name, TEXT_MAX),
      props: filterProps(privacyFilter(name, props)),
      ts: now(),
    };
    const queue = [...readQueue(), event];
    if (!writeQueue(queue)) return;
    if (queue.length >= FLUSH_AT) void flush();
    else schedule();
  }

  // Sends the oldest 25 queued events as one batch. Resolves with the number sent (0 when nothing
  // went out: off, outside the shell, empty, signed out, or the send failed).
  function flush(explicitVersion) {
    if (!enabled() || flushing || !inShell()) return Promise.resolve(0);
    if (!readQueue().length) return Promise.resolve(0);
    flushing = send(explicitVersion).finally(() => { flushing = null; });
    return flushing;
  }

  async function send(explicitVersion) {
    const batch = readQueue().slice(0, BATCH_MAX);
    let summary = null;
    try {
      summary = await invoke('social_status', {});
    } catch {
      return 0;
    }
    if (!isObject(summary) || summary.signedIn !== true) return 0;
    const appVersion = resolveVersion(explicitVersion, await hotUpdateStatus());
    const payload = {
      anonId: anonId(),
      platform: platformFromUserAgent(userAgent()),
      appVersion,
      events: batch.map((e) => ({ name: e.name, props: isObject(e.props) ? e.props : {} })),
    };
    // Switched off (here or on another page) while the status was asked: nothing goes.
    if (!enabled()) return 0;
    try {
      await invoke('social_rpc', { operation: 'analytics_batch', payload });
    } catch {
      return 0; // the events go with a later flush
    }
    const sent = new Set(batch.map((e) => e.id));
    if (enabled()) writeQueue(readQueue().filter((e) => !sent.has(e.id)));
    return batch.length;
  }

  // A friends summary (the native side's event, or social_status asked at start). On signing in,
  // what was queued while signed out goes at once, batch after batch, rather than waiting for the
  // next event. Resolves with the number sent.
  async function noteSummary(summary) {
    const now = isObject(summary) && summary.signedIn === true;
    const was = signedIn;
    signedIn = now;
    if (!now || was === true) return 0;
    if (flushing) await flushing; // a flush that asked before the sign-in may have found it signed out
    let total = 0;
    for (let round = 0; round < Math.ceil(QUEUE_MAX / BATCH_MAX); round += 1) {
      const n = await flush();
      total += n;
      if (n < BATCH_MAX) break;
    }
    return total;
  }

  function setEnabled(on) {
    set(ANALYTICS_ENABLED, on ? '1' : '0');
    if (!on) {
      try {
        storage?.removeItem(ANALYTICS_QUEUE);
      } catch {
        set(ANALYTICS_QUEUE, '[]');
      }
      if (timer !== null) clearTimer(timer);
      timer = null;
    }
  }

  return { track, flush, noteSummary, setEnabled, isEnabled: enabled, queue: readQueue };
}

// The page's own instance, made on first use.
let shared = null;
const page = () => (shared ??= createTelemetry());

export const track = (event, props) => page().track(event, props);
export const flush = (explicitVersion) => page().flush(explicitVersion);
export const noteFriendsSummary = (summary) => page().noteSummary(summary);
export const setTelemetryEnabled = (on) => page().setEnabled(Boolean(on));
export const isTelemetryEnabled = () => page().isEnabled();
