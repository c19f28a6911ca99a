// Friends' visits on the pet page: the friend bubble with its reply buttons, the unread badge,
// missed visits kept while the user is away, and a small guest cat that walks in from the right
// edge on a canvas of its own and acts the visit out. What a friend wrote goes on screen as text.
// Page main thread only.
import {
  badgeText, guestClickCounter, guestKind, guestPalette, incomingOf, incomingText, outgoingOf, outgoingText, replyButtons,
  senderName, targetName, unreadCount, visitMs, vkOfKey,
} from './friendVisitRules.js';

export const FRIEND_BUBBLE_ID = 'tovuna-friend-bubble';
export const FRIEND_BADGE_ID = 'tovuna-friend-badge';
export const GUEST_CANVAS_ID = 'tovuna-guest-canvas';
export const IDLE_MS = 60_000;
export const QUEUE_MAX = 4;
const BUBBLE_MS = { buttons: 7800, plain: 5400, outgoing: 3800, counter: 3800, click: 3600 };
const KEY_GAP_MS = 110;
const KEY_HOLD_MS = 85;
const GUEST_SIZE = 64; // CSS px of the guest's body box
const GUEST_HIT_PX = 64;
const PARTICLES_MAX = 49;
const COACH_ID = '__coach__';

const EMOTIONS = {
  curious: (e, ms) => e?.triggerCuriousDemo?.(ms),
  cross: (e) => e?.triggerCrossDemo?.(),
  happy: (e, ms) => e?.triggerHappyDemo?.(ms),
  chin: (e, ms) => e?.triggerChinScratchDemo?.(ms),
};

// Where the guest stands at progress p (0..1) of its visit: 0 outside the right edge, 1 in place.
export function guestPresence(p) {
  const t = Math.min(1, Math.max(0, p));
  if (t < 0.18) {
    const x = t / 0.18;
    const s = 1.70158;
    return 1 + (s + 1) * (x - 1) ** 3 + s * (x - 1) ** 2; // back easing in
  }
  if (t > 0.82) return 1 - ((t - 0.82) / 0.18) ** 3;
  return 1;
}

export class FriendVisits {
  // hooks: invoke(cmd, args), emit(event, payload), engine() (the cat engine), progression (the
  // shared store, or null), privacy() (true while privacy mode is on), myBreed(), sound
  // ({keyDown(vk), keyUp(vk), chime(kind), purr(tone, ms)}), onChanged() (the page's overlays moved),
  // guestMoved() (the guest's box changed: where the window takes clicks).
  constructor(doc, hooks, { now = () => Date.now(), later = (fn, ms) => setTimeout(fn, ms), cancel = (id) => clearTimeout(id),
    frame = (fn) => (doc.defaultView ?? globalThis).requestAnimationFrame(fn), random = Math.random } = {}) {
    this.doc = doc;
    this.hooks = hooks;
    this.now = now;
    this.later = later;
    this.cancel = cancel;
    this.frame = frame;
    this.random = random;
    this.lastActivity = now();
    this.dnd = false;
    this.summary = null;
    this.visit = null; // the running visit {kind, outgoing, name, senderId, breed, startedAt, ms}
    this.queue = [];
    this.particles = [];
    this.lastSender = null; // {senderId, name, breed, kind}
    this.bubbleTimer = 0;
    this.bubble = null;
    this.badge = null;
    this.canvas = null;
    this.looping = false;
    this.pointer = null; // the user's pointer over the page, CSS px
    this.toldBox = 'null'; // the guest's box as last told (JSON)
    this.startled = 0;
  }

