// The hand-over film's sprite atlases: their logical paths, the codecs of their JSON documents
// (delta-coded outline strokes, base64 pose lists, the seat warp's 16-bit offsets), and the cache
// that loads a breed's sheets once for every film that needs them (reference counted; a sheet no
// film holds is dropped). The generator (web/render-handover.mjs) writes what these read.

export const HANDOVER_DIR = 'media/handover/';
export const HANDOVER_YOWL = 'handover-yowl';
// The breeds the film can draw, in the order the shared sheets keep their columns.
export const FILM_BREEDS = Object.freeze(['black', 'siamese', 'ragdoll', 'orange-tabby', 'calico', 'tuxedo']);
export const KEYED_BREEDS = Object.freeze(['calico', 'orange-tabby', 'tuxedo']);
// Head angles of the accessory sheet, in degrees.
export const GEAR_ANGLES = Object.freeze([-45, -42, -36, -30, -24, -18, -12, -6, 0, 6, 12, 18, 24, 30, 36, 42, 45]);
export const GEAR_COLS = 5;
export const GEAR_PARTS = Object.freeze(['headset', 'back', 'band', 'bell']);
export const BAND_TINTS = Object.freeze({ red: '#d9483b', blue: '#3d7cc9', pink: '#e57b98', green: '#4fa368' });
// Head yaws of the guest's head sheet.
export const HEAD_YAWS = Object.freeze([0, 6, 12, 18, 24, 30, 36, 42, 45]);
export const GUEST_CLIPS = Object.freeze(['walk', 'watch', 'extend', 'flinch', 'recover', 'lower', 'seat']);
export const WARP_COLS = 12;
export const WARP_ROWS = 11;

// Every path of the atlas set.
export function atlasPaths() {
  const out = ['seats/layout.json', ...FILM_BREEDS.map((b) => `seats/${b}.webp`), 'seats/coverage.webp', 'seats/tucked.webp',
    'accessories/layout.json', 'accessories/gear.webp',
    'guest-part/motion.json', ...['face', 'lids', 'lighting', 'neck'].map((n) => `guest-part/${n}.webp`),
    'cast-guest/head-layout.json', 'cast-guest/seat-warp.json',
    'cast-resident/poses.json', 'cast-resident/ruff.json', 'cast-resident/coverage.webp', 'cast-resident/ruff.webp',
    ...FILM_BREEDS.map((b) => `cast-resident/${b}.webp`), 'resident-part/motion.json', 'resident-part/motion.webp'];
  for (const b of FILM_BREEDS) out.push(...guestPaths(b));
  return out;
}
function guestPaths(b) {
  return [`cast-guest/${b}/coat.json`, `cast-guest/${b}/face.json`, `cast-guest/${b}/coat.webp`, `cast-guest/${b}/eyes.webp`,
    `cast-guest/${b}/face.webp`, ...(KEYED_BREEDS.includes(b) ? [`cast-guest/${b}/coat-keys.webp`] : [])];
}
// What one film needs: the shared documents and sheets, the resident's and the guest's.
export function filmPaths(resident, guest, { gear = false } = {}) {
  const shared = ['seats/layout.json', 'seats/coverage.webp', 'seats/tucked.webp', 'guest-part/motion.json', 'guest-part/lids.webp',
    'guest-part/lighting.webp', 'cast-guest/head-layout.json', 'cast-guest/seat-warp.json', 'cast-resident/poses.json',
    'cast-resident/ruff.json', 'cast-resident/ruff.webp', 'resident-part/motion.json', 'resident-part/motion.webp'];
  return [...shared, `seats/${guest}.webp`, `cast-resident/${resident}.webp`, ...guestPaths(guest),
    ...(gear ? ['accessories/layout.json', 'accessories/gear.webp'] : [])];
}

// ----- codecs -----
// Outline strokes: each character minus 64 is a signed step (-30..+62); "!" and two letters
// ("A".."Z", "a".."z", 52 each) give a larger one: (i * 52 + j) - 1352. Steps alternate x and y.
const LETTERS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';
export function encodeStroke(points) {
  let out = ''; let px = 0; let py = 0;
  const step = (d) => {
    if (d >= -30 && d <= 62 && d !== -31) { out += String.fromCharCode(64 + d); return; }
    const v = d + 1352;
    if (v < 0 || v >= 52 * 52) throw new RangeError(`stroke step ${d} out of range`);
    out += '!' + LETTERS[Math.floor(v / 52)] + LETTERS[v % 52];
  };
  for (const [x, y] of points) { step(Math.round(x) - px); step(Math.round(y) - py); px = Math.round(x); py = Math.round(y); }
  return out;
}
export function decodeStroke(text) {
  const steps = [];
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (c === '!') {
      const a = LETTERS.indexOf(text[i + 1]); const b = LETTERS.indexOf(text[i + 2]);
      if (a < 0 || b < 0) throw new SyntaxError(`bad long step at ${i}`);
      steps.push(a * 52 + b - 1352); i += 2;
    } else {
      const d = c.charCodeAt(0) - 64;
      if (d < -30 || d > 62) throw new SyntaxError(`bad step "${c}" at ${i}`);
      steps.push(d);
    }
  }
  if (steps.length % 2) throw new SyntaxError('stroke has an odd number of steps');
  const pts = []; let x = 0; let y = 0;
  for (let i = 0; i < steps.length; i += 2) { x += steps[i]; y += steps[i + 1]; pts.push([x, y]); }
  return pts;
}

