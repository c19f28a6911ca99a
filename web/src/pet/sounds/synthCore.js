// The typing, mouse and purr samples, synthesised. A key click is a short band-passed noise
// transient (the switch) over a damped low resonance (the cap hitting the plate); a mouse click is
// a shorter, brighter transient; the purr is noise pulsed at ~26 Hz through a low resonance, breathing
// in and out. Deterministic: the same seed gives the same samples on every build.
export const SAMPLE_RATE = 44100;

export const SAMPLE_NAMES = Object.freeze(['k0', 'k1', 'k2', 'k3', 'k4', 'k5', 'k6', 'k7', 'up0', 'up1', 'up2', 'up3',
  'space0', 'space1', 'space_up', 'enter', 'enter_up', 'backspace', 'mouse_down0', 'mouse_down1', 'mouse_up0', 'purr']);

function rng(seed) {
  let s = seed >>> 0 || 1;
  return () => { s ^= s << 13; s >>>= 0; s ^= s >> 17; s ^= s << 5; s >>>= 0; return s / 4294967296 * 2 - 1; };
}

// A band-pass biquad (constant peak gain) run over a buffer in place.
export function bandpass(buf, freq, q, rate = SAMPLE_RATE) {
  const w = 2 * Math.PI * freq / rate; const alpha = Math.sin(w) / (2 * q); const cos = Math.cos(w);
  const a0 = 1 + alpha; const b0 = alpha / a0; const b2 = -alpha / a0; const a1 = -2 * cos / a0; const a2 = (1 - alpha) / a0;
  let x1 = 0; let x2 = 0; let y1 = 0; let y2 = 0;
  for (let i = 0; i < buf.length; i += 1) {
    const x = buf[i]; const y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1; x1 = x; y2 = y1; y1 = y; buf[i] = y;
  }
  return buf;
}
export function lowpass(buf, freq, rate = SAMPLE_RATE) {
  const k = 1 - Math.exp(-2 * Math.PI * freq / rate); let y = 0;
  for (let i = 0; i < buf.length; i += 1) { y += (buf[i] - y) * k; buf[i] = y; }
  return buf;
}
function normalize(buf, peak) {
  let m = 0; for (const v of buf) m = Math.max(m, Math.abs(v));
  if (m > 0) for (let i = 0; i < buf.length; i += 1) buf[i] *= peak / m;
  return buf;
}

// One click: { ms, noiseHz, noiseQ, noiseMs, bodyHz, bodyMs, bodyGain, second (ms of a later tick), seed, peak }
function click(p) {
  const n = Math.round(SAMPLE_RATE * p.ms / 1000); const out = new Float32Array(n);
  const r = rng(p.seed);
  const noise = new Float32Array(n);
  for (let i = 0; i < n; i += 1) {
    const t = i / SAMPLE_RATE * 1000;
    const env = (t < 0.6 ? t / 0.6 : Math.exp(-(t - 0.6) / p.noiseMs))
      + (p.second ? 0.45 * (t >= p.second ? Math.exp(-(t - p.second) / (p.noiseMs * 0.6)) : 0) : 0);
    noise[i] = r() * env;
  }
  bandpass(noise, p.noiseHz, p.noiseQ);
  let phase = 0;
  for (let i = 0; i < n; i += 1) {
    const t = i / SAMPLE_RATE * 1000;
    const f = p.bodyHz * (1 + 0.25 * Math.exp(-t / 4));
    phase += 2 * Math.PI * f / SAMPLE_RATE;
    const body = Math.sin(phase) * Math.exp(-t / p.bodyMs) * (t < 1 ? t : 1) * p.bodyGain;
    const fade = i > n - 64 ? (n - i) / 64 : 1;
    out[i] = (noise[i] + body) * fade;
  }
  lowpass(out, p.lowpass ?? 9000);
  return normalize(out, p.peak);
}