  mount(stage, lane) {
    const d = this.doc;
    const bubble = d.createElement('div');
    bubble.id = FRIEND_BUBBLE_ID;
    bubble.hidden = true;
    Object.assign(bubble.style, { display: 'none', alignItems: 'center', gap: '6px', padding: '6px 10px', borderRadius: '14px', maxWidth: '92%',
      background: 'rgba(255, 250, 240, 0.97)', color: '#4a3426', font: '600 12px system-ui, sans-serif', boxShadow: '0 2px 10px rgba(0,0,0,0.2)', cursor: 'pointer' });
    const text = d.createElement('span'); text.className = 'friend-bubble-text';
    Object.assign(text.style, { overflowWrap: 'anywhere', flex: '1' });
    const buttons = d.createElement('span'); buttons.className = 'friend-bubble-buttons';
    Object.assign(buttons.style, { display: 'flex', gap: '4px' });
    const close = d.createElement('button'); close.type = 'button'; close.className = 'friend-bubble-close'; close.textContent = '✕';
    Object.assign(close.style, { font: 'inherit', border: '0', background: 'transparent', cursor: 'pointer', color: 'inherit' });
    close.addEventListener('click', (e) => { e.stopPropagation(); this.hideBubble(); });
    bubble.addEventListener('click', () => this.openPanelOnSender());
    for (const type of ['mousedown', 'mouseup', 'dblclick', 'contextmenu']) bubble.addEventListener(type, (e) => e.stopPropagation());
    bubble.append(text, buttons, close);
    this.bubble = bubble;
    lane.append(bubble);

    const badge = d.createElement('button');
    badge.id = FRIEND_BADGE_ID;
    badge.type = 'button';
    badge.hidden = true;
    Object.assign(badge.style, { position: 'absolute', top: '34%', right: '6px', minWidth: '20px', height: '20px', padding: '0 5px', borderRadius: '10px',
      border: '2px solid #fff', background: '#e5484d', color: '#fff', font: '700 11px system-ui, sans-serif', zIndex: '23', cursor: 'pointer', display: 'none' });
    badge.addEventListener('click', (e) => { e.stopPropagation(); this.badgeClick(); });
    for (const type of ['mousedown', 'mouseup', 'dblclick', 'contextmenu']) badge.addEventListener(type, (e) => e.stopPropagation());
    stage.append(badge);
    this.badge = badge;

    const canvas = d.createElement('canvas');
    canvas.id = GUEST_CANVAS_ID;
    Object.assign(canvas.style, { position: 'absolute', inset: '0', width: '100%', height: '100%', pointerEvents: 'none', zIndex: '21', display: 'none' });
    stage.append(canvas);
    this.canvas = canvas;
    this.renderBadge();
  }

  // ---- input from the page ------------------------------------------------------------------
  userActivity() { this.lastActivity = this.now(); }
  pointerMove(x, y) {
    this.userActivity();
    this.pointer = { x, y };
  }
  idle() { return this.now() - this.lastActivity >= IDLE_MS; }
  setDnd(on) {
    this.dnd = on === true;
    if (this.dnd) {
      this.visit = null;
      this.queue = [];
      this.particles = [];
      this.hideBubble();
      this.paint();
    }
  }
  onSummary(summary) {
    if (summary && typeof summary === 'object') this.summary = summary;
    this.renderBadge();
  }
  onProgressionChanged() { this.renderBadge(); }

  // ---- incoming -----------------------------------------------------------------------------
  onIncoming(payload) {
    if (!payload || typeof payload !== 'object' || this.hooks.privacy()) return;
    const kind = typeof payload.kind === 'string' && payload.kind ? payload.kind : 'wave';
    const senderId = typeof payload.senderId === 'string' ? payload.senderId : '';
    const progression = this.hooks.progression;
    const fallback = typeof payload.sender === 'string' && payload.sender.trim() ? payload.sender : '工位搭子';
    const name = senderName(senderId && progression ? progression.alias(senderId, fallback) : fallback);
    const breed = typeof payload.breed === 'string' && payload.breed ? payload.breed : 'calico';
    const body = typeof payload.body === 'string' ? payload.body : '';
    const preview = payload.preview === true;
    const replayed = payload.replayed === true;
    if (!preview && !replayed && (this.dnd || this.idle())) {
      progression?.addMissedVisit?.({ kind, sender: name, senderId, breed, body });
      this.renderBadge();
      return;
    }
    if (senderId && !preview) this.lastSender = { senderId, name, breed, kind };
    this.enqueue({ kind, outgoing: false, name, senderId, breed, body, preview });
    if (!this.canvas) this.react(kind);
    this.playAudio(kind);
    if (kind === 'travel_postcard' || kind === 'travel_reply') this.hooks.onPostcard?.({ kind, name, body, preview });
    const buttons = senderId && !preview ? replyButtons(kind) : [];
    this.showBubble(incomingText(kind, name, body), buttons, buttons.length ? BUBBLE_MS.buttons : BUBBLE_MS.plain, breed);
  }

