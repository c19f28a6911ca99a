// The 3D desk's gamepad, as numbers: the controller's state smoothed into what its parts show
// (sticks, triggers, one animation amount per button, the tap pulses and the bounce) and where
// the paws and the tail go on it. Rig space: the pad's own, x to the viewer's right, y up, z toward
// the viewer; the d-pad and left stick on the left, the face buttons and right stick on the right.
// Pure (no scene), so it is checked in node.
import { approach, clamp } from './follow.js';
import { faceButtonOffset } from './deskLayout.js';

export const PAD_BITS = Object.freeze({ A: 1, B: 2, X: 4, Y: 8, LB: 16, RB: 32, UP: 64, DOWN: 128, LEFT: 256, RIGHT: 512, START: 1024, BACK: 2048 });
export const PAD_BUTTONS = Object.freeze(Object.keys(PAD_BITS));
const FACE_TAP = PAD_BITS.A | PAD_BITS.B | PAD_BITS.X | PAD_BITS.Y | PAD_BITS.RB;
const DPAD_TAP = PAD_BITS.UP | PAD_BITS.DOWN | PAD_BITS.LEFT | PAD_BITS.RIGHT | PAD_BITS.LB;
export const TRIGGER_PRESSED = 0.18;
export const GRIP = 0.145;
export const PAD_HOME = Object.freeze([0, 0.015, 1.08]);
// Stick centres on the pad (x, z): the left one above the d-pad, the right one below the face
// buttons; a stick's top stands 0.07 over the grip and leans with the stick.
export const LEFT_STICK = Object.freeze([-0.335, -0.045]);
export const RIGHT_STICK = Object.freeze([0.165, 0.105]);
const STICK_LIVE = 0.05;
const stickTop = (c, x, y) => [c[0] + x * 0.03, GRIP + 0.07, c[1] - y * 0.03];
const SHOULDER_HELD = 0.08;

const finite = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
const axis = (v) => clamp(finite(v), -1, 1);
const trigger = (v) => clamp(finite(v), 0, 1);

// A controller snapshot as the rig takes it: buttons masked to 16 bits, sticks -1..1, triggers 0..1.
export function padTarget(snap) {
  const g = snap && typeof snap === 'object' ? snap : {};
  return { buttons: (finite(g.buttons) | 0) & 0xffff, lx: axis(g.lx), ly: axis(g.ly), rx: axis(g.rx), ry: axis(g.ry), lt: trigger(g.lt), rt: trigger(g.rt) };
}
const EMPTY = Object.freeze(padTarget(null));

export class GamepadRig {
  constructor() {
    this.target = { ...EMPTY };
    this.smooth = { lx: 0, ly: 0, rx: 0, ry: 0, lt: 0, rt: 0 };
    this.anim = Object.fromEntries(PAD_BUTTONS.map((b) => [b, 0]));
    this.tap = { face: 0, dpad: 0 };
    this.bounce = 0;
  }

  // A new snapshot: newly pressed buttons (or a trigger newly past its point) tap a paw down.
  setState(snap) {
    const prev = this.target; const next = padTarget(snap);
    const pressed = next.buttons & ~prev.buttons;
    const face = (pressed & FACE_TAP) !== 0 || (next.rt > TRIGGER_PRESSED && prev.rt <= TRIGGER_PRESSED);
    const dpad = (pressed & DPAD_TAP) !== 0 || (next.lt > TRIGGER_PRESSED && prev.lt <= TRIGGER_PRESSED);
    if (face) this.tap.face = 1;
    if (dpad) this.tap.dpad = 1;
    if (face || dpad) this.bounce = Math.min(1, this.bounce + 0.55);
    this.target = next;
  }
  clear() { this.target = { ...EMPTY }; }
  held(name) { return (this.target.buttons & PAD_BITS[name]) !== 0; }

  step(dt) {
    for (const k of Object.keys(this.smooth)) this.smooth[k] = approach(this.smooth[k], this.target[k], 32, dt);
    for (const b of PAD_BUTTONS) {
      const on = this.held(b) ? 1 : 0;
      this.anim[b] = approach(this.anim[b], on, on > this.anim[b] ? 48 : 20, dt);
      if (!on && this.anim[b] < 0.002) this.anim[b] = 0;
    }
    // The pulses run down over about a third of a second; the bounce settles.
    for (const k of ['face', 'dpad']) this.tap[k] = Math.max(0, this.tap[k] - dt * 3);
    this.bounce = approach(this.bounce, 0, 10, dt);
    if (this.bounce < 1e-3) this.bounce = 0;
  }

