// Room above (and beside) the cat for bubbles and top overlays. The pet window is only as big as
// the cat; when something must show above it the page asks the native window to grow upward and
// sideways (set_agent_bubble_headroom) and, once nothing shows, to shrink back. Every answer
// carries the epoch it was computed in: the native side moves the epoch on whenever the window
// is placed anew, and the page never adopts an answer from an older epoch. Page main thread only.
import { getCurrentWindow } from '../runtime/window.js';

// Top overlays: minimum stage width, minimum height, minimum top, interactive.
export const TOP_OVERLAYS = Object.freeze([
  { id: 'tovuna-drop-popover', minWidth: 312, minHeight: 76, minTop: 6, interactive: true },
  { id: 'tovuna-onboard-pill', minWidth: 288, minHeight: 64, minTop: 8, interactive: true },
  { id: 'tovuna-gift-pill', minWidth: 280, minHeight: 38, minTop: 10, interactive: true },
  { id: 'tovuna-workday-pill', minWidth: 300, minHeight: 28, minTop: 10, interactive: true },
  { id: 'tovuna-drop-hover-hint', minWidth: 240, minHeight: 30, minTop: 10, interactive: false },
  { id: 'tovuna-return-pill', minWidth: 256, minHeight: 28, minTop: 10, interactive: false },
  { id: 'tovuna-corner-pin', minWidth: 232, minHeight: 28, minTop: 10, interactive: false },
  // What the toolbox's tools leave on the cat: the away note, the mail and a tool's notice.
  { id: 'tovuna-away-note', minWidth: 232, minHeight: 26, minTop: 10, interactive: true },
  { id: 'tovuna-pet-mail', minWidth: 232, minHeight: 26, minTop: 10, interactive: true },
  { id: 'tovuna-plugin-notice', minWidth: 280, minHeight: 26, minTop: 10, interactive: false },
  // The treat pill says what to do (hold the button at the cat's mouth); the default window is too
  // narrow for its words, so it gets room like the pills above.
  { id: 'tovuna-treat-hud', minWidth: 300, minHeight: 26, minTop: 8, interactive: false },
  // The page's own toast: the lock toast says how to reach a locked cat, which needs the words.
  { id: 'pet-toast', minWidth: 320, minHeight: 28, minTop: 8, interactive: true },
  // The cafe's top bar stands above the cat behind the counter, its buttons on one line: over the
  // cat it hid the head (at the first size the whole face, behind three rows of buttons).
  { id: 'cafe-bar', minWidth: 320, minHeight: 30, minTop: 6, interactive: true },
]);
export const BUBBLE_MIN_STAGE_WIDTH = 280;
const COLLAPSE_MS = 260;
const GAP = 6;

// Head wear lifts the stack by a share of the stage height, by how high it stands over the head.
export const HEAD_WEAR_LIFT = Object.freeze({ crown: 0.074, hat: 0.092, tall: 0.14 });
const TALL_HATS = ['witch-hat', 'chef-hat', 'halo'];
const SOLO_HATS = ['caramel-beret', 'fish-hairpin'];

// What the cat wears on its head, as drawn: "crown", "hat", "tall" or null. `special` is the
// program's own head wear ({away, crown, knittedHat, solo}), `worn` the wardrobe's resolved set and
// `active` the wardrobe's active record (a community head-top accessory stands tall). The order is
// the drawing's: the travel hat, the crown, the knitted hat, then the wardrobe's, then a gift hat.
// While the fishing game is on the stage (or still loaded) the cat counts as wearing at least a hat.
export function headWearKind({ special = {}, worn = {}, active = {}, fishing = false } = {}) {
  return drawnHeadWear(special, worn, active) ?? (fishing ? 'hat' : null);
}
function drawnHeadWear(special, worn, active) {
  if (special?.away) return 'hat';
  if (special?.crown) return 'crown';
  if (special?.knittedHat) return 'hat';
  if (worn?.images?.headTop) {
    if (active?.communitySlotMeta?.headTop) return 'tall';
    const t = worn.transforms?.headTop ?? {};
    return Number(t.scale) > 1.25 || Number(t.y) > 0.25 ? 'tall' : 'hat';
  }
  if (typeof worn?.headTop === 'string' && worn.headTop) return TALL_HATS.includes(worn.headTop) ? 'tall' : 'hat';
  if (SOLO_HATS.includes(special?.solo)) return 'hat';
  return null;
}