  // ---- outgoing -----------------------------------------------------------------------------
  onOutgoing(payload) {
    if (!payload || typeof payload !== 'object' || this.hooks.privacy()) return;
    const kind = typeof payload.kind === 'string' && payload.kind ? payload.kind : 'wave';
    const name = targetName(payload.targetName);
    const [, emotion, keys] = outgoingOf(kind);
    const e = this.hooks.engine();
    EMOTIONS[emotion]?.(e, 2800);
    if (kind === 'wave' || kind === 'peek' || kind === 'whisper') e?.triggerCuriousDemo?.(1200);
    keys.forEach((key, i) => this.later(() => this.slapKey(vkOfKey(key)), i * KEY_GAP_MS));
    this.enqueue({ kind: kind === 'whisper' ? 'wave' : kind, outgoing: true, name, senderId: typeof payload.targetId === 'string' ? payload.targetId : '',
      breed: typeof payload.targetBreed === 'string' ? payload.targetBreed : 'calico', body: '' });
    this.playAudio(kind);
    this.showBubble(outgoingText(kind, name, payload.body), [], BUBBLE_MS.outgoing, this.hooks.myBreed());
  }

  slapKey(vk) {
    const e = this.hooks.engine();
    this.hooks.sound?.keyDown?.(vk);
    e?.onKeyDown?.(vk, false);
    this.later(() => { this.hooks.sound?.keyUp?.(vk); e?.onKeyUp?.(vk); }, KEY_HOLD_MS);
  }

  playAudio(kind) {
    const s = this.hooks.sound;
    if (!s) return;
    if (kind === 'offer') s.purr?.('knead', 0.8, 1800);
    else if (kind === 'highfive') s.purr?.('chin', 0.65, 1400);
    s.chime?.(kind === 'mischief' ? 'boop' : 'bell');
  }

  // ---- counters -----------------------------------------------------------------------------
  counter(kind, target = this.lastSender) {
    this.hideBubble();
    if (!target) return;
    const progression = this.hooks.progression;
    const earned = progression?.award?.('counter', { peerId: target.senderId, peerDisplayName: target.name });
    this.hooks.emit('tovuna-progression-updated', { at: this.now() });
    if (earned?.unlocked?.length) this.hooks.sound?.chime?.('unlock');
    if (target.senderId === COACH_ID) {
      this.onOutgoing({ kind, targetName: '小橘官猫', targetId: COACH_ID, targetBreed: 'orange-tabby', myBreed: this.hooks.myBreed() });
      this.showBubble(`反击小橘官猫成功！互动值 +${earned?.earned ?? 0}`, [], BUBBLE_MS.counter, 'orange-tabby');
      return;
    }
    const body = kind === 'whisper' ? '收到啦！' : '';
    this.hooks.invoke('social_rpc', { operation: 'send', payload: { petId: target.senderId, peerName: target.name, peerBreed: target.breed, kind, body,
      clientId: this.uuid() } }).catch(() => {});
  }

  uuid() {
    const c = globalThis.crypto;
    if (c?.randomUUID) return c.randomUUID();
    return `${Date.now().toString(16)}-${Math.floor(this.random() * 1e9).toString(16)}`;
  }

