// What the 3D cat wears from the settings: the collar (a strap or a bead chain) with its bell, the
// name tag hanging from it (its face and paw badge drawn on canvases in the tag's material), and
// the headphones over the head. The name tag config is the one the 2D engine takes (setNameTag).
import * as THREE from 'three';
import { TAG_MATERIALS, TAG_STRAPS, TAG_SIZES, fitTagFont } from '../cat/catNameTag.js';
import { offscreenCanvas } from '../runtime/canvas.js';
import { bendPoint } from './body3d.js';
import { smoothstep } from './follow.js';

export const TAG_FACE_SIZE = Object.freeze([512, 288]);
export const PAW_BADGE_SIZE = Object.freeze([256, 144]);
// The ring hole of the face, in its pixels.
export const TAG_HOLE = Object.freeze({ x: 256, y: 44, r: 15 });
const NECK_Y = 1.25;
const TAG_WIDTH = 0.3;  // scene units at size "standard"

const ellipsePath = (ctx, cx, cy, rx, ry) => { ctx.beginPath(); ctx.ellipse(cx, cy, rx, ry, 0, 0, Math.PI * 2); };

// The tag's face: the material's gradient inside an oval, brushed lines every 5 pixels (or an
// enamel sheen), the oval border, the ring hole and the name (an empty name reads "Zuno").
export function drawTagFace(canvas, tag) {
  const [W, H] = TAG_FACE_SIZE;
  canvas.width = W; canvas.height = H;
  const ctx = canvas.getContext('2d');
  const mat = TAG_MATERIALS[tag?.material] ?? TAG_MATERIALS.silver;
  ctx.clearRect(0, 0, W, H);
  // The rim, lit from above.
  const rim = ctx.createLinearGradient(0, 0, 0, H);
  rim.addColorStop(0, mat.rimHighlight); rim.addColorStop(0.45, mat.rim); rim.addColorStop(1, mat.rim);
  ellipsePath(ctx, W / 2, H / 2, W / 2 - 2, H / 2 - 2); ctx.fillStyle = rim; ctx.fill();
  const ix = W / 2 - 16; const iy = H / 2 - 16;
  const base = ctx.createLinearGradient(0, 16, 0, H - 16);
  base.addColorStop(0, mat.base[0]); base.addColorStop(0.5, mat.base[1]); base.addColorStop(1, mat.base[2]);
  ellipsePath(ctx, W / 2, H / 2, ix, iy); ctx.fillStyle = base; ctx.fill();
  ctx.save();
  ellipsePath(ctx, W / 2, H / 2, ix, iy); ctx.clip();
  if (mat.grain === 'brushed') {
    ctx.lineWidth = 1.5;
    for (let y = 2; y < H; y += 5) { ctx.strokeStyle = `rgba(255,255,255,${y % 10 === 2 ? 0.16 : 0.08})`; ctx.beginPath(); ctx.moveTo(0, y); ctx.lineTo(W, y); ctx.stroke(); }
  } else {
    const sheen = ctx.createRadialGradient(W * 0.34, H * 0.28, 4, W * 0.34, H * 0.28, W * 0.3);
    sheen.addColorStop(0, 'rgba(255,255,255,0.55)'); sheen.addColorStop(1, 'rgba(255,255,255,0)');
    ctx.fillStyle = sheen; ctx.fillRect(0, 0, W, H);
  }
  ctx.restore();
  ellipsePath(ctx, W / 2, H / 2, ix, iy); ctx.strokeStyle = mat.border; ctx.lineWidth = 5; ctx.stroke();
  // The ring hole goes through: a ring of the ring colour round a clear middle.
  ctx.beginPath(); ctx.arc(TAG_HOLE.x, TAG_HOLE.y, TAG_HOLE.r + 6, 0, Math.PI * 2); ctx.fillStyle = mat.ring; ctx.fill();
  ctx.save(); ctx.globalCompositeOperation = 'destination-out';
  ctx.beginPath(); ctx.arc(TAG_HOLE.x, TAG_HOLE.y, TAG_HOLE.r, 0, Math.PI * 2); ctx.fill();
  ctx.restore();
  const text = tag?.name || 'Zuno';
  const fontStyle = tag?.fontStyle ?? 'rounded';
  fitTagFont(ctx, text, { size: 116, minSize: 36, maxWidth: W - 130, fontStyle });
  ctx.textAlign = 'center'; ctx.textBaseline = 'middle'; ctx.lineJoin = 'round';
  const ty = H / 2 + 22;
  ctx.strokeStyle = mat.outline; ctx.lineWidth = 12; ctx.strokeText(text, W / 2, ty);
  ctx.fillStyle = mat.text; ctx.fillText(text, W / 2, ty);
  if (fontStyle === 'serif' || fontStyle === 'hand') { ctx.strokeStyle = mat.text; ctx.lineWidth = 1.6; ctx.strokeText(text, W / 2, ty); }
  return canvas;
}

