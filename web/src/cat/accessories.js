// What the cat wears on the 2D canvas: collar, bell, name tag and headphones. Methods lent to the 2D
// engine; each is drawn over the head and body, under the arms.
import { TAG_MATERIALS, TAG_STRAPS, TAG_SIZES, fitTagFont } from './catNameTag.js';
import { CAT_HEIGHT } from './engineShared.js';
import { offscreenCanvas, roundRectPath } from '../runtime/canvas.js';

const TAG_LABELS_KEPT = 4;

export const accessoryDrawing = {
  drawCollar(st) {
    const ctx = this.ctx; const tag = this.nameTag; const hp = this.headPoint();
    const y = hp.y + 48; const cx = hp.x;
    const strap = TAG_STRAPS[tag.strap] ?? TAG_STRAPS.red;
    ctx.save();
    if (strap.beads) {
      for (let i = 0; i < strap.beads; i += 1) { const a = Math.PI * (0.1 + 0.8 * i / (strap.beads - 1)); ctx.fillStyle = strap.color; ctx.beginPath(); ctx.arc(cx - Math.cos(a) * 40, y + Math.sin(a) * 8 - 4, 2.3, 0, Math.PI * 2); ctx.fill(); ctx.fillStyle = strap.highlight; ctx.beginPath(); ctx.arc(cx - Math.cos(a) * 40 - 0.7, y + Math.sin(a) * 8 - 4.7, 0.8, 0, Math.PI * 2); ctx.fill(); }
    } else {
      ctx.strokeStyle = strap.edge; ctx.lineWidth = 8; ctx.lineCap = 'round';
      ctx.beginPath(); ctx.moveTo(cx - 42, y - 6); ctx.quadraticCurveTo(cx, y + 10, cx + 42, y - 6); ctx.stroke();
      ctx.strokeStyle = strap.color; ctx.lineWidth = 6; ctx.stroke();
    }
    if (tag.withBell && !tag.enabled) this.drawBell(cx, y + 6);
    if (tag.enabled) {
      const mat = TAG_MATERIALS[tag.material] ?? TAG_MATERIALS.silver; const k = TAG_SIZES[tag.size] ?? 1;
      const w = 50 * k; const h = 26 * k;
      ctx.save(); ctx.translate(cx, y + 4);
      const m = ctx.getTransform(); const s = Math.hypot(m.a, m.b) || 1;  // device pixels per stage unit
      ctx.rotate(this.tagSwing.a);
      if (tag.withBell) { ctx.save(); ctx.rotate(this.tagSwing.bell - this.tagSwing.a); this.drawBell(-w * 0.42, 4); ctx.restore(); }
      ctx.fillStyle = mat.ring; ctx.beginPath(); ctx.arc(0, 2, 3.4, 0, Math.PI * 2); ctx.fill();
      roundRectPath(ctx, -w / 2, 5, w, h, h / 2);
      const g = ctx.createLinearGradient(0, 5, 0, 5 + h); g.addColorStop(0, mat.base[0]); g.addColorStop(0.5, mat.base[1]); g.addColorStop(1, mat.base[2]);
      ctx.fillStyle = g; ctx.fill(); ctx.strokeStyle = mat.border; ctx.lineWidth = 1.2; ctx.stroke();
      ctx.save(); ctx.clip();
      if (mat.grain === 'brushed') { ctx.strokeStyle = 'rgba(255,255,255,0.16)'; ctx.lineWidth = 0.5; for (let yy = 7; yy < 5 + h; yy += 2.5) { ctx.beginPath(); ctx.moveTo(-w / 2, yy); ctx.lineTo(w / 2, yy); ctx.stroke(); } } else { ctx.fillStyle = 'rgba(255,255,255,0.35)'; ctx.beginPath(); ctx.ellipse(-w * 0.18, 9, w * 0.28, 3, 0, 0, Math.PI * 2); ctx.fill(); }
      if (this.tagSwing.glint > 0) { const gx = -w / 2 + (1 - this.tagSwing.glint) * w * 1.4; ctx.fillStyle = 'rgba(255,255,255,0.55)'; ctx.beginPath(); ctx.moveTo(gx, 5); ctx.lineTo(gx + 7, 5); ctx.lineTo(gx - 3, 5 + h); ctx.lineTo(gx - 10, 5 + h); ctx.fill(); }
      ctx.restore();
      // The name swings with the tag: drawn flat once and stamped under the swing.
      const label = this.tagLabel(tag.name || 'Zuno', k, w, tag.fontStyle, mat, s);
      if (label) ctx.drawImage(label.canvas, -label.w / 2, 5 + h / 2 + 0.5 - label.h / 2, label.w, label.h);
      ctx.restore();
      this.tagRect = { x: cx - w / 2 - 4, y: y + 4, w: w + 8, h: h + 8 };
    }
    ctx.restore();
  },
  // The tag's name in its material's colours at `s` device pixels per stage unit, centred in a
  // picture of whole device pixels; the last few are kept (a name, a material or the scale changes
  // rarely).
  tagLabel(text, k, w, fontStyle, mat, s) {
    const labels = this.tagLabels ?? (this.tagLabels = new Map());
    const key = `${s.toFixed(3)}|${k}|${w}|${fontStyle}|${mat.text}|${mat.outline}|${text}`;
    let label = labels.get(key);
    if (label) return label;
    const canvas = offscreenCanvas(1, 1); let o = canvas.getContext('2d');
    if (!o) return null;
    const size = fitTagFont(o, text, { size: 13 * k, minSize: 6, maxWidth: w - 10, fontStyle });
    const font = o.font;
    // Room for the outline's width and the glyphs' overhang round the measured text.
    const pw = Math.max(1, Math.ceil((o.measureText(text).width + 8) * s));
    const ph = Math.max(1, Math.ceil((size * 1.6 + 6) * s));
    canvas.width = pw; canvas.height = ph; o = canvas.getContext('2d');
    o.setTransform(s, 0, 0, s, 0, 0);
    o.font = font; o.textAlign = 'center'; o.textBaseline = 'middle'; o.lineJoin = 'round';
    const x = pw / s / 2; const y = ph / s / 2;
    o.strokeStyle = mat.outline; o.lineWidth = 2; o.strokeText(text, x, y);
    o.fillStyle = mat.text; o.fillText(text, x, y);
    if (fontStyle === 'serif' || fontStyle === 'hand') { o.strokeStyle = mat.text; o.lineWidth = 0.3; o.strokeText(text, x, y); }
    label = { canvas, w: pw / s, h: ph / s };
    if (labels.size >= TAG_LABELS_KEPT) labels.delete(labels.keys().next().value);
    labels.set(key, label);
    return label;
  },
  drawBell(x, y) {
    const ctx = this.ctx;
    ctx.fillStyle = '#e9c350'; ctx.strokeStyle = '#a8842a'; ctx.lineWidth = 1;
    ctx.beginPath(); ctx.arc(x, y, 5.2, 0, Math.PI * 2); ctx.fill(); ctx.stroke();
    ctx.beginPath(); ctx.moveTo(x - 4, y + 1); ctx.lineTo(x + 4, y + 1); ctx.stroke();
  },
  drawHeadphones() {
    const ctx = this.ctx; const hp = this.headPoint(); const C = this.look.contour; const hw = 64 * C.headWidth;
    ctx.save(); ctx.translate(hp.x, hp.y + 4); ctx.rotate(this.headTilt ?? 0);
    ctx.strokeStyle = '#2b2d34'; ctx.lineWidth = 6; ctx.beginPath(); ctx.arc(0, 4, hw * 0.95, Math.PI * 1.08, Math.PI * 1.92); ctx.stroke();
    ctx.fillStyle = this.look.accentColor; ctx.strokeStyle = '#2b2d34'; ctx.lineWidth = 2;
    for (const side of [-1, 1]) { roundRectPath(ctx, side * hw * 0.96 - 9, -8, 18, 30, 7); ctx.fill(); ctx.stroke(); }
    ctx.restore();
  },
};

