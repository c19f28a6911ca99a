// RarovCharacter3D: the rarov figure at the shrunken desk. It loads its rigged model, eye textures
// and iris outlines, places the desk under its hands (calibrated per keyboard layout), types with
// the viewer-right hand, works the mouse with the viewer-left one, laughs when tapped and then
// presses its palms to its belly. The 3D engine hands it the frame state; it never touches the
// engine's cat.
import * as THREE from 'three';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { Spring, clamp, approach } from './follow.js';
import { BOARD_POSITION } from './deskLayout.js';
import {
  RAROV_DIR, RAROV_FILES, RAROV_PLACEMENT, RAROV_FISHING_PLACEMENT, RAROV_FISHING_ROD, RAROV_LIGHTS, RAROV_MORPHS, LAUGH_SECONDS, LAUGH_SFX_SHARE, STANCE_SECONDS,
  resolveRarovRig, homeKeyId, calibrateDesk, mouseLimitShift, leanToward, tapLift, farKeyLean, laughLoudness, jawFromLoudness,
  followJaw, laughSmile, laughHandTravel, stanceWeight, gatherWeight, breathRate, accessoryScales, smoothstep,
  FISHING_FOLLOW, FISHING_LAUGH_SHARE, FISHING_CELEBRATE_RATE, FISHING_BLINK_SECONDS, fishingBreathRate, fishingBlinkGap, fishingPose,
} from './rarovRig.js';

const MOUSE_HOME = [-1.16, 0.015, 0.62];
const MECHANICAL = new Set(['65', '75', '87', '98', '108']);
const V = () => new THREE.Vector3();

// Two-joint reach by cyclic coordinate descent: turns the lower and upper bones so `tip` comes to
// `target` (world); a few passes per frame from the rest pose.
function reach(upper, lower, tip, target, passes = 6) {
  const jp = V(); const tp = V(); const q = new THREE.Quaternion(); const pq = new THREE.Quaternion();
  for (let i = 0; i < passes; i += 1) {
    for (const joint of [lower, upper]) {
      joint.updateMatrixWorld(true);
      joint.getWorldPosition(jp); tip.getWorldPosition(tp);
      const a = tp.sub(jp); const b = target.clone().sub(jp);
      if (a.lengthSq() < 1e-10 || b.lengthSq() < 1e-10) continue;
      q.setFromUnitVectors(a.normalize(), b.normalize());
      joint.parent.getWorldQuaternion(pq);
      const local = pq.clone().invert().multiply(q).multiply(pq);
      joint.quaternion.premultiply(local);
    }
  }
  upper.updateMatrixWorld(true);
}

export class RarovCharacter3D {
  // engine: the 3D engine (scene, catRoot, desk, sound); base: where the assets are served.
  constructor(engine, { base = RAROV_DIR, loader = null } = {}) {
    this.engine = engine;
    this.base = base;
    this.loader = loader ?? new GLTFLoader();
    this.group = new THREE.Group(); this.group.name = 'rarov'; this.group.visible = false;
    this.ready = false; this.loading = null; this.failed = false; this.visible = false; this.disposed = false;
    this.calibrated = null; this.offsets = { board: [0, 0, 0], mouse: [0, 0, 0], deskHeight: RAROV_PLACEMENT.deskLift };
    this.bob = new Spring(0, 5.4, 0.58); this.poke = new Spring(0, 4.6, 0.38);
    this.laugh = { until: 0, start: -1, amount: 0, travel: 0, jaw: 0, handle: null, stance: false };
    this.stance = { active: false, start: 0, pending: false };
    this.smile = 0; this.jaw = 0; this.lean = 0; this.reachLean = 0; this.typing = 0;
    this.pats = { left: 0, right: 0 }; this.giggleUntil = 0;
    this.tap = { start: -1, landedAt: -1, keyPoint: null }; this.bothHands = false;
    this.breath = 0; this.sway = 0; this.elapsed = 0; this.eyes = [];
    // Fishing: the game's state this frame (null when not fishing), the body's followed angles,
    // the celebration's and the crank's phases and the blink schedule. Knitting hides the desk.
    this.fishing = null; this.fishAngles = [0, 0, 0]; this.celebrate = 0; this.crank = 0; this.nextBlink = 0; this.blinkUntil = 0;
    this.knitting = false; this.deskHidden = false;
    this.lights = this.makeLights();
    this.group.add(this.lights);
  }

