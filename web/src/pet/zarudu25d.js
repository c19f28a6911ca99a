// The pet page's 2.5D renderer: the stored choice {enabled, skinId, kbTheme}, the built-in skins
// (templates and the curated list), and the bridge that steps the cat's state each animation frame
// and draws it on its own canvas above the 2D canvas (which stays underneath as the pointer surface).
import { builtinSkinList, KB_THEMES, DEFAULT_KB_THEME } from '../zarudu/spec.js';
import { ZunoRenderer as R } from '../zarudu/renderer.js';

export const ZARUDU_KEY = 'tovuna_zarudu25d_v2';
export const CURATED_URL = '/zarudu/skins.json';
const MAX_CURATED_BYTES = 4 * 1024 * 1024;
const SLEEP_AFTER_MS = 28000;
export const REST_MS = 90;
export const SLEEP_MS = 400;

export function readZaruduConfig(storage) {
  let raw = null;
  try { raw = JSON.parse(storage?.getItem(ZARUDU_KEY) ?? 'null'); } catch { raw = null; }
  return normalizeZaruduConfig(raw);
}
export function normalizeZaruduConfig(raw) {
  const o = raw && typeof raw === 'object' ? raw : {};
  return { enabled: o.enabled === true, skinId: typeof o.skinId === 'string' && o.skinId && o.skinId.length <= 64 ? o.skinId : 'black',
    kbTheme: KB_THEMES.includes(o.kbTheme) ? o.kbTheme : DEFAULT_KB_THEME };
}

// Keyboard codes of the vk numbers the native input reports, for the caps the scene draws.
function capForVk(vk) {
  if (vk >= 65 && vk <= 90) return String.fromCharCode(vk);
  return ({ 13: 'Enter', 32: 'Space', 8: 'Backspace', 188: ',' })[vk] ?? 'Space';
}
const CAP_FOR_GRID = (col, row) => R.KEY_ROWS[row]?.[col] ?? 'Space';

export class Zarudu25D {
  // hooks: {fetch, now, raf, caf, onPurr(level), visible()}.
  constructor(doc, stage, hooks = {}) {
    this.doc = doc;
    this.hooks = hooks;
    this.now = hooks.now ?? (() => performance.now());
    this.skins = builtinSkinList([]);
    this.config = normalizeZaruduConfig(null);
    this.skin = null; this.skinEntry = null;
    this.state = R.createDefaultState();
    this.running = false; this.frame = 0; this.last = 0;
    this.sleeping = false; this.privacy = false;
    this.purring = false;
    this.canvas = doc.createElement('canvas');
    this.canvas.id = 'pet-canvas-25d';
    this.canvas.className = 'pet-canvas pet-canvas-25d';
    Object.assign(this.canvas.style, { position: 'absolute', left: '50%', top: '50%', transform: 'translate(-50%, -50%)', pointerEvents: 'none',
      display: 'none' });
    // Frames drawn (the hit-box reporter reads the painted cells again after each) and its hook.
    this.paints = 0;
    this.onAfterRender = null;
    stage.appendChild(this.canvas);
    this.chooseSkin();
    this.input = this.inputFacade();
    // A page shown again draws again (no frame is asked for while it is hidden).
    doc.addEventListener?.('visibilitychange', () => { if (doc.visibilityState !== 'hidden') this.schedule(); });
  }

  // The curated list, fetched once: its entries replace templates of the same id.
  async loadCurated() {
    const f = this.hooks.fetch ?? globalThis.fetch;
    if (!f) return;
    try {
      const res = await f(CURATED_URL);
      if (!res.ok) return;
      const text = await res.text();
      if (text.length > MAX_CURATED_BYTES) return;
      const list = JSON.parse(text);
      if (Array.isArray(list)) { this.skins = builtinSkinList(list); this.chooseSkin(); }
    } catch { /* the templates stay */ }
  }
  applyConfig(config) {
    this.config = normalizeZaruduConfig(config);
    this.chooseSkin();
  }
  // The chosen skin, else "black", else any skin there is.
  chooseSkin() {
    const e = this.skins.find((s) => s.id === this.config.skinId) ?? this.skins.find((s) => s.id === 'black') ?? this.skins[0] ?? null;
    if (e === this.skinEntry) return;
    this.skinEntry = e;
    this.skin = e ? { ...e.skin, images: { decorations: [], textures: {} } } : null;
    if (this.skin && (this.skin.decorations.length || Object.keys(this.skin.partTextures).length)) {
      const skin = this.skin;
      Promise.all([R.preloadDecorations(skin.decorations), R.preloadPartTextures(skin.partTextures)]).then(([decorations, textures]) => {
        skin.images = { decorations, textures };
      }, () => {});
    }
  }
  get kbTheme() { return KB_THEMES.includes(this.config.kbTheme) ? this.config.kbTheme : (this.skinEntry?.kbTheme ?? DEFAULT_KB_THEME); }

