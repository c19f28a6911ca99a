// Agent bubbles: each coding-agent session that reports to the program (zuno-agent-event) shows as
// a speech bubble above the cat, grouped when several say the same; the cat types along while an
// agent writes, strikes a thinking pose while it thinks and reacts when it waits, finishes or
// fails. Page main thread only (timers and DOM).
import { sessionKey, sessionLabel, metaText, translateStatus, groupBubbles, groupLine, cutText, TEXT_CAP }
  from './agentText.js';
import { t as pageText } from '../cat/petLocale.js';

export const MAX_SESSIONS = 12;
export const MAX_GUARDS = 64;
const LATE_TOOL_MS = 1500;
const USER_PAUSE_MS = 2400;
const BLOCKED_RETRY_MS = 260;
const LEAVE_MS = 180;
const NOTICE_GAP_MS = 1200;
// Agent events carry their own time-out within the agent server's range; bubbles the page makes
// itself are never shorter than 1.2 s.
export const EVENT_TTL = Object.freeze({ min: 1000, max: 300000 });
export const PAGE_TTL = Object.freeze({ min: 1200, max: 300000 });

const STATUS = {
  working: { key: 'writing_code', tone: 'working', ttl: 180000 },
  thinking: { key: 'thinking', tone: 'thinking', ttl: 180000 },
  waiting: { key: 'awaiting_confirm', tone: 'waiting', ttl: 180000, sound: 'waiting' },
  done: { key: 'done', tone: 'done', ttl: 6500, sound: 'done' },
  error: { key: 'error', tone: 'error', ttl: 8500, sound: 'error' },
};

const LEFT_KEYS = 'ASDFGERTCVASDFERTQWZXB12345'.split('');
const RIGHT_KEYS = ['H', 'J', 'K', 'L', 'I', 'O', 'P', 'U', 'N', 'M', 'Y', 'I', 'L', 'N', 'O', 'P', 'U', ';', ',', '.', '/', '[', ']', "'",
  '-', '=', '6', '7', '8', '9', '0'];
const PUNCT_VK = { ';': 186, '=': 187, ',': 188, '-': 189, '.': 190, '/': 191, '[': 219, ']': 221, "'": 222 };
export const VK = Object.freeze({ enter: 13, space: 32, backspace: 8 });
export function vkOf(ch) { return PUNCT_VK[ch] ?? ch.charCodeAt(0); }

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const between = (rand, a, b) => a + rand() * (b - a);

export class AgentBubbles {
  // engine(): the cat's engine or null; sound: the sound engine; typingBlocked(): whether a game holds
  // the paws; onChanged(): the shown bubbles changed. options.random and options.now for tests of
  // the pure parts; the page itself always runs with Math.random and Date.now.
  constructor({ engine, sound, typingBlocked, onChanged }, { random = Math.random, now = () => Date.now() } = {}) {
    this.engine = engine;
    this.sound = sound;
    this.typingBlocked = typingBlocked;
    this.onChanged = onChanged;
    this.random = random;
    this.now = now;
    this.bubbles = new Map();   // key -> record; insertion order = age
    this.guards = new Map();    // key -> {lastTs, doneAt}
    this.elements = new Map();  // group id -> element
    this.privacy = false;
    this.lastNotice = -1e9;
    this.lastRealInput = -1e9;
    this.thinkingDemoUntil = 0;
    this.thinkingDemoTimer = 0;
    this.typing = { timer: 0, burstLeft: 0, hand: 'left', last: null, lastWasSpace: false, held: new Set() };
    this.thinkingShown = false;
    this.stack = null;
  }

  mount(doc) {
    if (this.stack) return this.stack;
    const el = doc.createElement('div');
    el.id = 'agent-bubble-stack';
    el.className = 'agent-bubble-stack';
    el.setAttribute('aria-live', 'polite');
    el.hidden = true;
    doc.body.appendChild(el);
    this.stack = el;
    return el;
  }

