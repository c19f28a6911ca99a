// The 3D desk: the keyboard (two instanced meshes for all its caps, whatever the layout) whose keys
// go down as the user types, and the mouse or trackpad or pen tablet beside it. Numbers from
// deskLayout.js; the scene objects here.
import * as THREE from 'three';
import { RoundedBoxGeometry } from 'three/examples/jsm/geometries/RoundedBoxGeometry.js';
import { mergeGeometries } from 'three/examples/jsm/utils/BufferGeometryUtils.js';
import { boardGeometry, keyRecords, stepKey, keyTop, reachTarget, deskConfig, BOARD_POSITION, BOARD_ROTATION,
  isRightEdgeTailKey, TabletStrokes, stepPenIdle } from './deskLayout.js';
import { keyForVk } from '../cat/layouts.js';
import { Spring, approach, clamp, lerp } from './follow.js';
import { Gamepad3D } from './gamepad3d.js';
import { TRACKPAD } from '../cat/trackpad.js';

const CAP_SIDE = { base: '#dad7cd', mod: '#c4c0b4', orange: '#c4741a' };
const CELL_FILL = { orange: '#f59b2e', mod: '#e6e4db', base: '#f9f8f3' };
const MAC = { white: { base: '#e9eaec', bezel: '#dcdde0', plate: '#cfd1d5', top: '#f7f7f8', side: '#d9dadd', ink: '#2b2d34' },
  dark: { base: '#2a2b30', bezel: '#222328', plate: '#1a1b1f', top: '#1f2024', side: '#18191c', ink: '#e9e9ee' } };
const MOUSE_HOME = [-1.16, 0.015, 0.62];
// The trackpad: its size (wide, deep), the height of its surface and of the fingers' dots.
const PAD_SIZE = [0.75, 0.75 * 114.9 / 160];
const PAD_TOP = 0.04;
const PAD_DOT_Y = 0.044;
// A point on the pad (shares across and toward the user) in the trackpad group's x and z.
const padLocal = (p) => [(p.x - 0.5) * PAD_SIZE[0], (p.y - 0.5) * PAD_SIZE[1]];
// The pen tablet's face canvas, in pixels (the pad's 0.4 by 0.36).
const TABLET_FACE = [128, 115];
// The stylus's poses (its rotation about x, y, z): upright on its nib, leaning back toward the cat,
// while writing; tipped over toward the pad's right edge, lying on it, while resting.
const STYLUS_WRITING = [-0.3, 0, -0.45];
const STYLUS_RESTING = [-0.12, 0.3, -1.2];
// The mouse body's half axes (an ellipsoid centred 0.06 over the desk).
const MOUSE_BODY = [0.16, 0.075, 0.24];

// A flat label of the given size lying on the mouse's shell at (x, z) of mouse space, tangent to it
// and lifted 0.002 off it, in the body's unit-sphere space (the body's scale brings it back).
function mouseLabelGeometry(x, z, size) {
  const [a, b, c] = MOUSE_BODY;
  const y = b * Math.sqrt(Math.max(0, 1 - (x / a) ** 2 - (z / c) ** 2));
  const n = new THREE.Vector3(x / (a * a), y / (b * b), z / (c * c)).normalize();
  const g = new THREE.PlaneGeometry(size, size);
  g.rotateX(-Math.PI / 2);
  g.applyQuaternion(new THREE.Quaternion().setFromUnitVectors(new THREE.Vector3(0, 1, 0), n));
  g.translate(x + n.x * 0.002, y + n.y * 0.002, z + n.z * 0.002);
  g.scale(1 / a, 1 / b, 1 / c);
  return g;
}

function slab(w, h, d, r, y, colour) {
  const g = new RoundedBoxGeometry(w, h, d, 3, Math.min(r, h / 2 - 1e-4, w / 2, d / 2));
  g.translate(0, y + h / 2, 0);
  const c = new THREE.Color(colour); const n = g.attributes.position.count;
  const cols = new Float32Array(n * 3);
  for (let i = 0; i < n; i += 1) cols.set([c.r, c.g, c.b], i * 3);
  g.setAttribute('color', new THREE.BufferAttribute(cols, 3));
  if (g.index) return g.toNonIndexed();
  return g;
}