// How far down the stage the bubble stack's bottom sits, as a share of the stage height, for the
// 2D cat on each keyboard (the head is lower with headphones on, so is the stack); head wear
// lifts it.
export function headShare({ layout = '65', headphones = false, peeking = false, wear = null } = {}) {
  let h;
  if (peeking) h = 0.268;
  else if (layout === '108') h = headphones ? 0.105 : 0.135;
  else if (layout === '98') h = headphones ? 0.12 : 0.152;
  else h = headphones ? 0.136 : 0.172;
  return Math.max(0, h - (HEAD_WEAR_LIFT[wear] ?? 0));
}

export function stackSpacing(stageH) { return Math.min(12, Math.max(7, Math.round(stageH * 0.024))); }
// Room the stage already has above the stack's natural bottom.
export function builtInHeadroom(stageH, h) { return Math.round(stageH * h) - stackSpacing(stageH) - GAP; }
// The stack's bottom, in px from the stage's bottom.
export function desiredBottom(stageH, h) { return stageH - (Math.round(stageH * h) - stackSpacing(stageH)); }

// What must show: bubbles (stack height, 0 when none), overlays [{bottom, minWidth, interactive}].
// stageH is the height the cat is drawn at; spare is the stage's room above that drawing (the 2D
// cat at a small scale sits in the corner of a larger stage).
export function neededRoom({ stageH, stageW, h, stackH = 0, bubbles = false, overlays = [], handover = false, spare = 0 }) {
  if (!bubbles && overlays.length === 0) return { top: 0, horiz: 0 };
  const lowest = overlays.length ? Math.max(...overlays.map((o) => o.bottom)) : 0;
  let above;
  if (overlays.length && bubbles) above = lowest + GAP + stackH;
  else if (overlays.length) above = lowest;
  else above = stackH + GAP;
  let top = Math.ceil(above - (builtInHeadroom(stageH, h) + Math.max(0, spare) + GAP));
  const interactive = overlays.filter((o) => o.interactive);
  if (interactive.length) top = Math.max(top, Math.ceil(Math.max(...interactive.map((o) => o.bottom)) - 54));
  const widest = Math.max(0, ...overlays.map((o) => o.minWidth), bubbles ? BUBBLE_MIN_STAGE_WIDTH : 0);
  const horiz = handover ? 0 : Math.max(0, Math.ceil(widest - stageW));
  return { top: Math.max(0, top), horiz };
}

// How new horizontal room is split: from nothing, by the free screen space on each side (never
// beyond it); with room already held, the way it is split now.
export function splitHorizontal(total, { held = null, freeLeft = 0, freeRight = 0 } = {}) {
  if (total <= 0) return { left: 0, right: 0 };
  if (held && held.left + held.right > 0) {
    if (held.left === 0) return { left: 0, right: total };
    if (held.right === 0) return { left: total, right: 0 };
    const left = Math.round((total * held.left) / (held.left + held.right));
    return { left, right: total - left };
  }
  const fl = Math.max(0, freeLeft); const fr = Math.max(0, freeRight);
  if (fl + fr <= 0) return { left: Math.floor(total / 2), right: total - Math.floor(total / 2) };
  let left = Math.round((total * fl) / (fl + fr));
  left = Math.min(left, fl);
  let right = Math.min(total - left, fr);
  if (left + right < total) left = Math.min(fl, total - right);
  return { left, right };
}

// A reply of the native side in its full form; older natives answer the granted top only.
export function readInsetsLog(reply, epoch) {
  if (typeof reply === 'number' && Number.isFinite(reply)) {
    return { top: Math.max(0, reply), left: 0, right: 0, baseWidth: null, baseHeight: null, epoch, stale: false };
  }
  if (!reply || typeof reply !== 'object') return null;
  const n = (v) => (Number.isFinite(v) && v > 0 ? v : 0);
  return { top: n(reply.top), left: n(reply.left), right: n(reply.right),
    baseWidth: Number.isFinite(reply.baseWidth) && reply.baseWidth > 0 ? reply.baseWidth : null,
    baseHeight: Number.isFinite(reply.baseHeight) && reply.baseHeight > 0 ? reply.baseHeight : null,
    epoch: Number.isFinite(reply.epoch) ? reply.epoch : epoch, stale: reply.stale === true };
}

