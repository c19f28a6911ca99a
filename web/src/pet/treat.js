// Treat feeding: the user holds a squeeze-pouch of cat treat to the cat's mouth. TreatScene is the
// 2D engine's side (the pouch follows the pointer, the cat sniffs, swats, licks and glows);
// TreatFeeding is the page's side (when feeding may start, the treat bag, the HUD, the end).
// Page main thread only.
import { FISHING } from '../runtime/storageKeys.js';
import { readJson, writeJson } from '../runtime/storage.js';
import { t as pageText } from '../cat/petLocale.js';
import { joinTopLane } from './topLane.js';

export const FLAVORS = Object.freeze({
  tuna: { name: '金枪鱼猫条', short: '金枪鱼', label: 'MAGURO', icon: '🐟', primary: '#bf4c54' },
  chicken: { name: '鲜鸡肉猫条', short: '鲜鸡肉', label: 'SASAMI', icon: '🍗', primary: '#cc853b' },
  salmon: { name: '三文鱼猫条', short: '三文鱼', label: 'SALMON', icon: '🍣', primary: '#cf776e' },
  bonito: { name: '海盐鲣鱼猫条', short: '海盐鲣鱼', label: 'KATSUO', icon: '🌊', primary: '#4d7c9e' },
  lobster: { name: '鲜龙虾猫条', short: '鲜龙虾', label: 'LOBSTER', icon: '🦞', primary: '#d93829' },
});
const FEEDABLE = ['chicken', 'salmon', 'bonito', 'lobster'];
const BAG_KINDS = ['chicken', 'salmon', 'lobster'];
const TREAT_REFUSED_MS = 2800;

// The flavour feeding starts with: anything unknown (the settings' default "tuna" included) is chicken.
export function feedFlavor(flavor) { return FEEDABLE.includes(flavor) ? flavor : 'chicken'; }
// The bag holds three kinds; bonito comes out of the chicken slot.
export function bagKind(flavor) { return flavor === 'bonito' ? 'chicken' : BAG_KINDS.includes(flavor) ? flavor : 'chicken'; }

const whole = (v, d = 0) => (Number.isFinite(Number(v)) ? Math.max(0, Math.floor(Number(v))) : d);

// The bag of a fishing record: the legacy ingredients are folded in; a missing bag holds 2 of each.
export function readBag(record) {
  const r = record && typeof record === 'object' ? record : {};
  const bag = r.treatBag && typeof r.treatBag === 'object' ? r.treatBag : null;
  const ing = r.ingredients && typeof r.ingredients === 'object' ? r.ingredients : {};
  const out = {};
  for (const k of BAG_KINDS) out[k] = (bag ? whole(bag[k]) : 2) + whole(ing[k]);
  return out;
}

// Whether feeding `wanted` (as the menus name it) finds a treat in the record's bag.
export function canFeed(record, wanted) { return readBag(record)[bagKind(feedFlavor(wanted))] > 0; }

// A record with one treat of `flavor` eaten, or null when the bag has none.
export function takeTreat(record, flavor) {
  const bag = readBag(record);
  const k = bagKind(flavor);
  if (bag[k] <= 0) return null;
  bag[k] -= 1;
  return { ...(record ?? {}), treatBag: bag, ingredients: { chicken: 0, salmon: 0, lobster: 0 }, luckyCastsLeft: 3 };
}

