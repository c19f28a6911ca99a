// The 3D cat's rules without a scene: camera placement, frame pacing, springs, the knitting record,
// the fur palette and body shape, and the desk's keys, reach and strokes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cameraPlacement, pacing3D, pixelRatio3D, Spring, SPRING_STEP, FREEZE_AFTER_MS } from '../../web/src/cat3d/follow.js';
import { normalizeKnitting, mergeKnitting, knittingSnapshot, addKnitted, KNIT_MAX_SECONDS, Knitter } from '../../web/src/cat3d/knitting.js';
import { resolvePalette, isDarkFur3D, rightAccentFor, shapeKey, silhouettePoints, sampleSilhouette, BUILTIN_PALETTE_IDS } from '../../web/src/cat3d/palette.js';
import { boardGeometry, keyRecords, deskConfig, reachTarget, keyTravel, stepKey, TabletStrokes, faceButtonOffset, stepPenIdle, PEN_REST } from '../../web/src/cat3d/deskLayout.js';
import { GamepadRig, PAD_BITS as B, GRIP, padTarget } from '../../web/src/cat3d/gamepadRig.js';
import { TailBend, tailTube, TAIL_ARCH, TAIL_BEND_FROM, TAIL_RINGS, TAIL_SIDES } from '../../web/src/cat3d/tailBend.js';
import * as THREE from '../../web/node_modules/three/build/three.module.js';

const close = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;

test('camera distance by layout, tablet, trackpad widening and the render-scale floor', () => {
  const fit = (half, aspect) => half / (Math.tan(11 * Math.PI / 180) * Math.max(0.55, aspect));
  const rows = [
    [{ layout: '65', aspect: 1.35 }, Math.max(8.1, fit(1.56, 1.35)), 0],
    [{ layout: '98', aspect: 1.35 }, Math.max(8.95, fit(1.79, 1.35)), 0],
    [{ layout: '108', aspect: 1.35 }, Math.max(9.7, fit(1.98, 1.35)), 0],
    [{ layout: '65', aspect: 0.4 }, fit(1.56, 0.55), 0],
    [{ layout: '65', aspect: 1.35, tablet: true }, Math.max(8.1, fit(1.56, 1.35)) + 0.12, 0],
    [{ layout: '65', aspect: 1.35, trackpad: true }, Math.max(8.1, fit(1.56, 1.35)), 0.2 / 1.56],
    [{ layout: '108', aspect: 1.35, trackpad: true, tablet: true }, Math.max(9.7, fit(1.98, 1.35)) + 0.12, 0],
    [{ layout: '65', aspect: 1.35, renderScale: 0.5 }, Math.max(8.1, fit(1.56, 1.35)) / 0.5, 0],
    [{ layout: '65', aspect: 1.35, renderScale: 0.1 }, Math.max(8.1, fit(1.56, 1.35)) / 0.25, 0],
  ];
  for (const [input, distance, widen] of rows) {
    const got = cameraPlacement(input);
    assert.ok(close(got.distance, distance), `${JSON.stringify(input)}: ${got.distance} vs ${distance}`);
    assert.ok(close(got.widen, widen), `${JSON.stringify(input)} widen ${got.widen}`);
  }
});

