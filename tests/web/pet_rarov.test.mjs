// The rarov character on the pet page, in chromium with WebGL 2 on SwiftShader: drawn in place of
// the cat at its shrunken desk, typing with the viewer-right hand, laughing when its head is
// clicked (a key stops the laugh and its sound), silent at volume 0.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PetHarness, SETTINGS } from './pet_harness.mjs';
import { GPU_3D_ARGS } from './lib.mjs';

const h = new PetHarness();
before(async () => { await h.start({ args: GPU_3D_ARGS, media: true }); });
after(async () => { await h.stop(); });

const RAROV = { ...SETTINGS, renderMode: '3d', catBreed: 'rarov' };
const character = (page) => page.evaluate(() => globalThis.__petPage.renderers.engine3d?.getDebugState3D().character ?? null);
const untilShown = (page) => page.waitForFunction(() => {
  const c = globalThis.__petPage?.renderers.engine3d?.getDebugState3D().character;
  return c?.visible === true && document.getElementById('pet-canvas-3d')?.style.visibility === 'visible'
    && globalThis.__petPage.renderers.engine3d.body.group.visible === false;
}, null, { timeout: 60000 });
// With PIMBREL_WEB_SHOTS set to a folder, the pictures to look at go there.
const shot = async (page, name) => { if (process.env.PIMBREL_WEB_SHOTS) await page.screenshot({ path: `${process.env.PIMBREL_WEB_SHOTS}/${name}.png` }); };
const soundLog = (page) => page.evaluate(() => globalThis.__petPage.sound.log.map((l) => l.name));
// The head's client point: the projected top of the model's head bone.
const headPoint = (page) => page.evaluate(() => {
  const e = globalThis.__petPage.renderers.engine3d; const head = e.rarov.rig.bones.head;
  const p = head.getWorldPosition(head.position.clone()); p.y += 0.25; p.project(e.camera);
  const r = e.canvas.getBoundingClientRect();
  return { x: r.left + (p.x + 1) / 2 * r.width, y: r.top + (1 - p.y) / 2 * r.height };
});
const pixel = async (page, x, y) => {
  const png = await page.screenshot({ omitBackground: true, clip: { x, y, width: 1, height: 1 } });
  return page.evaluate(async (b64) => {
    const img = new Image(); img.src = `data:image/png;base64,${b64}`; await img.decode();
    const c = document.createElement('canvas'); c.width = 1; c.height = 1; const ctx = c.getContext('2d'); ctx.drawImage(img, 0, 0);
    return [...ctx.getImageData(0, 0, 1, 1).data];
  }, png.toString('base64'));
};

test('rarov is drawn in the cat\'s place at a desk calibrated to its hands, and types with the viewer-right hand', async () => {
  const pet = await h.open({ settings: RAROV });
  await untilShown(pet.page);
  const c = await character(pet.page);
  assert.equal(c.ready, true);
  assert.equal(c.desk.layout, '65');
  assert.deepEqual(c.fit.slots, ['headTop', 'face']);
  const head = await headPoint(pet.page);
  const rgb = await pixel(pet.page, Math.round(head.x), Math.round(head.y + 12));
  assert.ok(rgb[3] > 200 && rgb[0] > 180 && rgb[1] > 140 && rgb[2] < 120, `the yellow head at ${JSON.stringify(head)}: ${rgb}`);
  // "l" lies right of the home row: the typing hand goes there and the key sinks.
  const keyTop = await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.desk.keyTopWorld('l').toArray());
  await pet.play('zuno-input', { kind: 'keyDown', vk: 76, scan: 0, repeat: false });
  await pet.page.waitForFunction(() => globalThis.__petPage.renderers.engine3d.getDebugState3D().keysDown.some(([id]) => id === 'l'), null, { timeout: 10000 });
  // 400 ms on the character's own clock: a frame counts at most 50 ms of it, so on a slow machine
  // that clock runs behind the wall's.
  await pet.page.waitForFunction(() => {
    const c = globalThis.__petPage.renderers.engine3d.getDebugState3D().character;
    return c.tapAt > 0 && c.elapsed - c.tapAt >= 0.4;
  }, null, { timeout: 20000 });
  const typed = await character(pet.page);
  assert.ok(typed.tapAt > 0 && typed.typing > 0);
  const d = Math.hypot(...typed.fingers.right.map((v, i) => v - keyTop[i]));
  assert.ok(d < 0.12, `the viewer-right fingertip reaches "l": ${d.toFixed(3)} away`);
  await pet.play('zuno-input', { kind: 'keyUp', vk: 76, scan: 0 });
  assert.deepEqual(pet.errors, []);
  assert.ok(!pet.logs.some((l) => /rarov character failed/.test(l)), pet.logs.join('\n'));
  await pet.close();
});

