// Posters the pages hand to the user: the 900 × 1200 invite postcard with its QR code, and the
// copy-or-download step the panel and the toolbox share. Loaded on first use.
import { encodeQr, QrTooLongError } from './qr.js';
import { offscreenCanvas, roundRectPath } from '../runtime/canvas.js';

export const POSTER_FAILED = '海报生成失败';
export const REVOKE_AFTER_MS = 4000;
export const POSTCARD_W = 900;
export const POSTCARD_H = 1200;
const QR_QUIET = 4;
const QR_ACCENT = '#c84f22';
const QR_INK = '#231c17';

export class PosterError extends Error {
  constructor(cause) {
    super(POSTER_FAILED);
    this.name = 'PosterError';
    this.cause = cause;
  }
}

// The QR code of `text` on a white rounded card filling size × size at (x, y). Throws PosterError
// for an empty text or one longer than the largest symbol holds: a cut link would lead elsewhere.
export function drawQr(ctx, x, y, size, text) {
  if (typeof text !== 'string' || !text) throw new PosterError(new Error('empty text'));
  let qr;
  try {
    qr = encodeQr(text);
  } catch (e) {
    throw new PosterError(e instanceof QrTooLongError ? e : new Error(String(e)));
  }
  const cells = qr.size + QR_QUIET * 2;
  const unit = size / cells;
  ctx.save();
  ctx.fillStyle = '#ffffff';
  roundRectPath(ctx, x, y, size, size, 16);
  ctx.fill();
  const finderCentre = (r, c) => {
    const n = qr.size;
    const inside = (r0, c0) => r >= r0 + 2 && r <= r0 + 4 && c >= c0 + 2 && c <= c0 + 4;
    return inside(0, 0) || inside(0, n - 7) || inside(n - 7, 0);
  };
  for (let r = 0; r < qr.size; r += 1) {
    for (let c = 0; c < qr.size; c += 1) {
      if (!qr.isDark(r, c)) continue;
      ctx.fillStyle = finderCentre(r, c) ? QR_ACCENT : QR_INK;
      // whole-pixel edges with a hair of overlap, so no seams show between modules
      const px = Math.floor(x + (c + QR_QUIET) * unit);
      const py = Math.floor(y + (r + QR_QUIET) * unit);
      ctx.fillRect(px, py, Math.ceil(x + (c + QR_QUIET + 1) * unit) - px, Math.ceil(y + (r + QR_QUIET + 1) * unit) - py);
    }
  }
  ctx.restore();
  return { version: qr.version, modules: qr.size };
}

// The paper grain: 420 dots from a fixed linear congruential sequence, the same on every card
// (a tool with its own paper passes its own seed).
export function grainDots(count = 420, width = POSTCARD_W, height = POSTCARD_H, seed = 1337) {
  let state = seed >>> 0;
  const next = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 4294967296;
  };
  const dots = [];
  for (let i = 0; i < count; i += 1) dots.push({ x: Math.floor(next() * width), y: Math.floor(next() * height), a: 0.04 + next() * 0.08 });
  return dots;
}