export class BubbleHeadroom {
  // page: the PetPage (doc, engine, inShell, invoke, settings, peekEdge, bubbles)
  constructor(page) {
    this.page = page;
    this.granted = { top: 0, left: 0, right: 0 };
    this.epoch = 0;
    this.base = { width: null, height: null };
    this.inFlight = null;      // {top, horiz, epoch}
    this.waiting = null;       // {top, horiz}
    this.lastRequested = null; // {top, horiz}
    this.resizedInFlight = false;
    this.collapseTimer = 0;
    this.frame = 0;
    this.bannerOpen = null;
    this.windowX = null;
  }
  get doc() { return this.page.doc; }
  get win() { return this.doc.defaultView ?? globalThis; }
  root() { return this.doc.documentElement; }
  held() { return { top: this.granted.top, horiz: this.granted.left + this.granted.right }; }

  // The stage keeps the cat's base box: below the granted top, between the side pads, or at a
  // frozen size while the window is changing under a request.
  layoutStage() {
    const stage = this.doc.getElementById('pet-stage');
    if (!stage) return;
    Object.assign(stage.style, { inset: 'auto', top: 'auto', right: 'auto', bottom: '0px', left: 'var(--bubble-pad-left, 0px)',
      width: 'var(--pet-stage-w, var(--bubble-stage-w, calc(100% - var(--bubble-pad-left, 0px) - var(--bubble-pad-right, 0px))))',
      height: 'var(--pet-stage-h, calc(100% - var(--bubble-headroom, 0px)))' });
  }

  stageSize() {
    const st = this.root().style;
    const frozenH = parseFloat(st.getPropertyValue('--pet-stage-h'));
    const frozenW = parseFloat(st.getPropertyValue('--pet-stage-w') || st.getPropertyValue('--bubble-stage-w'));
    // While room is held the stage is the base box the native side reported: the window takes the
    // granted size only after the answer, and its inner size minus the grant would be a stage too
    // small (a second request for the same room again, a window twice as wide as the pill).
    const held = this.granted.top > 0 || this.granted.left + this.granted.right > 0;
    const baseH = held && this.base.height ? this.base.height : null;
    const baseW = held && this.base.width ? this.base.width : null;
    const h = Number.isFinite(frozenH) ? frozenH : baseH ?? this.win.innerHeight - this.granted.top;
    const w = Number.isFinite(frozenW) ? frozenW : baseW ?? this.win.innerWidth - this.granted.left - this.granted.right;
    return { width: Math.max(1, w), height: Math.max(1, h) };
  }

  // Whether the window has taken the size of the base box and the room granted around it.
  windowCaughtUp() {
    const { width, height } = this.base;
    if (!width || !height) return true;
    const g = this.granted;
    return Math.abs(this.win.innerWidth - (width + g.left + g.right)) <= 1 && Math.abs(this.win.innerHeight - (height + g.top)) <= 1;
  }

  // The stage keeps the base box until the window has grown (or shrunk) under the grant: drawn
  // in the window's old size minus the new room the cat would show small for a frame or more.
  holdStageUntilCaughtUp() {
    if (this.windowCaughtUp()) { this.unfreeze(); return; }
    const root = this.root().style;
    root.setProperty('--pet-stage-h', `${this.base.height}px`);
    root.setProperty('--bubble-stage-w', `${this.base.width}px`);
  }

  headShare() {
    const e = this.page.engine;
    const wear = headWearKind({ special: e?.specialWear, worn: e?.worn, active: this.page.wardrobe?.activeAccessories, fishing: this.page.fishing?.present === true });
    return headShare({ layout: e?.layoutId ?? this.page.settings?.keyboardLayout, headphones: e?.headphones === true,
      peeking: this.page.peekEdge === 'left' || this.page.peekEdge === 'right', wear });
  }

