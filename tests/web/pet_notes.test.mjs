// What the toolbox's tools leave on the pet: the away note's clock texts, the solo gift boxes and
// their two writers, and on the pet page in chromium the note, the envelope's 450 ms rule, the pin
// under the gift pill and a desktop notice. node --test tests/web/pet_notes.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { awayTimerText, mailLabel } from '../../web/src/pet/petNotes.js';
import { BOXES_MAX, SOLO_REWARD_LIST, createSoloRewards, equippedOf, merge, normalize } from '../../web/src/pet/soloRewards.js';
import { keyboardThemeFor } from '../../web/src/cat/engineShared.js';
import { destinationsOf, pickDestination, DESTINATIONS } from '../../web/src/plugins/travelFrog.js';
import { PetHarness, SETTINGS } from './pet_harness.mjs';

class MemoryStorage {
  constructor() { this.map = new Map(); }
  getItem(k) { return this.map.has(k) ? this.map.get(k) : null; }
  setItem(k, v) { this.map.set(k, String(v)); }
  removeItem(k) { this.map.delete(k); }
}

test('away note clock texts', () => {
  const now = 1_000_000;
  const rows = [
    [null, '采风中'], [now - 1, '刚回家'], [now, '刚回家'], [now + 5_000, '采风中 · 5秒'], [now + 59_000, '采风中 · 59秒'],
    [now + 60_000, '采风中 · 1分'], [now + 3_600_000, '采风中 · 1小时'], [now + 3_660_000, '采风中 · 1小时1分'], [now + 7_199_000, '采风中 · 1小时59分'],
  ];
  assert.deepEqual(rows.map(([at]) => awayTimerText(at, now)), rows.map((r) => r[1]));
  assert.equal(mailLabel({ subtitle: '京都' }), '拆「京都」来信');
  assert.equal(mailLabel({ title: '收到「京都」明信片' }), '收到「京都」明信片');
  assert.equal(mailLabel({}), '拆新明信片');
});

test('gift boxes: keys every thousand, the first tool points of a day, focus runs; at most 12, oldest dropped', () => {
  const storage = new MemoryStorage();
  let t = new Date('2026-12-16T10:00:00').getTime();
  const events = [];
  const solo = createSoloRewards({ storage, now: () => t, emit: (e, box) => events.push(box.id) });
  assert.deepEqual(solo.addKeys(999), []);
  assert.deepEqual(solo.addKeys(2).map((b) => b.source), ['keys']);
  assert.deepEqual(solo.addKeys(2000).length, 2, 'two thousands at once: two boxes');
  assert.deepEqual(solo.onToolPoints('lunch-wheel', '小猫帮忙定下今日午饭').map((b) => b.id), ['gift-tbx-2026-12-16']);
  assert.deepEqual(solo.onToolPoints('lunch-wheel', 'again'), [], 'once a day');
  assert.deepEqual(solo.onToolPoints('focus-timer', '完成番茄专注').map((b) => b.source), ['pomodoro']);
  assert.equal(events.length, 5);
  for (let i = 0; i < 20; i += 1) { t += 1000; solo.addKeys(1000); }
  const r = solo.read();
  assert.equal(r.pendingBoxes.length, BOXES_MAX);
  assert.equal(r.pendingBoxes[0].source, 'keys');
  assert.ok(!r.pendingBoxes.some((b) => b.id === 'gift-tbx-2026-12-16'), 'the oldest went');
  assert.equal(r.totalKeys, 23001);
});

