// The wardrobe's thumbnail queue: one job at a time in request order. A key already drawn answers
// at once, a key already queued shares its job, and a job nobody waits for any more is skipped.
// The stages the renderer keeps are released 450 ms after the queue runs empty, and at once when
// the queue is closed.
export const DISPOSE_AFTER_MS = 450;

export class ThumbQueue {
  // render(job) -> Promise<dataUrl>; dispose() releases the renderer's stages.
  constructor({ render, dispose = () => {}, log = console } = {}) {
    this.renderJob = render;
    this.disposeStages = dispose;
    this.log = log;
    this.cache = new Map(); // key -> data URL
    this.jobs = new Map(); // key -> {key, job, listeners: Set}
    this.order = [];
    this.running = false;
    this.disposeTimer = 0;
    this.rendered = 0;
    this.closings = 0; // how often the queue was closed: a waiter told null by a closing asks again later
    this.closing = false;
  }

  // Resolves with the data URL, or null when the job failed or the request was withdrawn.
  request(key, job, { signal } = {}) {
    if (this.cache.has(key)) return Promise.resolve(this.cache.get(key));
    return new Promise((resolve) => {
      const listener = { resolve };
      let entry = this.jobs.get(key);
      if (!entry) {
        entry = { key, job, listeners: new Set() };
        this.jobs.set(key, entry);
        this.order.push(key);
      }
      entry.listeners.add(listener);
      signal?.addEventListener('abort', () => {
        if (entry.listeners.delete(listener)) resolve(null);
      }, { once: true });
      this.pump();
    });
  }

  // Drops a key's picture, and its job when one is queued or drawing: that job drew what is stale
  // now, so its waiters get null and the next request for the key draws it again.
  forget(key) {
    this.cache.delete(key);
    const entry = this.jobs.get(key);
    if (!entry) return;
    entry.stale = true;
    this.jobs.delete(key);
    for (const l of entry.listeners) l.resolve(null);
  }

  // The wardrobe closed: every queued job is withdrawn (its waiters get null, a drawing under way
  // is not kept) and the stages are released now, or as soon as the drawing under way ends.
  close() {
    this.closings += 1;
    for (const entry of this.jobs.values()) {
      entry.stale = true;
      for (const l of entry.listeners) l.resolve(null);
      entry.listeners.clear();
    }
    this.jobs.clear();
    this.order = [];
    clearTimeout(this.disposeTimer);
    if (this.running) this.closing = true;
    else this.disposeStages();
  }

  async pump() {
    if (this.running) return;
    this.running = true;
    clearTimeout(this.disposeTimer);
    try {
      while (this.order.length) {
        const key = this.order.shift();
        const entry = this.jobs.get(key);
        if (!entry) continue;
        if (entry.listeners.size === 0) {
          this.jobs.delete(key);
          continue;
        }
        let url = null;
        try {
          url = await this.renderJob(entry.job);
          this.rendered += 1;
          if (typeof url !== 'string' || !url || entry.stale) url = null;
          else this.cache.set(key, url);
        } catch (e) {
          this.log.warn('Wardrobe thumb render failed for', key, e);
          url = null;
        }
        if (this.jobs.get(key) === entry) this.jobs.delete(key);
        for (const l of entry.listeners) l.resolve(url);
      }
    } finally {
      this.running = false;
      if (this.closing) {
        this.closing = false;
        this.disposeStages();
      } else {
        this.disposeTimer = setTimeout(() => this.disposeStages(), DISPOSE_AFTER_MS);
      }
    }
  }
}
