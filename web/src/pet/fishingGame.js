// The fishing game shared by the 2D and 3D controllers: the line's phases run on the shared rules,
// the top bar, the pond's pointer and keys, the crown choice, the pauses and the HUD. The record it
// plays on is the host's; every change goes back through onSnapshotChange. Page main thread only.
import { t as pageText } from '../cat/petLocale.js';
import { AUTO_REEL_SECONDS, KEYS_PER_CAST, RESULT, biteWindow, canCast, catchById, chargePower, drawCatch, jig, land,
  newReel, rarityOf, stepReel, takeCast, waitSeconds } from './fishingRules.js';

export const CAST_FLIGHT_S = 0.4;
const DRAG_START_PX = 7;
const NOTICE_S = 3.2;
const FAST_PHASES = new Set(['charging', 'casting', 'bite', 'reeling', 'auto', 'caught']);
const SLOW_FRAME_MS = 1000 / 12;
const LINE_OUT = new Set(['casting', 'waiting']);
const LINE_OUT_WHEN_MOVING = new Set([...LINE_OUT, 'bite', 'reeling', 'auto']);
const GAME_KEYS = new Set([' ', 'Spacebar', 'ArrowUp', 'w', 'W']);

export function fill(text, params = {}) {
  return String(text).replace(/\{(\w+)\}/g, (m, k) => (k in params ? String(params[k]) : m));
}
const text = (key, params) => fill(pageText(key), params);

export function castsPillText(record) {
  return record.ruleMode === 'focus' ? `🎣 ×${record.fishingCasts}` : '🎣 ∞';
}

// The game both controllers play: the line's phases on the shared rules, the top bar, the pointer
// and keys, the crown choice, the pauses, and the HUD (power, reeling track, banner, floats) on a
// canvas of its own. A controller adds the scene: attachEngine/detachEngine, drawScene and, for
// the 3D one, the catch's size.
export class FishingGame {
  // hooks: onSnapshotChange(record, important), onExitRequested(), onDragWindowRequested(),
  // onWearCrownChange(wear), onStartTreatFeeding(flavor), sound (the page's), hasCustomHeadAccessory().
  constructor({ doc, engine, record, hooks = {}, now = () => performance.now(), random = Math.random,
    schedule = null, variant = '2d' } = {}) {
    this.variant = variant;
    this.doc = doc; this.win = doc.defaultView ?? globalThis;
    this.engine = engine;
    this.record = record;
    this.hooks = hooks;
    this.clock = now; this.random = random;
    this.schedule = schedule ?? {
      frame: (fn) => this.win.requestAnimationFrame(fn), cancelFrame: (id) => this.win.cancelAnimationFrame(id),
      later: (fn, ms) => this.win.setTimeout(fn, ms), cancelLater: (id) => this.win.clearTimeout(id),
    };
    this.active = false;
    this.paused = false;
    this.phase = 'idle';
    this.line = null;
    this.reel = null;
    this.held = false;
    this.power = 0;
    this.nextCastAt = 0;
    this.resultUntil = 0;
    this.banner = null;
    this.notice = null;
    this.crownChoice = null;
    this.summon = null;
    this.consumedCast = false;
    this.lastT = 0;
    this.floats = [];
    this.press0 = null;
  }
  now() { return this.clock() / 1000; }
  isActive() { return this.active; }
  getSnapshot() { return this.record; }

