// The procedural 3D cat: one smooth body-and-head surface of revolution whose coat is painted by
// its shader in rest coordinates and bent on the graphics processor for the pose, with ears, eyes,
// nose, whiskers, arms, paws and tail attached through the same bend computed here.
import * as THREE from 'three';
import { resolvePalette, silhouettePoints, sampleSilhouette, shapeKey } from './palette.js';
import { resolveContour } from '../cat/look.js';
import { smoothstep, lerp } from './follow.js';
import { TailBend, tailTube, TAIL_RINGS, TAIL_SIDES } from './tailBend.js';

export const HEAD_CENTRE_Y = 1.56;
export const KEY_LIGHT = Object.freeze([-0.2785, 0.7361, 0.6167]);
export const FILL_LIGHT = Object.freeze([0.7510, 0.3108, 0.5827]);

const VERTEX = /* glsl */ `
uniform vec4 uBend;
uniform vec3 uHead;
varying vec3 vRest;
varying vec3 vNormal2;
varying vec3 vView;
mat3 rotYXZ(float yaw, float pitch, float roll) {
  float cy = cos(yaw), sy = sin(yaw), cp = cos(pitch), sp = sin(pitch), cr = cos(roll), sr = sin(roll);
  mat3 Y = mat3(cy, 0.0, -sy, 0.0, 1.0, 0.0, sy, 0.0, cy);
  mat3 X = mat3(1.0, 0.0, 0.0, 0.0, cp, sp, 0.0, -sp, cp);
  mat3 Z = mat3(cr, sr, 0.0, -sr, cr, 0.0, 0.0, 0.0, 1.0);
  return Y * X * Z;
}
void main() {
  vec3 p = position; vec3 n = normal;
  vRest = position;
  float y = p.y;
  float h = smoothstep(1.14, 1.44, y);
  float spine = mix(pow(smoothstep(0.14, 1.75, y), 1.45), 0.9446710, h);
  float sink = mix(smoothstep(0.18, 1.98, y), 0.8620741, h);
  p.xz *= 1.0 + uBend.w * (1.0 - smoothstep(0.65, 1.30, y)) * smoothstep(0.0, 0.25, y);
  vec3 c = vec3(0.0, ${HEAD_CENTRE_Y.toFixed(2)}, 0.0);
  mat3 R = rotYXZ(uHead.y * h, uHead.x * h, uHead.z * h);
  p = c + R * (p - c); n = R * n;
  float torsoY = p.y * (1.0 - uBend.z * sink);
  float headY = p.y - ${HEAD_CENTRE_Y.toFixed(2)} * uBend.z * 0.8620741;
  p.y = mix(torsoY, headY, h);
  p.x += uBend.x * spine; p.z += uBend.y * spine;
  n = normalize(n + vec3(-uBend.x, 0.0, -uBend.y) * (1.0 - h) * 0.6);
  vec4 world = modelMatrix * vec4(p, 1.0);
  vNormal2 = normalize(mat3(modelMatrix) * n);
  vView = normalize(cameraPosition - world.xyz);
  gl_Position = projectionMatrix * viewMatrix * world;
}`;

