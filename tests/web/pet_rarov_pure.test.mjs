// The rarov character without a page: its generated assets (the same bytes on every run, the
// model valid and carrying its rig), the rig's refusal of a model without arm chains, the desk
// calibration and the laugh's timing, mouth and sound.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { editGlb } from './fixtures/glb_fixtures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../../web');
const require = createRequire(path.join(web, 'package.json'));
const validator = require('gltf-validator');
const { GLTFLoader } = await import(path.join(web, 'node_modules/three/examples/jsm/loaders/GLTFLoader.js'));
const { rarovFiles, sha256 } = await import(path.join(web, 'render-rarov.mjs'));
const rig = await import(path.join(web, 'src/cat3d/rarovRig.js'));
const { parseWav } = await import(path.join(web, 'src/pet/sound.js'));
const { RAROV_DIR, RAROV_FILES, RAROV_MORPHS, resolveRarovRig } = rig;

const files = await rarovFiles();
const glb = files.get(RAROV_DIR + RAROV_FILES.model);
const parse = (bytes) => new Promise((ok, fail) => {
  const ab = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  new GLTFLoader().parse(ab, '', ok, fail);
});

test('the generators make the committed bytes, twice the same', async () => {
  const committed = JSON.parse(fs.readFileSync(path.join(web, 'src/cat3d/rarov-assets.json'), 'utf8'));
  const again = await rarovFiles();
  assert.deepEqual([...files.keys()].sort(), Object.keys(committed).sort());
  for (const [name, bytes] of files) {
    assert.equal(sha256(bytes), committed[name], `${name} differs from its committed hash`);
    assert.ok(bytes.equals(again.get(name)), `${name} differs between two runs`);
  }
});

test('rarov.glb passes the validator and carries the bones, both viewer arm chains, the morphs and the contact nodes', async () => {
  const report = await validator.validateBytes(new Uint8Array(glb));
  assert.equal(report.issues.numErrors, 0, JSON.stringify(report.issues.messages.filter((m) => m.severity === 0)));
  assert.equal(report.info.hasSkins, true);
  assert.equal(report.info.hasMorphTargets, true);
  const gltf = await parse(glb);
  const r = resolveRarovRig(gltf.scene);
  for (const b of ['hips', 'spine', 'chest', 'neck', 'head']) assert.ok(r.bones[b]?.isBone, b);
  assert.equal(r.bones.legs.flat().length, 6);
  assert.deepEqual([r.arms.left.upper.name, r.arms.right.upper.name], ['UpperArm_R', 'UpperArm_L'], 'the viewer\'s left is the figure\'s right');
  for (const side of ['left', 'right']) {
    const a = r.arms[side];
    assert.ok(a.finger.parent === a.hand && a.palm.parent === a.hand, `${side} contacts hang on the hand`);
    // The fingertip lies in front of the palm, both ahead of the body.
    assert.ok(a.finger.getWorldPosition(a.finger.position.clone()).z > a.palm.getWorldPosition(a.palm.position.clone()).z);
  }
  assert.deepEqual(Object.keys(r.morphMesh.morphTargetDictionary), [...RAROV_MORPHS]);
  assert.ok(r.morphMesh.isSkinnedMesh && r.morphMesh.skeleton.bones.length >= 20);
  assert.ok(r.mouth, 'the mouth hangs on the jaw');
  for (const side of ['Left', 'Right']) {
    const pts = JSON.parse(files.get(RAROV_DIR + RAROV_FILES[`iris${side}`]).toString());
    assert.ok(pts.length >= 12 && pts.every((p) => p.length === 3 && Math.abs(p[1] - 1.9) < 0.2), `${side} iris outline around height 1.9`);
  }
});

