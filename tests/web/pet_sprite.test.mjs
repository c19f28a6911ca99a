// Imported sprite characters: the layer rules and the signature (pure), and the pet page in chromium
// drawing an imported skin from its layer images, fetched through the skin-asset cache.
// node --test tests/web/pet_sprite.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import zlib from 'node:zlib';
import { normalizePlazaSprite, spriteSignature, pawLayerFor, faceStateFor } from '../../web/src/cat/sprite2d.js';
import { neededSkinIds } from '../../web/src/pet/skinAssets.js';
import { PetHarness } from './pet_harness.mjs';

// A PNG of `size` x `size` transparent pixels with solid rectangles [x0, y0, x1, y1, [r, g, b]].
function png(size, rects) {
  const rows = [];
  for (let y = 0; y < size; y += 1) {
    const row = Buffer.alloc(1 + size * 4);
    for (let x = 0; x < size; x += 1) {
      const r = rects.find(([x0, y0, x1, y1]) => x >= x0 && x < x1 && y >= y0 && y < y1);
      if (r) { row.set([...r[4], 255], 1 + x * 4); }
    }
    rows.push(row);
  }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4); crc.writeUInt32BE(zlib.crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13); ihdr.writeUInt32BE(size, 0); ihdr.writeUInt32BE(size, 4); ihdr.set([8, 6, 0, 0, 0], 8);
  const file = Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]);
  return `data:image/png;base64,${file.toString('base64')}`;
}

test('only the named layers with inline or https images count, numbers are clamped', () => {
  const img = png(4, [[0, 0, 4, 4, [1, 2, 3]]]);
  const s = normalizePlazaSprite({
    layers: {
      base: { assetId: 'a', dataUrl: img, x: 99, y: -99, scale: 0, pivotX: 'x', restDeg: 1e9 },
      eyes: { url: 'https://cdn.example/eyes.png' },
      tail: { url: 'http://cdn.example/tail.png' },
      overlay: { url: 'javascript:alert(1)' },
      blink: { dataUrl: 'data:text/html,<script>1</script>' },
      sleep: { url: 'blob:https://x/1' },
      happy: { url: '/relative.png' },
      __proto__x: { dataUrl: img },
      wings: { dataUrl: img },
    },
    breathAmp: 5, showZunoKeyboard: false, mouse: { reachX: 1, reachY: -1, tiltDeg: 'no' },
  });
  assert.deepEqual(Object.keys(s.layers).sort(), ['base', 'eyes']);
  assert.deepEqual([s.layers.base.x, s.layers.base.y, s.layers.base.scale, s.layers.base.pivotX, s.layers.base.restDeg], [4, -4, 0.05, 0.5, 180]);
  assert.equal(s.layers.eyes.kind, 'remote');
  assert.deepEqual([s.breathAmp, s.showKeyboard, s.mouse.reachX, s.mouse.reachY, s.mouse.tiltDeg], [0.2, false, 0.35, -0.25, 16]);
  for (const none of [null, {}, { layers: [] }, { layers: { base: { url: 'ftp://x/y.png' } } }, { layers: 'base' }]) {
    assert.equal(normalizePlazaSprite(none), null, JSON.stringify(none));
  }
});

test('the signature follows layer names, asset ids and data lengths or addresses, not order or placement', () => {
  const a = png(4, [[0, 0, 4, 4, [1, 2, 3]]]);
  const b = png(16, [[0, 0, 8, 8, [1, 2, 3]], [8, 8, 16, 16, [200, 100, 0]]]);
  assert.notEqual(a.length, b.length);
  const sig = (layers) => spriteSignature(normalizePlazaSprite({ layers }));
  const ref = sig({ base: { assetId: 'b1', dataUrl: a }, eyes: { assetId: 'e1', url: 'https://x/e.png' } });
  const cases = [
    ['same layers listed the other way round', { eyes: { assetId: 'e1', url: 'https://x/e.png' }, base: { assetId: 'b1', dataUrl: a } }, true],
    ['moved and rotated layers', { base: { assetId: 'b1', dataUrl: a, x: 0.5, restDeg: 20 }, eyes: { assetId: 'e1', url: 'https://x/e.png', scale: 2 } }, true],
    ['another image of another length', { base: { assetId: 'b1', dataUrl: b }, eyes: { assetId: 'e1', url: 'https://x/e.png' } }, false],
    ['another asset id', { base: { assetId: 'b2', dataUrl: a }, eyes: { assetId: 'e1', url: 'https://x/e.png' } }, false],
    ['another address', { base: { assetId: 'b1', dataUrl: a }, eyes: { assetId: 'e1', url: 'https://x/e2.png' } }, false],
    ['a layer fewer', { base: { assetId: 'b1', dataUrl: a } }, false],
    ['an ignored layer more', { base: { assetId: 'b1', dataUrl: a }, eyes: { assetId: 'e1', url: 'https://x/e.png' }, tail: { url: 'http://x' } }, true],
  ];
  for (const [name, layers, same] of cases) assert.equal(sig(layers) === ref, same, name);
  assert.equal(spriteSignature(null), '');
});

