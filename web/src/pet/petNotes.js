// What the toolbox's tools leave on the pet: the away note while the cat is travelling (with its
// clock), the envelope of waiting mail, a tool's desktop notice, the corner pin, and the gift
// boxes of the solo rewards with their pill. Drawn as small overlays above the cat; a click (or a
// native tap over them) opens the tool. Page main thread only.
import { PET_MAIL, PET_PRESENCE, PLUGIN_CORNER_PIN, SOLO_REWARDS } from '../runtime/storageKeys.js';
import { readJson } from '../runtime/storage.js';
import { makeOverlay } from './overlayStyles.js';
import { joinTopLane } from './topLane.js';
import { MAIL_EVENT, PRESENCE_EVENT, readMail, readPresence } from './petNotesStore.js';
import { GIFT_EVENT, SOLO_REWARD_LIST, createSoloRewards } from './soloRewards.js';
import { createProgression } from '../runtime/progression.js';

export const CLICK_GAP_MS = 450;
export const NOTICE_EVENT = 'tovuna-plugin-desktop-notice';
export const CORNER_PIN_LOCAL = 'tovuna-corner-pin-local';
export const GIFT_PILL_MS = 12_000;
export const OPENED_PILL_MS = 3000;
export const PIN_MAX = 16;
export const LABEL_MAX = 14;
const NOTICE_DEFAULT_MS = 4800;
const KEYS_FLUSH_MS = 1000;

export const IDS = Object.freeze({ note: 'tovuna-away-note', mail: 'tovuna-pet-mail', notice: 'tovuna-plugin-notice', pin: 'tovuna-corner-pin', gift: 'tovuna-gift-pill' });

// The away note's clock text at `now`.
export function awayTimerText(returnAt, now) {
  if (!returnAt) return '采风中';
  const left = Math.ceil((returnAt - now) / 1000);
  if (left <= 0) return '刚回家';
  const h = Math.floor(left / 3600);
  const m = Math.floor((left % 3600) / 60);
  if (h > 0) return m > 0 ? `采风中 · ${h}小时${m}分` : `采风中 · ${h}小时`;
  if (m > 0) return `采风中 · ${m}分`;
  return `采风中 · ${left}秒`;
}

export const mailLabel = (mail) => (mail.subtitle ? `拆「${mail.subtitle}」来信` : mail.title || '拆新明信片');
const cut = (text, max) => [...String(text ?? '')].slice(0, max).join('');

const CSS = `
.pet-note { position: fixed; top: 10px; left: 50%; transform: translateX(-50%); z-index: 19; box-sizing: border-box;
  width: max-content; max-width: calc(100vw - 12px); padding: 4px 11px; border-radius: 13px; border: 0;
  font: 600 11.5px/16px system-ui, sans-serif; box-shadow: 0 2px 8px rgba(20, 24, 36, 0.25); cursor: pointer; }
.pet-note[hidden] { display: none; }
.pet-note.away { background: #fff4dc; color: #5a4020; }
.pet-note.mail { background: #fffaf0; color: #7a3d1c; border: 1.5px solid #e7b98a; }
.pet-note.notice { background: rgba(24, 26, 36, 0.9); color: #fff; cursor: default; pointer-events: none; }
.pet-note.pin { background: rgba(255, 255, 255, 0.94); color: #3b3530; cursor: default; pointer-events: none; }
.pet-note.gift { background: #f3d27a; color: #2a2418; }
`;

export class PetNotesHost {
  constructor(page, { now = () => Date.now(), openPanel = null, emit = () => {}, listen = null, progression = null } = {}) {
    this.page = page;
    this.now = now;
    this.emit = emit;
    this.listen = listen;
    this.progression = progression; // made on the first opened box
    this.openPanel = openPanel ?? ((tab) => page.invokeQuietly?.('open_companion_panel', { tab, peerId: null, pinned: true }));
    this.solo = createSoloRewards({ now, emit: (ev, box) => emit(ev, box) });
    this.lastClick = -1e9;
    this.els = {};
    this.noticeTimer = 0;
    this.giftTimer = 0;
    this.clock = 0;
    this.pendingKeys = 0;
    this.keysTimer = 0;
    this.gift = null; // {text, boxId | null, until}
  }
  get doc() { return this.page.doc; }
  get win() { return this.doc.defaultView ?? globalThis; }

  start() {
    const d = this.doc;
    if (!d.getElementById('pet-notes-styles')) {
      const style = d.createElement('style');
      style.id = 'pet-notes-styles';
      style.textContent = CSS;
      d.head.appendChild(style);
    }
    for (const [key, id] of Object.entries(IDS)) {
      const el = makeOverlay(d, id, `pet-note ${key === 'note' ? 'away' : key}`);
      el.hidden = true;
      el.setAttribute('role', key === 'notice' || key === 'pin' ? 'status' : 'button');
      joinTopLane(d, el);
      this.els[key] = el;
    }
    this.els.note.addEventListener('click', () => this.clickNote());
    this.els.mail.addEventListener('click', () => this.clickMail());
    this.els.gift.addEventListener('click', () => this.clickGift());
    this.win.addEventListener('storage', (e) => {
      if ([PET_PRESENCE, PET_MAIL, PLUGIN_CORNER_PIN, SOLO_REWARDS, null].includes(e.key)) this.refresh();
    });
    this.win.addEventListener(CORNER_PIN_LOCAL, () => this.refresh());
    const on = (event, fn) => this.listen?.(event, (m) => { try { fn(m?.payload); } catch (e) { console.error(`[Pimbrel] ${event}:`, e); } });
    on(PRESENCE_EVENT, () => this.refresh());
    on(MAIL_EVENT, () => this.refresh());
    on(NOTICE_EVENT, (p) => this.showNotice(p?.text, p?.durationMs));
    on(GIFT_EVENT, (box) => this.showGiftBox(box));
    this.refresh();
  }