export class Desk3D {
  constructor() {
    this.group = new THREE.Group();
    this.hiddenFor = new Set();
    this.board = new THREE.Group();
    this.board.position.set(...BOARD_POSITION);
    this.board.rotation.set(...BOARD_ROTATION);
    this.group.add(this.board);
    this.config = null;
    this.keys = []; this.byId = new Map(); this.active = new Set();
    this.hit = new THREE.Color('#d4f044'); this.right = new THREE.Color('#ff7b3b');
    this.textures = new Map();
    this.mouse = this.buildMouse();
    this.group.add(this.mouse.group);
    this.mouseFollow = [new Spring(0, 5.5, 0.78), new Spring(0, 5.5, 0.78)];
    this.mouseTarget = [0, 0];
    this.press = { left: 0, right: 0 }; this.wheel = 0;
    this.trackpad = this.buildTrackpad();
    this.board.add(this.trackpad.group);
    this.padView = { contacts: [], pointer: null, marks: [] };
    this.tablet = this.buildTablet();
    this.group.add(this.tablet.group);
    this.strokes = new TabletStrokes();
    this.trackpadOn = false; this.tabletOn = false; this.gamepadOn = false;
    this.gamepad = new Gamepad3D();
    this.group.add(this.gamepad.group);
  }

  getLayoutId() { return this.config?.layout ?? '65'; }
  getOrientation() { return this.config?.orientation ?? 'cat'; }
  getBoardWidth() { return this.geo?.width ?? 0; }

  // Does nothing when layout, orientation and finish are what the board already shows.
  rebuildBoard(layout, orientation, white) {
    const next = deskConfig(layout, orientation, white);
    const prev = this.config;
    if (prev && prev.layout === next.layout && prev.orientation === next.orientation && prev.white === next.white) return false;
    if (prev && prev.layout === next.layout && prev.orientation !== next.orientation) {
      this.mouseTarget = [-this.mouseTarget[0], -this.mouseTarget[1]];
      if (this.penTarget) this.penTarget = [0.11 - this.penTarget[0], -this.penTarget[1]];
    }
    this.config = next;
    this.disposeBoard();
    const g = boardGeometry(next.layout); this.geo = g;
    const mac = next.layout === 'macbook' ? (next.white ? MAC.white : MAC.dark) : null;
    // Shadow under the board.
    const shadow = new THREE.Mesh(new THREE.PlaneGeometry(1.18 * g.width, 1.38 * g.depth),
      new THREE.MeshBasicMaterial({ map: this.radialTexture(), transparent: true, depthWrite: false }));
    shadow.rotation.x = -Math.PI / 2; shadow.position.y = 0.002; shadow.renderOrder = -1;
    // Chassis: base, bezel and plate as one mesh.
    const chassis = new THREE.Mesh(mergeGeometries([
      slab(g.width, g.boardHeight, g.depth, 0.068, 0, mac?.base ?? '#202229'),
      slab(g.width - 0.014, 0.014, g.depth - 0.014, 0.06, g.boardHeight - 0.014 + 0.001, mac?.bezel ?? '#2c2f38'),
      slab(g.width - 0.062, 0.008, g.depth - 0.062, 0.044, g.boardHeight + 0.004 - 0.008 + 0.002, mac?.plate ?? '#181a20'),
    ]), new THREE.MeshStandardMaterial({ vertexColors: true, roughness: 0.7, metalness: 0.05 }));
    this.keys = keyRecords(next.layout, next.orientation);
    this.byId = new Map(this.keys.map((k) => [k.id, k]));
    this.active.clear();
    const n = this.keys.length;
    let sideGeo; let topGeo;
    if (mac) {
      sideGeo = new RoundedBoxGeometry(1, 1, 1, 2, 0.12); sideGeo.translate(0, 0.5, 0);
      topGeo = new THREE.PlaneGeometry(0.92, 0.92); topGeo.rotateX(-Math.PI / 2); topGeo.translate(0, 1.002, 0);
    } else {
      sideGeo = new THREE.CylinderGeometry(0.8 * Math.SQRT1_2, Math.SQRT1_2, 1, 4, 1); sideGeo.rotateY(Math.PI / 4); sideGeo.translate(0, 0.5, 0);
      topGeo = new THREE.PlaneGeometry(0.8, 0.8); topGeo.rotateX(-Math.PI / 2); topGeo.translate(0, 1.001, 0);
    }
    const sideMat = new THREE.MeshStandardMaterial({ roughness: 0.55 });
    const atlas = this.labelAtlas(next, mac);
    const topMat = new THREE.MeshStandardMaterial({ map: atlas.texture, roughness: 0.5 });
    topMat.onBeforeCompile = (shader) => {
      shader.vertexShader = shader.vertexShader.replace('#include <common>', '#include <common>\nattribute vec4 aRect;')
        .replace('#include <uv_vertex>', '#include <uv_vertex>\nvMapUv = uv * aRect.zw + aRect.xy;');
    };
    const sides = new THREE.InstancedMesh(sideGeo, sideMat, n);
    const tops = new THREE.InstancedMesh(topGeo, topMat, n);
    tops.name = 'key-tops';
    const rects = new Float32Array(n * 4);
    this.keys.forEach((k, i) => {
      const r = atlas.rects.get(atlas.cellOf(k)) ?? [0, 0, 0, 0];
      rects.set(r, i * 4);
      const side = mac ? (next.white ? mac.side : '#18191c') : CAP_SIDE[k.accent ?? 'base'] ?? CAP_SIDE.base;
      sides.setColorAt(i, new THREE.Color(side));
      tops.setColorAt(i, new THREE.Color(1, 1, 1));
    });
    topGeo.setAttribute('aRect', new THREE.InstancedBufferAttribute(rects, 4));
    this.sides = sides; this.tops = tops;
    this.keys.forEach((k) => this.placeKey(k));
    sides.instanceMatrix.needsUpdate = true; tops.instanceMatrix.needsUpdate = true;
    // Privacy plate.
    const plate = new THREE.Mesh(new THREE.PlaneGeometry(g.width - 0.08, g.depth - 0.08),
      new THREE.MeshBasicMaterial({ color: '#0f1420', transparent: true, opacity: 0, depthTest: false }));
    plate.rotation.x = -Math.PI / 2; plate.position.y = g.boardHeight + g.capHeight + 0.025; plate.renderOrder = 10; plate.visible = false;
    this.plate = plate;
    this.board.add(shadow, chassis, sides, tops, plate);
    this.boardParts = [shadow, chassis, sides, tops, plate];
    this.placeDevices();
    return true;
  }

