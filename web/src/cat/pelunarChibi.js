// The anime chibi variant: an imported sprite skin that asks for it (`animeChibi.enabled` and a
// "base" layer) is drawn as a character of pelunar's kind from its own pictures ("base", "blink",
// "happy"; a missing one falls back to "base") instead of as layered parts. It types, works the
// mouse and slaps tail keys as pelunar does, with its own placement, breathing and blush, sleeves
// and hands in the skin's palette, and the hair fringe and a shoulder ruffle cut out of its base
// picture. Single-threaded, like the engine.
import { now } from './engineShared.js';
import { Pelunar2D, SPRITE_W, SPRITE_H } from './pelunar.js';

// The skin's pictures, kept under the names of pelunar's sprites they stand for.
export const CHIBI_LAYERS = Object.freeze({ base: 'idle', blink: 'blink', happy: 'happy2' });

// Placement by keyboard layout; the base stands this far below the keyboard's top edge.
export const CHIBI_PLACEMENT = Object.freeze({
  108: { x: 274, baseFromKbTop: 27, width: 254, mouseShiftTyping: -56, mouseShiftIdle: -74, typingShift: 18, mouseReach: 165 },
  98: { x: 236, baseFromKbTop: 25, width: 252, mouseShiftTyping: -34, mouseShiftIdle: -44, typingShift: 15, mouseReach: 148 },
  other: { x: 204, baseFromKbTop: 26, width: 246, mouseShiftTyping: -22, mouseShiftIdle: -28, typingShift: 11, mouseReach: 132 },
});
export const chibiPlacementFor = (layout) => CHIBI_PLACEMENT[layout] ?? CHIBI_PLACEMENT.other;

export const SLEEVE_DEFAULTS = Object.freeze({ top: '#f3a9be', mid: '#fac2d1', bright: '#fbc9d6', cuff: '#f4b3c5',
  rib: 'rgba(218, 128, 152, 0.50)', outline: '#4c292e', skin: '#fde7df' });
