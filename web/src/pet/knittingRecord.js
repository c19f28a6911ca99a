// The knitting progress record of the pet page: knitting time that earns the Santa hat, whether it
// is worn, its bubble. Kept in web storage, shared with the page's other windows on a broadcast
// channel and with the native copy (merged at boot, sent after each change). The knitting itself
// is the 3D engine's; this is only its record. Page main thread only.
import { KNITTING } from '../runtime/storageKeys.js';
import { readJson, writeJson } from '../runtime/storage.js';
import { normalizeKnitting, mergeKnitting, KNITTING_CHANNEL } from '../cat3d/knitting.js';

export class KnittingRecord {
  constructor(page, { Channel = globalThis.BroadcastChannel } = {}) {
    this.page = page;
    this.record = normalizeKnitting(readJson(KNITTING, null));
    this.listeners = new Set();
    try {
      this.channel = Channel ? new Channel(KNITTING_CHANNEL) : null;
      if (this.channel) this.channel.onmessage = (m) => this.take(m?.data);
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
  // A record from another window or the native side, merged into this one.
  take(value) {
    if (!value || typeof value !== 'object') return;
    this.record = mergeKnitting(this.record, value);
    writeJson(KNITTING, this.record);
    this.notify();
  }
  notify() { for (const fn of [...this.listeners]) { try { fn(this.record); } catch (e) { console.error(e); } } }
  // The knitted hat is worn only while unlocked; wearing it takes the crown off (the caller's).
  setWearHat(wear) { this.save({ ...this.record, wearSantaHat: this.record.santaHatUnlocked && wear === true, updatedAt: Date.now() }); }
  dispose() { try { this.channel?.close(); } catch { /* closed */ } }
}