  placeKey(k) {
    const g = this.geo; const m = new THREE.Matrix4();
    m.compose(new THREE.Vector3(k.x, g.boardHeight + 0.008 - k.depth, k.z), new THREE.Quaternion(), new THREE.Vector3(k.w, g.capHeight, k.h));
    this.sides.setMatrixAt(k.index, m); this.tops.setMatrixAt(k.index, m);
  }

  // One canvas of key labels per layout, orientation and finish; a new one frees the old.
  labelAtlas(cfg, mac) {
    const cellPx = mac ? 128 : 96;
    const cells = []; const seen = new Map();
    const cellOf = (k) => (mac ? k.id : `${k.id === 'space' ? '' : k.id === 'esc' ? 'Esc' : k.label}|${k.accent ?? ''}`);
    for (const k of this.keys) {
      const id = cellOf(k);
      if (!seen.has(id)) { seen.set(id, cells.length); cells.push({ id, label: k.id === 'space' ? '' : k.id === 'esc' ? 'Esc' : k.label, accent: k.accent, aspect: k.w / k.h }); }
    }
    const plain = cells.filter((c) => c.accent !== 'orange'); const orange = cells.filter((c) => c.accent === 'orange');
    const perRow = plain.length <= 56 ? 8 : 12;
    const rowsPlain = Math.ceil(plain.length / perRow); const rowsOrange = Math.ceil(orange.length / perRow);
    const canvas = document.createElement('canvas');
    canvas.width = perRow * cellPx; canvas.height = Math.max(1, rowsPlain + rowsOrange) * cellPx;
    const ctx = canvas.getContext('2d');
    const rects = new Map(); const inset = 7.5;
    const paint = (cell, col, row) => {
      const x = col * cellPx; const y = row * cellPx;
      ctx.fillStyle = mac ? mac.top : CELL_FILL[cell.accent ?? 'base'] ?? CELL_FILL.base;
      ctx.fillRect(x, y, cellPx, cellPx);
      const grad = ctx.createLinearGradient(0, y + inset, 0, y + cellPx - inset);
      grad.addColorStop(0, 'rgba(255,255,255,0.28)'); grad.addColorStop(1, 'rgba(0,0,0,0.08)');
      ctx.fillStyle = grad; ctx.fillRect(x + inset, y + inset, cellPx - 2 * inset, cellPx - 2 * inset);
      if (cell.label) {
        const len = [...cell.label].length;
        ctx.font = `bold ${len === 1 ? 39 : len === 2 ? 32 : len === 3 ? 26 : 22}px system-ui, sans-serif`;
        ctx.fillStyle = mac ? mac.ink : cell.accent === 'orange' ? '#ffffff' : '#2b2d34';
        ctx.textAlign = 'center'; ctx.textBaseline = 'middle';
        ctx.save(); ctx.translate(x + cellPx / 2, y + cellPx / 2);
        if (cfg.orientation === 'cat') ctx.rotate(Math.PI);
        ctx.fillText(cell.label, 0, 0); ctx.restore();
      }
      const W = canvas.width; const H = canvas.height;
      rects.set(cell.id, [(x + inset) / W, 1 - (y + cellPx - inset) / H, (cellPx - 2 * inset) / W, (cellPx - 2 * inset) / H]);
    };
    plain.forEach((c, i) => paint(c, i % perRow, Math.floor(i / perRow)));
    if (orange.length) { ctx.fillStyle = CELL_FILL.orange; ctx.fillRect(0, rowsPlain * cellPx, canvas.width, rowsOrange * cellPx); }
    orange.forEach((c, i) => paint(c, i % perRow, rowsPlain + Math.floor(i / perRow)));
    this.textures.get('atlas')?.dispose();
    const texture = new THREE.CanvasTexture(canvas);
    texture.colorSpace = THREE.SRGBColorSpace;
    if (mac) { texture.anisotropy = 4; } else { texture.generateMipmaps = false; texture.minFilter = THREE.LinearFilter; }
    this.textures.set('atlas', texture);
    return { texture, rects, cellOf };
  }

