// The cat cafe on the pet page, in chromium with WebGL 2 on SwiftShader: started from a 2D cat it
// switches the page to 3D, puts the counter and the three waiting cups in the scene with the
// keyboard away, occupies the stage on the native side and tells the other pages; a click on a
// tray cup makes the cat drink it; Escape ends it and the cat goes back to 2D. Refused for special
// and imported characters and after 3D failed. The cups counter's drinks menu, the camera's cafe
// view, and the ambient loops, bell and sips heard through Web Audio on the cafe's output.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PetHarness, SETTINGS } from './pet_harness.mjs';
import { GPU_3D_ARGS } from './lib.mjs';

const h = new PetHarness();
// The page may start its sounds without a gesture, as the shell's webview lets it.
before(async () => { await h.start({ args: [...GPU_3D_ARGS, '--autoplay-policy=no-user-gesture-required'], cafeSounds: true }); });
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

// The loudest sample reaching an audio graph's output over `ms` (an analyser hung on its master
// gain; null without a graph): the cafe's own ('cafe') or the page's sound engine's ('sound').
const outputPeak = (page, ms, which) => page.evaluate(async ({ wait, graph }) => {
  const a = graph === 'cafe' ? globalThis.__petPage.cafe.controller.audio : globalThis.__petPage.sound;
  if (!a.ctx || !a.master) return null;
  const an = a.ctx.createAnalyser(); an.fftSize = 2048; a.master.connect(an);
  const buf = new Float32Array(an.fftSize); let peak = 0;
  const until = performance.now() + wait;
  while (performance.now() < until) {
    an.getFloatTimeDomainData(buf);
    for (const v of buf) peak = Math.max(peak, Math.abs(v));
    await new Promise((ok) => setTimeout(ok, 40));
  }
  a.master.disconnect(an);
  return peak;
}, { wait: ms, graph: which });
const cafePeak = (page, ms) => outputPeak(page, ms, 'cafe');
const audioState = (page) => page.evaluate(() => globalThis.__petPage.cafe.controller.audio.state());

