// The followers the 3D cat moves with, the camera placement and the frame pacing of the 3D loop.
// Pure: numbers in, numbers out (no scene), so the rules are checked in node.

export const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
export const lerp = (a, b, t) => a + (b - a) * t;
export const smoothstep = (a, b, x) => { const t = clamp((x - a) / (b - a), 0, 1); return t * t * (3 - 2 * t); };
// Exponential approach: toward the target by 1 - e^(-k dt).
export const approach = (cur, target, k, dt) => cur + (target - cur) * (1 - Math.exp(-k * dt));

export const SPRING_STEP = 1 / 240;

// A damped spring follower: frequency in Hz, damping ratio; each frame is integrated in equal
// sub-steps of at most 1/240 s. It can be kicked (velocity added) or set (velocity cleared).
export class Spring {
  constructor(value = 0, hz = 1, damping = 1) {
    this.x = value; this.v = 0; this.target = value; this.hz = hz; this.damping = damping;
  }
  update(dt, target = this.target) {
    this.target = target;
    if (!(dt > 0)) return this.x;
    const n = Math.max(1, Math.ceil(dt / SPRING_STEP - 1e-9));
    const h = dt / n; const w = 2 * Math.PI * this.hz;
    for (let i = 0; i < n; i += 1) {
      this.v += (w * w * (target - this.x) - 2 * this.damping * w * this.v) * h;
      this.x += this.v * h;
    }
    return this.x;
  }
  kick(dv) { this.v += dv; }
  set(value) { this.x = value; this.v = 0; this.target = value; }
}

// The same follower on three axes.
export class Spring3 {
  constructor(x, y, z, hz, damping) { this.axes = [new Spring(x, hz, damping), new Spring(y, hz, damping), new Spring(z, hz, damping)]; }
  update(dt, t) { return this.axes.map((s, i) => s.update(dt, t[i])); }
  set(p) { this.axes.forEach((s, i) => s.set(p[i])); }
  get value() { return this.axes.map((s) => s.x); }
}

// Camera: a vertical field of view of 22 degrees aimed at the anchor from an orbit.
export const CAMERA = Object.freeze({ fov: 22, aspect: 1.35, near: 0.1, far: 100, anchor: [0.06, 0.82, 0.36], elevation: 24.5 });
const FRAMES = { 98: [8.95, 1.79], 108: [9.7, 1.98] };
export function cameraFrame(layout) { return FRAMES[layout] ?? [8.1, 1.56]; }

// How far the camera stands from the anchor for a layout, aspect, render scale and the tablet, and
// the share of the frame the view is widened by to the left while the trackpad is shown.
export function cameraPlacement({ layout = '65', aspect = CAMERA.aspect, renderScale = 1, tablet = false, trackpad = false, gamepad = false }) {
  const [base, half] = cameraFrame(layout);
  const fit = half / (Math.tan((CAMERA.fov / 2) * Math.PI / 180) * Math.max(0.55, aspect));
  const distance = Math.max(base, fit) / Math.max(0.25, renderScale) + (tablet ? 0.12 : 0);
  const widen = trackpad && !tablet && !gamepad ? 0.2 / half : 0;
  return { distance, widen };
}

// A camera position from the anchor, distance and orbit (degrees; azimuth scaled by 1 - peek).
export function orbitPosition(distance, elevationDeg, azimuthDeg, anchor = CAMERA.anchor) {
  const e = elevationDeg * Math.PI / 180; const a = azimuthDeg * Math.PI / 180;
  return [anchor[0] + distance * Math.cos(e) * Math.sin(a), anchor[1] + distance * Math.sin(e), anchor[2] + distance * Math.cos(e) * Math.cos(a)];
}

// Frame pacing of the 3D loop. `s` holds what the engine knows this frame:
// busy, gameActive, fpsCap, asleep (sleep above 0.96), deepSleepMs, knitting (at full pose),
// knitSessionMs, embedded, timeScaled, filmPreparing, freezable (nothing that keeps the loop awake),
// slowScene (a scene hung on the engine that moves slowly now: it is drawn at least every
// SLOW_SCENE_MS, never frozen). A scene that moves fast makes the loop busy.
// Returns {tier, interval (ms; 0 = every display frame), timer (paced by a timer), freeze}.
export const FREEZE_AFTER_MS = 600000;
export const SLOW_SCENE_MS = 66;
export function pacing3D(s) {
  const p = catPacing(s);
  if (s.slowScene !== true || s.busy) return p;
  return p.interval > SLOW_SCENE_MS ? { tier: 'slow-scene', interval: SLOW_SCENE_MS, timer: true, freeze: false } : { ...p, freeze: false };
}
function catPacing(s) {
  const game = s.gameActive === true;
  if (s.busy) {
    if (game && s.fpsCap !== 60) return { tier: 'busy-game', interval: 42, timer: true, freeze: false };
    return { tier: 'busy', interval: s.fpsCap === 30 ? 1000 / 30 : 0, timer: false, freeze: false };
  }
  if (s.filmPreparing) return { tier: 'film', interval: 66, timer: true, freeze: false };
  if (s.knitting) {
    if (s.embedded || s.timeScaled) return { tier: 'knit-fast', interval: 33, timer: true, freeze: false };
    return s.knitSessionMs > 120000 ? { tier: 'knit-long', interval: 100, timer: true, freeze: false } : { tier: 'knit', interval: 66, timer: true, freeze: false };
  }
  if (s.asleep) {
    const deep = s.deepSleepMs ?? 0;
    const freeze = deep >= FREEZE_AFTER_MS && !s.embedded && s.freezable === true;
    if (deep >= 300000) return { tier: 'asleep-500', interval: 500, timer: true, freeze };
    if (deep >= 30000) return { tier: 'asleep-250', interval: 250, timer: true, freeze };
    return { tier: 'asleep', interval: game ? 110 : 100, timer: true, freeze: false };
  }
  return { tier: game ? 'idle-game' : 'idle', interval: game ? 75 : 55, timer: true, freeze: false };
}

// The drawing buffer's pixels per CSS pixel: the display's, at most 1.25; while a game or a design
// program wants the GPU (unless the frame rate is held at 60) at most 1.
export const MAX_PIXEL_RATIO = 1.25;
export const GPU_SAVING_PIXEL_RATIO = 1;
export function pixelRatio3D({ devicePixelRatio = 1, gameActive = false, fpsCap = 0 } = {}) {
  const cap = gameActive === true && fpsCap !== 60 ? GPU_SAVING_PIXEL_RATIO : MAX_PIXEL_RATIO;
  return Math.min(Number(devicePixelRatio) > 0 ? Number(devicePixelRatio) : 1, cap);
}