test('paw and face layers follow the engine state; needed skins are the shown one, the asset skin and accessory sources', () => {
  const all = new Set(['leftPaw', 'leftPawMouse', 'leftPawDown', 'rightPaw', 'rightPawDown']);
  const rest = { keyId: null, poke: 0, onMouse: false };
  assert.equal(pawLayerFor('left', rest, all), 'leftPaw');
  assert.equal(pawLayerFor('left', { ...rest, onMouse: true }, all), 'leftPawMouse');
  assert.equal(pawLayerFor('left', { ...rest, keyId: 'a' }, all), 'leftPawDown');
  assert.equal(pawLayerFor('right', { ...rest, poke: 0.8 }, all), 'rightPawDown');
  assert.equal(pawLayerFor('right', { ...rest, poke: 0.8 }, new Set(['rightPaw'])), 'rightPaw', 'missing pressed layer: the rest layer');
  assert.equal(pawLayerFor('left', rest, new Set()), null);
  const face = (o) => faceStateFor({ privacy: false, sleep: 0, pet: 0, blink: 0, ...o });
  assert.deepEqual([face({}), face({ blink: 0.5 }), face({ pet: 0.3, blink: 0.9 }), face({ sleep: 0.5, pet: 1 }), face({ privacy: true, sleep: 1 })],
    [null, 'blink', 'happy', 'sleep', 'privacy']);
  const wardrobe = { activeAssetSkinId: 'asset-2d', activeAccessories: { customSlotMeta: { face: { sourceSkinId: 'src-2d' }, headTop: {} } },
    importedSkins: [{ id: 'sprite-2d', hasSprite2D: true }, { id: 'plain-2d', hasSprite2D: false, characterKind: 'parametric_cat' }] };
  assert.deepEqual([...neededSkinIds({ shownCatId: 'sprite-2d', wardrobe })].sort(), ['asset-2d', 'sprite-2d', 'src-2d']);
  assert.deepEqual([...neededSkinIds({ shownCatId: 'plain-2d', wardrobe })].sort(), ['asset-2d', 'src-2d']);
  assert.deepEqual([...neededSkinIds({ shownCatId: 'black', wardrobe: { importedSkins: [] } })], []);
});

// ----- the page -----