const stripLeadingSymbols = (text) => String(text ?? '').replace(/^[^\p{L}\p{N}]+/u, '');
const withoutScheme = (url) => String(url).replace(/^[a-z][a-z0-9+.-]*:\/\//i, '');
const cutChars = (text, max) => [...String(text)].slice(0, max).join('');

const COLLAR = { red: '#e0533d', blue: '#3d7be0', pink: '#f08bb0', green: '#3f9d5a' };

function drawPortrait(ctx, cx, cy, radius, cat) {
  ctx.save();
  const bg = ctx.createRadialGradient(cx, cy - radius * 0.3, radius * 0.2, cx, cy, radius);
  bg.addColorStop(0, '#fff6e8');
  bg.addColorStop(1, '#f3dcc0');
  ctx.fillStyle = bg;
  ctx.beginPath();
  ctx.arc(cx, cy, radius, 0, Math.PI * 2);
  ctx.fill();
  ctx.lineWidth = 6;
  ctx.strokeStyle = '#e7c9a4';
  ctx.stroke();
  // head and ears
  const fur = '#f2a65a';
  ctx.fillStyle = fur;
  for (const side of [-1, 1]) {
    ctx.beginPath();
    ctx.moveTo(cx + side * 88, cy - 28);
    ctx.lineTo(cx + side * 70, cy - 118);
    ctx.lineTo(cx + side * 22, cy - 70);
    ctx.closePath();
    ctx.fill();
  }
  ctx.beginPath();
  ctx.ellipse(cx, cy + 4, 96, 82, 0, 0, Math.PI * 2);
  ctx.fill();
  ctx.fillStyle = QR_INK;
  for (const side of [-1, 1]) {
    ctx.beginPath();
    ctx.ellipse(cx + side * 36, cy - 6, 9, 13, 0, 0, Math.PI * 2);
    ctx.fill();
  }
  ctx.fillStyle = '#e87a8a';
  ctx.beginPath();
  ctx.moveTo(cx - 8, cy + 18);
  ctx.lineTo(cx + 8, cy + 18);
  ctx.lineTo(cx, cy + 27);
  ctx.closePath();
  ctx.fill();
  if (cat.sunglasses) {
    ctx.fillStyle = 'rgba(176, 98, 24, 0.85)';
    for (const side of [-1, 1]) {
      roundRectPath(ctx, cx + side * 36 - 24, cy - 22, 48, 30, 10);
      ctx.fill();
    }
    ctx.fillRect(cx - 12, cy - 12, 24, 5);
  }
  if (cat.headphones) {
    ctx.strokeStyle = '#3a3f4a';
    ctx.lineWidth = 12;
    ctx.beginPath();
    ctx.arc(cx, cy - 6, 104, Math.PI * 1.08, Math.PI * 1.92);
    ctx.stroke();
    ctx.fillStyle = '#3a3f4a';
    for (const side of [-1, 1]) {
      roundRectPath(ctx, cx + side * 104 - 16, cy - 30, 32, 56, 12);
      ctx.fill();
    }
  }
  if (cat.crown) {
    ctx.fillStyle = '#f2c230';
    ctx.beginPath();
    ctx.moveTo(cx - 44, cy - 78);
    ctx.lineTo(cx - 44, cy - 122);
    ctx.lineTo(cx - 22, cy - 98);
    ctx.lineTo(cx, cy - 130);
    ctx.lineTo(cx + 22, cy - 98);
    ctx.lineTo(cx + 44, cy - 122);
    ctx.lineTo(cx + 44, cy - 78);
    ctx.closePath();
    ctx.fill();
  }
  // collar dot
  ctx.fillStyle = COLLAR[cat.collarColor] ?? COLLAR.red;
  ctx.beginPath();
  ctx.arc(cx, cy + 84, 12, 0, Math.PI * 2);
  ctx.fill();
  ctx.restore();
}


function toPng(canvas) {
  if (typeof canvas.convertToBlob === 'function') return canvas.convertToBlob({ type: 'image/png' });
  return new Promise((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('no image'))), 'image/png'));
}