  shownOverlays() {
    const out = [];
    for (const o of TOP_OVERLAYS) {
      const el = this.doc.getElementById(o.id);
      if (!el || el.hidden || !el.isConnected) continue;
      const cs = this.win.getComputedStyle(el);
      if (cs.display === 'none' || cs.visibility === 'hidden') continue;
      // The pills line up in the top lane: one lower in it ends lower.
      const top = Math.max(o.minTop, Math.round(el.getBoundingClientRect().top));
      out.push({ id: o.id, bottom: top + Math.max(el.offsetHeight, o.minHeight), minWidth: o.minWidth, interactive: o.interactive });
    }
    return out;
  }

  stackHeight() {
    const stack = this.doc.getElementById('agent-bubble-stack');
    if (!stack || stack.hidden) return 0;
    return stack.getBoundingClientRect().height;
  }

  // Where the cat is drawn in the stage: its height and its centre from the window's left, in page
  // px. The 2D cat is drawn at its scale in the stage's bottom-right corner, so the bubbles follow
  // the drawing, not the stage.
  catBox(stage) {
    const e = this.page.engine;
    const whole = { height: stage.height, centre: this.granted.left + stage.width * this.catCentreShare() };
    if (!e?.getLogicalSize || !e.stage || e.embedded) return whole;
    try {
      // The same fit as the engine's drawing, taken from the stage's box: the canvas may still have
      // its old size while the window changes under a grant.
      const size = e.getLogicalSize();
      const k = Math.min(stage.width / size.width, stage.height / size.height, Number(e.renderScale) || 1);
      if (!(k > 0)) return whole;
      return { height: size.height * k, centre: this.granted.left + stage.width - size.width * k + e.stage().cx * k };
    } catch { return whole; }
  }

  // The 3D cat's head as drawn, in shares of its canvas (null for the 2D cat, a character, a peek
  // or an embedded engine): the stack then stands on the projected head, worn pieces included.
  head3D() {
    const e = this.page.engine;
    if (!e?.headBoxShare || e.embedded || this.page.peekEdge === 'left' || this.page.peekEdge === 'right') return null;
    try {
      const b = e.headBoxShare();
      return b && [b.top, b.centre].every(Number.isFinite) ? b : null;
    } catch { return null; }
  }

  measure() {
    const stage = this.stageSize();
    const head = this.head3D();
    const h = head ? Math.min(1, Math.max(0, head.top)) : this.headShare();
    const stackH = this.stackHeight();
    const overlays = this.shownOverlays();
    const cat = head ? { height: stage.height, centre: this.granted.left + stage.width * head.centre } : this.catBox(stage);
    const need = neededRoom({ stageH: cat.height, stageW: stage.width, h, stackH, bubbles: stackH > 0, overlays,
      handover: this.page.handoverStage === true, spare: stage.height - cat.height });
    return { stage, cat, h, stackH, overlays, need, shows: stackH > 0 || overlays.length > 0 };
  }

  // The stack's bottom: above the cat's head, under any overlay, and never past the window top.
  placeStack(m = this.measure()) {
    const { h, stackH, overlays, cat } = m;
    let bottom = desiredBottom(cat.height, h);
    const winH = this.win.innerHeight;
    const overlayBottom = overlays.length ? Math.max(...overlays.map((o) => o.bottom)) : 0;
    bottom = Math.min(bottom, winH - stackH - (overlayBottom ? overlayBottom + GAP : GAP));
    bottom = Math.max(0, Math.round(bottom));
    const root = this.root();
    root.style.setProperty('--agent-bubble-bottom', `${bottom}px`);
    // Over the cat's middle, but the whole stack inside the window.
    const half = (this.doc.getElementById('agent-bubble-stack')?.offsetWidth ?? 0) / 2;
    const winW = this.win.innerWidth;
    const centre = half * 2 + 8 >= winW ? winW / 2 : Math.min(winW - half - 4, Math.max(half + 4, cat.centre));
    root.style.setProperty('--agent-bubble-centre', `${Math.round(centre)}px`);
  }

  catCentreShare() {
    const e = this.page.engine;
    if (!e?.stage || !e.getLogicalSize) return 0.47;
    try { return e.stage().cx / e.getLogicalSize().width; } catch { return 0.47; }
  }

