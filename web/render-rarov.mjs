// Builds the rarov character's assets into <out>/media/rarov/ (the rigged model as binary glTF,
// its four eye textures and the wrist paint as PNG, the two iris outlines as JSON) and its laugh
// into <out>/media/sfx/rarov-laugh.wav. Run by the page build; also usable alone:
// node render-rarov.mjs <out>. Shapes and sums only, no randomness: the same tree makes the same
// bytes (web/src/cat3d/rarov-assets.json holds their hashes). With a cache folder, files made by
// the same sources are copied from there.
import fs from 'node:fs';
import path from 'node:path';
import { createHash } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import * as THREE from 'three';
import { mergeGeometries } from 'three/examples/jsm/utils/BufferGeometryUtils.js';
import { GLTFExporter } from 'three/examples/jsm/exporters/GLTFExporter.js';
import UPNG from 'upng-js';
import { RAROV_DIR, RAROV_FILES, RAROV_LAUGH_FILE, RAROV_BONES, RAROV_CONTACTS, RAROV_MORPHS, RAROV_MOUTH, LAUGH_CURVE, laughLoudness, LAUGH_STEP } from './src/cat3d/rarovRig.js';
import { renderLaugh, encodeWav } from './src/pet/sounds/synthCore.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const SOURCES = ['render-rarov.mjs', 'src/cat3d/rarovRig.js', 'src/pet/sounds/synthCore.js', 'node_modules/three/package.json'];

// The exporter hands its bytes over through FileReader, which node does not have.
class BlobReader {
  readAsArrayBuffer(blob) { blob.arrayBuffer().then((b) => { this.result = b; this.onloadend?.(); }); }
  readAsDataURL(blob) { blob.arrayBuffer().then((b) => { this.result = `data:${blob.type};base64,${Buffer.from(b).toString('base64')}`; this.onloadend?.(); }); }
}

// ----- the figure -----

const YELLOW = '#f8df49'; const BELLY = '#fff4b8'; const CHEEK = '#ff9fb2'; const PAW = '#fbe87a'; const TOE = '#f2cf3a';

// Bones: name, parent, position in model space (rest pose; the figure faces +z).
const SKELETON = [
  ['Hips', null, [0, 0.62, 0]], ['Spine', 'Hips', [0, 0.82, 0]], ['Chest', 'Spine', [0, 1.12, 0]],
  ['Neck', 'Chest', [0, 1.38, 0]], ['Head', 'Neck', [0, 1.5, 0]], ['Jaw', 'Head', [0, 1.55, 0.5]],
  ...[1, -1].flatMap((s) => {
    const n = s > 0 ? 'L' : 'R';
    return [
      [`UpperLeg_${n}`, 'Hips', [0.2 * s, 0.58, 0]], [`LowerLeg_${n}`, `UpperLeg_${n}`, [0.22 * s, 0.32, 0.04]], [`Foot_${n}`, `LowerLeg_${n}`, [0.22 * s, 0.08, 0.08]],
      [`Shoulder_${n}`, 'Chest', [0.3 * s, 1.26, 0]], [`UpperArm_${n}`, `Shoulder_${n}`, [0.42 * s, 1.22, 0]],
      [`LowerArm_${n}`, `UpperArm_${n}`, [0.5 * s, 0.93, 0.1]], [`Hand_${n}`, `LowerArm_${n}`, [0.46 * s, 0.87, 0.38]],
    ];
  }),
];
// Contact nodes under each hand: the fingertip and the palm at rest.
const CONTACTS = (s) => ({ finger: [0.46 * s, 0.83, 0.52], palm: [0.46 * s, 0.83, 0.42] });

// One part: a geometry in model space, bound wholly to one bone, painted one colour, tagged for
// the morph targets.
function part(geometry, bone, color, tag = null) { return { geometry, bone, color, tag }; }
function ellipsoid(c, r, seg = 20) {
  const g = new THREE.SphereGeometry(1, seg, Math.round(seg * 0.75));
  g.scale(...r); g.translate(...c);
  return g;
}
function limb(a, b, radius, seg = 14) {
  const A = new THREE.Vector3(...a); const B = new THREE.Vector3(...b);
  const len = A.distanceTo(B);
  const g = new THREE.CapsuleGeometry(radius, len, 4, seg);
  const q = new THREE.Quaternion().setFromUnitVectors(new THREE.Vector3(0, 1, 0), B.clone().sub(A).normalize());
  g.applyQuaternion(q);
  const mid = A.clone().add(B).multiplyScalar(0.5);
  g.translate(mid.x, mid.y, mid.z);
  return g;
}

