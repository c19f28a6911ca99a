// The 3D cat's tail reaching in chromium (WebGL 2 on SwiftShader): its far end goes to the pad's
// tail target and to the keys it taps, and springs back to its free sway when let go.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PetHarness, SETTINGS } from './pet_harness.mjs';
import { GPU_3D_ARGS } from './lib.mjs';

const h = new PetHarness();
before(async () => { await h.start({ args: GPU_3D_ARGS }); });
after(async () => { await h.stop(); });

const S3D = { ...SETTINGS, renderMode: '3d', catBreed: 'ragdoll' };
const PAD = { LB: 16, UP: 64, START: 1024 };
const pad = (snap) => ({ active: true, buttons: 0, lx: 0, ly: 0, rx: 0, ry: 0, lt: 0, rt: 0, ...snap });

async function pump(pet, cond, steps = 300) {
  for (let i = 0; i < steps; i += 1) {
    if (await pet.page.evaluate(cond)) return;
    await pet.run(50);
  }
  throw new Error(`never: ${cond}`);
}
const drawn = (pet) => pump(pet, `(() => {
  const d = globalThis.__petPage?.renderers.engine3d?.getDebugState3D();
  return d && d.lookFrames >= 3 && document.getElementById('pet-canvas-3d')?.style.visibility === 'visible';
})()`);
const tail = (pet) => pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.getDebugState3D().tail);

// The tail's state, the rest state of its tube, and where the rings of its far third (from 70 %
// along) are hit as the tail by a ray from the camera: projected from where the tube's centreline
// is now, so a hit means the drawn tail is there (the arms hide some of them).
const look = (pet) => pet.page.evaluate(() => {
  const e = globalThis.__petPage.renderers.engine3d; const b = e.body;
  const st = e.getDebugState3D().tail;
  const r = document.getElementById('pet-canvas-3d').getBoundingClientRect();
  b.tail.updateMatrixWorld();
  const hits = [];
  for (let i = 28; i < b.tailBend.rings; i += 2) {
    const a = e.worldToStage(b.tail.localToWorld(b.tailBend.bent[i].clone()));
    const css = e.logicalToCssPoint(a.x, a.y);
    if (e.hitTestCatZoneAtClientPoint(r.left + css.x, r.top + css.y) === 'tail') hits.push(css);
  }
  return { ...st, rest: b.tailBend.key === 'rest', shiftX: b.bend.shiftX, hits };
});
const zoneAt = (pet, css) => pet.page.evaluate(({ x, y }) => {
  const e = globalThis.__petPage.renderers.engine3d; const r = document.getElementById('pet-canvas-3d').getBoundingClientRect();
  return e.hitTestCatZoneAtClientPoint(r.left + x, r.top + y);
}, css);
const dist = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
// The tip rests on its target, lifted about the tail's thickness.
const ON_TARGET = 0.1;

