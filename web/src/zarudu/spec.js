// The 2.5D cat's skin document (".pimbrel", format version 1 and 2): its constants, validation,
// resolving into what the renderer draws, the clean export and the app version a skin needs.
// Pure: no DOM, no timers; runs in the page and in node.
import { KB_THEMES, DEFAULT_KB_THEME } from './kbThemes.js';

export const FORMAT_VERSION_MAX = 2;
// Whole documents past this are refused before they are parsed.
export const MAX_DOCUMENT_BYTES = 16 * 1024 * 1024;
export const MAX_NAME = 40;
export const MAX_REGIONS = 64;
export const MAX_ANCHORS = 128;
export const MAX_MARKS = 1024;
export const MAX_MARKS_V1 = 256;
export const MAX_MARK_POINTS = 512;
export const MAX_DECORATIONS = 8;
export const MAX_STICKER_BYTES = 1024 * 1024;
export const MAX_STICKER_SIDE = 1024;
export const MAX_TEXTURE_BYTES = 512 * 1024;
export const MAX_TEXTURE_SIDE = 512;
export const COORD_LIMIT = 400;
export const FLATTEN_STEPS = 16;
export const BASE_APP_VERSION = '1.4.0';
export const UNNAMED = '未命名皮肤';
export const EXPORT_NAME = '我的小猫';
export const DEFAULT_BODY = '#161618';
const DEFAULT_PUPIL = '#0E0E10';

export const PALETTE_KEYS = Object.freeze(['body', 'headBody', 'bodyShade', 'belly', 'legs', 'paws', 'pawPads', 'hindLeg', 'hindPaw',
  'earOuter', 'earInner', 'nose', 'mouth', 'iris', 'irisLeft', 'irisRight', 'pupil', 'pupilLeft', 'pupilRight', 'tail', 'tailTip',
  'stripes', 'whiskers', 'crease', 'outline', 'points', 'pointsMid']);

// key: [editor min, editor max, default, file min, file max]
export const SHAPE = Object.freeze({
  bodyWidth: [0.85, 1.35, 1, 0.85, 1.35], headScale: [0.9, 1.15, 1, 0.9, 1.15], cheekFullness: [0.85, 1.25, 1, 0.85, 1.25],
  neckWidth: [0.65, 1.4, 1, 0.65, 1.4], earSize: [0.8, 1.25, 1, 0.8, 1.25], earBaseWidth: [0.65, 1.4, 1, 0.65, 1.4],
  earPointiness: [0.5, 1.5, 1, 0.5, 1.5], earSpacing: [0.65, 1.35, 1, 0.6, 1.5], tailLength: [0.7, 1.3, 1, 0.7, 1.3],
  tailThickness: [0.7, 1.5, 1, 0.7, 1.5], tailRootY: [-14, 14, 0, -30, 30], armSpacing: [0.55, 1.6, 1, 0.5, 1.6],
  armRootY: [-18, 18, 0, -30, 30], armLength: [0.65, 1.45, 1, 0.6, 1.5], hindLegRootX: [-16, 16, 0, -24, 24],
  hindLegRootY: [-14, 14, 0, -24, 24], hindLegWidth: [0.7, 1.45, 1, 0.6, 1.6], hindLegReach: [0.75, 1.35, 1, 0.65, 1.5],
  pawStagger: [0, 1, 1, 0, 1],
});
export const SHAPE_KEYS = Object.freeze(Object.keys(SHAPE));
export const BUILDS = Object.freeze(['standard', 'sleek']);
export const HEAD_SURFACES = Object.freeze(['dome', 'plane']);
export const RENDER_STYLES = Object.freeze(['standard', 'douni', 'dazed', 'damiao', 'naimi', 'beagle']);
// Drawn by this renderer alone.
export const WEB_ONLY_STYLES = Object.freeze(['damiao', 'naimi']);
export const TYPING_STYLES = Object.freeze(['standard', 'douni']);
export const IDLE_LEGS = Object.freeze(['legs', 'chest']);
export const SPACES = Object.freeze(['head', 'skull', 'body', 'tail', 'leftEar', 'rightEar', 'leftArm', 'rightArm', 'hindLeg']);
export const MARK_KINDS = Object.freeze({ polygon: [3, MAX_MARK_POINTS], stroke: [2, MAX_MARK_POINTS] });
export const BRUSHES = Object.freeze(['round', 'soft', 'airbrush', 'smudge']);
export const ANCHORS = Object.freeze(['headTop', 'face', 'neck', 'tailTip']);
export const TEXTURE_OPTIONS = Object.freeze(['hideDefaultPupil', 'hideDefaultNose', 'hideDefaultMouth']);
// key: [texture side, x0, y0, x1, y1] in the part's own space.
export const PART_TEXTURES = Object.freeze({
  head: [384, -76, -66, 76, 66], body: [384, -72, -132, 72, 24], leftEar: [256, -75, -125, 75, 25], rightEar: [256, -75, -125, 75, 25],
  leftArm: [256, -8, -14, 122, 14], rightArm: [256, -8, -14, 122, 14], hindLeg: [256, -8, -14, 122, 14], tail: [256, -10, -10, 114, 10],
  leftIris: [128, -14, -13, 14, 13], rightIris: [128, -14, -13, 14, 13], leftHindPaw: [128, -1.1, -1.1, 1.1, 1.1],
  rightHindPaw: [128, -1.1, -1.1, 1.1, 1.1],
});
export const EYE_THEMES = Object.freeze({
  neonChartreuse: [201, 242, 64], siameseBlue: [176, 218, 242], warmAmber: [250, 194, 56], referenceHazel: [218, 178, 87],
  softAmber: [217, 173, 85], iceCyan: [115, 235, 245],
});
export { KB_THEMES, DEFAULT_KB_THEME };
// The pet page's built-in skins: id, label, eye theme, default keyboard theme.
export const BUILTIN_SKINS = Object.freeze([
  ['black', '经典黑猫', 'neonChartreuse', 'classicMilk'], ['orangeWhite', '暖橘白猫', 'warmAmber', 'classicMilk'],
  ['siamese', '挖煤暹罗', 'siameseBlue', 'retroCream'], ['mackerel-tabby', '复古虎斑', 'softAmber', 'retroCream'],
  ['shorthair', '美国短毛', 'referenceHazel', 'classicMilk'], ['ragdoll', '软萌布偶', 'siameseBlue', 'classicMilk'],
  ['calico', '甜美三花', 'warmAmber', 'retroCream'], ['tuxedo', '绅士奶牛', 'neonChartreuse', 'midnightHacker'],
  ['britishBlue', '胖脸英短', 'warmAmber', 'classicMilk'],
].map(([id, label, eyeTheme, kbTheme]) => Object.freeze({ id, label, eyeTheme, kbTheme })));

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const round2 = (v) => Math.round(v * 100) / 100;
const chars = (s) => [...s].length;
const coord = (v) => clamp(isNum(v) ? v : 0, -COORD_LIMIT, COORD_LIMIT);

