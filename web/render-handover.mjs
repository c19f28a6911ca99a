// Builds the hand-over film's sprite atlases into <out>/media/handover/ (every sheet drawn here by a
// small rasteriser in the six breeds' resolved looks and encoded as lossless WebP; the JSON
// documents that place them) and its yowl into <out>/media/sfx/handover-yowl.wav. Run by the page
// build; also usable alone: node render-handover.mjs <out> [--hashes]. Shapes and sums only, no
// randomness: the same tree makes the same bytes (web/src/cat3d/handover-assets.json holds their
// hashes). With a cache folder, files made by the same sources are copied from there.
import fs from 'node:fs';
import path from 'node:path';
import { createHash } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { Raster } from './render-art.mjs';
import { resolvePalette } from './src/cat3d/palette.js';
import { renderYowl, encodeWav } from './src/pet/sounds/synthCore.js';
import { FILM_BREEDS, KEYED_BREEDS, GEAR_ANGLES, GEAR_COLS, GEAR_PARTS, HEAD_YAWS, GUEST_CLIPS, WARP_COLS, WARP_ROWS, HANDOVER_DIR,
  HANDOVER_YOWL, atlasPaths, encodeStroke, encodePoses, encodeInt16, bytesToBase64 } from './src/cat3d/handoverAtlas.js';
import { FILM, SHEET, RESIDENT_KEYS, residentKeyPose, guestClipFrames } from './src/cat3d/handoverStory.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const SOURCES = ['render-handover.mjs', 'render-art.mjs', 'src/cat3d/handoverAtlas.js', 'src/cat3d/handoverStory.js', 'src/cat3d/palette.js',
  'src/pet/sounds/synthCore.js', 'node_modules/@jsquash/webp/package.json'];
export const sha256 = (b) => createHash('sha256').update(b).digest('hex');

// ----- colours -----
const hex2 = (v) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, '0');
function mix(a, b, t) {
  const pa = Raster.color(a); const pb = Raster.color(b);
  return '#' + [0, 1, 2].map((i) => hex2((pa[i] + (pb[i] - pa[i]) * t) * 255)).join('');
}
const alpha = (c, a) => c.slice(0, 7) + hex2(a * 255);
export function lookOf(breed) {
  const p = resolvePalette({ id: breed, builtin: true });
  const dark = p.isDarkFur;
  return { breed, isDark: p.isDarkFur, fur: p.fur, light: p.light, dark: p.dark, patchA: p.patchA, patchB: p.patchB, point: p.point, inner: p.inner,
    eye: p.eyeTop, eyeLow: p.eyeBottom, pupil: p.pupil, nose: p.nose ?? mix(p.fur, '#000000', 0.4), flags: p.flags,
    line: dark ? mix(p.fur, '#ffffff', 0.28) : mix(p.fur, '#000000', 0.45), shade: mix(p.fur, '#000000', dark ? 0.25 : 0.16) };
}

