// The focus and water timer: a 25-minute focus run or a 45-minute water reminder, finished by
// the host's one-second tick (also when it ran out while the panel was closed), and the day's
// cups of water. The running timer is also written to the progression record, where the pet page
// reads it: the cat wears headphones through a focus run and says when a run is over, even with
// the panel closed. So that the reminder is said, this tool leaves a finished run in that record
// for the pet page to end.
import { clampNumber, createStore, createView, html, isObject, localDate, mmss } from './pluginKit.js';
import { createProgression } from '../runtime/progression.js';

export const MODES = Object.freeze({
  focus: { sec: 1500, label: '番茄专注', startToast: '已开启 25 分钟番茄专注，小猫陪你一起敲键盘！', doneText: '🍅 25 分钟番茄专注达成！活动一下肩颈歇 5 分钟吧～' },
  hydrate: { sec: 2700, label: '喝水提醒', startToast: '已开启 45 分钟久坐喝水提醒', doneText: '💧 久坐喝水时间到！起来接杯温水顺便远眺 20 秒～' },
});
export const CUPS_GOAL = 8;
export const CUPS_MAX = 16;
export const FOCUS_POINTS = 5;
export const NOTICE_MS = 4800;

export function normalize(v, now = Date.now()) {
  const s = isObject(v) ? v : {};
  const mode = s.mode === 'focus' || s.mode === 'hydrate' ? s.mode : 'idle';
  const endsAt = Number(s.endsAt);
  const today = localDate(now);
  const sameDay = s.todayDate === today;
  return {
    mode: mode !== 'idle' && Number.isFinite(endsAt) && endsAt > 0 ? mode : 'idle',
    endsAt: Number.isFinite(endsAt) && endsAt > 0 ? endsAt : 0,
    durationSec: clampNumber(s.durationSec, 60, 86400, 1500),
    todayDate: today,
    waterCups: sameDay ? Math.floor(clampNumber(s.waterCups, 0, CUPS_MAX, 0)) : 0,
    completedPomodoros: Math.floor(clampNumber(s.completedPomodoros, 0, 1e9, 0)),
  };
}

const store = createStore((v) => normalize(v));
let progression = null;
const shared = () => (progression ??= createProgression());
// The record's copy of a run started on this page ends only with that run.
const endShared = (endsAt) => { if (endsAt > 0) shared().endPomodoro(endsAt); };
let mirrored = false;
const view = createView(store, '正在读取计时…', draw);
let stripRoot = null;
const remaining = (s, now) => Math.max(0, (s.endsAt - now) / 1000);

function rollDay(s, now) {
  const today = localDate(now);
  if (s.todayDate !== today) {
    s.todayDate = today;
    s.waterCups = 0;
  }
}

async function start(ctx, mode) {
  const s = await store.load(ctx);
  const m = MODES[mode];
  s.mode = mode;
  s.durationSec = m.sec;
  s.endsAt = Date.now() + m.sec * 1000;
  ctx.pet.playSound('bell');
  ctx.pet.showToast(m.startToast);
  await store.save(ctx);
  shared().setPomodoro({ mode, endsAt: s.endsAt, durationSec: s.durationSec });
  redraw(ctx);
}

async function stop(ctx) {
  const s = await store.load(ctx);
  endShared(s.endsAt);
  s.mode = 'idle';
  s.endsAt = 0;
  ctx.pet.showToast('已结束当前计时');
  await store.save(ctx);
  redraw(ctx);
}

// Saved before the points: a reload in between never finishes (and awards) the run twice.
async function finish(ctx) {
  const s = store.get();
  const mode = s.mode;
  s.mode = 'idle';
  s.endsAt = 0;
  if (mode === 'focus') s.completedPomodoros += 1;
  const saved = await store.save(ctx);
  if (mode === 'focus' && saved) ctx.pet.awardPoints(FOCUS_POINTS, '完成番茄专注');
  ctx.pet.playSound('unlock');
  ctx.pet.showToast(MODES[mode].doneText);
  ctx.pet.showDesktopNotice(MODES[mode].doneText, NOTICE_MS);
  redraw(ctx);
}