test('a model without one viewer arm chain is refused by name', async () => {
  const rows = [
    ['the right chain renamed', (j) => { for (const n of j.nodes) if (n.name === 'UpperArm_R') n.name = 'Arm'; }, /Missing viewer arm chains in Rarov GLB$/],
    ['no contact nodes on one hand', (j) => { for (const n of j.nodes) if (n.name === 'FingerContact_L') n.name = 'Nub'; }, /Missing viewer arm chains in Rarov GLB$/],
    ['no morph names', (j) => { for (const m of j.meshes) delete m.extras; }, /morph targets/],
    ['no head', (j) => { for (const n of j.nodes) if (n.name === 'Head') n.name = 'Top'; }, /lacks the bone Head/],
  ];
  for (const [label, edit, reason] of rows) {
    const gltf = await parse(editGlb(glb, edit));
    assert.throws(() => resolveRarovRig(gltf.scene), reason, label);
  }
});

test('desk calibration: board under the fingers, mouse under the palm and left of the board', () => {
  const base = { scale: 1.38, origin: 0, keys: { f: [-0.1, 0.4, 0.6], j: [0.1, 0.4, 0.6], c: [-0.15, 0.4, 0.7] },
    fingerRest: [0.5, 0.55, 0.5], palmRest: [-0.7, 0.5, 0.4], boardLeft: -0.8, keyCHeight: 0.04 };
  const rows = [
    // The mouse far enough left already: only the palm rule moves it.
    [{ mouseTop: [-1.4, 0.1, 0.5], palmRest: [-1.0, 0.5, 0.4] }, { board: [0.024 * 1.38, 0, 0.5 + 0.207 * 1.38 - 0.7], mouse: [0.4, 0, 0.4 + 0.053 * 1.38 - 0.065 - 0.5], deskHeight: 0.51 }],
    // Under the palm it would touch the board: pushed to 0.1 left of its left edge.
    [{ mouseTop: [-0.9, 0.1, 0.5], palmRest: [-0.6, 0.5, 0.4] }, { board: [0.024 * 1.38, 0, 0.5 + 0.207 * 1.38 - 0.7], mouse: [(-0.8 + 0.024 * 1.38 - 0.1) + 0.9, 0, 0.4 + 0.053 * 1.38 - 0.065 - 0.5], deskHeight: 0.51 }],
  ];
  for (const [over, want] of rows) {
    const got = rig.calibrateDesk({ ...base, ...over });
    for (const k of ['board', 'mouse']) got[k].forEach((v, i) => assert.ok(Math.abs(v - want[k][i]) < 1e-9, `${k}[${i}] ${v} vs ${want[k][i]}`));
    assert.ok(Math.abs(got.deskHeight - want.deskHeight) < 1e-9);
  }
  const keys = (...l) => l.map(([id, vk]) => ({ id, vkCodes: vk == null ? [] : [vk] }));
  assert.equal(rig.homeKeyId(keys(['q', 81], ['a', 65], ['f', 70])), 'a');
  assert.equal(rig.homeKeyId(keys(['q', 81], ['f', 70])), 'f');
  assert.equal(rig.homeKeyId(keys(['q', 81], ['a', null])), 'a');
  for (const [layout, x, mech, shift] of [['65', -1.2, true, 1.8 * -0.04], ['65', -1.1, true, 0], ['98', -1.2, true, 0], ['98', -1.4, true, 1.8 * -0.07], ['108', -2, true, 0], ['65', -2, false, 0]]) {
    assert.ok(Math.abs(rig.mouseLimitShift(layout, x, mech) - shift) < 1e-9, `${layout} ${x}`);
  }
  assert.equal(rig.leanToward(0, 0.5), 0.1);
  assert.equal(rig.leanToward(0.3, 5), 0.3);
  assert.ok(Math.abs(rig.leanToward(-0.3, -5) + 0.3) < 1e-12);
});

