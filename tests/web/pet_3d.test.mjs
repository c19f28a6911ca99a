// The pet page drawing the cat in 3D, in chromium with WebGL 2 on SwiftShader: the renderer
// choice, the switch between the engines without an empty frame, the fallback to 2D when WebGL is
// missing or lost, keys that sink, the snapshot's size and the cat's pixels.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PetHarness, SETTINGS } from './pet_harness.mjs';
import { GPU_3D_ARGS } from './lib.mjs';

const h = new PetHarness();
before(async () => { await h.start({ args: GPU_3D_ARGS }); });
after(async () => { await h.stop(); });

const S3D = { ...SETTINGS, renderMode: '3d' };
const state = (page) => page.evaluate(() => {
  const p = globalThis.__petPage; const c3 = document.getElementById('pet-canvas-3d');
  return { renderer: p.renderers.active, engine3d: Boolean(p.renderers.engine3d), failed3D: p.failed3D, shown3d: c3?.style.visibility === 'visible',
    canvas2d: [p.canvas.width, p.canvas.height], debug: p.renderers.engine3d?.getDebugState3D() ?? null };
});
const until3D = (page) => page.waitForFunction(() => {
  const c3 = document.getElementById('pet-canvas-3d');
  return globalThis.__petPage?.renderers.active === '3d' && c3?.style.visibility === 'visible';
}, null, { timeout: 30000 });
// Counts the animation frames in which neither canvas shows a cat; read with window.__empty().
const watchEmptyFrames = (page) => page.evaluate(() => {
  let empty = 0; let frames = 0;
  const check = () => {
    const p = globalThis.__petPage; const c3 = document.getElementById('pet-canvas-3d');
    const shows2d = p.canvas.width > 1 && p.canvas.style.visibility !== 'hidden' && (p.engine2d?.frames ?? 0) > 0;
    const shows3d = c3?.style.visibility === 'visible' && (p.renderers.engine3d?.frames ?? 0) > 0;
    frames += 1; if (!shows2d && !shows3d) empty += 1;
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
  window.__empty = () => ({ empty, frames });
});

// The cat's pixels: opaque pixels inside the box (fractions of the window), few outside it.
const catBox = async (page) => {
  const png = await page.screenshot({ omitBackground: true });
  return page.evaluate(async (b64) => {
    const img = new Image(); img.src = `data:image/png;base64,${b64}`; await img.decode();
    const c = document.createElement('canvas'); c.width = img.width; c.height = img.height;
    const ctx = c.getContext('2d'); ctx.drawImage(img, 0, 0);
    const d = ctx.getImageData(0, 0, c.width, c.height).data;
    let x0 = c.width; let y0 = c.height; let x1 = -1; let y1 = -1; let n = 0;
    for (let y = 0; y < c.height; y += 2) for (let x = 0; x < c.width; x += 2) {
      if (d[(y * c.width + x) * 4 + 3] > 200) { n += 1; x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y); }
    }
    const at = (fx, fy) => { const i = (Math.round(fy * c.height) * c.width + Math.round(fx * c.width)) * 4; return [d[i], d[i + 1], d[i + 2], d[i + 3]]; };
    return { n, box: [x0 / c.width, y0 / c.height, x1 / c.width, y1 / c.height], at: Object.fromEntries([['face', at(0.5, 0.3)], ['chest', at(0.5, 0.5)],
      ['leftFlank', at(0.29, 0.53)], ['rightFlank', at(0.71, 0.53)], ['leftHead', at(0.37, 0.22)], ['rightHead', at(0.63, 0.22)],
      ['corner', at(0.02, 0.02)]]) };
  }, png.toString('base64'));
};
// On the paused clock: runs it in steps until the page says `cond` (the 3D engine's shader
// compile polls on timers).
async function pump(pet, cond, steps = 200) {
  for (let i = 0; i < steps; i += 1) {
    if (await pet.page.evaluate(cond)) return;
    await pet.run(50);
  }
  throw new Error(`never: ${cond}`);
}
const shown3D = () => globalThis.__petPage.renderers.active === '3d' && document.getElementById('pet-canvas-3d')?.style.visibility === 'visible';
const bright = (rgb) => (rgb[0] + rgb[1] + rgb[2]) / 3;
// Until the 3D engine shows this cat's look and has drawn a few frames with it (on the paused clock).
const drawnAs = (pet, cat) => pump(pet, `(() => {
  const d = globalThis.__petPage?.renderers.engine3d?.getDebugState3D();
  return d?.cat === ${JSON.stringify(cat)} && d.lookFrames >= 3 && document.getElementById('pet-canvas-3d')?.style.visibility === 'visible';
})()`);

test('render mode "3d" draws the lit cat through WebGL 2 after the 2D cat, and logs the init line', async () => {
  const pet = await h.open({ settings: S3D });
  await until3D(pet.page);
  const st = await state(pet.page);
  assert.equal(st.debug.api, 'webgl2');
  assert.match(st.debug.glRenderer, /SwiftShader/);
  assert.deepEqual(st.canvas2d, [1, 1], 'the 2D canvas is emptied once 3D shows');
  const init = pet.logs.find((l) => l.startsWith('[Pimbrel-3D] initialized:'));
  assert.match(init ?? '', /^\[Pimbrel-3D\] initialized: api=webgl2 aa=(true|false) rev=187 version=WebGL 2\.0.* renderer=.+$/);
  assert.deepEqual(pet.errors, []);
  await pet.close();
});

test('pixels: the cat inside its box, the tuxedo bib, the calico patch on the viewer\'s left, black without markings', async () => {
  // On the paused clock the cat holds one pose: no vignette or glance moves a patch under a sample.
  const pet = await h.open({ settings: { ...S3D, catBreed: 'tuxedo' }, clock: true });
  await drawnAs(pet, 'tuxedo');
  const tux = await catBox(pet.page);
  assert.ok(tux.n > 2000, `cat pixels: ${tux.n}`);
  const [x0, y0, x1, y1] = tux.box;
  assert.ok(x0 > 0.01 && y0 > 0.05 && x1 < 0.995 && y1 < 0.99, `inside the window with room around: ${tux.box}`);
  assert.equal(tux.at.corner[3], 0, 'the corner stays transparent');
  assert.ok(bright(tux.at.chest) > 200, `white bib: ${tux.at.chest}`);
  assert.ok(bright(tux.at.leftFlank) < 110, `dark flank: ${tux.at.leftFlank}`);
  await pet.play('zuno-settings', { ...S3D, catBreed: 'calico' });
  await drawnAs(pet, 'calico');
  const cal = await catBox(pet.page);
  const orange = (rgb) => rgb[0] > rgb[2] + 60 && rgb[0] > 150;
  assert.ok(orange(cal.at.leftFlank) && orange(cal.at.leftHead), `orange patches on the viewer's left: ${cal.at.leftFlank} ${cal.at.leftHead}`);
  assert.ok(!orange(cal.at.rightHead) && bright(cal.at.rightHead) < 90, `the dark patch on the right: ${cal.at.rightHead}`);
  assert.ok(bright(cal.at.chest) > 200, `white chest: ${cal.at.chest}`);
  await pet.play('zuno-settings', { ...S3D, catBreed: 'black' });
  await drawnAs(pet, 'black');
  const blk = await catBox(pet.page);
  for (const k of ['chest', 'leftFlank', 'rightFlank']) assert.ok(bright(blk.at[k]) < 60, `black ${k}: ${blk.at[k]}`);
  await pet.close();
});

test('switching 2D -> 3D -> 2D never shows an empty frame', async () => {
  const pet = await h.open({ settings: { ...SETTINGS, renderMode: '2d' } });
  await watchEmptyFrames(pet.page);
  await pet.play('zuno-settings', S3D);
  await until3D(pet.page);
  await pet.page.waitForTimeout(200);
  await pet.play('zuno-settings', { ...SETTINGS, renderMode: '2d' });
  await pet.page.waitForFunction(() => globalThis.__petPage.renderers.active === '2d' && document.getElementById('pet-canvas-3d').style.visibility === 'hidden');
  await pet.page.waitForTimeout(200);
  const { empty, frames } = await pet.page.evaluate(() => window.__empty());
  assert.ok(frames >= 4, `frames watched: ${frames}`);
  assert.equal(empty, 0, `empty frames: ${empty} of ${frames}`);
  await pet.close();
});