  radialTexture() {
    if (this.textures.has('shadow')) return this.textures.get('shadow');
    const c = document.createElement('canvas'); c.width = 256; c.height = 256;
    const ctx = c.getContext('2d'); const g = ctx.createRadialGradient(128, 128, 0, 128, 128, 128);
    g.addColorStop(0, 'rgba(0,0,0,0.44)'); g.addColorStop(0.55, 'rgba(0,0,0,0.20)'); g.addColorStop(1, 'rgba(0,0,0,0)');
    ctx.fillStyle = g; ctx.fillRect(0, 0, 256, 256);
    const t = new THREE.CanvasTexture(c);
    this.textures.set('shadow', t);
    return t;
  }

  // A canvas texture kept under a key in the desk's one cache (freed together with the rest).
  canvasTexture(key, w, h, paint) {
    if (this.textures.has(key)) return this.textures.get(key);
    const c = document.createElement('canvas'); c.width = w; c.height = h;
    paint(c.getContext('2d'), w, h);
    const t = new THREE.CanvasTexture(c);
    t.colorSpace = THREE.SRGBColorSpace;
    this.textures.set(key, t);
    return t;
  }

  // The mouse: its body, the wheel, the button labels "L" and "R" and one overlay per button that
  // shows while that button is pressed. Laid out for the cat, who sits behind it: the buttons point
  // away from the cat (+z), its left button is on the cat's left (+x) and the labels read from the
  // cat's side (turned 180 degrees), as the keys do in the "cat" orientation.
  buildMouse() {
    const group = new THREE.Group();
    group.position.set(...MOUSE_HOME); group.rotation.y = -0.1;
    const body = new THREE.Mesh(new THREE.SphereGeometry(1, 24, 16), new THREE.MeshStandardMaterial({ color: '#e9e7e1', roughness: 0.45 }));
    body.scale.set(...MOUSE_BODY); body.position.y = 0.06;
    const wheel = new THREE.Mesh(new THREE.CylinderGeometry(0.022, 0.022, 0.02, 16), new THREE.MeshStandardMaterial({ color: '#555966', emissive: '#000000' }));
    wheel.rotation.z = Math.PI / 2; wheel.position.set(0, 0.13, 0.09);
    const buttons = {};
    for (const [side, sign, text] of [['left', 1, 'L'], ['right', -1, 'R']]) {
      // The button's front quarter of the shell, a little outside the body; in the body's unit
      // sphere, so it squashes with it.
      const from = sign > 0 ? 0.5 * Math.PI + 0.035 : 0.07;
      const overlay = new THREE.Mesh(new THREE.SphereGeometry(1.02, 12, 6, from, 0.5 * Math.PI - 0.105, 0.12, 0.95),
        new THREE.MeshBasicMaterial({ color: side === 'left' ? this.hit : this.right, transparent: true, opacity: 0, depthWrite: false }));
      overlay.visible = false; overlay.renderOrder = 1;
      const map = this.canvasTexture(`mouse-label-${text}`, 64, 64, (ctx, w, h) => {
        ctx.font = '800 36px system-ui, sans-serif'; ctx.fillStyle = 'rgba(42, 46, 56, 0.56)';
        ctx.textAlign = 'center'; ctx.textBaseline = 'middle';
        ctx.translate(w / 2, h / 2); ctx.rotate(Math.PI); ctx.fillText(text, 0, 0);
      });
      const label = new THREE.Mesh(mouseLabelGeometry(sign * 0.062, 0.1, 0.05),
        new THREE.MeshBasicMaterial({ map, transparent: true, depthWrite: false, polygonOffset: true, polygonOffsetFactor: -2, polygonOffsetUnits: -2 }));
      label.renderOrder = 2; label.name = `mouse-label-${text}`;
      body.add(overlay, label);
      buttons[side] = { overlay, label };
    }
    group.add(body, wheel);
    return { group, body, wheel, buttons };
  }

