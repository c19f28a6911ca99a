// The image engine: compression of dropped and pasted pictures in a background worker, so the
// page keeps drawing the cat while a large screenshot is re-encoded. Loaded on demand.
// run(op, payload, { onProgress, transfer }) -> promise of the result; dispose() ends the worker.
// Page main thread; the work itself runs in imageWorker.js, bundled on its own into the text
// below and started from memory (a blob worker runs under its page's policy).
import workerSource from './imageWorker.js?worker-source';
import { WorkerClient } from '../runtime/workerClient.js';

export { WATERMARK_PRESETS, drawWatermark, todayText, watermarkStyle } from './watermark.js';

export const MAX_IMAGE_BYTES = 50 * 1024 * 1024;
export const MAX_PIXELS = 80_000_000;
export const PRESETS = {
  balanced: { label: '均衡画质', quality: 0.78, colors: 192, targetBytes: 0, maxEdge: 0 },
  target200k: { label: '200KB 过审', quality: 0.78, colors: 128, targetBytes: 194 * 1024, maxEdge: 1800 },
  high: { label: '高保真', quality: 0.88, colors: 256, targetBytes: 0, maxEdge: 0 },
  lite: { label: '极轻瘦身', quality: 0.6, colors: 64, targetBytes: 0, maxEdge: 1600 },
};
export { NO_WORKER } from '../runtime/workerClient.js';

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

export class ImageEngine extends WorkerClient {
  constructor({ WorkerImpl = globalThis.Worker } = {}) {
    super({ WorkerImpl, source: workerSource });
  }
  // The worker's base is its blob: URL, so the encoder's address is made absolute here.
  preparePayload(payload) {
    return payload?.webpWasmUrl ? { ...payload, webpWasmUrl: new URL(payload.webpWasmUrl, globalThis.location?.href).href } : payload;
  }
}

let shared = null;
export function sharedImageEngine() { shared ??= new ImageEngine(); return shared; }
