// Imported 3D characters without a page: the procedural specification's caps, defaults and clamps,
// the mount pivots, and the gate in front of the glTF loader over a table of generated files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { boxFigure, humanoid, pngHeader, editGlb, dataUrl } from './fixtures/glb_fixtures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../../web');
const require = createRequire(path.join(web, 'package.json'));
const validator = require('gltf-validator');
const THREE = await import(path.join(web, 'node_modules/three/build/three.module.js'));
const spec = await import(path.join(web, 'src/cat3d/plazaSpec.js'));
const { PlazaGlb3DAdapter, PlazaProcedural3DAdapter } = await import(path.join(web, 'src/cat3d/plaza3d.js'));

const close = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;
const engine = () => ({ onCharacterReady() {} });

test('a procedural specification builds its first 128 primitives, unknown shapes and mounts falling back', async () => {
  const prims = Array.from({ length: 200 }, (_, i) => ({ shape: i % 2 ? 'box' : 'blob', mount: i === 0 ? 'wing' : 'body', pos: [i * 0.001, 0.5, 0] }));
  const n = spec.normalizeProcedural({ primitives: prims });
  assert.equal(n.primitives.length, 128);
  assert.deepEqual([n.primitives[0].shape, n.primitives[0].mount, n.primitives[1].shape], ['sphere', 'body', 'box']);
  const a = new PlazaProcedural3DAdapter(engine(), { primitives: prims });
  await a.preload();
  let meshes = 0; a.root.traverse((o) => { if (o.isMesh) meshes += 1; });
  assert.equal(meshes, 128);
  assert.equal(a.mounts.body.children.filter((o) => o.isMesh).length, 128, 'the unknown mount hangs on the body');
  assert.equal(spec.normalizeProcedural({ primitives: 'x' }).primitives.length, 0);
  assert.equal(spec.normalizeProcedural(null).primitives.length, 0);
});

test('numbers are clamped, non-finite values and unreadable colours take the defaults', () => {
  const rows = [
    [{}, { scale: [0.3, 0.3, 0.3], pos: [0, 0, 0], roughness: 0.7, color: '#ffd84a', emissive: { color: '#29230c', intensity: 0.32 } }],
    [{ scale: [0, 9, -1], roughness: 3 }, { scale: [0.01, 4, 0.01], roughness: 1 }],
    [{ scale: [NaN, Infinity, '2'], roughness: -1 }, { scale: [0.3, 0.3, 0.3], roughness: 0.05 }],
    [{ pos: [1e9, -1e9, null] }, { pos: [6, -6, 0] }],
    [{ color: '#ABC', emissive: '#102030' }, { color: '#aabbcc', emissive: { color: '#102030', intensity: 0.85 } }],
    [{ color: 'red', emissive: 'url(x)' }, { color: '#ffd84a', emissive: { color: '#29230c', intensity: 0.32 } }],
    [{ color: '#12345g' }, { color: '#ffd84a' }],
    [{ shape: 'cylinder', from: [0, 0, 0], to: [0, 1, 0], radius: 0.1 }, { pos: [0, 0.5, 0], scale: [0.2, 1, 0.2] }],
    [{ shape: 'sphere', from: [0, 0, 0], to: [0, 1, 0] }, { scale: [0.085, 0.5 + 0.65 * 0.085, 0.085] }],
    [{ shape: 'box', from: [0, 0, 0], to: [0, 0, 0], radius: 9 }, { scale: [0.6 / 0.35, (0.02 + 1.3 * 0.6) / 1.15, 0.6 / 0.35] }],
  ];
  for (const [input, want] of rows) {
    const got = spec.normalizePrimitive(input);
    for (const [k, v] of Object.entries(want)) {
      if (Array.isArray(v)) v.forEach((x, i) => assert.ok(close(got[k][i], x), `${JSON.stringify(input)} ${k}[${i}] ${got[k][i]} vs ${x}`));
      else assert.deepEqual(got[k], v, `${JSON.stringify(input)} ${k}`);
    }
  }
  // A segment's long axis runs along it, as the 3D library turns it.
  const seg = spec.normalizePrimitive({ shape: 'capsule', from: [0, 0, 0], to: [0.3, 0.4, 0.5] });
  const up = new THREE.Vector3(0, 1, 0).applyEuler(new THREE.Euler(...seg.rot));
  const d = new THREE.Vector3(0.3, 0.4, 0.5).normalize();
  assert.ok(up.distanceTo(d) < 1e-9, `segment axis ${up.toArray()} vs ${d.toArray()}`);
  const m = spec.eulerMatrix([0.3, -0.7, 1.1]); const t = new THREE.Matrix4().makeRotationFromEuler(new THREE.Euler(0.3, -0.7, 1.1)).elements;
  for (let r = 0; r < 3; r += 1) for (let c = 0; c < 3; c += 1) assert.ok(close(m[r][c], t[c * 4 + r]), `rotation [${r}][${c}]`);
});

