// The hand-over film's story, shared by its generator and its painter: the timing, the sheet sizes,
// the resident's key poses and the guest's clips frame by frame. The new cat (the guest) walks in
// from the right, flinches at the yowl, watches the seated cat (the resident) arch and retreat to
// the left, then steps up and takes the seat. Times are film seconds; places are the canvas's
// logical units, the seat at ORIGIN.

export const FILM = Object.freeze({
  duration: 5, fps: 50, slowFps: 30, yowlAt: 0.72, narrowStart: 0.36, prepareTimeoutMs: 15000, coalesceMs: 140, settleMs: 2500,
  width: 1536, height: 592, origin: Object.freeze([502.57, 560]), seatAt: 3.9,
});
// Sheet pixels per logical unit and the cell sizes in sheet pixels.
export const SHEET = Object.freeze({ scale: 0.5, seat: [160, 160], coat: [180, 130], head: 70, eye: [24, 16], resident: 160, gear: 48, ruff: 80, tail: 48 });

const RES_TIMES = [0.728, 0.8, 0.9, 1.0, 1.15, 1.3, 1.5, 1.7, 1.9, 2.1, 2.25, 2.4, 2.5, 2.6];
export const RESIDENT_KEYS = Object.freeze({ times: Object.freeze(RES_TIMES), regions: 47, ruffs: 40, turnFrom: 14, walkFrom: 28, walkCells: 19 });

// The resident's drawing for a sheet region: key poses 0..13 (seated, startled, arching and
// easing), 14..27 the turn and the hop down, 28..46 a walk cycle.
export function residentKeyPose(i) {
  if (i === 0) return { view: 'front', eyes: 1 };
  if (i === 1) return { view: 'front', eyes: 1.25, puff: 0.6 };
  if (i < 14) {
    const up = i <= 9 ? (i - 1) / 8 : 1 - (i - 9) * 0.15;
    return { view: 'side', arch: up, puff: Math.min(1, up * 1.2), tail: 0.3 + up, eyes: 1.2, yaw: 30, phase: 0 };
  }
  if (i < 28) { const k = (i - 14) / 13; return { view: 'side', arch: 0.3 * (1 - k), crouch: Math.sin(k * Math.PI) * 0.5, tail: 0.6, eyes: 0.9, yaw: 10, phase: k * 2 }; }
  return { view: 'side', phase: ((i - 28) / 19) * Math.PI * 2, tail: 0.5, eyes: 0.8, yaw: 0 };
}

const lerp = (a, b, t) => a + (b - a) * t;
const ease = (t) => t * t * (3 - 2 * t);
const clamp01 = (t) => Math.min(1, Math.max(0, t));

// The resident at film time t: its sheet region, place, facing, ruff cell and tail cell, or null
// once it has left.
export function residentAt(t) {
  const [ox, oy] = FILM.origin;
  if (t < RES_TIMES[0]) return { region: 0, x: ox, y: oy, flip: false, ruff: -1, tail: -1, anger: 0 };
  if (t < 2.6) {
    let k = 0; while (k + 1 < RES_TIMES.length && RES_TIMES[k + 1] <= t) k += 1;
    const back = ease(clamp01((t - 0.9) / 1.2)) * 60;
    return { region: k, x: ox - back, y: oy, flip: false, ruff: k >= 2 && k <= 11 ? k : -1, tail: Math.min(20, Math.round((t - 0.728) * 12)), anger: k >= 2 && k <= 9 ? 1 : 0, key: k };
  }
  if (t < 2.88) {
    const f = Math.min(13, Math.floor((t - 2.6) * 50));
    return { region: RESIDENT_KEYS.turnFrom + f, x: ox - 60 - f * 4, y: oy - Math.sin((f / 13) * Math.PI) * 24, flip: true, ruff: -1, tail: 20, anger: 0 };
  }
  const x = ox - 112 - (t - 2.88) * 720;
  if (x < -260) return null;
  const f = Math.floor((t - 2.88) * 50);
  return { region: RESIDENT_KEYS.walkFrom + (f % RESIDENT_KEYS.walkCells), x, y: oy, flip: true, ruff: -1, tail: 20, anger: 0 };
}

// The guest's coat cells (pose parameters for the generator) and its clips: per film frame the
// clip, cell, place, head yaw and eye state.
let clipCache = null;
export function guestClipFrames() {
  if (clipCache) return clipCache;
  const cells = [];
  for (let i = 0; i < 12; i += 1) cells.push({ phase: (i / 12) * Math.PI * 2, tail: 0.4 });            // walk 0..11
  for (let i = 0; i < 3; i += 1) cells.push({ crouch: 0.2 + 0.15 * i, puff: 0.3 * (i + 1), tail: 0.9 }); // flinch 12..14
  for (let i = 0; i < 3; i += 1) cells.push({ phase: i * 0.6, arch: -0.1, tail: 0.5 + 0.1 * i });      // extend 15..17
  for (let i = 0; i < 4; i += 1) cells.push({ crouch: 0.25 * (i + 1), tail: 0.3 });                     // lower 18..21
  const [ox] = FILM.origin;
  const start = FILM.width + 170;
  const frames = [];
  for (let f = 0; f < FILM.duration * FILM.fps; f += 1) {
    const t = f / FILM.fps;
    let clip; let cell; let x; let yaw = 0; let eye = 0;
    if (t < FILM.yowlAt) { clip = 'walk'; x = lerp(start, 1150, t / FILM.yowlAt); cell = Math.floor(t * 18) % 12; }
    else if (t < 1.0) { clip = 'flinch'; x = 1150 + ease((t - FILM.yowlAt) / 0.28) * 18; cell = 12 + Math.min(2, Math.floor((t - FILM.yowlAt) * 12)); eye = 1; yaw = 24; }
    else if (t < 1.4) { clip = 'recover'; x = 1168 - ease((t - 1) / 0.4) * 18; cell = 14 - Math.min(2, Math.floor((t - 1) * 8)); yaw = 30; }
    else if (t < 2.0) { clip = 'watch'; x = 1150; cell = 0; yaw = 45 * ease(clamp01((t - 1.4) / 0.3)); eye = 5; }
    else if (t < 3.3) { clip = 'extend'; const k = (t - 2) / 1.3; x = lerp(1150, ox + 60, ease(k)); cell = k < 0.85 ? Math.floor(t * 16) % 12 : 15 + Math.min(2, Math.floor((k - 0.85) * 20)); yaw = 12; }
    else if (t < FILM.seatAt) { clip = 'lower'; x = lerp(ox + 60, ox, ease((t - 3.3) / (FILM.seatAt - 3.3))); cell = 18 + Math.min(3, Math.floor((t - 3.3) * 7)); yaw = 40; }
    else { clip = 'seat'; x = ox; cell = 21; yaw = 45; }
    frames.push({ t, clip, cell, x: Math.round(x), yaw, eye, headX: -70, headY: -(62 * (1 - (cells[cell].crouch ?? 0) * 0.45) + 14), bob: Math.round(Math.sin(t * 18) * 20) });
  }
  const clips = {};
  for (const f of frames) (clips[f.clip] ??= []).push(f);
  clipCache = { cells, frames, clips, poses: frames.map((f) => f.cell), steps: frames.map((f) => f.x), flows: frames.map((f) => f.bob),
    cellRect: (i) => [(i % 6) * SHEET.coat[0], Math.floor(i / 6) * SHEET.coat[1], SHEET.coat[0], SHEET.coat[1]] };
  return clipCache;
}