// ----- the cat, drawn from parts; (ox, oy) is the cat's foot point, s its scale (px per unit) -----
// A side view, facing +x (dir 1) or -x: body, legs, tail, and the head unless head is false.
function sideCat(r, ox, oy, s, look, { dir = 1, phase = 0, arch = 0, puff = 0, crouch = 0, tail = 0.3, head = true, keys = 'all', yaw = 0, eyes = 1 } = {}) {
  const X = (u) => ox + dir * u * s; const Y = (v) => oy - v * s;
  const base = keys !== 'only';
  const pattern = keys !== 'none';
  const lift = 1 - crouch * 0.45;
  const backY = (62 + 30 * arch) * lift; const bodyH = (34 + 10 * arch + 8 * puff);
  const legs = [[-38, 0], [-24, Math.PI], [30, Math.PI * 0.5], [44, Math.PI * 1.5]];
  if (base) {
    // Tail: a bent stroke from the rump.
    const tp = [[-58, backY - 4]];
    for (let i = 1; i <= 6; i += 1) { const k = i / 6; tp.push([-58 - 34 * k + 10 * Math.sin(k * 3 + tail) * k, backY - 4 + (20 + 40 * tail) * k + 8 * puff * k]); }
    for (let i = 1; i < tp.length; i += 1) r.line(X(tp[i - 1][0]), Y(tp[i - 1][1]), X(tp[i][0]), Y(tp[i][1]), (9 + 5 * puff) * s, look.fur);
    // Far legs first, darker.
    for (const [i, [lx, ph]] of legs.entries()) {
      const swing = Math.sin(phase + ph) * 12 * (1 - crouch);
      const footUp = Math.max(0, Math.cos(phase + ph)) * 6 * (1 - crouch);
      const c = i % 2 ? look.shade : look.fur;
      r.line(X(lx), Y(backY - bodyH * 0.4), X(lx + swing), Y(footUp + 4), 10 * s, c);
      r.ellipse(X(lx + swing + 2), Y(footUp + 3), 7 * s, 4 * s, look.flags.tuxedo || look.flags.points ? (look.flags.points ? look.point : look.light) : c);
    }
    // Body: an ellipse bent up by the arch.
    const bodyPts = [];
    for (let i = 0; i <= 40; i += 1) {
      const a = (i / 40) * Math.PI * 2; const cx = Math.cos(a) * 64; let cy = Math.sin(a) * bodyH / 2 + backY - bodyH / 2;
      if (Math.sin(a) > 0) cy += arch * 22 * Math.cos(a * 0.5) ** 2 * (1 - Math.abs(Math.cos(a))) + puff * 6;
      bodyPts.push([X(cx), Y(cy)]);
    }
    r.poly(bodyPts, look.fur);
    if (look.flags.tuxedo || look.flags.bib) r.ellipse(X(44), Y(backY - bodyH * 0.55), 18 * s, bodyH * 0.4 * s, look.light);
  }
  if (pattern) {
    if (look.flags.stripes) for (let k = -3; k <= 3; k += 1) r.line(X(k * 14), Y(backY + bodyH * 0.05), X(k * 14 - 6), Y(backY - bodyH * 0.7), 5 * s, alpha(look.dark, 0.85));
    if (look.flags.calico) { r.ellipse(X(-20), Y(backY), 24 * s, 14 * s, look.patchA); r.ellipse(X(22), Y(backY + 4), 16 * s, 11 * s, look.patchB); }
    if (look.flags.tuxedo && !look.flags.points) r.ellipse(X(-10), Y(backY + 2), 40 * s, 10 * s, alpha(look.fur, 0.9));
  }
  if (head) sideHead(r, X(70), Y(backY + 14), s, look, { dir, yaw, eyes, puff, keys });
}
// The head: a round face turned by yaw (0 = profile, 45 = toward the viewer), ears, eye, nose.
function sideHead(r, cx, cy, s, look, { dir = 1, yaw = 0, eyes = 1, puff = 0, keys = 'all' } = {}) {
  const turn = yaw / 45;
  const base = keys !== 'only';
  if (base) {
    for (const e of [-1, 1]) {
      const ex = cx + dir * (e * 14 * (0.4 + 0.6 * turn) - 4) * s;
      r.poly([[ex - 10 * s, cy - 18 * s], [ex + 10 * s, cy - 18 * s], [ex + dir * 2 * s, cy - (44 + 6 * puff) * s]], look.flags.points ? look.point : look.fur);
      r.poly([[ex - 5 * s, cy - 20 * s], [ex + 5 * s, cy - 20 * s], [ex + dir * 1.5 * s, cy - 36 * s]], look.inner);
    }
    r.ellipse(cx, cy, (28 + 4 * puff) * s, 26 * s, look.fur);
    if (look.flags.points) r.ellipse(cx + dir * (10 + 6 * turn) * s, cy + 6 * s, 18 * s, 14 * s, alpha(look.point, 0.85));
    if (look.flags.muzzle || look.flags.tuxedo) r.ellipse(cx + dir * (14 - 10 * turn) * s, cy + 10 * s, 13 * s, 9 * s, look.light);
  }
  if (keys !== 'none' && look.flags.calico) r.ellipse(cx - dir * 10 * s, cy - 10 * s, 13 * s, 10 * s, look.patchA);
  if (!base) return;
  const eyePos = turn > 0.3 ? [-1, 1] : [1];
  for (const e of eyePos) {
    const ex = cx + dir * (turn > 0.3 ? e * 10 + 8 * (1 - turn) : 14) * s; const ey = cy - 3 * s;
    const open = Math.max(0.08, eyes);
    r.ellipse(ex, ey, 6 * s, 6 * open * s, look.eye);
    if (open > 0.3) r.ellipse(ex + dir * 1 * s, ey, 2.2 * s, 5 * open * s, look.pupil);
  }
  r.ellipse(cx + dir * (24 - 12 * turn) * s, cy + 6 * s, 3.5 * s, 2.5 * s, look.nose);
}
// The front view, seated: the seat sprite and the resident at rest.
function seatedCat(r, ox, oy, s, look, { eyes = 1, puff = 0, lean = 0, tucked = false } = {}) {
  const X = (u) => ox + (u + lean * 20) * s; const Y = (v) => oy - v * s;
  for (let i = 1; i <= 6; i += 1) { const k = i / 6; r.line(X(60 + 20 * k), Y(10 + 50 * k * k), X(60 + 20 * (k - 1 / 6)), Y(10 + 50 * (k - 1 / 6) ** 2), 12 * s, look.fur); }
  r.ellipse(X(0), Y(62), (64 + 6 * puff) * s, (64 + 4 * puff) * s, look.fur);
  if (look.flags.bib || look.flags.tuxedo) r.ellipse(X(0), Y(70), 30 * s, 44 * s, look.light);
  if (look.flags.calico) { r.ellipse(X(-30), Y(80), 24 * s, 20 * s, look.patchA); r.ellipse(X(34), Y(46), 18 * s, 16 * s, look.patchB); }
  if (look.flags.stripes) for (const k of [-1, 1]) for (let j = 0; j < 3; j += 1) r.line(X(k * (40 + j * 6)), Y(100 - j * 22), X(k * (56 + j * 4)), Y(92 - j * 22), 5 * s, alpha(look.dark, 0.8));
  const paw = look.flags.points ? look.point : look.flags.tuxedo ? look.light : look.fur;
  for (const k of [-1, 1]) r.ellipse(X(k * 20), Y(tucked ? 12 : 6), 14 * s, (tucked ? 6 : 9) * s, paw);
  for (const k of [-1, 1]) {
    r.poly([[X(k * 16), Y(186)], [X(k * 44), Y(178)], [X(k * 40), Y(222 + 8 * puff)]], look.flags.points ? look.point : look.fur);
    r.poly([[X(k * 22), Y(188)], [X(k * 38), Y(184)], [X(k * 36), Y(210)]], look.inner);
  }
  r.ellipse(X(0), Y(156), (50 + 4 * puff) * s, 44 * s, look.fur);
  if (look.flags.points) r.ellipse(X(0), Y(146), 26 * s, 22 * s, alpha(look.point, 0.8));
  if (look.flags.muzzle || look.flags.tuxedo) r.ellipse(X(0), Y(138), 20 * s, 14 * s, look.light);
  if (look.flags.calico) r.ellipse(X(-22), Y(172), 16 * s, 14 * s, look.patchA);
  for (const k of [-1, 1]) {
    const open = Math.max(0.08, eyes);
    r.ellipse(X(k * 20), Y(160), 9 * s, 9 * open * s, look.eye);
    if (open > 0.3) r.ellipse(X(k * 20), Y(160), 3 * s, 8 * open * s, look.pupil);
  }
  r.ellipse(X(0), Y(144), 5 * s, 3.5 * s, look.nose);
}

