// The fishing game on the 3D cat: DesktopFishingController builds the pond, the pier, the rod, the
// line, the bobber and the catch models as meshes in the 3D engine's scene and moves them from the
// engine's external render hook, once per drawn frame; the top bar and the HUD are the game's
// (FishingGame), the HUD on a canvas over the 3D one. The keyboard and mouse are put away while
// the game runs. Every geometry and material made here is freed on dispose. Page main thread only.
import * as THREE from 'three';
import { CAST_FLIGHT_S, FishingGame } from './fishingGame.js';

// Each catch's size in the 3D scene, drawn when it lands: [smallest, largest] in cm.
export const CATCH_SIZES_CM = Object.freeze({ drumstick: [14, 22], salmon: [32, 68], lobster: [24, 46], crown: [15, 18] });
export function drawCatchSize(random, id) {
  const span = CATCH_SIZES_CM[id];
  return span ? Math.round(span[0] + (span[1] - span[0]) * random()) : null;
}

// Scene places, in the engine's world (the cat sits at the origin facing +z, toward the camera).
const WATER_Y = -0.16;
// The pond lies whole in the frame of the nearest camera the desk takes (the 65-key board at the
// window's own shape): its near shore stays above the bottom edge, its sides inside the window.
const POND = { x: 0.15, z: 0.5, rx: 1.4, rz: 1.0 };
const ROD_BASE = new THREE.Vector3(0.3, 0.6, 0.45);
const ROD_TIP = new THREE.Vector3(1.0, 1.3, 0.85);
const LINE_POINTS = 20;

// Where the bobber lands for a cast of this power (0.05..1): farther out with more power, always
// in the water with room for the rings and the fish's shadow about it.
export function bobberTarget(power) {
  const p = Math.min(1, Math.max(0, power));
  return new THREE.Vector3(0.7 + 0.35 * p, WATER_Y, 0.9 + 0.15 * p);
}

export class DesktopFishingController extends FishingGame {
  constructor(options = {}) {
    super({ ...options, variant: '3d' });
    this.hudOnly = true;
    this.parts = null;
    this.models = new Map();
    this.size = null;
  }

  // ----- the engine -----
  attachEngine() {
    const e = this.engine;
    if (!e?.scene || e.disposed) return;
    if (!this.parts) this.parts = buildScene();
    e.scene.add(this.parts.group);
    e.desk?.hideFor?.('fishing', true);
    // The bobber rocking in the water (and the idle line) needs no more than the slow scene rate.
    e.setExternalRenderHook?.((dt) => this.frame(dt), { movesFast: () => this.movesFast(), pose: () => this.catPose(), character: () => this.characterPose() });
  }
  detachEngine() {
    const e = this.engine;
    if (!e || e.disposed) return;
    e.setExternalRenderHook?.(null);
    if (this.parts) e.scene?.remove(this.parts.group);
    e.desk?.hideFor?.('fishing', false);
    e.wake?.('action');
  }
  dispose() {
    super.dispose();
    if (!this.parts) return;
    const seen = new Set();
    const free = (o) => o.traverse((n) => {
      for (const thing of [n.geometry, ...(Array.isArray(n.material) ? n.material : [n.material])]) {
        if (thing && !seen.has(thing)) { seen.add(thing); thing.dispose(); }
      }
    });
    free(this.parts.group);
    for (const m of this.models.values()) free(m);
    this.models.clear();
    this.parts = null;
    if (!this.engine?.disposed) this.engine?.onExternalResourcesDisposed?.();
  }
  // When the line starts moving fast (a press, a bite) the engine draws the next frame at once
  // instead of at the slow scene rate.
  kick() {
    super.kick();
    const fast = this.movesFast();
    if (fast && !this.wasFast) this.engine?.wake?.('action');
    this.wasFast = fast;
  }
  // The cat's own pose while it fishes: both paws on the rod's grip (pulled back while charging,
  // pumping while it reels), the head turned to the line in the water, up to the catch it holds
  // up, down after an escape.
  catPose() {
    if (!this.active) return null;
    const t = this.now();
    const ph = this.phase;
    const grip = (k) => ROD_BASE.clone().lerp(ROD_TIP, k);
    const pump = ph === 'reeling' || ph === 'auto' ? 0.035 * Math.sin(t * 13) : 0;
    const back = ph === 'charging' ? 0.12 * this.power : 0;
    const paws = [grip(0.04).add(new THREE.Vector3(-back, pump, -back)), grip(0.2).add(new THREE.Vector3(-back, -pump, -back))];
    let head;
    if (ph === 'caught') head = { yaw: 0.2, pitch: -0.12, roll: 0.06, gx: 0.5, gy: 0.3 };
    else if (ph === 'escaped') head = { yaw: 0.1, pitch: 0.16, roll: -0.1, gx: 0.3, gy: -0.6 };
    else if (ph === 'bite') head = { yaw: 0.3, pitch: 0.06, roll: 0.05 * Math.sin(t * 9), gx: 0.75, gy: -0.45 };
    else if (ph === 'reeling' || ph === 'auto') head = { yaw: 0.26, pitch: 0.1, roll: 0.04 * Math.sin(t * 6), gx: 0.7, gy: -0.5 };
    else if (ph === 'casting' || ph === 'waiting') head = { yaw: 0.28, pitch: 0.12, roll: 0, sway: { roll: 0.03 * Math.sin(t * 0.9) }, gx: 0.7, gy: -0.5 };
    else head = { yaw: 0.12, pitch: 0.02, roll: 0, gx: 0.35, gy: -0.2 };
    return { head, paws };
  }
  // What a character fishing in the cat's place needs: the line's phase and how long it has lasted,
  // the cast's power, whether the fish is in the bar, the rod (base, tip) and the catch it holds up
  // (world points).
  characterPose() {
    if (!this.active) return null;
    const t = this.now();
    if (this.phase !== this.seenPhase) { this.seenPhase = this.phase; this.phaseAt = t; }
    const r = this.reel;
    const onFish = Boolean(r) && this.phase === 'reeling' && r.fishPos >= r.barPos - 0.028 && r.fishPos <= r.barPos + r.barH + 0.028;
    const held = this.phase === 'caught' && this.catch ? this.models.get(this.catch.id) : null;
    return { phase: this.phase, t: t - this.phaseAt, power: this.power ?? 0, onFish, rodBase: this.rod().base.clone(), rodTip: this.rodTip(t),
      catchAt: held?.visible ? held.position.clone() : null };
  }
  // Where the rod lies: where a character in the cat's place holds it (and holds a catch up,
  // `hold`), else in the cat's paws.
  rod() {
    const own = this.engine?.shownCharacter?.()?.fishingRod?.();
    return own?.base?.isVector3 && own.tip?.isVector3 ? own : { base: ROD_BASE, tip: ROD_TIP };
  }
  // The rod's tip: bent back while charging, pulled down while reeling.
  rodTip(t) {
    const bend = this.phase === 'charging' ? this.power : 0;
    const tip = this.rod().tip.clone().add(new THREE.Vector3(-0.25 * bend, 0.3 * bend, -0.2 * bend));
    if (this.phase === 'reeling') tip.y -= 0.08 + 0.04 * Math.sin(t * 18);
    return tip;
  }
  catchSize(c) { this.size = drawCatchSize(this.random, c.id); return this.size; }

