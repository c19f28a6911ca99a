// The cat cafe's sounds, synthesised: three ambient loops (soft rain, a contented purr, a fire in
// the grate) that meet themselves at the loop point, the sip and the counter bell. Rain is
// band-limited noise with drops (tiny resonant ticks) scattered over it; the purr is noise pulsed
// at ~25 Hz through a low resonance with slow breaths; the fire is a low rumble with crackles and
// the odd pop. The sip is a short slurp (a rising noise band) and a gulp; the bell two struck
// notes with inharmonic partials. Deterministic: fixed seeds, the same bytes on every build.
import { bandpass as bandpassAt, lowpass as lowpassAt } from './synthCore.js';

export const CAFE_RATE = 22050;
export const CAFE_LOOP_SECONDS = 6;
export const CAFE_AMBIENTS = Object.freeze(['rain', 'purr', 'fire']);
export const CAFE_SOUND_NAMES = Object.freeze(['cafe-rain', 'cafe-purr', 'cafe-fire', 'cafe-sip', 'cafe-bell']);

function rng(seed) {
  let s = seed >>> 0 || 1;
  return () => { s ^= s << 13; s >>>= 0; s ^= s >> 17; s ^= s << 5; s >>>= 0; return s / 4294967296; };
}
// The page's filters, run at the cafe's rate.
const bandpass = (buf, freq, q, rate = CAFE_RATE) => bandpassAt(buf, freq, q, rate);
const lowpass = (buf, freq, rate = CAFE_RATE) => lowpassAt(buf, freq, rate);
function highpass(buf, freq, rate = CAFE_RATE) {
  const k = 1 - Math.exp(-2 * Math.PI * freq / rate); let y = 0;
  for (let i = 0; i < buf.length; i += 1) { y += (buf[i] - y) * k; buf[i] -= y; }
  return buf;
}
function normalize(buf, peak) {
  let m = 0; for (const v of buf) m = Math.max(m, Math.abs(v));
  if (m > 0) for (let i = 0; i < buf.length; i += 1) buf[i] *= peak / m;
  return buf;
}
const noise = (n, r) => { const b = new Float32Array(n); for (let i = 0; i < n; i += 1) b[i] = r() * 2 - 1; return b; };

// `render(n)` gives n + fade samples; the last `fade` are crossfaded (equal power) into the first,
// so the n samples returned loop without a seam.
function looped(seconds, fadeSeconds, render) {
  const n = Math.round(CAFE_RATE * seconds); const fade = Math.round(CAFE_RATE * fadeSeconds);
  const raw = render(n + fade);
  const out = raw.slice(0, n);
  for (let i = 0; i < fade; i += 1) {
    const k = i / fade;
    out[i] = raw[i] * Math.sin(k * Math.PI / 2) + raw[n + i] * Math.cos(k * Math.PI / 2);
  }
  return out;
}

// A resonant tick at `at` (a sample index) of `freq` Hz, decaying over `ms`, added into buf.
function tick(buf, at, freq, ms, gain) {
  const len = Math.min(buf.length - at, Math.round(CAFE_RATE * ms * 6 / 1000));
  const w = 2 * Math.PI * freq / CAFE_RATE; const tau = CAFE_RATE * ms / 1000;
  for (let i = 0; i < len; i += 1) buf[at + i] += Math.sin(w * i) * Math.exp(-i / tau) * gain * Math.min(1, i / 6);
}

