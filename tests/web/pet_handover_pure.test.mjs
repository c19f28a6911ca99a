// The hand-over film without a page: the director on a fake clock against a recording stage (the
// widened and the narrow window, coalescing quick changes, cats that never get a film, the
// preparation time-out, drag and native cancels, stage ids under a clock that repeats, atlas
// reference counts back at 0), and the generated atlas set (every path made, the documents
// decoding, the regions inside their sheets, the same bytes on every run).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../../web');
const atlas = await import(path.join(web, 'src/cat3d/handoverAtlas.js'));
const film = await import(path.join(web, 'src/cat3d/handoverFilm.js'));
const { FILM } = await import(path.join(web, 'src/cat3d/handoverStory.js'));
const { handoverFiles, sha256 } = await import(path.join(web, 'render-handover.mjs'));
const { parseWav } = await import(path.join(web, 'src/pet/sound.js'));

const files = await handoverFiles();
const cat = (id, builtin = true) => ({ id, builtin });

// Timers and a clock that move only when the test says.
class FakeTime {
  constructor() { this.t = 0; this.queue = []; this.seq = 0; }
  setTimeout(fn, ms) { const id = ++this.seq; this.queue.push({ id, at: this.t + ms, fn }); return id; }
  clearTimeout(id) { this.queue = this.queue.filter((q) => q.id !== id); }
  async advance(ms) {
    const end = this.t + ms;
    for (;;) {
      await flush();
      this.queue.sort((a, b) => a.at - b.at || a.id - b.id);
      const next = this.queue[0];
      if (!next || next.at > end) break;
      this.queue.shift(); this.t = next.at; next.fn();
    }
    this.t = end;
    await flush();
  }
}
const flush = async () => { for (let i = 0; i < 20; i += 1) await Promise.resolve(); };

// A director over a recording stage and host. `answer` is what begin answers; `prepare` may be
// replaced (a preparation that never ends).
function rig({ answer = { baseWidth: 420, baseHeight: 440, width: 890, height: 440, offsetX: 0, offsetY: 0 }, usClock = null, prepare = null, prepMs = 0 } = {}) {
  const time = new FakeTime();
  const log = [];
  const cache = new atlas.AtlasCache(async (p) => ({ path: p }));
  const stage = {
    begin: async (id) => { log.push(['begin', id]); return answer; },
    end: async (id) => { log.push(['end', id]); },
    onSettled: () => log.push(['settled']),
  };
  const host = {
    now: () => time.t, nowUs: usClock ?? (() => time.t * 1000), timers: time, stage,
    prepare: prepare ?? (async (from, to, isCancelled) => {
      const paths = [from.id, to.id];
      await cache.acquire(paths);
      if (prepMs) await new Promise((ok) => time.setTimeout(ok, prepMs));
      if (isCancelled()) { cache.release(paths); throw new Error('Handover preparation cancelled'); }
      return { from: from.id, to: to.id, release: () => cache.release(paths) };
    }),
    show: (r) => log.push(['show', r.id]),
    play: (f, startAt) => log.push(['play', `${f.from}>${f.to}`, startAt]),
    stop: () => log.push(['stop']),
    yowl: () => log.push(['yowl', time.t]),
    deepSleep: () => log.push(['deep-sleep']),
    log: (text) => log.push(['log', text]),
  };
  const d = new film.HandoverDirector(host);
  const go = (next, prev) => d.transition(cat(next), cat(prev), (a, b) => film.filmEligible(a, b));
  return { time, log, cache, d, go, kinds: () => log.map((e) => e[0]) };
}

