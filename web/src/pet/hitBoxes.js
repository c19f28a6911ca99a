// Tells the native side where the pet window should take the pointer, as the page really draws
// it: a coarse mask of the cat canvas's painted pixels and the boxes of the page's own controls
// (the first-run pill, the toast, the agent bubbles, the tail picker's bar) and of what the page
// draws on a canvas of its own over the stage (a visiting guest cat). Everything else in
// the window lets clicks through to the window below. All in CSS px of the window from its
// top-left corner; sent with `set_pet_hit_boxes` only when it changed. Page main thread only.

export const MASK_COLS = 32;
export const MASK_ROWS = 32;
// Painted enough to be seen (and to be meant as the cat, not its soft shadow).
const ALPHA_MIN = 40;
const CHECK_MS = 300;
// A sleeping cat only breathes, well inside the mask's one-cell margin: reading its pixels back
// after every slow frame would cost about as much as a share of the frame itself.
export const SLEEP_CHECK_MS = 3000;
const SETTLE_MS = 450;
// The page's controls; each counts only while it is shown and takes the pointer.
const CONTROLS = ['#pet-menu', '#tovuna-onboard-pill', '#pet-toast', '#tovuna-knit-hat-bubble', '#tovuna-tail-picker', '#agent-bubble-stack .agent-bubble',
  '#tovuna-drop-popover', '#tovuna-drop-bubble',
  '#tovuna-away-note', '#tovuna-pet-mail', '#tovuna-gift-pill', '#tovuna-workday-pill', '#tovuna-friend-bubble', '#tovuna-friend-badge'];

// Row bitmasks (bit c of row r: cell (c, r) painted) of an RGBA image, grown by one cell on every
// side: the cat moves a little between two reports and its edges are soft.
export function paintedMask(data, width, height, cols = MASK_COLS, rows = MASK_ROWS) {
  const cells = new Uint8Array(cols * rows);
  if (width > 0 && height > 0) {
    const step = Math.max(1, Math.floor(Math.min(width / cols, height / rows) / 3));
    for (let y = 0; y < height; y += step) {
      const r = Math.min(rows - 1, Math.floor((y * rows) / height));
      const line = y * width * 4;
      for (let x = 0; x < width; x += step) {
        if (data[line + x * 4 + 3] >= ALPHA_MIN) cells[r * cols + Math.min(cols - 1, Math.floor((x * cols) / width))] = 1;
      }
    }
  }
  const out = [];
  for (let r = 0; r < rows; r += 1) {
    let bits = 0;
    for (let c = 0; c < cols; c += 1) {
      let near = false;
      for (let dr = -1; dr <= 1 && !near; dr += 1) {
        for (let dc = -1; dc <= 1 && !near; dc += 1) {
          const rr = r + dr; const cc = c + dc;
          near = rr >= 0 && rr < rows && cc >= 0 && cc < cols && cells[rr * cols + cc] === 1;
        }
      }
      if (near) bits |= 1 << c;
    }
    out.push(bits >>> 0);
  }
  return out;
}

function shownBox(el, win) {
  if (!el || el.hidden) return null;
  const style = win.getComputedStyle(el);
  if (style.display === 'none' || style.visibility === 'hidden' || style.pointerEvents === 'none') return null;
  const r = el.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return null;
  return [Math.floor(r.left), Math.floor(r.top), Math.ceil(r.width), Math.ceil(r.height)];
}

export class HitBoxReporter {
  // doc: the page's document; shell: { inShell, invoke }; canvas(), engine(): the cat's canvas and
  // engine (null before they are made); drawnBoxes(): boxes the page paints on canvases that cover
  // the whole stage (a visiting guest cat), where the canvas's own box would take every click.
  constructor({ doc, shell, canvas, engine, drawnBoxes = () => [] }) {
    this.doc = doc;
    this.drawnBoxes = drawnBoxes;
    this.shell = shell;
    this.canvas = canvas;
    this.engine = engine;
    this.last = null;
    this.rows = null;
    this.maskFrame = -1;
    this.timer = 0;
    this.observer = null;
    this.checkedAt = -1e9;
  }
  get win() { return this.doc.defaultView ?? globalThis; }

