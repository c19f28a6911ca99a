// Imported 3D characters without a scene: the procedural specification made safe (the first 128
// primitives, numbers clamped, colours checked), the mount pivots derived from the primitives, and
// the gate every model file passes before the glTF loader sees it. Imported specifications come
// from other people: nothing here trusts a field's type, size or count.

export const MAX_PRIMITIVES = 128;
export const SHAPES = Object.freeze(['sphere', 'ellipsoid', 'box', 'roundedBox', 'cylinder', 'cone', 'torus', 'capsule']);
export const MOUNTS = Object.freeze(['body', 'head', 'leftArm', 'rightArm', 'tail', 'prop']);
export const DEFAULT_PIVOTS = Object.freeze({ body: [0, 0, 0], head: [0, 1.05, 0], leftArm: [-0.45, 0.72, 0.1], rightArm: [0.45, 0.72, 0.1],
  tail: [0, 0.45, -0.4], prop: [0, 0, 0] });
export const DEFAULT_COLOR = '#ffd84a';

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const num = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const isObject = (v) => v != null && typeof v === 'object' && !Array.isArray(v);
const vec = (v, fallback, lo, hi) => [0, 1, 2].map((i) => clamp(num(Array.isArray(v) ? v[i] : undefined, fallback[i]), lo, hi));

// "#rgb" or "#rrggbb", lower case and six digits; anything else is null.
export function hexColor(c) {
  if (typeof c !== 'string') return null;
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(c.trim());
  if (!m) return null;
  const h = m[1].length === 3 ? m[1].split('').map((x) => x + x).join('') : m[1];
  return `#${h.toLowerCase()}`;
}
const scaleHex = (hex, k) => `#${[1, 3, 5].map((i) => Math.round(parseInt(hex.slice(i, i + 2), 16) * k).toString(16).padStart(2, '0')).join('')}`;

// ----- rotations (Euler XYZ, as the 3D library applies them) -----
export function eulerMatrix([x, y, z]) {
  const a = Math.cos(x); const b = Math.sin(x); const c = Math.cos(y); const d = Math.sin(y); const e = Math.cos(z); const f = Math.sin(z);
  const ae = a * e; const af = a * f; const be = b * e; const bf = b * f;
  return [[c * e, -c * f, d], [af + be * d, ae - bf * d, -b * c], [bf - ae * d, be + af * d, a * c]];
}
const apply = (m, v) => [0, 1, 2].map((r) => m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2]);
// The Euler XYZ angles that turn +y onto the unit direction u.
function eulerFromUp(u) {
  // Rotate about z to lean +y toward x, then about x toward z: y' = Rx(ax) Rz(az) (0,1,0).
  const az = -Math.asin(clamp(u[0], -1, 1));
  const ax = Math.atan2(u[2], u[1]);
  // Rx then Rz in XYZ order means matrix Rx*Ry*Rz applied to v: Rz first. With ry = 0 this is
  // exactly Rx(ax) Rz(az).
  return [ax, 0, az];
}

// One primitive made safe, or null when it is not an object.
export function normalizePrimitive(p) {
  if (!isObject(p)) return null;
  const shape = SHAPES.includes(p.shape) ? p.shape : 'sphere';
  const mount = MOUNTS.includes(p.mount) ? p.mount : 'body';
  const color = hexColor(p.color) ?? DEFAULT_COLOR;
  const given = hexColor(p.emissive);
  const emissive = given ? { color: given, intensity: 0.85 } : { color: scaleHex(color, 0.16), intensity: 0.32 };
  const roughness = clamp(num(p.roughness, 0.7), 0.05, 1);
  let pos; let rot; let scale;
  if (Array.isArray(p.from) && Array.isArray(p.to)) {
    const a = vec(p.from, [0, 0, 0], -6, 6); const b = vec(p.to, [0, 0, 0], -6, 6);
    const r = clamp(num(p.radius, 0.085), 0.015, 0.6);
    const d = [b[0] - a[0], b[1] - a[1], b[2] - a[2]];
    const raw = Math.hypot(...d); const L = Math.max(0.02, raw);
    const u = raw > 1e-9 ? d.map((v) => v / raw) : [0, 1, 0];
    pos = a.map((v, i) => (v + b[i]) / 2);
    rot = eulerFromUp(u);
    const s = shape === 'cylinder' ? [2 * r, L, 2 * r] : shape === 'sphere' || shape === 'ellipsoid' ? [r, L / 2 + 0.65 * r, r]
      : [r / 0.35, (L + 1.3 * r) / 1.15, r / 0.35];
    scale = s.map((v) => clamp(v, 0.02, 4));
  } else {
    pos = vec(p.pos, [0, 0, 0], -6, 6);
    rot = vec(p.rot, [0, 0, 0], -4 * Math.PI, 4 * Math.PI);
    scale = vec(p.scale, [0.3, 0.3, 0.3], 0.01, 4);
  }
  return { shape, mount, pos, rot, scale, color, emissive, roughness, metalness: 0.05 };
}

