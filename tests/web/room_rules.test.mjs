// The room planner's checks on small rooms: walkways between pieces and to the walls, the pairs
// that stand together, touching, the overlap tolerance, the door swing, turned pieces, the
// stored record's limits. node --test tests/web/room_rules.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ITEMS_MAX, PRESETS, TYPES, checkRoom, footprint, normalizeRoom, planSize, presetRoom, rotate,
} from '../../web/src/plugins/roomRules.js';

// A 5 x 5 m room whose door (top wall, far right) is out of the way of every piece placed below.
function room(items, door = { wall: 'top', offsetM: 4.1, widthM: 0.85, swingDir: 'left' }) {
  return normalizeRoom({
    roomW: 5, roomH: 5, door, window: { wall: 'left', offsetM: 1, widthM: 1 },
    items: items.map(([type, x, y, rot = 0], i) => ({ id: `p${i}`, type, x, y, rot })),
  });
}
const texts = (r) => {
  const c = checkRoom(r);
  return [...c.errors, ...c.warnings].map((p) => p.text);
};

test('walkways between pieces: natural pairs, 0.55 m and 0.05 m, facing by at least 0.2 m', () => {
  // The desk (1.2 x 0.6) stands at x 1..2.2, y 2..2.6; the other piece 0.3 m below it.
  const rows = [
    ['chair 0.3 m from its desk is fine', [['desk12', 1, 2], ['chair', 1.2, 2.9]], []],
    ['chair 0.3 m from a wardrobe warns', [['wardrobe', 1, 2], ['chair', 1.2, 2.9]], ['衣柜与椅子过道仅 30cm，偏窄']],
    ['night stand 0.3 m beside its bed is fine', [['bed15', 1, 1], ['nightstand', 2.8, 1.2]], []],
    ['exactly 0.55 m is not narrow', [['wardrobe', 1, 2], ['chair', 1.2, 3.15]], []],
    ['0.54 m is narrow', [['wardrobe', 1, 2], ['chair', 1.2, 3.14]], ['衣柜与椅子过道仅 54cm，偏窄']],
    ['0.05 m counts as touching', [['wardrobe', 1, 2], ['chair', 1.2, 2.65]], []],
    ['side by side, 0.3 m apart, warns', [['cattree', 1, 3], ['litter', 1.9, 3.1]], ['猫爬架与猫砂盆过道仅 30cm，偏窄']],
    ['sharing only 0.15 m is not facing', [['wardrobe', 1, 2], ['chair', 2.35, 2.9]], []],
    ['sharing 0.2 m is facing', [['wardrobe', 1, 2], ['chair', 2.3, 2.9]], ['衣柜与椅子过道仅 30cm，偏窄']],
  ];
  for (const [name, items, want] of rows) assert.deepEqual(texts(room(items)), want, name);
  const c = checkRoom(room([['wardrobe', 1, 2], ['chair', 1.2, 2.65], ['cattree', 3.5, 2]]));
  assert.equal(c.narrowestCm, 100, 'touching is no walkway; the narrowest is wardrobe to its wall');
});

test('overlap: within the 0.015 m tolerance the edges only meet', () => {
  const rows = [
    ['0.01 m into each other', [['wardrobe', 1, 2], ['chair', 1.2, 2.59]], []],
    ['0.02 m into each other', [['wardrobe', 1, 2], ['chair', 1.2, 2.58]], ['注意：衣柜与椅子摆放重叠了']],
    ['one inside the other', [['bed18', 1, 1], ['cattree', 1.5, 1.5]], ['注意：1.8m 大床与猫爬架摆放重叠了']],
  ];
  for (const [name, items, want] of rows) {
    const got = texts(room(items));
    assert.deepEqual(got.filter((t) => t.startsWith('注意')), want, name);
  }
  const c = checkRoom(room([['wardrobe', 1, 2], ['chair', 1.2, 2.3]]));
  assert.deepEqual([...c.conflicts].sort(), ['p0', 'p1'], 'both marked in conflict');
  assert.equal(c.ok, false);
});

test('door swing: the quarter circle from the hinge, not its whole square; the hinge side', () => {
  const bottom = (swingDir) => ({ wall: 'bottom', offsetM: 0.25, widthM: 0.85, swingDir });
  // The hinge at (0.25, 5); the square x 0.25..1.1, y 4.15..5.
  const rows = [
    ['a box near the hinge blocks', bottom('left'), [['litter', 0.3, 4.5]], ['注意：猫砂盆挡住开门啦']],
    ['the square\'s far corner is outside the arc', bottom('left'), [['nightstand', 0.95, 3.75]], []],
    ['hinged at the other end the same corner blocks', bottom('right'), [['nightstand', 0.95, 3.75]], ['注意：床头柜挡住开门啦']],
    ['touching the square from outside is clear', bottom('left'), [['wardrobe', 1.1, 4.4]], []],
    ['a door on the left wall', { wall: 'left', offsetM: 2, widthM: 0.8, swingDir: 'left' }, [['chair', 0.1, 2.1]], ['注意：椅子挡住开门啦']],
  ];
  for (const [name, door, items, want] of rows) {
    const got = texts(room(items, door));
    assert.deepEqual(got.filter((t) => t.includes('开门')), want, name);
  }
  assert.equal(checkRoom(room([['litter', 0.3, 4.5]], bottom('left'))).doorLabel, '开门受阻');
  assert.equal(checkRoom(room([], bottom('left'))).doorLabel, '开门区');
});