test('GPU saving moves the 3D cat to a context without antialiasing and back, never showing an empty frame', async () => {
  // On the paused clock, a screenshot after every step: each shows the whole cat, and in every
  // animation frame exactly one 3D canvas shows, the engine's, with a frame drawn on it.
  const pet = await h.open({ settings: S3D, clock: true });
  await pump(pet, shown3D);
  const first = await state(pet.page);
  assert.equal(first.debug.antialias, true, 'an antialiased context to begin with');
  await pet.page.evaluate(() => {
    const w = { bad: [], frames: 0 };
    const check = () => {
      const e3 = globalThis.__petPage.renderers.engine3d;
      const shown = [...document.querySelectorAll('canvas.pet-canvas-3d')].filter((c) => c.style.visibility === 'visible');
      w.frames += 1;
      if (shown.length !== 1 || shown[0] !== e3.canvas || e3.canvas.id !== 'pet-canvas-3d' || globalThis.__petPage.renderers.canvas3d !== e3.canvas) w.bad.push(`frame ${w.frames}: ${shown.length} shown`);
      requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
    window.__watch = w;
  });
  const swapWatched = async (payload, aa) => {
    await pet.play('zuno-game-active', payload);
    const least = [];
    for (let i = 0; i < 80; i += 1) {
      await pet.run(50);
      least.push((await catBox(pet.page)).n);
      const d = (await state(pet.page)).debug;
      if (d.antialias === aa && d.swapping == null && i > 25) break;
    }
    return least;
  };
  const dropped = await swapWatched({ active: true, gameName: 'Game', needsAdmin: false, gpuEco: true }, false);
  const mid = await state(pet.page);
  assert.equal(mid.debug.antialias, false, 'no antialiasing while GPU saving');
  assert.equal(mid.debug.contextSwaps, 1);
  assert.ok(Math.min(...dropped) > 2000, `cat pixels at every step: ${dropped}`);
  assert.ok(pet.logs.some((l) => l === '[Pimbrel-3D] context replaced: aa=false gpuSaving=true'), pet.logs.join('\n'));
  const back = await swapWatched({ active: false, gameName: '', needsAdmin: false, gpuEco: false }, true);
  const end = await state(pet.page);
  assert.equal(end.debug.antialias, true, 'antialiased again once saving ends');
  assert.equal(end.debug.contextSwaps, 2);
  assert.ok(Math.min(...back) > 2000, `cat pixels at every step: ${back}`);
  const w = await pet.page.evaluate(() => ({ ...window.__watch, canvases: document.querySelectorAll('canvas.pet-canvas-3d').length }));
  assert.ok(w.frames >= 20, `frames watched: ${w.frames}`);
  assert.deepEqual(w.bad, []);
  assert.equal(w.canvases, 1, 'the old canvas is gone');
  // A game flickering in front and gone within the delay makes no context at all.
  await pet.play('zuno-game-active', { active: true, gpuEco: true });
  await pet.run(300);
  await pet.play('zuno-game-active', { active: false, gpuEco: false });
  await pet.run(2500);
  assert.equal((await state(pet.page)).debug.contextSwaps, 2);
  assert.deepEqual(pet.errors, []);
  await pet.close();
});

test('the release timers: 3D goes 8 s after a switch to 2D, 2D 12 s after a switch to 3D, and a switch back cancels them', async () => {
  const pet = await h.open({ settings: { ...SETTINGS, renderMode: '2d' }, clock: true });
  const run = (ms) => pet.run(ms);
  await pet.play('zuno-settings', S3D);
  await pump(pet, shown3D);
  assert.equal((await state(pet.page)).renderer, '3d');
  await run(11000);
  assert.ok(await pet.page.evaluate(() => Boolean(globalThis.__petPage.engine2d)), '2D kept before 12 s');
  await run(1200);
  assert.equal(await pet.page.evaluate(() => globalThis.__petPage.engine2d), null, '2D dropped after 12 s');
  const trims = (await pet.invokes('trim_idle_memory')).length;
  assert.ok(trims >= 1, 'trim_idle_memory after the release');
  await pet.play('zuno-settings', { ...SETTINGS, renderMode: '2d' });
  await run(200);
  assert.equal((await state(pet.page)).renderer, '2d');
  await run(5000);
  await pet.play('zuno-settings', S3D);
  await run(200);
  await run(4000);
  assert.ok((await state(pet.page)).engine3d, 'back to 3D before 8 s: the 3D engine stays');
  await pet.play('zuno-settings', { ...SETTINGS, renderMode: '2d' });
  await run(8200);
  assert.equal((await state(pet.page)).engine3d, false, '3D disposed 8 s after the switch to 2D');
  await pet.close();
});

test('a lost WebGL context: 2D at once, 3D again 300 ms later', async () => {
  const pet = await h.open({ settings: { ...SETTINGS, renderMode: '2d' }, clock: true });
  await pet.play('zuno-settings', S3D);
  await pump(pet, shown3D);
  await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.gl.getExtension('WEBGL_lose_context').loseContext());
  await pet.page.waitForFunction(() => globalThis.__petPage.renderers.active === '2d');
  let st = await state(pet.page);
  assert.equal(st.renderer, '2d'); assert.equal(st.engine3d, false);
  assert.ok(st.canvas2d[0] > 1, 'the 2D cat is drawn again');
  await pet.run(250);
  assert.equal((await state(pet.page)).engine3d, false, 'not before 300 ms');
  await pet.run(100);
  await pump(pet, shown3D);
  st = await state(pet.page);
  assert.equal(st.renderer, '3d');
  assert.equal(st.failed3D, false);
  await pet.close();
});

test('a zuno-input key down sinks that key, and key up lifts it', async () => {
  const pet = await h.open({ settings: S3D });
  await until3D(pet.page);
  await pet.play('zuno-input', { kind: 'keyDown', vk: 65, scan: 0, repeat: false });
  await pet.page.waitForFunction(() => globalThis.__petPage.renderers.engine3d.desk.getKeyById('a').depth > 0.02);
  const down = (await state(pet.page)).debug.keysDown;
  assert.deepEqual(down.map(([id]) => id), ['a']);
  await pet.play('zuno-input', { kind: 'keyUp', vk: 65, scan: 0 });
  await pet.page.waitForFunction(() => globalThis.__petPage.renderers.engine3d.desk.getKeyById('a').depth === 0);
  await pet.close();
});

test('a 5000 x 5000 snapshot request renders at most 1440 x 1080', async () => {
  const pet = await h.open({ settings: S3D, replies: { skill_deliver_cat_snapshot: null } });
  await until3D(pet.page);
  const size = await pet.page.evaluate(async () => {
    const url = globalThis.__petPage.renderers.engine3d.capturePoseDataUrl('happy', 5000, 5000);
    const img = new Image(); img.src = url; await img.decode();
    return [img.width, img.height];
  });
  assert.deepEqual(size, [1440, 1080]);
  await pet.close();
});

test('without WebGL (--disable-3d-apis) the reasons are logged and the cat stays in 2D', async () => {
  const off = new PetHarness();
  await off.start({ args: ['--disable-3d-apis'] });
  try {
    const pet = await off.open({ settings: S3D });
    await pet.page.waitForFunction(() => globalThis.__petPage.failed3D === true, null, { timeout: 30000 });
    const line = pet.logs.find((l) => l.startsWith('[Pimbrel-3D] unavailable, falling back to 2D mode:'));
    assert.match(line ?? '', /WebGL unavailable \(webgl2 aa: no context; webgl2: no context; webgl2 alpha: no context\)/);
    const st = await state(pet.page);
    assert.equal(st.renderer, '2d'); assert.ok(st.canvas2d[0] > 1);
    assert.ok(await pet.page.evaluate(() => globalThis.__petPage.engine2d.frames > 0));
    await pet.close();
  } finally { await off.stop(); }
});

