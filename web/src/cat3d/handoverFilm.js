// The hand-over film: its painter (composites the resident and the guest from the sprite atlases
// into a 2D canvas, frame by frame) and its director (one film at a time: coalescing quick
// changes, preparing the atlases with a time-out, the window's stage, playing, ending, cancelling).
// The director knows nothing of WebGL: the 3D engine hands it a host (show a cat, start and stop
// the film's plane, play the yowl) and the page's stage host. Page main thread only.
import { FILM, residentAt } from './handoverStory.js';
import { FILM_BREEDS, GEAR_ANGLES, BAND_TINTS, filmPaths, decodePoses, decodeInt16, decodeWarp } from './handoverAtlas.js';

export const HANDOVER_STATES = Object.freeze(['idle', 'pending', 'playing', 'ended', 'failed']);

// Both cats built-in film breeds and different, and the camera in its default view.
export function filmEligible(previous, next, view = { azimuth: 0, elevation: 24.5 }) {
  const ok = (r) => r && typeof r === 'object' && r.builtin === true && FILM_BREEDS.includes(r.id);
  if (!ok(previous) || !ok(next) || previous.id === next.id) return false;
  return Math.abs(view.azimuth) <= 2 && Math.abs(view.elevation - 24.5) <= 2;
}
// Stage ids only grow, whatever the clock does.
export const nextStageId = (last, nowUs) => Math.max(Math.floor(Number(last) || 0) + 1, Math.floor(Number(nowUs) || 0));
// Frames painted per second: 30 under a 30 cap, or in a game unless the cap is 60.
export const filmFps = ({ fpsCap, gameActive }) => (fpsCap === 30 || (gameActive && fpsCap !== 60) ? FILM.slowFps : FILM.fps);
// The canvas's scale: the plane's on-screen width over the canvas's logical width, 0.5..1.
export const filmScale = (screenWidthPx) => Math.min(1, Math.max(0.5, (Number(screenWidthPx) || 0) / FILM.width));
// Band tint for a collar colour name, or null without a collar.
export const bandTint = (collar) => BAND_TINTS[collar] ?? null;
export function nearestAngle(deg) {
  let best = 0;
  GEAR_ANGLES.forEach((a, i) => { if (Math.abs(a - deg) < Math.abs(GEAR_ANGLES[best] - deg)) best = i; });
  return best;
}

// ----- the painter -----
export class FilmPainter {
  // docs: path -> JSON document or decoded image (from AtlasCache.acquire); makeCanvas(w, h).
  constructor(docs, { resident, guest, collar = null, headphones = false, makeCanvas }) {
    this.docs = docs; this.resident = resident; this.guest = guest; this.makeCanvas = makeCanvas;
    const d = (p) => { const v = docs[p]; if (v == null) throw new Error(`Handover atlas missing: ${p}`); return v; };
    this.d = d;
    this.poses = d('cast-resident/poses.json').cast[resident];
    this.ruffs = d('cast-resident/ruff.json');
    this.resMotion = d('resident-part/motion.json');
    this.coat = d(`cast-guest/${guest}/coat.json`);
    this.face = d(`cast-guest/${guest}/face.json`);
    this.motion = d('guest-part/motion.json');
    this.seats = d('seats/layout.json');
    this.cells = decodePoses(this.coat.poses);
    this.steps = decodeInt16(this.coat.motion.steps);
    this.flows = decodeInt16(this.coat.motion.flows);
    this.warp = decodeWarp(d('cast-guest/seat-warp.json'));
    this.byFrame = new Map();
    for (const frames of Object.values(this.motion.geometry)) for (const f of frames) this.byFrame.set(f.frame, f);
    if (!this.poses || this.cells.length < FILM.duration * FILM.fps) throw new Error('Handover atlas has no frames for these cats');
    this.tint = bandTint(collar); this.headphones = headphones === true;
    this.gear = this.tint || this.headphones ? d('accessories/layout.json') : null;
    this.painted = 0;
  }
  // Small steps that decode every sheet and prepare the tinted parts, run before the film starts.
  warmTasks() {
    const scratch = this.makeCanvas(4, 4).getContext('2d');
    const tasks = Object.entries(this.docs).filter(([p]) => p.endsWith('.webp'))
      .map(([, img]) => () => scratch.drawImage(img, 0, 0, 1, 1, 0, 0, 1, 1));
    tasks.push(() => { this.shadow = this.tinted(this.d('seats/coverage.webp'), this.seats.regions[0], '#000000'); });
    if (this.tint) tasks.push(() => { this.band = this.tintedGear('band', this.tint); });
    return tasks;
  }
  tinted(img, [sx, sy, sw, sh], colour) {
    const c = this.makeCanvas(sw, sh); const g = c.getContext('2d');
    g.drawImage(img, sx, sy, sw, sh, 0, 0, sw, sh);
    g.globalCompositeOperation = 'source-in'; g.fillStyle = colour; g.fillRect(0, 0, sw, sh);
    return c;
  }
  tintedGear(part, colour) {
    const p = this.gear.parts[part]; const img = this.d('accessories/gear.webp');
    const rows = Math.ceil(GEAR_ANGLES.length / this.gear.cols);
    const c = this.makeCanvas(p.sw * this.gear.cols, p.sh * rows); const g = c.getContext('2d');
    g.drawImage(img, 0, p.top * p.sh, c.width, c.height, 0, 0, c.width, c.height);
    g.globalCompositeOperation = 'multiply'; g.fillStyle = colour; g.fillRect(0, 0, c.width, c.height);
    g.globalCompositeOperation = 'destination-in'; g.drawImage(img, 0, p.top * p.sh, c.width, c.height, 0, 0, c.width, c.height);
    return { canvas: c, top: 0 };
  }

