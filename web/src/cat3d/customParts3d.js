// CustomParts3DStage: a skin's own part pictures (ears, head, arms, body, hind legs, tail) painted
// onto the procedural 3D cat by putting textured materials on the matching meshes: the head and
// body pictures projected from the front onto the one body surface (its shader keeps bending it
// for the pose), the ear and hind-leg cut-outs on each side, the arm and tail pictures unrolled
// along their meshes. A skin without pictures gets the coat back. Each picture is read and
// prepared once per data URL (partTextures.js holds the pure steps); a newer apply discards what
// older ones were still preparing. Created by the 3D engine the first time a skin brings parts.
import * as THREE from 'three';
import { offscreenCanvas } from '../runtime/canvas.js';
import { PART_NAMES, exportTexture, pairedTexture, armStrip, tailStrip, earUv, earMapping, headProjection, bodyProjection } from './partTextures.js';

const PART_URL = /^data:image\/(png|jpeg|webp);base64,[a-z0-9+/=]+$/i;
// Outside input: a picture's text and its decoded size are capped before its pixels are read.
export const MAX_PART_URL_CHARS = 12 * 1024 * 1024;
export const MAX_PART_SIDE = 4096;
// Pictures are read at most this many pixels on their longer side; the textures are smaller.
const READ_SIDE = 1024;
// Prepared textures kept for skins switched back and forth.
const MAX_CACHED = 16;

// The known parts with an inline picture, or null when none is left.
export function partUrls(pictures) {
  if (!pictures || typeof pictures !== 'object' || Array.isArray(pictures)) return null;
  const out = {};
  for (const name of PART_NAMES) {
    const url = pictures[name];
    if (typeof url === 'string' && url.length <= MAX_PART_URL_CHARS && PART_URL.test(url)) out[name] = url;
  }
  return Object.keys(out).length ? out : null;
}

// A picture's pixels, read through a canvas at most READ_SIDE on its longer side.
async function readPicture(url) {
  const img = new Image();
  img.src = url;
  await img.decode();
  const w = img.naturalWidth; const h = img.naturalHeight;
  if (!(w > 0 && h > 0)) throw new Error('empty picture');
  if (w > MAX_PART_SIDE || h > MAX_PART_SIDE) throw new Error(`picture too large (${w} x ${h})`);
  const k = Math.min(1, READ_SIDE / Math.max(w, h));
  const cw = Math.max(1, Math.round(w * k)); const ch = Math.max(1, Math.round(h * k));
  const canvas = offscreenCanvas(cw, ch);
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  ctx.drawImage(img, 0, 0, cw, ch);
  const data = ctx.getImageData(0, 0, cw, ch);
  return { data: data.data, width: cw, height: ch };
}

function texture({ data, width, height }) {
  const t = new THREE.DataTexture(data, width, height, THREE.RGBAFormat, THREE.UnsignedByteType);
  t.colorSpace = THREE.SRGBColorSpace;
  t.magFilter = THREE.LinearFilter; t.minFilter = THREE.LinearMipmapLinearFilter; t.generateMipmaps = true;
  t.wrapS = THREE.ClampToEdgeWrapping; t.wrapT = THREE.ClampToEdgeWrapping;
  t.needsUpdate = true;
  return t;
}

// The textures one part's picture gives: one, or one per side for the paired parts.
export function partTextures(part, picture) {
  if (part === 'head' || part === 'body') return { main: texture(exportTexture(picture, part)) };
  if (part === 'ears' || part === 'hindLegs') return { left: texture(pairedTexture(picture, part, -1)), right: texture(pairedTexture(picture, part, 1)) };
  if (part === 'leftArm' || part === 'rightArm') return { main: texture(armStrip(picture, part)) };
  return { main: texture(tailStrip(picture)) };
}

// The body surface's shader with the head and body pictures: projected from the front, and behind
// the head the picture's cheek edges and then its crown, so the back of the head is covered too.
const PAINT_DECLARATIONS = /* glsl */ `
uniform sampler2D uHeadMap, uBodyMap;
uniform vec4 uHeadK; // u scale, v scale, centre height, crown height
uniform vec4 uBodyK; // u scale, v scale, centre height, unused
uniform vec2 uPainted; // head, body
vec3 paintedSample(sampler2D map, vec4 k, vec3 p, float crown) {
  vec2 front = vec2(0.5 + p.x * k.x, 0.5 - (p.y - k.z) * k.y);
  float r = max(length(p.xz), 1e-4);
  float back = smoothstep(-0.1, -0.8, p.z / r);
  vec2 edge = vec2(0.5 + sign(p.x) * r * k.x * 0.94, front.y);
  vec2 top = vec2(0.5 + p.x * k.x * 0.4, 0.5 - (k.w - 0.05 - k.z) * k.y);
  vec2 uv = mix(front, mix(edge, top, crown * smoothstep(0.45, 1.0, back)), back);
  return texture2D(map, clamp(uv, vec2(0.002), vec2(0.998))).rgb;
}
vec3 paintedCoat(vec3 p, vec3 col) {
  float h = smoothstep(1.22, 1.42, p.y);
  vec3 headCol = uPainted.x > 0.5 ? paintedSample(uHeadMap, uHeadK, p, 1.0) : col;
  vec3 bodyCol = uPainted.y > 0.5 ? paintedSample(uBodyMap, uBodyK, p, 0.0) : col;
  return mix(bodyCol, headCol, h);
}
`;
const PAINT_COLOUR = '  col = paintedCoat(p, col);';

