// The procedural cat's tail reaching for a point: the tube's centreline is bent toward the point,
// more toward the far end (smoothstep(0.3, 1) of the way along, so the root stays on the seat),
// arched over what lies between, and every ring of the tube is carried along in its own frame
// turned onto the bent centreline, so the tube keeps its thickness however far it bends.
import * as THREE from 'three';
import { clamp, smoothstep } from './follow.js';

// The tail's path at rest (cat-local): it curls round the right side of the seat.
export const TAIL_PATH = Object.freeze([[0.1, 0.12, -0.5], [0.55, 0.12, -0.42], [0.82, 0.1, -0.05], [0.78, 0.09, 0.32], [0.55, 0.08, 0.55]]);
export const TAIL_RINGS = 40;
export const TAIL_SIDES = 10;
export function tailTube(radius) {
  const curve = new THREE.CatmullRomCurve3(TAIL_PATH.map((q) => new THREE.Vector3(...q)));
  return new THREE.TubeGeometry(curve, TAIL_RINGS, radius, TAIL_SIDES, false);
}

// The share of the tail (from the root) that stays put; the far end's weight rises after it.
export const TAIL_BEND_FROM = 0.3;
// How high the bent tail arches over the desk between its root and its tip, at full reach.
export const TAIL_ARCH = 0.16;
// The reach amount is followed by a spring that overshoots; the tip never goes past its point,
// and swings this far the other way when it springs back.
const REACH_MIN = -0.2;

export class TailBend {
  // `tube` is the tail's TubeGeometry (its path sampled at `tubularSegments` + 1 rings).
  constructor(tube) {
    const { tubularSegments: segs, radialSegments: radial } = tube.parameters;
    this.geometry = tube;
    this.rings = segs + 1;
    this.perRing = radial + 1;
    const path = tube.parameters.path;
    this.centre = Array.from({ length: this.rings }, (_, i) => path.getPointAt(i / segs));
    this.frames = this.centre.map((_, i) => [tube.normals[i].clone(), tube.binormals[i].clone(), tube.tangents[i].clone()]);
    // Each vertex and normal in its ring's frame (normal, binormal, tangent).
    const pos = tube.attributes.position; const nor = tube.attributes.normal;
    this.restPos = Float32Array.from(pos.array); this.restNor = Float32Array.from(nor.array);
    this.localPos = new Float32Array(pos.count * 3); this.localNor = new Float32Array(pos.count * 3);
    const v = new THREE.Vector3(); const n = new THREE.Vector3();
    for (let k = 0; k < pos.count; k += 1) {
      const i = this.ringOf(k); const [fn, fb, ft] = this.frames[i];
      v.fromBufferAttribute(pos, k).sub(this.centre[i]); n.fromBufferAttribute(nor, k);
      this.localPos.set([v.dot(fn), v.dot(fb), v.dot(ft)], k * 3);
      this.localNor.set([n.dot(fn), n.dot(fb), n.dot(ft)], k * 3);
    }
    this.bent = this.centre.map((p) => p.clone());
    // The centreline's direction at each ring from its neighbours, at rest: a ring turns by how
    // much that direction turns, so rings whose neighbours stay put do not move at all.
    this.restDir = this.centre.map((_, i) => this.direction(this.centre, i, new THREE.Vector3()));
    this.reach = 0;
    this.key = null;
  }

  direction(points, i, out) {
    return out.subVectors(points[Math.min(this.rings - 1, i + 1)], points[Math.max(0, i - 1)]).normalize();
  }
  ringOf(k) { return Math.min(this.rings - 1, Math.floor(k / this.perRing)); }
  // The far end at rest and now, in the tail's own space.
  restTip() { return this.centre[this.rings - 1].clone(); }
  tip() { return this.bent[this.rings - 1].clone(); }

  // The far end bent by `reach` (0 free .. 1 on the point) toward `target` (tail space). Returns
  // whether the tube changed; an unchanged pose writes nothing.
  bend(reach, target) {
    const r = clamp(Number.isFinite(reach) ? reach : 0, REACH_MIN, 1);
    const free = Math.abs(r) < 1e-4 || !target;
    const key = free ? 'rest' : [r, target.x, target.y, target.z].map((x) => Math.round(x * 1e4)).join(',');
    if (key === this.key) return false;
    this.key = key; this.reach = free ? 0 : r;
    const g = this.geometry; const pos = g.attributes.position; const nor = g.attributes.normal;
    if (free) {
      pos.array.set(this.restPos); nor.array.set(this.restNor);
      this.centre.forEach((p, i) => this.bent[i].copy(p));
    } else {
      const d = target.clone().sub(this.centre[this.rings - 1]);
      const arch = TAIL_ARCH * Math.max(0, r);
      for (let i = 0; i < this.rings; i += 1) {
        const w = smoothstep(TAIL_BEND_FROM, 1, i / (this.rings - 1));
        this.bent[i].copy(this.centre[i]).addScaledVector(d, w * r);
        this.bent[i].y += arch * Math.sin(Math.PI * w);
      }
      const tangent = new THREE.Vector3(); const q = new THREE.Quaternion();
      const fn = new THREE.Vector3(); const fb = new THREE.Vector3(); const ft = new THREE.Vector3();
      const v = new THREE.Vector3();
      for (let i = 0; i < this.rings; i += 1) {
        q.setFromUnitVectors(this.restDir[i], this.direction(this.bent, i, tangent));
        const [n0, b0, t0] = this.frames[i];
        fn.copy(n0).applyQuaternion(q); fb.copy(b0).applyQuaternion(q); ft.copy(t0).applyQuaternion(q);
        const from = i * this.perRing; const to = Math.min(pos.count, from + this.perRing);
        for (let k = from; k < to; k += 1) {
          const lp = this.localPos; const ln = this.localNor; const j = k * 3;
          v.copy(this.bent[i]).addScaledVector(fn, lp[j]).addScaledVector(fb, lp[j + 1]).addScaledVector(ft, lp[j + 2]);
          pos.setXYZ(k, v.x, v.y, v.z);
          v.set(0, 0, 0).addScaledVector(fn, ln[j]).addScaledVector(fb, ln[j + 1]).addScaledVector(ft, ln[j + 2]).normalize();
          nor.setXYZ(k, v.x, v.y, v.z);
        }
      }
    }
    pos.needsUpdate = true; nor.needsUpdate = true;
    // The tail is hit-tested by ray: its bounds follow the bend.
    g.computeBoundingSphere(); g.computeBoundingBox();
    return true;
  }
}