test('eligibility, stage ids, frame rates and the canvas scale', () => {
  const rows = [
    [cat('black'), cat('ragdoll'), undefined, true],
    [cat('black'), cat('black'), undefined, false],
    [cat('black'), cat('custom-1', false), undefined, false],
    [cat('black'), cat('rarov'), undefined, false],
    [{ id: 'siamese', builtin: false }, cat('tuxedo'), undefined, false],
    [cat('calico'), cat('orange-tabby'), { azimuth: 1.9, elevation: 26.4 }, true],
    [cat('calico'), cat('orange-tabby'), { azimuth: 2.1, elevation: 24.5 }, false],
    [cat('calico'), cat('orange-tabby'), { azimuth: 0, elevation: 22.4 }, false],
  ];
  for (const [a, b, view, want] of rows) assert.equal(film.filmEligible(a, b, view), want, `${a.id} -> ${b.id} ${JSON.stringify(view)}`);
  let id = 0; const seen = [];
  for (const us of [5e15, 5e15, 5e15, 4e15, 5e15 + 10]) { id = film.nextStageId(id, us); seen.push(id); }
  assert.deepEqual(seen, [5e15, 5e15 + 1, 5e15 + 2, 5e15 + 3, 5e15 + 10]);
  assert.deepEqual([{ fpsCap: 60 }, { fpsCap: 30 }, { fpsCap: 0, gameActive: true }, { fpsCap: 60, gameActive: true }].map(film.filmFps), [50, 30, 30, 50]);
  assert.deepEqual([100, 768, 1200, 4000, NaN].map(film.filmScale), [0.5, 0.5, 1200 / 1536, 1, 0.5]);
});

test('a widened window plays the whole film; a narrow one starts at 0.36 s; the yowl at 0.72 s; the stage ends after 5 s', async () => {
  for (const [answer, startAt] of [[undefined, 0], [{ baseWidth: 420, baseHeight: 440, width: 422, height: 440, offsetX: 0, offsetY: 0 }, FILM.narrowStart], [null, FILM.narrowStart]]) {
    const r = rig(answer === undefined ? {} : { answer });
    assert.equal(r.go('ragdoll', 'black'), true);
    await r.time.advance(0);
    assert.deepEqual(r.log.filter((e) => e[0] === 'play'), [['play', 'black>ragdoll', startAt]]);
    assert.equal(r.d.state, 'playing');
    const started = r.time.t;
    for (let i = 0; i < 300 && r.d.tick() !== null; i += 1) await r.time.advance(20);
    const yowl = r.log.find((e) => e[0] === 'yowl');
    assert.ok(yowl && Math.abs((yowl[1] - started) / 1000 + startAt - FILM.yowlAt) < 0.021, `yowl at ${JSON.stringify(yowl)}`);
    assert.ok(Math.abs((r.time.t - started) / 1000 - (FILM.duration - startAt)) < 0.021);
    await r.time.advance(0);
    assert.deepEqual(r.kinds().filter((k) => ['begin', 'stop', 'end', 'settled', 'show'].includes(k)), ['begin', 'stop', 'show', 'end', 'settled']);
    assert.equal(r.log.filter((e) => e[0] === 'yowl').length, 1);
    assert.equal(r.d.state, 'ended');
    await r.time.advance(FILM.settleMs);
    assert.equal(r.log.at(-1)[0], 'deep-sleep');
    assert.equal(r.cache.refCount(), 0);
  }
});

test('three changes within 100 ms play one film, from the first cat to the last; a change back to the shown cat plays none', async () => {
  // Loading and warming the atlases takes its time (here 200 ms).
  const r = rig({ prepMs: 200 });
  r.go('ragdoll', 'black'); await r.time.advance(40);
  r.go('siamese', 'ragdoll'); await r.time.advance(40);
  r.go('tuxedo', 'siamese'); await r.time.advance(20);
  assert.equal(r.log.filter((e) => e[0] === 'play').length, 0, 'nothing plays before the 140 ms');
  await r.time.advance(FILM.coalesceMs + 200);
  assert.deepEqual(r.log.filter((e) => e[0] === 'play').map((e) => e[1]), ['black>tuxedo']);
  assert.ok(!r.log.some((e) => e[0] === 'show'), 'no cat is shown in between');
  for (let i = 0; i < 300 && r.d.tick() !== null; i += 1) await r.time.advance(20);
  await r.time.advance(0);
  assert.deepEqual(r.log.filter((e) => e[0] === 'show'), [['show', 'tuxedo']]);
  assert.equal(r.cache.refCount(), 0);

  const back = rig({ prepMs: 200 });
  back.go('ragdoll', 'black'); await back.time.advance(30);
  back.go('black', 'ragdoll'); await back.time.advance(FILM.coalesceMs + 10);
  assert.deepEqual(back.log.filter((e) => ['play', 'show'].includes(e[0])), [['show', 'black']]);
});