const FRAGMENT = /* glsl */ `
uniform vec3 uFur, uLight, uDark, uPatchA, uPatchB, uPoint;
uniform vec3 uFlagsA; // stripes, muzzle, bib
uniform vec3 uFlagsB; // calico, tuxedo, points
uniform float uShade, uDarkFur;
uniform vec3 uKey, uFill;
uniform vec4 uSpots[16];
uniform vec4 uSpotColours[16];
uniform int uSpotCount;
varying vec3 vRest;
varying vec3 vNormal2;
varying vec3 vView;
// painted coat: declarations
float blob(vec3 p, vec3 c, vec3 r) { vec3 d = (p - c) / r; return 1.0 - smoothstep(0.7, 1.0, length(d)); }
void main() {
  vec3 p = vRest;
  float y = p.y;
  float head = smoothstep(1.22, 1.42, y);
  float torso = 1.0 - smoothstep(1.18, 1.42, y);
  float ang = atan(p.x, p.z);           // 0 at the front, +-pi at the back
  float front = 1.0 - smoothstep(0.9, 1.6, abs(ang));
  vec3 hl = vec3(p.x / 0.62, (y - 1.56) / 0.44, p.z / 0.50);
  vec3 col = uFur;
  if (uDarkFur < 0.5 || uFlagsA.z + uFlagsA.y + uFlagsB.y > 0.0) {
    // calico: patchA on the viewer's left, patchB on the right, on the flanks and the head
    if (uFlagsB.x > 0.5) {
      col = mix(col, uPatchA, blob(p, vec3(-0.62, 0.72, -0.05), vec3(0.32, 0.34, 0.5)));
      col = mix(col, uPatchA, blob(p, vec3(-0.36, 1.82, 0.05), vec3(0.3, 0.2, 0.45)));
      col = mix(col, uPatchB, blob(p, vec3(0.6, 0.52, -0.2), vec3(0.3, 0.3, 0.45)));
      col = mix(col, uPatchB, blob(p, vec3(0.38, 1.78, -0.05), vec3(0.26, 0.22, 0.45)));
    }
    // colourpoints: the mask of the face
    if (uFlagsB.z > 0.5) {
      float mask = head * front * (1.0 - smoothstep(0.25, 0.62, length(vec2(hl.x * 0.9, hl.y + 0.25))));
      col = mix(col, uPoint, mask * (uFlagsB.y > 0.5 ? 0.55 : 0.9));
    }
    // tabby rings around the flanks and the back
    if (uFlagsA.x > 0.5) {
      float side = smoothstep(0.3, 1.2, abs(ang));
      float wave = y * 5.2 + 0.12 * sin(ang * 3.0);
      float ring = smoothstep(0.64 - 0.36 * side, 0.7 - 0.36 * side, abs(fract(wave) - 0.5) * 2.0);
      col = mix(col, uDark, (1.0 - ring) * side * step(0.18, y) * (1.0 - head * 0.3) * 0.9);
      float mstroke = head * front * step(0.15, hl.y) * (1.0 - smoothstep(0.02, 0.05, abs(fract(hl.x * 2.5 + 0.5) - 0.5) * 0.4));
      col = mix(col, uDark, mstroke * 0.8);
    }
    // bib or belly dome on the front of the torso
    if (uFlagsA.z > 0.5 && uFlagsB.z < 0.5) {
      float t = smoothstep(0.45, 1.35, y);
      float half_ = mix(0.46, 0.74, t);
      float bib = (1.0 - smoothstep(half_ - 0.12, half_, abs(ang))) * step(0.45, y) * (1.0 - smoothstep(1.3, 1.42, y));
      float dome = (1.0 - smoothstep(uFlagsA.x > 0.5 ? 0.42 : 0.62, uFlagsA.x > 0.5 ? 0.55 : 0.78, abs(ang))) * (1.0 - smoothstep(0.9, 1.3, y));
      col = mix(col, uLight, max(bib, dome * (uFlagsA.x + uFlagsB.y > 0.0 ? 1.0 : 0.0)));
    }
    // muzzle pads and chin; the tuxedo's blaze
    if (uFlagsA.y > 0.5) {
      float pads = head * front * (1.0 - smoothstep(0.22, 0.34, length(vec2(abs(hl.x) - 0.2, (hl.y + 0.32) * 1.3))));
      float chin = head * front * (1.0 - smoothstep(0.2, 0.3, length(vec2(hl.x, (hl.y + 0.58) * 1.2))));
      col = mix(col, uLight, max(pads, chin));
      if (uFlagsB.y > 0.5) {
        float blaze = head * front * step(abs(hl.x), 0.08 + 0.4 * clamp(-hl.y + 0.2, 0.0, 1.0)) * step(hl.y, 0.55);
        col = mix(col, uLight, blaze);
        if (uFlagsB.z > 0.5) col = mix(col, uLight, torso * front * (1.0 - smoothstep(0.7, 0.95, abs(ang))) * step(0.4, y));
      }
    }
  }
  for (int i = 0; i < 16; i++) {
    if (i >= uSpotCount) break;
    vec4 s = uSpots[i];
    float d = length(vec2((p.x - s.x) / s.z, (y - s.y) / s.w));
    col = mix(col, uSpotColours[i].rgb, uSpotColours[i].a * (1.0 - smoothstep(0.8, 1.0, d)) * front);
  }
  // painted coat: colour
  vec3 n = normalize(vNormal2);
  float key = max(dot(n, uKey), 0.0);
  float fill = max(dot(n, uFill), 0.0);
  float nv = clamp(dot(n, normalize(vView)), 0.0, 1.0);
  vec3 lit;
  if (uDarkFur > 0.5) {
    lit = col + vec3(0.0115, 0.0125, 0.0165) * (pow(key, 1.65) + 0.16 * fill) * 1.5 + vec3(0.022, 0.025, 0.034) * pow(1.0 - nv, 2.7) * 1.5;
  } else {
    float wrap = key / 2.0 + 0.5;
    lit = col * mix(0.84, 1.08, smoothstep(0.12, 0.92, wrap)) + vec3(0.036, 0.032, 0.028) * 0.45 * key;
    lit *= 1.0 - 0.14 * pow(1.0 - nv, 2.2);
  }
  lit *= mix(0.84, 1.0, smoothstep(0.0, 0.24, y));
  gl_FragColor = vec4(mix(col, lit, uShade), 1.0);
  #include <colorspace_fragment>
}`;