function figureParts() {
  const parts = [
    part(ellipsoid([0, 0.9, 0], [0.5, 0.56, 0.45]), 'Spine', YELLOW),
    part(ellipsoid([0, 0.84, 0.24], [0.36, 0.4, 0.24]), 'Spine', BELLY),
    part(ellipsoid([0, 1.72, 0.02], [0.56, 0.44, 0.48], 26), 'Head', YELLOW),
    part(ellipsoid([0, 1.58, 0.16], [0.44, 0.24, 0.34]), 'Head', BELLY),
  ];
  for (const s of [1, -1]) {
    const n = s > 0 ? 'L' : 'R';
    parts.push(
      // The eye bulges on top of the head and the cheeks.
      part(ellipsoid([0.2 * s, 1.9, 0.3], [0.165, 0.165, 0.165]), 'Head', YELLOW),
      part(ellipsoid([0.36 * s, 1.64, 0.34], [0.085, 0.05, 0.03]), 'Head', CHEEK),
      // Legs and feet.
      part(limb([0.2 * s, 0.6, 0], [0.22 * s, 0.32, 0.04], 0.13), `UpperLeg_${n}`, YELLOW),
      part(limb([0.22 * s, 0.32, 0.04], [0.22 * s, 0.1, 0.08], 0.11), `LowerLeg_${n}`, YELLOW),
      part(ellipsoid([0.23 * s, 0.06, 0.14], [0.13, 0.065, 0.18]), `Foot_${n}`, PAW),
      // Arms, hands and three fingers.
      part(limb([0.38 * s, 1.24, 0], [0.5 * s, 0.93, 0.1], 0.09), `UpperArm_${n}`, YELLOW, `arm${n}:upper`),
      part(ellipsoid([0.5 * s, 0.93, 0.1], [0.085, 0.085, 0.085], 14), `LowerArm_${n}`, YELLOW, `arm${n}:lower`),
      part(limb([0.5 * s, 0.93, 0.1], [0.46 * s, 0.87, 0.38], 0.078), `LowerArm_${n}`, YELLOW, `arm${n}:lower`),
      part(ellipsoid([0.46 * s, 0.86, 0.43], [0.095, 0.06, 0.1], 18), `Hand_${n}`, PAW, `arm${n}:hand`),
      ...[-1, 0, 1].map((f) => part(ellipsoid([(0.46 + 0.05 * f) * s, 0.85, 0.515 - 0.012 * Math.abs(f)], [0.026, 0.024, 0.03], 10), `Hand_${n}`, TOE, `arm${n}:hand`)),
    );
  }
  return parts;
}

// Morph displacement of one vertex of a tagged part.
function morphDeltas(tag, v) {
  const out = RAROV_MORPHS.map(() => [0, 0, 0]);
  if (!tag) return out;
  const [arm, seg] = tag.split(':'); const s = arm === 'armL' ? 1 : -1;
  // How far along the arm the vertex lies: 0 at the shoulder, 1 at the hand.
  const along = seg === 'hand' ? 1 : seg === 'lower' ? THREE.MathUtils.clamp((v.z - 0.1) / 0.28, 0, 1) * 0.8 + 0.2 : THREE.MathUtils.clamp((1.24 - v.y) / 0.31, 0, 1) * 0.2;
  // Palm stance: the palms pressed to the belly.
  out[0] = [(0.2 - 0.46) * s * along, 0.01 * along, 0.06 * along];
  // Gathering: the hands drawn together and a little up.
  out[1] = [(0.12 - 0.46) * s * along, 0.08 * along, 0.1 * along];
  // Reaching to far keys, each arm its own target (right = the viewer's right, +x).
  const reach = [0, -0.05 * along, 0.2 * along];
  if (s > 0) out[2] = reach; else out[3] = reach;
  return out;
}

