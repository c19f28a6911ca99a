// The cat cafe's rules on a clock the test moves: the 86 s brew (76 s without latte art), typing
// and clicks hurrying it, the cup recorded 0.35 s into serving, the first cup of a day with latte
// art, a full tray stopping the brew until the cat drinks a cup, a new day restarting today's
// count only, and the stored record normalised and capped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import fs from 'node:fs';
import { createHash } from 'node:crypto';

const here = path.dirname(fileURLToPath(import.meta.url));
const cafe = await import(path.join(here, '../../web/src/pet/cafeRules.js'));
const { CafeBrew, normalizeCafe, nextDrink, drinkById, BREW_SECONDS } = cafe;

const DAY = new Date(2026, 2, 4, 9, 30);
const NEXT_DAY = new Date(2026, 2, 5, 8, 5);
// Steps of 0.1 s (as frames would come) for `seconds`.
const run = (b, seconds, date = DAY) => { for (let i = 0; i < Math.round(seconds * 10); i += 1) b.step(0.1, date); };
const seq = (...values) => { let i = 0; return () => values[i++ % values.length]; };

test('a brew takes 86 s with latte art and 76 s without; the cup is recorded 0.35 s into serving and goes on the tray 4.8 s later', () => {
  for (const [drink, brew] of [['paw_latte', 86], ['morning_iced', 76]]) {
    const b = new CafeBrew({ selectedDrinkId: drink, todayDate: '2026-03-04' });
    b.start(DAY);
    run(b, brew - 0.2);
    assert.equal(b.phase, 'frothing', drink);
    run(b, 0.3);
    assert.equal(b.phase, 'serving');
    assert.equal(b.record.todayCups, 0);
    run(b, 0.4);
    assert.deepEqual([b.record.todayCups, b.record.totalCups, b.record.drinkCounts[drink], b.record.todayLog[0]], [1, 1, 1, { drinkId: drink, time: '09:30' }]);
    assert.deepEqual(b.events().map((e) => e.kind), ['served']);
    run(b, 4.5);
    assert.deepEqual(b.record.traySlots, [drink, null, null]);
    assert.deepEqual([b.phase, b.drinkId], ['grinding', drink]);
  }
  assert.equal(BREW_SECONDS, 86);
});

test('each typing key hurries the phase under way by 0.08 s; clicks by 1 s and 0.8 s; nothing hurries a full tray', () => {
  const b = new CafeBrew({ selectedDrinkId: 'paw_latte', todayDate: '2026-03-04' });
  b.start(DAY);
  for (let i = 0; i < 100; i += 1) b.onTypingKey(DAY);
  assert.ok(Math.abs(b.t - 8) < 1e-9, `grinding at ${b.t}`);
  assert.equal(b.record.typingBoostKeys, 100);
  b.boost(cafe.COUNTER_CLICK_S, DAY); b.boost(cafe.CAT_CLICK_S, DAY);
  assert.ok(Math.abs(b.t - 9.8) < 1e-9);
  // A key at the end of a phase moves to the next one and no further.
  b.t = 19.95; b.onTypingKey(DAY);
  assert.deepEqual([b.phase, b.t], ['pouring', 0]);
  const full = new CafeBrew({ traySlots: ['paw_latte', 'boba_milk', 'peach_fizz'], todayDate: '2026-03-04' });
  full.start(DAY);
  full.onTypingKey(DAY);
  assert.equal(full.record.typingBoostKeys, 0);
});

test('with three cups on the tray the brew waits until the cat drinks one: 8.6 s, three sips, then the next drink', () => {
  const b = new CafeBrew({ traySlots: ['paw_latte', 'boba_milk', 'peach_fizz'], todayDate: '2026-03-04', todayCups: 3, drinkCounts: { paw_latte: 1 } });
  b.start(DAY);
  assert.equal(b.phase, 'waiting');
  assert.deepEqual(b.events().map((e) => e.kind), ['full']);
  run(b, 30);
  assert.deepEqual([b.phase, b.record.todayCups], ['waiting', 3]);
  assert.equal(b.sip(2), true);
  assert.equal(b.sip(1), false, 'one cup at a time');
  run(b, 8.5);
  assert.equal(b.record.traySlots[2], 'peach_fizz');
  run(b, 0.2);
  assert.deepEqual(b.record.traySlots, ['paw_latte', 'boba_milk', null]);
  assert.deepEqual(b.events().map((e) => e.kind), ['sip', 'sip', 'sip', 'sipped']);
  assert.equal(b.phase, 'grinding');
  assert.equal(b.sip(2), false, 'an empty slot');
});

