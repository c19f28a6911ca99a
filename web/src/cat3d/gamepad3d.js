// The gamepad on the 3D desk: a body with two grips, two sticks, the d-pad, four face buttons,
// Start and Back, bumpers and triggers, all moving with the controller through GamepadRig.
import * as THREE from 'three';
import { RoundedBoxGeometry } from 'three/examples/jsm/geometries/RoundedBoxGeometry.js';
import { GamepadRig, GRIP, PAD_HOME, LEFT_STICK, RIGHT_STICK } from './gamepadRig.js';

const STICK_TILT = 0.48;
const TRIGGER_TILT = 0.42;
const FACE = { A: ['#5bbf5b', 0, 0.094], B: ['#e0574a', 0.094, 0], X: ['#4a8fe0', -0.094, 0], Y: ['#e8c547', 0, -0.094] };
const DPAD = { UP: [0, -0.058], DOWN: [0, 0.058], LEFT: [-0.058, 0], RIGHT: [0.058, 0] };
const FACE_CENTRE = [0.335, -0.045];
const DPAD_CENTRE = [-0.165, 0.105];
const SHOULDER_COLOURS = { bumper: ['#343c4e', '#22d3ee'], trigger: ['#202634', '#ff6b2b'] };

export class Gamepad3D {
  constructor() {
    this.rig = new GamepadRig();
    this.group = new THREE.Group(); this.group.name = 'gamepad';
    this.home = [...PAD_HOME];
    this.group.position.set(...this.home); this.group.visible = false;
    this.hit = new THREE.Color('#d4f044');
    this.materials = [];
    const mat = (colour, extra = {}) => { const m = new THREE.MeshStandardMaterial({ color: colour, roughness: 0.55, ...extra }); this.materials.push(m); return m; };
    // Body and grips.
    const shell = mat('#2f3138');
    const body = new THREE.Mesh(new RoundedBoxGeometry(0.9, 0.09, 0.4, 3, 0.04), shell);
    body.position.set(0, GRIP - 0.045, -0.04);
    this.group.add(body);
    for (const side of [-1, 1]) {
      const grip = new THREE.Mesh(new THREE.CapsuleGeometry(0.1, 0.16, 4, 12), shell);
      grip.rotation.set(Math.PI / 2 - 0.25, 0, side * 0.35);
      grip.position.set(side * 0.33, GRIP - 0.07, 0.14);
      this.group.add(grip);
    }
    // Sticks: a well, a shaft and a cap that lean with the stick and light with it.
    this.sticks = [LEFT_STICK, RIGHT_STICK].map(([x, z]) => {
      const well = new THREE.Mesh(new THREE.CylinderGeometry(0.06, 0.06, 0.01, 20), mat('#1b1c20'));
      well.position.set(x, GRIP + 0.003, z);
      const pivot = new THREE.Group(); pivot.position.set(x, GRIP, z);
      const shaft = new THREE.Mesh(new THREE.CylinderGeometry(0.018, 0.018, 0.05, 10), mat('#1b1c20')); shaft.position.y = 0.025;
      const capMat = mat('#50535c', { emissive: '#000000' });
      const cap = new THREE.Mesh(new THREE.CylinderGeometry(0.045, 0.04, 0.02, 20), capMat); cap.position.y = 0.06;
      pivot.add(shaft, cap);
      this.group.add(well, pivot);
      return { pivot, capMat };
    });
    // D-pad arms.
    this.dpad = Object.entries(DPAD).map(([name, [dx, dz]]) => {
      const m = mat('#1b1c20', { emissive: '#000000' });
      const arm = new THREE.Mesh(new THREE.BoxGeometry(dx ? 0.06 : 0.038, 0.022, dz ? 0.06 : 0.038), m);
      arm.position.set(DPAD_CENTRE[0] + dx * 0.7, GRIP + 0.011, DPAD_CENTRE[1] + dz * 0.7);
      this.group.add(arm);
      return { name, arm, mat: m, y: arm.position.y };
    });
    // Face buttons: coloured tops on white-able sides.
    this.faces = Object.entries(FACE).map(([name, [colour, dx, dz]]) => {
      const side = mat('#3a3d46'); const top = mat(colour, { emissive: '#000000' });
      const g = new THREE.Group(); g.position.set(FACE_CENTRE[0] + dx, GRIP, FACE_CENTRE[1] + dz);
      const s = new THREE.Mesh(new THREE.CylinderGeometry(0.034, 0.034, 0.02, 18), side); s.position.y = 0.01;
      const t = new THREE.Mesh(new THREE.CylinderGeometry(0.03, 0.034, 0.008, 18), top); t.position.y = 0.024;
      g.add(s, t); this.group.add(g);
      return { name, group: g, side, top, colour: new THREE.Color(colour) };
    });
    // Start and Back.
    this.menus = [['START', 0.112], ['BACK', -0.112]].map(([name, x]) => {
      const b = new THREE.Mesh(new THREE.CapsuleGeometry(0.012, 0.03, 3, 8), mat('#5b5f6a'));
      b.rotation.z = Math.PI / 2; b.position.set(x, GRIP + 0.008, -0.088);
      this.group.add(b);
      return { name, mesh: b, y: b.position.y };
    });
    // Bumpers and triggers on the far edge.
    this.shoulders = [['LB', -1, 'bumper'], ['RB', 1, 'bumper'], ['lt', -1, 'trigger'], ['rt', 1, 'trigger']].map(([name, side, kind]) => {
      const m = mat(SHOULDER_COLOURS[kind][0]);
      const geo = kind === 'bumper' ? new RoundedBoxGeometry(0.2, 0.03, 0.05, 2, 0.012) : new RoundedBoxGeometry(0.12, 0.06, 0.07, 2, 0.02);
      const mesh = new THREE.Mesh(geo, m);
      const base = kind === 'bumper' ? [side * 0.335, GRIP + 0.005, -0.275] : [side * 0.335, GRIP - 0.03, -0.345];
      mesh.position.set(...base);
      this.group.add(mesh);
      return { name, side, kind, mesh, mat: m, base, from: new THREE.Color(SHOULDER_COLOURS[kind][0]), to: new THREE.Color(SHOULDER_COLOURS[kind][1]) };
    });
    this.white = new THREE.Color('#ffffff');
  }

