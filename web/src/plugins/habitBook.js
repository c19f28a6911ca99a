// The habit book: daily tasks stamped with paw prints, experience and levels, the streak, 36
// ten-day periods, a light focus run, and countdowns, the first pinned one shown over the cat.
import { clampNumber, createStore, createView, html, isObject, paperCanvas, sprinkleGrain } from './pluginKit.js';
import {
  MANUAL_EXP, STAMPS, TEMPLATES, addDays, countdownText, dayKey, levelOf, parseKey, periodHeat, periodOf, streak, templateTasks,
  weekReport,
} from './habitRules.js';
import { PLUGIN_CORNER_PIN } from '../runtime/storageKeys.js';
import { HOME_PAGE_URL } from '../runtime/buildInfo.js';

export const TASKS_MAX = 12;
export const COUNTDOWNS_MAX = 6;
export const LOG_DAYS_KEPT = 400;
export const FOCUS_MIN = 25;
export const CORNER_PIN_LOCAL = 'tovuna-corner-pin-local';

const cut = (t, n) => [...String(t ?? '')].slice(0, n).join('');
const newId = () => `h${Date.now().toString(36)}${Math.floor(Math.random() * 1e6).toString(36)}`;

export function normalize(v, now = Date.now()) {
  const s = isObject(v) ? v : {};
  const today = dayKey(now);
  const tasks = (Array.isArray(s.tasks) ? s.tasks : [
    { id: 't1', title: '背完 30 个高频词', exp: 15, stampType: 'paw' },
    { id: 't2', title: '喝够 6 杯温水', exp: 10, stampType: 'fish' },
    { id: 't3', title: '晚 11 点前放下手机', exp: 20, stampType: 'moon' },
  ]).filter(isObject).slice(0, TASKS_MAX).map((t) => ({
    id: typeof t.id === 'string' && t.id ? t.id.slice(0, 40) : newId(), title: cut(String(t.title ?? '').trim(), 20) || '每日小目标',
    exp: Math.round(clampNumber(t.exp, 5, 50, 15)), stampType: STAMPS.includes(t.stampType) ? t.stampType : 'paw',
  }));
  // Only the newest days are kept: the record must stay well under the store's size cap.
  const logs = {};
  const oldest = addDays(today, -LOG_DAYS_KEPT);
  for (const [k, log] of Object.entries(isObject(s.dailyLogs) ? s.dailyLogs : {})) {
    if (!parseKey(k) || k < oldest || !isObject(log)) continue;
    logs[k] = {
      doneIds: Array.isArray(log.doneIds) ? log.doneIds.filter((x) => typeof x === 'string').slice(0, TASKS_MAX) : [],
      taskCount: Math.floor(clampNumber(log.taskCount, 0, TASKS_MAX, 0)), exp: Math.max(0, Math.floor(clampNumber(log.exp, 0, 1e6, 0))),
      focusMinutes: Math.floor(clampNumber(log.focusMinutes, 0, 1440, 0)), stampType: STAMPS.includes(log.stampType) ? log.stampType : 'paw',
      manualStamp: log.manualStamp === true,
    };
  }
  const sum = Object.values(logs).reduce((a, l) => a + l.exp, 0);
  const countdowns = (Array.isArray(s.countdowns) ? s.countdowns : [
    { id: 'c1', title: '今年最想拿下的目标', targetDate: addDays(today, 84), pinned: true },
    { id: 'c2', title: '下一个小长假放松', targetDate: addDays(today, 21), pinned: false },
  ]).filter(isObject).slice(0, COUNTDOWNS_MAX).map((c) => ({
    id: typeof c.id === 'string' && c.id ? c.id.slice(0, 40) : newId(), title: cut(String(c.title ?? '').trim(), 18) || '重要倒数',
    targetDate: parseKey(c.targetDate) ? c.targetDate : addDays(today, 30), pinned: c.pinned === true,
  }));
  const focus = isObject(s.focus) && Number(s.focus.endsAt) > 0 ? { endsAt: Number(s.focus.endsAt), minutes: Math.round(clampNumber(s.focus.minutes, 1, 180, FOCUS_MIN)) } : null;
  return {
    schemaVersion: 1,
    totalExp: Math.max(sum, Math.floor(clampNumber(s.totalExp, 0, 1e9, 0))),
    tasks,
    dailyLogs: logs,
    periodGoals: isObject(s.periodGoals) ? Object.fromEntries(Object.entries(s.periodGoals).filter(([k, t]) => Number(k) >= 1 && Number(k) <= 36 && typeof t === 'string').map(([k, t]) => [k, cut(t, 40)])) : {},
    countdowns,
    pinToCorner: s.pinToCorner !== false,
    focus,
  };
}

