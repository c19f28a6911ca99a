// Imported 3D characters in the cat's place: one built from simple primitives
// (PlazaProcedural3DAdapter) and one from a binary glTF model (PlazaGlb3DAdapter). Both take the
// engine's frame state (typing paws, mouse, gaze, sleep, petting) and map it onto their parts. A
// model file is checked by the gate in plazaSpec.js before the loader sees a byte of it.
import * as THREE from 'three';
import { gltfLoader } from './models.js';
import { RoundedBoxGeometry } from 'three/examples/jsm/geometries/RoundedBoxGeometry.js';
import { clamp } from './follow.js';
import { normalizeProcedural, mountPivots, normalizeGlbSpec, glbFitScale, inspectGlb, dataUrlBytes, GlbRefused, primitiveBox } from './plazaSpec.js';
import { solveTwoBone, armPole, armStretch, turnToward, armRestReach, findArmChains, chinPoint, MOUSE_TURN_MAX, MOUSE_PRESS_TURN } from './armReach.js';

const GLB_FAILED = '[Pimbrel-3D] failed to load Plaza GLB character:';
const k = (a, dt) => 1 - Math.exp(-a * dt);
const V = () => new THREE.Vector3();
const r4 = (v) => Number(v.toFixed(4));

// Each hand (character space), its weight, where it shows as shares of the canvas and where its
// reach aims (targets, character space), shown the same way.
function handsDebug(ch, tips, weights, targets = {}) {
  const cam = ch.engine.camera;
  const share = (p) => { if (!cam || !p) return null; const v = ch.group.localToWorld(p.clone()).project(cam); return [r4((v.x + 1) / 2), r4((1 - v.y) / 2)]; };
  return Object.fromEntries(['left', 'right'].map((side) => {
    const p = tips[side];
    if (!p) return [side, null];
    return [side, { at: p.toArray().map(r4), weight: r4(weights[side] ?? 0), share: share(p), target: share(targets[side]) }];
  }));
}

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
    // Per side: tapping this frame, and the last key pressed (character space) for the reach.
    this.tapping = { left: false, right: false }; this.keyAt = { left: null, right: null }; this.mousing = false;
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
  onKeyDown(point, side) {
    if (!this.ready) return;
    const s = side === 'left' ? 'left' : 'right';
    this.tapAt[s] = this.elapsed;
    if (point?.isVector3) this.keyAt[s] = this.group.worldToLocal(point.clone());
  }
  // A world point in the character's own space (it faces +z, the viewer's left at -x).
  local(p) { return p?.isVector3 ? this.group.worldToLocal(p.clone()) : null; }
  // Where this side's paw works this frame (character space), or null.
  keyTarget(frame, side) {
    const paw = frame.paws?.[side];
    if (paw?.mode === 'key' && paw.world) return this.local(paw.world);
    return this.keyAt[side];
  }
  onTapZone(zone) { if (this.ready && zone) this.boop = 1; }
  syncDeskTransform() { return false; }
  // Taps, mouse blend, press, thinking and the boop for this frame.
  step(frame) {
    const dt = clamp(frame.dt, 0.001, 0.05); this.elapsed += dt;
    const sleep = frame.sleep ?? 0; const privacy = frame.privacy ?? 0; const peek = frame.peek ?? 0;
    const mousing = frame.paws?.left?.mode === 'mouse' && frame.mouseActive && sleep < 0.4 && privacy < 0.25 && peek < 0.25;
    this.mousing = Boolean(mousing);
    this.mouseBlend += ((mousing ? 1 : 0) - this.mouseBlend) * k(11, dt);
    this.press += ((frame.buttons?.size ? 1 : 0) - this.press) * k(28, dt);
    for (const side of ['left', 'right']) {
      const paw = frame.paws?.[side];
      const on = paw?.down || paw?.mode === 'key' || this.elapsed - this.tapAt[side] < 0.135;
      const tapping = on && !(side === 'left' && mousing);
      this.tapping[side] = Boolean(tapping);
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
    // Each arm's rest reach from its pivot (the right one, without primitives, mirrors the left).
    const reachOf = (name) => armRestReach(prims.filter((p) => p.mount === name).map(primitiveBox), pivots[name]);
    this.reach = { leftArm: reachOf('leftArm'), rightArm: reachOf('rightArm') };
    this.armYaw = { left: 0, right: 0 };
    this.group.add(root);
    this.markReady();
    return Promise.resolve();
  }
  update(frame) {
    if (!this.ready || !this.visible) return false;
    const dt = this.step(frame);
    const m = this.mounts; const sleep = frame.sleep ?? 0; const pv = this.pivots;
    const br = Math.sin(this.breath) * 0.024 * (sleep > 0.35 ? 1.4 : 1);
    // The body leans toward the mouse, as far as the arm's rest tip asks.
    const mouse = this.mouseBlend > 0.001 ? this.local(frame.paws?.left?.world) : null;
    const blend = mouse ? this.mouseBlend : 0; const tip = this.reach.leftArm.tip;
    const offX = mouse ? clamp((mouse.x - tip[0]) * 0.5, -0.46, 0.08) * blend : 0;
    const offZ = mouse ? clamp((mouse.z - tip[2]) * 0.24, -0.06, 0.16) * blend : 0;
    m.body.position.set(pv.body[0] + offX, pv.body[1] + 0.06 * this.boop * Math.sin(this.elapsed * 14) - 0.014 * this.press, pv.body[2] + offZ);
    m.body.scale.set(1 - br * 0.5, 1 + br, 1 - br * 0.5);
    m.body.rotation.set(0.035 * this.mouseBlend + 0.02 * this.press, -0.18 * this.mouseBlend, 0.045 * (this.taps.right - this.taps.left) + 0.075 * this.mouseBlend);
    const lx = clamp(frame.lookX ?? 0, -1, 1); const ly = clamp(frame.lookY ?? 0, -1, 1);
    const thinkSway = this.thinking * Math.sin(this.elapsed * 1.6);
    m.head.rotation.set(clamp(-0.24 * ly, -0.35, 0.35) + 0.24 * sleep + 0.045 * (this.taps.left + this.taps.right) + 0.04 * this.mouseBlend - 0.08 * this.thinking,
      clamp(0.38 * lx, -0.5, 0.5) + 0.08 * this.mouseBlend + (-0.1 + 0.06 * Math.sin(this.elapsed * 0.8)) * this.thinking,
      0.045 * Math.sin(this.breath / 2) + 0.06 * (this.taps.right - this.taps.left) + 0.11 * this.thinking + 0.032 * thinkSway);
    this.group.updateMatrixWorld(true);
    for (const [side, name, sign] of [['left', 'leftArm', -1], ['right', 'rightArm', 1]]) {
      const t = this.taps[side]; const arm = m[name]; const rest = this.reach[name];
      // Typing: the arm swings up and turns toward its key.
      const key = this.tapping[side] ? this.keyTarget(frame, side) : null;
      const yaw = key ? clamp(0.45 * (key.x - pv[name][0]), -0.26, 0.26) : 0;
      this.armYaw[side] += (yaw - this.armYaw[side]) * k(16, dt);
      const q = new THREE.Quaternion().setFromEuler(new THREE.Euler(-(0.05 + 0.36 * t), this.armYaw[side], sign * -(0.04 + 0.08 * t)));
      let stretch = 1; let toward = null; let share = 0; let extra = 0; let limit = Infinity;
      if (side === 'left' && mouse) {
        // The mouse arm turns toward the mouse top (pressing a little further) and stretches.
        toward = m.body.worldToLocal(frame.paws.left.world.clone()).sub(arm.position);
        share = blend; extra = MOUSE_PRESS_TURN * this.press; limit = MOUSE_TURN_MAX;
        stretch = 1 + (armStretch(toward.length(), rest.length) - 1) * blend;
      } else if (side === 'right' && this.thinking > 0.001 && !this.tapping.right) {
        // Thinking: the hand comes up to the chin.
        const chin = new THREE.Vector3(...chinPoint(pv.head, sign));
        toward = m.body.worldToLocal(this.group.localToWorld(chin)).sub(arm.position);
        share = this.thinking;
      }
      if (toward) {
        const from = new THREE.Vector3(...rest.dir).applyQuaternion(q);
        const turn = turnToward(from.toArray(), toward.toArray(), limit);
        q.premultiply(new THREE.Quaternion().setFromAxisAngle(new THREE.Vector3(...turn.axis), (turn.angle + extra) * share));
      }
      arm.quaternion.copy(q); arm.scale.setScalar(stretch);
    }
    m.tail.rotation.y = Math.sin(this.tailPhase) * (0.22 + 0.25 * (frame.tailActive ? 1 : 0));
    m.prop.position.y = pv.prop[1] + 0.018 * Math.sin(this.breath);
    return true;
  }
  // The tip of each arm (character space) as it is drawn now.
  armTips() {
    this.group.updateMatrixWorld(true);
    return Object.fromEntries([['left', 'leftArm'], ['right', 'rightArm']].map(([side, name]) => {
      const r = this.reach[name]; const rel = new THREE.Vector3(...r.dir).multiplyScalar(r.length);
      return [side, this.group.worldToLocal(this.mounts[name].localToWorld(rel))];
    }));
  }
  extraDebug() {
    return { primitives: this.spec.primitives.length, headPivot: this.pivots?.head ?? null,
      hands: this.mounts ? handsDebug(this, this.armTips(), { left: this.mouseBlend, right: this.thinking }) : null };
  }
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
    // The arm chains, told apart by the side they hang on as the viewer sees the character.
    this.group.updateMatrixWorld(true);
    const bones = []; model.traverse((o) => { if (o.isBone) bones.push(o); });
    const found = findArmChains(bones.map((b) => ({ name: b.name, x: this.local(b.getWorldPosition(V())).x,
      children: b.children.filter((c) => c.isBone).map((c) => bones.indexOf(c)) })));
    this.arms = {};
    for (const side of ['left', 'right']) {
      const c = found[side]?.map((i) => bones[i]);
      this.arms[side] = c ? { upper: c[0], lower: c[1], hand: c[2], rest: [c[0].quaternion.clone(), c[1].quaternion.clone()], weight: 0, target: null, thinking: false, length: 0 } : null;
    }
    this.humanoid = Boolean(head || this.arms.left || this.arms.right);
    if (gltf.animations?.length) {
      this.mixer = new THREE.AnimationMixer(model);
      this.mixer.clipAction(gltf.animations[0]).setLoop(THREE.LoopRepeat, Infinity).play();
    }
  }
  update(frame) {
    if (!this.ready || !this.visible) return false;
    const dt = this.step(frame);
    for (const arm of Object.values(this.arms)) if (arm) { arm.upper.quaternion.copy(arm.rest[0]); arm.lower.quaternion.copy(arm.rest[1]); }
    this.mixer?.update(dt);
    const sleep = frame.sleep ?? 0; const br = Math.sin(this.breath) * 0.018;
    const h = this.holder;
    h.position.y = this.spec.offsetY + 0.06 * this.boop * Math.sin(this.elapsed * 14) - 0.018 * this.press;
    h.scale.set(this.fit * (1 - br * 0.5), this.fit * (1 + br), this.fit * (1 - br * 0.5));
    const lx = clamp(frame.lookX ?? 0, -1, 1); const ly = clamp(frame.lookY ?? 0, -1, 1);
    const tapSum = this.taps.left + this.taps.right;
    // Without a head bone to turn, or with a clip of its own, the thinking pose goes to the body.
    const th = this.thinking; const phase = this.elapsed * 1.6;
    const bodyThinks = !this.head || this.mixer ? th : 0;
    h.rotation.set(0.04 * tapSum + 0.08 * sleep + 0.04 * this.mouseBlend + 0.025 * this.press - 0.03 * bodyThinks,
      this.spec.facingYaw + clamp(0.18 * lx, -0.25, 0.25) - 0.13 * this.mouseBlend + (-0.06 + 0.04 * Math.sin(phase / 2)) * bodyThinks,
      0.055 * (this.taps.right - this.taps.left) + 0.07 * this.mouseBlend + (0.065 + 0.02 * Math.sin(phase)) * bodyThinks);
    // The body slides toward the mouse, less for long arms.
    const mouse = this.mouseBlend > 0.001 ? this.local(frame.paws?.left?.world) : null;
    const armScale = clamp((this.arms.left?.length || 0.72) / 0.72, 0.45, 1.15);
    const e = clamp(0.46 - 0.14 * armScale, 0.28, 0.44);
    h.position.x = mouse ? clamp((mouse.x + 0.42) * 0.42, -e, 0) * this.mouseBlend : 0;
    if (this.head && !this.mixer) {
      this.head.quaternion.copy(this.headRest).multiply(new THREE.Quaternion().setFromEuler(new THREE.Euler(
        clamp(-0.22 * ly, -0.32, 0.32) + 0.2 * sleep + 0.04 * this.mouseBlend - 0.08 * th,
        clamp(0.34 * lx, -0.45, 0.45) + 0.08 * this.mouseBlend + (-0.1 + 0.06 * Math.sin(phase / 2)) * th, (0.11 + 0.032 * Math.sin(phase)) * th)));
    }
    this.poseArms(frame, dt);
    return true;
  }
  // Two-bone reach: the viewer-left arm to the mouse or its key, the viewer-right one to its key or,
  // thinking, to the chin.
  poseArms(frame, dt) {
    for (const [side, sign] of [['left', -1], ['right', 1]]) {
      const arm = this.arms[side];
      if (!arm) continue;
      let want = null; let thinking = false; let on = 1;
      if (side === 'left' && this.mousing) want = this.local(frame.paws?.left?.world);
      else if (this.tapping[side]) want = this.keyTarget(frame, side);
      else if (side === 'right' && this.thinking > 0.02) {
        this.group.updateMatrixWorld(true);
        const head = this.head ? this.local(this.head.getWorldPosition(V())) : new THREE.Vector3(0, 1.68 * 0.8, 0);
        want = new THREE.Vector3(...chinPoint(head.toArray(), sign)); thinking = true; on = this.thinking;
      }
      if (!want) on = 0;
      arm.weight += (on - arm.weight) * k(on > arm.weight ? (side === 'left' ? 18 : 20) : 10, dt);
      if (want) {
        if (!arm.target || arm.weight < 0.01) arm.target = want.clone(); else arm.target.lerp(want, k(thinking ? 12 : 22, dt));
        arm.thinking = thinking;
      }
      if (arm.target && arm.weight > 0.002) this.bend(arm, arm.target, arm.weight);
    }
  }
  // Turns the chain's two bones so the hand comes to `target` (character space), blended by `w`.
  // The solve runs in the model's own space, under the body's squash, so the bones keep their
  // lengths and the hand lands where it was sent.
  bend(arm, target, w) {
    this.group.updateMatrixWorld(true);
    const model = this.model;
    const inModel = (p) => model.worldToLocal(this.group.localToWorld(p.clone()));
    const at = (b) => model.worldToLocal(b.getWorldPosition(V()));
    // A bone's turn relative to the model: its own and its parents' up to the model.
    const turnOf = (o) => { const q = new THREE.Quaternion(); for (let n = o; n && n !== model; n = n.parent) q.premultiply(n.quaternion); return q; };
    const s = at(arm.upper); const e = at(arm.lower); const hand = at(arm.hand);
    const l1 = s.distanceTo(e); const l2 = e.distanceTo(hand);
    if (l1 < 1e-6 || l2 < 1e-6) return;
    arm.length = (l1 + l2) * this.holder.scale.x;
    const pole = inModel(new THREE.Vector3(...armPole(this.local(arm.upper.getWorldPosition(V())).toArray(), arm.thinking)));
    const sol = solveTwoBone(s.toArray(), inModel(target).toArray(), l1, l2, pole.toArray());
    arm.clamped = sol.clamped;
    const before = [arm.upper.quaternion.clone(), arm.lower.quaternion.clone()];
    const turn = (bone, from, to) => {
      const parent = turnOf(bone.parent);
      const wanted = new THREE.Quaternion().setFromUnitVectors(from.normalize(), to.normalize()).multiply(parent.clone().multiply(bone.quaternion));
      bone.quaternion.copy(parent.invert().multiply(wanted));
      bone.updateMatrixWorld(true);
    };
    turn(arm.upper, e.clone().sub(s), new THREE.Vector3(...sol.elbow).sub(s));
    const e2 = at(arm.lower);
    turn(arm.lower, at(arm.hand).sub(e2), new THREE.Vector3(...sol.hand).sub(e2));
    if (w < 0.999) {
      arm.upper.quaternion.copy(before[0].slerp(arm.upper.quaternion, w));
      arm.lower.quaternion.copy(before[1].slerp(arm.lower.quaternion, w));
      arm.upper.updateMatrixWorld(true);
    }
  }
  extraDebug() {
    const tips = {}; const weights = {}; const targets = {};
    if (this.arms) {
      this.group.updateMatrixWorld(true);
      for (const side of ['left', 'right']) {
        const a = this.arms[side];
        tips[side] = a ? this.local(a.hand.getWorldPosition(V())) : null; weights[side] = a?.weight ?? 0; targets[side] = a?.target ?? null;
      }
    }
    return { fit: this.fit ?? null, refusal: this.refusal ?? null, clip: Boolean(this.mixer), headBone: Boolean(this.head),
      chains: this.arms ? { left: this.arms.left?.upper.name ?? null, right: this.arms.right?.upper.name ?? null } : null,
      hands: this.arms ? handsDebug(this, tips, weights, targets) : null };
  }
}

// The adapter for an imported character's specification: kind "procedural_3d" or "glb_3d".
export function createPlazaCharacter(engine, kind, spec, id) {
  if (kind === 'procedural_3d') return new PlazaProcedural3DAdapter(engine, spec, id);
  if (kind === 'glb_3d') return new PlazaGlb3DAdapter(engine, spec, id);
  return null;
}