// ----- colours -----
const HEX = /^#([0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;
export function isValidHex(v) { return typeof v === 'string' && HEX.test(v); }
// {r, g, b} 0..255 and a 0..1, or null.
export function parseHexColor(v) {
  if (!isValidHex(v)) return null;
  const n = (i) => parseInt(v.slice(i, i + 2), 16);
  return { r: n(1), g: n(3), b: n(5), a: v.length === 9 ? n(7) / 255 : 1 };
}
export function rgbaToCss(c, alpha = 1) {
  if (!c) return 'rgba(0, 0, 0, 0)';
  return `rgba(${Math.round(c.r)}, ${Math.round(c.g)}, ${Math.round(c.b)}, ${round2(clamp((c.a ?? 1) * alpha, 0, 1)) || 0})`;
}
export function rgbToHex(r, g, b) {
  return `#${[r, g, b].map((v) => clamp(Math.round(v), 0, 255).toString(16).padStart(2, '0')).join('').toUpperCase()}`;
}
// Relative luminance 0..1 of a colour (hex text or parsed).
export function luminance(c) {
  const p = typeof c === 'string' ? parseHexColor(c) : c;
  if (!p) return 0;
  return (0.2126 * p.r + 0.7152 * p.g + 0.0722 * p.b) / 255;
}
export function sameColor(a, b) {
  const p = typeof a === 'string' ? parseHexColor(a) : a; const q = typeof b === 'string' ? parseHexColor(b) : b;
  if (!p || !q) return false;
  return p.r === q.r && p.g === q.g && p.b === q.b && Math.abs((p.a ?? 1) - (q.a ?? 1)) < 1 / 255;
}
const rgba01 = (r, g, b, a) => ({ r: r * 255, g: g * 255, b: b * 255, a });
const withAlpha = (c, a) => ({ ...c, a: (c.a ?? 1) * a });

// ----- PNG (base64) -----
const PNG_SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];
const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) { let c = n; for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1; t[n] = c >>> 0; }
  return t;
})();
function crc32(bytes, start, end) {
  let c = 0xffffffff;
  for (let i = start; i < end; i += 1) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
// The base64 text of a PNG as the document may hold it: the data-URL prefix and whitespace go.
export function stripPngBase64(v) {
  if (typeof v !== 'string') return null;
  return v.replace(/^data:image\/png;base64,/, '').replace(/\s+/g, '');
}
// Bytes a base64 text decodes to, from its length alone.
export function base64ByteSize(b64) {
  const pad = b64.endsWith('==') ? 2 : b64.endsWith('=') ? 1 : 0;
  return Math.floor((b64.length * 3) / 4) - pad;
}
function decodeBase64(b64) {
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(b64) || b64.length % 4 !== 0) return null;
  try {
    const text = atob(b64);
    const out = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i += 1) out[i] = text.charCodeAt(i);
    return out;
  } catch { return null; }
}
// {b64, bytes, width, height} of a well-formed PNG, else null: the signature, IHDR first, every
// chunk's length and CRC, image data present and IEND last.
export function readPng(value) {
  const b64 = stripPngBase64(value);
  if (!b64) return null;
  const bytes = decodeBase64(b64);
  if (!bytes || bytes.length < 8 + 25 + 12) return null;
  for (let i = 0; i < 8; i += 1) if (bytes[i] !== PNG_SIGNATURE[i]) return null;
  const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 8; let width = 0; let height = 0; let first = true; let data = false;
  while (at + 12 <= bytes.length) {
    const len = dv.getUint32(at);
    const type = String.fromCharCode(bytes[at + 4], bytes[at + 5], bytes[at + 6], bytes[at + 7]);
    if (at + 12 + len > bytes.length) return null;
    if (crc32(bytes, at + 4, at + 8 + len) !== dv.getUint32(at + 8 + len)) return null;
    if (first) {
      if (type !== 'IHDR' || len !== 13) return null;
      width = dv.getUint32(at + 8); height = dv.getUint32(at + 12);
      if (!width || !height) return null;
      first = false;
    } else if (type === 'IDAT') data = true;
    else if (type === 'IEND') return data && at + 12 === bytes.length ? { b64, bytes: bytes.length, width, height } : null;
    at += 12 + len;
  }
  return null;
}

// ----- versions -----
export function compareVersions(a, b) {
  const pa = String(a ?? '').split('.').map((n) => parseInt(n, 10) || 0);
  const pb = String(b ?? '').split('.').map((n) => parseInt(n, 10) || 0);
  for (let i = 0; i < Math.max(pa.length, pb.length); i += 1) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0);
    if (d) return d < 0 ? -1 : 1;
  }
  return 0;
}
const VERSION_TEXT = /^\d+(\.\d+)*$/;

