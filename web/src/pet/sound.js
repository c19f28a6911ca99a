// The pet page's sound engine: typing and mouse clicks, the purr loop and the agent notices.
// One instance shared by the page's modules. The audio context is made at the first sound. Once
// the last sound has rung out (HUSH_MS) it is suspended, which stops its rendering thread (a
// running context renders silence all the while, a few per cent of a core), and the next sound
// resumes it. After a quiet spell (QUIET_MS, longer while typing sounds are on) the graph is
// closed; the samples, read once, outlive it. It is also closed when nothing may sound (muted,
// volume zero, every sound switched off), on system resume, or when the engine reports it
// interrupted; the next sound opens a new one. Every call swallows its own failures: a sound
// never breaks the page.
import { renderSample } from './sounds/synthCore.js';

const TYPING = ['k0', 'k1', 'k2', 'k3', 'k4', 'k5', 'k6', 'k7', 'up0', 'up1', 'up2', 'up3', 'space0', 'space1',
  'space_up', 'enter', 'enter_up', 'backspace', 'mouse_down0', 'mouse_down1', 'mouse_up0'];
const PURR_TONES = { normal: { gain: 0.44, cutoff: 3400, rate: 1 }, chin: { gain: 0.54, cutoff: 2600, rate: 0.94 },
  knead: { gain: 0.28, cutoff: 1900, rate: 0.98 } };
// Longer than any sample or notice lasts (the longest, a yowl, is under a second).
export const HUSH_MS = 2000;
// Without a sound for this long the graph is closed, unless a purr still plays.
export const QUIET_MS = { typing: 90000, other: 30000 };
// The purr loop is the one large buffer; it is dropped this long after the purr last stopped.
export const PURR_KEEP_MS = 45000;
const rand = (a, b) => a + Math.random() * (b - a);
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

export function masterVolumeFrom(v) {
  const n = Number(v);
  if (!Number.isFinite(n)) return 1;
  return clamp(n >= 10 && n <= 100 ? n / 100 : n, 0, 1);
}

export class SoundEngine {
  constructor({ baseUrl = 'media/sfx/', AudioContextClass = globalThis.AudioContext } = {}) {
    this.baseUrl = baseUrl;
    this.AudioContextClass = AudioContextClass;
    this.ctx = null;
    this.master = null;
    this.volume = 1;
    this.muted = false;
    this.enabled = true;
    this.idlePurr = false;
    this.typing = true;
    // name -> AudioBuffer. An AudioBuffer belongs to no context, so the samples read once serve
    // every graph the page opens; only the purr loop is dropped when unused (PURR_KEEP_MS).
    this.buffers = new Map();
    this.samplesRead = 0;       // sample files fetched and read, for the page's life
    this.contextsMade = 0;
    this.played = 0;            // sounds started, for the page's life (the log keeps the last 32)
    this.loading = null;
    this.failedAt = 0;
    this.lastActivity = 0;
    this.keyIndex = 0;
    this.upIndex = 0;
    this.spaceIndex = 0;
    this.purr = null;
    this.hushTimer = 0;
    this.idleTimer = 0;
    this.purrDropTimer = 0;
    this.log = [];
  }

  // ----- switches -----
  setMasterVolume(v) { this.volume = masterVolumeFrom(v); this.applyMaster(); }
  setMuted(m) { this.muted = Boolean(m); this.applyMaster(); }
  setEnabled(e) { this.enabled = Boolean(e); this.applyMaster(); }
  setIdlePurrEnabled(e) { this.idlePurr = Boolean(e); this.applyMaster(); }
  setTypingSoundEnabled(e) { this.typing = Boolean(e); this.applyMaster(); }
  mayAnything() { return !this.muted && this.volume > 0.001 && (this.enabled || this.idlePurr || this.typing); }
  getExternalSfxVolume() { return !this.enabled || this.muted ? 0 : this.volume; }
  hasContext() { return this.ctx !== null; }
  applyMaster() {
    try {
      if (!this.mayAnything()) { this.teardown(); return; }
      if (this.master && this.ctx) this.master.gain.setTargetAtTime(this.volume, this.ctx.currentTime, 0.015);
      if ((this.muted || this.volume <= 0.001) && this.purr) this.stopPurr(true);
    } catch { /* a sound never breaks the page */ }
  }