// A procedural character's first 128 usable primitives; the rest are dropped.
export function normalizeProcedural(spec) {
  const list = isObject(spec) && Array.isArray(spec.primitives) ? spec.primitives.slice(0, MAX_PRIMITIVES) : [];
  return { primitives: list.map(normalizePrimitive).filter(Boolean) };
}

// Half extents in the primitive's own axes.
export function halfExtents(p) {
  const s = p.scale;
  if (p.shape === 'sphere' || p.shape === 'ellipsoid') return [...s];
  if (p.shape === 'capsule') return [0.35 * s[0], 0.575 * s[1], 0.35 * s[2]];
  if (p.shape === 'torus') return [0.66 * s[0], 0.66 * s[1], 0.16 * s[2]];
  return s.map((v) => v / 2);
}
// The axis-aligned box of the turned primitive: [min, max].
export function primitiveBox(p) {
  const m = eulerMatrix(p.rot); const h = halfExtents(p);
  const ext = [0, 1, 2].map((r) => Math.abs(m[r][0]) * h[0] + Math.abs(m[r][1]) * h[1] + Math.abs(m[r][2]) * h[2]);
  return [p.pos.map((v, i) => v - ext[i]), p.pos.map((v, i) => v + ext[i])];
}
// The centre and, for a primitive longer one way by more than 18 %, two points along that axis.
export function anchors(p) {
  const h = halfExtents(p);
  const longest = Math.max(...h); const smallest = Math.min(...h);
  if (!(longest > smallest * 1.18)) return [[...p.pos]];
  const axis = [0, 0, 0]; axis[h.indexOf(longest)] = 1;
  const dir = apply(eulerMatrix(p.rot), axis);
  const off = longest - Math.min(0.75 * smallest, 0.35 * longest);
  return [[...p.pos], p.pos.map((v, i) => v + dir[i] * off), p.pos.map((v, i) => v - dir[i] * off)];
}
function joinBoxes(boxes) {
  if (!boxes.length) return null;
  return [[0, 1, 2].map((i) => Math.min(...boxes.map((b) => b[0][i]))), [0, 1, 2].map((i) => Math.max(...boxes.map((b) => b[1][i])))];
}
const boxDistance = (p, b) => Math.hypot(...[0, 1, 2].map((i) => Math.max(b[0][i] - p[i], 0, p[i] - b[1][i])));

// The mounts' pivots from the primitives (the defaults where a mount has none).
export function mountPivots(prims) {
  const pivots = Object.fromEntries(Object.entries(DEFAULT_PIVOTS).map(([k, v]) => [k, [...v]]));
  const by = (m) => prims.filter((p) => p.mount === m);
  const bodyBoxes = by('body').map(primitiveBox);
  const body = joinBoxes(bodyBoxes);
  const heads = by('head');
  if (heads.length) {
    const hb = joinBoxes(heads.map(primitiveBox));
    const height = hb[1][1] - hb[0][1];
    const x = clamp((hb[0][0] + hb[1][0]) / 2, -0.25, 0.25); const z = clamp((hb[0][2] + hb[1][2]) / 2, -0.25, 0.35);
    const bottom = hb[0][1];
    let y = body ? clamp(body[1][1], bottom, bottom + Math.min(0.24, 0.36 * height)) : bottom + Math.min(0.14, 0.22 * height);
    y = clamp(y, 0.5, 1.65);
    pivots.head = [x, y, z];
  }
  const dist = (a) => (bodyBoxes.length ? Math.min(...bodyBoxes.map((b) => boxDistance(a, b))) : 0);
  const best = (list, score) => list.reduce((acc, a) => { const s = score(a); return s < acc.s ? { a, s } : acc; }, { a: null, s: Infinity }).a;
  for (const arm of ['leftArm', 'rightArm']) {
    const pts = by(arm).flatMap(anchors);
    const a = best(pts, (q) => 3 * dist(q) + 0.28 * q[2] - 0.16 * q[1]);
    if (a) pivots[arm] = [clamp(a[0], -1.2, 1.2), clamp(a[1], 0.15, 1.6), clamp(a[2], -0.8, 0.85)];
  }
  const tail = best(by('tail').flatMap(anchors), (q) => 3 * dist(q) - 0.35 * q[2]);
  if (tail) pivots.tail = [clamp(tail[0], -0.8, 0.8), clamp(tail[1], 0.05, 1.3), clamp(tail[2], -1.1, 0.5)];
  return pivots;
}

