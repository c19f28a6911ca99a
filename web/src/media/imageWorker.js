// The image engine's worker program: bundled on its own and started from memory by
// imageEngine.js, so everything it uses is imported here. Requests {id, op, payload}; replies
// {id, type: "progress" | "result" | "error"}.
import UPNG from 'upng-js';
import createWebpEncoder from '@jsquash/webp/codec/enc/webp_enc.js';
import { defaultOptions as WEBP_DEFAULTS } from '@jsquash/webp/meta.js';
import { drawWatermark, todayText } from './watermark.js';

const MAX_BYTES = 50 * 1024 * 1024;
const MAX_PIXELS = 80_000_000;
const TARGET_200K = 194 * 1024;
const SCALES = [1, 0.85, 0.72, 0.58, 0.45, 0.34];
const PNG_COLORS = [192, 128, 64, 32, 16];
const PRESETS = {
  balanced: { quality: 0.78, colors: 192, targetBytes: 0, maxEdge: 0 },
  target200k: { quality: 0.78, colors: 128, targetBytes: TARGET_200K, maxEdge: 1800 },
  high: { quality: 0.88, colors: 256, targetBytes: 0, maxEdge: 0 },
  lite: { quality: 0.6, colors: 64, targetBytes: 0, maxEdge: 1600 },
};
const EXT = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/webp': 'webp' };
const STITCH_BACKGROUND = '#faf6ef';

export function typeOf(b) {
  if (b.length >= 8 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) return 'image/png';
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return 'image/jpeg';
  if (b.length >= 12 && b[0] === 0x52 && b[1] === 0x49 && b[2] === 0x46 && b[3] === 0x46 && b[8] === 0x57 && b[9] === 0x45 &&
      b[10] === 0x42 && b[11] === 0x50) return 'image/webp';
  if (b.length >= 6 && b[0] === 0x47 && b[1] === 0x49 && b[2] === 0x46 && b[3] === 0x38) return 'image/gif';
  if (b.length >= 2 && b[0] === 0x42 && b[1] === 0x4d) return 'image/bmp';
  return null;
}

// Width and height from the header, before anything is decoded (a huge picture is refused unread).
export function headerSize(b, type) {
  const dv = new DataView(b.buffer, b.byteOffset, b.byteLength);
  try {
    if (type === 'image/png' && b.length >= 24) return [dv.getUint32(16), dv.getUint32(20)];
    if (type === 'image/gif' && b.length >= 10) return [dv.getUint16(6, true), dv.getUint16(8, true)];
    if (type === 'image/bmp' && b.length >= 26) return [Math.abs(dv.getInt32(18, true)), Math.abs(dv.getInt32(22, true))];
    if (type === 'image/webp' && b.length >= 30) {
      const fourcc = String.fromCharCode(b[12], b[13], b[14], b[15]);
      if (fourcc === 'VP8 ') return [dv.getUint16(26, true) & 0x3fff, dv.getUint16(28, true) & 0x3fff];
      if (fourcc === 'VP8L') return [1 + (((b[22] & 0x3f) << 8) | b[21]), 1 + (((b[24] & 0x0f) << 10) | (b[23] << 2) | ((b[22] & 0xc0) >> 6))];
      if (fourcc === 'VP8X') return [1 + (b[24] | (b[25] << 8) | (b[26] << 16)), 1 + (b[27] | (b[28] << 8) | (b[29] << 16))];
    }
    if (type === 'image/jpeg') {
      let i = 2;
      while (i + 9 < b.length) {
        if (b[i] !== 0xff) { i += 1; continue; }
        const m = b[i + 1];
        if (m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc) return [dv.getUint16(i + 7), dv.getUint16(i + 5)];
        i += 2 + dv.getUint16(i + 2);
      }
    }
  } catch { /* a short header: the decoder decides */ }
  return null;
}

const baseName = (name) => { const n = String(name || 'image'); const dot = n.lastIndexOf('.'); return dot > 0 ? n.slice(0, dot) : n; };
const clamp = (v, lo, hi, fallback) => { const n = Number(v); return Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : fallback; };

// The output type of a format option; "keep" (or anything unknown) follows the input.
function outputType(format, inputType) {
  const f = String(format || 'keep').toLowerCase();
  if (f === 'jpeg' || f === 'jpg') return 'image/jpeg';
  if (f === 'webp') return 'image/webp';
  if (f === 'png') return 'image/png';
  return inputType === 'image/jpeg' || inputType === 'image/webp' ? inputType : 'image/png';
}

// ---- decoding -------------------------------------------------------------------------------