function paintedCoatMaterial(base, own) {
  const decl = '// painted coat: declarations'; const colour = '// painted coat: colour';
  if (!base.fragmentShader.includes(decl) || !base.fragmentShader.includes(colour)) throw new Error('the body shader has no place for paint');
  // The pose uniforms are the body material's own objects, so the bend keeps reaching both.
  return new THREE.ShaderMaterial({
    vertexShader: base.vertexShader,
    fragmentShader: base.fragmentShader.replace(decl, PAINT_DECLARATIONS).replace(colour, PAINT_COLOUR),
    uniforms: { ...base.uniforms, ...own },
  });
}

// Texture coordinates for a mesh from its own positions (the meshes painted here have geometries
// of their own, whose other materials use no coordinates).
function setUv(geometry, uvAt) {
  const pos = geometry.attributes.position;
  const uv = new Float32Array(pos.count * 2);
  const v = new THREE.Vector3();
  for (let i = 0; i < pos.count; i += 1) {
    v.fromBufferAttribute(pos, i);
    const [a, b] = uvAt(v, i);
    uv[i * 2] = a; uv[i * 2 + 1] = b;
  }
  geometry.setAttribute('uv', new THREE.BufferAttribute(uv, 2));
}

export class CustomParts3DStage {
  // engine: a 3D engine with `body` (CatBody3D) and wake().
  constructor(engine, { log = console } = {}) {
    this.engine = engine;
    this.log = log;
    this.wanted = null; this.signature = 'none'; this.token = 0;
    this.cache = new Map(); // `${part}|${url}` -> textures
    this.loading = new Set();
    this.failed = new Set();
    this.swaps = [];
    this.feet = null;
    this.coat = null;
    this.builds = 0;
    this.white = texture({ data: new Uint8ClampedArray([255, 255, 255, 255]), width: 1, height: 1 });
  }

  // pictures: part -> data URL, or null for none. False when nothing changed.
  apply(pictures) {
    const urls = this.engine.catId === 'pelunar' ? null : partUrls(pictures);
    const sig = urls ? PART_NAMES.map((k) => (urls[k] ? `${k}:${urls[k].length}:${urls[k].slice(-48)}` : '')).join('|') : 'none';
    if (sig === this.signature) return false;
    this.signature = sig;
    this.token += 1;
    this.wanted = urls;
    this.loading.clear(); this.failed.clear();
    if (urls) {
      const token = this.token;
      for (const [part, url] of Object.entries(urls)) {
        const key = `${part}|${url}`;
        if (this.cache.has(key)) { this.touch(key); continue; }
        this.loading.add(part);
        readPicture(url).then((picture) => {
          if (token !== this.token) return;
          this.store(key, partTextures(part, picture));
          this.loading.delete(part);
          this.paint();
        }).catch((e) => {
          if (token !== this.token) return;
          this.loading.delete(part); this.failed.add(part);
          this.log.warn('3D part texture build failed:', part, e?.message ?? e);
        });
      }
    }
    this.paint();
    return true;
  }

  store(key, textures) {
    this.cache.set(key, textures);
    const inUse = new Set(Object.entries(this.wanted ?? {}).map(([p, u]) => `${p}|${u}`));
    for (const k of [...this.cache.keys()]) {
      if (this.cache.size <= MAX_CACHED) break;
      if (inUse.has(k)) continue;
      for (const t of Object.values(this.cache.get(k))) t.dispose();
      this.cache.delete(k);
    }
  }
  touch(key) { const v = this.cache.get(key); this.cache.delete(key); this.cache.set(key, v); }
  ready(part) { const url = this.wanted?.[part]; return url ? this.cache.get(`${part}|${url}`) ?? null : null; }

  // The body was built again (another shape): its new meshes get the paint.
  rebind() {
    for (const { mesh } of this.swaps) { mesh.userData.partMaterial?.dispose(); delete mesh.userData.partMaterial; }
    for (const f of this.feet ?? []) { f.geometry.dispose(); f.material.dispose(); f.removeFromParent(); }
    this.swaps = []; this.feet = null;
    this.paint();
  }

  // Back to the coat, then the ready pictures on.
  restore() {
    for (const { mesh, material, visible } of this.swaps) {
      if (material) mesh.material = material;
      if (visible !== undefined) mesh.visible = visible;
    }
    for (const { mesh } of this.swaps) if (mesh.userData.partMaterial) { mesh.userData.partMaterial.dispose(); delete mesh.userData.partMaterial; }
    this.swaps = [];
    if (this.feet) { for (const f of this.feet) { f.geometry.dispose(); f.material.dispose(); f.removeFromParent(); } this.feet = null; }
    this.engine.body.setFaceShown(true);
  }