const UP = new THREE.Vector3(0, 1, 0);
const linear = (hex) => new THREE.Color(hex ?? '#000000');

// The bend of a point of the body (rest position) for the pose: the mapping the vertex shader
// applies, so everything attached to the body stays glued to it.
export function bendPoint(rest, bend, headRot) {
  const [x0, y, z0] = rest;
  const h = smoothstep(1.14, 1.44, y);
  const spine = lerp(smoothstep(0.14, 1.75, y) ** 1.45, 0.9446710, h);
  const sink = lerp(smoothstep(0.18, 1.98, y), 0.8620741, h);
  const sw = 1 + bend.swell * (1 - smoothstep(0.65, 1.30, y)) * smoothstep(0, 0.25, y);
  let p = new THREE.Vector3(x0 * sw, y, z0 * sw);
  const c = new THREE.Vector3(0, HEAD_CENTRE_Y, 0);
  if (h > 0) p = p.sub(c).applyEuler(new THREE.Euler(headRot.pitch * h, headRot.yaw * h, headRot.roll * h, 'YXZ')).add(c);
  const torsoY = p.y * (1 - bend.squash * sink);
  const headY = p.y - HEAD_CENTRE_Y * bend.squash * 0.8620741;
  p.y = lerp(torsoY, headY, h);
  p.x += bend.shiftX * spine; p.z += bend.shiftZ * spine;
  return p;
}

// The silhouette's radius at a height (from the sampled outline).
function radiusAt(samples, y) {
  for (let i = 1; i < samples.length; i += 1) {
    const [r0, y0] = samples[i - 1]; const [r1, y1] = samples[i];
    if ((y >= y0 && y <= y1) || (y <= y0 && y >= y1)) return y1 === y0 ? r0 : r0 + (r1 - r0) * (y - y0) / (y1 - y0);
  }
  return 0;
}

const EAR_MOUNTS = {
  floppy: (s, j) => [0.56 * s + 0.055 * j, 0.22 + 0.04 * j, 0.04, -0.24],
  folded: (s, j) => [0.295 * lerp(1, s, 0.78) + 0.075 * j + 0.06, 0.255 + 0.105 * j + 0.03, 0.165 + 0.04 * j, 0.48],
  round: (s, j) => [0.295 * lerp(1, s, 0.78) + 0.075 * j + 0.05, 0.255 + 0.105 * j + 0.068, -0.015, 0.3],
  small: (s, j) => [0.295 * lerp(1, s, 0.78) + 0.075 * j, 0.255 + 0.105 * j + 0.065, -0.015, 0.14],
  wide: (s, j) => [0.295 * lerp(1, s, 0.78) + 0.075 * j, 0.255 + 0.105 * j, -0.015, 0.24],
  cat: (s, j) => [0.295 * lerp(1, s, 0.78) + 0.075 * j, 0.255 + 0.105 * j, -0.015, 0.06],
};