test('knitting: never while the user types, after 10 s idle; time-scaled to the goal it unlocks and wears the hat', async () => {
  const pet = await h.open({ settings: { ...SETTINGS, renderMode: '2d' }, clock: true, replies: { sync_knitting_state: null } });
  await pet.play('zuno-settings', S3D);
  await pump(pet, shown3D);
  const knit = () => pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.getDebugState3D());
  for (let i = 0; i < 14; i += 1) {
    await pet.play('zuno-input', { kind: 'keyDown', vk: 70, scan: 0, repeat: false });
    await pet.play('zuno-input', { kind: 'keyUp', vk: 70, scan: 0 });
    await pet.run(1000);
    assert.equal((await knit()).knitting.active, false, `typing, second ${i}`);
  }
  await pet.run(8500);
  assert.equal((await knit()).knitting.active, false, 'not before 10 s');
  await pet.run(2000);
  assert.equal((await knit()).knitting.active, true, 'knitting after 10 s idle');
  await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.setKnittingTimeScale(7200));
  for (let i = 0; i < 80 && !(await knit()).hat; i += 1) await pet.run(100);
  const done = await knit();
  assert.equal(done.hat, true, `the hat is worn: ${JSON.stringify(done.knitting)}`);
  assert.ok(done.knitting.totalSeconds >= 5400);
  const stored = await pet.page.evaluate(() => JSON.parse(localStorage.getItem('pimbrel_knitting_v1')));
  assert.deepEqual([stored.santaHatUnlocked, stored.wearSantaHat], [true, true]);
  const synced = (await pet.invokes('sync_knitting_state')).map((a) => a.snapshot);
  assert.ok(synced.some((r) => r.santaHatUnlocked === true), 'the native side is told');
  // Two writers: the page takes the hat off (as the fishing crown does) and another window
  // reports more knitting while the engine knits; neither is undone by the engine's next save.
  await pet.page.evaluate(() => { const e = globalThis.__petPage.renderers.engine3d; e.setKnittingTimeScale(1); e.startKnittingDemo(); });
  await pet.run(200);
  assert.equal((await knit()).knitting.active, true, 'knitting again');
  await pet.page.evaluate(() => {
    globalThis.__petPage.knitting.setWearHat(false);
    const other = new BroadcastChannel('pimbrel-knitting-v1');
    other.postMessage({ totalSeconds: 90000, santaHatUnlocked: true, sessionsCount: 1 });
    other.close();
  });
  for (let i = 0; i < 40 && (await knit()).knitting.totalSeconds < 90000; i += 1) await pet.run(50);
  assert.equal((await knit()).hat, false, 'the hat comes off in 3D');
  // A key stops the needles; the stop is saved at once, and the paw that took the key stays on it.
  await pet.play('zuno-input', { kind: 'keyDown', vk: 70, scan: 0, repeat: false });
  await pet.run(100);
  assert.equal((await knit()).knitting.active, false);
  assert.equal(await pet.page.evaluate(() => { const s = globalThis.__petPage.renderers.engine3d.state; return s.paws[s.held.get('f')?.by]?.keyId; }), 'f');
  const after = await pet.page.evaluate(() => JSON.parse(localStorage.getItem('pimbrel_knitting_v1')));
  assert.equal(after.wearSantaHat, false, 'the page\'s choice stands');
  assert.ok(after.totalSeconds >= 90000, `the other window's seconds stand: ${after.totalSeconds}`);
  await pet.close();
});

test('knitting and the trackpad: fingers on it keep the cat from starting and stop it; 10 s after they lift it knits', async () => {
  const pet = await h.open({ settings: { ...S3D, trackpadEnabled: true }, clock: true, replies: { sync_knitting_state: null } });
  await pump(pet, shown3D);
  const knit = async () => (await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.getDebugState3D())).knitting.active;
  const touch = (points) => pet.play('zuno-input', { kind: 'trackpad', points });
  // Resting fingers, reported now and then (no motion, no key): never knitting.
  for (let i = 0; i < 30; i += 1) { if (i % 4 === 0) await touch([{ x: 0.4, y: 0.5 }]); await pet.run(400); }
  assert.equal(await knit(), false, 'fingers on the trackpad for 12 s');
  await touch([]);
  await pet.run(9000);
  assert.equal(await knit(), false, 'not before 10 s after the lift');
  await pet.run(2000);
  assert.equal(await knit(), true, 'knitting 10 s after the lift');
  await touch([{ x: 0.5, y: 0.5 }, { x: 0.6, y: 0.5 }]);
  await pet.run(200);
  assert.equal(await knit(), false, 'a touch stops it');
  // A lift that never comes: the contact is over 450 ms after its last report.
  const touched = async () => (await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.getDebugState3D())).trackpadTouched;
  assert.equal(await touched(), true);
  await pet.run(400);
  assert.equal(await touched(), false);
  await pet.close();
});

test('collar, name tag and headphones in 3D: the tag face (512 x 288) and paw badge (256 x 144) in the material, redrawn only on a change; the tag takes its click', async () => {
  const worn = { ...S3D, collarColor: 'blue', headphoneMode: 'on' };
  const pet = await h.open({ settings: worn, clock: true });
  const debug = () => pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.getDebugState3D());
  await drawnAs(pet, 'ragdoll');
  let d = await debug();
  assert.deepEqual([d.collar, d.nameTag, d.headphones], [true, true, true]);
  // The textures, read back: [w, h], then RGBA at the points asked.
  const read = (which, points) => pet.page.evaluate(([w, pts]) => {
    const c = globalThis.__petPage.renderers.engine3d.neck[w];
    const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const at = ([x, y]) => [...px.slice((y * c.width + x) * 4, (y * c.width + x) * 4 + 4)];
    let ink = 0;
    for (let y = 110; y < 250; y += 2) for (let x = 80; x < 432; x += 2) { const i = (y * c.width + x) * 4; if (px[i] + px[i + 1] + px[i + 2] < 120 && px[i + 3] > 200) ink += 1; }
    return { size: [c.width, c.height], at: pts.map(at), ink };
  }, [which, points]);
  const near = (rgba, hex, tol) => [1, 3, 5].every((k, i) => Math.abs(rgba[i] - parseInt(hex.slice(k, k + 2), 16)) <= tol);
  // Silver: outside the oval and through the ring hole clear, the ring in its colour, the face in
  // its gradient, the name in dark ink.
  const face = await read('faceCanvas', [[3, 3], [256, 44], [256, 24], [60, 150]]);
  assert.deepEqual(face.size, [512, 288]);
  assert.equal(face.at[0][3], 0, 'outside the oval');
  assert.equal(face.at[1][3], 0, 'the ring hole');
  assert.ok(near(face.at[2], '#b8c2d0', 8), `the ring: ${face.at[2]}`);
  assert.ok(near(face.at[3], '#dce4ef', 40) && face.at[3][3] === 255, `the silver face: ${face.at[3]}`);
  assert.ok(face.ink > 300, `the name's ink: ${face.ink}`);
  const paw = await read('pawCanvas', [[128, 92], [84, 56], [4, 4]]);
  assert.deepEqual(paw.size, [256, 144]);
  assert.ok(near(paw.at[0], '#6d788a', 2) && near(paw.at[1], '#6d788a', 2), `the pad and a toe: ${paw.at[0]} ${paw.at[1]}`);
  assert.equal(paw.at[2][3], 0);
  // Another name and material redraw the face once; the same settings again draw nothing.
  const draws = d.tagFaceDraws;
  const renamed = { ...worn, catNameTags: { ragdoll: { name: 'Biscuit', material: 'crimson' } } };
  await pet.play('zuno-settings', renamed);
  await pet.run(100);
  await pet.play('zuno-settings', renamed);
  await pet.run(100);
  assert.equal((await debug()).tagFaceDraws, draws + 1);
  const red = await read('faceCanvas', [[60, 150]]);
  assert.ok(near(red.at[0], '#b5251c', 45), `the crimson face: ${red.at[0]}`);
  // The tag's middle on screen takes the name-tag click; a point well above it does not.
  const hits = await pet.page.evaluate(() => {
    const e = globalThis.__petPage.renderers.engine3d; const f = e.neck.face;
    e.scene.updateMatrixWorld();
    const p = f.getWorldPosition(f.position.clone()).project(e.camera);
    const r = e.canvas.getBoundingClientRect();
    const x = r.left + (p.x + 1) / 2 * r.width; const y = r.top + (1 - p.y) / 2 * r.height;
    return [e.hitTestNameTagAtClientPoint(x, y), e.hitTestNameTagAtClientPoint(x, y - 60), e.hitTestNameTagAtClientPoint(4, 4)];
  });
  assert.deepEqual(hits, [true, false, false]);
  // Drawn: the collar and tag change the cat's pixels; without a collar colour both go.
  const shot = () => pet.page.screenshot({ omitBackground: true });
  const withTag = await shot();
  await pet.play('zuno-settings', { ...worn, collarColor: 'none', headphoneMode: 'off' });
  await pet.run(200);
  d = await debug();
  assert.deepEqual([d.collar, d.nameTag, d.headphones], [false, false, false]);
  const bare = await shot();
  const differ = await pet.page.evaluate(async ([a, b]) => {
    const load = async (b64) => { const img = new Image(); img.src = `data:image/png;base64,${b64}`; await img.decode();
      const c = document.createElement('canvas'); c.width = img.width; c.height = img.height; const g = c.getContext('2d'); g.drawImage(img, 0, 0);
      return g.getImageData(0, 0, c.width, c.height).data; };
    const x = await load(a); const y = await load(b); let n = 0;
    for (let i = 0; i < x.length; i += 4) if (Math.abs(x[i] - y[i]) + Math.abs(x[i + 1] - y[i + 1]) + Math.abs(x[i + 2] - y[i + 2]) > 60) n += 1;
    return n;
  }, [withTag.toString('base64'), bare.toString('base64')]);
  assert.ok(differ > 600, `pixels the collar, tag and headphones changed: ${differ}`);
  assert.deepEqual(pet.errors, []);
  await pet.close();
});