  start() {
    if (this.active) return;
    this.active = true;
    this.mount();
    this.attachEngine();
    const t = this.now();
    this.phase = 'idle';
    this.nextCastAt = t;
    this.lastT = t;
    if (this.record.playMode === 'companion' && canCast(this.record)) this.cast(0.68);
    this.renderBar();
    this.kick();
  }
  // Stopping gives back a cast taken while the line was still in the air or in the water. When the
  // game only moves to the other renderer (moving), a bite or a reel cut short gives it back too:
  // the user did not end that cast.
  stop({ moving = false } = {}) {
    if (!this.active) return;
    if (this.consumedCast && (moving ? LINE_OUT_WHEN_MOVING : LINE_OUT).has(this.phase)) {
      this.record.fishingCasts += 1;
      this.changed(true);
    }
    this.consumedCast = false;
    this.active = false;
    this.phase = 'idle';
    this.held = false;
    this.crownChoice = null;
    this.cancelTick();
    this.detachEngine();
    this.unmount();
  }
  dispose() { this.stop(); this.disposed = true; }
  // What a controller hangs on its engine while the game runs, and takes off again.
  attachEngine() {}
  detachEngine() {}
  // The catch's drawn size in cm (the 3D scene's), or null.
  catchSize() { return null; }
  applySnapshotFromStore(record) { this.record = record; this.renderBar(); }
  changed(important = false) { this.renderBar(); this.hooks.onSnapshotChange?.(this.record, important); }

  notifyEarnedCast(n) {
    if (!this.active || n <= 0) return;
    this.floats.push({ text: text('fishing.toast_earned_cast_short', { count: this.record.fishingCasts }), until: this.now() + 1.6 });
    if (this.record.playMode === 'companion' && this.phase === 'idle' && this.now() >= this.nextCastAt && !this.crownChoice) this.cast(0.68);
    this.renderBar();
    this.kick();
  }
  setRuleMode(mode) { this.record.ruleMode = mode === 'focus' ? 'focus' : 'casual'; this.record.typingCountEnabled = this.record.ruleMode === 'focus'; this.changed(true); }
  setPlayMode(mode) { this.record.playMode = mode === 'manual' ? 'manual' : 'companion'; this.changed(true); }
  setReelMode() { this.record.reelMode = 'bar'; }
  setSceneId() { this.record.sceneId = 'boat'; }
  setWearCrown(wear) {
    this.record.wearCrown = this.record.crownUnlocked && wear === true;
    if (this.hooks.onWearCrownChange) this.hooks.onWearCrownChange(this.record.wearCrown); else this.changed(true);
  }
  setUseGoldRod(use) { this.record.useGoldRod = this.record.goldRodUnlocked && use === true; this.changed(true); }
  // One legacy ingredient into the bag.
  exchangeTreat(flavor) {
    const ing = this.record.ingredients ?? {};
    if (!(ing[flavor] > 0)) return false;
    ing[flavor] -= 1; this.record.treatBag[flavor] = (this.record.treatBag[flavor] ?? 0) + 1;
    this.changed(true);
    return true;
  }
  feedTreat(flavor) { this.hooks.onStartTreatFeeding?.(flavor); }
  // A bite of this catch as soon as the line is in the water (casting at once when idle).
  triggerBite(catchId) {
    const c = catchById(catchId) ?? catchById('drumstick');
    this.summon = c.id;
    if (this.phase === 'waiting') this.bite(this.now());
    else if (this.phase === 'idle' || this.phase === 'caught' || this.phase === 'escaped') { this.phase = 'idle'; this.nextCastAt = 0; this.cast(0.68, true); }
    this.kick();
  }
  handleMenuCommand(cmd) {
    if (!cmd || typeof cmd !== 'object') return;
    if (cmd.action === 'toggle-crown') this.setWearCrown(cmd.wear === true);
    else if (cmd.action === 'toggle-gold-rod') this.setUseGoldRod(cmd.use === true);
    else if (cmd.action === 'set-rule-mode') this.setRuleMode(cmd.mode);
    else if (cmd.action === 'set-play-mode') this.setPlayMode(cmd.mode);
    else if (cmd.action === 'set-typing-count') this.setRuleMode(cmd.enabled === false ? 'casual' : 'focus');
  }
  getVisualHorizontalBounds() {
    if (!this.active) return null;
    return { left: 0, right: this.win.innerWidth };
  }
  refreshLocale() { this.renderBar(); }
  onDisplaySleep() { this.held = false; if (this.phase === 'charging') this.phase = 'idle'; }
  // Privacy and treat feeding: the hold ends, the notices go, the crown choice hides.
  setPaused(on) {
    this.paused = on === true;
    if (this.paused) { this.held = false; if (this.phase === 'charging') this.phase = 'idle'; this.notice = null; this.banner = null; this.hideCrownChoice(); }
    this.renderBar();
    this.kick();
  }

