// PimbrelEngine: the 2D cat. Draws the cat, its desk (keyboard, mouse, trackpad, tablet or gamepad),
// key bubbles and mouse badges on one canvas with vector paths, and animates them from input.
// Single-threaded: animation frames and timers only. Coordinates are logical stage units unless a
// name says "client" (CSS pixels of the canvas box) or "px" (canvas pixels).
import { getLayout, normalizeLayout, keyForVk, bubbleForVk, drawnCentreU, drawnRowY, pawForKey,
  isEdgeTailKey, DEFAULT_TAIL_KEYS } from './layouts.js';
import { resolveLook, clampNumber } from './look.js';
import { BUILTIN_CATS, TAG_MATERIALS, TAG_STRAPS, TAG_SIZES, fitTagFont, normalizeTagName } from './catNameTag.js';
import { pacingTier, frameInterval, clampStep, HIBERNATE_AFTER_MS } from './pacing.js';
import { t as pageText } from './petLocale.js';
import { PlazaSprite2D } from './sprite2d.js';

const STAGES = {
  65: { w: 420, h: 440, cx: 196, top: 82, base: 308, kb: { x: 214, y: 353, w: 266, h: 74, tilt: 3.4 }, mouse: { x: 54, y: 334 } },
  macbook: { w: 420, h: 440, cx: 196, top: 82, base: 308, kb: { x: 214, y: 353, w: 266, h: 88, tilt: 3.4 }, mouse: { x: 54, y: 334 } },
  98: { w: 480, h: 450, cx: 238, top: 74, base: 300, kb: { x: 254, y: 355, w: 342, h: 96, tilt: 2.8 }, mouse: { x: 50, y: 338 } },
  108: { w: 540, h: 456, cx: 278, top: 66, base: 292, kb: { x: 290, y: 356, w: 398, h: 96, tilt: 2.4 }, mouse: { x: 46, y: 342 } },
};
const BUBBLE_LEFT = { 65: 126, macbook: 126, 98: 133, 108: 140 };
// Sprite characters sit a little further from the desk: keyboard centre x and mouse base per layout.
const SPRITE_DESK = { 65: { kbX: 234, mouse: { x: 72, y: 322 } }, macbook: { kbX: 234, mouse: { x: 72, y: 322 } },
  98: { kbX: 264, mouse: { x: 50, y: 338 } }, 108: { kbX: 290, mouse: { x: 54, y: 332 } } };
const CAT_HEIGHT = 226;
const KEYCAPS = {
  white: { top: '#f7f7f5', side: '#c2c5c8', ink: '#2b3036', body: '#e3e5e4', bodyEdge: '#a9adb1', mod: '#e2e4e1' },
  dark: { top: '#27282c', side: '#141519', ink: '#f1f1f3', body: '#1c1d21', bodyEdge: '#0b0c0e', mod: '#34363b' },
  matcha: { top: '#e8efd9', side: '#9fb08a', ink: '#3a4a2c', body: '#c9d6b4', bodyEdge: '#8c9b77', mod: '#b8c99a' },
};
const BADGES = { left: ['LMB', '#e46835'], right: ['RMB', '#e8a846'], middle: ['MMB', '#c67a42'] };
const GAMEPAD_LEFT = 1 | 2 | 4 | 8 | 32;
const GAMEPAD_RIGHT = 16 | 64 | 128 | 256 | 512;
const ACTS_LONG = ['tilt', 'ear', 'slowBlink', 'look', 'tail', 'groom', 'groom', 'stretch', 'knead', 'yawn'];
const ACTS_SHORT = ['tilt', 'tilt', 'ear', 'slowBlink', 'look', 'tail'];
const ACT_MS = { tilt: 1900, ear: 460, slowBlink: 1450, look: 2100, tail: 1100, doze: 3500, yawn: 2500,
  stretch: 2700, groom: 3400, knead: 3800 };

const now = () => performance.now();
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const finite = (v, d = 0) => (Number.isFinite(v) ? v : d);
const approach = (cur, target, rate, dt) => cur + (target - cur) * (1 - Math.exp(-rate * dt));
const rand = (a, b) => a + Math.random() * (b - a);

function rotateAbout(p, c, rad) {
  const s = Math.sin(rad); const k = Math.cos(rad);
  const dx = p.x - c.x; const dy = p.y - c.y;
  return { x: c.x + dx * k - dy * s, y: c.y + dx * s + dy * k };
}
function inEllipse(p, c, rx, ry, rad = 0) {
  const q = rotateAbout(p, c, -rad);
  const dx = (q.x - c.x) / rx; const dy = (q.y - c.y) / ry;
  return dx * dx + dy * dy <= 1;
}
function distToSegment(p, a, b) {
  const vx = b.x - a.x; const vy = b.y - a.y;
  const len = vx * vx + vy * vy || 1;
  const t = clamp(((p.x - a.x) * vx + (p.y - a.y) * vy) / len, 0, 1);
  return Math.hypot(p.x - (a.x + t * vx), p.y - (a.y + t * vy));
}
function roundRectPath(ctx, x, y, w, h, r) {
  const rr = Math.min(r, w / 2, h / 2);
  ctx.beginPath();
  ctx.moveTo(x + rr, y);
  ctx.arcTo(x + w, y, x + w, y + h, rr);
  ctx.arcTo(x + w, y + h, x, y + h, rr);
  ctx.arcTo(x, y + h, x, y, rr);
  ctx.arcTo(x, y, x + w, y, rr);
  ctx.closePath();
}
function shade(hex, amount) {
  const m = /^#([0-9a-f]{6})$/i.exec(hex || '');
  if (!m) return hex;
  const n = parseInt(m[1], 16);
  const f = (c) => clamp(Math.round(amount < 0 ? c * (1 + amount) : c + (255 - c) * amount), 0, 255);
  return `rgb(${f(n >> 16)}, ${f((n >> 8) & 255)}, ${f(n & 255)})`;
}

export class PimbrelEngine {
  constructor(canvas, options = {}) {
    const ctx = canvas?.getContext?.('2d');
    if (!ctx) throw new Error('Could not initialize 2D canvas context');
    this.canvas = canvas;
    this.ctx = ctx;
    this.embedded = options.embedded === true;
    this.allowDeepSleepFreeze = options.allowDeepSleepFreeze ?? !this.embedded;
    this.showKeyBubbles = true;
    this.onDeepSleep = null;
    this.onInteractionSync = null;
    this.onTreatUpdate = null;
    this.onAfterRender = null;
    this.onPurr = null;
    this.gradients = new Map();
    this.kbCache = null;
    this.tailPicker = null; // {selection, hover} while the tail key picker is open
    this.running = false;
    this.frameHandle = 0;
    this.timerHandle = 0;
    this.hibernating = false;
    this.displaySleeping = false;
    this.gameActive = false;
    this.fpsCap = 0;
    this.renderScale = 1;
    this.chromaKey = '';
    this.frameMs = 1000 / 60;
    this.fastHits = 0;
    this.frames = 0;
    this.lastRawFrame = 0;
    this.lastRender = 0;
    this.lastTier = 'action';
    this.sleepTierSince = null;
    this.deepSleepArmed = true;
    this.layoutId = '65';
    this.orientation = 'cat';
    this.whiteKeyboard = true;
    this.keyboardTheme = null;
    this.tailMode = 'smart';
    this.tailKeys = [...DEFAULT_TAIL_KEYS];
    this.eyeGazeMode = 'screen';
    this.catId = 'black';
    this.look = resolveLook(BUILTIN_CATS[0]);
    this.headphones = false;
    this.nameTag = { enabled: false };
    this.tagSwing = { a: 0, v: 0, bell: 0, bv: 0, glint: 0 };
    this.tagRect = null;
    this.trackpad = false;
    this.tablet = false;
    this.mouseVisible = true;
    this.gamepad = false;
    this.pad = { lx: 0, ly: 0, rx: 0, ry: 0, lt: 0, rt: 0, buttons: 0, liveAt: -1e9, bounce: 0 };
    this.privacy = false;
    this.privacyCover = 0;
    this.privacyTypedAt = -1e9;
    this.peekEdge = 'none';
    this.peekPreview = 'none';
    this.peek = 0;
    this.thinking = false;
    this.agility = { slimFactor: 1, eyeLiveliness: 1, bodyAgility: 1, catchlightAlways: false };
    this.sprite = new PlazaSprite2D(this);
    const t = now();
    this.state = {
      lastInput: t, lastActionWake: t, lastAmbientWake: t, wokeAt: t, sleep: 0, held: new Map(),
      recentKeys: [], typingEnergy: 0, lastKeyAt: -1e9, prevKeySynthetic: false, annoyance: 0,
      crossUntil: 0, crossCooldown: 0, bob: 0, bobV: 0, squash: 0, squashV: 0, kbBounce: 0,
      gaze: { x: 0, y: 0 }, gazeTarget: { x: 0, y: 0 }, blink: 0, nextBlink: t + rand(2000, 5000),
      blinkStart: -1, act: null, actUntil: 0, nextActAt: t + rand(2600, 5000), dozeDone: false, yawnDone: false,
      mouseOff: { x: 0, y: 0 }, mouseTarget: { x: 0, y: 0 }, mouseAt: -1e9, buttons: new Map(), wheelAt: -1e9,
      bubbles: [], badges: [], particles: [], smears: [], tail: { reach: null, pokeAt: -1e9, pokes: [] },
      paws: { left: this.restPaw('left'), right: this.restPaw('right') }, nextSpacePaw: 'left',
      dragging: false, dragVx: 0, dragVy: 0, swing: 0, shake: { x: { dir: 0, acc: 0, at: 0 }, y: { dir: 0, acc: 0, at: 0 }, rev: [] },
      dizzyUntil: 0, boopUntil: 0, sneezeAt: 0, chinUntil: 0, happyUntil: 0, pet: 0, chin: 0,
      stroke: { last: null, dir: 0, travel: 0, reversals: 0, lastAt: 0 }, hover: false, landAt: -1e9,
      pointerSpeed: 0, forcedPose: null,
    };
    this.resize();
  }

  // ----- loop -----
  start() { this.sprite.restore(); if (this.running) return; this.running = true; this.hibernating = false; this.schedule(0); }
  stop() { this.running = false; this.cancelFrame(); }
  cancelFrame() {
    if (this.frameHandle) cancelAnimationFrame(this.frameHandle);
    if (this.timerHandle) clearTimeout(this.timerHandle);
    this.frameHandle = 0; this.timerHandle = 0;
  }
  schedule(delayMs) {
    if (!this.running || this.displaySleeping || this.hibernating || this.frameHandle || this.timerHandle) return;
    // Long waits go through a timer: an animation frame callback each vsync costs even when skipped.
    if (delayMs > 20) {
      this.timerHandle = setTimeout(() => { this.timerHandle = 0; this.schedule(0); }, delayMs - 6);
    } else {
      this.frameHandle = requestAnimationFrame((ts) => { this.frameHandle = 0; this.tick(ts); });
    }
  }
  wake(kind) {
    const t = now();
    if (kind === 'action') this.state.lastActionWake = t;
    else this.state.lastAmbientWake = t;
    if (this.hibernating) { this.hibernating = false; this.sleepTierSince = null; }
    if (this.timerHandle) { clearTimeout(this.timerHandle); this.timerHandle = 0; }
    this.schedule(0);
  }
  pacingState(t) {
    return { now: t, lastActionWake: this.state.lastActionWake, lastAmbientWake: this.state.lastAmbientWake,
      moving: this.isMoving(t), ambientBusy: this.isAmbientBusy(t), sleep: this.state.sleep,
      sleepTierSince: this.sleepTierSince, fpsCap: this.fpsCap, gameActive: this.gameActive, frameMs: this.frameMs };
  }
  getPacing() {
    const t = now();
    const ps = this.pacingState(t);
    const tier = pacingTier(ps);
    return { tier, interval: frameInterval(tier, ps), hibernating: this.hibernating, frames: this.frames,
      sleep: this.state.sleep };
  }
  tick(ts) {
    const t = now();
    if (this.lastRawFrame) {
      const d = ts - this.lastRawFrame;
      if (d >= 3.2 && d <= 25) {
        if (d < 13.5) { this.fastHits += 1; if (this.fastHits >= 2) this.frameMs = d; } else this.frameMs += (d - this.frameMs) * 0.25;
      }
    }
    this.lastRawFrame = ts;
    const ps = this.pacingState(t);
    const tier = pacingTier(ps);
    if (tier === 'sleep') { if (this.sleepTierSince == null) this.sleepTierSince = t; } else this.sleepTierSince = null;
    ps.sleepTierSince = this.sleepTierSince;
    const interval = frameInterval(tier, ps);
    const since = t - this.lastRender;
    if (since < interval - 2) { this.schedule(interval - since); return; }
    const dt = clampStep(this.lastRender ? since : 16.7, tier) / 1000;
    this.lastRender = t;
    this.lastTier = tier;
    this.update(dt, t);
    this.render(t);
    this.frames += 1;
    this.onAfterRender?.();
    if (this.state.sleep > 0.96 && this.deepSleepArmed) { this.deepSleepArmed = false; this.onDeepSleep?.(); }
    if (this.state.sleep < 0.2) this.deepSleepArmed = true;
    if (this.allowDeepSleepFreeze && tier === 'sleep' && this.sleepTierSince != null
      && t - this.sleepTierSince >= HIBERNATE_AFTER_MS && this.state.sleep > 0.98 && this.quietForHibernation()) {
      this.hibernating = true;
      this.dropCaches();
      this.onDeepSleep?.();
      return;
    }
    const next = frameInterval(pacingTier(this.pacingState(now())), ps);
    this.schedule(next > 20 ? next : 0);
  }
  quietForHibernation() {
    const s = this.state;
    return s.particles.every((p) => p.kind === 'z') && !s.bubbles.length && !s.badges.length;
  }
  isMoving(t) {
    const s = this.state;
    const p = s.paws;
    return s.held.size > 0 || s.tail.reach != null || s.buttons.size > 0 || s.bubbles.length > 0 || s.badges.length > 0
      || (this.gamepad && t - this.pad.liveAt < 1200) || s.pet > 0.02 || s.chin > 0.02 || t < s.crossUntil
      || s.dragging || t < s.dizzyUntil || t < s.boopUntil || t < s.chinUntil || (s.sleep > 0.02 && s.sleep < 0.98)
      || t - this.privacyTypedAt < 450 || t - s.wokeAt < 650 || this.thinking || Math.abs(this.peek - this.peekGoal()) > 0.01
      || s.particles.some((q) => q.kind !== 'z') || s.smears.length > 0 || Math.abs(s.bob) > 0.02 || Math.abs(s.squash) > 0.02
      || Math.abs(this.tagSwing.a) > 0.01 || Math.abs(p.left.poke) > 0.02 || Math.abs(p.right.poke) > 0.02
      || Math.hypot(p.left.x - p.left.tx, p.left.y - p.left.ty) > 0.3 || Math.hypot(p.right.x - p.right.tx, p.right.y - p.right.ty) > 0.3
      || Math.abs(this.privacyCover - (this.privacy ? 1 : 0)) > 0.01 || this.treatScene?.active === true;
  }
  isAmbientBusy(t) {
    const s = this.state;
    return (s.act && t < s.actUntil) || s.blinkStart >= 0 || this.state.hover
      || Math.hypot(s.gaze.x - s.gazeTarget.x, s.gaze.y - s.gazeTarget.y) > 0.01;
  }
  setDisplaySleeping(asleep) {
    this.displaySleeping = Boolean(asleep);
    if (this.displaySleeping) { this.cancelFrame(); this.dropCaches(); } else if (this.running) this.wake('ambient');
  }
  dropCaches() { this.gradients.clear(); this.kbCache = null; }
  releaseCachedResources() { this.dropCaches(); this.sprite.release(); this.canvas.width = 0; this.canvas.height = 0; }
  setFpsCap(cap) { this.fpsCap = cap === 30 || cap === 60 ? cap : 0; }
  setGameActive(on) { this.gameActive = Boolean(on); }
  setRenderScale(s) { this.renderScale = clamp(finite(Number(s), 1), 0.2, 1.5); this.kbCache = null; this.wake('ambient'); }
  setChromaKeyBg(colour) { this.chromaKey = typeof colour === 'string' ? colour : ''; this.wake('ambient'); }

