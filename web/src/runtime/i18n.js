// Page-side locale texts: the same nine tables the native side uses (web/locales/<tag>.json).
// English is built into this chunk; the other eight load on demand as chunks of their own.
import english from '../../locales/en-US.json';
import { isInShell, invokeQuietly } from './core.js';
import { listen } from './event.js';

export const LOCALES = Object.freeze(['zh-CN', 'zh-TW', 'en-US', 'ja-JP', 'ko-KR', 'es-ES', 'pt-BR', 'ru-RU', 'de-DE']);
export const FALLBACK_LOCALE = 'en-US';

const bundledLoaders = {
  'zh-CN': () => import('../../locales/zh-CN.json'),
  'zh-TW': () => import('../../locales/zh-TW.json'),
  'ja-JP': () => import('../../locales/ja-JP.json'),
  'ko-KR': () => import('../../locales/ko-KR.json'),
  'es-ES': () => import('../../locales/es-ES.json'),
  'pt-BR': () => import('../../locales/pt-BR.json'),
  'ru-RU': () => import('../../locales/ru-RU.json'),
  'de-DE': () => import('../../locales/de-DE.json'),
};

// Texts under dotted keys ("menu.close_title"); nested objects recurse; arrays, other values and
// "_version" (at any depth) are skipped.
export function flattenLocale(doc, prefix = '', out = {}) {
  if (!doc || typeof doc !== 'object' || Array.isArray(doc)) return out;
  for (const [name, value] of Object.entries(doc)) {
    if (name === '_version') continue;
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === 'string') out[key] = value;
    else if (value && typeof value === 'object' && !Array.isArray(value)) flattenLocale(value, key, out);
  }
  return out;
}

const PRIMARY = { ja: 'ja-JP', ko: 'ko-KR', es: 'es-ES', pt: 'pt-BR', ru: 'ru-RU', de: 'de-DE' };

// Any locale text ("zh_HK.UTF-8", "pt", "de-CH@euro") -> one of the nine tags.
export function normalizeLocaleTag(text) {
  let t = typeof text === 'string' ? text.trim() : '';
  if (!t) return FALLBACK_LOCALE;
  t = t.split('.')[0].split('@')[0].replaceAll('_', '-').toLowerCase();
  const parts = t.split('-');
  if (parts[0] === 'zh') return parts.some((p) => ['hant', 'tw', 'hk', 'mo'].includes(p)) ? 'zh-TW' : 'zh-CN';
  return PRIMARY[parts[0]] ?? FALLBACK_LOCALE;
}

// The `language` setting to a tag: empty or "auto" follows the system, that is the locale the
// native side resolved, else the webview's first preferred language, else "zh-CN".
export function chooseLocale(setting, { system = null, preferred = null } = {}) {
  const s = typeof setting === 'string' ? setting.trim() : '';
  if (s && s.toLowerCase() !== 'auto') return normalizeLocaleTag(s);
  const from = [system, preferred].find((v) => typeof v === 'string' && v.trim() !== '');
  return from ? normalizeLocaleTag(from) : 'zh-CN';
}

// Keys whose text names the platform's modifier keys.
export const PLATFORM_VARIANT_KEYS = Object.freeze([
  'menu.toggle_lock', 'menu.hover_fade_ctrl', 'menu.hover_fade_ctrl_title', 'menu.hover_fade_locked_title',
]);

export function platformFamily(nav = typeof navigator !== 'undefined' ? navigator : null) {
  const name = String(nav?.userAgentData?.platform || nav?.platform || '').toLowerCase();
  if (name.startsWith('win')) return 'windows';
  if (name.startsWith('mac')) return 'macos';
  // WebKitGTK reports "Linux x86_64" and the like.
  if (name.startsWith('linux')) return 'linux';
  return 'other';
}

function safely(fn, ...args) {
  try {
    fn(...args);
  } catch (e) {
    console.error('[Pimbrel] locale listener failed:', e);
  }
}

export class LocaleEngine {
  // english: the built-in table (a locale document); loaders: tag -> () => Promise of a module
  // whose default export (or itself) is the document.
  constructor({ english: englishDoc, loaders = {}, platform = platformFamily() } = {}) {
    this.english = flattenLocale(englishDoc);
    this.loaders = loaders;
    this.platform = platform;
    this.code = FALLBACK_LOCALE;
    this.tables = new Map([[FALLBACK_LOCALE, this.english]]);
    this.inFlight = new Map();
    this.loadedListeners = new Set();
    this.changedListeners = new Set();
  }

  get locale() {
    return this.code;
  }

  // The current table, or null while it has not arrived (English is used meanwhile).
  get current() {
    return this.tables.get(this.code) ?? null;
  }

  onLoaded(fn) {
    this.loadedListeners.add(fn);
    return () => this.loadedListeners.delete(fn);
  }

  onChanged(fn) {
    this.changedListeners.add(fn);
    return () => this.changedListeners.delete(fn);
  }

