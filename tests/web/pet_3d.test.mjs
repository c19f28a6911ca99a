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
  await pet.run(9000);
  assert.equal((await knit()).knitting.active, false, 'not before 10 s');
  await pet.run(1500);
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
  // A key stops the needles; the stop is saved at once.
  await pet.play('zuno-input', { kind: 'keyDown', vk: 70, scan: 0, repeat: false });
  await pet.run(100);
  assert.equal((await knit()).knitting.active, false);
  const after = await pet.page.evaluate(() => JSON.parse(localStorage.getItem('pimbrel_knitting_v1')));
  assert.equal(after.wearSantaHat, false, 'the page\'s choice stands');
  assert.ok(after.totalSeconds >= 90000, `the other window's seconds stand: ${after.totalSeconds}`);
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
