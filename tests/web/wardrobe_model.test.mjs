// The wardrobe page's rules without the page: the worn test, what a click on an accessory sends,
// which imports fit a dimension, and the thumbnail queue. node --test tests/web/wardrobe_model.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isWorn, toggleAccessory, skinDimensions, accessoryDimensions, slotAllowed, EMPTY_WORN } from '../../web/src/wardrobe/wardrobeModel.js';
import { ThumbQueue, DISPOSE_AFTER_MS } from '../../web/src/wardrobe/thumbQueue.js';

const hat = { id: 'a1', slot: 'headTop', accessoryId: 'witch-hat', name: '星夜小巫师帽', color: '#2d214a', accent: '#f5c842' };
const bow = { id: 'a2', slot: 'neck', accessoryId: 'red-bowtie', name: '领结', color: '#d93b48', accent: '#f5c842' };
const shades = { id: 'a3', slot: 'face', accessoryId: 'pixel-shades', name: '墨镜', color: '#111218' };
const moon = { id: 'a4', slot: 'headTop', accessoryId: 'community:moon', name: '月亮', hasCommunitySpec: true, communityMode: 'sticker_2d', shortCode: 'ZQA-MOON' };
const upload = { id: 'a5', slot: 'face', accessoryId: 'custom', name: '贴纸', hasCustomImage: true, imageHash: 'abc', sourceSkinId: 'skin-1' };
const phones = { id: 'a6', slot: 'headset', accessoryId: 'headset', name: '耳机' };

test('worn test: head top and neck colours must match where both are set; face ignores colour', () => {
  const rows = [
    [{ headTop: 'witch-hat', headTopColor: '#2D214A' }, hat, true],
    [{ headTop: 'witch-hat', headTopColor: '#ff0000' }, hat, false],
    [{ headTop: 'witch-hat' }, hat, true],
    [{ headTop: 'beret' }, hat, false],
    [{ neck: 'red-bowtie', neckColor: '#d93b48' }, bow, true],
    [{ neck: 'red-bowtie', neckColor: '#000000' }, bow, false],
    [{ face: 'pixel-shades' }, shades, true],
    [{ communitySlotMeta: { headTop: { id: 'community:moon' } } }, moon, true],
    [{ headTop: 'community:moon' }, moon, false],
    [{ customSlotMeta: { face: { id: 'a5' } } }, upload, true],
    [{ customSlotMeta: { face: { id: 'other', sourceSkinId: 'skin-1', imageHash: 'abc' } } }, upload, true],
    [{ customSlotMeta: { face: { id: 'other', sourceSkinId: 'skin-2', imageHash: 'abc' } } }, upload, false],
    [{ headset: true }, phones, true],
    [{ headset: false }, phones, false],
  ];
  for (const [worn, acc, want] of rows) assert.equal(isWorn({ ...EMPTY_WORN, ...worn }, acc), want, JSON.stringify([worn, acc.id]));
});

test('a click puts an accessory on, clearing the slot of other kinds, and a second click takes it off', () => {
  const start = { ...EMPTY_WORN, customSlotMeta: { headTop: { id: 'x' } }, communitySlotMeta: { headTop: { id: 'community:y' } }, face: 'pixel-shades' };
  const on = toggleAccessory(start, { ...hat, transform: { x: 0.2, y: 0, scale: 1.2 } }).accessories;
  assert.equal(on.headTop, 'witch-hat');
  assert.equal(on.headTopColor, '#2d214a');
  assert.equal(on.customSlotMeta, undefined);
  assert.equal(on.communitySlotMeta, undefined);
  assert.equal(on.face, 'pixel-shades');
  assert.deepEqual(on.transforms.headTop, { x: 0.2, y: 0, scale: 1.2 });
  const off = toggleAccessory(on, hat).accessories;
  assert.equal(off.headTop, null);
  assert.equal(off.headTopColor, undefined);
  assert.equal(off.transforms, undefined);

  const community = toggleAccessory(EMPTY_WORN, moon).accessories;
  assert.deepEqual(community.communitySlotMeta.headTop, { id: 'community:moon', slot: 'headTop', name: '月亮', mode: 'sticker_2d', shortCode: 'ZQA-MOON' });
  assert.equal(toggleAccessory(EMPTY_WORN, phones).accessories.headset, true);
});

test('the asset skin follows the worn uploaded picture, else stays, else the shown adopted skin with pictures', () => {
  assert.equal(toggleAccessory(EMPTY_WORN, upload, { assetSkinId: 'old' }).assetSkinId, 'skin-1');
  assert.equal(toggleAccessory(EMPTY_WORN, hat, { assetSkinId: 'old' }).assetSkinId, 'old');
  assert.equal(toggleAccessory(EMPTY_WORN, hat, { currentCat: { id: 'mine', hasCustomParts2D: true } }).assetSkinId, 'mine');
  assert.equal(toggleAccessory(EMPTY_WORN, hat, { currentCat: { id: 'plain' } }).assetSkinId, null);
});