  // ----- events -----
  handleEvent(ev) {
    if (!ev || typeof ev !== 'object' || Array.isArray(ev)) return;
    const key = sessionKey(ev);
    const label = sessionLabel(ev);
    const guard = this.guardFor(key);
    const status = typeof ev.status === 'string' && ev.status.trim() ? ev.status.trim().toLowerCase() : 'idle';
    const kind = typeof ev.kind === 'string' ? ev.kind : 'status';
    const ts = Number.isFinite(ev.ts) ? ev.ts : null;
    if (ts !== null && guard.lastTs !== null && ts < guard.lastTs) return;
    const t = this.now();
    if (kind === 'status' && status === 'working' && typeof ev.tool === 'string' && ev.tool && guard.doneAt !== null
      && t - guard.doneAt < LATE_TOOL_MS) return;
    if (ts !== null) guard.lastTs = ts;
    const text = typeof ev.text === 'string' ? cutText(translateStatus(cutText(ev.text, TEXT_CAP * 2), pageText), TEXT_CAP) : '';
    const meta = metaText(ev, pageText);
    const ttl = (fallback) => (Number.isFinite(ev.ttlMs) ? clamp(ev.ttlMs, EVENT_TTL.min, EVENT_TTL.max) : fallback);

    if (kind === 'action') {
      const action = typeof ev.action === 'string' ? ev.action.toLowerCase() : '';
      this.runAction(action);
      if (text) this.show({ key, label, text, meta, tone: 'info', status: 'idle', autoType: false, ttl: ttl(6500) });
      if (ev.sound) this.notice(action === 'angry' ? 'error' : 'done');
      return;
    }
    if (kind === 'bubble') {
      const prev = this.bubbles.get(key);
      if (!text) { this.hide(key, true); return; }
      this.show({ key, label, text, meta, tone: prev?.tone ?? 'info', status: prev?.status ?? 'idle', autoType: prev?.autoType ?? false,
        ttl: ttl(6500) });
      return;
    }
    const row = STATUS[status];
    if (!row) {
      if (text) this.show({ key, label, text, meta, tone: 'info', status, autoType: false, ttl: ttl(3200) });
      else this.hide(key, true);
      return;
    }
    const shown = text || pageText(`agent.status.${row.key}`);
    const autoType = status === 'working' ? ev.autoType !== false : status === 'thinking' ? ev.autoType === true : false;
    this.show({ key, label, text: shown, meta, tone: row.tone, status, autoType, ttl: ttl(row.ttl) });
    this.reactTo(status);
    if (status === 'done') guard.doneAt = t;
    if (row.sound && ev.sound !== false) this.notice(row.sound);
  }

  guardFor(key) {
    let g = this.guards.get(key);
    if (g) return g;
    g = { lastTs: null, doneAt: null };
    this.guards.set(key, g);
    while (this.guards.size > MAX_GUARDS) {
      const victim = [...this.guards.keys()].find((k) => k !== key && !this.bubbles.has(k));
      if (victim === undefined) break;
      this.guards.delete(victim);
    }
    return g;
  }

  // ----- bubbles -----
  show(rec) {
    const prev = this.bubbles.get(rec.key);
    if (prev) { clearTimeout(prev.timer); this.bubbles.delete(rec.key); }
    const record = { ...rec };
    record.timer = setTimeout(() => this.hide(rec.key, true), rec.ttl);
    this.bubbles.set(rec.key, record);
    while (this.bubbles.size > MAX_SESSIONS) {
      const oldest = [...this.bubbles.keys()].find((k) => k !== rec.key);
      this.hide(oldest, false);
    }
    this.changed(false);
  }

  // A page-made bubble (no session of an agent behind it).
  showPageBubble(key, text, tone = 'info', ttlMs = 3200) {
    const ttl = clamp(Number.isFinite(ttlMs) ? ttlMs : 3200, PAGE_TTL.min, PAGE_TTL.max);
    this.show({ key, label: 'AI', text: cutText(String(text ?? ''), TEXT_CAP), meta: '', tone, status: 'idle', autoType: false, ttl });
  }

  hide(key, animated) {
    const rec = this.bubbles.get(key);
    if (!rec) return;
    clearTimeout(rec.timer);
    this.bubbles.delete(key);
    this.changed(animated);
  }

  clear() {
    for (const rec of this.bubbles.values()) clearTimeout(rec.timer);
    this.bubbles.clear();
    this.changed(false);
  }

  getGroups() { return groupBubbles([...this.bubbles.values()]); }