  // ----- geometry -----
  stage() {
    const base = STAGES[this.layoutId];
    const sprite = this.sprite.active ? SPRITE_DESK[this.layoutId] : null;
    const deviceShown = (this.mouseVisible || this.tablet) && this.sprite.sprite?.showKeyboard !== false;
    const kb = { ...base.kb, x: sprite ? sprite.kbX : base.kb.x };
    let cx = base.cx;
    const centred = base.w / 2 - (sprite ? 0 : 6);
    if (this.gamepad) { kb.x = base.w / 2; cx = centred; } else if (!deviceShown && !this.trackpad) {
      kb.x = base.w / 2; cx = centred;
    } else if (this.trackpad && !this.tablet) kb.x += 24;
    return { ...base, kb, cx, headY: base.top + 58, mouse: sprite ? sprite.mouse : base.mouse };
  }
  resize() {
    const c = this.canvas;
    const box = c.getBoundingClientRect?.() ?? { width: 0, height: 0 };
    let w = box.width; let h = box.height;
    if (!(w > 1 && h > 1)) { const p = c.parentElement?.getBoundingClientRect?.(); w = p?.width; h = p?.height; }
    if (!(w > 1 && h > 1)) { w = globalThis.innerWidth; h = globalThis.innerHeight; }
    if (!(w > 1 && h > 1)) { w = 420; h = 440; }
    const dpr = Math.min(globalThis.devicePixelRatio || 1, 2);
    this.cssW = w; this.cssH = h; this.dpr = dpr;
    c.width = Math.round(w * dpr); c.height = Math.round(h * dpr);
    this.gradients.clear(); this.kbCache = null;
    this.wake('ambient');
  }
  viewport() {
    const st = STAGES[this.layoutId];
    const cw = this.canvas.width; const ch = this.canvas.height;
    const fit = Math.min(cw / st.w, ch / st.h);
    if (this.embedded) {
      const f = Math.min(cw * 0.86 / st.w, ch * 0.86 / st.h);
      const s = f > 1 ? 1 + (f - 1) * 0.3 : f;
      return { s, ox: (cw - st.w * s) / 2, oy: (ch - st.h * s) / 2 };
    }
    const s = Math.min(fit, this.renderScale * this.dpr);
    return { s, ox: cw - st.w * s, oy: ch - st.h * s };
  }
  clientToLogical(x, y) {
    const rect = this.canvas.getBoundingClientRect?.() ?? { left: 0, top: 0 };
    const v = this.viewport();
    return { x: ((x - rect.left) * this.dpr - v.ox) / v.s, y: ((y - rect.top) * this.dpr - v.oy) / v.s };
  }
  logicalToCssPoint(x, y) {
    const v = this.viewport();
    return { x: (x * v.s + v.ox) / this.dpr, y: (y * v.s + v.oy) / this.dpr };
  }
  getLogicalSize() { const st = STAGES[this.layoutId]; return { width: st.w, height: st.h }; }
  smallStageFactor() {
    const w = this.viewport().s * STAGES[this.layoutId].w / this.dpr;
    if (w >= 220) return 1;
    return w <= 150 ? 0.35 : 0.35 + (w - 150) / 70 * 0.65;
  }
  // A point on the keyboard's surface: u across (drawn units), v down (drawn rows). The far edge is a
  // little narrower, so the board reads as lying on the desk.
  kbPoint(u, v, bounce = this.state.kbBounce) {
    const st = this.stage(); const L = getLayout(this.layoutId); const kb = st.kb;
    const narrow = 0.9 + 0.1 * (v / L.rows);
    const p = { x: kb.x + (u / L.width - 0.5) * kb.w * narrow, y: kb.y + (v / L.rows - 0.5) * kb.h + bounce };
    return rotateAbout(p, { x: kb.x, y: kb.y }, kb.tilt * Math.PI / 180);
  }
  keyQuad(key, inset = 0.07) {
    const L = getLayout(this.layoutId);
    const u0 = this.orientation === 'viewer' ? key.uStart : L.width - key.uStart - key.uWidth;
    const v0 = drawnRowY(this.layoutId, key, this.orientation);
    return [this.kbPoint(u0 + inset, v0 + inset), this.kbPoint(u0 + key.uWidth - inset, v0 + inset),
      this.kbPoint(u0 + key.uWidth - inset, v0 + key.rowSpan - inset), this.kbPoint(u0 + inset, v0 + key.rowSpan - inset)];
  }
  keyCentre(key, share = 0.5) {
    const L = getLayout(this.layoutId);
    const u0 = this.orientation === 'viewer' ? key.uStart : L.width - key.uStart - key.uWidth;
    return this.kbPoint(u0 + key.uWidth * share, drawnRowY(this.layoutId, key, this.orientation) + key.rowSpan / 2);
  }
  restPaw(side) {
    const L = getLayout(this.layoutId ?? '65');
    const u = side === 'left' ? L.width * 0.3 : L.width * 0.7;
    const p = this.kbPoint ? this.kbPointSafe(u, L.rows * 0.42) : { x: 0, y: 0 };
    return { x: p.x, y: p.y, tx: p.x, ty: p.y, poke: 0, keyId: null, at: -1e9, onMouse: false };
  }
  kbPointSafe(u, v) { try { return this.kbPoint(u, v, 0); } catch { return { x: 0, y: 0 }; } }
  mousePos() {
    const st = this.stage(); const s = this.state;
    const m = this.trackpad && !this.tablet ? { x: st.mouse.x + 6, y: st.mouse.y } : st.mouse;
    return { x: m.x + s.mouseOff.x, y: m.y + s.mouseOff.y };
  }
  headPoint() {
    const st = this.stage(); const s = this.state;
    const lift = s.dragging ? -10 : 0;
    return { x: st.cx + s.gaze.x * 4, y: st.top + 0.24 * CAT_HEIGHT + lift + s.bob * 3 + s.sleep * 7 };
  }
  mouseInUse(t = now()) {
    return this.mouseVisible && !this.tablet && (t - this.state.mouseAt < 1200 || this.state.buttons.size > 0);
  }
  getKeyboardClientBounds() {
    const L = getLayout(this.layoutId);
    const pts = [this.kbPoint(0, 0), this.kbPoint(L.width, 0), this.kbPoint(L.width, L.rows), this.kbPoint(0, L.rows)]
      .map((p) => this.logicalToCssPoint(p.x, p.y));
    const xs = pts.map((p) => p.x); const ys = pts.map((p) => p.y);
    const rect = this.canvas.getBoundingClientRect?.() ?? { left: 0, top: 0 };
    return { left: rect.left + Math.min(...xs), top: rect.top + Math.min(...ys), width: Math.max(...xs) - Math.min(...xs),
      height: Math.max(...ys) - Math.min(...ys) };
  }

  // ----- appearance -----
  setCatAppearance(id, record) {
    const catId = typeof id === 'string' && id ? id : 'black';
    this.catId = catId;
    let rec = record;
    if (catId === 'rarov' || catId === 'pelunar' || !rec) rec = BUILTIN_CATS.find((c) => c.id === (catId === 'ragdoll' ? 'ragdoll' : 'black'));
    if ((catId === 'black' || catId === 'ragdoll') && (!record || record.builtin)) rec = BUILTIN_CATS.find((c) => c.id === catId);
    if (catId === 'pelunar') rec = BUILTIN_CATS.find((c) => c.id === 'pelunar');
    this.look = resolveLook(rec);
    this.gradients.clear();
    if (catId === 'pelunar') this.onPurr?.(0, 'normal');
    this.wake('ambient');
  }
  // An imported sprite character (its layers and rules in sprite2d.js), or null for the drawn cat.
  setPlazaSprite2D(desc) {
    if ((desc ?? null) === this.sprite.lastCharacter) return;
    const was = this.sprite.active; const kbWas = this.sprite.sprite?.showKeyboard;
    this.sprite.setCharacter(desc);
    this.kbCache = null;
    if (was !== this.sprite.active || kbWas !== this.sprite.sprite?.showKeyboard) this.resetPaws(); else this.wake('action');
  }
  setHeadphones(on) { this.headphones = Boolean(on); this.wake('ambient'); }
  setNameTag(config) {
    const c = config && typeof config === 'object' ? config : {};
    const prev = this.nameTag;
    const next = {
      enabled: c.enabled === true, collarEnabled: c.collarEnabled === true, name: normalizeTagName(c.name),
      material: Object.hasOwn(TAG_MATERIALS, c.material) ? c.material : 'silver',
      strap: Object.hasOwn(TAG_STRAPS, c.strap) ? c.strap : 'red', withBell: c.withBell !== false,
      size: Object.hasOwn(TAG_SIZES, c.size) ? c.size : 'standard', fontStyle: c.fontStyle ?? 'rounded',
      showPawIcon: c.showPawIcon === true,
    };
    if (next.enabled && (!prev.enabled || prev.name !== next.name)) this.tagSwing.glint = 1;
    this.nameTag = next;
    if (!next.enabled) this.tagRect = null;
    this.wake('action');
  }
  setCrownVisible() {}
  setSantaHatVisible() {}
  setSunglassesVisible() {}
  setDndMoonVisible() {}
  setMechanical65Theme(theme) { this.keyboardTheme = ['white', 'dark', 'matcha'].includes(theme) ? theme : null; this.kbCache = null; }
  setKeyboardConfig(layout, orientation, white) {
    const id = normalizeLayout(layout);
    const ori = orientation === 'viewer' ? 'viewer' : 'cat';
    if (ori !== this.orientation) this.state.mouseOff.x *= -1;
    const changed = id !== this.layoutId;
    this.layoutId = id; this.orientation = ori; this.whiteKeyboard = white !== false;
    this.kbCache = null;
    if (changed) {
      this.state.held.clear();
      this.state.tail.reach = null;
      this.state.paws = { left: this.restPaw('left'), right: this.restPaw('right') };
    }
    this.wake('action');
  }
  setTailKeyConfig(mode, ids) {
    this.tailMode = ['custom', 'edge', 'off'].includes(mode) ? mode : 'smart';
    this.tailKeys = Array.isArray(ids) ? ids.map((x) => String(x).toLowerCase()) : [...DEFAULT_TAIL_KEYS];
  }
  setPresenceAway() {}
  setAgilityTuning(t) {
    const a = t && typeof t === 'object' ? t : {};
    this.agility = { slimFactor: clampNumber(a.slimFactor, 0.72, 1, 1), eyeLiveliness: clampNumber(a.eyeLiveliness, 0, 2, 1),
      bodyAgility: clampNumber(a.bodyAgility, 0.85, 2, 1), catchlightAlways: a.catchlightAlways === true };
    this.wake('ambient');
  }
  setTrackpad(on) { this.trackpad = Boolean(on); this.kbCache = null; this.resetPaws(); }
  setTabletActive(on) { this.tablet = Boolean(on); this.resetPaws(); }
  setMouseVisible(on) { this.mouseVisible = on !== false; this.resetPaws(); }
  setGamepadActive(on) { this.gamepad = Boolean(on); this.resetPaws(); }
  resetPaws() { this.state.paws = { left: this.restPaw('left'), right: this.restPaw('right') }; this.wake('action'); }
  onTrackpad(points) { if (Array.isArray(points) && points.length) { this.state.mouseAt = now(); this.wake('action'); } }
  onGamepadState(snap) {
    const g = snap && typeof snap === 'object' ? snap : {};
    const ax = (v) => clamp(finite(Number(v)), -1, 1);
    const tr = (v) => clamp(finite(Number(v)), 0, 1);
    const prev = this.pad;
    const next = { lx: ax(g.lx), ly: ax(g.ly), rx: ax(g.rx), ry: ax(g.ry), lt: tr(g.lt), rt: tr(g.rt),
      buttons: (Number(g.buttons) | 0) & 0xffff, liveAt: prev.liveAt, bounce: prev.bounce };
    const pressed = next.buttons & ~prev.buttons;
    const t = now();
    if (next.buttons || [next.lx, next.ly, next.rx, next.ry, next.lt, next.rt].some((v) => Math.abs(v) >= 0.04)) next.liveAt = t;
    const tapLeft = (pressed & GAMEPAD_LEFT) || (next.rt >= 0.18 && prev.rt < 0.18);
    const tapRight = (pressed & GAMEPAD_RIGHT) || (next.lt >= 0.18 && prev.lt < 0.18);
    if (tapLeft) { this.state.paws.left.poke = 1; next.bounce = 1; }
    if (tapRight) { this.state.paws.right.poke = 1; next.bounce = 1; }
    this.pad = next;
    this.wakeCat(tapLeft || tapRight ? 'abrupt' : 'gentle');
    this.wake('action');
  }