test('pacing tier per state, with the 600 s freeze', () => {
  const base = { busy: false, gameActive: false, fpsCap: 0, asleep: false, deepSleepMs: 0, knitting: false, knitSessionMs: 0, embedded: false,
    timeScaled: false, filmPreparing: false, freezable: true };
  const rows = [
    [{ busy: true }, 'busy', 0, false],
    [{ busy: true, fpsCap: 30 }, 'busy', 1000 / 30, false],
    [{ busy: true, gameActive: true }, 'busy-game', 42, true],
    [{ busy: true, gameActive: true, fpsCap: 60 }, 'busy', 0, false],
    [{}, 'idle', 55, true],
    [{ gameActive: true }, 'idle-game', 75, true],
    [{ asleep: true }, 'asleep', 100, true],
    [{ asleep: true, gameActive: true }, 'asleep', 110, true],
    [{ asleep: true, deepSleepMs: 30000 }, 'asleep-250', 250, true],
    [{ asleep: true, deepSleepMs: 300000 }, 'asleep-500', 500, true],
    [{ knitting: true }, 'knit', 66, true],
    [{ knitting: true, knitSessionMs: 121000 }, 'knit-long', 100, true],
    [{ knitting: true, embedded: true }, 'knit-fast', 33, true],
    [{ knitting: true, timeScaled: true }, 'knit-fast', 33, true],
    [{ filmPreparing: true }, 'film', 66, true],
    // A slowly moving scene on the engine: drawn at least every 66 ms, the cat's faster tiers kept.
    [{ slowScene: true }, 'idle', 55, true],
    [{ slowScene: true, asleep: true }, 'slow-scene', 66, true],
    [{ slowScene: true, asleep: true, deepSleepMs: 300000 }, 'slow-scene', 66, true],
    [{ slowScene: true, busy: true }, 'busy', 0, false],
  ];
  for (const [over, tier, interval, timer] of rows) {
    const p = pacing3D({ ...base, ...over });
    assert.deepEqual([p.tier, p.interval, p.timer], [tier, interval, timer], JSON.stringify(over));
    assert.equal(p.freeze, false);
  }
  assert.equal(pacing3D({ ...base, asleep: true, deepSleepMs: FREEZE_AFTER_MS }).freeze, true);
  assert.equal(pacing3D({ ...base, asleep: true, deepSleepMs: FREEZE_AFTER_MS - 1 }).freeze, false);
  assert.equal(pacing3D({ ...base, asleep: true, deepSleepMs: FREEZE_AFTER_MS, embedded: true }).freeze, false);
  assert.equal(pacing3D({ ...base, asleep: true, deepSleepMs: FREEZE_AFTER_MS, freezable: false }).freeze, false);
  assert.equal(pacing3D({ ...base, asleep: true, deepSleepMs: FREEZE_AFTER_MS, slowScene: true }).freeze, false);
});

test('springs integrate in sub-steps of at most 1/240 s: one long frame equals many short ones', () => {
  const one = new Spring(0, 2.3, 0.54); one.update(0.05, 1);
  const many = new Spring(0, 2.3, 0.54); for (let i = 0; i < 12; i += 1) many.update(0.05 / 12, 1);
  assert.ok(close(one.x, many.x, 1e-12) && close(one.v, many.v, 1e-12));
  // A stiff spring over a slow frame settles instead of blowing up.
  const stiff = new Spring(0, 9.2, 0.34); for (let i = 0; i < 40; i += 1) stiff.update(0.5, 1);
  assert.ok(Math.abs(stiff.x - 1) < 1e-3, String(stiff.x));
  assert.equal(SPRING_STEP, 1 / 240);
  const k = new Spring(0.5, 4, 0.7); k.kick(2); assert.equal(k.v, 2); k.set(0.1); assert.deepEqual([k.x, k.v], [0.1, 0]);
});