// The model file's specification made safe. `dataUrl` is the only source the page loads.
export function normalizeGlbSpec(spec) {
  const s = isObject(spec) ? spec : {};
  return {
    assetId: typeof s.assetId === 'string' ? s.assetId.slice(0, 120) : '',
    dataUrl: typeof s.dataUrl === 'string' && s.dataUrl.startsWith('data:') ? s.dataUrl : null,
    url: typeof s.url === 'string' ? s.url.slice(0, 2048) : null,
    scale: clamp(num(s.scale, 1), 0.3, 2.2),
    offsetY: clamp(num(s.offsetY, 0), -0.8, 0.8),
    facingYaw: clamp(num(s.facingYaw, 0), -2 * Math.PI, 2 * Math.PI),
  };
}
// The factor that fits a model's box (width, height, depth) into the character's height.
export const glbFitScale = ({ width, height, depth }, scale = 1) => 1.68 / Math.max(height, 0.85 * width, 0.85 * depth, 1e-6) * scale;

// ----- the model gate -----

export const GLB_LIMITS = Object.freeze({ bytes: 8 * 1024 * 1024, json: 1024 * 1024, primitives: 128, vertices: 200000, joints: 128,
  animations: 16, images: 8, imageSide: 2048 });
export const ALLOWED_REQUIRED = Object.freeze(['EXT_meshopt_compression', 'KHR_mesh_quantization', 'KHR_texture_transform']);
const allowedRequired = (e) => ALLOWED_REQUIRED.includes(e) || /^KHR_materials_[a-z_]+$/.test(e);

export class GlbRefused extends Error {
  constructor(reason) { super(reason); this.name = 'GlbRefused'; this.reason = reason; }
}
const refuse = (reason) => { throw new GlbRefused(reason); };

// The bytes of a base64 data URL, refused past the cap before decoding.
export function dataUrlBytes(url, cap = GLB_LIMITS.bytes) {
  if (typeof url !== 'string' || !url.startsWith('data:')) refuse('not a data URL');
  const comma = url.indexOf(',');
  if (comma < 0 || comma > 200 || !/;base64$/i.test(url.slice(0, comma))) refuse('not a base64 data URL');
  const body = url.length - comma - 1;
  if (Math.floor(body * 3 / 4) - 2 > cap) refuse('file too large');
  let bin;
  try { bin = atob(url.slice(comma + 1)); } catch { refuse('not a base64 data URL'); }
  if (bin.length > cap) refuse('file too large');
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i += 1) out[i] = bin.charCodeAt(i);
  return out;
}

// Width and height from a PNG, JPEG or WebP header; null when unreadable.
export function imageSize(b) {
  if (b.length >= 24 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) {
    const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
    return { width: v.getUint32(16), height: v.getUint32(20) };
  }
  if (b.length >= 4 && b[0] === 0xff && b[1] === 0xd8) {
    let i = 2;
    while (i + 9 < b.length) {
      if (b[i] !== 0xff) { i += 1; continue; }
      const m = b[i + 1]; const len = (b[i + 2] << 8) | b[i + 3];
      if ((m >= 0xc0 && m <= 0xcf) && m !== 0xc4 && m !== 0xc8 && m !== 0xcc) return { height: (b[i + 5] << 8) | b[i + 6], width: (b[i + 7] << 8) | b[i + 8] };
      i += 2 + len;
    }
    return null;
  }
  if (b.length >= 30 && String.fromCharCode(...b.subarray(0, 4)) === 'RIFF' && String.fromCharCode(...b.subarray(8, 12)) === 'WEBP') {
    const kind = String.fromCharCode(...b.subarray(12, 16));
    if (kind === 'VP8X') return { width: 1 + (b[24] | (b[25] << 8) | (b[26] << 16)), height: 1 + (b[27] | (b[28] << 8) | (b[29] << 16)) };
    if (kind === 'VP8L') { const v = b[21] | (b[22] << 8) | (b[23] << 16) | (b[24] << 24); return { width: 1 + (v & 0x3fff), height: 1 + ((v >>> 14) & 0x3fff) }; }
    if (kind === 'VP8 ') return { width: (b[26] | (b[27] << 8)) & 0x3fff, height: (b[28] | (b[29] << 8)) & 0x3fff };
  }
  return null;
}

