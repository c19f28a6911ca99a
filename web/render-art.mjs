// Draws the toolbox's pictures (tool icons, the travel destinations, snacks and gear) and encodes
// them with cwebp into <out>/media/toolbox/<name>.webp. Run by the page build; also usable alone:
// node render-art.mjs <out>. Every picture comes from shapes and a fixed random sequence, so the
// same tree draws the same pixels.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { ART_DIR, ART_NAMES, DESTINATION_SIZE, ICON_SIZE } from './src/art/toolArt.js';

const SS = 3; // samples per pixel along each axis

// ---- a small rasteriser: straight-alpha RGBA, shapes tested per sample, box-filtered down --------

export class Raster {
  constructor(w, h) {
    this.w = w;
    this.h = h;
    this.W = w * SS;
    this.H = h * SS;
    this.px = new Float32Array(this.W * this.H * 4);
  }

  static color(c) {
    const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})?$/i.exec(c);
    if (!m) throw new Error(`bad colour ${c}`);
    return [parseInt(m[1], 16) / 255, parseInt(m[2], 16) / 255, parseInt(m[3], 16) / 255, m[4] ? parseInt(m[4], 16) / 255 : 1];
  }

  // Paints every sample inside (x0..x1, y0..y1) for which inside(x, y) holds, in picture pixels.
  fill(x0, y0, x1, y1, inside, colorAt) {
    const sx0 = Math.max(0, Math.floor(x0 * SS));
    const sy0 = Math.max(0, Math.floor(y0 * SS));
    const sx1 = Math.min(this.W, Math.ceil(x1 * SS));
    const sy1 = Math.min(this.H, Math.ceil(y1 * SS));
    const fixed = typeof colorAt === 'string' ? Raster.color(colorAt) : null;
    for (let sy = sy0; sy < sy1; sy += 1) {
      const y = (sy + 0.5) / SS;
      for (let sx = sx0; sx < sx1; sx += 1) {
        const x = (sx + 0.5) / SS;
        if (!inside(x, y)) continue;
        const [r, g, b, a] = fixed ?? colorAt(x, y);
        const i = (sy * this.W + sx) * 4;
        const p = this.px;
        const da = p[i + 3];
        const oa = a + da * (1 - a);
        if (oa <= 0) continue;
        p[i] = (r * a + p[i] * da * (1 - a)) / oa;
        p[i + 1] = (g * a + p[i + 1] * da * (1 - a)) / oa;
        p[i + 2] = (b * a + p[i + 2] * da * (1 - a)) / oa;
        p[i + 3] = oa;
      }
    }
  }

  rect(x, y, w, h, c) { this.fill(x, y, x + w, y + h, () => true, c); }

  roundRect(x, y, w, h, r, c) {
    this.fill(x, y, x + w, y + h, (px, py) => {
      const dx = Math.max(x + r - px, 0, px - (x + w - r));
      const dy = Math.max(y + r - py, 0, py - (y + h - r));
      return dx * dx + dy * dy <= r * r;
    }, c);
  }

  ellipse(cx, cy, rx, ry, c) {
    this.fill(cx - rx, cy - ry, cx + rx, cy + ry, (x, y) => ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1, c);
  }

  circle(cx, cy, r, c) { this.ellipse(cx, cy, r, r, c); }

  // A ring between two radii, optionally only between two angles (radians, clockwise from +x).
  ring(cx, cy, r0, r1, c, from = -Math.PI, to = Math.PI) {
    this.fill(cx - r1, cy - r1, cx + r1, cy + r1, (x, y) => {
      const d = Math.hypot(x - cx, y - cy);
      const a = Math.atan2(y - cy, x - cx);
      return d >= r0 && d <= r1 && a >= from && a <= to;
    }, c);
  }

  poly(points, c) {
    const xs = points.map((p) => p[0]);
    const ys = points.map((p) => p[1]);
    this.fill(Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys), (x, y) => {
      let inside = false;
      for (let i = 0, j = points.length - 1; i < points.length; j = i, i += 1) {
        const [xi, yi] = points[i];
        const [xj, yj] = points[j];
        if ((yi > y) !== (yj > y) && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
      }
      return inside;
    }, c);
  }

  line(x1, y1, x2, y2, width, c) {
    const len = Math.hypot(x2 - x1, y2 - y1) || 1;
    const nx = (-(y2 - y1) / len) * (width / 2);
    const ny = ((x2 - x1) / len) * (width / 2);
    this.poly([[x1 + nx, y1 + ny], [x2 + nx, y2 + ny], [x2 - nx, y2 - ny], [x1 - nx, y1 - ny]], c);
  }

  // A vertical gradient through colour stops [[t, '#rrggbb'], …] over a rectangle.
  gradient(x, y, w, h, stops) {
    const cs = stops.map(([t, c]) => [t, Raster.color(c)]);
    this.fill(x, y, x + w, y + h, () => true, (_, py) => {
      const t = Math.min(1, Math.max(0, (py - y) / h));
      let k = 0;
      while (k < cs.length - 2 && t > cs[k + 1][0]) k += 1;
      const [t0, c0] = cs[k];
      const [t1, c1] = cs[k + 1];
      const u = t1 > t0 ? Math.min(1, Math.max(0, (t - t0) / (t1 - t0))) : 0;
      return c0.map((v, i) => v + (c1[i] - v) * u);
    });
  }

  // The picture's pixels, 8-bit RGBA, each the mean of its samples.
  rgba() {
    const out = Buffer.alloc(this.w * this.h * 4);
    for (let y = 0; y < this.h; y += 1) {
      for (let x = 0; x < this.w; x += 1) {
        let r = 0; let g = 0; let b = 0; let a = 0;
        for (let j = 0; j < SS; j += 1) {
          for (let i = 0; i < SS; i += 1) {
            const k = ((y * SS + j) * this.W + x * SS + i) * 4;
            const pa = this.px[k + 3];
            r += this.px[k] * pa; g += this.px[k + 1] * pa; b += this.px[k + 2] * pa; a += pa;
          }
        }
        const o = (y * this.w + x) * 4;
        out[o] = a ? Math.round((r / a) * 255) : 0;
        out[o + 1] = a ? Math.round((g / a) * 255) : 0;
        out[o + 2] = a ? Math.round((b / a) * 255) : 0;
        out[o + 3] = Math.round((a / (SS * SS)) * 255);
      }
    }
    return out;
  }

  // A PAM file (RGB_ALPHA), which cwebp reads directly.
  pam() {
    return Buffer.concat([Buffer.from(`P7\nWIDTH ${this.w}\nHEIGHT ${this.h}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n`), this.rgba()]);
  }
}