  isReady() { return this.ready; }
  isAnimating() { return this.elapsed < this.laugh.until || this.stance.active || this.stance.pending || this.elapsed < this.giggleUntil || this.bob.v ** 2 > 1e-4; }
  isActionBlockingKnit() { return this.elapsed < this.laugh.until || this.laugh.travel > 0.01 || this.stance.pending || this.stance.active; }
  isLaughing() { return this.elapsed < this.laugh.until; }

  makeLights() {
    const g = new THREE.Group(); const L = RAROV_LIGHTS;
    g.add(new THREE.HemisphereLight(L.hemisphere.sky, L.hemisphere.ground, L.hemisphere.intensity));
    for (const k of ['key', 'fill', 'back']) { const d = new THREE.DirectionalLight(L[k].color, L[k].intensity); d.position.set(...L[k].position); g.add(d); }
    return g;
  }

  preload() {
    if (this.loading || this.ready || this.failed) return this.loading;
    const url = (f) => `${this.base}${f}`;
    const tex = (f, srgb) => new THREE.TextureLoader().loadAsync(url(f)).then((t) => { if (srgb) t.colorSpace = THREE.SRGBColorSpace; return t; });
    const json = (f) => fetch(url(f)).then((r) => (r.ok ? r.json() : null)).catch(() => null);
    this.loading = Promise.all([
      this.loader.loadAsync(url(RAROV_FILES.model)), tex(RAROV_FILES.irisPatch, true), tex(RAROV_FILES.irisBed, true),
      tex(RAROV_FILES.eyeDepth, false), tex(RAROV_FILES.domeNormals, false), tex(RAROV_FILES.wristPaint, true),
      json(RAROV_FILES.irisLeft), json(RAROV_FILES.irisRight),
    ]).then(async ([gltf, iris, bed, depth, normals, wrist, left, right]) => {
      if (this.disposed) { for (const t of [iris, bed, depth, normals, wrist]) t.dispose(); return; }
      this.textures = [iris, bed, depth, normals, wrist];
      this.build(gltf.scene, { iris, bed, depth, normals, wrist, left, right });
      await this.engine.warmUp?.(this.group);
      if (this.disposed) return;
      this.ready = true;
      this.engine.onCharacterReady?.(this);
    }).catch((e) => {
      this.failed = true;
      console.warn('[Pimbrel-3D] rarov character failed to load:', e?.message ?? e);
    });
    return this.loading;
  }

  build(scene, t) {
    const rig = resolveRarovRig(scene);
    this.rig = rig; this.model = scene;
    scene.scale.setScalar(RAROV_PLACEMENT.scale); scene.position.set(...RAROV_PLACEMENT.position);
    scene.traverse((o) => {
      if (!o.isMesh) return;
      o.frustumCulled = false;
      for (const m of [].concat(o.material)) {
        if (!m.isMeshStandardMaterial) continue;
        m.roughness = Math.max(0.72, m.roughness); m.metalness = 0; m.envMap = null;
        m.emissive = new THREE.Color(0xffffff); m.emissiveIntensity = 0.24; m.clippingPlanes = null;
        if (m.vertexColors) m.emissive.multiplyScalar(0.35);
        m.needsUpdate = true;
      }
    });
    this.group.add(scene);
    for (const side of ['left', 'right']) {
      const c = rig.arms[side];
      c.rest = { upper: c.upper.quaternion.clone(), lower: c.lower.quaternion.clone(), hand: c.hand.quaternion.clone() };
    }
    this.rest = { hips: rig.bones.hips.position.clone(), spine: rig.bones.spine.quaternion.clone(), chest: rig.bones.chest.quaternion.clone(),
      head: rig.bones.head.quaternion.clone(), jaw: rig.bones.jaw?.quaternion.clone() ?? null };
    const dict = rig.morphMesh.morphTargetDictionary;
    this.morph = Object.fromEntries(RAROV_MORPHS.map((n) => [n, dict[n]]));
    if (Array.isArray(t.left) && Array.isArray(t.right)) this.buildEyes(t, [t.left, t.right]);
    this.buildWristPaint(t.wrist);
    this.buildAccessoryFit();
  }