  // ----- negotiation -----
  schedule() {
    if (this.frame) return;
    this.frame = this.win.requestAnimationFrame(() => { this.frame = 0; this.evaluate(); });
  }

  evaluate() {
    const m = this.measure();
    this.placeStack(m);
    this.reportBanner(m);
    if (!this.page.inShell || this.page.win7) return;
    const { need, shows } = m;
    if (shows && (need.top > 0 || need.horiz > 0)) {
      this.cancelCollapse();
      const cur = this.inFlight ? (this.waiting ?? this.inFlight) : this.held();
      const moreTop = cur.top === 0 ? need.top > 0 : need.top > cur.top + 1;
      const moreHoriz = cur.horiz === 0 ? need.horiz > 0 : need.horiz > cur.horiz + 1;
      if (moreTop || moreHoriz) this.request(Math.max(need.top, cur.top), Math.max(need.horiz, cur.horiz));
      return;
    }
    if (shows) { this.cancelCollapse(); return; }
    const heldAny = this.granted.top > 0 || this.granted.left + this.granted.right > 0
      || (this.inFlight && (this.inFlight.top > 0 || this.inFlight.horiz > 0));
    if (heldAny && !this.collapseTimer) {
      this.collapseTimer = setTimeout(() => {
        this.collapseTimer = 0;
        if (!this.measure().shows) this.request(0, 0);
      }, COLLAPSE_MS);
    }
  }

  cancelCollapse() { clearTimeout(this.collapseTimer); this.collapseTimer = 0; }

  request(top, horiz) {
    const want = { top: Math.max(0, Math.ceil(top)), horiz: Math.max(0, Math.ceil(horiz)) };
    const held = this.held();
    if (this.inFlight) {
      if (this.inFlight.top === want.top && this.inFlight.horiz === want.horiz) { this.waiting = null; return; }
      this.waiting = want;
      return;
    }
    // Asking again for what was asked last would loop when the screen edge allowed less.
    const same = (a) => a && a.top === want.top && a.horiz === want.horiz;
    if (same(held) || same(this.lastRequested)) return;
    this.send(want);
  }

  async send(want) {
    const root = this.root().style;
    const held = this.held();
    const stage = this.stageSize();
    if (want.top !== held.top) root.setProperty('--pet-stage-h', `${stage.height}px`);
    if (want.horiz !== held.horiz) {
      root.setProperty('--bubble-stage-w', `${stage.width}px`);
      const free = await this.freeSides();
      const split = splitHorizontal(want.horiz, { held: held.horiz > 0 ? this.granted : null, ...free });
      this.setPads(split.left, split.right);
    }
    const epoch = this.epoch;
    this.inFlight = { ...want, epoch };
    this.lastRequested = want;
    this.resizedInFlight = false;
    let reply;
    try {
      reply = await this.page.invoke('set_agent_bubble_headroom', { requestedLog: want.top, requestedHorizLog: want.horiz,
        expectedEpoch: epoch });
    } catch {
      this.inFlight = null;
      this.lastRequested = null;
      this.setPads(this.granted.left, this.granted.right);
      this.unfreeze();
      this.resizeEngines();
      return;
    }
    this.inFlight = null;
    this.onReply(readInsetsLog(reply, epoch), epoch);
  }

  // Screen space beside the window, in logical px, for the first split of new side room.
  async freeSides() {
    const w = this.win;
    try {
      const pos = await getCurrentWindow().outerPosition();
      const scale = (await getCurrentWindow().scaleFactor()) || 1;
      if (Number.isFinite(pos?.x)) this.windowX = pos.x / scale;
    } catch { /* keep the last known place */ }
    const scr = w.screen ?? {};
    const availLeft = Number.isFinite(scr.availLeft) ? scr.availLeft : 0;
    const availWidth = Number.isFinite(scr.availWidth) ? scr.availWidth : w.innerWidth;
    const x = Number.isFinite(this.windowX) ? this.windowX : availLeft + (availWidth - w.innerWidth) / 2;
    return { freeLeft: x - availLeft, freeRight: availLeft + availWidth - (x + w.innerWidth) };
  }