  // ----- the line -----
  cast(power, forced = false) {
    const r = this.record;
    if (!forced && (!canCast(r) || this.crownChoice)) {
      if (!canCast(r)) this.showNotice();
      this.phase = 'idle';
      return false;
    }
    if (forced && !canCast(r)) r.fishingCasts += 1;
    this.consumedCast = takeCast(r);
    this.power = power;
    this.phase = 'casting';
    this.line = { castAt: this.now(), biteAt: Infinity, jigs: 0, lastJig: -1e9, power };
    this.sfx('cast');
    this.changed(false);
    return true;
  }
  showNotice() {
    const r = this.record;
    const rem = KEYS_PER_CAST - r.typingProgress;
    this.notice = { text: r.typingCountEnabled ? text('fishing.notice_no_casts_typing', { rem }) : text('fishing.notice_no_casts_hint', { keys: KEYS_PER_CAST }),
      until: this.now() + NOTICE_S };
    this.renderBar();
  }
  bite(t) {
    const lucky = this.record.luckyCastsLeft > 0;
    const c = this.summon ? catchById(this.summon) : drawCatch(this.random, lucky);
    this.summon = null;
    this.catch = c;
    this.phase = 'bite';
    this.line.biteUntil = t + biteWindow(c.id, this.record.playMode, this.variant);
    this.sfx('bite');
  }
  press() {
    if (!this.active || this.paused) return;
    const t = this.now();
    switch (this.phase) {
      case 'idle':
        if (!canCast(this.record)) { this.showNotice(); return; }
        if (t < this.nextCastAt || this.crownChoice) return;
        this.phase = 'charging'; this.chargeAt = t; this.power = 0.05;
        break;
      case 'waiting': if (jig(this.line, t)) this.sfx('jig'); break;
      case 'bite':
        this.phase = 'reeling';
        this.reel = newReel(this.catch, this.record.useGoldRod);
        this.held = true;
        this.sfx('reel');
        break;
      case 'reeling': this.held = true; break;
      default: break;
    }
    this.kick();
  }
  release() {
    if (!this.active) return;
    if (this.phase === 'charging') this.cast(chargePower(this.now() - this.chargeAt));
    this.held = false;
    this.kick();
  }
  landed(perfect) {
    const c = this.catch;
    const got = land(this.record, c.id, { perfect, power: this.power });
    this.consumedCast = false;
    const t = this.now();
    this.phase = 'caught';
    const crown = c.id === 'crown';
    this.resultUntil = t + (crown ? RESULT.crownPhase : RESULT.phase);
    this.nextCastAt = t + (crown ? RESULT.gapCrown : RESULT.gapCatch);
    const quality = crown ? 'fishing.quality_legend' : perfect ? 'fishing.quality_gold' : 'fishing.quality_fresh';
    this.banner = { catchId: c.id, rarity: rarityOf(c.id, this.variant), quality: text(quality), treats: got.treats, size: this.catchSize(c),
      until: t + (crown ? RESULT.crownBanner : RESULT.banner) };
    this.sfx('catch');
    if (crown) this.showCrownChoice(got.firstCrown);
    this.changed(true);
  }
  escaped(key) {
    const t = this.now();
    this.consumedCast = false;
    this.phase = 'escaped';
    this.resultUntil = t + RESULT.phase;
    this.nextCastAt = t + RESULT.gapEscape;
    this.banner = { escaped: true, text: text(key), until: t + RESULT.banner };
    this.changed(false);
  }