  // The eyes: the white from the iris outline (in model space) as a small dome, the iris over it.
  buildEyes(t, outlines) {
    const head = this.rig.bones.head; this.model.updateMatrixWorld(true);
    const toHead = new THREE.Matrix4().copy(head.matrixWorld).invert().multiply(this.model.matrixWorld);
    const bedMat = new THREE.MeshStandardMaterial({ map: t.bed, normalMap: t.normals, roughness: 0.35, metalness: 0, transparent: true });
    const irisMat = new THREE.MeshStandardMaterial({ map: t.iris, bumpMap: t.depth, bumpScale: 0.6, roughness: 0.3, metalness: 0, transparent: true, depthWrite: false });
    this.eyeRefs = [];
    outlines.forEach((pts) => {
      const ring = pts.filter((p) => Array.isArray(p) && p.length === 3 && p.every(Number.isFinite)).slice(0, 256).map((p) => new THREE.Vector3(...p));
      if (ring.length < 6) return;
      const c = ring.reduce((a, p) => a.add(p), V()).multiplyScalar(1 / ring.length);
      const rx = Math.max(...ring.map((p) => Math.abs(p.x - c.x))); const ry = Math.max(...ring.map((p) => Math.abs(p.y - c.y)));
      const pos = [c.x, c.y, c.z + 0.07]; const uv = [0.5, 0.5]; const idx = [];
      ring.forEach((p, i) => { pos.push(p.x, p.y, p.z); uv.push(0.5 + (p.x - c.x) / (2 * rx), 0.5 + (p.y - c.y) / (2 * ry)); idx.push(0, i + 1, ((i + 1) % ring.length) + 1); });
      const g = new THREE.BufferGeometry();
      g.setAttribute('position', new THREE.Float32BufferAttribute(pos, 3)); g.setAttribute('uv', new THREE.Float32BufferAttribute(uv, 2)); g.setIndex(idx);
      g.translate(-c.x, -c.y, -c.z); g.computeVertexNormals();
      const eye = new THREE.Group(); eye.position.copy(c.clone().applyMatrix4(toHead));
      const white = new THREE.Mesh(g, bedMat);
      const iris = new THREE.Mesh(new THREE.CircleGeometry(1, 28), irisMat);
      iris.scale.set(rx * 0.58, ry * 0.58, 1); iris.position.z = 0.074;
      eye.add(white, iris); head.add(eye);
      this.eyes.push({ eye, iris, rx, ry });
      this.eyeRefs.push(c);
    });
  }

  buildWristPaint(tex) {
    const mat = new THREE.MeshStandardMaterial({ map: tex, roughness: 0.8, metalness: 0, transparent: true, opacity: 0 });
    this.wrists = ['left', 'right'].map((side) => {
      const ring = new THREE.Mesh(new THREE.TorusGeometry(0.08, 0.022, 8, 24), mat);
      ring.rotation.x = 0; ring.position.set(0, 0, -0.02);
      this.rig.arms[side].hand.add(ring);
      return ring;
    });
    this.wristMat = mat;
  }

  // Head-top and face mounts measured from the vertices above 1.66 and the eye references.
  buildAccessoryFit() {
    const pos = this.rig.morphMesh.geometry.attributes.position;
    let top = -Infinity; let minX = Infinity; let maxX = -Infinity; let front = -Infinity;
    for (let i = 0; i < pos.count; i += 1) {
      const y = pos.getY(i); if (y <= 1.66) continue;
      top = Math.max(top, y); minX = Math.min(minX, pos.getX(i)); maxX = Math.max(maxX, pos.getX(i)); front = Math.max(front, pos.getZ(i));
    }
    const eyes = this.eyeRefs ?? [];
    const eyeDist = eyes.length === 2 ? eyes[0].distanceTo(eyes[1]) : 0.44;
    const scales = accessoryScales(Number.isFinite(maxX - minX) ? maxX - minX : 0.42, eyeDist);
    const head = this.rig.bones.head; this.model.updateMatrixWorld(true);
    const toHead = new THREE.Matrix4().copy(head.matrixWorld).invert().multiply(this.model.matrixWorld);
    const mount = (name, p, s) => { const o = new THREE.Object3D(); o.name = name; o.position.copy(p.applyMatrix4(toHead)); o.scale.setScalar(s); head.add(o); return o; };
    const eyeY = eyes.length ? eyes.reduce((a, e) => a + e.y, 0) / eyes.length : 1.9;
    this.fit = {
      headTop: mount('RarovHeadTopMount', new THREE.Vector3(0, Number.isFinite(top) ? top : 2.1, 0), scales.headTop),
      face: mount('RarovFaceMount', new THREE.Vector3(0, eyeY, Number.isFinite(front) ? front : 0.5), scales.face),
      slots: ['headTop', 'face'], scales,
    };
  }
  getAccessoryFit() { return this.fit ?? null; }

