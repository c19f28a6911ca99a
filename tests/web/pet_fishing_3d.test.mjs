// Fishing on the 3D cat in chromium (WebGL 2 on SwiftShader), on the bridge stub: the game starts on
// the 3D renderer with its scene in the 3D engine's world, a summoned catch lands with its drawn
// size, a renderer switch mid-game moves the game to the other renderer and back (a cast in the
// water comes back, the native flag never drops), a lost context moves it to 2D, the bubbles keep
// their hat room while the game is loaded, and unloading frees the 3D scene.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PetHarness, SETTINGS, pondPixels } from './pet_harness.mjs';
import { GPU_3D_ARGS } from './lib.mjs';

const h = new PetHarness();
before(async () => { await h.start({ args: GPU_3D_ARGS }); });
after(async () => { await h.stop(); });

const S3D = { ...SETTINGS, renderMode: '3d' };
const REPLIES = { set_agent_bubble_headroom: 0, open_context_menu: null, set_menu_open: null, set_fishing_active: null, sync_fishing_state: null,
  get_fishing_state: null, get_knitting_state: null, sync_knitting_state: null, record_treat_fed: null };
const state = (p) => p.page.evaluate(() => {
  const pg = globalThis.__petPage; const f = pg.fishing; const c = f.controller; const e3 = pg.renderers.engine3d;
  const inScene = Boolean(e3?.scene.getObjectByName('fishing-3d'));
  return { running: f.running, variant: f.variant, phase: c?.phase ?? null, renderer: pg.renderers.active, inScene,
    hook3d: Boolean(e3?.externalHook), hook2d: Boolean(pg.engine2d?.fishingHook), desk3d: e3 ? e3.desk.group.visible : null,
    hud: document.getElementById('fishing-scene')?.style.zIndex ?? null, casts: c?.record.fishingCasts ?? null, wear: pg.headroom.headShare() };
});
const pump = async (p, cond, arg, steps = 200) => {
  for (let i = 0; i < steps; i += 1) {
    if (await p.page.evaluate(cond, arg)) return;
    await p.run(50);
  }
  throw new Error(`never: ${cond}`);
};
const fishingOn = (variant) => globalThis.__petPage.fishing.running && globalThis.__petPage.fishing.variant === variant
  && globalThis.__petPage.fishing.controller?.isActive();
// Holds the bar over the catch with the mouse until the reel ends.
async function reelIn(p) {
  await p.page.mouse.move(100, 380);
  await p.page.mouse.down();
  for (let i = 0; i < 160 && (await state(p)).phase === 'reeling'; i += 1) {
    const hold = await p.page.evaluate(() => { const r = globalThis.__petPage.fishing.controller.reel; return r.fishPos > r.barPos + r.barH / 2; });
    if (hold) await p.page.mouse.down(); else await p.page.mouse.up();
    await p.run(100);
  }
  await p.page.mouse.up();
}
// The share of pond-blue pixels in the lower part of the window.
const pondShare = async (p) => (await pondPixels(p.page)).lowShare;

