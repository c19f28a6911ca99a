// Pelunar: the built-in character with a whale's tail, drawn by the 2D engine from four body
// sprites (no tail, no arms). The engine's keys, mouse, petting, privacy and peek drive it: it
// types with two hands, works the mouse, slaps tail keys with its fluke and warms up with typing
// speed (heat, three mood tiers, blush). The mood rules are pure (PelunarMood); Pelunar2D keeps
// the motion and draws. Logical units of the engine's stage; times in ms unless marked s.
// Single-threaded, like the engine.
import { clamp, now } from './engineShared.js';

export const PELUNAR_SPRITES = Object.freeze(['idle', 'blink', 'shy', 'happy2']);
export const PELUNAR_SPRITE_DIR = 'media/pelunar/';
export const SPRITE_W = 224;
export const SPRITE_H = 278;

// Placement by keyboard layout: character x, base y, drawn width, the body's shift toward the mouse
// while typing and idle, the typing shift amplitude and the mouse arm's reach.
export const PELUNAR_PLACEMENT = Object.freeze({
  108: { x: 268, baseY: 366, width: 268, mouseShiftTyping: -88, mouseShiftIdle: -125, typingShift: 22, mouseReach: 96 },
  98: { x: 232, baseY: 365, width: 265, mouseShiftTyping: -64, mouseShiftIdle: -84, typingShift: 18, mouseReach: 92 },
  other: { x: 192, baseY: 364, width: 262, mouseShiftTyping: -38, mouseShiftIdle: -38, typingShift: 13, mouseReach: 88 },
});
export const placementFor = (layout) => PELUNAR_PLACEMENT[layout] ?? PELUNAR_PLACEMENT.other;

// Sprite anchors (fractions of the sprite).
export const ANCHORS = Object.freeze({
  gaze: [0.49, 0.495], leftShoulder: [0.39, 0.653], rightShoulder: [0.61, 0.653], tailRoot: [0.56, 0.785], crown: [0.5, 0.165],
  leftEyeHand: [0.39, 0.476], rightEyeHand: [0.598, 0.476], chin: [0.572, 0.596],
});
const PIVOT_UP = 48;
const KEY_WINDOW_MS = 2800;

// ----- mood: heat, tiers, blush (pure) -----

// The heat the typing rate (keys per second) drives toward: nothing under privacy.
export function heatTarget(rate, privacy = false) {
  return privacy ? 0 : clamp((rate - 2.4) / 5.4, 0, 1);
}
// Heat rises quickly toward its target and falls slowly.
export function stepHeat(heat, target, dt) {
  const k = target > heat ? 1 - Math.exp(-2.2 * dt) : 1 - Math.exp(-0.65 * dt);
  return heat + (target - heat) * k;
}
// The mood tier after this frame; `age` is how long the tier has held (ms).
export function nextTier(tier, heat, age) {
  if (tier === 0) return heat >= 0.4 && age >= 1400 ? 1 : 0;
  if (tier === 1) {
    if (heat >= 0.78 && age >= 1800) return 2;
    if (heat < 0.22 && age >= 2200) return 0;
    return 1;
  }
  return heat < 0.55 && age >= 2200 ? 1 : 2;
}
export function blushTarget({ heat, petted, privacy, tier }) {
  return Math.max(0.92 * heat, petted && !privacy ? 0.45 : 0, privacy ? 0.46 : 0, tier === 1 ? 0.55 : 0, tier === 2 ? 0.85 : 0);
}
// The body sprite shown.
export function spriteFor({ privacy, petted, tier, blinking }) {
  if (privacy) return 'blink';
  if (petted || tier === 2) return 'happy2';
  if (tier === 1) return 'shy';
  if (blinking) return 'blink';
  return 'idle';
}