  // The trackpad, on the board's group left of the keys (so it turns with the board): a slab whose
  // surface carries the fingers' dots and the click rings and sinks while it is pressed.
  buildTrackpad() {
    const group = new THREE.Group(); group.visible = false;
    const surface = new THREE.Group();
    const slab = new THREE.Mesh(new RoundedBoxGeometry(PAD_SIZE[0], PAD_TOP, PAD_SIZE[1], 2, 0.016),
      new THREE.MeshStandardMaterial({ color: '#2a2d36', roughness: 0.8 }));
    slab.position.y = PAD_TOP / 2;
    const dot = new THREE.CircleGeometry(0.026, 16); dot.rotateX(-Math.PI / 2);
    const dots = new THREE.InstancedMesh(dot, new THREE.MeshBasicMaterial({ color: '#e8ecf5', transparent: true, opacity: 0.85, depthWrite: false }), TRACKPAD.maxContacts);
    dots.count = 0; dots.renderOrder = 1; dots.frustumCulled = false;
    const ring = new THREE.RingGeometry(0.78, 1, 40); ring.rotateX(-Math.PI / 2);
    const rings = [];
    for (let i = 0; i < TRACKPAD.maxRings; i += 1) {
      const m = new THREE.Mesh(ring, new THREE.MeshBasicMaterial({ color: this.hit, transparent: true, opacity: 0, depthWrite: false }));
      m.visible = false; m.renderOrder = 2; m.position.y = PAD_DOT_Y + 0.001;
      rings.push(m);
    }
    surface.add(slab, dots, ...rings);
    group.add(surface);
    return { group, surface, slab, dots, rings };
  }

  // The pen tablet: the pad, and the stylus standing on its nib where the pen is (the stylus's
  // origin), leaning back toward the cat.
  buildTablet() {
    const group = new THREE.Group();
    group.position.set(-1.08, 0.015, 0.66); group.rotation.y = -0.1;
    const pad = new THREE.Mesh(new THREE.BoxGeometry(0.4, 0.032, 0.36), new THREE.MeshStandardMaterial({ color: '#262a33', roughness: 0.6 }));
    pad.position.set(0.055, 0.016, 0);
    // The pad's face: its corner marks and the pen's fading strokes, painted on a canvas.
    const face = new THREE.Mesh(new THREE.PlaneGeometry(0.4, 0.36),
      new THREE.MeshBasicMaterial({ map: this.canvasTexture('tablet-face', TABLET_FACE[0], TABLET_FACE[1], () => {}), transparent: true, depthWrite: false }));
    face.rotation.x = -Math.PI / 2; face.position.set(0.055, 0.0325, 0); face.renderOrder = 1;
    const stylus = new THREE.Group();
    stylus.position.set(0.055, 0.032, 0); stylus.rotation.set(...STYLUS_WRITING);
    const shaft = new THREE.CylinderGeometry(0.012, 0.005, 0.26, 10); shaft.translate(0, 0.13, 0);
    const pen = new THREE.Mesh(shaft, new THREE.MeshStandardMaterial({ color: '#4a5264' }));
    stylus.add(pen);
    group.add(pad, face, stylus); group.visible = false;
    const tablet = { group, pad, face, stylus, pen, follow: [new Spring(0.055, 7.2, 0.8), new Spring(0, 7.2, 0.8)], idle: 0, painted: null };
    return tablet;
  }