// The paw badge (the tag's back): a pad and four toes, five ellipses in the material's paw colour.
export function drawPawBadge(canvas, material) {
  const [W, H] = PAW_BADGE_SIZE;
  canvas.width = W; canvas.height = H;
  const ctx = canvas.getContext('2d');
  const mat = TAG_MATERIALS[material] ?? TAG_MATERIALS.silver;
  ctx.clearRect(0, 0, W, H);
  ctx.fillStyle = mat.paw;
  const pads = [[128, 92, 34, 28], [84, 56, 13, 17], [110, 36, 13, 18], [146, 36, 13, 18], [172, 56, 13, 17]];
  for (const [x, y, rx, ry] of pads) { ellipsePath(ctx, x, y, rx, ry); ctx.fill(); }
  return canvas;
}

// The standard material's figures as the renderer's: brushed metal is metallic, enamel is not;
// the higher the specular power, the smoother.
function tagSurface(mat) {
  return { metalness: mat.grain === 'brushed' ? 0.55 : 0.08, roughness: Math.min(0.8, Math.max(0.18, Math.sqrt(2 / (mat.specularPower + 2)) * 1.6)) };
}

export class NeckWear3D {
  constructor() {
    this.strapMat = new THREE.MeshStandardMaterial({ color: TAG_STRAPS.red.color, roughness: 0.7 });
    this.bellMat = new THREE.MeshStandardMaterial({ color: '#e9c350', roughness: 0.3, metalness: 0.7 });
    this.ringMat = new THREE.MeshStandardMaterial({ color: '#b8c2d0', roughness: 0.35, metalness: 0.7 });
    this.bandMat = new THREE.MeshStandardMaterial({ color: '#2b2d34', roughness: 0.6 });
    this.cupMat = new THREE.MeshStandardMaterial({ color: '#d4f044', roughness: 0.5 });
    this.faceCanvas = offscreenCanvas(TAG_FACE_SIZE[0], TAG_FACE_SIZE[1]);
    this.pawCanvas = offscreenCanvas(PAW_BADGE_SIZE[0], PAW_BADGE_SIZE[1]);
    this.faceTex = new THREE.CanvasTexture(this.faceCanvas); this.faceTex.colorSpace = THREE.SRGBColorSpace; this.faceTex.anisotropy = 4;
    this.pawTex = new THREE.CanvasTexture(this.pawCanvas); this.pawTex.colorSpace = THREE.SRGBColorSpace;
    this.faceMat = new THREE.MeshStandardMaterial({ map: this.faceTex, transparent: true, alphaTest: 0.4, side: THREE.FrontSide });
    this.pawMat = new THREE.MeshStandardMaterial({ color: '#c0c6d0', map: this.pawTex, transparent: true, alphaTest: 0.4 });
    this.collar = new THREE.Group(); this.collar.name = 'collar';
    this.tag = new THREE.Group(); this.tag.name = 'name-tag';
    const plate = new THREE.PlaneGeometry(1, TAG_FACE_SIZE[1] / TAG_FACE_SIZE[0]);
    this.face = new THREE.Mesh(plate, this.faceMat); this.face.name = 'name-tag-face';
    this.back = new THREE.Mesh(plate, this.pawMat); this.back.rotation.y = Math.PI;
    this.ring = new THREE.Mesh(new THREE.TorusGeometry(0.06, 0.012, 6, 16), this.ringMat);
    this.tag.add(this.face, this.back, this.ring);
    this.bell = new THREE.Mesh(new THREE.SphereGeometry(0.05, 14, 10), this.bellMat);
    this.collar.add(this.tag, this.bell);
    this.headphones = new THREE.Group(); this.headphones.name = 'headphones';
    this.collar.visible = false; this.tag.visible = false; this.headphones.visible = false;
    this.faceKey = null; this.pawKey = null; this.strapKey = null;
    this.faceDraws = 0;
  }

  // On a (re)built body: the collar round the neck, the headphones round the head.
  attach(body) {
    this.body = body;
    const samples = body.samples ?? [];
    const radius = (y) => {
      for (let i = 1; i < samples.length; i += 1) {
        const [r0, y0] = samples[i - 1]; const [r1, y1] = samples[i];
        if ((y - y0) * (y - y1) <= 0) return y1 === y0 ? r0 : r0 + (r1 - r0) * (y - y0) / (y1 - y0);
      }
      return 0.6;
    };
    this.neckRadius = radius(NECK_Y) + 0.035;
    this.headRadius = Math.max(radius(1.5), radius(1.56), radius(1.62));
    this.headTop = (samples.at(-1)?.[1] ?? 1.98) - 1.56;
    body.group.add(this.collar);
    body.head.add(this.headphones);
    this.strapKey = null; this.buildHeadphones();
  }