// The fishing game as the character takes it: how happy, curious or cross it is, how hard it
// reels, where it looks (-1..1 each way) and how its head leans, from the game's phase.
const LINE_OUT = new Set(['casting', 'waiting', 'bite', 'reeling', 'auto']);
export function fishingPose(phase, power = 0) {
  const out = LINE_OUT.has(phase);
  return {
    happy: phase === 'caught' ? 1 : 0,
    curious: phase === 'bite' ? 1 : phase === 'waiting' ? 0.6 : 0,
    cross: phase === 'escaped' ? 1 : 0,
    boost: phase === 'reeling' || phase === 'auto' ? 1 : phase === 'charging' ? clamp(Number(power) || 0, 0, 1) : 0,
    lookX: out ? -0.9 : 0, lookY: out ? 0.6 : 0, headTilt: out ? -0.08 : 0,
  };
}
// While fishing: the blush, the body sprite, the eyes' offsets and the tail's wag by the pose.
export function fishingBlush(pose) { return pose.happy > 0.5 ? 0.72 : pose.curious > 0.5 || pose.cross > 0.5 ? 0.46 : 0.12; }
export function fishingSpriteFor(pose, { privacy, blinking }) {
  if (privacy) return 'blink';
  if (pose.happy > 0.5) return 'happy2';
  if (pose.cross > 0.7) return 'shy';
  if (blinking && !(pose.curious > 0.5)) return 'blink';
  return 'idle';
}
export function fishingEyes(pose) { return { x: clamp(4.5 * pose.lookX, -4.2, 4.2), y: clamp(4.4 * pose.lookY, -3, 4.2) }; }
export function fishingWag(pose) {
  return { speed: 3.6 + 1.45 * pose.boost + (pose.happy > 0.5 ? 4.8 : 0), amp: pose.happy > 0.5 ? 0.32 : 0.18 };
}
export const FISHING_WIDTH = 206;
const FISHING_PIVOT_UP = 38;

// The typing mood of the character: key times of the last 2.8 s, heat, tier and blush.
export class PelunarMood {
  constructor(t = 0) { this.keys = []; this.heat = 0; this.tier = 0; this.tierAt = t; this.blush = 0; }
  key(t) { this.keys.push(t); }
  update(dt, t, { privacy = false, petted = false } = {}) {
    this.keys = this.keys.filter((k) => t - k <= KEY_WINDOW_MS);
    this.heat = stepHeat(this.heat, heatTarget(this.keys.length / (KEY_WINDOW_MS / 1000), privacy), dt);
    const tier = nextTier(this.tier, this.heat, t - this.tierAt);
    if (tier !== this.tier) { this.tier = tier; this.tierAt = t; }
    const target = blushTarget({ heat: this.heat, petted, privacy, tier: this.tier });
    this.blush += (target - this.blush) * (1 - Math.exp(-3.2 * dt));
  }
}

// A pixel of the idle sprite (drawn at 224 x 278) that belongs to the hair fringe drawn back over
// the live eyes: inside the fringe zones and hair-coloured.
export function isFringeHair(x, y, r, g, b, a) {
  const zone = (x >= 96 && x <= 122 && y <= 137) || (x >= 100 && x <= 118 && y <= 141) || ((x <= 69 || x >= 149) && y <= 145);
  if (!zone || a <= 90) return false;
  return (b >= r - 6 && r < 175) || (r < 125 && g < 120 && b < 165);
}
export const FRINGE_BOX = Object.freeze({ x: 60, y: 105, w: 102, h: 42 });

// ----- motion and drawing -----

const approach = (v, target, k, dt) => v + (target - v) * (1 - Math.exp(-k * dt));

export class Pelunar2D {
  constructor(engine, { baseUrl = PELUNAR_SPRITE_DIR } = {}) {
    this.engine = engine; this.baseUrl = baseUrl;
    this.images = new Map(); this.loading = false; this.fringe = null;
    this.reset(now());
  }
  reset(t) {
    this.mood = new PelunarMood(t);
    this.nextBlink = t + 4500 + Math.random() * 2700; this.blinkUntil = 0;
    this.gaze = { x: 0, y: 0 }; this.gazeKey = null; this.gazeKeyAt = -1e9; this.clickAt = -1e9;
    this.body = { shift: 0, shiftV: 0, tilt: 0, tiltV: 0, dive: 0, keyShift: 0, keyTilt: 0 };
    this.bob = 0; this.privacyKeyAt = -1e9;
    this.hands = { left: this.handRest('left'), right: this.handRest('right') };
    this.tail = { x: 0, y: 0, wag: 0, wag2: 0, slapAt: -1e9, releaseAt: -1e9, target: null, held: new Set(), squash: 0, phase: 0 };
    this.ripples = []; this.particles = [];
    this.layout = null;
  }
  get ready() { return this.images.has('idle'); }
  // Loads the sprites on first use; a sprite that fails leaves the character to fall back on idle.
  load() {
    if (this.loading || typeof Image !== 'function') return;
    this.loading = true;
    for (const name of PELUNAR_SPRITES) {
      const img = new Image();
      img.decoding = 'async';
      img.onload = () => {
        if (!this.loading || !(img.naturalWidth > 0)) return;
        this.images.set(name, img);
        if (name === 'idle') this.fringe = null;
        this.engine.wake('action');
      };
      img.onerror = () => {};
      img.src = `${this.baseUrl}notail_${name}.webp`;
    }
  }
  release() { this.images.clear(); this.fringe = null; this.loading = false; }