// ----- validation -----
function validatePalette(p) {
  if (!isObject(p)) return '缺少 palette 调色板';
  if (!isValidHex(p.body)) return 'palette.body 必须是 #RRGGBB 或 #RRGGBBAA';
  for (const key of PALETTE_KEYS) {
    if (key !== 'body' && p[key] !== undefined && !isValidHex(p[key])) return `palette.${key} 颜色格式无效 (${p[key]})`;
  }
  return null;
}
function validateShape(s) {
  if (s === undefined) return null;
  if (!isObject(s)) return 'shape.build 必须是 standard 或 sleek';
  if (s.build !== undefined && !BUILDS.includes(s.build)) return 'shape.build 必须是 standard 或 sleek';
  for (const key of SHAPE_KEYS) if (s[key] !== undefined && !isNum(s[key])) return `shape.${key} 必须是数字`;
  return null;
}
const shown = (item) => !(isObject(item) && item._hidden === true);
function validateRegions(list) {
  if (list === undefined) return null;
  if (!Array.isArray(list)) return 'regions 必须是数组';
  if (list.length > MAX_REGIONS) return `regions 最多 ${MAX_REGIONS} 个分区`;
  for (let i = 0; i < list.length; i += 1) {
    const r = list[i];
    if (!shown(r)) continue;
    if (!isObject(r) || !SPACES.includes(r.space)) return `regions[${i}].space 无效`;
    if (r.fill !== undefined && !isValidHex(r.fill)) return `regions[${i}].fill 颜色无效`;
    if (!Array.isArray(r.anchors) || r.anchors.length < 2 || r.anchors.length > MAX_ANCHORS) return `regions[${i}].anchors 需要 2-128 个锚点`;
    for (let k = 0; k < r.anchors.length; k += 1) {
      const a = r.anchors[k];
      if (!isObject(a) || !isNum(a.x) || !isNum(a.y)) return `regions[${i}].anchors[${k}] 缺少 x/y`;
    }
  }
  return null;
}
const isPoint = (p) => Array.isArray(p) && p.length >= 2 && isNum(p[0]) && isNum(p[1]);
function validateMarks(list, palette) {
  if (list === undefined) return null;
  if (!Array.isArray(list)) return 'marks 必须是数组';
  if (list.length > MAX_MARKS) return `marks 最多 ${MAX_MARKS} 条`;
  for (let i = 0; i < list.length; i += 1) {
    const m = list[i];
    if (!shown(m)) continue;
    if (!isObject(m) || !SPACES.includes(m.space)) return `marks[${i}].space 无效`;
    const range = Object.hasOwn(MARK_KINDS, m.kind) ? MARK_KINDS[m.kind] : null;
    if (!range) return `marks[${i}].kind 无效`;
    if (m.color !== undefined && !isValidHex(m.color)) return `marks[${i}].color 无效`;
    if (m.color === undefined && !isValidHex(palette.stripes)) return `marks[${i}] 缺少 color 且无 palette.stripes`;
    if (!Array.isArray(m.points) || m.points.length < range[0] || m.points.length > range[1] || !m.points.every(isPoint)) {
      return `marks[${i}].points 数量无效`;
    }
  }
  return null;
}
function validateDecorations(list) {
  if (list === undefined) return null;
  if (!Array.isArray(list)) return 'decorations 必须是数组';
  if (list.length > MAX_DECORATIONS) return `decorations 最多 ${MAX_DECORATIONS} 个贴纸`;
  for (let i = 0; i < list.length; i += 1) {
    const d = list[i];
    if (!isObject(d)) return `decorations[${i}] 必须是对象`;
    const b64 = stripPngBase64(d.png);
    if (b64 && base64ByteSize(b64) > MAX_STICKER_BYTES) return `decorations[${i}].png 超过 1 MB`;
    const png = readPng(d.png);
    if (!png) return `decorations[${i}].png 必须是 base64 编码的 PNG`;
    if (png.width > MAX_STICKER_SIDE || png.height > MAX_STICKER_SIDE) return `decorations[${i}].png 尺寸超过 1024×1024`;
    if (!ANCHORS.includes(d.anchor)) return `decorations[${i}].anchor 必须是 headTop / face / neck / tailTip 之一`;
    for (const f of ['offsetX', 'offsetY', 'scale', 'rotation']) if (d[f] !== undefined && !isNum(d[f])) return `decorations[${i}].${f} 必须是数字`;
  }
  return null;
}
function validateTextures(t, options) {
  if (t !== undefined) {
    if (!isObject(t)) return 'partTextures 必须是对象';
    for (const key of Object.keys(t)) {
      if (!Object.hasOwn(PART_TEXTURES, key)) continue;
      const b64 = stripPngBase64(t[key]);
      if (b64 && base64ByteSize(b64) > MAX_TEXTURE_BYTES) return `partTextures.${key} 超过 512 KB`;
      const png = readPng(t[key]);
      if (!png) return `partTextures.${key} 必须是 base64 编码的 PNG`;
      if (png.width > MAX_TEXTURE_SIDE || png.height > MAX_TEXTURE_SIDE) return `partTextures.${key} 尺寸超过 ${MAX_TEXTURE_SIDE}×${MAX_TEXTURE_SIDE}`;
    }
  }
  if (options !== undefined) {
    if (!isObject(options)) return 'partTextureOptions 必须是对象';
    for (const key of TEXTURE_OPTIONS) if (options[key] !== undefined && typeof options[key] !== 'boolean') return `partTextureOptions.${key} 必须是布尔值`;
  }
  return null;
}

// {ok, error}: the first rule the document breaks, in the documented order.
export function validateRawSkin(raw) {
  const fail = (error) => ({ ok: false, error });
  if (!isObject(raw)) return fail('皮肤文件最外层必须是 JSON 对象');
  if (!Number.isInteger(raw.formatVersion) || raw.formatVersion < 1) return fail('formatVersion 必须是正整数');
  if (raw.formatVersion > FORMAT_VERSION_MAX) return fail(`这个皮肤使用了更新的格式（formatVersion ${raw.formatVersion}），请刷新工坊页面`);
  if (raw.minAppVersion !== undefined && !(typeof raw.minAppVersion === 'string' && raw.minAppVersion.length <= 16 && VERSION_TEXT.test(raw.minAppVersion))) {
    return fail('minAppVersion 必须是形如 "1.5.3" 的版本号');
  }
  const name = typeof raw.name === 'string' ? raw.name.trim() : '';
  if (!name) return fail('皮肤名称 name 不能为空');
  if (chars(name) > MAX_NAME) return fail('皮肤名称不能超过 40 字');
  if (raw.author !== undefined && typeof raw.author !== 'string') return fail('author 必须是字符串');
  const error = validatePalette(raw.palette) ?? validateShape(raw.shape)
    ?? (raw.idleLegs !== undefined && !IDLE_LEGS.includes(raw.idleLegs) ? 'idleLegs 必须是 legs 或 chest' : null)
    ?? (raw.headSurface !== undefined && !HEAD_SURFACES.includes(raw.headSurface) ? 'headSurface 必须是 dome 或 plane' : null)
    ?? validateRegions(raw.regions) ?? validateMarks(raw.marks, raw.palette) ?? validateDecorations(raw.decorations)
    ?? validateTextures(raw.partTextures, raw.partTextureOptions);
  return error ? fail(error) : { ok: true, error: null };
}

// A document's text, capped before it is parsed: {ok, raw} or {ok: false, error}.
export function parseSkinText(text) {
  if (typeof text !== 'string') return { ok: false, error: '皮肤文件最外层必须是 JSON 对象' };
  if (text.length > MAX_DOCUMENT_BYTES || new TextEncoder().encode(text).length > MAX_DOCUMENT_BYTES) {
    return { ok: false, error: '皮肤文件超过 16 MB' };
  }
  let raw;
  try { raw = JSON.parse(text.replace(/^\uFEFF/, '')); } catch { return { ok: false, error: '皮肤文件不是有效的 JSON' }; }
  const v = validateRawSkin(raw);
  return v.ok ? { ok: true, raw } : { ok: false, error: v.error };
}