  openRoom(target = this.lastSender) {
    this.hideBubble();
    if (!target) return this.hooks.invoke('open_companion_panel', { tab: 'friends', peerId: null, pinned: true }).catch(() => {});
    this.hooks.writePendingPeer?.({ id: target.senderId, name: target.name, breed: target.breed });
    return this.hooks.invoke('open_companion_panel', { tab: 'room', peerId: target.senderId, pinned: true }).catch(() => {});
  }

  openPanelOnSender() { return this.openRoom(); }

  // ---- the unread badge ---------------------------------------------------------------------
  count() {
    const missed = this.hooks.progression?.snapshot?.().missedVisits?.length ?? 0;
    return unreadCount(missed, this.summary);
  }
  renderBadge() {
    if (!this.badge) return;
    const text = badgeText(this.count());
    const shown = Boolean(text);
    const changed = this.badge.hidden === shown || this.badge.textContent !== text;
    this.badge.textContent = text;
    this.badge.hidden = !shown;
    this.badge.style.display = shown ? 'block' : 'none';
    if (changed) this.hooks.onChanged?.();
  }
  async badgeClick() {
    const progression = this.hooks.progression;
    const missed = progression?.latestMissedVisit?.() ?? null;
    let peer = missed && missed.senderId ? { id: missed.senderId, name: missed.sender, breed: missed.breed } : null;
    if (!peer && (Number(this.summary?.unreadCount) || 0) > 0) {
      const home = await this.hooks.invoke('social_rpc', { operation: 'home', payload: {} }).catch(() => null);
      const contact = Array.isArray(home?.contacts) ? home.contacts.find((c) => c && typeof c.id === 'string' && c.id && Number(c.unread) > 0) : null;
      if (contact) peer = { id: contact.id, name: String(contact.name ?? ''), breed: String(contact.breed ?? 'calico') };
    }
    this.hooks.track?.('unread_badge_click', { hasPeer: Boolean(peer) });
    if (peer) {
      this.hooks.writePendingPeer?.(peer);
      return this.hooks.invoke('open_companion_panel', { tab: 'room', peerId: peer.id, pinned: true }).catch(() => {});
    }
    return this.hooks.invoke('open_companion_panel', { tab: 'friends', peerId: null, pinned: true }).catch(() => {});
  }

  // ---- the bubble ---------------------------------------------------------------------------
  showBubble(text, buttons, ms, breed) {
    const el = this.bubble;
    if (!el) return;
    el.querySelector('.friend-bubble-text').textContent = text;
    el.dataset.breed = breed ?? '';
    const row = el.querySelector('.friend-bubble-buttons');
    row.replaceChildren(...buttons.map(([label, action, secondary]) => {
      const b = this.doc.createElement('button');
      b.type = 'button';
      b.textContent = label;
      b.dataset.action = action;
      Object.assign(b.style, { font: 'inherit', borderRadius: '10px', padding: '2px 8px', cursor: 'pointer',
        border: secondary ? '1px solid #c9b7a6' : '0', background: secondary ? 'transparent' : '#f08a3c', color: secondary ? 'inherit' : '#fff' });
      b.addEventListener('click', (e) => { e.stopPropagation(); this.buttonAction(action); });
      return b;
    }));
    el.hidden = false;
    el.style.display = 'flex';
    this.cancel(this.bubbleTimer);
    this.bubbleTimer = this.later(() => this.hideBubble(), ms);
    this.hooks.onChanged?.();
  }
  hideBubble() {
    if (!this.bubble || this.bubble.hidden) return;
    this.cancel(this.bubbleTimer);
    this.bubble.hidden = true;
    this.bubble.style.display = 'none';
    this.hooks.onChanged?.();
  }
  // A notice of the page's own (the afternoon nudge, a finished pomodoro) in the friend bubble.
  notice(text, [label, action], ms) {
    if (this.hooks.privacy() || this.dnd) return;
    this.showBubble(text, [[label, action, false]], ms, this.hooks.myBreed());
  }

