// How a skin's part pictures become textures of the 3D cat, without a page: the picture's own
// units, the bleed fill that keeps an outline from showing a dark fringe, the front projection of
// the head and body pictures, the ear and hind-leg cut-outs, and the arm and tail pictures unrolled
// into strips along the 2D engine's centre lines. Pictures are RGBA pixel records
// {data, width, height} (ImageData's shape); every function here is pure. Used by the custom-parts
// stage and the tests.

// Each part: its logical size in part units, the bleed scale it is drawn at in 2D and its export
// size in pixels. A picture covers logical size x bleed, centred.
export const PART_SIZES = Object.freeze({
  ears: { w: 112, h: 52, bleed: 1.2, exportW: 360, exportH: 220 },
  head: { w: 124, h: 78, bleed: 1.22, exportW: 400, exportH: 320 },
  leftArm: { w: 40, h: 82, bleed: 1.24, exportW: 220, exportH: 360 },
  rightArm: { w: 40, h: 82, bleed: 1.24, exportW: 220, exportH: 360 },
  body: { w: 148, h: 144, bleed: 1.22, exportW: 380, exportH: 380 },
  hindLegs: { w: 108, h: 32, bleed: 1.2, exportW: 340, exportH: 180 },
  tail: { w: 96, h: 58, bleed: 1.22, exportW: 380, exportH: 260 },
});
export const PART_NAMES = Object.freeze(Object.keys(PART_SIZES));

// The textures each part gives, width x height.
export const TEXTURE_SIZES = Object.freeze({
  head: [400, 320], body: [380, 380], ears: [160, 160], hindLegs: [128, 128], leftArm: [128, 256], rightArm: [128, 256], tail: [256, 64],
});

// Pixels per part unit at the export size: the picture and a 1.08 margin fit both sides.
export function exportScale(part) {
  const p = PART_SIZES[part];
  return Math.min(p.exportW / (p.w * p.bleed * 1.08), p.exportH / (p.h * p.bleed * 1.08));
}

// ----- bleed fill -----

const SOLID = 180;
const FAINT = 12;
const KEEP = 245;

// Every pixel whose alpha is below 245 takes the colour of the nearest solid pixel (alpha at least
// 180, or above 12 when none is that solid), by a two-pass chamfer distance (orthogonal step 2,
// diagonal 3); then every alpha becomes 255. In place; returns the record.
export function bleedFill(img) {
  const { data, width: w, height: h } = img;
  const n = w * h;
  let threshold = SOLID;
  let any = false;
  for (let i = 0; i < n && !any; i += 1) any = data[i * 4 + 3] >= SOLID;
  if (!any) threshold = FAINT + 1;
  const dist = new Float64Array(n);
  const near = new Int32Array(n);
  let seeds = 0;
  for (let i = 0; i < n; i += 1) {
    if (data[i * 4 + 3] >= threshold) { dist[i] = 0; near[i] = i; seeds += 1; } else { dist[i] = Infinity; near[i] = -1; }
  }
  if (seeds) {
    const relax = (i, j, step) => {
      if (near[j] >= 0 && dist[j] + step < dist[i]) { dist[i] = dist[j] + step; near[i] = near[j]; }
    };
    for (let y = 0; y < h; y += 1) {
      for (let x = 0; x < w; x += 1) {
        const i = y * w + x;
        if (x > 0) relax(i, i - 1, 2);
        if (y > 0) {
          relax(i, i - w, 2);
          if (x > 0) relax(i, i - w - 1, 3);
          if (x < w - 1) relax(i, i - w + 1, 3);
        }
      }
    }
    for (let y = h - 1; y >= 0; y -= 1) {
      for (let x = w - 1; x >= 0; x -= 1) {
        const i = y * w + x;
        if (x < w - 1) relax(i, i + 1, 2);
        if (y < h - 1) {
          relax(i, i + w, 2);
          if (x < w - 1) relax(i, i + w + 1, 3);
          if (x > 0) relax(i, i + w - 1, 3);
        }
      }
    }
  }
  for (let i = 0; i < n; i += 1) {
    const k = i * 4;
    if (data[k + 3] < KEEP && near[i] >= 0 && near[i] !== i) {
      const s = near[i] * 4;
      data[k] = data[s]; data[k + 1] = data[s + 1]; data[k + 2] = data[s + 2];
    }
    data[k + 3] = 255;
  }
  return img;
}