// HUD text per phase (the share eaten while licking, the share left in the pouch otherwise);
// narrow windows get the short forms.
export function hudText(status, narrow, t = pageText) {
  const pct = Math.round((1 - Math.min(1, Math.max(0, status.amount ?? 1))) * 100);
  const f = FLAVORS[status.flavor] ?? FLAVORS.chicken;
  switch (status.phase) {
    case 'licking': return narrow ? `😋 ${pct}%` : t('toast.treat_hint_licking', { pct });
    case 'impatient': return narrow ? '💢' : t('toast.treat_hint_impatient');
    case 'afterglow': return narrow ? '✨ 💛' : t('toast.treat_hint_afterglow');
    default: return narrow ? `${f.icon} ${100 - pct}%` : t('toast.treat_hint_track');
  }
}

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const approach = (cur, target, rate, dt) => cur + (target - cur) * (1 - Math.exp(-rate * dt));
const NEAR = 82;
const SWAT_MS = 950;
const SWAT_GAP_MS = 1400;
const SWAT_AFTER_NEAR_MS = 3000;
const AFTERGLOW_MS = 2550;
const EAT_PER_S = 0.235;
const REPORT_MS = 65;

// The engine's side. The engine calls update() and draw() from its own loop while one is attached.
export class TreatScene {
  constructor(engine, { now = () => performance.now(), random = Math.random } = {}) {
    this.engine = engine;
    this.now = now;
    this.random = random;
    this.active = false;
    this.fedCount = 0;
    this.lastReport = -1e9;
    this.reportedPhase = null;
  }

  start(flavor, { autoDemo = false } = {}) {
    const t = this.now();
    const e = this.engine;
    const m = this.mouth();
    this.active = true;
    this.flavor = FLAVORS[flavor] ? flavor : 'chicken';
    this.autoDemo = autoDemo === true;
    this.phase = 'tracking';
    this.amount = 1;
    this.squeezing = false;
    this.goal = { x: m.x + 90, y: m.y + 40 };
    this.tip = { ...this.goal };
    this.nearSince = null;
    this.swatUntil = 0;
    this.lastSwatEnd = -1e9;
    this.swatDir = 1;
    this.lickPhase = 0;
    this.nextHeart = t;
    this.afterglowUntil = 0;
    this.startedAt = t;
    this.pawPhase = 0;
    e.wake('action');
    this.report(true);
  }

  stop() {
    if (!this.active) return;
    this.active = false;
    this.phase = 'idle';
    this.engine.resetPaws?.();
    this.report(true);
  }

  // The engine's own mouth point when it has one (the 3D cat's is taken from its head), else the
  // head point's.
  mouth() {
    const m = this.engine.mouthPoint?.();
    if (m) return m;
    const h = this.engine.headPoint(); return { x: h.x, y: h.y + 19 };
  }

  // A pointer in client (CSS) pixels of the page and whether the button squeezes.
  setPointer(clientX, clientY, pressed) {
    if (!this.active || this.autoDemo) return;
    const e = this.engine;
    const p = e.clientToLogical(clientX, clientY);
    const { width, height } = e.getLogicalSize();
    this.goal = { x: clamp(p.x, 24, width - 24), y: clamp(p.y, 0, height - 54) };
    if (pressed !== undefined) this.squeezing = Boolean(pressed);
    e.wake('action');
  }

  status() {
    return { active: this.active, phase: this.active ? this.phase : 'idle', amount: this.active ? this.amount : 0,
      flavor: this.flavor ?? 'chicken', fedCount: this.fedCount, autoDemo: this.autoDemo === true };
  }

  report(force = false) {
    const t = this.now();
    const phase = this.active ? this.phase : 'idle';
    if (!force && phase === this.reportedPhase && t - this.lastReport < REPORT_MS) return;
    this.lastReport = t; this.reportedPhase = phase;
    this.engine.onTreatUpdate?.(this.status());
  }

  autoDemoGoal(t) {
    const m = this.mouth();
    const k = (t - this.startedAt) / 1000;
    if (k < 0.85) {
      const a = k / 0.85 * Math.PI * 2;
      this.squeezing = false;
      return { x: m.x + 70 * Math.cos(a), y: m.y + 40 + 30 * Math.sin(a) };
    }
    if (k < 1.25) {
      const f = (k - 0.85) / 0.4;
      this.squeezing = false;
      return { x: m.x + 70 * (1 - f), y: m.y + 40 * (1 - f) };
    }
    this.squeezing = true;
    return { x: m.x, y: m.y };
  }

