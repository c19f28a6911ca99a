// Accessories of the wardrobe: the built-in catalog, the per-slot placement of what is worn, the
// checks and preparation of pictures the user uploads, who draws the headphones, and the small
// picture of an accessory the wardrobe shows on its tiles. Loaded on demand by the pages that
// dress a cat.
import { isColor, colorOr } from './codec.js';

export const SLOTS = Object.freeze(['headTop', 'face', 'neck', 'headset']);

const item = (id, slot, dimensions, name, color, accent, recolourable, description, tags, author) =>
  Object.freeze({ id, slot, dimensions, name, color, accent, recolourable, description, tags, author });

export const CATALOG = Object.freeze([
  item('witch-hat', 'headTop', ['2d', '3d'], '星夜小巫师帽', '#2d214a', '#f5c842', true, '缀着星星的尖顶巫师帽。', ['魔法', '夜晚', '尖顶'], '@moonbrew'),
  item('beret', 'headTop', ['2d', '3d'], '法式奶油贝雷帽', '#c44552', '#f5d27a', true, '软软歪戴的一顶贝雷帽。', ['法式', '文艺', '软帽'], '@inkpaw'),
  item('sprout', 'headTop', ['2d', '3d'], '幸运小发芽', '#66cc52', '#b4f06c', true, '头顶冒出的两片嫩叶，会轻轻摇。', ['植物', '幸运', '可爱'], '@greenthumb'),
  item('halo', 'headTop', ['3d'], '浮空天使光环', '#ffe066', '#fff6c2', true, '浮在头顶的金色光环。', ['天使', '发光', '漂浮'], '@cloudnine'),
  item('straw-hat', 'headTop', ['2d', '3d'], '夏日海风草帽', '#e9c87b', '#d9483b', true, '系着红缎带的宽檐草帽。', ['夏天', '海边', '草编'], '@tidepool'),
  item('fish-clip', 'headTop', ['2d'], '招财小鱼发卡', '#48b8e8', '#ffe27a', true, '别在耳边的小鱼发卡。', ['小鱼', '发卡', '招财'], '@tidepool'),
  item('chef-hat', 'headTop', ['2d', '3d'], '小主厨高帽', '#f8f9fc', '#e2e6f0', true, '蓬松雪白的厨师高帽。', ['厨房', '高帽', '白色'], '@souschef'),
  item('bucket-hat', 'headTop', ['2d', '3d'], '软萌奶酪渔夫帽', '#f0d89c', '#c45b47', true, '奶酪色的圆边渔夫帽。', ['渔夫帽', '奶酪', '休闲'], '@knitknot'),
  item('pixel-shades', 'face', ['2d', '3d'], '大佬像素黑超墨镜', '#111218', '#ffffff', false, '一戴就很酷的像素墨镜。', ['墨镜', '像素', '酷'], '@neonpaw'),
  item('round-glasses', 'face', ['2d', '3d'], '学霸金丝圆框眼镜', '#e6be5a', '#9fdcff', false, '细细的金丝圆框眼镜。', ['眼镜', '学霸', '金丝'], '@inkpaw'),
  item('heart-blush', 'face', ['2d'], '星光爱心腮红贴', '#ff7fa8', '#ffe27a', false, '两颊的爱心腮红贴纸。', ['腮红', '爱心', '贴纸'], '@knitknot'),
  item('red-bowtie', 'neck', ['2d', '3d'], '绅士丝绒蝴蝶领结', '#d93b48', '#f5c842', true, '丝绒质地的红色蝴蝶领结。', ['领结', '绅士', '丝绒'], '@souschef'),
]);

const BY_ID = new Map(CATALOG.map((a) => [a.id, a]));

export function catalogItem(id) {
  return BY_ID.get(id) ?? null;
}

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

// The placement of one slot of a worn set: x and y in -1..1, scale in 0.5..1.8.
export function slotTransform(worn, slot) {
  const t = worn?.transforms?.[slot];
  return { x: clamp(num(t?.x, 0), -1, 1), y: clamp(num(t?.y, 0), -1, 1), scale: clamp(num(t?.scale, 1), 0.5, 1.8) };
}

export function isDefaultTransform(t) {
  if (!t) return true;
  return Math.abs(num(t.x, 0)) < 0.005 && Math.abs(num(t.y, 0)) < 0.005 && Math.abs(num(t.scale, 1) - 1) < 0.005;
}