  tick() {
    this.tickId = null;
    if (!this.active) return;
    const t = this.now();
    const dt = Math.min(0.1, Math.max(0, t - this.lastT));
    this.lastT = t;
    if (!this.paused) this.advance(t, dt);
    this.draw(t);
    this.kick();
  }
  advance(t, dt) {
    const r = this.record;
    switch (this.phase) {
      case 'charging': this.power = chargePower(t - this.chargeAt); break;
      case 'casting':
        if (t - this.line.castAt >= CAST_FLIGHT_S) {
          this.phase = 'waiting';
          this.line.biteAt = t + waitSeconds(this.random, r.ruleMode, r.luckyCastsLeft > 0);
          this.sfx('splash');
          if (this.summon) this.bite(t);
        }
        break;
      case 'waiting': if (t >= this.line.biteAt) this.bite(t); break;
      case 'bite':
        if (t >= this.line.biteUntil) {
          if (r.playMode === 'companion') { this.phase = 'auto'; this.autoUntil = t + AUTO_REEL_SECONDS; this.sfx('reel'); } else this.escaped('fishing.escape_missed_bite');
        }
        break;
      case 'reeling': {
        const out = stepReel(this.reel, dt, this.held, this.random);
        if (out === 'landed') this.landed(this.reel.perfect);
        else if (out === 'escaped') this.escaped('fishing.escape_banner');
        break;
      }
      case 'auto': if (t >= this.autoUntil) this.landed(false); break;
      case 'caught': case 'escaped':
        if (t >= this.resultUntil) {
          this.phase = 'idle';
          if (r.playMode === 'companion' && canCast(r) && !this.crownChoice) this.cast(0.5 + 0.4 * this.random());
        }
        break;
      default: break;
    }
    if (this.notice && t >= this.notice.until) { this.notice = null; this.renderBar(); }
    if (this.banner && t >= this.banner.until) this.banner = null;
    this.floats = this.floats.filter((f) => t < f.until);
  }
  // Something on the line moves fast now (a cast, a bite, the reel, a hold, a catch held up).
  movesFast() { return this.active && (FAST_PHASES.has(this.phase) || this.held); }
  // The next frame: at the display's rate while something moves fast, a dozen a second otherwise.
  kick() {
    if (!this.active || this.tickId != null) return;
    if (this.movesFast()) { this.tickKind = 'frame'; this.tickId = this.schedule.frame(() => this.tick()); } else { this.tickKind = 'later'; this.tickId = this.schedule.later(() => this.tick(), SLOW_FRAME_MS); }
  }
  cancelTick() {
    if (this.tickId == null) return;
    if (this.tickKind === 'frame') this.schedule.cancelFrame(this.tickId); else this.schedule.cancelLater(this.tickId);
    this.tickId = null;
  }

  sfx(kind) {
    const s = this.hooks.sound;
    if (!s || s.getExternalSfxVolume?.() === 0) return;
    try {
      if (kind === 'cast') { s.tone(520, 0, 0.08, 'triangle', 0.08); s.tone(340, 0.06, 0.12, 'sine', 0.06); } else if (kind === 'splash') { s.tone(180, 0, 0.12, 'sine', 0.12); s.tone(90, 0.04, 0.18, 'sine', 0.08); } else if (kind === 'bite') { s.tone(980, 0, 0.06, 'square', 0.05); s.tone(980, 0.1, 0.06, 'square', 0.05); } else if (kind === 'reel') s.tone(640, 0, 0.05, 'sawtooth', 0.03);
      else if (kind === 'jig') s.tone(420, 0, 0.04, 'triangle', 0.05);
      else if (kind === 'catch') [523.25, 659.25, 783.99].forEach((f, i) => s.tone(f, i * 0.08, 0.2, 'sine', 0.1));
    } catch { /* no sound */ }
  }