  // ----- geometry -----
  placement() { return placementFor(this.engine.layoutId); }
  geom(t = now()) {
    const p = this.placement();
    const fishing = this.pose() != null;
    const w = fishing ? FISHING_WIDTH : p.width; const h = w * SPRITE_H / SPRITE_W;
    const base = p.baseY + 2.2 * Math.sin(0.0034 * t) + 3.8 * this.bob + this.body.dive;
    return { w, h, base, px: p.x + this.body.shift, py: base - this.pivotUp(), tilt: this.body.tilt };
  }
  pivotUp() { return this.pose() ? FISHING_PIVOT_UP : PIVOT_UP; }
  // The fishing game's pose while it runs on the 2D cat, else null.
  pose() {
    const f = this.engine.fishingHook;
    return f ? fishingPose(f.phase, f.power) : null;
  }
  // A sprite point in stage coordinates.
  point(u, v, g = this.geom()) {
    const x = (u - 0.5) * g.w; const y = v * g.h - g.h + this.pivotUp();
    const c = Math.cos(g.tilt); const s = Math.sin(g.tilt);
    return { x: g.px + x * c - y * s, y: g.py + x * s + y * c };
  }
  anchor(name, g) { const [u, v] = ANCHORS[name]; return this.point(u, v, g); }
  handRest(side) {
    const sh = this.anchor(side === 'left' ? 'leftShoulder' : 'rightShoulder');
    return { x: sh.x + (side === 'left' ? -15 : 15), y: sh.y + 34, tx: sh.x, ty: sh.y + 34, at: -1e9, squash: 0, held: new Set() };
  }
  petted() { const s = this.engine.state; return Math.max(s.pet, s.chin) > 0.25 && !this.engine.privacy; }
  mousing(t) {
    const s = this.engine.state;
    return (s.buttons.size > 0 || t - s.mouseAt < 900) && !this.petted();
  }
  typing(t) { return t - this.mood.keys.at(-1) < 550 || this.hands.left.held.size + this.hands.right.held.size > 0; }

  // ----- input -----
  onKeyDown(key, target, { tail, synthetic, privacy, kb }) {
    const t = now();
    if (privacy) { this.bob = Math.min(0.65, this.bob + 0.42); this.privacyKeyAt = t; return; }
    if (synthetic) return;
    this.mood.key(t);
    this.gazeKey = target; this.gazeKeyAt = t;
    this.bob = Math.min(1.1, this.bob + 0.72);
    const f = clamp((target.x - kb.x) / (0.46 * kb.w), -1, 1);
    const p = this.placement();
    if (tail) {
      const tl = this.tail;
      tl.slapAt = t; tl.target = target; tl.held.add(key.id); tl.squash = 1;
      this.ripples.push({ x: target.x, y: target.y, r: 6, life: 1 }, { x: target.x, y: target.y, r: 2, life: 0.85 });
      for (let i = 0; i < 3; i += 1) this.particles.push({ kind: '💧', x: target.x + (i - 1) * 8, y: target.y - 6, vx: (i - 1) * 20, vy: -40, life: 1 });
      if (!this.mousing(t)) { const right = target.x > kb.x; this.body.keyTilt = right ? -0.075 : 0.055; this.body.keyShift = right ? -7 : 8; }
      return;
    }
    if (this.mousing(t)) {
      const h = this.hands.right;
      Object.assign(h, { tx: clamp(target.x, p.x + p.mouseShiftTyping - 10, p.x + p.mouseShiftTyping + 92), ty: Math.min(kb.y + 6, target.y), at: t, squash: 1 });
      h.held.add(key.id);
      return;
    }
    this.body.keyTilt = 0.095 * f; this.body.keyShift = f * p.typingShift;
    const side = target.x < kb.x - 2 ? 'left' : 'right';
    const h = this.hands[side];
    Object.assign(h, { tx: p.x + this.body.keyShift + clamp(0.78 * (target.x - p.x), -76, 76), ty: Math.min(kb.y + 10, target.y), at: t, squash: 1 });
    h.held.add(key.id);
  }
  onKeyUp(id) {
    for (const h of Object.values(this.hands)) h.held.delete(id);
    const tl = this.tail;
    if (tl.held.delete(id) && tl.held.size === 0) tl.releaseAt = now();
  }
  onMouseDown() { this.clickAt = now(); }
  onPrivacy(on) { if (on) { for (const h of Object.values(this.hands)) h.held.clear(); this.tail.held.clear(); this.ripples = []; } }