async function decodeInput(input) {
  const bytes = input.bytes instanceof Uint8Array ? input.bytes : new Uint8Array(input.bytes || []);
  const name = input.name || 'image';
  if (!bytes.length) throw new Error(`「${name}」文件为空，无法处理`);
  if (bytes.length > MAX_BYTES) throw new Error(`「${name}」超过 50 MB 单图安全上限，请先裁小后再试`);
  const type = typeOf(bytes);
  if (!type) throw new Error(`「${name}」已损坏或不是支持的常见图片格式（支持 PNG / JPG / WebP）`);
  const head = headerSize(bytes, type);
  if (head && head[0] * head[1] > MAX_PIXELS) throw new Error(`「${name}」像素过高（${head[0]}×${head[1]}），超过安全上限`);
  let bitmap;
  try { bitmap = await createImageBitmap(new Blob([bytes], { type })); } catch { throw new Error('图片解码失败，文件可能已损坏或截断'); }
  if (bitmap.width * bitmap.height > MAX_PIXELS) {
    bitmap.close?.();
    throw new Error(`「${name}」像素过高（${bitmap.width}×${bitmap.height}），超过安全上限`);
  }
  return { bytes, name, type, bitmap, width: bitmap.width, height: bitmap.height };
}

// ---- encoding -------------------------------------------------------------------------------

let webpModuleUrl = '';
let forceWasmWebp = false;
let nativeWebp = null;  // whether the canvas writes WebP, tried once
let wasmEncoder = null;  // the promise of the WebP module
let lastWebpEncoder = '';  // "wasm" or "canvas": which one wrote the latest WebP

async function canvasWritesWebp() {
  if (nativeWebp === null) {
    try {
      // A canvas without a context has nothing to encode: draw one pixel first.
      const probe = new OffscreenCanvas(2, 2);
      probe.getContext('2d').fillRect(0, 0, 1, 1);
      const blob = await probe.convertToBlob({ type: 'image/webp', quality: 0.8 });
      const head = new Uint8Array(await blob.slice(0, 12).arrayBuffer());
      nativeWebp = blob.type === 'image/webp' && typeOf(head) === 'image/webp';
    } catch {
      nativeWebp = false;
    }
  }
  return nativeWebp;
}

function loadWasmEncoder() {
  if (!webpModuleUrl) return Promise.reject(new Error('当前环境缺少离线 WebP 编码模块'));
  wasmEncoder ??= (async () => {
    const res = await fetch(webpModuleUrl);
    if (!res.ok) throw new Error(`离线 WebP 编码器加载失败 (${res.status})`);
    const wasmBinary = new Uint8Array(await res.arrayBuffer());
    // locateFile keeps the glue from resolving its file against the blob: address it runs from.
    return createWebpEncoder({ wasmBinary, noInitialRun: true, locateFile: () => webpModuleUrl });
  })();
  // A failed load is tried again on the next encode.
  wasmEncoder.catch(() => { wasmEncoder = null; });
  return wasmEncoder;
}

function paint(source, w, h, type, matte, sx, sy, sw, sh) {
  const canvas = new OffscreenCanvas(w, h);
  const ctx = canvas.getContext('2d');
  if (type === 'image/jpeg') { ctx.fillStyle = matte || '#ffffff'; ctx.fillRect(0, 0, w, h); }
  ctx.imageSmoothingQuality = 'high';
  if (sw) ctx.drawImage(source, sx, sy, sw, sh, 0, 0, w, h);
  else ctx.drawImage(source, 0, 0, w, h);
  return canvas;
}

// Encodes a canvas: PNG through the colour quantiser (0 colours: lossless), WebP through the
// canvas when it can, else the wasm module, JPEG through the canvas.
async function encodeCanvas(canvas, type, quality, colors = 0) {
  const q = clamp(quality, 0.1, 1, 0.8);
  const w = canvas.width, h = canvas.height;
  if (type === 'image/png') {
    const rgba = canvas.getContext('2d').getImageData(0, 0, w, h).data;
    return new Uint8Array(UPNG.encode([rgba.buffer], w, h, Math.round(clamp(colors, 0, 256, 0))));
  }
  if (type === 'image/webp' && (forceWasmWebp || !(await canvasWritesWebp()))) {
    const encoder = await loadWasmEncoder();
    const rgba = canvas.getContext('2d').getImageData(0, 0, w, h).data;
    const out = encoder.encode(rgba, w, h, { ...WEBP_DEFAULTS, quality: q * 100, method: 4, low_memory: 1 });
    if (!out) throw new Error('WebP 编码失败');
    lastWebpEncoder = 'wasm';
    return new Uint8Array(out);
  }
  const blob = await canvas.convertToBlob({ type, quality: q });
  if (blob.type !== type) throw new Error(`此环境无法编码 ${type}`);
  if (type === 'image/webp') lastWebpEncoder = 'canvas';
  return new Uint8Array(await blob.arrayBuffer());
}