test('knitting record: legacy seconds, caps, merge, stages, and 5400 s unlocking the hat', () => {
  assert.equal(normalizeKnitting({ progressSeconds: 120, totalSeconds: 30 }).totalSeconds, 120);
  for (const bad of [null, 'x', [], { totalSeconds: Infinity }, { totalSeconds: -5 }, { totalSeconds: 'NaN' }]) assert.equal(normalizeKnitting(bad).totalSeconds, 0);
  assert.equal(normalizeKnitting({ totalSeconds: 1e12 }).totalSeconds, KNIT_MAX_SECONDS);
  assert.equal(normalizeKnitting({ totalSeconds: 10, wearSantaHat: true, santaHatBubbleDismissed: true }).wearSantaHat, false, 'no hat before the unlock');
  const m = mergeKnitting({ totalSeconds: 100, sessionsCount: 4, wearSantaHat: true, santaHatUnlocked: true, updatedAt: 5 },
    { totalSeconds: 300, sessionsCount: 2, santaHatUnlocked: true, wearSantaHat: false, santaHatBubbleDismissed: true, updatedAt: 9 });
  assert.deepEqual([m.totalSeconds, m.sessionsCount, m.santaHatUnlocked, m.wearSantaHat, m.santaHatBubbleDismissed], [300, 4, true, false, true]);
  // The wear choice: the side changed last; with no time on either, the side with progress, else the second.
  const U = { santaHatUnlocked: true, totalSeconds: 5400 };
  const choices = [
    [{ ...U, wearSantaHat: true, updatedAt: 9 }, { ...U, wearSantaHat: false, updatedAt: 5 }, true],
    [{ ...U, wearSantaHat: true }, { enabled: true, wearSantaHat: false }, true],
    [{ ...U, wearSantaHat: true }, { ...U, wearSantaHat: false }, false],
    [{ wearSantaHat: true }, { ...U, wearSantaHat: true }, true],
  ];
  for (const [a, b, wear] of choices) assert.equal(mergeKnitting(a, b).wearSantaHat, wear, JSON.stringify([a, b]));
  assert.deepEqual([mergeKnitting({ progressSeconds: 9000 }, {}).progressSeconds, 'progressSeconds' in mergeKnitting({}, {})], [5400, false], 'the legacy field kept in step');
  const stages = [[0, 0], [1349, 0], [1350, 1], [3509, 1], [3510, 2], [5399, 2], [5400, 3]];
  for (const [secs, stage] of stages) assert.equal(knittingSnapshot({ totalSeconds: secs }).stage, stage, String(secs));
  assert.equal(knittingSnapshot({ totalSeconds: 2700 }).progress, 0.5);
  const step = addKnitted({ totalSeconds: 5399.5 }, 0.5);
  assert.equal(step.unlockedNow, true);
  assert.deepEqual([step.record.totalSeconds, step.record.santaHatUnlocked, step.record.wearSantaHat], [5400, true, true]);
  assert.equal(addKnitted(step.record, 10).unlockedNow, false);
});

test('knitted seconds are the seconds that passed at every frame pace (the motion step is clamped to 50 ms)', () => {
  for (const ms of [16, 66, 100]) {
    const k = new Knitter();
    k.start(0);
    for (let t = ms; t <= 12000; t += ms) {
      k.step({ t, dt: Math.min(ms, 50) / 1000, elapsed: ms / 1000, idleMs: 20000 + t, awake: true, interrupted: false,
        displayAwake: true, embedded: false, allowed: true });
    }
    assert.ok(Math.abs(k.record.totalSeconds - 12) < 0.6, `${ms} ms frames: ${k.record.totalSeconds}`);
  }
});

test('palette: the six built-in coats, custom rules, dark fur by the linear rule, the right accent', () => {
  assert.deepEqual(BUILTIN_PALETTE_IDS, ['black', 'ragdoll', 'orange-tabby', 'calico', 'tuxedo', 'siamese']);
  const tux = resolvePalette({ id: 'tuxedo', builtin: true });
  assert.deepEqual([tux.fur, tux.light, tux.flags.bib, tux.flags.tuxedo, tux.isDarkFur, tux.shade], ['#191a1f', '#faf9f5', 1, 1, true, 0.96]);
  const black = resolvePalette({ id: 'black', builtin: true });
  assert.deepEqual(Object.values(black.flags), [0, 0, 0, 0, 0, 0]);
  assert.equal(resolvePalette({ id: 'calico', builtin: true }).patchA, '#ea9445');
  assert.equal(resolvePalette({ id: 'tuxedo', builtin: false, furColor: '#ffffff' }).fur, '#ffffff', 'a custom cat with a built-in id takes the custom rules');
  // "#333333": 0.2 sRGB but 0.033 linear: dark in 3D.
  assert.equal(isDarkFur3D('#333333'), true);
  assert.equal(isDarkFur3D('#777777'), false);
  assert.equal(resolvePalette({ id: 'c1', furColor: '#333333' }).isDarkFur, true);
  const tabby = resolvePalette({ id: 'c2', pattern: 'tabby', furColor: '#e0a060', stripeColor: '#804020' });
  assert.deepEqual([tabby.flags.stripes, tabby.flags.muzzle, tabby.flags.bib, tabby.dark, tabby.tailStripes], [1, 1, 1, '#804020', 1]);
  const bi = resolvePalette({ id: 'c3', pattern: 'bicolor', furColor: '#404040' });
  assert.deepEqual([bi.light, bi.flags.tuxedo, bi.flags.points, bi.flags.bib, bi.tailGradient], ['#404040', 1, 1, 0, 1]);
  assert.equal(resolvePalette({ id: 'c4', whiskerColor: 'rgba(10, 20, 300, 0.4)' }).whisker, '#0a14ff');
  assert.equal(resolvePalette({ id: 'c4', whiskerColor: 'rgba(10, 20, 300, 0.4)' }).whiskerOpacity, 0.4);
  for (const [accent, right] of [['#d4f044', '#ff7b3b'], ['#f5a040', '#58c7ff'], ['#ffc070', '#58c7ff'], ['#ffd070', '#ff7b3b'], ['#e8a070', '#58c7ff'], ['#40a0ff', '#ff7b3b'], ['#f0f0f0', '#ff7b3b']]) {
    assert.equal(rightAccentFor(accent), right, accent);
  }
  assert.equal(resolvePalette({ id: 'c5', accentColor: '#f5a040' }).accentRight, '#58c7ff');
});