// Whether the 2D engine draws its own headphones: they are worn, no uploaded headset picture
// replaces them, nothing forbids it and the headset has not been moved or scaled.
export function useEngineHeadset(worn, override) {
  if (!worn || worn.headset !== true) return false;
  if (override === false) return false;
  if (typeof worn.customSlotAccessories?.headset?.dataUrl === 'string' && worn.customSlotAccessories.headset.dataUrl !== '') return false;
  return isDefaultTransform(slotTransform(worn, 'headset'));
}

// The neck accessory hides once the pet is more than 35 % tucked away at a screen edge.
export function neckShown(tuck) {
  return !(num(tuck, 0) > 0.35);
}

// ---------------------------------------------------------------- uploads

export const UPLOAD_MAX_BYTES = 5 * 1024 * 1024;
export const UPLOAD_MAX_SIDE = 384;

export const UPLOAD_TEXTS = Object.freeze({
  tooLarge: '图片大小不能超过 5 MB',
  svg: '出于安全限制，不支持上传 SVG，请使用 PNG / WebP / JPG',
  format: '仅支持 PNG / WebP / JPEG 图片格式',
  read: '读取图片失败',
  decode: '无法解析该图片',
  canvas: 'Canvas 初始化失败',
});

export function sniffImage(bytes) {
  const b = bytes;
  if (b.length >= 8 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47 && b[4] === 0x0d && b[5] === 0x0a && b[6] === 0x1a && b[7] === 0x0a) return 'image/png';
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return 'image/jpeg';
  if (b.length >= 12 && b[0] === 0x52 && b[1] === 0x49 && b[2] === 0x46 && b[3] === 0x46 && b[8] === 0x57 && b[9] === 0x45 && b[10] === 0x42 && b[11] === 0x50) return 'image/webp';
  return null;
}

// Null when the file may be prepared, else the text that says why not.
export async function validateUpload(file) {
  if (!file || typeof file.size !== 'number') return UPLOAD_TEXTS.read;
  if (file.size > UPLOAD_MAX_BYTES) return UPLOAD_TEXTS.tooLarge;
  const name = String(file.name ?? '').toLowerCase();
  if (name.endsWith('.svg') || name.endsWith('.svgz') || /svg/i.test(String(file.type ?? ''))) return UPLOAD_TEXTS.svg;
  let head;
  try {
    head = new Uint8Array(await file.slice(0, 12).arrayBuffer());
  } catch {
    return UPLOAD_TEXTS.read;
  }
  return sniffImage(head) ? null : UPLOAD_TEXTS.format;
}

export function fitSide(w, h, max = UPLOAD_MAX_SIDE) {
  const k = Math.min(1, max / Math.max(w, h));
  return { width: Math.max(1, Math.round(w * k)), height: Math.max(1, Math.round(h * k)) };
}

// Clears every pixel whose red, green and blue all exceed 238 (a white background).
export function clearWhite(data) {
  for (let i = 0; i < data.length; i += 4) {
    if (data[i] > 238 && data[i + 1] > 238 && data[i + 2] > 238) data[i + 3] = 0;
  }
  return data;
}

// {ok: true, dataUrl, width, height} or {ok: false, error}; the picture is a PNG at most 384
// pixels on its longer side.
export async function prepareUpload(file, removeWhite = false) {
  const refused = await validateUpload(file);
  if (refused) return { ok: false, error: refused };
  let bitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    return { ok: false, error: UPLOAD_TEXTS.decode };
  }
  const { width, height } = fitSide(bitmap.width, bitmap.height);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d', { willReadFrequently: removeWhite });
  if (!ctx) {
    bitmap.close?.();
    return { ok: false, error: UPLOAD_TEXTS.canvas };
  }
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(bitmap, 0, 0, width, height);
  bitmap.close?.();
  if (removeWhite) {
    const img = ctx.getImageData(0, 0, width, height);
    clearWhite(img.data);
    ctx.putImageData(img, 0, 0);
  }
  return { ok: true, dataUrl: canvas.toDataURL('image/png'), width, height };
}

// ---------------------------------------------------------------- tile picture