  // ----- graph -----
  ensure() {
    if (!this.mayAnything() || !this.AudioContextClass) return null;
    if (this.ctx && this.ctx.state !== 'closed') return this.ctx;
    try {
      this.ctx = new this.AudioContextClass({ latencyHint: 'interactive' });
      this.contextsMade += 1;
      this.master = this.ctx.createGain();
      this.master.gain.value = this.volume;
      this.master.connect(this.ctx.destination);
      const made = this.ctx;
      made.onstatechange = () => { if (this.ctx === made && made.state === 'interrupted') this.rebuildSoon(); };
    } catch { this.ctx = null; this.master = null; }
    return this.ctx;
  }
  // A broken context is closed; the next sound opens a fresh one (opening it here would leave a
  // context running silence until then).
  rebuildSoon() {
    setTimeout(() => { if (document.hidden) return; this.teardown(); }, 280);
  }
  teardown() {
    clearTimeout(this.hushTimer); this.hushTimer = 0;
    clearTimeout(this.idleTimer); this.idleTimer = 0;
    if (this.purr) { try { this.purr.src.stop(); } catch { /* already stopped */ } this.purr = null; }
    const c = this.ctx; this.ctx = null; this.master = null;
    if (c) c.close().catch(() => {});
  }
  touch() {
    this.lastActivity = performance.now();
    const ctx = this.ctx;
    if (ctx && ctx.state === 'suspended') ctx.resume().catch(() => {});
    this.armHush();
    clearTimeout(this.idleTimer);
    this.idleTimer = setTimeout(() => {
      this.idleTimer = 0;
      if (this.purr) { this.touch(); return; }
      this.teardown();
    }, this.typing ? QUIET_MS.typing : QUIET_MS.other);
  }
  // Suspends the context once nothing has sounded for HUSH_MS; a playing purr keeps it running.
  armHush() {
    clearTimeout(this.hushTimer);
    this.hushTimer = setTimeout(() => {
      this.hushTimer = 0;
      if (this.purr) { this.armHush(); return; }
      const ctx = this.ctx;
      if (ctx && ctx.state === 'running') ctx.suspend().catch(() => {});
    }, HUSH_MS);
  }
  // After a system sleep the old context may be dead: it is closed, and the next sound opens a new one.
  onSystemResume() { this.failedAt = 0; this.teardown(); }

  // Samples load on first use: the first key only starts the load. Our samples are PCM WAV files,
  // read here (parseWav) rather than by decodeAudioData, which builds a media pipeline in the web
  // engine per call and keeps its decoder libraries mapped. A file that fails to fetch or is not
  // the PCM this page makes falls back to rendering the same sample in the page; a load that fails
  // outright is retried after 5 s.
  loadSamples() {
    const ctx = this.ctx;
    if (!ctx || this.loading || TYPING.every((name) => this.buffers.has(name))) return;
    if (this.failedAt && performance.now() - this.failedAt < 5000) return;
    this.loading = Promise.all(TYPING.filter((name) => !this.buffers.has(name)).map(async (name) => {
      let pcm = null;
      try {
        const res = await fetch(`${this.baseUrl}${name}.wav`);
        if (res.ok) pcm = parseWav(await res.arrayBuffer());
      } catch { /* rendered below */ }
      if (pcm) this.samplesRead += 1;
      else pcm = { rate: 44100, data: renderSample(name) };
      const data = trimLeadingSilence(pcm.data);
      this.buffers.set(name, monoBuffer(ctx, data, pcm.rate));
    })).catch(() => { this.failedAt = performance.now(); }).finally(() => { this.loading = null; });
  }
  play(name, gain, rate, pan) {
    const ctx = this.ensure();
    if (!ctx) return false;
    this.touch();
    const buf = this.buffers.get(name);
    if (!buf) { this.loadSamples(); return false; }
    const src = ctx.createBufferSource(); src.buffer = buf; src.playbackRate.value = rate;
    const g = ctx.createGain(); g.gain.value = gain;
    let node = g;
    if (ctx.createStereoPanner) { const p = ctx.createStereoPanner(); p.pan.value = clamp(pan, -0.38, 0.38); g.connect(p); node = p; }
    src.connect(g); node.connect(this.master);
    src.start();
    this.played += 1;
    this.log.push({ name, pan: clamp(pan, -0.38, 0.38) }); if (this.log.length > 32) this.log.shift();
    return true;
  }
  typingAllowed() { return this.typing && !this.muted; }

