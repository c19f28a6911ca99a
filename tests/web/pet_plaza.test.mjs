// Imported 3D characters on the pet page, in chromium with WebGL 2 on SwiftShader: a procedural
// character and a meshopt-compressed model stand in for the cat; a refused model leaves the cat.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PetHarness, SETTINGS } from './pet_harness.mjs';
import { GPU_3D_ARGS } from './lib.mjs';
import { boxFigure, humanoid, dataUrl } from './fixtures/glb_fixtures.mjs';

const h = new PetHarness();
before(async () => { await h.start({ args: GPU_3D_ARGS }); });
after(async () => { await h.stop(); });

const SKIN_ID = 'plaza-figure';
const CAT = { id: SKIN_ID, name: 'Figure', builtin: false, furColor: '#17161c', furSecondaryColor: '#17161c', pattern: 'solid' };
const open = (kind, assets) => h.open({
  settings: { ...SETTINGS, renderMode: '3d', catBreed: SKIN_ID },
  replies: {
    get_cats: [CAT],
    get_wardrobe_state: { plazaBaseUrl: '', activeAccessories: {}, activeAssetSkinId: null, importedAccessories: [],
      importedSkins: [{ id: SKIN_ID, shortCode: 'ZQ3D-FIGURE', name: 'Figure', characterKind: kind, hasProcedural3D: kind === 'procedural_3d', hasGlb3D: kind === 'glb_3d', importedAt: 1, skin: CAT }] },
    get_wardrobe_skin_assets: { procedural3d: null, glb3d: null, customParts2D: {}, customParts3D: {}, customSlotAccessories: {}, customSticker: null, ...assets },
  },
});
const imported = (page) => page.evaluate(() => globalThis.__petPage.renderers.engine3d?.getDebugState3D().imported ?? null);
const untilDrawn = (page) => page.waitForFunction(() => {
  const e = globalThis.__petPage?.renderers.engine3d; const c = e?.getDebugState3D().imported;
  return c?.visible === true && document.getElementById('pet-canvas-3d')?.style.visibility === 'visible' && e.body.group.visible === false;
}, null, { timeout: 60000 });
// The canvas pixels at shares [fx, fy] of the page, from one picture of it.
const pixels = async (page, points) => {
  const png = await page.screenshot({ omitBackground: true });
  return page.evaluate(async ([b64, at]) => {
    const img = new Image(); img.src = `data:image/png;base64,${b64}`; await img.decode();
    const c = document.createElement('canvas'); c.width = img.width; c.height = img.height; const ctx = c.getContext('2d'); ctx.drawImage(img, 0, 0);
    return at.map(([x, y]) => [...ctx.getImageData(Math.round(x * img.width), Math.round(y * img.height), 1, 1).data]);
  }, [png.toString('base64'), points]);
};
const pixel = async (page, fx, fy) => (await pixels(page, [[fx, fy]]))[0];
// Where a point of the character group shows, as shares of the page.
const share = (page, local) => page.evaluate((p) => {
  const e = globalThis.__petPage.renderers.engine3d; const g = e.plaza.group;
  const v = g.localToWorld(g.position.clone().set(...p)).project(e.camera);
  return [(v.x + 1) / 2, (1 - v.y) / 2];
}, local);

test('a procedural character is drawn in the cat\'s place, its taps follow the keys', async () => {
  const prims = [
    { shape: 'roundedBox', mount: 'body', pos: [0, 0.6, 0], scale: [0.9, 1.1, 0.6], color: '#ff00ff' },
    { shape: 'sphere', mount: 'head', pos: [0, 1.45, 0.05], scale: [0.42, 0.36, 0.38], color: '#00d000' },
    { shape: 'capsule', mount: 'rightArm', from: [0.45, 0.9, 0.1], to: [0.6, 0.5, 0.5], radius: 0.08, color: '#0000ff' },
    { shape: 'nonsense', mount: 'nowhere', pos: [0, 0.1, 0.4], scale: [0.1, 0.1, 0.1] },
  ];
  const pet = await open('procedural_3d', { procedural3d: { primitives: prims } });
  await untilDrawn(pet.page);
  const st = await imported(pet.page);
  assert.deepEqual([st.kind, st.primitives], ['procedural_3d', 4]);
  const [bx, by] = await share(pet.page, [0, 0.55, 0.3]);
  const body = await pixel(pet.page, bx, by);
  assert.ok(body[3] > 200 && body[0] > 150 && body[1] < 90 && body[2] > 150, `magenta body at ${bx.toFixed(2)},${by.toFixed(2)}: ${body}`);
  const [hx, hy] = await share(pet.page, [0, 1.45, 0.4]);
  const head = await pixel(pet.page, hx, hy);
  assert.ok(head[3] > 200 && head[1] > 120 && head[0] < 100, `green head: ${head}`);
  await pet.play('zuno-input', { kind: 'keyDown', vk: 76, scan: 0, repeat: false });
  await pet.page.waitForFunction(() => globalThis.__petPage.renderers.engine3d.getDebugState3D().imported.taps.right > 0.3, null, { timeout: 5000 });
  await pet.play('zuno-input', { kind: 'keyUp', vk: 76, scan: 0 });
  assert.deepEqual(pet.errors, []);
  await pet.close();
});

