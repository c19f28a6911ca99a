// The friendship progression store on a fake clock and an in-memory storage area: daily caps,
// calendar resets across daylight-saving changes, milestones, levels, the pass code as outside
// input, and a damaged record kept aside. node --test tests/web/panel_progression.test.mjs
process.env.TZ = 'Europe/Berlin'; // a zone with daylight saving, so 23- and 25-hour days occur
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createProgression, levelOf, friendshipLevel, REWARDS, PASS_PREFIX, PASS_ERRORS, weekKey,
} from '../../web/src/runtime/progression.js';

const KEY = 'tovuna_v040_progression_v1';

function memoryStorage(initial = {}, { refuse = () => false } = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => {
      if (refuse(k)) throw new Error('QuotaExceededError');
      map.set(k, String(v));
    },
    removeItem: (k) => map.delete(k),
  };
}

const local = (y, mo, d, h = 12, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();

function store(initialRecord, at = local(2026, 6, 10)) {
  const clock = { ms: at };
  const storage = memoryStorage(initialRecord ? { [KEY]: JSON.stringify(initialRecord) } : {});
  const emitted = [];
  const p = createProgression({ storage, now: () => clock.ms, emit: (t) => emitted.push(t) });
  return { p, clock, storage, emitted };
}

const passCode = (body) => PASS_PREFIX + Buffer.from(JSON.stringify(body), 'utf8').toString('base64');

test('daily caps: normal 2 up to 60, bonus 15 or 5 up to 40, a friend still grows by 1', () => {
  const { p, emitted } = store();
  const normal = Array.from({ length: 31 }, () => p.award('normal', { peerId: 'P1' }).earned);
  assert.deepEqual(normal, [...Array(30).fill(2), 0]);
  assert.equal(p.snapshot().peerScores.P1, 60 + 1, 'the 31st interaction still counts 1 for the friend');
  const bonus = ['sync_complete', 'sync_complete', 'counter_bonk', 'sync_complete', 'counter_bonk']
    .map((k) => p.award(k, { peerId: 'P2', peerDisplayName: '阿橘' }).earned);
  assert.deepEqual(bonus, [15, 15, 5, 5, 0]);
  const r = p.snapshot();
  assert.equal(r.score, 100);
  assert.equal(r.dailyNormalPts, 60);
  assert.equal(r.dailyBonusPts, 40);
  assert.equal(r.peerScores.P2, 15 + 15 + 5 + 5 + 1);
  assert.equal(r.weekly.interactions, 36);
  assert.equal(r.weekly.topPeerName, '阿橘');
  assert.equal(emitted.length, 36, 'every write is announced');
});

test('the award answers the rewards it unlocked, once', () => {
  const { p } = store({ score: 28, dailyDate: '2026-06-10' });
  assert.deepEqual(p.award('normal').unlocked.map((w) => w.id), ['sunglasses']);
  assert.deepEqual(p.award('normal').unlocked, []);
  assert.deepEqual(p.friendsSeen(['a', 'b', 'a']).unlocked.map((w) => w.id), ['headphones', 'move_coffee']);
  assert.deepEqual(p.friendsSeen(1).unlocked, [], 'fewer friends never lower the highest count');
  assert.equal(p.snapshot().maxFriendsSeen, 2);
  assert.equal(p.snapshot().coachHidden, true);
});

test('day and week resets follow the calendar across daylight-saving changes and a clock set back', () => {
  // [what, first instant, second instant, daily reset?, weekly reset?]
  const rows = [
    ['same day, an hour before midnight', local(2026, 6, 10, 9), local(2026, 6, 10, 23, 30), false, false],
    ['midnight passed', local(2026, 6, 10, 23, 30), local(2026, 6, 11, 0, 10), true, false],
    // 29 March 2026: clocks go forward; UTC midnight is 01:00 or 02:00 here, never a boundary
    ['spring-forward night, before local midnight', local(2026, 3, 28, 0, 30), local(2026, 3, 28, 23, 50), false, false],
    ['spring-forward day, 00:30 to 03:30 (a 23-hour day)', local(2026, 3, 29, 0, 30), local(2026, 3, 29, 3, 30), false, false],
    ['Sunday of the spring change to Monday', local(2026, 3, 29, 23, 50), local(2026, 3, 30, 0, 5), true, true],
    // 25 October 2026: clocks go back, a 25-hour Sunday
    ['fall-back Sunday, 00:10 to 23:55', local(2026, 10, 25, 0, 10), local(2026, 10, 25, 23, 55), false, false],
    ['fall-back Sunday to Monday', local(2026, 10, 25, 23, 55), local(2026, 10, 26, 0, 1), true, true],
    ['Monday to Sunday of the same week', local(2026, 6, 8, 0, 1), local(2026, 6, 14, 23, 59), true, false],
    ['clock set back a week', local(2026, 6, 10, 12), local(2026, 6, 3, 12), true, true],
  ];
  for (const [what, first, second, dailyReset, weeklyReset] of rows) {
    const { p, clock } = store(null, first);
    p.award('normal');
    p.award('counter_bonk');
    p.addWeeklyKeys(40);
    clock.ms = second;
    const r = p.snapshot();
    assert.equal(r.dailyNormalPts, dailyReset ? 0 : 2, `${what}: normal tally`);
    assert.equal(r.dailyBonusPts, dailyReset ? 0 : 5, `${what}: bonus tally`);
    assert.equal(r.weekly.keys, weeklyReset ? 0 : 40, `${what}: weekly keys`);
    assert.equal(r.score, 7, `${what}: the score never resets`);
  }
  assert.equal(weekKey(local(2026, 3, 29, 23, 50)), '2026-W0323');
  assert.equal(weekKey(local(2027, 1, 2)), '2026-W1228', 'the key carries the year of the Monday');
});

test('next milestone: highest ratio with the score track favoured, ties by table order, all unlocked', () => {
  // [score, maxFriendsSeen, milestone id, current, target]
  const rows = [
    [0, 0, 'sunglasses', 0, 30], // everything at 0: score rewards lead by the 0.04, the first wins
    [0, 1, 'move_coffee', 1, 2], // 0.5 against 0.04
    [15, 1, 'sunglasses', 15, 30], // 0.54 against 0.5
    [14, 1, 'sunglasses', 14, 30], // 0.467 + 0.04 passes 0.5
    [13, 1, 'move_coffee', 1, 2], // 0.433 + 0.04 does not
    [29, 4, 'sunglasses', 29, 30], // 0.967+0.04 over 0.8
    [665, 4, 'gold_stamp', 665, 666], // both cut to 0.999, the score one gets the 0.04
    [666, 4, 'crown', 4, 5],
  ];
  for (const [score, friends, id, current, target] of rows) {
    const { p } = store({ score, maxFriendsSeen: friends });
    const m = p.nextMilestone();
    assert.equal(m.milestone?.id, id, `score ${score}, friends ${friends}`);
    assert.equal(m.current, current);
    assert.equal(m.target, target);
    assert.ok(m.pct >= 0 && m.pct < 100);
  }
  const all = store({ score: 666, maxFriendsSeen: 5 }).p;
  assert.deepEqual(all.nextMilestone(), { milestone: null, current: 9, target: 9, pct: 100 });
  assert.equal(all.unlockedCount(), REWARDS.length);
});

test('level and friendship level edges', () => {
  // [score, level, title, pct]
  const levels = [
    [0, 1, '见习萌猫', 4], [1, 1, '见习萌猫', 4], [15, 1, '见习萌猫', 50], [29, 1, '见习萌猫', 97],
    [30, 2, '键盘搭子', 4], [79, 2, '键盘搭子', 98], [80, 3, '熟络搭子', 4], [179, 3, '熟络搭子', 99],
    [180, 4, '摸鱼大师', 4], [359, 4, '摸鱼大师', 99], [360, 5, '桌宠传奇', 100], [99999, 5, '桌宠传奇', 100],
  ];
  for (const [score, level, title, pct] of levels) {
    assert.deepEqual([levelOf(score).level, levelOf(score).title, levelOf(score).pct], [level, title, pct], `score ${score}`);
  }
  const friendship = [[0, 'Lv.1 刚认识'], [14, 'Lv.1 刚认识'], [15, 'Lv.2 摸鱼搭子'], [49, 'Lv.2 摸鱼搭子'],
    [50, 'Lv.3 铁杆战友'], [119, 'Lv.3 铁杆战友'], [120, 'Lv.4 灵魂猫友']];
  for (const [s, label] of friendship) assert.equal(friendshipLevel(s).label, label, `peer score ${s}`);
});

test('aliases are trimmed and cut to 14 characters counted as code points; empty removes', () => {
  const { p } = store();
  p.setAlias('P1', '  ' + '🐱'.repeat(20) + '  ');
  assert.equal(p.alias('P1'), '🐱'.repeat(14));
  p.setAlias('P1', '   ');
  assert.equal(p.alias('P1', '  小黑 '), '小黑');
  assert.equal(p.alias('P1'), '工位搭子');
});

test('missed visits keep the newest eight and are taken per sender', () => {
  const { p, clock } = store();
  for (let i = 0; i < 10; i += 1) {
    clock.ms += 1000;
    p.addMissedVisit({ kind: 'peek', senderId: i % 2 ? 'A' : 'B', n: i });
  }
  const r = p.snapshot();
  assert.deepEqual(r.missedVisits.map((v) => v.n), [2, 3, 4, 5, 6, 7, 8, 9]);
  assert.match(r.missedVisits[0].id, /^mv_\d+_[0-9a-z]{4}$/);
  assert.equal(p.latestMissedVisit().n, 9);
  assert.deepEqual(p.takeMissedVisitsFrom('A').map((v) => v.n), [3, 5, 7, 9]);
  assert.deepEqual(p.snapshot().missedVisits.map((v) => v.n), [2, 4, 6, 8]);
});

test('pass code: a round trip carries score, friends, scores, aliases, items and the extra', () => {
  const a = store().p;
  for (let i = 0; i < 20; i += 1) a.award('normal', { peerId: 'PEER-1' });
  a.friendsSeen(3);
  a.setAlias('PEER-1', '隔壁的🐱小花');
  a.equip('headphones');
  a.setEquipped({ collarTagText: '招财' });
  const code = a.exportPassCode({ breed: 'tabby', collarColor: 'blue', bodyProfile: 'chubby', token: 'x' });
  assert.ok(code.startsWith(PASS_PREFIX));
  const b = store().p;
  const result = b.importPassCode(`\n  ${code}  \n`);
  assert.equal(result.ok, true);
  assert.deepEqual(result.extra, { breed: 'tabby', collarColor: 'blue', bodyProfile: 'chubby' });
  const r = b.snapshot();
  assert.equal(r.score, 40);
  assert.equal(r.maxFriendsSeen, 3);
  assert.deepEqual(r.peerScores, { 'PEER-1': 40 });
  assert.deepEqual(r.aliases, { 'PEER-1': '隔壁的🐱小花' });
  assert.equal(r.equipped.headphones, true);
  assert.equal(r.equipped.collarTagText, '招财');
  assert.equal(b.unlockedCount(), 4);
});

test('pass code refusals: prefix, base64, strict UTF-8, not an object, over 64 KiB', () => {
  const fill = (bytes) => {
    // a valid code whose JSON is exactly `bytes` long
    const head = '{"score":5,"pad":"';
    return passCode(JSON.parse(head + 'x'.repeat(bytes - head.length - 2) + '"}'));
  };
  assert.equal(fill(49152).length - PASS_PREFIX.length, 65536);
  const rows = [
    ['no prefix', 'hello', PASS_ERRORS.prefix],
    ['prefix in lower case', 'tovuna-pass-eyJ9', PASS_ERRORS.prefix],
    ['not base64', `${PASS_PREFIX}eyJ2Ijox!!`, PASS_ERRORS.decode],
    ['bytes that are not UTF-8', PASS_PREFIX + Buffer.from([0x7b, 0xff, 0xfe, 0x7d]).toString('base64'), PASS_ERRORS.decode],
    ['an encoded surrogate half', PASS_PREFIX + Buffer.from([0x22, 0xed, 0xa0, 0x80, 0x22]).toString('base64'), PASS_ERRORS.decode],
    ['JSON that is a list', passCode([1, 2]), PASS_ERRORS.decode],
    ['JSON null', passCode(null), PASS_ERRORS.decode],
    ['broken JSON', PASS_PREFIX + Buffer.from('{"score":').toString('base64'), PASS_ERRORS.decode],
    ['65 540 characters', fill(49153), PASS_ERRORS.decode],
    ['a megabyte of text', PASS_PREFIX + 'A'.repeat(1 << 20), PASS_ERRORS.decode],
  ];
  for (const [what, text, error] of rows) {
    const { p, storage } = store({ score: 3 });
    const before = storage.map.get(KEY);
    assert.deepEqual(p.importPassCode(text), { ok: false, error }, what);
    assert.equal(storage.map.get(KEY), before, `${what}: nothing written`);
  }
  const { p } = store();
  assert.equal(p.importPassCode(fill(49152)).ok, true, 'exactly 64 KiB of code is read');
  assert.equal(p.snapshot().score, 5);
});

test('pass code fields of the wrong type, unknown fields and oversized maps are dropped', () => {
  const peers = Object.fromEntries(Array.from({ length: 600 }, (_, i) => [`p${i}`, i]));
  const { p } = store();
  const result = p.importPassCode(passCode({
    v: 1, score: '999', maxFriendsSeen: -3, admin: true, dailyBonusPts: 0,
    peerScores: { ...peers, bad: '7', neg: -1, frac: 2.7 },
    aliases: { a: 'x'.repeat(20), b: 42, c: '   ' },
    equipped: { sunglasses: 'yes', crown: true, keyboardTheme: 'neon', collarTagText: '招财进宝发', hat: 'x' },
    weekly: { keys: 'lots' },
    extra: { breed: { id: 'x' }, collarColor: 'red', html: '<b>' },
  }));
  assert.equal(result.ok, true);
  assert.deepEqual(result.extra, { collarColor: 'red' });
  const r = p.snapshot();
  assert.equal(r.score, 0);
  assert.equal(r.maxFriendsSeen, 0);
  assert.equal(Object.keys(r.peerScores).length, 500);
  assert.equal(r.peerScores.bad, undefined);
  assert.equal(r.peerScores.neg, undefined);
  assert.deepEqual(r.aliases, { a: 'x'.repeat(14) });
  assert.deepEqual(r.equipped, { sunglasses: false, headphones: false, crown: true, keyboardTheme: 'white', collarTagText: '招财进宝' });
  assert.equal(r.admin, undefined);
  assert.equal(r.weekly.keys, 0);
});

test('pass code import never lowers what this computer has', () => {
  const { p } = store({ score: 100, maxFriendsSeen: 3, peerScores: { a: 40 }, dailyDate: '2026-06-10',
    weekly: { weekKey: weekKey(local(2026, 6, 10)), keys: 500, interactions: 9, topPeerName: '' } });
  const result = p.importPassCode(passCode({ score: 10, maxFriendsSeen: 1, peerScores: { a: 5, b: 7 },
    weekly: { keys: 20, interactions: 30 } }));
  assert.equal(result.ok, true);
  const r = result.record;
  assert.deepEqual([r.score, r.maxFriendsSeen, r.peerScores.a, r.peerScores.b], [100, 3, 40, 7]);
  assert.deepEqual([r.weekly.keys, r.weekly.interactions], [500, 30]);
  assert.deepEqual(p.snapshot().peerScores, { a: 40, b: 7 });
});

test('equip: only unlocked rewards; wearables and the keyboard in the record, breeds as a settings change', () => {
  const { p } = store({ score: 400, maxFriendsSeen: 1 });
  assert.deepEqual(p.equip('crown'), { ok: false, error: 'locked' });
  assert.deepEqual(p.equip('sunglasses'), { ok: true });
  assert.deepEqual(p.equip('kb_matcha'), { ok: true });
  assert.deepEqual(p.equip('breed_sakura_mochi'), { ok: true, settingsPatch: { catBreed: 'sakura-mochi' } });
  assert.deepEqual(p.equip('breed_golden_chinchilla'), { ok: false, error: 'locked' });
  const e = p.snapshot().equipped;
  assert.deepEqual([e.sunglasses, e.crown, e.keyboardTheme], [true, false, 'matcha']);
});

test('DamagedRecordIsKeptAsideNotOverwritten', () => {
  const clock = { ms: local(2026, 6, 10) };
  const damagedText = '{"score": 250, "maxFriendsSeen": 4,';
  const storage = memoryStorage({ [KEY]: damagedText });
  const p = createProgression({ storage, now: () => clock.ms });
  assert.equal(p.snapshot().score, 0, 'an unreadable record reads as defaults');
  assert.equal(storage.map.get(KEY), damagedText, 'reading alone writes nothing');
  p.award('normal');
  const aside = `${KEY}.corrupt-${Math.floor(clock.ms / 1000)}`;
  assert.equal(storage.map.get(aside), damagedText);
  assert.equal(JSON.parse(storage.map.get(KEY)).score, 2);
  clock.ms += 5000;
  p.award('normal');
  assert.equal([...storage.map.keys()].filter((k) => k.includes('.corrupt-')).length, 1, 'kept once');

  // Without room for the copy, the damaged record stays as it was.
  const full = memoryStorage({ [KEY]: 'garbage' }, { refuse: (k) => k.includes('.corrupt-') });
  createProgression({ storage: full, now: () => clock.ms }).award('normal');
  assert.equal(full.map.get(KEY), 'garbage');
});

test('two pages share the record through storage: each operation re-reads it', () => {
  const storage = memoryStorage();
  const now = () => local(2026, 6, 10);
  const a = createProgression({ storage, now });
  const b = createProgression({ storage, now });
  a.award('normal', { peerId: 'x' });
  b.award('normal', { peerId: 'x' });
  a.setAlias('x', '小花');
  assert.equal(b.snapshot().score, 4);
  assert.equal(b.snapshot().peerScores.x, 4);
  assert.equal(b.alias('x'), '小花');
});
