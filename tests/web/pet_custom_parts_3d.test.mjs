// A skin's part pictures on the 3D cat: the pure texture steps (bleed fill, cut-outs, strips, the
// ear mapping, the head picture's crown), then the pet page in chromium with WebGL 2 on
// SwiftShader painting them on the cat, restoring the coat, and logging a picture that cannot be
// read while the others still show.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pngDataUrl } from './fixtures/png.mjs';
import { PetHarness, SETTINGS } from './pet_harness.mjs';
import { GPU_3D_ARGS } from './lib.mjs';
import { bleedFill, exportTexture, pairedTexture, armStrip, tailStrip, earUv, headProjection, TEXTURE_SIZES, PART_NAMES, exportScale }
  from '../../web/src/cat3d/partTextures.js';
import { customParts3DFor } from '../../web/src/pet/wornSet.js';

// A picture record (ImageData's shape) w x h whose pixel colour is f(x, y) -> [r, g, b, a].
const picture = (w, h, f) => {
  const data = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y += 1) for (let x = 0; x < w; x += 1) data.set(f(x, y), (y * w + x) * 4);
  return { data, width: w, height: h };
};
const at = (img, x, y) => [...img.data.subarray((y * img.width + x) * 4, (y * img.width + x) * 4 + 4)];
const RED = [255, 0, 0, 255]; const BLUE = [0, 0, 255, 255]; const GREEN = [0, 200, 0, 200]; const CLEAR = [0, 0, 0, 0];

test('bleed fill: thin pixels take the nearest solid colour, solid ones keep theirs, all become opaque', () => {
  // R . . .      R: opaque red, s: green at alpha 200 (solid: kept), B: opaque blue,
  // . . f .      f: magenta at alpha 100 (not solid: takes the nearest), .: transparent
  // . . . s
  // . . . B
  const cells = { '0,0': RED, '2,1': [255, 0, 255, 100], '3,2': GREEN, '3,3': BLUE };
  const img = bleedFill(picture(4, 4, (x, y) => cells[`${x},${y}`] ?? CLEAR));
  const rgb = (x, y) => at(img, x, y).slice(0, 3);
  const rows = [
    ['next to red', 1, 0, [255, 0, 0]], ['below red', 0, 1, [255, 0, 0]], ['diagonal of red', 1, 1, [255, 0, 0]],
    ['two above green', 3, 0, [0, 200, 0]], ['the faint pixel', 2, 1, [0, 200, 0]], ['left of green', 2, 2, [0, 200, 0]],
    ['green keeps its own', 3, 2, [0, 200, 0]], ['next to blue', 2, 3, [0, 0, 255]], ['blue', 3, 3, [0, 0, 255]],
  ];
  for (const [name, x, y, want] of rows) assert.deepEqual(rgb(x, y), want, name);
  for (let i = 3; i < img.data.length; i += 4) assert.equal(img.data[i], 255);
  // At the solid threshold: 180 keeps its colour, 179 takes its neighbour's.
  const edge = bleedFill(picture(3, 1, (x) => [RED, [0, 255, 0, 180], [0, 0, 255, 179]][x]));
  assert.deepEqual([at(edge, 1, 0), at(edge, 2, 0)], [[0, 255, 0, 255], [0, 255, 0, 255]]);
  // Nothing solid: the faint pixels (alpha above 12) seed the fill; nothing at all leaves black.
  const faint = bleedFill(picture(3, 1, (x) => [[9, 9, 9, 12], [200, 100, 0, 40], CLEAR][x]));
  assert.deepEqual([at(faint, 0, 0), at(faint, 2, 0)], [[200, 100, 0, 255], [200, 100, 0, 255]]);
  assert.deepEqual(at(bleedFill(picture(2, 2, () => CLEAR)), 1, 1), [0, 0, 0, 255]);
});

