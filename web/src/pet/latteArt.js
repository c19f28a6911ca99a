// Latte art on the top of a cup, without a canvas: a square RGBA surface (the cup's top seen from
// above, the cup's rim inscribed in it) that brushes paint on and the drinks' own patterns are
// drawn into. The studio shows it on a canvas and the 3D cup wears it as its texture; node tests
// read its bytes. Pure and deterministic: the same strokes give the same bytes.

export const ART_SIZE = 360;
// The cup's rim, as a share of the surface: centre at the middle, radius 0.47 of its side.
export const CUP_RADIUS = 0.47;
export const COCOA = '#4a2a18';
// Brush radii in surface px (at 360) and how soft their edge is (share of the radius that fades).
export const BRUSHES = Object.freeze({
  foam: Object.freeze({ radius: 16, soft: 0.45, ink: 'foam' }),
  cocoa: Object.freeze({ radius: 5, soft: 0.35, ink: 'cocoa' }),
});
export const ART_PATTERNS = Object.freeze(['paw', 'heart', 'cat', 'tulip', 'moon']);

export function hexRgb(hex) {
  const m = /^#([0-9a-f]{6})$/i.exec(String(hex ?? ''));
  const v = m ? parseInt(m[1], 16) : 0x808080;
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
}
// The inks a drink paints with.
export function drinkInks(drink) {
  return { foam: hexRgb(drink?.foam ?? '#f4e6d2'), liquid: hexRgb(drink?.liquid ?? '#8a5a3c'), accent: hexRgb(drink?.accent ?? '#e59aa8'), cocoa: hexRgb(COCOA) };
}