// ----- sheets -----
const S = SHEET.scale;
function grid(count, cols, cw, ch) {
  const rows = Math.ceil(count / cols);
  return { w: cols * cw, h: rows * ch, rects: Array.from({ length: count }, (_, i) => [(i % cols) * cw, Math.floor(i / cols) * ch, cw, ch]) };
}
// A mask: every painted pixel white, its coverage kept.
function maskOf(r) { const m = new Raster(r.w, r.h); m.px.set(r.px); for (let i = 0; i < m.px.length; i += 4) { m.px[i] = 1; m.px[i + 1] = 1; m.px[i + 2] = 1; } return m; }

function seatSheets(looks) {
  const cw = SHEET.seat[0]; const ch = SHEET.seat[1];
  const sheets = {}; let coverage = null;
  for (const look of looks) {
    const r = new Raster(cw * 2, ch);
    seatedCat(r, cw / 2, ch - 4, S, look, {});
    seatedCat(r, cw * 1.5, ch - 4, S, look, { eyes: 0.55, tucked: true });
    sheets[look.breed] = r;
    if (look.breed === 'ragdoll') coverage = maskOf(r);
  }
  const tucked = new Raster(64 * looks.length, 32);
  looks.forEach((look, i) => { const paw = look.flags.points ? look.point : look.flags.tuxedo ? look.light : look.fur; for (const k of [-1, 1]) tucked.ellipse(i * 64 + 32 + k * 10, 20, 7, 4, paw); });
  const layout = { regions: [[0, 0, cw, ch, -cw / 2 / S, -(ch - 4) / S], [cw, 0, cw, ch, -cw / 2 / S, -(ch - 4) / S]],
    patches: Object.fromEntries(looks.map((l, i) => [l.breed, [[i * 64, 0, 64, 32, -32 / S, -24 / S]]])) };
  return { sheets, coverage, tucked, layout };
}