test('mount pivots: the head default without head primitives, the 18 % anchor rule, arms at the body', () => {
  const body = { shape: 'sphere', mount: 'body', pos: [0, 0.6, 0], scale: [0.4, 0.5, 0.35] };
  assert.deepEqual(spec.mountPivots([body].map(spec.normalizePrimitive)).head, [0, 1.05, 0]);
  const head = { shape: 'sphere', mount: 'head', pos: [0.1, 1.3, 0.05], scale: [0.3, 0.25, 0.3] };
  const pv = spec.mountPivots([body, head].map(spec.normalizePrimitive));
  // Top of the body box (1.1) lies inside the head box's bottom (1.05) + min(0.24, 0.36 * 0.5).
  assert.ok(close(pv.head[0], 0.1) && close(pv.head[1], 1.1) && close(pv.head[2], 0.05), JSON.stringify(pv.head));
  const anchorsOf = (s) => spec.anchors(spec.normalizePrimitive({ shape: 'sphere', scale: s })).length;
  assert.deepEqual([anchorsOf([0.3, 0.3, 0.3]), anchorsOf([0.3, 0.354, 0.3]), anchorsOf([0.3, 0.3541, 0.3])], [1, 1, 3]);
  const along = spec.anchors(spec.normalizePrimitive({ shape: 'box', pos: [0, 1, 0], scale: [0.2, 1, 0.2] }));
  assert.ok(close(along[1][1], 1 + (0.5 - Math.min(0.075, 0.175))), JSON.stringify(along));
  // The arm's pivot is the anchor nearest the body, not its far end.
  const arm = { shape: 'capsule', mount: 'leftArm', from: [-0.42, 0.75, 0.05], to: [-0.9, 0.4, 0.3], radius: 0.07 };
  const p = spec.mountPivots([body, arm].map(spec.normalizePrimitive)).leftArm;
  assert.ok(p[0] > -0.7, `left arm pivot ${p}`);
});

test('model files: accepted ones pass the gate and load; refused ones name their reason and never reach the loader', async () => {
  const box = await boxFigure();
  const accepted = [['box figure', box], ['humanoid with arm chains', await humanoid()], ['with a clip', await humanoid({ clip: true })],
    ['meshopt', await boxFigure({ meshoptEncode: true })]];
  for (const [label, bytes] of accepted) {
    const report = await validator.validateBytes(new Uint8Array(bytes));
    assert.equal(report.issues.numErrors, 0, `${label}: ${JSON.stringify(report.issues.messages.filter((m) => m.severity === 0))}`);
    assert.ok(spec.inspectGlb(bytes), label);
  }
  const big = Buffer.concat([box, Buffer.alloc(8 * 1024 * 1024 + 1 - box.length)]);
  const refused = [
    ['oversize', big, 'file too large'],
    ['bad magic', Buffer.concat([Buffer.from('gLTF'), box.subarray(4)]), 'not a binary glTF'],
    ['length mismatch', (() => { const b = Buffer.from(box); b.writeUInt32LE(box.length + 4, 8); return b; })(), 'declared length differs from the file'],
    ['129 primitives', await boxFigure({ count: 129 }), 'too many primitives'],
    ['a 4096 x 4096 image', await boxFigure({ images: [pngHeader(4096, 4096)] }), 'image too large'],
    ['an external URI', editGlb(box, (j) => { j.images = [{ uri: 'https://example.invalid/skin.png' }]; }), 'external URI'],
    ['an unknown required extension', editGlb(box, (j) => { j.extensionsRequired = ['EXT_unknown_thing']; j.extensionsUsed = ['EXT_unknown_thing']; }), 'unsupported required extension EXT_unknown_thing'],
    ['too many joints', editGlb(box, (j) => { j.skins = [{ joints: Array.from({ length: 129 }, () => 0) }]; }), 'too many joints'],
    ['too many animations', editGlb(box, (j) => { j.animations = Array.from({ length: 17 }, () => ({ channels: [], samplers: [] })); }), 'too many animations'],
  ];
  for (const [label, bytes, reason] of refused) {
    assert.throws(() => spec.inspectGlb(bytes), (e) => e instanceof spec.GlbRefused && e.reason === reason, label);
    let parsed = 0; const warn = console.warn; const lines = [];
    console.warn = (...a) => lines.push(a.join(' '));
    try {
      const a = new PlazaGlb3DAdapter(engine(), { assetId: `fixture-${label}`, dataUrl: dataUrl(bytes) }, 'x', { loader: { parse: () => { parsed += 1; } } });
      await a.preload();
      assert.equal(a.ready, false);
    } finally { console.warn = warn; }
    assert.equal(parsed, 0, `${label}: the loader was called`);
    assert.deepEqual(lines, [`[Pimbrel-3D] failed to load Plaza GLB character: fixture-${label} ${reason}`]);
  }
  // A specification with only a remote address is not fetched.
  const lines = []; const warn = console.warn; console.warn = (...a) => lines.push(a.join(' '));
  try { await new PlazaGlb3DAdapter(engine(), { assetId: 'remote', url: 'https://example.invalid/x.glb' }).preload(); } finally { console.warn = warn; }
  assert.deepEqual(lines, ['[Pimbrel-3D] failed to load Plaza GLB character: remote model not stored in the wardrobe as data']);
});