// ----- worn accessories: the wardrobe's hats, glasses and neck wear, and the head wear the
// program itself puts on (crown, knitted hat, sunglasses, the moon of do-not-disturb, the travel
// hat while away). Drawn in head space (origin at the head's centre, turned with the head) except
// the neck item, which sits where the collar does.
const clampNum = (v, lo, hi, d) => (typeof v === 'number' && Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : d);
const COLOUR = /^(#[0-9a-f]{3}|#[0-9a-f]{6}|rgba?\([0-9.,%\s]{5,40}\))$/i;
const colourOr = (v, d) => (typeof v === 'string' && COLOUR.test(v.trim()) ? v.trim() : d);

export const WORN_DEFAULTS = Object.freeze({
  'witch-hat': ['#2d214a', '#f5c842'], beret: ['#c44552', '#f5d27a'], sprout: ['#66cc52', '#b4f06c'],
  halo: ['#ffe066', '#fff6c2'], 'straw-hat': ['#e9c87b', '#d9483b'], 'fish-clip': ['#48b8e8', '#ffe27a'],
  'chef-hat': ['#f8f9fc', '#e2e6f0'], 'bucket-hat': ['#f0d89c', '#c45b47'], 'pixel-shades': ['#111218', '#ffffff'],
  'round-glasses': ['#e6be5a', '#9fdcff'], 'heart-blush': ['#ff7fa8', '#ffe27a'], 'red-bowtie': ['#d93b48', '#f5c842'],
});

function slotPlace(worn, slot) {
  const t = worn?.transforms?.[slot];
  return { x: clampNum(t?.x, -1, 1, 0), y: clampNum(t?.y, -1, 1, 0), scale: clampNum(t?.scale, 0.5, 1.8, 1) };
}

const HATS = {
  'witch-hat'(ctx, c, a) {
    ctx.fillStyle = c; ctx.beginPath(); ctx.ellipse(0, -44, 66, 12, 0, 0, Math.PI * 2); ctx.fill();
    ctx.beginPath(); ctx.moveTo(-34, -48); ctx.quadraticCurveTo(-8, -80, 14, -118); ctx.quadraticCurveTo(18, -80, 34, -48); ctx.closePath(); ctx.fill();
    ctx.fillStyle = a; ctx.fillRect(-33, -58, 66, 8);
    ctx.beginPath(); ctx.arc(14, -118, 5, 0, Math.PI * 2); ctx.fill();
  },
  beret(ctx, c, a) {
    ctx.save(); ctx.rotate(-0.16);
    ctx.fillStyle = c; ctx.beginPath(); ctx.ellipse(4, -54, 52, 20, 0, 0, Math.PI * 2); ctx.fill();
    ctx.fillStyle = a; ctx.fillRect(-36, -44, 72, 6);
    ctx.fillStyle = c; ctx.beginPath(); ctx.arc(8, -76, 5, 0, Math.PI * 2); ctx.fill();
    ctx.restore();
  },
  sprout(ctx, c, a, t) {
    ctx.save(); ctx.translate(0, -48); ctx.rotate(Math.sin(t / 520) * 0.18);
    ctx.strokeStyle = c; ctx.lineWidth = 4; ctx.lineCap = 'round'; ctx.beginPath(); ctx.moveTo(0, 0); ctx.lineTo(0, -26); ctx.stroke();
    ctx.fillStyle = c; ctx.beginPath(); ctx.moveTo(0, -22); ctx.quadraticCurveTo(-24, -26, -26, -44); ctx.quadraticCurveTo(-6, -42, 0, -22); ctx.fill();
    ctx.fillStyle = a; ctx.beginPath(); ctx.moveTo(0, -26); ctx.quadraticCurveTo(24, -30, 26, -48); ctx.quadraticCurveTo(6, -46, 0, -26); ctx.fill();
    ctx.restore();
  },
  halo(ctx, c, a, t) {
    const y = -76 + Math.sin(t / 640) * 4;
    ctx.strokeStyle = c; ctx.lineWidth = 7; ctx.beginPath(); ctx.ellipse(0, y, 36, 10, 0, 0, Math.PI * 2); ctx.stroke();
    ctx.strokeStyle = a; ctx.lineWidth = 2; ctx.stroke();
  },
  'straw-hat'(ctx, c, a) {
    ctx.fillStyle = c; ctx.beginPath(); ctx.ellipse(0, -44, 78, 14, 0, 0, Math.PI * 2); ctx.fill();
    ctx.beginPath(); ctx.moveTo(-36, -46); ctx.quadraticCurveTo(-34, -86, 0, -86); ctx.quadraticCurveTo(34, -86, 36, -46); ctx.closePath(); ctx.fill();
    ctx.fillStyle = a; ctx.fillRect(-36, -58, 72, 9);
    ctx.strokeStyle = 'rgba(120, 84, 30, 0.35)'; ctx.lineWidth = 1; ctx.beginPath(); ctx.ellipse(0, -44, 64, 10, 0, 0, Math.PI * 2); ctx.stroke();
  },
  'fish-clip'(ctx, c, a) {
    ctx.save(); ctx.translate(34, -40); ctx.rotate(-0.4);
    ctx.fillStyle = c; ctx.beginPath(); ctx.moveTo(-16, 0); ctx.quadraticCurveTo(0, -12, 14, 0); ctx.quadraticCurveTo(0, 12, -16, 0); ctx.fill();
    ctx.beginPath(); ctx.moveTo(12, 0); ctx.lineTo(22, -8); ctx.lineTo(22, 8); ctx.closePath(); ctx.fill();
    ctx.fillStyle = a; ctx.beginPath(); ctx.arc(-8, -2, 2.4, 0, Math.PI * 2); ctx.fill();
    ctx.restore();
  },
  'chef-hat'(ctx, c, a) {
    ctx.fillStyle = c; ctx.strokeStyle = a; ctx.lineWidth = 2;
    ctx.beginPath(); ctx.rect(-30, -66, 60, 22); ctx.fill(); ctx.stroke();
    for (const [x, y, r] of [[-22, -80, 18], [0, -92, 22], [22, -80, 18]]) { ctx.beginPath(); ctx.arc(x, y, r, 0, Math.PI * 2); ctx.fill(); ctx.stroke(); }
    ctx.fillRect(-28, -80, 56, 16);
  },
  'bucket-hat'(ctx, c, a) {
    ctx.fillStyle = c; ctx.beginPath(); ctx.moveTo(-70, -38); ctx.quadraticCurveTo(0, -58, 70, -38); ctx.lineTo(52, -56); ctx.quadraticCurveTo(0, -66, -52, -56); ctx.closePath(); ctx.fill();
    ctx.beginPath(); ctx.moveTo(-44, -56); ctx.quadraticCurveTo(-40, -92, 0, -92); ctx.quadraticCurveTo(40, -92, 44, -56); ctx.closePath(); ctx.fill();
    ctx.fillStyle = a; ctx.fillRect(-44, -62, 88, 7);
  },
};

const FACES = {
  'pixel-shades'(ctx, c, a) {
    ctx.fillStyle = c; ctx.fillRect(-46, -10, 92, 7); ctx.fillRect(-40, -4, 30, 14); ctx.fillRect(10, -4, 30, 14);
    ctx.fillStyle = a; ctx.fillRect(-36, -2, 6, 4); ctx.fillRect(14, -2, 6, 4);
  },
  'round-glasses'(ctx, c, a) {
    ctx.lineWidth = 3; ctx.strokeStyle = c; ctx.fillStyle = a; ctx.globalAlpha *= 0.9;
    for (const x of [-22, 22]) { ctx.save(); ctx.globalAlpha *= 0.3; ctx.beginPath(); ctx.arc(x, 0, 15, 0, Math.PI * 2); ctx.fill(); ctx.restore(); ctx.beginPath(); ctx.arc(x, 0, 15, 0, Math.PI * 2); ctx.stroke(); }
    ctx.beginPath(); ctx.moveTo(-7, 0); ctx.lineTo(7, 0); ctx.stroke();
  },
  'heart-blush'(ctx, c, a) {
    ctx.fillStyle = c;
    for (const x of [-36, 36]) { ctx.beginPath(); ctx.moveTo(x, 22); ctx.bezierCurveTo(x - 10, 14, x - 6, 6, x, 12); ctx.bezierCurveTo(x + 6, 6, x + 10, 14, x, 22); ctx.fill(); }
    ctx.fillStyle = a; ctx.beginPath(); ctx.arc(-28, 8, 1.8, 0, Math.PI * 2); ctx.arc(28, 8, 1.8, 0, Math.PI * 2); ctx.fill();
  },
};

const NECKS = {
  'red-bowtie'(ctx, c, a) {
    ctx.fillStyle = c; ctx.beginPath(); ctx.moveTo(0, 0); ctx.lineTo(-22, -11); ctx.lineTo(-22, 11); ctx.closePath(); ctx.fill();
    ctx.beginPath(); ctx.moveTo(0, 0); ctx.lineTo(22, -11); ctx.lineTo(22, 11); ctx.closePath(); ctx.fill();
    ctx.fillStyle = a; ctx.beginPath(); ctx.arc(0, 0, 5, 0, Math.PI * 2); ctx.fill();
  },
};

// The gift-box rewards the cat can wear (players without friends earn them): where each sits and how
// it is drawn, in the slot's own space. A wardrobe accessory in the same slot wins.
export const SOLO_WEAR = Object.freeze({
  'caramel-beret': { slot: 'headTop', draw: (ctx, t) => HATS.beret(ctx, '#b7773d', '#f3d9a4', t) },
  'fish-hairpin': { slot: 'headTop', draw: (ctx, t) => HATS['fish-clip'](ctx, '#7fb2d9', '#f2c14e', t) },
  'cream-round-glasses': { slot: 'face', draw: (ctx, t) => FACES['round-glasses'](ctx, '#d9c29a', '#fff3dc', t) },
  'apricot-scarf': {
    slot: 'neck',
    draw(ctx) {
      ctx.fillStyle = '#f0a35e'; ctx.strokeStyle = '#c97a3a'; ctx.lineWidth = 2;
      ctx.beginPath(); ctx.moveTo(-40, -8); ctx.quadraticCurveTo(0, 8, 40, -8); ctx.lineTo(38, 6); ctx.quadraticCurveTo(0, 20, -38, 6); ctx.closePath();
      ctx.fill(); ctx.stroke();
      ctx.beginPath(); ctx.moveTo(14, 8); ctx.lineTo(26, 40); ctx.lineTo(12, 42); ctx.lineTo(6, 10); ctx.closePath(); ctx.fill(); ctx.stroke();
      ctx.strokeStyle = '#fbe3c4'; ctx.beginPath(); ctx.moveTo(-30, 0); ctx.quadraticCurveTo(0, 12, 30, 0); ctx.stroke();
    },
  },
});

// The program's own head wear, drawn in head space as the hats are.
const SPECIALS = {
  crown(ctx) {
    ctx.fillStyle = '#f2c23a'; ctx.strokeStyle = '#a97a12'; ctx.lineWidth = 2;
    ctx.beginPath(); ctx.moveTo(-30, -44); ctx.lineTo(-34, -78); ctx.lineTo(-16, -62); ctx.lineTo(0, -84); ctx.lineTo(16, -62); ctx.lineTo(34, -78); ctx.lineTo(30, -44); ctx.closePath(); ctx.fill(); ctx.stroke();
    ctx.fillStyle = '#e2455a'; ctx.beginPath(); ctx.arc(0, -56, 4.5, 0, Math.PI * 2); ctx.fill();
  },
  knittedHat(ctx) {
    ctx.fillStyle = '#d63b3b'; ctx.beginPath(); ctx.moveTo(-42, -48); ctx.quadraticCurveTo(-20, -98, 30, -96); ctx.quadraticCurveTo(10, -80, 42, -48); ctx.closePath(); ctx.fill();
    ctx.fillStyle = '#fbfbf6'; ctx.fillRect(-46, -56, 92, 12); ctx.beginPath(); ctx.arc(34, -96, 9, 0, Math.PI * 2); ctx.fill();
  },
  travelHat(ctx) {
    ctx.fillStyle = '#8b6a43'; ctx.beginPath(); ctx.ellipse(0, -46, 70, 12, 0, 0, Math.PI * 2); ctx.fill();
    ctx.beginPath(); ctx.moveTo(-34, -48); ctx.quadraticCurveTo(-30, -84, 0, -82); ctx.quadraticCurveTo(30, -84, 34, -48); ctx.closePath(); ctx.fill();
    ctx.fillStyle = '#3d2c1c'; ctx.fillRect(-34, -58, 68, 7);
  },
  sunglasses(ctx) {
    ctx.fillStyle = 'rgba(196, 120, 24, 0.92)'; ctx.strokeStyle = '#5a3a12'; ctx.lineWidth = 2.5;
    for (const x of [-22, 22]) { ctx.beginPath(); ctx.ellipse(x, 0, 17, 12, 0, 0, Math.PI * 2); ctx.fill(); ctx.stroke(); }
    ctx.beginPath(); ctx.moveTo(-5, -2); ctx.lineTo(5, -2); ctx.stroke();
  },
  moon(ctx, t) {
    const y = -70 + Math.sin(t / 900) * 3;
    ctx.fillStyle = '#f7e27a'; ctx.beginPath();
    ctx.arc(58, y, 13, Math.PI * 0.35, Math.PI * 1.65, false); ctx.arc(64, y - 2, 10, Math.PI * 1.55, Math.PI * 0.45, true);
    ctx.closePath(); ctx.fill();
  },
};

export const wornDrawing = {
  // What the wardrobe has the cat wear (already resolved by the page: slots the character allows,
  // head wear conflicts): {headTop, headTopColor, headTopAccent, face, neck, neckColor, neckAccent, transforms}.
  setWornAccessories(worn) {
    this.worn = worn && typeof worn === 'object' ? worn : null;
    this.wake('ambient');
  },
  setCrownVisible(on) { this.specialWear = { ...this.specialWear, crown: Boolean(on) }; this.wake('ambient'); },
  setSantaHatVisible(on) { this.specialWear = { ...this.specialWear, knittedHat: Boolean(on) }; this.wake('ambient'); },
  setSunglassesVisible(on) { this.specialWear = { ...this.specialWear, sunglasses: Boolean(on) }; this.wake('ambient'); },
  setDndMoonVisible(on) { this.specialWear = { ...this.specialWear, moon: Boolean(on) }; this.wake('ambient'); },
  setPresenceAway(on) { this.specialWear = { ...this.specialWear, away: Boolean(on) }; this.wake('ambient'); },
  // A gift-box reward worn (an id of SOLO_WEAR), or null.
  setSoloWearable(id) { this.specialWear = { ...this.specialWear, solo: SOLO_WEAR[id] ? id : null }; this.wake('ambient'); },
  hasWornDrawing() {
    const w = this.worn; const s = this.specialWear;
    return Boolean((w && (w.headTop || w.face || w.neck || w.images || w.sticker)) || (s && (s.crown || s.knittedHat || s.sunglasses || s.moon || s.away || s.solo)));
  },
  // A worn picture, decoded once per data URL; a redraw is asked when it arrives. Null until then.
  wornPicture(url) {
    this.wornPictures ??= new Map();
    let entry = this.wornPictures.get(url);
    if (!entry) {
      const img = new Image();
      entry = { img, ready: false };
      img.onload = () => { entry.ready = true; this.wake('ambient'); };
      img.src = url;
      this.wornPictures.set(url, entry);
      if (this.wornPictures.size > 24) this.wornPictures.delete(this.wornPictures.keys().next().value);
    }
    return entry.ready ? entry.img : null;
  },
  drawPicture(url, width, x, y) {
    const img = this.wornPicture(url);
    if (!img || !img.width) return;
    const h = width * img.height / img.width;
    this.ctx.drawImage(img, x - width / 2, y - h / 2, width, h);
  },
  // A slot's picture at the slot's width; a community sticker at its own scale of that width and
  // moved by its own offsets (60 pixels a unit).
  drawSlotPicture(slot, width) {
    const url = this.worn?.images?.[slot];
    if (!url) return;
    const own = this.worn.imagePlaces?.[slot];
    if (own) this.drawPicture(url, width * own.scale, own.x * 60, -own.y * 60);
    else this.drawPicture(url, width, 0, 0);
  },
  drawWorn(st, t) {
    if (!this.hasWornDrawing()) return;
    const ctx = this.ctx; const w = this.worn ?? {}; const s = this.specialWear ?? {};
    const hp = this.headPoint();
    const pics = w.images ?? {};
    const solo = SOLO_WEAR[s.solo] ?? null;
    const soloIn = (slot) => (solo && solo.slot === slot && !pics[slot] && !w[slot] ? solo : null);
    if (pics.neck && this.peek <= 0.35) {
      const p = slotPlace(w, 'neck');
      ctx.save(); ctx.translate(hp.x + p.x * 46, hp.y + 50 - p.y * 42); ctx.scale(p.scale, p.scale); this.drawSlotPicture('neck', 54); ctx.restore();
    } else if (w.neck && NECKS[w.neck] && this.peek <= 0.35) {
      const p = slotPlace(w, 'neck'); const [c0, a0] = WORN_DEFAULTS[w.neck];
      ctx.save(); ctx.translate(hp.x + p.x * 46, hp.y + 50 - p.y * 42); ctx.scale(p.scale, p.scale);
      NECKS[w.neck](ctx, colourOr(w.neckColor, c0), colourOr(w.neckAccent, a0), t);
      ctx.restore();
    } else if (soloIn('neck') && this.peek <= 0.35) {
      ctx.save(); ctx.translate(hp.x, hp.y + 50); soloIn('neck').draw(ctx, t); ctx.restore();
    }
    ctx.save(); ctx.translate(hp.x, hp.y + 4); ctx.rotate(this.headTilt ?? 0);
    // Head-top order: away's travel hat, else the crown or the knitted hat, else the wardrobe's hat.
    const head = s.away ? 'travelHat' : s.crown ? 'crown' : s.knittedHat ? 'knittedHat' : null;
    // An uploaded headset picture, 96 wide, over the ears.
    if (pics.headset) {
      const p = slotPlace(w, 'headset');
      ctx.save(); ctx.translate(p.x * 54, -18 - p.y * 54); ctx.scale(p.scale, p.scale); this.drawSlotPicture('headset', 96); ctx.restore();
    }
    if (pics.face) {
      const p = slotPlace(w, 'face');
      ctx.save(); ctx.translate(p.x * 48, -p.y * 44); ctx.scale(p.scale, p.scale); this.drawSlotPicture('face', 46); ctx.restore();
    } else if (w.face && FACES[w.face]) {
      const p = slotPlace(w, 'face'); const [c0, a0] = WORN_DEFAULTS[w.face];
      ctx.save(); ctx.translate(p.x * 48, -p.y * 44); ctx.scale(p.scale, p.scale); FACES[w.face](ctx, c0, a0, t); ctx.restore();
    }
    if (s.sunglasses && !w.face) { ctx.save(); SPECIALS.sunglasses(ctx, t); ctx.restore(); }
    else if (soloIn('face')) { ctx.save(); soloIn('face').draw(ctx, t); ctx.restore(); }
    if (head) { ctx.save(); SPECIALS[head](ctx, t); ctx.restore(); }
    else if (pics.headTop) {
      const p = slotPlace(w, 'headTop');
      ctx.save(); ctx.translate(p.x * 56, -54 - p.y * 56); ctx.scale(p.scale, p.scale); this.drawSlotPicture('headTop', 68); ctx.restore();
    } else if (w.headTop && HATS[w.headTop]) {
      const p = slotPlace(w, 'headTop'); const [c0, a0] = WORN_DEFAULTS[w.headTop];
      ctx.save(); ctx.translate(p.x * 56, -p.y * 56); ctx.translate(0, -44); ctx.scale(p.scale, p.scale); ctx.translate(0, 44);
      HATS[w.headTop](ctx, colourOr(w.headTopColor, c0), colourOr(w.headTopAccent, a0), t);
      ctx.restore();
    } else if (soloIn('headTop')) { ctx.save(); soloIn('headTop').draw(ctx, t); ctx.restore(); }
    if (s.moon) { ctx.save(); SPECIALS.moon(ctx, t); ctx.restore(); }
    ctx.restore();
    if (w.sticker) {
      const k = w.sticker; const img = this.wornPicture(k.dataUrl);
      if (img && img.width) {
        const h = k.scale * 135; const wd = h * img.width / img.height;
        ctx.save(); ctx.translate(st.cx + k.x * 115, st.top + 0.5 * CAT_HEIGHT - k.y * 110); ctx.rotate(k.rotationDeg * Math.PI / 180);
        ctx.drawImage(img, -wd / 2, -h / 2, wd, h); ctx.restore();
      }
    }
  },
};
