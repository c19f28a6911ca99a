// The cat studio's rules without the page: the option pills, the twelve themed colourings, the
// random look, the recipe code and its paste, the profile card's code, and what a save keeps of
// the locked reward try-ons.
import { isColor } from '../wardrobe/codec.js';

export const STUDIO_SKIN_ID = 'tovuna-custom-cat-2d';
export const DEFAULT_NAME = '我的专属小猫';
export const RECIPE_PREFIX = 'TOVUNA-CAT-';
export const NAME_MAX = 12;

const pills = (rows) => Object.freeze(rows.map(([id, label]) => Object.freeze({ id, label })));

export const PILLS = Object.freeze({
  pattern: pills([['solid', '纯色软毛'], ['bicolor', '奶牛双色'], ['tuxedo', '燕尾礼服'], ['tabby', '虎斑条纹'], ['calico', '三花甜妹'], ['siamese', '重点暹罗'], ['shaded', '柔毛渐层']]),
  face: pills([['round', '软糯圆脸'], ['square', '奶方包子'], ['wide', '大饼宽脸'], ['fox', '机灵狐狸'], ['oval', '修长鹅蛋'], ['yuumi', '蓬松绒颊']]),
  ears: pills([['cat', '经典立耳'], ['round', '小熊圆耳'], ['tall', '高挑长耳'], ['small', '迷你豆耳'], ['wide', '宽大阔耳'], ['folded', '软萌折耳'], ['floppy', '耷拉垂耳'], ['none', '藏耳团子']]),
  pupils: pills([['oval', '经典椭圆'], ['round', '水润圆瞳'], ['slit', '机灵竖瞳'], ['dot', '豆豆眼'], ['star', '星星眼']]),
  catchlight: pills([['double', '双星闪'], ['single', '单点光'], ['star', '星芒闪'], ['none', '柔雾感']]),
  mouth: pills([['w', '经典 ω'], ['smile', '甜甜笑'], ['flat', '淡定一字'], ['blep', '调皮吐舌'], ['none', '安静抿嘴']]),
  eyebrows: pills([['none', '清爽无眉'], ['soft', '温柔弯眉'], ['thick', '浓密小粗眉'], ['angry', '凶萌斜眉'], ['worried', '委屈八字']]),
  nose: pills([['cat', '小三角鼻'], ['round', '圆钮扣鼻'], ['small', '迷你豆鼻'], ['wide', '宽萌猫鼻']]),
  hat: pills([['none', '不戴帽子'], ['beret', '奶油贝雷帽'], ['sprout', '幸运小发芽'], ['straw-hat', '海风草帽'], ['fish-clip', '小鱼发卡'], ['bucket-hat', '奶酪渔夫帽'], ['chef-hat', '小主厨高帽'], ['witch-hat', '星夜巫师帽'], ['crown', '摸鱼金皇冠']]),
  faceAcc: pills([['none', '清爽素颜'], ['round-glasses', '金丝圆框镜'], ['pixel-shades', '像素黑墨镜'], ['heart-blush', '星光腮红贴'], ['sunglasses', '琥珀小墨镜']]),
  neck: pills([['none', '不佩戴'], ['red-bowtie', '丝绒蝴蝶结'], ['bell-red', '落日橘铃铛'], ['bell-blue', '海盐蓝铃铛'], ['bell-pink', '樱花粉铃铛'], ['bell-green', '森林绿铃铛']]),
});

export const labelOf = (group, id) => PILLS[group].find((p) => p.id === id)?.label ?? '';
const inGroup = (group, id) => PILLS[group].some((p) => p.id === id);