export class CatBody3D {
  constructor() {
    this.group = new THREE.Group();
    this.group.name = 'cat';
    this.head = new THREE.Group();
    this.shapeKey = null;
    this.palette = resolvePalette({ id: 'black', builtin: true });
    this.material = new THREE.ShaderMaterial({
      vertexShader: VERTEX, fragmentShader: FRAGMENT,
      uniforms: {
        uBend: { value: new THREE.Vector4() }, uHead: { value: new THREE.Vector3(-0.04, 0, 0) },
        uFur: { value: new THREE.Color() }, uLight: { value: new THREE.Color() }, uDark: { value: new THREE.Color() },
        uPatchA: { value: new THREE.Color() }, uPatchB: { value: new THREE.Color() }, uPoint: { value: new THREE.Color() },
        uFlagsA: { value: new THREE.Vector3() }, uFlagsB: { value: new THREE.Vector3() }, uShade: { value: 1 }, uDarkFur: { value: 0 },
        uKey: { value: new THREE.Vector3(...KEY_LIGHT) }, uFill: { value: new THREE.Vector3(...FILL_LIGHT) },
        uSpots: { value: Array.from({ length: 16 }, () => new THREE.Vector4()) },
        uSpotColours: { value: Array.from({ length: 16 }, () => new THREE.Vector4()) }, uSpotCount: { value: 0 },
      },
    });
    this.furMat = new THREE.MeshStandardMaterial({ roughness: 0.92, metalness: 0 });
    this.pawMat = new THREE.MeshStandardMaterial({ roughness: 0.9 });
    this.innerMat = new THREE.MeshStandardMaterial({ roughness: 0.9 });
    this.tailMat = new THREE.MeshStandardMaterial({ roughness: 0.92, vertexColors: true });
    this.noseMat = new THREE.MeshStandardMaterial({ roughness: 0.6 });
    this.pupilMat = new THREE.MeshBasicMaterial({ color: 0x000000 });
    this.shineMat = new THREE.MeshBasicMaterial({ color: 0xffffff });
    this.whiskerMat = new THREE.LineBasicMaterial({ transparent: true });
    this.eyeMats = [0, 1].map(() => new THREE.MeshBasicMaterial({ vertexColors: true }));
    this.bend = { shiftX: 0, shiftZ: 0, squash: 0, swell: 0 };
    this.headRot = { pitch: -0.04, yaw: 0, roll: 0 };
    this.parts = [];
    this.faceShown = true;
  }

  // A cat record: the palette always, the shape only when the rounded contour changed.
  setRecord(record) {
    this.palette = resolvePalette(record);
    this.applyPalette();
    const key = shapeKey(record);
    if (key === this.shapeKey) return false;
    this.shapeKey = key;
    this.build(record);
    this.applyPalette();
    return true;
  }

