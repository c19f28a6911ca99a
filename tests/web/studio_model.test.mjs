// The cat studio's rules: the random look's odds, recipe codes found inside chat messages, bad
// recipes, what a save keeps of locked try-ons, the card code's hash and the stored skin.
// node --test tests/web/studio_model.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  randomLook, recipeCode, applyRecipe, fnv1a32, cardFooter, settleTryOns, lockedPreviewNote, summaryLine, storedSkin, lighten,
  RECIPE_BAD, THEMES, EMPTY_ACCESSORIES,
} from '../../web/src/studio/studioModel.js';

// A small seeded generator, so a draw can be repeated.
function lcg(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const LOOK = {
  name: '我的专属小猫',
  skin: { furColor: '#ffffff', pattern: 'solid', faceShape: 'round', earShape: 'cat', pupilShape: 'oval', mouthShape: 'w', eyebrowStyle: 'none', eyeColorTop: '#336699' },
  accessories: { ...EMPTY_ACCESSORIES },
  collarColor: 'red', tryCrown: true, trySunglasses: false, tryHeadphones: false,
};

test('a seeded random look repeats, and w mouths and bare brows come twice as often', () => {
  assert.deepEqual(randomLook(lcg(7), LOOK), randomLook(lcg(7), LOOK));
  const rng = lcg(42);
  const mouths = {}; const brows = {}; let hats = 0;
  const N = 6000;
  for (let i = 0; i < N; i++) {
    const l = randomLook(rng, LOOK);
    mouths[l.skin.mouthShape] = (mouths[l.skin.mouthShape] ?? 0) + 1;
    brows[l.skin.eyebrowStyle] = (brows[l.skin.eyebrowStyle] ?? 0) + 1;
    if (l.accessories.headTop) hats += 1;
    assert.equal(l.tryCrown, false);
    assert.ok(l.accessories.headTop !== 'crown' && l.accessories.face !== 'sunglasses');
    assert.equal(l.skin.eyeColorBottom, lighten(l.skin.eyeColorTop, 30));
  }
  const ratio = (a, b) => a / b;
  assert.ok(Math.abs(ratio(mouths.w, mouths.smile) - 2) < 0.25, JSON.stringify(mouths));
  assert.ok(Math.abs(ratio(mouths.w, mouths.blep) - 2) < 0.25, JSON.stringify(mouths));
  assert.ok(Math.abs(ratio(brows.none, brows.soft) - 2) < 0.25, JSON.stringify(brows));
  assert.ok(Math.abs(hats / N - 0.65) < 0.03, `hats ${hats / N}`);
  // The name follows the theme unless the user typed one.
  const themed = randomLook(lcg(3), LOOK);
  assert.ok(THEMES.some((t) => t.title === themed.name));
  assert.equal(randomLook(lcg(3), LOOK, { typedName: true }).name, LOOK.name);
});

test('a recipe code is found inside a chat message with line breaks and applied; a bad one is refused', () => {
  const code = recipeCode({ ...LOOK, name: '团子', skin: { ...LOOK.skin, furColor: '#aa5500', pattern: 'tabby' }, accessories: { ...EMPTY_ACCESSORIES, headTop: 'beret' } });
  const mid = Math.floor(code.length / 2);
  const chat = `快看我的猫！\n${code.slice(0, mid)}\n${code.slice(mid)}\n记得换上哦`;
  const r = applyRecipe(chat, { ...LOOK, name: '旧名字' });
  assert.equal(r.ok, true);
  assert.deepEqual([r.look.name, r.look.skin.furColor, r.look.skin.pattern, r.look.accessories.headTop], ['团子', '#aa5500', 'tabby', 'beret']);
  for (const bad of ['没有配方码', 'TOVUNA-CAT-', 'TOVUNA-CAT-!!!!', `TOVUNA-CAT-${Buffer.from('{"v":1,"s":{}}').toString('base64url')}`,
    `TOVUNA-CAT-${Buffer.from('{"v":1,"s":{"furColor":"url(x)"}}').toString('base64url')}`]) {
    assert.deepEqual(applyRecipe(bad, LOOK), { ok: false, error: RECIPE_BAD }, bad);
  }
  // Enums outside the pill tables and bad colours are not taken over.
  const odd = `TOVUNA-CAT-${Buffer.from(JSON.stringify({ v: 1, n: 'x'.repeat(30), s: { furColor: '#123456', pattern: 'zebra', eyeColorTop: 'red;x' }, a: { headTop: 'rocket' } })).toString('base64url')}`;
  const o = applyRecipe(odd, LOOK);
  assert.deepEqual([o.look.skin.pattern, o.look.skin.eyeColorTop, o.look.accessories.headTop, o.look.name.length], ['solid', '#336699', null, 12]);
});

test('card codes: FNV-1a 32-bit vectors, and the same recipe always gives the same card code', () => {
  assert.equal(fnv1a32(''), '811C9DC5');
  assert.equal(fnv1a32('a'), 'E40C292C');
  assert.equal(fnv1a32('foobar'), 'BF9CF968');
  const code = recipeCode(LOOK);
  const d = fnv1a32(code);
  assert.equal(cardFooter(code), `TOVUNA-CAT-${d.slice(0, 4)}-${d.slice(4)}  ·  扫码复刻`);
  assert.equal(cardFooter(recipeCode(LOOK)), cardFooter(code));
});

test('saving takes locked try-ons off and names them; unlocked ones stay; the preview names the first locked', () => {
  const locked = settleTryOns({ ...LOOK, tryCrown: true, tryHeadphones: true }, new Set(['headphones']));
  assert.deepEqual(locked.removed, ['摸鱼金皇冠']);
  assert.deepEqual(locked.equipped, { crown: false, sunglasses: false, headphones: true });
  assert.equal(lockedPreviewNote({ ...LOOK, tryCrown: true }, new Set()), '试戴预览中 · 摸鱼金皇冠（邀 5 位搭子解锁）');
  assert.equal(lockedPreviewNote({ ...LOOK, tryCrown: true }, new Set(['crown'])), '');
  assert.equal(summaryLine({ ...LOOK, skin: { ...LOOK.skin, rightEyeColorTop: '#ffcc00', mouthShape: 'blep' } }), '当前方案：纯色软毛 · 软糯圆脸 · 异瞳 · 吐舌 · 摸鱼金皇冠');
});

test('the stored skin uses the words the cat store knows', () => {
  assert.deepEqual([storedSkin({ ...LOOK, skin: { ...LOOK.skin, faceShape: 'square' } }).faceShape, storedSkin({ ...LOOK, skin: { ...LOOK.skin, faceShape: 'square' } }).jawSquareness], ['round', 0.8]);
  const wide = storedSkin({ ...LOOK, skin: { ...LOOK.skin, faceShape: 'wide', headWidth: 1 } });
  assert.deepEqual([wide.faceShape, wide.headWidth], ['round', 1.12]);
  const star = storedSkin({ ...LOOK, skin: { ...LOOK.skin, pupilShape: 'star' } });
  assert.deepEqual([star.pupilShape, star.eyeCatchlightStyle, star.id, star.builtin], ['oval', 'star', 'tovuna-custom-cat-2d', false]);
});