test('calico tails, spots and the body shape key', () => {
  const calico = (over) => resolvePalette({ id: 'c6', pattern: 'calico', ...over });
  assert.equal(calico({}).calicoTail, true, 'no tail colours: the body patches');
  assert.equal(calico({ tailColor: '#2e2927', tailTipColor: '#ea9445' }).calicoTail, true);
  assert.equal(calico({ tailColor: '#3c3634', tailTipColor: '#ea9446' }).calicoTail, true);
  assert.equal(calico({ tailColor: '#ff0000' }).calicoTail, false);
  assert.equal(calico({ tailStripes: true }).calicoTail, false);
  const spots = Array.from({ length: 17 }, (_, i) => ({ x: i, y: 0, rx: 10, ry: 10 }));
  assert.equal(resolvePalette({ id: 'c7', spots }).spots.length, 16, 'a 17th spot is ignored');
  const base = { id: 'c8', headWidth: 1.1, jawSquareness: 0.3, bodyChubbiness: 1.05, furColor: '#ff0000' };
  assert.equal(shapeKey({ ...base, furColor: '#00ff00' }), shapeKey(base), 'a colour alone does not rebuild');
  assert.equal(shapeKey({ ...base, headWidth: 1.1004 }), shapeKey(base), 'below 3-decimal rounding');
  assert.notEqual(shapeKey({ ...base, headWidth: 1.102 }), shapeKey(base));
  const pts = silhouettePoints({});
  assert.equal(pts.length, 14);
  assert.deepEqual(pts[pts.length - 1], [0, 1.98]);
  assert.equal(silhouettePoints({ earShape: 'none' }).at(-1)[1], 2.044);
  const samples = sampleSilhouette(pts, 48);
  assert.equal(samples.length, 48);
  assert.deepEqual([samples[0][0], samples[47][0]], [0, 0]);
  assert.ok(samples.every(([r]) => r >= 0));
});