  setVisible(on) {
    this.visible = Boolean(on);
    if (this.visible) { this.preload(); this.engine.sound?.preloadVoice?.('rarov-laugh'); } else {
      this.endLaugh(); this.stance.active = false; this.stance.pending = false;
      if (this.fishing) this.leaveFishing();
      this.showDesk();
    }
    this.group.visible = this.visible && this.ready;
  }

  // ----- input -----
  onKeyDown(point, side, frame = this.frame) {
    if (!this.ready || (frame?.privacy ?? 0) > 0.08) return;
    if ((frame?.peek ?? 0) > 0.25) { this.pats[side === 'left' ? 'left' : 'right'] = 1; this.bob.kick(-0.32); return; }
    this.endLaugh(); this.stance.active = false; this.stance.pending = false;
    this.bob.kick(-0.56);
    this.tap = { start: this.elapsed, landedAt: -1, keyPoint: point ? point.clone() : null };
    if (side === 'left') this.bothHands = true;
    if (point) {
      const local = this.group.worldToLocal(point.clone());
      this.lean = leanToward(this.lean, local.x);
    }
    this.typing = Math.min(1, this.typing + 0.3);
  }
  onTapZone(zone, frame = this.frame) {
    if (!this.ready || this.fishing || (frame?.privacy ?? 0) > 0.05 || !zone) return;
    if ((frame?.peek ?? 0) > 0.2) {
      this.giggleUntil = this.elapsed + 1.8; this.pats.left = 0.85; this.pats.right = 0.85;
      this.poke.x = Math.max(this.poke.x, 0.55); this.poke.kick(-1.1); this.bob.kick(0.95);
      this.playLaugh();
      return;
    }
    this.poke.x = Math.max(this.poke.x, 0.75); this.poke.kick(-1.6); this.bob.kick(1.2);
    this.laugh.start = this.elapsed; this.laugh.until = this.elapsed + LAUGH_SECONDS; this.laugh.stance = false;
    this.stance.pending = true; this.stance.active = false;
    this.playLaugh();
  }
  playLaugh(share = LAUGH_SFX_SHARE) {
    this.laugh.handle?.stop();
    const s = this.engine.sound;
    const v = s?.getExternalSfxVolume?.() ?? 0;
    this.laugh.handle = v > 0 ? s.playVoice?.('rarov-laugh', share * v) ?? null : null;
  }

  // ----- fishing -----
  // state: {phase, t (s into the phase), power, onFish, rodBase, rodTip, catchAt (world points),
  // privacy}, each frame while the game runs; null once it stops.
  updateFishingPose(state) {
    if (!this.ready) return;
    if (state && !this.fishing) {
      this.endLaugh(); this.stance.active = false; this.stance.pending = false;
      this.nextBlink = this.elapsed + fishingBlinkGap(Math.random());
    }
    if (state?.phase === 'caught' && this.fishing?.phase !== 'caught') { this.celebrate = 0; this.playLaugh(FISHING_LAUGH_SHARE); }
    if (!state && this.fishing) this.leaveFishing();
    this.fishing = state ?? null;
  }
  leaveFishing() {
    this.fishing = null; this.fishAngles = [0, 0, 0];
    this.laugh.handle?.stop(); this.laugh.handle = null;
    this.model?.scale.setScalar(RAROV_PLACEMENT.scale); this.model?.position.set(...RAROV_PLACEMENT.position);
  }
  isFishing() { return Boolean(this.fishing); }
  fishingRod() { const [base, tip, hold] = ['base', 'tip', 'hold'].map((k) => new THREE.Vector3(...RAROV_FISHING_ROD[k])); return { base, tip, hold }; }
  endLaugh() {
    this.laugh.handle?.stop(); this.laugh.handle = null;
    this.laugh.until = 0; this.laugh.start = -1; this.giggleUntil = 0;
  }

