// The cat cafe's sounds: the ambient loop chosen on its top bar (rain, purr or fire), the sips and
// the counter bell. They play through an audio graph of the cafe's own, made when something is to
// sound and closed when nothing is: the ambient is off and the last one-shot has rung out, the
// sound is muted or at volume 0, or the cafe stops. So an idle cafe (or a muted one) runs no audio
// thread. The volume is the page's sound volume (DEFAULT_CAFE_VOLUME when the page gives none),
// read again by sync(). The files are the build's own WAVs (parseWav), fetched once each and kept
// as samples for every graph; a file that fails to load leaves that sound silent. Every call
// swallows its own failures: a sound never breaks the cafe.
import { parseWav } from './sound.js';

export const DEFAULT_CAFE_VOLUME = 0.65;
// Each sound's share of the volume (the loops sit under the page's other sounds).
export const CAFE_GAINS = Object.freeze({ rain: 0.5, purr: 0.7, fire: 0.55, sip: 0.8, bell: 0.6 });
// How long after a one-shot the graph is closed when no ambient plays.
export const CAFE_RING_OUT_MS = 2500;
const FILE = (name) => `cafe-${name}`;

export class CafeAudio {
  // volume() 0..1 (or undefined), muted() boolean; AudioContextClass and fetch may be given.
  constructor({ volume = () => DEFAULT_CAFE_VOLUME, muted = () => false, baseUrl = 'media/sfx/',
    AudioContextClass = globalThis.AudioContext ?? globalThis.webkitAudioContext, fetchFn = globalThis.fetch?.bind(globalThis) } = {}) {
    this.volumeOf = volume; this.mutedOf = muted; this.baseUrl = baseUrl; this.AudioContextClass = AudioContextClass; this.fetchFn = fetchFn;
    this.ctx = null; this.master = null; this.loop = null;
    this.mode = 'off';
    this.pcm = new Map(); this.loads = new Map(); this.graphBuffers = new Map();
    this.read = 0; this.played = 0; this.contextsMade = 0; this.closeTimer = 0;
  }
  level() {
    if (this.mutedOf() === true) return 0;
    const v = Number(this.volumeOf());
    return Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : DEFAULT_CAFE_VOLUME;
  }
  silent() { return this.level() <= 0.001; }

  // ----- what plays -----
  setAmbient(mode) {
    this.mode = ['rain', 'purr', 'fire'].includes(mode) ? mode : 'off';
    this.sync();
  }
  // The volume or muting changed: the gain follows, a silent cafe closes its graph and an audible
  // one starts its loop again.
  sync() {
    try {
      if (this.silent()) { this.close(); return; }
      if (this.mode === 'off') { this.stopLoop(); if (!this.closeTimer) this.closeSoon(0); return; }
      const ctx = this.ensure(); if (!ctx) return;
      this.master.gain.setTargetAtTime(this.level(), ctx.currentTime, 0.05);
      if (this.loop?.mode !== this.mode) this.startLoop(this.mode);
    } catch { /* a sound never breaks the cafe */ }
  }
  // A sip or the bell, once (nothing while silent; a sound still loading plays when it arrives,
  // if that is soon).
  play(name) {
    try {
      if (this.silent() || !CAFE_GAINS[name]) return false;
      const asked = performance.now();
      this.withBuffer(name, (ctx, buf) => {
        if (performance.now() - asked > 600) return;
        const src = ctx.createBufferSource(); src.buffer = buf;
        const g = ctx.createGain(); g.gain.value = CAFE_GAINS[name];
        src.connect(g); g.connect(this.master); src.start();
        this.played += 1;
        if (this.mode === 'off') this.closeSoon(CAFE_RING_OUT_MS);
      });
      return true;
    } catch { return false; }
  }
  // Fetches the sounds the cafe will need, so the first bell is on time.
  preload(names) { for (const n of names) this.fetchPcm(n).catch(() => {}); }