test('"black" to a custom cat or to rarov gives no film and no stage', async () => {
  const r = rig();
  assert.equal(r.d.transition(cat('custom-7', false), cat('black'), (a, b) => film.filmEligible(a, b)), false);
  assert.equal(r.d.transition(cat('rarov'), cat('black'), (a, b) => film.filmEligible(a, b)), false);
  await r.time.advance(1000);
  assert.deepEqual(r.log, []);
  assert.equal(r.d.isActive(), false);
});

test('a preparation that does not end in 15 s fails, shows the new cat, and gives its atlases back when it does end', async () => {
  let finish;
  const cache = new atlas.AtlasCache(async (p) => ({ path: p }));
  const r = rig({ prepare: async (from, to) => {
    await cache.acquire([from.id, to.id]);
    await new Promise((ok) => { finish = ok; });
    return { release: () => cache.release([from.id, to.id]) };
  } });
  r.go('calico', 'orange-tabby');
  await r.time.advance(FILM.prepareTimeoutMs - 1);
  assert.equal(r.d.state, 'pending');
  await r.time.advance(1);
  assert.equal(r.d.state, 'failed');
  assert.deepEqual(r.log.filter((e) => e[0] !== 'log'), [['show', 'calico']]);
  assert.ok(r.log.some((e) => e[0] === 'log' && /^\[Pimbrel\] CastHandover prepare timed out after 15000ms$/.test(e[1])), JSON.stringify(r.log));
  assert.equal(cache.refCount(), 2);
  finish();
  await r.time.advance(0);
  assert.equal(cache.refCount(), 0);
  assert.ok(!r.log.some((e) => e[0] === 'begin' || e[0] === 'play'));
});

test('a drag cancels, a native stage cancel ends the film without an end of its own, a cancel while preparing releases everything', async () => {
  const drag = rig();
  drag.go('ragdoll', 'black'); await drag.time.advance(0);
  await drag.time.advance(1000); drag.d.tick();
  assert.equal(drag.d.cancel(), true);
  await drag.time.advance(0);
  assert.deepEqual(drag.kinds().filter((k) => k !== 'yowl'), ['begin', 'play', 'stop', 'show', 'end', 'settled']);
  assert.equal(drag.cache.refCount(), 0);

  const native = rig();
  native.go('ragdoll', 'black'); await native.time.advance(0);
  const id = native.log.find((e) => e[0] === 'begin')[1];
  assert.equal(native.d.onStageCancelled(id + 1), false, 'another stage is not ours');
  assert.equal(native.d.onStageCancelled(id), true);
  await native.time.advance(0);
  assert.deepEqual(native.kinds(), ['begin', 'play', 'settled', 'stop', 'show']);
  assert.equal(native.cache.refCount(), 0);

  let release;
  const slow = rig({ prepare: async (from, to, isCancelled) => {
    await slow.cache.acquire(['a', 'b']);
    await new Promise((ok) => { release = ok; });
    if (isCancelled()) { slow.cache.release(['a', 'b']); throw new Error('Handover preparation cancelled'); }
    return { release: () => slow.cache.release(['a', 'b']) };
  } });
  slow.go('ragdoll', 'black'); await slow.time.advance(10);
  slow.d.cancel(); release(); await slow.time.advance(0);
  assert.deepEqual(slow.kinds(), ['show']);
  assert.equal(slow.cache.refCount(), 0);
});