let finishing = false;
async function onTick(ctx) {
  const s = await store.load(ctx);
  const now = Date.now();
  rollDay(s, now);
  // A run started before the record carried it (or put back by an older pass code) is copied in
  // once; a run already over is left to finish here, so the pet page never says it twice.
  if (!mirrored) {
    mirrored = true;
    if (s.mode !== 'idle' && s.endsAt > now && shared().pomodoro().endsAt !== s.endsAt) {
      shared().setPomodoro({ mode: s.mode, endsAt: s.endsAt, durationSec: s.durationSec });
    }
  }
  if (s.mode !== 'idle' && s.endsAt <= now && !finishing) {
    finishing = true;
    try {
      await finish(ctx);
    } finally {
      finishing = false;
    }
    return;
  }
  updateClocks(s, now);
}

function updateClocks(s, now) {
  const left = mmss(remaining(s, now));
  if (view.shown()) {
    const clock = view.root().querySelector('[data-ft="clock"]');
    if (clock) clock.textContent = s.mode === 'idle' ? '--:--' : left;
  }
  if (stripRoot?.isConnected) {
    const clock = stripRoot.querySelector('[data-ft="strip-clock"]');
    if (clock) clock.textContent = left;
  }
}

function redraw(ctx) {
  if (view.shown()) draw(view.root(), ctx);
  else ctx.ui.requestRerender();
}

function draw(container, ctx) {
  const s = store.get();
  const now = Date.now();
  const running = s.mode !== 'idle';
  container.replaceChildren(html(`
    <div class="plugin focus-timer">
      <p class="ft-mode">${running ? MODES[s.mode].label : '空闲中'}</p>
      <p class="ft-clock" data-ft="clock">${running ? mmss(remaining(s, now)) : '--:--'}</p>
      <div class="row ft-actions">
        <button type="button" data-ft="focus">专注 25 分钟</button>
        <button type="button" data-ft="hydrate">喝水 45 分钟</button>
        ${running ? '<button type="button" data-ft="stop">结束当前计时</button>' : ''}
      </div>
      <p class="muted">已完成番茄 <b data-ft="pomodoros">${s.completedPomodoros}</b> 个</p>
      <div class="card ft-water">
        <p>今天喝水 <b data-ft="cups">${s.waterCups}</b> / ${CUPS_GOAL} 杯</p>
        <div class="row">
          <button type="button" data-ft="cup">+ 刚喝了一杯水</button>
          <button type="button" data-ft="reset-cups">清零</button>
        </div>
      </div>
    </div>`));
  const on = (name, fn) => container.querySelector(`[data-ft="${name}"]`)?.addEventListener('click', ctx.ui.guard(fn));
  on('focus', () => start(ctx, 'focus'));
  on('hydrate', () => start(ctx, 'hydrate'));
  on('stop', () => stop(ctx));
  on('cup', async () => {
    rollDay(s, Date.now());
    if (s.waterCups >= CUPS_MAX) {
      ctx.pet.showToast(`今天已经记了 ${CUPS_MAX} 杯，喝水也要适量哦`);
      return;
    }
    s.waterCups += 1;
    ctx.pet.playSound('boop');
    ctx.pet.showToast(`今天第 ${s.waterCups} 杯水打卡成功！`);
    await store.save(ctx);
    draw(container, ctx);
  });
  on('reset-cups', async () => {
    s.waterCups = 0;
    await store.save(ctx);
    draw(container, ctx);
  });
}

export default {
  id: 'focus-timer',
  version: '1.0.0',
  renderView(container, ctx) {
    return view.render(container, ctx);
  },
  renderStatusStrip(ctx) {
    const s = store.get();
    if (!s || s.mode === 'idle') return '';
    return `<div class="cp-plugin-strip ft-strip"><span>${MODES[s.mode].label}</span> <b data-ft="strip-clock">${mmss(remaining(s, Date.now()))}</b> <button type="button" data-ft="strip-open">详情 ›</button></div>`;
  },
  bindStatusStrip(container, ctx) {
    stripRoot = container;
    container.querySelector('[data-ft="strip-open"]')?.addEventListener('click', ctx.ui.guard(() => ctx.ui.openPluginView('focus-timer')));
  },
  onTick,
  async onDisable(ctx) {
    const s = store.get();
    if (s && s.mode !== 'idle') {
      endShared(s.endsAt);
      s.mode = 'idle';
      s.endsAt = 0;
      await store.save(ctx);
    }
    view.close();
    stripRoot = null;
  },
};
