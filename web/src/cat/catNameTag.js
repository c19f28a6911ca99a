// The page-side list of built-in cats, the rules that decide the collar name tag of the current cat,
// and the material and strap tables of that tag. Loaded by every page that draws a cat.

const cat = (id, name, emoji, look) => Object.freeze({ id, name, emoji, builtin: true, ...look });

export const BUILTIN_CATS = Object.freeze([
  cat('black', '小墨团', '🐈‍⬛', { furColor: '#141314', pattern: 'solid', eyeColorTop: '#d4f044',
    eyeColorBottom: '#d4f044', accentColor: '#d2f244', accentSideColor: '#8cb014', outlineColor: '',
    earInnerColor: '#2a2628', noseColor: '#3a3336', pupilColor: '#0b0c0a', squintColor: '#d4f044' }),
  cat('ragdoll', '布偶猫', '🐱', { furColor: '#fbf9f3', pattern: 'solid', faceShape: 'yuumi', headWidth: 1.01,
    tailStyle: 'plume', tailGradient: true, pupilShape: 'round', eyeCatchlightStyle: 'single', eyeEyeliner: true,
    eyeColorTop: '#244b8f', eyeColorBottom: '#92d6ff', accentColor: '#7ac7ff', accentSideColor: '#4690d8',
    maskColor: '#b9a48f', earOuterColor: '#9c8570', tailColor: '#b9a48f', tailTipColor: '#8a735f' }),
  cat('orange-tabby', '大橘猫', '🍊', { furColor: '#f2a452', furSecondaryColor: '#e38c38', pattern: 'tabby',
    stripeColor: '#b85d19', bellyBibColor: '#fdf6e8', eyeColorTop: '#b86b14', eyeColorBottom: '#ffd369' }),
  cat('calico', '三花猫', '🌸', { furColor: '#fcfaf5', pattern: 'calico', maskColor: '#ea9446',
    calicoPatchColor: '#3c3634', eyeColorTop: '#5a8f3d', eyeColorBottom: '#c9e87c' }),
  cat('tuxedo', '奶牛猫', '🐄', { furColor: '#1d1f24', pattern: 'tuxedo', bellyBibColor: '#faf9f5',
    eyeColorTop: '#6db840', eyeColorBottom: '#d8f568' }),
  cat('siamese', '暹罗猫', '🤎', { furColor: '#f3eadb', pattern: 'siamese', maskColor: '#4a382c',
    eyeColorTop: '#245ab8', eyeColorBottom: '#8ad4ff' }),
  cat('golden-chinchilla', '招财金渐层', '✨', { furColor: '#f5cf84', pattern: 'solid', tailFluffy: true,
    eyeColorTop: '#3e8c38', eyeColorBottom: '#a8ea6a' }),
  cat('sakura-mochi', '樱花奶糕猫', '🌸', { furColor: '#fdf0f3', pattern: 'solid', tailFluffy: true,
    eyeColorTop: '#3a7ce0', eyeColorBottom: '#9cd7ff' }),
  cat('pelunar', '鳍米', '🐳', { furColor: '#2957a4', eyeColorTop: '#2563eb', eyeColorBottom: '#2563eb',
    accentColor: '#5cc8ff', accentSideColor: '#2563eb' }),
  cat('rarov', '奶蛙', '', { furColor: '#f8df49', eyeColorTop: '#ffffff', eyeColorBottom: '#ffffff',
    accentColor: '#ffe14d', accentSideColor: '#d99f18' }),
]);

export const CHARACTER_IDS = Object.freeze(['pelunar', 'rarov']);
// Whether a cat is offered in a breed list drawn in `dimension` ("2d" or "3d"): the 3D-only
// character is not, wherever the cat is drawn in 2D.
export const listedInDimension = (id, dimension) => id !== 'rarov' || dimension === '3d';
export const isCharacter = (id) => CHARACTER_IDS.includes(id);
// Accessory slots each character may wear; null means every slot.
export function allowedAccessorySlots(id) {
  if (id === 'pelunar') return [];
  if (id === 'rarov') return ['headTop', 'face'];
  return null;
}