test('stage ids strictly increase from film to film under a clock that repeats', async () => {
  const r = rig({ usClock: () => 1.7e15 });
  for (const [next, prev] of [['ragdoll', 'black'], ['black', 'ragdoll'], ['siamese', 'black']]) {
    r.go(next, prev); await r.time.advance(0);
    r.d.cancel(); await r.time.advance(0);
  }
  const ids = r.log.filter((e) => e[0] === 'begin').map((e) => e[1]);
  assert.deepEqual(ids, [1.7e15, 1.7e15 + 1, 1.7e15 + 2]);
});

test('the atlas cache counts films per sheet, forgets a sheet no film holds and gives back what a failed load took', async () => {
  const closed = [];
  const cache = new atlas.AtlasCache(async (p) => { if (p === 'bad') throw new Error('Failed to load handover image: bad'); return { width: 2, height: 3, close: () => closed.push(p) }; });
  await cache.acquire(['a', 'b']);
  await cache.acquire(['b', 'c']);
  assert.equal(cache.refCount(), 4);
  assert.equal(cache.bytes(), 3 * 24);
  cache.release(['a', 'b']);
  assert.deepEqual(closed, ['a']);
  await assert.rejects(cache.acquire(['c', 'bad']), /Failed to load handover image: bad/);
  assert.equal(cache.refCount(), 2);
  cache.release(['b', 'c']);
  assert.equal(cache.refCount(), 0);
  assert.deepEqual(closed.sort(), ['a', 'b', 'c']);
});

test('strokes, pose lists and 16-bit offsets decode to what was encoded; malformed ones are refused', () => {
  const stroke = [[0, 0], [5, -3], [70, 2], [-1200, 40], [-1200, -1290], [3, 3]];
  assert.deepEqual(atlas.decodeStroke(atlas.encodeStroke(stroke)), stroke);
  assert.match(atlas.encodeStroke(stroke), /^[!-~]+$/);
  for (const bad of ['!', '!A', 'A', '\u007f@']) assert.throws(() => atlas.decodeStroke(bad), SyntaxError, bad);
  assert.deepEqual(atlas.decodePoses(atlas.encodePoses([0, 1, 21, 255])), [0, 1, 21, 255]);
  assert.deepEqual(atlas.decodeInt16(atlas.encodeInt16([-32768, -1, 0, 1, 32767])), [-32768, -1, 0, 1, 32767]);
  assert.throws(() => atlas.decodeWarp({ cols: 12, rows: 10, delta: '' }), /warp grid/);
});

