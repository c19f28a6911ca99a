// What the built-in tools share: their stored state loaded once per page, saving after each
// change (a refused save is said, never swallowed), small markup helpers and local dates.

export const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
export const clampNumber = (v, lo, hi, fallback) => {
  const n = Number(v);
  return Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : fallback;
};
export const two = (n) => String(n).padStart(2, '0');

export function localDate(ms = Date.now()) {
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

// mm:ss of a number of seconds (minutes may pass 59).
export function mmss(totalSec) {
  const s = Math.max(0, Math.ceil(totalSec));
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

export function hhmmss(totalSec) {
  const s = Math.max(0, Math.floor(totalSec));
  return `${two(Math.floor(s / 3600))}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}

// One tool's stored state: load() once per page (concurrent callers share the read), save()
// after each change, in order. Answers whether the state was kept; a refused save is toasted.
export function createStore(normalize) {
  let state = null;
  let pending = null;
  let chain = Promise.resolve();
  return {
    get: () => state,
    loaded: () => state !== null,
    async load(ctx) {
      if (state) return state;
      if (!pending) {
        pending = ctx.storage.load(null).then((v) => {
          state = normalize(v);
          return state;
        }, () => {
          state = normalize(null);
          return state;
        });
      }
      return pending;
    },
    save(ctx) {
      const copy = structuredClone(state);
      const run = chain.then(() => ctx.storage.save(copy));
      chain = run.catch(() => {});
      return run.then(() => true, (e) => {
        ctx.pet.showToast(`保存失败：${typeof e === 'string' ? e : e?.message ?? e}`, true);
        return false;
      });
    },
    // Put away: the next take reads the stored state afresh.
    reset() {
      state = null;
      pending = null;
    },
  };
}

// An element from an HTML text the tool wrote itself (outside text passes ctx.ui.escape first).
export function html(text) {
  const t = document.createElement('template');
  t.innerHTML = text.trim();
  return t.content;
}

// One tool's view over its store: render() shows a loading line until the state has loaded,
// then draws, but only into the container last asked for (a view closed or replaced while the
// state loads is left alone). Answers whether it drew.
export function createView(store, loadingText, draw) {
  let root = null;
  return {
    root: () => root,
    shown: () => Boolean(root?.isConnected),
    async render(container, ctx) {
      root = container;
      if (!store.loaded()) {
        container.replaceChildren(html(`<p class="muted loading">${loadingText}</p>`));
        await store.load(ctx);
        if (root !== container) return false;
      }
      draw(container, ctx);
      return true;
    },
    // Put away: the view is forgotten and the next take reads the stored state afresh.
    close() {
      root = null;
      store.reset();
    },
  };
}

// Hands a file to the page's downloads (the host saves it); the address is let go once the
// save has had time to start.
export function downloadBlob(blob, filename) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = filename;
  a.style.display = 'none';
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 4000);
}

// A w x h canvas for a shared card, filled with its paper colour.
export function paperCanvas(w, h, paper) {
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const g = canvas.getContext('2d');
  g.fillStyle = paper;
  g.fillRect(0, 0, w, h);
  return { canvas, g };
}

// The warm paper's grain: 2 px dots of their own strength.
export function sprinkleGrain(g, dots) {
  for (const d of dots) {
    g.fillStyle = `rgba(120,90,60,${d.a})`;
    g.fillRect(d.x, d.y, 2, 2);
  }
}
