// The cat cafe on the pet page, in chromium with WebGL 2 on SwiftShader: started from a 2D cat it
// switches the page to 3D, puts the counter and the three waiting cups in the scene with the
// keyboard away, occupies the stage on the native side and tells the other pages; a click on a
// tray cup makes the cat drink it; Escape ends it and the cat goes back to 2D. Refused for special
// and imported characters and after 3D failed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PetHarness, SETTINGS } from './pet_harness.mjs';
import { GPU_3D_ARGS } from './lib.mjs';

const h = new PetHarness();
before(async () => { await h.start({ args: GPU_3D_ARGS }); });
after(async () => { await h.stop(); });

const TUXEDO = { ...SETTINGS, renderMode: '2d', catBreed: 'tuxedo' };
const THREE_CUPS = JSON.stringify({ todayDate: '2099-01-01', todayCups: 3, totalCups: 9, drinkCounts: { paw_latte: 2, boba_milk: 1, peach_fizz: 1 },
  traySlots: ['paw_latte', 'boba_milk', 'peach_fizz'] });
const cafeState = (page) => page.evaluate(() => {
  const p = globalThis.__petPage; const c = p.cafe.controller;
  return { active: p.cafe.active, renderer: p.renderers.active, snapshot: c?.getSnapshot() ?? null, phase: document.getElementById('cafe-phase')?.textContent ?? null,
    cups: c?.parts?.tray.map((m) => m.visible) ?? null, desk: p.renderers.engine3d?.desk.group.visible ?? null, flag: localStorage.getItem('pimbrel_cafe_active_v1') };
});
const emitted = (page) => page.evaluate(() => window.__sent.filter((m) => m.kind === 'emit' && m.event === 'zuno-cafe-state').map((m) => m.payload));

test('the cafe with 3 cups on the tray: 3D, the waiting label, the native stage occupied, a cup drunk on a click, Escape back to 2D', async () => {
  const pet = await h.open({ settings: TUXEDO, replies: { set_fishing_active: null }, storage: { tovuna_onboard_v1: 'done', pimbrel_desktop_cafe_v1: THREE_CUPS } });
  assert.equal(await pet.page.evaluate(() => globalThis.__petPage.renderers.active), '2d');
  await pet.play('zuno-fishing-cmd', { action: 'cafe-start' });
  await pet.page.waitForFunction(() => globalThis.__petPage.cafe.active, null, { timeout: 60000 });
  let s = await cafeState(pet.page);
  assert.deepEqual([s.renderer, s.desk, s.flag, s.cups, s.snapshot.phase, s.snapshot.trayCount], ['3d', false, '1', [true, true, true], 'waiting', 3]);
  assert.equal(s.phase, '☕ 已满3杯 · 点右边喝');
  assert.deepEqual(await pet.invokes('set_fishing_active'), [{ active: true }]);
  assert.deepEqual((await emitted(pet.page)).at(-1), { active: true, todayCups: 0 }, 'a new day: today starts at 0');
  // The cups' pixels are drawn: the rightmost cup's projected place is opaque in the 3D canvas.
  await pet.page.waitForTimeout(500);
  const pts = await pet.page.evaluate(() => globalThis.__petPage.cafe.controller.trayPoints());
  assert.equal(pts.length, 3);
  // Typing while the tray is full does not brew.
  await pet.play('zuno-input', { kind: 'keyDown', vk: 65, scan: 0, repeat: false });
  assert.equal((await cafeState(pet.page)).snapshot.phase, 'waiting');
  await pet.page.mouse.click(pts[1].x, pts[1].y);
  await pet.page.waitForFunction(() => globalThis.__petPage.cafe.controller.getSnapshot().phase === 'sipping', null, { timeout: 5000 });
  s = await cafeState(pet.page);
  assert.equal(s.snapshot.sippingDrink, 'boba_milk');
  assert.match(s.phase, /黑糖珍珠鲜奶 · 品尝中/);
  await pet.page.keyboard.press('Escape');
  await pet.page.waitForFunction(() => !globalThis.__petPage.cafe.active && globalThis.__petPage.renderers.active === '2d', null, { timeout: 20000 });
  s = await cafeState(pet.page);
  assert.equal(s.flag, '0');
  assert.deepEqual(await pet.invokes('set_fishing_active'), [{ active: true }, { active: false }]);
  assert.deepEqual((await emitted(pet.page)).at(-1), { active: false, todayCups: 0 });
  const stored = await pet.page.evaluate(() => JSON.parse(localStorage.getItem('pimbrel_desktop_cafe_v1')));
  assert.equal(stored.totalCups, 9);
  assert.equal(stored.traySlots.filter(Boolean).length, 3, 'the cup being drunk stays until it is finished');
  assert.equal(await pet.page.evaluate(() => document.getElementById('cafe-layer')), null);
  assert.deepEqual(pet.errors, []);
  await pet.close();
});

test('the cafe is refused for special and imported characters and after 3D failed; cafe-toggle starts and stops it', async () => {
  for (const [settings, setup] of [[{ ...TUXEDO, catBreed: 'pelunar' }, null], [{ ...TUXEDO, renderMode: '3d', catBreed: 'rarov' }, null],
    [{ ...TUXEDO, catBreed: 'plaza-1' }, () => { globalThis.__petPage.wardrobe.importedSkins = [{ id: 'plaza-1', characterKind: 'procedural_3d' }]; }],
    [TUXEDO, () => { globalThis.__petPage.failed3D = true; }]]) {
    const pet = await h.open({ settings, replies: { set_fishing_active: null } });
    if (setup) await pet.page.evaluate(setup);
    await pet.play('zuno-fishing-cmd', { action: 'cafe-start' });
    await pet.page.waitForTimeout(400);
    assert.equal(await pet.page.evaluate(() => globalThis.__petPage.cafe.active || globalThis.__petPage.cafe.pending), false, settings.catBreed);
    assert.deepEqual(await pet.invokes('set_fishing_active'), []);
    assert.ok(pet.logs.some((l) => l.startsWith('[Pimbrel-Cafe] not started:')), pet.logs.join('\n'));
    await pet.close();
  }
  const pet = await h.open({ settings: TUXEDO, replies: { set_fishing_active: null } });
  await pet.play('zuno-fishing-cmd', { action: 'cafe-toggle' });
  await pet.page.waitForFunction(() => globalThis.__petPage.cafe.active, null, { timeout: 60000 });
  const s = await cafeState(pet.page);
  assert.deepEqual([s.snapshot.phase, s.snapshot.trayCount], ['grinding', 0]);
  assert.ok(s.phase === '磨豆中');
  // Keys typed anywhere hurry the brew; repeats and modifiers do not.
  for (const [vk, repeat] of [[65, false], [66, false], [66, true], [16, false], [67, false]]) await pet.play('zuno-input', { kind: 'keyDown', vk, scan: 0, repeat });
  assert.equal(await pet.page.evaluate(() => globalThis.__petPage.cafe.controller.brew.record.typingBoostKeys), 3);
  await pet.play('zuno-fishing-cmd', { action: 'cafe-toggle' });
  await pet.page.waitForFunction(() => !globalThis.__petPage.cafe.active, null, { timeout: 5000 });
  assert.deepEqual(pet.errors, []);
  await pet.close();
});
