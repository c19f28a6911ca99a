// The 3D desk's numbers: the board and its keys by layout and orientation, the press dynamics,
// the reach limits of paws and tail and the tablet's strokes. Pure (no scene): desk3d.js builds
// the meshes from these. Scene units; times in seconds.
import { getLayout, normalizeLayout } from '../cat/layouts.js';
import { approach, clamp } from './follow.js';

const BOARDS = { 108: [0.122, 0.87, 0.048, 0.112], 98: [0.134, 0.87, 0.052, 0.112], macbook: [0.15, 0.92, 0.016, 0.042] };
export const BOARD_POSITION = Object.freeze([0.24, 0.015, 1.08]);
export const BOARD_ROTATION = Object.freeze([0.06, -0.042, 0]);

// Layout, orientation and finish as the desk honours them: the white finish only on the MacBook board.
export function deskConfig(layout, orientation, white) {
  const id = normalizeLayout(layout);
  return { layout: id, orientation: orientation === 'viewer' ? 'viewer' : 'cat', white: id === 'macbook' && white === true };
}

export function boardGeometry(layout) {
  const id = normalizeLayout(layout);
  const [d, capFactor, capHeight, boardHeight] = BOARDS[id] ?? [0.15, 0.87, 0.056, 0.112];
  const L = getLayout(id);
  return { layout: id, d, capFactor, capHeight, boardHeight, units: L.width, rows: L.rows,
    width: L.width * d + 0.14, depth: L.rows * d + 0.14, deepest: (1.55 - L.rows * 0.5) * d };
}

// One record per key: centre x and z on the board (board-local), cap size, accent class.
export function keyRecords(layout, orientation) {
  const g = boardGeometry(layout);
  const cat = orientation !== 'viewer';
  const capW = g.d * g.capFactor;
  return getLayout(g.layout).keys.map((k, index) => {
    let u = k.uStart + k.uWidth / 2; let r = k.rowY + k.rowSpan / 2;
    if (cat) { u = g.units - u; r = g.rows - r; }
    return { id: k.id, label: k.label, index, accent: k.accent ?? (k.id === 'enter' || k.id === 'esc' ? 'orange' : null),
      x: (u - g.units / 2) * g.d, z: (r - g.rows / 2) * g.d,
      w: Math.max(0.06, k.uWidth * g.d - (g.d - capW)), h: Math.max(0.06, k.rowSpan * g.d - (g.d - capW)),
      down: false, depth: 0, glow: 0 };
  });
}

export function keyTravel(capHeight) { return Math.min(0.032, capHeight * 0.7); }

// One frame of a key's press: depth toward its travel (k 62 down, 24 up), glow (44 up, 6.5 down).
// Returns whether the key may leave the active set.
export function stepKey(key, capHeight, dt) {
  const target = key.down ? keyTravel(capHeight) : 0;
  key.depth = approach(key.depth, target, key.down ? 62 : 24, dt);
  key.glow = key.down ? approach(key.glow, 1, 44, dt) : approach(key.glow, 0, 6.5, dt);
  if (!key.down && key.depth < 0.00025 && key.glow < 0.002) { key.depth = 0; key.glow = 0; return true; }
  return false;
}

// Board-local top of a key (an unknown key gives the board's centre top).
export function keyTop(g, key) {
  if (!key) return [0, g.boardHeight + g.capHeight, 0];
  return [key.x, g.boardHeight + 0.008 + g.capHeight - key.depth, key.z];
}

// Where a paw (side -1 or 1) or the tail goes for a key, board-local; a clamped target sinks only
// 0.65 of the key's depth.
export function reachTarget(g, key, who) {
  const a = Math.max(0.4, g.width / 2 - 0.12);
  const top = g.boardHeight + g.capHeight;
  if (!key) return who === 'tail' ? [0.72, top, 0.9] : [who * 0.26, top, 0.9];
  const [lo, hi] = who === 'tail' ? [Math.max(-a, -0.18), Math.min(a, 1.05)]
    : who < 0 ? [Math.max(-a, -1.1), Math.min(a, -0.06)] : [Math.max(-a, -0.42), Math.min(a, 0.76)];
  const x = clamp(key.x, lo, hi); const z = Math.min(key.z, g.deepest);
  const clamped = x !== key.x || z !== key.z;
  const sink = clamped ? key.depth * 0.65 : key.depth;
  return [x, g.boardHeight + 0.008 + g.capHeight - sink, z];
}

export function isRightEdgeTailKey(g, key) { return Boolean(key) && key.x >= 0.22 * g.width; }

// The pen tablet's strokes: points in pad coordinates (0.04..0.96), at most 72, none older than
// 1.38 s, none added while privacy is at or above 0.2.
export class TabletStrokes {
  constructor() { this.points = []; this.last = null; }
  add(x, y, t, { down, penInUse = true, privacy = 0 }) {
    this.expire(t);
    if (!down || !penInUse || privacy >= 0.2) { this.last = null; return false; }
    const p = { x: clamp(x, 0.04, 0.96), y: clamp(y, 0.04, 0.96), t, start: !this.last };
    if (this.last && Math.hypot(p.x - this.last.x, p.y - this.last.y) < 0.012) return false;
    this.points.push(p); this.last = p;
    if (this.points.length > 72) this.points.splice(0, this.points.length - 72);
    return true;
  }
  expire(t) { this.points = this.points.filter((p) => t - p.t <= 1.38); }
}

// The pen while it is not in use: its target drifts back to the rest point (the pad's centre,
// 0.02 toward the user) with k = 1.4, and the idle blend (0 writing, 1 resting) rises toward 1 with
// k = 6.5; in use the blend falls toward 0 with k = 16. It snaps to its end within 0.001.
export const PEN_REST = Object.freeze([0.055, 0.02]);
export function stepPenIdle(pen, dt, inUse) {
  if (!inUse) pen.target = pen.target.map((v, i) => approach(v, PEN_REST[i], 1.4, dt));
  const goal = inUse ? 0 : 1;
  pen.idle = approach(pen.idle, goal, inUse ? 16 : 6.5, dt);
  if (Math.abs(pen.idle - goal) < 0.001) pen.idle = goal;
  return pen;
}

// Gamepad face buttons (A 1, B 2, X 4, Y 8, the 2D engine's bits): where the face-side paw goes, as the
// average offset of the pressed buttons, or null when none is pressed.
const FACE = [[1, [0, 0.094]], [2, [0.094, 0]], [4, [-0.094, 0]], [8, [0, -0.094]]];
export function faceButtonOffset(buttons) {
  const on = FACE.filter(([bit]) => (buttons & bit) !== 0);
  if (!on.length) return null;
  return [on.reduce((s, [, o]) => s + o[0], 0) / on.length, on.reduce((s, [, o]) => s + o[1], 0) / on.length];
}