  // ----- per frame -----
  update(dt, t) {
    const e = this.engine; const s = e.state; const privacy = e.privacy;
    if (this.layout !== e.layoutId) { this.layout = e.layoutId; this.snapHands = true; }
    this.bob *= Math.exp(-12 * dt);
    const petted = this.petted();
    const pose = this.pose();
    const blush = this.mood.blush;
    this.mood.update(dt, t, { privacy, petted });
    // Fishing: the blush follows the game's mood, and the blinks come sooner and last longer.
    if (pose) this.mood.blush = blush + (fishingBlush(pose) - blush) * (1 - Math.exp(-3.2 * dt));
    if (t >= this.nextBlink) {
      this.blinkUntil = t + (pose ? 110 + Math.random() * 65 : 135);
      this.nextBlink = t + (pose ? 3200 + Math.random() * 2800 : 4500 + Math.random() * 2700);
    }
    if (pose) { this.bob *= Math.exp(-12 * dt); this.tail.held.clear(); this.tail.slapAt = -1e9; }
    if (petted && Math.random() < 0.06) this.emit(Math.random() < 0.5 ? '💙' : '💧');
    else if (this.mood.tier === 2 && Math.random() < 0.025) this.emit('💙');
    for (const p of this.particles) { p.x += p.vx * dt; p.y += p.vy * dt; p.life -= 0.022 * dt * 60; }
    this.particles = this.particles.filter((p) => p.life > 0);
    for (const r of this.ripples) { r.r += 58 * dt; r.life -= 2.2 * dt; }
    this.ripples = this.ripples.filter((r) => r.life > 0);
    this.updateBody(dt, t);
    this.updateGaze(dt, t);
    this.updateTail(dt, t);
    this.updateHands(dt, t);
  }
  emit(kind) {
    const c = this.anchor('crown');
    this.particles.push({ kind, x: c.x + (Math.random() - 0.5) * 40, y: c.y - 6, vx: (Math.random() - 0.5) * 16, vy: -28, life: 1 });
  }
  updateBody(dt, t) {
    const e = this.engine; const b = this.body; const p = this.placement();
    let shift = 0; let tilt = 0; let dive = null;
    const pose = this.pose();
    if (pose) tilt = 0.65 * pose.headTilt;  // shift and dive fade; the body leans with the head
    else if (e.peek > 0.08) tilt = 0.025 * Math.sin(0.0026 * t);
    else if (e.privacy) tilt = 0.032 * Math.sin(0.0042 * t) + (t - this.privacyKeyAt < 240 ? 0.024 * Math.sin(0.04 * t) : 0);
    else if (e.gamepad) { shift = 10 * e.pad.lx; tilt = 0.075 * e.pad.lx; dive = 10; }
    else if (this.mousing(t)) {
      const mx = e.state.lastMouse?.x ?? 0.5;
      shift = p.mouseShiftIdle + 12 * (mx - 0.5); tilt = -0.1; dive = 8;
    } else if (e.thinking) tilt = (0.085 + 0.026 * Math.sin(t / 1000 * 2.4));
    else if (this.typing(t)) { shift = b.keyShift; tilt = b.keyTilt; }
    b.dive = dive == null ? b.dive * Math.exp(-9 * dt) : approach(b.dive, dive, 10, dt);
    const steps = Math.max(1, Math.ceil(dt * 240)); const h = dt / steps;
    for (let i = 0; i < steps; i += 1) {
      b.shiftV += (160 * (shift - b.shift) - 18 * b.shiftV) * h; b.shift += b.shiftV * h;
      b.tiltV += (180 * (tilt - b.tilt) - 17 * b.tiltV) * h; b.tilt += b.tiltV * h;
    }
  }
  updateGaze(dt, t) {
    const e = this.engine; const s = e.state; const g = this.geom(t);
    let target = null;
    if (e.gamepad && t - e.pad.liveAt < 2500) {
      const l = this.hands.left; const r = this.hands.right;
      target = { x: (l.x + r.x) / 2 + 26 * e.pad.lx, y: (l.y + r.y) / 2 - 14 * e.pad.ly };
    } else if (this.gazeKey && (t - this.gazeKeyAt < 950 || this.hands.left.held.size + this.hands.right.held.size > 0) && this.clickAt <= this.gazeKeyAt) {
      target = this.gazeKey;
    } else if (s.buttons.size > 0 || this.mousing(t)) target = e.mousePos();
    else if (!e.privacy && !this.petted()) {
      const c = this.anchor('gaze', g);
      target = { x: c.x + s.gazeTarget.x * 90, y: c.y + s.gazeTarget.y * 110 };
    }
    let ex = 0; let ey = 0;
    const pose = this.pose();
    if (pose && !e.privacy) {
      ({ x: ex, y: ey } = fishingEyes(pose));
      target = true;
    } else if (target) {
      const c = this.anchor('gaze', g);
      const dx = target.x - c.x; const dy = target.y - c.y;
      const cs = Math.cos(-g.tilt); const sn = Math.sin(-g.tilt);
      ex = clamp((dx * cs - dy * sn) / 21, -4.6, 4.6); ey = clamp((dx * sn + dy * cs) / 29, -4.3, 4.3);
    }
    const k = target || e.thinking ? 20 : 8.5;
    this.gaze.x = approach(this.gaze.x, ex, k, dt); this.gaze.y = approach(this.gaze.y, ey, k, dt);
  }
  updateTail(dt, t) {
    const e = this.engine; const tl = this.tail; const heat = this.mood.heat; const petted = this.petted();
    const fishing = this.pose() ? fishingWag(this.pose()) : null;
    const speed = fishing ? fishing.speed : petted ? 15 : heat > 0.45 ? 14 : this.typing(t) ? 8.2 : 4.2;
    tl.wag += speed * dt; tl.wag2 += speed * 1.15 * dt;
    const amp = fishing ? fishing.amp : petted ? 0.34 : 0.16 + 0.16 * heat;
    const root = this.anchor('tailRoot');
    const w = e.getLogicalSize().width;
    const restX = clamp(w - 26 - root.x, 54, 86) + 9 * Math.sin(tl.wag); const restY = -36 + 7 * Math.cos(tl.wag2);
    const slapping = tl.held.size > 0 || t - tl.slapAt < 260;
    let phase;
    if (slapping) phase = Math.min(1, (t - tl.slapAt) / 65);
    else phase = Math.max(0, 1 - (t - Math.max(tl.slapAt + 260, tl.releaseAt)) / 220);
    tl.phase = approach(tl.phase, phase, 34, dt);
    const to = tl.target ? { x: tl.target.x - root.x, y: tl.target.y - root.y } : { x: restX, y: restY };
    const gx = restX + (to.x - restX) * tl.phase; const gy = restY + (to.y - restY) * tl.phase;
    tl.x = approach(tl.x, gx, 36, dt); tl.y = approach(tl.y, gy, 36, dt);
    tl.amp = amp;
    tl.squash *= Math.exp(-11 * dt);
  }
  updateHands(dt, t) {
    const e = this.engine; const s = e.state; const g = this.geom(t); const p = this.placement();
    const target = (side) => {
      const h = this.hands[side];
      if (e.privacy) {
        const a = this.anchor(side === 'left' ? 'leftEyeHand' : 'rightEyeHand', g);
        return { x: a.x + (side === 'left' ? 1 : -1) * 1.4 * Math.sin(0.008 * t), y: a.y };
      }
      const sh = this.anchor(side === 'left' ? 'leftShoulder' : 'rightShoulder', g);
      if (this.petted()) return { x: sh.x + (side === 'left' ? -14 : 14) + 5 * Math.sin(0.016 * t), y: sh.y + 4 };
      if (e.gamepad) { const pt = e.restPaw(side); return { x: pt.x, y: pt.y }; }
      if (side === 'left' && this.mousing(t)) { const m = e.mousePos(); return { x: m.x, y: m.y - 4 + (s.buttons.size ? 2.5 : 0) }; }
      if (t - h.at < 380 || h.held.size) return { x: h.tx, y: h.ty };
      const rest = { x: sh.x + (side === 'left' ? -15 : 15), y: sh.y + 34 };
      if (side === 'right' && e.thinking) { const c = this.anchor('chin', g); return { x: rest.x + (c.x - rest.x) * 0.8, y: rest.y + (c.y - rest.y) * 0.8 }; }
      return rest;
    };
    const reach = (side) => (e.gamepad ? 118 : this.mousing(t) ? (side === 'left' ? p.mouseReach : 86) : 72);
    for (const side of ['left', 'right']) {
      const h = this.hands[side]; const goal = target(side);
      const sh = this.anchor(side === 'left' ? 'leftShoulder' : 'rightShoulder', g);
      const d = Math.hypot(goal.x - sh.x, goal.y - sh.y); const max = reach(side);
      const gx = d > max ? sh.x + (goal.x - sh.x) * max / d : goal.x; const gy = d > max ? sh.y + (goal.y - sh.y) * max / d : goal.y;
      if (this.snapHands) { h.x = gx; h.y = gy; } else { h.x = approach(h.x, gx, 26, dt); h.y = approach(h.y, gy, 26, dt); }
      h.goal = { x: gx, y: gy };
      h.squash *= Math.exp(-14 * dt);
    }
    this.snapHands = false;
  }
  // Whether the character still moves (the engine keeps its frame rate up meanwhile).
  isMoving(t) {
    return this.particles.length > 0 || this.ripples.length > 0 || this.mood.heat > 0.01 || Math.abs(this.body.tiltV) > 1e-3
      || t - this.tail.slapAt < 700 || this.bob > 0.01;
  }
  spriteName(t) {
    const pose = this.pose();
    if (pose) return fishingSpriteFor(pose, { privacy: this.engine.privacy, blinking: t < this.blinkUntil });
    return spriteFor({ privacy: this.engine.privacy, petted: this.petted(), tier: this.mood.tier, blinking: t < this.blinkUntil });
  }