// Checks a binary glTF before any loader sees it; gives its JSON or throws GlbRefused with the reason.
export function inspectGlb(bytes, limits = GLB_LIMITS) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  if (b.length > limits.bytes) refuse('file too large');
  if (b.length < 20) refuse('not a binary glTF');
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  if (v.getUint32(0, true) !== 0x46546c67) refuse('not a binary glTF');
  if (v.getUint32(4, true) !== 2) refuse('not glTF version 2');
  if (v.getUint32(8, true) !== b.length) refuse('declared length differs from the file');
  const jsonLen = v.getUint32(12, true);
  if (v.getUint32(16, true) !== 0x4e4f534a) refuse('first chunk is not JSON');
  if (jsonLen > limits.json) refuse('JSON chunk too large');
  if (20 + jsonLen > b.length) refuse('declared length differs from the file');
  let json;
  try { json = JSON.parse(new TextDecoder().decode(b.subarray(20, 20 + jsonLen))); } catch { refuse('JSON chunk unreadable'); }
  if (!isObject(json)) refuse('JSON chunk unreadable');
  let bin = null;
  const at = 20 + jsonLen;
  if (at + 8 <= b.length) {
    const binLen = v.getUint32(at, true);
    if (v.getUint32(at + 4, true) === 0x004e4942) {
      if (at + 8 + binLen > b.length) refuse('declared length differs from the file');
      bin = b.subarray(at + 8, at + 8 + binLen);
    }
  }
  const arr = (k) => (Array.isArray(json[k]) ? json[k] : []);
  const required = Array.isArray(json.extensionsRequired) ? json.extensionsRequired : [];
  const unknown = required.find((e) => typeof e !== 'string' || !allowedRequired(e));
  if (unknown !== undefined) refuse(`unsupported required extension ${String(unknown).slice(0, 60)}`);
  for (const key of ['buffers', 'images']) {
    for (const item of arr(key)) if (isObject(item) && typeof item.uri === 'string' && !item.uri.startsWith('data:')) refuse('external URI');
  }
  const prims = arr('meshes').reduce((n, m) => n + (isObject(m) && Array.isArray(m.primitives) ? m.primitives.length : 0), 0);
  if (prims > limits.primitives) refuse('too many primitives');
  const accessors = arr('accessors');
  let vertices = 0;
  for (const m of arr('meshes')) for (const p of (isObject(m) && Array.isArray(m.primitives) ? m.primitives : [])) {
    const a = accessors[p?.attributes?.POSITION];
    vertices += Number.isFinite(a?.count) ? a.count : 0;
  }
  if (vertices > limits.vertices) refuse('too many vertices');
  const joints = arr('skins').reduce((n, s) => n + (Array.isArray(s?.joints) ? s.joints.length : 0), 0);
  if (joints > limits.joints) refuse('too many joints');
  if (arr('animations').length > limits.animations) refuse('too many animations');
  const images = arr('images');
  if (images.length > limits.images) refuse('too many images');
  const views = arr('bufferViews');
  for (const img of images) {
    let head = null;
    if (isObject(img) && typeof img.uri === 'string') {
      const comma = img.uri.indexOf(',');
      // The first 64 KiB or so (base64 in whole groups of four) hold any header.
      try { head = Uint8Array.from(atob(img.uri.slice(comma + 1, comma + 1 + 87380)), (c) => c.charCodeAt(0)); } catch { head = null; }
    } else if (isObject(img) && Number.isInteger(img.bufferView)) {
      const bv = views[img.bufferView];
      const off = Number.isFinite(bv?.byteOffset) ? bv.byteOffset : 0;
      if (bin && Number.isFinite(bv?.byteLength)) head = bin.subarray(off, Math.min(bin.length, off + Math.min(bv.byteLength, 64 * 1024)));
    }
    const size = head ? imageSize(head) : null;
    if (!size) refuse('image unreadable');
    if (size.width > limits.imageSide || size.height > limits.imageSide) refuse('image too large');
  }
  return json;
}
