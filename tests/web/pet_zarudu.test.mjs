// The 2.5D cat on the pet page in chromium: chosen only through its stored key (the 3D engine is
// then never made), drawn over the 2D canvas left underneath, driven by keys and clicks, switched by
// the page-to-page config event, resting while the display sleeps. node --test tests/web/pet_zarudu.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { normalizeZaruduConfig } from '../../web/src/pet/zarudu25d.js';
import { PetHarness, web } from './pet_harness.mjs';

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

// The choice is also kept natively, in a file written at once: web storage may reach the disk too
// late for a change made just before a quit. At boot the native copy decides; where there is none
// yet, the one in web storage is handed over. A change from another page is saved at once.
test('the native copy of the 2.5D choice decides at boot, gets what web storage held, and takes every change', async () => {
  const on = { enabled: true, skinId: 'calico', kbTheme: 'retroCream' };
  const off = { ...on, enabled: false };
  const cases = [
    { name: 'native off over storage on', native: off, stored: on, renderer: '2d', kept: off, saved: [] },
    { name: 'native on, nothing stored', native: on, stored: null, renderer: '2.5d', kept: on, saved: [] },
    { name: 'no native copy yet', native: null, stored: on, renderer: '2.5d', kept: on, saved: [on] },
    { name: 'neither', native: null, stored: null, renderer: '2d', kept: null, saved: [] },
  ];
  for (const c of cases) {
    const storage = { tovuna_onboard_v1: 'done', ...(c.stored ? { [KEY]: JSON.stringify(c.stored) } : {}) };
    const p = await h.open({ settings: { renderMode: '2d', catBreed: 'black' }, storage, replies: { get_zarudu_config: c.native, save_zarudu_config: null } });
    try {
      await p.run(300);
      const s = await state(p);
      const saves = () => p.page.evaluate(() => window.__sent.filter((m) => m.cmd === 'save_zarudu_config').map((m) => m.args.config));
      assert.deepEqual([s.renderer === '2.5d' ? '2.5d' : '2d', JSON.parse(s.stored), await saves()], [c.renderer, c.kept, c.saved], c.name);
      if (c.name === 'neither') {
        await p.play('tovuna-zarudu-config', { enabled: true, skinId: 'tuxedo', kbTheme: 'neon' });
        await p.run(100);
        assert.deepEqual(await saves(), [{ enabled: true, skinId: 'tuxedo', kbTheme: 'classicMilk' }]);
      }
      assert.deepEqual(p.errors, []);
    } finally { await p.close(); }
  }
});

// The editor's still for the export, in chromium's own canvas: drawn from the document as the
// editor holds it, stickers decoded first so that they show, at the density asked for, and kept
// as the export's preview of a document that still validates.
test('the export preview: the skin\'s colours and its stickers in a PNG of the rig, kept by the export', async () => {
  const require = createRequire(path.join(web, 'package.json'));
  const esbuild = require('esbuild');
  const entry = `export { renderPreviewBase64 } from ${JSON.stringify(path.join(web, 'src/zarudu/renderer.js'))};
export { sanitizeForExport, validateRawSkin } from ${JSON.stringify(path.join(web, 'src/zarudu/spec.js'))};`;
  const built = await esbuild.build({ stdin: { contents: entry, resolveDir: web }, bundle: true, format: 'iife', globalName: 'Zuno', write: false,
    logLevel: 'error' });
  const page = await h.browser.newPage();
  try {
    await page.setContent('<!doctype html><html><body></body></html>');
    await page.addScriptTag({ content: built.outputFiles[0].text });
    const seen = await page.evaluate(async () => {
      const { renderPreviewBase64, sanitizeForExport, validateRawSkin } = globalThis.Zuno;
      // A sticker: a plain green square, a real PNG from the canvas.
      const sq = document.createElement('canvas'); sq.width = 160; sq.height = 160;
      const g = sq.getContext('2d'); g.fillStyle = '#00C800'; g.fillRect(0, 0, 160, 160);
      const sticker = sq.toDataURL('image/png').replace(/^data:image\/png;base64,/, '');
      const doc = (body, more = {}) => ({ formatVersion: 1, name: '预览猫', palette: { body, legs: body, earOuter: body, tail: body },
        regions: [{ space: 'nowhere', fill: '#FFFFFF', anchors: [{ x: 0, y: 0 }] }], ...more });
      const look = async (b64) => {
        const img = new Image(); img.src = `data:image/png;base64,${b64}`; await img.decode();
        const c = document.createElement('canvas'); c.width = img.width; c.height = img.height;
        const ctx = c.getContext('2d'); ctx.drawImage(img, 0, 0);
        const px = ctx.getImageData(0, 0, c.width, c.height).data;
        const count = (f) => { let n = 0; for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 200 && f(px[i], px[i + 1], px[i + 2])) n += 1; return n; };
        return { w: img.width, h: img.height, red: count((r, gg, b) => r > 180 && gg < 60 && b < 60), blue: count((r, gg, b) => b > 180 && r < 60 && gg < 60),
          green: count((r, gg, b) => gg > 180 && r < 40 && b < 40) };
      };
      const withSticker = doc('#D01010', { decorations: [{ png: sticker, anchor: 'headTop', scale: 1 }] });
      const preview = await renderPreviewBase64(withSticker);
      const exported = sanitizeForExport(withSticker, preview);
      return {
        red: await look(preview), blue: await look(await renderPreviewBase64(doc('#1010D0'))),
        dense: await look(await renderPreviewBase64(doc('#1010D0'), { scale: 2 })),
        kept: exported.preview === preview, valid: validateRawSkin(exported).ok,
      };
    });
    assert.deepEqual([seen.red.w, seen.red.h, seen.dense.w, seen.dense.h], [360, 320, 720, 640]);
    assert.ok(seen.red.red > 3000 && seen.red.blue === 0, JSON.stringify(seen.red));
    assert.ok(seen.blue.blue > 3000 && seen.blue.red === 0, JSON.stringify(seen.blue));
    assert.ok(seen.red.green > 400, `the sticker shows: ${JSON.stringify(seen.red)}`);
    assert.equal(seen.blue.green, 0);
    assert.ok(seen.dense.blue > seen.blue.blue * 3.5, JSON.stringify(seen.dense));
    assert.deepEqual([seen.kept, seen.valid], [true, true]);
  } finally {
    await page.close();
  }
});