function gearSheet() {
  const c = SHEET.gear; const rows = Math.ceil(GEAR_ANGLES.length / GEAR_COLS);
  const r = new Raster(c * GEAR_COLS, c * rows * GEAR_PARTS.length);
  const parts = {};
  GEAR_PARTS.forEach((name, p) => {
    const top = p * rows;
    parts[name] = { x: -c / 2 / S, y: -c / 2 / S, w: c / S, h: c / S, sw: c, sh: c, top };
    GEAR_ANGLES.forEach((deg, i) => {
      const x0 = (i % GEAR_COLS) * c; const y0 = (top + Math.floor(i / GEAR_COLS)) * c; const cx = x0 + c / 2; const cy = y0 + c / 2;
      const a = (deg * Math.PI) / 180; const rot = (u, v) => [cx + u * Math.cos(a) - v * Math.sin(a), cy + u * Math.sin(a) + v * Math.cos(a)];
      if (name === 'headset') { r.ring(cx, cy, c * 0.34, c * 0.42, '#2b2f3a', -Math.PI + a, a); const e = rot(c * 0.38, 0); r.ellipse(e[0], e[1], c * 0.1, c * 0.14, '#3a4050'); }
      else if (name === 'back') { const e = rot(-c * 0.38, 0); r.ellipse(e[0], e[1], c * 0.09, c * 0.13, '#1f222b'); }
      else if (name === 'band') { const p0 = rot(-c * 0.4, c * 0.1); const p1 = rot(c * 0.4, c * 0.1); r.line(p0[0], p0[1], p1[0], p1[1], c * 0.12, '#f4f4f4'); }
      else { const b = rot(0, c * 0.22); r.circle(b[0], b[1], c * 0.12, '#e8c04a'); r.circle(b[0], b[1] + c * 0.03, c * 0.03, '#7a5a14'); }
    });
  });
  return { sheet: r, layout: { angles: [...GEAR_ANGLES], cols: GEAR_COLS, parts } };
}