  // ----- desk -----
  calibrate(desk, layoutId) {
    const d = desk; const m = this.model;
    d.group.scale.setScalar(RAROV_PLACEMENT.deskScale); d.group.position.set(0, RAROV_PLACEMENT.deskLift, 0);
    d.board.position.set(...BOARD_POSITION); d.mouse.group.position.set(...MOUSE_HOME);
    this.resetArms();
    this.engine.scene.updateMatrixWorld(true);
    const keys = d.keys ?? [];
    const top = (id) => (d.getKeyById(id) ? d.keyTopWorld(id) : null);
    const f = top('f'); const j = top('j'); const c = top('c') ?? top(homeKeyId(keys));
    if (!f || !j || !c) return;
    const typing = this.rig.arms.right; const mousing = this.rig.arms.left;
    const fingerRest = typing.finger.getWorldPosition(V()); const palmRest = mousing.palm.getWorldPosition(V());
    const mouseTop = d.mouseTopWorld();
    const ws = d.group.scale.x;
    const boardLeft = d.toWorld([-(d.geo?.width ?? 0) / 2, 0, 0]).x;
    const origin = m.getWorldPosition(V()).x;
    const scale = RAROV_PLACEMENT.scale * this.group.getWorldScale(V()).x;
    const out = calibrateDesk({ scale, origin, keys: { f: f.toArray(), j: j.toArray(), c: c.toArray() }, fingerRest: fingerRest.toArray(),
      palmRest: palmRest.toArray(), mouseTop: mouseTop.toArray(), boardLeft, keyCHeight: c.y - d.group.position.y });
    this.offsets = { board: out.board.map((v) => v / ws), mouse: out.mouse.map((v) => v / ws), deskHeight: out.deskHeight };
    this.calibrated = layoutId;
  }
  syncDeskTransform(hop = 0, peek = 0) {
    // While fishing the desk is put away and the figure sits elsewhere.
    if (!this.ready || !this.visible || this.fishing) return false;
    const d = this.engine.desk; const layout = d.getLayoutId();
    if (this.calibrated !== layout) this.calibrate(d, layout);
    d.group.scale.setScalar(RAROV_PLACEMENT.deskScale);
    d.group.position.set(0, this.offsets.deskHeight + hop - 1.65 * peek, 0);
    const b = this.offsets.board;
    d.board.position.set(BOARD_POSITION[0] + b[0], BOARD_POSITION[1], BOARD_POSITION[2] + b[2]);
    if (!d.trackpadOn) {
      const home = [...MOUSE_HOME];
      home[0] += mouseLimitShift(layout, home[0], MECHANICAL.has(layout));
      d.mouse.group.position.set(home[0] + this.offsets.mouse[0], home[1], home[2] + this.offsets.mouse[2]);
    }
    this.gamepadHome = [0.45 * b[0], 1.08 + b[2]];
    return true;
  }
  resetArms() {
    for (const side of ['left', 'right']) {
      const c = this.rig.arms[side];
      c.upper.quaternion.copy(c.rest.upper); c.lower.quaternion.copy(c.rest.lower); c.hand.quaternion.copy(c.rest.hand);
    }
  }