  update(dt, t) {
    if (!this.active) return;
    const e = this.engine;
    if (e.privacy || e.peekEdge !== 'none') { this.stop(); return; }
    const s = e.state;
    const m = this.mouth();
    if (this.phase === 'afterglow') {
      if (t >= this.afterglowUntil) {
        if (this.autoDemo) { const f = this.flavor; const fed = this.fedCount; this.start(f, { autoDemo: true }); this.fedCount = fed; } else this.stop();
        return;
      }
      this.report();
      return;
    }
    let goal = this.autoDemo ? this.autoDemoGoal(t) : this.goal;
    const d = Math.hypot(this.tip.x - m.x, this.tip.y - m.y);
    const near = d <= NEAR;
    let phase;
    if (t < this.swatUntil) phase = 'impatient';
    else if (near && this.squeezing && this.amount > 0) phase = 'licking';
    else if (near) phase = 'approach';
    else phase = 'tracking';
    if (phase === 'approach') {
      if (this.nearSince === null) this.nearSince = t;
      if (t - this.nearSince >= SWAT_AFTER_NEAR_MS && t - this.lastSwatEnd >= SWAT_GAP_MS) {
        this.swatUntil = t + SWAT_MS; this.lastSwatEnd = this.swatUntil; this.nearSince = null;
        this.swatDir = this.tip.x >= m.x ? 1 : -1;
        phase = 'impatient';
        e.sound?.playTreatSwat?.();
        e.onTreatSound?.('swat');
      }
    } else if (phase !== 'impatient') this.nearSince = null;
    if (phase === 'licking') {
      goal = { x: goal.x + (m.x - goal.x) * 0.58, y: goal.y + (m.y - goal.y) * 0.58 };
      this.amount = Math.max(0, this.amount - EAT_PER_S * dt);
      const before = Math.floor(this.lickPhase / (Math.PI * 2));
      this.lickPhase += 15.8 * dt;
      if (Math.floor(this.lickPhase / (Math.PI * 2)) !== before) e.onTreatSound?.('lick');
      if (t >= this.nextHeart) { e.addParticles('heart', 1); this.nextHeart = t + 360 + this.random() * 200; }
      if (this.amount <= 0) {
        phase = 'afterglow';
        this.afterglowUntil = t + AFTERGLOW_MS;
        this.fedCount += 1;
        e.addParticles('heart', 3);
        e.onTreatSound?.('finish');
        s.happyUntil = t + AFTERGLOW_MS;
      }
    }
    if (phase === 'impatient') {
      const k = 1 - (this.swatUntil - t) / SWAT_MS;
      goal = { x: goal.x + this.swatDir * 46 * Math.sin(Math.PI * clamp(k, 0, 1)), y: goal.y };
    }
    this.phase = phase;
    this.tip.x = approach(this.tip.x, goal.x, 14, dt);
    this.tip.y = approach(this.tip.y, goal.y, 14, dt);
    // Eyes on the pouch, paws bouncing in wait (faster when it is close), one paw out to swat.
    const { width, height } = e.getLogicalSize();
    s.gazeTarget = { x: clamp((this.tip.x / width - 0.5) * 2, -1, 1), y: clamp((this.tip.y / height - 0.5) * 2, -1, 1) };
    s.lastInput = t;
    this.pawPhase += (phase === 'approach' || phase === 'licking' ? 9.5 : 6.4) * dt;
    for (const side of ['left', 'right']) {
      const rest = e.restPaw(side);
      const paw = s.paws[side];
      const lift = Math.abs(Math.sin(this.pawPhase + (side === 'left' ? 0 : Math.PI / 2))) * 6;
      if (phase === 'impatient' && side === (this.swatDir > 0 ? 'right' : 'left')) { paw.tx = this.tip.x; paw.ty = this.tip.y + 8; } else {
        paw.tx = rest.x; paw.ty = rest.y - 8 - lift;
      }
    }
    this.report();
  }

