// The layered mode: where nothing composites windows the pet window cannot be transparent, so
// the page hands its frames as raw pixels to the native layered window, with the rectangles of
// its controls that must take the pointer above the cat, and plays the layered window's pointer
// input back on the page.

export const FRAME_GAP_MS = 28;
export const RECTS_EVERY_MS = 200;
const MIN_SIDE = 8;
const TREAT_FILL = 'rgba(0, 0, 0, 0.008)';

// 32-bit FNV-1a over the width, the height and every 32-bit pixel word.
export function fnv1aFrame(width, height, words) {
  let h = 2166136261;
  const mix = (v) => {
    h ^= v >>> 0;
    h = Math.imul(h, 16777619) >>> 0;
  };
  mix(width); mix(height);
  for (let i = 0; i < words.length; i += 1) mix(words[i]);
  return h >>> 0;
}

// The controls over the cat that take the pointer, with their default corner radius ('pill': half
// the smaller side; 'circle' likewise).
// A third entry is the radius of the card form (a toast with its notes, a bubble with its meta
// line), which `card(el)` tells.
export const OVERLAY_PARTS = [
  ['#pet-menu', 12], ['.tail-picker-bar', 13], ['.tail-picker-close', 'circle'],
  ['#pet-toast', 'pill', 14], ['.agent-bubble', 'pill', 14], ['#tovuna-knit-hat-bubble', 14], ['.treat-hud', 'pill'],
  ['#tovuna-fishing-bar', 'pill'], ['.fishing-test-menu', 12], ['.fishing-crown-choice', 12],
];
const card = (el) => Boolean(el.querySelector('.pet-toast-notes:not([hidden])') || el.querySelector('.agent-bubble-meta:not([hidden])'));

// One element's box in device pixels, [left, top, right, bottom, radius], clamped to the window;
// null for one that is not shown.
export function overlayRect(el, { dpr, width, height, fallback }) {
  const view = el.ownerDocument?.defaultView;
  const style = view?.getComputedStyle(el);
  if (!style || style.display === 'none' || style.visibility === 'hidden' || el.hidden) return null;
  const r = el.getBoundingClientRect();
  if (r.width <= 0 || r.height <= 0) return null;
  const left = Math.max(0, Math.floor(r.left * dpr)); const top = Math.max(0, Math.floor(r.top * dpr));
  const right = Math.min(Math.ceil(width * dpr), Math.ceil(r.right * dpr)); const bottom = Math.min(Math.ceil(height * dpr), Math.ceil(r.bottom * dpr));
  if (right <= left || bottom <= top) return null;
  const half = Math.min(right - left, bottom - top) / 2;
  const css = parseFloat(style.borderTopLeftRadius);
  let radius;
  if (Number.isFinite(css) && css > 0) radius = css >= 200 ? Math.max(8, half) : Math.min(half, css * dpr);
  else if (fallback === 'pill' || fallback === 'circle') radius = Math.max(8, half);
  else radius = Math.min(half, (typeof fallback === 'number' ? fallback : 0) * dpr);
  return [left, top, right, bottom, Math.round(radius)];
}

export class Win7Presenter {
  // hooks: canvas() (the cat's), hud() (the fishing HUD canvas while it shows, else null),
  // treatActive(), post(bytes, w, h) (a promise), invoke(command, args), now(), visible of the pet.
  constructor(doc, hooks) {
    this.doc = doc;
    this.hooks = hooks;
    this.visible = true;
    this.inFlight = false;
    this.lastAt = -1e9;
    this.lastKey = '';
    this.lastRects = '';
    this.sent = 0;
    this.timer = 0;
  }
  get win() { return this.doc.defaultView ?? globalThis; }
  now() { return this.hooks.now ? this.hooks.now() : this.win.performance.now(); }

  start() {
    this.doc.documentElement.classList.add('win7-ulw-mode');
    this.win.setTimeout(() => this.present(), 30);
    this.timer = this.win.setInterval(() => this.syncRects(false), RECTS_EVERY_MS);
  }
  stop() { this.win.clearInterval(this.timer); this.timer = 0; }

  setVisible(on) {
    const shown = on !== false;
    if (shown && !this.visible) this.lastKey = '';  // showing again sends the next frame whatever it holds
    this.visible = shown;
    if (shown) this.present();
  }

