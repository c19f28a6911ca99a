// The anime chibi variant of imported sprite skins: its rules (picture per state, blush, placement,
// palette, when its pictures load again), the generated test skin's fringe, and on the pet page in
// chromium the skin drawn as a character of pelunar's kind that types and covers its eyes.
// node --test tests/web/pet_chibi.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chibiSpriteFor, chibiBlushTarget, chibiPlacementFor, sleevePalette, chibiSignature, SLEEVE_DEFAULTS }
  from '../../web/src/cat/pelunarChibi.js';
import { isFringeHair, FRINGE_BOX, SPRITE_W } from '../../web/src/cat/pelunar.js';
import { normalizePlazaSprite } from '../../web/src/cat/sprite2d.js';
import { chibiSkin, drawChibi } from '../../web/render-chibi.mjs';
import { PetHarness } from './pet_harness.mjs';

test('chibi rules: the picture per state, blush from petting and privacy only, placement per layout, the palette, the signature', () => {
  const rows = [[{ privacy: true, petted: true, tier: 2, blinking: false }, 'blink'], [{ privacy: false, petted: true, tier: 0, blinking: true }, 'happy'],
    [{ privacy: false, petted: false, tier: 2, blinking: false }, 'happy'], [{ privacy: false, petted: false, tier: 1, blinking: false }, 'base'],
    [{ privacy: false, petted: false, tier: 1, blinking: true }, 'blink'], [{ privacy: false, petted: false, tier: 0, blinking: false }, 'base']];
  assert.deepEqual(rows.map(([s]) => chibiSpriteFor(s)), rows.map((r) => r[1]));
  assert.deepEqual([[false, false], [true, false], [true, true], [false, true]].map(([petted, privacy]) => chibiBlushTarget({ petted, privacy })), [0, 0.35, 0.42, 0.42]);
  assert.deepEqual(['108', '98', '65', 'macbook'].map((l) => { const p = chibiPlacementFor(l); return [p.x, p.width, p.baseFromKbTop, p.mouseReach]; }),
    [[274, 254, 27, 165], [236, 252, 25, 148], [204, 246, 26, 132], [204, 246, 26, 132]]);
  // A colour that is not a plain colour keeps the default.
  const pal = sleevePalette({ top: '#123456', mid: 'url(javascript:alert(1))', rib: 'rgba(1, 2, 3, 0.5)', skin: 42 });
  assert.deepEqual(pal, { ...SLEEVE_DEFAULTS, top: '#123456', rib: 'rgba(1, 2, 3, 0.5)' });
  const a = { layers: { base: { dataUrl: 'data:image/webp;base64,AAAA' }, blink: { dataUrl: 'data:image/webp;base64,BB' } } };
  assert.equal(chibiSignature(a), chibiSignature(JSON.parse(JSON.stringify(a))));
  assert.notEqual(chibiSignature(a), chibiSignature({ layers: { ...a.layers, happy: { dataUrl: 'data:image/webp;base64,C' } } }));
  assert.notEqual(chibiSignature(a), chibiSignature({ ...a, peripheralTheme: { mouseBadgeDataUrl: 'data:image/png;base64,Z' } }));
  // Only a skin with a base picture is drawn as the chibi character.
  assert.equal(normalizePlazaSprite({ ...a, animeChibi: { enabled: true } }).animeChibi, true);
  assert.equal(normalizePlazaSprite({ layers: { blink: a.layers.blink }, animeChibi: { enabled: true } }).animeChibi, false);
  assert.equal(normalizePlazaSprite({ ...a, animeChibi: { enabled: 'yes' } }).animeChibi, false);
});

test('chibi test skin: three pictures whose base hair passes the fringe test, the same from the same tree', () => {
  const px = drawChibi('base').rgba();
  let fringe = 0;
  for (let y = FRINGE_BOX.y; y < FRINGE_BOX.y + FRINGE_BOX.h; y += 1) {
    for (let x = FRINGE_BOX.x; x < FRINGE_BOX.x + FRINGE_BOX.w; x += 1) {
      const o = (y * SPRITE_W + x) * 4;
      if (isFringeHair(x, y, px[o], px[o + 1], px[o + 2], px[o + 3])) fringe += 1;
    }
  }
  assert.ok(fringe > 600, `fringe ${fringe}`);
  const skin = chibiSkin();
  assert.deepEqual(Object.keys(skin.layers), ['base', 'blink', 'happy']);
  assert.ok(Object.values(skin.layers).every((l) => l.dataUrl.startsWith('data:image/webp;base64,')));
  assert.deepEqual(chibiSkin(), skin);
});

