// The cafe's latte-art studio on the pet page, in chromium with WebGL 2 on SwiftShader: a click on
// the cup being brewed opens it and the brew stands still; strokes of foam and cocoa dragged on
// its canvas and "✅ 出杯" serve the cup, which reaches the tray wearing the art, read back from
// the 3D frame (foam on the cup's left, cocoa on its right); the saved tray brings the art back
// on the next start. The top bar's button and the magnifier over the cup open it too, Escape
// closes only the studio, and the cat draws the drink's own pattern. A damaged record is kept aside.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PetHarness, SETTINGS } from './pet_harness.mjs';
import { GPU_3D_ARGS } from './lib.mjs';

const h = new PetHarness();
before(async () => { await h.start({ args: GPU_3D_ARGS }); });
after(async () => { await h.stop(); });

const TUXEDO = { ...SETTINGS, renderMode: '2d', catBreed: 'tuxedo' };
const PAW = JSON.stringify({ todayDate: '2099-01-01', todayCups: 1, totalCups: 1, selectedDrinkId: 'paw_latte', drinkCounts: { paw_latte: 1 } });
const snapshot = (page) => page.evaluate(() => globalThis.__petPage.cafe.controller.getSnapshot());
const startCafe = async (pet) => {
  await pet.play('zuno-fishing-cmd', { action: 'cafe-start' });
  await pet.page.waitForFunction(() => globalThis.__petPage.cafe.active, null, { timeout: 60000 });
};

// Pixels of the next 3D frame at points on the top of tray cup `slot`, given in cup units (x right,
// z towards the viewer), as [r, g, b].
const cupTopPixels = async (page, slot, points) => {
  await page.evaluate(({ slot, points }) => {
    const c = globalThis.__petPage.cafe.controller; const e = c.engine;
    window.__px = null;
    e.afterNextRender.push(() => {
      const cup = c.parts.tray[slot]; const k = e.canvas.width / e.canvas.getBoundingClientRect().width;
      const r = e.canvas.getBoundingClientRect();
      window.__px = points.map(([x, z]) => {
        const p = c.clientPoint(cup.localToWorld(new cup.position.constructor(x * 0.1, 0.19, z * 0.1)));
        const out = new Uint8Array(4);
        e.gl.readPixels(Math.round((p.x - r.left) * k), e.gl.drawingBufferHeight - 1 - Math.round((p.y - r.top) * k), 1, 1, e.gl.RGBA, e.gl.UNSIGNED_BYTE, out);
        return [out[0], out[1], out[2]];
      });
    });
    e.wake('action');
  }, { slot, points });
  await page.waitForFunction(() => Array.isArray(window.__px), null, { timeout: 10000 });
  return page.evaluate(() => window.__px);
};
// Whether the studio's canvas comes to show about the colour `rgb` at a point (it is drawn at the
// next animation frame): "shown", or the colour it still shows after 5 s.
const canvasShows = (page, [x, y], rgb, tolerance) => page.waitForFunction(({ x, y, rgb, tolerance }) => {
  const got = [...document.getElementById('latte-canvas').getContext('2d').getImageData(x, y, 1, 1).data].slice(0, 3);
  return rgb.every((v, i) => Math.abs(v - got[i]) <= tolerance) ? 'shown' : null;
}, { x, y, rgb, tolerance }, { timeout: 5000 }).then((h) => h.jsonValue()).catch(() => page.evaluate(({ x, y }) => [...document.getElementById('latte-canvas').getContext('2d').getImageData(x, y, 1, 1).data].slice(0, 3), { x, y }));
const lum = ([r, g, b]) => 0.3 * r + 0.59 * g + 0.11 * b;

// Drags across the studio's canvas: horizontal lines between canvas x0 and x1 (in its 360 px),
// `gap` apart from y 30 to 330.
const paintRows = async (page, [x0, x1], gap) => {
  const box = await page.locator('#latte-canvas').boundingBox();
  const at = (x, y) => [box.x + (x * box.width) / 360, box.y + (y * box.height) / 360];
  for (let y = 30; y <= 330; y += gap) {
    await page.mouse.move(...at(x0, y)); await page.mouse.down();
    await page.mouse.move(...at(x1, y), { steps: 6 }); await page.mouse.up();
  }
};