  // ----- typing and mouse -----
  playKeyDown(vk, pan = 0) {
    try {
      if (!this.typingAllowed()) return false;
      const v = Number(vk);
      let name;
      if (v === 32) { name = `space${this.spaceIndex}`; this.spaceIndex ^= 1; } else if (v === 13 || v === 269) name = 'enter';
      else if (v === 8) name = 'backspace';
      else { name = `k${this.keyIndex}`; this.keyIndex = (this.keyIndex + 1) % 8; }
      return this.play(name, 0.58 * rand(0.93, 1.05), rand(0.985, 1.015), pan);
    } catch { return false; }
  }
  playKeyUp(vk, pan = 0) {
    try {
      if (!this.typingAllowed()) return false;
      const v = Number(vk);
      let name;
      if (v === 32) name = 'space_up'; else if (v === 13 || v === 269) name = 'enter_up';
      else { name = `up${this.upIndex}`; this.upIndex = (this.upIndex + 1) % 4; }
      return this.play(name, 0.52 * rand(0.93, 1.05), 1, pan);
    } catch { return false; }
  }
  playMouseDown(button) {
    try {
      if (!this.typingAllowed()) return false;
      const left = button !== 'right' && button !== 'middle';
      return this.play(left ? 'mouse_down0' : 'mouse_down1', 0.44 * rand(0.94, 1.04), left ? rand(0.985, 1.015) : rand(0.96, 0.99), 0.24);
    } catch { return false; }
  }
  playMouseUp() {
    try { return this.typingAllowed() ? this.play('mouse_up0', 0.48 * rand(0.94, 1.04), 1, 0.24) : false; } catch { return false; }
  }

  // ----- purr -----
  setPurrIntensity(level, tone = 'normal') {
    try {
      const lv = clamp(Number(level) || 0, 0, 1);
      const spec = PURR_TONES[tone] ?? PURR_TONES.normal;
      const allowed = tone === 'knead' ? this.idlePurr : this.enabled;
      if (lv <= 0.01 || !allowed || this.muted) { this.stopPurr(false); return; }
      const ctx = this.ensure(); if (!ctx) return;
      this.touch();
      if (!this.purr) {
        clearTimeout(this.purrDropTimer); this.purrDropTimer = 0;
        const buf = this.purrBuffer(ctx);
        const src = ctx.createBufferSource(); src.buffer = buf; src.loop = true;
        src.loopStart = buf.loopStart ?? 0; src.loopEnd = buf.loopEnd ?? buf.duration;
        const filter = ctx.createBiquadFilter(); filter.type = 'lowpass'; filter.Q.value = 0.7;
        const g = ctx.createGain(); g.gain.value = 0;
        src.connect(filter); filter.connect(g); g.connect(this.master);
        src.start(0, Math.random() * buf.duration * 0.8);
        this.purr = { src, filter, g, stopTimer: 0 };
      }
      clearTimeout(this.purr.stopTimer); this.purr.stopTimer = 0;
      const t = ctx.currentTime;
      this.purr.g.gain.setTargetAtTime(spec.gain * lv, t, 0.12);
      this.purr.filter.frequency.setTargetAtTime(spec.cutoff, t, 0.1);
      this.purr.src.playbackRate.setTargetAtTime(spec.rate, t, 0.1);
    } catch { /* a sound never breaks the page */ }
  }
  purrBuffer(ctx) {
    let buf = this.buffers.get('purr');
    if (buf) return buf;
    const data = renderSample('purr');
    // Seamless loop: 0.12 s trimmed at each end and the tail crossfaded into the head.
    const trim = Math.round(0.12 * 44100); const fade = Math.min(Math.round(0.55 * 44100), Math.floor((data.length - 2 * trim) / 3));
    const body = data.slice(trim, data.length - trim);
    for (let i = 0; i < fade; i += 1) { const k = i / fade; body[i] = body[i] * k + body[body.length - fade + i] * (1 - k); }
    const looped = body.slice(0, body.length - fade);
    buf = monoBuffer(ctx, looped, 44100);
    this.buffers.set('purr', buf);
    return buf;
  }
  stopPurr(now) {
    const p = this.purr; if (!p || !this.ctx) { this.purr = null; return; }
    if (p.stopTimer && !now) return;
    try { p.g.gain.setTargetAtTime(0, this.ctx.currentTime, now ? 0.01 : 0.25); } catch { /* closed */ }
    const end = () => {
      try { p.src.stop(); } catch { /* already */ }
      if (this.purr !== p) return;
      this.purr = null;
      clearTimeout(this.purrDropTimer);
      this.purrDropTimer = setTimeout(() => { this.purrDropTimer = 0; if (!this.purr) this.buffers.delete('purr'); }, PURR_KEEP_MS);
    };
    if (now) end(); else p.stopTimer = setTimeout(end, 950);
  }