const encodeImage = (src, w, h, type, quality, matte, colors) => encodeCanvas(paint(src, w, h, type, matte), type, quality, colors);

// The best quality within `target` by a 6-step binary search between lo and hi; null when none fits.
async function searchQuality(encode, target, lo, hi, seen) {
  let within = null;
  for (let step = 0; step < 6; step += 1) {
    const q = (lo + hi) / 2;
    const out = await encode(q);
    seen(out);
    if (out.length <= target) { within = out; lo = q; } else hi = q;
  }
  return within;
}

function batchResult(results, errors) {
  const totalOriginal = results.reduce((n, r) => n + r.originalBytes, 0);
  const totalOutput = results.reduce((n, r) => n + r.outputBytes, 0);
  const savedBytes = totalOriginal - totalOutput;
  return { results, errors, totalOriginal, totalOutput, savedBytes,
    savedPercent: totalOriginal > 0 ? Math.round((savedBytes / totalOriginal) * 100) : 0 };
}

function output(id, name, mime, bytes, width, height, originalBytes, extra = {}) {
  const encoder = mime === 'image/webp' && !extra.kept ? { encoder: lastWebpEncoder } : {};
  return { id, name, mime, bytes, width, height, originalBytes, outputBytes: bytes.length, ...encoder, ...extra };
}

// Runs `each` over the inputs, one progress message per file, one error entry per failing file.
async function perFile(id, inputs, each) {
  const results = [], errors = [];
  for (let i = 0; i < inputs.length; i += 1) {
    const input = inputs[i] || {};
    self.postMessage({ id, type: 'progress', progress: { done: i, total: inputs.length, currentName: input.name || '' } });
    try {
      const out = await each(input, i);
      results.push(...(Array.isArray(out) ? out : [out]));
    } catch (e) {
      errors.push({ id: input.id, name: input.name || `第 ${i + 1} 张`, message: String(e?.message || e) });
    }
  }
  return { results, errors };
}

// ---- operations -----------------------------------------------------------------------------

async function compressOne(input, options) {
  const img = await decodeInput(input);
  const { bitmap, bytes, name, type } = img;
  const w0 = img.width, h0 = img.height;
  try {
    const preset = PRESETS[options.preset] || PRESETS.balanced;
    const quality = options.quality ?? preset.quality;
    const colors = Math.max(0, Math.min(256, Math.round(options.colors ?? preset.colors)));
    const target = options.targetBytes ?? preset.targetBytes;
    const maxEdge = options.maxEdge ?? preset.maxEdge;
    const keep = String(options.format || 'keep').toLowerCase() === 'keep';
    let outType = outputType(options.format, type);
    const edgeScale = maxEdge > 0 ? Math.min(1, maxEdge / Math.max(w0, h0)) : 1;
    let best = null, reached = true;
    const consider = (out, w, h) => { if (!best || out.length < best.bytes.length) best = { bytes: out, width: w, height: h }; };
    if (!target) {
      const w = Math.max(1, Math.round(w0 * edgeScale)), h = Math.max(1, Math.round(h0 * edgeScale));
      consider(await encodeImage(bitmap, w, h, outType, quality, options.matte, colors), w, h);
    } else {
      reached = false;
      search: for (const s of SCALES) {
        const w = Math.max(1, Math.round(w0 * edgeScale * s)), h = Math.max(1, Math.round(h0 * edgeScale * s));
        const canvas = paint(bitmap, w, h, outType, options.matte);
        if (outType === 'image/png') {
          for (const c of PNG_COLORS) {
            const out = await encodeCanvas(canvas, outType, 1, c);
            consider(out, w, h);
            if (out.length <= target) { best = { bytes: out, width: w, height: h }; reached = true; break search; }
          }
          continue;
        }
        const within = await searchQuality((q) => encodeCanvas(canvas, outType, q), target, 0.22, 0.9, (out) => consider(out, w, h));
        if (within) { best = { bytes: within, width: w, height: h }; reached = true; break; }
      }
    }
    let result = best;
    let kept = false;
    if (keep && !target && !maxEdge && result.bytes.length >= bytes.length) { result = { bytes, width: w0, height: h0 }; outType = type; kept = true; }
    const ext = EXT[outType] || 'png';
    return output(input.id, keep ? `${baseName(name)}_compressed.${ext}` : `${baseName(name)}.${ext}`, outType,
      result.bytes, result.width, result.height, bytes.length, { reachedTarget: reached, ...(kept ? { kept } : {}) });
  } finally {
    bitmap.close?.();
  }
}