function buildFigure() {
  const scene = new THREE.Scene(); scene.name = 'Rarov';
  const bones = new Map();
  for (const [name, parent, pos] of SKELETON) {
    const b = new THREE.Bone(); b.name = name;
    const p = new THREE.Vector3(...pos);
    if (parent) p.sub(new THREE.Vector3(...SKELETON.find((r) => r[0] === parent)[2]));
    b.position.copy(p);
    bones.set(name, b);
    if (parent) bones.get(parent).add(b);
  }
  for (const s of [1, -1]) {
    const n = s > 0 ? 'L' : 'R';
    const hand = bones.get(`Hand_${n}`); const handPos = SKELETON.find((r) => r[0] === `Hand_${n}`)[2];
    for (const [kind, at] of Object.entries(CONTACTS(s))) {
      const o = new THREE.Object3D(); o.name = `${RAROV_CONTACTS[kind]}_${n}`;
      o.position.set(at[0] - handPos[0], at[1] - handPos[1], at[2] - handPos[2]);
      hand.add(o);
    }
  }
  const names = SKELETON.map((r) => r[0]);
  const parts = figureParts();
  const geos = parts.map((p) => {
    const g = p.geometry;
    const n = g.attributes.position.count;
    const col = new THREE.Color(p.color).convertSRGBToLinear();
    const colors = new Float32Array(n * 3); const idx = new Uint16Array(n * 4); const w = new Float32Array(n * 4);
    const morphs = RAROV_MORPHS.map(() => new Float32Array(n * 3));
    const v = new THREE.Vector3();
    for (let i = 0; i < n; i += 1) {
      colors.set([col.r, col.g, col.b], i * 3);
      idx[i * 4] = names.indexOf(p.bone); w[i * 4] = 1;
      v.fromBufferAttribute(g.attributes.position, i);
      morphDeltas(p.tag, v).forEach((d, k) => morphs[k].set(d, i * 3));
    }
    g.setAttribute('color', new THREE.BufferAttribute(colors, 3));
    g.setAttribute('skinIndex', new THREE.Uint16BufferAttribute(idx, 4));
    g.setAttribute('skinWeight', new THREE.BufferAttribute(w, 4));
    g.morphAttributes.position = morphs.map((m, k) => { const a = new THREE.BufferAttribute(m, 3); a.name = RAROV_MORPHS[k]; return a; });
    g.morphTargetsRelative = true;
    return g;
  });
  const body = mergeGeometries(geos, false);
  body.morphTargetsRelative = true;
  body.morphAttributes.position.forEach((a, k) => { a.name = RAROV_MORPHS[k]; });
  body.computeBoundingSphere();
  const material = new THREE.MeshStandardMaterial({ vertexColors: true, roughness: 0.78, metalness: 0, name: 'RarovSkin' });
  body.deleteAttribute('uv');
  const mesh = new THREE.SkinnedMesh(body, material); mesh.name = 'RarovBody';
  mesh.updateMorphTargets();
  const hips = bones.get('Hips');
  scene.add(hips, mesh);
  scene.updateMatrixWorld(true);
  mesh.bind(new THREE.Skeleton(names.map((n) => bones.get(n))));
  // The mouth: a dark opening on the jaw, scaled open by the character.
  const mouth = new THREE.Mesh(ellipsoid([0, 0, 0], [0.1, 0.045, 0.03], 16), new THREE.MeshStandardMaterial({ color: 0x6e2a30, roughness: 0.9, metalness: 0, name: 'RarovMouth' }));
  mouth.name = RAROV_MOUTH;
  bones.get('Jaw').add(mouth);
  return scene;
}

export function exportRarovGlb() {
  const scene = buildFigure();
  const prev = globalThis.FileReader;
  globalThis.FileReader = BlobReader;
  return new GLTFExporter().parseAsync(scene, { binary: true }).then((buf) => Buffer.from(buf)).finally(() => { globalThis.FileReader = prev; });
}

// ----- textures -----

function png(w, h, pixel) {
  const rgba = new Uint8Array(w * h * 4);
  for (let y = 0; y < h; y += 1) for (let x = 0; x < w; x += 1) {
    const [r, g, b, a] = pixel((x + 0.5) / w * 2 - 1, (y + 0.5) / h * 2 - 1);
    rgba.set([r, g, b, a].map((c) => Math.round(THREE.MathUtils.clamp(c, 0, 255))), (y * w + x) * 4);
  }
  return Buffer.from(UPNG.encode([rgba.buffer], w, h, 0));
}
const edge = (d, r, soft = 0.04) => 1 - THREE.MathUtils.smoothstep(d, r - soft, r);

export const TEXTURES = {
  // The iris: a dark pupil in a deep olive ring, with a highlight; transparent outside.
  irisPatch: () => png(128, 128, (x, y) => {
    const d = Math.hypot(x, y);
    const ring = THREE.MathUtils.smoothstep(d, 0.38, 0.9);
    const hl = edge(Math.hypot(x + 0.32, y + 0.34), 0.2, 0.06);
    const base = [28 + 70 * ring, 24 + 52 * ring, 18 + 20 * ring];
    return [...base.map((c) => c + (255 - c) * hl), 255 * edge(d, 1, 0.06)];
  }),
  // The eye layers: white with a cool shade toward the rim.
  irisBed: () => png(128, 128, (x, y) => {
    const d = Math.hypot(x, y); const shade = THREE.MathUtils.smoothstep(d, 0.55, 1);
    return [255 - 40 * shade, 255 - 34 * shade, 255 - 18 * shade, 255 * edge(d, 1, 0.05)];
  }),
  // Depth of the eye's dome: highest in the middle.
  eyeDepth: () => png(64, 64, (x, y) => { const v = 255 * Math.sqrt(Math.max(0, 1 - x * x - y * y)); return [v, v, v, 255]; }),
  // The dome's normals, tangent space.
  domeNormals: () => png(64, 64, (x, y) => {
    const r2 = x * x + y * y; const z = Math.sqrt(Math.max(0, 1 - Math.min(1, r2)));
    const [nx, ny] = r2 > 1 ? [0, 0] : [x, -y];
    const nz = r2 > 1 ? 1 : z;
    return [(nx * 0.5 + 0.5) * 255, (ny * 0.5 + 0.5) * 255, (nz * 0.5 + 0.5) * 255, 255];
  }),
  // The wrist paint of the palm stance: coral bands with cream dots.
  wristPaint: () => png(128, 32, (x, y) => {
    const band = Math.abs(y) < 0.55;
    const dot = edge(Math.hypot(((x * 8 + 9) % 2) - 1, y / 0.35), 0.5, 0.15);
    const base = band ? [255, 122, 98] : [255, 214, 120];
    return [...base.map((c, i) => c + ([255, 246, 220][i] - c) * (band ? dot : 0)), 255];
  }),
};