test('dimensions of imports and the slots characters take', () => {
  assert.deepEqual(skinDimensions({ hasSprite2D: true }), ['2d']);
  assert.deepEqual(skinDimensions({ hasGlb3D: true }), ['3d']);
  assert.deepEqual(skinDimensions({ shortCode: 'ZQ2D-WITCH1', dimensions: ['3d', '2d'] }), ['2d']);
  assert.deepEqual(skinDimensions({ dimensions: ['3d'] }), ['3d']);
  assert.deepEqual(accessoryDimensions({ dimension: '3d', slot: 'headTop' }), ['3d']);
  assert.deepEqual(accessoryDimensions({ hasCommunitySpec: true, communityMode: 'glb_3d', slot: 'face' }), ['3d']);
  assert.equal(slotAllowed('rarov', 'neck'), false);
  assert.equal(slotAllowed('rarov', 'face'), true);
  assert.equal(slotAllowed('pelunar', 'headTop'), false);
  assert.equal(slotAllowed('black', 'headset'), true);
});

const wait = (ms) => new Promise((r) => setTimeout(r, ms));

test('thumbnail queue: one job at a time in order, shared keys, withdrawn jobs skipped, failures logged, stages released 450 ms after', async () => {
  const log = [];
  let running = 0;
  let maxRunning = 0;
  let disposedAt = null;
  let emptiedAt = null;
  const q = new ThumbQueue({
    render: async (job) => {
      running += 1;
      maxRunning = Math.max(maxRunning, running);
      log.push(job.key);
      await wait(10);
      running -= 1;
      if (job.key === 'bad') throw new Error('no stage');
      emptiedAt = Date.now();
      return `data:image/png;base64,${job.key}`;
    },
    dispose: () => { disposedAt = Date.now(); },
    log: { warn: (...a) => log.push(a.join(' ')) },
  });
  const withdrawn = new AbortController();
  const a1 = q.request('a', { key: 'a' });
  const a2 = q.request('a', { key: 'a' });
  const skipped = q.request('skip', { key: 'skip' }, { signal: withdrawn.signal });
  const bad = q.request('bad', { key: 'bad' });
  const b = q.request('b', { key: 'b' });
  withdrawn.abort();
  assert.deepEqual(await Promise.all([a1, a2, skipped, bad, b]), ['data:image/png;base64,a', 'data:image/png;base64,a', null, null, 'data:image/png;base64,b']);
  assert.equal(maxRunning, 1);
  assert.deepEqual(log.filter((l) => !l.includes(' ')), ['a', 'bad', 'b']);
  assert.ok(log.some((l) => l.startsWith('Wardrobe thumb render failed for bad')), log.join('|'));
  assert.equal(await q.request('a', { key: 'a' }), 'data:image/png;base64,a');
  assert.equal(q.rendered, 2);
  await wait(DISPOSE_AFTER_MS + 120);
  assert.ok(disposedAt !== null, 'stages released');
  assert.ok(disposedAt - emptiedAt >= DISPOSE_AFTER_MS - 5, `released after ${disposedAt - emptiedAt} ms`);
});

// A skin's worn set changing while its tile is being drawn: the drawing in progress is stale. Its
// waiter gets null, nothing is kept, and the next request draws again from the new job.
test('a key forgotten while its job draws gives that job\'s waiters null and draws again on the next request', async () => {
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  const drawn = [];
  const q = new ThumbQueue({ render: async (job) => { drawn.push(job.worn); await wait(20); return `data:image/png;base64,${job.worn}`; } });
  const stale = q.request('cat-2d-x', { worn: 'bare' });
  await wait(5);
  q.forget('cat-2d-x');
  const fresh = q.request('cat-2d-x', { worn: 'hat' });
  assert.deepEqual(await Promise.all([stale, fresh]), [null, 'data:image/png;base64,hat']);
  assert.deepEqual(drawn, ['bare', 'hat']);
  assert.equal(await q.request('cat-2d-x', { worn: 'other' }), 'data:image/png;base64,hat', 'the new picture is kept');
});

// The wardrobe closing while thumbnails are drawn: nobody waits any more, the stages (and their
// drawing context) go as soon as the drawing under way ends, and an idle queue releases them at once.
test('closing the queue withdraws its jobs, keeps nothing drawn meanwhile and releases the stages without the idle wait', async () => {
  const drawn = [];
  const disposed = [];
  let finish;
  const q = new ThumbQueue({
    render: (job) => { drawn.push(job.key); return new Promise((ok) => { finish = () => ok(`data:image/png;base64,${job.key}`); }); },
    dispose: () => disposed.push(Date.now()),
  });
  const drawing = q.request('cat-3d-a', { key: 'cat-3d-a' });
  const queued = q.request('cat-3d-b', { key: 'cat-3d-b' });
  await wait(5);
  q.close();
  assert.deepEqual(await Promise.all([drawing, queued]), [null, null], 'every waiter told at once');
  assert.deepEqual(disposed, [], 'not while the drawing under way holds the stage');
  const ended = Date.now();
  finish();
  await wait(20);
  assert.equal(disposed.length, 1, 'released when that drawing ended');
  assert.ok(disposed[0] - ended < DISPOSE_AFTER_MS / 2, 'without the idle wait');
  assert.deepEqual(drawn, ['cat-3d-a'], 'the queued job was never drawn');
  assert.equal(q.closings, 1);
  // Opened again: the withdrawn key is drawn anew (nothing was kept), then released after the idle wait.
  const again = q.request('cat-3d-a', { key: 'cat-3d-a' });
  await wait(5);
  finish();
  assert.equal(await again, 'data:image/png;base64,cat-3d-a');
  assert.deepEqual(drawn, ['cat-3d-a', 'cat-3d-a']);
  await wait(DISPOSE_AFTER_MS + 100);
  assert.equal(disposed.length, 2);
  q.close();
  assert.equal(disposed.length, 3, 'an idle queue releases at once');
});
