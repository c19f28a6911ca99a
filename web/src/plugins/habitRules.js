// The habit book's rules: levels, stamped days and the streak, the 36 ten-day periods, the week
// report line and the countdown texts. Days are calendar days in a time zone (the user's own
// unless one is given), never multiples of 24 hours: a daylight-saving change moves no day.

export const LEVELS = Object.freeze([
  [1, '伸懒腰学徒', 0], [2, '准时伸爪员', 80], [3, '暖纸打卡猫', 200], [4, '自律小掌柜', 360],
  [5, '沉稳小猫管', 560], [6, '工位定心丸', 800], [7, '晨光书房猫', 1100], [8, '镇山大猫仙', 1480],
].map(([level, title, from]) => Object.freeze({ level, title, from })));
export const STREAK_MAX = 400;
export const MANUAL_EXP = 15;
export const STAMPS = Object.freeze(['paw', 'fish', 'coffee', 'moon']);

// The three task templates, three daily tasks each: [title, experience, stamp].
export const TEMPLATES = Object.freeze([
  { id: 'exam', name: '备考冲刺', tasks: [['刷完一套真题', 20, 'paw'], ['背完 50 个单词', 15, 'coffee'], ['错题本复盘 20 分钟', 15, 'moon']] },
  { id: 'work', name: '打工防摆烂', tasks: [['上午先啃最难的一件事', 20, 'coffee'], ['每小时起身喝口水', 10, 'fish'], ['下班前写好明日清单', 15, 'paw']] },
  { id: 'sleep', name: '早睡养生', tasks: [['晚 11 点前上床', 20, 'moon'], ['睡前一小时不刷手机', 15, 'moon'], ['起床先喝一杯温水', 10, 'fish']] },
].map((t) => Object.freeze({ ...t, tasks: Object.freeze(t.tasks.map(([title, exp, stampType]) => Object.freeze({ title, exp, stampType }))) })));

// The day's tasks of a template with fresh ids (`newId` makes one), or null for an unknown one.
export function templateTasks(id, newId) {
  const t = TEMPLATES.find((x) => x.id === id);
  return t ? t.tasks.map((task) => ({ id: newId(), ...task })) : null;
}

export function levelOf(exp) {
  const e = Math.max(0, Number(exp) || 0);
  let at = 0;
  for (let i = 0; i < LEVELS.length; i += 1) if (e >= LEVELS[i].from) at = i;
  const cur = LEVELS[at];
  const next = LEVELS[at + 1] ?? null;
  const raw = next ? ((e - cur.from) / (next.from - cur.from)) * 100 : 100;
  return { ...cur, next, progress: Math.min(100, Math.max(4, Math.round(raw))) };
}

const two = (n) => String(n).padStart(2, '0');

// {y, m, d} of an instant in a time zone (the page's own when none).
export function ymdOf(ms, timeZone) {
  if (!timeZone) {
    const d = new Date(ms);
    return { y: d.getFullYear(), m: d.getMonth() + 1, d: d.getDate() };
  }
  const parts = Object.fromEntries(new Intl.DateTimeFormat('en-CA', { timeZone, year: 'numeric', month: '2-digit', day: '2-digit' })
    .formatToParts(new Date(ms)).map((p) => [p.type, p.value]));
  return { y: Number(parts.year), m: Number(parts.month), d: Number(parts.day) };
}
export const keyOf = ({ y, m, d }) => `${String(y).padStart(4, '0')}-${two(m)}-${two(d)}`;
export const dayKey = (ms, timeZone) => keyOf(ymdOf(ms, timeZone));
export function parseKey(key) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(key ?? ''));
  if (!m) return null;
  const y = Number(m[1]); const mo = Number(m[2]); const d = Number(m[3]);
  const t = new Date(Date.UTC(y, mo - 1, d));
  return t.getUTCMonth() === mo - 1 && t.getUTCDate() === d ? { y, m: mo, d } : null;
}
// Calendar arithmetic on dates alone (UTC noon keeps it clear of any offset).
export function addDays(key, n) {
  const p = parseKey(key);
  const t = new Date(Date.UTC(p.y, p.m - 1, p.d + n, 12));
  return keyOf({ y: t.getUTCFullYear(), m: t.getUTCMonth() + 1, d: t.getUTCDate() });
}
export function daysBetween(fromKey, toKey) {
  const a = parseKey(fromKey); const b = parseKey(toKey);
  return Math.round((Date.UTC(b.y, b.m - 1, b.d) - Date.UTC(a.y, a.m - 1, a.d)) / 86_400_000);
}