test('desk: key centres per layout and orientation, finish, reach clamps and the press', () => {
  const g = boardGeometry('65');
  assert.deepEqual([g.d, g.capHeight, g.boardHeight], [0.15, 0.056, 0.112]);
  assert.ok(close(g.width, 15 * 0.15 + 0.14) && close(g.deepest, (1.55 - 2.5) * 0.15));
  const viewer = new Map(keyRecords('65', 'viewer').map((k) => [k.id, k]));
  const cat = new Map(keyRecords('65', 'cat').map((k) => [k.id, k]));
  // Esc: unit 0..1, row 0..1 of 15 x 5.
  assert.ok(close(viewer.get('esc').x, (0.5 - 7.5) * 0.15) && close(viewer.get('esc').z, (0.5 - 2.5) * 0.15));
  assert.ok(close(cat.get('esc').x, -viewer.get('esc').x) && close(cat.get('esc').z, -viewer.get('esc').z), 'cat orientation mirrors');
  assert.ok(close(viewer.get('space').w, 6.25 * 0.15 - (0.15 - 0.15 * 0.87)));
  for (const [layout, d] of [['98', 0.134], ['108', 0.122], ['macbook', 0.15]]) assert.equal(boardGeometry(layout).d, d);
  assert.equal(boardGeometry('macbook').capHeight, 0.016);
  assert.deepEqual(deskConfig('65', 'viewer', true), { layout: '65', orientation: 'viewer', white: false }, 'white finish ignored on mechanical boards');
  assert.deepEqual(deskConfig('macbook', 'x', true), { layout: 'macbook', orientation: 'cat', white: true });
  // A far key: the paw stops at its clamp and sinks 0.65 of the key's depth.
  const far = { ...viewer.get('bs'), depth: keyTravel(g.capHeight) };
  const t = reachTarget(g, far, -1);
  assert.ok(t[0] < far.x);
  assert.ok(close(t[1], g.boardHeight + 0.008 + g.capHeight - far.depth * 0.65));
  const nearKey = { ...cat.get('v'), depth: 0.02 };
  const r = reachTarget(g, nearKey, 1);
  assert.ok(close(r[0], nearKey.x) && close(r[1], g.boardHeight + 0.008 + g.capHeight - 0.02), 'a key in reach sinks the whole travel');
  assert.deepEqual(reachTarget(g, null, 1), [0.26, g.boardHeight + g.capHeight, 0.9]);
  const key = { down: true, depth: 0, glow: 0 };
  for (let i = 0; i < 60; i += 1) stepKey(key, g.capHeight, 1 / 60);
  assert.ok(close(key.depth, Math.min(0.032, g.capHeight * 0.7), 1e-6) && key.glow > 0.99);
  key.down = false; let done = false;
  for (let i = 0; i < 240 && !done; i += 1) done = stepKey(key, g.capHeight, 1 / 60);
  assert.ok(done); assert.deepEqual([key.depth, key.glow], [0, 0]);
});

test('tablet strokes keep 72 points for 1.38 s and none under privacy; A + B average the paw', () => {
  const s = new TabletStrokes();
  for (let i = 0; i < 100; i += 1) s.add(0.1 + (i % 50) * 0.015, 0.2 + Math.floor(i / 50) * 0.3, i * 0.01, { down: true });
  assert.equal(s.points.length, 72);
  s.expire(0.99 + 1.39);
  assert.equal(s.points.length, 0);
  const p = new TabletStrokes();
  assert.equal(p.add(0.5, 0.5, 0, { down: true, privacy: 0.3 }), false);
  assert.equal(p.points.length, 0);
  assert.equal(p.add(0.5, 0.5, 0, { down: true }), true);
  assert.equal(p.add(0.505, 0.5, 0.01, { down: true }), false, 'a move under 0.012 adds no point');
  assert.deepEqual(faceButtonOffset(1 | 2), [0.047, 0.047]);
  assert.equal(faceButtonOffset(0), null);
});

test('the idle pen: its target drifts back to the rest point with k = 1.4, the idle blend rises with k = 6.5 and falls with k = 16', () => {
  const run = (pen, inUse, seconds) => { for (let i = 0; i < Math.round(seconds * 60); i += 1) stepPenIdle(pen, 1 / 60, inUse); return pen; };
  // [seconds not in use, distance left from the pad's far corner (0.17 from the rest on each axis)]
  const corner = Math.hypot(0.17, 0.17);
  for (const [seconds, left] of [[0.5, corner * Math.exp(-0.7)], [1, corner * Math.exp(-1.4)], [3, corner * Math.exp(-4.2)]]) {
    const pen = run({ target: [PEN_REST[0] + 0.17, PEN_REST[1] - 0.17], idle: 0 }, false, seconds);
    const d = Math.hypot(pen.target[0] - PEN_REST[0], pen.target[1] - PEN_REST[1]);
    assert.ok(close(d, left, 1e-9), `after ${seconds} s: ${d} from the rest, want ${left}`);
    assert.ok(close((pen.target[0] - PEN_REST[0]) / (PEN_REST[1] - pen.target[1]), 1, 1e-9), 'straight back along the diagonal');
  }
  assert.deepEqual(run({ target: [0.2, -0.1], idle: 0 }, true, 2).target, [0.2, -0.1], 'in use the target stays where the pen points');
  // [blend before, in use, seconds, blend after]
  const rows = [
    [0, false, 0.5, 1 - Math.exp(-3.25)],
    [0.5, false, 0.2, 1 - 0.5 * Math.exp(-1.3)],
    [1, true, 0.1, Math.exp(-1.6)],
    [1, true, 0.5, 0], // e^-8 is under 0.001: snapped
    [0, false, 1.1, 1], // e^-7.15 is under 0.001: snapped
    [0, true, 1, 0],
  ];
  for (const [from, inUse, seconds, want] of rows) {
    const got = run({ target: [...PEN_REST], idle: from }, inUse, seconds).idle;
    assert.ok(close(got, want, 1e-9), `${from} ${inUse ? 'in use' : 'idle'} for ${seconds} s: ${got}, want ${want}`);
  }
});