  // ----- each drawn frame -----
  frame() {
    const s = this.parts;
    if (!s || !this.active) return;
    const t = this.now();
    const gold = this.record.useGoldRod === true;
    s.rodMaterial.color.setHex(gold ? 0xe3b431 : 0x7a4a22);
    s.rodMaterial.metalness = gold ? 0.6 : 0.05;
    const tip = this.rodTip(t);
    placeBetween(s.rod, this.rod().base, tip);
    const bob = this.bobberPoint(t);
    s.bobber.visible = Boolean(bob);
    s.line.visible = Boolean(bob);
    if (bob) {
      s.bobber.position.copy(bob);
      setLine(s.line, tip, bob, this.phase === 'reeling' ? 0.02 : 0.25);
    }
    // Rings spread from the bobber while it floats.
    const ringing = bob && !bob.flying;
    s.ripples.forEach((r, i) => {
      r.visible = Boolean(ringing);
      if (!ringing) return;
      const k = (t * (this.phase === 'bite' ? 1.6 : 0.7) + i / s.ripples.length) % 1;
      r.position.set(bob.x, WATER_Y + 0.004, bob.z);
      r.scale.setScalar(0.06 + 0.3 * k);
      r.material.opacity = 0.55 * (1 - k);
    });
    // The fish under water while it fights, then the catch out of it.
    s.shadow.visible = this.phase === 'reeling' && Boolean(this.reel) && Boolean(bob);
    if (s.shadow.visible) {
      const off = (this.reel.fishPos - 0.5) * 0.4;
      s.shadow.position.set(bob.x + off, WATER_Y + 0.003, bob.z + 0.12 * Math.sin(t * 3));
    }
    for (const [id, m] of this.models) m.visible = this.phase === 'caught' && this.catch?.id === id;
    if (this.phase === 'caught' && this.catch) {
      const m = this.model(this.catch.id);
      const since = t - (this.resultUntil - (this.catch.id === 'crown' ? 6.2 : 3.2));
      const rise = Math.min(1, Math.max(0, since / 0.6));
      const at = bobberTarget(this.power);
      m.visible = true;
      const hold = this.rod().hold;
      // Out of the water into the holder's hands, or held up beside the rod.
      if (hold?.isVector3) m.position.set(at.x, WATER_Y + 0.15, at.z).lerp(hold, rise);
      else m.position.set(at.x - 0.35 * rise, WATER_Y + 0.15 + 0.85 * rise, at.z - 0.25 * rise);
      m.rotation.set(0, t * 1.4, Math.sin(t * 2.2) * 0.25);
      const scale = (this.size ?? 20) / referenceSize(this.catch.id);
      m.scale.setScalar(scale);
      setLine(s.line, tip, m.position.clone().add(new THREE.Vector3(0, 0.12 * scale, 0)), 0.02);
      s.line.visible = true;
    }
  }
  model(id) {
    let m = this.models.get(id);
    if (!m) { m = buildCatch(id); this.models.set(id, m); this.parts.group.add(m); }
    return m;
  }
  bobberPoint(t) {
    if (!this.line || this.phase === 'idle' || this.phase === 'charging' || this.phase === 'caught' || this.phase === 'escaped') return null;
    const target = bobberTarget(this.line.power);
    if (this.phase === 'casting') {
      const k = Math.min(1, (t - this.line.castAt) / CAST_FLIGHT_S);
      const p = this.rod().tip.clone().lerp(target, k);
      p.y += Math.sin(Math.PI * k) * 0.5;
      p.flying = true;
      return p;
    }
    const dip = this.phase === 'bite' ? -0.05 - 0.03 * Math.sin(t * 24) : this.phase === 'reeling' || this.phase === 'auto' ? -0.04 : 0.012 * Math.sin(t * 2.4);
    return target.setY(WATER_Y + 0.03 + dip);
  }
}

