// The page's side of a background worker started from bundled worker text: one request per run,
// replies paired by id ("progress" repeats, "result" resolves, anything else rejects that run).
// A worker failure rejects every run in flight and the next run starts a fresh worker.
export const NO_WORKER = '当前运行环境不支持后台处理引擎';
export const WORKER_CRASHED = '后台工作线程发生异常';
export const RUN_FAILED = '后台处理失败';
export const CANCELLED = '处理已取消';

export class WorkerClient {
  constructor({ WorkerImpl = globalThis.Worker, source = '' } = {}) {
    this.WorkerImpl = WorkerImpl;
    this.source = source;
    this.worker = null;
    this.url = '';
    this.pending = new Map();
    this.nextId = 1;
  }

  ensureWorker() {
    if (this.worker) return this.worker;
    if (typeof this.WorkerImpl !== 'function') throw new Error(NO_WORKER);
    this.url = URL.createObjectURL(new Blob([this.source], { type: 'text/javascript' }));
    const w = new this.WorkerImpl(this.url, { type: 'module' });
    w.onmessage = (ev) => this.onMessage(ev.data);
    w.onerror = (ev) => { ev?.preventDefault?.(); this.fail(ev?.message || WORKER_CRASHED); };
    this.worker = w;
    return w;
  }

  onMessage(m) {
    const call = m && this.pending.get(m.id);
    if (!call) return;
    if (m.type === 'progress') { call.onProgress?.(m.progress); return; }
    this.pending.delete(m.id);
    if (m.type === 'result') call.resolve(m.result);
    else call.reject(new Error(m.message || RUN_FAILED));
  }

  fail(message) {
    const calls = [...this.pending.values()];
    this.pending.clear();
    this.dispose();
    for (const c of calls) c.reject(new Error(message));
  }

  // What is posted for a payload; a client whose worker needs it changed overrides this.
  preparePayload(payload) { return payload; }

  run(op, payload, { onProgress, transfer = [] } = {}) {
    return new Promise((resolve, reject) => {
      let w;
      try { w = this.ensureWorker(); } catch (e) { reject(e); return; }
      const body = this.preparePayload(payload);
      const id = this.nextId++;
      this.pending.set(id, { resolve, reject, onProgress });
      w.postMessage({ id, op, payload: body }, transfer);
    });
  }

  dispose() {
    const calls = [...this.pending.values()];
    this.pending.clear();
    for (const c of calls) c.reject(new Error(CANCELLED));
    this.worker?.terminate();
    this.worker = null;
    if (this.url) URL.revokeObjectURL(this.url);
    this.url = '';
  }
}