test('normalisation: the fit scale, and the clamps of a procedural description', () => {
  assert.ok(close(spec.glbFitScale({ width: 2, height: 1, depth: 0.2 }) * 2 * 0.85, 1.68), 'twice as wide as tall: 0.85 w = 1.68');
  assert.ok(close(spec.glbFitScale({ width: 0.5, height: 2, depth: 0.5 }) * 2, 1.68));
  assert.ok(close(spec.glbFitScale({ width: 0.5, height: 1, depth: 0.5 }, 2), 1.68 * 2));
  const s = spec.normalizeGlbSpec({ scale: 9, offsetY: -3, facingYaw: 99, dataUrl: 'https://x' });
  assert.deepEqual([s.scale, s.offsetY, s.facingYaw, s.dataUrl], [2.2, -0.8, 2 * Math.PI, null]);
  const d = spec.normalizeGlbSpec({ scale: 'big', offsetY: NaN });
  assert.deepEqual([d.scale, d.offsetY, d.facingYaw], [1, 0, 0]);
  assert.throws(() => spec.dataUrlBytes(`data:model/gltf-binary;base64,${'A'.repeat(12 * 1024 * 1024)}`), (e) => e.reason === 'file too large');
});

// ----- arm reach -----
const reach = await import(path.join(web, 'src/cat3d/armReach.js'));
const dist = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
const dot3 = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];