// ----- the meshes -----
const std = (color, extra = {}) => new THREE.MeshStandardMaterial({ color, roughness: 0.7, metalness: 0.05, ...extra });

function buildScene() {
  const group = new THREE.Group();
  group.name = 'fishing-3d';
  const water = new THREE.Mesh(new THREE.CircleGeometry(1, 56), std(0x3f93c6, { roughness: 0.25, metalness: 0.15 }));
  water.rotation.x = -Math.PI / 2; water.scale.set(POND.rx, POND.rz, 1); water.position.set(POND.x, WATER_Y, POND.z);
  const shore = new THREE.Mesh(new THREE.RingGeometry(0.94, 1, 56), std(0x8fd0ea, { roughness: 0.4 }));
  shore.rotation.x = -Math.PI / 2; shore.scale.set(POND.rx, POND.rz, 1); shore.position.set(POND.x, WATER_Y + 0.002, POND.z);
  const wood = std(0x9a6a3e, { roughness: 0.85 });
  const dark = std(0x6e4624, { roughness: 0.9 });
  const pier = new THREE.Group();
  const deck = new THREE.Mesh(new THREE.BoxGeometry(1.7, 0.1, 1.35), wood);
  deck.position.set(0, -0.05, 0.05);
  pier.add(deck);
  const plank = new THREE.BoxGeometry(0.02, 0.012, 1.35);
  for (let i = -3; i <= 3; i += 1) { const p = new THREE.Mesh(plank, dark); p.position.set(i * 0.24, 0.001, 0.05); pier.add(p); }
  const post = new THREE.CylinderGeometry(0.05, 0.05, 0.5, 10);
  for (const [x, z] of [[-0.78, 0.66], [0.78, 0.66], [-0.78, -0.56], [0.78, -0.56]]) { const p = new THREE.Mesh(post, dark); p.position.set(x, -0.28, z); pier.add(p); }
  const rodMaterial = std(0x7a4a22, { roughness: 0.5 });
  const rod = new THREE.Mesh(new THREE.CylinderGeometry(0.011, 0.022, 1, 8), rodMaterial);
  const line = new THREE.Line(new THREE.BufferGeometry().setFromPoints(Array.from({ length: LINE_POINTS }, () => new THREE.Vector3())),
    new THREE.LineBasicMaterial({ color: 0xffffff, transparent: true, opacity: 0.85 }));
  line.frustumCulled = false;
  const bobber = new THREE.Group();
  const top = new THREE.Mesh(new THREE.SphereGeometry(0.055, 14, 8, 0, Math.PI * 2, 0, Math.PI / 2), std(0xe8413c, { roughness: 0.4 }));
  const bottom = new THREE.Mesh(new THREE.SphereGeometry(0.055, 14, 8, 0, Math.PI * 2, Math.PI / 2, Math.PI / 2), std(0xffffff, { roughness: 0.4 }));
  bobber.add(top, bottom);
  const ringGeometry = new THREE.RingGeometry(0.85, 1, 40);
  const ripples = [0, 1, 2].map(() => {
    const r = new THREE.Mesh(ringGeometry, new THREE.MeshBasicMaterial({ color: 0xffffff, transparent: true, opacity: 0.5, depthWrite: false }));
    r.rotation.x = -Math.PI / 2;
    return r;
  });
  const shadow = new THREE.Mesh(new THREE.CircleGeometry(0.16, 24), new THREE.MeshBasicMaterial({ color: 0x0b2a40, transparent: true, opacity: 0.55, depthWrite: false }));
  shadow.rotation.x = -Math.PI / 2; shadow.scale.set(1.6, 0.8, 1);
  group.add(water, shore, pier, rod, line, bobber, shadow, ...ripples);
  return { group, rod, rodMaterial, line, bobber, ripples, shadow };
}