  // The pouch: a soft tube in the flavour's colour with a white band, a cap at the tip and a
  // squeezed-out dab of treat while licking.
  draw(ctx) {
    if (!this.active) return;
    const f = FLAVORS[this.flavor] ?? FLAVORS.chicken;
    const m = this.mouth();
    const ang = Math.atan2(this.tip.y - m.y, this.tip.x - m.x) || 0.6;
    const len = 74; const w = 22 * (this.squeezing ? 0.82 : 1);
    ctx.save();
    ctx.translate(this.tip.x, this.tip.y);
    ctx.rotate(ang);
    const left = 10 + len * (1 - Math.max(0.25, this.amount)) * 0.5;
    ctx.fillStyle = f.primary;
    ctx.beginPath();
    ctx.moveTo(6, -w * 0.32); ctx.lineTo(left + 8, -w / 2); ctx.lineTo(len, -w / 2 - 2); ctx.lineTo(len, w / 2 + 2);
    ctx.lineTo(left + 8, w / 2); ctx.lineTo(6, w * 0.32); ctx.closePath(); ctx.fill();
    ctx.fillStyle = 'rgba(255,255,255,0.88)';
    ctx.fillRect(len * 0.45, -w / 2 + 1, 14, w - 2);
    ctx.fillStyle = 'rgba(0,0,0,0.18)';
    ctx.fillRect(len - 6, -w / 2 - 2, 6, w + 4);
    ctx.fillStyle = '#f4efe6';
    ctx.beginPath(); ctx.ellipse(4, 0, 6, w * 0.3, 0, 0, Math.PI * 2); ctx.fill();
    if (this.phase === 'licking') {
      ctx.fillStyle = '#f1c987';
      ctx.beginPath(); ctx.ellipse(-3, 0, 4.5, 3.5, 0, 0, Math.PI * 2); ctx.fill();
    }
    ctx.restore();
  }
}

// The page's side: TreatFeeding decides whether feeding may start, drives the pouch from the
// pointer, takes eaten treats out of the bag and shows the HUD pill.
export class TreatFeeding {
  constructor(page) {
    this.page = page;
    this.active = false;
    this.flavor = 'chicken';
    this.lastPagePointer = -1e9;
    this.pressed = false;
    this.counted = 0;
    this.hud = null;
  }
  get engine() { return this.page.engine; }

  record() { return this.page.fishingRecord ?? readJson(FISHING, null); }

  hasTreat(flavor) { return readBag(this.record())[bagKind(flavor)] > 0; }

  // Returns whether feeding started.
  start(wanted) {
    const p = this.page;
    const flavor = feedFlavor(wanted);
    const cat = p.settings?.catBreed;
    if (p.privacy || p.isCharacter?.(cat) || !this.hasTreat(flavor) || !this.engine) {
      p.invokeQuietly('set_treat_active', { active: false });
      // Asked from the tray or the panel, a refusal is said; under privacy nothing shows.
      if (!p.privacy && p.isCharacter?.(cat)) p.showToast?.(pageText('menu.treat_feed_cats_only'), TREAT_REFUSED_MS);
      else if (!p.privacy && this.engine) p.showToast?.(pageText('menu.treat_feed_empty'), TREAT_REFUSED_MS);
      return false;
    }
    p.closeTransientForTreat?.();
    if (p.peekEdge && p.peekEdge !== 'none') p.setPeekEdge('none');
    this.active = true;
    this.flavor = flavor;
    this.pressed = false;
    p.canvas?.classList.add('treat-mode');
    p.invokeQuietly('set_treat_active', { active: true });
    const scene = this.scene();
    this.counted = scene.fedCount;
    this.engine.onTreatUpdate = (st) => this.onStatus(st);
    this.engine.onTreatSound = (kind) => this.playSound(kind);
    scene.start(flavor);
    this.showHud(scene.status());
    return true;
  }