async function batchCompress(id, payload) {
  const options = payload?.options || {};
  const { results, errors } = await perFile(id, Array.isArray(payload?.inputs) ? payload.inputs : [], (input) => compressOne(input, options));
  return batchResult(results, errors);
}

async function batchWatermark(id, payload) {
  const options = payload?.options || {};
  const { results, errors } = await perFile(id, Array.isArray(payload?.inputs) ? payload.inputs : [], async (input) => {
    const img = await decodeInput(input);
    try {
      const maxEdge = Number(options.maxEdge) > 0 ? Number(options.maxEdge) : 0;
      const s = maxEdge ? Math.min(1, maxEdge / Math.max(img.width, img.height)) : 1;
      const w = Math.max(1, Math.round(img.width * s)), h = Math.max(1, Math.round(img.height * s));
      const type = outputType(options.format, img.type);
      const canvas = paint(img.bitmap, w, h, type, options.matte);
      drawWatermark(canvas.getContext('2d'), w, h, options.watermark || options);
      const out = await encodeCanvas(canvas, type, options.quality ?? 0.88, 0);
      return output(input.id, `${baseName(img.name)}_watermark.${EXT[type]}`, type, out, w, h, img.bytes.length);
    } finally {
      img.bitmap.close?.();
    }
  });
  return batchResult(results, errors);
}

async function decodeAll(id, inputs) {
  return perFile(id, inputs, (input) => decodeInput(input));
}

async function stitch(id, payload) {
  const options = payload?.options || {};
  const inputs = Array.isArray(payload?.inputs) ? payload.inputs : [];
  if (inputs.length < 2) throw new Error('请至少放入 2 张图片后再拼接长图');
  const { results: images, errors } = await decodeAll(id, inputs);
  try {
    if (images.length < 2) throw new Error(errors[0]?.message || '请至少放入 2 张图片后再拼接长图');
    const horizontal = options.direction === 'horizontal';
    const gap = Math.round(clamp(options.gap, 0, 64, 0));
    const pad = Math.round(clamp(options.padding, 0, 64, 0));
    const type = outputType(options.format || 'jpeg', images[0].type);
    const background = options.background === 'transparent' && type !== 'image/png' ? STITCH_BACKGROUND
      : options.background || STITCH_BACKGROUND;
    // Every picture at the widest width (the tallest height across), at most 2048.
    const across = Math.min(2048, Math.max(...images.map((m) => (horizontal ? m.height : m.width))));
    const sizes = images.map((m) => (horizontal
      ? [Math.max(1, Math.round((m.width * across) / m.height)), across]
      : [across, Math.max(1, Math.round((m.height * across) / m.width))]));
    const along = sizes.reduce((n, [w, h]) => n + (horizontal ? w : h), 0) + gap * (images.length - 1);
    const W0 = (horizontal ? along : across) + 2 * pad, H0 = (horizontal ? across : along) + 2 * pad;
    const s = Math.min(1, 16384 / W0, 16384 / H0, Math.sqrt(50_000_000 / (W0 * H0)));
    const W = Math.max(1, Math.floor(W0 * s)), H = Math.max(1, Math.floor(H0 * s));
    const canvas = new OffscreenCanvas(W, H);
    const ctx = canvas.getContext('2d');
    if (background !== 'transparent') { ctx.fillStyle = background; ctx.fillRect(0, 0, W, H); }
    ctx.imageSmoothingQuality = 'high';
    let at = pad;
    images.forEach((m, i) => {
      const [w, h] = sizes[i];
      if (horizontal) ctx.drawImage(m.bitmap, at * s, pad * s, w * s, h * s);
      else ctx.drawImage(m.bitmap, pad * s, at * s, w * s, h * s);
      at += (horizontal ? w : h) + gap;
    });
    const out = await encodeCanvas(canvas, type, options.quality ?? 0.86, 0);
    const original = images.reduce((n, m) => n + m.bytes.length, 0);
    return batchResult([output('stitch', `tovuna-stitch-${horizontal ? 'horizontal' : 'vertical'}.${EXT[type]}`, type, out, W, H, original)], errors);
  } finally {
    for (const m of images) m.bitmap.close?.();
  }
}

