// Fishing on the pet page in chromium, on the bridge stub: starting from the command the tray
// sends, the stage and the native flag, the top bar's casts pill, Escape and the exit, the window
// drag presses, the boot merge with the native copy, a catch that refills the treat bag, privacy,
// and the game unloading 8 s after it stops. node --test tests/web/pet_fishing.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PetHarness, pondPixels } from './pet_harness.mjs';

let h;
before(async () => { h = await new PetHarness().start(); });
after(async () => { await h?.stop(); });

const REPLIES = { set_agent_bubble_headroom: 0, open_context_menu: null, set_menu_open: null, set_fishing_active: null, sync_fishing_state: null, get_fishing_state: null,
  get_knitting_state: null, sync_knitting_state: null, record_treat_fed: null };
const state = (p) => p.page.evaluate(() => {
  const f = globalThis.__petPage.fishing;
  return { running: f.running, phase: f.controller?.phase ?? null, loaded: Boolean(f.controller),
    stage: document.getElementById('pet-stage').classList.contains('fishing-mode'),
    pill: document.querySelector('#tovuna-fishing-bar .fishing-casts-count')?.textContent ?? null,
    scene: Boolean(document.getElementById('fishing-scene')) };
});
const stored = (p) => p.page.evaluate(() => JSON.parse(localStorage.getItem('pimbrel_fishing_v1')));