test('each part gives textures of its size, cut and unrolled from the right side of its picture', () => {
  // Halves of the picture: left red / right blue, or top red / bottom blue.
  const leftRight = picture(40, 20, (x) => (x < 20 ? RED : BLUE));
  const topBottom = picture(20, 40, (x, y) => (y < 20 ? RED : BLUE));
  const made = {
    head: exportTexture(leftRight, 'head'), body: exportTexture(leftRight, 'body'),
    ears: pairedTexture(leftRight, 'ears', -1), hindLegs: pairedTexture(leftRight, 'hindLegs', 1),
    leftArm: armStrip(topBottom, 'leftArm'), rightArm: armStrip(topBottom, 'rightArm'), tail: tailStrip(leftRight),
  };
  for (const part of PART_NAMES) assert.deepEqual([made[part].width, made[part].height], TEXTURE_SIZES[part], part);
  assert.deepEqual(TEXTURE_SIZES.ears, [160, 160]);
  assert.deepEqual([TEXTURE_SIZES.leftArm, TEXTURE_SIZES.tail], [[128, 256], [256, 64]]);
  const colour = (img, fx, fy) => at(img, Math.floor(fx * img.width), Math.floor(fy * img.height));
  // The head picture is centred at its export scale: its margins are bled from the picture's edge.
  assert.equal(exportScale('head').toFixed(3), (400 / (124 * 1.22 * 1.08)).toFixed(3));
  assert.deepEqual([colour(made.head, 0.3, 0.5), colour(made.head, 0.7, 0.5)], [RED, BLUE]);
  assert.deepEqual([colour(made.head, 0.01, 0.01), colour(made.head, 0.99, 0.99)], [RED, BLUE], 'corners bled');
  assert.deepEqual([colour(made.ears, 0.5, 0.5), colour(pairedTexture(leftRight, 'ears', 1), 0.5, 0.5)], [RED, BLUE], 'each ear from its side');
  assert.deepEqual(colour(made.hindLegs, 0.5, 0.5), BLUE);
  assert.deepEqual([colour(made.leftArm, 0.5, 0.1), colour(made.leftArm, 0.5, 0.9)], [RED, BLUE], 'shoulder at the top, paw at the bottom');
  assert.deepEqual([colour(made.tail, 0.05, 0.5), colour(made.tail, 0.95, 0.5)], [RED, BLUE], 'along the tail from its first point');
});

test('the ear texture spans the ear\'s height range by shape; the head picture\'s crown follows the face', () => {
  const rows = [
    // shape, ear-local point, texture coordinate (u right, v down the picture)
    ['tall', [0, 0.478], [0.5, 0]], ['tall', [0, -0.05], [0.5, 1]], ['tall', [0.19, 0.214], [1, 0.5]],
    ['wide', [-0.28, -0.05], [0, 1]], ['round', [0, 0.116], [0.5, 0.5]], ['small', [0.09, 0.25], [0.75, 0]],
    ['folded', [0, 0.295], [0.5, 0]], ['floppy', [0, 0.08], [0.5, 1]], ['floppy', [0, -0.55], [0.5, 0]],
    ['anything', [0.23, 0.34], [1, 0]], ['anything', [0, -0.05], [0.5, 1]],
  ];
  for (const [shape, [x, y], want] of rows) {
    const got = earUv(shape, x, y).map((v) => Number(v.toFixed(3)));
    assert.deepEqual(got, want, `${shape} at ${x},${y}`);
  }
  const crowns = [[{}, 1.98], [{ jawSquareness: 1 }, 1.958], [{ faceShape: 'yuumi', jawSquareness: 1 }, 1.96], [{ faceShape: 'oval' }, 2.02]];
  for (const [c, crown] of crowns) {
    const p = headProjection(c);
    assert.equal(Number(p.crown.toFixed(4)), crown, JSON.stringify(c));
  }
  assert.ok(headProjection({ faceShape: 'fox' }).halfWidth < headProjection({}).halfWidth, 'a fox face is narrower');
});