  // One frame at film time t into ctx (a canvas of FILM.width x FILM.height times scale).
  paint(ctx, t, scale = 1) {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height);
    ctx.setTransform(scale, 0, 0, scale, 0, 0);
    this.paintResident(ctx, t);
    if (t < FILM.seatAt) this.paintGuest(ctx, t); else this.paintSeat(ctx, t);
    this.painted += 1;
  }
  paintResident(ctx, t) {
    const r = residentAt(t);
    if (!r) return;
    const [sx, sy, sw, sh, dx, dy, dw, dh] = this.poses.regions[r.region];
    ctx.save();
    ctx.translate(r.x, r.y);
    if (r.flip) ctx.scale(-1, 1);
    ctx.globalAlpha = 0.16; ctx.fillStyle = '#000'; ctx.beginPath(); ctx.ellipse(0, -4, 90, 12, 0, 0, Math.PI * 2); ctx.fill(); ctx.globalAlpha = 1;
    if (r.ruff >= 0) {
      const cell = this.ruffs.cast[this.resident]?.[r.key] ?? -1;
      if (cell >= 0) { const [rx, ry, rw, rh, rdx, rdy, rdw, rdh] = this.ruffs.regions[cell]; ctx.drawImage(this.d('cast-resident/ruff.webp'), rx, ry, rw, rh, rdx - 10, rdy - 70, rdw, rdh); }
    }
    ctx.drawImage(this.d(`cast-resident/${this.resident}.webp`), sx, sy, sw, sh, dx, dy, dw, dh);
    if (r.anger) {
      const tails = this.resMotion.tails; const size = tails[0][1][2];
      const [, [, ty]] = tails[tails.length - 1];
      ctx.drawImage(this.d('resident-part/motion.webp'), size * (Math.floor(t * 6) % 3), ty + size, size, size, 40, -240, 40, 40);
    }
    ctx.restore();
  }
  paintGuest(ctx, t) {
    const f = Math.min(this.cells.length - 1, Math.max(0, Math.floor(t * FILM.fps)));
    const geo = this.byFrame.get(f);
    const cell = this.cells[f]; const x = this.steps[f]; const y = FILM.origin[1] + this.flows[f] / 40;
    const [sx, sy, sw, sh] = this.coat.rects[cell];
    const [dx, dy, dw, dh] = geo.dest;
    ctx.save();
    ctx.globalAlpha = 0.16; ctx.fillStyle = '#000'; ctx.beginPath(); ctx.ellipse(x, FILM.origin[1] - 4, 90, 12, 0, 0, Math.PI * 2); ctx.fill(); ctx.globalAlpha = 1;
    ctx.drawImage(this.d(`cast-guest/${this.guest}/coat.webp`), sx, sy, sw, sh, x + dx, y + dy, dw, dh);
    const keys = this.docs[`cast-guest/${this.guest}/coat-keys.webp`];
    if (keys) ctx.drawImage(keys, sx, sy, sw, sh, x + dx, y + dy, dw, dh);
    // The head, turned toward the viewer by the clip's yaw, with its eyes and a blink.
    const [hx, hy, hs] = geo.head; const cx = x + hx; const cy = y + hy;
    const view = this.motion.views.reduce((b, v) => (Math.abs(v[0] - geo.yaw) < Math.abs(b[0] - geo.yaw) ? v : b));
    const [, vx, vy, vw, vh] = view;
    ctx.drawImage(this.d(`cast-guest/${this.guest}/face.webp`), vx, vy, vw, vh, cx - hs / 2, cy - hs * 0.62, hs, hs);
    const turn = view[0] / 45;
    const es = this.face.eyeStates[geo.eye] ?? this.face.eyeStates[0];
    const blink = (t > 1.9 && t < 1.98) || (t > 3.0 && t < 3.08);
    const eyes = turn > 0.3 ? [-1, 1].map((e) => -(e * 10 + 8 * (1 - turn))) : [-14];
    for (const ex of eyes) {
      // The base lids are the black guest's; other coats close their own eyes.
      if (blink && this.guest === 'black') { const [lx, ly, lw, lh] = this.motion.lids[3]; ctx.drawImage(this.d('guest-part/lids.webp'), lx, ly, lw, lh, cx + ex - 7, cy - 9, 14, 12); continue; }
      const e = blink ? this.face.eyeStates[3] : es;
      ctx.drawImage(this.d(`cast-guest/${this.guest}/eyes.webp`), e[1], e[2], e[3], e[4], cx + ex - 8, cy - 3 - 6, 16, 12);
    }
    if (this.band || this.headphones) this.paintGear(ctx, cx, cy + 18, -view[0]);
    ctx.globalCompositeOperation = 'source-atop'; ctx.globalAlpha = 0.35;
    ctx.drawImage(this.d('guest-part/lighting.webp'), x + dx, y + dy, dw, dh);
    ctx.restore();
  }
  paintGear(ctx, cx, cy, deg) {
    const i = nearestAngle(deg); const g = this.gear;
    const cellOf = (part, top = g.parts[part].top) => { const p = g.parts[part]; return [(i % g.cols) * p.sw, (top + Math.floor(i / g.cols)) * p.sh, p.sw, p.sh, p]; };
    const img = this.d('accessories/gear.webp');
    if (this.band) { const [sx, sy, sw, sh, p] = cellOf('band', 0); ctx.drawImage(this.band.canvas, sx, sy, sw, sh, cx + p.x, cy + p.y, p.w, p.h); }
    if (this.band) { const [sx, sy, sw, sh, p] = cellOf('bell'); ctx.drawImage(img, sx, sy, sw, sh, cx + p.x, cy + p.y, p.w, p.h); }
    if (this.headphones) for (const part of ['back', 'headset']) { const [sx, sy, sw, sh, p] = cellOf(part); ctx.drawImage(img, sx, sy, sw, sh, cx + p.x, cy - 40 + p.y, p.w, p.h); }
  }
  // The guest in the seat, settling through the seat warp (its offsets fade over 0.6 s).
  paintSeat(ctx, t) {
    const [ox, oy] = FILM.origin; const img = this.d(`seats/${this.guest}.webp`);
    const region = this.seats.regions[t > 4.6 ? 1 : 0];
    const [sx, sy, sw, sh, dx, dy] = region; const dw = sw / 0.5; const dh = sh / 0.5;
    const k = Math.min(1, Math.max(0, (t - FILM.seatAt) / 0.6)); const fade = (1 - k) * (1 - k);
    if (this.shadow) { ctx.globalAlpha = 0.14; ctx.drawImage(this.shadow, ox + dx, oy - 18, dw, 30); ctx.globalAlpha = 1; }
    const { cols, rows, offsets } = this.warp;
    const cw = sw / (cols - 1); const ch = sh / (rows - 1);
    for (let j = 0; j < rows - 1; j += 1) {
      for (let i = 0; i < cols - 1; i += 1) {
        const o = [offsets[j * cols + i], offsets[j * cols + i + 1], offsets[(j + 1) * cols + i], offsets[(j + 1) * cols + i + 1]];
        const mx = (o[0][0] + o[1][0] + o[2][0] + o[3][0]) / 4 * fade; const my = (o[0][1] + o[1][1] + o[2][1] + o[3][1]) / 4 * fade;
        // A hair of overlap hides the seams between the cells.
        ctx.drawImage(img, sx + i * cw, sy + j * ch, cw, ch, ox + dx + i * cw / 0.5 + mx, oy + dy + j * ch / 0.5 + my, cw / 0.5 + 0.6, ch / 0.5 + 0.6);
      }
    }
    if (t > 4.6) {
      const [px, py, pw, ph, pdx, pdy] = this.seats.patches[this.guest][0];
      ctx.drawImage(this.d('seats/tucked.webp'), px, py, pw, ph, ox + pdx, oy + pdy, pw / 0.5, ph / 0.5);
    }
  }
}