  // ----- graph -----
  ensure() {
    clearTimeout(this.closeTimer); this.closeTimer = 0;
    if (this.ctx && this.ctx.state !== 'closed') {
      if (this.ctx.state === 'suspended') this.ctx.resume().catch(() => {});
      return this.ctx;
    }
    if (!this.AudioContextClass) return null;
    this.ctx = new this.AudioContextClass({ latencyHint: 'playback' });
    this.contextsMade += 1;
    this.master = this.ctx.createGain(); this.master.gain.value = this.level();
    this.master.connect(this.ctx.destination);
    this.graphBuffers.clear();
    // Some engines make a context suspended until asked to run.
    if (this.ctx.state === 'suspended') this.ctx.resume().catch(() => {});
    return this.ctx;
  }
  closeSoon(ms) {
    clearTimeout(this.closeTimer);
    this.closeTimer = setTimeout(() => { this.closeTimer = 0; if (this.mode === 'off' || this.silent()) this.close(); }, ms);
  }
  close() {
    clearTimeout(this.closeTimer); this.closeTimer = 0;
    this.stopLoop();
    const c = this.ctx; this.ctx = null; this.master = null; this.graphBuffers.clear();
    if (c) c.close().catch(() => {});
  }
  startLoop(mode) {
    this.stopLoop();
    const want = { mode, src: null, g: null };
    this.loop = want;
    this.withBuffer(mode, (ctx, buf) => {
      if (this.loop !== want) return;
      const src = ctx.createBufferSource(); src.buffer = buf; src.loop = true;
      const g = ctx.createGain(); g.gain.setValueAtTime(0, ctx.currentTime); g.gain.setTargetAtTime(CAFE_GAINS[mode], ctx.currentTime, 0.4);
      src.connect(g); g.connect(this.master); src.start();
      want.src = src; want.g = g;
      this.played += 1;
    });
  }
  stopLoop() {
    const l = this.loop; this.loop = null;
    if (!l?.src) return;
    try { l.g.gain.setTargetAtTime(0, this.ctx.currentTime, 0.08); l.src.stop(this.ctx.currentTime + 0.4); } catch { /* the graph is gone */ }
  }
  // Calls fn(ctx, buffer) once the sound's samples are at hand and the graph is up.
  withBuffer(name, fn) {
    const go = () => {
      if (this.silent()) return;
      const pcm = this.pcm.get(name); if (!pcm) return;
      const ctx = this.ensure(); if (!ctx) return;
      let buf = this.graphBuffers.get(name);
      if (!buf) {
        buf = ctx.createBuffer(1, pcm.data.length, pcm.rate);
        buf.getChannelData(0).set(pcm.data);
        this.graphBuffers.set(name, buf);
      }
      fn(ctx, buf);
    };
    if (this.pcm.has(name)) { go(); return; }
    this.fetchPcm(name).then(go, () => {});
  }
  fetchPcm(name) {
    if (this.pcm.has(name)) return Promise.resolve(this.pcm.get(name));
    if (this.loads.has(name)) return this.loads.get(name);
    const load = (async () => {
      const res = await this.fetchFn(`${this.baseUrl}${FILE(name)}.wav`);
      const pcm = res.ok ? parseWav(await res.arrayBuffer()) : null;
      if (!pcm) throw new Error(`cafe sound ${name} unreadable`);
      this.pcm.set(name, pcm); this.read += 1;
      return pcm;
    })().finally(() => this.loads.delete(name));
    this.loads.set(name, load);
    return load;
  }
  // For the page's probes: the graph, its state, the loop playing, and the counts.
  state() {
    return { ctx: this.ctx !== null, state: this.ctx?.state ?? null, mode: this.mode, looping: this.loop?.src ? this.loop.mode : null,
      level: this.level(), read: this.read, played: this.played, contexts: this.contextsMade };
  }
}