  placeDevices() {
    const g = this.geo; if (!g) return;
    this.board.visible = !this.gamepadOn;
    this.mouse.group.visible = !this.gamepadOn && !this.tabletOn && !this.trackpadOn;
    this.mouse.group.position.set(...MOUSE_HOME);
    // Left of the board, turned with it, and about in the "cat" orientation (laid out for the cat).
    const pad = this.trackpad.group;
    pad.visible = this.trackpadOn && !this.tabletOn && !this.gamepadOn;
    pad.position.set(-((g.width + PAD_SIZE[0]) / 2 + 0.052), 0, 0);
    pad.rotation.y = this.getOrientation() === 'cat' ? Math.PI : 0;
    this.tablet.group.visible = this.tabletOn && !this.gamepadOn;
  }
  setTrackpad(on) { this.trackpadOn = Boolean(on); this.placeDevices(); }
  setTabletActive(on) { this.tabletOn = Boolean(on); this.placeDevices(); }
  isTabletActive() { return this.tabletOn; }
  setGamepadActive(on) { this.gamepadOn = Boolean(on); this.gamepad.setActive(this.gamepadOn); this.placeDevices(); }
  isGamepadActive() { return this.gamepadOn; }
  setGamepadHome(x, z) { this.gamepad.setHome(x, z); }
  setGamepadState(snap) { if (this.gamepadOn) this.gamepad.setState(snap); }
  // World targets for the paws and tail on the pad (see GamepadRig.limbTargets).
  gamepadLimbTargets() { return this.gamepad.limbTargetsWorld(); }
  gamepadMoving() { return this.gamepad.moving(); }
  setAccentColors(hit, right) {
    this.hit.set(hit); this.right.set(right); this.gamepad.setHitColour(this.hit);
    this.mouse.buttons.left.overlay.material.color.copy(this.hit); this.mouse.buttons.right.overlay.material.color.copy(this.right);
    for (const r of this.trackpad.rings) r.material.color.copy(this.hit);
  }

  resolveKey(vk) { const k = keyForVk(this.getLayoutId(), vk); return k ? this.byId.get(k.id) ?? null : null; }
  getKeyById(id) { return this.byId.get(id) ?? null; }
  setKeyDown(id, down) {
    const k = this.byId.get(id); if (!k || k.down === down) return;
    k.down = down; this.active.add(k);
  }
  releaseAllKeys() { for (const k of this.keys) if (k.down) this.setKeyDown(k.id, false); }
  isRightEdgeTailKey(id) { return isRightEdgeTailKey(this.geo, this.byId.get(id)); }

  // World positions for the engine's paws and tail.
  toWorld(local) { this.board.updateMatrixWorld(); return this.board.localToWorld(new THREE.Vector3(...local)); }
  keyTopWorld(id) { return this.toWorld(keyTop(this.geo, this.byId.get(id))); }
  pawKeyTopWorld(id, side) { return this.toWorld(reachTarget(this.geo, this.byId.get(id) ?? null, side)); }
  tailKeyTopWorld(id) { return this.toWorld(reachTarget(this.geo, this.byId.get(id) ?? null, 'tail')); }
  // The hand's place on the pointing device in use: the stylus a little up from its nib with the
  // tablet, the pointer's spot on the trackpad (lower while it is pressed), else the mouse's back.
  mouseTopWorld() {
    if (this.tabletOn && !this.gamepadOn) return this.stylusTipWorld();
    if (this.trackpadOn) {
      const p = this.padView.pointer ?? { x: 0.5, y: 0.5 };
      this.trackpad.group.updateWorldMatrix(true, false);
      const pressed = Math.max(this.press.left, this.press.right);
      const [x, z] = padLocal(p);
      return this.trackpad.group.localToWorld(new THREE.Vector3(x, 0.067 - 0.02 * pressed, z));
    }
    this.mouse.group.updateMatrixWorld();
    return this.mouse.group.localToWorld(new THREE.Vector3(this.mouseFollow[0].x, 0.115, this.mouseFollow[1].x - 0.05));
  }
  // The pad's face at time t (seconds): corner marks, and each stroke segment twice in the hit
  // colour, fading over 1.35 s. Painted only while strokes show, and once more when they are gone.
  paintTabletFace(t) {
    const pts = this.strokes.points;
    const key = pts.length ? `${t}` : 'empty';
    if (key === this.tablet.painted) return;
    this.tablet.painted = key;
    const tex = this.tablet.face.material.map; const c = tex.image; const ctx = c.getContext('2d');
    const [w, h] = [c.width, c.height];
    ctx.clearRect(0, 0, w, h);
    ctx.strokeStyle = 'rgba(218, 226, 245, 0.34)'; ctx.lineWidth = 3.2; ctx.lineCap = 'round';
    for (const [x, y, dx, dy] of [[12, 12, 1, 1], [w - 12, 12, -1, 1], [12, h - 12, 1, -1], [w - 12, h - 12, -1, -1]]) {
      ctx.beginPath(); ctx.moveTo(x + 14 * dx, y); ctx.lineTo(x, y); ctx.lineTo(x, y + 14 * dy); ctx.stroke();
    }
    const hit = `#${this.hit.getHexString()}`;
    ctx.strokeStyle = hit;
    for (let i = 1; i < pts.length; i += 1) {
      const a = pts[i - 1]; const b = pts[i];
      if (b.start) continue;
      const fade = Math.max(0, 1 - (t - b.t) / 1.35);
      if (fade <= 0) continue;
      for (const [width, alpha] of [[9.5, 0.42], [4.2, 0.96]]) {
        ctx.globalAlpha = alpha * fade; ctx.lineWidth = width;
        ctx.beginPath(); ctx.moveTo(a.x * w, a.y * h); ctx.lineTo(b.x * w, b.y * h); ctx.stroke();
      }
    }
    ctx.globalAlpha = 1;
    tex.needsUpdate = true;
  }
  // The stylus's point where the paw holds it, 0.165 up from its nib.
  stylusTipWorld() {
    this.tablet.stylus.updateWorldMatrix(true, false);
    return this.tablet.stylus.localToWorld(new THREE.Vector3(0, 0.165, 0));
  }
  // The fingers on the trackpad to show (at most 16), as shares of the pad.
  setContacts(points) {
    const dots = this.trackpad.dots;
    // The same report as drawn, or still none: nothing to upload.
    if (points === this.dotsFrom || (!points?.length && !dots.count)) return;
    this.dotsFrom = points;
    const list = Array.isArray(points) ? points.slice(0, TRACKPAD.maxContacts) : [];
    const m = new THREE.Matrix4();
    list.forEach((p, i) => { const [x, z] = padLocal(p); m.makeTranslation(x, PAD_DOT_Y, z); dots.setMatrixAt(i, m); });
    if (list.length || dots.count) dots.instanceMatrix.needsUpdate = true;
    dots.count = list.length;
  }