  start() {
    if (this.running) return;
    this.running = true;
    this.canvas.style.display = 'block';
    this.state.lastActivity = this.now();
    this.last = this.now();
    this.schedule();
  }
  stop() {
    this.running = false;
    this.canvas.style.display = 'none';
    (this.hooks.caf ?? globalThis.cancelAnimationFrame)?.(this.frame);
    clearTimeout(this.restTimer); this.restTimer = 0;
    this.frame = 0;
    if (this.purring) { this.purring = false; this.hooks.onPurr?.(0); }
  }
  // Every display frame while something moves; a resting cat (only breathing, blinking and the
  // tail's sway) at REST_MS, asleep at SLEEP_MS: an idle pet wakes the page rarely.
  schedule(delay = 0) {
    if (!this.running || this.frame) return;
    if (delay > 0) {
      if (this.restTimer) return;
      this.restTimer = setTimeout(() => { this.restTimer = 0; this.schedule(); }, delay);
      return;
    }
    clearTimeout(this.restTimer); this.restTimer = 0;
    this.frame = (this.hooks.raf ?? globalThis.requestAnimationFrame)((t) => { this.frame = 0; this.tick(t); });
  }
  // How long until the next frame is worth drawing.
  nextDelay(t) {
    const s = this.state;
    const moving = Math.abs(s.yawV) + Math.abs(s.pitchV) + Math.abs(s.gazeVX) + Math.abs(s.gazeVY) + Math.abs(s.bodyTiltV) + Math.abs(s.headTiltV) > 0.02
      || Math.abs(s.yaw - (s.aimYaw ?? 0)) > 0.01 || Math.abs(s.pitch - (s.aimPitch ?? 0)) > 0.01;
    const busy = moving || s.mode === 'typing' || s.mode === 'drag' || s.caps.size > 0 || s.headPet > 0 || s.bodyPet > 0 || s.hunt > 0
      || s.shake > 0 || (s.mood !== null && s.mood !== 'sleep') || s.blinkPhase !== null || s.earTwitch > 0 || s.tailFlick > 0 || s.pawLeft > 0 || s.pawRight > 0
      || t - s.lastActivity < 1500 || (s.mode === 'sleep' && s.sleepiness < 1);
    if (busy) return 0;
    return s.mode === 'sleep' ? SLEEP_MS : REST_MS;
  }
  setDisplaySleeping(on) { this.sleeping = on === true; if (!this.sleeping) this.schedule(); }
  setPrivacyMode(on) { this.privacy = on === true; }