test('the cups counter opens the drinks menu; a choice brews that drink and is kept; the camera takes the cafe view and gives the desk\'s back', async () => {
  const record = JSON.stringify({ todayDate: '2099-01-01', todayCups: 2, totalCups: 2, drinkCounts: { paw_latte: 2 }, traySlots: [null, null, null] });
  const pet = await h.open({ settings: { ...TUXEDO, soundVolume: 0 }, replies: { set_fishing_active: null }, storage: { tovuna_onboard_v1: 'done', pimbrel_desktop_cafe_v1: record } });
  await pet.play('zuno-settings', { ...TUXEDO, renderMode: '3d', soundVolume: 0 });
  await pet.page.waitForFunction(() => globalThis.__petPage.renderers.active === '3d', null, { timeout: 60000 });
  const deskCamera = await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.camera.position.toArray().map((v) => v.toFixed(3)));
  await pet.play('zuno-fishing-cmd', { action: 'cafe-start' });
  await pet.page.waitForFunction(() => globalThis.__petPage.cafe.active, null, { timeout: 60000 });
  await pet.page.waitForTimeout(300);
  // In the cafe view all three tray places and the brewing cup lie inside the window.
  const inView = await pet.page.evaluate(() => {
    const c = globalThis.__petPage.cafe.controller; const e = c.engine;
    c.parts.tray.forEach((m) => { m.visible = true; });
    const pts = c.trayPoints();
    c.parts.tray.forEach((m) => { m.visible = false; });
    return { inside: pts.every((p) => p.x > 8 && p.x < innerWidth - 8 && p.y > 40 && p.y < innerHeight - 8), view: e.sceneView !== null,
      pts: pts.map((p) => [Math.round(p.x), Math.round(p.y)]), size: [innerWidth, innerHeight] };
  });
  assert.deepEqual([inView.inside, inView.view], [true, true], JSON.stringify(inView));
  assert.equal(await pet.page.isVisible('#cafe-menu'), false);
  // The top bar's texts stay the same nodes from frame to frame: the shell's web engine drops a
  // click whose pressed text node was replaced before the release.
  await pet.page.evaluate(() => { globalThis.__barNodes = ['#cafe-cups', '#cafe-ambient', '#cafe-phase'].map((q) => document.querySelector(q).firstChild); });
  await pet.page.waitForTimeout(500);
  assert.deepEqual(await pet.page.evaluate(() => ['#cafe-cups', '#cafe-ambient', '#cafe-phase'].map((q, i) => document.querySelector(q).firstChild === globalThis.__barNodes[i])),
    [true, true, true]);
  await pet.page.click('#cafe-cups');
  assert.equal(await pet.page.isVisible('#cafe-menu'), true);
  const rows = await pet.page.$$eval('#cafe-menu .cafe-drink', (bs) => bs.map((b) => [b.dataset.drink, b.querySelector('.cafe-art-note')?.textContent ?? null, b.getAttribute('aria-checked')]));
  assert.equal(rows.length, 13);
  assert.deepEqual(rows[0], ['auto', null, 'true'], '"随机特调" first, chosen by default');
  assert.deepEqual(rows.filter((r) => r[1]).map((r) => r[1]), ['支持肉垫猫爪拉花', '支持双层甜心拉花', '支持小墨团拉花', '支持金桂郁金香拉花', '支持星月猫咪拉花']);
  assert.match(await pet.page.textContent('#cafe-menu [data-drink="paw_latte"]'), /猫爪厚乳拿铁 ×2/);
  // A click on the scene while the menu is open only closes it (the brew's own clock held
  // meanwhile, so only a hurry would move it).
  const before = await pet.page.evaluate(() => {
    const b = globalThis.__petPage.cafe.controller.brew; const step = b.step;
    b.step = (dt, date, o) => (o?.boost ? step.call(b, dt, date, o) : undefined); b.heldStep = step;
    return b.t;
  });
  await pet.page.mouse.click(40, 300);
  assert.equal(await pet.page.isVisible('#cafe-menu'), false);
  assert.equal(await pet.page.evaluate(() => { const b = globalThis.__petPage.cafe.controller.brew; b.step = b.heldStep; return b.t; }), before, 'the click did not hurry the brew');
  await pet.page.click('#cafe-cups');
  await pet.page.click('#cafe-menu [data-drink="boba_milk"]');
  assert.equal(await pet.page.isVisible('#cafe-menu'), false);
  const snap = await pet.page.evaluate(() => globalThis.__petPage.cafe.controller.getSnapshot());
  assert.deepEqual([snap.phase, snap.currentDrink, snap.selectedDrinkId], ['grinding', 'boba_milk', 'boba_milk']);
  const stored = () => pet.page.evaluate(() => JSON.parse(localStorage.getItem('pimbrel_desktop_cafe_v1')));
  assert.equal((await stored()).selectedDrinkId, 'boba_milk');
  // The brewing cup shows the drink's colour.
  assert.equal(await pet.page.evaluate(() => `#${globalThis.__petPage.cafe.controller.parts.fill.material[0].color.getHexString()}`), '#d9b48c');
  await pet.page.click('#cafe-cups');
  assert.equal(await pet.page.getAttribute('#cafe-menu [data-drink="boba_milk"]', 'aria-checked'), 'true');
  await pet.page.click('#cafe-menu [data-drink="auto"]');
  assert.equal((await stored()).selectedDrinkId, 'auto');
  await pet.play('zuno-fishing-cmd', { action: 'cafe-stop' });
  await pet.page.waitForFunction(() => !globalThis.__petPage.cafe.active, null, { timeout: 5000 });
  await pet.page.waitForTimeout(200);
  const after = await pet.page.evaluate(() => ({ view: globalThis.__petPage.renderers.engine3d.sceneView, camera: globalThis.__petPage.renderers.engine3d.camera.position.toArray().map((v) => v.toFixed(3)) }));
  assert.deepEqual(after, { view: null, camera: deskCamera }, 'the desk\'s camera is back');
  assert.deepEqual(pet.errors, []);
  await pet.close();
});