  applyPalette() {
    const p = this.palette; const u = this.material.uniforms;
    u.uFur.value.set(p.fur); u.uLight.value.set(p.light); u.uDark.value.set(p.dark);
    u.uPatchA.value.set(p.patchA); u.uPatchB.value.set(p.patchB); u.uPoint.value.set(p.point);
    u.uFlagsA.value.set(p.flags.stripes, p.flags.muzzle, p.flags.bib);
    u.uFlagsB.value.set(p.flags.calico, p.flags.tuxedo, p.flags.points);
    u.uShade.value = p.shade; u.uDarkFur.value = p.isDarkFur ? 1 : 0;
    const spots = p.spots ?? [];
    u.uSpotCount.value = spots.length;
    spots.forEach((s, i) => {
      const part = s.part === 'head' || s.part === 0 ? 0 : 1;
      const x = Number(s.x) || 0; const y = Number(s.y) || 0;
      const rx = Math.max(0.06, (Number(s.rx) || 20) / (part === 0 ? 55 : 65)); const ry = Math.max(0.06, (Number(s.ry) || 20) / (part === 0 ? 45 : 65));
      u.uSpots.value[i].set(x * 0.01, part === 0 ? HEAD_CENTRE_Y - y * 0.01 : 0.8 - y * 0.01, rx, ry);
      const c = new THREE.Color(typeof s.color === 'string' ? s.color : '#3c3634');
      u.uSpotColours.value[i].set(c.r, c.g, c.b, Number.isFinite(Number(s.opacity)) ? Number(s.opacity) : 0.85);
    });
    this.furMat.color.set(p.fur);
    this.pawMat.color.set(p.paw);
    this.innerMat.color.copy(linear(p.fur)).lerp(linear(p.inner), p.innerAmt);
    this.noseMat.color.set(p.nose ?? p.fur);
    this.pupilMat.color.set(p.pupil);
    this.whiskerMat.color.set(p.whisker); this.whiskerMat.opacity = p.whiskerOpacity;
    if (this.nose) this.nose.visible = Boolean(p.nose) && this.faceShown;
    this.paintEyes();
    this.paintTail();
  }

  paintEyes() {
    const p = this.palette;
    const sides = [[p.eyeTop, p.eyeBottom], [p.rightEyeTop ?? p.eyeTop, p.rightEyeBottom ?? p.eyeBottom]];
    (this.eyes ?? []).forEach((eye, i) => {
      const g = eye.ball.geometry; const pos = g.attributes.position; const cols = g.attributes.color;
      const top = linear(sides[i][0]); const bottom = linear(sides[i][1]); const c = new THREE.Color();
      for (let k = 0; k < pos.count; k += 1) { c.copy(bottom).lerp(top, (pos.getY(k) + 1) / 2); cols.setXYZ(k, c.r, c.g, c.b); }
      cols.needsUpdate = true;
      eye.shine.visible = p.eyeCatchlight;
    });
  }

  paintTail() {
    if (!this.tail) return;
    const p = this.palette; const g = this.tail.geometry;
    const base = linear(p.tailBase ?? (p.calicoTail ? p.patchB : p.fur)); const tip = linear(p.tailTip ?? p.tailBase ?? (p.calicoTail ? p.patchA : p.fur));
    const dark = linear(p.dark);
    const cols = g.attributes.color; const along = g.userData.along;
    const c = new THREE.Color();
    for (let k = 0; k < along.length; k += 1) {
      const a = along[k];
      c.copy(base);
      const from = p.tailGradient ? 0.18 : 0.7; const to = p.tailGradient ? 0.88 : 0.9;
      if (p.tailTip || p.tailGradient) c.lerp(tip, smoothstep(from, to, a));
      if (p.tailStripes && a > 0.16 && Math.abs(((a * 5) % 1) - 0.5) < 0.2) c.copy(linear(p.tailTip ?? p.dark));
      if (p.calicoTail && a > 0.45 && a < 0.7) c.copy(linear(p.patchA));
      if (p.isDarkFur && !p.tailBase) c.copy(base).lerp(dark, 0);
      cols.setXYZ(k, c.r, c.g, c.b);
    }
    cols.needsUpdate = true;
    // The rounded end takes the colour of the tube's last ring.
    const capCols = this.tailCap.geometry.attributes.color; const last = along.length - 1;
    for (let k = 0; k < capCols.count; k += 1) capCols.setXYZ(k, cols.getX(last), cols.getY(last), cols.getZ(last));
    capCols.needsUpdate = true;
  }

  disposeParts() {
    for (const m of this.parts) { m.geometry.dispose(); m.parent?.remove(m); }
    this.parts = [];
    this.head.clear();
    this.group.clear();
  }

