// The knitting progress record the page, other windows and the native side share: normalised (and
// capped) before any merge, merged side by side, and the snapshot derived from it. Pure.
export const KNIT_TARGET_SECONDS = 5400;
export const KNIT_MAX_SECONDS = 5400 * 99;
export const KNITTING_STORAGE_KEY = 'pimbrel_knitting_v1';
export const KNITTING_CHANNEL = 'pimbrel-knitting-v1';

const secs = (v) => { const n = Number(v); return Number.isFinite(n) && n > 0 ? Math.min(KNIT_MAX_SECONDS, n) : 0; };

// Any value (from storage, the channel or the native side) as a sound record.
export function normalizeKnitting(raw) {
  const r = raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {};
  const totalSeconds = Math.max(secs(r.totalSeconds), secs(r.progressSeconds));
  const unlocked = r.santaHatUnlocked === true || totalSeconds >= KNIT_TARGET_SECONDS;
  const sessions = Number(r.sessionsCount);
  return {
    enabled: r.enabled !== false,
    totalSeconds,
    santaHatUnlocked: unlocked,
    wearSantaHat: unlocked && r.wearSantaHat === true,
    santaHatBubbleDismissed: unlocked && r.santaHatBubbleDismissed === true,
    sessionsCount: Number.isFinite(sessions) && sessions > 0 ? Math.min(1e9, Math.floor(sessions)) : 0,
    updatedAt: Number.isFinite(Number(r.updatedAt)) ? Number(r.updatedAt) : 0,
  };
}

// Two records as one: the larger seconds and session count, unlocked when either side is, a
// dismissed bubble stays dismissed, the wear choice from the side changed last.
export function mergeKnitting(a, b) {
  const x = normalizeKnitting(a); const y = normalizeKnitting(b);
  const later = y.updatedAt > x.updatedAt ? y : x;
  const merged = {
    enabled: later.enabled,
    totalSeconds: Math.max(x.totalSeconds, y.totalSeconds),
    santaHatUnlocked: x.santaHatUnlocked || y.santaHatUnlocked,
    wearSantaHat: later.wearSantaHat,
    santaHatBubbleDismissed: x.santaHatBubbleDismissed || y.santaHatBubbleDismissed,
    sessionsCount: Math.max(x.sessionsCount, y.sessionsCount),
    updatedAt: Math.max(x.updatedAt, y.updatedAt),
  };
  return normalizeKnitting(merged);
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