  // ----- notices and small effects -----
  tone(freq, start, dur, type = 'sine', gain = 0.22) {
    const ctx = this.ensure(); if (!ctx || !this.enabled || this.muted) return;
    this.touch();
    const o = ctx.createOscillator(); o.type = type; o.frequency.value = freq;
    const g = ctx.createGain(); const t = ctx.currentTime + start;
    g.gain.setValueAtTime(0, t); g.gain.linearRampToValueAtTime(gain, t + 0.012); g.gain.exponentialRampToValueAtTime(0.0008, t + dur);
    o.connect(g); g.connect(this.master); o.start(t); o.stop(t + dur + 0.02);
  }
  playAgentNotice(kind) {
    try {
      if (kind === 'done') { this.tone(587.33, 0, 0.16); this.tone(880, 0.095, 0.24); } else if (kind === 'waiting') this.tone(659.25, 0, 0.22);
      else if (kind === 'error') { this.tone(311.13, 0, 0.2, 'triangle'); this.tone(246.94, 0.11, 0.24, 'triangle'); }
    } catch { /* a sound never breaks the page */ }
  }
  playBoopSneeze() { try { this.tone(1250, 0, 0.06, 'triangle', 0.12); } catch { /* ignore */ } }
  // A character's recorded voice (the rarov laugh): loaded on first use, played at `gain` (a share
  // of the effect volume, so 0 plays nothing). Returns a handle {stop(), position()} (seconds into
  // the sound) or null when nothing plays; a sound still loading plays nothing this time.
  playVoice(name, gain) {
    try {
      const g0 = clamp(Number(gain) || 0, 0, 1);
      if (g0 <= 0.001 || !this.enabled || this.muted || !/^[a-z0-9-]{1,40}$/.test(name)) return null;
      const ctx = this.ensure(); if (!ctx) return null;
      this.touch();
      const buf = this.buffers.get(name);
      if (!buf) { this.loadVoice(name); return null; }
      const src = ctx.createBufferSource(); src.buffer = buf;
      const g = ctx.createGain(); g.gain.value = g0;
      src.connect(g); g.connect(this.master);
      const started = ctx.currentTime;
      src.start();
      this.played += 1;
      this.log.push({ name, pan: 0, gain: g0 }); if (this.log.length > 32) this.log.shift();
      let stopped = false;
      return {
        stop: () => { if (stopped) return; stopped = true; try { src.stop(); } catch { /* ended */ } this.log.push({ name: `${name}:stop`, pan: 0 }); },
        position: () => Math.max(0, ctx.currentTime - started),
      };
    } catch { return null; }
  }
  loadVoice(name) {
    const ctx = this.ctx;
    if (!ctx || this.voiceLoads?.has(name)) return;
    this.voiceLoads ??= new Set(); this.voiceLoads.add(name);
    fetch(`${this.baseUrl}${name}.wav`).then((res) => (res.ok ? res.arrayBuffer() : null)).then((b) => {
      const pcm = b ? parseWav(b) : null;
      if (pcm && this.ctx) { this.buffers.set(name, monoBuffer(this.ctx, pcm.data, pcm.rate)); this.samplesRead += 1; }
    }).catch(() => {}).finally(() => this.voiceLoads.delete(name));
  }
  preloadVoice(name) { try { if (this.ensure()) this.loadVoice(name); } catch { /* a sound never breaks the page */ } }
  playTailFlick(yowl, onStart) { try { this.tone(yowl ? 420 : 900, 0, yowl ? 0.3 : 0.05, 'triangle', 0.1); onStart?.(); } catch { /* ignore */ } }
  playSoftLand() { try { this.tone(120, 0, 0.09, 'sine', 0.16); } catch { /* ignore */ } }
  playDizzy() { try { for (let i = 0; i < 3; i += 1) this.tone(700 - i * 120, i * 0.08, 0.08, 'sine', 0.1); } catch { /* ignore */ } }
  playTreatLick() { try { this.tone(1500 + Math.random() * 200, 0, 0.035, 'sine', 0.05); } catch { /* ignore */ } }
  playTreatSwat() { try { this.tone(260, 0, 0.07, 'triangle', 0.12); this.tone(180, 0.05, 0.08, 'triangle', 0.08); } catch { /* ignore */ } }
  playTreatFinish() { try { [659.25, 783.99, 1046.5].forEach((f, i) => this.tone(f, i * 0.09, 0.22, 'sine', 0.12)); } catch { /* ignore */ } }
  playUnlockChime() { try { this.tone(880, 0, 0.16, 'sine', 0.14); this.tone(1318.5, 0.1, 0.28, 'sine', 0.12); } catch { /* ignore */ } }
}