  // One animation frame: the state stepped by the elapsed time (1..50 ms), then drawn, unless the
  // display sleeps, the page is hidden or no skin is chosen.
  tick(t = this.now()) {
    if (!this.running) return;
    const dt = Math.min(50, Math.max(1, t - this.last)) / 1000;
    this.last = t;
    const visible = this.hooks.visible ? this.hooks.visible() : true;
    if (this.sleeping || !visible || !this.skin) return;
    this.step(dt, t);
    this.draw();
    this.schedule(this.nextDelay(t));
  }
  step(dt, t) {
    const s = this.state; const skin = this.skin;
    s.t = t;
    s.headPet = Math.max(0, s.headPet - 0.52 * dt); s.bodyPet = Math.max(0, s.bodyPet - 0.52 * dt);
    s.hunt = Math.max(0, s.hunt - 0.72 * dt); s.shake = Math.max(0, s.shake - 0.78 * dt);
    if (s.mood && t >= s.moodUntil) s.mood = null;
    if (s.mood === 'happy') s.headPet = Math.max(s.headPet, 0.92);
    if (s.mood === 'hunt') s.hunt = 1;
    for (const cap of s.held) s.caps.set(cap, 1);
    // Ears and eyes.
    // A sleeping cat keeps its ears still.
    if (t >= s.earTwitchAt) {
      if (s.mode !== 'sleep') s.earTwitch = 1;
      s.earTwitchAt = t + 2400 + Math.random() * 4200;
    }
    s.earTwitch = Math.max(0, s.earTwitch - dt * 5);
    const awake = s.mode !== 'sleep';
    if (s.blinkPhase === null && awake && s.headPet < 0.2 && t >= s.blinkAt) s.blinkPhase = t;
    if (s.blinkPhase !== null) {
      const e = t - s.blinkPhase;
      s.blink = e < 80 ? e / 80 : e < 170 ? 1 - (e - 80) / 90 : 0;
      if (e >= 170) { s.blinkPhase = null; s.blinkAt = t + 2600 + Math.random() * 2400; }
    }
    // Mode.
    const idleFor = t - s.lastActivity;
    let mode = 'idle';
    if (this.privacy) mode = 'sleep';
    else if (s.dragging) mode = 'drag';
    else if (s.held.size || t - s.lastKeyAt < 220) mode = 'typing';
    else if (idleFor > SLEEP_AFTER_MS || s.mood === 'sleep') mode = 'sleep';
    s.mode = mode;
    s.sleepiness = mode === 'sleep' ? Math.min(1, s.sleepiness + dt / 3) : Math.max(0, s.sleepiness - dt * 2);
    // Springs, each in two half steps.
    const spring = (pos, vel, target, k, d, h) => { const a = k * (target - s[pos]) - d * s[vel]; s[vel] += a * h; s[pos] += s[vel] * h; };
    const ty = mode === 'sleep' ? 0 : Math.max(-R.RIG.maxYaw, Math.min(R.RIG.maxYaw, s.targetYaw));
    const tp = mode === 'sleep' ? 0.4 : Math.max(-1, Math.min(1, s.targetPitch));
    s.aimYaw = ty; s.aimPitch = tp;
    for (let i = 0; i < 2; i += 1) {
      const h = dt / 2;
      spring('yaw', 'yawV', ty, 88 + 75 * s.hunt, 14.5 + 4.5 * s.hunt, h);
      spring('pitch', 'pitchV', tp, 88 + 75 * s.hunt, 14.5 + 4.5 * s.hunt, h);
      spring('bodyTilt', 'bodyTiltV', s.dragging ? Math.max(-1, Math.min(1, s.dragVx * 0.1)) : 0, 90, 14, h);
      spring('headTilt', 'headTiltV', s.mood === 'happy' ? 0.4 : 0, 130, 16, h);
      spring('gazeX', 'gazeVX', ty, 210 + 80 * s.hunt, 21, h);
      spring('gazeY', 'gazeVY', tp, 210 + 80 * s.hunt, 21, h);
    }
    R.stepPhysicsExtras(s, skin, mode, dt);
    // Purr while the head is petted.
    if (s.headPet > 0.25) { this.purring = true; this.hooks.onPurr?.(Math.min(0.75, 0.7 * s.headPet)); }
    else if (this.purring) { this.purring = false; this.hooks.onPurr?.(0); }
  }
  draw() {
    const c = this.canvas;
    this.fit();
    const ratio = Math.min(3, Math.max(2, globalThis.devicePixelRatio || 1));
    const w = Math.round(R.RIG.width * ratio); const h = Math.round(R.RIG.height * ratio);
    if (c.width !== w || c.height !== h) { c.width = w; c.height = h; }
    const ctx = c.getContext('2d');
    if (!ctx) return;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    R.drawScene(ctx, this.skin, this.state, { kbTheme: this.kbTheme, eyeTheme: this.skinEntry?.eyeTheme, whiteOutline: true, eyeScale: 1.12 });
    this.paints += 1;
    this.hooks.onFrame?.();
    this.onAfterRender?.();
  }
  // The scene as large as the stage allows, its proportions kept.
  fit() {
    const r = this.canvas.parentElement?.getBoundingClientRect?.();
    if (!r || !r.width || !r.height) return;
    const k = Math.min(r.width / R.RIG.width, r.height / R.RIG.height);
    const w = `${Math.floor(R.RIG.width * k)}px`; const h = `${Math.floor(R.RIG.height * k)}px`;
    if (this.canvas.style.width !== w) this.canvas.style.width = w;
    if (this.canvas.style.height !== h) this.canvas.style.height = h;
  }
  // The painted pixels, for the window's clickable area.
  maskPixels() {
    const c = this.canvas;
    if (!c.width || !c.height) return null;
    const data = c.getContext('2d')?.getImageData(0, 0, c.width, c.height).data;
    return data ? { data, width: c.width, height: c.height } : null;
  }
  wakeUp() { this.state.lastActivity = this.now(); this.schedule(); }
  // A change that does not count as the user's activity (the cat does not wake from it).
  redraw() { this.schedule(); }