// [title, pattern, fur, secondary, mask, stripe, patch, inner ear, left eye, right eye]
export const THEMES = Object.freeze([
  ['海盐布偶', 'siamese', '#f4efe7', '#8b7a6c', '#6f6259', '#8b7a6c', '#c9b59f', '#f2c3c0', '#5da4e6', '#5da4e6'],
  ['异瞳奶糖', 'solid', '#fbf7ef', '#efe2cc', '#e9dcc6', '#e6d6bd', '#e6d6bd', '#f5c6c6', '#4f9de8', '#e8b33c'],
  ['焦糖大橘', 'tabby', '#e89a45', '#f6dcb4', '#d9822f', '#b8621f', '#f0b46c', '#f3b8a8', '#9ac24a', '#9ac24a'],
  ['三花甜妹', 'calico', '#fbf6ee', '#2e2724', '#2e2724', '#3a302b', '#e58a3a', '#f6c4c0', '#d6a33a', '#d6a33a'],
  ['挖煤暹罗', 'siamese', '#eee3d1', '#3b2f2a', '#3b2f2a', '#4a3b33', '#d8c6ad', '#d9a7a0', '#4f8fe0', '#4f8fe0'],
  ['暖炭小黑', 'solid', '#1f1d24', '#2c2a33', '#18161c', '#2a2730', '#2a2730', '#5a4652', '#f2c545', '#f2c545'],
  ['银雾渐层', 'shaded', '#dcdee3', '#8e939c', '#a7abb3', '#7d828b', '#c5c8ce', '#f0c3c8', '#5fb37d', '#5fb37d'],
  ['金渐层橘宝', 'shaded', '#f1cf8e', '#c7924a', '#d8a75c', '#b9823d', '#e5bb72', '#f2bfa9', '#6cae55', '#6cae55'],
  ['樱花奶糕', 'bicolor', '#fdf4f2', '#f2bfc6', '#f7d7da', '#eeb3bb', '#f4c8cd', '#f7b7c2', '#e277a0', '#e277a0'],
  ['燕尾绅士', 'tuxedo', '#1d1c22', '#f8f6f1', '#1d1c22', '#2a2930', '#f8f6f1', '#e8b6b9', '#9cc94a', '#9cc94a'],
  ['蓝灰起司', 'bicolor', '#7f8b9c', '#f4efe6', '#6e7a8b', '#66717f', '#f0e7d6', '#e9bcc0', '#e7a83c', '#e7a83c'],
  ['抹茶奶猫', 'bicolor', '#f6f3e8', '#9cbf7a', '#b6cf96', '#8fb56d', '#c6dbae', '#f1c6bd', '#6f9e48', '#a6c97a'],
].map(([title, pattern, fur, secondary, mask, stripe, patch, ear, left, right]) => Object.freeze({ title, pattern, fur, secondary, mask, stripe, patch, ear, left, right })));

// Lighter by `amount` on every channel (0..255), as hex.
export function lighten(hex, amount) {
  const m = /^#([0-9a-f]{6})$/i.exec(String(hex));
  if (!m) return hex;
  const n = parseInt(m[1], 16);
  const ch = (shift) => Math.min(255, ((n >> shift) & 255) + amount);
  return `#${[16, 8, 0].map((s) => ch(s).toString(16).padStart(2, '0')).join('')}`;
}

const pick = (rng, list) => list[Math.min(list.length - 1, Math.floor(rng() * list.length))];

export const EMPTY_ACCESSORIES = Object.freeze({ headTop: null, headTopColor: null, headTopAccent: null, face: null, neck: null, neckColor: null, neckAccent: null });

// A random look from `rng` (a source of numbers in [0, 1)). `typedName` keeps a name the user typed.
export function randomLook(rng, look, { typedName = false } = {}) {
  const theme = pick(rng, THEMES);
  const skin = {
    ...look.skin,
    pattern: theme.pattern, furColor: theme.fur, furSecondaryColor: theme.secondary, maskColor: theme.mask,
    stripeColor: theme.stripe, calicoPatchColor: theme.patch, earInnerColor: theme.ear,
    eyeColorTop: theme.left, rightEyeColorTop: theme.right,
    eyeColorBottom: lighten(theme.left, 30), rightEyeColorBottom: lighten(theme.right, 30),
    faceShape: pick(rng, ['round', 'wide', 'fox', 'yuumi', 'oval']),
    earShape: pick(rng, ['cat', 'round', 'tall', 'folded', 'small']),
    pupilShape: pick(rng, ['oval', 'round', 'slit', 'star']),
    mouthShape: pick(rng, ['w', 'w', 'smile', 'blep']),
    eyebrowStyle: pick(rng, ['none', 'none', 'soft', 'worried']),
    headWidth: pick(rng, [0.92, 1, 1.12, 1.2]),
  };
  const hats = PILLS.hat.map((p) => p.id).filter((id) => id !== 'none' && id !== 'crown');
  const faces = PILLS.faceAcc.map((p) => p.id).filter((id) => id !== 'none' && id !== 'sunglasses');
  const headTop = rng() < 0.65 ? pick(rng, hats) : null;
  const face = rng() < 0.35 ? pick(rng, faces) : null;
  return {
    ...look,
    name: typedName ? look.name : theme.title,
    skin,
    accessories: { ...look.accessories, headTop, headTopColor: null, headTopAccent: null, face },
    tryCrown: false, trySunglasses: false, tryHeadphones: false,
    theme: theme.title,
  };
}