test('laugh: the loudness curve read at the playback position, the jaw mapping, the smile bursts, the hands', () => {
  const { LAUGH_CURVE, laughLoudness, jawFromLoudness, followJaw, laughSmile, laughHandTravel, stanceWeight } = rig;
  assert.equal(LAUGH_CURVE.length, 45);
  assert.equal(laughLoudness(0), 0.13);
  assert.ok(Math.abs(laughLoudness(0.02) - 0.19) < 1e-12, 'halfway between the first two samples');
  assert.ok(Math.abs(laughLoudness(0.44) - 0.34) < 1e-12);
  assert.equal(laughLoudness(2), 0);
  for (const [v, jaw] of [[0.05, 0], [0.075, 0], [0.205, 0.5], [0.335, 1], [0.5, 1]]) assert.ok(Math.abs(jawFromLoudness(v) - jaw) < 1e-12, `${v}`);
  // Opening is faster than closing.
  assert.ok(followJaw(0, 1, 0.016) - 0 > 1 - followJaw(1, 0, 0.016));
  assert.ok(Math.abs(followJaw(0, 1, 0.016) - (1 - Math.exp(-40 * 0.016))) < 1e-12);
  for (const [t, s] of [[0, 0], [0.4, 1], [0.95, 0], [1.3, 1], [1.8, 0]]) assert.ok(Math.abs(laughSmile(t) - s) < 1e-9, `smile at ${t}`);
  for (const [t, stance, v] of [[0, false, 0], [0.46, false, 1], [1.2, false, 1], [1.8, false, 0], [1.5, true, 1], [1.5, false, 1 - rig.smoothstep(1.38, 1.8, 1.5)]]) {
    assert.ok(Math.abs(laughHandTravel(t, stance) - v) < 1e-9, `hands at ${t} ${stance}`);
  }
  for (const [t, w] of [[0.1, 0], [1, 1], [3.8, 1], [4.74, 0]]) assert.ok(Math.abs(stanceWeight(t) - w) < 1e-9, `stance at ${t}`);
  assert.deepEqual(rig.accessoryScales(0.2, 0.1), { headTop: 0.48, face: 0.52 });
  assert.deepEqual(rig.accessoryScales(0.9, 0.9), { headTop: 0.72, face: 0.74 });
});

test('the laugh sound is a WAV whose loudness follows the same curve', () => {
  const pcm = parseWav(files.get('media/sfx/rarov-laugh.wav'));
  assert.equal(pcm.rate, 44100);
  assert.ok(Math.abs(pcm.data.length / pcm.rate - 1.8) < 0.01);
  const win = Math.round(0.04 * pcm.rate);
  const rms = rig.LAUGH_CURVE.map((_, i) => {
    let s = 0; for (let k = i * win; k < Math.min(pcm.data.length, (i + 1) * win); k += 1) s += pcm.data[k] ** 2;
    return Math.sqrt(s / win);
  });
  // Correlation of the windows' loudness with the curve.
  const mean = (a) => a.reduce((x, y) => x + y, 0) / a.length;
  const ma = mean(rms); const mb = mean(rig.LAUGH_CURVE);
  let num = 0; let da = 0; let db = 0;
  rms.forEach((v, i) => { const b = rig.LAUGH_CURVE[i]; num += (v - ma) * (b - mb); da += (v - ma) ** 2; db += (b - mb) ** 2; });
  assert.ok(num / Math.sqrt(da * db) > 0.6, `correlation ${num / Math.sqrt(da * db)}`);
  assert.ok(rms.at(-1) < rms[11] / 3, 'it fades out');
});