test('opening: a Friday in December gives the winter badge first; everything owned gives 12 points', () => {
  const storage = new MemoryStorage();
  const friday = new Date('2026-12-18T10:00:00').getTime(); // a Friday
  assert.equal(new Date(friday).getDay(), 5);
  const solo = createSoloRewards({ storage, now: () => friday });
  const openOne = () => { solo.addKeys(1000); return solo.open(); };
  assert.equal(solo.open(), null, 'no box, nothing to open');
  const first = openOne();
  assert.deepEqual([first.reward.id, first.points], ['winter-solstice', 8]);
  assert.equal(solo.read().equippedBadge, 'winter-solstice');
  assert.equal(openOne().reward.id, 'christmas-bell');
  assert.equal(openOne().reward.id, 'friday-offwork');
  assert.equal(openOne().reward.id, 'caramel-beret', 'then table order');
  for (let i = 0; i < SOLO_REWARD_LIST.length - 4; i += 1) openOne();
  const last = openOne();
  assert.deepEqual([last.reward, last.points], [null, 12]);
  assert.equal(solo.read().equippedBadge, 'winter-solstice', 'the first badge stays on');
});

test('two writers: counters take the larger, boxes and unlocks join by id, an opened box stays opened', () => {
  const a = normalize({ totalKeys: 1500, pendingBoxes: [{ id: 'k1', source: 'keys', createdAt: 1 }], unlockedIds: ['pine-keys'] });
  const b = normalize({ totalKeys: 900, lastToolboxGiftDate: '2026-12-16', pendingBoxes: [{ id: 't1', source: 'toolbox', createdAt: 2 }, { id: 'k1', source: 'keys', createdAt: 1 }], unlockedIds: ['fish-hairpin'] });
  const m = merge(a, b);
  assert.deepEqual([m.totalKeys, m.lastToolboxGiftDate, m.pendingBoxes.map((x) => x.id), m.unlockedIds], [1500, '2026-12-16', ['k1', 't1'], ['pine-keys', 'fish-hairpin']]);
  assert.deepEqual(merge(a, b, ['k1']).pendingBoxes.map((x) => x.id), ['t1']);
  // The panel adds a box while the pet page holds an older copy with more keys: both survive.
  const storage = new MemoryStorage();
  const pet = createSoloRewards({ storage, now: () => 5 });
  const panel = createSoloRewards({ storage, now: () => new Date('2026-12-16T09:00:00').getTime() });
  pet.addKeys(400);
  panel.onToolPoints('travel-frog', '旅行明信片 · 京都');
  pet.addKeys(700);
  const r = pet.read();
  assert.deepEqual([r.totalKeys, r.pendingBoxes.map((x) => x.source).sort()], [1100, ['keys', 'toolbox']]);
});

test('putting rewards on: only unlocked ones, one per category, again takes it off, and a take-off survives the other writer', () => {
  const storage = new MemoryStorage();
  storage.setItem('tovuna_solo_rewards_v1', JSON.stringify({ version: 1, unlockedIds: ['caramel-beret', 'fish-hairpin', 'sakura-keys', 'friday-offwork'] }));
  const panel = createSoloRewards({ storage });
  const pet = createSoloRewards({ storage });
  const on = () => { const e = equippedOf(panel.read()); return [e.wearable?.id ?? null, e.keycap?.id ?? null, e.badge?.id ?? null]; };
  const rows = [];
  rows.push(['a locked one', panel.toggle('apricot-scarf'), on()]);
  panel.toggle('caramel-beret');
  rows.push(['the beret', on()]);
  panel.toggle('fish-hairpin');
  panel.toggle('sakura-keys');
  panel.toggle('friday-offwork');
  rows.push(['the hairpin in its place, keycaps and badge beside it', on()]);
  panel.toggle('fish-hairpin');
  pet.addKeys(5);
  rows.push(['taken off, the pet counting keys meanwhile', on()]);
  panel.takeOff('keycap');
  rows.push(['keycaps off', on()]);
  assert.deepEqual(rows, [
    ['a locked one', null, [null, null, null]],
    ['the beret', ['caramel-beret', null, null]],
    ['the hairpin in its place, keycaps and badge beside it', ['fish-hairpin', 'sakura-keys', 'friday-offwork']],
    ['taken off, the pet counting keys meanwhile', [null, 'sakura-keys', 'friday-offwork']],
    ['keycaps off', [null, null, 'friday-offwork']],
  ]);
  assert.equal(panel.read().totalKeys, 5);
  // The 65 keycaps: the dark finish first, then a gift set, then the matcha reward.
  assert.deepEqual([[false, 'matcha', 'sakura-keys'], [true, 'matcha', 'sakura-keys'], [true, 'matcha', null], [true, 'white', null], [true, 'white', 'nope']]
    .map(([white, theme, keycap]) => keyboardThemeFor(white, theme, keycap)), ['dark', 'sakura-keys', 'matcha', 'white', 'white']);
});

