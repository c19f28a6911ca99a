// The image engine: compression of dropped and pasted pictures in a background worker, so the
// page keeps drawing the cat while a large screenshot is re-encoded. Loaded on demand.
// run(op, payload, { onProgress, transfer }) -> promise of the result; dispose() ends the worker.
// Page main thread; the work itself runs in the worker made from workerMain below.

export const MAX_IMAGE_BYTES = 50 * 1024 * 1024;
export const MAX_PIXELS = 80_000_000;
export const PRESETS = {
  balanced: { label: '均衡画质', quality: 0.78, colors: 192, targetBytes: 0, maxEdge: 0 },
  target200k: { label: '200KB 过审', quality: 0.78, colors: 128, targetBytes: 194 * 1024, maxEdge: 1800 },
  high: { label: '高保真', quality: 0.88, colors: 256, targetBytes: 0, maxEdge: 0 },
  lite: { label: '极轻瘦身', quality: 0.6, colors: 64, targetBytes: 0, maxEdge: 1600 },
};
export const NO_WORKER = '当前运行环境不支持后台处理引擎';

// The type by the leading bytes; null for anything else.
export function detectImageType(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  if (b.length >= 8 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) return 'image/png';
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return 'image/jpeg';
  if (b.length >= 12 && b[0] === 0x52 && b[1] === 0x49 && b[2] === 0x46 && b[3] === 0x46 &&
      b[8] === 0x57 && b[9] === 0x45 && b[10] === 0x42 && b[11] === 0x50) return 'image/webp';
  if (b.length >= 6 && b[0] === 0x47 && b[1] === 0x49 && b[2] === 0x46 && b[3] === 0x38) return 'image/gif';
  if (b.length >= 2 && b[0] === 0x42 && b[1] === 0x4d) return 'image/bmp';
  return null;
}

export function formatBytes(n) {
  const v = Math.max(0, Number(n) || 0);
  if (v < 1024) return `${Math.round(v)}B`;
  if (v < 1024 * 1024) return `${Math.round(v / 1024)}KB`;
  return `${(v / (1024 * 1024)).toFixed(1)}MB`;
}

export function savedPercent(before, after) {
  if (!(before > 0)) return 0;
  return Math.round(((before - after) / before) * 100);
}

