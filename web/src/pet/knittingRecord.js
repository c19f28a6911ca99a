// The knitting progress record of the pet page: knitting time that earns the Santa hat, whether it
// is worn, its bubble. Kept in web storage, shared with the page's other windows on a broadcast
// channel and with the native copy (merged at boot, sent after each change). The knitting itself
// is the 3D engine's; this is only its record. Page main thread only.
import { KNITTING } from '../runtime/storageKeys.js';
import { readJson, writeJson } from '../runtime/storage.js';

export const CHANNEL = 'pimbrel-knitting-v1';
export const UNLOCK_SECONDS = 5400;
export const MAX_SECONDS = 534600;

const seconds = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.min(MAX_SECONDS, v) : 0);
const count = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);

export function normalizeKnitting(raw) {
  const r = raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {};
  const total = Math.max(seconds(r.totalSeconds), seconds(r.progressSeconds));
  const unlocked = r.santaHatUnlocked === true || total >= UNLOCK_SECONDS;
  const out = { ...r, enabled: r.enabled !== false, totalSeconds: total, santaHatUnlocked: unlocked,
    wearSantaHat: unlocked && r.wearSantaHat === true, santaHatBubbleDismissed: unlocked && r.santaHatBubbleDismissed === true,
    sessionsCount: count(r.sessionsCount) };
  if ('progressSeconds' in r) out.progressSeconds = Math.min(total, UNLOCK_SECONDS);
  return out;
}
const hasProgress = (r) => r.totalSeconds > 0 || r.sessionsCount > 0 || r.santaHatUnlocked;

// Local and native at boot: the larger time and session count; unlocks from either; the choices
// from the side with progress (the native one when both or neither have it).
export function mergeKnitting(local, native) {
  const l = normalizeKnitting(local); const n = normalizeKnitting(native);
  const win = hasProgress(l) && !hasProgress(n) ? l : n; const other = win === l ? n : l;
  return normalizeKnitting({ ...other, ...win, totalSeconds: Math.max(l.totalSeconds, n.totalSeconds),
    sessionsCount: Math.max(l.sessionsCount, n.sessionsCount), santaHatUnlocked: l.santaHatUnlocked || n.santaHatUnlocked,
    santaHatBubbleDismissed: l.santaHatBubbleDismissed || n.santaHatBubbleDismissed });
}

export class KnittingRecord {
  constructor(page, { Channel = globalThis.BroadcastChannel } = {}) {
    this.page = page;
    this.record = normalizeKnitting(readJson(KNITTING, null));
    this.listeners = new Set();
    try {
      this.channel = Channel ? new Channel(CHANNEL) : null;
      if (this.channel) this.channel.onmessage = (m) => this.take(m?.data, false);
    } catch { this.channel = null; }
  }
  onChange(fn) { this.listeners.add(fn); return () => this.listeners.delete(fn); }
  bootMerge(native) {
    const local = readJson(KNITTING, null);
    this.save(local && typeof local === 'object' ? mergeKnitting(local, native) : normalizeKnitting(native));
  }
  // A change made here: kept, told to the other windows and to the native side.
  save(record) {
    this.record = normalizeKnitting(record);
    writeJson(KNITTING, this.record);
    try { this.channel?.postMessage(this.record); } catch { /* a closed channel */ }
    if (this.page.inShell) this.page.invokeQuietly('sync_knitting_state', { snapshot: this.record });
    this.notify();
  }
  // A record from another window or the native side.
  take(value, fromNative = true) {
    if (!value || typeof value !== 'object') return;
    this.record = fromNative ? mergeKnitting(this.record, value) : normalizeKnitting(value);
    writeJson(KNITTING, this.record);
    this.notify();
  }
  notify() { for (const fn of [...this.listeners]) { try { fn(this.record); } catch (e) { console.error(e); } } }
  // The knitted hat is worn only while unlocked; wearing it takes the crown off (the caller's).
  setWearHat(wear) { this.save({ ...this.record, wearSantaHat: this.record.santaHatUnlocked && wear === true }); }
  dispose() { try { this.channel?.close(); } catch { /* closed */ } }
}