// The catch models, each about its reference size (cm) at scale 1.
const REFERENCE_CM = { drumstick: 18, salmon: 50, lobster: 35, crown: 16 };
const referenceSize = (id) => REFERENCE_CM[id] ?? 20;
function buildCatch(id) {
  const g = new THREE.Group();
  g.name = `fishing-catch-${id}`;
  const ball = (r, color, sx, sy, sz, extra) => { const m = new THREE.Mesh(new THREE.SphereGeometry(r, 16, 12), std(color, extra)); m.scale.set(sx, sy, sz); return m; };
  if (id === 'drumstick') {
    const meat = ball(0.1, 0xc9813c, 1.5, 1, 1, { roughness: 0.6 });
    const bone = new THREE.Mesh(new THREE.CylinderGeometry(0.022, 0.022, 0.16, 10), std(0xf4ead8));
    bone.rotation.z = Math.PI / 2; bone.position.x = 0.2;
    const knob1 = ball(0.034, 0xf4ead8, 1, 1, 1); knob1.position.set(0.29, 0.025, 0);
    const knob2 = ball(0.034, 0xf4ead8, 1, 1, 1); knob2.position.set(0.29, -0.025, 0);
    g.add(meat, bone, knob1, knob2);
  } else if (id === 'salmon') {
    const body = ball(0.1, 0xe98a6c, 2.6, 0.9, 0.55, { roughness: 0.45 });
    const tail = new THREE.Mesh(new THREE.ConeGeometry(0.09, 0.14, 4), std(0xd9735a));
    tail.rotation.z = -Math.PI / 2; tail.position.x = 0.32; tail.scale.set(1, 1, 0.3);
    const eye = ball(0.014, 0x222222, 1, 1, 1); eye.position.set(-0.2, 0.025, 0.04);
    g.add(body, tail, eye);
  } else if (id === 'lobster') {
    const body = ball(0.1, 0xd93829, 2, 0.8, 1, { roughness: 0.5 });
    const clawL = ball(0.05, 0xc22f22, 1.5, 0.8, 1); clawL.position.set(-0.26, 0.02, 0.1);
    const clawR = ball(0.05, 0xc22f22, 1.5, 0.8, 1); clawR.position.set(-0.26, 0.02, -0.1);
    const tail = ball(0.06, 0xd93829, 1.4, 0.6, 1.2); tail.position.x = 0.22;
    g.add(body, clawL, clawR, tail);
  } else {
    const goldMat = std(0xf2c230, { roughness: 0.3, metalness: 0.8 });
    const band = new THREE.Mesh(new THREE.CylinderGeometry(0.12, 0.11, 0.08, 20, 1, true), goldMat);
    band.material.side = THREE.DoubleSide;
    g.add(band);
    const spike = new THREE.ConeGeometry(0.03, 0.09, 8);
    for (let i = 0; i < 5; i += 1) {
      const a = (i / 5) * Math.PI * 2;
      const s = new THREE.Mesh(spike, goldMat); s.position.set(Math.cos(a) * 0.115, 0.08, Math.sin(a) * 0.115); g.add(s);
    }
    const gem = ball(0.025, 0xd9352b, 1, 1, 0.6, { roughness: 0.2, metalness: 0.3 }); gem.position.set(0, 0, 0.12);
    g.add(gem);
  }
  g.visible = false;
  return g;
}

// A unit cylinder along +y stretched and turned to join a and b.
function placeBetween(mesh, a, b) {
  const d = b.clone().sub(a);
  mesh.position.copy(a).addScaledVector(d, 0.5);
  mesh.scale.set(1, d.length(), 1);
  mesh.quaternion.setFromUnitVectors(new THREE.Vector3(0, 1, 0), d.normalize());
}
// The line from the tip to the end, hanging by `sag` in the middle.
function setLine(line, a, b, sag) {
  const pos = line.geometry.attributes.position;
  for (let i = 0; i < LINE_POINTS; i += 1) {
    const k = i / (LINE_POINTS - 1);
    pos.setXYZ(i, a.x + (b.x - a.x) * k, a.y + (b.y - a.y) * k - Math.sin(Math.PI * k) * sag, a.z + (b.z - a.z) * k);
  }
  pos.needsUpdate = true;
}