// ---------------------------------------------------------------- recipe codes

const RECIPE_SKIN_KEYS = ['furColor', 'furSecondaryColor', 'pattern', 'maskColor', 'stripeColor', 'calicoPatchColor', 'earInnerColor',
  'tailFluffy', 'tailStripes', 'tailStyle', 'eyeColorTop', 'eyeColorBottom', 'rightEyeColorTop', 'rightEyeColorBottom',
  'eyeCatchlightStyle', 'faceShape', 'headWidth', 'earShape', 'pupilShape', 'mouthShape', 'eyebrowStyle', 'noseShape'];
const RECIPE_ACC_KEYS = ['headTop', 'headTopColor', 'headTopAccent', 'face', 'neck', 'neckColor', 'neckAccent'];
const ENUMS = { pattern: 'pattern', faceShape: 'face', earShape: 'ears', pupilShape: 'pupils', eyeCatchlightStyle: 'catchlight', mouthShape: 'mouth', eyebrowStyle: 'eyebrows', noseShape: 'nose' };

const toB64Url = (text) => {
  const bytes = new TextEncoder().encode(text);
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
};

export function recipeCode(look) {
  const s = {};
  for (const k of RECIPE_SKIN_KEYS) if (look.skin[k] !== undefined && look.skin[k] !== null) s[k] = look.skin[k];
  const a = {};
  for (const k of RECIPE_ACC_KEYS) a[k] = look.accessories[k] ?? null;
  return RECIPE_PREFIX + toB64Url(JSON.stringify({ v: 1, n: look.name, s, a, c: look.collarColor ?? 'none' }));
}

export const RECIPE_BAD = '配方码格式不对哦，请粘贴完整的 TOVUNA-CAT-... 配方码';
const RECIPE_MAX = 64 * 1024;

// Finds a recipe anywhere in a text (a chat message with line breaks) and merges it over `look`;
// {ok: true, look} or {ok: false, error}.
export function applyRecipe(text, look) {
  const t = String(text ?? '');
  const at = t.indexOf(RECIPE_PREFIX);
  if (at < 0 || t.length > RECIPE_MAX) return { ok: false, error: RECIPE_BAD };
  // The code runs until the first character outside base64url, white space inside it removed.
  const rest = t.slice(at + RECIPE_PREFIX.length);
  const body = (/^[A-Za-z0-9_\-\s]*/.exec(rest)?.[0] ?? '').replace(/\s+/g, '');
  let data;
  try {
    let b64 = body.replace(/-/g, '+').replace(/_/g, '/');
    while (b64.length % 4) b64 += '=';
    const bin = atob(b64);
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    data = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
  } catch {
    return { ok: false, error: RECIPE_BAD };
  }
  if (!data || typeof data !== 'object' || !data.s || !isColor(data.s.furColor)) return { ok: false, error: RECIPE_BAD };
  const skin = { ...look.skin };
  for (const k of RECIPE_SKIN_KEYS) {
    const v = data.s[k];
    if (v === undefined || v === null) continue;
    if (/Color/.test(k)) { if (isColor(v)) skin[k] = v.trim(); continue; }
    if (ENUMS[k]) { if (inGroup(ENUMS[k], v) || (k === 'pupilShape' && v === 'star')) skin[k] = v; continue; }
    if (k === 'headWidth') { if (typeof v === 'number' && v >= 0.8 && v <= 1.3) skin[k] = v; continue; }
    if (k === 'tailStyle') { if (v === 'classic' || v === 'plume') skin[k] = v; continue; }
    if (typeof v === 'boolean') skin[k] = v;
  }
  if (!isColor(skin.furColor)) return { ok: false, error: RECIPE_BAD };
  const accessories = { ...look.accessories };
  const a = data.a && typeof data.a === 'object' ? data.a : {};
  if (a.headTop === null || inGroup('hat', a.headTop)) accessories.headTop = a.headTop === 'none' ? null : a.headTop ?? null;
  if (a.face === null || inGroup('faceAcc', a.face)) accessories.face = a.face === 'none' ? null : a.face ?? null;
  if (a.neck === null || a.neck === 'red-bowtie') accessories.neck = a.neck ?? null;
  for (const k of ['headTopColor', 'headTopAccent', 'neckColor', 'neckAccent']) accessories[k] = isColor(a[k]) ? a[k].trim() : null;
  const collar = ['red', 'blue', 'pink', 'green', 'none'].includes(data.c) ? data.c : look.collarColor;
  const name = typeof data.n === 'string' && data.n.trim() ? Array.from(data.n.trim()).slice(0, NAME_MAX).join('') : look.name;
  return { ok: true, look: { ...look, name, skin, accessories, collarColor: collar } };
}

