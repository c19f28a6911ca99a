// The accessories on the 3D cat: AccessoryStage3D hangs the worn set on a 3D engine's cat (the hat
// and glasses on its head, the bow tie under its chin) or on a character's own mounts, rebuilds it
// only when the set changed, and animates the halo and the sprout. accessoryMeshes() models one
// accessory, built in or from a community accessory's primitives, for the stage and the previews.
import * as THREE from 'three';
import { RoundedBoxGeometry } from 'three/examples/jsm/geometries/RoundedBoxGeometry.js';
import { catalogItem, slotTransform } from './accessories.js';
import { hexColor, SHAPES, MAX_PRIMITIVES } from '../cat3d/plazaSpec.js';

// Where each slot sits on the 3D cat: head top and face in the head's space, the neck in the cat's.
export const CAT_MOUNTS = Object.freeze({ headTop: [0, 0.35, -0.02], face: [0, 0.1, 0.33], headset: [0, 0.05, 0], sticker: [0, -0.05, 0.36], neck: [0, 1.2, 0.3] });
const HEAD_SLOTS = ['headTop', 'face', 'headset', 'sticker'];

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const isObject = (v) => v != null && typeof v === 'object' && !Array.isArray(v);

// What decides a rebuild: slots, colours, picture identities and lengths, community kinds and
// sizes, the sticker's placement.
export function wornSignature(worn) {
  if (!isObject(worn)) return 'none';
  const pic = (u) => (typeof u === 'string' ? `${u.length}:${u.slice(-24)}` : '');
  const community = isObject(worn.community) ? Object.entries(worn.community).map(([slot, c]) => {
    const prims = c?.spec?.procedural3d?.primitives;
    return `${slot}:${c?.id ?? ''}:${c?.spec?.mode ?? ''}:${Array.isArray(prims) ? prims.length : 0}:${JSON.stringify(c?.spec ?? null).length}`;
  }).sort().join(',') : '';
  const images = isObject(worn.images) ? Object.entries(worn.images).map(([k, v]) => `${k}=${pic(v)}`).sort().join(',') : '';
  const st = worn.sticker; const sticker = isObject(st) ? [pic(st.dataUrl), st.x, st.y, st.scale, st.rotationDeg].join(':') : '';
  const t = isObject(worn.transforms) ? JSON.stringify(worn.transforms) : '';
  return [worn.headTop, worn.headTopColor, worn.headTopAccent, worn.face, worn.neck, worn.neckColor, worn.neckAccent, worn.headset === true,
    images, community, sticker, t].join('|');
}

// ----- meshes -----

let unit = null;
function unitGeometry(shape) {
  unit ??= { sphere: new THREE.SphereGeometry(1, 20, 14), box: new THREE.BoxGeometry(1, 1, 1), roundedBox: new RoundedBoxGeometry(1, 1, 1, 3, 0.16),
    cylinder: new THREE.CylinderGeometry(0.5, 0.5, 1, 24), cone: new THREE.ConeGeometry(0.5, 1, 24), torus: new THREE.TorusGeometry(0.5, 0.16, 12, 32),
    capsule: new THREE.CapsuleGeometry(0.35, 0.45, 6, 14) };
  return shape === 'ellipsoid' ? unit.sphere : unit[shape] ?? unit.sphere;
}
const isUnit = (g) => unit && Object.values(unit).includes(g);

// The stylised primitive material: its colour, a shine from the roughness, a rim light.
function primitiveMaterial(color, roughness, emissive) {
  const shine = clamp((1 - roughness) * 0.72, 0.08, 0.65);
  const m = new THREE.MeshStandardMaterial({ color, roughness: 1 - shine, metalness: 0.05 });
  if (emissive) { m.emissive = new THREE.Color(emissive); m.emissiveIntensity = 0.52; }
  m.onBeforeCompile = (s) => {
    s.fragmentShader = s.fragmentShader.replace('#include <dithering_fragment>',
      '#include <dithering_fragment>\n  float rim = pow(1.0 - clamp(dot(normalize(vNormal), vec3(0.0, 0.0, 1.0)), 0.0, 1.0), 3.0);\n  gl_FragColor.rgb += rim * 0.18;');
  };
  return m;
}
function part(shape, color, { pos = [0, 0, 0], rot = [0, 0, 0], scale = [1, 1, 1], roughness = 0.6, emissive = null } = {}) {
  const m = new THREE.Mesh(unitGeometry(shape), primitiveMaterial(color, roughness, emissive));
  m.position.set(...pos); m.rotation.set(...rot); m.scale.set(...scale);
  return m;
}

