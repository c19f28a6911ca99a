// An imported skin's own part pictures on the pet page in chromium: drawn in place of the vector
// parts, moving with the live pose (the swing of a lifted cat, a paw on its way to a key), loaded
// only once a shown skin has them; and odd eyes keeping their colours with the lids closed.
// node --test tests/web/pet_custom_parts.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pngDataUrl } from './fixtures/png.mjs';
import { PetHarness } from './pet_harness.mjs';
import { partPictures } from '../../web/src/pet/customParts2D.js';

const png = pngDataUrl;

const SKIN_ID = 'parts-skin';
const ORANGE = [255, 136, 0]; // the skin's vector fur: shows wherever no picture covers it
const MAGENTA = [255, 0, 255]; const GREEN = [0, 200, 0]; const YELLOW = [255, 230, 0]; const BLUE = [0, 60, 255];
const hex = (c) => `#${c.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
const CAT = { id: SKIN_ID, name: 'Parts', builtin: false, furColor: hex(ORANGE), furSecondaryColor: hex(ORANGE), pattern: 'solid' };
const wardrobe = (skins) => ({ plazaBaseUrl: '', activeAccessories: {}, activeAssetSkinId: null, importedSkins: skins, importedAccessories: [] });
const partsSkin = { id: SKIN_ID, shortCode: 'ZQ2D-PART', name: 'Parts', hasCustomParts2D: true, importedAt: 100, skin: CAT };
const assets = { customParts2D: {
  head: { croppedDataUrl: png(40, 26, MAGENTA) }, body: { croppedDataUrl: png(40, 40, GREEN) },
  rightArm: { croppedDataUrl: png(12, 24, YELLOW) }, tail: { croppedDataUrl: png(30, 18, BLUE) },
}, customParts3D: {}, customSlotAccessories: {}, customSticker: null, sprite2d: null, procedural3d: null, glb3d: null };

let h;
before(async () => { h = await new PetHarness().start(); });
after(async () => { await h?.stop(); });

// Draws one still frame after `pose` (run with the engine as `e`) and finds each colour's pixels:
// how many and their centre in stage units; also where the head and the right paw are.
const frame = (p, pose, colours) => p.page.evaluate(([src, cols]) => {
  const e = globalThis.__petPage.engine; e.stop();
  // eslint-disable-next-line no-new-func
  new Function('e', src)(e);
  e.render(123456);
  const cv = e.canvas; const v = e.viewport(); const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
  const out = {};
  for (const [name, c] of Object.entries(cols)) {
    let n = 0; let sx = 0; let sy = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i + 3] > 200 && Math.abs(d[i] - c[0]) < 24 && Math.abs(d[i + 1] - c[1]) < 24 && Math.abs(d[i + 2] - c[2]) < 24) {
        n += 1; sx += ((i / 4) % cv.width - v.ox) / v.s; sy += (Math.floor(i / 4 / cv.width) - v.oy) / v.s;
      }
    }
    out[name] = { n, x: n ? sx / n : null, y: n ? sy / n : null };
  }
  const st = e.stage();
  return { ...out, headPoint: e.headPoint(), paw: { ...e.state.paws.right }, pivot: { x: st.cx, y: st.top } };
}, [pose, colours]);

test('only known parts with an inline picture count', () => {
  const img = png(2, 2, GREEN);
  assert.deepEqual(partPictures({ head: { croppedDataUrl: img }, wings: { croppedDataUrl: img }, tail: { croppedDataUrl: 'https://x/t.png' },
    body: { croppedDataUrl: 'data:image/svg+xml;base64,PHN2Zz4=' }, ears: {} }), { head: img });
  for (const none of [null, [], {}, { head: 'x' }]) assert.equal(partPictures(none), null);
});

test('a skin\'s part pictures replace the vector parts and follow the pose', async () => {
  const p = await h.open({ settings: { catBreed: SKIN_ID }, replies: { get_cats: [CAT], get_wardrobe_state: wardrobe([partsSkin]), get_wardrobe_skin_assets: assets } });
  try {
    await p.page.waitForFunction(() => globalThis.__petPage.engine.customParts?.image('head') && globalThis.__petPage.engine.customParts.image('tail'));
    const cols = { head: MAGENTA, body: GREEN, arm: YELLOW, tail: BLUE, fur: ORANGE };
    const rest = await frame(p, '', cols);
    for (const k of ['head', 'body', 'arm', 'tail']) assert.ok(rest[k].n > 400, `${k} picture drawn: ${rest[k].n}`);
    // The head picture sits on the head; the body below it; the tail to the right of the body.
    const hp = rest.headPoint;
    assert.ok(Math.hypot(rest.head.x - hp.x, rest.head.y - (hp.y + 4)) < 6, `head picture on the head: ${JSON.stringify([rest.head, hp])}`);
    assert.ok(rest.body.y > rest.head.y + 40, `body under the head: ${rest.body.y} vs ${rest.head.y}`);
    assert.ok(rest.tail.x > rest.body.x + 30, `tail beside the body: ${rest.tail.x} vs ${rest.body.x}`);
    assert.ok(rest.fur.n < rest.head.n, `the vector fur mostly hidden: ${rest.fur.n}`);

    // Lifted and swinging: every picture turns about the scruff with the cat.
    const swung = await frame(p, 'e.state.swing = 0.35;', cols);
    const turn = (pt) => { const dx = pt.x - rest.pivot.x; const dy = pt.y - rest.pivot.y; const a = 0.35;
      return { x: rest.pivot.x + dx * Math.cos(a) - dy * Math.sin(a), y: rest.pivot.y + dx * Math.sin(a) + dy * Math.cos(a) }; };
    for (const k of ['head', 'body', 'tail']) {
      const want = turn(rest[k]);
      assert.ok(Math.hypot(swung[k].x - want.x, swung[k].y - want.y) < 6, `${k} turned with the swing: ${JSON.stringify([swung[k], want])}`);
      assert.ok(Math.hypot(swung[k].x - rest[k].x, swung[k].y - rest[k].y) > 10, `${k} moved`);
    }
    // The right paw on its way elsewhere: the arm picture goes with it, the head stays.
    const reached = await frame(p, 'e.state.swing = 0; e.state.paws.right.x += 40; e.state.paws.right.y -= 30;', cols);
    assert.ok(reached.arm.x - rest.arm.x > 12 && rest.arm.y - reached.arm.y > 8, `arm followed the paw: ${JSON.stringify([rest.arm, reached.arm])}`);
    assert.ok(Math.hypot(reached.head.x - rest.head.x, reached.head.y - rest.head.y) < 2, 'the head stayed');
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});

test('the part drawing is loaded only once a shown skin has pictures, and they go when the cat changes', async () => {
  const p = await h.open({ settings: { catBreed: 'black' }, replies: { get_cats: [CAT], get_wardrobe_state: wardrobe([partsSkin]), get_wardrobe_skin_assets: assets } });
  try {
    await p.run(300);
    assert.equal(await p.page.evaluate(() => Boolean(globalThis.__petPage.partsModule)), false, 'not loaded for a plain cat');
    assert.deepEqual(await p.invokes('get_wardrobe_skin_assets'), []);
    await p.play('zuno-settings', { ...(await p.page.evaluate(() => globalThis.__petPage.rawSettings)), catBreed: SKIN_ID });
    await p.page.waitForFunction(() => globalThis.__petPage.engine.customParts?.image('head'));
    assert.ok((await frame(p, '', { head: MAGENTA })).head.n > 400);
    await p.play('zuno-settings', { ...(await p.page.evaluate(() => globalThis.__petPage.rawSettings)), catBreed: 'black' });
    await p.page.waitForFunction(() => !globalThis.__petPage.engine.customParts);
    assert.equal((await frame(p, '', { head: MAGENTA })).head.n, 0, 'the plain cat shows no picture');
  } finally { await p.close(); }
});

test('odd eyes: each closed-eye stroke takes its own eye colour; matching eyes keep the squint colour', async () => {
  const CYAN = [0, 200, 255]; const GOLD = [255, 208, 0];
  const odd = { ...CAT, id: 'odd', eyeColorTop: hex(CYAN), eyeColorBottom: hex(CYAN), rightEyeColorTop: hex(GOLD), rightEyeColorBottom: hex(GOLD) };
  const same = { ...odd, id: 'same', rightEyeColorTop: hex(CYAN), rightEyeColorBottom: hex(CYAN) };
  const p = await h.open({ settings: { catBreed: 'odd' }, replies: { get_cats: [odd, same], get_wardrobe_state: wardrobe([]) } });
  try {
    const cols = { cyan: CYAN, gold: GOLD };
    const openEyes = await frame(p, 'e.state.blink = 0;', cols);
    assert.ok(openEyes.cyan.n > 30 && openEyes.gold.n > 30, 'open eyes in their colours');
    for (const [name, pose] of [['blink', 'e.state.blink = 1;'], ['asleep', 'e.state.blink = 0; e.state.sleep = 1;'], ['dizzy', 'e.state.sleep = 0; e.state.dizzyUntil = 1e12;']]) {
      const closed = await frame(p, pose, cols);
      assert.ok(closed.cyan.n > 10 && closed.gold.n > 10, `${name}: both strokes coloured ${JSON.stringify(closed)}`);
      assert.ok(closed.cyan.x < closed.headPoint.x && closed.gold.x > closed.headPoint.x, `${name}: left stroke cyan, right stroke gold`);
    }
    await p.play('zuno-settings', { ...(await p.page.evaluate(() => globalThis.__petPage.rawSettings)), catBreed: 'same' });
    await p.page.waitForFunction(() => globalThis.__petPage.engine.look.rightEyeColorTop === '#00c8ff');
    const closedSame = await frame(p, 'e.state.dizzyUntil = 0; e.state.sleep = 0; e.state.blink = 1;', cols);
    assert.equal(closedSame.cyan.n, 0, 'matching eyes close with the squint colour');
  } finally { await p.close(); }
});