// ---------------------------------------------------------------- profile card code

// FNV-1a, 32 bits, over the UTF-8 bytes; eight upper-case hex digits.
export function fnv1a32(text) {
  let h = 2166136261;
  for (const b of new TextEncoder().encode(text)) {
    h ^= b;
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h.toString(16).toUpperCase().padStart(8, '0');
}

export function cardFooter(recipe) {
  const d = fnv1a32(recipe);
  return `${RECIPE_PREFIX}${d.slice(0, 4)}-${d.slice(4)}  ·  扫码复刻`;
}

// ---------------------------------------------------------------- locked rewards

export const LOCKED_NAMES = Object.freeze({ crown: '摸鱼金皇冠', sunglasses: '琥珀小墨镜', headphones: '工位降噪耳机' });
export const LOCKED_HINTS = Object.freeze({
  headphones: '降噪耳机（邀 1 位搭子免费解锁）',
  sunglasses: '琥珀墨镜（互动值满 30 分解锁）',
  crown: '摸鱼金皇冠（邀 5 位搭子解锁）',
});

// The try-ons a save may keep: locked rewards are taken off and named.
export function settleTryOns(look, unlocked) {
  const removed = [];
  const keep = { crown: look.tryCrown, sunglasses: look.trySunglasses, headphones: look.tryHeadphones };
  for (const id of ['crown', 'sunglasses', 'headphones']) {
    if (keep[id] && !unlocked.has(id)) {
      keep[id] = false;
      removed.push(LOCKED_NAMES[id]);
    }
  }
  return { look: { ...look, tryCrown: keep.crown, trySunglasses: keep.sunglasses, tryHeadphones: keep.headphones }, removed, equipped: keep };
}

// The first locked try-on's hint, for the preview's note ("" when none).
export function lockedPreviewNote(look, unlocked) {
  for (const [id, on] of [['headphones', look.tryHeadphones], ['sunglasses', look.trySunglasses], ['crown', look.tryCrown]]) {
    if (on && !unlocked.has(id)) return `试戴预览中 · ${LOCKED_HINTS[id]}`;
  }
  return '';
}

export function summaryLine(look) {
  const s = look.skin;
  const parts = [labelOf('pattern', s.pattern), labelOf('face', s.faceShape)];
  const left = String(s.eyeColorTop ?? '').toLowerCase();
  const right = String(s.rightEyeColorTop ?? s.eyeColorTop ?? '').toLowerCase();
  if (left && right && left !== right) parts.push('异瞳');
  if (s.mouthShape === 'blep') parts.push('吐舌');
  if (look.tryCrown) parts.push(labelOf('hat', 'crown'));
  else if (look.accessories.headTop) parts.push(labelOf('hat', look.accessories.headTop));
  return `当前方案：${parts.filter(Boolean).join(' · ')}`;
}

// The skin as the cat store takes it: the studio's square and wide faces are the round face made
// squarer or wider, star pupils are oval pupils with star catchlights.
export function storedSkin(look) {
  const s = { ...look.skin, id: STUDIO_SKIN_ID, name: look.name, builtin: false };
  if (s.faceShape === 'square') { s.faceShape = 'round'; s.jawSquareness = 0.8; }
  if (s.faceShape === 'wide') { s.faceShape = 'round'; s.headWidth = Math.max(Number(s.headWidth) || 1, 1.12); }
  if (s.pupilShape === 'star') { s.pupilShape = 'oval'; s.eyeCatchlightStyle = 'star'; }
  return s;
}

// The worn accessories as the wardrobe takes them (collar bells are the collar colour, not an accessory).
export function storedAccessories(look) {
  const a = look.accessories;
  return {
    headTop: a.headTop && a.headTop !== 'crown' ? a.headTop : null,
    headTopColor: a.headTopColor ?? null, headTopAccent: a.headTopAccent ?? null,
    face: a.face && a.face !== 'sunglasses' ? a.face : null,
    neck: a.neck === 'red-bowtie' ? 'red-bowtie' : null, neckColor: a.neckColor ?? null, neckAccent: a.neckAccent ?? null,
  };
}
