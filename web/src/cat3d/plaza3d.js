// Imported 3D characters in the cat's place: one built from simple primitives
// (PlazaProcedural3DAdapter) and one from a binary glTF model (PlazaGlb3DAdapter). Both take the
// engine's frame state (typing paws, mouse, gaze, sleep, petting) and map it onto their parts. A
// model file is checked by the gate in plazaSpec.js before the loader sees a byte of it.
import * as THREE from 'three';
import { gltfLoader } from './models.js';
import { RoundedBoxGeometry } from 'three/examples/jsm/geometries/RoundedBoxGeometry.js';
import { clamp } from './follow.js';
import { normalizeProcedural, mountPivots, normalizeGlbSpec, glbFitScale, inspectGlb, dataUrlBytes, GlbRefused } from './plazaSpec.js';

const GLB_FAILED = '[Pimbrel-3D] failed to load Plaza GLB character:';
const k = (a, dt) => 1 - Math.exp(-a * dt);

// One geometry per shape, shared by every procedural character.
let shared = null;
function shapeGeometry(shape) {
  shared ??= {
    sphere: new THREE.SphereGeometry(1, 24, 18), box: new THREE.BoxGeometry(1, 1, 1), roundedBox: new RoundedBoxGeometry(1, 1, 1, 3, 0.16),
    cylinder: new THREE.CylinderGeometry(0.5, 0.5, 1, 24), cone: new THREE.ConeGeometry(0.5, 1, 24), torus: new THREE.TorusGeometry(0.5, 0.16, 12, 32),
    capsule: new THREE.CapsuleGeometry(0.35, 0.45, 6, 16),
  };
  return shape === 'ellipsoid' ? shared.sphere : shared[shape] ?? shared.sphere;
}
const isShared = (g) => shared && Object.values(shared).includes(g);

// What both kinds share: the taps per side, the boop, breathing, the lights and visibility.
class PlazaCharacterBase {
  constructor(engine, id) {
    this.engine = engine; this.id = id;
    this.group = new THREE.Group(); this.group.name = 'plaza-character'; this.group.visible = false;
    this.ready = false; this.failed = false; this.visible = false; this.disposed = false;
    this.taps = { left: 0, right: 0 }; this.tapAt = { left: -1, right: -1 }; this.boop = 0; this.elapsed = 0;
    this.breath = 0; this.tailPhase = 0; this.mouseBlend = 0; this.press = 0; this.thinking = 0;
    const lights = new THREE.Group();
    lights.add(new THREE.HemisphereLight(0xffffff, 0x7a7f90, 1.05));
    const key = new THREE.DirectionalLight(0xffffff, 1.05); key.position.set(-2, 4, 4); lights.add(key);
    this.group.add(lights);
  }
  isReady() { return this.ready; }
  isAnimating() { return this.boop > 0.01 || this.taps.left > 0.01 || this.taps.right > 0.01; }
  isActionBlockingKnit() { return false; }
  getAccessoryFit() { return null; }
  setVisible(on) { this.visible = Boolean(on); this.group.visible = this.visible && this.ready; }
  markReady() { this.ready = true; this.group.visible = this.visible; this.engine.onCharacterReady?.(this); }
  onKeyDown(point, side) { if (this.ready) this.tapAt[side === 'left' ? 'left' : 'right'] = this.elapsed; }
  onTapZone(zone) { if (this.ready && zone) this.boop = 1; }
  syncDeskTransform() { return false; }
  // Taps, mouse blend, press, thinking and the boop for this frame.
  step(frame) {
    const dt = clamp(frame.dt, 0.001, 0.05); this.elapsed += dt;
    const sleep = frame.sleep ?? 0; const privacy = frame.privacy ?? 0; const peek = frame.peek ?? 0;
    const mousing = frame.paws?.left?.mode === 'mouse' && frame.mouseActive && sleep < 0.4 && privacy < 0.25 && peek < 0.25;
    this.mouseBlend += ((mousing ? 1 : 0) - this.mouseBlend) * k(11, dt);
    this.press += ((frame.buttons?.size ? 1 : 0) - this.press) * k(28, dt);
    for (const side of ['left', 'right']) {
      const paw = frame.paws?.[side];
      const on = paw?.down || paw?.mode === 'key' || this.elapsed - this.tapAt[side] < 0.135;
      const tapping = on && !(side === 'left' && mousing);
      this.taps[side] = tapping ? Math.min(1, this.taps[side] + Math.min(1, this.riseRate * dt)) : Math.max(0, this.taps[side] - Math.min(1, 14 * dt));
    }
    const think = frame.thinking && sleep < 0.3 && privacy < 0.2 && peek < 0.2 ? 1 - this.mouseBlend : 0;
    this.thinking += (think - this.thinking) * k(6, dt);
    this.boop = Math.max(0, this.boop - 3.8 * dt);
    this.breath += (sleep > 0.35 ? 1.35 : this.breathRate) * dt;
    this.tailPhase += (sleep > 0.35 ? 1.05 : 3.1) * dt;
    return dt;
  }
  hitZone(ray) {
    if (!this.ready || !this.group.visible) return null;
    const hits = ray.intersectObject(this.group, true).filter((h) => h.object.isMesh);
    if (!hits.length) return null;
    const p = this.group.worldToLocal(hits[0].point.clone());
    return p.y > 1.05 ? 'head' : 'body';
  }
  debugState() {
    return { id: this.id, kind: this.kind, ready: this.ready, failed: this.failed, visible: this.visible && this.group.visible,
      taps: { left: Number(this.taps.left.toFixed(3)), right: Number(this.taps.right.toFixed(3)) }, boop: Number(this.boop.toFixed(3)), ...this.extraDebug?.() };
  }
  dispose() {
    this.disposed = true;
    this.group.removeFromParent();
    this.group.traverse((o) => {
      if (o.geometry && !isShared(o.geometry)) o.geometry.dispose();
      for (const m of [].concat(o.material ?? [])) { for (const v of Object.values(m)) if (v?.isTexture) v.dispose(); m.dispose(); }
    });
    this.mixer?.stopAllAction();
    this.ready = false;
  }
}

