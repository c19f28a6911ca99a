// Turns a cat record (CatSkinConfig) into the drawing parameters of the procedural cat: colours
// with their pattern-dependent defaults, and the contour numbers clamped to their ranges.
// Shared by every page that draws a cat; pure, no canvas.

export function parseHex(text) {
  if (typeof text !== 'string') return null;
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(text.trim());
  if (!m) return null;
  const h = m[1].length === 3 ? [...m[1]].map((c) => c + c).join('') : m[1];
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
}

// 0..1 perceived brightness; anything that is not "#RGB" or "#RRGGBB" counts as 0.5.
export function luminance(text) {
  const rgb = parseHex(text);
  if (!rgb) return 0.5;
  return (0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]) / 255;
}

const has = (r, k) => r && Object.hasOwn(r, k) && r[k] !== undefined && r[k] !== null;
const str = (r, k) => (has(r, k) && typeof r[k] === 'string' && r[k].trim() !== '' ? r[k].trim() : undefined);
// A field that is present but empty means "none" (no outline, no nose); absent means the default.
const orNone = (r, k, dflt) => {
  if (has(r, k) && typeof r[k] === 'string') return r[k].trim() === '' ? null : r[k].trim();
  return dflt;
};
const bool = (r, k, dflt = false) => (has(r, k) && typeof r[k] === 'boolean' ? r[k] : dflt);

export function resolveLook(record = {}) {
  const r = record || {};
  const fur = str(r, 'furColor') ?? '#f2a452';
  const dark = luminance(fur) <= 0.48;
  const pattern = str(r, 'pattern') ?? 'solid';
  const bicolor = pattern === 'bicolor';
  const look = { isDarkBase: dark, furColor: fur, pattern };
  look.furSecondaryColor = bicolor ? fur : (str(r, 'furSecondaryColor') ?? fur);
  look.outlineColor = orNone(r, 'outlineColor', dark ? null : '#524840');
  look.legLineColor = str(r, 'legLineColor') ?? (dark ? 'rgba(214, 218, 224, 0.62)' : 'rgba(82, 72, 64, 0.62)');
  look.maskColor = str(r, 'maskColor') ?? (pattern === 'siamese' ? '#4a382c' : bicolor ? '#9a897d' : null);
  look.foreheadBridgeColor = bicolor ? null : (str(r, 'foreheadBridgeColor') ?? null);
  look.flankColor = bicolor ? null : (str(r, 'flankColor') ?? null);
  look.bellyBibColor = bicolor ? null : (str(r, 'bellyBibColor') ?? (pattern === 'tuxedo' ? '#faf9f5' : null));
  look.stripeColor = str(r, 'stripeColor') ?? (pattern === 'tabby' ? '#9e5318' : null);
  look.calicoPatchColor = str(r, 'calicoPatchColor') ?? (pattern === 'calico' ? '#3a3533' : null);
  look.earOuterColor = str(r, 'earOuterColor') ?? look.maskColor ?? fur;
  look.earTipColor = str(r, 'earTipColor') ?? null;
  look.earTuftColor = str(r, 'earTuftColor') ?? null;
  look.earInnerColor = str(r, 'earInnerColor') ?? (dark ? null : '#efc4c8');
  const defaultTail = pattern === 'calico' ? look.calicoPatchColor : (look.earOuterColor ?? look.maskColor ?? fur);
  look.tailColor = str(r, 'tailColor') ?? defaultTail;
  look.tailFluffy = bool(r, 'tailFluffy');
  look.tailHidden = bool(r, 'tailHidden');
  look.tailStripes = bool(r, 'tailStripes', pattern === 'tabby');
  look.tailGradient = bool(r, 'tailGradient', bicolor || pattern === 'siamese');
  const classicTail = !has(r, 'tailColor') || r.tailColor === look.calicoPatchColor;
  look.tailCalicoBands = pattern === 'calico' && !look.tailStripes && !look.tailGradient && classicTail;
  let tip = str(r, 'tailTipColor');
  if (!tip) {
    if (look.tailStripes) tip = look.stripeColor ?? (luminance(look.tailColor) > 0.48 ? '#8f5220' : '#4a4e5c');
    else if (pattern === 'calico') tip = look.calicoPatchColor;
    else tip = look.earTipColor ?? look.tailColor;
  }
  look.tailTipColor = tip;
  look.tailStyle = r.tailStyle === 'plume' ? 'plume' : 'classic';
  look.eyeColorTop = str(r, 'eyeColorTop') ?? '#5a94d6';
  look.eyeColorBottom = str(r, 'eyeColorBottom') ?? '#a3d2f2';
  look.rightEyeColorTop = str(r, 'rightEyeColorTop') ?? look.eyeColorTop;
  look.rightEyeColorBottom = str(r, 'rightEyeColorBottom') ?? look.eyeColorBottom;
  look.pupilColor = str(r, 'pupilColor') ?? '#10141e';
  const styles = ['none', 'single', 'double', 'star'];
  if (styles.includes(r.eyeCatchlightStyle)) look.eyeCatchlightStyle = r.eyeCatchlightStyle;
  else if (r.pupilShape === 'star') look.eyeCatchlightStyle = 'star';
  else if (typeof r.eyeCatchlight === 'boolean') look.eyeCatchlightStyle = r.eyeCatchlight ? 'double' : 'none';
  else look.eyeCatchlightStyle = dark ? 'none' : 'double';
  look.eyeEyeliner = bool(r, 'eyeEyeliner');
  look.eyeRimColor = str(r, 'eyeRimColor') ?? (dark ? null : 'rgba(42, 46, 58, 0.78)');
  look.squintColor = str(r, 'squintColor') ?? (dark ? (str(r, 'eyeColorTop') ?? '#d4f044') : '#2c2928');
  look.squintGlowColor = str(r, 'squintGlowColor') ?? null;
  look.noseColor = orNone(r, 'noseColor', dark ? null : '#ee8e9e');
  look.mouthColor = str(r, 'mouthColor') ?? (dark ? null : 'rgba(72, 68, 76, 0.78)');
  look.blushColor = str(r, 'blushColor') ?? (dark ? null : '#f492a6');
  look.whiskerColor = str(r, 'whiskerColor') ?? (dark ? 'rgba(210, 214, 220, 0.56)' : 'rgba(84, 76, 70, 0.56)');
  look.eyebrowColor = str(r, 'eyebrowColor') ?? (dark ? '#e8e2d4' : (look.outlineColor ?? '#4a3d35'));
  look.armColor = str(r, 'armColor') ?? fur;
  look.pawColor = str(r, 'pawColor') ?? (pattern === 'tuxedo' ? '#faf9f5' : fur);
  const pawDark = luminance(look.pawColor) <= 0.48;
  look.pawOutlineColor = orNone(r, 'pawOutlineColor', pawDark ? null : (look.outlineColor ?? '#524840'));
  look.armCreaseColor = str(r, 'armCreaseColor') ?? (pawDark ? 'rgba(216, 218, 222, 0.62)' : null);
  look.accentColor = str(r, 'accentColor') ?? '#d2f244';
  look.accentSideColor = str(r, 'accentSideColor') ?? '#8cb014';
  look.spots = Array.isArray(r.spots) ? r.spots.filter((s) => s && typeof s === 'object').slice(0, 24) : [];
  look.contour = resolveContour(r);
  return look;
}

