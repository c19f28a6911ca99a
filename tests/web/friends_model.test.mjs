// The friends tab's rules without a page: what a pasted text becomes, the invite link's query
// keys, moods, the room's chips and how a message reads. node --test tests/web/friends_model.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  addTarget, cleanMood, decorateInviteLink, friendsOf, inviteLinkOf, messageLine, messagesOf, quickMessages, requestsOf, roomChips,
} from '../../web/src/panel/friendsModel.js';

test('the add form: a link, a "#" or 60 characters redeem an invite; anything else is a pet id, upper-cased', () => {
  const rows = [
    ['  ', null],
    ['https://x.example/invite#' + 'a'.repeat(64), 'redeem'],
    ['see http://127.0.0.1/i', 'redeem'],
    ['#abc', 'redeem'],
    ['z'.repeat(60), 'redeem'],
    ['z'.repeat(59), 'request'],
    // 60 characters counted as characters: 30 emoji are 60 UTF-16 units but only 30 characters.
    ['🐱'.repeat(30), 'request'],
    [' pet-7abc ', 'request'],
  ];
  assert.deepEqual(rows.map(([input]) => addTarget(input)?.operation ?? null), rows.map(([, op]) => op));
  assert.deepEqual(addTarget(' pet-7abc ').payload, { petId: 'PET-7ABC' });
  assert.deepEqual(addTarget(' #Code ').payload, { token: '#Code' }, 'an invite goes trimmed, not upper-cased');
});

test('the invite link carries the breed and the name before the fragment, the name cut to 12 characters', () => {
  const rows = [
    ['https://s/invite/#c0de', { breed: 'black', name: 'Mochi' }, 'https://s/invite/?b=black&n=Mochi#c0de'],
    ['https://s/invite/?r=1#c0de', { breed: 'black' }, 'https://s/invite/?r=1&b=black#c0de'],
    ['https://s/invite/', { breed: 'calico', name: '小' + '猫'.repeat(14) }, `https://s/invite/?b=calico&n=${encodeURIComponent('小' + '猫'.repeat(11))}`],
    ['https://s/invite/#c0de', { name: 'a&b=c#d' }, 'https://s/invite/?n=a%26b%3Dc%23d#c0de'],
    ['https://s/invite/#c0de', {}, 'https://s/invite/#c0de'],
    ['', { breed: 'black' }, ''],
  ];
  assert.deepEqual(rows.map(([link, o]) => decorateInviteLink(link, o)), rows.map((r) => r[2]));
  assert.deepEqual([inviteLinkOf({ token: 't', link: 'https://l#t' }, 'https://p'), inviteLinkOf({ token: 't' }, 'https://p'), inviteLinkOf(null, 'https://p'), inviteLinkOf({}, '')],
    ['https://l#t', 'https://p#t', 'https://p', '']);
});

test('moods lose their leading symbols; an empty one reads as the default', () => {
  assert.deepEqual(['🐟 摸鱼中', '  ~~ 忙', '', null, '🔥🔥', 'ok 🐟'].map((m) => cleanMood(m)), ['摸鱼中', '忙', '在线摸鱼中', '在线摸鱼中', '在线摸鱼中', 'ok 🐟']);
  assert.equal(cleanMood('', '摸鱼中'), '摸鱼中');
});

test('the room: chips by what is unlocked, two extra quick messages at most', () => {
  assert.deepEqual(roomChips(), ['peek', 'mischief', 'offer', 'sync_typing']);
  assert.deepEqual(roomChips({ coffee: true, fireworks: true, pomodoro: true }), ['peek', 'mischief', 'offer', 'sync_typing', 'coffee', 'fireworks', 'pomodoro']);
  assert.deepEqual(quickMessages(['a', 7, ' ', ' b ', 'c']).slice(3), ['a', 'b']);
  assert.equal(quickMessages('nope').length, 3);
});