// Reads one of the page's own samples: a RIFF/WAVE file with a "fmt " chunk of integer PCM
// (format 1, 16 bits, one or two channels) before a "data" chunk that lies wholly inside the file.
// Returns {rate, data} (mono, -1..1) or null for anything else, which the caller replaces with a
// sample rendered in the page. Every size is checked against the bytes at hand before it is read.
export const WAV_MAX_BYTES = 4 << 20;
export function parseWav(input) {
  try {
    const bytes = input instanceof ArrayBuffer ? new Uint8Array(input) : input;
    if (!(bytes instanceof Uint8Array) || bytes.length < 44 || bytes.length > WAV_MAX_BYTES) return null;
    const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const tag = (o) => String.fromCharCode(bytes[o], bytes[o + 1], bytes[o + 2], bytes[o + 3]);
    if (tag(0) !== 'RIFF' || tag(8) !== 'WAVE') return null;
    const end = 8 + v.getUint32(4, true);
    if (end > bytes.length) return null;
    let fmt = null;
    for (let o = 12; o + 8 <= end;) {
      const id = tag(o); const size = v.getUint32(o + 4, true); const body = o + 8;
      if (size > end - body) return null;
      if (id === 'fmt ') {
        if (size < 16) return null;
        const format = v.getUint16(body, true); const channels = v.getUint16(body + 2, true);
        const rate = v.getUint32(body + 4, true); const align = v.getUint16(body + 12, true); const bits = v.getUint16(body + 14, true);
        if (format !== 1 || bits !== 16 || (channels !== 1 && channels !== 2) || align !== channels * 2 ||
          rate < 8000 || rate > 192000) return null;
        fmt = { channels, rate };
      } else if (id === 'data') {
        if (!fmt) return null;
        const frames = Math.floor(size / (fmt.channels * 2));
        if (!frames) return null;
        const data = new Float32Array(frames);
        const scale = 1 / (32768 * fmt.channels);
        for (let i = 0, p = body; i < frames; i += 1) {
          let sum = 0;
          for (let c = 0; c < fmt.channels; c += 1, p += 2) sum += v.getInt16(p, true);
          data[i] = sum * scale;
        }
        return { rate: fmt.rate, data };
      }
      o = body + size + (size & 1);
    }
    return null;
  } catch { return null; }
}

// One channel at the sample's own rate: the context resamples as it plays, and a buffer made
// without a context outlives the one it was first played on.
function monoBuffer(ctx, data, rate) {
  const buf = typeof AudioBuffer === 'function' ? new AudioBuffer({ numberOfChannels: 1, length: data.length, sampleRate: rate })
    : ctx.createBuffer(1, data.length, rate);
  buf.copyToChannel(data, 0);
  return buf;
}

// Drops the silence before a sample's first audible frame, so the click lands with the paw.
function trimLeadingSilence(d) {
  let i = 0;
  while (i < d.length && Math.abs(d[i]) < 0.004) i += 1;
  return i === 0 || i >= d.length ? d : d.subarray(i);
}
