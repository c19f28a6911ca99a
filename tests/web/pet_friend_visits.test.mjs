// Friends' visits on the pet page in chromium on a fake clock: the friend bubble (a hostile name
// kept as text, a whisper cut to 44 characters, reply buttons and what they send), the guest
// cat's queue of four, a visit missed while the user is away, the coach's preview, the unread
// badge up to "9+" and where its click leads, and do-not-disturb clearing it all.
// node --test tests/web/pet_friend_visits.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PetHarness } from './pet_harness.mjs';
import { badgeText, guestKind, incomingText, outgoingText, senderName, unreadCount, visitMs } from '../../web/src/pet/friendVisitRules.js';

let h;
before(async () => { h = await new PetHarness().start(); });
after(async () => { await h?.stop(); });

const bubble = (p) => p.page.evaluate(() => {
  const el = document.getElementById('tovuna-friend-bubble');
  return el && !el.hidden ? { text: el.querySelector('.friend-bubble-text').textContent, buttons: [...el.querySelectorAll('.friend-bubble-buttons button')].map((b) => b.textContent) } : null;
});
const badge = (p) => p.page.evaluate(() => { const el = document.getElementById('tovuna-friend-badge'); return el && !el.hidden ? el.textContent : null; });
const visits = (p) => p.page.evaluate(() => { const v = globalThis.__petPage.visits; return { running: v.visit?.kind ?? null, queued: v.queue.map((q) => q.kind), canvas: document.getElementById('tovuna-guest-canvas').style.display }; });
const missed = (p) => p.page.evaluate(() => JSON.parse(localStorage.getItem('tovuna_v040_progression_v1') ?? '{}').missedVisits ?? []);

test('texts and timings: names cut to 18, whispers to 44, nine guest kinds, the badge up to "9+"', () => {
  assert.deepEqual([senderName('  '), senderName('名'.repeat(20)).length, senderName(' Mo ')], ['好友小猫', 18, 'Mo']);
  assert.equal(incomingText('whisper', 'Mo', ` ${'字'.repeat(50)} `), `Mo：${'字'.repeat(44)}`);
  assert.deepEqual([incomingText('peek', 'Mo'), incomingText('dance', 'Mo'), incomingText('travel_reply', 'Mo', '{bad'), incomingText('travel_postcard', 'Mo', '{"city":"杭州"}')],
    ['Mo来探头偷瞄你啦', 'Mo来你的桌面串门啦', 'Mo回礼了「暖心手信」，快拆信看看！', 'Mo的小猫寄来「杭州」联名明信片（附手信·小鱼干）']);
  assert.deepEqual([outgoingText('mischief', 'Mo'), outgoingText('whisper', 'Mo', 'hi')], ['发往 Mo · 溜去抢拍对方键盘 · 已送达 ✓', '发往 Mo · hi']);
  assert.deepEqual(['whisper', 'counter_slap', 'counter_caught', 'counter_hug', 'travel_postcard', 'coffee'].map(guestKind), ['peek', 'mischief', 'highfive', 'offer', 'wave', 'coffee']);
  assert.deepEqual([visitMs('peek'), visitMs('peek', true), visitMs('whisper'), visitMs('dance')], [5200, 4200, 5200, 4200]);
  assert.deepEqual([0, 1, 9, 10, 99].map(badgeText), ['', '1', '9', '9+', '9+']);
  assert.deepEqual([unreadCount(2, { unreadCount: 1, incomingRequests: 0 }), unreadCount(0, { unreadCount: 4, incomingRequests: 3 }), unreadCount(5, null)], [2, 7, 5]);
});