  // ----- input -----
  onKeyDown(vk, repeat) {
    if (repeat) return;
    const cap = capForVk(Number(vk));
    this.state.held.add(cap);
    this.state.t = this.now();
    R.triggerKeyTap(this.state, this.skin, cap);
    this.wakeUp();
  }
  onKeyUp(vk) { this.state.held.delete(capForVk(Number(vk))); }
  onMouseDown(button) {
    this.state.t = this.now();
    R.triggerMouseClick(this.state, this.skin, button === 'right');
    this.wakeUp();
  }
  // Screen-normalised pointer: head turn, and hunting on fast moves.
  onGlobalMouseMove(nx, ny) {
    const x = Number(nx); const y = Number(ny);
    if (!Number.isFinite(x) || !Number.isFinite(y)) return;
    const s = this.state; const t = this.now();
    s.targetYaw = Math.max(-1, Math.min(1, (x - 0.5) * 2.1));
    s.targetPitch = Math.max(-1, Math.min(1, (y - 0.5) * 1.9 * 0.85));
    if (this.lastMove && t - this.lastMove.t <= 130 && t > this.lastMove.t) {
      const speed = Math.hypot(x - this.lastMove.x, y - this.lastMove.y) / ((t - this.lastMove.t) / 1000);
      if (speed > 1.85) { const add = (speed - 1.5) * 0.24; s.hunt = Math.min(1, s.hunt + add); s.shake = Math.min(1, s.shake + add); }
      if (speed > 0.9) s.tailFlick = 1;
    }
    this.lastMove = { x, y, t };
    this.wakeUp();
  }
  // Window-relative pointer with gaze relative to the window.
  onWindowCursor(relX, relY, overCat) {
    const x = Number(relX); const y = Number(relY);
    if (!Number.isFinite(x) || !Number.isFinite(y)) return;
    const s = this.state;
    s.targetYaw = Math.tanh((x - 0.5) / 2.2); s.targetPitch = Math.tanh((y - 0.42) / 1.9);
    this.redraw();
    if (overCat) {
      const moved = this.lastCursor ? Math.hypot(x - this.lastCursor.x, y - this.lastCursor.y) : 0;
      if (moved > 0.008) {
        const zone = R.hitTestCat(this.toScene(x, y, true), this.skin, s);
        if (zone === 'head') s.headPet = Math.min(1, s.headPet + 0.18);
        else if (zone === 'body') s.bodyPet = Math.min(1, s.bodyPet + 0.12);
      }
    }
    this.lastCursor = { x, y };
  }
  // A point of the page (CSS px; or window-normalised with `normalised`) in scene coordinates.
  toScene(x, y, normalised = false) {
    const r = this.canvas.getBoundingClientRect();
    if (!r.width || !r.height) return { x: NaN, y: NaN };
    const w = this.doc.defaultView ?? globalThis;
    const px = normalised ? x * w.innerWidth : x; const py = normalised ? y * w.innerHeight : y;
    return { x: ((px - r.left) / r.width) * R.RIG.width, y: ((py - r.top) / r.height) * R.RIG.height };
  }
  // A click at a page point: "head", "body", "mouse", "key" or "boop".
  onCanvasClick(x, y) {
    const s = this.state; const t = this.now(); s.t = t; s.lastActivity = t;
    const p = this.toScene(x, y);
    const zone = R.hitTestCat(p, this.skin, s);
    this.wakeUp();
    if (zone === 'head') { s.headPet = 1; this.mood('happy', 1800); return 'head'; }
    if (zone === 'body') { s.bodyPet = 1; this.mood('happy', 1400); return 'body'; }
    if (p.y > R.RIG.clickLine && p.x < 78) { R.triggerMouseClick(s, this.skin, false); return 'mouse'; }
    if (p.y > R.RIG.clickLine) {
      const kb = R.RIG.keyboard;
      const col = Math.max(0, Math.min(9, Math.floor(((p.x - kb.x) / kb.w) * 10)));
      const row = Math.max(0, Math.min(2, Math.floor(((p.y - kb.y) / kb.h) * 3)));
      R.triggerKeyTap(s, this.skin, CAP_FOR_GRID(col, row));
      return 'key';
    }
    s.hunt = Math.max(s.hunt, 0.78); s.earTwitch = 1;
    return 'boop';
  }
  mood(kind, ms) { this.state.mood = kind; this.state.moodUntil = this.now() + ms; this.wakeUp(); }
  setDragging(on, vx = 0) { this.state.dragging = on === true; this.state.dragVx = Number(vx) || 0; this.wakeUp(); }
  updateDragVelocity(vx) { this.state.dragVx = Number(vx) || 0; }
  playFriendInteraction(kind) {
    if (kind === 'offer') { this.mood('hunt', 550); setTimeout(() => { this.mood('happy', 3800); this.state.tailFlick = 1; }, 550); }
    else if (kind === 'highfive') this.triggerChinScratchDemo();
    else { this.callCatByName(); this.mood('happy', 3200); }
  }
  // Pet interactions of other windows; it draws "drag", "callName" and "pet" itself.
  handlePetEvent(p) {
    if (!p || typeof p !== 'object') return;
    if (p.kind === 'drag') this.setDragging(p.active === true, p.vx);
    else if (p.kind === 'callName') this.callCatByName();
    else if (p.kind === 'pet') { this.state.headPet = Math.min(1, this.state.headPet + 0.3); this.wakeUp(); }
    else if (p.kind === 'tap') { if (p.zone === 'head') this.mood('happy', 1800); else this.state.hunt = 0.78; this.wakeUp(); }
  }
  callCatByName() { this.state.targetYaw = 0; this.state.targetPitch = -0.2; this.state.earTwitch = 1; this.wakeUp(); }
  triggerHappyDemo() { this.mood('happy', 1800); }
  triggerChinScratchDemo() { this.state.headPet = 1; this.mood('happy', 3400); }
  triggerCrossDemo() { this.state.hunt = 0; this.state.shake = 1; this.wakeUp(); }
  triggerBoopDemo() { this.state.hunt = 0.78; this.state.earTwitch = 1; this.wakeUp(); }
  triggerDizzyDemo() { this.state.shake = 1; this.state.yawV = 6; this.wakeUp(); }
  triggerSleepDemo() { this.mood('sleep', 8000); }
  triggerCuriousDemo() { this.state.targetPitch = -0.3; this.state.earTwitch = 1; this.wakeUp(); }
  triggerWakeDemo() { this.state.mood = null; this.state.lastActivity = this.now(); this.state.sleepiness = 0; this.wakeUp(); }

