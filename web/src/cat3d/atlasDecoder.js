// The film's sheets decoded in a worker (see atlasDecodeWorker.js); where the page has no workers,
// or the worker fails, the page's own createImageBitmap decodes them.
import workerSource from './atlasDecodeWorker.js?worker-source';
import { WorkerClient } from '../runtime/workerClient.js';
import { decodeImage } from './handoverAtlas.js';

export function workerDecoder({ WorkerImpl = globalThis.Worker } = {}) {
  let client = typeof WorkerImpl === 'function' ? new WorkerClient({ WorkerImpl, source: workerSource }) : null;
  // How many sheets each side decoded, and how many came back already drawn (for the report).
  const stats = { worker: 0, drawn: 0, page: 0 };
  const decode = async (path, blob) => {
    const c = client;
    if (c) {
      try {
        const bytes = await blob.arrayBuffer();
        const { bitmap, offscreen } = await c.run('decode', { bytes, type: blob.type || 'image/webp' }, { transfer: [bytes] });
        if (bitmap?.width > 0 && bitmap.height > 0) { stats.worker += 1; if (offscreen) stats.drawn += 1; return bitmap; }
      } catch {
        // The worker is gone for this page: this sheet and the next ones decode here (sheets
        // already on their way when it went fall back too).
        if (client === c) { c.dispose(); client = null; }
      }
    }
    stats.page += 1;
    return decodeImage(path, blob);
  };
  decode.stats = stats;
  decode.dispose = () => { client?.dispose(); client = null; };
  return decode;
}