test('a meshopt-compressed model is checked, decoded and drawn; a refused one leaves the cat', async () => {
  const glb = await boxFigure({ meshoptEncode: true, size: [0.7, 1.4, 0.5] });
  const pet = await open('glb_3d', { glb3d: { assetId: 'box-meshopt', dataUrl: dataUrl(glb) } });
  await untilDrawn(pet.page);
  const st = await imported(pet.page);
  assert.equal(st.kind, 'glb_3d');
  assert.ok(Math.abs(st.fit - 1.68 / 1.4) < 1e-3, `fitted to 1.68 high: ${st.fit}`);
  const [x, y] = await share(pet.page, [0, 0.8, 0.5]);
  const px = await pixel(pet.page, x, y);
  assert.ok(px[3] > 200 && px[0] > 150 && px[2] < 120, `the orange figure at ${x.toFixed(2)},${y.toFixed(2)}: ${px}`);
  assert.deepEqual(pet.errors, []);
  await pet.close();

  const bad = Buffer.from(glb); bad.write('gLTF', 0, 'latin1');
  const refused = await open('glb_3d', { glb3d: { assetId: 'bad-magic', dataUrl: dataUrl(bad) } });
  await refused.page.waitForFunction(() => globalThis.__petPage?.renderers.engine3d?.getDebugState3D().imported?.failed === true, null, { timeout: 60000 });
  assert.ok(refused.logs.includes('[Pimbrel-3D] failed to load Plaza GLB character: bad-magic not a binary glTF'), refused.logs.join('\n'));
  assert.equal(await refused.page.evaluate(() => globalThis.__petPage.renderers.engine3d.body.group.visible), true, 'the cat stays');
  await refused.close();
});

test('a compressed humanoid model puts its hand on the pressed key', async () => {
  const glb = await humanoid({ limbs: true, meshoptEncode: true });
  const pet = await open('glb_3d', { glb3d: { assetId: 'humanoid-meshopt', dataUrl: dataUrl(glb) } });
  await untilDrawn(pet.page);
  assert.deepEqual((await imported(pet.page)).chains, { left: 'UpperArm_R', right: 'UpperArm_L' });
  const keyShare = (id) => pet.page.evaluate((k) => {
    const e = globalThis.__petPage.renderers.engine3d; const v = e.desk.keyTopWorld(k).project(e.camera);
    return [(v.x + 1) / 2, (1 - v.y) / 2];
  }, id);
  const width = await pet.page.evaluate(() => innerWidth);
  const clock = () => pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.plaza.elapsed);
  for (const [vk, id] of [[74, 'j'], [85, 'u']]) {
    const pressed = await clock();
    await pet.play('zuno-input', { kind: 'keyDown', vk, scan: 0, repeat: false });
    await pet.page.waitForFunction(() => globalThis.__petPage.renderers.engine3d.getDebugState3D().imported.hands.right.weight > 0.95, null, { timeout: 10000 });
    // Held long enough for the smoothed target to settle on the key: 600 ms on the character's own
    // clock (a frame counts at most 50 ms of it, so on a slow machine it runs behind the wall's).
    await pet.page.waitForFunction((t) => globalThis.__petPage.renderers.engine3d.plaza.elapsed >= t + 0.6, pressed, { timeout: 20000 });
    const hand = (await imported(pet.page)).hands.right; const key = await keyShare(id);
    const px = Math.hypot(hand.share[0] - key[0], hand.share[1] - key[1]) * width;
    assert.ok(px < 10, `the hand ${hand.share} on "${id}" at ${key}: ${px.toFixed(1)} px apart`);
    // The blue hand shows just above the key's centre (its lower half is down in the cap).
    const above = [-0.01, 0, 0.01].flatMap((dx) => [-0.01, -0.02, -0.03, -0.04, -0.05].map((dy) => [key[0] + dx, key[1] + dy]));
    const blue = (await pixels(pet.page, above)).filter((p) => p[3] > 200 && p[2] > 150 && p[0] < 110).length;
    assert.ok(blue >= 4, `blue above "${id}": ${blue} of 15`);
    await pet.play('zuno-input', { kind: 'keyUp', vk, scan: 0 });
  }
  assert.deepEqual(pet.errors, []);
  await pet.close();
});