  // Whether anything on the pad still moves toward what the controller says.
  moving() {
    const s = this.smooth; const t = this.target;
    return this.tap.face > 0 || this.tap.dpad > 0 || this.bounce > 0
      || Object.keys(s).some((k) => Math.abs(s[k] - t[k]) > 1e-3)
      || PAD_BUTTONS.some((b) => Math.abs(this.anim[b] - (this.held(b) ? 1 : 0)) > 2e-3);
  }

  // Where the paws and the tail go, in rig space: {dpadPaw, facePaw, tail (null when free),
  // dpadPressed, facePressed, tailActive}.
  limbTargets() {
    const s = this.smooth; const g = GRIP;
    const leftStick = Math.hypot(s.lx, s.ly) > STICK_LIVE; const rightStick = Math.hypot(s.rx, s.ry) > STICK_LIVE;
    const lift = (pulse, k) => Math.sin(clamp(pulse, 0, 1) * Math.PI) * k;
    const lb = this.anim.LB > SHOULDER_HELD; const rb = this.anim.RB > SHOULDER_HELD;
    const lt = s.lt > SHOULDER_HELD; const rt = s.rt > SHOULDER_HELD;
    // The d-pad side.
    const dirs = [['UP', 0, -0.058], ['DOWN', 0, 0.058], ['LEFT', -0.058, 0], ['RIGHT', 0.058, 0]].filter(([b]) => this.held(b));
    let dpadPaw; let dpadOn = 'rest';
    if (leftStick) { dpadPaw = stickTop(LEFT_STICK, s.lx, s.ly); dpadOn = 'stick'; }
    else if (dirs.length) {
      const dx = dirs.reduce((a, d) => a + d[1], 0) / dirs.length; const dz = dirs.reduce((a, d) => a + d[2], 0) / dirs.length;
      dpadPaw = [-0.165 + dx, g + 0.044 + lift(this.tap.dpad, 0.085), 0.105 + dz]; dpadOn = 'dpad';
    } else if (lb || lt) {
      const p = lb ? [-0.335, g + 0.025, -0.308] : [-0.335, g - 0.01, -0.37];
      dpadPaw = [p[0], p[1] + lift(this.tap.dpad, 0.06), p[2]]; dpadOn = 'shoulder';
    } else dpadPaw = [-0.36, g + 0.095, 0.06];
    // The face-button side.
    const faces = faceButtonOffset(this.target.buttons);
    let facePaw; let faceOn = 'rest';
    if (faces) {
      const [dx, dz] = faces;
      facePaw = [0.335 + dx, g + 0.048 + lift(this.tap.face, 0.095), -0.045 + dz]; faceOn = 'face';
    } else if (rightStick) { facePaw = stickTop(RIGHT_STICK, s.rx, s.ry); faceOn = 'stick'; }
    else if (rb || rt) {
      const p = rb ? [0.335, g + 0.025, -0.308] : [0.335, g - 0.01, -0.37];
      facePaw = [p[0], p[1] + lift(this.tap.face, 0.06), p[2]]; faceOn = 'shoulder';
    } else facePaw = [0.36, g + 0.075, 0.06];
    // The tail, first match.
    const dpadBusy = dpadOn === 'stick' || dpadOn === 'dpad'; const faceBusy = faceOn === 'face' || faceOn === 'stick';
    let tail = null;
    if ((lb || lt) && (dpadBusy || faceBusy)) tail = lb ? [-0.335, g + 0.025, -0.312] : [-0.335, g - 0.012, -0.382];
    else if ((rb || rt) && faceBusy) tail = rb ? [0.335, g + 0.025, -0.312] : [0.335, g - 0.012, -0.382];
    else if (leftStick && dirs.length) tail = [-0.165, g + 0.044, 0.105];
    else if (rightStick && faces) tail = stickTop(RIGHT_STICK, s.rx, s.ry);
    else if (this.held('START')) tail = [0.112, g + 0.026, -0.088];
    else if (this.held('BACK')) tail = [-0.112, g + 0.026, -0.088];
    return { dpadPaw, facePaw, tail, dpadPressed: dpadOn !== 'rest', facePressed: faceOn !== 'rest', tailActive: tail !== null };
  }
}
