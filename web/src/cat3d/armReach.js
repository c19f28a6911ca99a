// Arm reach for imported characters, without a scene: the two-bone solve (where the elbow and the
// hand go for a target), the rest reach of a primitive-built arm, its turn and stretch toward the
// mouse, and the rig search of a model's arm chains by bone name. Vectors are [x, y, z] arrays.
import { clamp } from './follow.js';

export const REACH_SHARE = 0.94;
export const MOUSE_TURN_MAX = 1.05;
export const MOUSE_PRESS_TURN = 0.14;
export const STRETCH_MIN = 0.94;
export const STRETCH_MAX = 1.24;

const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const add = (a, b) => [a[0] + b[0], a[1] + b[1], a[2] + b[2]];
const mul = (a, k) => [a[0] * k, a[1] * k, a[2] * k];
const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const len = (a) => Math.hypot(a[0], a[1], a[2]);
const unit = (a, fallback = [0, -1, 0]) => { const l = len(a); return l > 1e-9 ? mul(a, 1 / l) : [...fallback]; };

// The target brought within `share` of the arm's reach from the shoulder (along the same line).
export function clampReach(shoulder, target, reach, share = REACH_SHARE) {
  const d = sub(target, shoulder); const dist = len(d); const max = share * reach;
  return dist > max ? add(shoulder, mul(unit(d), max)) : [...target];
}

// Two bones of lengths `upper` and `lower` from `shoulder` toward `target`: where the hand and the
// elbow go. The target is first clamped to 94 % of the reach (and kept off the shoulder by the
// bones' difference); the elbow bends toward `pole`. `clamped` tells whether the target was moved.
export function solveTwoBone(shoulder, target, upper, lower, pole, share = REACH_SHARE) {
  const reach = upper + lower;
  const d = sub(target, shoulder); const dist = len(d);
  const dir = unit(d);
  const near = Math.abs(upper - lower) + 1e-6;
  const at = clamp(dist, near, Math.max(near, share * reach));
  const hand = add(shoulder, mul(dir, at));
  // The elbow lies `along` from the shoulder on the line, `out` beside it.
  const along = (upper * upper - lower * lower + at * at) / (2 * at);
  const out = Math.sqrt(Math.max(0, upper * upper - along * along));
  let side = sub(pole, shoulder); side = sub(side, mul(dir, dot(side, dir)));
  if (len(side) < 1e-9) side = cross(dir, Math.abs(dir[0]) < 0.9 ? [1, 0, 0] : [0, 0, 1]);
  const elbow = add(add(shoulder, mul(dir, along)), mul(unit(side), out));
  return { hand, elbow, clamped: dist > share * reach + 1e-12 };
}

// The pole an elbow bends toward: below and behind the shoulder, or below and in front of it for
// the hand at the chin. The character faces +z.
export const armPole = (shoulder, thinking = false) => add(shoulder, [0, -1, thinking ? 1 : -1]);

// The stretch of a reaching arm: the wanted length over the rest length, within 0.94..1.24.
export const armStretch = (wanted, rest) => clamp(rest > 1e-9 ? wanted / rest : 1, STRETCH_MIN, STRETCH_MAX);

// The turn (axis, angle) that points `rest` toward `want`, at most `limit` radians.
export function turnToward(rest, want, limit = Infinity) {
  const a = unit(rest); const b = unit(want, a);
  const angle = Math.acos(clamp(dot(a, b), -1, 1));
  let axis = cross(a, b);
  if (len(axis) < 1e-9) axis = cross(a, Math.abs(a[0]) < 0.9 ? [1, 0, 0] : [0, 0, 1]);
  return { axis: unit(axis), angle: Math.min(angle, limit) };
}

// A primitive-built arm's rest reach from its pivot: the arm's point (box centre x, 35 % up, front
// z) lying furthest forward (within 0.04, the lower one), its direction and its length (0.28..1.15)
// when it lies more than 0.12 from the pivot; else a short arm hanging forward.
export const DEFAULT_ARM_REACH = Object.freeze({ dir: unit([0, -0.55, 0.45]), length: 0.45 });
export function armRestReach(boxes, pivot) {
  let tip = null;
  for (const [lo, hi] of boxes) {
    const p = [(lo[0] + hi[0]) / 2, lo[1] + 0.35 * (hi[1] - lo[1]), hi[2]];
    if (!tip || p[2] > tip[2] + 0.04 || (Math.abs(p[2] - tip[2]) <= 0.04 && p[1] < tip[1])) tip = p;
  }
  const d = tip ? sub(tip, pivot) : null;
  if (!d || len(d) <= 0.12) return { tip: add(pivot, mul(DEFAULT_ARM_REACH.dir, DEFAULT_ARM_REACH.length)), ...DEFAULT_ARM_REACH, dir: [...DEFAULT_ARM_REACH.dir] };
  return { tip, dir: unit(d), length: clamp(len(d), 0.28, 1.15) };
}

// ----- a model's arm chains -----

// Upper arms by name: "UpperArm_L", "LeftArm", "arm.R", "upper_arm_left"...; never a forearm, hand,
// finger, twist helper or the armature itself.
const UPPER = /arm/i;
const NOT_UPPER = /fore|lower|hand|finger|thumb|twist|armature|elbow|wrist|roll/i;
const LOWER = /fore|lower|elbow/i;
const HAND = /hand|wrist|palm/i;

// Bones as {name, x (the bone's place across the character, viewer-left negative), children:
// [indices]}; gives {left, right}, each [upper, lower, hand] indices or null. Each chain is an
// upper arm, a child bone (a forearm by name when there is one) and its child (a hand by name when
// there is one); sides are told by where the upper arm lies, not by its name.
// Finger and helper bones under an arm or a hand, passed over when the chain goes on.
const DIGIT = /thumb|index|middle|ring|pinky|finger|twist/i;
export function findArmChains(bones) {
  const pick = (kids, re) => kids.find((i) => re.test(bones[i].name) && !DIGIT.test(bones[i].name)) ?? kids.find((i) => !DIGIT.test(bones[i].name)) ?? kids[0];
  const chains = [];
  bones.forEach((b, i) => {
    if (!UPPER.test(b.name) || NOT_UPPER.test(b.name)) return;
    const lower = pick(b.children, LOWER);
    if (lower === undefined) return;
    const hand = pick(bones[lower].children, HAND);
    if (hand === undefined) return;
    chains.push([i, lower, hand]);
  });
  // A chain inside another (an upper arm bone under a shoulder named like an arm) gives way to the
  // outermost one.
  const inner = new Set(chains.flatMap((c) => [c[1], c[2]]));
  const outer = chains.filter((c) => !inner.has(c[0]));
  const left = outer.filter((c) => bones[c[0]].x < -0.01).sort((a, b) => bones[a[0]].x - bones[b[0]].x)[0] ?? null;
  const right = outer.filter((c) => bones[c[0]].x > 0.01).sort((a, b) => bones[b[0]].x - bones[a[0]].x)[0] ?? null;
  return { left, right };
}

// Where the thinking hand goes: beside the chin, in front of the head on the hand's side.
export const chinPoint = (head, sign) => add(head, [0.12 * sign, 0.03, 0.22]);