  buttonAction(action) {
    if (action.startsWith('open_tab:')) {
      this.hideBubble();
      return this.hooks.invoke('open_companion_panel', { tab: action.slice('open_tab:'.length), peerId: null, pinned: true }).catch(() => {});
    }
    if (action === 'open_room') return this.openRoom();
    if (action === 'open_album') {
      this.hideBubble();
      this.hooks.openAlbum?.();
      return null;
    }
    return this.counter(action);
  }

  // ---- the guest cat ------------------------------------------------------------------------
  enqueue(visit) {
    if (!this.canvas) return;
    if (this.visit) {
      this.queue.push(visit);
      while (this.queue.length > QUEUE_MAX) this.queue.shift();
      return;
    }
    this.begin(visit);
  }
  begin(visit) {
    const kind = guestKind(visit.kind);
    this.visit = { ...visit, guest: kind, startedAt: this.now(), ms: visitMs(kind, visit.outgoing), slapped: 0, burst: false };
    if (!visit.outgoing) this.react(visit.kind);
    this.loop();
  }
  // The cat's answer to a friend's visit: the 2.5D cat has reactions of its own for each kind.
  react(kind) {
    const e = this.hooks.engine();
    if (typeof e?.playFriendInteraction === 'function') { e.playFriendInteraction(kind); return; }
    const [, emotion, ms] = incomingOf(kind);
    EMOTIONS[emotion]?.(e, ms);
  }
  finish() {
    this.visit = null;
    const next = this.queue.shift();
    if (next) this.begin(next);
  }

  // A click on the page: on the guest (within 64 px of its centre) it sends a counter back.
  clickAt(x, y) {
    const v = this.visit;
    if (!v || v.outgoing || !this.canvas) return false;
    const c = this.guestCentre();
    if (!c || Math.hypot(x - c.x, y - c.y) > GUEST_HIT_PX) return false;
    for (let i = 0; i < 7; i += 1) this.addParticle({ kind: i % 2 ? 'star' : 'heart', x: c.x, y: c.y, vx: (this.random() - 0.5) * 160, vy: -40 - this.random() * 120, life: 900 });
    const labels = { mischief: '一爪拍飞!', peek: '抓到你啦!', offer: '贴贴回礼!', highfive: '默契击掌!', sync_typing: '击掌回礼!', wave: '摇尾回礼!', coffee: '干杯续命!', fireworks: '烟花同庆!', pomodoro: '一起专注!' };
    this.addParticle({ kind: 'text', label: labels[v.guest] ?? '摇尾回礼!', x: c.x, y: c.y - 40, vx: 0, vy: -30, life: 1200 });
    const e = this.hooks.engine();
    if (v.guest === 'mischief' || v.guest === 'peek') e?.triggerHappyDemo?.(1500);
    else e?.triggerChinScratchDemo?.(1500);
    this.hooks.sound?.chime?.('boop');
    v.ms = Math.min(v.ms, this.now() - v.startedAt + 520);
    const counter = guestClickCounter(v.kind);
    const target = v.senderId ? { senderId: v.senderId, name: v.name, breed: v.breed, kind: v.kind } : this.lastSender;
    if (target && !v.preview) this.counter(counter, target);
    const words = counter === 'counter_hug' ? `摸了摸来访的 ${v.name}，触发贴贴回礼！` : counter === 'counter_caught' ? `命中！当场把偷瞄的 ${v.name} 抓包啦！` : `命中！一爪把捣蛋的 ${v.name} 拍飞反击！`;
    this.showBubble(words, [], BUBBLE_MS.click, v.breed);
    return true;
  }

  guestCentre() {
    const v = this.visit;
    if (!v || !this.canvas) return null;
    const w = this.canvas.clientWidth || this.canvas.width;
    const h = this.canvas.clientHeight || this.canvas.height;
    const p = (this.now() - v.startedAt) / v.ms;
    const inside = guestPresence(p);
    const x = v.outgoing ? w - GUEST_SIZE * 0.8 + (1 - inside) * 0 + (p > 0.5 ? (p - 0.5) * 2 * (GUEST_SIZE * 1.6) : 0)
      : w + GUEST_SIZE * 0.6 - inside * GUEST_SIZE * (v.guest === 'peek' ? 0.9 : 1.5);
    return { x, y: h * 0.62 };
  }