const store = createStore((v) => normalize(v));
const view = createView(store, '正在翻开打卡本…', (container, ctx) => {
  writePin(store.get());
  draw(container, ctx);
});

const logOf = (s, key) => (s.dailyLogs[key] ??= { doneIds: [], taskCount: s.tasks.length, exp: 0, focusMinutes: 0, stampType: 'paw', manualStamp: false });

// The corner pin: the first pinned countdown, when pinning is on.
export function pinRecord(s, todayKey) {
  const c = s.pinToCorner ? s.countdowns.find((x) => x.pinned) : null;
  return c ? { pluginId: 'cat-habit-rpg', text: countdownText(c.title, c.targetDate, todayKey), updatedAt: Date.now() } : null;
}
function writePin(s) {
  const pin = pinRecord(s, dayKey(Date.now()));
  try {
    if (pin) localStorage.setItem(PLUGIN_CORNER_PIN, JSON.stringify(pin));
    else if (JSON.parse(localStorage.getItem(PLUGIN_CORNER_PIN) ?? 'null')?.pluginId === 'cat-habit-rpg') localStorage.removeItem(PLUGIN_CORNER_PIN);
  } catch { /* storage refused: the pin stays as it was */ }
  try { window.dispatchEvent(new Event(CORNER_PIN_LOCAL)); } catch { /* no window */ }
}

async function toggleTask(ctx, id) {
  const s = store.get();
  const today = dayKey(Date.now());
  const log = logOf(s, today);
  const task = s.tasks.find((t) => t.id === id);
  if (!task) return;
  if (log.doneIds.includes(id)) {
    log.doneIds = log.doneIds.filter((x) => x !== id);
    const back = Math.min(log.exp, task.exp);
    log.exp -= back;
    s.totalExp = Math.max(0, s.totalExp - back);
  } else {
    log.doneIds.push(id);
    log.exp += task.exp;
    s.totalExp += task.exp;
    log.stampType = task.stampType;
  }
  log.taskCount = s.tasks.length;
  if (await store.save(ctx)) {
    if (log.doneIds.includes(id)) ctx.pet.awardPoints(2, '自律打卡盖章');
  }
  redraw(ctx);
}

async function manualStamp(ctx, key) {
  const s = store.get();
  const log = logOf(s, key);
  if (log.doneIds.length) {
    ctx.pet.showToast('这一天已完成今日任务打卡，如需修改请回「今日打卡」', true);
    return;
  }
  if (log.manualStamp) {
    const back = Math.min(MANUAL_EXP, log.exp);
    log.manualStamp = false;
    log.exp -= back;
    s.totalExp = Math.max(0, s.totalExp - back);
  } else {
    const stamped = Object.values(s.dailyLogs).filter((l) => l.manualStamp).length;
    log.manualStamp = true;
    log.exp += MANUAL_EXP;
    s.totalExp += MANUAL_EXP;
    log.stampType = STAMPS[stamped % STAMPS.length];
  }
  await store.save(ctx);
  redraw(ctx);
}

// Ended by its clock (5 points) or by the user (3): the day's minutes and experience, saved first.
async function endFocus(ctx, early) {
  const s = store.get();
  if (!s.focus) return;
  const started = s.focus.endsAt - s.focus.minutes * 60_000;
  const minutes = early ? Math.max(0, Math.floor((Date.now() - started) / 60_000)) : s.focus.minutes;
  s.focus = null;
  const log = logOf(s, dayKey(Date.now()));
  const exp = minutes > 0 ? Math.max(10, minutes) : 0;
  log.focusMinutes += minutes;
  log.exp += exp;
  s.totalExp += exp;
  if (!(await store.save(ctx))) return;
  if (minutes > 0) {
    ctx.pet.showToast(`专注 ${minutes} 分钟完成！小猫 +${exp} 经验`);
    if (early) ctx.pet.awardPoints(3, '完成桌角专注');
    else ctx.pet.awardPoints(5, '自律专注完成');
  }
  redraw(ctx);
}