export class PlazaProcedural3DAdapter extends PlazaCharacterBase {
  constructor(engine, spec, id = 'plaza') {
    super(engine, id);
    this.kind = 'procedural_3d'; this.riseRate = 34; this.breathRate = 2.35;
    this.spec = normalizeProcedural(spec);
  }
  preload() {
    if (this.ready || this.disposed) return Promise.resolve();
    const prims = this.spec.primitives;
    const pivots = mountPivots(prims);
    this.pivots = pivots;
    const root = new THREE.Group(); root.name = 'plaza-procedural';
    const mounts = {};
    for (const name of ['body', 'prop']) { mounts[name] = new THREE.Group(); mounts[name].position.set(...pivots[name]); root.add(mounts[name]); }
    for (const name of ['head', 'leftArm', 'rightArm', 'tail']) {
      const g = new THREE.Group(); g.position.set(...pivots[name].map((v, i) => v - pivots.body[i])); mounts.body.add(g); mounts[name] = g;
    }
    for (const name of Object.keys(mounts)) mounts[name].name = `mount-${name}`;
    for (const p of prims) {
      const mat = new THREE.MeshStandardMaterial({ color: p.color, emissive: p.emissive.color, emissiveIntensity: p.emissive.intensity, roughness: p.roughness, metalness: p.metalness });
      const mesh = new THREE.Mesh(shapeGeometry(p.shape), mat);
      // Every mount sits at its pivot in the character's space.
      const at = pivots[p.mount];
      mesh.position.set(p.pos[0] - at[0], p.pos[1] - at[1], p.pos[2] - at[2]);
      mesh.rotation.set(...p.rot); mesh.scale.set(...p.scale);
      mesh.name = `prim-${p.shape}`;
      mounts[p.mount].add(mesh);
    }
    this.root = root; this.mounts = mounts;
    this.group.add(root);
    this.markReady();
    return Promise.resolve();
  }
  update(frame) {
    if (!this.ready || !this.visible) return false;
    this.step(frame);
    const m = this.mounts; const sleep = frame.sleep ?? 0;
    const br = Math.sin(this.breath) * 0.024 * (sleep > 0.35 ? 1.4 : 1);
    m.body.position.set(this.pivots.body[0], this.pivots.body[1] + 0.06 * this.boop * Math.sin(this.elapsed * 14) - 0.014 * this.press, this.pivots.body[2]);
    m.body.scale.set(1 - br * 0.5, 1 + br, 1 - br * 0.5);
    m.body.rotation.set(0.035 * this.mouseBlend + 0.02 * this.press, -0.18 * this.mouseBlend, 0.045 * (this.taps.right - this.taps.left) + 0.075 * this.mouseBlend);
    const lx = clamp(frame.lookX ?? 0, -1, 1); const ly = clamp(frame.lookY ?? 0, -1, 1);
    m.head.rotation.set(clamp(-0.24 * ly, -0.35, 0.35) + 0.24 * sleep + 0.045 * (this.taps.left + this.taps.right) + 0.04 * this.mouseBlend - 0.08 * this.thinking,
      clamp(0.38 * lx, -0.5, 0.5) + 0.08 * this.mouseBlend - 0.1 * this.thinking, 0.045 * Math.sin(this.breath / 2) + 0.06 * (this.taps.right - this.taps.left) + 0.11 * this.thinking);
    for (const [side, name, sign] of [['left', 'leftArm', -1], ['right', 'rightArm', 1]]) {
      const t = this.taps[side];
      m[name].rotation.set(-(0.05 + 0.36 * t), 0, sign * -(0.04 + 0.08 * t));
    }
    m.leftArm.rotation.x -= 0.5 * this.mouseBlend + 0.14 * this.press * this.mouseBlend;
    m.tail.rotation.y = Math.sin(this.tailPhase) * (0.22 + 0.25 * (frame.tailActive ? 1 : 0));
    m.prop.position.y = this.pivots.prop[1] + 0.018 * Math.sin(this.breath);
    return true;
  }
  extraDebug() { return { primitives: this.spec.primitives.length, headPivot: this.pivots?.head ?? null }; }
}