test('a click on the head laughs with its sound and then takes the palm stance; a key stops the laugh and the sound at once', async () => {
  const pet = await h.open({ settings: RAROV });
  await untilShown(pet.page);
  await pet.page.waitForTimeout(300);
  const head = await headPoint(pet.page);
  await pet.page.mouse.click(head.x, head.y);
  await pet.page.waitForFunction(() => globalThis.__petPage.renderers.engine3d.getDebugState3D().character.laughing, null, { timeout: 15000 });
  assert.equal((await character(pet.page)).laughSound, true);
  assert.ok((await soundLog(pet.page)).includes('rarov-laugh'));
  await pet.play('zuno-input', { kind: 'keyDown', vk: 74, scan: 0, repeat: false });
  await pet.page.waitForFunction(() => globalThis.__petPage.renderers.engine3d.getDebugState3D().character.tapAt > 0, null, { timeout: 5000 });
  const after = await character(pet.page);
  assert.deepEqual([after.laughing, after.laughSound, after.stance], [false, false, false]);
  assert.ok((await soundLog(pet.page)).includes('rarov-laugh:stop'));
  await pet.play('zuno-input', { kind: 'keyUp', vk: 74, scan: 0 });
  // Left alone, a laugh opens the mouth with the sound, brings the hands to the belly, runs its
  // 1.8 s, and the palm stance follows.
  await pet.page.waitForTimeout(300);
  await pet.page.mouse.click(head.x, head.y);
  const seen = await pet.page.evaluate(() => new Promise((resolve) => {
    const seen = { jaw: 0, travel: 0, laughed: false, stance: false };
    const end = performance.now() + 20000;
    const poll = () => {
      const c = globalThis.__petPage.renderers.engine3d.getDebugState3D().character;
      if (c.laughing) { seen.laughed = true; seen.jaw = Math.max(seen.jaw, c.jaw); seen.travel = Math.max(seen.travel, c.morphs.RarovPalmStanceArms); }
      if (seen.laughed && !c.laughing && c.stance) { seen.stance = true; resolve(seen); return; }
      if (performance.now() > end) { resolve(seen); return; }
      setTimeout(poll, 20);
    };
    poll();
  }));
  assert.ok(seen.laughed && seen.stance, JSON.stringify(seen));
  assert.ok(seen.jaw > 0.3, `the mouth opens with the sound: ${seen.jaw}`);
  assert.ok(seen.travel > 0.5, `the hands travel to the belly: ${seen.travel}`);
  assert.deepEqual(pet.errors, []);
  await pet.close();
});

test('with the effect volume at 0 the laugh plays without a sound', async () => {
  const pet = await h.open({ settings: { ...RAROV, soundVolume: 0 } });
  await untilShown(pet.page);
  await pet.page.waitForTimeout(300);
  const head = await headPoint(pet.page);
  await pet.page.mouse.click(head.x, head.y);
  await pet.page.waitForFunction(() => globalThis.__petPage.renderers.engine3d.getDebugState3D().character.jaw > 0.1, null, { timeout: 5000 });
  const c = await character(pet.page);
  assert.deepEqual([c.laughing, c.laughSound], [true, false]);
  assert.ok(!(await soundLog(pet.page)).includes('rarov-laugh'));
  await pet.close();
});

test('rarov knits with its palms on the needles and the desk put away, and fishes from the pier holding its rod', async () => {
  const replies = { set_agent_bubble_headroom: 0, open_context_menu: null, set_menu_open: null, set_fishing_active: null, sync_fishing_state: null,
    get_fishing_state: null, get_knitting_state: null, sync_knitting_state: null };
  const pet = await h.open({ settings: RAROV, replies });
  await untilShown(pet.page);
  const hands = () => pet.page.evaluate(() => {
    const e = globalThis.__petPage.renderers.engine3d; const r = e.rarov; const V = e.catRoot.position.constructor;
    const palms = ['left', 'right'].map((s) => r.rig.arms[s].palm.getWorldPosition(new V()));
    const grips = e.knitPaws ? e.knitPaws.map((p) => e.catRoot.localToWorld(p.clone())) : null;
    const rod = r.fishingRod(); const grip = rod.base.clone().lerp(rod.tip, 0.22);
    const drawn = e.scene.getObjectByName('fishing-3d');
    return { c: e.getDebugState3D().character, desk: e.desk.group.visible, knitGap: grips ? Math.max(...palms.map((p, i) => p.distanceTo(grips[i]))) : null,
      rodGap: palms[1].distanceTo(grip), rodDrawn: drawn ? drawn.children.some((m) => m.geometry?.type === 'CylinderGeometry' && m.position.distanceTo(rod.base.clone().lerp(rod.tip, 0.5)) < 0.1) : null };
  });
  await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.startKnittingDemo());
  await pet.page.waitForFunction(() => globalThis.__petPage.renderers.engine3d.getDebugState3D().knitting.amount > 0.95, null, { timeout: 15000 });
  await pet.page.waitForTimeout(300);
  const knitting = await hands();
  assert.deepEqual([knitting.c.knitting, knitting.c.deskHidden, knitting.desk], [true, true, false]);
  assert.ok(knitting.knitGap < 0.12, `palms on the needles: ${knitting.knitGap}`);
  await shot(pet.page, 'rarov-knitting');
  await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.stopKnitting());
  await pet.page.waitForFunction(() => globalThis.__petPage.renderers.engine3d.getDebugState3D().character.knitting === false, null, { timeout: 15000 });
  assert.equal((await hands()).desk, true, 'the desk is back');

  await pet.play('zuno-fishing-cmd', { action: 'start' });
  await pet.page.waitForFunction(() => globalThis.__petPage.renderers.engine3d.getDebugState3D().character.fishing?.phase === 'waiting', null, { timeout: 20000 });
  await pet.page.waitForTimeout(500);
  const fishing = await hands();
  assert.equal(fishing.c.fishing.scale, 1.04);
  assert.equal(fishing.desk, false);
  assert.ok(fishing.rodGap < 0.12 && fishing.rodDrawn === true, `the rod drawn in its right hand: ${JSON.stringify(fishing)}`);
  await shot(pet.page, 'rarov-fishing');
  await pet.play('zuno-fishing-cmd', { action: 'stop' });
  await pet.page.waitForFunction(() => globalThis.__petPage.renderers.engine3d.getDebugState3D().character.fishing === null, null, { timeout: 10000 });
  await pet.page.waitForTimeout(300);
  const after = await hands();
  assert.deepEqual([after.desk, after.c.desk?.layout], [true, '65']);
  assert.deepEqual(pet.errors, []);
  await pet.close();
});