// Runs the rig for `s` seconds in 60 Hz frames.
const settle = (rig, s = 1) => { for (let i = 0; i < Math.round(s * 60); i += 1) rig.step(1 / 60); };
const near = (a, b, eps = 1e-3) => a.length === b.length && a.every((v, i) => Math.abs(v - b[i]) <= eps);

test('gamepad: snapshots masked and clamped; taps from new presses and triggers past 0.18; the pad settles', () => {
  assert.deepEqual(padTarget({ buttons: 0x1ffff, lx: 3, ly: -Infinity, rx: 'x', lt: 2, rt: -1 }),
    { buttons: 0xffff, lx: 1, ly: 0, rx: 0, ry: 0, lt: 1, rt: 0 });
  const rows = [
    // [previous snapshot, next snapshot, face tap, d-pad tap]
    [{}, { buttons: B.A }, true, false],
    [{}, { buttons: B.RB }, true, false],
    [{}, { buttons: B.UP }, false, true],
    [{}, { buttons: B.LB }, false, true],
    [{}, { rt: 0.19 }, true, false],
    [{}, { lt: 0.18 }, false, false],
    [{ lt: 0.5 }, { lt: 0.9 }, false, false],
    [{ buttons: B.A }, { buttons: B.A }, false, false],
    [{}, { buttons: B.START | B.BACK }, false, false],
    [{}, { buttons: B.X, lt: 0.3 }, true, true],
  ];
  for (const [prev, next, face, dpad] of rows) {
    const rig = new GamepadRig(); rig.setState(prev); rig.tap = { face: 0, dpad: 0 }; rig.bounce = 0;
    rig.setState(next);
    assert.deepEqual([rig.tap.face === 1, rig.tap.dpad === 1], [face, dpad], `${JSON.stringify(prev)} -> ${JSON.stringify(next)}`);
    assert.ok(close(rig.bounce, face || dpad ? 0.55 : 0), `bounce ${rig.bounce}`);
  }
  const rig = new GamepadRig();
  rig.setState({ buttons: B.A | B.LB, lx: 1 });
  assert.ok(rig.moving());
  settle(rig, 1.5);
  assert.ok(!rig.moving(), 'held input settles: nothing more to draw');
  assert.ok(close(rig.smooth.lx, 1, 1e-3) && close(rig.anim.A, 1, 2e-3) && rig.anim.B === 0);
  rig.clear(); settle(rig, 1.5);
  assert.ok(!rig.moving() && rig.anim.A === 0 && Math.abs(rig.smooth.lx) < 1e-3);
});