// The invite postcard as a PNG blob. Rejects with PosterError ("海报生成失败") when the link
// cannot be encoded.
export async function invitePostcard({ cat = {}, inviteUrl = '', petId = '' } = {}) {
  const canvas = offscreenCanvas(POSTCARD_W, POSTCARD_H);
  const ctx = canvas.getContext('2d');
  const W = POSTCARD_W;
  const H = POSTCARD_H;
  const bg = ctx.createLinearGradient(0, 0, W, H);
  bg.addColorStop(0, '#fcf7ef');
  bg.addColorStop(0.5, '#f9f2e6');
  bg.addColorStop(1, '#efe4d3');
  ctx.fillStyle = bg;
  ctx.fillRect(0, 0, W, H);
  for (const [gx, gy, gr, colour] of [[180, 160, 320, 'rgba(255, 214, 170, 0.45)'], [760, 1040, 360, 'rgba(246, 196, 160, 0.35)']]) {
    const glow = ctx.createRadialGradient(gx, gy, 0, gx, gy, gr);
    glow.addColorStop(0, colour);
    glow.addColorStop(1, 'rgba(255, 255, 255, 0)');
    ctx.fillStyle = glow;
    ctx.fillRect(0, 0, W, H);
  }
  for (const d of grainDots()) {
    ctx.fillStyle = `rgba(90, 60, 30, ${d.a.toFixed(3)})`;
    ctx.fillRect(d.x, d.y, 2, 2);
  }
  ctx.fillStyle = 'rgba(255, 252, 246, 0.92)';
  roundRectPath(ctx, 54, 54, W - 108, H - 108, 36);
  ctx.fill();
  ctx.strokeStyle = '#ead8c0';
  ctx.lineWidth = 3;
  ctx.stroke();

  const font = (px, weight = 600) => `${weight} ${px}px "Noto Sans CJK SC", "PingFang SC", "Microsoft YaHei", sans-serif`;
  ctx.textBaseline = 'middle';
  // pill
  ctx.fillStyle = '#c84f22';
  roundRectPath(ctx, 96, 96, 360, 56, 28);
  ctx.fill();
  ctx.fillStyle = '#fff7ee';
  ctx.font = font(26);
  ctx.textAlign = 'center';
  ctx.fillText('托芙娜 · 工位搭子邀请函', 276, 124);
  // postmark
  ctx.save();
  ctx.translate(724, 150);
  ctx.rotate(-0.12);
  ctx.strokeStyle = 'rgba(200, 79, 34, 0.75)';
  ctx.lineWidth = 4;
  ctx.beginPath();
  ctx.arc(0, 0, 64, 0, Math.PI * 2);
  ctx.stroke();
  ctx.fillStyle = 'rgba(200, 79, 34, 0.85)';
  ctx.font = font(14, 700);
  ctx.fillText('TOVUNA POST', 0, -26);
  ctx.font = font(22, 700);
  ctx.fillText('工位串门', 0, 4);
  ctx.font = font(16, 600);
  ctx.fillText('v0.6', 0, 32);
  ctx.restore();

  drawPortrait(ctx, W / 2, 360, 152, cat);

  const petName = cutChars(String(cat.petName ?? '').trim(), 12) || '托芙娜';
  const mood = stripLeadingSymbols(cat.moodText).trim() || '工位陪敲键盘中';
  const breed = String(cat.breedName ?? cat.breedId ?? '').trim() || '小猫';
  ctx.fillStyle = QR_INK;
  ctx.font = font(40, 700);
  ctx.fillText(`「${petName}」喊你来做工位搭子`, W / 2, 576);
  ctx.fillStyle = '#7a6351';
  ctx.font = font(24, 500);
  ctx.fillText(`品种：${breed} · ${mood}`, W / 2, 628);
  ctx.fillStyle = '#fde6cf';
  roundRectPath(ctx, 120, 668, W - 240, 64, 32);
  ctx.fill();
  ctx.fillStyle = '#a0431c';
  ctx.font = font(24, 700);
  ctx.fillText('互加搭子，双方立刻各解锁「工位降噪头戴耳机」', W / 2, 700);
  ctx.strokeStyle = '#d9c2a6';
  ctx.setLineDash([10, 8]);
  ctx.lineWidth = 2;
  ctx.beginPath();
  ctx.moveTo(110, 780);
  ctx.lineTo(W - 110, 780);
  ctx.stroke();
  ctx.setLineDash([]);

  ctx.textAlign = 'left';
  ctx.fillStyle = QR_INK;
  ctx.font = font(30, 700);
  ctx.fillText('扫码免填码 · 3 秒牵手串门', 110, 850);
  ctx.fillStyle = '#6b5646';
  ctx.font = font(22, 500);
  ctx.fillText(`搭子 ID：${String(petId || 'TOVUNA')}`, 110, 906);
  ctx.fillText('Mac / Windows 跨桌面双猫实时互动', 110, 950);
  ctx.fillText('微信扫码可先预览 · 电脑打开直接装', 110, 994);
  ctx.fillStyle = '#a08a76';
  ctx.font = font(18, 500);
  ctx.fillText(cutChars(withoutScheme(inviteUrl), 38), 110, 1040);

  drawQr(ctx, 594, 864, 200, String(inviteUrl ?? ''));
  ctx.textAlign = 'center';
  ctx.fillStyle = '#7a6351';
  ctx.font = font(18, 500);
  ctx.fillText('长按识别 / 扫码接受邀请', 694, 1090);
  return toPng(canvas);
}

// Puts a PNG on the clipboard ("copied"); where the clipboard refuses, downloads it under
// `filename` and lets the object URL go 4 s later ("downloaded"). `blob` may be a promise of the
// PNG: WebKit takes the clipboard write only inside the click, before the picture is drawn.
export async function copyOrDownload(blobOrPromise, filename, {
  clipboard = typeof navigator !== 'undefined' ? navigator.clipboard : null,
  doc = typeof document !== 'undefined' ? document : null,
  urls = typeof URL !== 'undefined' ? URL : null,
  later = (fn, ms) => setTimeout(fn, ms),
} = {}) {
  const pending = Promise.resolve(blobOrPromise);
  const known = blobOrPromise && typeof blobOrPromise.then !== 'function' ? blobOrPromise.type : '';
  try {
    if (clipboard && typeof clipboard.write === 'function' && typeof ClipboardItem !== 'undefined') {
      await clipboard.write([new ClipboardItem({ [known || 'image/png']: pending })]);
      return 'copied';
    }
  } catch {
    // refused or unsupported: the download below
  }
  const blob = await pending;
  const url = urls.createObjectURL(blob);
  const a = doc.createElement('a');
  a.href = url;
  a.download = filename;
  a.rel = 'noopener';
  a.style.display = 'none';
  doc.body.appendChild(a);
  a.click();
  a.remove();
  later(() => urls.revokeObjectURL(url), REVOKE_AFTER_MS);
  return 'downloaded';
}
