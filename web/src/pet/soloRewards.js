// Gift boxes for players without friends: typed keys, the first tool points of a day and finished
// focus runs drop boxes; opening one unlocks the next reward. One record in web storage with two
// writers (the pet page counts keys, the panel adds boxes), so every write re-reads the record
// and merges: counters take the larger value, boxes and unlocks join by id.
import { SOLO_REWARDS } from '../runtime/storageKeys.js';

export const GIFT_EVENT = 'tovuna-solo-gift-updated';
// A box opened or a reward put on or off elsewhere: the pet looks at the record again.
export const SOLO_CHANGED_EVENT = 'tovuna-solo-rewards-changed';
export const BOXES_MAX = 12;
export const KEYS_PER_BOX = 1000;
export const OPEN_POINTS = 8;
export const ALL_OWNED_POINTS = 12;

// id, category, name, subtitle, accent, season (months 1..12 or 'friday')
export const SOLO_REWARD_LIST = Object.freeze([
  ['caramel-beret', 'wearable', '焦糖贝雷帽', '秋天的第一顶小帽子', '#b7773d', null],
  ['apricot-scarf', 'wearable', '杏橘小围巾', '暖乎乎地绕一圈', '#f0a35e', null],
  ['cream-round-glasses', 'wearable', '奶油圆框镜', '看代码更清楚了', '#efe1c6', null],
  ['fish-hairpin', 'wearable', '小鱼干发夹', '别在耳朵边的小鱼', '#7fb2d9', null],
  ['biscuit-keys', 'keycap', '焦糖饼干键帽', '敲起来香香脆脆', '#c98b4f', null],
  ['seasalt-keys', 'keycap', '海盐苏打键帽', '清爽的一排蓝白', '#9fd0e6', null],
  ['sakura-keys', 'keycap', '樱花奶昔键帽', '粉粉的春天手感', '#f3b7c8', null],
  ['pine-keys', 'keycap', '松烟墨绿键帽', '沉稳的墨绿色', '#3f6b57', null],
  ['winter-solstice', 'seasonal', '冬至饺子徽章', '冬至一起吃饺子', '#e9d8b4', [12]],
  ['christmas-bell', 'seasonal', '圣诞铃铛徽章', '叮叮当的十二月', '#d4463b', [12]],
  ['spring-festival', 'seasonal', '春节福字徽章', '新年福到工位', '#d8322b', [1, 2]],
  ['friday-offwork', 'seasonal', '周五下班徽章', '周五准点溜', '#f2c14e', 'friday'],
].map(([id, category, name, subtitle, accent, season]) => Object.freeze({ id, category, name, subtitle, accent, season })));

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const count = (v) => (Number.isFinite(Number(v)) && Number(v) > 0 ? Math.floor(Number(v)) : 0);
const two = (n) => String(n).padStart(2, '0');
export const dateKey = (ms) => { const d = new Date(ms); return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`; };

function cleanBox(b) {
  if (!isObject(b) || typeof b.id !== 'string' || !b.id) return null;
  return { id: b.id.slice(0, 64), source: ['keys', 'toolbox', 'pomodoro'].includes(b.source) ? b.source : 'toolbox', shortLabel: String(b.shortLabel ?? '').slice(0, 40), createdAt: count(b.createdAt) };
}

export function normalize(v) {
  const s = isObject(v) ? v : {};
  const known = new Set(SOLO_REWARD_LIST.map((r) => r.id));
  const boxes = [];
  for (const b of Array.isArray(s.pendingBoxes) ? s.pendingBoxes : []) {
    const box = cleanBox(b);
    if (box && !boxes.some((x) => x.id === box.id)) boxes.push(box);
  }
  const text = (x) => (typeof x === 'string' && known.has(x) ? x : '');
  return {
    version: 1,
    totalKeys: count(s.totalKeys),
    lastKeyGiftMilestone: count(s.lastKeyGiftMilestone),
    lastToolboxGiftDate: typeof s.lastToolboxGiftDate === 'string' ? s.lastToolboxGiftDate : '',
    pomodoroCompleted: count(s.pomodoroCompleted),
    pendingBoxes: boxes.slice(-BOXES_MAX),
    unlockedIds: [...new Set((Array.isArray(s.unlockedIds) ? s.unlockedIds : []).filter((x) => known.has(x)))],
    equippedWearable: text(s.equippedWearable),
    equippedKeycap: text(s.equippedKeycap),
    equippedBadge: text(s.equippedBadge),
  };
}

// Two copies of the record into one: counters and dates the later, boxes and unlocks by id. A box
// opened in `mine` stays opened (`opened` lists the ids the writer removed).
export function merge(stored, mine, opened = []) {
  const a = normalize(stored);
  const b = normalize(mine);
  const gone = new Set(opened);
  const boxes = [];
  for (const box of [...a.pendingBoxes, ...b.pendingBoxes]) if (!gone.has(box.id) && !boxes.some((x) => x.id === box.id)) boxes.push(box);
  boxes.sort((x, y) => x.createdAt - y.createdAt);
  return normalize({
    ...a,
    totalKeys: Math.max(a.totalKeys, b.totalKeys),
    lastKeyGiftMilestone: Math.max(a.lastKeyGiftMilestone, b.lastKeyGiftMilestone),
    lastToolboxGiftDate: a.lastToolboxGiftDate > b.lastToolboxGiftDate ? a.lastToolboxGiftDate : b.lastToolboxGiftDate,
    pomodoroCompleted: Math.max(a.pomodoroCompleted, b.pomodoroCompleted),
    pendingBoxes: boxes.slice(-BOXES_MAX),
    unlockedIds: [...new Set([...a.unlockedIds, ...b.unlockedIds])],
    equippedWearable: b.equippedWearable || a.equippedWearable,
    equippedKeycap: b.equippedKeycap || a.equippedKeycap,
    equippedBadge: b.equippedBadge || a.equippedBadge,
  });
}

// Where each category of reward is put on: one of each at a time.
export const EQUIP_FIELD = Object.freeze({ wearable: 'equippedWearable', keycap: 'equippedKeycap', seasonal: 'equippedBadge' });

// What a record has put on: {wearable, keycap, badge}, each a reward or null.
export function equippedOf(record) {
  const r = normalize(record);
  const find = (id) => SOLO_REWARD_LIST.find((w) => w.id === id && r.unlockedIds.includes(id)) ?? null;
  return { wearable: find(r.equippedWearable), keycap: find(r.equippedKeycap), badge: find(r.equippedBadge) };
}

function defaultStorage() {
  try { return globalThis.localStorage ?? null; } catch { return null; }
}

export function createSoloRewards({ storage = defaultStorage(), now = () => Date.now(), emit = () => {} } = {}) {
  const read = () => {
    try { return normalize(JSON.parse(storage?.getItem(SOLO_REWARDS) ?? 'null')); } catch { return normalize(null); }
  };
  // Re-read, change a copy, merge it over what is stored now, write.
  function change(fn) {
    const mine = read();
    const opened = fn(mine) ?? [];
    const next = merge(read(), mine, opened);
    try { storage?.setItem(SOLO_REWARDS, JSON.stringify(next)); } catch { /* storage full: kept in memory only */ }
    return next;
  }
  function addBox(r, box) {
    r.pendingBoxes.push(box);
    if (r.pendingBoxes.length > BOXES_MAX) r.pendingBoxes.splice(0, r.pendingBoxes.length - BOXES_MAX);
  }
  const announce = (box) => { try { emit(GIFT_EVENT, box); } catch { /* the other page reads storage too */ } };

  return {
    read,
    // Keys typed on the pet page since the last flush: boxes at each thousand.
    addKeys(n) {
      const add = count(n);
      if (!add) return [];
      const made = [];
      change((r) => {
        r.totalKeys += add;
        const milestone = Math.floor(r.totalKeys / KEYS_PER_BOX);
        while (r.lastKeyGiftMilestone < milestone) {
          r.lastKeyGiftMilestone += 1;
          const box = { id: `gift-keys-${r.lastKeyGiftMilestone}-${now()}`, source: 'keys', shortLabel: '敲满1000下掉礼盒', createdAt: now() };
          addBox(r, box);
          made.push(box);
        }
      });
      made.forEach(announce);
      return made;
    },
    // A tool awarded points: the day's first drops a box; a focus run ("专注") drops one too.
    onToolPoints(pluginId, reason) {
      const made = [];
      change((r) => {
        const today = dateKey(now());
        if (r.lastToolboxGiftDate !== today) {
          r.lastToolboxGiftDate = today;
          const box = { id: `gift-tbx-${today}`, source: 'toolbox', shortLabel: '首用工坊 · 领礼盒', createdAt: now() };
          addBox(r, box);
          made.push(box);
        }
        if (pluginId === 'focus-timer' && String(reason ?? '').includes('专注')) {
          r.pomodoroCompleted += 1;
          const box = { id: `gift-pomo-${r.pomodoroCompleted}-${now()}`, source: 'pomodoro', shortLabel: '专注完成掉小礼盒', createdAt: now() + 1 };
          addBox(r, box);
          made.push(box);
        }
      });
      made.forEach(announce);
      return made;
    },
    // Puts an unlocked reward on (in place of the one of its category), or takes it off when it is
    // on. Written over the record as it is stored now: the one field only, so a take-off is kept
    // (a merge would bring the other writer's copy back). Answers the record, or null.
    toggle(id) {
      const reward = SOLO_REWARD_LIST.find((w) => w.id === id);
      const r = read();
      if (!reward || !r.unlockedIds.includes(id)) return null;
      const field = EQUIP_FIELD[reward.category];
      r[field] = r[field] === id ? '' : id;
      try { storage?.setItem(SOLO_REWARDS, JSON.stringify(r)); } catch { return null; }
      return r;
    },
    takeOff(category) {
      const field = EQUIP_FIELD[category];
      const r = read();
      if (!field || !r[field]) return r;
      r[field] = '';
      try { storage?.setItem(SOLO_REWARDS, JSON.stringify(r)); } catch { /* stays on */ }
      return r;
    },
    // Opens the named box, else the first: the first locked reward of today's season, else the
    // first locked one in order. Answers {reward, points} (reward null when everything is owned).
    open(boxId = null) {
      let result = null;
      change((r) => {
        const box = r.pendingBoxes.find((b) => b.id === boxId) ?? r.pendingBoxes[0];
        if (!box) return [];
        r.pendingBoxes = r.pendingBoxes.filter((b) => b.id !== box.id);
        const d = new Date(now());
        const inSeason = (w) => (w.season === 'friday' ? d.getDay() === 5 : Array.isArray(w.season) && w.season.includes(d.getMonth() + 1));
        const locked = SOLO_REWARD_LIST.filter((w) => !r.unlockedIds.includes(w.id));
        const reward = locked.find(inSeason) ?? locked[0] ?? null;
        if (reward) {
          r.unlockedIds.push(reward.id);
          if (reward.category === 'seasonal' && !r.equippedBadge) r.equippedBadge = reward.id;
        }
        result = { box, reward, points: reward ? OPEN_POINTS : ALL_OWNED_POINTS };
        return [box.id];
      });
      return result;
    },
  };
}