test('the first cup of a day always has latte art; later the never-served drinks come first; a chosen drink always', () => {
  const fresh = normalizeCafe({ todayDate: '2026-03-04' });
  for (const r of [0, 0.2, 0.5, 0.75, 0.999]) {
    const d = drinkById(nextDrink(fresh, seq(r)));
    assert.ok(d.art && d.rarity !== 'secret', `${r}: ${d.id}`);
  }
  const served = normalizeCafe({ todayCups: 2, drinkCounts: Object.fromEntries(cafe.DRINK_IDS.filter((id) => id !== 'sea_salt_cold' && id !== 'midnight_special').map((id) => [id, 1])) });
  assert.equal(nextDrink(served, seq(0.1, 0.3)), 'sea_salt_cold', '0.85: a never-served drink that is not secret');
  assert.ok(['sea_salt_cold', 'midnight_special'].includes(nextDrink(served, seq(0.9, 0.99))));
  assert.equal(nextDrink({ ...served, selectedDrinkId: 'boba_milk' }, seq(0.5)), 'boba_milk');
});

test('a new day restarts today\'s cups, typing and log, but not the total, the counts or the tray', () => {
  const b = new CafeBrew({ todayDate: '2026-03-04', todayCups: 5, totalCups: 40, typingBoostKeys: 900, drinkCounts: { paw_latte: 5 },
    todayLog: [{ drinkId: 'paw_latte', time: '09:00' }], traySlots: ['paw_latte', null, null] });
  b.start(NEXT_DAY);
  assert.deepEqual([b.record.todayDate, b.record.todayCups, b.record.totalCups, b.record.typingBoostKeys, b.record.todayLog, b.record.traySlots, b.record.drinkCounts],
    ['2026-03-05', 0, 40, 0, [], ['paw_latte', null, null], { paw_latte: 5 }]);
  assert.ok(drinkById(b.drinkId).art, 'the first cup of the new day');
});

test('the stored record is normalised: caps, finite whole counts, known drinks, three tray slots', () => {
  const rows = [
    [null, { todayCups: 0, traySlots: [null, null, null], todayLog: [], selectedDrinkId: 'auto', ambientMode: 'off' }],
    [{ todayCups: -3, totalCups: 'NaN', typingBoostKeys: 1e99 }, { todayCups: 0, totalCups: 0, typingBoostKeys: 1e9 }],
    [{ todayCups: 2.7, selectedDrinkId: 'poison', ambientMode: 'thunder' }, { todayCups: 2, selectedDrinkId: 'auto', ambientMode: 'off' }],
    [{ traySlots: ['paw_latte', 'x', 'boba_milk', 'peach_fizz'] }, { traySlots: ['paw_latte', null, 'boba_milk'] }],
    [{ todayLog: Array.from({ length: 40 }, () => ({ drinkId: 'paw_latte', time: '10:00' })) }, { todayLogLength: 24 }],
    [{ todayLog: [{ drinkId: 'paw_latte', time: 'late' }, { drinkId: 'nope', time: '10:00' }, 7] }, { todayLogLength: 0 }],
    [{ drinkCounts: { paw_latte: 3, evil: 9, boba_milk: -1 } }, { drinkCounts: { paw_latte: 3, boba_milk: 0 } }],
    [{ todayDate: '03/04/2026' }, { todayDate: '' }],
  ];
  for (const [raw, want] of rows) {
    const n = normalizeCafe(raw);
    for (const [k, v] of Object.entries(want)) {
      if (k === 'todayLogLength') assert.equal(n.todayLog.length, v, JSON.stringify(raw).slice(0, 80));
      else assert.deepEqual(n[k], v, `${k} of ${JSON.stringify(raw).slice(0, 80)}`);
    }
  }
});

test('the drinks menu\'s choice: a brew still grinding switches to it, a later one finishes its drink and the next cup is the chosen one; "auto" goes back to the rules', () => {
  const rows = [
    // [phase reached before choosing (seconds brewed), chosen, the drink brewing after, the next cup]
    [5, 'boba_milk', 'boba_milk', 'boba_milk'],
    [30, 'boba_milk', 'paw_latte', 'boba_milk'],
    [80, 'midnight_special', 'paw_latte', 'midnight_special'],
  ];
  for (const [brewed, chosen, now, next] of rows) {
    const b = new CafeBrew({ selectedDrinkId: 'paw_latte', todayDate: '2026-03-04' });
    b.start(DAY);
    run(b, brewed);
    assert.equal(b.choose(chosen), true);
    assert.deepEqual([b.drinkId, b.record.selectedDrinkId], [now, chosen], `chosen after ${brewed} s`);
    // A plain drink chosen while grinding froths for 14 s, not 24.
    run(b, 86 - brewed + 5.2);
    assert.equal(b.record.traySlots[0], now);
    assert.equal(b.drinkId, next, `after ${brewed} s`);
    assert.equal(normalizeCafe(JSON.parse(JSON.stringify(b.record))).selectedDrinkId, chosen, 'kept in the stored record');
  }
  const b = new CafeBrew({ selectedDrinkId: 'boba_milk', todayDate: '2026-03-04', todayCups: 4, drinkCounts: { boba_milk: 4 } });
  b.start(DAY);
  assert.equal(b.choose('poison'), false);
  assert.equal(b.record.selectedDrinkId, 'boba_milk');
  assert.equal(b.choose('auto'), true);
  assert.deepEqual([b.drinkId, b.record.selectedDrinkId], ['boba_milk', 'auto'], '"auto" leaves the brew under way alone');
  const plain = new CafeBrew({ selectedDrinkId: 'paw_latte', todayDate: '2026-03-04' });
  plain.start(DAY); run(plain, 10); plain.choose('morning_iced'); run(plain, 20 + 42 + 14 - 10 + 0.5);
  assert.equal(plain.phase, 'serving', 'the switched plain drink froths 14 s');
});