test('travel: a new place avoids the last two postcards cities; the content pack replaces and adds by id', () => {
  const cards = [{ city: '京都' }, { city: '上海' }, { city: '大理' }];
  for (let i = 0; i < 30; i += 1) assert.ok(!['京都', '上海'].includes(pickDestination(DESTINATIONS, cards, () => i / 30).city));
  const one = [DESTINATIONS[0]];
  assert.equal(pickDestination(one, [{ city: '京都' }], () => 0.5).city, '京都', 'nowhere else to go');
  const list = destinationsOf({ destinations: [{ id: 'kyoto-bamboo', city: '奈良' }, { id: 'new-place', city: '厦门', palette: ['bad'] }, { city: 'no id' }] });
  assert.equal(list.length, 6);
  assert.equal(list[0].city, '奈良');
  assert.equal(list.at(-1).palette.length, 3, 'a bad palette is replaced');
});

let h;
before(async () => { h = await new PetHarness().start(); });
after(async () => { await h?.stop(); });

const shown = (p) => p.page.evaluate(() => Object.fromEntries(['tovuna-away-note', 'tovuna-pet-mail', 'tovuna-plugin-notice', 'tovuna-corner-pin', 'tovuna-gift-pill']
  .map((id) => { const el = document.getElementById(id); return [id, el && !el.hidden ? el.textContent : null]; })));

