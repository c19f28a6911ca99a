// Share codes of the wardrobe: skin packages (export codes, plaza short codes, the built-in seed
// packages) and accessory codes, and the plaza client that answers what is not known offline.
// Shared by the wardrobe, the pet page and the overlay. Every code and every plaza answer is a
// stranger's input: each is capped before it is parsed, its texts cut to length, its colours
// checked, and only asset addresses that cannot reach the user's own machine are fetched.

// Caps (bytes). The native import takes at most its own share-code cap; these stay well inside it.
export const CAPS = Object.freeze({
  pasted: 1 << 20,
  inflated: 4 << 20,
  plazaJson: 2 << 20,
  image: 5 << 20,
  model: 16 << 20,
});

export const BUILTIN_PLAZA_BASE = 'https://tovuna.net/skins';
const DEV_PLAZA_PORT = '5179';

// ---------------------------------------------------------------- base64url and deflate

export function bytesToBase64Url(bytes) {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

// Null when the text is not base64url.
export function base64UrlToBytes(text) {
  const clean = String(text).replace(/\s+/g, '');
  if (!/^[A-Za-z0-9_-]*$/.test(clean) || clean.length % 4 === 1) return null;
  let b64 = clean.replace(/-/g, '+').replace(/_/g, '/');
  while (b64.length % 4) b64 += '=';
  let bin;
  try {
    bin = atob(b64);
  } catch {
    return null;
  }
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function hasCompression() {
  try {
    new CompressionStream('deflate-raw');
    new DecompressionStream('deflate-raw');
    return true;
  } catch {
    return false;
  }
}

async function collect(readable, cap) {
  const reader = readable.getReader();
  const chunks = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > cap) {
      // A small code that inflates without end (a deflate bomb) stops here, not at the memory limit.
      reader.cancel().catch(() => {});
      throw new Error('inflated data too large');
    }
    chunks.push(value);
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

export async function deflateRaw(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate-raw'));
  return collect(stream, Number.MAX_SAFE_INTEGER);
}

// The one inflate of the page: raw deflate, stopped once the output passes `cap` bytes.
export async function inflateRawCapped(bytes, cap = CAPS.inflated) {
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
  return collect(stream, cap);
}

// ---------------------------------------------------------------- small rules

const HEX_COLOR = /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/;
const RGB_COLOR = /^rgba?\(\s*\d{1,3}(?:\.\d+)?%?\s*,\s*\d{1,3}(?:\.\d+)?%?\s*,\s*\d{1,3}(?:\.\d+)?%?\s*(?:,\s*(?:0|1|0?\.\d+|\d{1,3}%)\s*)?\)$/i;

// The cat validation's colour rule: #RGB, #RRGGBB, rgb(...) or rgba(...).
export function isColor(value) {
  if (typeof value !== 'string') return false;
  const t = value.trim();
  if (t.length > 64) return false;
  return HEX_COLOR.test(t) || RGB_COLOR.test(t);
}

export function colorOr(value, fallback) {
  return isColor(value) ? value.trim() : fallback;
}

// At most `n` characters (code points), trimmed; `fallback` when empty or not a text.
export function cut(value, n, fallback = '') {
  if (typeof value !== 'string') return fallback;
  const t = Array.from(value.trim()).slice(0, n).join('');
  return t === '' ? fallback : t;
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// Cat skin fields that hold colours: any that fails the rule is dropped (the cat's own default
// shows instead) so no stranger's text reaches a canvas or an SVG attribute.
const SKIN_COLOR_KEYS = /colou?r/i;

export function cleanSkin(raw) {
  if (!isObject(raw)) return null;
  if (!isColor(raw.furColor)) return null;
  const out = {};
  for (const [k, v] of Object.entries(raw)) {
    if (SKIN_COLOR_KEYS.test(k)) {
      if (isColor(v)) out[k] = v.trim();
    } else if (typeof v === 'string') {
      out[k] = cut(v, 64);
    } else if (typeof v === 'number' && Number.isFinite(v)) {
      out[k] = v;
    } else if (typeof v === 'boolean') {
      out[k] = v;
    }
  }
  return out;
}

function cleanWorn(raw) {
  const out = { headTop: null, face: null, neck: null };
  if (!isObject(raw)) return out;
  for (const slot of ['headTop', 'face', 'neck']) {
    if (typeof raw[slot] === 'string' && /^[a-z0-9:_-]{1,80}$/i.test(raw[slot])) out[slot] = raw[slot];
  }
  for (const key of ['headTopColor', 'headTopAccent', 'neckColor', 'neckAccent']) {
    if (isColor(raw[key])) out[key] = raw[key].trim();
  }
  if (raw.headset === true) out.headset = true;
  if (isObject(raw.transforms)) out.transforms = raw.transforms;
  for (const key of ['customSlotAccessories', 'customSlotMeta', 'communitySlotMeta', 'communitySlotAccessories']) {
    if (isObject(raw[key])) out[key] = raw[key];
  }
  if (isObject(raw.customSticker)) out.customSticker = raw.customSticker;
  return out;
}

// ---------------------------------------------------------------- skin packages

const DIM_PREFIX = /^ZQ(2D|3D)?-/i;

function codeDimension(shortCode) {
  const m = /^ZQ(2D|3D)-/i.exec(shortCode || '');
  return m ? m[1].toLowerCase() : null;
}

// A package of the shape every importer expects, or null (no usable skin: `furColor` is required).
export function normalizePackage(raw, { shortCode } = {}) {
  if (!isObject(raw)) return null;
  const skinIn = isObject(raw.skin) ? raw.skin : null;
  const skin = cleanSkin(skinIn);
  if (!skin) return null;
  const code = cut(shortCode ?? raw.shortCode, 40, 'ZQ-CUSTOM').toUpperCase();
  const givenKind = ['sprite_2d', 'procedural_3d', 'glb_3d', 'parametric_cat'].includes(raw.characterKind) ? raw.characterKind : null;
  const hasSprite = isObject(raw.sprite2d) && isObject(raw.sprite2d.layers) && Object.keys(raw.sprite2d.layers).length > 0;
  const hasPrims = isObject(raw.procedural3d) && Array.isArray(raw.procedural3d.primitives) && raw.procedural3d.primitives.length > 0;
  const hasModel = isObject(raw.glb3d) && ['dataUrl', 'url', 'assetId'].some((k) => typeof raw.glb3d[k] === 'string' && raw.glb3d[k] !== '');
  const characterKind = givenKind ?? (hasSprite ? 'sprite_2d' : hasPrims ? 'procedural_3d' : hasModel ? 'glb_3d' : 'parametric_cat');
  const id = cut(raw.id, 64) || cut(skinIn.id, 64) || `plaza-${code.toLowerCase()}`;
  const title = cut(raw.title, 32) || cut(skinIn.name, 32) || '导入小猫';
  let dimensions = ['3d', '2d'];
  if (Array.isArray(raw.dimensions)) {
    const given = raw.dimensions.filter((d) => d === '2d' || d === '3d');
    if (given.length) dimensions = [...new Set(given)];
  }
  const byCode = codeDimension(code);
  if (byCode) dimensions = [byCode];
  const preferredMode = raw.preferredMode === '2d' || raw.preferredMode === '3d' ? raw.preferredMode : dimensions[0];
  const pkg = {
    schemaVersion: 1,
    kind: 'pimbrel_skin_package',
    characterKind,
    shortCode: code,
    id,
    title,
    author: cut(raw.author, 24, '社区创作者'),
    description: cut(raw.description, 160),
    dimensions,
    preferredMode,
    skin: { ...skin, id, name: title, builtin: false },
    accessories: cleanWorn(raw.accessories),
  };
  for (const key of ['customParts2D', 'customParts3D', 'sprite2d', 'procedural3d', 'glb3d']) {
    if (isObject(raw[key])) pkg[key] = raw[key];
  }
  return pkg;
}

// The package as it travels in an export code: uploaded pictures and custom parts stay home.
export function exportable(pkg) {
  const out = { ...pkg, accessories: { ...(pkg.accessories || {}) } };
  delete out.accessories.customSlotAccessories;
  delete out.accessories.customSticker;
  delete out.customParts2D;
  delete out.customParts3D;
  return out;
}

const utf8 = new TextEncoder();
const fromUtf8 = new TextDecoder('utf-8', { fatal: true });

export async function encodeExportCode(pkg, { compress = hasCompression() } = {}) {
  const bytes = utf8.encode(JSON.stringify(exportable(pkg)));
  if (!compress) return `ZQAT0-${bytesToBase64Url(bytes)}`;
  return `ZQAT1-${bytesToBase64Url(await deflateRaw(bytes))}`;
}

function parseJsonText(text, cap) {
  if (typeof text !== 'string' || text.length > cap) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// An export code ("ZQAT1-", "ZQAT0-") or a bare JSON object, as a package; null when it is
// neither or does not decode.
export async function decodeExportCode(text) {
  const t = String(text ?? '').trim();
  if (t.length > CAPS.pasted) return null;
  if (t.startsWith('{')) return normalizePackage(parseJsonText(t, CAPS.inflated));
  const m = /^ZQAT([01])-(.*)$/is.exec(t);
  if (!m) return null;
  const raw = base64UrlToBytes(m[2]);
  if (!raw || raw.length === 0) return null;
  let bytes = raw;
  if (m[1] === '1') {
    if (!hasCompression()) return null;
    try {
      bytes = await inflateRawCapped(raw, CAPS.inflated);
    } catch {
      return null;
    }
  } else if (bytes.length > CAPS.inflated) {
    return null;
  }
  let json;
  try {
    json = fromUtf8.decode(bytes);
  } catch {
    return null;
  }
  return normalizePackage(parseJsonText(json, CAPS.inflated));
}

// ---------------------------------------------------------------- seeds

const seed = (id, code, dimensions, title, author, description, skin, accessories) =>
  Object.freeze({ id, shortCode: code, dimensions, title, author, description, skin, accessories });

export const SEEDS = Object.freeze([
  seed('midnight-witch-zuno', 'ZQ-WITCH1', ['3d', '2d'], '星夜小巫师黑猫', '@moonbrew', '午夜出没的小巫师，帽檐上落着星光。',
    { furColor: '#1d1b22', furSecondaryColor: '#2a2730', pattern: 'solid', eyeColorTop: '#f5c842', eyeColorBottom: '#f8dd86', earInnerColor: '#4a3e58' },
    { headTop: 'witch-hat', headTopColor: '#2d214a', headTopAccent: '#f5c842', face: null, neck: null }),
  seed('scholar-ragdoll-beret', 'ZQ-RGD202', ['3d', '2d'], '法式贝雷帽学霸布偶', '@inkpaw', '戴上贝雷帽和圆框眼镜，今天也在认真读书。',
    { furColor: '#f6f0e6', furSecondaryColor: '#8a7563', pattern: 'siamese', maskColor: '#7a6656', eyeColorTop: '#5aa7e8', eyeColorBottom: '#a9d4f6' },
    { headTop: 'beret', headTopColor: '#c44552', headTopAccent: '#f5d27a', face: 'round-glasses', neck: null }),
  seed('angel-hetero-white', 'ZQ-ANGL88', ['3d'], '异瞳天使白猫', '@cloudnine', '头顶光环的白猫，一只眼是天空，一只眼是蜂蜜。',
    { furColor: '#fbfbf8', pattern: 'solid', eyeColorTop: '#59a8f0', eyeColorBottom: '#a8d2f7', rightEyeColorTop: '#f0b43c', rightEyeColorBottom: '#f7d68c' },
    { headTop: 'halo', headTopColor: '#ffe066', headTopAccent: '#fff6c2', face: null, neck: null }),
  seed('sprout-cow-cat', 'ZQ-SPROUT', ['2d'], '发芽奶牛小咪', '@greenthumb', '头上冒出一棵幸运小芽的奶牛猫。',
    { furColor: '#fafafa', furSecondaryColor: '#1f1f24', pattern: 'bicolor', eyeColorTop: '#7bc86c', eyeColorBottom: '#b8e4a8' },
    { headTop: 'sprout', headTopColor: '#66cc52', headTopAccent: '#b4f06c', face: null, neck: null }),
  seed('cyber-gamer-zuno', 'ZQ-CYB277', ['3d'], '赛博电竞黑猫', '@neonpaw', '像素墨镜一戴，今晚稳赢。',
    { furColor: '#18171d', pattern: 'solid', eyeColorTop: '#3de0ff', eyeColorBottom: '#9ef0ff', earInnerColor: '#5a2a6e' },
    { headTop: null, face: 'pixel-shades', neck: 'red-bowtie', neckColor: '#d93b48', neckAccent: '#f5c842' }),
  seed('chef-siamese-coal', 'ZQ-CHEF99', ['3d', '2d'], '大厨高帽挖煤暹罗', '@souschef', '挖完煤就去后厨，高帽永远雪白。',
    { furColor: '#efe4d2', furSecondaryColor: '#3b2f2a', pattern: 'siamese', maskColor: '#3b2f2a', eyeColorTop: '#4f8fe0', eyeColorBottom: '#9cc4f2' },
    { headTop: 'chef-hat', headTopColor: '#f8f9fc', headTopAccent: '#e2e6f0', face: null, neck: null }),
  seed('calico-winter-scarf', 'ZQ-SCARF7', ['2d'], '暖冬围巾小三花', '@knitknot', '裹着红领结过冬的三花妹妹。',
    { furColor: '#fbf5ec', furSecondaryColor: '#2c2522', calicoPatchColor: '#e08a3c', pattern: 'calico', eyeColorTop: '#e0a53a', eyeColorBottom: '#f3cf85' },
    { headTop: null, face: 'heart-blush', neck: 'red-bowtie', neckColor: '#d93b48', neckAccent: '#f5c842' }),
  seed('tabby-fish-clip', 'ZQ-FISH66', ['2d'], '小鱼发卡狸花小虎', '@tidepool', '别着招财小鱼发卡的狸花猫。',
    { furColor: '#a98b6a', furSecondaryColor: '#e8dcc8', stripeColor: '#4f3b2b', pattern: 'tabby', eyeColorTop: '#9cc94a', eyeColorBottom: '#cde49a' },
    { headTop: 'fish-clip', headTopColor: '#48b8e8', headTopAccent: '#ffe27a', face: null, neck: null }),
  seed('floppy-silver-beret', 'ZQ-SLV520', ['3d', '2d'], '垂耳贝雷帽银渐层', '@silverline', '软软垂耳配一顶奶油贝雷帽。',
    { furColor: '#d9dbe0', furSecondaryColor: '#8d9099', pattern: 'shaded', earShape: 'floppy', eyeColorTop: '#58b27a', eyeColorBottom: '#a6dbb8' },
    { headTop: 'beret', headTopColor: '#c44552', headTopAccent: '#f5d27a', face: null, neck: null }),
]);

const stripCode = (code) => String(code).toUpperCase().replace(DIM_PREFIX, '');

// A seed's package for a short code, narrowed to one dimension; null when none answers.
export function resolveSeed(text) {
  const code = String(text ?? '').trim().toUpperCase();
  if (!DIM_PREFIX.test(code)) return null;
  const bare = stripCode(code);
  const wanted = codeDimension(code);
  const found = SEEDS.find((s) => stripCode(s.shortCode) === bare);
  if (!found) return null;
  if (wanted && !found.dimensions.includes(wanted)) return null;
  const dim = wanted ?? (found.dimensions.includes('3d') ? '3d' : '2d');
  const id = `${found.id.replace(/-(2d|3d)$/, '')}-${dim}`;
  return normalizePackage({
    id,
    shortCode: `ZQ${dim.toUpperCase()}-${bare}`,
    title: found.title,
    author: found.author,
    description: found.description,
    dimensions: [dim],
    preferredMode: dim,
    skin: { ...found.skin, id, name: found.title },
    accessories: found.accessories,
  });
}

// ---------------------------------------------------------------- plaza base and asset addresses

export function isLoopbackHost(host) {
  const h = String(host).toLowerCase().replace(/^\[|\]$/g, '');
  return h === 'localhost' || h.endsWith('.localhost') || h === '::1' || /^127\./.test(h) || h === '0.0.0.0';
}

// The plaza base as used: trimmed, no trailing slash; an empty base or the development address on
// port 5179 means the built-in plaza.
export function plazaBase(url) {
  let t = typeof url === 'string' ? url.trim() : '';
  while (t.endsWith('/')) t = t.slice(0, -1);
  if (t === '') return BUILTIN_PLAZA_BASE;
  let parsed;
  try {
    parsed = new URL(t);
  } catch {
    return BUILTIN_PLAZA_BASE;
  }
  if (isLoopbackHost(parsed.hostname) && parsed.port === DEV_PLAZA_PORT) return BUILTIN_PLAZA_BASE;
  if (parsed.protocol !== 'https:' && !(parsed.protocol === 'http:' && isLoopbackHost(parsed.hostname))) return BUILTIN_PLAZA_BASE;
  return t;
}

function isPrivateHost(host) {
  const h = String(host).toLowerCase().replace(/^\[|\]$/g, '');
  if (isLoopbackHost(h)) return true;
  if (/^10\./.test(h) || /^192\.168\./.test(h) || /^169\.254\./.test(h)) return true;
  const m = /^172\.(\d+)\./.exec(h);
  if (m && Number(m[1]) >= 16 && Number(m[1]) <= 31) return true;
  if (h.includes(':') && (h.startsWith('fc') || h.startsWith('fd') || h.startsWith('fe80'))) return true;
  return h.endsWith('.local') || h.endsWith('.internal') || !h.includes('.') && !h.includes(':');
}

// Where an asset named by a code or a plaza answer may be fetched from, or null for "do not
// fetch": data URLs stay; https to a public host stays; a path or an asset id joins the plaza
// origin. Plain http, private and loopback hosts (other than the plaza itself) and other schemes
// are never fetched, so no code can make the page call a service on the user's own machine.
export function assetUrl(value, base) {
  if (typeof value !== 'string') return null;
  const t = value.trim();
  if (t === '') return null;
  if (/^data:/i.test(t)) return t;
  const origin = new URL(plazaBase(base)).origin;
  if (t.startsWith('/') && !t.startsWith('//')) return origin + t;
  if (/^[A-Za-z0-9_-]{1,128}$/.test(t)) return `${origin}/api/v1/assets/${t}`;
  let parsed;
  try {
    parsed = new URL(t);
  } catch {
    return null;
  }
  if (parsed.origin === origin) return parsed.href;
  if (parsed.protocol !== 'https:' || isPrivateHost(parsed.hostname) || parsed.username || parsed.password) return null;
  return parsed.href;
}

// ---------------------------------------------------------------- plaza client

export class PlazaHttpError extends Error {
  constructor(status) {
    super(`HTTP ${status}`);
    this.status = status;
  }
}

// Reads a body up to `cap` bytes; more aborts the transfer.
async function readCapped(response, cap) {
  const declared = Number(response.headers.get('content-length'));
  if (Number.isFinite(declared) && declared > cap) throw new Error('answer too large');
  if (!response.body) {
    const buf = new Uint8Array(await response.arrayBuffer());
    if (buf.length > cap) throw new Error('answer too large');
    return buf;
  }
  return collect(response.body, cap);
}

export async function fetchCapped(url, { timeoutMs, cap, method = 'GET', body, fetchImpl = fetch } = {}) {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), timeoutMs);
  try {
    const init = { method, credentials: 'omit', redirect: 'error', signal: ctl.signal, cache: 'no-store' };
    if (body !== undefined) {
      init.body = body;
      init.headers = { 'content-type': 'application/json' };
    }
    const res = await fetchImpl(url, init);
    if (!res.ok) throw new PlazaHttpError(res.status);
    const bytes = await readCapped(res, cap);
    return { bytes, type: res.headers.get('content-type') || '' };
  } finally {
    clearTimeout(timer);
  }
}

export async function fetchJson(url, opts) {
  const { bytes } = await fetchCapped(url, { cap: CAPS.plazaJson, ...opts });
  return JSON.parse(fromUtf8.decode(bytes));
}

function toDataUrl(bytes, type) {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return `data:${type};base64,${btoa(bin)}`;
}

// One asset as a data URL; the address itself when it may not or could not be fetched (the native
// import then refuses anything that is not a data URL).
export async function localAsset(value, base, { model = false, fetchImpl } = {}) {
  const url = assetUrl(value, base);
  if (!url) return value;
  if (url.startsWith('data:')) return url;
  try {
    const { bytes, type } = await fetchCapped(url, {
      timeoutMs: model ? 15000 : 10000,
      cap: model ? CAPS.model : CAPS.image,
      fetchImpl,
    });
    let mime = type.split(';')[0].trim().toLowerCase();
    if (!/^[a-z]+\/[a-z0-9.+-]+$/.test(mime)) mime = '';
    if (!mime) mime = /\.glb(?:$|[?#])/i.test(url) ? 'model/gltf-binary' : 'image/png';
    return toDataUrl(bytes, mime);
  } catch (e) {
    console.warn('[Pimbrel] wardrobe asset not fetched:', url, String(e?.message ?? e));
    return value;
  }
}

// Makes every asset of a package local (sprite layers, the model, slot images, stickers).
export async function localizePackage(pkg, base, opts = {}) {
  const out = structuredClone(pkg);
  const jobs = [];
  const swap = (obj, key, model = false) => {
    if (!isObject(obj) || typeof obj[key] !== 'string') return;
    jobs.push(localAsset(obj[key], base, { ...opts, model }).then((v) => { obj[key] = v; }));
  };
  if (isObject(out.sprite2d?.layers)) {
    for (const layer of Object.values(out.sprite2d.layers)) {
      if (isObject(layer)) for (const k of ['dataUrl', 'url', 'src']) swap(layer, k);
    }
  }
  if (isObject(out.glb3d)) for (const k of ['dataUrl', 'url', 'assetId']) swap(out.glb3d, k, true);
  const worn = out.accessories || {};
  if (isObject(worn.customSlotAccessories)) for (const e of Object.values(worn.customSlotAccessories)) swap(e, 'dataUrl');
  if (isObject(worn.customSticker)) swap(worn.customSticker, 'dataUrl');
  if (isObject(worn.communitySlotAccessories)) {
    for (const e of Object.values(worn.communitySlotAccessories)) {
      if (isObject(e?.spec?.sticker)) for (const k of ['dataUrl', 'url', 'assetId']) swap(e.spec.sticker, k);
      if (isObject(e?.spec?.glb)) for (const k of ['dataUrl', 'url', 'assetId']) swap(e.spec.glb, k, true);
    }
  }
  await Promise.all(jobs);
  return out;
}

// ---------------------------------------------------------------- resolving skin codes

export const NOT_FOUND = (code, base) =>
  `未找到导出码「${Array.from(code).slice(0, 18).join('')}」。请确认导出码拼写无误，或检查网络连接（${base}）。`;

// {ok: true, pkg, source: "offline" | "plaza" | "seed"} or {ok: false, error}.
export async function resolveSkinCode(text, baseUrl, { fetchImpl } = {}) {
  const t = String(text ?? '').trim();
  if (t === '') return { ok: false, error: '请先粘贴导出码或领养码' };
  const base = plazaBase(baseUrl);
  if (t.length > CAPS.pasted) return { ok: false, error: NOT_FOUND(t, base) };
  const offline = await decodeExportCode(t);
  if (offline) return { ok: true, pkg: offline, source: 'offline' };
  if (/^[A-Za-z0-9_-]{1,64}$/.test(t) && !/^ZQAT[01]-/i.test(t)) {
    const code = t.toUpperCase();
    try {
      const answer = await fetchJson(`${base}/api/skins/code/${encodeURIComponent(code)}`, { timeoutMs: 5000, fetchImpl });
      const pkg = answer && answer.ok ? normalizePackage(answer.item, { shortCode: answer.item?.shortCode ?? code }) : null;
      if (pkg) return { ok: true, pkg: await localizePackage(pkg, base, { fetchImpl }), source: 'plaza' };
    } catch {
      // Offline or unknown to the plaza: the seeds may still know it.
    }
    const seeded = resolveSeed(code);
    if (seeded) return { ok: true, pkg: seeded, source: 'seed' };
  }
  return { ok: false, error: NOT_FOUND(t, base) };
}

// ---------------------------------------------------------------- accessories

const acc = (code, slot, id, name, color, accent, dimensions) => Object.freeze({ code, slot, id, name, color, accent, dimensions });

export const ACCESSORY_CODES = Object.freeze([
  acc('ZQA-WITCH', 'headTop', 'witch-hat', '星夜小巫师帽', '#2d214a', '#f5c842', ['3d', '2d']),
  acc('ZQA-BERET', 'headTop', 'beret', '法式奶油贝雷帽', '#c44552', '#f5d27a', ['3d', '2d']),
  acc('ZQA-SPROUT', 'headTop', 'sprout', '幸运小发芽', '#66cc52', '#b4f06c', ['3d', '2d']),
  acc('ZQA-HALO', 'headTop', 'halo', '浮空天使光环', '#ffe066', '#fff6c2', ['3d']),
  acc('ZQA-STRAW', 'headTop', 'straw-hat', '夏日海风草帽', '#e9c87b', '#d9483b', ['3d', '2d']),
  acc('ZQA-FISH', 'headTop', 'fish-clip', '招财小鱼发卡', '#48b8e8', '#ffe27a', ['2d']),
  acc('ZQA-CHEF', 'headTop', 'chef-hat', '小主厨高帽', '#f8f9fc', '#e2e6f0', ['3d', '2d']),
  acc('ZQA-BUCKET', 'headTop', 'bucket-hat', '软萌奶酪渔夫帽', '#f0d89c', '#c45b47', ['3d', '2d']),
  acc('ZQA-SHADES', 'face', 'pixel-shades', '大佬像素黑超墨镜', '#111218', '#ffffff', ['3d', '2d']),
  acc('ZQA-GLASSES', 'face', 'round-glasses', '学霸金丝圆框眼镜', '#e6be5a', '#9fdcff', ['3d', '2d']),
  acc('ZQA-BLUSH', 'face', 'heart-blush', '星光爱心腮红贴', '#ff7fa8', '#ffe27a', ['2d']),
  acc('ZQA-BOWTIE', 'neck', 'red-bowtie', '绅士丝绒蝴蝶领结', '#d93b48', '#f5c842', ['3d', '2d']),
]);

const SLOTS = ['headTop', 'face', 'neck', 'headset'];

export function isAccessoryCode(text) {
  return /^ZQA1?-/i.test(String(text ?? '').trim());
}

function cleanTransform(t) {
  if (!isObject(t)) return undefined;
  const num = (v, lo, hi, d) => (typeof v === 'number' && Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : d);
  return { x: num(t.x, -1, 1, 0), y: num(t.y, -1, 1, 0), scale: num(t.scale, 0.5, 1.8, 1) };
}

function payloadOfEntry(entry) {
  return {
    slot: entry.slot,
    accessoryId: entry.id,
    name: entry.name,
    color: entry.color,
    accent: entry.accent,
    dimensions: [...entry.dimensions],
  };
}

export function communityId(id) {
  return String(id).replace(/[^A-Za-z0-9_-]/g, '-').slice(0, 64);
}

function communityDims(spec) {
  return spec.mode === 'sticker_2d' ? ['3d', '2d'] : ['3d'];
}

// A community accessory's description as the plaza sends it, cleaned, or null when unusable.
export function cleanCommunitySpec(raw) {
  if (!isObject(raw)) return null;
  if (!['headTop', 'face', 'neck'].includes(raw.slot)) return null;
  const mode = raw.mode;
  const spec = {
    slot: raw.slot,
    mode,
    anim: ['none', 'float', 'sway', 'spin'].includes(raw.anim) ? raw.anim : 'none',
    defaultColor: colorOr(raw.defaultColor, '#f5c842'),
    defaultAccent: colorOr(raw.defaultAccent, '#ffffff'),
  };
  const tr = cleanTransform(raw.transform);
  if (tr) spec.transform = tr;
  if (mode === 'procedural_3d') {
    const prims = raw.procedural3d?.primitives;
    if (!Array.isArray(prims) || prims.length === 0 || prims.length > 256) return null;
    spec.procedural3d = {
      primitives: prims.filter(isObject).map((p) => ({ ...p, color: colorOr(p.color, '#f5c842'), ...(p.emissive !== undefined ? { emissive: colorOr(p.emissive, undefined) } : {}) })),
    };
  } else if (mode === 'sticker_2d' || mode === 'glb_3d') {
    const key = mode === 'sticker_2d' ? 'sticker' : 'glb';
    const src = raw[key];
    if (!isObject(src)) return null;
    const pick = ['dataUrl', 'url', 'assetId'].find((k) => typeof src[k] === 'string' && src[k].trim() !== '');
    if (!pick) return null;
    spec[key] = { [pick]: src[pick].trim() };
  } else {
    return null;
  }
  return spec;
}

function communityPayload(item, code) {
  const spec = cleanCommunitySpec(item?.spec ?? item?.communitySpec ?? item?.accessory ?? item);
  if (!spec) return null;
  const rawId = typeof item.id === 'string' && item.id.trim() ? item.id.trim() : code.toLowerCase();
  return {
    slot: spec.slot,
    accessoryId: `community:${communityId(rawId)}`,
    name: cut(item.name ?? item.title, 32, '社区饰品'),
    color: spec.defaultColor,
    accent: spec.defaultAccent,
    dimensions: communityDims(spec),
    ...(spec.transform ? { transform: spec.transform } : {}),
    shortCode: code,
    communitySpec: spec,
  };
}

// Whether a community accessory's picture or model is usable (a data URL after localizing).
function specAvailable(spec) {
  if (spec.mode === 'procedural_3d') return true;
  const src = spec.sticker ?? spec.glb;
  return typeof src?.dataUrl === 'string' && src.dataUrl.startsWith('data:');
}

async function localizeSpec(spec, base, fetchImpl) {
  const key = spec.mode === 'sticker_2d' ? 'sticker' : spec.mode === 'glb_3d' ? 'glb' : null;
  if (!key) return spec;
  const src = spec[key];
  const value = src.dataUrl ?? src.url ?? src.assetId;
  const local = await localAsset(value, base, { model: key === 'glb', fetchImpl });
  return { ...spec, [key]: typeof local === 'string' && local.startsWith('data:') ? { dataUrl: local } : src };
}

// {ok: true, payload} or {ok: false, error}; null when the text is not an accessory code.
export async function resolveAccessoryCode(text, baseUrl, { fetchImpl } = {}) {
  const t = String(text ?? '').trim();
  if (!isAccessoryCode(t) || t.length > CAPS.pasted) return null;
  const base = plazaBase(baseUrl);
  if (/^ZQA1-/i.test(t)) {
    const bytes = base64UrlToBytes(t.slice(5));
    let json = null;
    try {
      if (bytes && bytes.length <= CAPS.inflated) json = JSON.parse(fromUtf8.decode(bytes));
    } catch {
      json = null;
    }
    if (!isObject(json)) return { ok: false, error: 'ZQA1 饰品码解析失败，请确认已完整复制' };
    if (!SLOTS.includes(json.slot)) return { ok: false, error: '饰品码槽位无效' };
    const id = typeof json.accessoryId === 'string' && json.accessoryId.trim() ? json.accessoryId.trim() : typeof json.id === 'string' ? json.id.trim() : '';
    if (!id) return { ok: false, error: '饰品码缺少饰品 ID' };
    const known = ACCESSORY_CODES.find((e) => e.id === id);
    const dims = Array.isArray(json.dimensions) ? json.dimensions.filter((d) => d === '2d' || d === '3d') : [];
    const payload = {
      slot: json.slot,
      accessoryId: cut(id, 80),
      name: cut(json.name, 32, known?.name ?? '自定义饰品'),
      color: colorOr(json.color, known?.color ?? null),
      accent: colorOr(json.accent, known?.accent ?? null),
      dimensions: dims.length ? [...new Set(dims)] : known ? [...known.dimensions] : ['3d', '2d'],
    };
    const tr = cleanTransform(json.transform);
    if (tr) payload.transform = tr;
    return { ok: true, payload };
  }
  const code = t.toUpperCase();
  const byCode = ACCESSORY_CODES.find((e) => e.code === code);
  const byId = byCode ?? ACCESSORY_CODES.find((e) => e.id === t.slice(t.indexOf('-') + 1).toLowerCase());
  if (byId) return { ok: true, payload: payloadOfEntry(byId) };
  if (!/^[A-Za-z0-9_-]{1,64}$/.test(t)) return { ok: false, error: `未找到饰品码「${cut(t, 40)}」，请确认已在皮肤广场饰品库复制最新饰品码` };
  let network = false;
  for (const path of ['/api/v1/accessories/code/', '/api/skins/code/']) {
    try {
      const answer = await fetchJson(`${base}${path}${encodeURIComponent(code)}`, { timeoutMs: 10000, fetchImpl });
      const item = answer?.item ?? answer?.accessory ?? answer;
      const payload = isObject(item) ? communityPayload(item, code) : null;
      if (payload) {
        payload.communitySpec = await localizeSpec(payload.communitySpec, base, fetchImpl);
        if (specAvailable(payload.communitySpec)) return { ok: true, payload };
      }
    } catch (e) {
      if (!(e instanceof PlazaHttpError && e.status === 404)) network = true;
    }
  }
  if (network) return { ok: false, error: `无法连接皮肤广场拉取饰品「${code}」，请检查网络后重试` };
  return { ok: false, error: `未找到饰品码「${code}」，请确认已在皮肤广场饰品库复制最新饰品码` };
}

// ---------------------------------------------------------------- thumbnail keys

export function thumbKey(text) {
  return String(text).toLowerCase().replace(/[^a-z0-9_-]/g, '').slice(0, 96);
}

const colorPart = (c) => (typeof c === 'string' && c.replace(/[^a-z0-9]/gi, '') ? c.replace(/[^a-z0-9]/gi, '').toLowerCase() : 'def');

export const catThumbKey = (dim, id) => thumbKey(`cat-${dim}-${id}`);
export const accessoryThumbKey = (id, color, accent) => thumbKey(`acc-3d-${id}-${colorPart(color)}-${colorPart(accent)}`);
export const customThumbKey = (id) => thumbKey(`acc-custom-${id}`);
