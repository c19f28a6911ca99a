// EngineCore: what every pet engine shares, the cat's state and how input moves it. It owns the frame
// loop and its pacing, the stage geometry, the appearance settings, input, interaction, hit tests and the
// per-frame update; an engine built on it supplies render(t), which the loop calls once per frame.
// Single-threaded: animation frames and timers only. Coordinates are logical stage units unless a
// name says "client" (CSS pixels of the canvas box) or "px" (canvas pixels).
import { getLayout, normalizeLayout, keyForVk, bubbleForVk, drawnCentreU, drawnRowY, pawForKey, isEdgeTailKey,
  DEFAULT_TAIL_KEYS } from './layouts.js';
import { resolveLook, clampNumber } from './look.js';
import { BUILTIN_CATS, TAG_MATERIALS, TAG_STRAPS, TAG_SIZES, normalizeTagName } from './catNameTag.js';
import { TrackpadModel } from './trackpad.js';
import { pacingTier, frameInterval, clampStep, HIBERNATE_AFTER_MS, QUIET_WAIT_MAX_MS } from './pacing.js';
import { PlazaSprite2D } from './sprite2d.js';
import { Pelunar2D } from './pelunar.js';
import { PelunarChibi2D } from './pelunarChibi.js';
import { KEYCAPS, STAGES, SPRITE_DESK, CAT_HEIGHT, BADGES, GAMEPAD_LEFT, GAMEPAD_RIGHT, ACTS_LONG, ACTS_SHORT, ACT_MS,
  now, clamp, finite, approach, rand, rotateAbout, inEllipse, distToSegment } from './engineShared.js';