// ----- the director -----
// host: { now() ms, nowUs() µs, timers {setTimeout, clearTimeout}, stage {begin(id), end(id), onSettled()} or null,
//   prepare(from, to, isCancelled) -> Promise<film {paint(t), release(), warm?}>, show(record), play(film, startAt),
//   stop(), yowl(), deepSleep(), log(text) }.
export class HandoverDirector {
  constructor(host) {
    this.host = host; this.state = 'idle'; this.film = null; this.job = null; this.lastStageId = 0; this.coalesce = null;
    this.films = 0;
  }
  isActive() { return this.state === 'pending' || this.state === 'playing' || this.coalesce !== null; }
  // A change of cat: true when the director took it (a film plays or will), false when the caller
  // shows the cat at once.
  transition(next, previous, eligible) {
    if (this.isActive()) {
      // Quick changes make one film: the one under way goes, the cat that showed stays, and 140 ms
      // after the newest change a film runs from it to the newest target.
      const from = this.job?.from ?? this.coalesce?.from ?? previous;
      this.release('coalesced', { show: false });
      const h = this.host;
      if (this.coalesce) h.timers.clearTimeout(this.coalesce.timer);
      this.coalesce = { from, to: next, timer: h.timers.setTimeout(() => {
        const c = this.coalesce; this.coalesce = null;
        if (c.from?.id === c.to?.id || !eligible(c.from, c.to)) { h.show(c.to); return; }
        this.begin(c.from, c.to);
      }, FILM.coalesceMs) };
      return true;
    }
    if (!eligible(previous, next)) return false;
    this.begin(previous, next);
    return true;
  }
  begin(from, to) {
    const h = this.host;
    const job = { from, to, cancelled: false, stageId: 0, stageBegun: false, startedAt: h.now() };
    this.job = job; this.state = 'pending';
    job.timeout = h.timers.setTimeout(() => {
      if (this.job !== job || this.state !== 'pending') return;
      h.log(`[Pimbrel] CastHandover prepare timed out after ${Math.round(h.now() - job.startedAt)}ms`);
      this.fail(job);
    }, FILM.prepareTimeoutMs);
    (async () => {
      let film = null;
      try {
        film = await h.prepare(from, to, () => job.cancelled);
        if (job.cancelled) throw new Error('Handover preparation cancelled');
        job.film = film;
        const id = nextStageId(this.lastStageId, h.nowUs());
        this.lastStageId = id; job.stageId = id;
        let geometry = null;
        if (h.stage) {
          job.stageBegun = true;
          job.stageBegin = Promise.resolve().then(() => h.stage.begin(id)).catch(() => null);
          geometry = await job.stageBegin;
        }
        if (job.cancelled) throw new Error('Handover preparation cancelled');
        const widened = validGeometry(geometry) && geometry.width > geometry.baseWidth + 2;
        h.timers.clearTimeout(job.timeout);
        this.play(job, widened ? 0 : FILM.narrowStart);
      } catch (e) {
        if (film && job.film !== film) { try { film.release(); } catch { /* already gone */ } }
        if (job.cancelled || this.job !== job) { this.settleStage(job); return; }
        if (!/cancelled/.test(String(e?.message))) h.log(`[Pimbrel] CastHandover failed: ${e?.message ?? e}`);
        this.fail(job);
      }
    })();
  }
  play(job, startAt) {
    const h = this.host;
    this.state = 'playing'; this.films += 1;
    job.startAt = startAt; job.t0 = h.now() - startAt * 1000; job.yowled = startAt > FILM.yowlAt;
    h.play(job.film, startAt);
  }
  // Called every engine frame while playing: the film time, or null when no film plays.
  tick() {
    const job = this.job;
    if (this.state !== 'playing' || !job) return null;
    const h = this.host;
    const t = (h.now() - job.t0) / 1000;
    if (!job.yowled && t >= FILM.yowlAt) { job.yowled = true; h.yowl(); }
    if (t >= FILM.duration) { this.finish(job, 'ended'); return null; }
    return t;
  }
  finish(job, state) {
    const h = this.host;
    this.releaseFilm(job);
    this.endStage(job);
    this.job = null; this.state = state;
    h.show(job.to);
    if (state === 'ended') h.timers.setTimeout(() => h.deepSleep(), FILM.settleMs);
  }
  fail(job) {
    job.cancelled = true;
    this.host.timers.clearTimeout(job.timeout);
    this.finish(job, 'failed');
  }
  // Drag, peek, tail picker, treats, fishing, the cafe, a hidden page: the target shows at once.
  cancel() {
    if (this.coalesce) { const c = this.coalesce; this.host.timers.clearTimeout(c.timer); this.coalesce = null; this.host.show(c.to); return true; }
    return this.release('cancelled', { show: true });
  }
  // The native side ended the stage: no end is sent back, the film goes.
  onStageCancelled(stageId) {
    const job = this.job;
    if (!job || Number(stageId) !== job.stageId) return false;
    job.stageBegun = false;
    this.host.stage?.onSettled?.();
    return this.release('cancelled', { show: true });
  }
  release(state, { show }) {
    const job = this.job;
    if (!job) return false;
    job.cancelled = true;
    this.host.timers.clearTimeout(job.timeout);
    this.releaseFilm(job);
    this.endStage(job);
    this.job = null; this.state = state === 'coalesced' ? 'idle' : 'ended';
    if (show) this.host.show(job.to);
    return true;
  }
  releaseFilm(job) {
    if (!job.film) return;
    const film = job.film; job.film = null;
    this.host.stop();
    try { film.release(); } catch { /* already gone */ }
  }
  endStage(job) {
    if (!job.stageBegun) return;
    job.stageBegun = false;
    const s = this.host.stage;
    // After the begin's answer: an end that overtook its begin would leave the window wide.
    Promise.resolve(job.stageBegin).then(() => s.end(job.stageId)).catch(() => {}).finally(() => s.onSettled?.());
  }
  // A stage begun after the job was dropped is ended as soon as its answer came.
  settleStage(job) { this.endStage(job); }
  // The engine shows another cat at once: the film goes and nothing is shown for it.
  drop() {
    if (this.coalesce) { this.host.timers.clearTimeout(this.coalesce.timer); this.coalesce = null; }
    this.release('cancelled', { show: false });
  }
}
function validGeometry(g) {
  if (!g || typeof g !== 'object') return false;
  const v = ['baseWidth', 'baseHeight', 'width', 'height', 'offsetX', 'offsetY'].map((k) => Number(g[k]));
  return v.every(Number.isFinite) && v[0] > 0 && v[1] > 0 && v[2] > 0 && v[3] > 0;
}