test('zuno-display-sleep in 3D: both engines hear it, the 3D loop stops while the display sleeps and runs again on wake', async () => {
  const pet = await h.open({ settings: S3D });
  await until3D(pet.page);
  const look = () => pet.page.evaluate(() => {
    const p = globalThis.__petPage; const e3 = p.renderers.engine3d;
    return { running: e3.running, frames: e3.frames, asleep3d: e3.displaySleeping, asleep2d: p.engine2d?.displaySleeping ?? null };
  });
  await pet.play('zuno-display-sleep', true);
  const slept = await look();
  await pet.page.waitForTimeout(400);
  assert.deepEqual([slept.running, slept.asleep3d, slept.asleep2d], [false, true, true]);
  assert.equal((await look()).frames, slept.frames, 'no frame while the display sleeps');
  await pet.play('zuno-display-sleep', false);
  await pet.page.waitForFunction((n) => globalThis.__petPage.renderers.engine3d.frames > n, slept.frames);
  const woke = await look();
  assert.deepEqual([woke.running, woke.asleep3d, woke.asleep2d], [true, false, false]);
  await pet.close();
});

test('an awake 3D cat left alone paces at the idle tier: its swaying tail keeps nothing busy', async () => {
  const pet = await h.open({ settings: S3D, clock: true });
  await pump(pet, shown3D);
  await pet.play('zuno-input', { kind: 'keyDown', vk: 70, scan: 0, repeat: false });
  await pet.play('zuno-input', { kind: 'keyUp', vk: 70, scan: 0 });
  await pet.run(500);
  assert.equal(await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.getPacing().tier), 'busy', 'just typed');
  await pet.run(4500);
  // Read over three seconds (the tail's sway passes through rest twice a swing), leaving out the
  // moments something else keeps the loop busy, as it should: a blink, a glance and the head's
  // springs settling after it.
  const tiers = new Set(); let calm = 0;
  for (let i = 0; i < 30; i += 1) {
    await pet.run(100);
    const p = await pet.page.evaluate(() => {
      const e = globalThis.__petPage.renderers.engine3d; const t = performance.now();
      const settling = Object.entries(e.springs).some(([k, q]) => k !== 'tail' && (Math.abs(q.v) > 1e-3 || Math.abs(q.x - q.target) > 1e-3));
      return { ...e.getPacing(), other: settling || e.isAmbientBusy(t) || e.isMoving(t) || e.desk.active.size > 0 };
    });
    if (p.other) continue;
    calm += 1; tiers.add(`${p.tier} ${p.interval}`);
  }
  assert.ok(calm >= 8, `calm samples: ${calm}`);
  assert.deepEqual([...tiers], ['idle 55']);
  await pet.close();
});

// One pixel of the next 3D frame (RGBA, premultiplied) at a stage point the expression gives; `e` is
// the 3D engine.
const framePixel = async (pet, pointExpr) => {
  await pet.page.evaluate((expr) => {
    const e = globalThis.__petPage.renderers.engine3d; const c3 = document.getElementById('pet-canvas-3d');
    window.__px = null;
    e.afterNextRender.push(() => {
      const p = new Function('e', `return ${expr};`)(e); const c = e.logicalToCssPoint(p.x, p.y);
      const k = c3.width / c3.getBoundingClientRect().width; const out = new Uint8Array(4);
      e.gl.readPixels(Math.round(c.x * k), e.gl.drawingBufferHeight - 1 - Math.round(c.y * k), 1, 1, e.gl.RGBA, e.gl.UNSIGNED_BYTE, out);
      window.__px = [...out];
    });
    e.wake('action');
  }, pointExpr);
  await pump(pet, 'Array.isArray(window.__px)');
  return pet.page.evaluate(() => window.__px);
};

