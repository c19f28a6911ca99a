// The latte-art studio of the cat cafe: a panel over the cafe with the cup's top on a 360 px
// canvas, two brushes (foam and cocoa), the cat drawing the drink's own pattern, starting again,
// and serving the cup. The pixels are a LatteSurface's; what the user painted leaves as an art
// object ({surface, canvas, stored}) that the 3D cup wears as its texture. Page main thread only.
import { ART_SIZE, ART_STORED_PX, LatteSurface, isStoredArt } from './latteArt.js';

const BUTTON_STYLE = { border: '0', borderRadius: '8px', padding: '3px 7px', background: 'rgba(255,255,255,0.16)', color: 'inherit', font: 'inherit', cursor: 'pointer' };
const PRESSED_BG = 'rgba(255, 214, 150, 0.55)';

// A cup's art as a small image data URL short enough for the saved tray, or null (then it stays
// in memory only). The first format the page can write that fits wins.
export function storedArtOf(doc, canvas) {
  const small = doc.createElement('canvas'); small.width = ART_STORED_PX; small.height = ART_STORED_PX;
  const ctx = small.getContext('2d'); if (!ctx) return null;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(canvas, 0, 0, ART_STORED_PX, ART_STORED_PX);
  for (const [type, quality] of [['image/webp', 0.82], ['image/jpeg', 0.85], ['image/png', undefined]]) {
    let url = '';
    try { url = small.toDataURL(type, quality); } catch { return null; }
    if (url.startsWith(`data:${type};base64,`) && isStoredArt(url)) return url;
  }
  return null;
}

// The art object of a surface: a canvas of its own (the texture's source) and the stored form.
export function artOf(doc, surface) {
  const canvas = doc.createElement('canvas'); canvas.width = surface.size; canvas.height = surface.size;
  canvas.getContext('2d')?.putImageData(new ImageData(new Uint8ClampedArray(surface.data), surface.size, surface.size), 0, 0);
  return { surface, canvas, stored: storedArtOf(doc, canvas) };
}