const B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
export function bytesToBase64(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | ((bytes[i + 1] ?? 0) << 8) | (bytes[i + 2] ?? 0);
    s += B64[(n >> 18) & 63] + B64[(n >> 12) & 63] + (i + 1 < bytes.length ? B64[(n >> 6) & 63] : '=') + (i + 2 < bytes.length ? B64[n & 63] : '=');
  }
  return s;
}
export function base64ToBytes(text) {
  const clean = String(text).replace(/=+$/, '');
  if (/[^A-Za-z0-9+/]/.test(clean)) throw new SyntaxError('not base64');
  const out = new Uint8Array(Math.floor(clean.length * 3 / 4));
  let o = 0;
  for (let i = 0; i < clean.length; i += 4) {
    const n = [0, 1, 2, 3].reduce((acc, k) => (acc << 6) | (i + k < clean.length ? B64.indexOf(clean[i + k]) : 0), 0);
    for (let k = 0; k < 3 && o < out.length; k += 1) out[o++] = (n >> (16 - 8 * k)) & 255;
  }
  return out;
}
// A pose list: one byte per frame (a cell index).
export const encodePoses = (cells) => bytesToBase64(Uint8Array.from(cells));
export const decodePoses = (text) => [...base64ToBytes(text)];
// Little-endian signed 16-bit values.
export function encodeInt16(values) {
  const b = new Uint8Array(values.length * 2); const v = new DataView(b.buffer);
  values.forEach((x, i) => v.setInt16(i * 2, x, true));
  return bytesToBase64(b);
}
export function decodeInt16(text) {
  const b = base64ToBytes(text); const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  return Array.from({ length: b.length >> 1 }, (_, i) => v.getInt16(i * 2, true));
}
// The seat warp: per grid point an (dx, dy) offset in tenths of a logical unit.
export function decodeWarp(doc) {
  const cols = Number(doc?.cols); const rows = Number(doc?.rows);
  if (cols !== WARP_COLS || rows !== WARP_ROWS) throw new SyntaxError(`warp grid ${cols} x ${rows}`);
  const d = decodeInt16(doc.delta);
  if (d.length !== cols * rows * 2) throw new SyntaxError(`warp has ${d.length} values`);
  return { cols, rows, first: Number(doc.first) || 0, offsets: Array.from({ length: cols * rows }, (_, i) => [d[2 * i] / 10, d[2 * i + 1] / 10]) };
}

// ----- loading -----
// Decodes an image's bytes (WebP) into something drawImage takes.
export async function decodeImage(path, blob) {
  let img;
  try { img = await createImageBitmap(blob); } catch { throw new Error(`Failed to load handover image: ${path}`); }
  if (!img || !(img.width > 0) || !(img.height > 0)) throw new Error(`Decoded handover image has zero dimensions: ${path}`);
  return img;
}
// decode(path, blob): how a sheet's bytes become a bitmap (by default on the page's thread).
export function webLoader(baseUrl = HANDOVER_DIR, fetchFn = (...a) => globalThis.fetch(...a), decode = decodeImage) {
  return async (path) => {
    let res;
    try { res = await fetchFn(baseUrl + path); } catch { res = null; }
    if (path.endsWith('.json')) {
      if (!res?.ok) throw new Error(`Failed to load handover document: ${path}`);
      return res.json();
    }
    if (!res?.ok) throw new Error(`Failed to load handover image: ${path}`);
    return decode(path, await res.blob());
  };
}

// Loaded atlases by path, each with the number of films holding it. A path whose count drops to 0
// is forgotten (an image bitmap is closed).
export class AtlasCache {
  constructor(load) { this.load = load; this.entries = new Map(); }
  // Resolves to {path: content} once every path is loaded; a failure releases what it took.
  async acquire(paths) {
    const list = [...new Set(paths)];
    for (const p of list) {
      let e = this.entries.get(p);
      if (!e) { e = { refs: 0, value: null, promise: null }; this.entries.set(p, e); e.promise = Promise.resolve().then(() => this.load(p)).then((v) => { e.value = v; return v; }); }
      e.refs += 1;
    }
    try {
      const values = await Promise.all(list.map((p) => this.entries.get(p).promise));
      return { paths: list, docs: Object.fromEntries(list.map((p, i) => [p, values[i]])) };
    } catch (err) {
      this.release(list);
      throw err;
    }
  }
  release(paths) {
    for (const p of new Set(paths)) {
      const e = this.entries.get(p);
      if (!e) continue;
      e.refs -= 1;
      if (e.refs <= 0) { this.entries.delete(p); try { e.value?.close?.(); } catch { /* gone */ } }
    }
  }
  refCount() { let n = 0; for (const e of this.entries.values()) n += e.refs; return n; }
  // Decoded pixels held, in bytes (4 per pixel).
  bytes() { let n = 0; for (const [p, e] of this.entries) if (!p.endsWith('.json') && e.value?.width) n += e.value.width * e.value.height * 4; return n; }
}
