// Draws a cat's wardrobe thumbnail: the 2D engine on a hidden 300 x 300 stage, the figure found by
// its opaque pixels and set centred into a 160 x 160 square, encoded as WebP (or whatever the
// webview gives for WebP: PNG in some engines). Loaded on demand with the engine.
import { PimbrelEngine } from '../cat/engine.js';

const STAGE = 300;
const SIDE = 160;
let stage = null;

function frame() {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

function ensureStage() {
  if (stage) return stage;
  const canvas = document.createElement('canvas');
  canvas.width = STAGE;
  canvas.height = STAGE;
  const engine = new PimbrelEngine(canvas, { embedded: true });
  engine.showKeyBubbles = false;
  stage = { canvas, engine };
  return stage;
}

export function disposeStages() {
  if (!stage) return;
  stage.engine.stop?.();
  stage.canvas.width = 1;
  stage.canvas.height = 1;
  stage = null;
}

// The box of pixels with alpha above 14 (every second pixel), padded by 2; null when empty.
export function figureBox(data, w, h) {
  let x0 = w; let y0 = h; let x1 = -1; let y1 = -1;
  for (let y = 0; y < h; y += 2) {
    for (let x = 0; x < w; x += 2) {
      if (data[(y * w + x) * 4 + 3] > 14) {
        if (x < x0) x0 = x;
        if (y < y0) y0 = y;
        if (x > x1) x1 = x;
        if (y > y1) y1 = y;
      }
    }
  }
  if (x1 < 0) return null;
  x0 = Math.max(0, x0 - 2); y0 = Math.max(0, y0 - 2);
  x1 = Math.min(w, x1 + 3); y1 = Math.min(h, y1 + 3);
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

function encode(canvas) {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      if (!blob) { reject(new Error('encoding failed')); return; }
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(blob);
    }, 'image/webp', 0.84);
  });
}

export async function captureSquare(source, margin, side = SIDE) {
  const ctx = source.getContext('2d');
  const box = figureBox(ctx.getImageData(0, 0, source.width, source.height).data, source.width, source.height);
  if (!box) throw new Error('nothing drawn');
  const out = document.createElement('canvas');
  out.width = side;
  out.height = side;
  const room = side * (1 - 2 * margin);
  const k = Math.min(room / box.w, room / box.h);
  const w = box.w * k; const h = box.h * k;
  out.getContext('2d').drawImage(source, box.x, box.y, box.w, box.h, (side - w) / 2, (side - h) / 2, w, h);
  return encode(out);
}

// An uploaded accessory's or a community sticker's picture as a tile: drawn at 32 to 256 pixels,
// then set into a 128 x 128 square with an 8 % margin.
export const PICTURE_SIDE = 128;
export async function renderPictureThumbnail({ dataUrl }) {
  if (typeof dataUrl !== 'string' || !/^data:image\/(png|jpeg|webp);base64,/i.test(dataUrl)) throw new Error('no picture');
  const img = new Image();
  img.src = dataUrl;
  await img.decode();
  const k = Math.min(256 / Math.max(img.naturalWidth, img.naturalHeight), Math.max(1, 32 / Math.max(img.naturalWidth, img.naturalHeight)));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(img.naturalWidth * k));
  canvas.height = Math.max(1, Math.round(img.naturalHeight * k));
  canvas.getContext('2d').drawImage(img, 0, 0, canvas.width, canvas.height);
  return captureSquare(canvas, 0.08, PICTURE_SIDE);
}

export async function renderCatThumbnail({ skin }) {
  const { engine, canvas } = ensureStage();
  engine.setCatAppearance(skin?.id ?? 'black', skin ?? null);
  engine.setHeadphones(false);
  engine.setNameTag({ enabled: false });
  for (let i = 0; i < 3; i++) {
    await frame();
    engine.render(performance.now());
  }
  return captureSquare(canvas, 0.07);
}