// ----- sampling -----

// The colour at (x, y) in source pixels, bilinear; outside the picture transparent.
function sample(src, x, y, out, o) {
  const { data, width: w, height: h } = src;
  const fx = x - 0.5; const fy = y - 0.5;
  if (fx < -0.5 || fy < -0.5 || fx > w - 0.5 || fy > h - 0.5) { out[o] = 0; out[o + 1] = 0; out[o + 2] = 0; out[o + 3] = 0; return; }
  const x0 = Math.max(0, Math.min(w - 1, Math.floor(fx))); const y0 = Math.max(0, Math.min(h - 1, Math.floor(fy)));
  const x1 = Math.min(w - 1, x0 + 1); const y1 = Math.min(h - 1, y0 + 1);
  const ax = Math.max(0, Math.min(1, fx - x0)); const ay = Math.max(0, Math.min(1, fy - y0));
  for (let c = 0; c < 4; c += 1) {
    const a = data[(y0 * w + x0) * 4 + c] * (1 - ax) + data[(y0 * w + x1) * 4 + c] * ax;
    const b = data[(y1 * w + x0) * 4 + c] * (1 - ax) + data[(y1 * w + x1) * 4 + c] * ax;
    out[o + c] = Math.round(a * (1 - ay) + b * ay);
  }
}

// A w x h picture whose pixel (px, py) shows the source at at(px + 0.5, py + 0.5), given in part
// units from the source's centre (x right, y down).
function resample(src, part, w, h, at) {
  const p = PART_SIZES[part];
  const kx = src.width / (p.w * p.bleed); const ky = src.height / (p.h * p.bleed);
  const data = new Uint8ClampedArray(w * h * 4);
  for (let py = 0; py < h; py += 1) {
    for (let px = 0; px < w; px += 1) {
      const [ux, uy] = at(px + 0.5, py + 0.5);
      sample(src, src.width / 2 + ux * kx, src.height / 2 + uy * ky, data, (py * w + px) * 4);
    }
  }
  return { data, width: w, height: h };
}

// The head or body picture at its export size, centred as the 2D engine draws it.
export function exportTexture(src, part) {
  const [w, h] = TEXTURE_SIZES[part];
  const e = exportScale(part);
  return bleedFill(resample(src, part, w, h, (x, y) => [(x - w / 2) / e, (y - h / 2) / e]));
}

// The cut-out of one side (-1 viewer's left, 1 right) of a paired picture: ears 24 x 24 part units
// around 34 units out and 2 down, hind legs 17.5 x 14.5 around 34 units out, each into its square.
export const PAIRED_BOXES = Object.freeze({ ears: { w: 24, h: 24, dx: 34, dy: 2 }, hindLegs: { w: 17.5, h: 14.5, dx: 34, dy: 0 } });
export function pairedTexture(src, part, side) {
  const [w, h] = TEXTURE_SIZES[part];
  const b = PAIRED_BOXES[part];
  return bleedFill(resample(src, part, w, h, (x, y) => [side * b.dx + (x / w - 0.5) * b.w, b.dy + (y / h - 0.5) * b.h]));
}

// The 2D arm's centre line, t from the shoulder (0) to the paw (1): from -35 to 40 part units
// down the picture, swaying 4.4 sideways, half width 15 shrinking to 10.6 and rounding into the
// paw after 73 % of the length.
export function armLine(t) {
  const y = -35 + 75 * t;
  const x = 4.4 * Math.sin(Math.PI * t);
  let half = 15 + (10.6 - 15) * t;
  if (t > 0.73) { const q = (t - 0.73) / 0.27; half *= Math.sqrt(Math.max(0.04, 1 - q * q)); }
  return { x, y, half };
}

// The 2D tail curve (a cubic through (-35, 17.5), (-1, 21.5), (3, -16.5), (35, -17.5)), its unit
// normal, and the half width 9 x 0.84.
const TAIL = [[-35, 17.5], [-1, 21.5], [3, -16.5], [35, -17.5]];
export const TAIL_HALF_WIDTH = 9 * 0.84;
export function tailLine(t) {
  const u = 1 - t;
  const b = [u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t];
  const d = [-3 * u * u, 3 * u * u - 6 * u * t, 6 * u * t - 3 * t * t, 3 * t * t];
  const at = (w, i) => w.reduce((s, k, j) => s + k * TAIL[j][i], 0);
  const dx = at(d, 0); const dy = at(d, 1); const len = Math.hypot(dx, dy) || 1;
  return { x: at(b, 0), y: at(b, 1), nx: -dy / len, ny: dx / len };
}