function guestSheets(look) {
  const [cw, ch] = SHEET.coat; const frames = guestClipFrames();
  const cells = frames.cells;
  const g = grid(cells.length, 6, cw, ch);
  const coat = new Raster(g.w, g.h); const keyed = KEYED_BREEDS.includes(look.breed);
  const keys = keyed ? new Raster(g.w, g.h) : null;
  cells.forEach((cell, i) => {
    const [x, y] = g.rects[i];
    sideCat(coat, x + cw * 0.42, y + ch - 6, S, look, { ...cell, dir: -1, head: false, keys: keyed ? 'none' : 'all' });
    if (keys) sideCat(keys, x + cw * 0.42, y + ch - 6, S, look, { ...cell, dir: -1, head: false, keys: 'only' });
  });
  const hc = SHEET.head;
  const face = new Raster(hc * HEAD_YAWS.length, hc);
  HEAD_YAWS.forEach((yaw, i) => sideHead(face, i * hc + hc / 2, hc * 0.62, S, look, { dir: -1, yaw, eyes: 0 }));
  const ec = SHEET.eye; const eyes = new Raster(ec[0] * 6, ec[1]);
  const openness = [1, 1.25, 0.55, 0.1, 0.7, 0.3];
  openness.forEach((o, i) => { const cx = i * ec[0] + ec[0] / 2; eyes.ellipse(cx, ec[1] / 2, ec[0] * 0.32, ec[1] * 0.36 * Math.min(1, o), look.eye); if (o > 0.3) eyes.ellipse(cx, ec[1] / 2, ec[0] * 0.1, ec[1] * 0.3 * Math.min(1, o), look.pupil); });
  const coatDoc = { poses: encodePoses(frames.poses), rects: g.rects,
    motion: { keys: keyed ? g.rects : [], patches: keyed ? [[0, 0, cw, ch]] : [], frames: frames.poses.map((c) => [c % 6, Math.floor(c / 6)]), grid: [6, Math.ceil(cells.length / 6)],
      steps: encodeInt16(frames.steps), flows: encodeInt16(frames.flows) } };
  const faceDoc = { eyeStates: openness.map((o, i) => [o, i * ec[0], 0, ec[0], ec[1], ec[0] / 2, ec[1] / 2]), texture: [face.w, face.h],
    headBox: [0, 0, hc, hc], skipNeckMask: look.breed === 'black' };
  return { coat, keys, face, eyes, coatDoc, faceDoc };
}

function guestPart(black) {
  const hc = SHEET.head; const frames = guestClipFrames();
  const face = new Raster(hc * HEAD_YAWS.length, hc);
  HEAD_YAWS.forEach((yaw, i) => sideHead(face, i * hc + hc / 2, hc * 0.62, S, black, { dir: -1, yaw, eyes: 0 }));
  const lids = new Raster(SHEET.eye[0] * 4, SHEET.eye[1]);
  for (let i = 0; i < 4; i += 1) lids.rect(i * SHEET.eye[0] + 4, 0, SHEET.eye[0] - 8, SHEET.eye[1] * (i + 1) / 4, black.fur);
  const [cw, ch] = SHEET.coat;
  const lighting = new Raster(cw, ch); lighting.gradient(0, 0, cw, ch, [[0, '#ffffff66'], [0.6, '#ffffff00'], [1, '#00000033']]);
  const neck = new Raster(hc, hc / 2); neck.ellipse(hc / 2, hc / 4, hc * 0.3, hc * 0.2, '#ffffff');
  // The guest's outline: one closed stroke per clip's key pose, delta coded.
  const strokes = GUEST_CLIPS.map((_, k) => encodeStroke(Array.from({ length: 24 }, (__, i) => {
    const a = (i / 24) * Math.PI * 2; return [Math.round(Math.cos(a) * (64 + k)), Math.round(Math.sin(a) * (30 + 2 * k) - 62)];
  })));
  const geometry = Object.fromEntries(GUEST_CLIPS.map((name, k) => [name, frames.clips[name].map((f) => ({
    frame: Math.round(f.t * 50), cell: f.cell, src: frames.cellRect(f.cell), dest: [-cw * 0.42 / S, -(ch - 6) / S, cw / S, ch / S], x: f.x, head: [f.headX, f.headY, hc / S], yaw: f.yaw,
    eye: f.eye, contacts: [[f.x - 40, 0, 1], [f.x + 40, 0, 1]], stroke: k })),
  ]));
  const motion = { views: HEAD_YAWS.map((y, i) => [y, i * hc, 0, hc, hc]), lids: Array.from({ length: 4 }, (_, i) => [i * SHEET.eye[0], 0, SHEET.eye[0], SHEET.eye[1]]),
    geometry, strokes, texture: [cw, ch], eyeStates: ['open', 'wide', 'half', 'closed', 'alert', 'soft'], headBox: [0, 0, hc, hc], skipNeckMask: false,
    coatRects: [[0, 0, cw, ch]] };
  return { face, lids, lighting, neck, motion };
}