// What the page places from the cat's head follows the 3D head: the treat's mouth, the pouch drawn
// over the frame, the agent bubble stack standing on the head, and the key bubbles over the board.
test('over the 3D head: the treat pouch at the projected mouth, the agent stack on the head, key bubbles over the board', async () => {
  const pet = await h.open({ settings: { ...S3D, catBreed: 'tuxedo', showKeyBubbles: true }, clock: true,
    storage: { tovuna_onboard_v1: 'done', pimbrel_fishing_v1: JSON.stringify({ treatBag: { chicken: 3, salmon: 0, lobster: 0 } }) },
    replies: { set_agent_bubble_headroom: 0, record_treat_fed: null, sync_fishing_state: null } });
  await drawnAs(pet, 'tuxedo');
  const cat = await catBox(pet.page);
  const head = await pet.page.evaluate(() => {
    const e = globalThis.__petPage.renderers.engine3d; const b = e.headBoxShare();
    return { ...b, w: innerWidth, h: innerHeight };
  });
  // The head's box is the top of the cat as drawn (ears included), centred over it.
  assert.ok(Math.abs(head.top - cat.box[1]) < 0.05, `head top ${head.top} against the cat's top ${cat.box[1]}`);
  assert.ok(head.bottom > head.top + 0.12 && head.bottom < 0.75, `head box ${head.top}..${head.bottom}`);
  assert.ok(Math.abs(head.centre - (cat.box[0] + cat.box[2]) / 2) < 0.12, `head centre ${head.centre}, cat ${cat.box}`);

  // The treat's mouth lies inside the head's box, in the lower half.
  await pet.play('zuno-treat-feed', { action: 'start', flavor: 'chicken' });
  await pump(pet, '(() => globalThis.__petPage.engine.treatScene?.active === true)()');
  const mouth = await pet.page.evaluate(() => {
    const e = globalThis.__petPage.engine; const m = e.treatScene.mouth(); const c = e.logicalToCssPoint(m.x, m.y);
    return { x: c.x / innerWidth, y: c.y / innerHeight };
  });
  assert.ok(mouth.x > head.left && mouth.x < head.right, `mouth x ${mouth.x} in ${head.left}..${head.right}`);
  assert.ok(mouth.y > (head.top + head.bottom) / 2 && mouth.y < head.bottom, `mouth y ${mouth.y} in the head's lower half`);
  // The pouch follows the pointer to a spot beside the cat and is drawn there in its colour.
  const spot = { x: Math.round(head.w * 0.12), y: Math.round(head.h * 0.3) };
  await pet.page.mouse.move(spot.x, spot.y);
  await pet.run(1500);
  // A point inside the pouch, 22 units along it from the tip (short of its white band), read from
  // the frame just drawn.
  const px = await framePixel(pet, `(() => { const t = e.treatScene.tip; const m = e.treatScene.mouth();
    const a = Math.atan2(t.y - m.y, t.x - m.x); return { x: t.x + Math.cos(a) * 22, y: t.y + Math.sin(a) * 22 }; })()`);
  // "#cc853b" on the premultiplied buffer at full cover.
  assert.ok(px[3] > 240 && Math.abs(px[0] - 0xcc) < 30 && Math.abs(px[1] - 0x85) < 30 && Math.abs(px[2] - 0x3b) < 30, `pouch pixel ${px}`);
  await pet.play('zuno-treat-feed', { action: 'stop' });
  await pump(pet, '(() => globalThis.__petPage.engine.treatScene?.active !== true)()');

  // A key bubble: white, over the middle of the board as drawn.
  await pet.play('zuno-input', { kind: 'keyDown', vk: 65, scan: 0, repeat: false });
  await pet.run(80);
  // Inside the first bubble's cap, 4 units in from its left end, where it stands in its rise now.
  const bubble = await framePixel(pet, `(() => { const a = e.bubbleAnchor(); const b = e.state.bubbles[0]; const lay = e.bubbleLayout(e.stage(), a)[0];
    return { x: lay.x + 4, y: a.y - 34 * Math.min(1, (performance.now() - b.born) / 940 * 1.6) }; })()`);
  assert.ok(bubble[3] > 240 && Math.min(bubble[0], bubble[1], bubble[2]) > 235, `key bubble pixel ${bubble}`);
  await pet.play('zuno-input', { kind: 'keyUp', vk: 65, scan: 0 });
  await pet.run(1200);

  // An agent bubble: the stack's bottom stands just over the head's top, over its middle.
  await pet.play('zuno-agent-event', { kind: 'status', status: 'working', session: 'head', source: 'claude' });
  await pet.run(300);
  const stack = await pet.page.evaluate(() => {
    const root = getComputedStyle(document.documentElement);
    return { bottom: Number.parseFloat(root.getPropertyValue('--agent-bubble-bottom')), centre: Number.parseFloat(root.getPropertyValue('--agent-bubble-centre')) };
  });
  const headTopPx = head.top * head.h; const stackBottomPx = head.h - stack.bottom;
  assert.ok(stackBottomPx <= headTopPx && stackBottomPx > headTopPx - 16, `stack bottom ${stackBottomPx} over the head's top ${headTopPx}`);
  assert.ok(Math.abs(stack.centre - head.centre * head.w) < 8 || Math.abs(stack.centre - head.w / 2) < 1, `stack centre ${stack.centre}`);
  await pet.close();
});

// The gamepad on the 3D desk: shown in place of the board while a pad is in use, its face buttons
// going down with the controller and the face-side paw on the pressed buttons; still again once
// the pad has settled.
// The mouse buttons in 3D: each press puts its badge over the 3D mouse (as the 2D cat does over
// its mouse), pressing that button down on the model; none shows under privacy.
test('mouse buttons in 3D: the badge rises over the 3D mouse in its colour and the mouse presses', async () => {
  const pet = await h.open({ settings: { ...S3D, catBreed: 'tuxedo', showKeyBubbles: true }, clock: true });
  await drawnAs(pet, 'tuxedo');
  const debug = () => pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.getDebugState3D());
  // Inside a badge's pill, 13 units left of its middle (clear of the white text), where it stands now.
  const pill = (i) => `(() => { const a = e.badgeAnchor(); const b = e.state.badges[${i}];
    return { x: a.x + 6 - 13, y: a.y - 36 - ${i} * 18 - (performance.now() - b.born) / 560 * 10 }; })()`;
  const near = (px, hex) => px[3] > 200 && [0, 1, 2].every((k) => Math.abs(px[k] - Number.parseInt(hex.slice(1 + 2 * k, 3 + 2 * k), 16)) < 36);
  await pet.play('zuno-input', { kind: 'mouseDown', button: 'left' });
  await pet.run(120);
  const left = await framePixel(pet, pill(0));
  const held = await debug();
  assert.deepEqual(held.badges, ['left']);
  assert.ok(near(left, '#e46835'), `LMB badge pixel ${left}`);
  assert.ok(held.mouseButtons.left > 0.9, `the left button down: ${JSON.stringify(held.mouseButtons)}`);
  // The badge stands over the 3D mouse as drawn: the projected hand's place lies left of the board.
  const kb = await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.getKeyboardClientBounds());
  assert.ok(held.badgeAt[0] < kb.left + kb.width * 0.2, `badge at ${held.badgeAt}, board ${JSON.stringify(kb)}`);
  await pet.play('zuno-input', { kind: 'mouseUp', button: 'left' });
  await pet.play('zuno-input', { kind: 'mouseDown', button: 'right' });
  await pet.run(120);
  const right = await framePixel(pet, pill(1));
  const both = await debug();
  assert.deepEqual(both.badges, ['left', 'right']);
  assert.ok(near(right, '#e8a846'), `RMB badge pixel ${right}`);
  assert.ok(both.mouseButtons.right > 0.9 && both.mouseButtons.left < 0.2, `${JSON.stringify(both.mouseButtons)}`);
  await pet.play('zuno-input', { kind: 'mouseUp', button: 'right' });
  await pet.run(800);
  assert.deepEqual((await debug()).badges, [], 'gone after 560 ms');
  await pet.play('zuno-privacy', true);
  await pet.run(600);
  await pet.play('zuno-input', { kind: 'mouseDown', button: 'left' });
  await pet.run(120);
  const hidden = await framePixel(pet, pill(0));
  assert.ok(!near(hidden, '#e46835'), `no badge under privacy: ${hidden}`);
  await pet.play('zuno-input', { kind: 'mouseUp', button: 'left' });
  await pet.close();
});

// Drawing-buffer pixels of the next drawn frame around a world point (an expression over the
// engine e), (2r + 1) squared of them, row by row.
const frameBlock = async (pet, worldExpr, r = 0) => {
  await pet.page.evaluate(([expr, rad]) => {
    const e = globalThis.__petPage.renderers.engine3d; const c3 = document.getElementById('pet-canvas-3d');
    window.__block = null;
    e.afterNextRender.push(() => {
      const [x, y] = e.worldToCss(new Function('e', `return ${expr};`)(e));
      const k = c3.width / c3.getBoundingClientRect().width; const n = 2 * rad + 1; const out = new Uint8Array(n * n * 4);
      e.gl.readPixels(Math.round(x * k) - rad, e.gl.drawingBufferHeight - 1 - Math.round(y * k) - rad, n, n, e.gl.RGBA, e.gl.UNSIGNED_BYTE, out);
      window.__block = [];
      for (let i = 0; i < n * n; i += 1) window.__block.push([...out.subarray(i * 4, i * 4 + 3)]);
    });
    e.wake('action');
  }, [worldExpr, r]);
  await pump(pet, 'Array.isArray(window.__block)');
  return pet.page.evaluate(() => window.__block);
};