  // Checked after the engine's frames (at most every CHECK_MS; SLEEP_CHECK_MS in the sleep tier) and
  // when the page's controls change, never on a timer of its own: a resting cat's page wakes only
  // for the frames it draws.
  start() {
    if (!this.shell.inShell || this.observer) return;
    const e = this.engine();
    if (e) {
      e.onAfterRender = () => {
        const gap = e.lastTier === 'sleep' ? SLEEP_CHECK_MS : CHECK_MS;
        if (this.win.performance.now() - this.checkedAt >= gap) this.report();
      };
    }
    const Observer = this.win.MutationObserver;
    if (Observer && this.doc.body) {
      this.observer = new Observer(() => this.controlsChanged());
      this.observer.observe(this.doc.body, { subtree: true, childList: true, attributes: true,
        attributeFilter: ['class', 'style', 'hidden'] });
    }
    this.onResize = () => this.controlsChanged();
    this.win.addEventListener('resize', this.onResize);
    this.report();
  }
  stop() {
    this.observer?.disconnect(); this.observer = null;
    if (this.onResize) this.win.removeEventListener('resize', this.onResize);
    this.win.clearTimeout(this.timer); this.timer = 0;
    const e = this.engine(); if (e) e.onAfterRender = null;
  }
  // A control that shows, hides or moves: told now, and once more when a transition has settled.
  controlsChanged() {
    this.report();
    this.win.clearTimeout(this.timer);
    this.timer = this.win.setTimeout(() => { this.timer = 0; this.report(); }, SETTLE_MS);
  }

  // The cat's painted cells, read again only after the engine changed the canvas (a sleeping cat's
  // frame that only repeats the last picture paints nothing); where the canvas sits is asked each time.
  catMask() {
    const e = this.engine();
    // A WebGL engine reads its own pixels back (right after a frame, while they are there).
    const gl = e?.maskPixels ? e : null;
    const c = gl ? e.canvas : this.canvas();
    if (!c || !e || !(c.width > 0 && c.height > 0)) return null;
    const painted = e.paints ?? e.frames;
    if (!this.rows || painted !== this.maskFrame || this.rows.width !== c.width || this.rows.height !== c.height) {
      let data; let width = c.width; let height = c.height;
      try {
        if (gl) { const px = e.maskPixels(); if (!px) return null; ({ data, width, height } = px); } else data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      } catch { return null; }
      const rows = paintedMask(data, width, height);
      this.rows = { width: c.width, height: c.height, rows, any: rows.some((b) => b !== 0) };
      this.maskFrame = painted;
    }
    if (!this.rows.any) return null;
    const r = c.getBoundingClientRect();
    return { rect: [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)], cols: MASK_COLS,
      rows: this.rows.rows };
  }

  boxes() {
    const d = this.doc; const w = this.win;
    const controls = [];
    for (const sel of CONTROLS) for (const el of d.querySelectorAll(sel)) { const b = shownBox(el, w); if (b) controls.push(b); }
    for (const b of this.drawnBoxes()) if (Array.isArray(b) && b[2] > 0 && b[3] > 0) controls.push(b);
    // How the cat is drawn now: the native hit model places a 3D cat in the whole window and a 2D
    // one in its corner, whatever the settings wished for.
    const e = this.engine();
    return { cat: this.catMask(), controls: controls.slice(0, 64), drawn: e?.maskPixels ? '3d' : '2d' };
  }

  report() {
    if (!this.shell.inShell) return;
    this.checkedAt = this.win.performance.now();
    const boxes = this.boxes();
    const key = JSON.stringify(boxes);
    if (key === this.last) return;
    this.last = key;
    this.shell.invoke('set_pet_hit_boxes', { boxes }).catch((e) => {
      this.last = null;
      console.error('[Pimbrel] set_pet_hit_boxes:', e);
    });
  }
}