// The week report as a 900 x 1200 card on warm paper.
export async function drawWeekCard(s, todayKey) {
  const r = weekReport(s.dailyLogs, s.tasks, todayKey);
  const lv = levelOf(s.totalExp);
  const poster = await import('../poster/posterGenerator.js');
  const { canvas, g } = paperCanvas(900, 1200, '#faf6ef');
  sprinkleGrain(g, poster.grainDots());
  g.fillStyle = '#3d3128';
  g.font = '800 56px sans-serif';
  g.fillText('本周自律战报', 80, 150);
  g.font = '500 26px sans-serif';
  g.fillStyle = '#8a7260';
  g.fillText(`${r.from.slice(5)} – ${r.to.slice(5)} · Lv.${lv.level} ${lv.title}`, 80, 200);
  const figures = [
    ['盖章天数', `${r.stampedDays} / 7`], ['完成事项', `${r.done} / ${r.planned}`],
    ['获得经验', `+${r.exp}`], ['专注时长', `${r.focusHours.toFixed(1)} 小时`],
  ];
  figures.forEach(([label, value], i) => {
    const x = 80 + (i % 2) * 380;
    const y = 300 + Math.floor(i / 2) * 180;
    g.fillStyle = '#efe3d0';
    g.beginPath();
    g.roundRect(x, y, 340, 150, 20);
    g.fill();
    g.fillStyle = '#8a7260';
    g.font = '500 26px sans-serif';
    g.fillText(label, x + 28, y + 50);
    g.fillStyle = '#c8742f';
    g.font = '800 48px sans-serif';
    g.fillText(value, x + 28, y + 115);
  });
  g.fillStyle = '#3d3128';
  g.font = '600 30px sans-serif';
  g.fillText(r.topTask ? `本周最勤快：${r.topTask}（${r.topCount} 次）` : '本周最勤快：还在酝酿中', 80, 720);
  g.font = '500 30px sans-serif';
  const line = [...r.line];
  for (let i = 0; i * 24 < line.length && i < 3; i += 1) g.fillText(line.slice(i * 24, i * 24 + 24).join(''), 80, 800 + i * 46);
  g.font = '500 22px sans-serif';
  g.fillStyle = '#8a7260';
  g.fillText('小猫自律打卡本 · 纯本地离线制作', 80, 1120);
  if (HOME_PAGE_URL) poster.drawQr(g, 640, 900, 180, HOME_PAGE_URL);
  return new Promise((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('无法生成图片'))), 'image/png'));
}

// Started inside the click: the clipboard gets the promise of the card at once.
async function exportWeek(ctx) {
  try {
    const how = await ctx.pet.copyOrDownloadBlob(drawWeekCard(store.get(), dayKey(Date.now())), `tovuna-本周自律战报.png`);
    ctx.pet.showToast(how === 'copied' ? '战报卡已复制，直接粘贴发朋友圈/小红书' : '本周自律战报已保存');
  } catch (e) {
    ctx.pet.showToast(`导出失败：${e?.message ?? e}`, true);
  }
}

function redraw(ctx) {
  const s = store.get();
  if (s) writePin(s);
  if (view.shown()) draw(view.root(), ctx);
  else ctx.ui.requestRerender();
}

const STAMP_ICON = { paw: '🐾', fish: '🐟', coffee: '☕', moon: '🌙' };