  scene() {
    const e = this.engine;
    if (!e.treatScene) e.treatScene = new TreatScene(e);
    return e.treatScene;
  }

  playSound(kind) {
    const s = this.page.sound;
    if (kind === 'lick') s?.playTreatLick?.(); else if (kind === 'swat') s?.playTreatSwat?.(); else if (kind === 'finish') s?.playTreatFinish?.();
  }

  onStatus(st) {
    if (!this.active) return;
    if (st.fedCount > this.counted && !st.autoDemo) {
      for (let i = this.counted; i < st.fedCount; i += 1) this.eaten(st.flavor);
    }
    this.counted = st.fedCount;
    if (!st.active) { this.end(); return; }
    this.showHud(st);
  }

  eaten(flavor) {
    const p = this.page;
    p.invokeQuietly('record_treat_fed', { flavor });
    const next = takeTreat(this.record(), flavor);
    if (!next) return;
    p.fishingRecord = next;
    writeJson(FISHING, next);
    p.invokeQuietly('sync_fishing_state', { snapshot: next });
  }

  // Pointer of the page (client px). Native cursor positions count only when the page saw none
  // for 60 ms (the page gets no events while the pointer is outside the window).
  pointer(x, y, pressed, fromPage = true) {
    if (!this.active) return;
    const t = performance.now();
    if (fromPage) this.lastPagePointer = t; else if (t - this.lastPagePointer < 60) return;
    if (pressed !== undefined) this.pressed = pressed;
    this.engine?.treatScene?.setPointer(x, y, this.pressed);
  }

  // The left button went up somewhere: the pouch stays where it is and stops squeezing.
  release() {
    if (!this.active) return;
    this.pressed = false;
    const scene = this.engine?.treatScene;
    if (scene?.active && !scene.autoDemo) scene.squeezing = false;
  }

  end() {
    if (!this.active) return;
    this.active = false;
    const p = this.page;
    p.canvas?.classList.remove('treat-mode');
    this.engine?.treatScene?.stop();
    this.hideHud();
    p.invokeQuietly('set_treat_active', { active: false });
    p.onTreatEnded?.();
  }

  mountHud() {
    if (this.hud) return this.hud;
    const d = this.page.doc;
    const el = d.createElement('div');
    el.id = 'tovuna-treat-hud';
    el.className = 'treat-hud';
    const dot = d.createElement('span'); dot.className = 'treat-hud-dot';
    const bar = d.createElement('span'); bar.className = 'treat-hud-bar';
    const fill = d.createElement('span'); fill.className = 'treat-hud-fill'; bar.appendChild(fill);
    const text = d.createElement('span'); text.className = 'treat-hud-text';
    el.append(dot, bar, text);
    el.hidden = true;
    joinTopLane(d, el);
    this.hud = el;
    return el;
  }

  showHud(st) {
    const el = this.mountHud();
    const f = FLAVORS[st.flavor] ?? FLAVORS.chicken;
    const narrow = (this.page.doc.defaultView?.innerWidth ?? 400) < 250;
    el.querySelector('.treat-hud-dot').style.background = f.primary;
    const fill = el.querySelector('.treat-hud-fill');
    fill.style.background = f.primary;
    fill.style.width = `${Math.round(Math.min(1, Math.max(0, st.amount)) * 100)}%`;
    el.querySelector('.treat-hud-text').textContent = hudText(st, narrow);
    el.dataset.phase = st.phase;
    // The pill takes room above the cat: the window is asked again when it shows or its words
    // take another line.
    const wasHidden = el.hidden;
    el.hidden = false;
    const height = el.offsetHeight;
    if (wasHidden || height !== this.hudHeight) { this.hudHeight = height; this.page.onOverlayChanged?.(); }
  }

  hideHud() {
    if (!this.hud || this.hud.hidden) return;
    this.hud.hidden = true;
    this.page.onOverlayChanged?.();
  }
}