test('the studio: opened from the cup, the brew stands still, foam and cocoa dragged and served reach the tray cup in the 3D frame and come back from the saved tray', async () => {
  const pet = await h.open({ settings: TUXEDO, replies: { set_fishing_active: null }, storage: { tovuna_onboard_v1: 'done', pimbrel_desktop_cafe_v1: PAW } });
  await startCafe(pet);
  await pet.page.waitForTimeout(300);
  const cup = await pet.page.evaluate(() => globalThis.__petPage.cafe.controller.brewCupPoint());
  await pet.page.mouse.click(cup.x, cup.y);
  await pet.page.waitForSelector('#latte-studio', { timeout: 5000 });
  let s = await snapshot(pet.page);
  assert.deepEqual([s.studioOpen, s.phase, await pet.page.textContent('#cafe-phase')], [true, 'grinding', '🎨拉花中']);
  const progress = s.progress;
  await pet.play('zuno-input', { kind: 'keyDown', vk: 65, scan: 0, repeat: false });
  await pet.page.waitForTimeout(700);
  s = await snapshot(pet.page);
  assert.equal(s.progress, progress, 'the brew stands still while the studio is open');
  assert.equal(await pet.page.evaluate(() => globalThis.__petPage.cafe.controller.brew.record.typingBoostKeys), 0);

  // Foam over the cup's left half, cocoa over its right half, then serve.
  await paintRows(pet.page, [20, 178], 10);
  // Strokes begun beyond the cup (in the canvas's corners) paint from the rim on.
  assert.equal(await canvasShows(pet.page, [140, 45], [244, 230, 210], 16), 'shown', 'foam near the rim');
  await pet.page.click('#latte-cocoa');
  await paintRows(pet.page, [184, 340], 5);
  await pet.page.click('#latte-serve');
  assert.equal(await pet.page.$('#latte-studio'), null);
  await pet.page.waitForFunction(() => globalThis.__petPage.cafe.controller.getSnapshot().trayArt[0], null, { timeout: 15000 });
  s = await snapshot(pet.page);
  assert.deepEqual([s.trayCount, s.todayCups, s.studioOpen, s.customArt], [1, 1, false, false]);
  assert.ok(s.progress < 0.05, `the next cup brews: ${s.progress}`);
  const [left, right, far, nearSide] = await cupTopPixels(pet.page, 0, [[-0.5, 0], [0.5, 0], [-0.5, -0.4], [-0.5, 0.4]]);
  assert.ok(lum(left) > lum(right) + 60, `foam on the left ${left}, cocoa on the right ${right}`);
  assert.ok(lum(far) > lum(right) + 60 && lum(nearSide) > lum(right) + 60, `foam on the whole left half: ${far} ${nearSide}`);
  // The record is written with the next snapshot (at most every 180 ms).
  await pet.page.waitForFunction(() => JSON.parse(localStorage.getItem('pimbrel_desktop_cafe_v1')).traySlots[0], null, { timeout: 3000 });
  const stored = await pet.page.evaluate(() => JSON.parse(localStorage.getItem('pimbrel_desktop_cafe_v1')));
  assert.deepEqual(stored.traySlots, ['paw_latte', null, null]);
  assert.match(stored.trayArt[0], /^data:image\/(webp|jpeg|png);base64,/);
  assert.ok(stored.trayArt[0].length <= 16 * 1024);
  assert.deepEqual(pet.errors, []);
  await pet.close();

  // The saved tray brings the cup back wearing its art; a stored image larger than 512 px (short
  // as its text is) is not drawn.
  const again = await h.open({ settings: TUXEDO, replies: { set_fishing_active: null }, storage: { tovuna_onboard_v1: 'done', pimbrel_desktop_cafe_v1: JSON.stringify(stored) } });
  await again.page.evaluate(() => {
    const c = document.createElement('canvas'); c.width = 600; c.height = 600; c.getContext('2d').fillRect(0, 0, 600, 600);
    const r = JSON.parse(localStorage.getItem('pimbrel_desktop_cafe_v1'));
    r.traySlots[1] = 'paw_latte'; r.trayArt[1] = c.toDataURL('image/png');
    localStorage.setItem('pimbrel_desktop_cafe_v1', JSON.stringify(r));
  });
  await startCafe(again);
  await again.page.waitForFunction(() => Boolean(globalThis.__petPage.cafe.controller.brew.trayArt[0]?.canvas), null, { timeout: 10000 });
  const [l2, r2] = await cupTopPixels(again.page, 0, [[-0.5, 0], [0.5, 0]]);
  assert.ok(lum(l2) > lum(r2) + 60, `from the saved tray: left ${l2}, right ${r2}`);
  await again.page.waitForTimeout(500);
  assert.deepEqual(await again.page.evaluate(() => { const a = globalThis.__petPage.cafe.controller.brew.trayArt[1]; return [a.stored.length < 16384, a.loading, a.canvas ?? null]; }),
    [true, true, null], 'the 600 px image is refused');
  assert.deepEqual(again.errors, []);
  await again.close();
});

