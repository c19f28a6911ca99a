// The hand-over film on the pet page, in chromium with WebGL 2 on SwiftShader: a change between
// two built-in cats in 3D asks the native side for the stage, freezes the cat's stage while the
// window is wide, plays the film from the generated atlases on a plane with the seated cat hidden
// (a frame at a fixed time shows both cats), ends the stage and seats the new cat; a narrow window
// skips the walk-in; a custom cat gets no film; a native cancel ends it at once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PetHarness, SETTINGS } from './pet_harness.mjs';
import { GPU_3D_ARGS } from './lib.mjs';

const h = new PetHarness();
before(async () => { await h.start({ args: GPU_3D_ARGS, media: true }); });
after(async () => { await h.stop(); });

const BLACK = { ...SETTINGS, renderMode: '3d', catBreed: 'black', zamBoHandover: true, soundVolume: 1 };
const WIDE = { baseWidth: 420, baseHeight: 440, width: 890, height: 440, offsetX: 0, offsetY: 0 };
const state = (page) => page.evaluate(() => globalThis.__petPage.renderers.engine3d?.getDebugState3D() ?? null);
const shown3D = (page) => page.waitForFunction(() => {
  const e = globalThis.__petPage?.renderers.engine3d;
  return e && globalThis.__petPage.renderers.active === '3d' && e.frames > 2 && document.getElementById('pet-canvas-3d')?.style.visibility === 'visible';
}, null, { timeout: 60000 });
// The native side's stage: begin answers `answer` (and, when wide, the viewport widens as the window does).
async function openWith(answer) {
  const pet = await h.open({ settings: BLACK, replies: { end_handover_stage: null } });
  await pet.page.evaluate((a) => {
    window.__handlers.begin_handover_stage = async () => {
      if (a && a.width > a.baseWidth + 2) await window.__resizeViewport(a.width, a.height);
      return a;
    };
    window.__handlers.end_handover_stage = async () => { await window.__resizeViewport(420, 440); return null; };
  }, answer);
  await shown3D(pet.page);
  return pet;
}
const switchTo = (pet, breed) => pet.play('zuno-settings', { ...BLACK, catBreed: breed });

test('black to ragdoll: the stage widens, the film plays with the cat hidden, a frame shows both cats, the stage ends and ragdoll sits', async () => {
  const pet = await openWith(WIDE);
  await switchTo(pet, 'ragdoll');
  await pet.page.waitForFunction(() => globalThis.__petPage.renderers.engine3d.getDebugState3D().handover?.state === 'playing', null, { timeout: 20000 });
  const begins = await pet.invokes('begin_handover_stage');
  assert.equal(begins.length, 1);
  assert.ok(Number.isSafeInteger(begins[0].stageId) && begins[0].stageId > 1.6e15, `a microsecond stage id: ${begins[0].stageId}`);
  assert.equal(await pet.cssVar('--pet-stage-w'), '420px');
  const s = await state(pet.page);
  assert.equal(s.handover.startAt, 0);
  assert.ok(s.handover.refs > 0 && s.handover.atlasBytes > 0);
  // Every sheet was decoded (and drawn once) in the worker, none on the page's thread.
  assert.ok(s.handover.decoded.worker >= 8 && s.handover.decoded.drawn === s.handover.decoded.worker && s.handover.decoded.page === 0, JSON.stringify(s.handover.decoded));
  assert.equal(await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.body.group.visible), false, 'the seated cat is hidden');
  // The canvas spans the widened window; the stage keeps its width.
  const widths = await pet.page.evaluate(() => [document.getElementById('pet-canvas-3d').getBoundingClientRect().width, document.getElementById('pet-stage').getBoundingClientRect().width]);
  assert.deepEqual(widths.map(Math.round), [890, 420]);
  // A frame at 1.2 s: the black resident arching at the seat and the ragdoll guest to the right.
  const px = await pet.page.evaluate(() => {
    const e = globalThis.__petPage.renderers.engine3d; const p = e.filmPlane;
    const c = document.createElement('canvas'); c.width = 1536; c.height = 592; const ctx = c.getContext('2d');
    p.film.painter.paint(ctx, 1.2, 1);
    const box = (x0, y0, x1, y1) => { const d = ctx.getImageData(x0, y0, x1 - x0, y1 - y0).data; let dark = 0; let light = 0;
      for (let i = 0; i < d.length; i += 4) { if (d[i + 3] < 200) continue; const l = (d[i] + d[i + 1] + d[i + 2]) / 3; if (l < 40) dark += 1; else if (l > 200) light += 1; }
      return { dark, light }; };
    return { resident: box(380, 380, 620, 560), guest: box(1000, 380, 1300, 560), empty: box(1380, 20, 1530, 200) };
  });
  assert.ok(px.resident.dark > 2000, `black resident at the seat: ${JSON.stringify(px)}`);
  assert.ok(px.guest.light > 1500, `light ragdoll guest to the right: ${JSON.stringify(px)}`);
  assert.deepEqual(px.empty, { dark: 0, light: 0 });
  // The plane's pixels are drawn into the 3D canvas to the right of the stage.
  // Held at a moment the guest stands watching (the film's clock stopped for the screenshot).
  await pet.page.waitForFunction(() => (globalThis.__petPage.renderers.engine3d.getDebugState3D().handover.time ?? 0) > 1.45, null, { timeout: 10000 });
  await pet.page.evaluate(() => { const host = globalThis.__petPage.renderers.engine3d.handover.host; const at = host.now(); host.now = () => at; });
  await pet.page.waitForTimeout(400);
  const sh = await pet.page.screenshot({ omitBackground: true, clip: { x: 420, y: 0, width: 470, height: 440 } });
  await pet.page.evaluate(() => { globalThis.__petPage.renderers.engine3d.handover.host.now = () => performance.now(); });
  const right = await pet.page.evaluate(async (b64) => {
    const img = new Image(); img.src = `data:image/png;base64,${b64}`; await img.decode();
    const c = document.createElement('canvas'); c.width = img.width; c.height = img.height; const g = c.getContext('2d'); g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data; let n = 0; for (let i = 3; i < d.length; i += 4) if (d[i] > 200) n += 1; return n;
  }, sh.toString('base64'));
  assert.ok(right > 800, `the guest drawn beyond the stage: ${right} opaque pixels`);
  // The end: the stage ends, the variable goes, ragdoll is the seated cat.
  await pet.page.waitForFunction(() => globalThis.__petPage.renderers.engine3d.getDebugState3D().handover.state === 'ended', null, { timeout: 15000 });
  await pet.page.waitForFunction(() => document.documentElement.style.getPropertyValue('--pet-stage-w') === '', null, { timeout: 5000 });
  const done = await state(pet.page);
  assert.deepEqual([done.cat, done.handover.plane, done.handover.refs, done.handover.films], ['ragdoll', false, 0, 1]);
  assert.deepEqual((await pet.invokes('end_handover_stage')).map((a) => a.stageId), [begins[0].stageId]);
  assert.equal(await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.body.group.visible), true);
  assert.ok(done.handover.painted > 0);
  assert.ok((await pet.page.evaluate(() => globalThis.__petPage.sound.log.map((l) => l.name))).includes('handover-yowl'));
  assert.deepEqual(pet.errors, []);
  assert.ok(!pet.logs.some((l) => /CastHandover|Failed to load handover/.test(l)), pet.logs.join('\n'));
  await pet.close();
});