// The worker's whole program: it is turned into text and started from a blob, so it may use
// nothing from outside its own body.
function workerMain() {
  const SCALES = [1, 0.85, 0.72, 0.58, 0.45, 0.34];
  const PNG_COLORS = [192, 128, 64, 32, 16];
  const PRESETS = {
    balanced: { quality: 0.78, colors: 192, targetBytes: 0, maxEdge: 0 },
    target200k: { quality: 0.78, colors: 128, targetBytes: 194 * 1024, maxEdge: 1800 },
    high: { quality: 0.88, colors: 256, targetBytes: 0, maxEdge: 0 },
    lite: { quality: 0.6, colors: 64, targetBytes: 0, maxEdge: 1600 },
  };
  const EXT = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/webp': 'webp' };
  function typeOf(b) {
    if (b.length >= 8 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) return 'image/png';
    if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return 'image/jpeg';
    if (b.length >= 12 && b[0] === 0x52 && b[1] === 0x49 && b[2] === 0x46 && b[3] === 0x46 && b[8] === 0x57 && b[9] === 0x45 &&
        b[10] === 0x42 && b[11] === 0x50) return 'image/webp';
    if (b.length >= 6 && b[0] === 0x47 && b[1] === 0x49 && b[2] === 0x46 && b[3] === 0x38) return 'image/gif';
    if (b.length >= 2 && b[0] === 0x42 && b[1] === 0x4d) return 'image/bmp';
    return null;
  }
  // Width and height from the header, before anything is decoded (a huge picture is refused unread).
  function headerSize(b, type) {
    const dv = new DataView(b.buffer, b.byteOffset, b.byteLength);
    try {
      if (type === 'image/png' && b.length >= 24) return [dv.getUint32(16), dv.getUint32(20)];
      if (type === 'image/gif' && b.length >= 10) return [dv.getUint16(6, true), dv.getUint16(8, true)];
      if (type === 'image/bmp' && b.length >= 26) return [Math.abs(dv.getInt32(18, true)), Math.abs(dv.getInt32(22, true))];
      if (type === 'image/jpeg') {
        let i = 2;
        while (i + 9 < b.length) {
          if (b[i] !== 0xff) { i += 1; continue; }
          const m = b[i + 1];
          if (m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc) return [dv.getUint16(i + 7), dv.getUint16(i + 5)];
          i += 2 + dv.getUint16(i + 2);
        }
      }
    } catch { /* short header: the decoder decides */ }
    return null;
  }
  function baseName(name) { const n = String(name || 'image'); const dot = n.lastIndexOf('.'); return dot > 0 ? n.slice(0, dot) : n; }
  // ---- indexed PNG: median cut on a sample, nearest colour through a cache, zlib by the platform
  let crcTable = null;
  function crc32(bytes, crc = 0xffffffff) {
    if (!crcTable) {
      crcTable = new Uint32Array(256);
      for (let n = 0; n < 256; n += 1) { let c = n; for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1; crcTable[n] = c >>> 0; }
    }
    for (let i = 0; i < bytes.length; i += 1) crc = crcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
    return crc;
  }
  function chunk(type, data) {
    const out = new Uint8Array(12 + data.length);
    const dv = new DataView(out.buffer);
    dv.setUint32(0, data.length);
    for (let i = 0; i < 4; i += 1) out[4 + i] = type.charCodeAt(i);
    out.set(data, 8);
    dv.setUint32(8 + data.length, (crc32(out.subarray(4, 8 + data.length)) ^ 0xffffffff) >>> 0);
    return out;
  }
  async function zlib(bytes) {
    const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate'));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  }
  function medianCut(px, colors) {
    const n = px.length / 4;
    const step = Math.max(1, Math.floor(n / 65536));
    const sample = [];
    for (let i = 0; i < n; i += step) sample.push(i * 4);
    let boxes = [sample];
    const range = (box) => {
      let best = -1, ch = 0;
      for (let c = 0; c < 4; c += 1) {
        let lo = 255, hi = 0;
        for (const o of box) { const v = px[o + c]; if (v < lo) lo = v; if (v > hi) hi = v; }
        if (hi - lo > best) { best = hi - lo; ch = c; }
      }
      return [best, ch];
    };
    while (boxes.length < colors) {
      let pick = -1, pickRange = 0, pickCh = 0;
      boxes.forEach((b, i) => { if (b.length < 2) return; const [r, c] = range(b); if (r * Math.sqrt(b.length) > pickRange) { pickRange = r * Math.sqrt(b.length); pick = i; pickCh = c; } });
      if (pick < 0 || pickRange === 0) break;
      const box = boxes[pick].sort((a, b) => px[a + pickCh] - px[b + pickCh]);
      const mid = box.length >> 1;
      boxes.splice(pick, 1, box.slice(0, mid), box.slice(mid));
    }
    return boxes.map((b) => {
      const sum = [0, 0, 0, 0];
      for (const o of b) for (let c = 0; c < 4; c += 1) sum[c] += px[o + c];
      return sum.map((v) => Math.round(v / Math.max(1, b.length)));
    });
  }
  async function encodeIndexedPng(px, w, h, colors) {
    const palette = medianCut(px, Math.max(2, Math.min(256, colors)));
    const cache = new Int16Array(1 << 18).fill(-1);
    const rows = new Uint8Array((w + 1) * h);
    for (let y = 0, o = 0; y < h; y += 1) {
      rows[y * (w + 1)] = 0;
      for (let x = 0; x < w; x += 1, o += 4) {
        const r = px[o], g = px[o + 1], b = px[o + 2], a = px[o + 3];
        const key = ((r >> 3) << 13) | ((g >> 3) << 8) | ((b >> 3) << 3) | (a >> 5);
        let idx = cache[key];
        if (idx < 0) {
          let best = Infinity;
          for (let i = 0; i < palette.length; i += 1) {
            const p = palette[i];
            const d = (p[0] - r) ** 2 + (p[1] - g) ** 2 + (p[2] - b) ** 2 + (p[3] - a) ** 2;
            if (d < best) { best = d; idx = i; }
          }
          cache[key] = idx;
        }
        rows[y * (w + 1) + 1 + x] = idx;
      }
    }
    const head = new Uint8Array(13);
    const dv = new DataView(head.buffer);
    dv.setUint32(0, w); dv.setUint32(4, h); head[8] = 8; head[9] = 3;
    const plte = new Uint8Array(palette.length * 3);
    palette.forEach((p, i) => plte.set(p.slice(0, 3), i * 3));
    const parts = [new Uint8Array([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10]), chunk('IHDR', head), chunk('PLTE', plte)];
    if (palette.some((p) => p[3] < 255)) parts.push(chunk('tRNS', Uint8Array.from(palette.map((p) => p[3]))));
    parts.push(chunk('IDAT', await zlib(rows)), chunk('IEND', new Uint8Array(0)));
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) { out.set(p, at); at += p.length; }
    return out;
  }

  function draw(bitmap, w, h, type, matte) {
    const canvas = new OffscreenCanvas(w, h);
    const ctx = canvas.getContext('2d');
    if (type === 'image/jpeg') { ctx.fillStyle = matte || '#ffffff'; ctx.fillRect(0, 0, w, h); }
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(bitmap, 0, 0, w, h);
    return { canvas, ctx };
  }
  async function encode(bitmap, w, h, type, quality, matte, colors = 0) {
    const { canvas, ctx } = draw(bitmap, w, h, type, matte);
    if (type === 'image/png' && colors > 0) return encodeIndexedPng(ctx.getImageData(0, 0, w, h).data, w, h, colors);
    const blob = await canvas.convertToBlob(type === 'image/png' ? { type } : { type, quality: Math.min(1, Math.max(0.1, quality)) });
    if (blob.type !== type) throw new Error(`此环境无法编码 ${type}`);
    return new Uint8Array(await blob.arrayBuffer());
  }
  async function compressOne(input, options) {
    const bytes = input.bytes instanceof Uint8Array ? input.bytes : new Uint8Array(input.bytes || []);
    const name = input.name || 'image';
    if (!bytes.length) throw new Error(`「${name}」文件为空，无法处理`);
    if (bytes.length > 50 * 1024 * 1024) throw new Error(`「${name}」超过 50 MB 单图安全上限，请先裁小后再试`);
    const type = typeOf(bytes);
    if (!type) throw new Error(`「${name}」已损坏或不是支持的常见图片格式（支持 PNG / JPG / WebP）`);
    const head = headerSize(bytes, type);
    if (head && head[0] * head[1] > 80_000_000) throw new Error(`「${name}」像素过高（${head[0]}×${head[1]}），超过安全上限`);
    let bitmap;
    try { bitmap = await createImageBitmap(new Blob([bytes], { type })); } catch { throw new Error('图片解码失败，文件可能已损坏或截断'); }
    const w0 = bitmap.width, h0 = bitmap.height;
    if (w0 * h0 > 80_000_000) throw new Error(`「${name}」像素过高（${w0}×${h0}），超过安全上限`);
    const preset = PRESETS[options.preset] || PRESETS.balanced;
    const quality = options.quality ?? preset.quality;
    const colors = Math.max(0, Math.min(256, Math.round(options.colors ?? preset.colors)));
    const target = options.targetBytes ?? preset.targetBytes;
    const maxEdge = options.maxEdge ?? preset.maxEdge;
    const fmt = String(options.format || 'keep').toLowerCase();
    const keep = fmt === 'keep';
    let outType = fmt === 'jpeg' || fmt === 'jpg' ? 'image/jpeg' : fmt === 'webp' ? 'image/webp' : fmt === 'png' ? 'image/png'
      : (type === 'image/jpeg' || type === 'image/webp' ? type : 'image/png');
    const edgeScale = maxEdge > 0 ? Math.min(1, maxEdge / Math.max(w0, h0)) : 1;
    let best = null, reached = true;
    const consider = (out, w, h) => { if (!best || out.length < best.bytes.length) best = { bytes: out, width: w, height: h }; };
    if (!target) {
      const w = Math.max(1, Math.round(w0 * edgeScale)), h = Math.max(1, Math.round(h0 * edgeScale));
      consider(await encode(bitmap, w, h, outType, quality, options.matte, colors), w, h);
    } else {
      reached = false;
      search: for (const s of SCALES) {
        const w = Math.max(1, Math.round(w0 * edgeScale * s)), h = Math.max(1, Math.round(h0 * edgeScale * s));
        if (outType === 'image/png') {
          for (const c of PNG_COLORS) {
            const out = await encode(bitmap, w, h, outType, 1, options.matte, c);
            consider(out, w, h);
            if (out.length <= target) { best = { bytes: out, width: w, height: h }; reached = true; break search; }
          }
          continue;
        }
        let lo = 0.22, hi = 0.9, within = null;
        for (let step = 0; step < 6; step += 1) {
          const q = (lo + hi) / 2;
          const out = await encode(bitmap, w, h, outType, q, options.matte);
          consider(out, w, h);
          if (out.length <= target) { within = { bytes: out, width: w, height: h }; lo = q; } else hi = q;
        }
        if (within) { best = within; reached = true; break; }
      }
    }
    bitmap.close?.();
    let result = best;
    if (keep && !target && !maxEdge && result.bytes.length >= bytes.length) { result = { bytes, width: w0, height: h0 }; outType = type; }
    const ext = EXT[outType] || 'png';
    return { id: input.id, name: keep ? `${baseName(name)}_compressed.${ext}` : `${baseName(name)}.${ext}`, mime: outType,
      bytes: result.bytes, width: result.width, height: result.height, originalBytes: bytes.length,
      outputBytes: result.bytes.length, reachedTarget: reached };
  }
  async function batchCompress(id, payload) {
    const inputs = Array.isArray(payload?.inputs) ? payload.inputs : [];
    const results = [], errors = [];
    let totalOriginal = 0, totalOutput = 0;
    for (let i = 0; i < inputs.length; i += 1) {
      const input = inputs[i];
      self.postMessage({ id, type: 'progress', progress: { done: i, total: inputs.length, currentName: input?.name || '' } });
      try {
        const r = await compressOne(input || {}, payload.options || {});
        results.push(r); totalOriginal += r.originalBytes; totalOutput += r.outputBytes;
      } catch (e) {
        errors.push({ id: input?.id, name: input?.name || `第 ${i + 1} 张`, message: String(e?.message || e) });
      }
    }
    const savedBytes = totalOriginal - totalOutput;
    return { results, errors, totalOriginal, totalOutput, savedBytes,
      savedPercent: totalOriginal > 0 ? Math.round((savedBytes / totalOriginal) * 100) : 0 };
  }
  const ops = { batchCompress };
  self.onmessage = async (ev) => {
    const { id, op, payload } = ev.data || {};
    const fn = ops[op];
    if (!fn) { self.postMessage({ id, type: 'error', message: `未知操作 ${op}` }); return; }
    try {
      const result = await fn(id, payload);
      const transfer = (result.results || []).map((r) => r.bytes.buffer).filter((b, i, a) => a.indexOf(b) === i);
      self.postMessage({ id, type: 'result', result }, transfer);
    } catch (e) {
      self.postMessage({ id, type: 'error', message: String(e?.message || e) });
    }
  };
}