  build(record) {
    this.disposeParts();
    const c = resolveContour(record ?? {});
    this.contour = c;
    const samples = sampleSilhouette(silhouettePoints(record), 48);
    this.samples = samples;
    const lathe = new THREE.LatheGeometry(samples.map(([r, y]) => new THREE.Vector2(r, y)), 56);
    // Jaw squaring toward a superellipse, then the body flattened front to back.
    const pos = lathe.attributes.position;
    const j = c.jawSquareness;
    for (let i = 0; i < pos.count; i += 1) {
      let x = pos.getX(i); const y = pos.getY(i); let z = pos.getZ(i);
      const f = j * smoothstep(1.24, 1.46, y) * (1 - smoothstep(1.9, 1.97, y));
      const r = Math.hypot(x, z);
      if (f > 0.005 && r > 1e-5) {
        const n = lerp(2, 4.4, f); const a = Math.abs(x) / r; const b = Math.abs(z) / r;
        const k = 1 / (a ** n + b ** n) ** (1 / n);
        x *= lerp(1, k, 0.85); z *= lerp(1, k, 0.72);
      }
      pos.setXYZ(i, x, y, z * 0.82);
    }
    lathe.computeVertexNormals();
    this.bodyMesh = this.add(new THREE.Mesh(lathe, this.material), this.group);
    this.bodyMesh.name = 'cat-body';
    this.group.add(this.head);
    this.head.position.set(0, HEAD_CENTRE_Y, 0);
    const s = c.headWidth;
    // Face features on the head surface.
    const surface = (x, y) => { const r = radiusAt(samples, HEAD_CENTRE_Y + y); return r * 0.82 * Math.sqrt(Math.max(0, 1 - (x / Math.max(r, 1e-3)) ** 2)); };
    this.eyes = [-1, 1].map((side, i) => {
      const ex = side * 0.232 * c.eyeSpacing; const ey = 0.105 - 0.085 * c.eyeOffsetY;
      const grp = new THREE.Group();
      grp.position.set(ex, ey, surface(ex, ey) - 0.02);
      const rx = 0.115 * Math.max(1, 1.05 * c.eyeScale); const ry = 0.105 * Math.max(1, 1.05 * c.eyeScale * c.eyeAspect);
      const ballGeo = new THREE.SphereGeometry(1, 20, 14);
      ballGeo.setAttribute('color', new THREE.BufferAttribute(new Float32Array(ballGeo.attributes.position.count * 3), 3));
      const ball = this.add(new THREE.Mesh(ballGeo, this.eyeMats[i]), grp);
      ball.scale.set(rx, ry, 0.06);
      const shape = c.pupilShape;
      const [pw, ph] = shape === 'slit' ? [0.03, 0.104] : shape === 'dot' ? [0.04, 0.04] : shape === 'round' ? [0.11, 0.11] : [0.064, 0.094];
      const pupil = this.add(new THREE.Mesh(new THREE.SphereGeometry(1, 16, 10), this.pupilMat), grp);
      pupil.scale.set(Math.min(pw * c.pupilScale, rx * 0.8), Math.min(ph * c.pupilScale, ry * 0.8), 0.03); pupil.position.z = 0.04;
      const shine = this.add(new THREE.Mesh(new THREE.SphereGeometry(0.022, 8, 6), this.shineMat), grp);
      shine.position.set(-0.03, 0.035, 0.07);
      grp.rotation.z = -side * c.eyeTilt * 0.4;
      this.head.add(grp);
      return { group: grp, ball, pupil, shine, rx, ry, baseX: ex, baseY: ey };
    });
    const ny = -0.042 - 0.055 * c.noseOffsetY;
    this.nose = this.add(new THREE.Mesh(new THREE.SphereGeometry(1, 14, 10), this.noseMat), this.head);
    this.nose.scale.set(0.045 * c.noseScale, 0.03 * c.noseScale, 0.03);
    this.nose.position.set(0, ny, surface(0, ny) + 0.01);
    this.nose.visible = c.noseShape !== 'none';
    // Whiskers, hidden below a length of 0.01.
    const wl = 0.32 * c.whiskerLength;
    if (wl >= 0.01) {
      const pts = [];
      for (const side of [-1, 1]) for (const k of [-1, 0, 1]) {
        const x0 = side * 0.12; const y0 = -0.09 + k * 0.025; const z0 = surface(x0, y0);
        pts.push(x0, y0, z0, x0 + side * wl, y0 + k * 0.05 - 0.01, z0 - 0.05);
      }
      const g = new THREE.BufferGeometry(); g.setAttribute('position', new THREE.Float32BufferAttribute(pts, 3));
      this.whiskers = this.add(new THREE.LineSegments(g, this.whiskerMat), this.head);
    } else this.whiskers = null;
    // Ears.
    this.ears = [];
    if (c.earShape !== 'none') {
      const mount = (EAR_MOUNTS[c.earShape] ?? EAR_MOUNTS.cat)(s, j);
      for (const side of [-1, 1]) {
        const ear = new THREE.Group();
        const [mx, my, mz, tilt] = mount;
        ear.position.set(side * mx * c.earSpacing, my + (c.faceShape === 'oval' ? 0.028 : 0), mz);
        ear.rotation.z = -side * (tilt + c.earTilt);
        if (c.earShape === 'folded' || c.earShape === 'floppy') ear.rotation.x = 0.9;
        const tall = c.earShape === 'tall' ? 1.25 : c.earShape === 'small' ? 0.75 : c.earShape === 'round' ? 0.85 : 1;
        const outer = this.add(new THREE.Mesh(new THREE.ConeGeometry(0.2, 0.34 * tall, 18, 1), this.furMat), ear);
        outer.position.y = 0.17 * tall; outer.scale.z = c.earShape === 'folded' ? 1 : 0.56;
        if (c.earShape !== 'folded') {
          const inner = this.add(new THREE.Mesh(new THREE.ConeGeometry(0.13, 0.25 * tall, 14, 1), this.innerMat), ear);
          inner.position.set(0, 0.13 * tall, 0.05); inner.scale.z = 0.3;
        }
        ear.scale.set(c.earScale, c.earScale * 1.04, c.earScale);
        this.head.add(ear);
        this.ears.push(ear);
      }
    }
    // Arms and paws: capsules from the shoulders, placed each frame.
    const ch = c.bodyChubbiness;
    this.shoulders = [-1, 1].map((side) => [side * 0.35 * ch, 0.86, 0.38 * ch]);
    this.arms = [-1, 1].map(() => {
      const arm = this.add(new THREE.Mesh(new THREE.CapsuleGeometry(0.12, 1, 6, 14), this.furMat), this.group);
      const paw = this.add(new THREE.Mesh(new THREE.SphereGeometry(1, 16, 12), this.pawMat), this.group);
      paw.scale.set(0.15, 0.09, 0.17);
      return { arm, paw };
    });
    // The tail curls round the right side of the seat.
    const tubular = TAIL_RINGS; const radial = TAIL_SIDES;
    const radius = record?.tailFluffy ? 0.12 : 0.085;
    const tg = tailTube(radius);
    const along = new Float32Array(tg.attributes.position.count);
    for (let k = 0; k < along.length; k += 1) along[k] = Math.floor(k / (radial + 1)) / tubular;
    tg.userData.along = along;
    tg.setAttribute('color', new THREE.BufferAttribute(new Float32Array(along.length * 3), 3));
    this.tail = this.add(new THREE.Mesh(tg, this.tailMat), this.group);
    this.tail.name = 'cat-tail';
    this.tailBend = new TailBend(tg);
    // The tube is open: a ball of its radius rounds its far end off.
    const cap = new THREE.SphereGeometry(radius, 12, 8);
    cap.setAttribute('color', new THREE.BufferAttribute(new Float32Array(cap.attributes.position.count * 3), 3));
    this.tailCap = this.add(new THREE.Mesh(cap, this.tailMat), this.tail);
    this.tailCap.position.copy(this.tailBend.restTip());
    this.tail.visible = record?.tailHidden !== true;
  }