test('fishing: the body\'s targets, jaw, smile and eyes by the line\'s phase; breathing and blinking', () => {
  const { fishingPose, fishingBreathRate, fishingBlinkGap } = rig;
  const near = (a, b) => Math.abs(a - b) < 1e-9;
  // [inputs, body [pitch, yaw, roll], jaw, smile, eyes closed]
  const rows = [
    [{ phase: 'waiting', privacy: true }, [0.14, 0, 0], 0, 0, 0],
    [{ phase: 'charging', power: 0.5 }, [-0.18 - 0.14, -0.07, -0.04], 0, 0, 0],
    [{ phase: 'casting', t: 0 }, [0, 0, 0], 0, 0, 0],
    [{ phase: 'casting', t: 1 / 4.8 }, [0.32, 0.16, 0.07], 0, 0, 0],
    [{ phase: 'casting', t: 2 }, [0, 0, 0], 0, 0, 0],
    [{ phase: 'waiting', breath: 0.01, sway: -0.02 }, [0.07, 0.03, -0.02], 0, 0, 0],
    [{ phase: 'bite', struggle: 0.03 }, [-0.05, 0.1, 0.03], 0.32, 0, 0],
    [{ phase: 'reeling', onFish: true, struggle: 0.01, spin: 0.02 }, [-0.23, -0.06, -0.1], 0.18, 0, 0],
    [{ phase: 'reeling', onFish: false }, [0.16, -0.08, 0.11], 0.05, 0, 0],
    [{ phase: 'auto', onFish: false }, [0.16, -0.08, 0.11], 0.05, 0, 0],
    [{ phase: 'caught', celebrate: 0 }, [-0.12, 0, 0], 0.71, 1, 0],
    [{ phase: 'caught', celebrate: Math.PI / 2 }, [-0.04, 0.1 * Math.sin(Math.PI / 4), 0.12], 0.86, 1, 0],
    [{ phase: 'caught', celebrate: -Math.PI / 2 }, [-0.2, -0.1 * Math.sin(Math.PI / 4), -0.12], 0.56, 1, 0],
    [{ phase: 'escaped' }, [0.2, 0.04, -0.06], 0, 0, 0.48],
    [{ phase: 'idle' }, [0, 0, 0], 0, 0, 0],
  ];
  for (const [input, body, jaw, smile, close] of rows) {
    const p = fishingPose(input);
    const label = JSON.stringify(input);
    p.body.forEach((v, i) => assert.ok(near(v, body[i]), `${label} body[${i}] ${v} vs ${body[i]}`));
    assert.ok(near(p.jaw, jaw) && p.smile === smile && p.close === close, `${label}: ${JSON.stringify(p)}`);
  }
  assert.deepEqual(['waiting', 'reeling', 'auto', 'caught', 'bite'].map(fishingBreathRate), [1.75, 3.8, 3.8, 4.4, 1.75]);
  assert.deepEqual([0, 0.5, 1, 7].map(fishingBlinkGap), [3.4, 5.1, 6.8, 6.8]);
});

