// PimbrelEngine: the 2D cat. Draws the cat, its desk (keyboard, mouse, trackpad, tablet or gamepad),
// key bubbles and mouse badges on one canvas with vector paths. The state and input are EngineCore's;
// the drawing comes in groups: the cat and its desk (catDrawing.js), what it wears (accessories.js) and
// what floats over it (overlays.js).
import { CAT_HEIGHT, now, clamp, lendMethods } from './engineShared.js';
import { offscreenCanvas } from '../runtime/canvas.js';
import { EngineCore } from './engineCore.js';
import { catDrawing } from './catDrawing.js';
import { accessoryDrawing, wornDrawing } from './accessories.js';
import { overlayDrawing } from './overlays.js';

export class PimbrelEngine extends EngineCore {
  constructor(canvas, options = {}) {
    super(canvas, options);
    this.kbCache = null; // the keyboard without pressed keys, per look (catDrawing.drawKeyboard)
    this.restCache = null; // a resting frame's copy (render)
    this.deskCache = null; // the canvas up to the desk, kept while the desk stands still (render)
    this.deskSeen = null;
    this.bodyCache = null; // the body's own layer while it stands still (drawBodyLayer)
    this.bodySeen = null;
    this.zCache = null; // the sleep z's picture (overlays.js)
    // bubbleLabels and tagLabels: the flat pictures of key bubble and collar tag texts, made on first use.
  }
  keyboardChanged() { this.kbCache = null; }
  dropDrawnPictures() {
    this.kbCache = null; this.restCache = null; this.deskCache = null; this.deskSeen = null; this.bodyCache = null; this.bodySeen = null;
    this.zCache = null; this.bubbleLabels?.clear(); this.tagLabels?.clear();
  }
  render(t) {
    const ctx = this.ctx; const c = this.canvas;
    if (!c.width || !c.height) { this.shownRest = null; return; }
    const v = this.viewport();
    const st = this.stage();
    const own = this.sprite.active || this.pelunarShown();
    const key = own ? null : this.restKey(t, v, st);
    const rc = this.restCache;
    const kept = Boolean(key && rc && sameKey(rc.key, key));
    // Asleep with nothing over the kept copy but z's: only what they cover changes on the canvas.
    if (kept && this.onlyZsOver(rc)) { this.drawRestFrame(rc, v); return; }
    this.shownRest = null;
    this.paints += 1;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    // Awake, the desk mostly stands still under a moving cat: once it was drawn alike in two frames
    // running, the canvas up to the desk is kept and each frame starts from that copy.
    const desk = kept || own ? null : this.deskKey(t, v, st);
    const dc = this.deskCache;
    const deskKept = Boolean(desk && dc && sameKey(dc.key, desk));
    const keepDesk = Boolean(desk && !deskKept && this.deskSeen && sameKey(this.deskSeen, desk));
    this.deskSeen = desk;
    if (deskKept) { ctx.globalCompositeOperation = 'copy'; ctx.drawImage(dc.canvas, 0, 0); ctx.globalCompositeOperation = 'source-over'; }
    else if (this.chromaKey) { ctx.fillStyle = this.chromaKey; ctx.fillRect(0, 0, c.width, c.height); } else ctx.clearRect(0, 0, c.width, c.height);
    ctx.setTransform(v.s, 0, 0, v.s, v.ox, v.oy);
    if (this.chibiShown()) { this.chibi.render(ctx, st, t); return; }
    if (this.sprite.active) { this.sprite.render(ctx, st, t, CAT_HEIGHT); return; }
    if (this.pelunarShown()) { this.pelunar.render(ctx, st, t); return; }
    if (kept) {
      // Asleep and nothing under the worn pieces has changed: the desk and the cat come back as the
      // copy taken when they were last drawn, pixel for pixel.
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.globalCompositeOperation = 'copy'; ctx.drawImage(rc.canvas, 0, 0); ctx.globalCompositeOperation = 'source-over';
      ctx.setTransform(v.s, 0, 0, v.s, v.ox, v.oy);
      ctx.save(); this.applyCatTransform(st);
      if (!rc.withArms) { this.drawWorn(st, t); this.drawShownArms(st, t); }
    } else {
      this.drawDeskAndCat(st, t, deskKept, keepDesk ? desk : null);
      // With nothing worn the arms lie over the cat itself and are as still as it is, so the copy
      // takes them too; a worn piece may follow the clock and lies under the arms, so with one on
      // both are drawn over the copy each frame.
      const withArms = Boolean(key) && !this.hasWornDrawing();
      if (withArms) this.drawShownArms(st, t);
      if (key) this.keepRestCopy(key, withArms); else this.restCache = null;
      if (!withArms) { this.drawWorn(st, t); this.drawShownArms(st, t); }
    }
    ctx.restore();
    if (this.peek > 0.22) this.drawPeekPaws(st);
    if (this.treatScene?.active) this.treatScene.draw(ctx);
    if (this.thinking && !this.privacy) this.drawThinking(t);
    this.drawParticles();
    if (!this.privacy && !this.gamepad && !this.fishingHook && this.peek < 0.4) { this.drawBubbles(st, t); this.drawBadges(st, t); }
  }
  // The kept copy holds the whole frame but the floating z's: nothing worn, no peek paws, treat,
  // thought dots, bubbles, badges or other particles over it.
  onlyZsOver(rc) {
    const s = this.state;
    return rc.withArms && this.peek <= 0.22 && !this.treatScene?.active && !(this.thinking && !this.privacy)
      && !s.bubbles.length && !s.badges.length && s.particles.every((p) => p.kind === 'z');
  }
  // A sleep frame over the kept copy. When the canvas already shows that copy, only the boxes the
  // z's covered in the last frame and cover in this one are restored from it and the z's drawn
  // again there; a frame whose z's are all where they were (or gone, as after the first minute
  // asleep) leaves the canvas alone, so the engine has nothing to paint or composite.
  drawRestFrame(rc, v) {
    const ctx = this.ctx; const c = this.canvas;
    const zs = this.state.particles.map((p) => this.zPlacement(p, v));
    const prev = this.shownRest;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    if (prev && prev.copy === rc.canvas && prev.width === c.width && prev.height === c.height) {
      if (sameZs(prev.zs, zs)) return;
      const r = unionBox([...prev.zs, ...zs], c.width, c.height);
      if (r) { ctx.clearRect(r.x, r.y, r.w, r.h); ctx.drawImage(rc.canvas, r.x, r.y, r.w, r.h, r.x, r.y, r.w, r.h); }
    } else {
      ctx.globalCompositeOperation = 'copy'; ctx.drawImage(rc.canvas, 0, 0); ctx.globalCompositeOperation = 'source-over';
    }
    this.paints += 1;
    this.drawZs(zs);
    this.shownRest = { copy: rc.canvas, width: c.width, height: c.height, zs };
  }
  // The desk, then the cat from its tail to its headphones, leaving the context saved with the cat's
  // transform for the pieces drawn over it (what it wears, its arms).
  // deskKept: the canvas already holds the kept desk. keepDesk: the key to keep this frame's under.
  drawDeskAndCat(st, t, deskKept = false, keepDesk = null) {
    const ctx = this.ctx;
    const deskAlpha = 1 - clamp(this.peek, 0, 1);
    if (!deskKept && deskAlpha > 0.01 && !this.fishingHook) {
      ctx.save(); ctx.globalAlpha = deskAlpha; ctx.translate(0, this.peek * 18);
      if (this.gamepad) this.drawGamepad(st);
      else {
        if (this.tablet) this.drawTablet(st); else if (this.trackpad) this.drawTrackpad(st); else if (this.mouseVisible) this.drawMouse(st, t);
        this.drawKeyboard(st);
        if (this.privacyCover > 0.08) this.drawPrivacyCover(st, t);
      }
      ctx.restore();
    }
    if (keepDesk) this.deskCache = { key: keepDesk, canvas: this.copyOfCanvas(this.deskCache?.canvas) };
    ctx.save();
    this.applyCatTransform(st);
    this.drawTail(st, t);
    this.drawBodyLayer(st, t);
    this.drawHead(st, t);
    if (this.nameTag.collarEnabled || this.nameTag.enabled) this.drawCollar(st);
    if (this.headphones) this.drawHeadphones(st);
  }
  drawShownArms(st, t) {
    if (this.gamepad || this.peek < 0.5) this.drawArms(st, t);
  }
  applyCatTransform(st) {
    const ctx = this.ctx;
    if (this.peek > 0.01) { const { dx, rot, pivot } = this.peekTransform(); ctx.translate(dx, 0); ctx.translate(pivot.x, pivot.y); ctx.rotate(rot); ctx.translate(-pivot.x, -pivot.y); }
    if (this.state.dragging || Math.abs(this.state.swing) > 0.01) {
      const hp = { x: st.cx, y: st.top };
      ctx.translate(hp.x, hp.y); ctx.rotate(this.state.swing); ctx.translate(-hp.x, -hp.y);
    }
    ctx.globalAlpha = 1 - clamp((this.peek - 0.5) * 2, 0, 0.6) * 0;
  }
  // While the cat sleeps nothing from the desk to its headphones moves between frames (its eyes are
  // shut, its tail lies still, the springs have settled), so that part of the picture is kept and
  // blitted and only what can move over it is drawn each frame. The key holds everything that part
  // reads; null where something in it follows the clock or the copy cannot be trusted (a skin's own
  // pictures may still be decoding, a sprite character draws itself).
  restKey(t, v, st) {
    const s = this.state;
    if (s.sleep < 0.98 || this.sprite.active || this.customParts || this.tailPicker || s.act || s.dragging
      || s.held.size || s.buttons.size || s.tail.reach || s.smears.length || t < s.crossUntil || t < s.dizzyUntil
      || t < s.boopUntil || t < s.happyUntil || (s.earTwitchAt && t - s.earTwitchAt < 300) || t - s.tail.pokeAt < 400
      || t - s.wheelAt < 260 || t - this.privacyTypedAt < 350 || (t > s.sneezeAt - 200 && t < s.sneezeAt)) return null;
    const c = this.canvas; const m = this.mousePos(); const p = s.paws; const tg = this.tagSwing; const pad = this.pad;
    return [c.width, c.height, v.s, v.ox, v.oy, this.chromaKey, this.look, this.catId, this.nameTag, this.agility,
      this.headphones, this.layoutId, this.orientation, this.whiteKeyboard, this.keyboardTheme, this.kbCache,
      this.gamepad, this.tablet, this.trackpad, this.mouseVisible, this.privacy, this.privacyCover, this.peek,
      this.fishingHook, this.hasWornDrawing(), st.cx, st.top, st.base, st.kb.x, st.kb.y, st.kb.tilt, st.mouse.x, st.mouse.y, m.x, m.y,
      s.sleep, s.bob, s.squash, s.swing, s.kbBounce, s.gaze.x, s.gaze.y, s.blink, s.pet, s.chin,
      p.left.x, p.left.y, p.left.poke, p.right.x, p.right.y, p.right.poke, tg.a, tg.bell, tg.glint,
      pad?.buttons, pad?.lx, pad?.ly, pad?.rx, pad?.ry, pad?.bounce];
  }
  // What the desk part of the frame reads; null while any of it follows the clock, a key is held
  // or something is drawn over the keyboard (privacy cover, tail picker marks).
  deskKey(t, v, st) {
    const s = this.state;
    if (this.tailPicker || s.held.size || this.privacyCover > 0.08) return null;
    const c = this.canvas; const m = this.mousePos(); const pad = this.pad; const b = s.buttons;
    return [c.width, c.height, v.s, v.ox, v.oy, this.chromaKey, this.peek, Boolean(this.fishingHook), this.look,
      this.layoutId, this.orientation, this.whiteKeyboard, this.keyboardTheme, this.kbCache, this.gamepad, this.tablet,
      this.trackpad, this.mouseVisible, st.kb.x, st.kb.y, st.kb.tilt, st.mouse.x, st.mouse.y, m.x, m.y, s.kbBounce,
      b.has('left'), b.has('right'), b.has('middle'), t - s.wheelAt < 260,
      pad?.buttons, pad?.lx, pad?.ly, pad?.rx, pad?.ry, pad?.bounce];
  }
  // The body lies between the swaying tail and the breathing head, and stands still while the cat
  // sits awake: once drawn alike in two frames running it is drawn into a layer of its own, and the
  // frames after stamp that layer (the same picture, up to the rounding of one more blend). Asleep,
  // the kept copy of the whole cat serves instead.
  drawBodyLayer(st, t) {
    const ctx = this.ctx; const c = this.canvas; const s = this.state;
    let key = null;
    if (s.sleep < 0.98 && !this.customParts && !s.dragging && s.act !== 'stretch') {
      const m = ctx.getTransform();
      key = [c.width, c.height, m.a, m.b, m.c, m.d, m.e, m.f, ctx.globalAlpha, ctx.lineJoin, ctx.miterLimit, this.look,
        this.agility.slimFactor, s.squash, s.sleep, st.cx, st.top, st.base];
    }
    const layer = this.bodyCache;
    if (key && layer && sameKey(layer.key, key)) { this.stampLayer(layer.canvas); return; }
    const again = Boolean(key && this.bodySeen && sameKey(this.bodySeen, key));
    this.bodySeen = key;
    if (!again) { this.drawBody(st, t); return; }
    const off = this.canvasSized(layer?.canvas);
    const o = off.getContext('2d');
    o.setTransform(1, 0, 0, 1, 0, 0); o.clearRect(0, 0, off.width, off.height);
    o.setTransform(ctx.getTransform()); o.globalAlpha = ctx.globalAlpha; o.lineJoin = ctx.lineJoin; o.miterLimit = ctx.miterLimit;
    this.ctx = o;
    try { this.drawBody(st, t); } finally { this.ctx = ctx; }
    this.bodyCache = { key, canvas: off };
    this.stampLayer(off);
  }
  stampLayer(layer) {
    const ctx = this.ctx;
    ctx.save(); ctx.setTransform(1, 0, 0, 1, 0, 0); ctx.globalAlpha = 1; ctx.drawImage(layer, 0, 0); ctx.restore();
  }
  // `into` while it is still the canvas's size, else a new off-screen canvas of that size.
  canvasSized(into) {
    const c = this.canvas;
    return into && into.width === c.width && into.height === c.height ? into : offscreenCanvas(c.width, c.height);
  }
  // The canvas as it stands, copied into `into` when that is still the canvas's size.
  copyOfCanvas(into) {
    const copy = this.canvasSized(into);
    const o = copy.getContext('2d');
    o.globalCompositeOperation = 'copy'; o.drawImage(this.canvas, 0, 0);
    return copy;
  }
  keepRestCopy(key, withArms) {
    this.restCache = { key, canvas: this.copyOfCanvas(this.restCache?.canvas), withArms };
  }
  capturePoseDataUrl(pose) {
    const s = this.state; const saved = { sleep: s.sleep, happyUntil: s.happyUntil, pet: s.pet, chroma: this.chromaKey };
    const t = now();
    if (pose === 'exhausted' || pose === 'sleep') s.sleep = 1;
    else if (pose === 'happy') { s.sleep = 0; s.happyUntil = t + 1000; s.pet = 0.8; }
    this.chromaKey = '';
    let url = '';
    try {
      this.render(t);
      const c = this.canvas; const data = this.ctx.getImageData(0, 0, c.width, c.height).data;
      let x0 = c.width; let y0 = c.height; let x1 = -1; let y1 = -1;
      for (let y = 0; y < c.height; y += 2) for (let x = 0; x < c.width; x += 2) {
        if (data[(y * c.width + x) * 4 + 3] > 28) { x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y); }
      }
      if (x1 < 0) url = c.toDataURL('image/png');
      else {
        x0 = Math.max(0, x0 - 6); y0 = Math.max(0, y0 - 6); x1 = Math.min(c.width, x1 + 7); y1 = Math.min(c.height, y1 + 7);
        const out = document.createElement('canvas'); out.width = x1 - x0; out.height = y1 - y0;
        out.getContext('2d').drawImage(c, x0, y0, out.width, out.height, 0, 0, out.width, out.height);
        url = out.toDataURL('image/png');
      }
    } finally {
      Object.assign(s, { sleep: saved.sleep, happyUntil: saved.happyUntil, pet: saved.pet }); this.chromaKey = saved.chroma;
      this.render(now());
    }
    return url;
  }
}
function sameZs(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) {
    if (a[i].x !== b[i].x || a[i].y !== b[i].y || a[i].alpha !== b[i].alpha || a[i].sprite !== b[i].sprite) return false;
  }
  return true;
}
// The smallest box (whole canvas pixels, within the canvas) around every z's box, or null.
function unionBox(zs, width, height) {
  if (!zs.length) return null;
  let x0 = width; let y0 = height; let x1 = 0; let y1 = 0;
  for (const z of zs) {
    x0 = Math.min(x0, z.x); y0 = Math.min(y0, z.y);
    x1 = Math.max(x1, z.x + z.sprite.width); y1 = Math.max(y1, z.y + z.sprite.height);
  }
  x0 = Math.max(0, x0); y0 = Math.max(0, y0); x1 = Math.min(width, x1); y1 = Math.min(height, y1);
  return x1 > x0 && y1 > y0 ? { x: x0, y: y0, w: x1 - x0, h: y1 - y0 } : null;
}
function sameKey(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

// The drawing groups are lent to the class rather than owned as parts: they draw the engine's own
// state (its canvas, viewport, stage, look, settings and kept pictures) every frame, so as parts each
// of their lines would reach back through the engine for it. Lent, they read as this class's own
// methods, kept in files by what they draw.
lendMethods(PimbrelEngine, catDrawing, accessoryDrawing, wornDrawing, overlayDrawing);