  setHome(x, z) { this.home[0] = x; this.home[2] = z; this.group.position.x = x; this.group.position.z = z; }
  setActive(on) { this.group.visible = Boolean(on); if (!on) this.rig.clear(); }
  setState(snap) { this.rig.setState(snap); }
  setHitColour(c) { this.hit.copy(c); }
  moving() { return this.group.visible && this.rig.moving(); }

  update(dt) {
    if (!this.group.visible) return;
    const r = this.rig; r.step(dt);
    const s = r.smooth; const a = r.anim;
    this.group.position.set(this.home[0], this.home[1] + r.bounce * 0.012, this.home[2]);
    [[s.lx, s.ly], [s.rx, s.ry]].forEach(([x, y], i) => {
      const st = this.sticks[i];
      st.pivot.rotation.set(-y * STICK_TILT, 0, -x * STICK_TILT);
      st.capMat.emissive.copy(this.hit).multiplyScalar(0.85 * Math.min(1, Math.hypot(x, y)));
    });
    for (const d of this.dpad) { d.arm.position.y = d.y - 0.015 * a[d.name]; d.mat.emissive.copy(this.hit).multiplyScalar(0.92 * a[d.name]); }
    for (const f of this.faces) {
      const k = a[f.name];
      f.group.position.y = GRIP - 0.022 * k;
      f.side.color.set('#3a3d46').lerp(this.white, 0.55 * k);
      f.top.emissive.copy(f.colour).multiplyScalar(0.35 * k);
    }
    for (const m of this.menus) m.mesh.position.y = m.y - 0.01 * a[m.name];
    for (const sh of this.shoulders) {
      const k = sh.kind === 'bumper' ? a[sh.name] : s[sh.name];
      sh.mat.color.copy(sh.from).lerp(sh.to, k);
      if (sh.kind === 'bumper') sh.mesh.position.set(sh.base[0], sh.base[1] - 0.01 * k, sh.base[2] + 0.008 * k);
      else { sh.mesh.rotation.x = -TRIGGER_TILT * k; sh.mesh.position.set(sh.base[0], sh.base[1] - 0.012 * k, sh.base[2]); }
    }
  }

  // The paw and tail targets in world space: {dpadPaw, facePaw, tail (null when free), ...flags}.
  limbTargetsWorld() {
    const t = this.rig.limbTargets();
    this.group.updateMatrixWorld();
    const w = (p) => (p ? this.group.localToWorld(new THREE.Vector3(...p)) : null);
    return { ...t, dpadPaw: w(t.dpadPaw), facePaw: w(t.facePaw), tail: w(t.tail) };
  }

  dispose() {
    this.group.traverse((o) => { o.geometry?.dispose(); });
    for (const m of this.materials) m.dispose();
    this.group.removeFromParent();
  }
}