const COLOUR = /^(#[0-9a-f]{3,8}|rgba?\(\s*[\d.]+\s*,\s*[\d.]+\s*,\s*[\d.]+\s*(,\s*[\d.]+\s*)?\))$/i;
// The skin's sleeve colours, each kept only when it is a plain colour.
export function sleevePalette(raw) {
  const out = { ...SLEEVE_DEFAULTS };
  if (raw && typeof raw === 'object') {
    for (const k of Object.keys(SLEEVE_DEFAULTS)) if (typeof raw[k] === 'string' && raw[k].length <= 64 && COLOUR.test(raw[k].trim())) out[k] = raw[k].trim();
  }
  return out;
}

// What decides whether the pictures must load again: the base picture's length and first 48
// characters, and the lengths of the other two and of the mouse badge.
export function chibiSignature(desc) {
  const src = (name) => { const l = desc?.layers?.[name]; return typeof l?.dataUrl === 'string' ? l.dataUrl : typeof l?.url === 'string' ? l.url : ''; };
  const base = src('base');
  const badge = desc?.peripheralTheme?.mouseBadgeDataUrl;
  return [base.length, base.slice(0, 48), src('blink').length, src('happy').length, typeof badge === 'string' ? badge.length : 0].join('|');
}

// The body picture shown: privacy and blinks close the eyes, petting and the top tier smile.
export function chibiSpriteFor({ privacy, petted, tier, blinking }) {
  if (privacy) return 'blink';
  if (petted || tier === 2) return 'happy';
  if (blinking) return 'blink';
  return 'base';
}
// Its blush comes from petting and privacy only.
export function chibiBlushTarget({ petted, privacy }) { return Math.max(petted && !privacy ? 0.35 : 0, privacy ? 0.42 : 0); }

// The shoulder ruffle cut out of the base picture (fractions of it): drawn back over the arms.
export const RUFFLE_BOX = Object.freeze({ u: 0.26, v: 0.6, w: 0.48, h: 0.1 });
const TYPING_MS = 1800;

export class PelunarChibi2D extends Pelunar2D {
  constructor(engine) {
    super(engine);
    this.signature = '';
    this.palette = { ...SLEEVE_DEFAULTS };
    this.ruffle = null;
    this.breath = 0;
  }
  // A skin description (as the plaza gives it): kept images when its signature is unchanged.
  setSkin(desc, sprite) {
    this.palette = sleevePalette(desc?.animeChibi?.sleevePalette);
    const sig = chibiSignature(desc);
    if (sig === this.signature) return;
    this.signature = sig;
    this.release();
    this.loading = true;
    const gen = (this.generation = (this.generation ?? 0) + 1);
    for (const [layerName, name] of Object.entries(CHIBI_LAYERS)) {
      const layer = sprite?.layers?.[layerName];
      if (!layer || typeof Image !== 'function') continue;
      const img = new Image();
      // Pictures from other places are asked for without credentials, so the canvas stays readable.
      if (layer.kind === 'remote') img.crossOrigin = 'anonymous';
      img.decoding = 'async';
      img.onload = () => {
        if (gen !== this.generation || !(img.naturalWidth > 0)) return;
        this.images.set(name, img);
        if (name === 'idle') { this.fringe = null; this.ruffle = null; }
        this.engine.wake('action');
      };
      img.onerror = () => {};
      img.src = layer.src;
    }
  }
  load() {}
  release() { super.release(); this.ruffle = null; }

  placement() {
    const p = chibiPlacementFor(this.engine.layoutId);
    const kb = this.engine.stage?.().kb;
    const baseY = kb ? kb.y - kb.h / 2 + p.baseFromKbTop : 364;
    return { ...p, baseY };
  }
  aspect() {
    const img = this.images.get('idle');
    return img && img.naturalWidth > 0 ? img.naturalHeight / img.naturalWidth : SPRITE_H / SPRITE_W;
  }
  geom(t = now()) {
    const p = this.placement();
    const w = p.width; const h = w * this.aspect();
    const base = p.baseY + 1.8 * Math.sin(this.breath) + 3.2 * this.bob + this.body.dive;
    return { w, h, base, px: p.x + this.body.shift, py: base - this.pivotUp(), tilt: this.body.tilt };
  }
  typing(t) { return t - (this.mood.keys.at(-1) ?? -1e9) < TYPING_MS || this.hands.left.held.size + this.hands.right.held.size > 0; }
  update(dt, t) {
    this.breath = (this.breath + 2.8 * dt) % (Math.PI * 2);
    const blush = this.mood.blush; const blink = this.blinkUntil;
    super.update(dt, t);
    // Its own blush (petting and privacy only) and blinks (every 4.2..7 s) instead of pelunar's.
    const petted = this.petted();
    const target = chibiBlushTarget({ petted, privacy: this.engine.privacy });
    this.mood.blush = blush + (target - blush) * (1 - Math.exp(-3.2 * dt));
    if (this.blinkUntil !== blink) this.nextBlink = t + 4200 + Math.random() * 2800;
    if (petted && Math.random() < 0.005) this.emit('💙');  // 6.5 % a frame with pelunar's 6 %
  }
  spriteName(t) {
    const name = chibiSpriteFor({ privacy: this.engine.privacy, petted: this.petted(), tier: this.mood.tier, blinking: t < this.blinkUntil });
    return name === 'base' ? 'idle' : name === 'happy' ? 'happy2' : name;
  }
  drawArms(ctx, g) {
    const pal = this.palette;
    for (const side of ['left', 'right']) {
      const h = this.hands[side]; const sh = this.anchor(side === 'left' ? 'leftShoulder' : 'rightShoulder', g);
      ctx.save(); ctx.lineCap = 'round';
      ctx.strokeStyle = pal.outline; ctx.lineWidth = 16; ctx.beginPath(); ctx.moveTo(sh.x, sh.y); ctx.lineTo(h.x, h.y); ctx.stroke();
      ctx.strokeStyle = pal.top; ctx.lineWidth = 13; ctx.beginPath(); ctx.moveTo(sh.x, sh.y); ctx.lineTo(h.x, h.y); ctx.stroke();
      ctx.strokeStyle = pal.mid; ctx.lineWidth = 8; ctx.beginPath(); ctx.moveTo(sh.x, sh.y); ctx.lineTo(h.x, h.y); ctx.stroke();
      ctx.strokeStyle = pal.bright; ctx.lineWidth = 3; ctx.beginPath(); ctx.moveTo(sh.x, sh.y - 2); ctx.lineTo(h.x, h.y - 2); ctx.stroke();
      // The cuff and its ribbing just above the hand.
      const dx = h.x - sh.x; const dy = h.y - sh.y; const l = Math.hypot(dx, dy) || 1;
      const cx = h.x - dx / l * 8; const cy = h.y - dy / l * 8;
      ctx.fillStyle = pal.cuff; ctx.beginPath(); ctx.arc(cx, cy, 7.5, 0, Math.PI * 2); ctx.fill();
      ctx.strokeStyle = pal.rib; ctx.lineWidth = 1; ctx.beginPath(); ctx.arc(cx, cy, 5, 0, Math.PI * 2); ctx.stroke();
      ctx.fillStyle = pal.skin; ctx.strokeStyle = pal.outline; ctx.lineWidth = 1.6;
      ctx.beginPath(); ctx.ellipse(h.x, h.y, 7.5 * (1 + 0.12 * h.squash), 6.5 * (1 - 0.12 * h.squash), 0, 0, Math.PI * 2); ctx.fill(); ctx.stroke();
      ctx.restore();
    }
    const ruffle = this.ruffleCanvas();
    if (ruffle) {
      ctx.save(); ctx.translate(g.px, g.py); ctx.rotate(g.tilt); ctx.scale(1 + 0.022 * this.bob, 1 - 0.018 * this.bob);
      const o = this.local(RUFFLE_BOX.u, RUFFLE_BOX.v, g);
      ctx.drawImage(ruffle, o.x, o.y, RUFFLE_BOX.w * g.w, RUFFLE_BOX.h * g.h);
      ctx.restore();
    }
  }
  // The ruffle: the base picture's opaque pixels in the shoulder band, cut once. A picture that
  // cannot be read back (a tainted canvas) is drawn without it.
  ruffleCanvas() {
    if (this.ruffle !== null) return this.ruffle || null;
    const img = this.images.get('idle');
    this.ruffle = false;
    if (!img || typeof document === 'undefined') return null;
    try {
      const w = Math.max(1, Math.round(RUFFLE_BOX.w * SPRITE_W)); const h = Math.max(1, Math.round(RUFFLE_BOX.h * SPRITE_H));
      const c = document.createElement('canvas'); c.width = w; c.height = h;
      const cx = c.getContext('2d');
      cx.drawImage(img, RUFFLE_BOX.u * img.naturalWidth, RUFFLE_BOX.v * img.naturalHeight, RUFFLE_BOX.w * img.naturalWidth,
        RUFFLE_BOX.h * img.naturalHeight, 0, 0, w, h);
      const data = cx.getImageData(0, 0, w, h);
      for (let i = 3; i < data.data.length; i += 4) if (data.data[i] <= 90) data.data[i] = 0;
      cx.putImageData(data, 0, 0);
      this.ruffle = c;
    } catch { this.ruffle = false; }
    return this.ruffle || null;
  }
}