test('a visit shows its bubble as text and queues at most four behind it; its buttons send the counter', async () => {
  const p = await h.open({ clock: true, replies: { social_rpc: { ok: true }, open_companion_panel: null } });
  try {
    const evil = `<img src=x onerror="window.__pwned=1">${'喵'.repeat(10)}`;
    await p.play('tovuna-friend-interaction', { kind: 'whisper', sender: evil, senderId: 'f1', breed: 'black', body: 'x'.repeat(60) });
    assert.deepEqual(await bubble(p), { text: `${[...evil].slice(0, 18).join('')}：${'x'.repeat(44)}`, buttons: ['收到啦', '回复'] });
    assert.deepEqual(await p.page.evaluate(() => [document.querySelectorAll('img').length, window.__pwned ?? 0]), [0, 0], 'no element, no script');
    for (const kind of ['peek', 'mischief', 'offer', 'coffee', 'fireworks']) await p.play('tovuna-friend-interaction', { kind, sender: 'Mo', senderId: 'f2' });
    assert.deepEqual(await visits(p), { running: 'whisper', queued: ['mischief', 'offer', 'coffee', 'fireworks'], canvas: 'block' }, 'the oldest queued visit gave way');
    // The last bubble is the fireworks one (no buttons); a peek offers "抓包".
    await p.play('tovuna-friend-interaction', { kind: 'peek', sender: 'Mo', senderId: 'f2' });
    assert.deepEqual(await bubble(p), { text: 'Mo来探头偷瞄你啦', buttons: ['抓包'] });
    await p.page.click('#tovuna-friend-bubble [data-action="counter_caught"]');
    await p.run(50);
    const sent = (await p.invokes('social_rpc')).map((a) => [a.operation, a.payload.petId, a.payload.kind, a.payload.body]);
    assert.deepEqual(sent, [['send', 'f2', 'counter_caught', '']], 'the counter goes to the sender');
    assert.equal(await bubble(p), null, 'the counter closes the bubble');
    // Visits play one after another and the canvas hides once they are all done.
    await p.run(6 * 5800 + 1000);
    assert.deepEqual(await visits(p), { running: null, queued: [], canvas: 'none' });
  } finally {
    await p.close();
  }
});

test('away for a minute a visit is kept as missed and only raises the badge; a preview never is; the badge reads "9+" and opens the sender\'s room', async () => {
  const p = await h.open({ clock: true, replies: { social_rpc: { contacts: [] }, open_companion_panel: null } });
  try {
    await p.run(61_000);
    await p.play('tovuna-friend-interaction', { kind: 'offer', sender: 'Mo', senderId: 'f3', breed: 'siamese' });
    assert.deepEqual([await bubble(p), (await visits(p)).running, await badge(p)], [null, null, '1'], 'nothing plays; the badge counts it');
    assert.deepEqual((await missed(p)).map((v) => [v.kind, v.senderId, v.sender, v.breed, /^mv_\d+_[0-9a-z]{4}$/.test(v.id)]), [['offer', 'f3', 'Mo', 'siamese', true]]);
    // The coach's preview plays even now, without buttons, and is not kept.
    await p.play('tovuna-preview-friend-visit', { kind: 'mischief', sender: '小橘官猫', senderId: '__coach__', breed: 'orange-tabby' });
    assert.deepEqual(await bubble(p), { text: '小橘官猫钻上键盘捣蛋啦', buttons: [] });
    assert.equal((await missed(p)).length, 1, 'a preview is never missed');
    await p.play('tovuna-social-summary', { signedIn: true, unreadCount: 8, incomingRequests: 3 });
    assert.equal(await badge(p), '9+');
    await p.page.click('#tovuna-friend-badge');
    await p.run(50);
    assert.deepEqual(await p.invokes('open_companion_panel'), [{ tab: 'room', peerId: 'f3', pinned: true }], 'the missed sender\'s room');
    assert.deepEqual(await p.page.evaluate(() => JSON.parse(localStorage.getItem('tovuna_pending_room_peer_v1'))), { id: 'f3', name: 'Mo', breed: 'siamese' });
    // Do-not-disturb: missed, and whatever shows goes away.
    await p.play('tovuna-social-dnd-changed', { dnd: true });
    assert.deepEqual([await bubble(p), (await visits(p)).running], [null, null]);
  } finally {
    await p.close();
  }
});

