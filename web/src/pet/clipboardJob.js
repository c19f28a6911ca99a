// The clipboard compression: read the clipboard image, re-encode it towards 200 KB, write it back.
// The pet page does not run it itself: the clipboard worker's window does (clipboard-worker.html),
// in a web process with the script engine's optimising tiers, which the pet's process goes
// without. The pet asks for a run and waits for the worker's report.
//
// A report: { outcome: 'done', before, after } (bytes), { outcome: 'empty' } (the engine gave no
// result) or { outcome: 'error', message }.
export const CLIPBOARD_WEBP_URL = '/plugins/cat-image-studio/webp_enc.wasm';
export const FINISHED_EVENT = 'tovuna-clipboard-compress-finished';
// A 25 MiB screenshot takes some seconds; a worker that has not reported by then is given up.
export const REPORT_TIMEOUT_MS = 120_000;
export const TIMEOUT_MESSAGE = '压图超时，请重试';

function base64ToBytes(text) {
  const bin = atob(String(text ?? '').trim());
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i += 1) out[i] = bin.charCodeAt(i);
  return out;
}
function bytesToBase64(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s);
}
const messageOf = (e) => String(e?.message ?? e ?? '');

// The worker's side: one whole run, never throwing. invoke(cmd, args) rejects on failure;
// loadEngine() resolves with an image engine.
export async function runClipboardJob({ invoke, loadEngine }) {
  try {
    const got = await invoke('clipboard_read_image', {});
    const bytes = base64ToBytes(got?.dataBase64);
    const engine = await loadEngine();
    const res = await engine.run('batchCompress', {
      inputs: [{ id: 'clip-1', name: 'clipboard.png', mime: got?.mime, bytes }],
      webpWasmUrl: CLIPBOARD_WEBP_URL,
      options: { preset: 'target200k' },
    }, { transfer: [bytes.buffer] });
    const out = res?.results?.[0];
    if (!out) return { outcome: 'empty' };
    const before = Number(got?.originalBytes) || bytes.byteLength || out.originalBytes;
    await invoke('clipboard_write_image', { mime: out.mime || 'image/jpeg', dataBase64: bytesToBase64(out.bytes) });
    return { outcome: 'done', before, after: out.outputBytes };
  } catch (e) {
    return { outcome: 'error', message: messageOf(e) };
  }
}

// The pet's side: asks the program for a run and resolves with the worker's report (an error
// report when the request is refused or no report comes in time). One run at a time: the caller
// keeps a second one out. hooks: { invoke, listen (resolves once listening) }.
export class ClipboardJobs {
  constructor(hooks) {
    this.hooks = hooks;
    this.pending = null;
    this.listening = null;
  }
  listen() {
    this.listening ??= Promise.resolve(this.hooks.listen(FINISHED_EVENT, (report) => this.settle(report)));
    return this.listening;
  }
  settle(report) {
    const p = this.pending;
    if (!p) return;
    this.pending = null;
    clearTimeout(p.timer);
    p.resolve(report && typeof report === 'object' ? report : { outcome: 'error', message: '' });
  }
  async run() {
    await this.listen();
    const report = new Promise((resolve) => {
      const timer = setTimeout(() => this.settle({ outcome: 'error', message: TIMEOUT_MESSAGE }), REPORT_TIMEOUT_MS);
      this.pending = { resolve, timer };
    });
    try {
      await this.hooks.invoke('compress_clipboard_image', {});
    } catch (e) {
      this.settle({ outcome: 'error', message: messageOf(e) });
    }
    return report;
  }
}