function purr(seconds = 2.4) {
  const n = Math.round(SAMPLE_RATE * seconds); const out = new Float32Array(n); const r = rng(0x9e3779b9);
  const raw = new Float32Array(n);
  for (let i = 0; i < n; i += 1) raw[i] = r();
  lowpass(raw, 900);
  const rumble = bandpass(Float32Array.from(raw), 140, 1.4);
  const breathMs = seconds * 1000 / 2; // one in-and-out breath per half loop, so the loop meets itself
  for (let i = 0; i < n; i += 1) {
    const t = i / SAMPLE_RATE;
    const pulse = Math.pow(0.5 + 0.5 * Math.sin(2 * Math.PI * 26 * t), 3);
    const breath = 0.55 + 0.45 * Math.sin(2 * Math.PI * t * 1000 / breathMs);
    out[i] = (rumble[i] * 2.2 + raw[i] * 0.25) * pulse * breath;
  }
  lowpass(out, 1800);
  return normalize(out, 0.7);
}

const KEY_DOWN = [
  { noiseHz: 3100, bodyHz: 230 }, { noiseHz: 2700, bodyHz: 210 }, { noiseHz: 3500, bodyHz: 250 }, { noiseHz: 2900, bodyHz: 195 },
  { noiseHz: 3300, bodyHz: 240 }, { noiseHz: 2500, bodyHz: 220 }, { noiseHz: 3700, bodyHz: 205 }, { noiseHz: 3000, bodyHz: 260 },
];

export function renderSample(name) {
  const base = { noiseQ: 1.6, noiseMs: 3.2, bodyMs: 16, bodyGain: 0.5, peak: 0.8 };
  if (/^k[0-7]$/.test(name)) {
    const i = Number(name[1]);
    return click({ ...base, ...KEY_DOWN[i], ms: 70, second: 9 + i, seed: 11 + i * 7 });
  }
  if (/^up[0-3]$/.test(name)) {
    const i = Number(name.slice(2));
    return click({ ...base, ms: 45, noiseHz: 4200 + i * 300, noiseMs: 2.2, bodyHz: 320 + i * 20, bodyMs: 7, bodyGain: 0.3, seed: 101 + i, peak: 0.55 });
  }
  switch (name) {
    case 'space0': case 'space1':
      return click({ ...base, ms: 110, noiseHz: name === 'space0' ? 1900 : 2100, noiseMs: 5, bodyHz: name === 'space0' ? 140 : 150, bodyMs: 30, bodyGain: 0.8, second: 14, seed: name === 'space0' ? 201 : 202, peak: 0.85 });
    case 'space_up': return click({ ...base, ms: 70, noiseHz: 2600, noiseMs: 3, bodyHz: 170, bodyMs: 14, bodyGain: 0.4, seed: 203, peak: 0.55 });
    case 'enter': return click({ ...base, ms: 95, noiseHz: 2300, noiseMs: 4.2, bodyHz: 175, bodyMs: 24, bodyGain: 0.7, second: 11, seed: 301, peak: 0.85 });
    case 'enter_up': return click({ ...base, ms: 60, noiseHz: 3000, noiseMs: 2.6, bodyHz: 240, bodyMs: 10, bodyGain: 0.35, seed: 302, peak: 0.55 });
    case 'backspace': return click({ ...base, ms: 85, noiseHz: 2600, noiseMs: 3.8, bodyHz: 190, bodyMs: 20, bodyGain: 0.6, second: 10, seed: 401, peak: 0.8 });
    case 'mouse_down0': return click({ ...base, ms: 40, noiseHz: 5200, noiseQ: 2.4, noiseMs: 1.4, bodyHz: 1800, bodyMs: 3, bodyGain: 0.35, seed: 501, peak: 0.75, lowpass: 12000 });
    case 'mouse_down1': return click({ ...base, ms: 45, noiseHz: 4300, noiseQ: 2.2, noiseMs: 1.8, bodyHz: 1500, bodyMs: 4, bodyGain: 0.35, seed: 502, peak: 0.7, lowpass: 11000 });
    case 'mouse_up0': return click({ ...base, ms: 35, noiseHz: 6000, noiseQ: 2.6, noiseMs: 1.1, bodyHz: 2100, bodyMs: 2.5, bodyGain: 0.25, seed: 503, peak: 0.5, lowpass: 12000 });
    case 'purr': return purr();
    default: throw new Error(`no such sample: ${name}`);
  }
}