// The iris outlines in model space: 24 points round each eye bulge's front, around height 1.9.
export function irisOutline(side) {
  const cx = 0.2 * side; const cy = 1.9; const bulge = [0.2 * side, 1.9, 0.3]; const r = 0.165;
  return Array.from({ length: 24 }, (_, i) => {
    const a = (i / 24) * Math.PI * 2;
    const x = cx + 0.11 * Math.cos(a); const y = cy + 0.12 * Math.sin(a);
    const z = bulge[2] + Math.sqrt(Math.max(0, r * r - (x - bulge[0]) ** 2 - (y - bulge[1]) ** 2)) + 0.004;
    return [x, y, z].map((c) => Number(c.toFixed(5)));
  });
}

// The laugh: "ha" syllables, enveloped by the same loudness curve the mouth follows.
export function rarovLaughWav() { return Buffer.from(encodeWav(renderLaugh(laughLoudness, LAUGH_CURVE.length * LAUGH_STEP))); }

// ----- output -----

export async function rarovFiles() {
  const files = new Map();
  files.set(RAROV_DIR + RAROV_FILES.model, await exportRarovGlb());
  for (const key of ['irisPatch', 'irisBed', 'eyeDepth', 'domeNormals', 'wristPaint']) files.set(RAROV_DIR + RAROV_FILES[key], TEXTURES[key]());
  files.set(RAROV_DIR + RAROV_FILES.irisLeft, Buffer.from(`${JSON.stringify(irisOutline(-1))}\n`));
  files.set(RAROV_DIR + RAROV_FILES.irisRight, Buffer.from(`${JSON.stringify(irisOutline(1))}\n`));
  files.set(RAROV_LAUGH_FILE, rarovLaughWav());
  return files;
}

export const sha256 = (b) => createHash('sha256').update(b).digest('hex');

export async function renderRarov(outDir, { cacheDir = null } = {}) {
  let cached = null;
  if (cacheDir) {
    const h = createHash('sha256');
    for (const f of SOURCES) h.update(fs.readFileSync(path.join(here, f)));
    cached = path.join(cacheDir, h.digest('hex').slice(0, 16));
  }
  const names = [RAROV_DIR + RAROV_FILES.model, ...['irisPatch', 'irisBed', 'eyeDepth', 'domeNormals', 'wristPaint', 'irisLeft', 'irisRight'].map((k) => RAROV_DIR + RAROV_FILES[k]), RAROV_LAUGH_FILE];
  let files;
  if (cached && names.every((n) => fs.existsSync(path.join(cached, n)))) {
    files = new Map(names.map((n) => [n, fs.readFileSync(path.join(cached, n))]));
  } else {
    files = await rarovFiles();
    if (cached) {
      fs.rmSync(cacheDir, { recursive: true, force: true });
      for (const [n, b] of files) { fs.mkdirSync(path.dirname(path.join(cached, n)), { recursive: true }); fs.writeFileSync(path.join(cached, n), b); }
    }
  }
  for (const [n, b] of files) { fs.mkdirSync(path.dirname(path.join(outDir, n)), { recursive: true }); fs.writeFileSync(path.join(outDir, n), b); }
  return [...files.keys()];
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const out = process.argv[2];
  if (!out) { console.error('usage: render-rarov.mjs <out>'); process.exit(2); }
  const files = await rarovFiles();
  for (const [n, b] of files) { fs.mkdirSync(path.dirname(path.join(out, n)), { recursive: true }); fs.writeFileSync(path.join(out, n), b); }
  if (process.argv.includes('--hashes')) console.log(JSON.stringify(Object.fromEntries([...files].map(([n, b]) => [n, sha256(b)])), null, 2));
  else console.log(files.size, 'rarov files');
}
