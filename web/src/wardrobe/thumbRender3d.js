// The wardrobe's 3D thumbnails: one hidden 3D engine in embedded mode (its one WebGL context is
// shared by every job of the queue) draws a cat dressed as the pet page dresses it, or a single
// accessory on a stage of its own, into a 300 x 300 picture that the shared capture sets into a
// 160 x 160 square. Loaded on demand; a webview without WebGL gets no 3D stage and the page falls
// back to the 2D pictures.
import * as THREE from 'three';
import { PimbrelEngine3D } from '../cat3d/engine3d.js';
import { isCharacter } from '../cat/catNameTag.js';
import { resolveWorn, customParts3DFor } from '../pet/wornSet.js';
import { AccessoryStage3D, accessoryMeshes, disposeMeshes } from './accessories3d.js';
import { captureSquare } from './thumbCapture.js';

export const STAGE = 300;
// Field of view of the accessory camera (degrees) and the share of the picture an accessory fills.
export const ACCESSORY_FOV = 28;
// Per accessory: the turn that shows its shape (x tilt, y turn, in radians) and its share.
const ACCESSORY_VIEW = {
  'witch-hat': [0.32, 0.5, 0.78], beret: [0.5, 0.4, 0.8], sprout: [0.2, 0.3, 0.74], halo: [0.62, 0, 0.82], 'straw-hat': [0.46, 0.3, 0.82],
  'chef-hat': [0.3, 0.4, 0.76], 'bucket-hat': [0.42, 0.3, 0.8], 'pixel-shades': [0.12, 0.42, 0.82], 'round-glasses': [0.12, 0.42, 0.82],
  'red-bowtie': [0.1, 0.3, 0.8], headset: [0.1, 0.35, 0.78],
};
const DEFAULT_VIEW = [0.3, 0.45, 0.78];

// Waits before capture (ms): model characters, procedural characters, custom pictures.
export const SETTLE_MS = Object.freeze({ model: 420, procedural: 140, pictures: 110, headset: 420 });
// Longest a job waits for what it loads (a character's model, part pictures). A character still
// loading then fails the job (a picture of the stand-in cat is not kept as the character's).
const LOAD_LIMIT_MS = 45000;

let stage = null;
let unavailable = null; // why no 3D stage can be made (once known, no 3D job is tried again)

const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function decoded(url) {
  const img = new Image();
  img.src = url;
  return img.decode().catch(() => {});
}

// The reason 3D thumbnails cannot be drawn here, or null while they can (or were not tried).
export function unavailableReason() { return unavailable; }

function ensureStage() {
  if (stage) {
    if (!stage.engine.isContextLost()) return stage;
    disposeStages();
  }
  if (unavailable) return null;
  const canvas = document.createElement('canvas');
  canvas.width = 1; canvas.height = 1;
  let engine;
  try {
    engine = new PimbrelEngine3D(canvas, { embedded: true });
  } catch (e) {
    unavailable = e?.message ?? String(e);
    console.warn(`[Pimbrel-3D] wardrobe 3D thumbnails unavailable, drawing 2D ones: ${unavailable}`);
    return null;
  }
  engine.showKeyBubbles = false;
  // The jobs draw into targets of their own; the canvas needs no buffer of its size.
  engine.renderer.setPixelRatio(1);
  engine.renderer.setSize(1, 1, false);
  engine.cssW = STAGE; engine.cssH = STAGE;
  engine.desk.group.visible = false;
  engine.accessoryStage = new AccessoryStage3D(engine);
  const camera = new THREE.PerspectiveCamera(24, 1, 0.05, 60);
  const target = new THREE.WebGLRenderTarget(STAGE, STAGE, { colorSpace: THREE.SRGBColorSpace, samples: 4 });
  const accScene = new THREE.Scene();
  const key = new THREE.DirectionalLight(0xffffff, 2.1); key.position.set(1.5, 2.5, 3);
  const fill = new THREE.DirectionalLight(0xdfe8ff, 0.8); fill.position.set(-2, 1, 1.5);
  accScene.add(new THREE.HemisphereLight(0xf4f2ee, 0x4a4640, 1.2), key, fill);
  stage = { canvas, engine, camera, target, accScene, headset: false, drawn: 0 };
  return stage;
}