test('the top bar opens the studio; Escape closes only the studio and the art stays on the cup; the cat draws the drink\'s own pattern', async () => {
  const pet = await h.open({ settings: TUXEDO, replies: { set_fishing_active: null }, storage: { tovuna_onboard_v1: 'done', pimbrel_desktop_cafe_v1: PAW } });
  await startCafe(pet);
  assert.equal(await pet.page.evaluate(() => globalThis.__petPage.cafe.controller.openInteractiveLatteStudio('boba_milk')), false, 'not another drink\'s cup');
  await pet.page.click('#cafe-latte');
  await pet.page.waitForSelector('#latte-studio');
  assert.equal(await pet.page.isDisabled('#cafe-latte'), true);
  // The cat's paw, drawn by the cat: the pad's pink bean in the middle of the lower half.
  await pet.page.click('#latte-auto');
  const bean = () => canvasShows(pet.page, [180, 230], [229, 154, 168], 14);
  assert.equal(await bean(), 'shown', 'the pink bean of the paw\'s pad');
  await pet.page.keyboard.press('Escape');
  await pet.page.waitForFunction(() => !document.getElementById('latte-studio'), null, { timeout: 5000 });
  const s = await snapshot(pet.page);
  assert.deepEqual([s.active, s.studioOpen, s.customArt, await pet.page.isDisabled('#cafe-latte')], [true, false, true, false]);
  // Reopened from the magnifier over the cup, the painting goes on from the art kept; "🧹 重来"
  // clears it and nothing is kept.
  await pet.page.click('#cafe-latte-lens');
  await pet.page.waitForSelector('#latte-studio');
  assert.equal(await bean(), 'shown');
  await pet.page.click('#latte-reset');
  await pet.page.click('#latte-close');
  assert.equal((await snapshot(pet.page)).customArt, false);
  await pet.page.keyboard.press('Escape');
  await pet.page.waitForFunction(() => !globalThis.__petPage.cafe.active, null, { timeout: 5000 });
  assert.deepEqual(pet.errors, []);
  await pet.close();
});

test('an unreadable or oversized cafe record is kept aside (the first one only) and the cafe starts on a fresh one', async () => {
  for (const [name, text] of [['unreadable', '{"totalCups": 7, "trayArt": ['], ['oversized', JSON.stringify({ totalCups: 7, pad: 'x'.repeat(70 * 1024) })]]) {
    const pet = await h.open({ settings: TUXEDO, replies: { set_fishing_active: null },
      storage: { tovuna_onboard_v1: 'done', pimbrel_desktop_cafe_v1: text, ...(name === 'oversized' ? { 'pimbrel_desktop_cafe_v1.corrupt': 'older' } : {}) } });
    await startCafe(pet);
    const got = await pet.page.evaluate(() => ({ aside: localStorage.getItem('pimbrel_desktop_cafe_v1.corrupt'), total: globalThis.__petPage.cafe.controller.brew.record.totalCups }));
    assert.deepEqual([got.aside, got.total], [name === 'oversized' ? 'older' : text, 0], name);
    assert.ok(pet.logs.some((l) => l.includes('[Pimbrel-Cafe] the unreadable cafe record was kept as pimbrel_desktop_cafe_v1.corrupt')), name);
    await pet.page.keyboard.press('Escape');
    await pet.page.waitForFunction(() => !globalThis.__petPage.cafe.active, null, { timeout: 5000 });
    assert.equal(await pet.page.evaluate(() => JSON.parse(localStorage.getItem('pimbrel_desktop_cafe_v1')).totalCups), 0, `${name}: a fresh record saved`);
    await pet.close();
  }
});