function draw(container, ctx) {
  const s = store.get();
  const esc = ctx.ui.escape;
  const now = Date.now();
  const today = dayKey(now);
  const log = s.dailyLogs[today];
  const lv = levelOf(s.totalExp);
  const year = Number(today.slice(0, 4));
  const current = periodOf(today);
  const week = weekReport(s.dailyLogs, s.tasks, today);
  const cells = [];
  for (let p = 1; p <= 36; p += 1) {
    const { heat } = periodHeat(s.dailyLogs, year, p);
    cells.push(`<span class="hb-period heat-${heat}${p === current ? ' now' : ''}" title="第 ${p} 个十天">${p}</span>`);
  }
  container.replaceChildren(html(`
    <div class="plugin habit-book">
      <p><b data-hb="level">Lv.${lv.level} ${lv.title}</b> · <span data-hb="exp">${s.totalExp} 经验</span> · <span data-hb="streak">连续 ${streak(s.dailyLogs, today)} 天</span></p>
      <div class="hb-bar"><span style="width:${lv.progress}%"></span></div>
      <h3>今日打卡</h3>
      <div data-hb="tasks">${s.tasks.map((t) => `<label class="row hb-task"><input type="checkbox" data-task="${esc(t.id)}"${log?.doneIds.includes(t.id) ? ' checked' : ''}><span>${STAMP_ICON[t.stampType]} ${esc(t.title)}</span><span class="muted">+${t.exp}</span></label>`).join('')}</div>
      <div class="row"><input type="text" data-hb="new-task" maxlength="20" placeholder="写一句今日小目标" aria-label="今日小目标"><button type="button" data-hb="add-task">添加</button></div>
      <div class="row hb-templates"><span class="muted">换一套：</span>${TEMPLATES.map((t) => `<button type="button" data-template="${t.id}">${t.name}</button>`).join('')}</div>
      <div class="row">
        <button type="button" data-hb="stamp">${log?.manualStamp ? '撤销今天的补章' : '给今天补一个章'}</button>
        ${s.focus ? `<button type="button" data-hb="focus-end">结束专注（剩 <span data-hb="focus-left">${Math.max(0, Math.ceil((s.focus.endsAt - now) / 60_000))}</span> 分）</button>` : `<button type="button" data-hb="focus">开始 ${FOCUS_MIN} 分钟轻专注</button>`}
      </div>
      <h3>本周战报</h3>
      <div class="hb-week" data-hb="week">
        <p>盖章 ${week.stampedDays}/7 天 · 完成 ${week.done}/${week.planned} 项 · +${week.exp} 经验 · 专注 ${week.focusHours.toFixed(1)} 小时</p>
        <p class="muted">${week.topTask ? `最勤快：${esc(week.topTask)}（${week.topCount} 次）` : '本周还没有完成的事项'}</p>
        <p>${week.line}</p>
        <button type="button" data-hb="week-card">导出本周战报卡</button>
      </div>
      <h3>36 个十天</h3>
      <div class="hb-periods">${cells.join('')}</div>
      <h3>倒数日</h3>
      <div data-hb="countdowns">${s.countdowns.map((c) => `<div class="row hb-countdown"><span>${esc(countdownText(c.title, c.targetDate, today))}</span><button type="button" data-pin="${esc(c.id)}" aria-pressed="${c.pinned}">${c.pinned ? '取消钉住' : '钉到猫头顶'}</button></div>`).join('')}</div>
      <div class="row"><input type="text" data-hb="cd-title" maxlength="18" placeholder="目标名称" aria-label="目标名称"><input type="date" data-hb="cd-date" aria-label="目标日期"><button type="button" data-hb="cd-add">添加倒数</button></div>
    </div>`));
  const on = (el, type, fn) => el?.addEventListener(type, ctx.ui.guard(fn));
  const q = (sel) => container.querySelector(sel);
  container.querySelectorAll('[data-task]').forEach((b) => on(b, 'change', () => toggleTask(ctx, b.dataset.task)));
  on(q('[data-hb="stamp"]'), 'click', () => manualStamp(ctx, today));
  on(q('[data-hb="focus"]'), 'click', async () => {
    s.focus = { endsAt: Date.now() + FOCUS_MIN * 60_000, minutes: FOCUS_MIN };
    ctx.pet.playSound('bell');
    await store.save(ctx);
    redraw(ctx);
  });
  on(q('[data-hb="focus-end"]'), 'click', () => endFocus(ctx, true));
  on(q('[data-hb="week-card"]'), 'click', () => exportWeek(ctx));
  on(q('[data-hb="add-task"]'), 'click', async () => {
    const title = cut((q('[data-hb="new-task"]')?.value ?? '').trim(), 20);
    if (!title) { ctx.pet.showToast('请先写一句今日小目标', true); return; }
    if (s.tasks.length >= TASKS_MAX) { ctx.pet.showToast(`最多 ${TASKS_MAX} 个每日小目标`, true); return; }
    s.tasks.push({ id: newId(), title, exp: 15, stampType: STAMPS[s.tasks.length % STAMPS.length] });
    await store.save(ctx);
    redraw(ctx);
  });
  // A template takes the place of the day's tasks; what was already stamped stays in the logs.
  container.querySelectorAll('[data-template]').forEach((b) => on(b, 'click', async () => {
    const tasks = templateTasks(b.dataset.template, newId);
    if (!tasks) return;
    s.tasks = tasks;
    if (!(await store.save(ctx))) return;
    ctx.pet.showToast(`已换上「${TEMPLATES.find((t) => t.id === b.dataset.template).name}」三件每日小目标`);
    redraw(ctx);
  }));
  container.querySelectorAll('[data-pin]').forEach((b) => on(b, 'click', async () => {
    const c = s.countdowns.find((x) => x.id === b.dataset.pin);
    const pin = !c.pinned;
    s.countdowns.forEach((x) => { x.pinned = pin && x.id === c.id; });
    s.pinToCorner = true;
    await store.save(ctx);
    ctx.pet.showToast(pin ? '已钉在桌面小猫头顶，遇礼盒自动让位' : '已取消桌角陪伴胶囊');
    redraw(ctx);
  }));
  on(q('[data-hb="cd-add"]'), 'click', async () => {
    const title = cut((q('[data-hb="cd-title"]')?.value ?? '').trim(), 18);
    const date = q('[data-hb="cd-date"]')?.value ?? '';
    if (!title || !parseKey(date)) { ctx.pet.showToast('请填好目标名称与日期', true); return; }
    if (s.countdowns.length >= COUNTDOWNS_MAX) { ctx.pet.showToast(`最多 ${COUNTDOWNS_MAX} 个倒数日`, true); return; }
    s.countdowns.push({ id: newId(), title, targetDate: date, pinned: false });
    await store.save(ctx);
    redraw(ctx);
  });
}

