// The knitting progress record the page, its other windows and the native side share:
// normalised (and capped) before any merge, merged side by side, and the snapshot derived from it.
// The page's store (pet/knittingRecord.js) and the 3D engine's knitting both keep it through
// these. Pure.
export const KNIT_TARGET_SECONDS = 5400;
export const KNIT_MAX_SECONDS = 5400 * 99;
export const KNITTING_CHANNEL = 'pimbrel-knitting-v1';

const secs = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.min(KNIT_MAX_SECONDS, v) : 0);

// Any value (from storage, the channel or the native side) as a sound record. `updatedAt` (ms)
// says when a choice in it was made; the legacy `progressSeconds` is kept, in step, where given.
export function normalizeKnitting(raw) {
  const r = raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {};
  const totalSeconds = Math.max(secs(r.totalSeconds), secs(r.progressSeconds));
  const unlocked = r.santaHatUnlocked === true || totalSeconds >= KNIT_TARGET_SECONDS;
  const sessions = r.sessionsCount;
  const at = r.updatedAt;
  const out = {
    enabled: r.enabled !== false,
    totalSeconds,
    santaHatUnlocked: unlocked,
    wearSantaHat: unlocked && r.wearSantaHat === true,
    santaHatBubbleDismissed: unlocked && r.santaHatBubbleDismissed === true,
    sessionsCount: typeof sessions === 'number' && Number.isFinite(sessions) && sessions > 0 ? Math.min(1e9, Math.floor(sessions)) : 0,
    updatedAt: typeof at === 'number' && Number.isFinite(at) && at > 0 ? at : 0,
  };
  if ('progressSeconds' in r) out.progressSeconds = Math.min(totalSeconds, KNIT_TARGET_SECONDS);
  return out;
}

const hasProgress = (r) => r.totalSeconds > 0 || r.sessionsCount > 0 || r.santaHatUnlocked;

// Two records as one: the larger seconds and session count, unlocked when either side is, a
// dismissed bubble stays dismissed, the choices (wear, enabled) from the side changed last; when
// neither says when, from the side with progress, else from `b`.
export function mergeKnitting(a, b) {
  const x = normalizeKnitting(a); const y = normalizeKnitting(b);
  const later = x.updatedAt !== y.updatedAt ? (x.updatedAt > y.updatedAt ? x : y) : hasProgress(x) && !hasProgress(y) ? x : y;
  return normalizeKnitting({
    ...later,
    totalSeconds: Math.max(x.totalSeconds, y.totalSeconds),
    santaHatUnlocked: x.santaHatUnlocked || y.santaHatUnlocked,
    santaHatBubbleDismissed: x.santaHatBubbleDismissed || y.santaHatBubbleDismissed,
    sessionsCount: Math.max(x.sessionsCount, y.sessionsCount),
    updatedAt: Math.max(x.updatedAt, y.updatedAt),
    ...('progressSeconds' in x || 'progressSeconds' in y ? { progressSeconds: 0 } : {}),
  });
}

export function knittingStage(progress, unlocked) {
  if (unlocked || progress >= 1) return 3;
  if (progress >= 0.65) return 2;
  if (progress >= 0.25) return 1;
  return 0;
}

export function knittingSnapshot(record, { active = false, sessionSeconds = 0 } = {}) {
  const r = normalizeKnitting(record);
  const progress = Math.min(1, r.totalSeconds / KNIT_TARGET_SECONDS);
  return { ...r, targetSeconds: KNIT_TARGET_SECONDS, progress, stage: knittingStage(progress, r.santaHatUnlocked), active, sessionSeconds };
}

// Adds knitted time; reaching the target unlocks the hat and wears it. Returns the new record and
// whether this step unlocked it.
export function addKnitted(record, seconds) {
  const r = normalizeKnitting(record);
  const before = r.santaHatUnlocked;
  const next = normalizeKnitting({ ...r, totalSeconds: r.totalSeconds + Math.max(0, seconds) });
  const unlockedNow = !before && next.santaHatUnlocked;
  if (unlockedNow) next.wearSantaHat = true;
  return { record: next, unlockedNow };
}