// Releases the stage and its drawing context (the queue calls it once it has been idle a while,
// and the page when the wardrobe closes).
export function disposeStages() {
  if (!stage) return;
  const s = stage;
  stage = null;
  s.target.dispose();
  try { s.engine.dispose(); } catch { /* the context is gone already */ }
  s.canvas.width = 1; s.canvas.height = 1;
}

// What the tests read: whether a stage is up, how many pictures it drew.
export function stageState() {
  return stage ? { live: true, drawn: stage.drawn, contextLost: stage.engine.isContextLost() } : { live: false, drawn: 0, contextLost: false, unavailable };
}

// The world box of what is drawn under `root`: visible meshes only.
function visibleBox(root) {
  const box = new THREE.Box3();
  const part = new THREE.Box3();
  root.updateWorldMatrix(true, true);
  const visit = (o) => {
    if (!o.visible) return;
    if (o.isMesh && o.geometry) {
      if (!o.geometry.boundingBox) o.geometry.computeBoundingBox();
      part.copy(o.geometry.boundingBox).applyMatrix4(o.matrixWorld);
      box.union(part);
    }
    for (const c of o.children) visit(c);
  };
  visit(root);
  return box;
}

// The camera looking at a box from the front, a little from above and turned, so the box's
// bounding sphere fills `share` of the picture.
function frameBox(camera, box, { fov, share, elevation = 0.2, azimuth = 0.3 }) {
  const sphere = box.getBoundingSphere(new THREE.Sphere());
  const r = Math.max(0.01, sphere.radius);
  const d = r / (share * Math.tan((fov / 2) * Math.PI / 180));
  camera.fov = fov; camera.aspect = 1; camera.near = Math.max(0.01, d - 4 * r); camera.far = d + 4 * r;
  camera.position.set(sphere.center.x + d * Math.cos(elevation) * Math.sin(azimuth), sphere.center.y + d * Math.sin(elevation),
    sphere.center.z + d * Math.cos(elevation) * Math.cos(azimuth));
  camera.lookAt(sphere.center);
  camera.updateProjectionMatrix();
}

// One picture of `scene` through the stage's camera into a 2D canvas (straight alpha).
function draw(s, scene) {
  const r = s.engine.renderer;
  const out = document.createElement('canvas');
  out.width = STAGE; out.height = STAGE;
  try {
    r.setRenderTarget(s.target);
    r.setClearColor(0x000000, 0);
    r.clear();
    r.render(scene, s.camera);
    const raw = new Uint8Array(STAGE * STAGE * 4);
    r.readRenderTargetPixels(s.target, 0, 0, STAGE, STAGE, raw);
    const ctx = out.getContext('2d', { willReadFrequently: true });
    const img = ctx.createImageData(STAGE, STAGE);
    const row = STAGE * 4;
    for (let y = 0; y < STAGE; y += 1) img.data.set(raw.subarray((STAGE - 1 - y) * row, (STAGE - y) * row), y * row);
    const d = img.data;
    // The target holds colours times their coverage at the edges; the picture wants them straight.
    for (let i = 0; i < d.length; i += 4) {
      const a = d[i + 3];
      if (a > 0 && a < 255) { const k = 255 / a; d[i] = Math.min(255, d[i] * k); d[i + 1] = Math.min(255, d[i + 1] * k); d[i + 2] = Math.min(255, d[i + 2] * k); }
    }
    ctx.putImageData(img, 0, 0);
  } finally {
    r.setRenderTarget(null);
  }
  if (s.engine.isContextLost()) throw new Error('WebGL context lost');
  s.drawn += 1;
  return out;
}

// The imported 3D character of an adopted skin, from its assets (as the pet page builds it).
function importedCharacter(imported, assets) {
  const kind = imported?.characterKind;
  if (kind !== 'procedural_3d' && kind !== 'glb_3d') return null;
  const spec = kind === 'procedural_3d' ? assets?.procedural3d : assets?.glb3d;
  return spec && typeof spec === 'object' ? { kind, spec, id: imported.id } : null;
}

async function until(ready, limitMs) {
  const end = performance.now() + limitMs;
  while (!ready() && performance.now() < end) await frame();
}