export default {
  id: 'cat-habit-rpg',
  version: '1.0.0',
  renderView(container, ctx) {
    return view.render(container, ctx);
  },
  renderStatusStrip() {
    const s = store.get();
    if (!s) return '';
    const done = s.dailyLogs[dayKey(Date.now())]?.doneIds.length ?? 0;
    return `今日打卡 ${done}/${s.tasks.length} · 连续 ${streak(s.dailyLogs, dayKey(Date.now()))} 天`;
  },
  async onTick(ctx) {
    const s = await store.load(ctx);
    if (s.focus && Date.now() >= s.focus.endsAt) { await endFocus(ctx, false); return; }
    // A new day changes the pinned text.
    let stored = null;
    try {
      const pin = JSON.parse(localStorage.getItem(PLUGIN_CORNER_PIN) ?? 'null');
      stored = pin?.pluginId === 'cat-habit-rpg' ? pin.text : null;
    } catch { stored = null; }
    if ((pinRecord(s, dayKey(Date.now()))?.text ?? null) !== stored) writePin(s);
    const left = view.shown() && view.root().querySelector('[data-hb="focus-left"]');
    if (left && s.focus) left.textContent = String(Math.max(0, Math.ceil((s.focus.endsAt - Date.now()) / 60_000)));
  },
  async onDisable() {
    try {
      if (JSON.parse(localStorage.getItem(PLUGIN_CORNER_PIN) ?? 'null')?.pluginId === 'cat-habit-rpg') localStorage.removeItem(PLUGIN_CORNER_PIN);
      window.dispatchEvent(new Event(CORNER_PIN_LOCAL));
    } catch { /* nothing pinned */ }
    view.close();
  },
};