let h;
let skin;
before(async () => { h = await new PetHarness().start(); skin = chibiSkin(); });
after(async () => { await h?.stop(); });

test('pet page: a chibi skin is drawn as its own character, types with both hands and covers its eyes under privacy', async () => {
  const p = await h.open({ clock: true, replies: { set_agent_bubble_headroom: null, set_pet_hit_boxes: null } });
  try {
    await p.page.evaluate((desc) => globalThis.__petPage.engine.setPlazaSprite2D(desc), skin);
    for (let i = 0; i < 20 && !(await p.page.evaluate(() => globalThis.__petPage.engine.chibiShown())); i += 1) await p.run(100);
    assert.equal(await p.page.evaluate(() => globalThis.__petPage.engine.chibiShown()), true);
    await p.play('zuno-input', { kind: 'keyDown', vk: 70, repeat: false });
    await p.play('zuno-input', { kind: 'keyDown', vk: 74, repeat: false });
    await p.run(120);
    const typed = await p.page.evaluate(() => { const c = globalThis.__petPage.engine.chibi; return [c.hands.left.held.has('f'), c.hands.right.held.has('j')]; });
    assert.deepEqual(typed, [true, true]);
    await p.play('zuno-input', { kind: 'keyUp', vk: 70 }); await p.play('zuno-input', { kind: 'keyUp', vk: 74 });
    // The fringe and the ruffle were cut from the base picture (the inline pictures can be read back).
    await p.run(200);
    const cut = await p.page.evaluate(() => { const c = globalThis.__petPage.engine.chibi; return [Boolean(c.fringeCanvas()), Boolean(c.ruffleCanvas())]; });
    assert.deepEqual(cut, [true, true]);
    // The same skin again keeps its pictures; another one loads its own.
    const before = await p.page.evaluate(() => globalThis.__petPage.engine.chibi.images.get('idle'));
    await p.page.evaluate((desc) => globalThis.__petPage.engine.setPlazaSprite2D({ ...desc }), skin);
    assert.equal(await p.page.evaluate((b) => globalThis.__petPage.engine.chibi.images.get('idle') === undefined ? 'gone' : 'kept', before), 'kept');
    await p.play('zuno-privacy', true);
    await p.run(600);
    const hidden = await p.page.evaluate(() => {
      const c = globalThis.__petPage.engine.chibi;
      const l = c.anchor('leftEyeHand'); const r = c.anchor('rightEyeHand');
      return { sprite: c.spriteName(performance.now()), dl: Math.hypot(c.hands.left.x - l.x, c.hands.left.y - l.y), blush: c.mood.blush };
    });
    assert.equal(hidden.sprite, 'blink');
    assert.ok(hidden.dl < 4 && hidden.blush > 0.3, JSON.stringify(hidden));
    await p.play('zuno-privacy', false);
    await p.run(300);
    // The stage shows the skin's pink hoodie and the hoodie-coloured sleeves, not the drawn cat.
    const pink = await p.page.evaluate(() => {
      const c = document.getElementById('pet-canvas'); const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0; for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 200 && d[i] > 230 && d[i + 1] > 150 && d[i + 1] < 200 && d[i + 2] > 170 && d[i + 2] < 215) n += 1;
      return n;
    });
    assert.ok(pink > 500, `pink pixels ${pink}`);
    // A plain sprite skin again: the chibi character goes.
    await p.page.evaluate(() => globalThis.__petPage.engine.setPlazaSprite2D({ layers: { base: { dataUrl: 'data:image/png;base64,iVBORw0KGgo=' } } }));
    assert.equal(await p.page.evaluate(() => globalThis.__petPage.engine.chibi ?? null), null);
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});