const DEFAULT_TAG_NAMES = {
  black: ['Zuno', 'Zuno'], ragdoll: ['朵朵', 'Latte'], 'orange-tabby': ['大橘', 'Mango'],
  calico: ['花卷', 'Mochi'], tuxedo: ['奥利奥', 'Oreo'], siamese: ['煤球', 'Mocha'],
};
export function defaultTagName(id, chinese) {
  const pair = DEFAULT_TAG_NAMES[id];
  return pair ? pair[chinese ? 0 : 1] : null;
}

const m = (id, label, base, text, darkFace, grain, extra) => ({ id, label, base, text, darkFace, grain, ...extra });
export const TAG_MATERIALS = Object.freeze({
  gold: m('gold', '香槟雾金', ['#fae8b2', '#e4c574', '#c6a24b'], '#120a02', false, 'brushed',
    { rim: '#a8852f', rimHighlight: '#fff4cf', border: '#9b7a2c', outline: 'rgba(255, 246, 214, 0.85)', paw: '#8a6a22', ring: '#c9a24a', specular: 0.38, rimStrength: 0.28, specularPower: 44 }),
  silver: m('silver', '拉丝钛钢银', ['#f8fbff', '#dce4ef', '#bcc6d6'], '#090d14', false, 'brushed',
    { rim: '#8e99ab', rimHighlight: '#ffffff', border: '#8792a4', outline: 'rgba(255, 255, 255, 0.85)', paw: '#6d788a', ring: '#b8c2d0', specular: 0.4, rimStrength: 0.3, specularPower: 54 }),
  rose: m('rose', '雾面玫瑰金', ['#f4d8d2', '#ddb2a9', '#bd8d83'], '#180907', false, 'brushed',
    { rim: '#a0716a', rimHighlight: '#fff0ec', border: '#9a6c64', outline: 'rgba(255, 240, 236, 0.85)', paw: '#8c5f58', ring: '#d2a59c', specular: 0.36, rimStrength: 0.26, specularPower: 40 }),
  cobalt: m('cobalt', '电镀宝石蓝', ['#3e6ee8', '#2349ba', '#15318a'], '#ffffff', true, 'brushed',
    { rim: '#0f2466', rimHighlight: '#8fb0ff', border: '#0d1f5a', outline: 'rgba(8, 20, 64, 0.9)', paw: '#c9d8ff', ring: '#3a5cc8', specular: 0.4, rimStrength: 0.3, specularPower: 50 }),
  obsidian: m('obsidian', '战术黑钛', ['#2c313b', '#1b1f27', '#101319'], '#f5f8ff', true, 'brushed',
    { rim: '#07090c', rimHighlight: '#5b6475', border: '#05070a', outline: 'rgba(0, 0, 0, 0.9)', paw: '#c5ccd8', ring: '#3a404c', specular: 0.34, rimStrength: 0.24, specularPower: 34 }),
  cream: m('cream', '奶油滴胶', ['#ffffff', '#fcf7ec', '#f2e8d4'], '#120e0b', false, 'enamel',
    { rim: '#c9b99a', rimHighlight: '#ffffff', border: '#bba98a', outline: 'rgba(255, 255, 255, 0.9)', paw: '#b08e62', ring: '#e3d5b8', specular: 0.36, rimStrength: 0.25, specularPower: 38 }),
  crimson: m('crimson', '朱砂烤漆', ['#d63e32', '#b5251c', '#881611'], '#fff8e2', true, 'enamel',
    { rim: '#5e0d09', rimHighlight: '#ff9d90', border: '#560b07', outline: 'rgba(60, 6, 4, 0.9)', paw: '#ffe6c8', ring: '#c0392b', specular: 0.38, rimStrength: 0.27, specularPower: 46 }),
});