export const isStamped = (log) => Boolean(log && (log.manualStamp || (Array.isArray(log.doneIds) && log.doneIds.length) || Number(log.focusMinutes) > 0));

// Stamped days backwards from today, or from yesterday when today is not stamped yet.
export function streak(logs, todayKey) {
  let day = isStamped(logs[todayKey]) ? todayKey : addDays(todayKey, -1);
  let n = 0;
  while (n < STREAK_MAX && isStamped(logs[day])) {
    n += 1;
    day = addDays(day, -1);
  }
  return n;
}

// Period 1..36 of a date: ten days each from 1 January; the 36th runs to 31 December.
export function periodOf(key) {
  const p = parseKey(key);
  const dayOfYear = daysBetween(`${String(p.y).padStart(4, '0')}-01-01`, key);
  return Math.min(36, Math.floor(dayOfYear / 10) + 1);
}
export function periodHeat(logs, year, period) {
  const first = addDays(`${String(year).padStart(4, '0')}-01-01`, (period - 1) * 10);
  const last = period === 36 ? `${String(year).padStart(4, '0')}-12-31` : addDays(first, 9);
  let stamped = 0;
  for (let k = first; k <= last; k = addDays(k, 1)) if (isStamped(logs[k])) stamped += 1;
  return { stamped, heat: stamped === 0 ? 0 : stamped <= 3 ? 1 : stamped <= 7 ? 2 : 3 };
}

export function weekLine(stampedDays, streakDays) {
  if (stampedDays >= 7) return '「本周满勤大满贯！本喵宣布你就是工位自律冠军。」';
  if (stampedDays === 0) return '「先从今天最小的一件小事盖章开始，本喵陪你。」';
  if (streakDays >= 5) return `「已经连续 ${streakDays} 天盖章，本喵给你的坚持点个大大的赞。」`;
  return '「今天也没偷懒，奖励本喵蹭你一下手背。」';
}

const cut = (text, n) => [...String(text ?? '')].slice(0, n).join('');

// The pinned text (at most 14 characters) of a countdown on `todayKey`.
export function countdownText(title, targetKey, todayKey) {
  const t = cut(title, 6);
  const n = daysBetween(todayKey, targetKey);
  const text = n > 0 ? `距${t}还有 ${n} 天` : n === 0 ? `今天就是${t}` : `${t}已过 ${-n} 天`;
  return cut(text, 14);
}

// Monday of the week of a date.
export function mondayOf(key) {
  const p = parseKey(key);
  const weekday = new Date(Date.UTC(p.y, p.m - 1, p.d)).getUTCDay();
  return addDays(key, -((weekday + 6) % 7));
}

// The week report, Monday to Sunday of today's week: stamped days, items done against those
// planned on the days so far, experience, focus hours to one decimal, the task done most often
// (the earlier task on a tie) and the cat's line.
export function weekReport(logs, tasks, todayKey) {
  const monday = mondayOf(todayKey);
  let stamped = 0; let done = 0; let planned = 0; let exp = 0; let minutes = 0;
  const counts = new Map();
  for (let i = 0; i < 7; i += 1) {
    const key = addDays(monday, i);
    const log = logs[key];
    if (key <= todayKey) planned += log ? Number(log.taskCount) || 0 : tasks.length;
    if (!log) continue;
    if (isStamped(log)) stamped += 1;
    const ids = Array.isArray(log.doneIds) ? log.doneIds : [];
    done += ids.length;
    exp += Number(log.exp) || 0;
    minutes += Number(log.focusMinutes) || 0;
    for (const id of ids) counts.set(id, (counts.get(id) ?? 0) + 1);
  }
  let top = null;
  for (const t of tasks) if ((counts.get(t.id) ?? 0) > (top ? counts.get(top.id) : 0)) top = t;
  return {
    from: monday, to: addDays(monday, 6), stampedDays: stamped, done, planned: Math.max(planned, done), exp,
    focusHours: Math.round(minutes / 6) / 10, topTask: top ? top.title : null, topCount: top ? counts.get(top.id) : 0,
    line: weekLine(stamped, streak(logs, todayKey)),
  };
}