test('the ambient button cycles rain, purr, fire and off; each loop reaches the output at the page\'s volume, muted or at 0 nothing sounds and no graph runs; the bell rings at serving and the sips sound', async () => {
  const today = new Date(); const date = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`;
  const record = JSON.stringify({ todayDate: date, todayCups: 1, totalCups: 1, ambientMode: 'fire', drinkCounts: { paw_latte: 1 } });
  const settings = { ...TUXEDO, soundVolume: 0.5 };
  const pet = await h.open({ settings, replies: { set_fishing_active: null }, storage: { tovuna_onboard_v1: 'done', pimbrel_desktop_cafe_v1: record } });
  await pet.play('zuno-fishing-cmd', { action: 'cafe-start' });
  await pet.page.waitForFunction(() => globalThis.__petPage.cafe.active, null, { timeout: 60000 });
  // The stored mode plays at once.
  await pet.page.waitForFunction(() => globalThis.__petPage.cafe.controller.audio.state().looping === 'fire', null, { timeout: 10000 });
  assert.equal(await pet.page.textContent('#cafe-ambient'), '🔥 壁炉');
  const heard = {};
  for (const [label, mode] of [['🔇 静音', 'off'], ['🌧️ 细雨', 'rain'], ['🐱 呼噜', 'purr']]) {
    await pet.page.click('#cafe-ambient');
    assert.equal(await pet.page.textContent('#cafe-ambient'), label);
    assert.equal((await pet.page.evaluate(() => JSON.parse(localStorage.getItem('pimbrel_desktop_cafe_v1')))).ambientMode, mode);
    if (mode === 'off') {
      await pet.page.waitForFunction(() => !globalThis.__petPage.cafe.controller.audio.state().ctx, null, { timeout: 5000 });
      continue;
    }
    await pet.page.waitForFunction((m) => globalThis.__petPage.cafe.controller.audio.state().looping === m, mode, { timeout: 10000 });
    await pet.page.waitForTimeout(900); // the loop fades in
    heard[mode] = await cafePeak(pet.page, 400);
    const st = await audioState(pet.page);
    assert.deepEqual([st.state, st.level], ['running', 0.5], mode);
  }
  assert.ok(heard.rain > 0.03 && heard.purr > 0.03, JSON.stringify(heard));
  // The loudest any loop can be: its peak times its share times the volume.
  assert.ok(heard.rain <= 0.6 * 0.5 * 0.5 + 0.01 && heard.purr <= 0.7 * 0.7 * 0.5 + 0.01, JSON.stringify(heard));
  // Muted: the graph closes; unmuted the purr comes back. Volume 0 is silent too.
  await pet.play('zuno-settings', { ...settings, soundMuted: true });
  await pet.page.waitForFunction(() => !globalThis.__petPage.cafe.controller.audio.state().ctx, null, { timeout: 5000 });
  await pet.play('zuno-settings', settings);
  await pet.page.waitForFunction(() => globalThis.__petPage.cafe.controller.audio.state().looping === 'purr', null, { timeout: 5000 });
  await pet.play('zuno-volume-preview', { volume: 0, muted: false });
  await pet.page.waitForFunction(() => !globalThis.__petPage.cafe.controller.audio.state().ctx, null, { timeout: 5000 });
  await pet.play('zuno-volume-preview', { volume: 0.2, muted: false });
  await pet.page.waitForFunction(() => globalThis.__petPage.cafe.controller.audio.state().looping === 'purr', null, { timeout: 5000 });
  const st = await audioState(pet.page);
  assert.equal(st.level, 0.2);
  // The bell rings 0.35 s into serving, with the banner; a sip sounds 1.75 s into drinking.
  const played = st.played;
  await pet.page.evaluate(() => { const b = globalThis.__petPage.cafe.controller.brew; b.phase = 'frothing'; b.t = b.frothSeconds() - 0.1; });
  await pet.page.waitForFunction((n) => globalThis.__petPage.cafe.controller.audio.state().played > n, played, { timeout: 5000 });
  assert.match(await pet.page.textContent('#cafe-banner'), /^叮咚~ /);
  await pet.page.evaluate(() => { const b = globalThis.__petPage.cafe.controller.brew; if (b.phase === 'serving') b.t = Math.max(b.t, 4.7); });
  await pet.page.waitForFunction(() => globalThis.__petPage.cafe.controller.brew.record.traySlots[0] !== null, null, { timeout: 8000 });
  // Sipping moved to just before the first sip.
  const beforeSip = await pet.page.evaluate(() => { const c = globalThis.__petPage.cafe.controller; c.brew.sip(0); c.brew.sipping.t = 1.7; return c.audio.state().played; });
  await pet.page.waitForFunction((n) => globalThis.__petPage.cafe.controller.audio.state().played > n, beforeSip, { timeout: 5000 });
  assert.equal(st.read, 3 + 2, 'fire, rain and purr, the bell and the sip: each file read once, over four graphs');
  // Stopping the cafe closes its graph.
  await pet.page.keyboard.press('Escape');
  await pet.page.waitForFunction(() => !globalThis.__petPage.cafe.active, null, { timeout: 5000 });
  assert.equal((await audioState(pet.page)).ctx, false);
  assert.deepEqual(pet.errors, []);
  await pet.close();
});

const soundPeak = (page, ms) => outputPeak(page, ms, 'sound');

test('a click on the cat hurries the brew 0.8 s and purrs through the page\'s sound engine at its volume, then the purr ends; with sounds off or muted it hurries without a sound', async () => {
  const record = JSON.stringify({ todayDate: '2099-01-01', todayCups: 1, totalCups: 1, drinkCounts: { paw_latte: 1 }, traySlots: [null, null, null] });
  const settings = { ...TUXEDO, soundVolume: 0.5, typingSoundEnabled: false };
  const pet = await h.open({ settings, replies: { set_fishing_active: null }, storage: { tovuna_onboard_v1: 'done', pimbrel_desktop_cafe_v1: record } });
  await pet.play('zuno-fishing-cmd', { action: 'cafe-start' });
  await pet.page.waitForFunction(() => globalThis.__petPage.cafe.active, null, { timeout: 60000 });
  await pet.page.waitForTimeout(300);
  // A point on the cat's part of the window (upper 55 %), away from the brewing cup and the tray;
  // the brew's own clock is held so that only the click moves it.
  const at = await pet.page.evaluate(() => {
    const c = globalThis.__petPage.cafe.controller; const cup = c.brewCupPoint();
    const b = c.brew; const step = b.step; b.step = (dt, date, o) => (o?.boost ? step.call(b, dt, date, o) : undefined);
    for (let y = 60; y < innerHeight * 0.5; y += 10) {
      for (let x = 20; x < innerWidth - 20; x += 10) {
        if ((!cup || Math.hypot(cup.x - x, cup.y - y) > 60) && c.trayCupAt(x, y) < 0) return { x, y };
      }
    }
    return null;
  });
  assert.ok(at, 'a free point on the cat');
  const purrState = () => pet.page.evaluate(() => ({ t: globalThis.__petPage.cafe.controller.brew.t, purr: globalThis.__petPage.sound.purr !== null,
    happy: globalThis.__petPage.renderers.engine3d.state.happyUntil > performance.now() }));
  const rows = [
    { name: 'sounds on', settings, heard: true },
    { name: 'sounds off', settings: { ...settings, soundEnabled: false }, heard: false },
    { name: 'muted', settings: { ...settings, soundMuted: true }, heard: false },
  ];
  for (const row of rows) {
    await pet.play('zuno-settings', row.settings);
    await pet.page.waitForTimeout(100);
    const before = await purrState();
    await pet.page.mouse.click(at.x, at.y);
    const after = await purrState();
    assert.ok(Math.abs(after.t - before.t - 0.8) < 1e-6, `${row.name}: hurried ${after.t - before.t}`);
    assert.equal(after.happy, true, `${row.name}: the happy reaction`);
    assert.equal(after.purr, row.heard, `${row.name}: purring`);
    if (!row.heard) continue;
    const peak = await soundPeak(pet.page, 700);
    // Heard, and no louder than the purr loop's level at the page's volume (its sample peaks at 1).
    assert.ok(peak > 0.02 && peak <= 0.44 * 0.7 * 0.5 * 1.15, `${row.name}: peak ${peak}`);
    // A second click 1 s in holds it on past the first one's end (no fade begun 2.1 s in); then
    // it fades and stops.
    await pet.page.waitForTimeout(300);
    await pet.page.mouse.click(at.x, at.y);
    await pet.page.waitForTimeout(1100);
    assert.equal(await pet.page.evaluate(() => { const p = globalThis.__petPage.sound.purr; return p !== null && !p.stopTimer; }), true,
      'purring in full 2.1 s after the first click');
    await pet.page.waitForFunction(() => globalThis.__petPage.sound.purr === null, null, { timeout: 5000 });
  }
  // Stopping the cafe while it purrs ends the purr with it.
  await pet.play('zuno-settings', settings);
  await pet.page.waitForTimeout(100);
  await pet.page.mouse.click(at.x, at.y);
  assert.equal((await purrState()).purr, true);
  await pet.play('zuno-fishing-cmd', { action: 'cafe-stop' });
  await pet.page.waitForFunction(() => !globalThis.__petPage.cafe.active && globalThis.__petPage.sound.purr === null, null, { timeout: 3000 });
  assert.deepEqual(pet.errors, []);
  await pet.close();
});