// ----- the patterns, in cup units: the rim is the unit circle, x right, y down -----
const disc = (cx, cy, r) => ({ box: [cx - r, cy - r, cx + r, cy + r], has: (x, y) => (x - cx) ** 2 + (y - cy) ** 2 <= r * r });
const ellipse = (cx, cy, rx, ry, turn = 0) => {
  const c = Math.cos(turn); const s = Math.sin(turn); const m = Math.max(rx, ry);
  return { box: [cx - m, cy - m, cx + m, cy + m], has: (x, y) => { const dx = x - cx; const dy = y - cy; const u = dx * c + dy * s; const v = -dx * s + dy * c; return (u / rx) ** 2 + (v / ry) ** 2 <= 1; } };
};
// The classic heart curve (x² + y² − 1)³ ≤ x² y³ (y up), its lobes on top; size is its half width.
const heart = (cx, cy, size) => {
  const k = size / 1.14;
  return { box: [cx - size, cy - 1.3 * k, cx + size, cy + 1.1 * k], has: (x, y) => { const u = (x - cx) / k; const v = -(y - cy) / k + 0.1; const a = u * u + v * v - 1; return a * a * a <= u * u * v * v * v; } };
};
const polygon = (pts) => {
  const xs = pts.map((p) => p[0]); const ys = pts.map((p) => p[1]);
  return { box: [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)], has: (x, y) => {
    let inside = false;
    for (let i = 0, j = pts.length - 1; i < pts.length; j = i, i += 1) {
      const [xi, yi] = pts[i]; const [xj, yj] = pts[j];
      if ((yi > y) !== (yj > y) && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
  } };
};
const minus = (a, b) => ({ box: a.box, has: (x, y) => a.has(x, y) && !b.has(x, y) });
const star = (cx, cy, r) => polygon(Array.from({ length: 10 }, (_, i) => {
  const a = -Math.PI / 2 + (i * Math.PI) / 5; const rr = i % 2 ? r * 0.45 : r;
  return [cx + rr * Math.cos(a), cy + rr * Math.sin(a)];
}));
const mirrored = (shape, xs) => xs.flatMap((x) => shape(x));

// Each pattern: layers of [ink, shape], drawn in order.
const PATTERNS = {
  // A cat's paw: the big pad and four toe beans in foam, pink beans inside.
  paw: () => [
    ['foam', ellipse(0, 0.26, 0.42, 0.33)],
    ...mirrored((x) => [['foam', ellipse(x, -0.2, 0.15, 0.19, x * 0.5)]], [-0.52, 0.52]),
    ...mirrored((x) => [['foam', ellipse(x, -0.5, 0.15, 0.19, x * 0.6)]], [-0.19, 0.19]),
    ['accent', ellipse(0, 0.3, 0.25, 0.19)],
    ...mirrored((x) => [['accent', ellipse(x, -0.2, 0.08, 0.1, x * 0.5)]], [-0.52, 0.52]),
    ...mirrored((x) => [['accent', ellipse(x, -0.5, 0.08, 0.1, x * 0.6)]], [-0.19, 0.19]),
  ],
  // Two hearts, one in the other: foam, a ring of the drink showing through, foam again.
  heart: () => [['foam', heart(0, 0.02, 0.78)], ['liquid', heart(0, 0.05, 0.54)], ['foam', heart(0, 0.07, 0.38)]],
  // The little cat's face: a foam head with ears, cocoa eyes, nose and whiskers.
  cat: () => [
    ['foam', disc(0, 0.12, 0.56)],
    ...mirrored((s) => [['foam', polygon([[s * 0.5, -0.1], [s * 0.52, -0.72], [s * 0.12, -0.38]])]], [-1, 1]),
    ...mirrored((s) => [['cocoa', ellipse(s * 0.22, 0.04, 0.075, 0.1)]], [-1, 1]),
    ['cocoa', polygon([[-0.07, 0.2], [0.07, 0.2], [0, 0.28]])],
    ...mirrored((s) => [['cocoa', ellipse(s * 0.42, 0.3, 0.2, 0.018, s * 0.12)], ['cocoa', ellipse(s * 0.42, 0.38, 0.2, 0.018, -s * 0.12)]], [-1, 1]),
  ],
  // A tulip: three cups of foam pushed into each other, a heart-shaped bud, a stem through them, gold dots.
  tulip: () => [
    ['foam', ellipse(0, 0.34, 0.58, 0.3)], ['liquid', ellipse(0, 0.2, 0.54, 0.24)],
    ['foam', ellipse(0, 0.1, 0.48, 0.26)], ['liquid', ellipse(0, -0.02, 0.44, 0.2)],
    ['foam', ellipse(0, -0.12, 0.38, 0.22)], ['liquid', ellipse(0, -0.23, 0.34, 0.17)],
    ['foam', heart(0, -0.36, 0.26)],
    ['foam', ellipse(0, 0.38, 0.035, 0.5)],
    ...mirrored((x) => [['accent', disc(x, -0.62, 0.045)], ['accent', disc(x * 1.45, -0.24, 0.04)]], [-0.36, 0.36]),
  ],
  // A crescent moon with cat ears on its upper tip and three stars.
  moon: () => [
    ['foam', minus(disc(-0.08, 0.04, 0.6), disc(0.2, -0.08, 0.5))],
    ['foam', polygon([[-0.05, -0.52], [0.08, -0.78], [0.14, -0.46]])],
    ['foam', polygon([[-0.32, -0.44], [-0.3, -0.74], [-0.12, -0.52]])],
    ['accent', star(0.42, 0.1, 0.16)], ['accent', star(0.2, 0.5, 0.1)], ['accent', star(0.58, -0.38, 0.09)],
  ],
};
// The layers of a drink's own pattern (none for a drink without latte art).
export function patternLayers(art) { return PATTERNS[art]?.() ?? []; }

// The surface itself. `data` is RGBA rows, top first, `size` px square.
export class LatteSurface {
  constructor(size = ART_SIZE) {
    this.size = size;
    this.data = new Uint8ClampedArray(size * size * 4);
    this.inks = drinkInks(null);
    this.painted = false;
    this.dirty = null;
  }
  get centre() { return this.size / 2; }
  get rim() { return this.size * CUP_RADIUS; }
  // The bare drink: its colour to the rim, a little darker towards the rim (the crema's edge).
  reset(drink) {
    this.inks = drinkInks(drink);
    const { size, data } = this; const [r, g, b] = this.inks.liquid; const c = this.centre; const rim = this.rim;
    for (let y = 0; y < size; y += 1) {
      for (let x = 0; x < size; x += 1) {
        const d = Math.min(1, Math.hypot(x + 0.5 - c, y + 0.5 - c) / rim);
        const k = 1.06 - 0.2 * d * d * d;
        const i = (y * size + x) * 4;
        data[i] = r * k; data[i + 1] = g * k; data[i + 2] = b * k; data[i + 3] = 255;
      }
    }
    this.painted = false;
    this.touch(0, 0, size, size);
  }
  touch(x0, y0, x1, y1) {
    const s = this.size; const b = [Math.max(0, Math.floor(x0)), Math.max(0, Math.floor(y0)), Math.min(s, Math.ceil(x1)), Math.min(s, Math.ceil(y1))];
    if (b[2] <= b[0] || b[3] <= b[1]) return;
    this.dirty = this.dirty ? [Math.min(this.dirty[0], b[0]), Math.min(this.dirty[1], b[1]), Math.max(this.dirty[2], b[2]), Math.max(this.dirty[3], b[3])] : b;
  }
  // The part changed since the last call, [x, y, w, h], or null.
  takeDirty() { const d = this.dirty; this.dirty = null; return d ? [d[0], d[1], d[2] - d[0], d[3] - d[1]] : null; }
  blend(i, rgb, a) {
    const d = this.data;
    d[i] += (rgb[0] - d[i]) * a; d[i + 1] += (rgb[1] - d[i + 1]) * a; d[i + 2] += (rgb[2] - d[i + 2]) * a;
  }
  insideCup(px, py) { return Math.hypot(px - this.centre, py - this.centre) <= this.rim; }
  // One round dab of a brush at (x, y) in surface px (at ART_SIZE); nothing lands beyond the rim.
  dab(x, y, brushName) {
    const brush = BRUSHES[brushName]; if (!brush) return;
    const k = this.size / ART_SIZE; const r = brush.radius * k; const cx = x * k; const cy = y * k;
    if (!Number.isFinite(cx) || !Number.isFinite(cy)) return;
    const ink = this.inks[brush.ink]; const inner = r * (1 - brush.soft);
    const x0 = Math.max(0, Math.floor(cx - r)); const x1 = Math.min(this.size - 1, Math.ceil(cx + r));
    const y0 = Math.max(0, Math.floor(cy - r)); const y1 = Math.min(this.size - 1, Math.ceil(cy + r));
    for (let py = y0; py <= y1; py += 1) {
      for (let px = x0; px <= x1; px += 1) {
        const d = Math.hypot(px + 0.5 - cx, py + 0.5 - cy);
        if (d > r || !this.insideCup(px + 0.5, py + 0.5)) continue;
        const a = d <= inner ? 0.85 : 0.85 * (1 - (d - inner) / (r - inner));
        this.blend((py * this.size + px) * 4, ink, a);
      }
    }
    this.painted = true;
    this.touch(cx - r, cy - r, cx + r + 1, cy + r + 1);
  }
  // A stroke from a to b ([x, y] in surface px at ART_SIZE): dabs a third of the radius apart.
  stroke(a, b, brushName) {
    const brush = BRUSHES[brushName]; if (!brush) return;
    const len = Math.hypot(b[0] - a[0], b[1] - a[1]);
    const n = Math.max(1, Math.ceil(len / (brush.radius / 3)));
    for (let i = a[0] === b[0] && a[1] === b[1] ? n : 1; i <= n; i += 1) this.dab(a[0] + ((b[0] - a[0]) * i) / n, a[1] + ((b[1] - a[1]) * i) / n, brushName);
  }
  // A drink's own pattern over the bare drink, edges smoothed by 2 x 2 samples a pixel.
  drawPattern(art) {
    const layers = patternLayers(art);
    const { size } = this; const c = this.centre; const rim = this.rim;
    for (const [inkName, shape] of layers) {
      const ink = this.inks[inkName];
      const [bx0, by0, bx1, by1] = shape.box;
      const x0 = Math.max(0, Math.floor(c + bx0 * rim) - 1); const x1 = Math.min(size - 1, Math.ceil(c + bx1 * rim) + 1);
      const y0 = Math.max(0, Math.floor(c + by0 * rim) - 1); const y1 = Math.min(size - 1, Math.ceil(c + by1 * rim) + 1);
      for (let py = y0; py <= y1; py += 1) {
        for (let px = x0; px <= x1; px += 1) {
          let hits = 0;
          for (const [sx, sy] of [[0.25, 0.25], [0.75, 0.25], [0.25, 0.75], [0.75, 0.75]]) {
            const ux = (px + sx - c) / rim; const uy = (py + sy - c) / rim;
            if (ux * ux + uy * uy <= 1 && shape.has(ux, uy)) hits += 1;
          }
          if (hits) this.blend((py * size + px) * 4, ink, (hits / 4) * 0.94);
        }
      }
    }
    if (layers.length) { this.painted = true; this.touch(0, 0, size, size); }
    return layers.length > 0;
  }
  // The colour at a point given in cup units (the rim is the unit circle), [r, g, b].
  sample(ux, uy) {
    const x = Math.min(this.size - 1, Math.max(0, Math.floor(this.centre + ux * this.rim)));
    const y = Math.min(this.size - 1, Math.max(0, Math.floor(this.centre + uy * this.rim)));
    const i = (y * this.size + x) * 4;
    return [this.data[i], this.data[i + 1], this.data[i + 2]];
  }
}

// ----- the stored form of a cup's art -----
// A cup's art travels in the saved tray as a small image data URL, only when it is short enough:
// the whole record stays under its cap with three of them.
export const ART_STORED_PX = 128;
export const ART_STORED_MAX_CHARS = 16 * 1024;
const STORED_ART = /^data:image\/(png|jpeg|webp);base64,[A-Za-z0-9+/]+={0,2}$/;
export const isStoredArt = (v) => typeof v === 'string' && v.length <= ART_STORED_MAX_CHARS && STORED_ART.test(v);