test('which pictures the 3D cat is painted with', () => {
  const img = 'data:image/png;base64,AAAA';
  const assets = { customParts3D: { head: { croppedDataUrl: img } }, customParts2D: { tail: { croppedDataUrl: img } } };
  const rows = [
    ['its 3D parts', 'mia', { hasCustomParts3D: true, hasCustomParts2D: true }, assets, { head: img }],
    ['its 2D parts when it has no 3D ones', 'mia', { hasCustomParts3D: true, hasCustomParts2D: true }, { ...assets, customParts3D: {} }, { tail: img }],
    ['none it does not advertise', 'mia', {}, assets, null],
    ['none for a character', 'rarov', { hasCustomParts3D: true }, assets, null],
    ['none for an imported character', 'mia', { hasCustomParts3D: true, characterKind: 'procedural_3d' }, assets, null],
    ['none before its assets came', 'mia', { hasCustomParts3D: true }, null, null],
  ];
  for (const [name, id, skin, a, want] of rows) assert.deepEqual(customParts3DFor(id, { id, ...skin }, a), want, name);
});

// ----- on the page -----

const png = pngDataUrl;

let h;
before(async () => { h = await new PetHarness().start({ args: GPU_3D_ARGS }); });
after(async () => { await h?.stop(); });

const SKIN_ID = 'parts-skin-3d';
const CAT = { id: SKIN_ID, name: 'Parts', builtin: false, furColor: '#ff8800', furSecondaryColor: '#ff8800', pattern: 'solid' };
const skin = (withParts, importedAt) => ({ id: SKIN_ID, shortCode: 'ZQ3D-PART', name: 'Parts', hasCustomParts3D: withParts, importedAt, skin: CAT });
const wardrobe = (s) => ({ plazaBaseUrl: '', activeAccessories: {}, activeAssetSkinId: null, importedSkins: [s], importedAccessories: [] });
const assets = {
  customParts3D: {
    // The head's top half magenta, its bottom half cyan; the body green on the viewer's left, yellow on the right.
    head: { croppedDataUrl: png(40, 26, (x, y) => (y < 13 ? [255, 0, 255] : [0, 220, 220])) },
    body: { croppedDataUrl: png(40, 40, (x) => (x < 20 ? [0, 200, 0] : [240, 220, 0])) },
    // The ears blue on the viewer's left, red on the right; the left arm blue at the shoulder, red at the paw; a white tail.
    ears: { croppedDataUrl: png(56, 26, (x) => (x < 28 ? [0, 0, 255] : [255, 30, 30])) },
    leftArm: { croppedDataUrl: png(20, 40, (x, y) => (y < 20 ? [0, 0, 255] : [255, 30, 30])) },
    tail: { croppedDataUrl: png(48, 30, () => [255, 255, 255]) },
    // Looks like a picture, is none: its texture cannot be built.
    rightArm: { croppedDataUrl: 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB' },
  },
  customParts2D: {}, customSlotAccessories: {}, customSticker: null, sprite2d: null, procedural3d: null, glb3d: null,
};
const parts = (page) => page.evaluate(() => globalThis.__petPage.renderers.engine3d?.getDebugState3D().customParts ?? null);
// The screenshot's pixels where points show, on one still frame: each point [local, of] is local
// to the part of the cat that `of` names (an expression of the engine `e`; the cat by default).
const pixelsAt = async (page, points) => {
  const shares = await page.evaluate((pts) => {
    const e = globalThis.__petPage.renderers.engine3d; e.stop(); e.render(); e.scene.updateMatrixWorld();
    return pts.map(([p, expr = 'e.catRoot']) => {
      // eslint-disable-next-line no-new-func
      const obj = new Function('e', `return ${expr}`)(e);
      const v = obj.localToWorld(new e.catRoot.position.constructor(...p)).project(e.camera);
      return [(v.x + 1) / 2, (1 - v.y) / 2];
    });
  }, points);
  const shot = await page.screenshot({ omitBackground: true });
  await page.evaluate(() => globalThis.__petPage.renderers.engine3d.start());
  return page.evaluate(async ([b64, at]) => {
    const img = new Image(); img.src = `data:image/png;base64,${b64}`; await img.decode();
    const c = document.createElement('canvas'); c.width = img.width; c.height = img.height; const ctx = c.getContext('2d'); ctx.drawImage(img, 0, 0);
    return at.map(([x, y]) => [...ctx.getImageData(Math.round(x * img.width), Math.round(y * img.height), 1, 1).data]);
  }, [shot.toString('base64'), shares]);
};
// The front of the forehead, the chin and both flanks, cat-local.
const FOREHEAD = [0, 1.8, 0.38]; const CHIN = [0, 1.47, 0.45]; const LEFT = [-0.62, 0.5, 0.2]; const RIGHT = [0.62, 0.5, 0.2];

test('a custom part image shows on the 3D cat, and the coat comes back without it', async () => {
  const p = await h.open({ settings: { ...SETTINGS, renderMode: '3d', catBreed: SKIN_ID },
    replies: { get_cats: [CAT], get_wardrobe_state: wardrobe(skin(true, 1)), get_wardrobe_skin_assets: assets } });
  try {
    await p.page.waitForFunction(() => {
      const st = globalThis.__petPage.renderers.engine3d?.getDebugState3D();
      return st?.customParts?.painted.length === 5 && st.customParts.failed.includes('rightArm')
        && document.getElementById('pet-canvas-3d')?.style.visibility === 'visible';
    }, null, { timeout: 60000 });
    assert.deepEqual((await parts(p.page)).painted.sort(), ['body', 'ears', 'head', 'leftArm', 'tail']);
    assert.ok(p.logs.some((l) => l.startsWith('3D part texture build failed: rightArm')), p.logs.join('\n'));
    const [forehead, chin, left, right, leftEar, rightEar, shoulder, paw, tail] = await pixelsAt(p.page, [[FOREHEAD], [CHIN], [LEFT], [RIGHT],
      [[0, 0.26, 0.03], 'e.body.ears[0]'], [[0, 0.26, 0.03], 'e.body.ears[1]'],
      [[0, -0.25, 0.12], 'e.body.arms[0].arm'], [[0, 0.25, 0.12], 'e.body.arms[0].arm'], [[0.78, 0.09, 0.32]]]);
    const near = (c, want) => c[3] > 200 && want.every((v, i) => Math.abs(c[i] - v) < 80);
    const rows = [['magenta forehead', forehead, [255, 0, 255]], ['cyan chin', chin, [0, 220, 220]], ['green on the left', left, [0, 200, 0]],
      ['yellow on the right', right, [240, 220, 0]], ['a blue ear on the left', leftEar, [0, 0, 255]], ['a red ear on the right', rightEar, [255, 30, 30]],
      ['the left arm blue at the shoulder', shoulder, [0, 0, 255]], ['and red at the paw', paw, [255, 30, 30]], ['a white tail', tail, [255, 255, 255]]];
    for (const [name, got, want] of rows) assert.ok(near(got, want), `${name}: ${got}`);
    // The face is in the picture: the cat's own eyes are not drawn over it.
    assert.equal(await p.page.evaluate(() => globalThis.__petPage.renderers.engine3d.body.eyes.some((e) => e.group.visible)), false);

    // Imported again without parts: the coat, eyes and all.
    await p.play('zuno-wardrobe', wardrobe(skin(false, 2)));
    await p.page.waitForFunction(() => globalThis.__petPage.renderers.engine3d.getDebugState3D().customParts.painted.length === 0, null, { timeout: 20000 });
    await p.run(300);
    const [fur] = await pixelsAt(p.page, [[LEFT]]);
    assert.ok(fur[0] > 170 && fur[1] > 70 && fur[1] < 190 && fur[2] < 90, `orange fur again: ${fur}`);
    assert.equal(await p.page.evaluate(() => globalThis.__petPage.renderers.engine3d.body.eyes.every((e) => e.group.visible)), true);
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});