// The cafe's sounds as the build writes them.
const { cafeSoundFiles } = await import(path.join(here, '../../web/render-cafe.mjs'));
const { parseWav } = await import(path.join(here, '../../web/src/pet/sound.js'));
const committed = JSON.parse(fs.readFileSync(path.join(here, '../../web/src/pet/cafe-sounds.json'), 'utf8'));
const sha = (b) => createHash('sha256').update(b).digest('hex');
// Share of the energy above `hz` (a one-pole split), and the strongest of `freqs` (Goertzel) over a span.
const highShare = (x, hz, rate) => {
  const k = 1 - Math.exp(-2 * Math.PI * hz / rate); let y = 0; let lo = 0; let all = 0;
  for (const v of x) { y += (v - y) * k; lo += y * y; all += v * v; }
  return 1 - lo / all;
};
const power = (x, f, rate) => {
  const w = 2 * Math.PI * f / rate; const c = 2 * Math.cos(w); let s1 = 0; let s2 = 0;
  for (const v of x) { const s = v + c * s1 - s2; s2 = s1; s1 = s; }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
};
const rms = (x) => Math.sqrt(x.reduce((a, v) => a + v * v, 0) / x.length);

test('the cafe\'s sounds: the committed bytes, the same on every run, PCM the page reads; loops without a seam, each ambient its own colour, the bell two notes', () => {
  const files = cafeSoundFiles();
  const again = cafeSoundFiles();
  assert.deepEqual([...files.keys()], Object.keys(committed));
  const pcm = {};
  for (const [name, bytes] of files) {
    assert.equal(sha(bytes), committed[name], `${name}: the generator's output is the committed one`);
    assert.ok(bytes.equals(again.get(name)), name);
    const p = parseWav(new Uint8Array(bytes));
    assert.equal(p?.rate, 22050, name);
    pcm[path.basename(name, '.wav')] = p.data;
  }
  for (const name of ['cafe-rain', 'cafe-purr', 'cafe-fire']) {
    const x = pcm[name];
    assert.equal(x.length, 6 * 22050, name);
    assert.ok(rms(x) > 0.05, `${name} is heard: rms ${rms(x)}`);
    // Across the loop point the wave steps no more than it does between neighbours elsewhere.
    let steps = 0; for (let i = 1; i < x.length; i += 1) steps += Math.abs(x[i] - x[i - 1]);
    const seam = Math.abs(x[0] - x[x.length - 1]);
    assert.ok(seam < 6 * steps / x.length, `${name}: seam ${seam}, mean step ${steps / x.length}`);
    // And the loudness just before the loop point matches the loudness just after it.
    const tail = rms(x.subarray(x.length - 2205)); const head = rms(x.subarray(0, 2205));
    assert.ok(Math.abs(tail - head) / Math.max(tail, head) < 0.5, `${name}: ${tail} before the seam, ${head} after`);
  }
  const hi = Object.fromEntries(['cafe-purr', 'cafe-fire', 'cafe-rain'].map((n) => [n, highShare(pcm[n], 1000, 22050)]));
  assert.ok(hi['cafe-purr'] < 0.1 && hi['cafe-purr'] < hi['cafe-fire'] && hi['cafe-fire'] < hi['cafe-rain'], JSON.stringify(hi));
  const bell = pcm['cafe-bell'];
  const ding = bell.subarray(0, 6000); const dong = bell.subarray(0.34 * 22050, 0.34 * 22050 + 6000);
  assert.ok(power(ding, 1318.5, 22050) > 5 * power(ding, 1046.5, 22050), 'the first note is the high one');
  assert.ok(power(dong, 1046.5, 22050) > power(dong, 1318.5, 22050) * 0.5, 'the second note comes in');
  for (const n of ['cafe-bell', 'cafe-sip']) assert.ok(Math.abs(pcm[n].at(-1)) < 0.01, `${n} ends in silence`);
});