test('two-bone reach: the hand on a reachable target, a far one clamped to 94 %, a near one kept off the shoulder, the elbow on the pole side', () => {
  const S = [0.4, 1.5, 0];
  // [label, target, upper, lower, where the hand must end, clamped]
  const rows = [
    ['reachable', [0.3, 0.3, 0.9], 1.1, 1.0, [0.3, 0.3, 0.9], false],
    ['beyond the reach', [0.4, 1.5, 5], 0.6, 0.5, [0.4, 1.5, 0.94 * 1.1], true],
    ['exactly at the reach', [0.4, 1.5 - 1.1, 0], 0.6, 0.5, [0.4, 1.5 - 0.94 * 1.1, 0], true],
    ['on the shoulder', [0.4, 1.5, 0], 0.6, 0.5, null, false],
  ];
  for (const [label, target, u, l, want, clamped] of rows) {
    for (const thinking of [false, true]) {
      const pole = reach.armPole(S, thinking);
      const r = reach.solveTwoBone(S, target, u, l, pole);
      assert.equal(r.clamped, clamped, label);
      if (want) assert.ok(dist(r.hand, want) < 1e-9, `${label}: hand ${r.hand} vs ${want}`);
      else assert.ok(close(dist(r.hand, S), Math.abs(u - l), 1e-5), `${label}: ${dist(r.hand, S)}`);
      assert.ok(close(dist(r.elbow, S), u, 1e-9) && close(dist(r.elbow, r.hand), l, 1e-9), `${label}: bone lengths kept`);
      // The elbow sits off the shoulder-hand line toward the pole: behind (z < line) or in front.
      const mid = S.map((v, i) => v + (r.hand[i] - v) * dot3(r.elbow.map((e, j) => e - S[j]), r.hand.map((h, j) => h - S[j])) / dist(r.hand, S) ** 2);
      const off = r.elbow.map((e, i) => e - mid[i]);
      const side = dot3(off, pole.map((p, i) => p - S[i]));
      if (dist(r.hand, S) < u + l - 1e-6) assert.ok(side > 0, `${label}, ${thinking ? 'at the chin' : 'typing'}: elbow ${r.elbow} bends away from the pole`);
    }
  }
  assert.ok(reach.armPole(S)[2] < S[2] && reach.armPole(S, true)[2] > S[2] && reach.armPole(S)[1] < S[1], 'the pole below and behind, for the chin in front');
  // The clamp alone, and the stretch limits of the mouse arm.
  assert.deepEqual(reach.clampReach([0, 0, 0], [0, 0, 3], 2).map((v) => Number(v.toFixed(9))), [0, 0, 1.88]);
  assert.deepEqual(reach.clampReach([0, 0, 0], [0, 1, 0], 2), [0, 1, 0]);
  assert.deepEqual([[0.2, 1], [0.95, 1], [1.1, 1], [3, 1], [0.5, 0]].map(([w, r]) => Number(reach.armStretch(w, r).toFixed(6))), [0.94, 0.95, 1.1, 1.24, 1]);
  const t = reach.turnToward([0, -1, 0], [0, 0, 1], reach.MOUSE_TURN_MAX);
  assert.ok(close(t.angle, 1.05) && close(Math.abs(t.axis[0]), 1), `a right-angle turn stops at 1.05: ${JSON.stringify(t)}`);
  assert.ok(close(reach.turnToward([0, -1, 0], [0, -1, 0.2]).angle, Math.atan(0.2)));
});

test('arm chains by bone name, sides by where they hang; a procedural arm\'s rest reach', () => {
  const bones = (list) => list.map(([name, x, ...children]) => ({ name, x, children }));
  const rows = [
    ['the test humanoid', bones([['Hips', 0, 1], ['Spine', 0, 2, 3, 6], ['Head', 0], ['UpperArm_L', 0.4, 4], ['LowerArm_L', 0.4, 5], ['Hand_L', 0.4],
      ['UpperArm_R', -0.4, 7], ['LowerArm_R', -0.4, 8], ['Hand_R', -0.4]]), { left: [6, 7, 8], right: [3, 4, 5] }],
    // Shoulder, arm, forearm and hand bones under an armature node; fingers below the hand.
    ['shoulders and fingers', bones([['Armature', 0, 1], ['RightShoulder', -0.1, 2], ['RightArm', -0.2, 3], ['RightForeArm', -0.5, 4, 5], ['RightHandThumb1', -0.7], ['RightHand', -0.8, 6],
      ['RightHandIndex1', -0.9], ['LeftShoulder', 0.1, 8], ['LeftArm', 0.2, 9], ['LeftForeArm', 0.5, 10], ['LeftHand', 0.8]]), { left: [2, 3, 5], right: [8, 9, 10] }],
    // Turned round: the bones named left hang on the viewer's left.
    ['facing away', bones([['arm.L', -0.3, 1], ['forearm.L', -0.5, 2], ['hand.L', -0.7], ['arm.R', 0.3, 4], ['forearm.R', 0.5, 5], ['hand.R', 0.7]]), { left: [0, 1, 2], right: [3, 4, 5] }],
    ['one arm only', bones([['upper_arm', 0.3, 1], ['lower_arm', 0.5, 2], ['hand', 0.6]]), { left: null, right: [0, 1, 2] }],
    ['an arm without a hand', bones([['Arm_L', 0.3, 1], ['ForeArm_L', 0.5]]), { left: null, right: null }],
    ['no arms', bones([['Hips', 0, 1], ['Head', 0]]), { left: null, right: null }],
  ];
  for (const [label, list, want] of rows) assert.deepEqual(reach.findArmChains(list), want, label);

  const box = (lo, hi) => [lo, hi];
  const r = reach.armRestReach([box([-0.6, 0.4, 0], [-0.5, 0.8, 0.3]), box([-0.7, 0.2, 0], [-0.6, 0.4, 0.32])], [-0.45, 0.72, 0.1]);
  // Both fronts lie within 0.04: the lower point wins.
  assert.deepEqual(r.tip.map((v) => Number(v.toFixed(6))), [-0.65, 0.27, 0.32]);
  assert.ok(close(r.length, dist(r.tip, [-0.45, 0.72, 0.1])));
  const far = reach.armRestReach([box([-3, -3, 2], [-2.9, -2.9, 2.1])], [0, 0, 0]);
  assert.equal(far.length, 1.15);
  const short = reach.armRestReach([box([-0.5, 0.7, 0.1], [-0.4, 0.75, 0.12])], [-0.45, 0.72, 0.1]);
  assert.deepEqual([short.length, short.dir], [reach.DEFAULT_ARM_REACH.length, [...reach.DEFAULT_ARM_REACH.dir]]);
  assert.equal(reach.armRestReach([], [-0.45, 0.72, 0.1]).length, reach.DEFAULT_ARM_REACH.length);
});