  // ----- DOM -----
  mount() {
    const d = this.doc;
    const stage = d.getElementById('pet-stage') ?? d.body;
    this.canvas = d.createElement('canvas');
    this.canvas.id = 'fishing-scene';
    // Under the cat when it holds the scene; over it when it holds only the HUD.
    Object.assign(this.canvas.style, { position: 'absolute', inset: '0', width: '100%', height: '100%', pointerEvents: 'none',
      zIndex: this.hudOnly ? '23' : '0' });
    if (this.hudOnly) stage.append(this.canvas); else stage.insertBefore(this.canvas, stage.firstChild);
    this.bar = d.createElement('div');
    this.bar.id = 'tovuna-fishing-bar';
    this.bar.className = 'fishing-bar';
    Object.assign(this.bar.style, { position: 'absolute', top: '4px', left: '50%', transform: 'translateX(-50%)', display: 'flex', gap: '6px',
      alignItems: 'center', padding: '3px 8px', borderRadius: '12px', background: 'rgba(20, 30, 44, 0.82)', color: '#fff',
      font: '600 12px system-ui, sans-serif', zIndex: '24', whiteSpace: 'nowrap', userSelect: 'none' });
    const handle = d.createElement('span'); handle.className = 'fishing-drag'; handle.textContent = '✥'; handle.style.cursor = 'move';
    handle.addEventListener('mousedown', (e) => { e.preventDefault(); e.stopPropagation(); this.hooks.onDragWindowRequested?.(); });
    this.pill = d.createElement('span'); this.pill.className = 'fishing-casts';
    this.pillCount = d.createElement('span'); this.pillCount.className = 'fishing-casts-count';
    this.pillMore = d.createElement('span'); this.pillMore.className = 'fishing-casts-more'; this.pillMore.style.opacity = '0.8';
    // The lucky tag: a clover chip with the lucky casts left, titled with what they do.
    this.pillLucky = d.createElement('span'); this.pillLucky.className = 'fishing-lucky';
    Object.assign(this.pillLucky.style, { marginLeft: '4px', padding: '0 5px', borderRadius: '8px', background: 'rgba(70, 170, 90, 0.9)',
      color: '#fff', display: 'none' });
    this.pill.append(this.pillCount, this.pillMore, this.pillLucky);
    this.exit = d.createElement('button'); this.exit.type = 'button'; this.exit.className = 'fishing-exit';
    Object.assign(this.exit.style, { font: 'inherit', border: '0', borderRadius: '8px', padding: '1px 7px', cursor: 'pointer' });
    this.exit.addEventListener('click', (e) => { e.stopPropagation(); this.hooks.onExitRequested?.(); });
    this.noticeEl = d.createElement('div'); this.noticeEl.className = 'fishing-notice';
    Object.assign(this.noticeEl.style, { position: 'absolute', top: '30px', left: '50%', transform: 'translateX(-50%)', padding: '3px 8px',
      borderRadius: '10px', background: 'rgba(20, 30, 44, 0.82)', color: '#fff', font: '600 11px system-ui, sans-serif', zIndex: '24', display: 'none' });
    this.bar.append(handle, this.pill, this.exit);
    stage.append(this.bar, this.noticeEl);
    stage.classList.add('fishing-mode');
    this.listeners = [
      ['mousedown', (e) => this.onMouseDown(e)], ['mouseup', (e) => this.onMouseUp(e)], ['mousemove', (e) => this.onMouseMove(e)],
      ['keydown', (e) => this.onKey(e, true)], ['keyup', (e) => this.onKey(e, false)], ['contextmenu', (e) => this.ownsEvent(e) && e.preventDefault()],
      ['blur', () => this.release()],
    ];
    for (const [name, fn] of this.listeners) this.win.addEventListener(name, fn, true);
  }
  unmount() {
    for (const [name, fn] of this.listeners ?? []) this.win.removeEventListener(name, fn, true);
    this.listeners = null;
    this.canvas?.remove(); this.bar?.remove(); this.noticeEl?.remove(); this.crownEl?.remove();
    (this.doc.getElementById('pet-stage') ?? this.doc.body).classList.remove('fishing-mode');
  }
  renderBar() {
    if (!this.pill) return;
    const r = this.record;
    this.pillCount.textContent = castsPillText(r);
    const more = [];
    if (r.ruleMode === 'focus' && r.typingCountEnabled) more.push(`${r.typingProgress}/${KEYS_PER_CAST}`);
    this.pillMore.textContent = more.length ? ` · ${more.join(' ')}` : '';
    this.pillLucky.textContent = r.luckyCastsLeft > 0 ? `🍀 ${r.luckyCastsLeft}` : '';
    this.pillLucky.style.display = r.luckyCastsLeft > 0 ? 'inline-block' : 'none';
    this.pillLucky.title = r.luckyCastsLeft > 0 ? text('fishing.toast_lucky_buff', { count: r.luckyCastsLeft }) : '';
    this.pill.title = r.ruleMode === 'focus' ? text('fishing.bar_casts_title', { keys: KEYS_PER_CAST }) : text('fishing.bar_casts_casual_title');
    this.exit.textContent = text('fishing.bar_exit');
    this.noticeEl.textContent = this.notice?.text ?? '';
    this.noticeEl.style.display = this.notice ? 'block' : 'none';
  }
  showCrownChoice(first) {
    const d = this.doc;
    this.hideCrownChoice();
    const el = d.createElement('div'); el.className = 'fishing-crown-choice';
    Object.assign(el.style, { position: 'absolute', left: '50%', top: '40%', transform: 'translate(-50%, -50%)', padding: '8px 10px',
      borderRadius: '12px', background: 'rgba(40, 30, 10, 0.9)', color: '#ffe9a8', font: '600 12px system-ui, sans-serif', zIndex: '25',
      display: 'flex', flexDirection: 'column', gap: '6px', alignItems: 'center', textAlign: 'center' });
    const msg = d.createElement('div');
    msg.textContent = text(first ? 'fishing.crown_choice_first' : 'fishing.crown_choice_repeat', { casts: 20 });
    const row = d.createElement('div'); row.style.display = 'flex'; row.style.gap = '6px';
    const wear = d.createElement('button'); wear.type = 'button'; wear.className = 'fishing-crown-wear'; wear.textContent = text('fishing.crown_wear_now');
    const keep = d.createElement('button'); keep.type = 'button'; keep.className = 'fishing-crown-keep'; keep.textContent = text('fishing.crown_keep_bag');
    wear.addEventListener('click', (e) => { e.stopPropagation(); this.hideCrownChoice(); this.setWearCrown(true); });
    keep.addEventListener('click', (e) => { e.stopPropagation(); this.hideCrownChoice(); this.changed(true); });
    row.append(wear, keep); el.append(msg, row);
    (d.getElementById('pet-stage') ?? d.body).appendChild(el);
    this.crownEl = el; this.crownChoice = { first };
  }
  hideCrownChoice() { this.crownEl?.remove(); this.crownEl = null; this.crownChoice = null; }

