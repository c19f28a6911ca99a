// An imported skin's own pictures of the cat's parts (ears, head, arms, body, hind legs, tail)
// drawn in place of the vector parts, on the live pose: the head turns and tilts with the head, the
// arms run from shoulder to paw, the tail along the tail curve, the body squashes and breathes with
// the body. Loaded by the pet page only when a shown skin brings such pictures.
//
// A part picture is drawn at its logical size times its bleed scale, so it overlaps its neighbours
// a little while moving. Until a picture is decoded the vector part stands in for it.

export const PARTS_2D = Object.freeze({
  ears: { w: 112, h: 52, bleed: 1.2 },
  head: { w: 124, h: 78, bleed: 1.22 },
  leftArm: { w: 40, h: 82, bleed: 1.24 },
  rightArm: { w: 40, h: 82, bleed: 1.24 },
  body: { w: 148, h: 144, bleed: 1.22 },
  hindLegs: { w: 108, h: 32, bleed: 1.2 },
  tail: { w: 96, h: 58, bleed: 1.22 },
});

const MAX_DECODED = 24;
const PART_URL = /^data:image\/(png|jpeg|webp);base64,[a-z0-9+/=]+$/i;

// The part pictures of an asset record's `customParts2D`: part -> data URL, only known parts with
// an inline picture. Null when none is left.
export function partPictures(record) {
  if (!record || typeof record !== 'object' || Array.isArray(record)) return null;
  const out = {};
  for (const name of Object.keys(PARTS_2D)) {
    const url = record[name]?.croppedDataUrl;
    if (typeof url === 'string' && PART_URL.test(url)) out[name] = url;
  }
  return Object.keys(out).length ? out : null;
}

// Decoded pictures, least recently used first out. Shared by every engine of the page: a skin
// switched back and forth is not decoded again.
const decoded = new Map();
function picture(url, onReady) {
  let entry = decoded.get(url);
  if (entry) { decoded.delete(url); decoded.set(url, entry); } else {
    const img = new Image();
    entry = { img, ready: false, waiting: new Set() };
    img.onload = () => { entry.ready = true; for (const f of entry.waiting) f(); entry.waiting.clear(); };
    img.onerror = () => { entry.waiting.clear(); };
    img.src = url;
    decoded.set(url, entry);
    while (decoded.size > MAX_DECODED) decoded.delete(decoded.keys().next().value);
  }
  if (!entry.ready) entry.waiting.add(onReady);
  return entry.ready && entry.img.width ? entry.img : null;
}

export class CustomParts2D {
  constructor(pictures, onReady) {
    this.pictures = pictures;
    this.onReady = onReady;
  }
  has(name) { return Boolean(this.pictures[name]); }
  image(name) {
    const url = this.pictures[name];
    return url ? picture(url, this.onReady) : null;
  }
  // Draws part `name` with its centre at (x, y), turned by `angle`, its size scaled by (sx, sy).
  // False while its picture is not ready (the caller draws its own part instead).
  drawAt(ctx, name, x, y, angle = 0, sx = 1, sy = 1) {
    const img = this.image(name);
    if (!img) return false;
    const p = PARTS_2D[name]; const w = p.w * p.bleed * sx; const h = p.h * p.bleed * sy;
    ctx.save(); ctx.translate(x, y); if (angle) ctx.rotate(angle);
    ctx.drawImage(img, -w / 2, -h / 2, w, h);
    ctx.restore();
    return true;
  }
  // A part laid along a segment: its picture's length axis (`along`: 'y' for arms, 'x' for the tail)
  // runs from `from` to `to`, stretched to that length.
  drawAlong(ctx, name, from, to, along, widthScale = 1) {
    const img = this.image(name);
    if (!img) return false;
    const p = PARTS_2D[name];
    const len = Math.hypot(to.x - from.x, to.y - from.y);
    const mid = { x: (from.x + to.x) / 2, y: (from.y + to.y) / 2 };
    const angle = Math.atan2(to.y - from.y, to.x - from.x);
    ctx.save(); ctx.translate(mid.x, mid.y);
    if (along === 'y') {
      ctx.rotate(angle - Math.PI / 2);
      const w = p.w * p.bleed * widthScale; const h = Math.max(len, 1) * p.bleed;
      ctx.drawImage(img, -w / 2, -h / 2, w, h);
    } else {
      ctx.rotate(angle);
      const w = Math.max(len, 1) * p.bleed; const h = p.h * p.bleed * widthScale;
      ctx.drawImage(img, -w / 2, -h / 2, w, h);
    }
    ctx.restore();
    return true;
  }
}