  // ----- input -----
  wakeCat(kind) {
    const s = this.state; const t = now();
    s.lastInput = t;
    if (s.sleep > 0.5) {
      s.wokeAt = t;
      s.nextActAt = t + rand(4200, 8400);
      if (kind === 'abrupt' && Math.random() < 0.25 && t > s.crossCooldown) this.turnCross(t);
    }
    s.sleep = kind === 'abrupt' ? Math.min(s.sleep, 0.3) : s.sleep;
    s.act = null; s.dozeDone = false; s.yawnDone = false;
  }
  turnCross(t) {
    const s = this.state;
    s.crossUntil = t + rand(3200, 4500); s.crossCooldown = s.crossUntil + 8000; s.annoyance = 0;
  }
  useTailFor(key, t) {
    if (this.tailMode === 'off' || this.look.tailHidden) return false;
    if (this.tailMode === 'custom') return this.tailKeys.includes(key.id.toLowerCase());
    if (this.tailMode === 'edge') return isEdgeTailKey(this.layoutId, key, this.orientation);
    const s = this.state; const p = s.paws;
    const heldPaws = [...s.held.values()].filter((h) => h.by !== 'tail');
    if (this.mouseInUse(t) && p.right.keyId) return true;
    if (p.left.keyId && p.right.keyId && s.held.has(p.left.keyId) && s.held.has(p.right.keyId)) return true;
    if (heldPaws.length >= 2) return true;
    if (key.id === 'enter' || key.id === 'np_ent') {
      const recent = s.recentKeys.filter((k) => t - k < 900).length;
      return s.typingEnergy > 0.24 || (t - s.lastKeyAt < 450 && (recent >= 2 || s.prevKeySynthetic));
    }
    return false;
  }
  onKeyDown(vk, repeat = false, fromPage = false, synthetic = false) {
    const t = now(); const s = this.state;
    if (this.fishingHook) return;
    if (this.privacy) {
      if (!repeat && !synthetic) { this.onPrivacyTyping(); }
      return;
    }
    const key = keyForVk(this.layoutId, vk);
    if (!key) return;
    const real = !repeat && !synthetic;
    this.wakeCat(real ? 'abrupt' : 'gentle');
    const held = s.held.get(key.id);
    if (repeat && held) { held.refreshed = t; this.wake('action'); return; }
    if (real) {
      s.recentKeys = s.recentKeys.filter((k) => t - k < 950); s.recentKeys.push(t);
      if (s.recentKeys.filter((k) => t - k <= 180).length >= 4) s.annoyance += 0.32;
      if (s.recentKeys.length > 8.5) s.annoyance += 0.08;
      if (s.annoyance >= 0.62 && t > s.crossCooldown) this.turnCross(t);
    }
    const k = (synthetic ? 0.42 : 1) * this.smallStageFactor();
    s.bobV += 0.65 * k * 6; s.kbBounce += 0.45 * k; s.squashV += 1.85 * k;
    const centre = drawnCentreU(this.layoutId, key, this.orientation) / getLayout(this.layoutId).width;
    this.tagSwing.v += (centre < 0.5 ? -0.68 : 0.68) * 3; this.tagSwing.bv += (centre < 0.5 ? -1.05 : 1.05) * 3;
    let by;
    if (this.useTailFor(key, t)) {
      const share = key.id === 'space' ? (this.orientation === 'cat' ? 0.76 : 0.24) : 0.5;
      s.tail.reach = { keyId: key.id, at: t, target: this.keyCentre(key, share) };
      by = 'tail';
    } else {
      let side;
      if (key.id === 'space') { side = this.mouseInUse(t) ? 'right' : s.nextSpacePaw; s.nextSpacePaw = side === 'left' ? 'right' : 'left'; }
      else side = this.mouseInUse(t) ? 'right' : pawForKey(this.layoutId, key, this.orientation);
      const paw = s.paws[side];
      const share = key.id === 'space' ? (side === 'left' ? 0.3 : 0.7) : 0.5;
      const target = this.keyCentre(key, share);
      if (Math.hypot(target.x - paw.x, target.y - paw.y) > 22) {
        s.smears.push({ x: paw.x, y: paw.y, at: t }); if (s.smears.length > 3) s.smears.shift();
      }
      Object.assign(paw, { tx: target.x, ty: target.y, poke: 1, keyId: key.id, at: t, onMouse: false });
      by = side;
    }
    s.held.set(key.id, { since: t, refreshed: t, by, vk: Number(vk) });
    if (real) {
      s.typingEnergy = Math.min(1, s.typingEnergy + 0.12);
      s.prevKeySynthetic = false;
    } else s.prevKeySynthetic = synthetic;
    s.lastKeyAt = t;
    if (this.showKeyBubbles) this.spawnBubble(bubbleForVk(this.layoutId, vk, key), key.id === 'space', t);
    this.wake('action');
  }
  onKeyUp(vk) {
    const key = keyForVk(this.layoutId, vk);
    if (!key) return;
    this.releaseKey(key.id);
  }
  releaseKey(id) {
    const s = this.state;
    const h = s.held.get(id);
    if (!h) return;
    s.held.delete(id);
    if (h.by === 'tail') { if (s.tail.reach?.keyId === id) s.tail.reach = null; } else {
      const paw = s.paws[h.by];
      if (paw.keyId === id) { const r = this.restPaw(h.by); paw.tx = r.x; paw.ty = r.y; paw.keyId = null; }
    }
    this.wake('action');
  }
  releaseAllKeys() { for (const id of [...this.state.held.keys()]) this.releaseKey(id); }
  spawnBubble(text, isSpace, t) {
    const b = this.state.bubbles;
    b.push({ text, isSpace, born: t, tilt: rand(-2.25, 2.25) });
    while (b.length > 6) b.shift();
  }
  onGlobalMouseMove(nx, ny) {
    const s = this.state; const t = now();
    const x = clamp(finite(Number(nx), 0.5), 0, 1); const y = clamp(finite(Number(ny), 0.5), 0, 1);
    const last = s.lastMouse ?? { x, y };
    const d = Math.hypot(x - last.x, y - last.y);
    const typing = t - s.lastKeyAt < 500 || s.held.size > 0;
    if (d < (s.sleep > 0.5 ? 0.006 : 0.0028) || (typing && d < 0.015)) { if (this.eyeGazeMode === 'screen') this.setGaze(x, y); return; }
    s.lastMouse = { x, y };
    s.pointerSpeed = d;
    if (this.eyeGazeMode === 'screen') this.setGaze(x, y);
    if (!this.mouseVisible && !this.tablet) return;
    this.wakeCat('gentle');
    const mirror = this.orientation === 'cat' ? -1 : 1;
    s.mouseOff = { x: clamp((x - 0.5) * 20, -10, 10) * (this.orientation === 'cat' ? 1 : 1) * (mirror === -1 ? 1 : 1), y: clamp((y - 0.5) * 18, -9, 9) };
    s.mouseAt = t;
    const paw = s.paws.left;
    const m = this.mousePos();
    Object.assign(paw, { tx: m.x + 2, ty: m.y - 4, onMouse: true, keyId: paw.keyId && s.held.has(paw.keyId) ? paw.keyId : null });
    this.wake('action');
  }
  setGaze(nx, ny) {
    this.state.gazeTarget = { x: clamp((nx - 0.5) * 2, -1, 1), y: clamp((ny - 0.5) * 2, -1, 1) };
    this.wake('ambient');
  }
  onMouseDown(button = 'left') {
    if (!this.mouseVisible && !this.tablet) return;
    const s = this.state; const t = now();
    const b = ['left', 'right', 'middle'].includes(button) ? button : 'left';
    this.wakeCat('abrupt');
    s.buttons.set(b, t); s.mouseAt = t;
    const m = this.mousePos();
    Object.assign(s.paws.left, { tx: m.x + 2, ty: m.y - 2, poke: 1, onMouse: true });
    if (!this.trackpad && this.showKeyBubbles) {
      s.badges.push({ button: b, born: t }); while (s.badges.length > 2) s.badges.shift();
    }
    this.wake('action');
  }
  onMouseUp(button = 'left') {
    this.state.buttons.delete(['left', 'right', 'middle'].includes(button) ? button : 'left');
    this.wake('action');
  }
  onMouseWheel() {
    if (!this.mouseVisible && !this.tablet) return;
    this.state.wheelAt = now(); this.state.mouseAt = now(); this.wakeCat('gentle'); this.wake('action');
  }
  onWindowCursor(relX, relY, overCat) {
    const s = this.state;
    s.hover = Boolean(overCat);
    if (this.eyeGazeMode === 'window') this.setGaze(clamp(finite(relX, 0.5), 0, 1), clamp(finite(relY, 0.5), 0, 1));
    if (overCat && s.buttons.size === 0) this.trackStroke(relX, relY);
    this.wake('ambient');
  }
  // Strokes over the cat: two direction reversals make it petting (chin scratching over the chin).
  trackStroke(relX, relY) {
    const s = this.state; const t = now(); const st = s.stroke;
    const size = this.getLogicalSize();
    const p = { x: finite(relX) * size.width, y: finite(relY) * size.height };
    if (!st.last || t - st.lastAt > 2200) { Object.assign(st, { last: p, dir: 0, travel: 0, reversals: 0, lastAt: t }); return; }
    const dx = p.x - st.last.x; const dist = Math.hypot(dx, p.y - st.last.y);
    st.lastAt = t;
    if (dist < 1.5 || dist > 80) { st.last = p; return; }
    const dir = Math.sign(dx) || st.dir;
    if (st.dir === 0) { st.travel += dist; if (st.travel >= 14) { st.dir = dir; st.travel = 0; } } else if (dir !== st.dir) {
      st.travel += dist;
      if (st.travel >= 14) { st.reversals += 1; st.dir = dir; st.travel = 0; }
    } else st.travel = 0;
    st.last = p;
    if (st.reversals >= 2) {
      const zone = this.zoneAtLogical(p);
      if (zone === 'chin') { s.chin = Math.min(1, s.chin + 0.08); s.chinUntil = t + 600; } else s.pet = Math.min(1, s.pet + 0.06);
      s.happyUntil = t + 900;
      this.onInteractionSync?.({ kind: 'pet', zone: zone === 'chin' ? 'chin' : 'head' });
      this.wakeCat('gentle');
      this.wake('action');
    }
  }
  onPrivacyTyping() {
    this.privacyTypedAt = now();
    this.state.squashV += 0.9;
    this.wake('action');
  }
  setPrivacyMode(on) { this.privacy = Boolean(on); this.wake('action'); }
  setEyeGazeMode(mode) { this.eyeGazeMode = mode === 'window' ? 'window' : 'screen'; }
  setScreenGazeAnchor() {}