// A built-in accessory as a group of parts, in its colours; `motion` tells the stage how it moves.
function builtinMeshes(id, color, accent) {
  const g = new THREE.Group(); g.userData.motion = null;
  const add = (...parts) => { for (const p of parts) g.add(p); };
  switch (id) {
    case 'witch-hat':
      add(part('cylinder', color, { scale: [0.92, 0.03, 0.92] }), part('cone', color, { pos: [0, 0.3, -0.03], rot: [-0.18, 0, 0], scale: [0.46, 0.6, 0.46] }),
        part('cylinder', accent, { pos: [0, 0.05, 0], scale: [0.48, 0.06, 0.48] }), part('sphere', accent, { pos: [0.1, 0.24, 0.18], scale: [0.04, 0.04, 0.02], emissive: accent }));
      break;
    case 'beret':
      add(part('sphere', color, { pos: [0.04, 0.05, 0], rot: [0, 0, -0.2], scale: [0.36, 0.1, 0.34] }), part('cylinder', accent, { pos: [0.02, 0.15, 0], scale: [0.03, 0.06, 0.03] }));
      break;
    case 'sprout':
      add(part('cylinder', color, { pos: [0, 0.08, 0], scale: [0.025, 0.16, 0.025] }),
        part('sphere', color, { pos: [-0.07, 0.17, 0], rot: [0, 0, 0.7], scale: [0.08, 0.035, 0.05] }), part('sphere', accent, { pos: [0.07, 0.19, 0], rot: [0, 0, -0.7], scale: [0.08, 0.035, 0.05] }));
      g.userData.motion = 'sway';
      break;
    case 'halo':
      add(part('torus', color, { pos: [0, 0.16, 0], rot: [Math.PI / 2, 0, 0], scale: [0.52, 0.52, 0.3], roughness: 0.2, emissive: accent }));
      g.userData.motion = 'float';
      break;
    case 'straw-hat':
      add(part('cylinder', color, { scale: [1.08, 0.025, 1.08] }), part('cylinder', color, { pos: [0, 0.09, 0], scale: [0.54, 0.18, 0.54] }),
        part('cylinder', accent, { pos: [0, 0.04, 0], scale: [0.56, 0.05, 0.56] }));
      break;
    case 'chef-hat':
      add(part('cylinder', accent, { pos: [0, 0.05, 0], scale: [0.5, 0.1, 0.5] }), part('cylinder', color, { pos: [0, 0.17, 0], scale: [0.44, 0.2, 0.44] }),
        ...[[-0.12, 0], [0.12, 0], [0, 0.1], [0, -0.1], [0, 0]].map(([x, z]) => part('sphere', color, { pos: [x, 0.32, z], scale: [0.16, 0.12, 0.16] })));
      break;
    case 'bucket-hat': {
      const brim = new THREE.Mesh(new THREE.CylinderGeometry(0.3, 0.44, 0.09, 28, 1, true), primitiveMaterial(color, 0.8));
      brim.material.side = THREE.DoubleSide;
      add(brim, part('sphere', color, { pos: [0, 0.05, 0], scale: [0.3, 0.2, 0.3] }), part('cylinder', accent, { pos: [0, 0.05, 0], scale: [0.62, 0.04, 0.62] }));
      break;
    }
    case 'pixel-shades':
      add(part('box', color, { pos: [-0.12, 0, 0], scale: [0.18, 0.1, 0.03], roughness: 0.25 }), part('box', color, { pos: [0.12, 0, 0], scale: [0.18, 0.1, 0.03], roughness: 0.25 }),
        part('box', color, { pos: [0, 0.03, 0], scale: [0.08, 0.025, 0.025] }), part('box', accent, { pos: [-0.16, 0.02, 0.018], scale: [0.03, 0.03, 0.005], emissive: accent }));
      break;
    case 'round-glasses':
      for (const x of [-0.12, 0.12]) {
        add(part('torus', color, { pos: [x, 0, 0], scale: [0.2, 0.2, 0.12], roughness: 0.2 }));
        const lens = part('sphere', accent, { pos: [x, 0, -0.005], scale: [0.09, 0.09, 0.01], roughness: 0.1 });
        lens.material.transparent = true; lens.material.opacity = 0.35; add(lens);
      }
      add(part('cylinder', color, { pos: [0, 0.01, 0], rot: [0, 0, Math.PI / 2], scale: [0.015, 0.05, 0.015] }));
      break;
    case 'red-bowtie':
      add(part('cone', color, { pos: [-0.09, 0, 0], rot: [0, 0, -Math.PI / 2], scale: [0.14, 0.16, 0.06] }), part('cone', color, { pos: [0.09, 0, 0], rot: [0, 0, Math.PI / 2], scale: [0.14, 0.16, 0.06] }),
        part('sphere', accent, { scale: [0.05, 0.045, 0.04] }));
      break;
    case 'headset': {
      const band = new THREE.Mesh(new THREE.TorusGeometry(0.42, 0.03, 8, 32, Math.PI), primitiveMaterial(color, 0.4));
      add(band, ...[-1, 1].map((s) => part('cylinder', color, { pos: [s * 0.42, -0.02, 0], rot: [0, 0, Math.PI / 2], scale: [0.2, 0.08, 0.2] })));
      break;
    }
    default:
      return null;
  }
  return g;
}