  // ----- frame -----
  // frame: {dt (s), peek, privacy, sleep, blink, lookX, lookY, paws {left, right: {mode, world, down}}, buttons, knit}
  update(frame) {
    if (!this.ready || !this.visible) return false;
    this.frame = frame;
    const dt = clamp(frame.dt, 0.001, 0.05);
    this.elapsed += dt; const t = this.elapsed;
    if (this.fishing) { this.knitting = false; this.showDesk(); return this.updateFishing(dt); }
    const r = this.rig; const b = r.bones;
    const peek = frame.peek ?? 0; const privacy = frame.privacy ?? 0;
    if (peek > 0.15 && (this.isLaughing() || this.stance.active)) { this.endLaugh(); this.stance.active = false; this.stance.pending = false; }
    // The laugh, then the palm stance.
    const laughing = t < this.laugh.until;
    if (!laughing && this.laugh.start >= 0) { this.laugh.start = -1; this.laugh.handle = null; if (this.stance.pending) { this.stance = { active: true, start: t, pending: false }; } }
    const lt = laughing ? t - this.laugh.start : -1;
    const pos = laughing ? (this.laugh.handle?.position?.() ?? lt) : -1;
    this.laugh.amount = approach(this.laugh.amount, laughing || t < this.giggleUntil ? 1 : 0, 8, dt);
    this.laugh.travel = laughing ? laughHandTravel(lt, this.stance.active) : approach(this.laugh.travel, 0, 10, dt);
    const jawTarget = laughing ? jawFromLoudness(laughLoudness(pos)) : 0;
    this.jaw = followJaw(this.jaw, jawTarget, dt);
    this.smile = laughing ? laughSmile(lt) : approach(this.smile, t < this.giggleUntil ? 0.8 : 0, 10, dt);
    let stanceW = 0; let gatherW = 0;
    if (this.stance.active) {
      const st = t - this.stance.start;
      if (st >= STANCE_SECONDS) this.stance.active = false; else { stanceW = stanceWeight(st); gatherW = gatherWeight(st); }
    }
    const belly = Math.max(stanceW, this.laugh.travel);
    const inf = r.morphMesh.morphTargetInfluences;
    inf[this.morph.RarovPalmStanceArms] = belly; inf[this.morph.RarovPalmGatherArms] = gatherW;
    this.wristMat.opacity = stanceW;
    // Body: bob, poke, breathing, lean.
    const bob = this.bob.update(dt, 0); const poke = this.poke.update(dt, 0);
    this.typing = approach(this.typing, 0, 1.6, dt);
    this.lean = approach(this.lean, 0, 3.2, dt);
    this.breath += breathRate(frame.sleep ?? 0, this.typing, this.laugh.amount) * dt; this.sway += 1.15 * dt;
    b.hips.position.copy(this.rest.hips); b.hips.position.y += 0.012 * bob + 0.004 * Math.sin(this.breath) + 0.02 * this.laugh.amount * Math.abs(Math.sin(t * 18));
    b.spine.quaternion.copy(this.rest.spine).multiply(new THREE.Quaternion().setFromEuler(new THREE.Euler(0.06 * poke + 0.1 * this.reachLean + 0.05 * this.laugh.amount, 0.4 * this.lean, -0.25 * this.lean + 0.012 * Math.sin(this.sway))));
    const chest = 1 + 0.01 * Math.sin(this.breath);
    b.chest.scale.set(chest, chest, chest);
    const look = privacy > 0.5 ? [0, 0] : [clamp(frame.lookX ?? 0, -1, 1), clamp(frame.lookY ?? 0, -1, 1)];
    // Knitting: the desk goes, the hands take the needles and the eyes follow the stitches.
    const knit = frame.knit?.amount ?? 0;
    this.knitting = knit > 0.04 && peek <= 0.02 && privacy < 0.05 && !this.isActionBlockingKnit();
    if (this.knitting) {
      this.hideDesk();
      const ph = frame.knit.phase ?? 0; const k = clamp(knit, 0, 1);
      look[0] += (0.14 * Math.sin(ph / 2) - look[0]) * k; look[1] += (-0.62 - look[1]) * k;
    } else this.showDesk();
    this.face(look, Math.max(frame.blink ?? 0, 0.96 * (frame.sleep ?? 0), 0.99 * privacy, 0.82 * this.smile), dt);
    this.pats.left = approach(this.pats.left, 0, 5.2, dt); this.pats.right = approach(this.pats.right, 0, 5.2, dt);
    this.poseArms(frame, dt, belly, peek);
    return true;
  }

  // Head, jaw, mouth and eyes: the gaze (lookX, lookY), the smile, the jaw, eyes closed by `close`.
  face(look, close, dt) {
    const r = this.rig; const b = r.bones;
    b.head.quaternion.copy(this.rest.head).multiply(new THREE.Quaternion().setFromEuler(new THREE.Euler(-0.12 * look[1] + 0.06 * this.smile, 0.22 * look[0], 0.04 * Math.sin(this.sway))));
    if (b.jaw && this.rest.jaw) b.jaw.quaternion.copy(this.rest.jaw).multiply(new THREE.Quaternion().setFromEuler(new THREE.Euler(0.25 * this.jaw, 0, 0)));
    if (r.mouth) r.mouth.scale.set(1 + 0.15 * this.jaw, 0.35 + 1.7 * this.jaw + 0.3 * this.smile, 1);
    for (const e of this.eyes) {
      e.eye.scale.y = e.eye.scale.x * Math.max(0.06, 1 - close);
      e.iris.position.x = approach(e.iris.position.x, 0.3 * e.rx * look[0], 25, dt);
      e.iris.position.y = approach(e.iris.position.y, 0.25 * e.ry * look[1], 25, dt);
    }
  }
  hideDesk() { if (!this.deskHidden) { this.deskHidden = true; this.engine.desk?.hideFor?.('knitting', true); } }
  showDesk() { if (this.deskHidden) { this.deskHidden = false; this.engine.desk?.hideFor?.('knitting', false); } }