  // ----- interaction -----
  setDragging(on, vx = 0) {
    const s = this.state; const was = s.dragging;
    s.dragging = Boolean(on);
    if (s.dragging) { s.dragVx = clamp(finite(vx), -2.8, 2.8); s.shake.rev = []; this.wakeCat('abrupt'); }
    if (was && !s.dragging) { s.landAt = now(); s.squashV += 2.2; s.kbBounce += 0.6; this.addParticles('dust', 5); }
    this.wake('action');
  }
  updateDragVelocity(vx, vy) {
    const s = this.state; const t = now();
    const x = clamp(finite(Number(vx)), -2.8, 2.8); const y = clamp(finite(Number(vy)), -2.8, 2.8);
    s.dragVx = x; s.dragVy = y;
    for (const [axis, v] of [['x', x], ['y', y]]) {
      const sh = s.shake[axis];
      const dir = Math.sign(v);
      if (!dir) continue;
      if (sh.dir === 0) { sh.acc += Math.abs(v); if (sh.acc >= 0.8) { sh.dir = dir; sh.acc = 0; } } else if (dir !== sh.dir) {
        sh.acc += Math.abs(v);
        if (sh.acc >= 1.15 && t - sh.at >= 90) { sh.dir = dir; sh.acc = 0; sh.at = t; s.shake.rev.push(t); }
      } else sh.acc = 0;
    }
    s.shake.rev = s.shake.rev.filter((r) => t - r <= 2400);
    if (s.shake.rev.length >= 3 && t >= s.dizzyUntil) {
      s.dizzyUntil = t + 3800; s.shake.rev = [];
      this.onInteractionSync?.({ kind: 'emotion', emotion: 'dizzy', source: 'desktop' });
    }
    this.wake('action');
  }
  callCatByName() { const t = now(); this.wakeCat('gentle'); this.state.gazeTarget = { x: 0, y: 0.2 }; this.state.happyUntil = t + 1400; this.addParticles('heart', 2); this.wake('action'); }
  onCatTapAtClientPoint(x, y) {
    const zone = this.hitTestCatZoneAtClientPoint(x, y);
    if (zone) this.applyTap(zone);
    return zone;
  }
  applyTap(zone) {
    const s = this.state; const t = now();
    this.wakeCat('abrupt');
    this.sprite.noteTap(t);
    s.annoyance += 0.12;
    if (zone === 'tail') {
      s.tail.pokeAt = t; s.tail.pokes = s.tail.pokes.filter((p) => t - p < 6000); s.tail.pokes.push(t);
      if (s.tail.pokes.length >= 3) { s.tail.pokes = []; this.turnCross(t); }
    } else if (zone === 'body') { s.squashV += 2.4; s.earTwitchAt = t; } else { s.boopUntil = t + 1620; s.sneezeAt = t + 420; }
    this.wake('action');
  }
  applyRemoteTap(zone) { this.applyTap(['nose', 'tail', 'chin', 'head', 'body'].includes(zone) ? zone : 'head'); }
  applyRemotePet(zone) {
    const s = this.state; const t = now();
    if (zone === 'chin') { s.chin = Math.max(s.chin, 0.92); s.chinUntil = t + 1500; } else s.pet = Math.max(s.pet, 0.72);
    s.happyUntil = t + 1500; this.wake('action');
  }
  setPeekEdge(edge) { this.peekEdge = edge === 'left' || edge === 'right' ? edge : 'none'; this.wake('action'); }
  setPeekPreview(edge) { this.peekPreview = edge === 'left' || edge === 'right' ? edge : 'none'; this.wake('action'); }
  getPeekEdge() { return this.peekEdge; }
  peekGoal() { return this.peekEdge !== 'none' ? 1 : this.peekPreview !== 'none' ? 0.9 : 0; }
  peekSide() { return this.peekEdge !== 'none' ? this.peekEdge : this.peekPreview !== 'none' ? this.peekPreview : this.lastPeekSide ?? 'left'; }
  setThinkingMode(on) { this.thinking = Boolean(on); this.wake('action'); }
  // Wakes the cat and ends every running reaction (mood, demo, petting, dizziness).
  clearReactions() {
    const s = this.state;
    this.wakeCat('abrupt');
    Object.assign(s, { sleep: 0, act: null, actUntil: 0, crossUntil: 0, dizzyUntil: 0, boopUntil: 0, chinUntil: 0, happyUntil: 0,
      pet: 0, chin: 0 });
    this.wake('action');
  }
  // Three thought dots rising beside the head, one after another.
  drawThinking(t) {
    const ctx = this.ctx; const hp = this.headPoint();
    for (let i = 0; i < 3; i += 1) {
      const k = ((t / 900) + i / 3) % 1;
      ctx.globalAlpha = 0.35 + 0.65 * Math.sin(Math.PI * k);
      ctx.fillStyle = '#f4f4f6'; ctx.strokeStyle = 'rgba(40, 44, 56, 0.55)'; ctx.lineWidth = 1.5;
      ctx.beginPath(); ctx.arc(hp.x + 54 + i * 13, hp.y - 44 - i * 12, 3.5 + i * 2, 0, Math.PI * 2); ctx.fill(); ctx.stroke();
    }
    ctx.globalAlpha = 1;
  }
  triggerDemo(act, ms) { const t = now(); this.state.act = act; this.state.actUntil = t + (ms ?? ACT_MS[act] ?? 1500); this.wake('action'); }
  triggerCuriousDemo(ms) { this.triggerDemo('look', ms); }
  triggerCrossDemo() { this.turnCross(now()); this.wake('action'); }
  triggerSleepDemo() { this.state.sleep = 1; this.state.lastInput = now() - 60000; this.wake('action'); }
  triggerHappyDemo(ms = 1500) { this.state.happyUntil = now() + ms; this.state.pet = 0.8; this.wake('action'); }
  triggerWakeDemo() { this.wakeCat('abrupt'); this.state.sleep = 0; this.wake('action'); }
  triggerTailPatDemo() { this.applyTap('tail'); }
  triggerDozeDemo() { this.triggerDemo('doze'); }
  triggerYawnDemo() { this.triggerDemo('yawn'); }
  triggerStretchDemo() { this.triggerDemo('stretch'); }
  triggerGroomDemo() { this.triggerDemo('groom'); }
  triggerKneadDemo() { this.triggerDemo('knead'); }
  triggerScruffDemo(ms = 1200) { this.setDragging(true); setTimeout(() => this.setDragging(false), ms); }
  triggerDizzyDemo(ms = 3800) { this.state.dizzyUntil = now() + ms; this.wake('action'); }
  triggerBoopDemo() { this.applyTap('nose'); }
  triggerChinScratchDemo(ms = 1500) { this.state.chin = 0.92; this.state.chinUntil = now() + ms; this.wake('action'); }
  triggerTailPokeDemo() { this.applyTap('tail'); }
  // The tail key picker shows the chosen keys on the keyboard and the key under the pointer.
  setTailPickerActive(on, selection = []) {
    this.tailPicker = on ? { selection: new Set((Array.isArray(selection) ? selection : []).map((id) => String(id).toLowerCase())),
      hover: this.tailPicker?.hover ?? null } : null;
    this.wake('action');
  }
  setTailPickerHover(id) {
    if (!this.tailPicker) return;
    const next = typeof id === 'string' ? id.toLowerCase() : null;
    if (next === this.tailPicker.hover) return;
    this.tailPicker.hover = next;
    this.wake('action');
  }
  // The tail pats a key once, the way it will when the key is typed.
  previewTailTap(id) {
    const key = getLayout(this.layoutId).keys.find((k) => k.id === String(id).toLowerCase());
    if (!key || this.look.tailHidden) return;
    const t = now(); const s = this.state;
    const share = key.id === 'space' ? (this.orientation === 'cat' ? 0.76 : 0.24) : 0.5;
    s.tail.reach = { keyId: key.id, at: t, target: this.keyCentre(key, share) };
    s.held.set(key.id, { since: t, refreshed: t, by: 'tail', vk: key.vkCodes[0] ?? 0 });
    clearTimeout(this.tailPreviewTimer);
    this.tailPreviewTimer = setTimeout(() => this.releaseKey(key.id), 260);
    this.wake('action');
  }
  drawTailPickerMarks(L) {
    const ctx = this.ctx; const tp = this.tailPicker;
    ctx.save();
    for (const k of L.keys) {
      const chosen = tp.selection.has(k.id); const hovered = tp.hover === k.id;
      if (!chosen && !hovered) continue;
      const top = this.keyQuad(k, 0.17).map((p) => ({ x: p.x, y: p.y - 1.6 }));
      this.quadPath(ctx, top);
      if (chosen) { ctx.globalAlpha = 0.62; ctx.fillStyle = this.look.accentColor; ctx.fill(); ctx.globalAlpha = 1; }
      if (hovered) { ctx.lineWidth = 1.6; ctx.strokeStyle = chosen ? '#ffffff' : this.look.accentColor; ctx.stroke(); }
    }
    ctx.restore();
  }
  setFishing2DHook(hook) { this.fishingHook = hook || null; }
  isFishing2DSceneActive() { return Boolean(this.fishingHook); }
  getStateSummary() {
    const s = this.state; const t = now();
    let mood = 'calm';
    if (s.sleep > 0.6) mood = 'sleeping'; else if (t < s.dizzyUntil) mood = 'dizzy'; else if (t < s.crossUntil) mood = 'cross';
    else if (t < s.happyUntil) mood = 'happy'; else if (s.held.size) mood = 'typing';
    return { mood, activeIdle: s.act && t < s.actUntil ? s.act : null, peekEdge: this.peekEdge };
  }
  // What the paws, keys and bubbles are doing: used by the pages' own checks and by tests.
  getDebugState() {
    const s = this.state;
    const paw = (p) => ({ x: p.tx, y: p.ty, keyId: p.keyId, onMouse: p.onMouse });
    return { layout: this.layoutId, orientation: this.orientation, held: Object.fromEntries([...s.held].map(([k, v]) => [k, v.by])),
      paws: { left: paw(s.paws.left), right: paw(s.paws.right) }, tailKey: s.tail.reach?.keyId ?? null,
      bubbles: s.bubbles.map((b) => b.text), badges: s.badges.map((b) => BADGES[b.button][0]), sleep: s.sleep,
      privacyCover: this.privacyCover, gaze: { ...s.gazeTarget }, dragging: s.dragging, dizzy: now() < s.dizzyUntil,
      sprite: this.sprite.active ? { layers: this.sprite.loadedLayers().sort(), signature: this.sprite.signature } : null };
  }

  // ----- hit tests -----
  zoneAtLogical(p) {
    const hp = this.headPoint(); const st = this.stage();
    const tilt = this.headTilt ?? 0;
    const at = (dy) => rotateAbout({ x: hp.x, y: hp.y + dy }, hp, tilt);
    if (inEllipse(p, at(11), 34, 28, tilt)) return 'nose';
    if (this.peek < 0.55 && !this.look.tailHidden) {
      const pts = this.tailPoints ?? [];
      for (let i = 1; i < pts.length; i += 1) if (distToSegment(p, pts[i - 1], pts[i]) <= 36) return 'tail';
    }
    if (inEllipse(p, at(41), 35, 19, tilt)) return 'chin';
    if (inEllipse(p, at(-14), 58, 38, tilt)) return 'head';
    const body = { x: st.cx, y: st.top + 0.72 * CAT_HEIGHT + (this.state.dragging ? -10 : 0) };
    if (inEllipse(p, body, 68, 56)) return 'body';
    return null;
  }
  hitTestCatZoneAtClientPoint(x, y) {
    const p = this.unpeek(this.clientToLogical(x, y));
    if (this.peek > 0.35) { const z = this.zoneAtLogical(p); return z === 'head' || z === 'nose' || z === 'chin' ? z : null; }
    return this.zoneAtLogical(p);
  }
  unpeek(p) {
    if (this.peek < 0.01) return p;
    const { dx, rot, pivot } = this.peekTransform();
    return rotateAbout({ x: p.x - dx, y: p.y }, pivot, -rot);
  }
  hitTestKeyAtClientPoint(x, y) {
    if (this.privacy || this.gamepad || this.peek > 0.35 || (this.state.dragging && !this.tailPicker)) return null;
    if (this.sprite.sprite?.showKeyboard === false) return null; // no keyboard drawn, none to click
    const p = this.clientToLogical(x, y);
    const st = this.stage(); const L = getLayout(this.layoutId); const kb = st.kb;
    const q = rotateAbout(p, { x: kb.x, y: kb.y }, -kb.tilt * Math.PI / 180);
    const v = ((q.y - kb.y) / kb.h + 0.5) * L.rows;
    const narrow = 0.9 + 0.1 * (v / L.rows);
    const u = ((q.x - kb.x) / (kb.w * narrow) + 0.5) * L.width;
    const tol = 0.75; const gap = this.layoutId === '98' || this.layoutId === '108' ? 0.85 : 0.9;
    if (u < -tol || u > L.width + tol || v < -tol || v > L.rows + tol) return null;
    let best = null; let bestD = Infinity;
    for (const key of L.keys) {
      const u0 = this.orientation === 'viewer' ? key.uStart : L.width - key.uStart - key.uWidth;
      const v0 = drawnRowY(this.layoutId, key, this.orientation);
      const du = Math.max(u0 - u, 0, u - (u0 + key.uWidth)); const dv = Math.max(v0 - v, 0, v - (v0 + key.rowSpan));
      const d = Math.hypot(du, dv);
      if (d < bestD) { bestD = d; best = key; }
    }
    return best && bestD <= (1 - gap) + tol * 0.2 ? { id: best.id, vk: best.vkCodes[0] ?? null, label: best.label } : null;
  }
  hitTestNameTagAtClientPoint(x, y) {
    if (!this.nameTag.enabled || !this.tagRect) return false;
    const p = this.clientToLogical(x, y); const r = this.tagRect;
    return p.x >= r.x && p.x <= r.x + r.w && p.y >= r.y && p.y <= r.y + r.h;
  }