// ----- geometry -----
// The closed outline through the anchors: a cubic from each anchor's out-handle to the next
// anchor's in-handle, FLATTEN_STEPS points per segment.
export function flattenRegion(anchors, steps = FLATTEN_STEPS) {
  const pts = [];
  const n = anchors?.length ?? 0;
  if (n < 2) return pts;
  for (let i = 0; i < n; i += 1) {
    const a = anchors[i]; const b = anchors[(i + 1) % n];
    const p0 = [a.x, a.y]; const p1 = [a.outX ?? a.x, a.outY ?? a.y]; const p2 = [b.inX ?? b.x, b.inY ?? b.y]; const p3 = [b.x, b.y];
    for (let s = 0; s < steps; s += 1) pts.push(cubic(p0, p1, p2, p3, s / steps));
  }
  return pts;
}
// An open stroke's points smoothed through their midpoints (quadratic pieces), for drawing.
export function flattenOpen(points, steps = 4) {
  if (!points || points.length < 3) return (points ?? []).map((p) => [p[0], p[1]]);
  const out = [[points[0][0], points[0][1]]];
  for (let i = 1; i < points.length - 1; i += 1) {
    const a = mid(points[i - 1], points[i]); const c = mid(points[i], points[i + 1]); const b = points[i];
    for (let s = 1; s <= steps; s += 1) {
      const t = s / steps; const u = 1 - t;
      out.push([u * u * a[0] + 2 * u * t * b[0] + t * t * c[0], u * u * a[1] + 2 * u * t * b[1] + t * t * c[1]]);
    }
  }
  const last = points[points.length - 1];
  out.push([last[0], last[1]]);
  return out;
}
const mid = (a, b) => [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];
function cubic(p0, p1, p2, p3, t) {
  const u = 1 - t;
  const w = [u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t];
  return [w[0] * p0[0] + w[1] * p1[0] + w[2] * p2[0] + w[3] * p3[0], w[0] * p0[1] + w[1] * p1[1] + w[2] * p2[1] + w[3] * p3[1]];
}
export function pointInPolygon(x, y, poly) {
  let inside = false;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i, i += 1) {
    const [xi, yi] = poly[i]; const [xj, yj] = poly[j];
    if ((yi > y) !== (yj > y) && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}
// Which side of the centre line a point is on; the centre line itself counts as the right side.
export function pickSplitSide(x) { return x < 0 ? 'left' : 'right'; }
// The points of a flattened outline split by side of the centre line.
export function splitSides(points) {
  const sides = { left: [], right: [] };
  for (const p of points ?? []) sides[pickSplitSide(p[0])].push(p);
  return sides;
}
// The side of the jaw a head point turns with: the head's yaw squeezes the far side.
export function jawSide(x, yaw) {
  const side = pickSplitSide(x);
  if (!yaw) return { side, near: true };
  return { side, near: (side === 'left') === (yaw < 0) };
}

// ----- mirroring -----
const SWAP = { leftEar: 'rightEar', rightEar: 'leftEar', leftArm: 'rightArm', rightArm: 'leftArm' };
export function canMirror(space) { return SPACES.includes(space) && space !== 'tail'; }
// Anchors reflected across x = 0, in reverse order so the outline keeps its winding; each
// anchor's handles swap roles.
export function mirrorAnchors(anchors) {
  return [...anchors].reverse().map((a) => {
    const m = { x: -a.x, y: a.y };
    if (a.outX !== undefined || a.outY !== undefined) { m.inX = -(a.outX ?? a.x); m.inY = a.outY ?? a.y; }
    if (a.inX !== undefined || a.inY !== undefined) { m.outX = -(a.inX ?? a.x); m.outY = a.inY ?? a.y; }
    return m;
  });
}
// The mirror image of a region: paired parts swap spaces, the others reflect; null for the tail.
export function mirrorRegion(region) {
  if (!canMirror(region?.space)) return null;
  if (SWAP[region.space]) return { ...region, space: SWAP[region.space], anchors: region.anchors.map((a) => ({ ...a })) };
  return { ...region, anchors: mirrorAnchors(region.anchors) };
}
export function mirrorMark(mark) {
  if (!canMirror(mark?.space)) return null;
  if (SWAP[mark.space]) return { ...mark, space: SWAP[mark.space], points: mark.points.map((p) => [p[0], p[1]]) };
  return { ...mark, points: mark.points.map((p) => [-p[0], p[1]]) };
}

// ----- the legacy skull space -----
const DOME_RX = 46; const DOME_RY = 40;
const SKULL_PUSH = 1 / Math.cos(0.5);
export function countSkullItems(raw) {
  const n = (list) => (Array.isArray(list) ? list.filter((it) => isObject(it) && it.space === 'skull').length : 0);
  return n(raw?.regions) + n(raw?.marks);
}
// "skull" items become "head" ones; region anchors outside the dome rim are pushed outward by
// 1/cos(0.5), handles with them; marks are only relabelled.
export function migrateSkullToHead(raw) {
  if (!isObject(raw) || countSkullItems(raw) === 0) return raw;
  const push = (a) => {
    if (!((a.x / DOME_RX) ** 2 + (a.y / DOME_RY) ** 2 > 1)) return { ...a };
    const m = { ...a, x: a.x * SKULL_PUSH, y: a.y * SKULL_PUSH };
    for (const [hx, hy] of [['inX', 'inY'], ['outX', 'outY']]) {
      if (isNum(a[hx])) m[hx] = a[hx] * SKULL_PUSH;
      if (isNum(a[hy])) m[hy] = a[hy] * SKULL_PUSH;
    }
    return m;
  };
  const out = { ...raw };
  if (Array.isArray(raw.regions)) {
    out.regions = raw.regions.map((r) => (isObject(r) && r.space === 'skull' && Array.isArray(r.anchors)
      ? { ...r, space: 'head', anchors: r.anchors.map((a) => (isObject(a) ? push(a) : a)) } : r));
  }
  if (Array.isArray(raw.marks)) out.marks = raw.marks.map((m) => (isObject(m) && m.space === 'skull' ? { ...m, space: 'head' } : m));
  return out;
}

// ----- resolving -----
// The palette with every derived entry filled in, as hex texts (the whiskers and crease as parsed
// colours, since their alpha is part of them).
export function resolvePalette(p) {
  const src = isObject(p) ? p : {};
  const out = {};
  for (const key of PALETTE_KEYS) if (isValidHex(src[key])) out[key] = src[key];
  out.body ??= DEFAULT_BODY;
  out.headBody ??= out.body;
  out.legs ??= out.body;
  out.paws ??= out.points ?? out.legs;
  out.hindLeg ??= out.legs;
  out.hindPaw ??= out.paws;
  out.pupil ??= DEFAULT_PUPIL;
  if (out.iris) { out.irisLeft ??= out.iris; out.irisRight ??= out.iris; }
  out.pupilLeft ??= out.pupil; out.pupilRight ??= out.pupil;
  out.earOuter ??= out.points ?? out.legs;
  out.tail ??= out.earOuter;
  if (out.points && !out.pointsMid) {
    const a = parseHexColor(out.points); const b = parseHexColor(out.body);
    out.pointsMid = rgbToHex((a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2);
  }
  const dark = luminance(out.body) < 0.45;
  const given = (key) => (isValidHex(src[key]) ? parseHexColor(src[key]) : null);
  out.whiskersColor = given('whiskers') ?? (dark ? rgba01(0.88, 0.9, 0.92, 0.68) : withAlpha(parseHexColor('#8D8170'), 0.68));
  out.creaseColor = given('crease') ?? (dark ? rgba01(0.82, 0.92, 0.89, 0.76) : withAlpha(parseHexColor('#8B8171'), 0.6));
  out.dark = dark;
  return out;
}
function resolveShape(s) {
  const src = isObject(s) ? s : {};
  const out = { build: BUILDS.includes(src.build) ? src.build : 'standard' };
  for (const key of SHAPE_KEYS) {
    const [, , def, lo, hi] = SHAPE[key];
    out[key] = isNum(src[key]) ? clamp(src[key], lo, hi) : def;
  }
  return out;
}
const pick = (v, list, def) => (list.includes(v) ? v : def);

// What the renderer draws from any document: damaged items are dropped, numbers clamped, legacy
// skull items moved to the head.
export function resolveSkin(input) {
  const raw = migrateSkullToHead(isObject(input) ? input : {});
  const palette = resolvePalette(raw.palette);
  const stripes = palette.stripes ? parseHexColor(palette.stripes) : null;
  const regions = [];
  for (const r of Array.isArray(raw.regions) ? raw.regions.slice(0, MAX_REGIONS) : []) {
    if (!isObject(r) || !shown(r) || !SPACES.includes(r.space) || !Array.isArray(r.anchors)) continue;
    const anchors = r.anchors.slice(0, MAX_ANCHORS).filter((a) => isObject(a) && isNum(a.x) && isNum(a.y)).map((a) => {
      const m = { x: coord(a.x), y: coord(a.y) };
      for (const k of ['inX', 'inY', 'outX', 'outY']) if (isNum(a[k])) m[k] = coord(a[k]);
      return m;
    });
    if (anchors.length < 2) continue;
    const alpha = isNum(r.alpha) ? clamp(r.alpha, 0, 1) : 1;
    regions.push({ space: r.space, fill: withAlpha(parseHexColor(r.fill) ?? { r: 255, g: 255, b: 255, a: 1 }, alpha), anchors,
      points: flattenRegion(anchors) });
  }
  const marks = [];
  for (const m of Array.isArray(raw.marks) ? raw.marks.slice(0, MAX_MARKS) : []) {
    if (!isObject(m) || !shown(m) || !SPACES.includes(m.space) || !Object.hasOwn(MARK_KINDS, m.kind) || !Array.isArray(m.points)) continue;
    const points = m.points.slice(0, MAX_MARK_POINTS).filter(isPoint).map((p) => [coord(p[0]), coord(p[1])]);
    if (points.length < MARK_KINDS[m.kind][0]) continue;
    const alpha = isNum(m.alpha) ? clamp(m.alpha, 0, 1) : 1;
    const color = parseHexColor(m.color) ?? stripes ?? rgba01(0.2, 0.2, 0.2, 1);
    const brush = pick(m.brush, BRUSHES, 'round');
    marks.push({ space: m.space, kind: m.kind, color: withAlpha(color, alpha), points,
      width: isNum(m.width) ? clamp(m.width, 0.2, 24) : 2, brush, softness: isNum(m.softness) ? clamp(m.softness, 0, 1) : 0.65 });
  }
  const partGradients = {};
  if (isObject(raw.partGradients)) {
    for (const [space, g] of Object.entries(raw.partGradients)) {
      if (!SPACES.includes(space) || !isObject(g) || !isValidHex(g.from) || !isValidHex(g.to)) continue;
      partGradients[space] = { from: g.from, to: g.to, stop: isNum(g.stop) ? clamp(g.stop, 0.1, 0.9) : 0.5 };
    }
  }
  const decorations = [];
  for (const d of Array.isArray(raw.decorations) ? raw.decorations.slice(0, MAX_DECORATIONS) : []) {
    if (!isObject(d) || !ANCHORS.includes(d.anchor)) continue;
    const png = readPng(d.png);
    if (!png || png.bytes > MAX_STICKER_BYTES || png.width > MAX_STICKER_SIDE || png.height > MAX_STICKER_SIDE) continue;
    decorations.push({ png: png.b64, width: png.width, height: png.height, anchor: d.anchor,
      offsetX: isNum(d.offsetX) ? clamp(d.offsetX, -120, 120) : 0, offsetY: isNum(d.offsetY) ? clamp(d.offsetY, -120, 120) : 0,
      scale: isNum(d.scale) ? clamp(d.scale, 0.05, 4) : 1, rotation: isNum(d.rotation) ? clamp(d.rotation, -180, 180) : 0 });
  }
  const partTextures = {};
  if (isObject(raw.partTextures)) {
    for (const [key, v] of Object.entries(raw.partTextures)) {
      if (!Object.hasOwn(PART_TEXTURES, key)) continue;
      const png = readPng(v);
      if (png && png.bytes <= MAX_TEXTURE_BYTES && png.width <= MAX_TEXTURE_SIDE && png.height <= MAX_TEXTURE_SIDE) partTextures[key] = png.b64;
    }
  }
  const partTextureOptions = {};
  if (isObject(raw.partTextureOptions)) for (const k of TEXTURE_OPTIONS) partTextureOptions[k] = raw.partTextureOptions[k] === true;
  const name = typeof raw.name === 'string' && raw.name.trim() ? [...raw.name.trim()].slice(0, MAX_NAME).join('') : UNNAMED;
  return {
    formatVersion: Number.isInteger(raw.formatVersion) ? clamp(raw.formatVersion, 1, FORMAT_VERSION_MAX) : 1,
    name, author: typeof raw.author === 'string' ? [...raw.author.trim()].slice(0, MAX_NAME).join('') : '',
    palette, shape: resolveShape(raw.shape), headSurface: pick(raw.headSurface, HEAD_SURFACES, 'dome'),
    renderStyle: pick(raw.renderStyle, RENDER_STYLES, 'standard'), typingStyle: pick(raw.typingStyle, TYPING_STYLES, 'standard'),
    idleLegs: pick(raw.idleLegs, IDLE_LEGS, 'legs'), regions, marks, partGradients, decorations, partTextures, partTextureOptions,
    colorPoint: Boolean(palette.points),
  };
}

// ----- the app version a skin needs -----
const FALLBACK_OF = { headBody: 'body', hindLeg: 'legs', hindPaw: 'paws', irisLeft: 'iris', irisRight: 'iris', pupilLeft: 'pupil', pupilRight: 'pupil' };
const ARM_SPACES = ['leftArm', 'rightArm'];
// {version, reasons, webOnly}: the highest version among the features the document uses.
export function requiredAppVersion(raw) {
  const src = isObject(raw) ? raw : {};
  let version = BASE_APP_VERSION;
  const reasons = [];
  const need = (v, why) => { reasons.push(`${why} ${v}`); if (compareVersions(v, version) > 0) version = v; };
  if (src.renderStyle === 'douni') need('1.4.1', 'renderStyle douni');
  if (src.typingStyle !== undefined && TYPING_STYLES.includes(src.typingStyle)) need('1.4.1', 'typingStyle');
  if (src.renderStyle === 'dazed') need('1.4.4', 'renderStyle dazed');
  if (src.renderStyle === 'beagle') need('1.5.0', 'renderStyle beagle');
  const shape = isObject(src.shape) ? src.shape : {};
  const differs = (key) => isNum(shape[key]) && Math.abs(shape[key] - SHAPE[key][2]) > 0.004;
  for (const key of ['earBaseWidth', 'neckWidth']) if (differs(key)) need('1.4.4', `shape.${key}`);
  for (const key of ['armLength', 'armRootY', 'armSpacing', 'earSpacing', 'tailRootY']) if (differs(key)) need('1.4.5', `shape.${key}`);
  for (const key of ['hindLegRootX', 'hindLegRootY', 'hindLegWidth', 'hindLegReach']) if (differs(key)) need('1.4.6', `shape.${key}`);
  const items = [...(Array.isArray(src.regions) ? src.regions : []), ...(Array.isArray(src.marks) ? src.marks : [])].filter((it) => isObject(it) && shown(it));
  if (items.some((it) => ARM_SPACES.includes(it.space))) need('1.4.4', 'arm layers');
  if (items.some((it) => it.space === 'hindLeg')) need('1.4.5', 'hind-leg layers');
  const p = isObject(src.palette) ? src.palette : {};
  if (isValidHex(p.pupil) && !sameColor(p.pupil, DEFAULT_PUPIL)) need('1.4.5', 'palette.pupil');
  const resolved = resolvePalette({ ...p, headBody: undefined, hindLeg: undefined, hindPaw: undefined, irisLeft: undefined, irisRight: undefined,
    pupilLeft: undefined, pupilRight: undefined });
  for (const [key, from] of Object.entries(FALLBACK_OF)) {
    if (isValidHex(p[key]) && !sameColor(p[key], resolved[from] ?? '')) need('1.4.5', `palette.${key}`);
  }
  const grads = isObject(src.partGradients) ? Object.values(src.partGradients).filter((g) => isObject(g) && isValidHex(g.from) && isValidHex(g.to)) : [];
  if (grads.length) need('1.4.5', 'partGradients');
  if (grads.some((g) => isNum(g.stop) && Math.abs(g.stop - 0.5) > 0.004)) need('1.4.6', 'partGradients stop');
  const marks = Array.isArray(src.marks) ? src.marks.filter((m) => isObject(m) && shown(m)) : [];
  if (marks.some((m) => m.kind === 'stroke' && BRUSHES.includes(m.brush) && m.brush !== 'round')) need('1.4.8', 'brushes');
  if (marks.length > MAX_MARKS_V1) need('1.5.3', 'marks over 256');
  const textures = isObject(src.partTextures) && Object.keys(src.partTextures).some((k) => Object.hasOwn(PART_TEXTURES, k));
  const options = isObject(src.partTextureOptions) && TEXTURE_OPTIONS.some((k) => src.partTextureOptions[k] === true);
  if (textures || options) need('1.6.0', 'partTextures');
  return { version, reasons, webOnly: WEB_ONLY_STYLES.includes(src.renderStyle) };
}

// ----- export -----
const upper = (hex) => hex.toUpperCase();
function exportAnchor(a) {
  const out = { x: round2(coord(a.x)), y: round2(coord(a.y)) };
  const far = (hx, hy) => isNum(a[hx]) && isNum(a[hy]) && Math.hypot(a[hx] - a.x, a[hy] - a.y) > 0.05;
  if (far('inX', 'inY')) { out.inX = round2(coord(a.inX)); out.inY = round2(coord(a.inY)); }
  if (far('outX', 'outY')) { out.outX = round2(coord(a.outX)); out.outY = round2(coord(a.outY)); }
  return out;
}
// A clean document for the file: only valid items, only what differs from the defaults, every
// number to two decimals, with the format version and minimum app version the content needs.
export function sanitizeForExport(input, previewBase64) {
  const raw = migrateSkullToHead(isObject(input) ? input : {});
  const out = { formatVersion: 1 };
  out.name = typeof raw.name === 'string' && raw.name.trim() ? [...raw.name.trim()].slice(0, MAX_NAME).join('') : EXPORT_NAME;
  if (typeof raw.author === 'string' && raw.author.trim()) out.author = [...raw.author.trim()].slice(0, MAX_NAME).join('');
  const p = isObject(raw.palette) ? raw.palette : {};
  const palette = { body: isValidHex(p.body) ? upper(p.body) : DEFAULT_BODY };
  for (const key of PALETTE_KEYS) {
    if (key === 'body' || !isValidHex(p[key])) continue;
    if (key === 'nose' && parseHexColor(p[key]).a === 0) continue;
    palette[key] = upper(p[key]);
  }
  out.palette = palette;
  const s = isObject(raw.shape) ? raw.shape : {};
  const shape = { build: BUILDS.includes(s.build) ? s.build : 'standard' };
  for (const key of SHAPE_KEYS) {
    if (!isNum(s[key])) continue;
    const v = clamp(s[key], SHAPE[key][3], SHAPE[key][4]);
    if (Math.abs(v - SHAPE[key][2]) > 0.004) shape[key] = round2(v);
  }
  out.shape = shape;
  if (raw.headSurface === 'plane') out.headSurface = 'plane';
  if (RENDER_STYLES.includes(raw.renderStyle) && raw.renderStyle !== 'standard') out.renderStyle = raw.renderStyle;
  if (TYPING_STYLES.includes(raw.typingStyle) && raw.typingStyle !== 'standard') out.typingStyle = raw.typingStyle;
  if (raw.idleLegs === 'chest') out.idleLegs = 'chest';
  const regions = (Array.isArray(raw.regions) ? raw.regions : []).filter((r) => isObject(r) && shown(r) && SPACES.includes(r.space) && Array.isArray(r.anchors))
    .slice(0, MAX_REGIONS).map((r) => {
      const o = { space: r.space, fill: isValidHex(r.fill) ? upper(r.fill) : '#FAF6EE',
        anchors: r.anchors.filter((a) => isObject(a) && isNum(a.x) && isNum(a.y)).slice(0, MAX_ANCHORS).map(exportAnchor) };
      if (isNum(r.alpha) && r.alpha < 0.999) o.alpha = round2(clamp(r.alpha, 0, 1));
      return o;
    }).filter((r) => r.anchors.length >= 2);
  if (regions.length) out.regions = regions;
  const stripes = isValidHex(p.stripes) ? upper(p.stripes) : '#3A3A3A';
  const marks = (Array.isArray(raw.marks) ? raw.marks : []).filter((m) => isObject(m) && shown(m) && SPACES.includes(m.space)
    && Object.hasOwn(MARK_KINDS, m.kind) && Array.isArray(m.points)).slice(0, MAX_MARKS).map((m) => {
    const o = { space: m.space, kind: m.kind, color: isValidHex(m.color) ? upper(m.color) : stripes,
      points: m.points.filter(isPoint).slice(0, MAX_MARK_POINTS).map((pt) => [round2(coord(pt[0])), round2(coord(pt[1]))]) };
    if (isNum(m.alpha) && m.alpha < 0.999) o.alpha = round2(clamp(m.alpha, 0, 1));
    if (m.kind === 'stroke') {
      o.width = round2(isNum(m.width) ? clamp(m.width, 0.2, 24) : 2.2);
      if (BRUSHES.includes(m.brush) && m.brush !== 'round') {
        o.brush = m.brush;
        o.softness = round2(isNum(m.softness) ? clamp(m.softness, 0, 1) : 0.65);
      }
    }
    return o;
  }).filter((m) => m.points.length >= MARK_KINDS[m.kind][0]);
  if (marks.length) out.marks = marks;
  const grads = {};
  if (isObject(raw.partGradients)) {
    for (const [space, g] of Object.entries(raw.partGradients)) {
      if (SPACES.includes(space) && isObject(g) && isValidHex(g.from) && isValidHex(g.to)) {
        grads[space] = { from: upper(g.from), to: upper(g.to), stop: round2(isNum(g.stop) ? clamp(g.stop, 0.1, 0.9) : 0.5) };
      }
    }
  }
  if (Object.keys(grads).length) out.partGradients = grads;
  const resolved = resolveSkin(raw);
  if (resolved.decorations.length) {
    out.decorations = resolved.decorations.map((d) => ({ png: d.png, anchor: d.anchor, offsetX: round2(d.offsetX), offsetY: round2(d.offsetY),
      scale: round2(d.scale), rotation: round2(d.rotation) }));
  }
  if (Object.keys(resolved.partTextures).length) out.partTextures = { ...resolved.partTextures };
  const options = Object.fromEntries(TEXTURE_OPTIONS.filter((k) => resolved.partTextureOptions[k]).map((k) => [k, true]));
  if (Object.keys(options).length) out.partTextureOptions = options;
  const preview = stripPngBase64(previewBase64);
  if (preview) out.preview = preview;
  const { version } = requiredAppVersion(out);
  out.formatVersion = compareVersions(version, '1.5.2') > 0 ? 2 : 1;
  if (compareVersions(version, BASE_APP_VERSION) > 0) {
    // Written right after the name and author.
    const { formatVersion, name, author, ...rest } = out;
    return { formatVersion, name, ...(author !== undefined ? { author } : {}), minAppVersion: version, ...rest };
  }
  return out;
}

// ----- presets -----
// A ready region for the editor: "belly", "muzzle", "chest", "mask" or "sock".
export function makePresetRegion(kind, fill = '#FAF6EE') {
  const ellipse = (space, cx, cy, rx, ry) => {
    const k = 0.5523;
    return { space, fill, anchors: [
      { x: cx, y: cy - ry, inX: cx - rx * k, inY: cy - ry, outX: cx + rx * k, outY: cy - ry },
      { x: cx + rx, y: cy, inX: cx + rx, inY: cy - ry * k, outX: cx + rx, outY: cy + ry * k },
      { x: cx, y: cy + ry, inX: cx + rx * k, inY: cy + ry, outX: cx - rx * k, outY: cy + ry },
      { x: cx - rx, y: cy, inX: cx - rx, inY: cy + ry * k, outX: cx - rx, outY: cy - ry * k },
    ] };
  };
  switch (kind) {
    case 'belly': return ellipse('body', 0, -44, 30, 46);
    case 'muzzle': return ellipse('head', 0, 20, 24, 16);
    case 'chest': return ellipse('body', 0, -96, 26, 22);
    case 'mask': return ellipse('head', 0, 6, 34, 26);
    case 'sock': return ellipse('leftArm', 104, 0, 16, 11);
    default: return null;
  }
}
export function tabbyForeheadMarks(color) {
  return [[-10, -50, -8, -28], [0, -54, 0, -30], [10, -50, 8, -28]].map(([x0, y0, x1, y1]) => (
    { space: 'head', kind: 'stroke', color, width: 3.2, points: [[x0, y0], [(x0 + x1) / 2, (y0 + y1) / 2 + 1], [x1, y1]] }));
}
export function tailRingMarks(color) {
  return [30, 54, 78, 98].map((x) => ({ space: 'tail', kind: 'polygon', color, points: [[x, -9], [x + 9, -9], [x + 9, 9], [x, 9]] }));
}
export function armRingMarks(color) {
  return ['leftArm', 'rightArm'].flatMap((space) => [36, 62].map((x) => (
    { space, kind: 'polygon', color, points: [[x, -12], [x + 7, -12], [x + 7, 12], [x, 12]] })));
}

// ----- templates -----
const doc = (name, palette, more = {}) => ({ formatVersion: 1, name, palette, ...more });
// Our own skins for the nine built-in looks, by id.
export const OFFICIAL_TEMPLATES = Object.freeze({
  black: doc('经典黑猫', { body: '#161618', belly: '#202024', earInner: '#3A2E34', nose: '#2A2228', iris: '#C9F240', pawPads: '#3A2E34' }),
  orangeWhite: doc('暖橘白猫', { body: '#E89A48', belly: '#FBF3E6', paws: '#FBF3E6', earInner: '#F2B8A8', nose: '#E7897E', iris: '#FAC238',
    stripes: '#C4702A', tailTip: '#FBF3E6' }, { regions: [makePresetRegion('muzzle', '#FBF3E6'), makePresetRegion('belly', '#FBF3E6')],
    marks: tabbyForeheadMarks('#C4702A') }),
  siamese: doc('挖煤暹罗', { body: '#EFE3CF', points: '#4A3A30', earInner: '#8A6E5E', nose: '#3E302A', iris: '#B0DAF2' },
    { regions: [makePresetRegion('mask', '#5A4638')] }),
  'mackerel-tabby': doc('复古虎斑', { body: '#8C8272', stripes: '#3E382F', belly: '#C9BFA9', earInner: '#C9A394', nose: '#B07A6E', iris: '#D9AD55' },
    { marks: [...tabbyForeheadMarks('#3E382F'), ...tailRingMarks('#3E382F'), ...armRingMarks('#3E382F')] }),
  shorthair: doc('美国短毛', { body: '#B9B6AE', stripes: '#2E2C2A', belly: '#E4E1DA', earInner: '#E0B5AA', nose: '#C48478', iris: '#DAB257' },
    { marks: [...tabbyForeheadMarks('#2E2C2A'), ...tailRingMarks('#2E2C2A')] }),
  ragdoll: doc('软萌布偶', { body: '#F4EFE6', points: '#7E6A5C', belly: '#FFFFFF', paws: '#FFFFFF', earInner: '#C9A79A', nose: '#D9A0A0',
    iris: '#B0DAF2' }, { shape: { build: 'standard', cheekFullness: 1.12, tailThickness: 1.3 }, regions: [makePresetRegion('mask', '#8A7464')] }),
  calico: doc('甜美三花', { body: '#FBF6EE', earInner: '#F2C0B4', nose: '#E59A90', iris: '#FAC238', tail: '#2A2624' },
    { regions: [{ space: 'head', fill: '#E0913E', anchors: [{ x: -40, y: -30 }, { x: -8, y: -40 }, { x: -14, y: 4 }, { x: -38, y: 10 }] },
      { space: 'head', fill: '#2A2624', anchors: [{ x: 12, y: -42 }, { x: 42, y: -24 }, { x: 36, y: 2 }, { x: 14, y: -8 }] },
      { space: 'body', fill: '#E0913E', anchors: [{ x: 20, y: -110 }, { x: 60, y: -80 }, { x: 40, y: -40 }, { x: 18, y: -70 }] }] }),
  tuxedo: doc('绅士奶牛', { body: '#1A1A1C', belly: '#F6F6F2', paws: '#F6F6F2', earInner: '#3A3036', nose: '#E0A8AE', iris: '#C9F240' },
    { regions: [makePresetRegion('muzzle', '#F6F6F2'), makePresetRegion('chest', '#F6F6F2')] }),
  britishBlue: doc('胖脸英短', { body: '#7D8894', belly: '#8E99A4', earInner: '#A9969A', nose: '#5E6670', iris: '#FAC238' },
    { shape: { build: 'standard', cheekFullness: 1.22, headScale: 1.08, bodyWidth: 1.15 } }),
});
// Further starting points offered by the editor.
export const EXTRA_PRESETS = Object.freeze({
  sleekGrey: doc('灰色精灵', { body: '#9A9CA2', earInner: '#D2B0AA', iris: '#73EBF5' }, { shape: { build: 'sleek', earSize: 1.18, tailLength: 1.2 } }),
  planeFace: doc('平面小猫', { body: '#F3E9D8', earInner: '#F0B9B0', iris: '#DAB257' }, { headSurface: 'plane' }),
});

// The built-in skins the pet page offers: the templates, with entries of the curated list
// (a list of {id, labelZh, labelEn, eyeTheme, skin}; "xiao-douni" skipped) replacing those of the
// same id and adding new ones; each resolved, invalid ones left out.
export function builtinSkinList(curated) {
  const byId = new Map();
  for (const b of BUILTIN_SKINS) byId.set(b.id, { id: b.id, label: b.label, labelEn: '', eyeTheme: b.eyeTheme, kbTheme: b.kbTheme, raw: OFFICIAL_TEMPLATES[b.id] });
  for (const e of Array.isArray(curated) ? curated : []) {
    if (!isObject(e) || typeof e.id !== 'string' || !e.id || e.id === 'xiao-douni' || !validateRawSkin(e.skin).ok) continue;
    const old = byId.get(e.id);
    byId.set(e.id, { id: e.id, label: typeof e.labelZh === 'string' ? e.labelZh : (old?.label ?? e.id), labelEn: typeof e.labelEn === 'string' ? e.labelEn : '',
      eyeTheme: Object.hasOwn(EYE_THEMES, e.eyeTheme) ? e.eyeTheme : (old?.eyeTheme ?? 'neonChartreuse'), kbTheme: old?.kbTheme ?? DEFAULT_KB_THEME, raw: e.skin });
  }
  return [...byId.values()].filter((s) => validateRawSkin(s.raw).ok).map((s) => ({ ...s, skin: resolveSkin(s.raw) }));
}

export const ZunoSpec = Object.freeze({
  FORMAT_VERSION_MAX, MAX_DOCUMENT_BYTES, PALETTE_KEYS, SHAPE, SPACES, PART_TEXTURES, EYE_THEMES, KB_THEMES, BUILTIN_SKINS,
  validateRawSkin, parseSkinText, resolveSkin, sanitizeForExport, requiredAppVersion, compareVersions,
  isValidHex, parseHexColor, rgbaToCss, rgbToHex, luminance, sameColor,
  flattenRegion, flattenOpen, pointInPolygon, splitSides, pickSplitSide, jawSide,
  canMirror, mirrorAnchors, mirrorRegion, mirrorMark, countSkullItems, migrateSkullToHead,
  makePresetRegion, tabbyForeheadMarks, tailRingMarks, armRingMarks, OFFICIAL_TEMPLATES, EXTRA_PRESETS, builtinSkinList, readPng,
});