  // The fishing figure: smaller, on the pier, its body following the line's phase, the left hand
  // on the reel's crank and the right on the rod, both round the catch once it is landed.
  updateFishing(dt) {
    const f = this.fishing; const t = this.elapsed; const b = this.rig.bones;
    this.model.scale.setScalar(RAROV_FISHING_PLACEMENT.scale); this.model.position.set(...RAROV_FISHING_PLACEMENT.position);
    const reeling = f.phase === 'reeling' || f.phase === 'auto';
    this.breath += fishingBreathRate(f.phase) * dt; this.sway += 1.15 * dt;
    if (f.phase === 'caught') this.celebrate += FISHING_CELEBRATE_RATE * dt;
    if (reeling) this.crank += 11 * dt;
    const tug = f.phase === 'bite' || f.onFish;
    const pose = fishingPose({ phase: f.phase, power: f.power, t: f.t, onFish: f.onFish, privacy: f.privacy, breath: 0.02 * Math.sin(this.breath),
      sway: 0.03 * Math.sin(this.sway), struggle: tug ? 0.05 * Math.sin(t * 19) : 0, spin: reeling ? 0.04 * Math.sin(this.crank) : 0, celebrate: this.celebrate });
    this.fishAngles = this.fishAngles.map((a, i) => approach(a, pose.body[i], FISHING_FOLLOW[i], dt));
    const inf = this.rig.morphMesh.morphTargetInfluences;
    inf[this.morph.RarovPalmStanceArms] = 0; inf[this.morph.RarovPalmGatherArms] = 0;
    this.wristMat.opacity = 0;
    b.hips.position.copy(this.rest.hips);
    b.hips.position.y += 0.004 * Math.sin(this.breath) + (f.phase === 'caught' ? 0.02 * Math.abs(Math.sin(this.celebrate)) : 0);
    b.spine.quaternion.copy(this.rest.spine).multiply(new THREE.Quaternion().setFromEuler(new THREE.Euler(...this.fishAngles)));
    const chest = 1 + 0.01 * Math.sin(this.breath);
    b.chest.scale.set(chest, chest, chest);
    if (t >= this.nextBlink) { this.blinkUntil = t + FISHING_BLINK_SECONDS; this.nextBlink = t + fishingBlinkGap(Math.random()); }
    this.jaw = followJaw(this.jaw, pose.jaw, dt);
    this.smile = approach(this.smile, pose.smile, 10, dt);
    // The eyes on the line out on the pond, up to the catch.
    const look = f.privacy ? [0, 0] : f.phase === 'caught' ? [0.3, 0.3] : [0.55, -0.45];
    this.face(look, Math.max(t < this.blinkUntil ? 1 : 0, pose.close, 0.82 * this.smile, f.privacy ? 0.99 : 0), dt);
    this.resetArms();
    this.engine.scene.updateMatrixWorld(true);
    const v = (p) => (p?.isVector3 ? p.clone() : null);
    let targets;
    if (f.phase === 'caught' && f.catchAt) {
      targets = { left: v(f.catchAt).add(new THREE.Vector3(-0.09, -0.03, 0.03)), right: v(f.catchAt).add(new THREE.Vector3(0.09, -0.03, 0.03)) };
    } else if (f.rodBase?.isVector3 && f.rodTip?.isVector3) {
      const crank = f.rodBase.clone().lerp(f.rodTip, 0.07).add(new THREE.Vector3(-0.07, -0.03 + 0.045 * Math.cos(this.crank), 0.045 * Math.sin(this.crank)));
      targets = { left: crank, right: f.rodBase.clone().lerp(f.rodTip, 0.22) };
    } else targets = {};
    for (const side of ['left', 'right']) {
      const c = this.rig.arms[side];
      if (targets[side]) reach(c.upper, c.lower, c.palm, targets[side]);
    }
    return true;
  }