// The fixed sequence every scatter draws from (the same constants as the paper grain's).
function lcg(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

// ---- icons: 64 x 64 on a rounded warm tile --------------------------------------------------------

const INK = '#5a4636';
const tile = (g, c) => g.roundRect(2, 2, 60, 60, 14, c);

function paw(g, cx, cy, s, c) {
  g.ellipse(cx, cy + 4 * s, 9 * s, 7.5 * s, c);
  for (const [dx, dy] of [[-9, -5], [-3.5, -10], [3.5, -10], [9, -5]]) g.ellipse(cx + dx * s, cy + dy * s, 3.4 * s, 4.2 * s, c);
}

function star(g, cx, cy, r0, r1, c, points = 5) {
  const pts = [];
  for (let i = 0; i < points * 2; i += 1) {
    const a = -Math.PI / 2 + (i * Math.PI) / points;
    const r = i % 2 ? r0 : r1;
    pts.push([cx + Math.cos(a) * r, cy + Math.sin(a) * r]);
  }
  g.poly(pts, c);
}

const ICONS = {
  'money-drawer': (g) => {
    tile(g, '#f6e3c4');
    g.roundRect(12, 26, 40, 26, 4, '#c98b5a');
    g.rect(12, 36, 40, 3, '#a86f44');
    g.roundRect(26, 42, 12, 4, 2, INK);
    g.circle(32, 20, 10, '#e8b93c');
    g.circle(32, 20, 6.5, '#f4d46e');
    g.rect(31, 15, 2, 10, '#c99a26');
  },
  'room-plan': (g) => {
    tile(g, '#e6efe2');
    g.rect(12, 12, 40, 3, INK); g.rect(12, 12, 3, 40, INK); g.rect(49, 12, 3, 40, INK); g.rect(12, 49, 14, 3, INK); g.rect(44, 49, 8, 3, INK);
    g.ring(26, 50, 16, 18, '#6b9a6b', -Math.PI / 2, 0);
    g.rect(26, 34, 2, 16, '#6b9a6b');
    g.roundRect(32, 18, 15, 20, 3, '#e9c9a6');
  },
  'habit-rpg': (g) => {
    tile(g, '#fbe6d2');
    paw(g, 32, 34, 1.5, '#d98b3a');
  },
  'receipt-paper': (g) => {
    tile(g, '#efe6da');
    const pts = [[16, 10], [48, 10], [48, 50]];
    for (let x = 48; x >= 16; x -= 4) pts.push([x - 2, (x / 4) % 2 ? 54 : 50]);
    pts.push([16, 50]);
    g.poly(pts, '#fffaf0');
    for (let y = 18; y <= 40; y += 7) g.rect(21, y, y === 40 ? 12 : 22, 2.5, '#b59a80');
    g.rect(36, 40, 8, 2.5, '#c8742f');
  },
  'card-layout': (g) => {
    tile(g, '#f3e2d4');
    g.roundRect(20, 10, 28, 38, 4, '#e3c9ae');
    g.roundRect(14, 16, 28, 38, 4, '#fffaf0');
    g.rect(19, 23, 16, 3, '#c0603d');
    for (let y = 31; y <= 45; y += 6) g.rect(19, y, 18, 2, '#b59a80');
  },
  'paw-image': (g) => {
    tile(g, '#e2ebf3');
    g.roundRect(10, 14, 44, 36, 5, '#fffaf0');
    g.poly([[14, 46], [26, 28], [36, 40], [42, 33], [50, 46]], '#8fb0cf');
    g.circle(43, 23, 4, '#f2b46b');
    paw(g, 44, 48, 0.65, '#c0603d');
  },
  'paper-pdf': (g) => {
    tile(g, '#f1e6e1');
    g.poly([[16, 8], [40, 8], [50, 18], [50, 56], [16, 56]], '#fffaf0');
    g.poly([[40, 8], [50, 18], [40, 18]], '#e0cfc4');
    g.roundRect(12, 32, 30, 14, 3, '#c0392b');
    g.rect(16, 37, 4, 4, '#ffffff'); g.rect(24, 37, 4, 4, '#ffffff'); g.rect(32, 37, 6, 4, '#ffffff');
  },
  backpack: (g) => {
    tile(g, '#e7f0d8');
    g.ring(32, 20, 6, 9, INK, -Math.PI, 0);
    g.roundRect(16, 18, 32, 38, 10, '#89b46f');
    g.roundRect(21, 36, 22, 14, 4, '#6f9a57');
    g.rect(21, 41, 22, 2, '#e8b93c');
  },
  lunch: (g) => {
    tile(g, '#fbe9d9');
    g.roundRect(9, 20, 46, 32, 6, '#c0603d');
    g.roundRect(12, 23, 40, 26, 4, '#fffaf0');
    g.rect(31, 23, 2.5, 26, '#e3c9ae');
    g.circle(21, 33, 5, '#ffffff'); g.circle(21, 33, 1.6, '#c0392b');
    g.ellipse(42, 31, 6, 3.5, '#e8a04f'); g.circle(38, 41, 3, '#89b46f'); g.circle(45, 42, 3, '#89b46f');
    g.rect(14, 12, 36, 4, '#8a6a52');
  },
  timer: (g) => {
    tile(g, '#fde4dc');
    g.circle(19, 16, 6, '#c0603d'); g.circle(45, 16, 6, '#c0603d');
    g.circle(32, 35, 19, '#c0603d');
    g.circle(32, 35, 15, '#fffaf0');
    g.line(32, 35, 32, 24, 3, INK); g.line(32, 35, 40, 39, 3, INK);
    g.circle(32, 35, 2.5, INK);
  },
  spark: (g) => {
    tile(g, '#f6ecd2');
    star(g, 32, 33, 9, 21, '#e8b93c', 4);
    star(g, 47, 15, 2.5, 6, '#f4d46e', 4);
  },
};

// ---- snacks and gear: 64 x 64 on clear ground -------------------------------------------------------

const THINGS = {
  'snack-onigiri': (g) => {
    g.poly([[32, 6], [58, 52], [6, 52]], '#fffaf0');
    g.roundRect(6, 44, 52, 12, 6, '#fffaf0');
    g.rect(22, 38, 20, 18, '#2f3a2e');
    g.ellipse(32, 27, 8, 4, '#d6b46a'); g.poly([[39, 27], [45, 22], [45, 32]], '#d6b46a'); g.circle(28, 26, 1, INK);
  },
  'snack-croissant': (g) => {
    for (const [x, y, rx, ry] of [[12, 38, 8, 10], [22, 30, 9, 13], [32, 27, 10, 15], [42, 30, 9, 13], [52, 38, 8, 10]]) g.ellipse(x, y, rx, ry, '#d99a4e');
    for (const [x, y] of [[22, 30], [32, 27], [42, 30]]) g.ellipse(x, y - 2, 5, 9, '#e8b46a');
    g.ellipse(32, 44, 22, 3, '#a8683244');
  },
  'snack-dorayaki': (g) => {
    g.ellipse(32, 40, 26, 11, '#b56d36');
    g.rect(8, 31, 48, 5, '#7fa35a');
    g.ellipse(32, 28, 26, 11, '#c98446');
    g.ellipse(32, 26, 22, 7, '#d99a5a');
  },
  'gear-camera': (g) => {
    g.roundRect(6, 18, 52, 34, 6, '#3b3432');
    g.rect(6, 28, 52, 14, '#8a6a52');
    g.roundRect(14, 12, 14, 8, 2, '#3b3432');
    g.circle(34, 35, 13, '#2b2420'); g.circle(34, 35, 9, '#5f7f9a'); g.circle(31, 32, 3, '#cfe3f2');
    g.circle(50, 23, 2.5, '#e8b93c');
  },
  'gear-umbrella': (g) => {
    g.ring(32, 34, 0, 26, '#c0603d', -Math.PI, 0);
    for (const x of [12, 24, 40, 52]) g.ellipse(x, 34, 6, 3, '#ffffff00');
    g.ring(32, 34, 0, 26, '#e8876a', -Math.PI, -Math.PI * 0.75);
    g.ring(32, 34, 0, 26, '#e8876a', -Math.PI * 0.5, -Math.PI * 0.25);
    g.rect(31, 30, 2.5, 22, INK);
    g.ring(27, 52, 3, 5.5, INK, 0, Math.PI);
  },
  'gear-bell': (g) => {
    g.poly([[22, 6], [32, 14], [42, 6], [40, 16], [24, 16]], '#c0392b');
    g.circle(32, 37, 20, '#e8b93c');
    g.ellipse(26, 30, 6, 4, '#f6dc8a');
    g.rect(12, 34, 40, 3, '#c99a26');
    g.circle(32, 46, 4, '#7a5a1e');
    g.rect(31, 46, 2, 8, '#7a5a1e');
  },
};

// ---- destinations: 820 x 360 scenes -------------------------------------------------------------

const { w: DW, h: DH } = DESTINATION_SIZE;

const DESTINATIONS = {
  'kyoto-bamboo': (g) => {
    g.gradient(0, 0, DW, DH, [[0, '#e4f0d8'], [1, '#a9c98f']]);
    const rnd = lcg(7);
    for (let i = 0; i < 34; i += 1) {
      const x = rnd() * DW;
      const w = 10 + rnd() * 16;
      const shade = ['#5f8f5a', '#4f7d4a', '#6fa367', '#3f6a3c'][i % 4];
      g.rect(x, 0, w, DH, shade);
      for (let y = 30 + rnd() * 40; y < DH; y += 70 + rnd() * 30) g.rect(x - 1, y, w + 2, 3, '#2f4d31');
      for (let k = 0; k < 3; k += 1) {
        const ly = rnd() * DH * 0.7;
        const dir = rnd() < 0.5 ? -1 : 1;
        g.poly([[x + w / 2, ly], [x + w / 2 + dir * 46, ly - 10], [x + w / 2 + dir * 40, ly + 4]], '#7fb46fcc');
      }
    }
    g.poly([[300, DH], [520, DH], [440, 250], [380, 250]], '#c9c2b0');
    for (let y = 262; y < DH; y += 22) g.rect(360 - (y - 250) * 0.5, y, 100 + (y - 250), 3, '#a9a290');
  },
  'shanghai-wukang': (g) => {
    g.gradient(0, 0, DW, DH, [[0, '#f8e6cc'], [1, '#f0c89a']]);
    g.rect(120, 70, 420, 250, '#b5553a');
    for (let y = 96; y < 300; y += 58) for (let x = 146; x < 520; x += 70) { g.roundRect(x, y, 36, 40, 4, '#f3dcc0'); g.rect(x + 17, y, 2, 40, '#b5553a'); }
    g.poly([[100, 70], [560, 70], [540, 52], [120, 52]], '#8a3a28');
    g.rect(0, 318, DW, 42, '#a99683');
    for (let x = 0; x < DW; x += 60) g.rect(x, 336, 34, 3, '#e8dccb');
    g.rect(640, 120, 18, 210, '#6d4a33');
    const rnd = lcg(11);
    for (let i = 0; i < 26; i += 1) g.circle(560 + rnd() * 190, 40 + rnd() * 130, 26 + rnd() * 30, ['#8fae5a', '#a8c46c', '#7a9a4c'][i % 3]);
    for (let i = 0; i < 18; i += 1) g.ellipse(rnd() * DW, 330 + rnd() * 26, 7, 4, '#d9a44a');
  },
  'dali-erhai': (g) => {
    g.gradient(0, 0, DW, 220, [[0, '#9fcbe8'], [1, '#dcefff']]);
    g.poly([[0, 210], [120, 110], [230, 170], [360, 90], [520, 180], [650, 120], [DW, 190], [DW, 230], [0, 230]], '#7f97ad');
    g.poly([[0, 220], [180, 160], [300, 205], [460, 150], [640, 210], [DW, 180], [DW, 240], [0, 240]], '#5d7a92');
    g.gradient(0, 228, DW, DH - 228, [[0, '#6fa9cf'], [1, '#2d5c80']]);
    const rnd = lcg(5);
    for (let i = 0; i < 40; i += 1) g.rect(rnd() * DW, 240 + rnd() * 110, 20 + rnd() * 40, 2, '#cfe6f2aa');
    for (const [x, y] of [[150, 60], [520, 45], [700, 80]]) { g.circle(x, y, 24, '#ffffff'); g.circle(x + 26, y + 6, 20, '#ffffff'); g.circle(x - 24, y + 8, 16, '#ffffff'); }
    g.poly([[360, 296], [460, 296], [440, 312], [380, 312]], '#6d4a33');
    g.poly([[408, 294], [408, 236], [446, 290]], '#fffaf0');
  },
  'kamakura-tram': (g) => {
    g.gradient(0, 0, DW, DH, [[0, '#cfe8f2'], [0.45, '#eaf4e4'], [1, '#e7f0d8']]);
    g.rect(0, 150, DW, 40, '#6fa9cf');
    g.poly([[0, 150], [140, 96], [260, 140], [380, 104], [520, 150]], '#89b46f');
    g.rect(0, 190, DW, 170, '#d8d0bc');
    g.rect(0, 300, DW, 6, '#6d5a48'); g.rect(0, 326, DW, 6, '#6d5a48');
    for (let x = 0; x < DW; x += 36) g.rect(x, 300, 10, 32, '#8a7260');
    g.roundRect(220, 196, 360, 104, 18, '#3f6a4a');
    g.rect(220, 246, 360, 20, '#e7e0c8');
    for (let x = 244; x < 560; x += 56) g.roundRect(x, 210, 40, 30, 5, '#cfe6f2');
    g.circle(270, 302, 12, '#2b2420'); g.circle(530, 302, 12, '#2b2420');
    g.rect(640, 120, 8, 180, '#6d5a48'); g.roundRect(612, 112, 64, 26, 6, '#fffaf0'); g.rect(624, 122, 40, 5, '#3f6a4a');
  },
  'altay-cabin': (g) => {
    g.gradient(0, 0, DW, DH, [[0, '#c9d6e3'], [1, '#eef2f6']]);
    g.poly([[0, 230], [160, 90], [300, 200], [470, 70], [650, 190], [DW, 110], [DW, DH], [0, DH]], '#f7f9fb');
    g.poly([[470, 70], [520, 116], [490, 110], [470, 130], [446, 106], [420, 112]], '#dfe7ee');
    const rnd = lcg(3);
    for (let i = 0; i < 22; i += 1) {
      const x = rnd() * DW;
      const y = 190 + rnd() * 90;
      const s = 0.7 + rnd() * 0.7;
      g.poly([[x, y - 70 * s], [x + 26 * s, y], [x - 26 * s, y]], '#3f5a4a');
      g.poly([[x, y - 70 * s], [x + 12 * s, y - 38 * s], [x - 12 * s, y - 38 * s]], '#f7f9fb');
      g.rect(x - 3 * s, y, 6 * s, 12 * s, '#5a4636');
    }
    g.rect(300, 220, 200, 100, '#8a5a3a');
    for (let y = 232; y < 320; y += 16) g.rect(300, y, 200, 3, '#6d4430');
    g.poly([[280, 224], [400, 150], [520, 224]], '#5a3a2a');
    g.poly([[286, 218], [400, 146], [514, 218], [400, 160]], '#f7f9fb');
    g.roundRect(340, 250, 38, 34, 3, '#f4d46e'); g.roundRect(430, 262, 36, 58, 3, '#4a3020');
    g.rect(450, 160, 20, 44, '#6d4430');
    for (const [x, y, r] of [[462, 140, 10], [474, 118, 13], [490, 92, 16]]) g.circle(x, y, r, '#ffffffcc');
    for (let i = 0; i < 70; i += 1) g.circle(rnd() * DW, rnd() * DH, 1.6 + rnd() * 1.6, '#ffffffdd');
  },
};

export function drawArt(name) {
  let g;
  if (name.startsWith('icon-')) { g = new Raster(ICON_SIZE, ICON_SIZE); ICONS[name.slice(5)](g); }
  else if (name.startsWith('dest-')) { g = new Raster(DW, DH); DESTINATIONS[name.slice(5)](g); }
  else { g = new Raster(ICON_SIZE, ICON_SIZE); THINGS[name](g); }
  return g;
}

function encodeAll(dir, cwebp) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'pimbrel-art-'));
  try {
    for (const name of ART_NAMES) {
      const pam = path.join(tmp, `${name}.pam`);
      fs.writeFileSync(pam, drawArt(name).pam());
      // Icons lossless (flat colours and hard edges); the scenes lossy, they are large.
      const quality = name.startsWith('dest-') ? ['-q', '82'] : ['-lossless'];
      try {
        execFileSync(cwebp, ['-quiet', ...quality, '-metadata', 'none', pam, '-o', path.join(dir, `${name}.webp`)], { stdio: ['ignore', 'ignore', 'pipe'] });
      } catch (e) {
        throw new Error(`cwebp could not encode ${name} (${e.code === 'ENOENT' ? 'cwebp is not installed: the Debian package "webp"' : String(e.stderr ?? e.message).trim()})`);
      }
    }
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

// Every picture into <out>/media/toolbox/; answers the files written, relative to <out>. With a
// cache folder, pictures drawn by the same sources and encoder are copied from there instead of
// drawn again (drawing takes seconds; the page build runs often).
export function renderArt(outDir, { cwebp = process.env.PIMBREL_CWEBP || 'cwebp', cacheDir = null } = {}) {
  const dir = path.join(outDir, ART_DIR);
  fs.mkdirSync(dir, { recursive: true });
  let cached = null;
  if (cacheDir) {
    const here = path.dirname(fileURLToPath(import.meta.url));
    const hash = createHash('sha256');
    for (const f of ['render-art.mjs', 'src/art/toolArt.js']) hash.update(fs.readFileSync(path.join(here, f)));
    try { hash.update(execFileSync(cwebp, ['-version'], { encoding: 'utf8' })); } catch { /* reported when encoding */ }
    cached = path.join(cacheDir, hash.digest('hex').slice(0, 16));
  }
  if (cached && ART_NAMES.every((n) => fs.existsSync(path.join(cached, `${n}.webp`)))) {
    for (const n of ART_NAMES) fs.copyFileSync(path.join(cached, `${n}.webp`), path.join(dir, `${n}.webp`));
  } else {
    encodeAll(dir, cwebp);
    if (cached) {
      fs.rmSync(cacheDir, { recursive: true, force: true });
      fs.mkdirSync(cached, { recursive: true });
      for (const n of ART_NAMES) fs.copyFileSync(path.join(dir, `${n}.webp`), path.join(cached, `${n}.webp`));
    }
  }
  return ART_NAMES.map((n) => `${ART_DIR}${n}.webp`);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const out = process.argv[2];
  if (!out) { console.error('usage: render-art.mjs <out>'); process.exit(2); }
  console.log(renderArt(out).length, 'pictures');
}
