// The PDF worker's script: one message loop over the operations. Bundled on its own (with
// pdf-lib) into a text the workshop's chunk starts as a module worker, so nothing is fetched to run it.
// Requests {id, op, payload}; replies {id, type: "progress" | "result" | "error"}.
import { runOperation } from './pdfOps.js';

const buffersOf = (result) => {
  const list = [];
  const add = (b) => { if (b instanceof Uint8Array && !list.includes(b.buffer)) list.push(b.buffer); };
  add(result?.bytes);
  for (const f of result?.files ?? []) add(f.bytes);
  return list;
};

self.onmessage = async (ev) => {
  const { id, op, payload } = ev.data || {};
  try {
    const result = await runOperation(op, payload, (progress) => self.postMessage({ id, type: 'progress', progress }));
    self.postMessage({ id, type: 'result', result }, buffersOf(result));
  } catch (e) {
    self.postMessage({ id, type: 'error', message: String(e?.message || e || '') });
  }
};