// The film's preparation for the engine: the atlases of both breeds from the cache, the painter,
// and the warm-up in slices of at most `sliceMs` (a frame between slices). Resolves to a film
// whose release gives the atlases back.
export async function prepareFilm({ cache, from, to, collar = null, headphones = false, isCancelled, makeCanvas, nextFrame, clock, sliceMs = 3, stats = null }) {
  const paths = filmPaths(from.id, to.id, { gear: Boolean(bandTint(collar)) || headphones });
  const { docs } = await cache.acquire(paths);
  let released = false;
  const release = () => { if (!released) { released = true; cache.release(paths); } };
  try {
    if (isCancelled()) throw new Error('Handover preparation cancelled');
    const painter = new FilmPainter(docs, { resident: from.id, guest: to.id, collar, headphones, makeCanvas });
    const tasks = painter.warmTasks();
    while (tasks.length) {
      const t0 = clock();
      while (tasks.length && clock() - t0 < sliceMs) tasks.shift()();
      if (stats) stats.longestSliceMs = Math.max(stats.longestSliceMs ?? 0, clock() - t0);
      if (isCancelled()) throw new Error('Handover preparation cancelled');
      if (tasks.length) await nextFrame();
    }
    return { painter, release, paths };
  } catch (e) {
    release();
    throw e;
  }
}