  // The tag config of setNameTag; the strap's colour and kind come with it.
  setTag(tag) {
    const t = tag ?? {};
    this.collar.visible = t.collarEnabled === true || t.enabled === true;
    this.tag.visible = t.enabled === true;
    const strap = TAG_STRAPS[t.strap] ?? TAG_STRAPS.red;
    if (this.strapKey !== t.strap) { this.strapKey = t.strap; this.buildStrap(strap); }
    const mat = TAG_MATERIALS[t.material] ?? TAG_MATERIALS.silver;
    const k = TAG_SIZES[t.size] ?? 1;
    this.tag.scale.setScalar(TAG_WIDTH * k);
    this.ringMat.color.set(mat.ring);
    if (this.tag.visible) {
      const faceKey = JSON.stringify([t.name, t.material, t.fontStyle]);
      if (faceKey !== this.faceKey) {
        this.faceKey = faceKey; drawTagFace(this.faceCanvas, t); this.faceTex.needsUpdate = true; this.faceDraws += 1;
        Object.assign(this.faceMat, tagSurface(mat));
      }
      if (t.material !== this.pawKey) { this.pawKey = t.material; drawPawBadge(this.pawCanvas, t.material); this.pawTex.needsUpdate = true; }
    }
    this.bell.visible = t.withBell !== false;
    this.bell.position.set(this.tag.visible ? -0.13 : 0, -0.06, this.neckRadius * 0.82 + 0.03);
  }

  buildStrap(strap) {
    for (const m of this.strapMeshes ?? []) { this.collar.remove(m); m.geometry.dispose(); }
    const r = this.neckRadius ?? 0.6;
    if (strap.beads) {
      const mat = this.beadMat ?? (this.beadMat = new THREE.MeshStandardMaterial({ roughness: 0.25, metalness: 0.85 }));
      mat.color.set(strap.color);
      const n = 36;
      const beads = new THREE.InstancedMesh(new THREE.SphereGeometry(0.022, 8, 6), mat, n);
      const m = new THREE.Matrix4();
      for (let i = 0; i < n; i += 1) { const a = (i / n) * Math.PI * 2; m.makeTranslation(Math.sin(a) * r, 0, Math.cos(a) * r * 0.82); beads.setMatrixAt(i, m); }
      this.strapMeshes = [beads];
    } else {
      this.strapMat.color.set(strap.color);
      const band = new THREE.Mesh(new THREE.TorusGeometry(r, 0.038, 8, 48), this.strapMat);
      band.rotation.x = Math.PI / 2; band.scale.set(1, 0.82, 1);
      this.strapMeshes = [band];
    }
    this.collar.add(...this.strapMeshes);
    const aspect = TAG_FACE_SIZE[1] / TAG_FACE_SIZE[0];
    this.tag.position.set(0, -0.1, r * 0.82 + 0.035);
    this.tag.rotation.x = -0.12;
    this.ring.position.set(0, (0.5 - TAG_HOLE.y / TAG_FACE_SIZE[1]) * aspect + 0.03, 0.01);
  }

  buildHeadphones() {
    for (const m of [...this.headphones.children]) { this.headphones.remove(m); m.geometry.dispose(); }
    const r = (this.headRadius ?? 0.65) + 0.03;
    const band = new THREE.Mesh(new THREE.TorusGeometry(r, 0.035, 8, 36, Math.PI), this.bandMat);
    band.scale.set(1, Math.max(0.5, (this.headTop + 0.08) / r), 1);
    band.position.z = -0.14;
    this.headphones.add(band);
    for (const side of [-1, 1]) {
      const cup = new THREE.Mesh(new THREE.CylinderGeometry(0.14, 0.14, 0.09, 24), this.cupMat);
      cup.rotation.z = Math.PI / 2; cup.position.set(side * r, 0, -0.14);
      this.headphones.add(cup);
    }
  }
  setHeadphones(on, accent) { this.headphones.visible = on === true; if (accent) this.cupMat.color.set(accent); }

  // Each frame: the collar follows the neck through the body's bend, the tag its swing.
  pose(bend, head, swing = 0) {
    if (!this.collar.visible) return;
    this.collar.position.copy(bendPoint([0, NECK_Y, 0], bend, head));
    const h = smoothstep(1.14, 1.44, NECK_Y);
    this.collar.rotation.set(head.pitch * h, head.yaw * h, head.roll * h, 'YXZ');
    this.tag.rotation.z = swing;
  }

  // A ray on the visible tag face.
  hitsTag(ray) {
    if (!this.collar.visible || !this.tag.visible) return false;
    const rc = new THREE.Raycaster(ray.origin, ray.direction);
    return rc.intersectObject(this.face, false).length > 0;
  }

  dispose() {
    for (const m of this.strapMeshes ?? []) m.geometry.dispose();
    for (const m of this.headphones.children) m.geometry.dispose();
    this.face.geometry.dispose(); this.ring.geometry.dispose(); this.bell.geometry.dispose();
    for (const m of [this.strapMat, this.bellMat, this.ringMat, this.bandMat, this.cupMat, this.faceMat, this.pawMat, this.beadMat]) m?.dispose();
    this.faceTex.dispose(); this.pawTex.dispose();
  }
}