function rain(n) {
  const r = rng(0x5a1e);
  const hiss = lowpass(highpass(noise(n, r), 400), 5200);
  const patter = bandpass(noise(n, r), 1500, 0.7);
  const out = new Float32Array(n);
  for (let i = 0; i < n; i += 1) {
    const t = i / CAFE_RATE;
    const swell = 0.85 + 0.15 * Math.sin(2 * Math.PI * t / 3);
    out[i] = (hiss[i] * 0.45 + patter[i] * 0.9) * swell;
  }
  // About 70 drops a second, on the sill and the window.
  const drops = Math.round(n / CAFE_RATE * 70);
  for (let k = 0; k < drops; k += 1) tick(out, Math.floor(r() * n), 1800 + r() * 3400, 1.2 + r() * 2.5, 0.05 + r() * 0.18);
  lowpass(out, 7000);
  return out;
}
function purr(n) {
  const r = rng(0x9ce2);
  const raw = lowpass(noise(n, r), 800);
  const rumble = bandpass(Float32Array.from(raw), 130, 1.3);
  const out = new Float32Array(n);
  // Breaths of 2 s (in 1.1 s, out 0.9 s): three to the 6 s loop; the pulse rate dips on the in-breath.
  let phase = 0;
  for (let i = 0; i < n; i += 1) {
    const t = i / CAFE_RATE; const b = (t % 2) / 2;
    const inhale = b < 0.55;
    phase += 2 * Math.PI * (inhale ? 24 : 26.5) / CAFE_RATE;
    const pulse = Math.pow(0.5 + 0.5 * Math.sin(phase), 3);
    const breath = inhale ? 0.55 + 0.45 * Math.sin(Math.PI * b / 0.55) : 0.7 + 0.3 * Math.sin(Math.PI * (b - 0.55) / 0.45);
    out[i] = (rumble[i] * 2.4 + raw[i] * 0.22) * pulse * breath;
  }
  return lowpass(out, 1500);
}
function fire(n) {
  const r = rng(0xf12e);
  const roar = lowpass(lowpass(noise(n, r), 260), 420);
  const flutter = bandpass(noise(n, r), 700, 0.8);
  const out = new Float32Array(n);
  for (let i = 0; i < n; i += 1) {
    const t = i / CAFE_RATE;
    const lick = 0.7 + 0.3 * Math.sin(2 * Math.PI * t * 0.5) * Math.sin(2 * Math.PI * t * 1.5);
    out[i] = roar[i] * 3.2 + flutter[i] * 0.16 * lick;
  }
  // Crackles, in little bursts, and a louder pop now and then.
  const bursts = Math.round(n / CAFE_RATE * 5);
  for (let k = 0; k < bursts; k += 1) {
    const at = Math.floor(r() * n); const count = 2 + Math.floor(r() * 6);
    for (let j = 0; j < count; j += 1) {
      const p = at + Math.floor(r() * CAFE_RATE * 0.12);
      if (p < n) tick(out, p, 2200 + r() * 4200, 0.4 + r() * 0.8, 0.12 + r() * 0.3);
    }
  }
  const pops = Math.round(n / CAFE_RATE * 0.8);
  for (let k = 0; k < pops; k += 1) tick(out, Math.floor(r() * n), 500 + r() * 600, 3 + r() * 3, 0.45 + r() * 0.25);
  return lowpass(out, 8000);
}

function sip() {
  const n = Math.round(CAFE_RATE * 0.62); const r = rng(0x51b);
  const air = noise(n, r); const out = new Float32Array(n);
  // The slurp: a noise band rising from 900 to 2400 Hz over 0.3 s, filtered a block at a time.
  const block = 256; const slurp = new Float32Array(n);
  for (let s = 0; s < n; s += block) {
    const t = s / CAFE_RATE; const f = 900 + 1500 * Math.min(1, t / 0.3);
    const part = bandpass(air.slice(s, s + block), f, 3);
    slurp.set(part, s);
  }
  let phase = 0;
  for (let i = 0; i < n; i += 1) {
    const t = i / CAFE_RATE;
    const env = t < 0.3 ? Math.sin(Math.PI * t / 0.3) : 0;
    // The gulp at 0.36 s: a short falling tone.
    const g = t - 0.36;
    phase += 2 * Math.PI * (g > 0 ? 260 - 500 * g : 260) / CAFE_RATE;
    const gulp = g > 0 ? Math.sin(phase) * Math.exp(-g / 0.05) * Math.min(1, g / 0.004) : 0;
    out[i] = slurp[i] * env * 0.9 + gulp * 0.8;
  }
  return normalize(lowpass(out, 6000), 0.7);
}
function bell() {
  const n = Math.round(CAFE_RATE * 1.6); const out = new Float32Array(n);
  // "Ding" (E6) then "dong" (C6) 0.32 s later; each with partials at 2.0, 2.76 and 5.4 times.
  const strike = (at, f, gain) => {
    for (const [mul, amp, decay] of [[1, 1, 0.65], [2.0, 0.35, 0.35], [2.76, 0.22, 0.22], [5.4, 0.1, 0.08]]) {
      const w = 2 * Math.PI * f * mul / CAFE_RATE; const s0 = Math.round(at * CAFE_RATE);
      for (let i = 0; s0 + i < n; i += 1) out[s0 + i] += Math.sin(w * i) * amp * gain * Math.exp(-i / (decay * CAFE_RATE)) * Math.min(1, i / 30);
    }
  };
  strike(0, 1318.5, 1); strike(0.32, 1046.5, 0.9);
  for (let i = n - 512; i < n; i += 1) out[i] *= (n - i) / 512;
  return normalize(out, 0.7);
}

// The samples of one of CAFE_SOUND_NAMES, mono at CAFE_RATE.
export function renderCafeSound(name) {
  switch (name) {
    case 'cafe-rain': return normalize(looped(CAFE_LOOP_SECONDS, 0.5, rain), 0.6);
    case 'cafe-purr': return normalize(looped(CAFE_LOOP_SECONDS, 0.4, purr), 0.7);
    case 'cafe-fire': return normalize(looped(CAFE_LOOP_SECONDS, 0.5, fire), 0.75);
    case 'cafe-sip': return sip();
    case 'cafe-bell': return bell();
    default: throw new Error(`no such cafe sound: ${name}`);
  }
}