  // ----- drawing -----
  render(ctx, st, t) {
    const e = this.engine; const g = this.geom(t);
    const kb = st.kb;
    const peek = e.peek;
    const tailFade = 1 - clamp((peek - 0.05) / 0.3, 0, 1);
    if (tailFade > 0.01 && this.tail.phase <= 0.12) { ctx.save(); ctx.globalAlpha = tailFade; this.drawTail(ctx, t); ctx.restore(); }
    // The desk under the body, as the engine draws it.
    const deskAlpha = 1 - clamp(peek, 0, 1);
    if (deskAlpha > 0.01 && !e.fishingHook) {
      ctx.save(); ctx.globalAlpha = deskAlpha; ctx.translate(0, peek * 18);
      if (e.gamepad) e.drawGamepad(st);
      else { if (e.tablet) e.drawTablet(st); else if (e.trackpad) e.drawTrackpad(st); else if (e.mouseVisible) e.drawMouse(st, t); e.drawKeyboard(st); }
      if (!e.gamepad && e.privacyCover > 0.08) e.drawPrivacyCover(st, t);
      ctx.restore();
    }
    const name = this.spriteName(t);
    const img = this.images.get(name) ?? this.images.get('idle');
    ctx.save();
    if (peek < 0.05) { ctx.beginPath(); ctx.rect(-1000, -1000, 4000, kb.y - 0.36 * kb.h + 1000); ctx.clip(); }
    ctx.translate(g.px, g.py); ctx.rotate(g.tilt); ctx.scale(1 + 0.022 * this.bob, 1 - 0.018 * this.bob);
    if (img) ctx.drawImage(img, -g.w / 2, -g.h + this.pivotUp(), g.w, g.h);
    if (name === 'idle' && img === this.images.get('idle')) this.drawLiveEyes(ctx, g);
    this.drawBlush(ctx, g);
    ctx.restore();
    for (const r of this.ripples) {
      ctx.save(); ctx.globalAlpha = clamp(0.82 * r.life, 0, 1); ctx.strokeStyle = '#67d8ff'; ctx.lineWidth = 2.4;
      ctx.beginPath(); ctx.ellipse(r.x, r.y, r.r, r.r * 0.42, 0, 0, Math.PI * 2); ctx.stroke(); ctx.restore();
    }
    if (tailFade > 0.01 && this.tail.phase > 0.12) this.drawTail(ctx, t);
    this.drawArms(ctx, g);
    if (peek > 0.22) this.drawEdgeHands(ctx, t, st);
    ctx.save(); ctx.font = '14px sans-serif'; ctx.textAlign = 'center';
    for (const p of this.particles) { ctx.globalAlpha = clamp(p.life, 0, 1); ctx.fillText(p.kind, p.x, p.y); }
    ctx.restore();
    if (e.thinking && !e.privacy) e.drawThinking(t);
    if (!e.privacy && !e.gamepad && !e.fishingHook && peek < 0.4) { e.drawBubbles(st, t); e.drawBadges(st, t); }
  }
  // In the body's frame (pivot at the origin): sprite (u, v) to local units.
  local(u, v, g) { return { x: (u - 0.5) * g.w, y: v * g.h - g.h + this.pivotUp() }; }
  drawLiveEyes(ctx, g) {
    const len = Math.hypot(this.gaze.x / 4.6, this.gaze.y / 4.3);
    const alpha = clamp(len / 0.55, 0, 1);
    if (alpha < 0.02) return;
    const k = g.w / SPRITE_W;
    ctx.save(); ctx.globalAlpha = alpha;
    for (const u of [0.40, 0.58]) {
      const c = this.local(u, ANCHORS.gaze[1], g);
      ctx.fillStyle = '#fde7df';
      ctx.beginPath(); ctx.ellipse(c.x, c.y, 9 * k, 11 * k, 0, 0, Math.PI * 2); ctx.fill();
      ctx.fillStyle = '#1c2f66';
      ctx.beginPath(); ctx.ellipse(c.x + this.gaze.x * k, c.y + this.gaze.y * k, 6.2 * k, 8.4 * k, 0, 0, Math.PI * 2); ctx.fill();
      ctx.fillStyle = '#ffffff';
      ctx.beginPath(); ctx.arc(c.x + this.gaze.x * k + 2 * k, c.y + this.gaze.y * k - 3 * k, 1.8 * k, 0, Math.PI * 2); ctx.fill();
    }
    ctx.restore();
    const fringe = this.fringeCanvas();
    if (fringe) {
      const o = this.local(FRINGE_BOX.x / SPRITE_W, FRINGE_BOX.y / SPRITE_H, g);
      ctx.drawImage(fringe, o.x, o.y, FRINGE_BOX.w * k, FRINGE_BOX.h * k);
    }
  }
  // The hair over the eyes, cut once out of the idle sprite. A sprite that cannot be read back (a
  // tainted canvas) keeps its own fringe unredrawn.
  fringeCanvas() {
    if (this.fringe !== null) return this.fringe || null;
    const img = this.images.get('idle');
    this.fringe = false;
    if (!img || typeof document === 'undefined') return null;
    try {
      const c = document.createElement('canvas'); c.width = SPRITE_W; c.height = SPRITE_H;
      const cx = c.getContext('2d');
      cx.drawImage(img, 0, 0, SPRITE_W, SPRITE_H);
      const { x, y, w, h } = FRINGE_BOX;
      const data = cx.getImageData(x, y, w, h);
      const px = data.data;
      for (let j = 0; j < h; j += 1) {
        for (let i = 0; i < w; i += 1) {
          const o = (j * w + i) * 4;
          if (!isFringeHair(x + i, y + j, px[o], px[o + 1], px[o + 2], px[o + 3])) px[o + 3] = 0;
        }
      }
      const out = document.createElement('canvas'); out.width = w; out.height = h;
      out.getContext('2d').putImageData(data, 0, 0);
      this.fringe = out;
    } catch { this.fringe = false; }
    return this.fringe || null;
  }
  drawBlush(ctx, g) {
    const b = this.mood.blush;
    if (b < 0.02) return;
    const k = g.w / SPRITE_W;
    for (const du of [-0.128, 0.116]) {
      const c = this.local(0.5 + du, 0.562, g);
      const rx = (11.5 + 4.5 * b) * k; const ry = (6.2 + 2.2 * b) * k;
      ctx.save(); ctx.translate(c.x, c.y); ctx.scale(1, ry / rx);
      const grad = ctx.createRadialGradient(0, 0, 0, 0, 0, rx);
      grad.addColorStop(0, `rgba(255, 110, 148, ${0.46 * b})`);
      grad.addColorStop(0.55, `rgba(255, 138, 170, ${0.22 * b})`);
      grad.addColorStop(1, 'rgba(255, 140, 170, 0)');
      ctx.fillStyle = grad; ctx.beginPath(); ctx.arc(0, 0, rx, 0, Math.PI * 2); ctx.fill();
      ctx.restore();
      if (b > 0.52) {
        ctx.save(); ctx.strokeStyle = `rgba(226, 84, 122, ${0.6 * b})`; ctx.lineWidth = 1.2 * k; ctx.lineCap = 'round';
        for (let i = -1; i <= 1; i += 1) { ctx.beginPath(); ctx.moveTo(c.x + i * 5 * k - 2 * k, c.y - 2 * k); ctx.lineTo(c.x + i * 5 * k + 1 * k, c.y - 6 * k); ctx.stroke(); }
        ctx.restore();
      }
    }
  }
  drawTail(ctx, t) {
    const tl = this.tail; const root = this.anchor('tailRoot');
    const end = { x: root.x + tl.x, y: root.y + tl.y };
    const ctrl = { x: root.x + tl.x * 0.35, y: root.y + tl.y * 0.1 + 18 };
    const n = 14; const left = []; const right = [];
    for (let i = 0; i <= n; i += 1) {
      const u = i / n;
      const x = (1 - u) ** 2 * root.x + 2 * (1 - u) * u * ctrl.x + u * u * end.x;
      const y = (1 - u) ** 2 * root.y + 2 * (1 - u) * u * ctrl.y + u * u * end.y;
      const dx = 2 * (1 - u) * (ctrl.x - root.x) + 2 * u * (end.x - ctrl.x); const dy = 2 * (1 - u) * (ctrl.y - root.y) + 2 * u * (end.y - ctrl.y);
      const l = Math.hypot(dx, dy) || 1;
      const r = (u < 0.2 ? 10 - (10 - 7.2) * (u / 0.2) : 7.2) * (1 - 0.56 * u);
      left.push([x - dy / l * r, y + dx / l * r]); right.push([x + dy / l * r, y - dx / l * r]);
    }
    if (tl.phase > 0.3) {
      ctx.save(); ctx.fillStyle = 'rgba(10, 20, 50, 0.18)'; ctx.beginPath(); ctx.ellipse(end.x, end.y + 8, 20, 5, 0, 0, Math.PI * 2); ctx.fill(); ctx.restore();
    }
    const grad = ctx.createLinearGradient(root.x, root.y, end.x, end.y);
    grad.addColorStop(0, 'rgba(24, 34, 68, 0.92)'); grad.addColorStop(0.35, '#1d3269'); grad.addColorStop(0.7, '#2957a4'); grad.addColorStop(1, '#52b2eb');
    ctx.save();
    ctx.beginPath(); ctx.moveTo(left[0][0], left[0][1]);
    for (const [x, y] of left) ctx.lineTo(x, y);
    for (const [x, y] of right.reverse()) ctx.lineTo(x, y);
    ctx.closePath(); ctx.fillStyle = grad; ctx.fill(); ctx.strokeStyle = '#16203d'; ctx.lineWidth = 2.4; ctx.stroke();
    ctx.beginPath(); ctx.moveTo(root.x, root.y); ctx.quadraticCurveTo(ctrl.x, ctrl.y, end.x, end.y);
    ctx.strokeStyle = 'rgba(170, 232, 255, 0.48)'; ctx.lineWidth = 1.4; ctx.stroke();
    // The fluke, turned along the tail's end plus the wag.
    const ang = Math.atan2(end.y - ctrl.y, end.x - ctrl.x) + tl.amp * Math.sin(tl.wag);
    const sc = 1.05 + 0.1 * tl.phase;
    ctx.translate(end.x, end.y); ctx.rotate(ang); ctx.scale(sc * (1 + 0.16 * tl.squash), sc * (1 - 0.1 * tl.squash));
    const fg = ctx.createRadialGradient(2, 0, 1, 2, 0, 20);
    fg.addColorStop(0, '#96ecff'); fg.addColorStop(0.35, '#4ba8e6'); fg.addColorStop(0.7, '#26539e'); fg.addColorStop(1, '#182f68');
    ctx.beginPath();
    ctx.moveTo(-2, 0); ctx.bezierCurveTo(4, -6, 14, -20, 22, -16); ctx.quadraticCurveTo(14, -6, 10, 0);
    ctx.quadraticCurveTo(14, 6, 22, 16); ctx.bezierCurveTo(14, 20, 4, 6, -2, 0); ctx.closePath();
    ctx.fillStyle = fg; ctx.fill(); ctx.strokeStyle = '#16203d'; ctx.lineWidth = 2; ctx.stroke();
    ctx.restore();
  }
  drawArms(ctx, g) {
    for (const side of ['left', 'right']) {
      const h = this.hands[side]; const sh = this.anchor(side === 'left' ? 'leftShoulder' : 'rightShoulder', g);
      ctx.save(); ctx.lineCap = 'round';
      ctx.strokeStyle = '#1d3269'; ctx.lineWidth = 15; ctx.beginPath(); ctx.moveTo(sh.x, sh.y); ctx.lineTo(h.x, h.y); ctx.stroke();
      ctx.strokeStyle = '#2957a4'; ctx.lineWidth = 11; ctx.beginPath(); ctx.moveTo(sh.x, sh.y); ctx.lineTo(h.x, h.y); ctx.stroke();
      ctx.fillStyle = '#fde7df'; ctx.strokeStyle = '#4c292e'; ctx.lineWidth = 1.6;
      ctx.beginPath(); ctx.ellipse(h.x, h.y, 8 * (1 + 0.12 * h.squash), 7 * (1 - 0.12 * h.squash), 0, 0, Math.PI * 2); ctx.fill(); ctx.stroke();
      ctx.restore();
    }
  }
  drawEdgeHands(ctx, t, st) {
    const e = this.engine; const a = clamp((e.peek - 0.22) / 0.38, 0, 1);
    const side = e.peekSide(); const x = side === 'left' ? 8 : e.getLogicalSize().width - 8; const cy = st.base - 80;
    ctx.save(); ctx.globalAlpha = a;
    for (const dy of [-72, 72]) {
      const y = cy + dy + 3 * Math.sin(t / 300 + dy);
      ctx.fillStyle = '#2957a4'; ctx.beginPath(); ctx.ellipse(x, y, 12, 8, 0, 0, Math.PI * 2); ctx.fill();
      ctx.fillStyle = '#fde7df'; ctx.beginPath(); ctx.ellipse(x + (side === 'left' ? 8 : -8), y, 7, 6, 0, 0, Math.PI * 2); ctx.fill();
    }
    ctx.restore();
  }
}