function residentSheets(looks) {
  const c = SHEET.resident; const g = grid(RESIDENT_KEYS.regions, 8, c, c);
  const sheets = {}; let coverage = null;
  for (const look of looks) {
    const r = new Raster(g.w, g.h);
    for (let i = 0; i < RESIDENT_KEYS.regions; i += 1) {
      const [x, y] = g.rects[i]; const p = residentKeyPose(i);
      if (p.view === 'front') seatedCat(r, x + c / 2, y + c - 4, S * 0.86, look, p);
      else sideCat(r, x + c / 2, y + c - 4, S * 0.86, look, { ...p, dir: 1 });
    }
    sheets[look.breed] = r;
    if (look.breed === 'ragdoll') coverage = maskOf(r);
  }
  const rc = SHEET.ruff; const rg = grid(RESIDENT_KEYS.ruffs, 8, rc, rc);
  const ruff = new Raster(rg.w, rg.h);
  for (let i = 0; i < RESIDENT_KEYS.ruffs; i += 1) {
    const [x, y] = rg.rects[i]; const k = (i % 20) / 19; const spikes = 9;
    const pts = []; for (let j = 0; j <= spikes * 2; j += 1) { const a = Math.PI + (j / (spikes * 2)) * Math.PI; const rad = (j % 2 ? 0.46 : 0.36 + 0.06 * k) * rc; pts.push([x + rc / 2 + Math.cos(a) * rad, y + rc * 0.7 + Math.sin(a) * rad * (0.6 + 0.4 * k)]); }
    ruff.poly(pts, i < 20 ? '#ffffffd0' : '#202020c0');
  }
  const k = S * 0.86;
  const regions = g.rects.map(([x, y, w, h]) => [x, y, w, h, -w / 2 / k, -(h - 4) / k, w / k, h / k]);
  const poses = { times: [...RESIDENT_KEYS.times], bands: [[0, 13], [14, 27], [28, 46]],
    cast: Object.fromEntries(looks.map((l) => [l.breed, { feet: [0, 0], head: [0, -160], front: [40, -60], side: [70, -80], regions, turn: [14, 15, 16, 17, 18, 19] }])),
    coverageEdits: Object.fromEntries(looks.map((l, i) => [l.breed, l.breed === 'ragdoll' ? '' : bytesToBase64(Uint8Array.from({ length: 12 }, (_, k) => (i * 37 + k * 11) & 255))])) };
  const ruffDoc = { cast: Object.fromEntries(looks.map((l) => [l.breed, RESIDENT_KEYS.times.map((_, k) => (k >= 2 && k <= 11 ? (l.isDark ? 20 : 0) + k * 2 - 4 : -1))])),
    regions: rg.rects.map(([x, y, w, h]) => [x, y, w, h, -w / 2 / S, -h * 0.9 / S, w / S, h / S]) };
  // The retreat's tail cells and the anger marks.
  const tc = SHEET.tail; const tg = grid(21, 7, tc, tc);
  const motionSheet = new Raster(tg.w, tg.h + tc);
  const tails = tg.rects.map(([x, y, w, h], i) => {
    const up = i / 20; const pts = [];
    for (let j = 0; j <= 8; j += 1) { const k = j / 8; pts.push([x + w * 0.2 + w * 0.5 * k * (1 - up * 0.6), y + h * 0.9 - h * 0.75 * k * (0.3 + up * 0.7) + Math.sin(k * 4 + i) * 3]); }
    for (let j = 1; j < pts.length; j += 1) motionSheet.line(pts[j - 1][0], pts[j - 1][1], pts[j][0], pts[j][1], 7 + 4 * up, '#ffffff');
    return [i * 12, [x, y, w, h], [pts[8][0] - x, pts[8][1] - y]];
  });
  for (let i = 0; i < 3; i += 1) { const x = i * tc + tc / 2; const y = tg.h + tc / 2; motionSheet.line(x - 10, y - 10, x + 10, y + 10, 4, '#e0402c'); motionSheet.line(x - 10, y + 10, x + 10, y - 10, 4, '#e0402c'); }
  const resMotion = { start: RESIDENT_KEYS.times.slice(0, 13), poses: RESIDENT_KEYS.times.slice(0, 13).map((_, i) => ({ rect: g.rects[i], eyes: [[-20, -160], [20, -160]], mouth: [0, -140], anger: i >= 2 && i <= 9 ? 1 : 0 })),
    tails };
  return { sheets, coverage, ruff, ruffDoc, poses, motionSheet, resMotion };
}