export class LatteStudio {
  // parent: the element the panel goes into; drink: the cafe's drink record; art: the cup's art so
  // far (painting goes on from it) or null; onServe(art | null), onClose(art | null): art is null
  // when nothing is painted.
  constructor({ doc, parent, drink, art = null, onServe, onClose }) {
    this.doc = doc; this.drink = drink; this.onServe = onServe; this.onClose = onClose;
    this.surface = art?.surface ?? new LatteSurface(ART_SIZE);
    if (art?.surface) this.surface.touch(0, 0, this.surface.size, this.surface.size); else this.surface.reset(drink);
    this.brush = 'foam'; this.last = null; this.raf = 0; this.closed = false;
    this.build(parent);
    this.redraw();
  }
  build(parent) {
    const d = this.doc; const win = d.defaultView ?? globalThis;
    const panel = d.createElement('div'); panel.id = 'latte-studio';
    Object.assign(panel.style, { position: 'absolute', left: '6px', right: '6px', top: '40px', bottom: '6px', display: 'flex', flexDirection: 'column',
      alignItems: 'center', gap: '6px', padding: '6px', borderRadius: '12px', background: 'rgba(62, 39, 24, 0.94)', color: '#fff3e0', zIndex: '2' });
    panel.style.userSelect = 'none'; panel.style.webkitUserSelect = 'none';
    // The studio's clicks stay in the studio; a drag paints, it never selects or drags the canvas away.
    for (const kind of ['mousedown', 'click', 'pointerdown']) panel.addEventListener(kind, (e) => e.stopPropagation());
    for (const kind of ['selectstart', 'dragstart']) panel.addEventListener(kind, (e) => e.preventDefault());
    const head = d.createElement('div');
    Object.assign(head.style, { display: 'flex', width: '100%', alignItems: 'center', gap: '6px' });
    const title = d.createElement('span'); title.id = 'latte-title'; title.style.flex = '1';
    title.textContent = `🎨 拉花 · ${this.drink.emoji} ${this.drink.name}`;
    const button = (id, text, fn) => {
      const b = d.createElement('button'); b.id = id; b.textContent = text; Object.assign(b.style, BUTTON_STYLE);
      b.addEventListener('click', (e) => { e.stopPropagation(); fn(); });
      return b;
    };
    head.append(title, button('latte-close', '✕', () => this.finish(false)));
    const side = Math.max(160, Math.min(ART_SIZE, (win.innerWidth || ART_SIZE) - 28, (win.innerHeight || ART_SIZE) - 124));
    const canvas = d.createElement('canvas'); canvas.id = 'latte-canvas'; canvas.width = ART_SIZE; canvas.height = ART_SIZE;
    Object.assign(canvas.style, { display: 'block', width: `${side}px`, height: `${side}px`, borderRadius: '50%',
      boxShadow: '0 0 0 5px #fbfaf6, 0 0 0 7px #d8cbb8' });
    // The pointer is heard over the canvas's whole square: the round clip leaves its corners to the
    // parent, and a stroke may well start just beyond the cup.
    const pad = d.createElement('div'); pad.id = 'latte-pad';
    Object.assign(pad.style, { width: `${side}px`, height: `${side}px`, flex: 'none', touchAction: 'none', cursor: 'crosshair' });
    pad.appendChild(canvas);
    pad.addEventListener('mousedown', (e) => e.preventDefault());
    pad.addEventListener('pointerdown', (e) => this.down(e));
    pad.addEventListener('pointermove', (e) => this.move(e));
    for (const kind of ['pointerup', 'pointercancel', 'lostpointercapture']) pad.addEventListener(kind, () => { this.last = null; });
    const tools = d.createElement('div');
    Object.assign(tools.style, { display: 'flex', flexWrap: 'wrap', justifyContent: 'center', gap: '5px' });
    this.brushButtons = { foam: button('latte-foam', '🥛 奶泡', () => this.setBrush('foam')), cocoa: button('latte-cocoa', '🍫 雕花', () => this.setBrush('cocoa')) };
    const auto = button('latte-auto', '✨ 帮我拉', () => this.letTheCatDraw());
    auto.disabled = !this.drink.art;
    if (auto.disabled) auto.style.opacity = '0.45';
    tools.append(this.brushButtons.foam, this.brushButtons.cocoa, auto, button('latte-reset', '🧹 重来', () => this.startAgain()), button('latte-serve', '✅ 出杯', () => this.finish(true)));
    panel.append(head, pad, tools);
    parent.appendChild(panel);
    this.panel = panel; this.pad = pad; this.canvas = canvas; this.ctx = canvas.getContext('2d');
    this.setBrush('foam');
  }
  get open() { return !this.closed; }
  setBrush(name) {
    this.brush = name;
    for (const [k, b] of Object.entries(this.brushButtons)) { b.style.background = k === name ? PRESSED_BG : BUTTON_STYLE.background; b.setAttribute('aria-pressed', String(k === name)); }
  }
  point(e) {
    const r = this.canvas.getBoundingClientRect();
    return [((e.clientX - r.left) * ART_SIZE) / (r.width || ART_SIZE), ((e.clientY - r.top) * ART_SIZE) / (r.height || ART_SIZE)];
  }
  down(e) {
    if (e.button !== 0) return;
    e.preventDefault();
    try { this.pad.setPointerCapture?.(e.pointerId); } catch { /* a synthetic pointer */ }
    const p = this.point(e); this.last = p;
    this.surface.stroke(p, p, this.brush);
    this.redraw();
  }
  move(e) {
    if (!this.last || (e.buttons & 1) === 0) { this.last = null; return; }
    const p = this.point(e);
    this.surface.stroke(this.last, p, this.brush); this.last = p;
    this.redraw();
  }
  letTheCatDraw() {
    if (!this.drink.art) return;
    this.surface.reset(this.drink); this.surface.drawPattern(this.drink.art);
    this.redraw();
  }
  startAgain() { this.surface.reset(this.drink); this.redraw(); }
  // The changed part of the surface reaches the canvas once per animation frame.
  redraw() {
    if (this.raf || this.closed) return;
    const win = this.doc.defaultView ?? globalThis;
    const paint = () => {
      this.raf = 0;
      const dirty = this.surface.takeDirty(); if (!dirty || !this.ctx) return;
      const s = this.surface.size;
      this.ctx.putImageData(new ImageData(this.surface.data, s, s), 0, 0, ...dirty);
    };
    if (win.requestAnimationFrame) this.raf = win.requestAnimationFrame(paint); else paint();
  }
  // Serve (the cup goes out) or close (the brew goes on); the art leaves with either.
  finish(serve) {
    if (this.closed) return;
    this.close();
    const art = this.surface.painted ? artOf(this.doc, this.surface) : null;
    (serve ? this.onServe : this.onClose)?.(art);
  }
  close() {
    if (this.closed) return;
    this.closed = true;
    if (this.raf) (this.doc.defaultView ?? globalThis).cancelAnimationFrame?.(this.raf);
    this.panel.remove();
  }
}
