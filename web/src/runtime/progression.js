// The friendship progression: interaction score with daily caps, per-friend scores and aliases,
// the nine growth rewards, the weekly tally, missed visits, the focus timer and the pass code that
// carries all of it to another computer. One record in web storage shared by the pet page, the
// companion panel and the cat studio: every operation re-reads it, changes it and writes it back,
// so a page never works on a stale copy another page already changed.
import { PROGRESSION } from './storageKeys.js';
import { emit as emitEvent } from './event.js';

export const PROGRESSION_UPDATED = 'tovuna-progression-updated';
const announce = (at) => emitEvent(PROGRESSION_UPDATED, { at });

export const DAILY_NORMAL_CAP = 60;
export const DAILY_BONUS_CAP = 40;
export const ALIAS_MAX = 14;
export const COLLAR_TAG_MAX = 4;
export const MISSED_VISITS_MAX = 8;
export const PASS_PREFIX = 'TOVUNA-PASS-';
// A pass code arrives from the clipboard; it is capped before it is decoded and its maps before
// they are merged, so a pasted novel cannot stall the page or fill storage.
export const PASS_CODE_MAX_CHARS = 64 * 1024;
export const PASS_PEERS_MAX = 500;
export const KEYBOARD_THEMES = Object.freeze(['white', 'matcha', 'dark']);
export const DEFAULT_ALIAS = '工位搭子';

export const PASS_ERRORS = Object.freeze({
  prefix: '口令格式不对，请以 TOVUNA-PASS- 开头',
  decode: '无法解析小猫护照口令，请检查是否复制完整',
});

// id, track, target, title, badge, category, subtitle
export const REWARDS = Object.freeze([
  ['headphones', 'invite', 1, '工位降噪头戴耳机', '邀 1 人', 'wearable', '戴上就听不见老板的脚步声'],
  ['move_coffee', 'invite', 2, '招式「递冰美式续命」', '邀 2 人', 'move', '串门时给搭子递一杯冰美式'],
  ['breed_golden_chinchilla', 'invite', 3, '隐藏猫「招财金渐层」', '邀 3 人', 'breed', '金灿灿的招财小猫换上桌面'],
  ['crown', 'invite', 5, '「摸鱼大王」动态金皇冠', '邀 5 人', 'wearable', '闪闪发光的摸鱼王者认证'],
  ['sunglasses', 'score', 30, '限定琥珀小墨镜', '30 分', 'wearable', '琥珀色镜片，酷到不想上班'],
  ['kb_matcha', 'score', 80, '「抹茶拿铁」65 机械键盘', '80 分', 'keyboard', '绿油油的键帽，敲起来更解压'],
  ['move_fireworks', 'score', 180, '招式「齐放摸鱼烟花」', '180 分', 'move', '和搭子一起在工位放烟花'],
  ['breed_sakura_mochi', 'score', 360, '隐藏猫「樱花奶糕」+ 项圈刻字', '360 分', 'breed', '粉嫩奶糕猫，项圈还能刻 4 个字'],
  ['gold_stamp', 'score', 666, '「终身摸鱼合伙人」金邮票', '666 分', 'honor', '只属于最铁杆搭子的金色邮票'],
].map(([id, track, target, title, badge, category, subtitle]) =>
  Object.freeze({ id, track, target, title, badge, category, subtitle })));

export const LEVELS = Object.freeze([
  Object.freeze({ level: 1, title: '见习萌猫', from: 0 }),
  Object.freeze({ level: 2, title: '键盘搭子', from: 30 }),
  Object.freeze({ level: 3, title: '熟络搭子', from: 80 }),
  Object.freeze({ level: 4, title: '摸鱼大师', from: 180 }),
  Object.freeze({ level: 5, title: '桌宠传奇', from: 360 }),
]);

const FRIENDSHIP_LEVELS = [
  { level: 1, label: 'Lv.1 刚认识', from: 0, next: 15 },
  { level: 2, label: 'Lv.2 摸鱼搭子', from: 15, next: 50 },
  { level: 3, label: 'Lv.3 铁杆战友', from: 50, next: 120 },
  { level: 4, label: 'Lv.4 灵魂猫友', from: 120, next: null },
];