// ----- encoding -----
let encoder = null;
async function webp(r) {
  if (!encoder) {
    const enc = await import('@jsquash/webp/encode.js');
    const { simd } = await import('wasm-feature-detect');
    const file = (await simd()) ? 'webp_enc_simd.wasm' : 'webp_enc.wasm';
    await enc.init(await WebAssembly.compile(fs.readFileSync(path.join(here, 'node_modules/@jsquash/webp/codec/enc', file))));
    encoder = enc.default;
  }
  const data = new Uint8ClampedArray(r.rgba());
  return Buffer.from(await encoder({ data, width: r.w, height: r.h }, { lossless: 1, exact: 1, method: 2, quality: 75 }));
}
const json = (v) => Buffer.from(JSON.stringify(v));

// Every file: logical path -> bytes (the atlas paths under HANDOVER_DIR, the yowl under media/sfx/).
export async function handoverFiles() {
  const looks = FILM_BREEDS.map(lookOf);
  const files = new Map();
  const put = (p, b) => files.set(HANDOVER_DIR + p, b);
  const seats = seatSheets(looks);
  put('seats/layout.json', json(seats.layout));
  for (const l of looks) put(`seats/${l.breed}.webp`, await webp(seats.sheets[l.breed]));
  put('seats/coverage.webp', await webp(seats.coverage)); put('seats/tucked.webp', await webp(seats.tucked));
  const gear = gearSheet();
  put('accessories/layout.json', json(gear.layout)); put('accessories/gear.webp', await webp(gear.sheet));
  const part = guestPart(looks[0]);
  put('guest-part/motion.json', json(part.motion));
  for (const n of ['face', 'lids', 'lighting', 'neck']) put(`guest-part/${n}.webp`, await webp(part[n]));
  for (const l of looks) {
    const g = guestSheets(l); const d = `cast-guest/${l.breed}/`;
    put(`${d}coat.json`, json(g.coatDoc)); put(`${d}face.json`, json(g.faceDoc));
    put(`${d}coat.webp`, await webp(g.coat)); put(`${d}eyes.webp`, await webp(g.eyes)); put(`${d}face.webp`, await webp(g.face));
    if (g.keys) put(`${d}coat-keys.webp`, await webp(g.keys));
  }
  const hc = SHEET.head;
  put('cast-guest/head-layout.json', json({ width: hc * HEAD_YAWS.length, height: hc, channels: { siamese: 0, ragdoll: 0, calico: 0, 'orange-tabby': 1, tuxedo: 2 },
    views: HEAD_YAWS.map((y, i) => [y, i * hc, 0, hc, hc]), tiles: [hc, hc] }));
  // The seat warp: the new cat settles into the seat from a lean toward the side it came from.
  const delta = [];
  for (let j = 0; j < WARP_ROWS; j += 1) for (let i = 0; i < WARP_COLS; i += 1) { const up = 1 - j / (WARP_ROWS - 1); delta.push(Math.round(up * up * 180), Math.round(-up * 40 * Math.sin((i / (WARP_COLS - 1)) * Math.PI))); }
  put('cast-guest/seat-warp.json', json({ cols: WARP_COLS, rows: WARP_ROWS, first: Math.round(FILM.seatAt * 50), delta: encodeInt16(delta) }));
  const res = residentSheets(looks);
  put('cast-resident/poses.json', json(res.poses)); put('cast-resident/ruff.json', json(res.ruffDoc));
  for (const l of looks) put(`cast-resident/${l.breed}.webp`, await webp(res.sheets[l.breed]));
  put('cast-resident/coverage.webp', await webp(res.coverage)); put('cast-resident/ruff.webp', await webp(res.ruff));
  put('resident-part/motion.json', json(res.resMotion)); put('resident-part/motion.webp', await webp(res.motionSheet));
  files.set(`media/sfx/${HANDOVER_YOWL}.wav`, Buffer.from(encodeWav(renderYowl())));
  const missing = atlasPaths().filter((p) => !files.has(HANDOVER_DIR + p));
  if (missing.length) throw new Error(`atlas paths not made: ${missing.join(', ')}`);
  return files;
}