  swapMaterial(mesh, map) {
    const m = new THREE.MeshStandardMaterial({ map, roughness: 0.92, metalness: 0 });
    this.swaps.push({ mesh, material: mesh.material });
    mesh.userData.partMaterial = m;
    mesh.material = m;
  }

  paint() {
    this.restore();
    const body = this.engine.body;
    const head = this.ready('head'); const trunk = this.ready('body');
    const painted = [];
    if ((head || trunk) && body.bodyMesh) {
      const hp = headProjection(body.contour); const bp = bodyProjection(body.contour);
      this.coat ??= paintedCoatMaterial(body.material, {
        uHeadMap: { value: this.white }, uBodyMap: { value: this.white }, uHeadK: { value: new THREE.Vector4() },
        uBodyK: { value: new THREE.Vector4() }, uPainted: { value: new THREE.Vector2() } });
      const u = this.coat.uniforms;
      u.uHeadMap.value = head?.main ?? this.white; u.uBodyMap.value = trunk?.main ?? this.white;
      u.uHeadK.value.set(hp.a, hp.b, hp.centreY, hp.crown); u.uBodyK.value.set(bp.a, bp.b, bp.centreY, 0);
      u.uPainted.value.set(head ? 1 : 0, trunk ? 1 : 0);
      this.swaps.push({ mesh: body.bodyMesh, material: body.bodyMesh.material });
      body.bodyMesh.material = this.coat;
      if (head) { body.setFaceShown(false); painted.push('head'); }
      if (trunk) painted.push('body');
    }
    const ears = this.ready('ears');
    if (ears && body.ears?.length === 2) {
      const shape = body.contour?.earShape;
      const flipped = earMapping(shape).flipped;
      body.ears.forEach((ear, i) => {
        const [outer, inner] = ear.children;
        // A hanging ear's range runs below its root: this model's ear cones stand up from it and
        // hang by their turn, so their height is read downwards.
        setUv(outer.geometry, (v) => earUv(shape, outer.position.x + v.x * outer.scale.x,
          (flipped ? -1 : 1) * (outer.position.y + v.y * outer.scale.y)));
        this.swapMaterial(outer, i === 0 ? ears.left : ears.right);
        if (inner) { this.swaps.push({ mesh: inner, visible: inner.visible }); inner.visible = false; }
      });
      painted.push('ears');
    }
    ['leftArm', 'rightArm'].forEach((part, i) => {
      const strip = this.ready(part); const arm = body.arms?.[i]?.arm;
      if (!strip || !arm) return;
      arm.geometry.computeBoundingBox();
      const { min, max } = arm.geometry.boundingBox;
      // Down the strip from the shoulder (the capsule's -y end) to the paw, across it the arm's
      // side to side, the same on its back.
      setUv(arm.geometry, (v) => [0.5 + 0.5 * v.x / Math.max(1e-4, Math.hypot(v.x, v.z)), (v.y - min.y) / Math.max(1e-4, max.y - min.y)]);
      this.swapMaterial(arm, strip.main);
      painted.push(part);
    });
    const tail = this.ready('tail');
    if (tail && body.tail) {
      const g = body.tail.geometry; const radial = g.parameters?.radialSegments ?? 10; const along = g.userData.along;
      setUv(g, (v, i) => [along?.[i] ?? 0, 0.5 - 0.5 * Math.cos(2 * Math.PI * ((i % (radial + 1)) / radial))]);
      this.swapMaterial(body.tail, tail.main);
      // The tail's rounded end shows the strip's far end.
      if (body.tailCap) { setUv(body.tailCap.geometry, () => [1, 0.5]); this.swapMaterial(body.tailCap, tail.main); }
      painted.push('tail');
    }
    const hind = this.ready('hindLegs');
    if (hind) {
      const ch = body.contour?.bodyChubbiness ?? 1;
      this.feet = [-1, 1].map((side) => {
        const geo = new THREE.SphereGeometry(1, 18, 12);
        setUv(geo, (v) => [0.5 + 0.5 * v.x, 0.5 - 0.5 * v.y]);
        const foot = new THREE.Mesh(geo, new THREE.MeshStandardMaterial({ map: side < 0 ? hind.left : hind.right, roughness: 0.92 }));
        foot.name = 'cat-hind-foot';
        foot.position.set(side * 0.3 * ch, 0.075, 0.5 * ch); foot.scale.set(0.17, 0.085, 0.19);
        body.group.add(foot);
        return foot;
      });
      painted.push('hindLegs');
    }
    this.painted = painted;
    this.builds += 1;
    this.engine.wake?.('ambient');
  }

  debugState() {
    return { painted: [...(this.painted ?? [])], loading: [...this.loading], failed: [...this.failed], cached: this.cache.size, wanted: Object.keys(this.wanted ?? {}) };
  }

  dispose() {
    this.token += 1;
    this.restore();
    for (const ts of this.cache.values()) for (const t of Object.values(ts)) t.dispose();
    this.cache.clear();
    this.coat?.dispose(); this.coat = null;
    this.white.dispose();
  }
}