test('pet page: the away note counts down and opens its tool; the envelope opens once per 450 ms', async () => {
  const returnAt = new Date('2025-03-04T10:01:31').getTime();
  const p = await h.open({
    clock: true,
    replies: { open_companion_panel: null, set_agent_bubble_headroom: null, set_pet_hit_boxes: null },
    storage: { tovuna_onboard_v1: 'done', tovuna_pet_presence_v1: JSON.stringify({ mode: 'away', title: '去「京都」采风啦', returnAt, pluginId: 'travel-frog' }) },
  });
  try {
    assert.equal((await shown(p))['tovuna-away-note'], '🎒 采风中 · 1分');
    const away = () => p.page.evaluate(() => globalThis.__petPage.engine.specialWear?.away === true);
    assert.equal(await away(), true, 'away, the cat wears its travel hat');
    await p.run(40_000);
    // Redrawn on the page's own second. The clock was paused wherever the page's load left it, so
    // the seconds left are counted from the page's own time.
    const left = Math.round((returnAt - await p.page.evaluate(() => Date.now())) / 1000);
    const note = (await shown(p))['tovuna-away-note'];
    assert.ok([left - 1, left, left + 1].map((s) => `🎒 采风中 · ${s}秒`).includes(note), `${note}, ${left} s left`);
    await p.page.click('#tovuna-away-note');
    assert.deepEqual((await p.invokes('open_companion_panel')).map((a) => a.tab), ['plugin:travel-frog']);
    // The tool clears the note and leaves mail.
    await p.page.evaluate(() => {
      localStorage.removeItem('tovuna_pet_presence_v1');
      localStorage.setItem('tovuna_pet_mail_v1', JSON.stringify({ pluginId: 'travel-frog', title: '收到「京都」明信片', subtitle: '京都' }));
    });
    await p.play('tovuna-pet-mail', null);
    await p.run(500);
    assert.equal((await shown(p))['tovuna-pet-mail'], '✉️ 拆「京都」来信');
    assert.equal(await away(), false, 'home again, the hat is off');
    // Opening the envelope takes the mail away.
    await p.page.click('#tovuna-pet-mail');
    assert.equal(await p.page.evaluate(() => localStorage.getItem('tovuna_pet_mail_v1')), null);
    assert.deepEqual((await p.invokes('open_companion_panel')).length, 2);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('pet page: clicks closer than 450 ms are one; the pin hides under the gift pill; a notice shows for its time', async () => {
  const p = await h.open({
    clock: true,
    replies: { open_companion_panel: null, set_agent_bubble_headroom: null, set_pet_hit_boxes: null },
    storage: { tovuna_onboard_v1: 'done', tovuna_plugin_corner_pin_v1: JSON.stringify({ text: '  还有 3 天发薪日，坚持住呀朋友们！！ ' }) },
  });
  try {
    assert.equal((await shown(p))['tovuna-corner-pin'], '📌 还有 3 天发薪日，坚持住呀朋友', 'trimmed, 16 characters');
    await p.play('tovuna-solo-gift-updated', { id: 'gift-tbx-2025-03-04', source: 'toolbox', shortLabel: '首用工坊 · 领礼盒', createdAt: 1 });
    let s = await shown(p);
    assert.equal(s['tovuna-gift-pill'], '🎁 首用工坊 · 领礼盒');
    assert.equal(s['tovuna-corner-pin'], null, 'the pin waits under the pill');
    await p.run(12_100);
    s = await shown(p);
    assert.deepEqual([s['tovuna-gift-pill'], s['tovuna-corner-pin'] !== null], [null, true], 'pill gone after 12 s, pin back');
    await p.play('tovuna-plugin-desktop-notice', { text: '🍅 25 分钟番茄专注达成！', durationMs: 4800 });
    assert.equal((await shown(p))['tovuna-plugin-notice'], '🍅 25 分钟番茄专注达成！');
    await p.run(4900);
    assert.equal((await shown(p))['tovuna-plugin-notice'], null);
    // The 450 ms rule on the note.
    await p.page.evaluate(() => localStorage.setItem('tovuna_pet_presence_v1', JSON.stringify({ mode: 'away', pluginId: 'travel-frog' })));
    await p.play('tovuna-pet-presence', null);
    await p.page.click('#tovuna-away-note');
    await p.run(200);
    await p.page.click('#tovuna-away-note');
    await p.run(300);
    await p.page.click('#tovuna-away-note');
    assert.equal((await p.invokes('open_companion_panel')).length, 2, 'the second click was too soon');
    assert.equal((await shown(p))['tovuna-away-note'], '🎒 采风中');
  } finally {
    await p.close();
  }
});

test('pet page: typed keys are written once a second and a thousand drop a box that opens into a reward', async () => {
  const p = await h.open({
    clock: true,
    replies: { set_agent_bubble_headroom: null, set_pet_hit_boxes: null, broadcast_pet_interaction: null },
    storage: { tovuna_onboard_v1: 'done', tovuna_solo_rewards_v1: JSON.stringify({ version: 1, totalKeys: 995 }) },
  });
  try {
    for (let i = 0; i < 8; i += 1) await p.play('zuno-input', { kind: 'keyDown', vk: 65 + i, scan: 30, repeat: false });
    assert.equal(JSON.parse(await p.page.evaluate(() => localStorage.getItem('tovuna_solo_rewards_v1'))).totalKeys, 995, 'not yet written');
    await p.run(1100);
    const r = JSON.parse(await p.page.evaluate(() => localStorage.getItem('tovuna_solo_rewards_v1')));
    assert.deepEqual([r.totalKeys, r.pendingBoxes.length, r.pendingBoxes[0].shortLabel], [1003, 1, '敲满1000下掉礼盒']);
    assert.equal((await shown(p))['tovuna-gift-pill'], '🎁 敲满1000下掉礼盒');
    await p.page.click('#tovuna-gift-pill');
    assert.equal((await shown(p))['tovuna-gift-pill'], '获得「焦糖贝雷帽」· 去试戴');
    const score = JSON.parse(await p.page.evaluate(() => localStorage.getItem('tovuna_v040_progression_v1'))).score;
    assert.equal(score, 8);
  } finally {
    await p.close();
  }
});

// What the panel chose and what the pet says when it refuses: the keyboard's keycaps from the
// settings and the progression, the lock toast's way back to the cat, and an empty treat bag.
test('pet page: the 65 keycaps follow the finish and the equipped reward; the lock toast names Alt; an empty bag is said', async () => {
  const progression = (theme) => JSON.stringify({ version: 1, score: 100, equipped: { keyboardTheme: theme } });
  const p = await h.open({
    replies: { set_agent_bubble_headroom: null, set_pet_hit_boxes: null, update_settings: null },
    storage: { tovuna_onboard_v1: 'done', tovuna_v040_progression_v1: progression('matcha'), pimbrel_fishing_v1: JSON.stringify({ treatBag: { chicken: 0, salmon: 1, lobster: 0 } }) },
  });
  try {
    const theme = () => p.page.evaluate(() => globalThis.__petPage.engine.keyboardTheme);
    const rows = [['matcha equipped, white finish', await theme()]];
    await p.play('zuno-settings', { ...SETTINGS, whiteKeyboard: false });
    rows.push(['dark finish', await theme()]);
    await p.page.evaluate((v) => localStorage.setItem('tovuna_v040_progression_v1', v), progression('white'));
    await p.play('zuno-settings', { ...SETTINGS, whiteKeyboard: true });
    await p.play('tovuna-progression-updated', { at: 1 });
    rows.push(['matcha taken off', await theme()]);
    await p.page.evaluate((v) => localStorage.setItem('tovuna_v040_progression_v1', v), progression('matcha'));
    await p.play('tovuna-progression-updated', { at: 2 });
    rows.push(['matcha put on again', await theme()]);
    assert.deepEqual(rows, [['matcha equipped, white finish', 'matcha'], ['dark finish', 'dark'], ['matcha taken off', 'white'], ['matcha put on again', 'matcha']]);
    const toast = () => p.page.evaluate(() => { const el = document.getElementById('pet-toast'); return el.style.display === 'none' ? null : el.textContent; });
    await p.play('zuno-settings', { ...SETTINGS, clickThroughLocked: true });
    assert.equal(await toast(), '🔒 Click-through locked: hold Alt to interact with the catUnlock');
    await p.play('zuno-settings', { ...SETTINGS, clickThroughLocked: false });
    assert.equal(await toast(), '🔓 Click-through unlocked');
    await p.play('zuno-treat-feed', { action: 'start', flavor: 'tuna' });
    assert.equal(await toast(), 'Out of treats: go fishing for more');
    assert.deepEqual(await p.invokes('set_treat_active'), [{ active: false }]);
    assert.equal(await p.page.evaluate(() => globalThis.__petPage.treat.active), false);
    // A treat of the flavour asked for is still fed.
    await p.play('zuno-treat-feed', { action: 'start', flavor: 'salmon' });
    assert.equal(await p.page.evaluate(() => globalThis.__petPage.treat.active), true);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('pet page: a gift-box reward put on in the panel is worn, its keycaps typed on, and taken off again', async () => {
  const record = (extra) => JSON.stringify({ version: 1, unlockedIds: ['caramel-beret', 'pine-keys'], ...extra });
  const p = await h.open({
    replies: { set_agent_bubble_headroom: null, set_pet_hit_boxes: null },
    storage: { tovuna_onboard_v1: 'done', tovuna_solo_rewards_v1: record({ equippedWearable: 'caramel-beret', equippedKeycap: 'pine-keys' }) },
  });
  try {
    const worn = () => p.page.evaluate(() => { const e = globalThis.__petPage.engine; return [e.specialWear?.solo ?? null, e.keyboardTheme]; });
    assert.deepEqual(await worn(), ['caramel-beret', 'pine-keys']);
    await p.page.evaluate((v) => localStorage.setItem('tovuna_solo_rewards_v1', v), record({}));
    await p.play('tovuna-solo-rewards-changed', { at: 1 });
    assert.deepEqual(await worn(), [null, 'white']);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