// The real model in a scene of its own, as the engine holds it: fishing and knitting move its hands.
test('rarov fishing: smaller on the pier, palms on the crank and the rod, round the catch with a laugh; knitting: palms on the needles, the desk put away', async () => {
  const THREE = await import(path.join(web, 'node_modules/three/build/three.module.js'));
  const { RarovCharacter3D } = await import(path.join(web, 'src/cat3d/rarov3d.js'));
  const hidden = []; const voices = [];
  // The engine's side as the character uses it: a desk without keys and the mouse in its place.
  const desk = { hideFor: (why, on) => hidden.push([why, on]), keys: [], getKeyById: () => null, getLayoutId: () => '65',
    mouseTopWorld: () => new THREE.Vector3(-1.16, 0.1, 0.62), group: { scale: { x: 0.54 } } };
  const engine = { scene: new THREE.Scene(), camera: new THREE.PerspectiveCamera(), desk,
    sound: { getExternalSfxVolume: () => 0.5, playVoice: (name, gain) => { voices.push([name, gain]); return { stop() {}, position: () => 0 }; } } };
  const ch = new RarovCharacter3D(engine);
  engine.scene.add(ch.group);
  const gltf = await parse(glb);
  const tex = () => new THREE.Texture();
  ch.build(gltf.scene, { iris: tex(), bed: tex(), depth: tex(), normals: tex(), wrist: tex(), left: null, right: null });
  ch.ready = true; ch.visible = true;
  const frame = (extra = {}) => ({ dt: 0.016, peek: 0, privacy: 0, sleep: 0, blink: 0, lookX: 0, lookY: 0, buttons: new Set(),
    paws: { left: { mode: 'mouse', world: null }, right: { mode: 'rest', world: null } }, ...extra });
  const V = (...a) => new THREE.Vector3(...a);
  const palms = () => ['left', 'right'].map((s) => ch.rig.arms[s].palm.getWorldPosition(V()));
  const { base: rodBase, tip: rodTip, hold: held } = ch.fishingRod();
  const fish = (phase, extra = {}) => ({ phase, t: 1, power: 0.6, onFish: false, rodBase, rodTip, catchAt: null, privacy: false, ...extra });
  const run = (state, n, f = frame()) => { for (let i = 0; i < n; i += 1) { ch.updateFishingPose(state); ch.update(f); } };
  run(null, 10);
  const rest = palms();
  run(fish('waiting'), 90);
  const st = ch.debugState();
  assert.deepEqual([st.fishing.phase, st.fishing.scale], ['waiting', 1.04]);
  const [l, r] = palms();
  const grip = rodBase.clone().lerp(rodTip, 0.22); const crank = rodBase.clone().lerp(rodTip, 0.07).add(V(-0.07, 0, 0));
  assert.ok(r.distanceTo(grip) < 0.12, `the right palm on the rod: ${r.distanceTo(grip).toFixed(3)} (at rest ${rest[1].distanceTo(grip).toFixed(3)})`);
  assert.ok(l.distanceTo(crank) < 0.15, `the left palm on the crank: ${l.distanceTo(crank).toFixed(3)} (at rest ${rest[0].distanceTo(crank).toFixed(3)})`);
  assert.ok(st.fishing.body.every((v, i) => Math.abs(v - [0.06, 0.05, 0][i]) < 0.04), `waiting: ${st.fishing.body}`);
  // Reeling the crank goes round; a bite leans back and opens the mouth.
  run(fish('reeling'), 5); const a = palms()[0]; run(fish('reeling'), 12); const b = palms()[0];
  assert.ok(a.distanceTo(b) > 0.02, 'the crank turns while reeling');
  run(fish('bite'), 60);
  assert.ok(ch.jaw > 0.25 && ch.debugState().fishing.body[0] < 0, JSON.stringify(ch.debugState().fishing));
  // Landed: both palms round the catch, the laugh at 0.52 of the effect volume, once.
  run(fish('caught', { catchAt: held }), 60);
  const [cl, cr] = palms();
  assert.ok(cl.distanceTo(held) < 0.2 && cr.distanceTo(held) < 0.2 && cl.x < cr.x, `palms round the catch: ${cl.toArray()} ${cr.toArray()}`);
  assert.deepEqual(voices, [['rarov-laugh', 0.52 * 0.5]]);
  assert.ok(ch.smile > 0.9);
  run(fish('escaped'), 30);
  // A tap while fishing does not laugh.
  ch.onTapZone('head', frame());
  assert.equal(ch.isLaughing(), false);
  run(null, 5);
  assert.deepEqual([ch.debugState().fishing, ch.model.scale.x], [null, 1.38]);

  // Knitting at the cat's needle grips.
  const grips = [V(-0.17, 0.74, 0.62), V(0.17, 0.74, 0.62)];
  const knit = (amount) => frame({ knit: { amount, phase: 1 }, paws: { left: { mode: 'knit', world: grips[0] }, right: { mode: 'knit', world: grips[1] } } });
  for (let i = 0; i < 60; i += 1) ch.update(knit(1));
  const k = palms();
  assert.equal(ch.debugState().knitting, true);
  assert.ok(k[0].distanceTo(grips[0]) < 0.1 && k[1].distanceTo(grips[1]) < 0.1, `palms on the needles: ${k.map((p) => p.toArray())}`);
  assert.deepEqual(hidden, [['knitting', true]]);
  for (let i = 0; i < 5; i += 1) ch.update(knit(0));
  assert.deepEqual([ch.debugState().knitting, hidden.at(-1)], [false, ['knitting', false]]);
  // A laugh holds the hands: no knitting meanwhile.
  ch.onTapZone('head', frame());
  for (let i = 0; i < 5; i += 1) ch.update(knit(1));
  assert.equal(ch.debugState().knitting, false);
});
