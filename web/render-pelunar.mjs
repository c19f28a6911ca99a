// Draws pelunar's four body sprites (224 x 278: no tail, no arms; the engine draws those) and
// encodes them losslessly with cwebp into <out>/media/pelunar/notail_<state>.webp. Run by the page
// build; also usable alone: node render-pelunar.mjs <out>. Shapes only, no randomness: the same
// tree draws the same pixels.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { Raster } from './render-art.mjs';

export const PELUNAR_DIR = 'media/pelunar/';
export const PELUNAR_STATES = ['idle', 'blink', 'shy', 'happy2'];
const W = 224;
const H = 278;

const HAIR = '#22458c';
const HAIR_LIGHT = '#2f5fae';
const SKIN = '#fde7df';
const BODY = '#2f63b4';
const BELLY = '#e8f4ff';
const INK = '#1c2f66';
const LINE = '#4c292e';
// Eye centres: the gaze anchor's row, either side of the face's middle.
const EYES = [[89.6, 137.6], [130, 137.6]];

function body(g) {
  // Torso and belly.
  g.ellipse(112, 218, 74, 64, BODY);
  g.ellipse(112, 232, 48, 42, BELLY);
  // The hood's back, two small fins on top, then the face.
  g.ellipse(110, 120, 72, 64, HAIR);
  g.poly([[70, 72], [58, 44], [86, 62]], HAIR);
  g.poly([[150, 72], [164, 44], [136, 62]], HAIR);
  g.ellipse(110, 146, 56, 46, SKIN);
  // Side locks, down past the cheeks' top.
  g.poly([[52, 110], [70, 112], [68, 150], [58, 142]], HAIR);
  g.poly([[168, 110], [150, 112], [152, 150], [162, 142]], HAIR);
  // The fringe: a scalloped line of locks over the forehead, the middle one reaching lowest.
  const locks = [[66, 126], [80, 122], [92, 124], [109, 136], [126, 124], [138, 122], [154, 126]];
  const top = [[58, 98], ...locks.flatMap(([x, y], i) => (i ? [[x - 7, 110], [x, y]] : [[x, y]])), [162, 98]];
  g.poly([...top, [162, 92], [58, 92]], HAIR);
  g.poly([[100, 108], [109, 140], [118, 108]], HAIR);
  g.line(88, 100, 120, 98, 3, HAIR_LIGHT);
}

function mouth(g, open) {
  if (open) {
    g.ellipse(111, 166, 9, 7, LINE);
    g.ellipse(111, 168, 6, 4, '#ff8aa8');
    return;
  }
  g.ring(106, 160, 3.4, 5, LINE, 0.2, Math.PI - 0.2);
  g.ring(116, 160, 3.4, 5, LINE, 0.2, Math.PI - 0.2);
}

function openEyes(g, dx = 0, dy = 0, lidded = false) {
  for (const [x, y] of EYES) {
    g.ellipse(x + dx, y + dy, 6.2, 8.4, INK);
    g.circle(x + dx + 2, y + dy - 3, 1.8, '#ffffff');
    if (lidded) g.rect(x - 9, y - 11, 18, 8, SKIN);
  }
}

function closedEyes(g, up) {
  for (const [x, y] of EYES) {
    if (up) g.ring(x, y + 4, 6, 8, INK, -Math.PI + 0.35, -0.35);
    else g.ring(x, y - 3, 6, 8, INK, 0.35, Math.PI - 0.35);
  }
}

export function drawPelunar(state) {
  const g = new Raster(W, H);
  body(g);
  if (state === 'idle') { openEyes(g); mouth(g, false); }
  if (state === 'blink') { closedEyes(g, false); mouth(g, false); }
  if (state === 'shy') { openEyes(g, -1.5, 2, true); mouth(g, false); }
  if (state === 'happy2') { closedEyes(g, true); mouth(g, true); }
  return g;
}

// Every sprite into <out>/media/pelunar/; answers the files written, relative to <out>.
export function renderPelunar(outDir, { cwebp = process.env.PIMBREL_CWEBP || 'cwebp' } = {}) {
  const dir = path.join(outDir, PELUNAR_DIR);
  fs.mkdirSync(dir, { recursive: true });
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'pimbrel-pelunar-'));
  try {
    for (const state of PELUNAR_STATES) {
      const pam = path.join(tmp, `${state}.pam`);
      fs.writeFileSync(pam, drawPelunar(state).pam());
      try {
        execFileSync(cwebp, ['-quiet', '-lossless', '-metadata', 'none', pam, '-o', path.join(dir, `notail_${state}.webp`)], { stdio: ['ignore', 'ignore', 'pipe'] });
      } catch (e) {
        throw new Error(`cwebp could not encode pelunar ${state} (${e.code === 'ENOENT' ? 'cwebp is not installed: the Debian package "webp"' : String(e.stderr ?? e.message).trim()})`);
      }
    }
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  return PELUNAR_STATES.map((s) => `${PELUNAR_DIR}notail_${s}.webp`);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const out = process.argv[2];
  if (!out) { console.error('usage: render-pelunar.mjs <out>'); process.exit(2); }
  console.log(renderPelunar(out).length, 'sprites');
}