// The 3D mouse's buttons: "L" and "R" written on them in a dim ink, and the pressed button lit at
// 0.88 of its press in the hit colour (left) or the right-button colour (right); the wheel glows
// in the hit colour when scrolled.
test('the 3D mouse: "L" and "R" on its buttons, the pressed one lit in its colour at 0.88, the wheel glowing', async () => {
  const pet = await h.open({ settings: { ...S3D, catBreed: 'tuxedo', showKeyBubbles: false }, clock: true, viewport: { width: 840, height: 880 } });
  await drawnAs(pet, 'tuxedo');
  // A point of a button's shell clear of its label (the body's unit sphere, mirrored for the right).
  const shell = (side) => `e.desk.mouse.body.localToWorld(e.desk.mouseButtonWorld('left').set(${side === 'left' ? 1 : -1} * 0.625, 0.74, 0.25).multiplyScalar(1.021))`;
  const colours = await pet.page.evaluate(() => { const d = globalThis.__petPage.renderers.engine3d.desk; return [d.hit.getHexString(), d.right.getHexString()]; });
  const rgb = (hex) => [0, 2, 4].map((i) => Number.parseInt(hex.slice(i, i + 2), 16));
  const near = (a, b, tol) => a.every((v, i) => Math.abs(v - b[i]) <= tol);
  const grey = (p) => (p[0] + p[1] + p[2]) / 3;
  // The labels: a dim neutral ink on the shell (0.56 alpha of "#2a2e38" over the light body).
  for (const side of ['left', 'right']) {
    const block = await frameBlock(pet, `e.desk.mouseButtonWorld('${side}')`, 4);
    const body = block.reduce((a, p) => (grey(p) > grey(a) ? p : a));
    const ink = block.reduce((a, p) => (grey(p) < grey(a) ? p : a));
    assert.ok(grey(body) - grey(ink) > 35, `${side} label: ink ${ink} on ${body}`);
    assert.ok(Math.max(...ink) - Math.min(...ink) < 24, `${side} label ink is neutral: ${ink}`);
  }
  for (const [side, colour] of [['left', rgb(colours[0])], ['right', rgb(colours[1])]]) {
    const [under] = await frameBlock(pet, shell(side));
    await pet.play('zuno-input', { kind: 'mouseDown', button: side });
    await pet.run(160);
    const [lit] = await frameBlock(pet, shell(side));
    const [other] = await frameBlock(pet, shell(side === 'left' ? 'right' : 'left'));
    const amount = (await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.getDebugState3D().mouseButtons))[side];
    const want = colour.map((c, i) => 0.88 * amount * c + (1 - 0.88 * amount) * under[i]);
    assert.ok(amount > 0.95 && near(lit, want, 26), `${side} pressed: ${lit}, want ${want.map(Math.round)} (press ${amount}, under ${under})`);
    assert.ok(!near(other, colour, 60), `the other button stays unlit: ${other}`);
    await pet.play('zuno-input', { kind: 'mouseUp', button: side });
    await pet.run(400);
    const [after] = await frameBlock(pet, shell(side));
    assert.ok(near(after, under, 10), `${side} released: ${after} back to ${under}`);
  }
  // Scrolled: the wheel's top glows toward the hit colour, then fades back.
  const wheel = 'e.desk.mouse.wheel.localToWorld(e.desk.mouseButtonWorld("left").set(0.018, 0, 0))';
  const [still] = await frameBlock(pet, wheel);
  await pet.play('zuno-input', { kind: 'mouseWheel', delta: 120 });
  await pet.run(34);
  const [glow] = await frameBlock(pet, wheel);
  const hit = rgb(colours[0]);
  const dist = (a, b) => Math.hypot(...a.map((v, i) => v - b[i]));
  assert.ok(dist(glow, hit) < dist(still, hit) - 40, `wheel ${still} -> ${glow} toward ${hit}`);
  await pet.run(1200);
  const [cold] = await frameBlock(pet, wheel);
  assert.ok(near(cold, still, 12), `the glow fades: ${cold} vs ${still}`);
  await pet.close();
});

// The trackpad in 3D: the fingers' dots on the pad (at most 16), gone when they lift; a click
// sinks the pad and rings the spot in the hit colour (not under privacy); the paw on the spot.
test('the 3D trackpad: a dot per finger (at most 16), a click sinks it and rings the spot, none under privacy', async () => {
  const pet = await h.open({ settings: { ...S3D, catBreed: 'tuxedo', trackpadEnabled: true, showKeyBubbles: false }, clock: true, viewport: { width: 840, height: 880 } });
  await drawnAs(pet, 'tuxedo');
  const debug = () => pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.getDebugState3D());
  // The world point of the spot (x, y) of the pad, on its surface.
  const spot = (x, y) => `(() => { const g = e.desk.trackpad.group; const v = e.desk.mouseButtonWorld('left');
    return g.localToWorld(v.set((${x} - 0.5) * 0.75, 0.044, (${y} - 0.5) * 0.75 * 114.9 / 160)); })()`;
  const grey = (p) => (p[0] + p[1] + p[2]) / 3;
  const bare = await frameBlock(pet, spot(0.1, 0.5), 1);
  assert.ok(bare.every((p) => grey(p) < 110), `the pad is dark: ${bare}`);
  const touch = (points) => pet.play('zuno-input', { kind: 'trackpad', points });
  await touch([{ x: 0.1, y: 0.5 }, { x: 0.9, y: 0.5 }]);
  await pet.run(100);
  const dot = await frameBlock(pet, spot(0.1, 0.5), 1);
  const elsewhere = await frameBlock(pet, spot(0.75, 0.9), 1);
  assert.ok(grey(dot[4]) > 185 && dot[4][2] >= dot[4][0], `a light dot under the finger: ${dot[4]} (${dot})`);
  assert.ok(elsewhere.every((p) => grey(p) < 110), `none away from the fingers: ${elsewhere}`);
  assert.equal((await debug()).trackpad.dots, 2);
  // The paw goes to the fingers' middle (the fingers reported as they rest, as a pad does).
  for (let i = 0; i < 4; i += 1) { await touch([{ x: 0.1, y: 0.5 }, { x: 0.9, y: 0.5 }]); await pet.run(200); }
  const paw = await pet.page.evaluate(() => { const e = globalThis.__petPage.renderers.engine3d; const to = e.desk.mouseTopWorld();
    return { gap: e.body.arms[0].paw.getWorldPosition(to.clone()).distanceTo(to), pointer: e.desk.padView.pointer }; });
  assert.deepEqual(paw.pointer, { x: 0.5, y: 0.5 });
  assert.ok(paw.gap < 0.12, `the paw ${paw.gap} from the fingers' spot`);
  await touch(Array.from({ length: 20 }, (_, i) => ({ x: 0.05 + i * 0.045, y: 0.3 })));
  await pet.run(50);
  assert.equal((await debug()).trackpad.dots, 16);
  await touch([]);
  await pet.run(50);
  assert.equal((await debug()).trackpad.dots, 0);
  assert.ok((await frameBlock(pet, spot(0.95, 0.3), 1)).every((p) => grey(p) < 110), 'the dots go with the fingers');
  // A click: the pad sinks and a ring in the hit colour goes round the pointer.
  const hit = await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.desk.hit.getHexString());
  const rgb = [0, 2, 4].map((i) => Number.parseInt(hit.slice(i, i + 2), 16));
  const ringPixels = async () => (await frameBlock(pet, spot(0.5, 0.5), 26)).filter((p) => p.every((v, i) => Math.abs(v - rgb[i]) < 60)).length;
  await touch([{ x: 0.5, y: 0.5 }]);
  const before = await ringPixels();
  await pet.play('zuno-input', { kind: 'mouseDown', button: 'left' });
  await pet.run(160);
  const pressed = await debug();
  const ringed = await ringPixels();
  assert.ok(pressed.trackpad.sunk > 0.0115 && pressed.trackpad.marks === 1, JSON.stringify(pressed.trackpad));
  assert.ok(ringed > before + 20, `ring pixels ${before} -> ${ringed}`);
  assert.deepEqual(pressed.badges, [], 'no mouse badge on the trackpad');
  await pet.play('zuno-input', { kind: 'mouseUp', button: 'left' });
  await pet.run(900);
  const after = await debug();
  assert.ok(after.trackpad.sunk < 0.0005 && after.trackpad.marks === 0, JSON.stringify(after.trackpad));
  await pet.play('zuno-privacy', true);
  await pet.run(600);
  await pet.play('zuno-input', { kind: 'mouseDown', button: 'left' });
  await pet.run(160);
  assert.equal((await debug()).trackpad.marks, 0, 'no ring under privacy');
  await pet.play('zuno-input', { kind: 'mouseUp', button: 'left' });
  await pet.close();
});