// A character's laugh: voiced "ha" syllables (a falling pitch through two vowel resonances, with
// breath) under the loudness envelope(t) (0..1 per second of playback), `seconds` long.
export function renderLaugh(envelope, seconds) {
  const n = Math.round(SAMPLE_RATE * seconds); const r = rng(0x1a06);
  const voice = new Float32Array(n); const breath = new Float32Array(n);
  let phase = 0;
  for (let i = 0; i < n; i += 1) {
    const t = i / SAMPLE_RATE;
    const syl = (t * 6.4) % 1;
    const f0 = 380 - 70 * t / seconds + 40 * (1 - syl) + 6 * Math.sin(2 * Math.PI * 5.5 * t);
    phase += 2 * Math.PI * f0 / SAMPLE_RATE;
    let v = 0;
    for (let h = 1; h <= 12; h += 1) v += Math.sin(phase * h) / h;
    const gate = 0.8 + 0.2 * Math.sin(Math.PI * Math.min(1, syl / 0.8));
    voice[i] = v * gate;
    breath[i] = r() * (0.35 + 0.65 * (1 - gate));
  }
  const a = bandpass(Float32Array.from(voice), 820, 2.2); const b = bandpass(Float32Array.from(voice), 1250, 2.6);
  bandpass(breath, 1500, 0.9);
  const out = new Float32Array(n);
  for (let i = 0; i < n; i += 1) {
    const t = i / SAMPLE_RATE; const fade = i > n - 256 ? (n - i) / 256 : 1;
    out[i] = (a[i] * 1.0 + b[i] * 0.6 + voice[i] * 0.08 + breath[i] * 0.18) * envelope(t) * fade;
  }
  lowpass(out, 7000);
  return normalize(out, 0.8);
}

// The hand-over yowl: a drawn-out, rising then falling "mrrrOW" with a growl's roughness and a
// hiss of breath at the end, 0.9 s.
export function renderYowl(seconds = 0.9) {
  const n = Math.round(SAMPLE_RATE * seconds); const r = rng(0x70e1);
  const voice = new Float32Array(n); const breath = new Float32Array(n);
  let phase = 0;
  for (let i = 0; i < n; i += 1) {
    const t = i / SAMPLE_RATE; const k = t / seconds;
    const f0 = 300 + 520 * Math.sin(Math.PI * Math.min(1, k * 1.3)) ** 1.5 + 14 * Math.sin(2 * Math.PI * 31 * t);
    phase += 2 * Math.PI * f0 / SAMPLE_RATE;
    let v = 0;
    for (let h = 1; h <= 10; h += 1) v += Math.sin(phase * h) / (h * (h > 3 ? 1.4 : 1));
    voice[i] = v * (0.75 + 0.25 * Math.sin(2 * Math.PI * 23 * t));
    breath[i] = r() * (k > 0.7 ? (k - 0.7) / 0.3 : 0.15);
  }
  const a = bandpass(Float32Array.from(voice), 1100, 2); const b = bandpass(Float32Array.from(voice), 2300, 2.8);
  bandpass(breath, 3600, 0.8);
  const out = new Float32Array(n);
  for (let i = 0; i < n; i += 1) {
    const k = i / n; const env = Math.min(1, k / 0.06) * (k > 0.8 ? (1 - k) / 0.2 : 1);
    out[i] = (a[i] + b[i] * 0.5 + voice[i] * 0.05 + breath[i] * 0.3) * env;
  }
  lowpass(out, 8000);
  return normalize(out, 0.75);
}

// 16-bit mono PCM WAV.
export function encodeWav(samples, rate = SAMPLE_RATE) {
  const bytes = new Uint8Array(44 + samples.length * 2); const v = new DataView(bytes.buffer);
  const str = (o, s) => { for (let i = 0; i < s.length; i += 1) v.setUint8(o + i, s.charCodeAt(i)); };
  str(0, 'RIFF'); v.setUint32(4, 36 + samples.length * 2, true); str(8, 'WAVE'); str(12, 'fmt ');
  v.setUint32(16, 16, true); v.setUint16(20, 1, true); v.setUint16(22, 1, true); v.setUint32(24, rate, true);
  v.setUint32(28, rate * 2, true); v.setUint16(32, 2, true); v.setUint16(34, 16, true); str(36, 'data');
  v.setUint32(40, samples.length * 2, true);
  for (let i = 0; i < samples.length; i += 1) v.setInt16(44 + i * 2, Math.round(Math.max(-1, Math.min(1, samples[i])) * 32767), true);
  return bytes;
}