test('at 15:00 a busy typist gets the afternoon nudge in the friend bubble once; its button opens the friends tab', async () => {
  const p = await h.open({ clock: true, replies: { open_companion_panel: null } });
  try {
    await p.page.clock.setSystemTime(new Date('2025-03-04T15:02:00'));
    for (let i = 0; i < 16; i += 1) {
      await p.play('zuno-input', { kind: 'keyDown', vk: 65 + (i % 20), repeat: false });
      await p.play('zuno-input', { kind: 'keyUp', vk: 65 + (i % 20) });
    }
    assert.deepEqual(await bubble(p), { text: '下午三点啦，敲了这么久键盘，要不要给搭子递杯冰美式歇五分钟？', buttons: ['去找搭子'] });
    await p.page.click('#tovuna-friend-bubble [data-action="open_tab:friends"]');
    await p.run(50);
    assert.deepEqual(await p.invokes('open_companion_panel'), [{ tab: 'friends', peerId: null, pinned: true }]);
    for (let i = 0; i < 16; i += 1) await p.play('zuno-input', { kind: 'keyDown', vk: 70, repeat: false });
    assert.equal(await bubble(p), null, 'not a second time that day');
    const weekly = await p.page.evaluate(() => JSON.parse(localStorage.getItem('tovuna_v040_progression_v1') ?? '{}').weekly?.keys ?? 0);
    assert.equal(weekly, 20, 'the week counts the keys in batches of 20');
  } finally {
    await p.close();
  }
});

test('a friend\'s postcard or gift leaves mail for the backpack and asks for its album; "去拆明信片" opens it; a preview leaves nothing', async () => {
  const p = await h.open({ clock: true, replies: { social_rpc: { ok: true }, open_companion_panel: null } });
  try {
    const read = () => p.page.evaluate(() => [JSON.parse(localStorage.getItem('tovuna_pet_mail_v1'))?.title ?? null, localStorage.getItem('tovuna_travel_open_album')]);
    await p.play('tovuna-friend-interaction', { kind: 'travel_postcard', sender: 'Mo', senderId: 'f1', preview: true, body: '{"city":"杭州"}' });
    assert.deepEqual(await read(), [null, null], 'a preview leaves no mail');
    await p.run(8000);
    await p.play('tovuna-friend-interaction', { kind: 'travel_postcard', sender: 'Mo', senderId: 'f1', body: '{"city":"<b>杭州</b>","souvenir":"龙井"}' });
    assert.deepEqual(await read(), ['Mo寄来「<b>杭州</b>」联名明信片', '1'], 'mail as text and the album asked for');
    await p.page.evaluate(() => localStorage.removeItem('tovuna_travel_open_album'));
    await p.page.click('#tovuna-friend-bubble [data-action="open_album"]');
    await p.run(50);
    assert.deepEqual([(await p.invokes('open_companion_panel')).map((a) => a.tab), (await read())[1]], [['plugin:travel-frog'], '1'], 'the backpack opened on its album');
    await p.run(8000);
    await p.play('tovuna-friend-interaction', { kind: 'travel_reply', sender: 'Mo', senderId: 'f1', body: '{"city":"杭州","souvenir":"桂花糯米团"}' });
    assert.equal((await read())[0], 'Mo寄来「桂花糯米团」回礼', 'a gift\'s mail');
  } finally {
    await p.close();
  }
});