  // The box the guest of an incoming visit covers, in CSS px of the window ([x, y, w, h], or null
  // without one): the window takes clicks there, and only there, beside the cat. Snapped outward
  // to an 8 px grid, so a guest walking in is told a few times rather than on every frame.
  guestBox() {
    const v = this.visit;
    const c = v && !v.outgoing ? this.guestCentre() : null;
    if (!c) return null;
    const r = this.canvas.getBoundingClientRect();
    const s = GUEST_SIZE / 64;
    const left = Math.max(r.left, Math.floor((r.left + c.x - 28 * s) / 8) * 8);
    const top = Math.max(r.top, Math.floor((r.top + c.y - 40 * s) / 8) * 8);
    const right = Math.min(r.right, Math.ceil((r.left + c.x + 40 * s) / 8) * 8);
    const bottom = Math.min(r.bottom, Math.ceil((r.top + c.y + 42 * s) / 8) * 8);
    if (!(right > left && bottom > top)) return null;
    return [Math.floor(left), Math.floor(top), Math.ceil(right - left), Math.ceil(bottom - top)];
  }

  addParticle(p) {
    this.particles.push({ size: 10, rotation: 0, colour: '#f6b93b', label: '', ...p, born: this.now() });
    while (this.particles.length > PARTICLES_MAX) this.particles.shift();
    this.loop();
  }

  loop() {
    if (this.looping || !this.canvas) return;
    this.looping = true;
    this.canvas.style.display = 'block';
    const step = () => {
      const running = this.tick();
      this.paint();
      const box = JSON.stringify(this.guestBox());
      if (box !== this.toldBox) {
        this.toldBox = box;
        this.hooks.guestMoved?.();
      }
      if (running) this.frame(step);
      else {
        this.looping = false;
        this.canvas.style.display = 'none';
      }
    };
    this.frame(step);
  }

  // Moves the visit on; false once nothing is left to draw.
  tick() {
    const t = this.now();
    this.particles = this.particles.filter((p) => t - p.born < p.life);
    const v = this.visit;
    if (v) {
      const p = (t - v.startedAt) / v.ms;
      if (!v.outgoing) this.actIncoming(v, p);
      if (p >= 1) this.finish();
    }
    return Boolean(this.visit) || this.particles.length > 0;
  }

  actIncoming(v, p) {
    const c = this.guestCentre();
    if (v.guest === 'mischief' || v.guest === 'sync_typing') {
      const keys = v.guest === 'mischief' ? [74, 75, 76, 32, 70, 68] : [65, 83, 68, 74, 75];
      const due = p < 0.2 ? 0 : Math.min(keys.length, Math.floor(((p - 0.2) / 0.58) * keys.length) + 1);
      while (v.slapped < due && v.slapped < keys.length) {
        this.slapKey(keys[v.slapped]);
        v.slapped += 1;
        if (c) this.addParticle({ kind: v.guest === 'mischief' ? 'pawprint' : 'note', x: c.x - 30 - this.random() * 40, y: c.y + 10, vx: 0, vy: -10, life: 900 });
        if (c && v.slapped === 1) this.addParticle({ kind: 'text', label: v.guest === 'mischief' ? '抢键捣蛋!' : '同频连击 ×1', x: c.x - 20, y: c.y - 50, vx: 0, vy: -12, life: 1400 });
      }
    }
    if (!v.burst && p >= (v.guest === 'highfive' ? 0.45 : 0.78) && (v.guest === 'highfive' || v.guest === 'offer') && c) {
      v.burst = true;
      for (let i = 0; i < 6; i += 1) this.addParticle({ kind: v.guest === 'highfive' ? 'star' : 'heart', x: c.x, y: c.y - 20, vx: (this.random() - 0.5) * 120, vy: -60 - this.random() * 60, life: 1000 });
      this.addParticle({ kind: 'text', label: v.guest === 'highfive' ? '击掌成功!' : '好香贴贴!', x: c.x - 10, y: c.y - 56, vx: 0, vy: -14, life: 1400 });
      if (v.guest === 'highfive') this.hooks.engine()?.triggerChinScratchDemo?.(1400);
    }
    if (v.guest === 'peek' && this.pointer && c && Math.hypot(this.pointer.x - c.x, this.pointer.y - c.y) <= 46 && this.now() - this.startled > 950) {
      this.startled = this.now();
      this.addParticle({ kind: 'text', label: '被发现了!', x: c.x - 10, y: c.y - 50, vx: 0, vy: -10, life: 950 });
      this.hooks.engine()?.triggerCuriousDemo?.(1200);
    }
  }