  // The middle of a mouse button's label on the shell ("left" or "right"), in world space.
  mouseButtonWorld(side) {
    const label = this.mouse.buttons[side === 'right' ? 'right' : 'left'].label;
    if (!label.geometry.boundingSphere) label.geometry.computeBoundingSphere();
    label.updateWorldMatrix(true, false);
    return label.localToWorld(label.geometry.boundingSphere.center.clone());
  }

  // The key under a ray, through the keyboard's top plane (board-local nearest key within its cap).
  hitTestKey(ray) {
    if (!this.geo || !this.board.visible) return null;
    this.board.updateMatrixWorld();
    const inv = new THREE.Matrix4().copy(this.board.matrixWorld).invert();
    const r = ray.clone().applyMatrix4(inv);
    const plane = new THREE.Plane(new THREE.Vector3(0, 1, 0), -(this.geo.boardHeight + this.geo.capHeight));
    const p = r.intersectPlane(plane, new THREE.Vector3());
    if (!p) return null;
    let best = null; let bestD = Infinity;
    for (const k of this.keys) {
      const dx = Math.max(Math.abs(p.x - k.x) - k.w / 2, 0); const dz = Math.max(Math.abs(p.z - k.z) - k.h / 2, 0);
      const d = Math.hypot(dx, dz);
      if (d < bestD) { bestD = d; best = k; }
    }
    return best && bestD <= this.geo.d * 0.12 ? best : null;
  }

  setMouseNormalized(nx, ny) {
    const x = clamp(nx, 0, 1); const y = clamp(ny, 0, 1); const sign = this.getOrientation() === 'cat' ? -1 : 1;
    this.mouseTarget = [clamp((x - 0.5) * 0.14 * sign, -0.08, 0.08), (y - 0.5) * 0.11 * sign];
    this.penTarget = [0.055 + (x - 0.5) * 2 * (0.4 - 0.06) / 2 * sign, (y - 0.5) * 2 * (0.36 - 0.06) / 2 * sign];
  }
  pulseScrollWheel() { this.wheel = 1; }