test('start: fishing mode, the native flag, the record saved; Escape exits; unloading trims twice 1.8 s apart', async () => {
  const p = await h.open({ clock: true, replies: REPLIES });
  const syncsAtBoot = (await p.invokes('sync_fishing_state')).length;
  assert.equal(syncsAtBoot, 1, 'the boot sends the merged record once');
  await p.play('zuno-fishing-cmd', { action: 'start' });
  await p.run(100);
  let s = await state(p);
  assert.deepEqual([s.running, s.stage, s.scene, s.pill], [true, true, true, '🎣 ∞']);
  assert.deepEqual((await p.invokes('set_fishing_active')).at(-1), { active: true });
  assert.ok((await p.invokes('sync_fishing_state')).length > syncsAtBoot, 'saved with the start');
  assert.equal(s.phase, 'casting', 'companion play casts at once');
  // Game keys do not reach the cat's keyboard; Escape with the window's focus ends the game.
  await p.page.keyboard.press('Escape');
  s = await state(p);
  assert.deepEqual([s.running, s.stage, s.scene], [false, false, false]);
  assert.deepEqual((await p.invokes('set_fishing_active')).at(-1), { active: false });
  const trimsBefore = (await p.invokes('trim_idle_memory')).filter((a) => a.force === true).length;
  await p.run(7900);
  assert.equal((await state(p)).loaded, true, 'kept for 8 s');
  await p.run(200);
  assert.equal((await state(p)).loaded, false);
  let trims = (await p.invokes('trim_idle_memory')).filter((a) => a.force === true).length - trimsBefore;
  assert.equal(trims, 1);
  await p.run(1600);
  trims = (await p.invokes('trim_idle_memory')).filter((a) => a.force === true).length - trimsBefore;
  assert.equal(trims, 1, 'the second trim waits 1.8 s');
  await p.run(300);
  trims = (await p.invokes('trim_idle_memory')).filter((a) => a.force === true).length - trimsBefore;
  assert.equal(trims, 2);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('focus rule pill and typing toward casts; privacy refuses a start; the boot merge keeps local catches', async () => {
  const local = JSON.stringify({ ruleMode: 'focus', fishingCasts: 5, caughtCount: 3, dexCounts: { salmon: 3 }, typingProgress: 498 });
  const p = await h.open({ clock: true, storage: { tovuna_onboard_v1: 'done', pimbrel_fishing_v1: local },
    replies: { ...REPLIES, get_fishing_state: { caughtCount: 0, typingTotalKeys: 0, ruleMode: 'casual' } } });
  let rec = await stored(p);
  assert.deepEqual([rec.caughtCount, rec.dexCounts.salmon, rec.ruleMode], [3, 3, 'focus'], 'the local progress wins over a fresh native copy');
  await p.play('zuno-privacy', true);
  await p.play('zuno-fishing-cmd', { action: 'start' });
  await p.run(100);
  assert.equal((await state(p)).running, false);
  assert.deepEqual((await p.invokes('set_fishing_active')).at(-1), { active: false });
  await p.play('zuno-privacy', false);
  await p.play('zuno-fishing-cmd', { action: 'start' });
  await p.run(100);
  assert.equal((await state(p)).pill, '🎣 ×4', 'the opening cast took one of five');
  // Typing anywhere (the native input) earns casts: 2 keys to the next one.
  for (let k = 0; k < 2; k += 1) await p.play('zuno-input', { kind: 'keyDown', vk: 65 + k, repeat: false });
  await p.play('zuno-input', { kind: 'keyDown', vk: 65, repeat: true });
  assert.equal((await state(p)).pill, '🎣 ×5');
  rec = await stored(p);
  assert.deepEqual([rec.typingTotalKeys, rec.typingProgress, rec.fishingCasts], [2, 0, 5]);
  // The menu opened while fishing avoids the pond: the game's span goes along.
  await p.page.mouse.click(200, 300, { button: 'right' });
  await p.run(50);
  assert.deepEqual((await p.invokes('open_context_menu')).at(-1), { visualBounds: { left: 0, right: 420 } });
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('a summoned catch is reeled in with the button, the bag grows and feeding works again; drag presses ask for a drag', async () => {
  const empty = JSON.stringify({ treatBag: { chicken: 0, salmon: 0, lobster: 0 } });
  const p = await h.open({ clock: true, storage: { tovuna_onboard_v1: 'done', pimbrel_fishing_v1: empty }, replies: REPLIES });
  await p.play('zuno-fishing-cmd', { action: 'feed-treat', flavor: 'chicken' });
  assert.equal(await p.page.evaluate(() => globalThis.__petPage.treat.active), false, 'an empty bag feeds nothing');
  await p.page.evaluate(() => { globalThis.__drags = 0; globalThis.__petPage.startNativeWindowDrag = () => { globalThis.__drags += 1; }; });
  await p.play('zuno-fishing-cmd', { action: 'summon-test', catchId: 'drumstick' });
  await p.run(700);
  assert.equal((await state(p)).phase, 'bite');
  // Press on the pond and keep the bar over the catch until it lands.
  await p.page.mouse.move(100, 380);
  await p.page.mouse.down();
  for (let i = 0; i < 120 && (await state(p)).phase === 'reeling'; i += 1) {
    const hold = await p.page.evaluate(() => { const r = globalThis.__petPage.fishing.controller.reel; return r.fishPos > r.barPos + r.barH / 2; });
    if (hold) await p.page.mouse.down(); else await p.page.mouse.up();
    await p.run(100);
  }
  await p.page.mouse.up();
  assert.equal((await state(p)).phase, 'caught');
  const rec = await stored(p);
  assert.equal(rec.dexCounts.drumstick, 1);
  assert.ok(rec.treatBag.chicken >= 1, `bag ${JSON.stringify(rec.treatBag)}`);
  const synced = (await p.invokes('sync_fishing_state')).at(-1).snapshot;
  assert.equal(synced.dexCounts.drumstick, 1, 'the catch went to the native side at once');
  // Middle press and Alt with the left press drag the window.
  await p.page.mouse.click(100, 380, { button: 'middle' });
  await p.page.keyboard.down('Alt'); await p.page.mouse.click(100, 380); await p.page.keyboard.up('Alt');
  assert.equal(await p.page.evaluate(() => globalThis.__drags), 2);
  // Feeding stops the game and starts the treat, now that the bag has one.
  await p.play('zuno-fishing-cmd', { action: 'feed-treat', flavor: 'chicken' });
  assert.equal((await state(p)).running, false);
  assert.equal(await p.page.evaluate(() => globalThis.__petPage.treat.active), true);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('an echo of an older native copy, heard while the stop\'s copy is on its way, does not take back the returned cast', async () => {
  const p = await h.open({ clock: true, storage: { tovuna_onboard_v1: 'done', pimbrel_fishing_v1: JSON.stringify({ ruleMode: 'focus', fishingCasts: 1 }) },
    replies: REPLIES });
  await p.play('zuno-fishing-cmd', { action: 'start' });
  await p.run(600);
  assert.deepEqual([(await state(p)).phase, (await stored(p)).fishingCasts], ['waiting', 0]);
  // The native side answers the next syncs only when told.
  await p.page.evaluate(() => {
    globalThis.__held = [];
    globalThis.__handlers.sync_fishing_state = () => new Promise((done) => globalThis.__held.push(done));
  });
  await p.play('zuno-fishing-cmd', { action: 'stop' });
  assert.equal((await stored(p)).fishingCasts, 1, 'the cast in the water came back');
  await p.play('zuno-fishing-state', { ...(await stored(p)), fishingCasts: 0 });
  await p.page.evaluate(() => { for (const done of globalThis.__held.splice(0)) done(null); });
  await p.run(50);
  assert.equal((await stored(p)).fishingCasts, 1);
  await p.play('zuno-fishing-cmd', { action: 'start' });
  await p.run(100);
  assert.deepEqual([(await state(p)).phase, (await state(p)).pill], ['casting', '🎣 ×0'], 'the returned cast is cast again');
  // Once nothing is on its way, the native copy is taken (the game stopped).
  await p.play('zuno-fishing-cmd', { action: 'stop' });
  await p.page.evaluate(() => { delete globalThis.__handlers.sync_fishing_state; for (const done of globalThis.__held.splice(0)) done(null); });
  await p.run(50);
  await p.play('zuno-fishing-state', { ...(await stored(p)), treatBag: { chicken: 9, salmon: 2, lobster: 2 } });
  assert.equal((await stored(p)).treatBag.chicken, 9);
  assert.deepEqual(p.errors, []);
  await p.close();
});

// The lucky tag in the casts pill: the lucky casts left, titled with what they do; a landing uses one
// and the last one takes the tag away.
test('the lucky tag shows the lucky casts left and goes with the last one', async () => {
  const p = await h.open({ clock: true, replies: REPLIES,
    storage: { tovuna_onboard_v1: 'done', pimbrel_fishing_v1: JSON.stringify({ ruleMode: 'focus', fishingCasts: 5, luckyCastsLeft: 2 }) } });
  const tag = () => p.page.evaluate(() => {
    const el = document.querySelector('#tovuna-fishing-bar .fishing-lucky');
    return el ? { text: el.textContent, shown: el.style.display !== 'none', title: el.title } : null;
  });
  await p.play('zuno-fishing-cmd', { action: 'start' });
  await p.run(100);
  let t = await tag();
  assert.deepEqual([t.text, t.shown], ['🍀 2', true]);
  assert.match(t.title, /next 2 casts/);
  for (const left of [1, 0]) {
    await p.play('zuno-fishing-cmd', { action: 'summon-test', catchId: 'drumstick' });
    for (let i = 0; i < 200 && (await state(p)).phase !== 'caught'; i += 1) await p.run(50);
    t = await tag();
    assert.deepEqual([t.shown, (await stored(p)).luckyCastsLeft], [left > 0, left], `after a landing, ${left} left`);
    if (left) assert.equal(t.text, `🍀 ${left}`);
    for (let i = 0; i < 200 && (await state(p)).phase === 'caught'; i += 1) await p.run(50);
  }
  assert.deepEqual(p.errors, []);
  await p.close();
});

// The pond is drawn whole at every window size: no pond water on the window's outer rows and
// columns, its near shore a little above the bottom edge, and it still fills the lower part.
test('the pond lies whole inside the window at every size, its near shore just above the bottom edge', async () => {
  for (const [width, height] of [[420, 440], [210, 220], [630, 660]]) {
    const p = await h.open({ clock: true, replies: REPLIES, viewport: { width, height }, settings: { scale: width / 420 } });
    await p.play('zuno-fishing-cmd', { action: 'start' });
    await p.run(300);
    const px = await pondPixels(p.page);
    const at = `${width}x${height}: ${JSON.stringify(px)}`;
    assert.deepEqual(px.edges, { left: 0, right: 0, bottom: 0 }, `the pond touches no edge of the window, ${at}`);
    assert.ok(px.box.bottom > height * 0.9 && px.box.bottom < height - 3, `the near shore just above the bottom edge, ${at}`);
    assert.ok(px.lowShare > 0.25, `the pond fills the lower part, ${at}`);
    assert.deepEqual(p.errors, []);
    await p.close();
  }
});