const SKIN_ID = 'plaza-zq2d-abcd-2d';
const ORANGE = [255, 136, 0]; // the skin's own fur: what the drawn cat would show
const MAGENTA = [255, 0, 255]; const GREEN = [0, 200, 0]; const YELLOW = [255, 230, 0]; const RED = [220, 0, 30];
const hex = (c) => `#${c.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
const CAT = { id: SKIN_ID, name: 'Plaza', builtin: false, furColor: hex(ORANGE), furSecondaryColor: hex(ORANGE), pattern: 'solid' };
const skinRecord = (importedAt) => ({ id: SKIN_ID, shortCode: 'ZQ2D-ABCD', name: 'Plaza', characterKind: 'sprite_2d', hasSprite2D: true,
  importedAt, skin: CAT });
const wardrobe = (importedAt = 100) => ({ plazaBaseUrl: '', activeAccessories: {}, activeAssetSkinId: null, importedSkins: [skinRecord(importedAt)],
  importedAccessories: [] });
// All layers share one 100 x 100 box: the body in the middle, the eyes on it, two paws low down.
const sprite = (bodyColour, eyes) => ({
  breathAmp: 0.01,
  layers: {
    base: { assetId: `base-${hex(bodyColour)}`, dataUrl: png(100, [[30, 20, 70, 80, bodyColour]]) },
    ...(eyes ? { eyes: { assetId: 'eyes', dataUrl: png(100, [[40, 30, 60, 40, GREEN]]) } } : {}),
    leftPaw: { assetId: 'lp', dataUrl: png(100, [[25, 82, 40, 94, YELLOW]]) },
    rightPaw: { assetId: 'rp', dataUrl: png(100, [[60, 82, 75, 94, YELLOW]]) },
  },
});
const assets = (bodyColour, eyes = true) => ({ sprite2d: sprite(bodyColour, eyes), customParts2D: {}, customParts3D: {}, customSlotAccessories: {},
  customSticker: null, procedural3d: null, glb3d: null });

let h;
before(async () => { h = await new PetHarness().start(); });
after(async () => { await h?.stop(); });

// Pixels of one colour on the pet canvas: how many, and their centre in stage units.
const colour = (p, rgb) => p.page.evaluate((c) => {
  const e = globalThis.__petPage.engine; const cv = e.canvas; const v = e.viewport();
  const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
  let n = 0; let sx = 0; let sy = 0;
  for (let i = 0; i < d.length; i += 4) {
    if (d[i + 3] > 200 && Math.abs(d[i] - c[0]) < 20 && Math.abs(d[i + 1] - c[1]) < 20 && Math.abs(d[i + 2] - c[2]) < 20) {
      const px = (i / 4) % cv.width; const py = Math.floor(i / 4 / cv.width);
      n += 1; sx += (px - v.ox) / v.s; sy += (py - v.oy) / v.s;
    }
  }
  return { n, x: n ? sx / n : null, y: n ? sy / n : null };
}, rgb);
const layersLoaded = (p, n) => p.page.waitForFunction((k) => globalThis.__petPage.engine.getDebugState().sprite?.layers.length === k, n);
const openSprite = (replies) => h.open({ settings: { catBreed: SKIN_ID, showKeyBubbles: true },
  replies: { get_cats: [CAT], get_wardrobe_state: wardrobe(), ...replies } });

test('an imported sprite skin draws its layers where they sit, follows a key with its paw, swaps images and goes when the cat changes', async () => {
  const p = await openSprite({ get_wardrobe_skin_assets: assets(MAGENTA) });
  try {
    assert.deepEqual(await p.invokes('get_wardrobe_skin_assets'), [{ id: SKIN_ID }], 'one fetch, at boot');
    await layersLoaded(p, 4);
    // The box is the cat's height (226) square above the base; layer pixels scale by 2.26.
    const st = await p.page.evaluate(() => { const e = globalThis.__petPage.engine; const s = e.stage(); return { cx: s.cx, top: s.top }; });
    assert.equal(st.cx, 196);
    const body = await colour(p, MAGENTA); const eyes = await colour(p, GREEN);
    assert.ok(body.n > 3000, `body pixels: ${body.n}`);
    assert.ok(Math.abs(body.x - st.cx) < 3 && Math.abs(body.y - (st.top + 113)) < 6, `body centre ${body.x},${body.y}`);
    assert.ok(Math.abs(eyes.x - st.cx) < 10 && Math.abs(eyes.y - (st.top + 113 - 0.15 * 226)) < 8, `eyes centre ${eyes.x},${eyes.y}`);
    assert.equal((await colour(p, ORANGE)).n, 0, 'the drawn cat is not drawn');
    const keyboard = await p.page.evaluate(() => globalThis.__petPage.engine.stage().kb.x);
    assert.equal(keyboard, 234, 'the desk moves over for sprite characters');

    const pawsBefore = await colour(p, YELLOW);
    assert.ok(pawsBefore.n > 500, `paw pixels: ${pawsBefore.n}`);
    await p.play('zuno-input', { kind: 'keyDown', vk: 8, repeat: false });
    await p.page.waitForFunction(() => globalThis.__petPage.engine.getDebugState().bubbles.length === 1);
    await p.run(400);
    const pawsAfter = await colour(p, YELLOW);
    assert.ok(Math.hypot(pawsAfter.x - pawsBefore.x, pawsAfter.y - pawsBefore.y) > 12,
      `a paw went to the key: ${JSON.stringify([pawsBefore, pawsAfter])}`);

    // Re-imported with another body and no eyes: every old image goes, none is kept.
    const sigBefore = await p.page.evaluate(() => globalThis.__petPage.engine.getDebugState().sprite.signature);
    await p.page.evaluate((a) => { window.__replies.get_wardrobe_skin_assets = a; }, assets(RED, false));
    await p.play('zuno-wardrobe', wardrobe(200));
    await p.page.waitForFunction((sig) => { const s = globalThis.__petPage.engine.getDebugState().sprite; return s && s.signature !== sig && s.layers.length === 3; }, sigBefore);
    await p.run(100);
    assert.equal((await colour(p, MAGENTA)).n, 0, 'the old body is gone');
    assert.equal((await colour(p, GREEN)).n, 0, 'the old eyes are gone');
    assert.ok((await colour(p, RED)).n > 3000, 'the new body shows');
    assert.equal((await p.invokes('get_wardrobe_skin_assets')).length, 2);

    // Another cat: the asset record is dropped and the drawn cat is back.
    await p.play('zuno-settings', { ...(await p.page.evaluate(() => globalThis.__petPage.rawSettings)), catBreed: 'ragdoll' });
    await p.page.waitForFunction(() => globalThis.__petPage.engine.getDebugState().sprite === null);
    assert.deepEqual(await p.page.evaluate(() => [...globalThis.__petPage.skinAssets.assets.keys()]), []);
    await p.run(100);
    assert.equal((await colour(p, RED)).n, 0);
    assert.equal(await p.page.evaluate(() => globalThis.__petPage.engine.stage().kb.x), 214);
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});

test('without usable assets the skin is drawn as a cat: a failed fetch, or layers that may not load', async () => {
  const cases = [
    ['failed fetch', {}],
    ['only unsafe addresses', { get_wardrobe_skin_assets: { sprite2d: { layers: {
      base: { url: 'http://127.0.0.1:9/base.png' }, eyes: { url: 'javascript:alert(1)' }, tail: { dataUrl: 'data:text/html,<b>x</b>' } } } } }],
  ];
  for (const [name, replies] of cases) {
    const p = await openSprite(replies);
    try {
      assert.equal((await p.invokes('get_wardrobe_skin_assets')).length, 1, name);
      await p.run(200);
      assert.equal(await p.page.evaluate(() => globalThis.__petPage.engine.getDebugState().sprite), null, name);
      assert.ok((await colour(p, ORANGE)).n > 3000, `${name}: the skin's fur is drawn`);
      assert.deepEqual(p.errors, [], name);
    } finally { await p.close(); }
  }
});