// A community accessory from its primitive list (the first 128; unknown shapes are spheres).
export function communityMeshes(spec) {
  const prims = Array.isArray(spec?.procedural3d?.primitives) ? spec.procedural3d.primitives.slice(0, MAX_PRIMITIVES) : [];
  const g = new THREE.Group(); g.userData.motion = ['float', 'sway', 'spin'].includes(spec?.motion) ? spec.motion : null;
  for (const p of prims) {
    if (!isObject(p)) continue;
    const v = (a, d, lo, hi) => [0, 1, 2].map((i) => clamp(num(Array.isArray(a) ? a[i] : undefined, d), lo, hi));
    g.add(part(SHAPES.includes(p.shape) ? p.shape : 'sphere', hexColor(p.color) ?? '#f5c842', {
      pos: v(p.pos, 0, -2, 2), rot: v(p.rot, 0, -4 * Math.PI, 4 * Math.PI), scale: v(p.scale, 0.2, 0.005, 2),
      roughness: clamp(num(p.roughness, 0.55), 0.05, 1), emissive: hexColor(p.emissive) }));
  }
  return g;
}

// One accessory (a built-in id with optional colours, or a community description) as meshes.
export function accessoryMeshes(what, color, accent) {
  if (typeof what === 'string') {
    if (what === 'headset') return builtinMeshes('headset', hexColor(color) ?? '#30323a', hexColor(accent) ?? '#ff7b3b');
    const item = catalogItem(what);
    if (!item || !item.dimensions.includes('3d')) return null;
    return builtinMeshes(item.id, (item.recolourable && hexColor(color)) || item.color, (item.recolourable && hexColor(accent)) || item.accent);
  }
  if (isObject(what) && what.mode === 'procedural_3d') return communityMeshes(what);
  return null;
}

// Frees what accessoryMeshes() made (the shared unit shapes stay) and takes it off its parent.
export function disposeMeshes(g) {
  g.traverse((o) => {
    if (o.geometry && !isUnit(o.geometry)) o.geometry.dispose();
    for (const m of [].concat(o.material ?? [])) { m.map?.dispose(); m.dispose(); }
  });
  g.removeFromParent();
}

// A picture on a plane (an uploaded slot picture or a community sticker).
function picturePlane(dataUrl, width) {
  const tex = new THREE.TextureLoader().load(dataUrl, (t) => { mesh.scale.y = width * (t.image.height / Math.max(1, t.image.width)); });
  tex.colorSpace = THREE.SRGBColorSpace;
  const mesh = new THREE.Mesh(new THREE.PlaneGeometry(1, 1), new THREE.MeshBasicMaterial({ map: tex, transparent: true, depthWrite: false }));
  mesh.scale.set(width, width, 1);
  return mesh;
}

export class AccessoryStage3D {
  // engine: a 3D engine with body.head (the head group), body.group (the cat) and wake().
  constructor(engine) {
    this.engine = engine;
    this.groups = Object.fromEntries([...HEAD_SLOTS, 'neck'].map((k) => { const g = new THREE.Group(); g.name = `accessory-${k}`; return [k, g]; }));
    this.signature = null; this.rebuilds = 0; this.phase = 0;
    this.parts = {};
  }