// A frame of the engine's state: the right paw on `key`, the left on the mouse at `mouse`.
const armFrame = ({ key = null, mouse = null, mousing = false, thinking = false, press = false } = {}) => ({
  dt: 0.016, sleep: 0, privacy: 0, peek: 0, lookX: 0, lookY: 0, thinking, mouseActive: mousing, buttons: new Set(press ? ['left'] : []),
  paws: { left: { mode: 'mouse', world: mouse, down: false }, right: key ? { mode: 'key', world: key, down: true } : { mode: 'rest', world: null, down: false } },
});

test('an imported humanoid reaches its key with one hand and the mouse with the other, takes its chin when thinking; one without arm chains keeps its pose', async () => {
  const a = new PlazaGlb3DAdapter(engine(), { assetId: 'arms', dataUrl: dataUrl(await humanoid({ limbs: true, meshoptEncode: true })) });
  a.setVisible(true); await a.preload();
  assert.equal(a.ready, true, a.refusal);
  assert.deepEqual(a.debugState().chains, { left: 'UpperArm_R', right: 'UpperArm_L' }, 'the figure\'s own right arm hangs on the viewer\'s left');
  const run = (frame, n = 60) => { for (let i = 0; i < n; i += 1) a.update(frame); return a.debugState().hands; };
  const rest = run(armFrame(), 5);
  const key = new THREE.Vector3(0.3, 0.12, 1.0);
  a.onKeyDown(key, 'right');
  let hands = run(armFrame({ key }));
  assert.ok(dist(hands.right.at, key.toArray()) < 0.05 && hands.right.weight > 0.99, `the typing hand on its key: ${JSON.stringify(hands.right)}`);
  assert.equal(hands.left.weight, 0, 'the other arm is left alone');
  // The mouse lies beyond the arm: the hand goes 94 % of the way along the line to it.
  const mouse = new THREE.Vector3(-2.6, 0.1, 1.4);
  hands = run(armFrame({ mouse, mousing: true }));
  const arm = a.arms.left; const shoulder = a.local(arm.upper.getWorldPosition(new THREE.Vector3())).toArray();
  assert.equal(arm.clamped, true);
  assert.ok(close(dist(hands.left.at, shoulder), 0.94 * arm.length, 0.03), `${dist(hands.left.at, shoulder)} vs ${0.94 * arm.length}`);
  const toMouse = a.local(mouse.clone()).toArray().map((v, i) => v - shoulder[i]); const toHand = hands.left.at.map((v, i) => v - shoulder[i]);
  assert.ok(dot3(toMouse, toHand) / Math.hypot(...toMouse) / Math.hypot(...toHand) > 0.995, 'reaching along the line to the mouse');
  assert.ok(a.holder.position.x < -0.1, `the body slides toward the mouse: ${a.holder.position.x}`);
  // Thinking: the right hand by the chin, the elbow below it and in front.
  hands = run(armFrame({ thinking: true }), 120);
  const head = a.local(a.head.getWorldPosition(new THREE.Vector3())).toArray();
  assert.ok(dist(hands.right.at, reach.chinPoint(head, 1)) < 0.06, `hand at the chin: ${hands.right.at} vs ${reach.chinPoint(head, 1)}`);
  assert.ok(hands.left.weight < 0.01, 'the mouse hand let go');
  // Nothing to do: both weights fall back and the arms rest.
  hands = run(armFrame(), 120);
  assert.ok(dist(hands.right.at, rest.right.at) < 0.04 && dist(hands.left.at, rest.left.at) < 0.04 && hands.right.weight < 0.01, JSON.stringify(hands));

  const box = new PlazaGlb3DAdapter(engine(), { assetId: 'box', dataUrl: dataUrl(await boxFigure()) });
  box.setVisible(true); await box.preload();
  box.onKeyDown(key, 'right');
  for (let i = 0; i < 30; i += 1) assert.equal(box.update(armFrame({ key, mouse, mousing: true, thinking: true })), true);
  assert.deepEqual([box.debugState().chains, box.debugState().hands.left, box.debugState().hands.right], [{ left: null, right: null }, null, null]);
});