// ---- calendar ----------------------------------------------------------------------------

const two = (n) => String(n).padStart(2, '0');
const four = (n) => String(n).padStart(4, '0');

// Local calendar date. Days and weeks come from the calendar, never from adding 86 400 000 ms,
// so a daylight-saving change (a 23- or 25-hour day) moves no boundary.
export function localDateKey(ms) {
  const d = new Date(ms);
  return `${four(d.getFullYear())}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

export function weekKey(ms) {
  const d = new Date(ms);
  const back = (d.getDay() + 6) % 7; // days since Monday
  const monday = new Date(d.getFullYear(), d.getMonth(), d.getDate() - back, 12);
  return `${four(monday.getFullYear())}-W${two(monday.getMonth() + 1)}${two(monday.getDate())}`;
}

// ---- record ------------------------------------------------------------------------------

export function defaultRecord(ms = Date.now()) {
  return {
    version: 1,
    score: 0,
    maxFriendsSeen: 0,
    dailyDate: localDateKey(ms),
    dailyNormalPts: 0,
    dailyBonusPts: 0,
    peerScores: {},
    aliases: {},
    coachHidden: false,
    equipped: { sunglasses: false, headphones: false, crown: false, keyboardTheme: 'white', collarTagText: '' },
    weekly: { weekKey: weekKey(ms), keys: 0, interactions: 0, topPeerName: '' },
    missedVisits: [],
    pomodoro: { mode: 'idle', endsAt: 0, durationSec: 1500 },
  };
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isCount = (v) => typeof v === 'number' && Number.isFinite(v) && v >= 0;
const count = (v, fallback) => (isCount(v) ? Math.floor(v) : fallback);
export const cutChars = (text, max) => [...String(text)].slice(0, max).join('');

function countMap(value, limit = Infinity) {
  const out = {};
  if (!isObject(value)) return out;
  let n = 0;
  for (const [k, v] of Object.entries(value)) {
    if (n >= limit) break;
    if (!k || !isCount(v)) continue;
    out[k] = Math.floor(v);
    n += 1;
  }
  return out;
}

function aliasMap(value, limit = Infinity) {
  const out = {};
  if (!isObject(value)) return out;
  let n = 0;
  for (const [k, v] of Object.entries(value)) {
    if (n >= limit) break;
    if (!k || typeof v !== 'string') continue;
    const text = cutChars(v.trim(), ALIAS_MAX);
    if (!text) continue;
    out[k] = text;
    n += 1;
  }
  return out;
}

// Only the fields `equipped` knows, each of its own type; anything else is left out.
function equippedFields(value) {
  const out = {};
  if (!isObject(value)) return out;
  for (const k of ['sunglasses', 'headphones', 'crown']) if (typeof value[k] === 'boolean') out[k] = value[k];
  if (KEYBOARD_THEMES.includes(value.keyboardTheme)) out.keyboardTheme = value.keyboardTheme;
  if (typeof value.collarTagText === 'string') out.collarTagText = cutChars(value.collarTagText.trim(), COLLAR_TAG_MAX);
  return out;
}

// The stored value over the defaults, field by field; a field of the wrong type keeps its default.
export function normalizeRecord(stored, ms) {
  const r = defaultRecord(ms);
  if (!isObject(stored)) return r;
  r.score = count(stored.score, 0);
  r.maxFriendsSeen = count(stored.maxFriendsSeen, 0);
  if (typeof stored.dailyDate === 'string') r.dailyDate = stored.dailyDate;
  r.dailyNormalPts = Math.min(DAILY_NORMAL_CAP, count(stored.dailyNormalPts, 0));
  r.dailyBonusPts = Math.min(DAILY_BONUS_CAP, count(stored.dailyBonusPts, 0));
  r.peerScores = countMap(stored.peerScores);
  r.aliases = aliasMap(stored.aliases);
  if (typeof stored.coachHidden === 'boolean') r.coachHidden = stored.coachHidden;
  Object.assign(r.equipped, equippedFields(stored.equipped));
  if (isObject(stored.weekly)) {
    const w = stored.weekly;
    if (typeof w.weekKey === 'string') r.weekly.weekKey = w.weekKey;
    r.weekly.keys = count(w.keys, 0);
    r.weekly.interactions = count(w.interactions, 0);
    if (typeof w.topPeerName === 'string') r.weekly.topPeerName = w.topPeerName;
  }
  if (Array.isArray(stored.missedVisits)) r.missedVisits = stored.missedVisits.filter(isObject).slice(-MISSED_VISITS_MAX);
  if (isObject(stored.pomodoro)) {
    const p = stored.pomodoro;
    if (typeof p.mode === 'string') r.pomodoro.mode = p.mode;
    r.pomodoro.endsAt = count(p.endsAt, 0);
    r.pomodoro.durationSec = count(p.durationSec, 1500) || 1500;
  }
  return r;
}

// A new day resets both daily tallies, a new week the weekly one. Any change of date counts,
// also a clock set back: the tallies belong to the day shown on the clock.
function rollOver(r, ms) {
  const today = localDateKey(ms);
  if (r.dailyDate !== today) {
    r.dailyDate = today;
    r.dailyNormalPts = 0;
    r.dailyBonusPts = 0;
  }
  const week = weekKey(ms);
  if (r.weekly.weekKey !== week) r.weekly = { weekKey: week, keys: 0, interactions: 0, topPeerName: '' };
  return r;
}

// ---- rewards and levels ------------------------------------------------------------------

const trackValue = (r, reward) => (reward.track === 'invite' ? r.maxFriendsSeen : r.score);
export const isUnlocked = (r, reward) => trackValue(r, reward) >= reward.target;
export const unlockedIds = (r) => REWARDS.filter((w) => isUnlocked(r, w)).map((w) => w.id);
export const rewardById = (id) => REWARDS.find((w) => w.id === id) ?? null;

function newlyUnlocked(before, after) {
  return REWARDS.filter((w) => !isUnlocked(before, w) && isUnlocked(after, w));
}

export function levelOf(score) {
  let at = 0;
  for (let i = 0; i < LEVELS.length; i += 1) if (score >= LEVELS[i].from) at = i;
  const cur = LEVELS[at];
  const next = LEVELS[at + 1] ?? null;
  const pct = next
    ? Math.min(100, Math.max(4, Math.round(((score - cur.from) / (next.from - cur.from)) * 100)))
    : 100;
  return { level: cur.level, title: cur.title, from: cur.from, next: next ? next.from : null, pct };
}

export function friendshipLevel(peerScore) {
  const s = isCount(peerScore) ? peerScore : 0;
  let at = FRIENDSHIP_LEVELS[0];
  for (const l of FRIENDSHIP_LEVELS) if (s >= l.from) at = l;
  return { level: at.level, label: at.label, next: at.next };
}

export function nextMilestoneOf(r) {
  let best = null;
  let bestRank = -Infinity;
  for (const w of REWARDS) {
    if (isUnlocked(r, w)) continue;
    const ratio = Math.min(0.999, trackValue(r, w) / w.target);
    const rank = ratio + (w.track === 'score' ? 0.04 : 0);
    if (rank > bestRank) {
      best = { milestone: w, current: trackValue(r, w), target: w.target, pct: Math.floor(ratio * 100) };
      bestRank = rank;
    }
  }
  return best ?? { milestone: null, current: REWARDS.length, target: REWARDS.length, pct: 100 };
}

// ---- pass code ---------------------------------------------------------------------------

function utf8ToBase64(text) {
  const bytes = new TextEncoder().encode(text);
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

// Standard base64 only (white space inside is ignored, as copies from chats break lines), then
// strict UTF-8: a code whose bytes are not text is refused, never read with replacement marks.
function base64ToUtf8(text) {
  const clean = text.replace(/\s+/g, '');
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(clean) || clean.length % 4 === 1) return null;
  let bin;
  try {
    bin = atob(clean);
  } catch {
    return null;
  }
  const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

function passExtra(value) {
  const out = {};
  if (!isObject(value)) return out;
  for (const k of ['breed', 'collarColor', 'bodyProfile']) {
    if (typeof value[k] === 'string' && value[k].length <= 64) out[k] = value[k];
  }
  return out;
}

export function encodePassCode(r, extra = {}) {
  const body = {
    v: 1, score: r.score, maxFriendsSeen: r.maxFriendsSeen, peerScores: r.peerScores, aliases: r.aliases,
    equipped: r.equipped, weekly: r.weekly, extra: passExtra(extra),
  };
  return PASS_PREFIX + utf8ToBase64(JSON.stringify(body));
}

// Reads a pass code into its checked fields: {ok: true, data} or {ok: false, error}. Fields of
// the wrong type and unknown fields are dropped; the rest still imports.
export function decodePassCode(text) {
  if (typeof text !== 'string') return { ok: false, error: PASS_ERRORS.prefix };
  // The cap comes before trimming too, so even the white space of a huge paste is not scanned.
  if (text.length > PASS_CODE_MAX_CHARS + PASS_PREFIX.length + 1024) return { ok: false, error: PASS_ERRORS.decode };
  const trimmed = text.trim();
  if (!trimmed.startsWith(PASS_PREFIX)) return { ok: false, error: PASS_ERRORS.prefix };
  const rest = trimmed.slice(PASS_PREFIX.length);
  if (rest.length > PASS_CODE_MAX_CHARS) return { ok: false, error: PASS_ERRORS.decode };
  const json = base64ToUtf8(rest);
  if (json === null) return { ok: false, error: PASS_ERRORS.decode };
  let body;
  try {
    body = JSON.parse(json);
  } catch {
    return { ok: false, error: PASS_ERRORS.decode };
  }
  if (!isObject(body)) return { ok: false, error: PASS_ERRORS.decode };
  const data = {
    peerScores: countMap(body.peerScores, PASS_PEERS_MAX),
    aliases: aliasMap(body.aliases, PASS_PEERS_MAX),
    equipped: equippedFields(body.equipped),
    extra: passExtra(body.extra),
  };
  if (isCount(body.score)) data.score = Math.floor(body.score);
  if (isCount(body.maxFriendsSeen)) data.maxFriendsSeen = Math.floor(body.maxFriendsSeen);
  if (isObject(body.weekly) && isCount(body.weekly.keys)) {
    data.weekly = { keys: Math.floor(body.weekly.keys), interactions: count(body.weekly.interactions, 0) };
  }
  return { ok: true, data };
}

// An import adds what the other computer knows and never takes anything away: counts take the
// larger value (a friend's score too), aliases and the items in use take the imported choice.
export function mergePass(r, data) {
  if (data.score !== undefined) r.score = Math.max(r.score, data.score);
  if (data.maxFriendsSeen !== undefined) r.maxFriendsSeen = Math.max(r.maxFriendsSeen, data.maxFriendsSeen);
  for (const [id, v] of Object.entries(data.peerScores)) r.peerScores[id] = Math.max(r.peerScores[id] ?? 0, v);
  Object.assign(r.aliases, data.aliases);
  Object.assign(r.equipped, data.equipped);
  if (data.weekly) {
    r.weekly.keys = Math.max(r.weekly.keys, data.weekly.keys);
    r.weekly.interactions = Math.max(r.weekly.interactions, data.weekly.interactions);
  }
  if (r.maxFriendsSeen > 0) r.coachHidden = true;
  return r;
}

// ---- the store ---------------------------------------------------------------------------

function defaultStorage() {
  try {
    return typeof window !== 'undefined' ? window.localStorage : null;
  } catch {
    return null;
  }
}

function randomBase36(n) {
  let s = '';
  while (s.length < n) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

// storage: a web-storage area (getItem/setItem); now: the clock in ms; emit(at): told after each
// successful write; by default it tells every window (`tovuna-progression-updated` {at}) so the
// other pages re-read.
export function createProgression({ storage = defaultStorage(), now = () => Date.now(), emit = announce } = {}) {
  const listeners = new Set();
  let damaged = null; // the unreadable text, kept aside before the first save over it

  function readStored() {
    let text = null;
    try {
      text = storage ? storage.getItem(PROGRESSION) : null;
    } catch {
      return null;
    }
    damaged = null;
    if (text === null || text === undefined) return null;
    const raw = text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
    try {
      const value = JSON.parse(raw);
      if (isObject(value)) return value;
    } catch {
      // unreadable: falls through
    }
    damaged = text;
    return null;
  }

  function read() {
    const ms = now();
    return rollOver(normalizeRecord(readStored(), ms), ms);
  }

  // Returns false when the damaged text could not be kept: then it is not overwritten either.
  function keepDamagedAside() {
    if (damaged === null) return true;
    const key = `${PROGRESSION}.corrupt-${Math.floor(now() / 1000)}`;
    try {
      if (storage.getItem(key) === null) storage.setItem(key, damaged);
    } catch {
      return false;
    }
    console.warn(`[Pimbrel] progression: the unreadable record was kept as ${key}`);
    damaged = null;
    return true;
  }

  function save(r) {
    if (!storage || !keepDamagedAside()) return false;
    try {
      storage.setItem(PROGRESSION, JSON.stringify(r));
    } catch {
      return false;
    }
    for (const fn of listeners) {
      try {
        fn(r);
      } catch (e) {
        console.error('[Pimbrel] progression listener failed:', e);
      }
    }
    try {
      emit?.(now());
    } catch {
      // a page that cannot emit still keeps the record
    }
    return true;
  }

  function change(fn) {
    const r = read();
    const before = structuredClone(r);
    const answer = fn(r);
    const saved = save(r);
    return { answer, unlocked: newlyUnlocked(before, r), record: r, saved };
  }

  return {
    snapshot: read,
    level: () => levelOf(read().score),
    nextMilestone: () => nextMilestoneOf(read()),
    isUnlocked: (id) => {
      const w = rewardById(id);
      return w ? isUnlocked(read(), w) : false;
    },
    unlockedCount: () => unlockedIds(read()).length,
    friendshipLevel: (peerId) => friendshipLevel(read().peerScores[peerId] ?? 0),

    // kind "normal" earns 2 up to 60 a day; any other kind 15 ("sync_complete") or 5 up to 40.
    award(kind, { peerId = null, peerDisplayName = '' } = {}) {
      const { answer, unlocked } = change((r) => {
        let earned;
        if (kind === 'normal') {
          earned = Math.max(0, Math.min(2, DAILY_NORMAL_CAP - r.dailyNormalPts));
          r.dailyNormalPts += earned;
        } else {
          earned = Math.max(0, Math.min(kind === 'sync_complete' ? 15 : 5, DAILY_BONUS_CAP - r.dailyBonusPts));
          r.dailyBonusPts += earned;
        }
        r.score += earned;
        if (peerId) r.peerScores[peerId] = (r.peerScores[peerId] ?? 0) + Math.max(1, earned);
        r.weekly.interactions += 1;
        if (peerDisplayName) r.weekly.topPeerName = String(peerDisplayName);
        return earned;
      });
      return { earned: answer, unlocked };
    },

    // countOrIds: the number of friends now, or their ids.
    friendsSeen(countOrIds) {
      const n = Array.isArray(countOrIds) ? new Set(countOrIds).size : count(countOrIds, 0);
      const { unlocked } = change((r) => {
        r.maxFriendsSeen = Math.max(r.maxFriendsSeen, n);
        if (n > 0) r.coachHidden = true;
      });
      return { unlocked };
    },

    alias(peerId, fallback = '') {
      const stored = read().aliases[peerId];
      if (stored) return stored;
      const f = typeof fallback === 'string' ? fallback.trim() : '';
      return f || DEFAULT_ALIAS;
    },
    setAlias(peerId, text) {
      change((r) => {
        const v = cutChars(String(text ?? '').trim(), ALIAS_MAX);
        if (v) r.aliases[peerId] = v;
        else delete r.aliases[peerId];
      });
    },
    hideCoach() {
      change((r) => {
        r.coachHidden = true;
      });
    },

    addWeeklyKeys(n) {
      if (!isCount(n) || n <= 0) return;
      change((r) => {
        r.weekly.keys += Math.floor(n);
      });
    },

    addMissedVisit(visit) {
      if (!isObject(visit)) return null;
      const { answer } = change((r) => {
        const at = now();
        const entry = { ...visit, id: `mv_${at}_${randomBase36(4)}`, receivedAt: at };
        r.missedVisits = [...r.missedVisits, entry].slice(-MISSED_VISITS_MAX);
        return entry;
      });
      return answer;
    },
    latestMissedVisit: () => read().missedVisits.at(-1) ?? null,
    missedVisitsFrom: (senderId) => read().missedVisits.filter((v) => v.senderId === senderId),
    takeMissedVisitsFrom(senderId) {
      const { answer } = change((r) => {
        const taken = r.missedVisits.filter((v) => v.senderId === senderId);
        r.missedVisits = r.missedVisits.filter((v) => v.senderId !== senderId);
        return taken;
      });
      return answer;
    },

    // Points a toolbox tool awards, outside the daily caps (the tool caps each award at 20).
    addPoints(points) {
      const n = Math.max(0, Math.floor(Number(points) || 0));
      if (!n) return { earned: 0, unlocked: [], saved: true };
      const { unlocked, saved } = change((r) => {
        r.score += n;
      });
      return { earned: saved ? n : 0, unlocked, saved };
    },

    pomodoro: () => read().pomodoro,
    // Two pages write the run: the focus timer starts and stops it, the pet page ends it once its
    // time is up. Ending names the run it means (its end time), so a page that saw an old run never
    // ends the one started since; true when the stored run was that one and is now idle.
    endPomodoro(endsAt) {
      const ours = (p) => p.mode !== 'idle' && p.endsAt === endsAt;
      if (!ours(read().pomodoro)) return false;
      const { answer, saved } = change((r) => {
        if (!ours(r.pomodoro)) return false;
        r.pomodoro.mode = 'idle';
        r.pomodoro.endsAt = 0;
        return true;
      });
      return answer && saved;
    },
    setPomodoro(state) {
      change((r) => {
        if (!isObject(state)) return;
        if (typeof state.mode === 'string') r.pomodoro.mode = state.mode;
        if (isCount(state.endsAt)) r.pomodoro.endsAt = Math.floor(state.endsAt);
        if (isCount(state.durationSec) && state.durationSec > 0) r.pomodoro.durationSec = Math.floor(state.durationSec);
      });
    },

    // Items in use, as the cat studio sets them: only known fields of their own types.
    setEquipped(patch) {
      change((r) => {
        Object.assign(r.equipped, equippedFields(patch));
      });
    },

    // "去使用" for one unlocked reward. Wearables and the keyboard change the record; a breed reward
    // answers the settings change the caller sends ({catBreed}).
    equip(rewardId) {
      const w = rewardById(rewardId);
      if (!w) return { ok: false, error: 'unknown reward' };
      if (!isUnlocked(read(), w)) return { ok: false, error: 'locked' };
      if (['sunglasses', 'headphones', 'crown'].includes(w.id)) {
        change((r) => {
          r.equipped[w.id] = true;
        });
        return { ok: true };
      }
      if (w.id === 'kb_matcha') {
        change((r) => {
          r.equipped.keyboardTheme = 'matcha';
        });
        return { ok: true };
      }
      if (w.id === 'breed_golden_chinchilla') return { ok: true, settingsPatch: { catBreed: 'golden-chinchilla' } };
      if (w.id === 'breed_sakura_mochi') return { ok: true, settingsPatch: { catBreed: 'sakura-mochi' } };
      return { ok: false, error: 'nothing to use' };
    },

    exportPassCode: (extra = {}) => encodePassCode(read(), extra),
    // {ok: true, record, extra} or {ok: false, error} with the text the panel toasts.
    importPassCode(text) {
      const decoded = decodePassCode(text);
      if (!decoded.ok) return decoded;
      const { record } = change((r) => mergePass(r, decoded.data));
      return { ok: true, record, extra: decoded.data.extra };
    },

    onChange(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
  };
}