async function grid(id, payload) {
  const options = payload?.options || {};
  const cells = Number(options.size) === 2 ? 2 : 3;
  const contain = options.fit === 'contain';
  const { results, errors } = await perFile(id, Array.isArray(payload?.inputs) ? payload.inputs : [], async (input) => {
    const img = await decodeInput(input);
    try {
      const crop = contain ? Math.max(img.width, img.height) : Math.min(img.width, img.height);
      const side = Math.min(3000, Math.max(cells * 64, crop));
      const type = outputType(options.format, img.type);
      const square = new OffscreenCanvas(side, side);
      const ctx = square.getContext('2d');
      ctx.imageSmoothingQuality = 'high';
      if (contain) {
        if (type !== 'image/png' || options.background) { ctx.fillStyle = options.background || '#ffffff'; ctx.fillRect(0, 0, side, side); }
        const k = side / crop;
        const w = img.width * k, h = img.height * k;
        ctx.drawImage(img.bitmap, (side - w) / 2, (side - h) / 2, w, h);
      } else {
        ctx.drawImage(img.bitmap, (img.width - crop) / 2, (img.height - crop) / 2, crop, crop, 0, 0, side, side);
      }
      const tile = Math.floor(side / cells);
      const outs = [];
      for (let i = 0; i < cells * cells; i += 1) {
        const canvas = paint(square, tile, tile, type, options.matte, (i % cells) * tile, Math.floor(i / cells) * tile, tile, tile);
        const out = await encodeCanvas(canvas, type, options.quality ?? 0.9, 0);
        outs.push(output(`${input.id ?? 'grid'}-${i + 1}`, `${baseName(img.name)}_${String(i + 1).padStart(2, '0')}.${EXT[type]}`, type, out, tile, tile,
          i === 0 ? img.bytes.length : 0));
      }
      return outs;
    } finally {
      img.bitmap.close?.();
    }
  });
  return batchResult(results, errors);
}

const SHEET_W = 1240, SHEET_H = 1754;
async function idCardA4(id, payload) {
  const options = payload?.options || {};
  const inputs = (Array.isArray(payload?.inputs) ? payload.inputs : []).slice(0, 2);
  if (!inputs.length) throw new Error('请先放入证件正面和反面照片');
  const { results: images, errors } = await decodeAll(id, inputs);
  try {
    if (errors.length) throw new Error(errors[0].message);
    const canvas = new OffscreenCanvas(SHEET_W, SHEET_H);
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, SHEET_W, SHEET_H);
    ctx.imageSmoothingQuality = 'high';
    const centres = images.length === 1 ? [0.5] : [0.3, 0.7];
    images.forEach((m, i) => {
      const k = Math.min((SHEET_W * 0.66) / m.width, (SHEET_H * 0.34) / m.height);
      const w = m.width * k, h = m.height * k;
      ctx.drawImage(m.bitmap, (SHEET_W - w) / 2, SHEET_H * centres[i] - h / 2, w, h);
    });
    if (options.watermark) drawWatermark(ctx, SHEET_W, SHEET_H, options.watermark);
    const type = 'image/jpeg';
    let out = await encodeCanvas(canvas, type, options.quality ?? 0.86, 0);
    if (options.limit200k && out.length > TARGET_200K) {
      let smallest = out;
      const within = await searchQuality((q) => encodeCanvas(canvas, type, q, 0), TARGET_200K, 0.28, 0.85,
        (o) => { if (o.length < smallest.length) smallest = o; });
      out = within ?? smallest;
    }
    const original = images.reduce((n, m) => n + m.bytes.length, 0);
    return batchResult([output('idcard', 'tovuna-证件正反A4.jpg', type, out, SHEET_W, SHEET_H, original)], []);
  } finally {
    for (const m of images) m.bitmap.close?.();
  }
}

const ops = { batchCompress, batchWatermark, stitch, grid, idCardA4 };

self.onmessage = async (ev) => {
  const { id, op, payload } = ev.data || {};
  const fn = ops[op];
  if (!fn) { self.postMessage({ id, type: 'error', message: `未知操作 ${op}` }); return; }
  try {
    if (payload?.webpWasmUrl) webpModuleUrl = String(payload.webpWasmUrl);
    forceWasmWebp = payload?.forceWasmWebp === true;
    const result = await fn(id, payload);
    const transfer = (result.results || []).map((r) => r.bytes.buffer).filter((b, i, a) => a.indexOf(b) === i);
    self.postMessage({ id, type: 'result', result }, transfer);
  } catch (e) {
    self.postMessage({ id, type: 'error', message: String(e?.message || e) });
  }
};