  // One load per tag at a time, shared by every caller; a failed load is not remembered, so a
  // later choice of the same tag tries again.
  load(code) {
    if (this.tables.has(code)) return Promise.resolve(this.tables.get(code));
    if (this.inFlight.has(code)) return this.inFlight.get(code);
    const loader = this.loaders[code];
    if (!loader) return Promise.resolve(null);
    const job = Promise.resolve()
      .then(loader)
      .then((mod) => {
        const doc = mod && typeof mod === 'object' && 'default' in mod ? mod.default : mod;
        const table = flattenLocale(doc);
        if (code === this.code) this.tables.set(code, table);
        return table;
      })
      .catch((e) => {
        console.warn(`[Pimbrel] locale ${code} did not load, English stays:`, e);
        return null;
      })
      .finally(() => this.inFlight.delete(code));
    this.inFlight.set(code, job);
    return job;
  }

  // Makes `code` (one of the nine tags; anything else is normalised) the current locale and
  // resolves once its table is in force, or English is after a failed load.
  async setLocale(code, root = typeof document !== 'undefined' ? document.documentElement : null) {
    const tag = LOCALES.includes(code) ? code : normalizeLocaleTag(code);
    this.code = tag;
    if (root) root.lang = tag;
    // Only English and the current table stay.
    for (const kept of [...this.tables.keys()]) {
      if (kept !== FALLBACK_LOCALE && kept !== tag) this.tables.delete(kept);
    }
    const table = await this.load(tag);
    if (this.code !== tag) return this.code; // another choice came while this one loaded
    if (table) {
      this.tables.set(tag, table);
      for (const fn of [...this.loadedListeners]) safely(fn, tag);
      for (const fn of [...this.changedListeners]) safely(fn, tag);
    }
    return tag;
  }

  has(key) {
    return Object.hasOwn(this.current ?? {}, key) || Object.hasOwn(this.english, key);
  }

  t(key, params) {
    const current = this.current;
    let text;
    if (current && Object.hasOwn(current, key)) text = current[key];
    else if (Object.hasOwn(this.english, key)) text = this.english[key];
    else text = String(key);
    if (!params || typeof params !== 'object') return text;
    return text.replace(/\{([^{}]+)\}/g, (whole, name) => (Object.hasOwn(params, name) ? String(params[name]) : whole));
  }

  // The key a platform-dependent text is looked up under. Windows and macOS have their own
  // forms; elsewhere the base key, and where no table holds it the Windows form, since this
  // build's modifier keys (Alt, Ctrl) are the ones the Windows texts name.
  platformKey(key) {
    if (!PLATFORM_VARIANT_KEYS.includes(key)) return key;
    if (this.platform === 'windows') return `${key}_windows`;
    if (this.platform === 'macos') return `${key}_macos`;
    return this.has(key) ? key : `${key}_windows`;
  }

  // Static markup: data-i18n (text), data-i18n-title and data-i18n-placeholder.
  applyTo(root = typeof document !== 'undefined' ? document : null) {
    if (!root?.querySelectorAll) return;
    const pass = (attr, put) => {
      for (const el of root.querySelectorAll(`[${attr}]`)) {
        const key = el.getAttribute(attr);
        if (key) put(el, this.t(this.platformKey(key)));
      }
    };
    pass('data-i18n', (el, text) => { el.textContent = text; });
    pass('data-i18n-title', (el, text) => { el.title = text; });
    pass('data-i18n-placeholder', (el, text) => { el.placeholder = text; });
  }

  breedName(id, fallback) {
    const key = `breeds.${id}`;
    const current = this.current;
    if (current && Object.hasOwn(current, key)) return current[key];
    return fallback;
  }
}

export const locales = new LocaleEngine({ english, loaders: bundledLoaders });

export const t = (key, params) => locales.t(key, params);
export const breedName = (id, fallback) => locales.breedName(id, fallback);
export const setLocale = (code) => locales.setLocale(code);
export const applyI18n = (root) => locales.applyTo(root);

// Page start: choose the locale from the `language` setting (or the system), apply the static
// markup, and follow later changes of the setting.
export async function startPageLocale() {
  let setting = '';
  let system = null;
  if (isInShell()) {
    const [settings, resolved] = await Promise.all([
      invokeQuietly('get_settings'),
      invokeQuietly('get_resolved_locale'),
    ]);
    if (typeof settings?.language === 'string') setting = settings.language;
    if (typeof resolved === 'string') system = resolved;
  }
  const preferred = () => (typeof navigator !== 'undefined' ? navigator.languages?.[0] ?? navigator.language : null);
  locales.onChanged(() => locales.applyTo(document));
  locales.applyTo(document);
  await locales.setLocale(chooseLocale(setting, { system, preferred: preferred() }));
  await listen('zuno-settings', ({ payload }) => {
    if (!payload || typeof payload.language !== 'string' || payload.language === setting) return;
    setting = payload.language;
    locales.setLocale(chooseLocale(setting, { system, preferred: preferred() }));
  });
  return locales.locale;
}