// An arm picture unrolled: across the strip's width the arm's width (left edge to right edge),
// down its height the arm from shoulder to paw.
export function armStrip(src, part) {
  const [w, h] = TEXTURE_SIZES[part];
  return bleedFill(resample(src, part, w, h, (x, y) => {
    const a = armLine(y / h);
    return [a.x + (x / w * 2 - 1) * a.half, a.y];
  }));
}

// The tail picture unrolled: along the strip's width the tail from its first point to its last,
// across its height the tail's width.
export function tailStrip(src) {
  const [w, h] = TEXTURE_SIZES.tail;
  return bleedFill(resample(src, 'tail', w, h, (x, y) => {
    const c = tailLine(x / w); const s = (y / h * 2 - 1) * TAIL_HALF_WIDTH;
    return [c.x + c.nx * s, c.y + c.ny * s];
  }));
}

// ----- mapping onto the 3D cat -----

// The ear texture over the ear's height range (ear-local units), by ear shape.
export const EAR_MAPPING = Object.freeze({
  round: { minY: -0.04, maxY: 0.272, radius: 0.22, flipped: false },
  tall: { minY: -0.05, maxY: 0.478, radius: 0.19, flipped: false },
  small: { minY: -0.04, maxY: 0.25, radius: 0.18, flipped: false },
  wide: { minY: -0.05, maxY: 0.386, radius: 0.28, flipped: false },
  folded: { minY: -0.04, maxY: 0.295, radius: 0.21, flipped: false },
  floppy: { minY: -0.55, maxY: 0.08, radius: 0.21, flipped: true },
});
const EAR_OTHERS = Object.freeze({ minY: -0.05, maxY: 0.34, radius: 0.23, flipped: false });
export function earMapping(shape) { return EAR_MAPPING[shape] ?? EAR_OTHERS; }

// The texture coordinate (u right, v down the picture) of an ear-local point: its height over the
// range (the tip at the top of the picture, the other way round when flipped), its side over the
// radius.
export function earUv(shape, x, y) {
  const m = earMapping(shape);
  const up = (y - m.minY) / (m.maxY - m.minY);
  return [Math.min(1, Math.max(0, 0.5 + x / (2 * m.radius))), Math.min(1, Math.max(0, m.flipped ? up : 1 - up))];
}

export const HEAD_PICTURE_CENTRE_Y = 1.655;

// The head picture's projection from the front: its centre at height 1.655, part units to scene
// units vertically by (crown - 1.655) / 31.5 and across by the head's width; `a` and `b` take a
// rest point to texture coordinates: u = 0.5 + x a, v = 0.5 - (y - centre) b.
export function headProjection(contour) {
  const c = contour ?? {};
  const j = Number(c.jawSquareness) || 0;
  const yuumi = c.faceShape === 'yuumi';
  const crown = 1.98 - (yuumi ? 0.02 : 0.022) * j + (c.faceShape === 'oval' ? 0.04 : 0);
  const sv = (crown - HEAD_PICTURE_CENTRE_Y) / 31.5;
  // The head's widest point (about 0.65 scene units at width 1) is the picture's half width, 62.
  const wide = (Number(c.headWidth) || 1) * (c.faceShape === 'fox' ? 0.92 : 1) * (1 + 0.08 * j) * (yuumi ? 1.1 : 1);
  const sh = (0.65 / 62) * wide;
  const e = exportScale('head'); const [w, h] = TEXTURE_SIZES.head;
  return { centreY: HEAD_PICTURE_CENTRE_Y, crown, a: e / (w * sh), b: e / (h * sv), halfWidth: 62 * sh };
}

// The body picture likewise: its 144 units of height over the seated body from the desk to the
// neck (1.25 scene units, centred at 0.625), its half width 74 over the body's widest radius.
export function bodyProjection(contour) {
  const ch = Number(contour?.bodyChubbiness) || 1;
  const sv = 1.25 / 144; const sh = (0.8 * ch) / 74;
  const e = exportScale('body'); const [w, h] = TEXTURE_SIZES.body;
  return { centreY: 0.625, a: e / (w * sh), b: e / (h * sv), halfWidth: 74 * sh };
}