  onReply(log, sentEpoch) {
    if (!log) { this.unfreeze(); this.resizeEngines(); return; }
    if (this.epoch !== sentEpoch) {
      this.unfreeze(); this.resizeEngines();
      this.waiting = null;
      this.evaluate();
      return;
    }
    if (log.stale) {
      this.epoch = Math.max(this.epoch, log.epoch);
      this.adoptBase(log);
      this.lastRequested = null;
      this.unfreeze();
      this.evaluate();
      return;
    }
    this.adopt(log);
    const waiting = this.waiting;
    this.waiting = null;
    if (waiting && (waiting.top !== this.granted.top || waiting.horiz !== this.granted.left + this.granted.right)) {
      this.request(waiting.top, waiting.horiz);
      return;
    }
    this.evaluate();
  }

  adoptBase(log) {
    if (log.baseWidth) this.base.width = log.baseWidth;
    if (log.baseHeight) this.base.height = log.baseHeight;
  }

  adopt(log) {
    this.granted = { top: Math.round(log.top), left: Math.round(log.left), right: Math.round(log.right) };
    this.epoch = Math.max(this.epoch, log.epoch);
    this.adoptBase(log);
    const root = this.root().style;
    root.setProperty('--bubble-headroom', `${this.granted.top}px`);
    this.setPads(this.granted.left, this.granted.right);
    this.holdStageUntilCaughtUp();
    this.resizeEngines();
    this.placeStack();
  }

  setPads(left, right) {
    const root = this.root().style;
    root.setProperty('--bubble-pad-left', `${Math.round(left)}px`);
    root.setProperty('--bubble-pad-right', `${Math.round(right)}px`);
  }

  unfreeze() {
    const root = this.root().style;
    root.removeProperty('--pet-stage-h');
    root.removeProperty('--bubble-stage-w');
  }

  resizeEngines() { try { this.page.engine?.resize(); } catch { /* a resize never breaks the page */ } }

  onSync(payload) {
    const log = readInsetsLog(payload, this.epoch);
    if (!log || log.stale || log.epoch < this.epoch) return;
    if (log.epoch > this.epoch) this.waiting = null;
    this.adopt(log);
    if (!(log.top > 0 || log.left > 0 || log.right > 0)) this.cancelCollapse();
    this.evaluate();
  }

  onReset(epoch) {
    const n = Number(epoch);
    this.epoch = Number.isFinite(n) && n > this.epoch ? n : this.epoch + 1;
    this.granted = { top: 0, left: 0, right: 0 };
    this.base = { width: null, height: null };
    this.waiting = null;
    this.lastRequested = null;
    this.cancelCollapse();
    const root = this.root().style;
    for (const v of ['--bubble-headroom', '--bubble-pad-left', '--bubble-pad-right', '--pet-stage-h', '--bubble-stage-w']) root.removeProperty(v);
    this.resizeEngines();
    this.evaluate();
  }

  onWindowResize() {
    if (this.inFlight) { this.resizedInFlight = true; return; }
    const w = this.win;
    const g = this.granted;
    if (g.top > 0 || g.left + g.right > 0) {
      if (w.innerHeight < g.top + 32 || w.innerWidth < g.left + g.right + 32) this.onReset(this.epoch + 1);
      // A grant is often adopted before the window has taken its new size: once it has, the
      // stage follows the window again and the stack is placed anew.
      else {
        if (this.windowCaughtUp()) { this.unfreeze(); this.resizeEngines(); }
        this.placeStack();
      }
      return;
    }
    // Room given back: the stage held the base box until the window shrank to it.
    if (this.windowCaughtUp()) { this.unfreeze(); this.resizeEngines(); }
    this.base = { width: w.innerWidth, height: w.innerHeight };
    this.schedule();
  }

  // The native side keeps the window's click region and its menu placement in step with what is
  // open at the top of the window.
  reportBanner(m) {
    if (!this.page.inShell) return;
    const open = m.overlays.some((o) => o.interactive);
    if (open === this.bannerOpen) return;
    this.bannerOpen = open;
    this.page.invokeQuietly?.('set_headroom_banner_open', { open });
  }

  dispose() {
    this.cancelCollapse();
    if (this.frame) this.win.cancelAnimationFrame(this.frame);
    this.frame = 0;
  }
}