test('3D: the game plays in the 3D world, a summoned drumstick lands with its size, the pond shows', async () => {
  const p = await h.open({ settings: S3D, clock: true, replies: REPLIES });
  await pump(p, () => globalThis.__petPage.renderers.active === '3d' && globalThis.__petPage.renderers.engine3d?.frames > 0);
  await p.play('zuno-fishing-cmd', { action: 'summon-test', catchId: 'drumstick' });
  await pump(p, fishingOn, '3d');
  let s = await state(p);
  assert.deepEqual([s.inScene, s.hook3d, s.desk3d, s.hud], [true, true, false, '23'], 'scene in the 3D world, desk away, HUD over the cat');
  assert.deepEqual((await p.invokes('set_fishing_active')).at(-1), { active: true });
  await pump(p, () => globalThis.__petPage.fishing.controller.phase === 'bite');
  await reelIn(p);
  s = await state(p);
  assert.equal(s.phase, 'caught');
  const banner = await p.page.evaluate(() => globalThis.__petPage.fishing.controller.banner);
  assert.ok(banner.size >= 14 && banner.size <= 22, `drumstick size ${banner.size} cm`);
  const rec = await p.page.evaluate(() => JSON.parse(localStorage.getItem('pimbrel_fishing_v1')));
  assert.deepEqual([rec.dexCounts.drumstick, rec.treatBag.chicken >= 3], [1, true]);
  // The model is built on the first frame the engine draws after the landing.
  await p.run(100);
  const model = await p.page.evaluate(() => globalThis.__petPage.renderers.engine3d.scene.getObjectByName('fishing-catch-drumstick')?.visible);
  assert.equal(model, true, 'the catch model shows out of the water');
  await p.run(200);
  assert.ok(await pondShare(p) > 0.2, 'the pond fills the lower part of the window');
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('a switch 3D -> 2D -> 3D mid-game moves the game, gives back the cast in the water, keeps the native flag', async () => {
  const rec = JSON.stringify({ ruleMode: 'focus', fishingCasts: 4 });
  const p = await h.open({ settings: S3D, clock: true, replies: REPLIES, storage: { tovuna_onboard_v1: 'done', pimbrel_fishing_v1: rec } });
  await pump(p, () => globalThis.__petPage.renderers.active === '3d');
  await p.play('zuno-fishing-cmd', { action: 'start' });
  await pump(p, fishingOn, '3d');
  await p.run(600);
  let s = await state(p);
  assert.deepEqual([s.phase, s.casts], ['waiting', 3], 'the opening cast took one');
  await p.play('zuno-settings', { ...SETTINGS, renderMode: '2d' });
  await pump(p, fishingOn, '2d');
  s = await state(p);
  assert.deepEqual([s.renderer, s.hook2d, s.hook3d, s.inScene, s.desk3d, s.hud], ['2d', true, false, false, true, '0']);
  // The cast in the water came back and the opening cast on 2D took it again.
  assert.equal(s.casts, 3);
  const stored = await p.page.evaluate(() => JSON.parse(localStorage.getItem('pimbrel_fishing_v1')));
  assert.equal(stored.fishingCasts, 3);
  await p.play('zuno-settings', S3D);
  await pump(p, fishingOn, '3d');
  s = await state(p);
  assert.deepEqual([s.renderer, s.hook3d, s.hook2d, s.inScene, s.casts], ['3d', true, false, true, 3]);
  assert.ok((await p.invokes('set_fishing_active')).every((a) => a.active === true), 'never reported inactive across the switches');
  assert.deepEqual(p.errors, []);
  await p.close();
});

// A switch that comes with a bite on the line, on the reel or while the cat reels in alone does not
// end that cast: it comes back and the 2D cat casts it again. A stop by the user at the bite keeps it
// spent (only a line still in the air or the water is given back then).
test('a switch at the bite, on the reel or while auto-reeling gives the cast back; a stop at the bite does not', async () => {
  const rows = [
    { name: 'bite', to: 'bite', end: 'switch', casts: 3 },
    { name: 'reeling', to: 'reeling', end: 'switch', casts: 3 },
    { name: 'auto-reeling', to: 'auto', end: 'switch', casts: 3 },
    { name: 'stopped at the bite', to: 'bite', end: 'stop', casts: 3 },
  ];
  for (const row of rows) {
    const rec = JSON.stringify({ ruleMode: 'focus', fishingCasts: 4 });
    const p = await h.open({ settings: S3D, clock: true, replies: REPLIES, storage: { tovuna_onboard_v1: 'done', pimbrel_fishing_v1: rec } });
    await pump(p, () => globalThis.__petPage.renderers.active === '3d');
    await p.play('zuno-fishing-cmd', { action: 'summon-test', catchId: 'salmon' });
    await pump(p, fishingOn, '3d');
    await pump(p, () => globalThis.__petPage.fishing.controller.phase === 'bite');
    if (row.to === 'reeling') { await p.page.mouse.move(100, 380); await p.page.mouse.down(); }
    if (row.to === 'auto') await pump(p, () => globalThis.__petPage.fishing.controller.phase === 'auto');
    let s = await state(p);
    assert.deepEqual([s.phase, s.casts], [row.to, 3], `${row.name}: the summoned cast took one`);
    if (row.end === 'switch') {
      await p.play('zuno-settings', { ...SETTINGS, renderMode: '2d' });
      await pump(p, fishingOn, '2d');
      await p.page.mouse.up();
      s = await state(p);
      assert.ok(['casting', 'waiting'].includes(s.phase), `${row.name}: the 2D cat casts again (${s.phase})`);
    } else {
      await p.play('zuno-fishing-cmd', { action: 'stop' });
      s = await state(p);
    }
    const stored = await p.page.evaluate(() => JSON.parse(localStorage.getItem('pimbrel_fishing_v1')));
    assert.deepEqual([s.casts, stored.fishingCasts], [row.casts, row.casts], `${row.name}: casts in the game and in storage`);
    assert.deepEqual(p.errors, []);
    await p.close();
  }
});

// The 3D engine draws the pond at the slow scene rate while the line waits in the water (when the
// cat itself is still: its own ambient moves still run at the full rate), and at the display's rate
// once the line moves fast (the bite).
test('3D: waiting for a bite is drawn at the slow scene rate, the bite at the full rate', async () => {
  const p = await h.open({ settings: S3D, clock: true, replies: REPLIES });
  await pump(p, () => globalThis.__petPage.renderers.active === '3d');
  await p.play('zuno-fishing-cmd', { action: 'start' });
  await pump(p, fishingOn, '3d');
  // Past the cat's own busy spell after the start (input and cursor within 3 s), at a moment its
  // ambient moves rest (an act that has just run out is over only once a frame has cleared it and
  // the springs have settled from it).
  await p.run(3500);
  await pump(p, () => { const e = globalThis.__petPage.renderers.engine3d; return !e.isAmbientBusy(performance.now()) && !e.state.act && !e.springsMoving; });
  const pace = () => p.page.evaluate(() => globalThis.__petPage.renderers.engine3d.getPacing());
  let s = await state(p);
  assert.equal(s.phase, 'waiting', 'the casual wait outlasts the busy spell');
  const waiting = await pace();
  assert.deepEqual([waiting.tier, waiting.interval], ['idle', 55], 'the pond at the cat\'s idle rate');
  // And it stays there while the cat keeps still and no fish bites: the head's slow sway over the
  // line keeps no spring settling.
  for (let i = 1; i <= 12; i += 1) {
    await p.run(50);
    const q = await p.page.evaluate(() => { const e = globalThis.__petPage.renderers.engine3d;
      return { ambient: e.isAmbientBusy(performance.now()), waiting: globalThis.__petPage.fishing.controller.phase === 'waiting', tier: e.getPacing().tier }; });
    if (q.ambient || !q.waiting) break;
    assert.equal(q.tier, 'idle', `the pond still at the idle rate ${50 * i} ms on`);
  }
  await p.play('zuno-fishing-cmd', { action: 'summon-test', catchId: 'drumstick' });
  await pump(p, () => globalThis.__petPage.fishing.controller.phase === 'bite', undefined, 20);
  s = await state(p);
  assert.deepEqual([s.phase, (await pace()).tier], ['bite', 'busy']);
  assert.deepEqual(p.errors, []);
  await p.close();
});

// The result banner names the catch's rarity in its colour: a salmon is rare on the 2D cat and
// uncommon on the 3D one (here landed by the cat alone after a missed bite).
test('the result banner shows the rarity: a salmon is rare in 2D, uncommon in 3D', async () => {
  for (const [mode, rarity, colour] of [['2d', 'rare', [0x6f, 0xb8, 0xff]], ['3d', 'uncommon', [0x7f, 0xe0, 0x8a]]]) {
    const p = await h.open({ settings: { ...SETTINGS, renderMode: mode }, clock: true, replies: REPLIES });
    await pump(p, (m) => globalThis.__petPage.renderers.active === m, mode);
    await p.play('zuno-fishing-cmd', { action: 'summon-test', catchId: 'salmon' });
    await pump(p, fishingOn, mode);
    await pump(p, () => globalThis.__petPage.fishing.controller.phase === 'caught');
    await p.run(100);
    const banner = await p.page.evaluate(() => globalThis.__petPage.fishing.controller.banner);
    assert.deepEqual([banner.catchId, banner.rarity], ['salmon', rarity], mode);
    // Pixels of the rarity's colour on the HUD canvas: the label is drawn.
    const hits = await p.page.evaluate((rgb) => {
      const c = document.getElementById('fishing-scene'); const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 200 && Math.abs(d[i] - rgb[0]) < 24 && Math.abs(d[i + 1] - rgb[1]) < 24 && Math.abs(d[i + 2] - rgb[2]) < 24) n += 1;
      return n;
    }, colour);
    assert.ok(hits > 20, `${mode}: ${hits} pixels of the ${rarity} colour`);
    assert.deepEqual(p.errors, []);
    await p.close();
  }
});

// The 3D cat fishes in its own pose: both paws on the rod's grip and the head turned down to the
// line; after the game the paws go back to their rest apart.
test('3D: the cat holds the rod with both paws and watches the line; the pose ends with the game', async () => {
  const p = await h.open({ settings: S3D, clock: true, replies: REPLIES });
  await pump(p, () => globalThis.__petPage.renderers.active === '3d');
  const pose = () => p.page.evaluate(() => {
    const e = globalThis.__petPage.renderers.engine3d; const sp = e.springs;
    const world = (k) => e.catRoot.localToWorld(new e.catRoot.position.constructor(sp[`paw${k}X`].target, sp[`paw${k}Y`].target, sp[`paw${k}Z`].target));
    const l = world('L'); const r = world('R'); const grip = new l.constructor(0.3, 0.6, 0.45);
    return { apart: l.distanceTo(r), fromGrip: Math.max(l.distanceTo(grip), r.distanceTo(grip)), yaw: sp.yaw.target, pitch: sp.pitch.target };
  });
  await p.play('zuno-fishing-cmd', { action: 'start' });
  await pump(p, fishingOn, '3d');
  await pump(p, () => globalThis.__petPage.fishing.controller.phase === 'waiting');
  await p.run(200);
  const fishing = await pose();
  assert.ok(fishing.fromGrip < 0.3 && fishing.apart < 0.3, `paws on the grip: ${JSON.stringify(fishing)}`);
  assert.ok(fishing.yaw > 0.2 && fishing.pitch > 0.05, `head to the line: ${JSON.stringify(fishing)}`);
  await p.play('zuno-fishing-cmd', { action: 'stop' });
  await p.run(300);
  const after = await pose();
  assert.ok(after.apart > 0.4 && after.yaw < 0.2, `the usual pose again: ${JSON.stringify(after)}`);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('a lost context while fishing in 3D: the game goes on in 2D, then back on the 3D cat', async () => {
  const p = await h.open({ settings: S3D, clock: true, replies: REPLIES });
  await pump(p, () => globalThis.__petPage.renderers.active === '3d');
  await p.play('zuno-fishing-cmd', { action: 'start' });
  await pump(p, fishingOn, '3d');
  await p.page.evaluate(() => globalThis.__petPage.renderers.engine3d.gl.getExtension('WEBGL_lose_context').loseContext());
  await pump(p, fishingOn, '2d');
  assert.equal((await state(p)).hook2d, true);
  await p.run(400);
  await pump(p, fishingOn, '3d');
  assert.equal((await state(p)).inScene, true);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('bubbles keep hat room while the game is loaded; 8 s after a stop the 3D scene is freed', async () => {
  const p = await h.open({ settings: S3D, clock: true, replies: REPLIES });
  await pump(p, () => globalThis.__petPage.renderers.active === '3d');
  const bare = (await state(p)).wear;
  await p.play('zuno-fishing-cmd', { action: 'start' });
  await pump(p, fishingOn, '3d');
  const fishing = (await state(p)).wear;
  assert.equal(Math.round((bare - fishing) * 1000), 92, 'the stack rises by the hat share');
  await p.page.evaluate(() => {
    const e3 = globalThis.__petPage.renderers.engine3d;
    globalThis.__freed = 0; const was = e3.onExternalResourcesDisposed.bind(e3);
    e3.onExternalResourcesDisposed = () => { globalThis.__freed += 1; was(); };
  });
  await p.play('zuno-fishing-cmd', { action: 'stop' });
  let s = await state(p);
  assert.deepEqual([s.running, s.inScene, s.hook3d, s.desk3d], [false, false, false, true]);
  assert.equal(s.wear, fishing, 'still loaded: the room stays');
  await p.run(8100);
  s = await state(p);
  assert.equal(await p.page.evaluate(() => globalThis.__freed), 1);
  assert.equal(await p.page.evaluate(() => globalThis.__petPage.fishing.controller), null);
  assert.equal(s.wear, bare);
  assert.deepEqual(p.errors, []);
  await p.close();
});

// In 3D the pond lies whole in the frame at every window shape, the nearest camera included (a
// window wider than tall, where the camera stands closest): no pond water on the window's outer
// rows and columns, the near shore a little above the bottom edge.
test('3D: the pond lies whole inside the window at every size, its near shore just above the bottom edge', async () => {
  for (const [width, height] of [[420, 440], [600, 440], [210, 220]]) {
    const p = await h.open({ settings: { ...S3D, scale: height / 440 }, clock: true, replies: REPLIES, viewport: { width, height } });
    await pump(p, () => globalThis.__petPage.renderers.active === '3d' && globalThis.__petPage.renderers.engine3d?.frames > 0);
    await p.play('zuno-fishing-cmd', { action: 'start' });
    await pump(p, fishingOn, '3d');
    await p.run(300);
    const px = await pondPixels(p.page);
    const at = `${width}x${height}: ${JSON.stringify(px)}`;
    assert.deepEqual(px.edges, { left: 0, right: 0, bottom: 0 }, `the pond touches no edge of the window, ${at}`);
    assert.ok(px.box.bottom > height * 0.85 && px.box.bottom < height - 3, `the near shore just above the bottom edge, ${at}`);
    assert.ok(px.lowShare > 0.2, `the pond fills the lower part, ${at}`);
    assert.deepEqual(p.errors, []);
    await p.close();
  }
});