  // ----- input -----
  ownsEvent(e) {
    if (!this.active) return false;
    const inside = (el) => el && e.target instanceof this.win.Node && el.contains(e.target);
    return !inside(this.bar) && !inside(this.crownEl);
  }
  onMouseDown(e) {
    if (!this.ownsEvent(e)) return;
    e.stopPropagation(); e.preventDefault();
    if (e.button === 1 || (e.button === 0 && e.altKey)) { this.hooks.onDragWindowRequested?.(); return; }
    if (e.button !== 0) return;
    this.press0 = { x: e.clientX, y: e.clientY, phase: this.phase };
    this.press();
  }
  onMouseMove(e) {
    if (!this.press0 || !this.active) return;
    const moved = Math.hypot(e.clientX - this.press0.x, e.clientY - this.press0.y);
    if (moved >= DRAG_START_PX && this.press0.phase === 'idle') {
      this.press0 = null;
      if (this.phase === 'charging') this.phase = 'idle';
      this.held = false;
      this.hooks.onDragWindowRequested?.();
    }
  }
  onMouseUp(e) {
    if (!this.active || e.button !== 0) return;
    if (this.ownsEvent(e)) e.stopPropagation();
    this.press0 = null;
    this.release();
  }
  onKey(e, down) {
    if (!this.active) return;
    if (e.key === 'Escape') { if (down) { e.preventDefault(); e.stopPropagation(); this.hooks.onExitRequested?.(); } return; }
    if (!GAME_KEYS.has(e.key)) return;
    e.preventDefault(); e.stopPropagation();
    if (down && !e.repeat) this.press(); else if (!down) this.release();
  }