export const TAG_STRAPS = Object.freeze({
  red: { id: 'red', label: '朱砂红', color: '#c9382e', edge: '#8d1f18' },
  blue: { id: 'blue', label: '雾霾蓝', color: '#477cc0', edge: '#2b548a' },
  caramel: { id: 'caramel', label: '焦糖小皮', color: '#b56a35', edge: '#7a421b' },
  pink: { id: 'pink', label: '樱花粉', color: '#e47c99', edge: '#b5506d' },
  green: { id: 'green', label: '松叶绿', color: '#458f5f', edge: '#2a613d' },
  black: { id: 'black', label: '曜石黑', color: '#242730', edge: '#0f1116' },
  steelchain: { id: 'steelchain', label: '银色钢珠链', color: '#cfd8e4', highlight: '#ffffff', beads: 20 },
  chain: { id: 'chain', label: '细金珠链', color: '#e4bd5c', highlight: '#fff6d4', beads: 20 },
});
export const TAG_SIZES = Object.freeze({ compact: 0.86, standard: 1, large: 1.18 });
export const TAG_FONTS = Object.freeze({
  rounded: '"PingFang SC", "Microsoft YaHei UI", "Hiragino Sans GB", "Segoe UI", system-ui, sans-serif',
  pixel: '"Consolas", "JetBrains Mono", "Courier New", "Microsoft YaHei UI", monospace',
  serif: '"Noto Serif SC", "Songti SC", "SimSun", Georgia, serif',
  hand: '"YouYuan", "PingFang SC", "KaiTi", "Microsoft YaHei UI", sans-serif',
});

// Trimmed, runs of white space collapsed to one blank, at most 8 code points.
export function normalizeTagName(text) {
  if (typeof text !== 'string') return '';
  return [...text.trim().replace(/\s+/gu, ' ')].slice(0, 8).join('').trim();
}

export function isChineseUi(language, doc = globalThis.document, nav = globalThis.navigator) {
  let tag = typeof language === 'string' ? language.trim() : '';
  if (!tag || tag === 'auto') tag = doc?.documentElement?.lang || nav?.languages?.[0] || nav?.language || '';
  return tag.toLowerCase().split(/[-_]/)[0] === 'zh';
}

const COLLARS = ['red', 'blue', 'pink', 'green'];
export const normalizeCollar = (c) => (COLLARS.includes(c) ? c : 'none');

// The collar tag of a cat: { enabled, collarEnabled, name, material, strap, withBell, size, fontStyle, showPawIcon }.
export function resolveNameTag({ catId, overrides, customName, builtin, chinese, overrideName, overrideMaterial,
  collarColor } = {}) {
  const id = typeof catId === 'string' && catId ? catId : 'black';
  let name = '';
  let material = 'silver';
  let hidden = false;
  const own = overrides && typeof overrides === 'object' && !Array.isArray(overrides) && Object.hasOwn(overrides, id)
    ? overrides[id] : null;
  if (id === 'pelunar') {
    name = '';
  } else if (own && typeof own === 'object') {
    hidden = own.hidden === true;
    name = normalizeTagName(own.name);
    material = Object.hasOwn(TAG_MATERIALS, own.material) ? own.material : 'silver';
  } else {
    const dflt = defaultTagName(id, chinese);
    name = dflt ?? (builtin ? '' : normalizeTagName(customName));
  }
  if (typeof overrideName === 'string') name = normalizeTagName(overrideName);
  if (typeof overrideMaterial === 'string' && Object.hasOwn(TAG_MATERIALS, overrideMaterial)) material = overrideMaterial;
  const collar = normalizeCollar(collarColor);
  const collarEnabled = id !== 'pelunar' && collar !== 'none';
  return {
    enabled: collarEnabled && !hidden && name !== '', collarEnabled, name, material,
    strap: collar === 'none' ? 'red' : collar, withBell: true, size: 'standard', fontStyle: 'rounded', showPawIcon: false,
  };
}

// Shrinks the font until the text fits: 2 px steps, 0.5 px under 32 px. Returns the size used.
export function fitTagFont(ctx, text, { size, minSize, maxWidth, fontStyle = 'rounded' }) {
  const family = TAG_FONTS[fontStyle] ?? TAG_FONTS.rounded;
  let s = size;
  for (;;) {
    ctx.font = `${s < 14 ? 700 : 800} ${s}px ${family}`;
    if (ctx.measureText(text).width <= maxWidth || s <= minSize) return s;
    s = Math.max(minSize, s - (s < 32 ? 0.5 : 2));
  }
}
