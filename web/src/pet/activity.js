// The activity timer: turns the rhythm of the user's typing into a mood line that friends see on
// the cat's profile, adds the keys to the week's tally, says when a pomodoro is over and, once an
// afternoon, suggests a break with a friend. Nothing is sent unless the user has signed up to the
// friends feature: a user who never did keeps every keystroke figure on this machine. Page main
// thread only.
import { MOOD_MODE } from '../runtime/storageKeys.js';
import { readText } from '../runtime/storage.js';

export const TICK_MS = 5000;
export const WINDOW_MS = 60000;
export const PUSH_GAP_MS = 45000;
export const WEEKLY_FLUSH_KEYS = 20;
export const NUDGE = Object.freeze({ fromMinute: 15 * 60, toMinute: 15 * 60 + 20, keys: 15, ms: 7200,
  text: '下午三点啦，敲了这么久键盘，要不要给搭子递杯冰美式歇五分钟？', button: '去找搭子' });
export const POMODORO_DONE = Object.freeze({ ms: 8000, button: '去喊搭子歇会',
  focus: '25 分钟番茄专注达成！起身喝口水、顺手去搭子桌面串个门吧～', other: '已经连坐 45 分钟啦！起身喝杯温水、活动一下肩颈～' });

const two = (n) => String(n).padStart(2, '0');
const dayOf = (d) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;

// Whether the afternoon nudge is due: between 15:00 and 15:20 local time, busy typing, not yet today.
export function nudgeDue(ms, keysLastMinute, lastNudgeDay) {
  const d = new Date(ms);
  const minute = d.getHours() * 60 + d.getMinutes();
  return minute >= NUDGE.fromMinute && minute < NUDGE.toMinute && keysLastMinute >= NUDGE.keys && lastNudgeDay !== dayOf(d);
}

export function moodText(keysLastMinute, hour) {
  if (keysLastMinute >= 32) return hour >= 21 || hour < 5 ? '🌙 深夜修仙中' : '🔥 狂敲键盘中';
  if (keysLastMinute >= 6) return '💻 专心敲字中';
  return '🐟 发呆摸鱼中';
}

export class ActivityTimer {
  // shell: { inShell, invoke(command, args), invokeQuietly(command, args, fallback) }
  // hooks: progression (the shared store, or null), notice(text, [label, tab], ms) (the friend
  // bubble), pomodoroDone() (the chime, the stretch and the headphones off).
  constructor(shell, { now = () => Date.now(), hooks = {} } = {}) {
    this.shell = shell;
    this.now = now;
    this.hooks = hooks;
    this.unflushed = 0;
    this.nudgedOn = '';
    this.keys = [];
    this.lastMood = null;
    this.lastPush = -1e15;
    this.signedIn = false;
    this.timer = 0;
  }

  async start() {
    const status = await this.shell.invokeQuietly('social_status', {}, null);
    if (status && typeof status === 'object') this.signedIn = status.signedIn === true;
    this.started = true;
    this.pace();
  }

  onSocialSummary(summary) {
    if (summary && typeof summary === 'object' && typeof summary.signedIn === 'boolean') this.signedIn = summary.signedIn;
    this.pace();
  }

  // The mood line goes to friends only when signed in, and a pomodoro needs watching only while it
  // runs: otherwise no timer wakes the page.
  pace() {
    const want = this.started === true && (this.signedIn || this.pomodoroRunning());
    if (want && !this.timer) this.timer = setInterval(() => this.tick(), TICK_MS);
    else if (!want && this.timer) { clearInterval(this.timer); this.timer = 0; }
  }

  onKey(repeat) {
    if (repeat) return;
    this.keys.push(this.now());
    this.unflushed += 1;
    if (this.unflushed >= WEEKLY_FLUSH_KEYS) this.flushKeys();
    this.tick();
  }

  flushKeys() {
    if (this.unflushed > 0) this.hooks.progression?.addWeeklyKeys?.(this.unflushed);
    this.unflushed = 0;
  }

  pomodoroRunning() {
    const pom = this.hooks.progression?.pomodoro?.();
    return Boolean(pom && pom.mode !== 'idle' && pom.endsAt > 0);
  }

  // A focus run on now: the cat wears headphones through it.
  focusRunning() {
    const pom = this.hooks.progression?.pomodoro?.();
    return Boolean(pom && pom.mode === 'focus' && pom.endsAt > this.now());
  }

  // A pomodoro whose end has passed goes back to idle and says so once. Only the run seen here is
  // ended: one the focus timer started (or stopped) meanwhile is left as it is and not announced.
  checkPomodoro() {
    const pom = this.hooks.progression?.pomodoro?.();
    if (!pom || pom.mode === 'idle' || !(pom.endsAt > 0) || this.now() < pom.endsAt) return;
    if (!this.hooks.progression.endPomodoro(pom.endsAt)) return;
    this.hooks.pomodoroDone?.();
    this.hooks.notice?.(pom.mode === 'focus' ? POMODORO_DONE.focus : POMODORO_DONE.other, [POMODORO_DONE.button, 'friends'], POMODORO_DONE.ms);
    this.pace();
  }

  keysLastMinute() {
    const t = this.now();
    this.keys = this.keys.filter((k) => t - k < WINDOW_MS);
    return this.keys.length;
  }

  tick() {
    const count = this.keysLastMinute();
    const mood = moodText(count, new Date(this.now()).getHours());
    if (this.timer) this.flushKeys();
    this.checkPomodoro();
    if (nudgeDue(this.now(), count, this.nudgedOn)) {
      this.nudgedOn = dayOf(new Date(this.now()));
      this.hooks.notice?.(NUDGE.text, [NUDGE.button, 'friends'], NUDGE.ms);
    }
    if (!this.shell.inShell || !this.signedIn) return;
    if ((readText(MOOD_MODE, 'auto') ?? 'auto') !== 'auto') return;
    const t = this.now();
    if (mood === this.lastMood || t - this.lastPush < PUSH_GAP_MS) return;
    this.lastMood = mood;
    this.lastPush = t;
    this.shell.invoke('social_rpc', { operation: 'profile', payload: { mood } }).catch(() => { /* tried again on a later change */ });
  }

  dispose() { clearInterval(this.timer); this.timer = 0; this.started = false; }
}