test('a reply that arrives after the cat changed away is not kept', async () => {
  const p = await h.open({ settings: { catBreed: 'ragdoll' }, replies: { get_cats: [CAT], get_wardrobe_state: wardrobe() } });
  try {
    await p.page.evaluate((a) => {
      window.__release = null;
      window.__handlers.get_wardrobe_skin_assets = () => new Promise((ok) => { window.__release = () => ok(a); });
    }, assets(MAGENTA));
    const raw = await p.page.evaluate(() => globalThis.__petPage.rawSettings);
    await p.play('zuno-settings', { ...raw, catBreed: SKIN_ID });
    await p.page.waitForFunction(() => typeof window.__release === 'function');
    await p.play('zuno-settings', { ...raw, catBreed: 'ragdoll' });
    await p.page.evaluate(() => window.__release());
    await p.run(200);
    assert.deepEqual(await p.page.evaluate(() => [...globalThis.__petPage.skinAssets.assets.keys()]), []);
    assert.equal(await p.page.evaluate(() => globalThis.__petPage.engine.getDebugState().sprite), null);
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});

// A plaza character's own desk: its keyboard and mouse finish, and its badge on the mouse.
test('a sprite character\'s peripheral theme: the lit keyboard and milk-tea mouse, its badge on the mouse; unknown finishes are left out', async () => {
  const { normalizePeripheralTheme } = await import('../../web/src/cat/sprite2d.js');
  const badge = png(20, [[0, 0, 20, 20, [0, 90, 255]]]);
  assert.deepEqual(normalizePeripheralTheme({ keyboard: 'foundation_rgb', mouse: 'milktea_rgb', mouseBadgeDataUrl: badge }),
    { keyboard: 'foundation_rgb', mouse: 'milktea_rgb', mouseBadgeDataUrl: badge });
  assert.deepEqual(normalizePeripheralTheme({ keyboard: 'neon', mouse: 'milktea_rgb', mouseBadgeDataUrl: 'javascript:alert(1)' }),
    { keyboard: null, mouse: 'milktea_rgb', mouseBadgeDataUrl: null });
  assert.equal(normalizePeripheralTheme({ keyboard: 'neon' }), null);
  const themed = { ...assets(MAGENTA), sprite2d: { ...sprite(MAGENTA, true), peripheralTheme: { keyboard: 'foundation_rgb', mouse: 'milktea_rgb', mouseBadgeDataUrl: badge } } };
  const p = await openSprite({ get_wardrobe_skin_assets: themed });
  try {
    await layersLoaded(p, 4);
    await p.run(300);
    const blue = await colour(p, [0, 90, 255]);
    const mouse = await p.page.evaluate(() => globalThis.__petPage.engine.mousePos());
    assert.ok(blue.n > 20 && Math.hypot(blue.x - mouse.x, blue.y - mouse.y) < 16, `the badge on the mouse: ${JSON.stringify([blue, mouse])}`);
    assert.ok((await colour(p, [0x26, 0x23, 0x2c])).n > 500, 'the dark case of the lit keyboard');
    assert.ok((await colour(p, [0xe9, 0xd6, 0xc0])).n > 200, 'the milk-tea mouse');
    // The drawn cat's desk is its own again once another cat shows.
    await p.play('zuno-settings', { ...(await p.page.evaluate(() => globalThis.__petPage.rawSettings)), catBreed: 'ragdoll' });
    await p.page.waitForFunction(() => globalThis.__petPage.engine.getDebugState().sprite === null);
    await p.run(100);
    assert.equal((await colour(p, [0, 90, 255])).n, 0, 'no badge on the plain mouse');
    assert.ok((await colour(p, [0x26, 0x23, 0x2c])).n < 100, 'the white keyboard again (a few dark pixels are the cat\'s own lines)');
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});
