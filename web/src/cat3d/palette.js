// The 3D cat's fur palette and body outline, from the shown cat's record. Pure (no scene): the
// body mesh (body3d.js) and the shaders read what these return.
import { resolveContour } from '../cat/look.js';
import { lerp, clamp } from './follow.js';

// "#RGB" and "#RRGGBB" as they are; "rgb(...)"/"rgba(...)" as "#rrggbb" with the alpha kept as an
// opacity; anything else gives null.
export function parseColour(text) {
  if (typeof text !== 'string') return null;
  const s = text.trim();
  if (/^#([0-9a-f]{3}|[0-9a-f]{6})$/i.test(s)) return { hex: s.toLowerCase(), alpha: 1 };
  const m = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)$/i.exec(s);
  if (!m) return null;
  const hex = '#' + [m[1], m[2], m[3]].map((v) => Math.min(255, Math.round(Number(v))).toString(16).padStart(2, '0')).join('');
  return { hex, alpha: m[4] === undefined ? 1 : clamp(Number(m[4]), 0, 1) };
}
const hexOr = (text, dflt) => parseColour(text)?.hex ?? dflt;
function rgbOf(hex) {
  let h = hex.slice(1);
  if (h.length === 3) h = [...h].map((c) => c + c).join('');
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16) / 255);
}
const toLinear = (c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
// Dark fur in 3D: the luminance taken in linear light below 0.16.
export function isDarkFur3D(hex) {
  const [r, g, b] = rgbOf(hex).map(toLinear);
  return 0.299 * r + 0.587 * g + 0.114 * b < 0.16;
}
// The right-button accent: blue beside a warm yellow or orange accent, else orange.
export function rightAccentFor(accent) {
  const h = (parseColour(accent)?.hex ?? '#d4f044').slice(1);
  const six = h.length === 3 ? [...h].map((c) => c + c).join('') : h;
  const [a, , c] = [...six.slice(0, 3)];
  const b = six[1];
  const inRange = (ch, lo, hi) => parseInt(ch, 16) >= parseInt(lo, 16) && parseInt(ch, 16) <= parseInt(hi, 16);
  const warm = (a === 'f' && inRange(c, '8', 'c')) || (a === 'f' && b === 'f' && inRange(c, '7', 'c'))
    || (a === 'e' && inRange(b, '8', 'f') && inRange(c, '7', 'a'));
  return warm ? '#58c7ff' : '#ff7b3b';
}

const FLAGS0 = { stripes: 0, muzzle: 0, bib: 0, calico: 0, tuxedo: 0, points: 0 };
const B = (over) => ({ tailStripes: 0, tailGradient: 0, ...over, flags: { ...FLAGS0, ...over.flags } });
// The six built-in coats.
const BUILTIN = {
  black: B({ fur: '#0d0d0f', light: '#0d0d0f', dark: '#0d0d0f', patchA: '#0d0d0f', patchB: '#0d0d0f', point: '#0d0d0f', inner: '#1a1b22', innerAmt: 0.42, shade: 1,
    paw: '#0e0e11', toe: '#23252d', pawTuckLine: null, whisker: '#d4d8e0', whiskerOpacity: 0.56, nose: null, mouth: null,
    eyeTop: '#d7f346', eyeBottom: '#bde62c', pupil: '#0c0d0f', lid: '#d4f044', isDarkFur: true, lightContour: null, eyeCatchlightStyle: 'none' }),
  ragdoll: B({ fur: '#f6f0e6', light: '#f6f0e6', dark: '#7e6c5e', patchA: '#f6f0e6', patchB: '#f6f0e6', point: '#9a897d', inner: '#dec4be', innerAmt: 0.92,
    flags: { muzzle: 1, tuxedo: 1, points: 1 }, tailGradient: 1, shade: 0.85, paw: '#f6f0e6', toe: '#d4c8bc', pawTuckLine: 'rgba(116, 102, 90, 0.28)',
    whisker: '#7e6f64', whiskerOpacity: 0.56, nose: '#ee8e9e', mouth: '#5c524c', eyeTop: '#244b8f', eyeBottom: '#92d6ff', pupil: '#101624', lid: '#222736',
    isDarkFur: false, lightContour: '#685b50', eyeCatchlightStyle: 'single' }),
  'orange-tabby': B({ fur: '#ef9e4b', light: '#fff4e0', dark: '#b75816', patchA: '#ef9e4b', patchB: '#ef9e4b', point: '#ef9e4b', inner: '#f4b8ae', innerAmt: 0.95,
    flags: { stripes: 1, muzzle: 1, bib: 1 }, shade: 0.88, paw: '#fff5e4', toe: '#d8ad84', pawTuckLine: 'rgba(155, 84, 30, 0.26)', whisker: '#fff9ee', whiskerOpacity: 0.68,
    nose: '#ee8d98', mouth: '#86502d', eyeTop: '#b96c14', eyeBottom: '#ffd66b', pupil: '#15120e', lid: '#6b3b15', isDarkFur: false, lightContour: '#a65c20', eyeCatchlightStyle: 'double' }),
  calico: B({ fur: '#fcfaf4', light: '#fcfaf4', dark: '#35302d', patchA: '#ea9445', patchB: '#262324', point: '#fcfaf4', inner: '#f2bcc1', innerAmt: 0.95,
    flags: { calico: 1 }, shade: 0.82, paw: '#fcfaf4', toe: '#d8c5be', pawTuckLine: 'rgba(110, 98, 90, 0.28)', whisker: '#85786f', whiskerOpacity: 0.56,
    nose: '#ef95a2', mouth: '#6b5e57', eyeTop: '#568d3a', eyeBottom: '#cbe87a', pupil: '#101412', lid: '#403632', isDarkFur: false, lightContour: '#7c7067', eyeCatchlightStyle: 'double' }),
  tuxedo: B({ fur: '#191a1f', light: '#faf9f5', dark: '#191a1f', patchA: '#191a1f', patchB: '#191a1f', point: '#191a1f', inner: '#dfb1b8', innerAmt: 0.82,
    flags: { muzzle: 1, bib: 1, tuxedo: 1 }, shade: 0.96, paw: '#faf9f5', toe: '#c7c5bd', pawTuckLine: 'rgba(92, 96, 108, 0.28)', whisker: '#e6e9f0', whiskerOpacity: 0.64,
    nose: '#ee9aa6', mouth: '#6b6f7a', eyeTop: '#6ab83d', eyeBottom: '#daf66a', pupil: '#0d1014', lid: '#c8f052', isDarkFur: true, lightContour: null, eyeCatchlightStyle: 'double' }),
  siamese: B({ fur: '#efe3cf', light: '#f7efe0', dark: '#3b2c23', patchA: '#efe3cf', patchB: '#efe3cf', point: '#3d2c22', inner: '#7f675b', innerAmt: 0.62,
    flags: { points: 1 }, tailGradient: 1, shade: 0.86, paw: '#3d2c22', toe: '#695244', pawTuckLine: 'rgba(180, 158, 140, 0.30)', whisker: '#6c5a4f', whiskerOpacity: 0.56,
    nose: '#2d201a', mouth: '#5b453a', eyeTop: '#2462be', eyeBottom: '#8ed6ff', pupil: '#0c1220', lid: '#2c2019', isDarkFur: false, lightContour: '#6d5848', eyeCatchlightStyle: 'double' }),
};
export const BUILTIN_PALETTE_IDS = Object.freeze(Object.keys(BUILTIN));

function withAccents(p, r) {
  const accent = hexOr(r?.accentColor, '#d4f044');
  return { ...p, accent, accentSide: hexOr(r?.accentSideColor, '#92ba12'), accentRight: rightAccentFor(accent),
    squintLine: p.lid, eyeCatchlight: p.eyeCatchlightStyle !== 'none' };
}

// The palette of a cat record (CatSkinConfig).
export function resolvePalette(record) {
  const r = record && typeof record === 'object' ? record : {};
  if (r.builtin !== false && Object.hasOwn(BUILTIN, r.id)) {
    const b = BUILTIN[r.id];
    return withAccents({ ...b, flags: { ...b.flags }, earOuter: null, earTip: null, tailBase: null, tailTip: null, armColor: null, blush: null,
      eyebrow: b.isDarkFur ? '#e8e2d4' : (b.lightContour ?? '#4a3d35'), rightEyeTop: null, rightEyeBottom: null, spots: [] }, r);
  }
  const pattern = typeof r.pattern === 'string' ? r.pattern : 'solid';
  const fur = hexOr(r.furColor, '#f2a452');
  const darkFur = isDarkFur3D(fur);
  const given = (k) => parseColour(r[k])?.hex ?? null;
  const p = { fur, isDarkFur: darkFur, shade: 0.86 };
  p.light = pattern === 'bicolor' ? fur : hexOr(r.bellyBibColor, '#faf8f2');
  p.dark = given('stripeColor') ?? given('furSecondaryColor') ?? fur;
  p.patchA = hexOr(r.maskColor, '#ea9445');
  p.patchB = hexOr(r.calicoPatchColor, '#2e2927');
  p.point = given('maskColor') ?? hexOr(r.earOuterColor, '#5a4436');
  const earOuter = given('earOuterColor');
  p.earOuter = earOuter && earOuter !== fur ? earOuter : null;
  const earTip = given('earTipColor');
  p.earTip = earTip && earTip !== (p.earOuter ?? fur) ? earTip : null;
  const arm = given('armColor');
  p.armColor = arm && arm !== fur ? arm : null;
  const tail = given('tailColor'); const tip = given('tailTipColor');
  const calicoTail = pattern === 'calico' && r.tailStripes === undefined && r.tailGradient === undefined
    && ((!tail && !tip) || (tail === p.patchB && (!tip || tip === p.patchA)) || (tail === '#3c3634' && tip === '#ea9446'));
  if (calicoTail) { p.tailBase = null; p.tailTip = null; p.tailStripes = 0; p.tailGradient = 0; } else {
    p.tailBase = tail && (tail !== fur || ['bicolor', 'siamese', 'calico', 'tuxedo'].includes(pattern)) ? tail : null;
    p.tailStripes = (typeof r.tailStripes === 'boolean' ? r.tailStripes : pattern === 'tabby') ? 1 : 0;
    p.tailTip = tip && (p.tailStripes || tip !== (p.tailBase ?? fur)) ? tip : null;
    p.tailGradient = (typeof r.tailGradient === 'boolean' ? r.tailGradient : ['bicolor', 'siamese'].includes(pattern)) ? 1 : 0;
  }
  p.calicoTail = calicoTail;
  p.flags = { stripes: pattern === 'tabby' ? 1 : 0, muzzle: ['tabby', 'bicolor', 'tuxedo'].includes(pattern) ? 1 : 0,
    bib: !['calico', 'bicolor'].includes(pattern) && (given('bellyBibColor') || ['tabby', 'tuxedo'].includes(pattern)) ? 1 : 0,
    calico: pattern === 'calico' ? 1 : 0, tuxedo: ['tuxedo', 'bicolor'].includes(pattern) ? 1 : 0, points: ['siamese', 'bicolor'].includes(pattern) ? 1 : 0 };
  const inner = given('earInnerColor');
  p.inner = inner ?? '#f0bcc0'; p.innerAmt = inner ? 0.9 : 0;
  p.paw = given('pawColor') ?? fur;
  p.pawTuckLine = darkFur ? 'rgba(182, 188, 198, 0.34)' : 'rgba(110, 98, 90, 0.28)';
  p.toe = '#bdb5aa';
  const wh = parseColour(r.whiskerColor);
  p.whisker = wh?.hex ?? (darkFur ? '#d8dce4' : '#7f7268'); p.whiskerOpacity = wh && wh.alpha < 1 ? wh.alpha : 0.6;
  p.blush = given('blushColor');
  p.nose = given('noseColor') ?? (darkFur ? null : '#ee8e9e');
  p.mouth = given('mouthColor') ?? (darkFur ? null : '#5e5550');
  p.eyebrow = given('eyebrowColor') ?? (darkFur ? '#e8e2d4' : (given('outlineColor') ?? '#4a3d35'));
  p.eyeTop = hexOr(r.eyeColorTop, '#4a88d8');
  p.eyeBottom = given('eyeColorBottom') ?? given('eyeColorTop') ?? '#a3d2f2';
  p.rightEyeTop = given('rightEyeColorTop'); p.rightEyeBottom = given('rightEyeColorBottom');
  p.pupil = hexOr(r.pupilColor, '#10141c');
  p.lid = hexOr(r.squintColor, '#282c36');
  const styles = ['none', 'single', 'double', 'star'];
  p.eyeCatchlightStyle = styles.includes(r.eyeCatchlightStyle) ? r.eyeCatchlightStyle
    : typeof r.eyeCatchlight === 'boolean' ? (r.eyeCatchlight ? 'double' : 'none') : (darkFur ? 'none' : 'double');
  p.lightContour = darkFur ? null : hexOr(r.outlineColor, '#6b5e54');
  // At most 16 spots; a seventeenth is ignored.
  p.spots = (Array.isArray(r.spots) ? r.spots.filter((s) => s && typeof s === 'object') : []).slice(0, 16);
  return withAccents(p, r);
}

// ----- body outline -----

// The contour values the body is built from, rounded to three decimals: an equal key means the
// body needs no rebuild.
export function shapeKey(record) {
  const c = resolveContour(record ?? {});
  const round = (v) => Math.round(v * 1000) / 1000;
  return JSON.stringify([c.faceShape, c.earShape, round(c.headWidth), round(c.jawSquareness), round(c.bodyChubbiness)]);
}

// The (radius, height) points of the seated silhouette, from the desk up.
export function silhouettePoints(record) {
  const c = resolveContour(record ?? {});
  const s = c.headWidth; const j = c.jawSquareness; const ch = c.bodyChubbiness;
  if (c.faceShape === 'yuumi') {
    return [[0, 0], [0.46 * lerp(1, ch, 0.65), 0.006], [0.6 * ch, 0.06], [0.74 * ch, 0.19], [0.78 * ch, 0.43], [0.73 * ch, 0.67], [0.63 * ch, 0.91],
      [0.46 * lerp(ch, s, 0.22), 1.15], [0.56 * s * (1 + 0.04 * j), 1.3], [0.71 * s * (1 + 0.04 * j), 1.48], [0.64 * s * (1 + 0.06 * j), 1.68],
      [0.5 * s * (1 + 0.12 * j), 1.86], [0.32 * s * (1 + 0.25 * j), 1.946 - 0.015 * j], [0, 1.98 - 0.02 * j]];
  }
  const noEars = c.earShape === 'none';
  const fox = c.faceShape === 'fox' ? 1 : 0; const oval = c.faceShape === 'oval';
  return [[0, 0], [0.46 * lerp(1, ch, 0.65), 0.006], [0.6 * ch, 0.06], [0.74 * ch, 0.19], [0.8 * ch, 0.43], [0.76 * ch, 0.67], [0.68 * ch, 0.91],
    [(noEars ? 0.65 : 0.6) * lerp(ch, s, 0.25), 1.12],
    [(noEars ? 0.655 : 0.57) * lerp(ch, s, 0.55) * (1 + 0.06 * j - 0.08 * fox), 1.32],
    [(noEars ? 0.665 : 0.65) * s * (fox ? 0.9 : c.faceShape === 'wide' ? 1.04 : 1) * (1 + 0.05 * j), 1.5],
    [0.61 * s * (1 + 0.08 * j) * (oval ? 0.96 : 1), noEars ? 1.71 : 1.69],
    [(noEars ? 0.46 : 0.52) * s * (1 + 0.18 * j) * (oval ? 0.95 : 1), noEars ? 1.9 : 1.87],
    [(noEars ? 0.24 : 0.34) * s * (1 + 0.38 * j), noEars ? 2.005 : 1.948 - 0.018 * j + (oval ? 0.025 : 0)],
    [0, noEars ? 2.044 : 1.98 - 0.022 * j + (oval ? 0.04 : 0)]];
}

// A centripetal Catmull-Rom curve through the points, sampled at `count` evenly spaced parameters
// (radius at least 0, both ends on the axis).
export function sampleSilhouette(points, count = 48) {
  const P = [points[0], ...points, points[points.length - 1]];
  const segs = points.length - 1;
  const out = [];
  for (let i = 0; i < count; i += 1) {
    const u = (i / (count - 1)) * segs;
    const k = Math.min(segs - 1, Math.floor(u)); const t = u - k;
    const [p0, p1, p2, p3] = [P[k], P[k + 1], P[k + 2], P[k + 3]];
    out.push(catmullRom(p0, p1, p2, p3, t));
  }
  out[0] = [0, out[0][1]]; out[count - 1] = [0, out[count - 1][1]];
  return out.map(([r, y]) => [Math.max(0, r), y]);
}
function catmullRom(p0, p1, p2, p3, t) {
  const d = (a, b) => Math.max(1e-4, Math.hypot(b[0] - a[0], b[1] - a[1]) ** 0.5);
  const t0 = 0; const t1 = t0 + d(p0, p1); const t2 = t1 + d(p1, p2); const t3 = t2 + d(p2, p3);
  const tt = t1 + (t2 - t1) * t;
  const mix = (a, b, ta, tb) => [0, 1].map((i) => ((tb - tt) * a[i] + (tt - ta) * b[i]) / (tb - ta));
  const A1 = mix(p0, p1, t0, t1); const A2 = mix(p1, p2, t1, t2); const A3 = mix(p2, p3, t2, t3);
  const B1 = mix(A1, A2, t0, t2); const B2 = mix(A2, A3, t1, t3);
  return mix(B1, B2, t1, t2);
}