  // One frame. Returns whether anything still moves.
  update(dt, { left = false, right = false, privacy = 0, penInUse = true, t = 0, pad = null } = {}) {
    let moving = false;
    if (this.geo) {
      for (const k of [...this.active]) {
        const done = stepKey(k, this.geo.capHeight, dt);
        this.placeKey(k);
        const tint = new THREE.Color(1, 1, 1).lerp(this.hit, k.glow * 0.9);
        this.tops.setColorAt(k.index, tint);
        if (done) this.active.delete(k);
      }
      if (this.active.size || this.wasActive) {
        this.sides.instanceMatrix.needsUpdate = true; this.tops.instanceMatrix.needsUpdate = true;
        if (this.tops.instanceColor) this.tops.instanceColor.needsUpdate = true;
      }
      this.wasActive = this.active.size > 0;
      moving ||= this.active.size > 0;
      this.plate.visible = privacy > 0.02; this.plate.material.opacity = privacy * 0.88;
    }
    this.mouseTarget = this.mouseTarget.map((v) => approach(v, 0, 1.6, dt));
    const mx = this.mouseFollow[0].update(dt, this.mouseTarget[0]); const mz = this.mouseFollow[1].update(dt, this.mouseTarget[1]);
    this.press.left = approach(this.press.left, left ? 1 : 0, 32, dt); this.press.right = approach(this.press.right, right ? 1 : 0, 32, dt);
    if (this.press.left < 0.002 && !left) this.press.left = 0;
    if (this.press.right < 0.002 && !right) this.press.right = 0;
    const p = Math.max(this.press.left, this.press.right);
    this.mouse.body.position.set(mx, 0.06, mz);
    this.mouse.wheel.position.set(mx, 0.13 - 0.01 * p, mz + 0.09);
    this.mouse.body.scale.set(MOUSE_BODY[0] * (1 + 0.03 * p), MOUSE_BODY[1] * (1 - 0.1 * p), MOUSE_BODY[2]);
    for (const side of ['left', 'right']) {
      const o = this.mouse.buttons[side].overlay;
      o.visible = this.press[side] > 0; o.material.opacity = 0.88 * this.press[side];
    }
    if (this.trackpadOn) {
      const view = pad ?? { contacts: [], pointer: null, marks: [] };
      this.padView = view;
      this.setContacts(view.contacts);
      this.trackpad.surface.position.y = -0.012 * p;
      const marks = privacy < 0.02 ? view.marks.slice(-TRACKPAD.maxRings) : [];
      this.trackpad.rings.forEach((r, i) => {
        const mark = marks[i];
        r.visible = Boolean(mark);
        if (!mark) return;
        const [x, z] = padLocal(mark); r.position.x = x; r.position.z = z;
        r.scale.setScalar(0.15 * mark.scale); r.material.opacity = mark.alpha;
      });
      moving ||= marks.length > 0 || view.contacts.length > 0;
    }
    this.wheel = Math.max(0, this.wheel - 3.8 * dt);
    this.mouse.wheel.material.emissive.copy(this.hit).multiplyScalar(this.wheel);
    if (this.tabletOn) {
      const pen = stepPenIdle({ target: this.penTarget ?? [0.055, 0], idle: this.tablet.idle }, dt, penInUse);
      this.penTarget = pen.target; this.tablet.idle = pen.idle;
      const [tx, tz] = pen.target;
      const px = this.tablet.follow[0].update(dt, tx); const pz = this.tablet.follow[1].update(dt, tz);
      this.tablet.stylus.position.set(px, 0.032, pz);
      this.tablet.stylus.rotation.set(...STYLUS_WRITING.map((w, i) => lerp(w, STYLUS_RESTING[i], pen.idle)));
      const f = this.tablet.follow;
      moving ||= (pen.idle > 0 && pen.idle < 1) || Math.abs(px - tx) > 1e-4 || Math.abs(pz - tz) > 1e-4 || Math.abs(f[0].v) + Math.abs(f[1].v) > 1e-3;
      this.strokes.add((px - 0.055) / 0.4 + 0.5, pz / 0.36 + 0.5, t, { down: left, penInUse, privacy });
      this.paintTabletFace(t);
      moving ||= this.strokes.points.length > 0;
      // The stylus's light: toward the hit colour with the left press, and 0.6 of the right one.
      this.tablet.pen.material.color.set('#4a5264').lerp(this.hit, Math.max(this.press.left, 0.6 * this.press.right));
    }
    this.gamepad.update(dt);
    moving ||= this.gamepad.moving();
    moving ||= Math.abs(mx - this.mouseTarget[0]) > 1e-4 || Math.abs(mz - this.mouseTarget[1]) > 1e-4 || p > 0 || this.wheel > 0;
    return moving;
  }

  disposeBoard() {
    for (const m of this.boardParts ?? []) {
      this.board.remove(m); m.geometry.dispose();
      if (m.material.map && m.material.map !== this.textures.get('shadow')) { /* the atlas is freed with its cache */ }
      m.material.dispose();
    }
    this.boardParts = [];
  }

  // Puts the whole desk away for a reason ("fishing", "knitting") or brings it back for it: it shows
  // while no reason holds it.
  hideFor(reason, on) {
    if (on) this.hiddenFor.add(reason); else this.hiddenFor.delete(reason);
    this.group.visible = this.hiddenFor.size === 0;
  }
  dispose() {
    this.disposeBoard();
    for (const t of this.textures.values()) t.dispose();
    this.textures.clear();
    for (const o of [this.mouse.group, this.tablet.group, this.trackpad.group]) o.traverse((m) => { m.geometry?.dispose(); m.material?.dispose(); });
    this.gamepad.dispose();
  }
}