  // ----- drawing -----
  draw(t) {
    const c = this.canvas; if (!c) return;
    const w = this.win.innerWidth; const h = this.win.innerHeight;
    const dpr = this.win.devicePixelRatio || 1;
    if (c.width !== Math.round(w * dpr) || c.height !== Math.round(h * dpr)) { c.width = Math.round(w * dpr); c.height = Math.round(h * dpr); }
    const g = c.getContext('2d'); if (!g) return;
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, w, h);
    this.drawScene(g, w, h, t);
    if (this.phase === 'reeling' && this.reel) drawTrack(g, w, h, this.reel, this.catch);
    if (this.phase === 'charging') drawPower(g, w, h, this.power);
    if (this.banner && !this.paused) drawBanner(g, w, h, this.banner, this.hudOnly ? 0.15 : 0.3);
    for (const f of this.floats) drawFloat(g, w, h, f, t);
  }
  drawScene() {}
}

export function drawTrack(g, w, h, reel, c) {
  const x = w - 22; const top = h * 0.18; const hh = h * 0.55;
  g.fillStyle = 'rgba(20,30,44,0.78)'; roundRect(g, x - 4, top - 4, 20, hh + 8, 6); g.fill();
  g.fillStyle = 'rgba(120, 220, 140, 0.75)';
  g.fillRect(x, top + hh * (1 - reel.barPos - reel.barH), 12, hh * reel.barH);
  drawCatchIcon(g, c?.id, x + 6, top + hh * (1 - reel.fishPos), 0.6);
  g.fillStyle = 'rgba(255,255,255,0.25)'; g.fillRect(x - 10, top, 4, hh);
  g.fillStyle = reel.perfect ? '#ffd34d' : '#7fd0ff'; g.fillRect(x - 10, top + hh * (1 - reel.progress), 4, hh * reel.progress);
}
function drawPower(g, w, h, power) {
  g.fillStyle = 'rgba(20,30,44,0.7)'; g.fillRect(w * 0.3, h * 0.42, w * 0.4, 6);
  g.fillStyle = power >= 0.92 ? '#ffd34d' : '#8fe3a0'; g.fillRect(w * 0.3, h * 0.42, w * 0.4 * power, 6);
}
export const RARITY_COLOURS = Object.freeze({ common: '#dfe3e8', uncommon: '#7fe08a', rare: '#6fb8ff', epic: '#c98cff', legendary: '#ffd34d' });
// The result banner: the catch's icon, its name (and size), then its rarity in the rarity's colour
// with the quality and the treats won; an escape is one line.
function drawBanner(g, w, h, b, at) {
  const y = h * at;
  g.fillStyle = b.escaped ? 'rgba(40,40,50,0.85)' : 'rgba(30,50,30,0.85)';
  roundRect(g, w * 0.12, y - 16, w * 0.76, 34, 10); g.fill();
  g.fillStyle = '#fff'; g.font = '600 11px system-ui, sans-serif'; g.textAlign = 'center'; g.textBaseline = 'middle';
  if (b.escaped) { g.fillText(b.text, w / 2, y + 1); return; }
  drawCatchIcon(g, b.catchId, w * 0.22, y + 1, 0.55);
  const mid = w * 0.56;
  const name = pageText(`fishing.catch_${b.catchId}_short`);
  g.fillText(`${name}${b.size ? ` · ${b.size} cm` : ''}`, mid, y - 6);
  const rarity = b.rarity ? pageText(`fishing.rarity_${b.rarity}`) : '';
  const rest = `${rarity ? ' · ' : ''}${b.quality}${b.treats ? ` +${b.treats}` : ''}`;
  g.font = '700 10px system-ui, sans-serif';
  const wr = g.measureText(rarity).width;
  g.font = '600 10px system-ui, sans-serif';
  const left = mid - (wr + g.measureText(rest).width) / 2;
  g.textAlign = 'left';
  g.font = '700 10px system-ui, sans-serif'; g.fillStyle = RARITY_COLOURS[b.rarity] ?? '#fff';
  g.fillText(rarity, left, y + 8);
  g.font = '600 10px system-ui, sans-serif'; g.fillStyle = '#fff';
  g.fillText(rest, left + wr, y + 8);
}
// A float text rises from under the top bar and fades, outlined so it reads over the pond and the cat.
function drawFloat(g, w, h, f, t) {
  const k = 1 - Math.max(0, f.until - t) / 1.6;
  const y = Math.max(44, h * 0.4) - 20 * k;
  g.font = '700 12px system-ui, sans-serif'; g.textAlign = 'center'; g.textBaseline = 'middle';
  g.lineJoin = 'round'; g.lineWidth = 3; g.strokeStyle = `rgba(20,30,44,${0.8 * (1 - k)})`;
  g.strokeText(f.text, w * 0.5, y);
  g.fillStyle = `rgba(255,240,160,${1 - k})`;
  g.fillText(f.text, w * 0.5, y);
}
export function drawCatchIcon(g, id, x, y, s = 1) {
  g.save(); g.translate(x, y); g.scale(s, s);
  if (id === 'drumstick') {
    g.fillStyle = '#c9813c'; g.beginPath(); g.ellipse(-3, 0, 11, 8, -0.4, 0, Math.PI * 2); g.fill();
    g.fillStyle = '#f4ead8'; g.fillRect(6, -2, 10, 4); g.beginPath(); g.arc(17, -3, 3, 0, Math.PI * 2); g.arc(17, 3, 3, 0, Math.PI * 2); g.fill();
  } else if (id === 'salmon') {
    g.fillStyle = '#e98a6c'; g.beginPath(); g.ellipse(0, 0, 15, 7, 0, 0, Math.PI * 2); g.fill();
    g.beginPath(); g.moveTo(13, 0); g.lineTo(22, -7); g.lineTo(22, 7); g.closePath(); g.fill();
    g.fillStyle = '#222'; g.beginPath(); g.arc(-9, -2, 1.6, 0, Math.PI * 2); g.fill();
  } else if (id === 'lobster') {
    g.fillStyle = '#d93829'; g.beginPath(); g.ellipse(0, 0, 12, 7, 0, 0, Math.PI * 2); g.fill();
    g.beginPath(); g.ellipse(-14, -7, 5, 3.5, -0.5, 0, Math.PI * 2); g.ellipse(-14, 7, 5, 3.5, 0.5, 0, Math.PI * 2); g.fill();
  } else if (id === 'crown') {
    g.fillStyle = '#f2c230'; g.beginPath(); g.moveTo(-12, 7); g.lineTo(-12, -5); g.lineTo(-6, 1); g.lineTo(0, -9); g.lineTo(6, 1);
    g.lineTo(12, -5); g.lineTo(12, 7); g.closePath(); g.fill();
    g.fillStyle = '#d9352b'; g.beginPath(); g.arc(0, 3, 2.2, 0, Math.PI * 2); g.fill();
  }
  g.restore();
}
function roundRect(g, x, y, w, h, r) {
  g.beginPath(); g.moveTo(x + r, y); g.arcTo(x + w, y, x + w, y + h, r); g.arcTo(x + w, y + h, x, y + h, r);
  g.arcTo(x, y + h, x, y, r); g.arcTo(x, y, x + w, y, r); g.closePath();
}