// With the pen tablet the mouse is put away: the badges rise from the stylus, where the paw holds it.
test('the pen tablet in 3D: the mouse badge rises from the stylus, where the paw holds it', async () => {
  const pet = await h.open({ settings: { ...S3D, catBreed: 'tuxedo', tabletMode: 'tablet', showKeyBubbles: true }, clock: true });
  await drawnAs(pet, 'tuxedo');
  await pet.play('zuno-input', { kind: 'mouseDown', button: 'left' });
  await pet.run(120);
  const read = () => pet.page.evaluate(() => {
    const e = globalThis.__petPage.renderers.engine3d; const d = e.desk;
    const tip = d.tablet.stylus.localToWorld(d.mouseButtonWorld('left').set(0, 0.165, 0));
    const hidden = d.mouse.group.localToWorld(d.mouseButtonWorld('left').set(0, 0.115, -0.05));
    return { tablet: d.tablet.group.visible, mouse: d.mouse.group.visible, badgeAt: e.badgeAnchorCss(), tip: e.worldToCss(tip), hiddenMouse: e.worldToCss(hidden),
      paw: e.body.arms[0].paw.getWorldPosition(tip.clone()).distanceTo(tip), badges: e.state.badges.map((b) => b.button) };
  });
  const st = await read();
  assert.deepEqual([st.tablet, st.mouse, st.badges], [true, false, ['left']]);
  assert.deepEqual(st.badgeAt, st.tip, 'the badge rises from the stylus');
  assert.ok(Math.hypot(st.tip[0] - st.hiddenMouse[0], st.tip[1] - st.hiddenMouse[1]) > 4, `not at the hidden mouse: ${st.tip} vs ${st.hiddenMouse}`);
  // The badge is drawn there: its pill in "LMB"'s colour over the stylus.
  const px = await framePixel(pet, `(() => { const a = e.badgeAnchor(); const b = e.state.badges.at(-1); const i = e.state.badges.length - 1;
    return { x: a.x + 6 - 13, y: a.y - 36 - i * 18 - (performance.now() - b.born) / 560 * 10 }; })()`);
  assert.ok(px[3] > 200 && [0xe4, 0x68, 0x35].every((v, k) => Math.abs(px[k] - v) < 36), `LMB pill over the stylus: ${px}`);
  // Held on: the paw reaches the stylus.
  await pet.run(700);
  const held = await read();
  assert.ok(held.paw < 0.12, `the paw ${held.paw} from the stylus`);
  await pet.play('zuno-input', { kind: 'mouseUp', button: 'left' });
  await pet.close();
});

// The pen tablet's face: a stroke drawn with the button held shows in the hit colour where the
// pen went and is gone 1.38 s later; under privacy nothing is drawn; turning the board about
// mirrors where the pen is.
test('the pen tablet in 3D: the pen draws a stroke in the hit colour that fades within 1.4 s, none under privacy; the turned board mirrors the pen', async () => {
  const pet = await h.open({ settings: { ...S3D, catBreed: 'tuxedo', tabletMode: 'tablet', showKeyBubbles: false, keyboardOrientation: 'viewer' }, clock: true,
    viewport: { width: 840, height: 880 } });
  await drawnAs(pet, 'tuxedo');
  // The tuxedo's hit colour is a yellow green: its ink over the dark pad (fading) is far greener
  // than blue, which neither the pad nor the cat is.
  assert.equal(await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.desk.hit.getHexString()), 'd4f044');
  const inked = async () => {
    let n = 0;
    for (const x of [0.18, 0.24, 0.3, 0.36]) {
      const block = await frameBlock(pet, `e.desk.tablet.face.localToWorld(e.desk.mouseButtonWorld('left').set((${x} - 0.5) * 0.4, 0, 0))`, 6);
      n += block.filter((p) => p[1] - p[2] > 35 && p[0] - p[2] > 20).length;
    }
    return n;
  };
  // Across the pad's left part (the pointer going left in the viewer's orientation), clear of the board.
  const stroke = async () => {
    await pet.play('zuno-input', { kind: 'mouseMove', x: 500, y: 400, nx: 0.45, ny: 0.5 });
    await pet.run(400);
    await pet.play('zuno-input', { kind: 'mouseDown', button: 'left' });
    for (let i = 0; i <= 16; i += 1) { await pet.play('zuno-input', { kind: 'mouseMove', x: 500 - i * 25, y: 400, nx: 0.45 - i * 0.025, ny: 0.5 }); await pet.run(40); }
    await pet.play('zuno-input', { kind: 'mouseUp', button: 'left' });
    // The pen (and the paw holding it) lifted off to the pad's other side, clear of the stroke.
    await pet.play('zuno-input', { kind: 'mouseMove', x: 900, y: 400, nx: 0.95, ny: 0.5 });
    await pet.run(300);
  };
  const clean = await inked();
  await stroke();
  const drawn = await inked();
  assert.ok(drawn > clean + 25, `stroke pixels ${clean} -> ${drawn}`);
  await pet.run(1500);
  const faded = await inked();
  assert.ok(faded <= clean + 2, `faded: ${faded} (clean ${clean})`);
  await pet.play('zuno-privacy', true);
  await pet.run(600);
  await stroke();
  const hidden = await inked();
  assert.ok(hidden <= clean + 2, `none under privacy: ${hidden}`);
  // Turning the board about for the cat mirrors the pen's place about the pad's middle (and the
  // mouse's about its home) instead of sending them back.
  const turned = await pet.page.evaluate(() => {
    const e = globalThis.__petPage.renderers.engine3d; const d = e.desk;
    const pen = [...d.penTarget]; const mouse = [...d.mouseTarget];
    e.setKeyboardConfig(e.layoutId, 'cat', e.whiteKeyboard);
    return { pen, mouse, pen2: [...d.penTarget], mouse2: [...d.mouseTarget] };
  });
  const same = (a, b) => a.every((v, i) => Math.abs(v - b[i]) < 1e-9);
  assert.ok(Math.abs(turned.pen[0] - 0.055) > 0.05 && same(turned.pen2, [0.11 - turned.pen[0], -turned.pen[1]]), JSON.stringify(turned));
  assert.ok(same(turned.mouse2, turned.mouse.map((v) => -v)), JSON.stringify(turned));
  await pet.close();
});

// When the pen stops being used it goes back to rest: the stylus glides to the pad's middle and
// tips over into its resting pose, without a jump from one frame to the next; in use again it
// stands back up.
test('the pen tablet in 3D: the idle pen glides back to the middle and tips over into its resting pose, smoothly', async () => {
  const pet = await h.open({ settings: { ...S3D, catBreed: 'tuxedo', tabletMode: 'tablet', showKeyBubbles: false, keyboardOrientation: 'viewer' }, clock: true });
  await drawnAs(pet, 'tuxedo');
  // The pen held down at the pad's near right corner (in use: the engine's own frames keep it there).
  await pet.play('zuno-input', { kind: 'mouseMove', x: 900, y: 700, nx: 0.95, ny: 0.95 });
  await pet.play('zuno-input', { kind: 'mouseDown', button: 'left' });
  await pet.run(1200);
  // Frames of the desk at 60 Hz with the pen in use or not: the tip in CSS pixels each frame.
  const frames = (n, penInUse) => pet.page.evaluate(({ n, penInUse }) => {
    const e = globalThis.__petPage.renderers.engine3d; const d = e.desk; const tips = [];
    const css = (p) => { const a = e.worldToStage(p); const c = e.logicalToCssPoint(a.x, a.y); return [c.x, c.y]; };
    for (let i = 0; i < n; i += 1) { d.update(1 / 60, { penInUse, t: 100 + i / 60 }); tips.push(css(d.stylusTipWorld())); }
    const r = d.tablet.stylus.rotation;
    return { tips, target: [...d.penTarget], nib: [d.tablet.stylus.position.x, d.tablet.stylus.position.z], idle: d.tablet.idle, rotation: [r.x, r.y, r.z] };
  }, { n, penInUse });
  const steps = (tips) => tips.slice(1).map((p, i) => Math.hypot(p[0] - tips[i][0], p[1] - tips[i][1]));
  const before = await frames(1, true);
  assert.ok(before.nib[0] > 0.18 && before.nib[1] > 0.1, `the pen at the corner: ${before.nib}`);
  const idle = await frames(300, false);
  const jumps = steps([before.tips[0], ...idle.tips]);
  // The tip's path back (the nib gliding one way while the shaft tips the other): a jump back to
  // the rest point, followed only by the spring, steps about 6 px in a frame here.
  const path = jumps.reduce((a, b) => a + b, 0);
  assert.ok(path > 12, `the tip went back to rest: ${path.toFixed(1)} px`);
  assert.ok(Math.max(...jumps) < 3, `no jump between frames: at most ${Math.max(...jumps).toFixed(2)} px of ${path.toFixed(1)}`);
  assert.ok(Math.hypot(idle.nib[0] - 0.055, idle.nib[1] - 0.02) < 0.01, `the nib at rest: ${idle.nib}`);
  assert.equal(idle.idle, 1);
  assert.ok(idle.rotation[2] < -1, `lying tilted: ${idle.rotation}`);
  // In use again: it stands back up to the writing pose within half a second, smoothly too.
  const back = await frames(30, true);
  assert.equal(back.idle, 0);
  assert.ok(Math.abs(back.rotation[2] + 0.45) < 1e-9, `upright again: ${back.rotation}`);
  const up = Math.max(...steps([idle.tips.at(-1), ...back.tips]));
  assert.ok(up < 5, `standing up without a jump: ${up}`);
  await pet.close();
});