export class ImageEngine {
  constructor({ WorkerImpl = globalThis.Worker } = {}) {
    this.WorkerImpl = WorkerImpl;
    this.worker = null;
    this.pending = new Map();
    this.nextId = 1;
    this.url = '';
  }
  ensureWorker() {
    if (this.worker) return this.worker;
    if (typeof this.WorkerImpl !== 'function') throw new Error(NO_WORKER);
    this.url = URL.createObjectURL(new Blob([`(${workerMain.toString()})();`], { type: 'text/javascript' }));
    const w = new this.WorkerImpl(this.url);
    w.onmessage = (ev) => this.onMessage(ev.data);
    w.onerror = (ev) => { ev?.preventDefault?.(); this.fail(ev?.message || '后台工作线程发生异常'); };
    this.worker = w;
    return w;
  }
  onMessage(m) {
    const call = m && this.pending.get(m.id);
    if (!call) return;
    if (m.type === 'progress') { call.onProgress?.(m.progress); return; }
    this.pending.delete(m.id);
    if (m.type === 'result') call.resolve(m.result);
    else call.reject(new Error(m.message || '后台处理失败'));
  }
  fail(message) {
    const calls = [...this.pending.values()];
    this.pending.clear();
    this.dispose();
    for (const c of calls) c.reject(new Error(message));
  }
  run(op, payload, { onProgress, transfer = [] } = {}) {
    return new Promise((resolve, reject) => {
      let w;
      try { w = this.ensureWorker(); } catch (e) { reject(e); return; }
      const id = this.nextId++;
      this.pending.set(id, { resolve, reject, onProgress });
      w.postMessage({ id, op, payload }, transfer);
    });
  }
  dispose() {
    const calls = [...this.pending.values()];
    this.pending.clear();
    for (const c of calls) c.reject(new Error('处理已取消'));
    this.worker?.terminate();
    this.worker = null;
    if (this.url) URL.revokeObjectURL(this.url);
    this.url = '';
  }
}

let shared = null;
export function sharedImageEngine() { shared ??= new ImageEngine(); return shared; }
