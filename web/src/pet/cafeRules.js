// The cat cafe's rules without a scene: the drinks, the stored record (normalised and capped on
// load), the day's rollover, which drink comes next, and the brewing cycle on a clock the caller
// moves (grinding, pouring, frothing, serving; typing and clicks speed the brew; the three-cup
// tray; sipping; the pause while the user draws the cup's latte art, and that art travelling with
// the cup to the tray). Pure: the 3D controller draws what this says.
import { isStoredArt } from './latteArt.js';

export const CAFE_PHASES = Object.freeze({ grinding: 20, pouring: 42, frothing: 24, frothingPlain: 14, serving: 4.8 });
export const BREW_SECONDS = CAFE_PHASES.grinding + CAFE_PHASES.pouring + CAFE_PHASES.frothing;
export const TYPING_BOOST_S = 0.08;
export const COUNTER_CLICK_S = 1;
export const CAT_CLICK_S = 0.8;
// A click on the cat purrs this loud (the page's purr level, 0..1) for this long, then fades out.
export const CAT_PURR = Object.freeze({ level: 0.7, ms: 1600 });
export const SERVE_RECORD_AT_S = 0.35;
export const SIP_SECONDS = 8.6;
export const SIP_SOUNDS_AT = Object.freeze([1.75, 3.8, 5.85]);
export const TRAY_SLOTS = 3;
export const LOG_CAP = 24;
export const AMBIENT_MODES = Object.freeze(['off', 'rain', 'purr', 'fire']);
export const SNAPSHOT_MIN_MS = 180;
// The stored record's text is refused above this before it is parsed; three stored latte arts and
// the rest fit well under it.
export const CAFE_RECORD_MAX_CHARS = 64 * 1024;
export const BREWING_PHASES = Object.freeze(['grinding', 'pouring', 'frothing']);

const d = (id, name, en, rarity, art, artName, emoji, liquid, foam, accent) => Object.freeze({ id, name, en, rarity, art, artName, emoji, liquid, foam, accent });
export const DRINKS = Object.freeze([
  d('paw_latte', '猫爪厚乳拿铁', 'Cat-Paw Latte', 'common', 'paw', '肉垫猫爪', '🐾', '#8a5a3c', '#f4e6d2', '#e59aa8'),
  d('strawberry_cloud', '草莓云朵奶盖', 'Strawberry Cloud', 'common', 'heart', '双层甜心', '🍓', '#e98aa0', '#fff4f4', '#d94b6a'),
  d('zuno_matcha', '小墨团抹茶', 'Pimbrel Matcha', 'common', 'cat', '小墨团', '🍵', '#7fa84e', '#eef3dc', '#2b2b2b'),
  d('morning_iced', '早八冰美式', '8AM Iced Americano', 'common', null, null, '🧊', '#3b2414', '#6b4a30', '#bfe3f2'),
  d('caramel_cocoa', '焦糖布丁热可可', 'Caramel Hot Cocoa', 'common', null, null, '🍮', '#6b3a22', '#e8c48a', '#c7782c'),
  d('osmanthus_oat', '桂花燕麦拿铁', 'Osmanthus Oat Latte', 'common', 'tulip', '金桂郁金香', '🌼', '#b08a5a', '#f6ebd4', '#f0b429'),
  d('sea_salt_cold', '海盐芝士冷萃', 'Sea-Salt Cold Brew', 'rare', null, null, '🌊', '#2d1c12', '#f3f1ea', '#6fb7d9'),
  d('peach_fizz', '蜜桃乌龙气泡', 'Peach Oolong Fizz', 'rare', null, null, '🍑', '#f2a77a', '#fde3d2', '#f07b62'),
  d('coconut_latte', '生椰冰拿铁', 'Coconut Iced Latte', 'rare', null, null, '🥥', '#9c7652', '#fbf7ee', '#7a5a3a'),
  d('tiramisu_mocha', '提拉米苏摩卡', 'Tiramisu Mocha', 'rare', null, null, '🍰', '#4a2a1a', '#efe0c8', '#8a5a3a'),
  d('boba_milk', '黑糖珍珠鲜奶', 'Brown Sugar Boba', 'rare', null, null, '🧋', '#d9b48c', '#fbf3e6', '#3a2012'),
  d('midnight_special', '星夜限定猫猫特调', 'Midnight Cat Special', 'secret', 'moon', '星月猫咪', '🌙', '#2a2a5a', '#d8d4f2', '#f2d35a'),
]);
export const DRINK_IDS = Object.freeze(DRINKS.map((x) => x.id));
export const drinkById = (id) => DRINKS.find((x) => x.id === id) ?? null;