test('walls: beds and wardrobes keep a walkway, a bed\'s night stand side is not checked', () => {
  const rows = [
    ['a bed 0.3 m from the left wall', [['bed15', 0.3, 0]], ['1.5m 双人床距左墙仅 30cm，过道偏窄']],
    ['with its night stand there', [['bed15', 0.5, 0], ['nightstand', 0, 0]], []],
    ['a wardrobe 0.4 m from the top wall', [['wardrobe', 0, 0.4]], ['衣柜距上墙仅 40cm，过道偏窄']],
    ['a chair near a wall is not checked', [['chair', 0.3, 0.3]], []],
    ['a bed turned a quarter: its new side 0.2 m from the bottom wall', [['bed15', 1, 3.3, 90]], ['1.5m 双人床距下墙仅 20cm，过道偏窄']],
  ];
  for (const [name, items, want] of rows) assert.deepEqual(texts(room(items)), want, name);
});

test('turned pieces swap width and depth at 90 and 270 only; turning keeps the centre and the walls', () => {
  const r = room([['wardrobe', 1, 1, 90], ['wardrobe', 1, 3, 180], ['wardrobe', 3, 1, 270]]);
  assert.deepEqual(r.items.map((it) => { const f = footprint(it); return [f.w, f.h]; }), [[0.6, 1.5], [1.5, 0.6], [0.6, 1.5]]);
  const one = room([['wardrobe', 1, 1]]);
  rotate(one.items[0], one);
  assert.deepEqual([one.items[0].rot, one.items[0].x, one.items[0].y], [90, 1.45, 0.55], 'about its centre');
  const corner = room([['bed18', 3.2, 3]]);
  rotate(corner.items[0], corner);
  const f = footprint(corner.items[0]);
  assert.ok(f.x + f.w <= 5 && f.y + f.h <= 5, 'still inside the walls');
});

test('the stored room: at most 60 pieces, unknown types dropped, pieces inside the walls, sizes clamped', () => {
  const many = Array.from({ length: 80 }, (_, i) => ({ id: `x${i}`, type: 'litter', x: 20, y: -3 }));
  const r = normalizeRoom({ roomW: 99, roomH: 0.2, items: [{ type: 'piano', x: 1, y: 1 }, ...many] });
  assert.equal(r.items.length, ITEMS_MAX);
  assert.deepEqual([r.roomW, r.roomH], [12, 1.5]);
  assert.deepEqual([r.items[0].x, r.items[0].y], [11.5, 0], 'pulled inside');
  assert.equal(normalizeRoom('garbage').items.length, PRESETS[0].items.length, 'a broken record is the first preset');
  const dup = normalizeRoom({ items: [{ id: 'a', type: 'chair' }, { id: 'a', type: 'chair' }] });
  assert.notEqual(dup.items[0].id, dup.items[1].id, 'ids stay unique');
  assert.ok(JSON.stringify(normalizeRoom({ items: many })).length < 16_000, 'well under the store cap');
});

test('presets start clear; the summary; the picture is portrait only for a clearly deep room', () => {
  for (const p of PRESETS) {
    const c = checkRoom(normalizeRoom(presetRoom(p.id)));
    assert.deepEqual([c.headline, c.ok], ['放得下 · 开门零阻挡，过道宽敞', true], p.label);
  }
  assert.deepEqual(presetRoom('std14').items.map((it) => it.type), ['bed15', 'nightstand', 'wardrobe', 'desk12', 'chair', 'cattree']);
  const c = checkRoom(room([['wardrobe', 0, 0.4], ['chair', 1.2, 1.3]]));
  assert.equal(c.headline, '衣柜与椅子过道仅 30cm，偏窄', 'the first warning: pieces, then walls');
  assert.equal(c.warnings[1].text, '衣柜距上墙仅 40cm，过道偏窄');
  assert.deepEqual([c.area, c.used, c.freeShare, c.narrowestCm], [25, 1.26, 95, 30]);
  assert.deepEqual(planSize({ roomW: 3, roomH: 3.2 }), { w: 1200, h: 900 });
  assert.deepEqual(planSize({ roomW: 3, roomH: 3.3 }), { w: 900, h: 1200 });
  assert.ok(Object.keys(TYPES).includes('sofa') && Object.keys(TYPES).includes('litter'));
});