export class PlazaGlb3DAdapter extends PlazaCharacterBase {
  // loader: a glTF loader (by default the engine's, with the meshopt decoder).
  constructor(engine, spec, id = 'plaza', { loader = null } = {}) {
    super(engine, id);
    this.kind = 'glb_3d'; this.riseRate = 32; this.breathRate = 2.3;
    this.spec = normalizeGlbSpec(spec);
    this.loader = loader;
    this.loading = null;
  }
  preload() {
    if (this.loading || this.ready || this.failed) return this.loading;
    this.loading = (async () => {
      const s = this.spec;
      if (!s.dataUrl) throw new GlbRefused('model not stored in the wardrobe as data');
      const bytes = dataUrlBytes(s.dataUrl);
      inspectGlb(bytes);
      const loader = this.loader ?? await gltfLoader();
      const buf = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
      const gltf = await new Promise((ok, fail) => loader.parse(buf, '', ok, fail));
      if (this.disposed) return;
      this.build(gltf);
      this.markReady();
    })().catch((e) => {
      this.failed = true;
      this.refusal = e instanceof GlbRefused ? e.reason : String(e?.message ?? e);
      console.warn(GLB_FAILED, this.spec.assetId || this.id, this.refusal);
    });
    return this.loading;
  }
  build(gltf) {
    const model = gltf.scene; const s = this.spec;
    model.traverse((o) => {
      if (!o.isMesh) return;
      o.frustumCulled = false;
      for (const m of [].concat(o.material)) {
        if (!m.isMeshStandardMaterial) continue;
        const face = /face|eye|head/i.test(`${m.name} ${o.name}`);
        m.roughness = Math.max(0.55, m.roughness); m.metalness = Math.min(0.65, m.metalness);
        if (m.emissive && m.emissive.getHex() === 0) { m.emissive.copy(m.color ?? new THREE.Color(0xffffff)); m.emissiveIntensity = face ? 0.24 : 0.2; }
        m.needsUpdate = true;
      }
    });
    const box = new THREE.Box3().setFromObject(model); const size = box.getSize(new THREE.Vector3());
    const f = glbFitScale({ width: size.x, height: size.y, depth: size.z }, s.scale);
    this.fit = f;
    const holder = new THREE.Group(); holder.name = 'plaza-glb';
    const c = box.getCenter(new THREE.Vector3());
    model.position.set(-c.x, -box.min.y, -c.z);
    holder.add(model);
    holder.scale.setScalar(f); holder.position.y = s.offsetY; holder.rotation.y = s.facingYaw;
    this.holder = holder; this.model = model;
    this.group.add(holder);
    let head = null;
    model.traverse((o) => { if (!head && o.isBone && /head/i.test(o.name)) head = o; });
    this.head = head; this.headRest = head?.quaternion.clone() ?? null;
    if (gltf.animations?.length) {
      this.mixer = new THREE.AnimationMixer(model);
      this.mixer.clipAction(gltf.animations[0]).setLoop(THREE.LoopRepeat, Infinity).play();
    }
  }
  update(frame) {
    if (!this.ready || !this.visible) return false;
    const dt = this.step(frame);
    this.mixer?.update(dt);
    const sleep = frame.sleep ?? 0; const br = Math.sin(this.breath) * 0.018;
    const h = this.holder;
    h.position.y = this.spec.offsetY + 0.06 * this.boop * Math.sin(this.elapsed * 14) - 0.018 * this.press;
    h.scale.set(this.fit * (1 - br * 0.5), this.fit * (1 + br), this.fit * (1 - br * 0.5));
    const lx = clamp(frame.lookX ?? 0, -1, 1); const ly = clamp(frame.lookY ?? 0, -1, 1);
    const tapSum = this.taps.left + this.taps.right;
    h.rotation.set(0.04 * tapSum + 0.08 * sleep + 0.04 * this.mouseBlend + 0.025 * this.press,
      this.spec.facingYaw + clamp(0.18 * lx, -0.25, 0.25) - 0.13 * this.mouseBlend, 0.055 * (this.taps.right - this.taps.left) + 0.07 * this.mouseBlend);
    if (this.head && !this.mixer) {
      this.head.quaternion.copy(this.headRest).multiply(new THREE.Quaternion().setFromEuler(new THREE.Euler(
        clamp(-0.22 * ly, -0.32, 0.32) + 0.2 * sleep + 0.04 * this.mouseBlend - 0.08 * this.thinking, clamp(0.34 * lx, -0.45, 0.45) + 0.08 * this.mouseBlend, 0.11 * this.thinking)));
    }
    return true;
  }
  extraDebug() { return { fit: this.fit ?? null, refusal: this.refusal ?? null, clip: Boolean(this.mixer), headBone: Boolean(this.head) }; }
}

// The adapter for an imported character's specification: kind "procedural_3d" or "glb_3d".
export function createPlazaCharacter(engine, kind, spec, id) {
  if (kind === 'procedural_3d') return new PlazaProcedural3DAdapter(engine, spec, id);
  if (kind === 'glb_3d') return new PlazaGlb3DAdapter(engine, spec, id);
  return null;
}