// The local date as "YYYY-MM-DD" and the time as "HH:MM".
export const localDate = (date) => `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;
export const localTime = (date) => `${String(date.getHours()).padStart(2, '0')}:${String(date.getMinutes()).padStart(2, '0')}`;

const count = (v) => (Number.isFinite(Number(v)) && Number(v) > 0 ? Math.min(1e9, Math.floor(Number(v))) : 0);
// The stored record, from anything: unknown fields dropped, counts finite and whole, at most 24 log
// entries, exactly 3 tray slots of known drinks, and beside them the cups' own latte art (a small
// image data URL, only where a cup stands).
export function normalizeCafe(raw) {
  const r = raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {};
  const drinkCounts = {};
  if (r.drinkCounts && typeof r.drinkCounts === 'object') for (const id of DRINK_IDS) if (Object.hasOwn(r.drinkCounts, id)) drinkCounts[id] = count(r.drinkCounts[id]);
  const log = Array.isArray(r.todayLog) ? r.todayLog : [];
  const tray = Array.isArray(r.traySlots) ? r.traySlots : [];
  return {
    todayDate: typeof r.todayDate === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(r.todayDate) ? r.todayDate : '',
    todayCups: count(r.todayCups), totalCups: count(r.totalCups), typingBoostKeys: count(r.typingBoostKeys),
    selectedDrinkId: DRINK_IDS.includes(r.selectedDrinkId) ? r.selectedDrinkId : 'auto',
    ambientMode: AMBIENT_MODES.includes(r.ambientMode) ? r.ambientMode : 'off',
    drinkCounts,
    todayLog: log.filter((e) => e && DRINK_IDS.includes(e.drinkId) && typeof e.time === 'string' && /^\d{2}:\d{2}$/.test(e.time))
      .slice(0, LOG_CAP).map((e) => ({ drinkId: e.drinkId, time: e.time })),
    traySlots: Array.from({ length: TRAY_SLOTS }, (_, i) => (DRINK_IDS.includes(tray[i]) ? tray[i] : null)),
    trayArt: Array.from({ length: TRAY_SLOTS }, (_, i) => (DRINK_IDS.includes(tray[i]) && Array.isArray(r.trayArt) && isStoredArt(r.trayArt[i]) ? r.trayArt[i] : null)),
  };
}
// The stored text to a record: {record, damaged}; text over the cap or that does not parse is
// damaged (the caller keeps it aside) and gives a fresh record.
export function parseCafeRecord(text) {
  if (text === null || text === undefined) return { record: normalizeCafe(null), damaged: false };
  if (typeof text !== 'string' || text.length > CAFE_RECORD_MAX_CHARS) return { record: normalizeCafe(null), damaged: true };
  try {
    const raw = JSON.parse(text);
    return { record: normalizeCafe(raw), damaged: !raw || typeof raw !== 'object' || Array.isArray(raw) };
  } catch {
    return { record: normalizeCafe(null), damaged: true };
  }
}
// A new local day restarts today's cups, typing and log; the total, the counts and the tray stay.
export function rollDay(record, date) {
  const today = localDate(date);
  if (record.todayDate === today) return record;
  return { ...record, todayDate: today, todayCups: 0, typingBoostKeys: 0, todayLog: [] };
}
// The next drink: the selected one; else the first cup of the day has latte art (not secret);
// else a never-served non-secret drink (0.85), any never-served one otherwise; else any.
export function nextDrink(record, random) {
  if (record.selectedDrinkId !== 'auto' && drinkById(record.selectedDrinkId)) return record.selectedDrinkId;
  const pick = (list) => list[Math.min(list.length - 1, Math.floor(random() * list.length))].id;
  if (record.todayCups === 0) return pick(DRINKS.filter((x) => x.art && x.rarity !== 'secret'));
  const fresh = DRINKS.filter((x) => !Object.hasOwn(record.drinkCounts, x.id));
  if (fresh.length) {
    const plain = fresh.filter((x) => x.rarity !== 'secret');
    return plain.length && random() < 0.85 ? pick(plain) : pick(fresh);
  }
  return pick(DRINKS);
}

// The brewing cycle. step(dt, date) moves it; events() gives what happened since the last call
// ({kind: "served" | "tray" | "full" | "sip" | "sipped", drinkId}).
// Latte art: `art` is the cup being brewed's own art, any object the caller makes with a `stored`
// field (a data URL for the saved tray, or null when it is kept in memory only); it goes with the
// cup to its tray slot (`trayArt`) and leaves with it when the cat has drunk it.
export class CafeBrew {
  constructor(record, { random = Math.random } = {}) {
    this.record = normalizeCafe(record);
    this.random = random;
    this.phase = 'idle'; this.t = 0; this.drinkId = null; this.recorded = false; this.sipping = null; this.paused = false;
    this.art = null;
    this.trayArt = this.record.trayArt.map((stored) => (stored ? { stored } : null));
    this.pending = [];
  }
  isBrewing() { return BREWING_PHASES.includes(this.phase) && !this.sipping; }
  // The brew stands still while paused (the latte-art studio is open); typing does not hurry it.
  pause() { this.paused = true; }
  resume() { this.paused = false; }
  // The cup goes out now, whatever was left of its brew: serving starts (the bell, the count, the
  // tray) with the art given, if any.
  serveNow(art = this.art) {
    if (!this.isBrewing()) return false;
    this.art = art ?? null;
    this.phase = 'serving'; this.t = 0; this.recorded = false; this.paused = false;
    return true;
  }
  get drink() { return drinkById(this.drinkId); }
  frothSeconds() { return this.drink?.art ? CAFE_PHASES.frothing : CAFE_PHASES.frothingPlain; }
  brewSeconds() { return CAFE_PHASES.grinding + CAFE_PHASES.pouring + this.frothSeconds(); }
  start(date) {
    this.record = rollDay(this.record, date);
    if (this.phase === 'idle') this.next(date);
  }
  trayFull() { return this.record.traySlots.every((s) => s !== null); }
  next(date) {
    this.record = rollDay(this.record, date);
    if (this.trayFull()) { this.phase = 'waiting'; this.drinkId = null; this.pending.push({ kind: 'full' }); return; }
    this.drinkId = nextDrink(this.record, this.random);
    this.phase = 'grinding'; this.t = 0; this.recorded = false; this.art = null;
  }
  // Progress of the whole brew, 0..1 (1 while serving and waiting).
  progress() {
    if (this.phase === 'grinding') return this.t / this.brewSeconds();
    if (this.phase === 'pouring') return (CAFE_PHASES.grinding + this.t) / this.brewSeconds();
    if (this.phase === 'frothing') return (CAFE_PHASES.grinding + CAFE_PHASES.pouring + this.t) / this.brewSeconds();
    return this.phase === 'idle' ? 0 : 1;
  }
  // Seconds added to the phase under way, only while brewing.
  boost(seconds, date) {
    if (!this.isBrewing() || this.paused) return false;
    this.step(seconds, date, { boost: true });
    return true;
  }
  onTypingKey(date) { if (this.boost(TYPING_BOOST_S, date)) this.record = { ...this.record, typingBoostKeys: this.record.typingBoostKeys + 1 }; }
  step(dt, date, { boost = false } = {}) {
    let left = Math.max(0, Number(dt) || 0);
    if (this.sipping && !boost) {
      const s = this.sipping; const before = s.t; s.t += left;
      for (const at of SIP_SOUNDS_AT) if (before < at && s.t >= at) this.pending.push({ kind: 'sip', drinkId: s.drinkId });
      if (s.t >= SIP_SECONDS) {
        this.record = { ...this.record, traySlots: this.record.traySlots.map((v, i) => (i === s.slot ? null : v)),
          trayArt: this.record.trayArt.map((v, i) => (i === s.slot ? null : v)) };
        this.trayArt[s.slot] = null;
        this.sipping = null; this.pending.push({ kind: 'sipped', drinkId: s.drinkId });
        if (this.phase === 'waiting') this.next(date);
      }
      return;
    }
    if (this.paused && !boost) return;
    while (left > 0) {
      const span = { grinding: CAFE_PHASES.grinding, pouring: CAFE_PHASES.pouring, frothing: this.frothSeconds(), serving: CAFE_PHASES.serving }[this.phase];
      if (!span) return;
      const take = Math.min(left, span - this.t);
      this.t += take; left -= take;
      if (this.phase === 'serving' && !this.recorded && this.t >= SERVE_RECORD_AT_S) this.serve(date);
      if (this.t < span - 1e-9) continue;
      if (boost && this.phase === 'frothing') { this.t = span; this.phase = 'serving'; this.t = 0; return; }
      const order = ['grinding', 'pouring', 'frothing', 'serving'];
      const k = order.indexOf(this.phase);
      if (k < 3) { this.phase = order[k + 1]; this.t = 0; if (boost) return; continue; }
      this.toTray(date);
      if (this.phase !== 'grinding') return;
    }
  }
  serve(date) {
    this.recorded = true;
    this.record = rollDay(this.record, date);
    const r = this.record; const id = this.drinkId;
    this.record = { ...r, todayCups: r.todayCups + 1, totalCups: r.totalCups + 1, drinkCounts: { ...r.drinkCounts, [id]: (r.drinkCounts[id] ?? 0) + 1 },
      todayLog: [{ drinkId: id, time: localTime(date) }, ...r.todayLog].slice(0, LOG_CAP) };
    this.pending.push({ kind: 'served', drinkId: id });
  }
  toTray(date) {
    const slots = [...this.record.traySlots]; const stored = [...this.record.trayArt];
    const free = slots.indexOf(null);
    if (free >= 0) { slots[free] = this.drinkId; stored[free] = this.art && isStoredArt(this.art.stored) ? this.art.stored : null; this.trayArt[free] = this.art; }
    this.record = { ...this.record, traySlots: slots, trayArt: stored };
    this.art = null;
    this.pending.push({ kind: 'tray', drinkId: this.drinkId, slot: free });
    this.next(date);
  }
  // The cat drinks the cup in a tray slot (a brew under way waits meanwhile).
  sip(slot) {
    const id = this.record.traySlots[slot];
    if (!id || this.sipping) return false;
    this.sipping = { slot, drinkId: id, t: 0 };
    return true;
  }
  // The drinks menu's choice ("auto" or a drink id): the drink for every next cup; a brew still
  // grinding its beans switches to it at once.
  choose(id) {
    const pick = id === 'auto' || drinkById(id) ? id : null;
    if (!pick) return false;
    this.record = { ...this.record, selectedDrinkId: pick };
    if (pick !== 'auto' && this.phase === 'grinding' && this.drinkId !== pick) this.drinkId = pick;
    return true;
  }
  events() { return this.pending.splice(0); }
}