  render(animated) {
    const stack = this.mount();
    const doc = stack.ownerDocument;
    const groups = this.privacy ? [] : this.getGroups();
    const wanted = new Set(groups.map((g) => g.id));
    for (const [id, el] of this.elements) {
      if (wanted.has(id)) continue;
      this.elements.delete(id);
      if (animated) {
        el.classList.add('leaving');
        setTimeout(() => el.remove(), LEAVE_MS);
      } else el.remove();
    }
    for (const g of groups) {
      let el = this.elements.get(g.id);
      if (!el) {
        el = doc.createElement('div');
        el.className = 'agent-bubble';
        const line = doc.createElement('div'); line.className = 'agent-bubble-text';
        const meta = doc.createElement('div'); meta.className = 'agent-bubble-meta';
        el.append(line, meta);
        this.elements.set(g.id, el);
      }
      el.dataset.tone = g.tone;
      el.dataset.count = String(g.count);
      // Agent texts go in as text, never as markup.
      el.firstChild.textContent = groupLine(g);
      el.lastChild.textContent = g.meta;
      el.lastChild.hidden = !g.meta;
      stack.appendChild(el); // keeps the groups in order; a no-op move for one already last
    }
    stack.hidden = groups.length === 0;
  }

  changed(animated) {
    this.render(animated);
    this.syncExternalActivityState();
    this.onChanged();
  }

  // ----- cat reactions -----
  target() {
    if (this.privacy || this.typingBlocked()) return null;
    return this.engine() ?? null;
  }

  reactTo(status) {
    const e = this.target();
    if (!e) return;
    if (status === 'waiting') e.triggerCuriousDemo?.(4200);
    else if (status === 'done') { if (e.triggerHappyDemo) e.triggerHappyDemo(2800); else e.triggerCuriousDemo?.(2200); }
    else if (status === 'error') e.triggerCrossDemo?.();
  }

  runAction(action) {
    const e = this.target();
    if (action === 'think' || action === 'thinking') {
      clearTimeout(this.thinkingDemoTimer);
      this.thinkingDemoUntil = this.now() + 3500;
      this.thinkingDemoTimer = setTimeout(() => { this.thinkingDemoUntil = 0; this.syncExternalActivityState(); }, 3500);
      this.syncExternalActivityState();
      return;
    }
    if (this.thinkingDemoUntil) {
      clearTimeout(this.thinkingDemoTimer); this.thinkingDemoUntil = 0; this.syncExternalActivityState();
    }
    if (!e) return;
    switch (action) {
      case 'happy': case 'pet': e.triggerHappyDemo?.(2800); break;
      case 'angry': e.triggerCrossDemo?.(); break;
      case 'boop': e.triggerBoopDemo?.(); break;
      case 'chin': e.triggerChinScratchDemo?.(2800); break;
      case 'dizzy': e.triggerDizzyDemo?.(3800); break;
      case 'curious': e.triggerCuriousDemo?.(3500); break;
      case 'sleep': e.triggerSleepDemo?.(); break;
      case 'wake': e.triggerWakeDemo?.(); break;
      case 'tail_pat': this.tailPat(e); break;
      default: break;
    }
  }

  // Enter pressed briefly, so the tail (or a paw) pats it.
  tailPat(e) {
    e.onKeyDown(VK.enter, false, false, true);
    setTimeout(() => e.onKeyUp(VK.enter), Math.round(between(this.random, 140, 170)));
  }

  notice(kind) {
    if (this.privacy) return;
    const t = this.now();
    if (t - this.lastNotice < NOTICE_GAP_MS) return;
    this.lastNotice = t;
    this.sound?.playAgentNotice?.(kind);
  }

  // ----- shared state -----
  setPrivacyMode(on) {
    this.privacy = Boolean(on);
    this.render(false);
    this.syncExternalActivityState();
    this.onChanged();
  }

  // The user's own typing comes first: the cat stops typing and thinking for a moment.
  notifyRealUserInput() {
    this.lastRealInput = this.now();
    this.syncExternalActivityState();
    clearTimeout(this.resumeTimer);
    this.resumeTimer = setTimeout(() => this.syncExternalActivityState(), USER_PAUSE_MS + 10);
  }

  getStatus() {
    const statuses = [...this.bubbles.values()].map((b) => b.status);
    for (const s of ['working', 'waiting', 'thinking']) if (statuses.includes(s)) return s;
    return statuses.at(-1) ?? 'idle';
  }