  add(mesh, parent) { parent.add(mesh); this.parts.push(mesh); return mesh; }
  // The head's surface in head space: its radius at the head centre and the crown's height above it.
  headExtent() {
    const s = this.samples;
    if (!s?.length) return { radius: 0.5, top: 0.42 };
    return { radius: radiusAt(s, HEAD_CENTRE_Y), top: s.at(-1)[1] - HEAD_CENTRE_Y };
  }

  // The eyes, nose and whiskers, hidden while a picture of the face covers the head.
  setFaceShown(shown) {
    this.faceShown = shown;
    for (const eye of this.eyes ?? []) eye.group.visible = shown;
    if (this.whiskers) this.whiskers.visible = shown;
    if (this.nose) this.nose.visible = shown && Boolean(this.palette.nose) && this.contour?.noseShape !== 'none';
  }

  // The pose: bend and head rotation, lids (0 open .. 1 shut), gaze (-1..1), paws (cat-local
  // targets), tail sway, and the tail's reach {amount, target (cat-local, or null when free)}.
  pose({ bend, head, lids = 0, gaze = [0, 0], paws, tailSway = 0, earFlick = 0, tailReach = null }) {
    Object.assign(this.bend, bend); Object.assign(this.headRot, head);
    this.material.uniforms.uBend.value.set(bend.shiftX, bend.shiftZ, bend.squash, bend.swell);
    this.material.uniforms.uHead.value.set(head.pitch, head.yaw, head.roll);
    // The head group follows the same mapping as the shader at the head centre.
    const centre = bendPoint([0, HEAD_CENTRE_Y, 0], bend, head);
    this.head.position.copy(centre);
    this.head.rotation.set(head.pitch, head.yaw, head.roll, 'YXZ');
    for (const eye of this.eyes ?? []) {
      const open = Math.max(0.06, 1 - lids);
      eye.ball.scale.y = eye.ry * open;
      eye.pupil.visible = open > 0.3; eye.shine.visible = open > 0.3 && this.palette.eyeCatchlight;
      eye.pupil.position.x = gaze[0] * eye.rx * 0.35; eye.pupil.position.y = gaze[1] * eye.ry * 0.3 * open;
    }
    this.ears?.forEach((ear, i) => { ear.rotation.y = (i ? -1 : 1) * earFlick * 0.3; });
    if (this.arms && paws) {
      this.arms.forEach(({ arm, paw }, i) => {
        const sh = bendPoint(this.shoulders[i], bend, head);
        const target = paws[i];
        const dir = target.clone().sub(sh); const len = Math.max(0.05, dir.length());
        arm.position.copy(sh).addScaledVector(dir, 0.5);
        arm.scale.set(1, Math.max(0.05, len - 0.1), 1);
        arm.quaternion.setFromUnitVectors(new THREE.Vector3(0, 1, 0), dir.normalize());
        paw.position.copy(target);
      });
    }
    if (this.tail) {
      this.tail.rotation.y = tailSway;
      // The target in the tail's own space (it sways about the seat's vertical).
      const target = tailReach?.target ? tailReach.target.clone().applyAxisAngle(UP, -tailSway) : null;
      if (this.tailBend.bend(target ? tailReach.amount : 0, target)) this.tailCap.position.copy(this.tailBend.tip());
    }
  }

  // The tail's far end in world space (after the last pose).
  tailTipWorld() {
    if (!this.tail) return null;
    this.tail.updateMatrixWorld();
    return this.tail.localToWorld(this.tailBend.tip());
  }

  // Where the cat's paws rest when they hold nothing (cat-local).
  restPaw(side) { return new THREE.Vector3(side * 0.3, 0.16, 0.78); }

  dispose() {
    this.disposeParts();
    for (const m of [this.material, this.furMat, this.pawMat, this.innerMat, this.tailMat, this.noseMat, this.pupilMat, this.shineMat, this.whiskerMat, ...this.eyeMats]) m.dispose();
  }
}
