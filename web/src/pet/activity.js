// The activity timer: turns the rhythm of the user's typing into a mood line that friends see on
// the cat's profile. Nothing is sent unless the user has signed up to the friends feature: a user
// who never did keeps every keystroke figure on this machine. Page main thread only.
import { MOOD_MODE } from '../runtime/storageKeys.js';
import { readText } from '../runtime/storage.js';

export const TICK_MS = 5000;
export const WINDOW_MS = 60000;
export const PUSH_GAP_MS = 45000;

export function moodText(keysLastMinute, hour) {
  if (keysLastMinute >= 32) return hour >= 21 || hour < 5 ? '🌙 深夜修仙中' : '🔥 狂敲键盘中';
  if (keysLastMinute >= 6) return '💻 专心敲字中';
  return '🐟 发呆摸鱼中';
}

export class ActivityTimer {
  // shell: { inShell, invoke(command, args), invokeQuietly(command, args, fallback) }
  constructor(shell, { now = () => Date.now() } = {}) {
    this.shell = shell;
    this.now = now;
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

  // The mood line goes to friends only when signed in: signed out, no timer wakes the page for it.
  pace() {
    const want = this.started === true && this.signedIn;
    if (want && !this.timer) this.timer = setInterval(() => this.tick(), TICK_MS);
    else if (!want && this.timer) { clearInterval(this.timer); this.timer = 0; }
  }

  onKey(repeat) {
    if (repeat) return;
    this.keys.push(this.now());
    this.tick();
  }

  keysLastMinute() {
    const t = this.now();
    this.keys = this.keys.filter((k) => t - k < WINDOW_MS);
    return this.keys.length;
  }

  tick() {
    const mood = moodText(this.keysLastMinute(), new Date(this.now()).getHours());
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