test('a procedural character turns its mouse arm toward the mouse (at most 1.05, pressing further) and stretches it, swings a typing arm toward its key, lifts a hand to the chin', async () => {
  const prims = [
    { shape: 'roundedBox', mount: 'body', pos: [0, 0.6, 0], scale: [0.9, 1.1, 0.6] },
    { shape: 'sphere', mount: 'head', pos: [0, 1.45, 0.05], scale: [0.42, 0.36, 0.38] },
    { shape: 'capsule', mount: 'leftArm', from: [-0.45, 0.9, 0.1], to: [-0.6, 0.5, 0.5], radius: 0.08 },
    { shape: 'capsule', mount: 'rightArm', from: [0.45, 0.9, 0.1], to: [0.6, 0.5, 0.5], radius: 0.08 },
  ];
  const a = new PlazaProcedural3DAdapter(engine(), { primitives: prims });
  a.setVisible(true); await a.preload();
  const run = (frame, n = 90) => { for (let i = 0; i < n; i += 1) a.update(frame); return a.armTips(); };
  const rest = run(armFrame());
  const restLen = a.reach.leftArm.length;
  // The arm's tip from its pivot, in the body's own space (the body leans and slides meanwhile).
  const fromPivot = (tip) => a.mounts.body.worldToLocal(a.group.localToWorld(tip.clone())).sub(a.mounts.leftArm.position);
  const restDir = fromPivot(rest.left);
  const turned = (tip) => fromPivot(tip).angleTo(restDir);
  // [label, mouse, press, the turn, the stretch]
  const rows = [
    ['near, in front', new THREE.Vector3(-0.55, 0.3, 0.62), false, null, null],
    ['far out to the side', new THREE.Vector3(-3, 0.6, 0.2), false, 1.05, 1.24],
    ['far, pressing', new THREE.Vector3(-3, 0.6, 0.2), true, 1.05 + 0.14, 1.24],
  ];
  for (const [label, mouse, press, turn, stretch] of rows) {
    const tips = run(armFrame({ mouse, mousing: true, press }));
    const len = fromPivot(tips.left).length() / restLen;
    if (turn != null) assert.ok(Math.abs(turned(tips.left) - turn) < 0.06, `${label}: turned ${turned(tips.left)}`);
    if (stretch != null) assert.ok(Math.abs(len - stretch) < 0.02, `${label}: stretch ${len}`);
    else assert.ok(len >= 0.94 - 1e-3 && len <= 1.24 + 1e-3 && tips.left.distanceTo(a.local(mouse)) < rest.left.distanceTo(a.local(mouse)) - 0.05, `${label}: ${len}`);
    run(armFrame(), 90);
  }
  // A key far to the viewer's right swings the typing arm right, one on the left swings it left.
  for (const [x, sign] of [[1.2, 1], [-0.4, -1]]) {
    const key = new THREE.Vector3(x, 0.1, 1.0);
    a.onKeyDown(key, 'right');
    const tips = run(armFrame({ key }), 20);
    assert.ok(Math.sign(tips.right.x - rest.right.x) === sign, `key at ${x}: tip ${tips.right.x} from ${rest.right.x}`);
    run(armFrame(), 60);
  }
  const chin = new THREE.Vector3(...reach.chinPoint(a.pivots.head, 1));
  const thinking = run(armFrame({ thinking: true }), 150);
  assert.ok(thinking.right.distanceTo(chin) < rest.right.distanceTo(chin) - 0.15 && thinking.right.y > rest.right.y + 0.1, `up to the chin: ${thinking.right.toArray()}`);
});