  // ----- update -----
  update(dt, t) {
    const s = this.state;
    // Springs: bob, squash, keyboard bounce, tag. They step at most 20 ms at a time (one step a
    // frame at 60 fps): one step over a sleep tier's long frame overshoots, and the springs would
    // ring on (or grow) instead of settling, which keeps the loop out of the deeper sleep tiers.
    const tg = this.tagSwing;
    const w1 = 2 * Math.PI * 2.4; const w2 = 2 * Math.PI * 2.9;
    const steps = Math.max(1, Math.ceil(dt / 0.02)); const h = dt / steps;
    for (let i = 0; i < steps; i += 1) {
      s.bobV += (-s.bob * 90 - s.bobV * 12) * h; s.bob += s.bobV * h;
      s.squashV += (-s.squash * 110 - s.squashV * 14) * h; s.squash += s.squashV * h;
      tg.v += (-tg.a * w1 * w1 - tg.v * 2 * 0.36 * w1) * h; tg.a += tg.v * h;
      tg.bv += (-tg.bell * w2 * w2 - tg.bv * 2 * 0.32 * w2) * h; tg.bell += tg.bv * h;
    }
    s.kbBounce = approach(s.kbBounce, 0, 14, dt);
    tg.a = clamp(tg.a, -0.6, 0.6); tg.bell = clamp(tg.bell, -0.9, 0.9);
    tg.glint = Math.max(0, tg.glint - dt * 0.9);
    // Held keys are forgotten after 15 s without a repeat; mouse buttons after 10 s.
    for (const [id, h] of s.held) if (t - h.refreshed > 15000) this.releaseKey(id);
    for (const [b, at] of s.buttons) if (t - Math.max(at, s.mouseAt) > 10000) s.buttons.delete(b);
    for (const side of ['left', 'right']) {
      const p = s.paws[side];
      if (p.onMouse && !this.mouseInUse(t) && !p.keyId) { const r = this.restPaw(side); p.tx = r.x; p.ty = r.y; p.onMouse = false; }
      p.x = approach(p.x, p.tx, 34, dt); p.y = approach(p.y, p.ty, 34, dt);
      p.poke = approach(p.poke, 0, 11, dt);
    }
    s.smears = s.smears.filter((m) => t - m.at < 140);
    s.typingEnergy = Math.max(0, s.typingEnergy - dt * 0.35);
    s.annoyance = Math.max(0, s.annoyance - dt * 0.12);
    s.bubbles = s.bubbles.filter((b) => t - b.born < 940);
    s.badges = s.badges.filter((b) => t - b.born < 560);
    if (s.tail.reach && !s.held.has(s.tail.reach.keyId)) s.tail.reach = null;
    s.pet = Math.max(0, s.pet - dt * 0.45);
    s.chin = t < s.chinUntil ? s.chin : Math.max(0, s.chin - dt * 0.6);
    if (t < s.chinUntil && Math.random() < dt * 2) this.addParticles('heart', 1);
    this.onPurr?.(Math.max(s.pet, s.chin), s.chin > s.pet ? 'chin' : 'normal');
    // Gaze and blinking.
    const lively = this.agility.eyeLiveliness;
    s.gaze.x = approach(s.gaze.x, s.gazeTarget.x, 9 * lively, dt); s.gaze.y = approach(s.gaze.y, s.gazeTarget.y, 9 * lively, dt);
    if (s.blinkStart < 0 && t >= s.nextBlink && s.sleep < 0.3) s.blinkStart = t;
    if (s.blinkStart >= 0) {
      const k = (t - s.blinkStart) / 160;
      s.blink = k < 0.5 ? k * 2 : Math.max(0, 2 - k * 2);
      if (k >= 1) { s.blinkStart = -1; s.blink = 0; s.nextBlink = t + rand(2400, 6000) / lively; }
    }
    // Privacy cover.
    this.privacyCover += ((this.privacy ? 1 : 0) - this.privacyCover) * (1 - Math.exp(-14 * dt));
    // Peek.
    if (this.peekGoal() > 0) this.lastPeekSide = this.peekSide();
    this.peek = approach(this.peek, this.peekGoal(), 8, dt);
    // Idle, vignettes and sleep.
    const idleMs = t - s.lastInput;
    const blocked = this.thinking || s.dragging || t < s.dizzyUntil || this.peekEdge !== 'none' || t < s.boopUntil
      || t < s.chinUntil || s.pet > 0.05;
    const sleepAfter = this.embedded ? 20000 : 28000;
    const sleepy = s.act === 'doze' || s.act === 'yawn';
    const wantSleep = !blocked && !sleepy && idleMs >= sleepAfter;
    s.sleep = wantSleep ? Math.min(1, s.sleep + dt * 0.45) : Math.max(0, s.sleep - dt * 2.6);
    if (s.act && t >= s.actUntil) s.act = null;
    if (!blocked && !s.act && s.sleep < 0.05 && t >= s.nextActAt) this.pickAct(t, idleMs);
    if (s.sleep > 0.9 && (!s.lastZ || t - s.lastZ > 1400) && this.lastTier !== 'sleep') {
      s.lastZ = t; this.addParticles('z', 1);
    } else if (s.sleep > 0.9 && this.sleepTierSince != null && t - this.sleepTierSince < 60000 && (!s.lastZ || t - s.lastZ > 2600)) {
      s.lastZ = t; this.addParticles('z', 1);
    }
    for (const p of s.particles) { p.x += p.vx * dt; p.y += p.vy * dt; p.life -= dt; }
    s.particles = s.particles.filter((p) => p.life > 0);
    if (this.gamepad) this.pad.bounce = approach(this.pad.bounce, 0, 10, dt);
    s.swing = approach(s.swing, s.dragging ? s.dragVx * 0.12 : 0, 6, dt);
    if (this.treatScene?.active) this.treatScene.update(dt, t);
  }
  pickAct(t, idleMs) {
    const s = this.state; const e = this.embedded;
    // Sprite characters have no drawn vignettes: they breathe, blink and fall asleep.
    if (this.sprite.active) { s.nextActAt = t + 5000; return; }
    const night = (() => { const h = new Date().getHours(); return h >= 23 || h < 5; })();
    const dozeAt = e ? 13500 : night ? 16000 : 20500;
    const yawnAt = e ? 10000 : night ? 11500 : 14500;
    let act;
    if (!s.dozeDone && idleMs >= dozeAt) { act = 'doze'; s.dozeDone = true; } else if (!s.yawnDone && idleMs >= yawnAt) {
      act = 'yawn'; s.yawnDone = true;
    } else if (idleMs >= 2600) {
      const list = idleMs > 7500 ? ACTS_LONG : ACTS_SHORT;
      act = list[Math.floor(Math.random() * list.length)];
    } else { s.nextActAt = t + 600; return; }
    s.act = act; s.actUntil = t + ACT_MS[act];
    if (act === 'look') s.gazeTarget = { x: rand(-0.9, 0.9), y: rand(-0.6, 0.4) };
    s.nextActAt = s.actUntil + rand(2200, 5000) / Math.max(0.85, this.agility.bodyAgility);
  }
  addParticles(kind, n) {
    const hp = this.headPoint();
    for (let i = 0; i < n; i += 1) {
      if (kind === 'z') this.state.particles.push({ kind, x: hp.x + 40, y: hp.y - 30, vx: 6, vy: -12, life: 2.4, max: 2.4 });
      else if (kind === 'heart') this.state.particles.push({ kind, x: hp.x + rand(-30, 30), y: hp.y - 40, vx: rand(-8, 8), vy: -26, life: 1.1, max: 1.1 });
      else this.state.particles.push({ kind, x: this.stage().cx + rand(-60, 60), y: this.stage().base, vx: rand(-30, 30), vy: rand(-20, -5), life: 0.5, max: 0.5 });
    }
  }