test('with LB held while the stick is in use the tail\'s far end goes to the left shoulder, follows the target to Start, and springs back free', async () => {
  const pet = await h.open({ settings: { ...S3D, gamepadMode: 'auto' }, clock: true });
  await drawn(pet);
  await pet.play('zuno-gamepad', pad({}));
  await pet.run(600);
  const free = await look(pet);
  assert.ok(free.rest && free.target === null && Math.abs(free.amount) < 0.01, `free at first: ${JSON.stringify(free)}`);
  await pet.play('zuno-gamepad', pad({ buttons: PAD.LB, lx: 1 }));
  await pet.run(1200);
  const held = await look(pet);
  const shoulder = await pet.page.evaluate(() => {
    const g = globalThis.__petPage.renderers.engine3d.desk.gamepad.group; g.updateMatrixWorld();
    return g.localToWorld(new g.position.constructor(-0.335, 0.145 + 0.025, -0.312)).toArray();
  });
  assert.ok(dist(held.target, shoulder) < 1e-3, `the target is the left shoulder: ${held.target} vs ${shoulder}`);
  assert.ok(Math.abs(held.amount - 1) < 0.02, `fully out: ${held.amount}`);
  assert.ok(held.gap < ON_TARGET, `the tip ${held.tip} is ${held.gap} from the shoulder`);
  assert.ok(held.hits.length >= 2, `the drawn tail runs where its far third is bent to: ${held.hits.length} rings hit`);
  // Start alone: once the shoulder's press and the stick have faded, the target is Start's place,
  // and the tail's point follows it there (not in one jump).
  const startAt = await pet.page.evaluate(() => {
    const g = globalThis.__petPage.renderers.engine3d.desk.gamepad.group; g.updateMatrixWorld();
    return g.localToWorld(new g.position.constructor(0.112, 0.145 + 0.026, -0.088)).toArray();
  });
  await pet.play('zuno-gamepad', pad({ buttons: PAD.START }));
  let moving = null;
  for (let i = 0; i < 40 && !moving; i += 1) {
    await pet.run(16);
    const st = await look(pet);
    if (st.target && dist(st.target, startAt) < 1e-3) moving = st;
  }
  assert.ok(moving && moving.gap > 2 * ON_TARGET && Math.abs(moving.amount - 1) < 0.05, `on its way: ${JSON.stringify(moving)}`);
  await pet.run(900);
  const start = await look(pet);
  assert.ok(dist(start.target, startAt) < 1e-3 && start.gap < ON_TARGET, `at Start: ${JSON.stringify(start)}`);
  // Let go: the tail is free, its tube back in the rest pose, and the middle no longer there.
  await pet.play('zuno-gamepad', pad({}));
  await pet.run(1500);
  const back = await look(pet);
  assert.ok(back.rest && back.target === null && Math.abs(back.amount) < 0.01, `free again: ${JSON.stringify(back)}`);
  assert.ok(dist(back.tip, free.tip) < 0.08, `the tip back by the seat: ${back.tip} vs ${free.tip}`);
  for (const css of held.hits) assert.notEqual(await zoneAt(pet, css), 'tail', `the tail has left ${JSON.stringify(css)} in front of the cat`);
  assert.deepEqual(pet.errors, []);
  await pet.close();
});

test('typed tail keys: the tip goes to the key\'s place within the tail\'s reach, the cat leans toward it, and the tail comes back', async () => {
  const rows = [
    // [tail key settings, virtual key, key id, outside the tail's reach]
    [{ tailKeyMode: 'custom', tailKeyIds: ['enter'] }, 13, 'enter', false],
    [{ tailKeyMode: 'edge' }, 8, 'bs', false],
    [{ tailKeyMode: 'custom', tailKeyIds: ['esc'] }, 27, 'esc', true],
  ];
  for (const [tailKeys, vk, id, far] of rows) {
    const pet = await h.open({ settings: { ...S3D, ...tailKeys }, clock: true });
    await drawn(pet);
    await pet.play('zuno-input', { kind: 'keyDown', vk, scan: 0, repeat: false });
    await pet.run(500);
    const held = await look(pet);
    const at = await pet.page.evaluate((k) => {
      const e = globalThis.__petPage.renderers.engine3d;
      return { reach: e.state.tail.reach?.keyId ?? null, tailTop: e.desk.tailKeyTopWorld(k).toArray(), keyTop: e.desk.keyTopWorld(k).toArray() };
    }, id);
    assert.equal(at.reach, id, `${id}: the tail takes the key`);
    assert.ok(dist(held.target, at.tailTop) < 1e-3, `${id}: the target is the key's place for the tail`);
    assert.equal(Math.abs(at.tailTop[0] - at.keyTop[0]) > 0.3, far, `${id}: ${far ? 'clamped into' : 'within'} the tail's reach (${at.tailTop} vs ${at.keyTop})`);
    assert.ok(held.gap < ON_TARGET, `${id}: the tip ${held.tip} is ${held.gap} from ${held.target}`);
    assert.ok(held.hits.length >= 2, `${id}: the drawn tail runs where its far third is bent to: ${held.hits.length} rings hit`);
    assert.ok(held.shiftX > 0.04, `${id}: the body leans toward the tail's side: ${held.shiftX}`);
    await pet.play('zuno-input', { kind: 'keyUp', vk, scan: 0, repeat: false });
    await pet.run(1500);
    const back = await look(pet);
    assert.ok(back.rest && back.target === null && Math.abs(back.amount) < 0.01, `${id}: free again: ${JSON.stringify(back)}`);
    assert.deepEqual(pet.errors, []);
    await pet.close();
  }
});