// A lossless WebP's size, from its header.
function webpSize(b) {
  assert.equal(b.toString('latin1', 0, 4), 'RIFF'); assert.equal(b.toString('latin1', 8, 12), 'WEBP');
  assert.equal(b.toString('latin1', 12, 16), 'VP8L', 'lossless');
  assert.equal(b[20], 0x2f);
  const bits = b.readUInt32LE(21);
  return [(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1];
}

test('the atlas set: every path made, the documents parse and decode, every region inside its sheet, the yowl a WAV', () => {
  const D = atlas.HANDOVER_DIR;
  const got = (p) => { const b = files.get(D + p); assert.ok(b, `missing ${p}`); return b; };
  const doc = (p) => JSON.parse(got(p).toString('utf8'));
  const size = (p) => webpSize(got(p));
  const inside = (p, rects) => { const [w, h] = size(p); for (const [x, y, rw, rh] of rects) assert.ok(x >= 0 && y >= 0 && rw > 0 && rh > 0 && x + rw <= w && y + rh <= h, `${p}: ${[x, y, rw, rh]} outside ${w} x ${h}`); };
  for (const p of atlas.atlasPaths()) { if (p.endsWith('.json')) doc(p); else size(p); }
  const seats = doc('seats/layout.json');
  for (const b of atlas.FILM_BREEDS) inside(`seats/${b}.webp`, seats.regions);
  inside('seats/tucked.webp', Object.values(seats.patches).flat());
  const gear = doc('accessories/layout.json');
  assert.deepEqual(gear.angles, atlas.GEAR_ANGLES);
  const [gw, gh] = size('accessories/gear.webp');
  for (const p of Object.values(gear.parts)) assert.ok(gw >= p.sw * gear.cols && gh >= (p.top + Math.ceil(17 / gear.cols)) * p.sh);
  const motion = doc('guest-part/motion.json');
  for (const s of motion.strokes) assert.ok(atlas.decodeStroke(s).length > 3);
  for (const clip of atlas.GUEST_CLIPS) assert.ok(motion.geometry[clip]?.length > 0, clip);
  const frames = Object.values(motion.geometry).flat().map((f) => f.frame).sort((a, b) => a - b);
  assert.deepEqual(frames, Array.from({ length: FILM.duration * FILM.fps }, (_, i) => i));
  for (const b of atlas.FILM_BREEDS) {
    const coat = doc(`cast-guest/${b}/coat.json`);
    const poses = atlas.decodePoses(coat.poses);
    assert.equal(poses.length, FILM.duration * FILM.fps);
    assert.ok(poses.every((c) => c < coat.rects.length));
    inside(`cast-guest/${b}/coat.webp`, coat.rects);
    if (atlas.KEYED_BREEDS.includes(b)) assert.deepEqual(size(`cast-guest/${b}/coat-keys.webp`), size(`cast-guest/${b}/coat.webp`));
    else assert.equal(files.has(`${D}cast-guest/${b}/coat-keys.webp`), false);
    const face = doc(`cast-guest/${b}/face.json`);
    assert.equal(face.eyeStates.length, 6);
    inside(`cast-guest/${b}/eyes.webp`, face.eyeStates.map((e) => e.slice(1, 5)));
    assert.deepEqual(size(`cast-guest/${b}/face.webp`), face.texture);
  }
  const warp = atlas.decodeWarp(doc('cast-guest/seat-warp.json'));
  assert.equal(warp.offsets.length, 12 * 11);
  const poses = doc('cast-resident/poses.json');
  assert.equal(poses.times.length, 14); assert.equal(poses.times[0], 0.728);
  for (const b of atlas.FILM_BREEDS) {
    assert.equal(poses.cast[b].regions.length, 47);
    inside(`cast-resident/${b}.webp`, poses.cast[b].regions);
    assert.equal(poses.coverageEdits[b] === '', b === 'ragdoll');
  }
  const ruff = doc('cast-resident/ruff.json');
  assert.equal(ruff.regions.length, 40);
  inside('cast-resident/ruff.webp', ruff.regions);
  for (const b of atlas.FILM_BREEDS) { assert.equal(ruff.cast[b].length, 14); assert.ok(ruff.cast[b].every((c) => c === -1 || (c >= 0 && c < 40))); }
  const res = doc('resident-part/motion.json');
  assert.deepEqual([res.start.length, res.poses.length, res.tails.length], [13, 13, 21]);
  inside('resident-part/motion.webp', res.tails.map((t) => t[1]));
  const yowl = parseWav(files.get(`media/sfx/${atlas.HANDOVER_YOWL}.wav`).buffer.slice(0));
  assert.ok(yowl && yowl.data.length > 0.8 * 44100 && yowl.data.some((v) => Math.abs(v) > 0.5));
});

test('the generator makes the committed bytes, twice the same', async () => {
  const committed = JSON.parse(fs.readFileSync(path.join(web, 'src/cat3d/handover-assets.json'), 'utf8'));
  const again = await handoverFiles();
  assert.deepEqual([...files.keys()].sort(), Object.keys(committed).sort());
  for (const [name, bytes] of files) {
    assert.equal(sha256(bytes), committed[name], `${name} differs from its committed hash`);
    assert.ok(bytes.equals(again.get(name)), `${name} differs between two runs`);
  }
});