  poseArms(frame, dt, belly, peek) {
    this.resetArms();
    if (belly > 0.98) return;
    this.engine.scene.updateMatrixWorld(true);
    const d = this.engine.desk; const g = this.group;
    const toWorld = (p) => this.model.localToWorld(new THREE.Vector3(...p));
    for (const side of ['left', 'right']) {
      const c = this.rig.arms[side]; const s = side === 'left' ? -1 : 1;
      let target; let tip = c.finger;
      if (peek > 0.02) {
        const y = 1.46 + 0.26 * smoothstep(0, 1, peek) + 0.075 * this.pats[side] + 0.01 * Math.sin(this.sway * 2 + s);
        target = toWorld([s * 0.525, y, 0.24]);
      } else if (side === 'left') {
        // The viewer-left hand works the mouse (or types too, when both hands were on the keys).
        const paw = frame.paws?.left;
        if (paw?.mode === 'key' && paw.world) target = paw.world.clone();
        else if (this.bothHands && this.elapsed - this.tap.start < 0.6 && d.getKeyById('f')) target = d.keyTopWorld('f');
        else { target = d.mouseTopWorld(); target.y += (frame.buttons?.size ? 0.008 : 0.005) * d.group.scale.x; }
      } else {
        const paw = frame.paws?.right;
        // At rest the typing hand hovers over "j": the home key (on "a") lies out of its reach.
        const keyId = d.getKeyById('j') ? 'j' : homeKeyId(d.keys ?? []);
        target = paw?.mode === 'key' && paw.world ? paw.world.clone() : this.tap.keyPoint?.clone() ?? (d.getKeyById(keyId) ? d.keyTopWorld(keyId) : null);
        if (target) {
          const since = this.elapsed - this.tap.start;
          target.y += tapLift(since) * g.getWorldScale(V()).x;
          if (since > 0.35 && !(paw?.mode === 'key')) this.tap.keyPoint = null;
          const local = this.model.worldToLocal(target.clone());
          const lean = farKeyLean(local.z, paw?.mode === 'key' ? this.engine.state?.paws?.right?.keyId : keyId, d.getLayoutId());
          this.reachLean = approach(this.reachLean, lean, 6, dt);
        }
      }
      // Knitting: the palms round the needles where the paws would hold them, as far as the
      // knitting has come (a key pressed meanwhile takes its hand back).
      const grip = this.knitting && frame.paws?.[side]?.mode === 'knit' ? frame.paws[side].world : null;
      if (grip) {
        const k = clamp(frame.knit?.amount ?? 0, 0, 1);
        target = (target ?? grip.clone()).lerp(grip, k);
        if (k > 0.5) tip = c.palm;
      }
      if (!target) continue;
      if (belly > 0) target.lerp(tip.getWorldPosition(V()), belly);
      reach(c.upper, c.lower, tip, target);
    }
  }

  debugState() {
    const inf = this.rig?.morphMesh.morphTargetInfluences;
    return { id: 'rarov', ready: this.ready, failed: this.failed, visible: this.visible && this.group.visible, laughing: this.isLaughing(),
      laughSound: Boolean(this.laugh.handle), jaw: Number(this.jaw.toFixed(4)), smile: Number(this.smile.toFixed(4)),
      stance: this.stance.active || this.stance.pending, typing: Number(this.typing.toFixed(4)), tapAt: this.tap.start, elapsed: this.elapsed,
      fishing: this.fishing ? { phase: this.fishing.phase, body: this.fishAngles.map((a) => Number(a.toFixed(4))), scale: this.model?.scale.x ?? null } : null,
      knitting: this.knitting, deskHidden: this.deskHidden,
      palms: this.rig ? Object.fromEntries(['left', 'right'].map((s) => [s, this.rig.arms[s].palm.getWorldPosition(V()).toArray().map((v) => Number(v.toFixed(4)))])) : null,
      morphs: inf ? Object.fromEntries(Object.entries(this.morph).map(([k, i]) => [k, Number(inf[i].toFixed(4))])) : null,
      desk: this.calibrated ? { layout: this.calibrated, height: Number(this.offsets.deskHeight.toFixed(4)) } : null,
      fit: this.fit ? { slots: this.fit.slots, ...this.fit.scales } : null,
      headAt: this.rig ? this.headClientShare() : null,
      fingers: this.rig ? Object.fromEntries(['left', 'right'].map((s) => [s, this.rig.arms[s].finger.getWorldPosition(V()).toArray().map((v) => Number(v.toFixed(4)))])) : null };
  }

  // Where the head's top half shows, as shares of the canvas (for pointing at it).
  headClientShare() {
    const head = this.rig.bones.head; const p = head.getWorldPosition(V());
    p.y += 0.25; p.project(this.engine.camera);
    return [Number(((p.x + 1) / 2).toFixed(4)), Number(((1 - p.y) / 2).toFixed(4))];
  }

  hitZone(ray) {
    if (!this.ready || !this.group.visible) return null;
    const hits = ray.intersectObject(this.model, true).filter((h) => h.object.isMesh);
    if (!hits.length) return null;
    const p = this.model.worldToLocal(hits[0].point.clone());
    return p.y > 1.45 ? 'head' : 'body';
  }

  dispose() {
    this.disposed = true;
    this.endLaugh();
    this.showDesk();
    this.group.removeFromParent();
    this.group.traverse((o) => {
      if (o.geometry) o.geometry.dispose();
      for (const m of [].concat(o.material ?? [])) m.dispose();
    });
    for (const t of this.textures ?? []) t.dispose();
    this.ready = false;
  }
}