  // ----- drawing -----
  grad(key, make) {
    let g = this.gradients.get(key);
    if (!g) { if (this.gradients.size >= 64) this.gradients.clear(); g = make(); this.gradients.set(key, g); }
    return g;
  }
  peekTransform() {
    const st = this.stage(); const side = this.peekSide();
    const inset = (this.sprite.active ? 64 : 44) + (this.state.hover ? 14 : 0);
    const dx = this.peek * (side === 'left' ? inset - st.cx : st.w - inset - st.cx);
    const rot = this.peek * (this.sprite.active ? 1.18 : 1.28) * (side === 'left' ? 1 : -1);
    return { dx, rot, pivot: { x: st.cx, y: st.base } };
  }
  render(t) {
    const ctx = this.ctx; const c = this.canvas;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    if (this.chromaKey) { ctx.fillStyle = this.chromaKey; ctx.fillRect(0, 0, c.width, c.height); } else ctx.clearRect(0, 0, c.width, c.height);
    if (!c.width || !c.height) return;
    const v = this.viewport();
    ctx.setTransform(v.s, 0, 0, v.s, v.ox, v.oy);
    const st = this.stage();
    if (this.sprite.active) { this.sprite.render(ctx, st, t, CAT_HEIGHT); return; }
    const deskAlpha = 1 - clamp(this.peek, 0, 1);
    if (deskAlpha > 0.01 && !this.fishingHook) {
      ctx.save(); ctx.globalAlpha = deskAlpha; ctx.translate(0, this.peek * 18);
      if (this.gamepad) this.drawGamepad(st);
      else {
        if (this.tablet) this.drawTablet(st); else if (this.trackpad) this.drawTrackpad(st); else if (this.mouseVisible) this.drawMouse(st, t);
        this.drawKeyboard(st);
        if (this.privacyCover > 0.08) this.drawPrivacyCover(st, t);
      }
      ctx.restore();
    }
    ctx.save();
    if (this.peek > 0.01) { const { dx, rot, pivot } = this.peekTransform(); ctx.translate(dx, 0); ctx.translate(pivot.x, pivot.y); ctx.rotate(rot); ctx.translate(-pivot.x, -pivot.y); }
    if (this.state.dragging || Math.abs(this.state.swing) > 0.01) {
      const hp = { x: st.cx, y: st.top };
      ctx.translate(hp.x, hp.y); ctx.rotate(this.state.swing); ctx.translate(-hp.x, -hp.y);
    }
    ctx.globalAlpha = 1 - clamp((this.peek - 0.5) * 2, 0, 0.6) * 0;
    this.drawTail(st, t);
    this.drawBody(st, t);
    this.drawHead(st, t);
    if (this.nameTag.collarEnabled || this.nameTag.enabled) this.drawCollar(st);
    if (this.headphones) this.drawHeadphones(st);
    if (this.peek < 0.5 && !this.gamepad) this.drawArms(st, t);
    else if (this.gamepad) this.drawArms(st, t);
    ctx.restore();
    if (this.peek > 0.22) this.drawPeekPaws(st);
    if (this.treatScene?.active) this.treatScene.draw(ctx);
    if (this.thinking && !this.privacy) this.drawThinking(t);
    this.drawParticles();
    if (!this.privacy && !this.gamepad && !this.fishingHook && this.peek < 0.4) { this.drawBubbles(st, t); this.drawBadges(st, t); }
  }
  caps() {
    if (this.layoutId === '65' && this.keyboardTheme) return KEYCAPS[this.keyboardTheme];
    return this.whiteKeyboard ? KEYCAPS.white : KEYCAPS.dark;
  }
  quadPath(ctx, q) { ctx.beginPath(); ctx.moveTo(q[0].x, q[0].y); for (let i = 1; i < 4; i += 1) ctx.lineTo(q[i].x, q[i].y); ctx.closePath(); }
  // The keyboard without pressed keys, drawn once per look into an off-screen canvas.
  drawKeyboard(st) {
    const ctx = this.ctx; const v = this.viewport(); const L = getLayout(this.layoutId);
    const key = `${this.layoutId}|${this.orientation}|${this.whiteKeyboard}|${this.keyboardTheme}|${v.s.toFixed(3)}|${st.kb.x}`;
    if (!this.kbCache || this.kbCache.key !== key) {
      const pad = 16;
      const corners = [this.kbPoint(-0.6, -0.6, 0), this.kbPoint(L.width + 0.6, -0.6, 0), this.kbPoint(L.width + 0.6, L.rows + 0.6, 0), this.kbPoint(-0.6, L.rows + 0.6, 0)];
      const minX = Math.min(...corners.map((p) => p.x)) - pad; const minY = Math.min(...corners.map((p) => p.y)) - pad;
      const maxX = Math.max(...corners.map((p) => p.x)) + pad; const maxY = Math.max(...corners.map((p) => p.y)) + pad;
      const off = typeof OffscreenCanvas === 'function' ? new OffscreenCanvas(Math.ceil((maxX - minX) * v.s), Math.ceil((maxY - minY) * v.s))
        : Object.assign(document.createElement('canvas'), { width: Math.ceil((maxX - minX) * v.s), height: Math.ceil((maxY - minY) * v.s) });
      const o = off.getContext('2d');
      o.setTransform(v.s, 0, 0, v.s, -minX * v.s, -minY * v.s);
      const cc = this.caps();
      // Soft shadow and the case.
      o.fillStyle = 'rgba(20, 18, 24, 0.18)';
      this.quadPath(o, corners.map((p) => ({ x: p.x + 2, y: p.y + 5 }))); o.fill();
      o.fillStyle = cc.body; o.strokeStyle = cc.bodyEdge; o.lineWidth = 1.4;
      this.quadPath(o, corners); o.fill(); o.stroke();
      for (const k of L.keys) this.drawKeyCap(o, k, false, cc);
      this.kbCache = { key, canvas: off, x: minX, y: minY, w: maxX - minX, h: maxY - minY };
    }
    const kc = this.kbCache;
    ctx.drawImage(kc.canvas, kc.x, kc.y + this.state.kbBounce, kc.w, kc.h);
    const cc = this.caps();
    for (const id of this.state.held.keys()) { const k = L.keys.find((x) => x.id === id); if (k) this.drawKeyCap(ctx, k, true, cc); }
    if (this.tailPicker) this.drawTailPickerMarks(L);
  }
  drawKeyCap(o, k, pressed, cc) {
    const q = this.keyQuad(k);
    const top = this.keyQuad(k, 0.17).map((p) => ({ x: p.x, y: p.y - (pressed ? 0 : 1.6) }));
    o.fillStyle = cc.side; this.quadPath(o, q); o.fill();
    o.fillStyle = pressed ? this.look.accentColor : (k.accent === 'mod' ? cc.mod : cc.top);
    this.quadPath(o, top); o.fill();
    if (k.label && !pressed) {
      const c = this.keyCentre(k);
      const size = clamp(7.2 * (getLayout(this.layoutId).width > 16 ? 0.78 : 1) * Math.min(1, k.rowSpan * 1.4), 3.5, 8);
      o.fillStyle = cc.ink; o.font = `600 ${size.toFixed(1)}px system-ui, sans-serif`;
      o.textAlign = 'center'; o.textBaseline = 'middle';
      const label = k.label.length > 4 ? k.label.slice(0, 4) : k.label;
      o.fillText(label, c.x, c.y - 1.4);
    }
  }
  drawPrivacyCover(st, t) {
    const ctx = this.ctx; const L = getLayout(this.layoutId);
    const a = clamp(this.privacyCover, 0, 1);
    const q = [this.kbPoint(-0.4, -0.4), this.kbPoint(L.width + 0.4, -0.4), this.kbPoint(L.width + 0.4, L.rows + 0.4), this.kbPoint(-0.4, L.rows + 0.4)];
    ctx.save(); ctx.globalAlpha *= a;
    ctx.fillStyle = 'rgba(15, 20, 32, 0.74)'; this.quadPath(ctx, q); ctx.fill();
    ctx.lineWidth = 1.4; ctx.strokeStyle = 'rgba(244, 114, 182, 0.45)'; ctx.stroke();
    const c = this.kbPoint(L.width / 2, L.rows / 2);
    ctx.fillStyle = '#fbcfe8'; ctx.font = '700 11.5px system-ui, sans-serif'; ctx.textAlign = 'center'; ctx.textBaseline = 'middle';
    let text = pageText(this.catId === 'pelunar' ? 'privacy.keys_hidden_pelunar' : 'privacy.keys_hidden');
    if (t - this.privacyTypedAt < 350) text += ' • • •';
    ctx.translate(c.x, c.y); ctx.rotate(st.kb.tilt * Math.PI / 180); ctx.fillText(text, 0, 0);
    ctx.restore();
  }
  drawMouse(st, t) {
    const ctx = this.ctx; const m = this.mousePos(); const s = this.state;
    const white = this.whiteKeyboard;
    ctx.save(); ctx.translate(m.x, m.y); ctx.rotate(-0.12);
    ctx.fillStyle = 'rgba(20, 18, 24, 0.16)'; ctx.beginPath(); ctx.ellipse(2, 5, 17, 23, 0, 0, Math.PI * 2); ctx.fill();
    ctx.fillStyle = white ? '#f4f4f2' : '#26272b'; ctx.strokeStyle = white ? '#a9adb1' : '#0d0e10'; ctx.lineWidth = 1.3;
    ctx.beginPath(); ctx.ellipse(0, 0, 16, 22, 0, 0, Math.PI * 2); ctx.fill(); ctx.stroke();
    ctx.strokeStyle = white ? '#c4c7ca' : '#3a3c42'; ctx.beginPath(); ctx.moveTo(0, -21); ctx.lineTo(0, -5); ctx.moveTo(-15, -5); ctx.quadraticCurveTo(0, -2, 15, -5); ctx.stroke();
    const pressed = (b, x) => { if (s.buttons.has(b)) { ctx.fillStyle = this.look.accentColor; ctx.globalAlpha = 0.55; ctx.beginPath(); ctx.ellipse(x, -13, 6, 7, 0, 0, Math.PI * 2); ctx.fill(); ctx.globalAlpha = 1; } };
    pressed('left', -7); pressed('right', 7);
    ctx.fillStyle = t - s.wheelAt < 260 || s.buttons.has('middle') ? this.look.accentColor : (white ? '#9aa0a6' : '#55585f');
    roundRectPath(ctx, -2, -17, 4, 8, 2); ctx.fill();
    ctx.restore();
  }
  drawTrackpad(st) {
    const ctx = this.ctx; const m = this.mousePos();
    ctx.save(); ctx.translate(m.x, m.y); ctx.rotate(st.kb.tilt * Math.PI / 180);
    ctx.fillStyle = this.whiteKeyboard ? '#e9eaea' : '#2a2b30'; ctx.strokeStyle = this.whiteKeyboard ? '#a9adb1' : '#0d0e10';
    roundRectPath(ctx, -24, -20, 48, 40, 7); ctx.fill(); ctx.stroke(); ctx.restore();
  }
  drawTablet(st) {
    const ctx = this.ctx; const m = st.mouse;
    ctx.save(); ctx.translate(m.x + 4, m.y); ctx.rotate(st.kb.tilt * Math.PI / 180);
    ctx.fillStyle = '#2d2f36'; roundRectPath(ctx, -30, -22, 60, 44, 6); ctx.fill();
    ctx.fillStyle = '#454955'; roundRectPath(ctx, -24, -17, 48, 34, 3); ctx.fill();
    ctx.restore();
  }
  drawGamepad(st) {
    const ctx = this.ctx; const c = { x: st.kb.x, y: st.kb.y - 4 + this.pad.bounce * 2 };
    ctx.save(); ctx.translate(c.x, c.y);
    ctx.fillStyle = '#2f3138'; ctx.strokeStyle = '#121317'; ctx.lineWidth = 1.5;
    ctx.beginPath(); ctx.moveTo(-70, -18); ctx.quadraticCurveTo(0, -30, 70, -18); ctx.quadraticCurveTo(96, 24, 70, 30);
    ctx.quadraticCurveTo(40, 28, 26, 12); ctx.lineTo(-26, 12); ctx.quadraticCurveTo(-40, 28, -70, 30); ctx.quadraticCurveTo(-96, 24, -70, -18);
    ctx.fill(); ctx.stroke();
    const btn = (x, y, bit, col) => { ctx.fillStyle = this.pad.buttons & bit ? '#ffffff' : col; ctx.beginPath(); ctx.arc(x, y, 5, 0, Math.PI * 2); ctx.fill(); };
    btn(52, -2, 8, '#e8c547'); btn(60, 6, 2, '#e0574a'); btn(44, 6, 4, '#4a8fe0'); btn(52, 14, 1, '#5bbf5b');
    ctx.fillStyle = '#1b1c20'; roundRectPath(ctx, -58, 0, 24, 8, 2); ctx.fill(); roundRectPath(ctx, -50, -8, 8, 24, 2); ctx.fill();
    ctx.fillStyle = '#50535c';
    ctx.beginPath(); ctx.arc(-22 + this.pad.lx * 4, 10 + this.pad.ly * 4, 7, 0, Math.PI * 2); ctx.fill();
    ctx.beginPath(); ctx.arc(22 + this.pad.rx * 4, 10 + this.pad.ry * 4, 7, 0, Math.PI * 2); ctx.fill();
    ctx.restore();
  }
  tailCurve(st, t) {
    const s = this.state; const base = { x: st.cx + 52, y: st.base - 16 };
    const cross = t < s.crossUntil;
    const speed = s.act === 'tail' ? 5 : cross ? 9 : 1.3;
    const sway = Math.sin(t / 1000 * speed) * (cross ? 0.5 : 0.25) * (1 - s.sleep * 0.8);
    let tip = { x: base.x + 66 + sway * 26, y: base.y - 92 + Math.abs(sway) * 10 + s.sleep * 60 };
    if (s.sleep > 0.5) tip = { x: base.x + 30 - s.sleep * 80, y: st.base + 4 };
    if (s.tail.reach) tip = { ...s.tail.reach.target };
    if (t - s.tail.pokeAt < 400) tip.y += 10 * Math.sin((t - s.tail.pokeAt) / 40);
    const ctrl = { x: (base.x + tip.x) / 2 + 34, y: Math.min(base.y, tip.y) - 8 };
    const pts = [];
    for (let i = 0; i <= 12; i += 1) {
      const u = i / 12; const a = (1 - u) * (1 - u); const b = 2 * u * (1 - u); const c = u * u;
      pts.push({ x: a * base.x + b * ctrl.x + c * tip.x, y: a * base.y + b * ctrl.y + c * tip.y });
    }
    this.tailPoints = pts;
    return pts;
  }
  drawTail(st, t) {
    if (this.look.tailHidden) { this.tailPoints = []; return; }
    const ctx = this.ctx; const L = this.look; const pts = this.tailCurve(st, t);
    const w = (L.tailFluffy || L.tailStyle === 'plume' ? 21 : 15) * this.agility.slimFactor;
    ctx.save(); ctx.lineCap = 'round'; ctx.lineJoin = 'round';
    const stroke = (from, to, color, width) => {
      ctx.strokeStyle = color; ctx.lineWidth = width; ctx.beginPath(); ctx.moveTo(pts[from].x, pts[from].y);
      for (let i = from + 1; i <= to; i += 1) ctx.lineTo(pts[i].x, pts[i].y); ctx.stroke();
    };
    if (L.outlineColor) stroke(0, 12, L.outlineColor, w + 3);
    stroke(0, 12, L.tailColor, w);
    if (L.tailStripes || L.tailCalicoBands) for (const i of [3, 6, 9]) stroke(i, i + 1, L.tailCalicoBands ? (i === 6 ? '#ea9446' : L.calicoPatchColor) : L.stripeColor ?? L.tailTipColor, w * 0.98);
    stroke(9, 12, L.tailTipColor, w * (L.tailGradient ? 1.02 : 0.98));
    ctx.restore();
  }
  drawBody(st, t) {
    const ctx = this.ctx; const L = this.look; const s = this.state;
    const chub = this.look.contour.bodyChubbiness * (0.85 + 0.15 * this.agility.slimFactor);
    const lift = s.dragging ? -10 : 0;
    const sq = clamp(s.squash * 0.03, -0.08, 0.08);
    const stretch = s.act === 'stretch' ? Math.sin(Math.PI * clamp(1 - (s.actUntil - t) / ACT_MS.stretch, 0, 1)) * 0.06 : 0;
    const cx = st.cx; const top = st.top + 100 + lift + s.sleep * 6; const bottom = st.base + lift;
    const wTop = 50 * chub * (1 + sq); const wBot = 84 * chub * (1 + sq);
    ctx.save();
    ctx.translate(cx, bottom); ctx.scale(1, 1 - sq + stretch); ctx.translate(-cx, -bottom);
    if (s.dragging) { // hind legs dangle while lifted by the scruff
      ctx.fillStyle = L.furColor;
      for (const dx of [-34, 34]) { roundRectPath(ctx, cx + dx - 11, bottom - 14, 22, 34, 10); ctx.fill(); }
    }
    ctx.beginPath();
    ctx.moveTo(cx - wTop, top);
    ctx.bezierCurveTo(cx - wTop - 20, top + 40, cx - wBot - 6, bottom - 40, cx - wBot, bottom);
    ctx.quadraticCurveTo(cx, bottom + 10, cx + wBot, bottom);
    ctx.bezierCurveTo(cx + wBot + 6, bottom - 40, cx + wTop + 20, top + 40, cx + wTop, top);
    ctx.quadraticCurveTo(cx, top - 16, cx - wTop, top);
    ctx.closePath();
    ctx.fillStyle = this.grad(`body|${L.furColor}|${L.furSecondaryColor}|${top}`, () => {
      const g = ctx.createLinearGradient(0, top, 0, bottom); g.addColorStop(0, L.furColor); g.addColorStop(1, L.furSecondaryColor); return g;
    });
    ctx.fill();
    if (L.outlineColor) { ctx.strokeStyle = L.outlineColor; ctx.lineWidth = 2; ctx.stroke(); }
    ctx.save(); ctx.clip();
    if (L.flankColor) { ctx.fillStyle = L.flankColor; ctx.beginPath(); ctx.ellipse(cx + wBot * 0.8, bottom - 30, 30, 50, 0, 0, Math.PI * 2); ctx.fill(); }
    if (L.bellyBibColor) { ctx.fillStyle = L.bellyBibColor; ctx.beginPath(); ctx.ellipse(cx, top + 60, wTop * 0.75, 62, 0, 0, Math.PI * 2); ctx.fill(); }
    if (L.calicoPatchColor && L.pattern === 'calico') {
      ctx.fillStyle = L.calicoPatchColor; ctx.beginPath(); ctx.ellipse(cx - wBot * 0.65, bottom - 34, 32, 26, 0.4, 0, Math.PI * 2); ctx.fill();
      ctx.fillStyle = L.maskColor ?? '#ea9446'; ctx.beginPath(); ctx.ellipse(cx + wBot * 0.6, top + 40, 28, 30, -0.3, 0, Math.PI * 2); ctx.fill();
    }
    if (L.stripeColor && L.pattern === 'tabby') {
      ctx.strokeStyle = L.stripeColor; ctx.lineWidth = 6; ctx.lineCap = 'round';
      for (const dy of [30, 56, 82]) for (const side of [-1, 1]) {
        ctx.beginPath(); ctx.moveTo(cx + side * (wTop + dy * 0.3 + 6), top + dy); ctx.quadraticCurveTo(cx + side * (wTop * 0.6), top + dy + 6, cx + side * (wTop * 0.4 + dy * 0.1), top + dy + 14); ctx.stroke();
      }
    }
    if (L.pattern === 'siamese' && L.maskColor) {
      ctx.fillStyle = this.grad(`siam|${L.maskColor}|${bottom}`, () => { const g = ctx.createLinearGradient(0, bottom - 50, 0, bottom); g.addColorStop(0, 'rgba(0,0,0,0)'); g.addColorStop(1, L.maskColor); return g; });
      ctx.fillRect(cx - wBot - 10, bottom - 50, 2 * wBot + 20, 60);
    }
    for (const sp of L.spots) { if (typeof sp.color === 'string') { ctx.fillStyle = sp.color; ctx.beginPath(); ctx.ellipse(cx + finite(sp.x) * wBot, top + finite(sp.y, 0.5) * (bottom - top), clamp(finite(sp.r, 10), 2, 40), clamp(finite(sp.r, 10), 2, 40) * 0.8, 0, 0, Math.PI * 2); ctx.fill(); } }
    ctx.restore();
    ctx.restore();
  }
  headTiltAt(t) {
    const s = this.state;
    let tilt = s.gaze.x * 0.05;
    if (s.act === 'tilt') tilt += 0.16 * Math.sin(Math.PI * clamp(1 - (s.actUntil - t) / ACT_MS.tilt, 0, 1));
    if (s.act === 'doze') tilt += 0.05 * Math.sin(t / 300);
    if (t < s.dizzyUntil) tilt += 0.12 * Math.sin(t / 90);
    return tilt + s.swing * -0.5;
  }
  drawHead(st, t) {
    const ctx = this.ctx; const L = this.look; const C = L.contour; const s = this.state;
    const hp = this.headPoint(); const tilt = this.headTiltAt(t); this.headTilt = tilt;
    const hw = 64 * C.headWidth * (0.92 + 0.08 * this.agility.slimFactor); const hh = 50;
    const cy = hp.y + 4; const cx = hp.x;
    ctx.save(); ctx.translate(cx, cy); ctx.rotate(tilt); ctx.translate(-cx, -cy);
    const cross = t < s.crossUntil;
    this.drawEars(cx, cy, hw, hh, t, cross);
    // Head shape: wider cheeks than crown; the face shapes bend the same outline.
    const jaw = C.faceShape === 'square' ? 0.6 + C.jawSquareness * 0.4 : C.jawSquareness * 0.5;
    const wide = C.faceShape === 'wide' ? 1.1 : 1;
    const fox = C.faceShape === 'fox' ? 14 : 0;
    const oval = C.faceShape === 'oval' ? 6 : 0;
    ctx.beginPath();
    ctx.moveTo(cx, cy - hh - oval);
    ctx.bezierCurveTo(cx + hw * 0.72, cy - hh - oval, cx + hw * wide, cy - hh * 0.35, cx + hw * wide, cy + hh * 0.15);
    ctx.bezierCurveTo(cx + hw * wide, cy + hh * (0.55 + jaw * 0.3), cx + hw * (0.55 + jaw * 0.3), cy + hh + fox * 0.3, cx, cy + hh * 0.92 + fox + oval);
    ctx.bezierCurveTo(cx - hw * (0.55 + jaw * 0.3), cy + hh + fox * 0.3, cx - hw * wide, cy + hh * (0.55 + jaw * 0.3), cx - hw * wide, cy + hh * 0.15);
    ctx.bezierCurveTo(cx - hw * wide, cy - hh * 0.35, cx - hw * 0.72, cy - hh - oval, cx, cy - hh - oval);
    ctx.closePath();
    ctx.fillStyle = this.grad(`head|${L.furColor}|${cy | 0}|${cx | 0}`, () => {
      const g = ctx.createRadialGradient(cx - hw * 0.3, cy - hh * 0.5, 4, cx, cy, hw * 1.2);
      g.addColorStop(0, shade(L.furColor, L.isDarkBase ? 0.12 : 0.25)); g.addColorStop(1, L.furColor); return g;
    });
    ctx.fill();
    if (L.outlineColor) { ctx.strokeStyle = L.outlineColor; ctx.lineWidth = 2; ctx.stroke(); }
    ctx.save(); ctx.clip();
    if (L.maskColor) {
      ctx.fillStyle = this.grad(`mask|${L.maskColor}|${cy | 0}|${cx | 0}`, () => {
        const g = ctx.createRadialGradient(cx, cy + 16, 4, cx, cy + 10, hw * 0.9);
        g.addColorStop(0, L.maskColor); g.addColorStop(0.55, L.maskColor); g.addColorStop(1, 'rgba(0,0,0,0)'); return g;
      });
      ctx.globalAlpha = L.pattern === 'siamese' ? 0.95 : 0.8; ctx.beginPath(); ctx.ellipse(cx, cy + 10, hw * 0.75, hh * 0.85, 0, 0, Math.PI * 2); ctx.fill(); ctx.globalAlpha = 1;
      if (L.pattern === 'calico') { ctx.fillStyle = L.calicoPatchColor; ctx.beginPath(); ctx.ellipse(cx + hw * 0.55, cy - hh * 0.55, hw * 0.45, hh * 0.45, 0, 0, Math.PI * 2); ctx.fill(); }
    }
    if (L.pattern === 'calico' && !L.maskColor) { ctx.fillStyle = L.calicoPatchColor; ctx.beginPath(); ctx.ellipse(cx - hw * 0.55, cy - hh * 0.55, hw * 0.45, hh * 0.45, 0, 0, Math.PI * 2); ctx.fill(); }
    if (L.foreheadBridgeColor) { ctx.fillStyle = L.foreheadBridgeColor; ctx.beginPath(); ctx.moveTo(cx - 10, cy - hh); ctx.lineTo(cx + 10, cy - hh); ctx.lineTo(cx + 4, cy + 6); ctx.lineTo(cx - 4, cy + 6); ctx.fill(); }
    if (L.pattern === 'tabby' && L.stripeColor) {
      ctx.strokeStyle = L.stripeColor; ctx.lineWidth = 4; ctx.lineCap = 'round';
      for (const dx of [-12, 0, 12]) { ctx.beginPath(); ctx.moveTo(cx + dx, cy - hh + 2); ctx.lineTo(cx + dx * 0.7, cy - hh + 20 - Math.abs(dx) * 0.4); ctx.stroke(); }
      for (const side of [-1, 1]) { ctx.beginPath(); ctx.moveTo(cx + side * hw, cy + 4); ctx.lineTo(cx + side * (hw - 16), cy + 8); ctx.stroke(); }
    }
    if (L.bellyBibColor && L.pattern === 'tuxedo') { ctx.fillStyle = L.bellyBibColor; ctx.beginPath(); ctx.ellipse(cx, cy + hh * 0.78, hw * 0.38, hh * 0.42, 0, 0, Math.PI * 2); ctx.fill(); }
    ctx.restore();
    this.drawFace(cx, cy, hw, hh, t, cross);
    ctx.restore();
  }
  drawEars(cx, cy, hw, hh, t, cross) {
    const ctx = this.ctx; const L = this.look; const C = L.contour; const s = this.state;
    if (C.earShape === 'none') return;
    const scale = C.earScale * ({ small: 0.72, tall: 1.22, wide: 1.05 }[C.earShape] ?? 1);
    const back = cross ? 0.55 : 0;
    const twitch = (s.act === 'ear' || (s.earTwitchAt && t - s.earTwitchAt < 300)) ? 0.18 * Math.sin(t / 30) : 0;
    for (const side of [-1, 1]) {
      const bx = cx + side * hw * 0.58 * C.earSpacing; const by = cy - hh * 0.62;
      const ang = side * (0.32 + C.earTilt * 0.5 + back) + (side > 0 ? twitch : 0);
      const h = 44 * scale; const w = (C.earShape === 'wide' ? 30 : 24) * scale;
      ctx.save(); ctx.translate(bx, by); ctx.rotate(ang);
      const folded = C.earShape === 'folded' || C.earShape === 'floppy';
      ctx.beginPath();
      if (C.earShape === 'round') { ctx.moveTo(-w, 6); ctx.quadraticCurveTo(-w, -h, 0, -h); ctx.quadraticCurveTo(w, -h, w, 6); } else if (folded) {
        ctx.moveTo(-w, 4); ctx.quadraticCurveTo(-w * 0.4, -h * 0.6, w * 0.9, -h * 0.25); ctx.lineTo(w, 6);
      } else { ctx.moveTo(-w, 6); ctx.quadraticCurveTo(-w * 0.45, -h * 0.6, side * 2, -h); ctx.quadraticCurveTo(w * 0.45, -h * 0.6, w, 6); }
      ctx.closePath();
      ctx.fillStyle = L.earOuterColor; ctx.fill();
      if (L.outlineColor) { ctx.strokeStyle = L.outlineColor; ctx.lineWidth = 2; ctx.stroke(); }
      if (L.earTipColor) { ctx.save(); ctx.clip(); ctx.fillStyle = L.earTipColor; ctx.fillRect(-w, -h, 2 * w, h * 0.3); ctx.restore(); }
      if (L.earInnerColor && !folded) {
        ctx.beginPath(); ctx.moveTo(-w * 0.55, 4); ctx.quadraticCurveTo(-w * 0.25, -h * 0.45, side * 1.5, -h * 0.72); ctx.quadraticCurveTo(w * 0.25, -h * 0.45, w * 0.55, 4); ctx.closePath();
        ctx.fillStyle = L.earInnerColor; ctx.fill();
      }
      if (L.earTuftColor) { ctx.strokeStyle = L.earTuftColor; ctx.lineWidth = 1.4; ctx.beginPath(); ctx.moveTo(side * 1.5, -h); ctx.lineTo(side * 3, -h - 8); ctx.stroke(); }
      ctx.restore();
    }
  }
  eyeOpenness(t) {
    const s = this.state;
    let open = 1 - s.blink;
    if (s.act === 'slowBlink') open *= 0.15 + 0.85 * Math.abs(Math.cos(Math.PI * clamp(1 - (s.actUntil - t) / ACT_MS.slowBlink, 0, 1)));
    if (s.act === 'doze') open *= 0.35 + 0.25 * Math.sin(t / 500);
    if (s.act === 'yawn') open *= 0.3;
    open *= 1 - clamp(s.sleep * 1.2, 0, 1);
    return clamp(open * (1 - this.look.contour.eyeSquint * 0.6), 0, 1);
  }
  drawFace(cx, cy, hw, hh, t, cross) {
    const ctx = this.ctx; const L = this.look; const C = L.contour; const s = this.state;
    const happy = t < s.happyUntil || s.pet > 0.25 || s.chin > 0.25;
    const dizzy = t < s.dizzyUntil; const boop = t < s.boopUntil;
    const ex = 23 * C.eyeSpacing * C.headWidth; const ey = cy - 4 + C.eyeOffsetY * 7;
    const rx = 10.5 * C.eyeScale; const ry = 12 * C.eyeScale * C.eyeAspect;
    const open = happy ? 0 : this.eyeOpenness(t);
    for (const side of [-1, 1]) {
      const x = cx + side * ex; const top = side < 0 ? L.eyeColorTop : L.rightEyeColorTop; const bot = side < 0 ? L.eyeColorBottom : L.rightEyeColorBottom;
      ctx.save(); ctx.translate(x, ey); ctx.rotate(side * C.eyeTilt * 0.5);
      if (happy || open < 0.12 || dizzy) {
        ctx.strokeStyle = L.squintColor; ctx.lineWidth = 3; ctx.lineCap = 'round'; ctx.beginPath();
        if (dizzy) { for (let a = 0; a < 9; a += 1) { const r = 1 + a * 0.9; const ang = a * 1.1 + t / 120; ctx.lineTo(Math.cos(ang) * r, Math.sin(ang) * r); } } else if (happy) { ctx.moveTo(-rx, 2); ctx.quadraticCurveTo(0, -ry * 0.8, rx, 2); } else { ctx.moveTo(-rx, 0); ctx.quadraticCurveTo(0, ry * 0.5, rx, 0); }
        ctx.stroke();
        if (L.squintGlowColor) { ctx.strokeStyle = L.squintGlowColor; ctx.lineWidth = 1; ctx.stroke(); }
      } else {
        ctx.scale(1, Math.max(0.08, open));
        ctx.beginPath(); ctx.ellipse(0, 0, rx, ry, 0, 0, Math.PI * 2);
        ctx.fillStyle = this.grad(`eye|${top}|${bot}|${ry.toFixed(1)}`, () => { const g = ctx.createLinearGradient(0, -ry, 0, ry); g.addColorStop(0, top); g.addColorStop(1, bot); return g; });
        ctx.fill();
        if (L.eyeRimColor) { ctx.strokeStyle = L.eyeRimColor; ctx.lineWidth = L.eyeEyeliner ? 2.4 : 1.3; ctx.stroke(); }
        let px = s.gaze.x * rx * 0.35; const py = s.gaze.y * ry * 0.25;
        if (boop) px = -side * rx * 0.42;
        const pw = (C.pupilShape === 'slit' ? 2.6 : C.pupilShape === 'dot' ? 3.4 : C.pupilShape === 'round' ? 6.4 : 5.2) * C.pupilScale * (cross ? 0.6 : 1);
        const ph = (C.pupilShape === 'round' || C.pupilShape === 'dot' ? pw : ry * 0.72) * (C.pupilShape === 'dot' ? 1 : 1);
        ctx.fillStyle = L.pupilColor; ctx.beginPath(); ctx.ellipse(px, py, pw, Math.min(ph, ry * 0.85), 0, 0, Math.PI * 2); ctx.fill();
        const style = this.agility.catchlightAlways && L.eyeCatchlightStyle === 'none' ? 'single' : L.eyeCatchlightStyle;
        ctx.fillStyle = 'rgba(255, 255, 255, 0.92)';
        if (style === 'single' || style === 'double') { ctx.beginPath(); ctx.arc(px - rx * 0.3, py - ry * 0.35, 2.6, 0, Math.PI * 2); ctx.fill(); }
        if (style === 'double') { ctx.beginPath(); ctx.arc(px + rx * 0.25, py + ry * 0.25, 1.3, 0, Math.PI * 2); ctx.fill(); }
        if (style === 'star') { ctx.save(); ctx.translate(px - rx * 0.25, py - ry * 0.3); ctx.beginPath(); for (let i = 0; i < 8; i += 1) { const r = i % 2 ? 1.1 : 3; const a = i * Math.PI / 4; ctx.lineTo(Math.cos(a) * r, Math.sin(a) * r); } ctx.fill(); ctx.restore(); }
      }
      ctx.restore();
      if (C.eyebrowStyle !== 'none' || cross) {
        ctx.strokeStyle = L.eyebrowColor; ctx.lineWidth = C.eyebrowStyle === 'thick' ? 3.4 : 2; ctx.lineCap = 'round';
        const slope = cross || C.eyebrowStyle === 'angry' ? 5 : C.eyebrowStyle === 'worried' ? -4 : 0;
        ctx.beginPath(); ctx.moveTo(x - side * rx, ey - ry - 6 - slope * 0); ctx.lineTo(x + side * rx * 0.4, ey - ry - 6 + slope * (side < 0 ? 1 : 1) * 0.8); ctx.stroke();
      }
    }
    // Blush.
    if (L.blushColor && (happy || C.blushAlways)) {
      ctx.fillStyle = L.blushColor; ctx.globalAlpha = 0.45;
      for (const side of [-1, 1]) { ctx.beginPath(); ctx.ellipse(cx + side * (ex + 12), ey + 16, 9 * C.blushScale, 5 * C.blushScale, 0, 0, Math.PI * 2); ctx.fill(); }
      ctx.globalAlpha = 1;
    }
    // Nose, mouth, whiskers.
    const ny = cy + 10 + C.noseOffsetY * 5;
    if (C.noseShape !== 'none' && L.noseColor) {
      const ns = C.noseScale * ({ small: 0.7, wide: 1.25, round: 1 }[C.noseShape] ?? 1);
      ctx.fillStyle = L.noseColor; ctx.beginPath();
      if (C.noseShape === 'round') ctx.ellipse(cx, ny, 4 * ns, 3.2 * ns, 0, 0, Math.PI * 2);
      else { ctx.moveTo(cx - 5 * ns, ny - 2.5 * ns); ctx.quadraticCurveTo(cx, ny - 4 * ns, cx + 5 * ns, ny - 2.5 * ns); ctx.quadraticCurveTo(cx + 1, ny + 3 * ns, cx, ny + 3.2 * ns); ctx.quadraticCurveTo(cx - 1, ny + 3 * ns, cx - 5 * ns, ny - 2.5 * ns); }
      ctx.fill();
    }
    const my = ny + 6 + C.mouthOffsetY * 5; const ms = C.mouthScale;
    const mouthColor = L.mouthColor ?? 'rgba(230, 226, 220, 0.6)';
    ctx.strokeStyle = mouthColor; ctx.lineWidth = 1.6; ctx.lineCap = 'round';
    const yawning = s.act === 'yawn' || (t > s.sneezeAt - 200 && t < s.sneezeAt);
    if (yawning) {
      const k = s.act === 'yawn' ? Math.sin(Math.PI * clamp(1 - (s.actUntil - t) / ACT_MS.yawn, 0, 1)) : 0.6;
      ctx.fillStyle = '#7a3440'; ctx.beginPath(); ctx.ellipse(cx, my + 5 * k, 6 * ms, 8 * k * ms + 1, 0, 0, Math.PI * 2); ctx.fill();
    } else if (C.mouthShape !== 'none') {
      ctx.beginPath();
      if (C.mouthShape === 'flat' || cross) { ctx.moveTo(cx - 6 * ms, my + 1); ctx.lineTo(cx + 6 * ms, my + 1); } else if (C.mouthShape === 'smile') { ctx.moveTo(cx - 7 * ms, my); ctx.quadraticCurveTo(cx, my + 7 * ms, cx + 7 * ms, my); } else {
        ctx.moveTo(cx - 8 * ms, my); ctx.quadraticCurveTo(cx - 4 * ms, my + 5 * ms, cx, my); ctx.quadraticCurveTo(cx + 4 * ms, my + 5 * ms, cx + 8 * ms, my);
      }
      ctx.stroke();
      if (C.mouthShape === 'blep') { ctx.fillStyle = '#f08ca0'; ctx.beginPath(); ctx.ellipse(cx + 2, my + 4, 3, 3.5, 0, 0, Math.PI * 2); ctx.fill(); }
    }
    const wl = C.whiskerLength;
    if (wl > 0.01) {
      ctx.strokeStyle = L.whiskerColor; ctx.lineWidth = 1.1;
      for (const side of [-1, 1]) for (const k of [-1, 0, 1]) {
        ctx.beginPath(); ctx.moveTo(cx + side * 16, ny + 4 + k * 3.5); ctx.lineTo(cx + side * (16 + 30 * wl), ny + 1 + k * 7); ctx.stroke();
      }
    }
  }
  drawCollar(st) {
    const ctx = this.ctx; const tag = this.nameTag; const hp = this.headPoint();
    const y = hp.y + 48; const cx = hp.x;
    const strap = TAG_STRAPS[tag.strap] ?? TAG_STRAPS.red;
    ctx.save();
    if (strap.beads) {
      for (let i = 0; i < strap.beads; i += 1) { const a = Math.PI * (0.1 + 0.8 * i / (strap.beads - 1)); ctx.fillStyle = strap.color; ctx.beginPath(); ctx.arc(cx - Math.cos(a) * 40, y + Math.sin(a) * 8 - 4, 2.3, 0, Math.PI * 2); ctx.fill(); ctx.fillStyle = strap.highlight; ctx.beginPath(); ctx.arc(cx - Math.cos(a) * 40 - 0.7, y + Math.sin(a) * 8 - 4.7, 0.8, 0, Math.PI * 2); ctx.fill(); }
    } else {
      ctx.strokeStyle = strap.edge; ctx.lineWidth = 8; ctx.lineCap = 'round';
      ctx.beginPath(); ctx.moveTo(cx - 42, y - 6); ctx.quadraticCurveTo(cx, y + 10, cx + 42, y - 6); ctx.stroke();
      ctx.strokeStyle = strap.color; ctx.lineWidth = 6; ctx.stroke();
    }
    if (tag.withBell && !tag.enabled) this.drawBell(cx, y + 6);
    if (tag.enabled) {
      const mat = TAG_MATERIALS[tag.material] ?? TAG_MATERIALS.silver; const k = TAG_SIZES[tag.size] ?? 1;
      const w = 50 * k; const h = 26 * k;
      ctx.save(); ctx.translate(cx, y + 4); ctx.rotate(this.tagSwing.a);
      if (tag.withBell) { ctx.save(); ctx.rotate(this.tagSwing.bell - this.tagSwing.a); this.drawBell(-w * 0.42, 4); ctx.restore(); }
      ctx.fillStyle = mat.ring; ctx.beginPath(); ctx.arc(0, 2, 3.4, 0, Math.PI * 2); ctx.fill();
      roundRectPath(ctx, -w / 2, 5, w, h, h / 2);
      const g = ctx.createLinearGradient(0, 5, 0, 5 + h); g.addColorStop(0, mat.base[0]); g.addColorStop(0.5, mat.base[1]); g.addColorStop(1, mat.base[2]);
      ctx.fillStyle = g; ctx.fill(); ctx.strokeStyle = mat.border; ctx.lineWidth = 1.2; ctx.stroke();
      ctx.save(); ctx.clip();
      if (mat.grain === 'brushed') { ctx.strokeStyle = 'rgba(255,255,255,0.16)'; ctx.lineWidth = 0.5; for (let yy = 7; yy < 5 + h; yy += 2.5) { ctx.beginPath(); ctx.moveTo(-w / 2, yy); ctx.lineTo(w / 2, yy); ctx.stroke(); } } else { ctx.fillStyle = 'rgba(255,255,255,0.35)'; ctx.beginPath(); ctx.ellipse(-w * 0.18, 9, w * 0.28, 3, 0, 0, Math.PI * 2); ctx.fill(); }
      if (this.tagSwing.glint > 0) { const gx = -w / 2 + (1 - this.tagSwing.glint) * w * 1.4; ctx.fillStyle = 'rgba(255,255,255,0.55)'; ctx.beginPath(); ctx.moveTo(gx, 5); ctx.lineTo(gx + 7, 5); ctx.lineTo(gx - 3, 5 + h); ctx.lineTo(gx - 10, 5 + h); ctx.fill(); }
      ctx.restore();
      const text = tag.name || 'Zuno';
      const size = fitTagFont(ctx, text, { size: 13 * k, minSize: 6, maxWidth: w - 10, fontStyle: tag.fontStyle });
      ctx.textAlign = 'center'; ctx.textBaseline = 'middle'; ctx.lineJoin = 'round';
      ctx.strokeStyle = mat.outline; ctx.lineWidth = 2; ctx.strokeText(text, 0, 5 + h / 2 + 0.5);
      ctx.fillStyle = mat.text; ctx.fillText(text, 0, 5 + h / 2 + 0.5);
      if (tag.fontStyle === 'serif' || tag.fontStyle === 'hand') { ctx.strokeStyle = mat.text; ctx.lineWidth = 0.3; ctx.strokeText(text, 0, 5 + h / 2 + 0.5); }
      void size;
      ctx.restore();
      this.tagRect = { x: cx - w / 2 - 4, y: y + 4, w: w + 8, h: h + 8 };
    }
    ctx.restore();
  }
  drawBell(x, y) {
    const ctx = this.ctx;
    ctx.fillStyle = '#e9c350'; ctx.strokeStyle = '#a8842a'; ctx.lineWidth = 1;
    ctx.beginPath(); ctx.arc(x, y, 5.2, 0, Math.PI * 2); ctx.fill(); ctx.stroke();
    ctx.beginPath(); ctx.moveTo(x - 4, y + 1); ctx.lineTo(x + 4, y + 1); ctx.stroke();
  }
  drawHeadphones() {
    const ctx = this.ctx; const hp = this.headPoint(); const C = this.look.contour; const hw = 64 * C.headWidth;
    ctx.save(); ctx.translate(hp.x, hp.y + 4); ctx.rotate(this.headTilt ?? 0);
    ctx.strokeStyle = '#2b2d34'; ctx.lineWidth = 6; ctx.beginPath(); ctx.arc(0, 4, hw * 0.95, Math.PI * 1.08, Math.PI * 1.92); ctx.stroke();
    ctx.fillStyle = this.look.accentColor; ctx.strokeStyle = '#2b2d34'; ctx.lineWidth = 2;
    for (const side of [-1, 1]) { roundRectPath(ctx, side * hw * 0.96 - 9, -8, 18, 30, 7); ctx.fill(); ctx.stroke(); }
    ctx.restore();
  }
  drawArms(st, t) {
    const ctx = this.ctx; const L = this.look; const s = this.state;
    const lift = s.dragging ? -10 : 0;
    const slim = this.agility.slimFactor;
    for (const side of ['left', 'right']) {
      const p = s.paws[side];
      const sign = side === 'left' ? -1 : 1;
      const shoulder = { x: st.cx + sign * 40 * slim, y: st.top + 148 + lift };
      let paw = { x: p.x, y: p.y + p.poke * 3 };
      if (s.dragging) paw = { x: shoulder.x + sign * 6, y: shoulder.y + 54 };
      if (this.gamepad) paw = { x: st.kb.x + sign * 46, y: st.kb.y + 2 + p.poke * 3 };
      if (s.act === 'knead' && !p.keyId) paw.y -= Math.max(0, Math.sin(t / 180 + (side === 'left' ? 0 : Math.PI))) * 6;
      if (s.act === 'groom' && side === 'right' && !p.keyId) { const hp = this.headPoint(); paw = { x: hp.x + 18, y: hp.y + 30 + Math.sin(t / 120) * 4 }; }
      const other = s.paws[side === 'left' ? 'right' : 'left'];
      if (other.poke > 0.5 && !p.keyId && !p.onMouse) paw.y -= 3; // the idle paw curls up a little
      for (const m of s.smears) if (side === (m.side ?? side)) { ctx.globalAlpha = 0.18 * (1 - (t - m.at) / 140); ctx.fillStyle = L.pawColor; ctx.beginPath(); ctx.ellipse(m.x, m.y, 12, 8, 0, 0, Math.PI * 2); ctx.fill(); ctx.globalAlpha = 1; }
      const w = 22 * slim;
      ctx.lineCap = 'round';
      if (L.outlineColor || L.pawOutlineColor) { ctx.strokeStyle = L.pawOutlineColor ?? L.outlineColor; ctx.lineWidth = w + 3; ctx.beginPath(); ctx.moveTo(shoulder.x, shoulder.y); ctx.lineTo(paw.x, paw.y); ctx.stroke(); }
      ctx.strokeStyle = L.armColor; ctx.lineWidth = w; ctx.beginPath(); ctx.moveTo(shoulder.x, shoulder.y); ctx.lineTo(paw.x, paw.y); ctx.stroke();
      if (L.armCreaseColor) { ctx.strokeStyle = L.armCreaseColor; ctx.lineWidth = 1.2; ctx.beginPath(); ctx.moveTo(shoulder.x + sign * w * 0.3, shoulder.y + 10); ctx.lineTo(paw.x + sign * w * 0.3, paw.y - 6); ctx.stroke(); }
      ctx.fillStyle = L.pawColor; ctx.beginPath(); ctx.ellipse(paw.x, paw.y, 13 * slim, 10 * (1 - p.poke * 0.15), 0, 0, Math.PI * 2); ctx.fill();
      if (L.pawOutlineColor) { ctx.strokeStyle = L.pawOutlineColor; ctx.lineWidth = 1.4; ctx.stroke(); }
      ctx.strokeStyle = L.legLineColor; ctx.lineWidth = 1.1;
      for (const dx of [-4, 0, 4]) { ctx.beginPath(); ctx.moveTo(paw.x + dx, paw.y + 2); ctx.lineTo(paw.x + dx, paw.y + 7); ctx.stroke(); }
    }
  }
  drawPeekPaws(st) {
    const ctx = this.ctx; const L = this.look; const side = this.peekSide();
    const x = side === 'left' ? 8 : st.w - 8;
    ctx.save(); ctx.globalAlpha = clamp((this.peek - 0.22) * 2, 0, 1); ctx.fillStyle = L.pawColor;
    for (const y of [st.base - 40, st.base + 10]) { ctx.beginPath(); ctx.ellipse(x, y, 10, 13, 0, 0, Math.PI * 2); ctx.fill(); if (L.pawOutlineColor) { ctx.strokeStyle = L.pawOutlineColor; ctx.lineWidth = 1.4; ctx.stroke(); } }
    ctx.restore();
  }
  drawParticles() {
    const ctx = this.ctx;
    for (const p of this.state.particles) {
      ctx.globalAlpha = clamp(p.life / p.max, 0, 1);
      if (p.kind === 'z') { ctx.fillStyle = this.look.isDarkBase ? '#d8dcf0' : '#6b7398'; ctx.font = '700 14px system-ui, sans-serif'; ctx.fillText('z', p.x, p.y); } else if (p.kind === 'heart') {
        ctx.fillStyle = '#f0587a'; ctx.beginPath(); ctx.moveTo(p.x, p.y + 4); ctx.bezierCurveTo(p.x - 8, p.y - 3, p.x - 3, p.y - 8, p.x, p.y - 3); ctx.bezierCurveTo(p.x + 3, p.y - 8, p.x + 8, p.y - 3, p.x, p.y + 4); ctx.fill();
      } else { ctx.fillStyle = 'rgba(160, 150, 140, 0.6)'; ctx.beginPath(); ctx.arc(p.x, p.y, 3, 0, Math.PI * 2); ctx.fill(); }
    }
    ctx.globalAlpha = 1;
  }
  bubbleLayout(st) {
    const b = this.state.bubbles;
    const widths = b.map((x) => (x.isSpace ? 40 : Math.max(25, 7.5 * [...x.text].length + 14)));
    const total = widths.reduce((a, w) => a + w, 0) + Math.max(0, b.length - 1) * 3.5;
    let left = st.kb.x + 12 - total / 2;
    left = clamp(left, BUBBLE_LEFT[this.layoutId], Math.max(BUBBLE_LEFT[this.layoutId], st.w - 82 - total));
    const out = [];
    for (let i = 0; i < b.length; i += 1) { out.push({ x: left, w: widths[i] }); left += widths[i] + 3.5; }
    return out;
  }
  drawBubbles(st, t) {
    const ctx = this.ctx; const lay = this.bubbleLayout(st);
    this.state.bubbles.forEach((b, i) => {
      const age = (t - b.born) / 940;
      const pop = age < 0.11 ? 0.62 + 0.38 * (age / 0.11) : 1;
      const alpha = age > 0.72 ? clamp(1 - (age - 0.72) / 0.28, 0, 1) : 1;
      const y = 292 - 34 * Math.min(1, age * 1.6);
      const { x, w } = lay[i]; const h = 24;
      ctx.save(); ctx.globalAlpha = alpha; ctx.translate(x + w / 2, y); ctx.rotate(b.tilt * Math.PI / 180); ctx.scale(pop, pop);
      ctx.fillStyle = '#c8cac6'; roundRectPath(ctx, -w / 2, -h / 2 + 3, w, h, 6); ctx.fill();
      ctx.fillStyle = '#ffffff'; roundRectPath(ctx, -w / 2, -h / 2, w, h - 1, 6); ctx.fill();
      ctx.fillStyle = '#1e2025'; ctx.strokeStyle = '#1e2025';
      if (b.isSpace) { ctx.lineWidth = 1.6; ctx.beginPath(); ctx.moveTo(-10, -3); ctx.lineTo(-10, 3); ctx.lineTo(10, 3); ctx.lineTo(10, -3); ctx.stroke(); } else {
        ctx.font = '700 12px system-ui, sans-serif'; ctx.textAlign = 'center'; ctx.textBaseline = 'middle'; ctx.fillText(b.text, 0, 0);
      }
      ctx.restore();
    });
  }
  drawBadges(st, t) {
    const ctx = this.ctx; const m = this.mousePos();
    this.state.badges.forEach((b, i) => {
      const age = (t - b.born) / 560; const [text, color] = BADGES[b.button];
      ctx.save(); ctx.globalAlpha = clamp(1.4 - age * 1.4, 0, 1);
      ctx.translate(m.x + 6, m.y - 36 - i * 18 - age * 10);
      ctx.fillStyle = color; roundRectPath(ctx, -16, -8, 32, 16, 8); ctx.fill();
      ctx.fillStyle = '#ffffff'; ctx.font = '700 9px system-ui, sans-serif'; ctx.textAlign = 'center'; ctx.textBaseline = 'middle'; ctx.fillText(text, 0, 0.5);
      ctx.restore();
    });
  }

  // ----- snapshot -----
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