  // What the page's input road calls on the cat while this renderer draws: keys, the pointer and
  // taps go here; clicks on drawn keys, name tags and peek edges do not apply.
  inputFacade() {
    const self = this;
    const none = () => null;
    return {
      onKeyDown: (vk, repeat) => self.onKeyDown(vk, repeat), onKeyUp: (vk) => self.onKeyUp(vk),
      onMouseDown: (button) => self.onMouseDown(button), onMouseUp: () => {}, onMouseWheel: () => {}, onTrackpad: () => {},
      onPrivacyTyping: () => {}, onGlobalMouseMove: (nx, ny) => self.onGlobalMouseMove(nx, ny),
      onWindowCursor: (nx, ny, over) => self.onWindowCursor(nx, ny, over),
      updateDragVelocity: (vx) => self.updateDragVelocity(vx), setDragging: (on) => self.setDragging(on),
      setPeekPreview: () => {}, setPeekEdge: () => {}, getPeekEdge: () => 'none',
      hitTestKeyAtClientPoint: none, hitTestNameTagAtClientPoint: () => false,
      hitTestCatZoneAtClientPoint: (x, y) => R.hitTestCat(self.toScene(x, y), self.skin, self.state),
      onCatTapAtClientPoint: (x, y) => self.onCanvasClick(x, y), callCatByName: () => self.callCatByName(),
    };
  }
}