// job: {skin (the cat record), catId, imported (the adopted skin's entry, if any), active (the
// worn set with its assetSkinId), assets (skin id -> asset record), specs (community id ->
// description)}. Resolves with the picture's data URL; throws when no 3D stage can be made.
export async function renderCatThumbnail3D({ skin, catId = null, imported = null, active = null, assets = {}, specs = {} }) {
  const s = ensureStage();
  if (!s) throw new Error(`no 3D stage: ${unavailable}`);
  const e = s.engine;
  const id = catId ?? skin?.id ?? 'black';
  const assetsOf = (k) => assets?.[k] ?? null;
  const character = importedCharacter(imported, assetsOf(id));
  e.setCatAppearance(id, skin ?? { id, builtin: true });
  e.setImportedCharacter3D(character);
  // The special characters and imported characters wear nothing from the wardrobe.
  const bare = isCharacter(id) || character != null;
  const { worn } = bare ? { worn: { headTop: null, face: null, neck: null, headset: false } }
    : resolveWorn({ catId: id, importedSkin: imported, active, assetsOf, specOf: (k) => specs?.[k] ?? null });
  e.setWornAccessories(worn);
  const headset = !bare && worn.headset === true && !worn.images?.headset;
  const headsetSwitched = headset !== s.headset;
  s.headset = headset;
  e.setHeadphones(headset);
  e.setNameTag({ enabled: false, collarEnabled: false });
  const parts = bare ? null : customParts3DFor(id, imported, assetsOf(id));
  e.setCustomParts3D(parts);

  const pictures = [...Object.values(worn.images ?? {}), ...(worn.sticker ? [worn.sticker.dataUrl] : [])];
  await Promise.all(pictures.map(decoded));
  const model = id === 'rarov' || character?.kind === 'glb_3d';
  const settled = (ch) => ch?.ready === true || ch?.failed === true;
  const characterSettled = () => (id !== 'rarov' || settled(e.rarov)) && (!character || settled(e.plaza));
  const partsSettled = () => { const st = parts ? e.partsStage?.debugState() : null; return !parts || (st != null && st.loading.length === 0); };
  await until(() => characterSettled() && partsSettled(), LOAD_LIMIT_MS);
  if (!characterSettled()) throw new Error('the character is still loading');
  let wait = 0; let frames = 3;
  if (model) wait = SETTLE_MS.model;
  else if (character) wait = SETTLE_MS.procedural;
  else if (parts || pictures.length) wait = SETTLE_MS.pictures;
  if (headsetSwitched) { wait = Math.max(wait, SETTLE_MS.headset); frames = 2; }
  if (wait) await sleep(wait);
  // Awake, eyes open, looking ahead, the springs settled into the resting pose.
  const st = e.state;
  const t = performance.now();
  Object.assign(st, { sleep: 0, blink: 0, blinkStart: -1, act: null, lastInput: t, gaze: { x: 0, y: 0 }, gazeTarget: { x: 0, y: 0 } });
  for (let i = 0; i < frames; i += 1) {
    await frame();
    for (let k = 0; k < 12; k += 1) e.compose(0.05, performance.now());
  }
  e.contact.visible = false;
  const shown = e.shownCharacter();
  const box = visibleBox(shown ? shown.group : e.catRoot);
  if (box.isEmpty()) throw new Error('nothing drawn');
  frameBox(s.camera, box, { fov: 24, share: 0.9, elevation: 0.16, azimuth: 0.26 });
  return captureSquare(draw(s, e.scene), 0.07);
}

// One accessory (a built-in id with its colours, or a community accessory's description) centred
// on the stage, turned so its shape reads, on a transparent background.
export async function renderAccessoryThumbnail3D({ accessoryId, color = null, accent = null, spec = null }) {
  const s = ensureStage();
  if (!s) throw new Error(`no 3D stage: ${unavailable}`);
  const group = accessoryMeshes(spec ?? accessoryId, color, accent);
  if (!group) throw new Error('no 3D model');
  const [tilt, turn, share] = ACCESSORY_VIEW[spec ? '' : accessoryId] ?? DEFAULT_VIEW;
  const holder = new THREE.Group();
  holder.add(group);
  group.rotation.set(tilt, turn, 0, 'YXZ');
  s.accScene.add(holder);
  try {
    const box = visibleBox(holder);
    if (box.isEmpty()) throw new Error('nothing drawn');
    frameBox(s.camera, box, { fov: ACCESSORY_FOV, share, elevation: 0, azimuth: 0 });
    return await captureSquare(draw(s, s.accScene), 0.09);
  } finally {
    holder.removeFromParent();
    disposeMeshes(group);
  }
}