test('a focus run from the panel puts headphones on the 2D cat; at its end the reminder shows once and they come off', async () => {
  const p = await h.open({ clock: true, settings: { renderMode: '2d' }, replies: { open_companion_panel: null } });
  try {
    const worn = () => p.page.evaluate(() => [globalThis.__petPage.renderer, globalThis.__petPage.engine.headphones]);
    const run = () => p.page.evaluate(() => JSON.parse(localStorage.getItem('tovuna_v040_progression_v1') ?? '{}').pomodoro ?? null);
    assert.deepEqual(await worn(), ['2d', false]);
    // The panel's focus timer writes the run into the shared record and says so to every window.
    const endsAt = await p.page.evaluate(() => {
      const rec = JSON.parse(localStorage.getItem('tovuna_v040_progression_v1') ?? '{}');
      rec.pomodoro = { mode: 'focus', endsAt: Date.now() + 20_000, durationSec: 1500 };
      localStorage.setItem('tovuna_v040_progression_v1', JSON.stringify(rec));
      return rec.pomodoro.endsAt;
    });
    await p.play('tovuna-progression-updated', { at: endsAt - 20_000 });
    assert.deepEqual(await worn(), ['2d', true], 'headphones through the run');
    await p.run(15_000);
    assert.deepEqual([await worn(), await bubble(p)], [['2d', true], null], 'nothing said before the end');
    await p.run(10_000);
    assert.deepEqual(await bubble(p), { text: '25 分钟番茄专注达成！起身喝口水、顺手去搭子桌面串个门吧～', buttons: ['去喊搭子歇会'] });
    assert.deepEqual([await worn(), (await run()).mode], [['2d', false], 'idle'], 'off, and the run ended in the record');
    await p.page.click('#tovuna-friend-bubble [data-action="open_tab:friends"]');
    await p.run(50);
    assert.deepEqual(await p.invokes('open_companion_panel'), [{ tab: 'friends', peerId: null, pinned: true }]);
    // A water run gets its own words and no headphones.
    await p.page.evaluate(() => {
      const rec = JSON.parse(localStorage.getItem('tovuna_v040_progression_v1'));
      rec.pomodoro = { mode: 'hydrate', endsAt: Date.now() + 3000, durationSec: 2700 };
      localStorage.setItem('tovuna_v040_progression_v1', JSON.stringify(rec));
    });
    await p.play('tovuna-progression-updated', { at: 0 });
    assert.deepEqual(await worn(), ['2d', false]);
    await p.run(9000);
    assert.equal((await bubble(p))?.text, '已经连坐 45 分钟啦！起身喝杯温水、活动一下肩颈～');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a visiting guest takes clicks only over its own box, beside the cat, and gives them back when it leaves', async () => {
  const p = await h.open({ clock: true, replies: { set_pet_hit_boxes: null, social_rpc: { ok: true } } });
  try {
    const last = async () => (await p.invokes('set_pet_hit_boxes')).at(-1)?.boxes ?? null;
    await p.run(400);
    const quiet = (await last())?.controls ?? [];
    await p.play('tovuna-friend-interaction', { kind: 'offer', sender: 'Mo', senderId: 'f1', breed: 'calico' });
    await p.run(1500); // walked in and standing
    const guest = await p.page.evaluate(() => {
      const v = globalThis.__petPage.visits; const c = v.guestCentre(); const r = v.canvas.getBoundingClientRect();
      return { x: r.left + c.x, y: r.top + c.y, stage: [r.left, r.top, r.width, r.height] };
    });
    const boxes = await last();
    const added = boxes.controls.filter((b) => !quiet.some((q) => JSON.stringify(q) === JSON.stringify(b)));
    const bubble = await p.page.evaluate(() => { const r = document.getElementById('tovuna-friend-bubble').getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round); });
    const own = added.filter((b) => !(Math.abs(b[0] - bubble[0]) <= 1 && Math.abs(b[1] - bubble[1]) <= 1));
    assert.equal(own.length, 1, `one box for the guest: ${JSON.stringify(added)}`);
    const [x, y, w, hgt] = own[0];
    assert.ok(x <= guest.x - 24 && guest.x + 36 <= x + w && y <= guest.y - 36 && guest.y + 38 <= y + hgt, `covers the guest at ${guest.x},${guest.y}: ${own[0]}`);
    assert.ok(w <= 88 && hgt <= 104 && w * hgt < (guest.stage[2] * guest.stage[3]) / 4, `not the stage: ${own[0]} of ${guest.stage}`);
    // A click there is the guest's: the counter goes to the sender.
    await p.page.mouse.click(x + w / 2, y + hgt / 2);
    await p.run(50);
    assert.deepEqual((await p.invokes('social_rpc')).map((a) => [a.operation, a.payload.kind]), [['send', 'counter_hug']]);
    await p.run(6000);
    const after = await last();
    assert.ok(!after.controls.some((b) => JSON.stringify(b) === JSON.stringify(own[0])), 'the box goes with the guest');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