test('gamepad paws and tail: d-pad and face averages, sticks first on their side, shoulders, the tail\'s first match', () => {
  const g = GRIP;
  const at = (snap) => { const rig = new GamepadRig(); rig.setState(snap); settle(rig); return rig.limbTargets(); };
  const rows = [
    // [snapshot, d-pad paw, face paw, tail]
    [{}, [-0.36, g + 0.095, 0.06], [0.36, g + 0.075, 0.06], null],
    [{ buttons: B.A | B.B }, [-0.36, g + 0.095, 0.06], [0.335 + 0.047, g + 0.048, -0.045 + 0.047], null],
    [{ buttons: B.UP | B.RIGHT }, [-0.165 + 0.029, g + 0.044, 0.105 - 0.029], [0.36, g + 0.075, 0.06], null],
    [{ buttons: B.UP, lx: 1 }, [-0.335 + 0.03, g + 0.07, -0.045], [0.36, g + 0.075, 0.06], [-0.165, g + 0.044, 0.105]],
    [{ buttons: B.LB }, [-0.335, g + 0.025, -0.308], [0.36, g + 0.075, 0.06], null],
    [{ lt: 1 }, [-0.335, g - 0.01, -0.37], [0.36, g + 0.075, 0.06], null],
    [{ buttons: B.LB | B.Y }, [-0.335, g + 0.025, -0.308], [0.335, g + 0.048, -0.045 - 0.094], [-0.335, g + 0.025, -0.312]],
    [{ buttons: B.X, rt: 1 }, [-0.36, g + 0.095, 0.06], [0.335 - 0.094, g + 0.048, -0.045], [0.335, g - 0.012, -0.382]],
    [{ buttons: B.A, ry: -1 }, [-0.36, g + 0.095, 0.06], [0.335, g + 0.048, -0.045 + 0.094], [0.165, g + 0.07, 0.105 + 0.03]],
    [{ buttons: B.START }, [-0.36, g + 0.095, 0.06], [0.36, g + 0.075, 0.06], [0.112, g + 0.026, -0.088]],
    [{ buttons: B.BACK }, [-0.36, g + 0.095, 0.06], [0.36, g + 0.075, 0.06], [-0.112, g + 0.026, -0.088]],
    // The tail's first match: the left shoulder before the d-pad-and-stick row and the right
    // shoulder, a shoulder only with a paw busy beside it, the right stick before Start, Start
    // before Back; the trigger counts from 0.08 smoothed.
    [{ buttons: B.LB | B.UP, lx: 1 }, [-0.335 + 0.03, g + 0.07, -0.045], [0.36, g + 0.075, 0.06], [-0.335, g + 0.025, -0.312]],
    [{ buttons: B.LB | B.RB | B.A }, [-0.335, g + 0.025, -0.308], [0.335, g + 0.048, -0.045 + 0.094], [-0.335, g + 0.025, -0.312]],
    [{ buttons: B.RB | B.UP }, [-0.165, g + 0.044, 0.105 - 0.058], [0.335, g + 0.025, -0.308], null],
    [{ buttons: B.LB | B.START }, [-0.335, g + 0.025, -0.308], [0.36, g + 0.075, 0.06], [0.112, g + 0.026, -0.088]],
    [{ buttons: B.A, lt: 0.1 }, [-0.335, g - 0.01, -0.37], [0.335, g + 0.048, -0.045 + 0.094], [-0.335, g - 0.012, -0.382]],
    [{ buttons: B.A, lt: 0.05 }, [-0.36, g + 0.095, 0.06], [0.335, g + 0.048, -0.045 + 0.094], null],
    [{ buttons: B.A | B.START, rx: 1 }, [-0.36, g + 0.095, 0.06], [0.335, g + 0.048, -0.045 + 0.094], [0.165 + 0.03, g + 0.07, 0.105]],
    [{ buttons: B.START | B.BACK }, [-0.36, g + 0.095, 0.06], [0.36, g + 0.075, 0.06], [0.112, g + 0.026, -0.088]],
  ];
  for (const [snap, dpad, face, tail] of rows) {
    const t = at(snap);
    assert.ok(near(t.dpadPaw, dpad), `${JSON.stringify(snap)} d-pad paw ${t.dpadPaw} vs ${dpad}`);
    assert.ok(near(t.facePaw, face), `${JSON.stringify(snap)} face paw ${t.facePaw} vs ${face}`);
    assert.ok(tail === null ? t.tail === null && !t.tailActive : t.tailActive && near(t.tail, tail), `${JSON.stringify(snap)} tail ${t.tail} vs ${tail}`);
  }
  // A tap lifts the pressed paw by sin(pulse x pi) x 0.095 while the pulse runs down.
  const rig = new GamepadRig(); rig.setState({ buttons: B.A }); rig.step(1 / 6);
  const lifted = rig.limbTargets().facePaw[1] - (g + 0.048);
  assert.ok(close(lifted, Math.sin(rig.tap.face * Math.PI) * 0.095, 1e-9) && lifted > 0.05, `lift ${lifted}`);
});