  paint() {
    const canvas = this.canvas;
    if (!canvas) return;
    const dpr = Math.min(2, (this.doc.defaultView ?? globalThis).devicePixelRatio || 1);
    const w = canvas.clientWidth || 1;
    const h = canvas.clientHeight || 1;
    if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
      canvas.width = Math.round(w * dpr);
      canvas.height = Math.round(h * dpr);
    }
    const g = canvas.getContext('2d');
    if (!g) return;
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, w, h);
    const t = this.now();
    for (const p of this.particles) if (p.kind === 'pawprint') this.drawParticle(g, p, t);
    const v = this.visit;
    if (v) this.drawGuest(g, v, t);
    for (const p of this.particles) if (p.kind !== 'pawprint') this.drawParticle(g, p, t);
  }

  drawGuest(g, v, t) {
    const c = this.guestCentre();
    if (!c) return;
    const pal = guestPalette(v.breed);
    const s = GUEST_SIZE / 64;
    g.save();
    g.translate(c.x, c.y);
    if (v.guest === 'peek') g.rotate(-0.22);
    if (v.outgoing) {
      g.setLineDash([5, 4]);
      g.strokeStyle = '#c9a27e';
      g.lineWidth = 2;
      g.strokeRect(-40 * s, -52 * s, 80 * s, 96 * s);
      g.setLineDash([]);
    }
    const bob = Math.sin(t / 160) * 2;
    // tail
    g.strokeStyle = pal.tail; g.lineWidth = 7 * s; g.lineCap = 'round';
    g.beginPath(); g.moveTo(18 * s, 18 * s); g.quadraticCurveTo(38 * s, 0, 30 * s, -20 * s + bob); g.stroke();
    g.strokeStyle = pal.tip; g.beginPath(); g.moveTo(31 * s, -14 * s + bob); g.lineTo(30 * s, -20 * s + bob); g.stroke();
    // body
    g.fillStyle = pal.fur; g.strokeStyle = pal.outline; g.lineWidth = 2;
    g.beginPath(); g.ellipse(0, 18 * s, 22 * s, 18 * s, 0, 0, Math.PI * 2); g.fill(); g.stroke();
    g.fillStyle = pal.mark; g.beginPath(); g.ellipse(0, 22 * s, 10 * s, 10 * s, 0, 0, Math.PI * 2); g.fill();
    // head
    const hy = -10 * s + bob;
    g.fillStyle = pal.fur;
    g.beginPath(); g.moveTo(-18 * s, hy - 6 * s); g.lineTo(-14 * s, hy - 26 * s); g.lineTo(-4 * s, hy - 14 * s); g.closePath(); g.fill(); g.stroke();
    g.beginPath(); g.moveTo(18 * s, hy - 6 * s); g.lineTo(14 * s, hy - 26 * s); g.lineTo(4 * s, hy - 14 * s); g.closePath(); g.fill(); g.stroke();
    g.fillStyle = pal.ear;
    g.beginPath(); g.moveTo(-15 * s, hy - 10 * s); g.lineTo(-13 * s, hy - 21 * s); g.lineTo(-8 * s, hy - 14 * s); g.closePath(); g.fill();
    g.beginPath(); g.moveTo(15 * s, hy - 10 * s); g.lineTo(13 * s, hy - 21 * s); g.lineTo(8 * s, hy - 14 * s); g.closePath(); g.fill();
    g.fillStyle = pal.fur;
    g.beginPath(); g.ellipse(0, hy, 20 * s, 16 * s, 0, 0, Math.PI * 2); g.fill(); g.stroke();
    // face
    for (const dx of [-7, 7]) {
      g.fillStyle = pal.eyes; g.beginPath(); g.ellipse(dx * s, hy - 2 * s, 3.6 * s, 4.2 * s, 0, 0, Math.PI * 2); g.fill();
      g.fillStyle = pal.pupil; g.beginPath(); g.ellipse(dx * s, hy - 2 * s, 1.6 * s, 3 * s, 0, 0, Math.PI * 2); g.fill();
    }
    g.fillStyle = pal.nose; g.beginPath(); g.moveTo(-2 * s, hy + 4 * s); g.lineTo(2 * s, hy + 4 * s); g.lineTo(0, hy + 6.5 * s); g.closePath(); g.fill();
    // paws (a raised paw waving or slapping)
    const wave = v.guest === 'wave' || v.guest === 'mischief' || v.guest === 'sync_typing' || v.guest === 'highfive' ? Math.sin(t / 90) * 6 : 0;
    g.fillStyle = pal.paw;
    g.beginPath(); g.ellipse(-14 * s, 34 * s + wave * s, 6 * s, 5 * s, 0, 0, Math.PI * 2); g.fill(); g.stroke();
    g.beginPath(); g.ellipse(10 * s, 34 * s, 6 * s, 5 * s, 0, 0, Math.PI * 2); g.fill(); g.stroke();
    g.restore();
    // the name pill above the guest
    const p = (t - v.startedAt) / v.ms;
    const label = v.outgoing ? (p < 0.22 ? `连线 ${v.name}…` : `${v.name} · 已抵达 ✓`) : v.name;
    g.save();
    g.font = '600 11px system-ui, sans-serif';
    const tw = g.measureText(label).width;
    const px = Math.min(c.x - tw / 2, (this.canvas.clientWidth || 0) - tw - 12);
    g.fillStyle = 'rgba(255, 250, 240, 0.95)';
    g.beginPath(); g.roundRect?.(px - 6, c.y - 62 * s - 14, tw + 12, 18, 9); g.fill();
    g.fillStyle = '#4a3426'; g.fillText(label, px, c.y - 62 * s - 1);
    g.restore();
  }

  drawParticle(g, p, t) {
    const age = (t - p.born) / p.life;
    const alpha = age < 0.15 ? age / 0.15 : age > 0.65 ? Math.max(0, (1 - age) / 0.35) : 1;
    const sec = (t - p.born) / 1000;
    const x = p.x + p.vx * sec;
    const y = p.y + p.vy * sec;
    g.save();
    g.globalAlpha = alpha;
    g.translate(x, y);
    if (p.kind === 'text') {
      g.font = '700 12px system-ui, sans-serif';
      const tw = g.measureText(p.label).width;
      g.fillStyle = 'rgba(240, 138, 60, 0.95)';
      g.beginPath(); g.roundRect?.(-tw / 2 - 7, -12, tw + 14, 20, 10); g.fill();
      g.fillStyle = '#fff'; g.fillText(p.label, -tw / 2, 3);
    } else {
      const glyph = { heart: '❤', star: '★', spark: '✦', note: '♪', fish: '🐟', pawprint: '🐾' }[p.kind] ?? '✦';
      g.font = `${Math.round(p.size * 1.6)}px system-ui, sans-serif`;
      g.fillStyle = p.kind === 'heart' ? '#ef5d7a' : p.colour;
      g.fillText(glyph, -p.size / 2, p.size / 2);
    }
    g.restore();
  }
}
