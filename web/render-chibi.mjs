// Draws an anime chibi test skin: the "base", "blink" and "happy" pictures (224 x 278, no arms:
// the engine draws those) of an imported sprite skin that asks for the chibi variant, encoded
// losslessly with cwebp, and the skin's description with the pictures inline. Shapes only, no
// randomness: the same tree draws the same pixels. The hair's fringe lies where, and in the
// colours that, the engine cuts it back out over the live eyes.
// Usage: node render-chibi.mjs <out.json>
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { Raster } from './render-art.mjs';

export const CHIBI_STATES = ['base', 'blink', 'happy'];
const W = 224;
const H = 278;
const HAIR = '#4a2f86';
const HAIR_LIGHT = '#6a4cae';
const SKIN = '#fde7df';
const HOODIE = '#f3a9be';
const HOODIE_LIGHT = '#fbc9d6';
const INK = '#2a1d4a';
const LINE = '#4c292e';
const EYES = [[89.6, 137.6], [130, 137.6]];

function figure(g) {
  g.ellipse(112, 222, 70, 60, HOODIE);
  g.ellipse(112, 240, 40, 30, HOODIE_LIGHT);
  // The ruffle at the shoulders.
  for (let x = 56; x <= 168; x += 14) g.circle(x, 176, 9, HOODIE_LIGHT);
  g.ellipse(110, 118, 74, 66, HAIR);
  g.ellipse(110, 146, 56, 46, SKIN);
  g.poly([[50, 108], [70, 112], [66, 168], [54, 156]], HAIR);
  g.poly([[170, 108], [150, 112], [154, 168], [166, 156]], HAIR);
  const locks = [[66, 126], [80, 121], [92, 124], [109, 137], [126, 124], [138, 121], [154, 126]];
  const top = [[58, 98], ...locks.flatMap(([x, y], i) => (i ? [[x - 7, 110], [x, y]] : [[x, y]])), [162, 98]];
  g.poly([...top, [162, 92], [58, 92]], HAIR);
  g.poly([[100, 108], [109, 141], [118, 108]], HAIR);
  g.line(84, 100, 124, 97, 3, HAIR_LIGHT);
  // Two hair buns.
  g.circle(56, 70, 20, HAIR);
  g.circle(164, 70, 20, HAIR);
}

function eyes(g, state) {
  for (const [x, y] of EYES) {
    if (state === 'base') {
      g.ellipse(x, y, 7.4, 9.6, INK);
      g.circle(x + 2.4, y - 3.6, 2.2, '#ffffff');
    } else if (state === 'blink') {
      g.ring(x, y - 3, 6.5, 8.5, INK, 0.35, Math.PI - 0.35);
    } else {
      g.ring(x, y + 4, 6.5, 8.5, INK, -Math.PI + 0.35, -0.35);
    }
  }
  if (state === 'happy') { g.ellipse(111, 166, 8, 6, LINE); g.ellipse(111, 168, 5, 3, '#ff8aa8'); } else g.ring(111, 160, 3.4, 5, LINE, 0.2, Math.PI - 0.2);
}

export function drawChibi(state) {
  const g = new Raster(W, H);
  figure(g);
  eyes(g, state);
  return g;
}

// The skin's description, as a share code would bring it: every picture an inline WebP.
export function chibiSkin({ cwebp = process.env.PIMBREL_CWEBP || 'cwebp' } = {}) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'pimbrel-chibi-'));
  try {
    const layers = {};
    for (const state of CHIBI_STATES) {
      const pam = path.join(tmp, `${state}.pam`);
      const webp = path.join(tmp, `${state}.webp`);
      fs.writeFileSync(pam, drawChibi(state).pam());
      execFileSync(cwebp, ['-quiet', '-lossless', '-metadata', 'none', pam, '-o', webp], { stdio: ['ignore', 'ignore', 'pipe'] });
      layers[state] = { assetId: `chibi-${state}`, dataUrl: `data:image/webp;base64,${fs.readFileSync(webp).toString('base64')}` };
    }
    return { layers, animeChibi: { enabled: true, sleevePalette: { top: '#f3a9be', outline: '#4c292e' } },
      peripheralTheme: { keyboard: 'foundation_rgb', mouse: 'milktea_rgb' }, showZunoKeyboard: true };
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const out = process.argv[2];
  if (!out) { console.error('usage: render-chibi.mjs <out.json>'); process.exit(2); }
  fs.writeFileSync(out, JSON.stringify(chibiSkin()));
}