test('a narrow window skips the walk-in; a change to a custom cat plays no film; a native cancel ends the film at once', async () => {
  const pet = await openWith({ ...WIDE, width: 421 });
  await switchTo(pet, 'calico');
  await pet.page.waitForFunction(() => globalThis.__petPage.renderers.engine3d.getDebugState3D().handover?.state === 'playing', null, { timeout: 20000 });
  assert.equal((await state(pet.page)).handover.startAt, 0.36);
  assert.equal(await pet.cssVar('--pet-stage-w'), '');
  const id = (await pet.invokes('begin_handover_stage'))[0].stageId;
  await pet.play('zuno-handover-stage-cancelled', { stageId: id });
  await pet.page.waitForFunction(() => globalThis.__petPage.renderers.engine3d.getDebugState3D().cat === 'calico', null, { timeout: 3000 });
  const s = await state(pet.page);
  assert.deepEqual([s.handover.state, s.handover.plane, s.handover.refs], ['ended', false, 0]);
  assert.deepEqual(await pet.invokes('end_handover_stage'), [], 'the native side ended it');
  // A custom cat: shown at once, no stage asked.
  await pet.page.evaluate(() => window.__play('zuno-cats', [{ id: 'custom-1', name: 'Mochi', builtin: false, furColor: '#aa6633' }]));
  await pet.play('zuno-settings', { ...BLACK, catBreed: 'custom-1' });
  await pet.page.waitForFunction(() => globalThis.__petPage.renderers.engine3d.getDebugState3D().cat === 'custom-1', null, { timeout: 3000 });
  assert.equal((await pet.invokes('begin_handover_stage')).length, 1);
  assert.equal((await state(pet.page)).handover.state, 'ended');
  assert.deepEqual(pet.errors, []);
  await pet.close();
});

test('where no worker can start, the sheets decode on the page and the film still plays', async () => {
  const pet = await openWith(WIDE);
  await pet.page.evaluate(() => { globalThis.Worker = function NoWorker() { throw new Error('workers are off'); }; });
  await switchTo(pet, 'ragdoll');
  await pet.page.waitForFunction(() => globalThis.__petPage.renderers.engine3d.getDebugState3D().handover?.state === 'playing', null, { timeout: 20000 });
  const { decoded, atlasBytes } = (await state(pet.page)).handover;
  assert.ok(decoded.page >= 8 && decoded.worker === 0 && atlasBytes > 0, JSON.stringify(decoded));
  assert.ok(!pet.logs.some((l) => /Failed to load handover/.test(l)), pet.logs.join('\n'));
  await pet.close();
});