const CHOICES = {
  faceShape: ['round', 'square', 'wide', 'fox', 'oval', 'yuumi'],
  earShape: ['cat', 'round', 'tall', 'small', 'wide', 'folded', 'floppy', 'none'],
  pupilShape: ['oval', 'round', 'slit', 'dot', 'star'],
  noseShape: ['cat', 'round', 'wide', 'small', 'none'],
  mouthShape: ['w', 'smile', 'flat', 'blep', 'none'],
  eyebrowStyle: ['none', 'soft', 'thick', 'angry', 'worried'],
};
const RANGES = {
  jawSquareness: [0, 1, 0], earScale: [0.55, 1.55, 1], earSpacing: [0.7, 1.35, 1], earTilt: [-0.45, 0.65, 0],
  eyeSquint: [0, 0.75, 0], eyeScale: [0.55, 1.45, 1], eyeAspect: [0.6, 1.4, 1], eyeSpacing: [0.72, 1.35, 1],
  eyeOffsetY: [-1, 1, 0], eyeTilt: [-0.5, 0.5, 0], pupilScale: [0.4, 1.45, 1], noseScale: [0.5, 1.8, 1],
  noseOffsetY: [-1, 1, 0], mouthScale: [0.55, 1.7, 1], mouthOffsetY: [-1, 1, 0], whiskerLength: [0, 1.6, 1],
  blushScale: [0.5, 1.6, 1], bodyChubbiness: [0.8, 1.25, 1],
};
const HEAD_WIDTH_DEFAULT = { yuumi: 1.01, fox: 0.98, oval: 0.93 };

export function clampNumber(value, lo, hi, dflt) {
  const n = typeof value === 'number' ? value : (typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN);
  return Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : dflt;
}

export function resolveContour(r = {}) {
  const c = {};
  for (const [k, list] of Object.entries(CHOICES)) c[k] = list.includes(r?.[k]) ? r[k] : list[0];
  for (const [k, [lo, hi, d]] of Object.entries(RANGES)) c[k] = clampNumber(r?.[k], lo, hi, d);
  c.headWidth = clampNumber(r?.headWidth, 0.78, 1.32, HEAD_WIDTH_DEFAULT[c.faceShape] ?? 1);
  c.blushAlways = r?.blushAlways === true;
  return c;
}