test('pixel ratio: the display\'s up to 1.25, up to 1 while GPU saving unless the rate is held at 60', () => {
  const rows = [
    [{ devicePixelRatio: 1 }, 1], [{ devicePixelRatio: 2 }, 1.25], [{ devicePixelRatio: 0 }, 1], [{ devicePixelRatio: 1.1 }, 1.1],
    [{ devicePixelRatio: 2, gameActive: true }, 1], [{ devicePixelRatio: 2, gameActive: true, fpsCap: 30 }, 1],
    [{ devicePixelRatio: 2, gameActive: true, fpsCap: 60 }, 1.25], [{ devicePixelRatio: 0.75, gameActive: true }, 0.75],
  ];
  for (const [input, ratio] of rows) assert.equal(pixelRatio3D(input), ratio, JSON.stringify(input));
});

test('the tail bends its far end onto a point: the tip on it, the root and the thickness kept, the rest pose back exactly', () => {
  const radius = 0.085;
  const tube = tailTube(radius); const bend = new TailBend(tube);
  const pos = tube.attributes.position; const rest = Float32Array.from(pos.array);
  const ringAt = (k) => new THREE.Vector3().fromBufferAttribute(pos, k);
  const restTip = bend.restTip();
  const rows = [
    // [target, reach, where the tip ends]
    [[-0.39, 0.27, 0.88], 1, [-0.39, 0.27, 0.88]], // across the front to the pad's far shoulder
    [[1.33, 0.27, 1.12], 1, [1.33, 0.27, 1.12]], // out to a key at the board's right edge
    [[-0.39, 0.27, 0.88], 1.23, [-0.39, 0.27, 0.88]], // the spring's overshoot stops on the point
    [[-0.39, 0.27, 0.88], 0.5, null], // halfway, arched
  ];
  for (const [t, reach, end] of rows) {
    const target = new THREE.Vector3(...t);
    assert.equal(bend.bend(reach, target), true, `${t} x ${reach}: the tube changes`);
    assert.equal(bend.bend(reach, target), false, 'the same pose writes nothing');
    const tip = bend.tip();
    if (end) assert.ok(tip.distanceTo(new THREE.Vector3(...end)) < 1e-6, `${t} x ${reach}: tip ${tip.toArray()}`);
    else {
      const mid = restTip.clone().lerp(target, reach);
      assert.ok(Math.hypot(tip.x - mid.x, tip.z - mid.z) < 1e-6 && Math.abs(tip.y - mid.y) < 1e-6, `halfway tip ${tip.toArray()} vs ${mid.toArray()}`);
      const arched = bend.bent[Math.round(TAIL_RINGS * 0.72)];
      assert.ok(arched.y > 0.12 + TAIL_ARCH * 0.5 * 0.5, `the middle of the far end arches up: ${arched.y}`);
    }
    // Every vertex stays at the radius from its ring's centre: the tube keeps its thickness.
    let worst = 0;
    for (let k = 0; k < pos.count; k += 1) worst = Math.max(worst, Math.abs(ringAt(k).distanceTo(bend.bent[bend.ringOf(k)]) - radius));
    assert.ok(worst < 1e-5, `thickness off by ${worst}`);
    // The root (the rings before 30 % along) stays on the seat.
    const rootRings = Math.floor(TAIL_RINGS * TAIL_BEND_FROM);
    for (let k = 0; k < rootRings * (TAIL_SIDES + 1); k += 1) assert.ok(ringAt(k).distanceTo(new THREE.Vector3(rest[k * 3], rest[k * 3 + 1], rest[k * 3 + 2])) < 1e-6, `root vertex ${k} moved`);
    // The bounds used by the tail's hit test follow the bend.
    assert.ok(tube.boundingSphere.containsPoint(tip), 'bounds hold the tip');
  }
  assert.equal(bend.bend(0, null), true);
  assert.deepEqual([...pos.array], [...rest], 'free again: the rest pose exactly');
  assert.ok(bend.tip().equals(restTip));
});