  // ---- drawing -------------------------------------------------------------------------------
  refresh() {
    const now = this.now();
    const note = readPresence();
    const mail = note ? null : readMail();
    const { note: noteEl, mail: mailEl, pin: pinEl, gift: giftEl, notice: noticeEl } = this.els;
    if (!noteEl) return;
    if (note) {
      noteEl.textContent = `🎒 ${awayTimerText(note.returnAt, now)}`;
      noteEl.title = `${note.title || '小猫悠闲采风中'} · 点击查看旅行手账`;
      noteEl.dataset.plugin = note.pluginId;
    }
    noteEl.hidden = !note;
    // Away, the cat wears its travel hat.
    this.page.setAway?.(Boolean(note));
    if (mail) {
      mailEl.textContent = `✉️ ${mailLabel(mail)}`;
      mailEl.title = `${mail.title || '收到新来信'} · 点击打开`;
      mailEl.dataset.plugin = mail.pluginId;
    }
    mailEl.hidden = !mail;
    const gift = this.gift && this.gift.until > now ? this.gift : null;
    if (gift) giftEl.textContent = gift.text;
    giftEl.hidden = !gift;
    // The pin stays quiet under everything else that shows there.
    const pin = readJson(PLUGIN_CORNER_PIN, null);
    const pinText = pin && typeof pin.text === 'string' ? cut(pin.text.trim(), PIN_MAX) : '';
    const covered = !noteEl.hidden || !mailEl.hidden || !giftEl.hidden || !noticeEl.hidden || this.page.dropBusy?.() === true;
    pinEl.textContent = `📌 ${pinText}`;
    pinEl.hidden = !pinText || covered;
    // The clock only runs while the note shows a time.
    if (note && note.returnAt && !this.clock) this.clock = this.win.setInterval(() => this.refresh(), 1000);
    if ((!note || !note.returnAt) && this.clock) { this.win.clearInterval(this.clock); this.clock = 0; }
    this.page.onOverlayChanged?.();
  }

  showNotice(text, durationMs) {
    const t = cut(text, 80);
    if (!t) return;
    const ms = Number(durationMs) > 0 ? Math.min(60_000, Number(durationMs)) : NOTICE_DEFAULT_MS;
    this.els.notice.textContent = t;
    this.els.notice.hidden = false;
    this.win.clearTimeout(this.noticeTimer);
    this.noticeTimer = this.win.setTimeout(() => { this.els.notice.hidden = true; this.refresh(); }, ms);
    this.refresh();
  }

  showGiftBox(box) {
    if (!box || typeof box !== 'object') return;
    this.setGift(`🎁 ${cut(box.shortLabel || '小礼盒', LABEL_MAX)}`, String(box.id ?? ''), GIFT_PILL_MS);
    this.page.sound?.playAgentNotice?.('done');
  }

  setGift(text, boxId, ms) {
    this.gift = { text, boxId, until: this.now() + ms };
    this.win.clearTimeout(this.giftTimer);
    this.giftTimer = this.win.setTimeout(() => { this.gift = null; this.refresh(); }, ms);
    this.refresh();
  }

  // ---- clicks --------------------------------------------------------------------------------
  tooSoon() {
    const t = this.now();
    if (t - this.lastClick < CLICK_GAP_MS) return true;
    this.lastClick = t;
    return false;
  }

  clickNote() {
    if (this.tooSoon()) return;
    const note = readPresence();
    this.openPanel(`plugin:${note?.pluginId || 'travel-frog'}`);
  }

  clickMail() {
    if (this.tooSoon()) return;
    const mail = readMail();
    try { this.win.localStorage.removeItem(PET_MAIL); } catch { /* shown as gone anyway */ }
    this.emit(MAIL_EVENT, null);
    this.refresh();
    this.openPanel(`plugin:${mail?.pluginId || 'travel-frog'}`);
  }

  clickGift() {
    if (this.tooSoon() || !this.gift?.boxId) return;
    const opened = this.solo.open(this.gift.boxId);
    if (!opened) return;
    try {
      this.progression ??= createProgression();
      this.progression.addPoints(opened.points);
    } catch (e) { console.warn('[Pimbrel] gift points:', e); }
    const text = opened.reward ? `获得「${opened.reward.name}」· 去试戴` : `全套已集齐 · 邮票积分 +${opened.points}`;
    this.setGift(text, null, OPENED_PILL_MS);
    this.page.sound?.playUnlockChime?.();
  }

  // A native tap (click-through on): the notes take it when it lands on one of them.
  takeTap(x, y) {
    for (const [key, fn] of [['gift', () => this.clickGift()], ['mail', () => this.clickMail()], ['note', () => this.clickNote()]]) {
      const el = this.els[key];
      if (!el || el.hidden) continue;
      const r = el.getBoundingClientRect();
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) { fn(); return true; }
    }
    return false;
  }

  // ---- keys ----------------------------------------------------------------------------------
  // Typed keys are counted here and written once a second: the record is shared with the panel.
  countKey() {
    this.pendingKeys += 1;
    if (this.keysTimer) return;
    this.keysTimer = this.win.setTimeout(() => this.flushKeys(), KEYS_FLUSH_MS);
  }
  flushKeys() {
    this.keysTimer = 0;
    const n = this.pendingKeys;
    this.pendingKeys = 0;
    for (const box of this.solo.addKeys(n)) this.showGiftBox(box);
  }
}

export { SOLO_REWARD_LIST };