  getActiveSessionCount() { return this.bubbles.size; }

  userPaused() { return this.now() - this.lastRealInput < USER_PAUSE_MS; }

  wantsAutoType() {
    return [...this.bubbles.values()].some((b) => b.autoType && (b.status === 'working' || b.status === 'thinking'));
  }

  // Auto-typing and the thinking pose follow the bubbles, privacy, games and the user's own typing.
  syncExternalActivityState() {
    const blocked = this.privacy || this.typingBlocked() === true;
    const typing = this.wantsAutoType() && !blocked;
    if (typing && !this.typing.timer) this.scheduleKey(Math.round(between(this.random, 40, 120)));
    if (!typing) this.stopTyping();
    const thinking = !blocked && !this.userPaused() && !typing
      && ([...this.bubbles.values()].some((b) => b.status === 'thinking') || this.thinkingDemoUntil > this.now());
    if (thinking !== this.thinkingShown) {
      this.thinkingShown = thinking;
      this.engine()?.setThinkingMode?.(thinking);
    }
  }

  // ----- auto-typing -----
  isTyping() { return this.typing.timer !== 0; }

  stopTyping() {
    clearTimeout(this.typing.timer);
    this.typing.timer = 0;
    this.typing.burstLeft = 0;
    const e = this.engine();
    for (const vk of this.typing.held) e?.onKeyUp(vk);
    this.typing.held.clear();
  }

  scheduleKey(delay) {
    clearTimeout(this.typing.timer);
    this.typing.timer = setTimeout(() => { this.typing.timer = 0; this.typeStep(); }, delay);
  }

  typeStep() {
    if (!this.wantsAutoType() || this.privacy || this.typingBlocked()) { this.stopTyping(); return; }
    if (this.userPaused()) {
      this.syncThinkingOnly();
      this.scheduleKey(BLOCKED_RETRY_MS);
      return;
    }
    const ty = this.typing;
    if (ty.burstLeft <= 0) {
      ty.burstLeft = 3 + Math.floor(this.random() * 11);
      const r = this.random();
      ty.rhythm = r < 0.35 ? [68, 62] : r < 0.8 ? [80, 82] : [135, 95];
    }
    ty.burstLeft -= 1;
    const endOfBurst = ty.burstLeft === 0;
    const vk = this.pickKey(endOfBurst);
    const e = this.engine();
    if (e) {
      e.onKeyDown(vk, false, false, true);
      ty.held.add(vk);
      setTimeout(() => { if (ty.held.delete(vk)) this.engine()?.onKeyUp(vk); }, Math.round(between(this.random, 42, 114)));
    }
    if (endOfBurst) {
      const long = this.random() < 0.16;
      this.scheduleKey(Math.round(long ? between(this.random, 950, 1750) : between(this.random, 200, 780)));
    } else this.scheduleKey(Math.round(ty.rhythm[0] + this.random() * ty.rhythm[1]));
  }

  syncThinkingOnly() {
    if (this.thinkingShown) { this.thinkingShown = false; this.engine()?.setThinkingMode?.(false); }
  }

  pickKey(endOfBurst) {
    const ty = this.typing;
    let vk;
    if (endOfBurst && this.random() < 0.32) vk = VK.enter;
    else {
      const r = this.random();
      if (r < 0.08 && !ty.lastWasSpace) vk = VK.space;
      else if (r < 0.115) vk = VK.backspace;
      else {
        if (this.random() < 0.68) ty.hand = ty.hand === 'left' ? 'right' : 'left';
        const set = ty.hand === 'left' ? LEFT_KEYS : RIGHT_KEYS;
        for (let i = 0; i < 8; i += 1) {
          vk = vkOf(set[Math.floor(this.random() * set.length)]);
          if (vk !== ty.last && !ty.held.has(vk)) break;
        }
      }
    }
    ty.lastWasSpace = vk === VK.space;
    ty.last = vk;
    return vk;
  }

  dispose() {
    this.clear();
    this.stopTyping();
    clearTimeout(this.thinkingDemoTimer);
    clearTimeout(this.resumeTimer);
    this.thinkingDemoUntil = 0;
    this.syncThinkingOnly();
  }
}