// The engine's own frames rest the pen: with the tablet shown, the pen is in use while the paw
// holds it (a move within 1.35 s, a button held) and goes to rest once the hand has left it.
test('the pen tablet in 3D: the engine rests the pen once the pointer is still and no button is held, and picks it up again', async () => {
  const pet = await h.open({ settings: { ...S3D, catBreed: 'tuxedo', tabletMode: 'tablet', showKeyBubbles: false, keyboardOrientation: 'viewer' }, clock: true });
  await drawnAs(pet, 'tuxedo');
  const pen = () => pet.page.evaluate(() => {
    const d = globalThis.__petPage.renderers.engine3d.desk;
    return { shown: d.tablet.group.visible, idle: d.tablet.idle, nib: [d.tablet.stylus.position.x, d.tablet.stylus.position.z], tilt: d.tablet.stylus.rotation.z };
  });
  // The engine takes its first pointer sample as where the pointer was: the moves below move it.
  await pet.play('zuno-input', { kind: 'mouseMove', x: 850, y: 650, nx: 0.9, ny: 0.9 });
  // [what the user does, ms after it, the pen at rest]
  const rows = [
    [{ kind: 'mouseMove', x: 900, y: 700, nx: 0.95, ny: 0.95 }, 600, false],
    [null, 4000, true],
    [{ kind: 'mouseMove', x: 300, y: 200, nx: 0.2, ny: 0.2 }, 600, false],
    [{ kind: 'mouseDown', button: 'left' }, 4000, false],
    [{ kind: 'mouseUp', button: 'left' }, 4000, true],
  ];
  for (const [input, ms, resting] of rows) {
    if (input) await pet.play('zuno-input', input);
    await pet.run(ms);
    const p = await pen();
    const at = `${JSON.stringify(input)} then ${ms} ms: ${JSON.stringify(p)}`;
    assert.equal(p.shown, true, at);
    if (resting) {
      assert.equal(p.idle, 1, `at rest, ${at}`);
      assert.ok(p.tilt < -1 && Math.hypot(p.nib[0] - 0.055, p.nib[1] - 0.02) < 0.01, `lying tilted in the pad's middle, ${at}`);
    } else {
      assert.equal(p.idle, 0, `in the hand, ${at}`);
      assert.ok(Math.abs(p.tilt + 0.45) < 1e-6, `upright, ${at}`);
    }
  }
  await pet.close();
});

test('gamepad in 3D: the pad replaces the board, A and B press down and the paw sits between them', async () => {
  const pet = await h.open({ settings: { ...S3D, gamepadMode: 'auto' }, clock: true });
  await drawnAs(pet, SETTINGS.catBreed);
  await pet.play('zuno-gamepad', { active: true, buttons: 1 | 2, lx: 0, ly: 0, rx: 0, ry: 0, lt: 0, rt: 0 });
  await pet.run(1200);
  const st = await pet.page.evaluate(() => {
    const e = globalThis.__petPage.renderers.engine3d; const d = e.desk;
    const t = d.gamepadLimbTargets(); const paw = e.body.arms[1].paw.getWorldPosition(t.facePaw.clone());
    return { pad: d.gamepad.group.visible, board: d.board.visible, mouse: d.mouse.group.visible, a: d.gamepad.rig.anim.A, b: d.gamepad.rig.anim.B,
      x: d.gamepad.rig.anim.X, gap: paw.distanceTo(t.facePaw), facePressed: t.facePressed };
  });
  assert.deepEqual([st.pad, st.board, st.mouse], [true, false, false], 'the pad alone on the desk');
  assert.ok(st.a > 0.99 && st.b > 0.99 && st.x === 0, `buttons ${st.a} ${st.b} ${st.x}`);
  assert.ok(st.facePressed && st.gap < 0.12, `the face-side paw ${st.gap} from the pressed buttons`);
  // Released: the pad settles and keeps the loop busy no longer.
  await pet.play('zuno-gamepad', { active: true, buttons: 0, lx: 0, ly: 0, rx: 0, ry: 0, lt: 0, rt: 0 });
  assert.equal(await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.desk.gamepadMoving()), true);
  await pet.run(1500);
  assert.equal(await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.desk.gamepadMoving()), false);
  await pet.play('zuno-gamepad', { active: false, buttons: 0 });
  await pet.run(300);
  assert.deepEqual(await pet.page.evaluate(() => { const d = globalThis.__petPage.renderers.engine3d.desk; return [d.gamepad.group.visible, d.board.visible]; }), [false, true]);
  await pet.close();
});

// Asleep, the 3D loop draws only the frames whose picture changes: while the cat breathes in the
// 100 ms tier some ticks repeat the picture to the pixel; deep in sleep (250 ms tier) it lies
// still and draws nothing, until something changes the picture (here the crown put on).
test('an asleep 3D cat skips frames that would repeat the picture, and draws a change at once', async () => {
  const pet = await h.open({ settings: S3D, clock: true,
    storage: { tovuna_onboard_v1: 'done', pimbrel_knitting_v1: JSON.stringify({ enabled: false, totalSeconds: 0 }) } });
  await drawnAs(pet, SETTINGS.catBreed);
  const count = () => pet.page.evaluate(() => { const d = globalThis.__petPage.renderers.engine3d.getDebugState3D(); return { frames: d.frames, paints: d.paints, tier: d.tier }; });
  await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.triggerSleepDemo());
  await pet.run(6000);
  const a = await count();
  await pet.run(10000);
  const b = await count();
  assert.equal(b.tier, 'asleep');
  const ticks = b.frames - a.frames; const drawn = b.paints - a.paints;
  assert.ok(ticks >= 60, `ticks in 10 s of the 100 ms tier: ${ticks}`);
  assert.ok(drawn < ticks && drawn > 0, `breathing: ${drawn} of ${ticks} ticks drawn`);
  await pet.run(20000);
  const c = await count();
  await pet.run(10000);
  const d = await count();
  assert.equal(d.tier, 'asleep-250');
  assert.ok(d.frames - c.frames >= 25, `ticks in 10 s of the 250 ms tier: ${d.frames - c.frames}`);
  assert.equal(d.paints - c.paints, 0, 'lying still: nothing drawn');
  await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.setCrownVisible(true));
  await pet.run(600);
  const e = await count();
  assert.ok(e.paints - d.paints >= 1, 'the crown put on is drawn');
  assert.equal(await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.getDebugState3D().crown), true);
  await pet.close();
});