const SHAPES = {
  'witch-hat': (c, a) => `<path d="M14 46 L60 46 Q52 40 44 38 L36 8 L26 38 Q18 40 14 46Z" fill="${c}"/><path d="M25 38 L47 38 L45 43 L27 43Z" fill="${a}"/><circle cx="36" cy="8" r="3" fill="${a}"/>`,
  beret: (c, a) => `<ellipse cx="37" cy="36" rx="25" ry="11" fill="${c}"/><rect x="20" y="38" width="34" height="6" rx="3" fill="${a}"/><circle cx="42" cy="24" r="3" fill="${c}"/>`,
  sprout: (c, a) => `<path d="M37 48 L37 28" stroke="${c}" stroke-width="3"/><path d="M37 30 Q22 28 20 16 Q34 16 37 30Z" fill="${c}"/><path d="M37 28 Q52 26 54 14 Q40 14 37 28Z" fill="${a}"/>`,
  halo: (c, a) => `<ellipse cx="37" cy="30" rx="24" ry="8" fill="none" stroke="${c}" stroke-width="5"/><ellipse cx="37" cy="30" rx="24" ry="8" fill="none" stroke="${a}" stroke-width="1.5"/>`,
  'straw-hat': (c, a) => `<ellipse cx="37" cy="40" rx="30" ry="8" fill="${c}"/><path d="M22 40 Q22 20 37 20 Q52 20 52 40Z" fill="${c}"/><rect x="22" y="33" width="30" height="5" fill="${a}"/>`,
  'fish-clip': (c, a) => `<path d="M16 36 Q32 20 50 36 Q32 52 16 36Z" fill="${c}"/><path d="M50 36 L60 28 L60 44Z" fill="${c}"/><circle cx="25" cy="34" r="2.5" fill="${a}"/>`,
  'chef-hat': (c, a) => `<rect x="24" y="30" width="26" height="14" fill="${c}" stroke="${a}"/><circle cx="26" cy="24" r="9" fill="${c}"/><circle cx="37" cy="18" r="10" fill="${c}"/><circle cx="48" cy="24" r="9" fill="${c}"/>`,
  'bucket-hat': (c, a) => `<path d="M12 44 Q37 34 62 44 L54 34 Q37 30 20 34Z" fill="${c}"/><path d="M22 34 Q24 18 37 18 Q50 18 52 34Z" fill="${c}"/><rect x="22" y="31" width="30" height="4" fill="${a}"/>`,
  'pixel-shades': (c, a) => `<rect x="10" y="30" width="54" height="5" fill="${c}"/><rect x="14" y="34" width="18" height="9" fill="${c}"/><rect x="42" y="34" width="18" height="9" fill="${c}"/><rect x="16" y="35" width="4" height="3" fill="${a}"/><rect x="44" y="35" width="4" height="3" fill="${a}"/>`,
  'round-glasses': (c, a) => `<circle cx="24" cy="37" r="10" fill="${a}" fill-opacity="0.35" stroke="${c}" stroke-width="3"/><circle cx="50" cy="37" r="10" fill="${a}" fill-opacity="0.35" stroke="${c}" stroke-width="3"/><path d="M34 37 L40 37" stroke="${c}" stroke-width="3"/>`,
  'heart-blush': (c, a) => `<path d="M20 40 C12 32 18 26 22 32 C26 26 32 32 22 42Z" fill="${c}"/><path d="M52 40 C44 32 50 26 54 32 C58 26 64 32 54 42Z" fill="${c}"/><circle cx="37" cy="30" r="2" fill="${a}"/>`,
  'red-bowtie': (c, a) => `<path d="M37 37 L14 26 L14 48Z" fill="${c}"/><path d="M37 37 L60 26 L60 48Z" fill="${c}"/><rect x="32" y="32" width="10" height="10" rx="3" fill="${a}"/>`,
};

// The small picture of a built-in accessory in its colours; colours that fail the cat colour rule
// fall back to the catalog's, so no stranger's text reaches the markup.
export function accessoryThumbSvg(id, color, accent) {
  const entry = catalogItem(id);
  const shape = SHAPES[id];
  if (!entry || !shape) return null;
  const c = isColor(color) ? colorOr(color, entry.color) : entry.color;
  const a = isColor(accent) ? colorOr(accent, entry.accent) : entry.accent;
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 74 60" width="74" height="60">${shape(c, a)}</svg>`;
}

export function accessoryThumbDataUrl(id, color, accent) {
  const svg = accessoryThumbSvg(id, color, accent);
  return svg ? `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}` : null;
}