test('message lines: mine by sender id, postcards from their JSON body, unknown kinds as a visit', () => {
  const say = (m) => { const l = messageLine(m, { myId: 'me', peerName: 'Mochi' }); return [l.type, l.mine, l.text, l.replay]; };
  assert.deepEqual([
    say({ senderId: 'me', kind: 'text', body: 'hi' }),
    say({ senderId: 'f1', kind: 'whisper', body: '<b>x</b>' }),
    say({ mine: true, senderId: 'f1', body: 'flag wins' }),
    say({ senderId: 'f1', kind: 'peek' }),
    say({ senderId: 'me', kind: 'peek' }),
    say({ senderId: 'f1', kind: 'travel_postcard', body: JSON.stringify({ city: '杭州', souvenir: '龙井' }) }),
    say({ senderId: 'me', kind: 'travel_reply', body: '{broken' }),
    say({ senderId: 'f1', kind: 'travel_postcard', body: JSON.stringify({ city: 'x'.repeat(60) }) })[2].length,
    say({ senderId: 'f1', kind: 'dance' }),
  ], [
    ['text', true, 'hi', false],
    ['text', false, '<b>x</b>', false],
    ['text', true, 'flag wins', false],
    ['event', false, 'Mochi来探头偷瞄了一眼', true],
    ['event', true, '你来探头偷瞄了一眼', false],
    ['event', false, 'Mochi寄出「杭州」联名明信片 · 手信「龙井」', false],
    ['event', true, '你寄出「远方」手信回礼 · 暖心手信', false],
    'Mochi寄出「」联名明信片 · 手信「小鱼干」'.length + 48,
    ['event', false, 'Mochi发来一次串门互动', false],
  ]);
});

test('home and history replies: friends with an id, incoming requests, messages in a list or under "messages"', () => {
  const home = { contacts: [{ id: 'a', friend: true }, { id: '', friend: true }, { id: 'b', friend: false }, null, { id: 'c', friend: 'yes' }],
    requests: [{ id: 'r1', incoming: true }, { id: 'r2', incoming: false }, 'x'] };
  assert.deepEqual([friendsOf(home).map((c) => c.id), requestsOf(home).map((r) => r.id), friendsOf({ contacts: {} }), requestsOf(null)], [['a'], ['r1'], [], []]);
  assert.deepEqual([messagesOf([{ id: 1 }, 2]).length, messagesOf({ messages: [{ id: 1 }] }).length, messagesOf({ echo: {} }).length], [1, 1, 0]);
});

test('travel postcards from the service: a body needs a text city, fields are cut to 48, the sides come from the message', async () => {
  const { cloudPostcard, postcardPayload, sortedCloud } = await import('../../web/src/panel/coopPostcards.js');
  const bodies = [
    ['not json', null],
    ['[1]', null],
    ['{"souvenir":"x"}', null],
    ['{"city":"   "}', null],
    ['{"city":7}', null],
    ['{"v":1,"city":"大理","souvenir":"扎染"}', { v: 1, city: '大理', souvenir: '扎染' }],
    [JSON.stringify({ v: 2, city: '京'.repeat(60), title: 3, extra: 'x' }), { v: 0, city: '京'.repeat(48) }],
    [{ v: 1, city: '镰仓' }, { v: 1, city: '镰仓' }],
  ];
  assert.deepEqual(bodies.map(([b]) => postcardPayload(b)), bodies.map(([, want]) => want));
  const me = { id: 'PET-1', name: '团子', breed: 'ragdoll' };
  const peer = { id: 'f1', name: '麻薯', breed: 'black' };
  const body = JSON.stringify({ v: 1, city: '大理', fromName: 'Mochi', toName: 'Me' });
  const rows = [
    [{ id: 'a', kind: 'travel_postcard', senderId: 'f1', body, createdAt: '2026-12-16T10:00:00Z' }, [false, '麻薯', '团子', Date.parse('2026-12-16T10:00:00Z')]],
    [{ id: 'b', kind: 'travel_reply', senderId: 'PET-1', recipientId: 'f1', body, createdAt: 5 }, [true, '团子', '麻薯', 5]],
    [{ id: 'c', kind: 'travel_reply', mine: true, body }, [true, '团子', '麻薯', 0]],
    [{ id: 'd', kind: 'whisper', senderId: 'f1', body }, null],
    [{ kind: 'travel_postcard', senderId: 'f1', body }, null],
  ];
  assert.deepEqual(rows.map(([m]) => { const p = cloudPostcard(m, { me, peer }); return p && [p.mine, p.from.name, p.to.name, p.createdAt]; }), rows.map(([, want]) => want));
  // Without the room's friend, the message's own names stand in.
  assert.deepEqual(cloudPostcard({ id: 'e', kind: 'travel_postcard', senderId: 'f9', body }, { me }).from, { id: 'f9', name: 'Mochi', breed: '' });
  assert.deepEqual(sortedCloud([{ id: 'x', createdAt: 1 }, { id: 'y', createdAt: 3 }, { id: 'x', createdAt: 9 }], 30).map((p) => p.id), ['y', 'x']);
});