export class EngineCore {
  constructor(canvas, options = {}) {
    // An engine that draws through WebGL brings its own context (options.webgl).
    const ctx = options.webgl ? null : canvas?.getContext?.('2d');
    if (!ctx && !options.webgl) throw new Error('Could not initialize 2D canvas context');
    this.canvas = canvas;
    this.ctx = ctx;
    this.embedded = options.embedded === true;
    this.allowDeepSleepFreeze = options.allowDeepSleepFreeze ?? !this.embedded;
    this.showKeyBubbles = true;
    this.onDeepSleep = null;
    this.onInteractionSync = null;
    this.onTreatUpdate = null;
    this.onAfterRender = null;
    // One-shot callbacks for the next drawn frame, apart from onAfterRender, which one owner replaces.
    this.afterNextRender = [];
    this.onPurr = null;
    this.gradients = new Map();
    this.tailPicker = null; // {selection, hover} while the tail key picker is open
    this.running = false;
    this.frameHandle = 0;
    this.timerHandle = 0;
    this.afterTimer = false; // the coming animation frame ends a timer's wait
    this.hibernating = false;
    this.displaySleeping = false;
    this.gameActive = false;
    this.fpsCap = 0;
    this.renderScale = 1;
    this.chromaKey = '';
    this.frameMs = 1000 / 60;
    this.fastHits = 0;
    this.frames = 0;
    // Frames that changed the canvas (a resting frame whose picture is the last one's paints nothing).
    this.paints = 0;
    this.shownRest = null; // set by the engine while the canvas shows its kept copy of a resting frame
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
    this.trackpadModel = new TrackpadModel();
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
      // A sleep frame that will repeat the picture on the canvas draws nothing, so it needs no
      // animation frame either: asking for one has the engine run a rendering update (and its
      // messages to the UI process) for an unchanged page. It runs from its timer alone. Nor is
      // the tier's interval worth waking for then: the picture stays as it is until an event
      // (which wakes the loop) or hibernation, so the timer waits for that, within a cap.
      const t = now();
      const quiet = this.restWillRepeat(t);
      this.timerHandle = setTimeout(() => {
        this.timerHandle = 0; this.afterTimer = true;
        if (quiet && this.restWillRepeat(now())) this.tick(this.lastRawFrame); else this.schedule(0);
      }, quiet ? this.quietWait(t, delayMs) : delayMs - 6);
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
    // The timer of a long wait ends 6 ms early so that the frame after it lands on time; that frame
    // is drawn, not skipped for a second animation frame a few ms later.
    const early = this.afterTimer ? 8 : 2;
    this.afterTimer = false;
    if (since < interval - early) { this.schedule(interval - since); return; }
    const dt = clampStep(this.lastRender ? since : 16.7, tier) / 1000;
    this.lastRender = t;
    this.lastTier = tier;
    this.update(dt, t);
    this.render(t);
    this.frames += 1;
    this.onAfterRender?.();
    if (this.afterNextRender.length) for (const fn of this.afterNextRender.splice(0)) fn();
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
  // The sleeping cat's next frame leaves the canvas as it is: the canvas shows the kept copy alone
  // and no z is afloat or due. (A frame that turns out to change something draws all the same.)
  restWillRepeat(t) {
    return Boolean(this.shownRest) && this.lastTier === 'sleep' && !this.state.particles.length && !this.zsMayFloat(t);
  }
  // How long a loop whose rest repeats waits: until hibernation falls due, at most the cap, never
  // less than the tier's own interval.
  quietWait(t, delayMs) {
    let wait = QUIET_WAIT_MAX_MS;
    if (this.allowDeepSleepFreeze && this.sleepTierSince != null) wait = Math.min(wait, this.sleepTierSince + HIBERNATE_AFTER_MS - t);
    return Math.max(delayMs, wait);
  }
  // Whether z's float up from the sleeping cat: while it falls asleep and in its first minute in
  // the sleep tier.
  zsMayFloat(t) {
    return this.state.sleep > 0.9 && (this.lastTier !== 'sleep' || (this.sleepTierSince != null && t - this.sleepTierSince < 60000));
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
      || Math.abs(this.privacyCover - (this.privacy ? 1 : 0)) > 0.01 || this.treatScene?.active === true
      || this.pelunar?.isMoving(t) === true || (this.chibiShown() && this.chibi.isMoving(t));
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
  // The pictures an engine keeps between frames are its own; the core only says when they are stale:
  // all of them (dropDrawnPictures) or the keyboard's alone (keyboardChanged).
  dropDrawnPictures() {}
  keyboardChanged() {}
  dropCaches() { this.gradients.clear(); this.shownRest = null; this.dropDrawnPictures(); }
  releaseCachedResources() { this.dropCaches(); this.sprite.release(); this.pelunar?.release(); this.chibi?.release(); if (this.chibi) this.chibi.signature = ''; this.canvas.width = 0; this.canvas.height = 0; }
  setFpsCap(cap) { this.fpsCap = cap === 30 || cap === 60 ? cap : 0; }
  setGameActive(on) { this.gameActive = Boolean(on); }
  setRenderScale(s) { this.renderScale = clamp(finite(Number(s), 1), 0.2, 1.5); this.keyboardChanged(); this.wake('ambient'); }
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
    // Setting the size clears the canvas even when it stays the same.
    c.width = Math.round(w * dpr); c.height = Math.round(h * dpr);
    this.gradients.clear(); this.keyboardChanged(); this.shownRest = null;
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
    // Pelunar's sprites load when it is shown and go when another cat is.
    if (catId === 'pelunar') { this.pelunar ??= new Pelunar2D(this); this.pelunar.load(); } else if (this.pelunar) { this.pelunar.release(); this.pelunar = null; }
    this.wake('ambient');
  }
  // A skin's own part pictures (a CustomParts2D), or null for the vector parts.
  setCustomParts2D(parts) {
    if (parts === (this.customParts ?? null)) return;
    this.customParts = parts ?? null;
    this.wake('ambient');
  }
  // An imported sprite character (its layers and rules in sprite2d.js), or null for the drawn cat.
  setPlazaSprite2D(desc) {
    if ((desc ?? null) === this.sprite.lastCharacter) return;
    const was = this.sprite.active; const kbWas = this.sprite.sprite?.showKeyboard;
    this.sprite.setCharacter(desc);
    // A chibi skin is drawn as a character of pelunar's kind from its pictures.
    if (this.sprite.sprite?.animeChibi) { this.chibi ??= new PelunarChibi2D(this); this.chibi.setSkin(desc, this.sprite.sprite); } else if (this.chibi) { this.chibi.release(); this.chibi = null; }
    this.keyboardChanged();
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
  setMechanical65Theme(theme) { this.keyboardTheme = Object.hasOwn(KEYCAPS, theme) ? theme : null; this.keyboardChanged(); this.wake('ambient'); }
  setKeyboardConfig(layout, orientation, white) {
    const id = normalizeLayout(layout);
    const ori = orientation === 'viewer' ? 'viewer' : 'cat';
    if (ori !== this.orientation) this.state.mouseOff.x *= -1;
    const changed = id !== this.layoutId;
    this.layoutId = id; this.orientation = ori; this.whiteKeyboard = white !== false;
    this.keyboardChanged();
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
  // A device shown or put away sends the paws to their rest. The page applies every setting again
  // on any change (a setting, the knitting record, the wardrobe): the same value leaves a paw on
  // the key it holds.
  setTrackpad(on) { if (Boolean(on) === this.trackpad) return; this.trackpad = Boolean(on); this.keyboardChanged(); this.resetPaws(); }
  setTabletActive(on) { if (Boolean(on) === this.tablet) return; this.tablet = Boolean(on); this.resetPaws(); }
  setMouseVisible(on) { if ((on !== false) === this.mouseVisible) return; this.mouseVisible = on !== false; this.resetPaws(); }
  setGamepadActive(on) { if (Boolean(on) === this.gamepad) return; this.gamepad = Boolean(on); this.resetPaws(); }
  resetPaws() { this.state.paws = { left: this.restPaw('left'), right: this.restPaw('right') }; this.wake('action'); }
  onTrackpad(points) {
    this.trackpadModel.setContacts(points, now());
    if (Array.isArray(points) && points.length) { this.state.mouseAt = now(); this.wake('action'); }
  }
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
      if (!repeat && !synthetic) { this.onPrivacyTyping(); this.pelunar?.onKeyDown(null, null, { privacy: true }); this.chibi?.onKeyDown(null, null, { privacy: true }); }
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
    for (const c of [this.pelunar, this.chibi]) c?.onKeyDown(key, this.keyCentre(key), { tail: by === 'tail', synthetic: !real, privacy: false, kb: this.stage().kb });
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
    this.pelunar?.onKeyUp(id); this.chibi?.onKeyUp(id);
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
    if (this.trackpad) this.trackpadModel.setNativePoint(x, y, t);
    // The first sample only says where the pointer is: the moves after it are measured from there.
    const last = s.lastMouse;
    if (!last) s.lastMouse = { x, y };
    const d = last ? Math.hypot(x - last.x, y - last.y) : 0;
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
    this.pelunar?.onMouseDown(); this.chibi?.onMouseDown();
    const m = this.mousePos();
    Object.assign(s.paws.left, { tx: m.x + 2, ty: m.y - 2, poke: 1, onMouse: true });
    if (this.trackpad) this.trackpadModel.click(t);
    if (!this.trackpad && this.showKeyBubbles) {
      s.badges.push({ button: b, born: t }); while (s.badges.length > 2) s.badges.shift();
    }
    this.wake('action');
  }
  onMouseUp(button = 'left') {
    this.state.buttons.delete(['left', 'right', 'middle'].includes(button) ? button : 'left');
    this.wake('action');
  }
  onMouseWheel(delta) {
    if (!this.mouseVisible && !this.tablet) return;
    if (this.trackpad) this.trackpadModel.wheel(delta, now());
    this.state.wheelAt = now(); this.state.mouseAt = now(); this.wakeCat('gentle'); this.wake('action');
  }
  onWindowCursor(relX, relY, overCat) {
    const s = this.state;
    s.hover = Boolean(overCat);
    if (this.trackpad) this.trackpadModel.setWindowPointer(finite(relX, 0.5), finite(relY, 0.5), now());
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
  setPrivacyMode(on) { this.privacy = Boolean(on); this.pelunar?.onPrivacy(this.privacy); this.chibi?.onPrivacy(this.privacy); this.wake('action'); }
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
  setFishing2DHook(hook) { this.fishingHook = hook || null; this.wake('ambient'); }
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
    if (this.zsMayFloat(t) && (!s.lastZ || t - s.lastZ > (this.lastTier !== 'sleep' ? 1400 : 2600))) {
      s.lastZ = t; this.addParticles('z', 1);
    }
    for (const p of s.particles) { p.x += p.vx * dt; p.y += p.vy * dt; p.life -= dt; }
    s.particles = s.particles.filter((p) => p.life > 0);
    if (this.gamepad) this.pad.bounce = approach(this.pad.bounce, 0, 10, dt);
    s.swing = approach(s.swing, s.dragging ? s.dragVx * 0.12 : 0, 6, dt);
    this.settleRests();
    if (this.treatScene?.active) this.treatScene.update(dt, t);
    if (this.pelunarShown()) this.pelunar.update(dt, t);
    if (this.chibiShown()) this.chibi.update(dt, t);
  }
  // A chibi skin draws itself once its base picture is in; until then its plain layers stand in.
  chibiShown() { return this.sprite.active && this.chibi?.ready === true; }
  // Pelunar draws itself once its sprites are in; until then the drawn cat stands in.
  pelunarShown() { return this.catId === 'pelunar' && this.pelunar?.ready === true; }
  // Springs and easings come to rest exactly once what is left of them is far below a pixel: their
  // exponential tails would change the frame's inputs by a hair for minutes after typing, and the
  // sleeping cat's kept copy, which is keyed on them, would be drawn again and retaken every frame.
  settleRests() {
    const s = this.state; const tg = this.tagSwing; const near = 1e-4; const still = 1e-3;
    const spring = (o, k, kv) => { if (Math.abs(o[k]) < near && Math.abs(o[kv]) < still) { o[k] = 0; o[kv] = 0; } };
    const ease = (o, k, target) => { if (o[k] !== target && Math.abs(o[k] - target) < near) o[k] = target; };
    spring(s, 'bob', 'bobV'); spring(s, 'squash', 'squashV'); spring(tg, 'a', 'v'); spring(tg, 'bell', 'bv');
    ease(s, 'kbBounce', 0);
    if (!s.dragging) ease(s, 'swing', 0);
    for (const side of ['left', 'right']) { const p = s.paws[side]; ease(p, 'x', p.tx); ease(p, 'y', p.ty); ease(p, 'poke', 0); }
    ease(s.gaze, 'x', s.gazeTarget.x); ease(s.gaze, 'y', s.gazeTarget.y);
    ease(this, 'privacyCover', this.privacy ? 1 : 0);
    ease(this, 'peek', this.peekGoal());
    if (this.gamepad) ease(this.pad, 'bounce', 0);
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
  peekTransform() {
    const st = this.stage(); const side = this.peekSide();
    const inset = (this.sprite.active ? 64 : 44) + (this.state.hover ? 14 : 0);
    const dx = this.peek * (side === 'left' ? inset - st.cx : st.w - inset - st.cx);
    const rot = this.peek * (this.sprite.active ? 1.18 : 1.28) * (side === 'left' ? 1 : -1);
    return { dx, rot, pivot: { x: st.cx, y: st.base } };
  }
}