  // A worn set: {headTop, headTopColor, headTopAccent, face, neck, neckColor, neckAccent, headset,
  // transforms, images (slot -> data URL), community (slot -> {id, spec}), sticker}.
  apply(worn) {
    const sig = wornSignature(worn);
    if (sig === this.signature) return false;
    this.signature = sig; this.rebuilds += 1;
    for (const g of Object.values(this.groups)) for (const c of [...g.children]) disposeMeshes(c);
    this.parts = {};
    if (!isObject(worn)) return true;
    const w = worn;
    const put = (slot, obj) => {
      if (!obj) return;
      const t = slotTransform(w, slot);
      obj.position.x += t.x * 0.12; obj.position.y += t.y * 0.12; obj.scale.multiplyScalar(t.scale);
      this.groups[slot].add(obj); this.parts[slot] = obj;
    };
    for (const slot of ['headTop', 'face', 'neck']) {
      const image = typeof w.images?.[slot] === 'string' ? w.images[slot] : null;
      const community = w.community?.[slot]?.spec ?? null;
      if (image) put(slot, picturePlane(image, slot === 'headTop' ? 0.5 : 0.36));
      else if (community) put(slot, accessoryMeshes(community));
      else if (typeof w[slot] === 'string') put(slot, accessoryMeshes(w[slot], w[`${slot}Color`], w[`${slot}Accent`]));
    }
    // The engine draws its own headphones; an uploaded headset picture takes their place here.
    if (typeof w.images?.headset === 'string') put('headset', picturePlane(w.images.headset, 0.9));
    if (isObject(w.sticker) && typeof w.sticker.dataUrl === 'string') {
      const s = w.sticker; const plane = picturePlane(s.dataUrl, 0.3 * clamp(num(s.scale, 1), 0.2, 2));
      plane.position.set(clamp(num(s.x, 0), -1, 1) * 0.3, clamp(num(s.y, 0), -1, 1) * 0.3, 0); plane.rotation.z = -clamp(num(s.rotationDeg, 0), -180, 180) * Math.PI / 180;
      this.groups.sticker.add(plane); this.parts.sticker = plane;
    }
    this.engine.wake?.('ambient');
    return true;
  }

  // Each frame: the groups on the cat's head and neck, or on a character's fit (head top and face
  // only; nothing without a fit), and the moving accessories.
  update(dt, { character = null, fit = null } = {}) {
    this.phase += dt;
    const head = this.engine.body?.head; const cat = this.engine.body?.group;
    for (const slot of HEAD_SLOTS) {
      const g = this.groups[slot];
      let parent = null; let at = CAT_MOUNTS[slot];
      if (character) {
        const mount = (slot === 'headTop' || slot === 'face') ? fit?.[slot] : null;
        if (mount) { parent = mount; at = [0, 0, 0]; }
      } else parent = head;
      if (!parent) { g.removeFromParent(); continue; }
      if (g.parent !== parent) parent.add(g);
      g.position.set(...at);
    }
    const neck = this.groups.neck;
    if (character || !cat) neck.removeFromParent();
    else {
      if (neck.parent !== cat) cat.add(neck);
      // Under the chin: follows the head's height and turn a little.
      neck.position.set(CAT_MOUNTS.neck[0], CAT_MOUNTS.neck[1] + (head ? (head.position.y - 1.56) * 0.8 : 0), CAT_MOUNTS.neck[2]);
      neck.rotation.y = head ? head.rotation.y * 0.4 : 0;
    }
    for (const obj of Object.values(this.parts)) {
      const motion = obj.userData.motion;
      if (motion === 'float') obj.position.y = Math.sin(this.phase * 2.2) * 0.028;
      else if (motion === 'sway') obj.rotation.z = Math.sin(1.2 * this.phase * 2.2) * 0.095;
      else if (motion === 'spin') obj.rotation.y = this.phase * 1.4;
    }
    return Object.values(this.parts).some((o) => o.userData.motion);
  }

  debugState() {
    return { signature: this.signature, rebuilds: this.rebuilds, slots: Object.keys(this.parts),
      attached: Object.fromEntries(Object.entries(this.groups).map(([k, g]) => [k, g.parent ? g.parent.name || 'head' : null])) };
  }

  dispose() {
    for (const g of Object.values(this.groups)) { for (const c of [...g.children]) disposeMeshes(c); g.removeFromParent(); }
    this.parts = {};
  }
}
