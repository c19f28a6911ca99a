// The 2.5D cat on the pet page in chromium: chosen only through its stored key (the 3D engine is
// then never made), drawn over the 2D canvas left underneath, driven by keys and clicks, switched by
// the page-to-page config event, resting while the display sleeps. node --test tests/web/pet_zarudu.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { normalizeZaruduConfig } from '../../web/src/pet/zarudu25d.js';
import { PetHarness } from './pet_harness.mjs';

let h;
before(async () => { h = await new PetHarness().start(); });
after(async () => { await h?.stop(); });

const KEY = 'tovuna_zarudu25d_v2';
const state = (p) => p.page.evaluate(() => {
  const page = globalThis.__petPage; const z = page.zarudu;
  const c = z.canvas; const px = c.width > 1 ? c.getContext('2d').getImageData(0, 0, c.width, c.height).data : [];
  let painted = 0; for (let i = 3; i < px.length; i += 4) if (px[i] > 0) painted += 1;
  return { renderer: page.renderer, engine3d: Boolean(page.renderers.engine3d || page.renderers.creating), shown: c.style.display, paints: z.paints,
    painted, skin: z.skinEntry?.id, underlay: page.canvas.classList.contains('pet-underlay'), caps: [...z.state.caps.keys()],
    mood: z.state.mood, stored: localStorage.getItem('tovuna_zarudu25d_v2') };
});

test('2.5D config: enabled only by a true flag; unknown keyboard themes fall back', () => {
  assert.deepEqual(normalizeZaruduConfig(null), { enabled: false, skinId: 'black', kbTheme: 'classicMilk' });
  assert.deepEqual(normalizeZaruduConfig({ enabled: 'yes', skinId: '', kbTheme: 'neon' }), { enabled: false, skinId: 'black', kbTheme: 'classicMilk' });
  assert.deepEqual(normalizeZaruduConfig({ enabled: true, skinId: 'calico', kbTheme: 'retroCream' }), { enabled: true, skinId: 'calico', kbTheme: 'retroCream' });
});

test('stored 2.5D choice: drawn over the cleared 2D canvas, never a 3D engine even in 3D mode; keys and clicks reach it', async () => {
  const p = await h.open({ settings: { renderMode: '3d', catBreed: 'black' },
    storage: { tovuna_onboard_v1: 'done', [KEY]: JSON.stringify({ enabled: true, skinId: 'no-such-skin' }) } });
  try {
    await p.run(500);
    const s = await state(p);
    assert.deepEqual([s.renderer, s.engine3d, s.shown, s.underlay, s.skin], ['2.5d', false, 'block', true, 'black']);
    assert.ok(s.paints > 3 && s.painted > 5000, JSON.stringify(s));
    await p.play('zuno-input', { kind: 'keyDown', vk: 81 });
    await p.run(30);
    assert.deepEqual((await state(p)).caps, ['Q']);
    await p.play('zuno-input', { kind: 'keyUp', vk: 81 });
    await p.run(600);
    assert.deepEqual((await state(p)).caps, []);
    // A click on the drawn head pets it: the cat is happy.
    const zone = await p.page.evaluate(() => {
      const z = globalThis.__petPage.zarudu; const r = z.canvas.getBoundingClientRect();
      const k = r.width / 360;
      return z.onCanvasClick(r.left + 184 * k, r.top + 84 * k);
    });
    assert.equal(zone, 'head');
    assert.equal((await state(p)).mood, 'happy');
    // Another page turns it off, then on with another skin: the choice is kept.
    await p.play('tovuna-zarudu-config', { enabled: false, skinId: 'calico' });
    await p.run(300);
    const off = await state(p);
    assert.deepEqual([off.renderer === '2.5d', off.shown, off.underlay, JSON.parse(off.stored).enabled], [false, 'none', false, false]);
    await p.play('tovuna-zarudu-config', { enabled: true, skinId: 'calico', kbTheme: 'midnightHacker' });
    await p.run(300);
    const on = await state(p);
    assert.deepEqual([on.renderer, on.skin, JSON.parse(on.stored)], ['2.5d', 'calico', { enabled: true, skinId: 'calico', kbTheme: 'midnightHacker' }]);
    // Asleep, nothing is drawn.
    await p.play('zuno-display-sleep', true);
    await p.run(100);
    const asleep = (await state(p)).paints;
    await p.run(500);
    assert.equal((await state(p)).paints, asleep);
    await p.play('zuno-display-sleep', false);
    await p.run(300);
    assert.ok((await state(p)).paints > asleep);
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});

test('a resting 2.5D cat draws a fraction of the display frames (bursts for blinks and twitches), a sleeping one a few; a key brings every frame back', async () => {
  const p = await h.open({ clock: true, storage: { tovuna_onboard_v1: 'done', [KEY]: JSON.stringify({ enabled: true }) } });
  try {
    const rate = async (ms) => { const a = (await state(p)).paints; await p.run(ms); return ((await state(p)).paints - a) / (ms / 1000); };
    await p.run(2500);
    const resting = await rate(2000);
    assert.ok(resting > 4 && resting < 30, `resting ${resting} frames/s`);
    await p.play('zuno-input', { kind: 'keyDown', vk: 70 });
    const typing = await rate(300);
    await p.play('zuno-input', { kind: 'keyUp', vk: 70 });
    assert.ok(typing > 25, `typing ${typing} frames/s`);
    await p.page.evaluate(() => globalThis.__petPage.zarudu.triggerSleepDemo());
    await p.run(4000);
    const asleep = await rate(2000);
    assert.ok(asleep <= 4, `asleep ${asleep} frames/s`);
  } finally { await p.close(); }
});

test('a friend\'s visit gets the 2.5D cat\'s own reactions: a treat offered is stalked then enjoyed, a high five and a wave answered', async () => {
  const p = await h.open({ settings: { catBreed: 'black' }, storage: { tovuna_onboard_v1: 'done', [KEY]: JSON.stringify({ enabled: true }) } });
  try {
    await p.run(400);
    assert.equal((await state(p)).renderer, '2.5d');
    // What reaches which cat: the 2.5D one's reactions, never the 2D cat's beneath it.
    await p.page.evaluate(() => {
      const z = globalThis.__petPage.zarudu; const calls = (globalThis.__calls = []);
      const played = z.playFriendInteraction.bind(z);
      z.playFriendInteraction = (kind) => { calls.push(kind); played(kind); };
      for (const name of ['triggerHappyDemo', 'triggerChinScratchDemo', 'triggerCuriousDemo']) globalThis.__petPage.engine[name] = () => calls.push(`2d ${name}`);
    });
    await p.play('tovuna-friend-interaction', { kind: 'offer', sender: 'Mo', senderId: 'f2', breed: 'calico' });
    await p.run(150);
    assert.equal((await state(p)).mood, 'hunt');
    await p.run(700);
    assert.equal((await state(p)).mood, 'happy');
    await p.play('tovuna-friend-interaction', { kind: 'highfive', sender: 'Mo', senderId: 'f2', breed: 'calico' });
    await p.play('tovuna-friend-interaction', { kind: 'wave', sender: 'Mo', senderId: 'f2', breed: 'calico' });
    await p.page.waitForFunction(() => globalThis.__calls.length >= 3, null, { timeout: 30000 });
    assert.deepEqual(await p.page.evaluate(() => globalThis.__calls), ['offer', 'highfive', 'wave']);
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});