  // The frame to send: the cat's canvas, or, while treat feeding or the fishing HUD shows, a
  // composition (treat mode first fills the whole window faintly, so the layered window takes
  // the pointer everywhere).
  frame() {
    const cat = this.hooks.canvas();
    if (!cat || cat.width < MIN_SIDE || cat.height < MIN_SIDE) return null;
    const hud = this.hooks.hud?.() ?? null;
    const treat = this.hooks.treatActive?.() === true;
    let source = cat;
    if (hud || treat) {
      this.scratch ??= this.doc.createElement('canvas');
      const s = this.scratch;
      if (s.width !== cat.width || s.height !== cat.height) { s.width = cat.width; s.height = cat.height; }
      const g = s.getContext('2d');
      g.clearRect(0, 0, s.width, s.height);
      if (treat) { g.fillStyle = TREAT_FILL; g.fillRect(0, 0, s.width, s.height); }
      g.drawImage(cat, 0, 0);
      if (hud && hud.width > 0 && hud.height > 0) g.drawImage(hud, 0, 0, s.width, s.height);
      source = s;
    }
    const g = source.getContext('2d', { willReadFrequently: true });
    if (!g) return null;
    return { w: source.width, h: source.height, data: g.getImageData(0, 0, source.width, source.height).data };
  }

  // Called after each drawn frame: at most one frame in flight, one every FRAME_GAP_MS, none that
  // equals the last one sent.
  present() {
    if (!this.visible || this.inFlight) return false;
    const t = this.now();
    if (t - this.lastAt < FRAME_GAP_MS) return false;
    let f;
    try { f = this.frame(); } catch { return false; }  // a canvas that cannot be read sends nothing
    if (!f) return false;
    const words = new Uint32Array(f.data.buffer, f.data.byteOffset, f.data.byteLength >>> 2);
    const key = `${f.w}x${f.h}:${fnv1aFrame(f.w, f.h, words)}`;
    if (key === this.lastKey) return false;
    this.lastKey = key;
    this.lastAt = t;
    this.inFlight = true;
    this.sent += 1;
    Promise.resolve(this.hooks.post(f.data, f.w, f.h)).catch(() => { this.lastKey = ''; }).finally(() => { this.inFlight = false; });
    return true;
  }

  rects() {
    const d = this.doc; const w = this.win;
    const dpr = w.devicePixelRatio || 1;
    const size = { dpr, width: w.innerWidth, height: w.innerHeight };
    const out = [];
    for (const [selector, fallback, roomy] of OVERLAY_PARTS) {
      for (const el of d.querySelectorAll(selector)) {
        // A bubble or toast with a second line (notes, meta) is a card, not a pill.
        const r = overlayRect(el, { ...size, fallback: roomy !== undefined && card(el) ? roomy : fallback });
        if (r) out.push(...r);
      }
    }
    return out;
  }

  // Sent when the list changed, and whenever the menu takes the keyboard.
  syncRects(focusMenu = false) {
    let rects;
    try { rects = this.rects(); } catch { return false; }
    const key = rects.join(',');
    if (key === this.lastRects && !focusMenu) return false;
    this.lastRects = key;
    Promise.resolve(this.hooks.invoke('win7_sync_overlay', { rects, focusMenu })).catch(() => { this.lastRects = ''; });
    return true;
  }

  // The layered window's presses during the fishing game, as the page's own pointer events: the
  // press on what lies under it, the rest on the window (where the game listens while it holds a press).
  replayFishing(p) {
    if (!p || typeof p !== 'object') return;
    const w = this.win; const x = Number(p.x) || 0; const y = Number(p.y) || 0;
    if (p.kind === 'wheel') {
      const target = this.doc.elementFromPoint(x, y) ?? this.doc.body;
      target.dispatchEvent(new w.WheelEvent('wheel', { bubbles: true, cancelable: true, clientX: x, clientY: y, deltaY: -(Number(p.delta) || 0), altKey: p.altKey === true }));
      return;
    }
    const type = { down: 'pointerdown', move: 'pointermove', up: 'pointerup', cancel: 'pointercancel' }[p.kind];
    if (!type) return;
    const Pointer = w.PointerEvent ?? w.MouseEvent;
    const init = { bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y, pointerId: 1, pointerType: 'mouse',
      isPrimary: true, button: p.kind === 'move' ? -1 : 0, buttons: p.kind === 'down' || p.kind === 'move' ? 1 : 0, altKey: p.altKey === true };
    const target = p.kind === 'down' ? (this.doc.elementFromPoint(x, y) ?? this.doc.body) : w;
    target.dispatchEvent(new Pointer(type, init));
  }
}
