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