export async function renderHandover(outDir, { cacheDir = null } = {}) {
  let cached = null;
  if (cacheDir) {
    const h = createHash('sha256');
    for (const f of SOURCES) h.update(fs.readFileSync(path.join(here, f)));
    cached = path.join(cacheDir, h.digest('hex').slice(0, 16));
  }
  const names = [...atlasPaths().map((p) => HANDOVER_DIR + p), `media/sfx/${HANDOVER_YOWL}.wav`];
  let files;
  if (cached && names.every((n) => fs.existsSync(path.join(cached, n)))) {
    files = new Map(names.map((n) => [n, fs.readFileSync(path.join(cached, n))]));
  } else {
    files = await handoverFiles();
    if (cached) {
      fs.rmSync(cacheDir, { recursive: true, force: true });
      for (const [n, b] of files) { fs.mkdirSync(path.dirname(path.join(cached, n)), { recursive: true }); fs.writeFileSync(path.join(cached, n), b); }
    }
  }
  for (const [n, b] of files) { fs.mkdirSync(path.dirname(path.join(outDir, n)), { recursive: true }); fs.writeFileSync(path.join(outDir, n), b); }
  return [...files.keys()];
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const out = process.argv[2];
  if (!out) { console.error('usage: render-handover.mjs <out> [--hashes]'); process.exit(2); }
  const files = await handoverFiles();
  for (const [n, b] of files) { fs.mkdirSync(path.dirname(path.join(out, n)), { recursive: true }); fs.writeFileSync(path.join(out, n), b); }
  if (process.argv.includes('--hashes')) console.log(JSON.stringify(Object.fromEntries([...files].map(([n, b]) => [n, sha256(b)])), null, 2));
  else console.log(files.size, 'hand-over files');
}