export const KNIT_IDLE_MS = 10000;
const KNIT_AFTER_UNLOCK_MS = 28000;
const KNIT_AFTER_UNLOCK_EMBEDDED_MS = 20000;
const KNIT_SESSION_AFTER_UNLOCK_S = 1080;

// The knitting activity of the 3D cat: when it starts and stops, how the knitted time grows and
// when snapshots go out. Pure over what the engine tells it each frame; `emit(snapshot, reason)`
// receives "start", "stop", "progress", "hat" and "unlocked".
export class Knitter {
  constructor({ emit = () => {}, random = Math.random } = {}) {
    this.record = normalizeKnitting(null);
    this.emit = emit; this.random = random;
    this.active = false; this.amount = 0; this.sessionSeconds = 0; this.timeScale = 1;
    this.spellTried = false; this.lastSnapAt = -1e9;
  }
  snapshot() { return knittingSnapshot(this.record, { active: this.active, sessionSeconds: this.sessionSeconds }); }
  setState(partial) { this.record = normalizeKnitting({ ...this.record, ...(partial && typeof partial === 'object' ? partial : {}) }); }
  setEnabled(on) { this.record = normalizeKnitting({ ...this.record, enabled: on !== false }); if (!this.record.enabled) this.stop('stop'); }
  setTimeScale(k) { const n = Number(k); this.timeScale = Number.isFinite(n) ? Math.min(7200, Math.max(1, n)) : 1; }
  setProgress(p) { const n = Number(p); if (Number.isFinite(n)) this.record = normalizeKnitting({ ...this.record, totalSeconds: Math.min(1, Math.max(0, n)) * KNIT_TARGET_SECONDS }); }
  start(t) {
    if (this.active) return;
    this.active = true; this.sessionSeconds = 0; this.spellTried = true;
    this.record = normalizeKnitting({ ...this.record, sessionsCount: this.record.sessionsCount + 1 });
    this.send('start', t);
  }
  stop(reason = 'stop', t = 0) {
    if (!this.active) return;
    this.active = false;
    this.send(reason, t);
  }
  send(reason, t) { this.lastSnapAt = t; this.emit(this.snapshot(), reason); }
  // The wear choice (only once the hat is unlocked).
  setWear(on, t = 0) {
    if (!this.record.santaHatUnlocked || this.record.wearSantaHat === (on === true)) return;
    this.record = normalizeKnitting({ ...this.record, wearSantaHat: on === true, updatedAt: Date.now() });
    this.send('hat', t);
  }

  // One frame. f: {t (ms), dt (s), idleMs, awake, interrupted (input, privacy, a hook, a blocking
  // action), displayAwake, embedded, allowed (a character that knits)}.
  step(f) {
    const r = this.record;
    if (f.idleMs < 500) this.spellTried = false;
    if (this.active && (f.interrupted || !r.enabled || !f.allowed || f.idleMs < 200)) this.stop('stop', f.t);
    if (!this.active && r.enabled && f.allowed && f.awake && !f.interrupted && !this.spellTried) {
      if (!r.santaHatUnlocked && f.idleMs >= KNIT_IDLE_MS) this.start(f.t);
      else if (r.santaHatUnlocked && f.idleMs >= (f.embedded ? KNIT_AFTER_UNLOCK_EMBEDDED_MS : KNIT_AFTER_UNLOCK_MS)) {
        this.spellTried = true;
        if (this.random() < 0.35) this.start(f.t);
      }
    }
    this.amount += ((this.active ? 1 : 0) - this.amount) * (1 - Math.exp(-3 * f.dt));
    if (!this.active && this.amount < 0.002) this.amount = 0;
    if (this.active && this.amount > 0.45 && f.displayAwake !== false) {
      const add = f.dt * this.timeScale;
      this.sessionSeconds += add;
      const { record, unlockedNow } = addKnitted(this.record, add);
      this.record = record;
      if (unlockedNow) { this.record.updatedAt = Date.now(); this.send('unlocked', f.t); }
      else if (f.t - this.lastSnapAt >= (this.timeScale > 1 ? 120 : 2000)) this.send('progress', f.t);
      if (this.record.santaHatUnlocked && !unlockedNow && this.sessionSeconds >= KNIT_SESSION_AFTER_UNLOCK_S) this.stop('stop', f.t);
    }
    return this.active;
  }
}
