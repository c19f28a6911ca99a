// The fishing rules shared by the game's controllers, with seeded random sources and a test clock:
// the catch draws, the waits and jigs, bite windows, the reeling bar, landings, casts earned and
// returned, the record's normalising and boot merge. node --test tests/web/fishing_rules.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CATCHES, drawCatch, waitSeconds, jig, biteWindow, chargePower, newReel, stepReel, land, countKey, takeCast, canCast,
  normalizeRecord, mergeRecords, defaultRecord, seededRandom, catchById } from '../../web/src/pet/fishingRules.js';
import { DesktopFishingController2D, castsPillText } from '../../web/src/pet/fishing2d.js';

test('draws follow the chance column, and the lucky column while lucky casts remain', () => {
  for (const lucky of [false, true]) {
    const random = seededRandom(lucky ? 7 : 3);
    const n = 200000; const seen = Object.fromEntries(CATCHES.map((c) => [c.id, 0]));
    for (let i = 0; i < n; i += 1) seen[drawCatch(random, lucky).id] += 1;
    for (const c of CATCHES) {
      const want = lucky ? c.lucky : c.chance;
      assert.ok(Math.abs(seen[c.id] / n - want) < 0.006, `${lucky ? 'lucky' : 'normal'} ${c.id}: ${seen[c.id] / n} vs ${want}`);
    }
  }
});

test('waits per rule, jig limits and bite windows', () => {
  const random = seededRandom(11);
  const cases = [['casual', false, 10, 15], ['focus', false, 6, 10], ['casual', true, 8, 12], ['focus', true, 4.8, 8]];
  for (const [rule, lucky, lo, hi] of cases) {
    let min = Infinity; let max = -Infinity;
    for (let i = 0; i < 5000; i += 1) { const w = waitSeconds(random, rule, lucky); min = Math.min(min, w); max = Math.max(max, w); }
    assert.ok(min >= lo - 1e-9 && max <= hi + 1e-9 && max - min > (hi - lo) * 0.95, `${rule} lucky=${lucky}: ${min}..${max}`);
  }
  const line = { biteAt: 10, jigs: 0, lastJig: -1e9 };
  assert.equal(jig(line, 1), true); assert.equal(line.biteAt, 8.7);
  assert.equal(jig(line, 1.5), false, 'at most once per 0.72 s');
  assert.equal(jig(line, 1.8), true); assert.equal(jig(line, 2.6), true);
  assert.equal(jig(line, 4), false, 'at most 3 per cast');
  const late = { biteAt: 5, jigs: 0, lastJig: -1e9 };
  assert.equal(jig(late, 3.5), true); assert.equal(late.biteAt, 5, 'no shortening with 1.8 s or less left');
  assert.deepEqual([biteWindow('crown', 'manual'), biteWindow('salmon', 'companion'), biteWindow('salmon', 'manual'),
    biteWindow('lobster', 'manual', '3d')], [4.5, 3.2, 2.3, 2.2]);
  const powers = Array.from({ length: 400 }, (_, i) => chargePower(i * 0.01));
  assert.ok(Math.min(...powers) >= 0.05 - 1e-9 && Math.max(...powers) <= 1 + 1e-9 && Math.max(...powers) > 0.99);
});

test('reeling bar: 0.40 with the golden rod; from 0.26 progress reaches 1 on the fish and 0 off it', () => {
  const c = catchById('drumstick');
  assert.equal(newReel(c, true).barH, 0.4);
  assert.equal(newReel(c, false).barH, 0.27);
  // Held on the fish: the bar is put over the catch each step, progress climbs to a landing.
  const random = seededRandom(5);
  const on = newReel(c, false);
  assert.equal(on.progress, 0.26);
  let out = null; let steps = 0;
  while (!out && steps < 2000) { on.barPos = Math.max(0, on.fishPos - on.barH / 2); out = stepReel(on, 1 / 60, false, random); steps += 1; }
  assert.equal(out, 'landed'); assert.equal(on.perfect, true);
  assert.ok(Math.abs(steps / 60 - (1 - 0.26) / (0.215 * (1 - 0.22 * 0.26))) < 0.1, `landed after ${steps / 60} s`);
  // Never on the fish: progress falls to nothing and it escapes, no longer perfect.
  const off = newReel(c, false);
  out = null; steps = 0;
  while (!out && steps < 2000) { off.barPos = off.fishPos > 0.5 ? 0 : 1 - off.barH; off.fishPos = off.barPos === 0 ? 0.9 : 0.05; out = stepReel(off, 1 / 60, false, random); steps += 1; }
  assert.equal(out, 'escaped'); assert.equal(off.perfect, false);
  // The bar's own motion: held it rises and stays within the track.
  const held = newReel(c, false);
  for (let i = 0; i < 600; i += 1) stepReel(held, 1 / 60, true, random);
  assert.ok(held.barPos > 0.6 && held.barPos <= 1 - held.barH + 1e-9, `bar at ${held.barPos}`);
});

test('landings: perfect at power 0.92 gives 2 treats, the crown unlocks and adds 20 casts, lucky casts are used', () => {
  const r = normalizeRecord({ luckyCastsLeft: 2 });
  assert.deepEqual(land(r, 'drumstick', { perfect: true, power: 0.92 }), { treats: 2, firstCrown: false });
  assert.deepEqual([r.treatBag.chicken, r.perfectCount, r.caughtCount, r.dexCounts.drumstick, r.luckyCastsLeft], [4, 1, 1, 1, 1]);
  assert.equal(land(r, 'salmon', { perfect: true, power: 0.91 }).treats, 1);
  assert.equal(land(r, 'lobster', { perfect: false, power: 1 }).treats, 1);
  const casts = r.fishingCasts;
  assert.deepEqual(land(r, 'crown', { perfect: false, power: 0.5 }), { treats: 0, firstCrown: true });
  assert.deepEqual([r.crownUnlocked, r.goldRodUnlocked, r.useGoldRod, r.fishingCasts], [true, true, true, casts + 20]);
  assert.equal(land(r, 'crown', { perfect: false, power: 0.5 }).firstCrown, false);
});

test('casts: 500 keys make one in the focus rule; the casual rule never counts or consumes', () => {
  const focus = normalizeRecord({ ruleMode: 'focus', fishingCasts: 0, typingProgress: 498 });
  assert.equal(canCast(focus), false);
  assert.equal(countKey(focus), 0); assert.equal(countKey(focus), 1);
  assert.deepEqual([focus.fishingCasts, focus.typingProgress, focus.typingTotalKeys], [1, 0, 2]);
  assert.equal(takeCast(focus), true); assert.equal(focus.fishingCasts, 0);
  const casual = normalizeRecord({ ruleMode: 'casual', fishingCasts: 0 });
  assert.equal(canCast(casual), true);
  assert.equal(countKey(casual), 0); assert.equal(casual.typingTotalKeys, 0);
  assert.equal(takeCast(casual), false); assert.equal(casual.fishingCasts, 0);
  assert.equal(castsPillText(casual), '🎣 ∞');
  assert.equal(castsPillText(normalizeRecord({ ruleMode: 'focus', fishingCasts: 5 })), '🎣 ×5');
});

test('the record: ingredients folded into the bag, old rule names, boot merge keeps local catches and the larger counters', () => {
  const r = normalizeRecord({ ingredients: { salmon: 3 }, ruleMode: 'anti-slack', typingProgress: 900, active: true, extra: 1 });
  assert.deepEqual([r.treatBag.salmon, r.ingredients.salmon, r.ruleMode, r.typingProgress, r.active, r.extra], [5, 0, 'focus', 499, false, 1]);
  const local = { caughtCount: 4, dexCounts: { salmon: 4 }, treatBag: { chicken: 0, salmon: 6, lobster: 1 }, fishingCasts: 2, typingTotalKeys: 50 };
  const merged = mergeRecords(local, defaultRecord());
  assert.deepEqual([merged.caughtCount, merged.dexCounts.salmon, merged.treatBag.salmon, merged.fishingCasts], [4, 4, 6, 2]);
  const both = mergeRecords(local, { caughtCount: 9, typingTotalKeys: 10, treatBag: { chicken: 3 }, crownUnlocked: true });
  assert.deepEqual([both.caughtCount, both.typingTotalKeys, both.treatBag.chicken, both.crownUnlocked, both.goldRodUnlocked], [9, 50, 3, true, true]);
});

// The controller on a test clock and a hand-driven frame scheduler (no DOM drawing needed here).
function controllerOn(record, seed = 1) {
  let ms = 0; const jobs = [];
  const doc = fakeDoc();
  const ctl = new DesktopFishingController2D({ doc, engine: null, record, now: () => ms, random: seededRandom(seed), hooks: {},
    schedule: { frame: (fn) => jobs.push(fn), cancelFrame: () => {}, later: (fn) => jobs.push(fn), cancelLater: () => {} } });
  ctl.draw = () => {};
  const run = (seconds) => { const end = ms + seconds * 1000; while (ms < end) { ms += 1000 / 60; const next = jobs.splice(0); for (const f of next) f(); } };
  return { ctl, run };
}
function fakeDoc() {
  const el = () => ({ style: {}, classList: { add() {}, remove() {} }, append() {}, appendChild() {}, insertBefore() {}, remove() {},
    addEventListener() {}, contains: () => false, set textContent(v) { this.text = v; }, get textContent() { return this.text; } });
  const win = { addEventListener() {}, removeEventListener() {}, innerWidth: 300, innerHeight: 300, Node: Object };
  return { defaultView: win, createElement: el, getElementById: () => null, body: el() };
}

test('controller: a stop while waiting returns the cast; companion play auto-reels a missed bite, never perfect', () => {
  const { ctl, run } = controllerOn(normalizeRecord({ ruleMode: 'focus', fishingCasts: 3 }));
  ctl.start();
  assert.equal(ctl.record.fishingCasts, 2, 'the opening cast took one');
  run(1);
  assert.equal(ctl.phase, 'waiting');
  ctl.stop();
  assert.equal(ctl.record.fishingCasts, 3, 'given back');
  const auto = controllerOn(normalizeRecord({ ruleMode: 'casual' }), 4);
  auto.ctl.start();
  auto.ctl.triggerBite('salmon');
  auto.run(1);
  assert.equal(auto.ctl.phase, 'bite');
  auto.run(3.2 + 1.25 + 0.2);
  assert.equal(auto.ctl.phase, 'caught');
  assert.deepEqual([auto.ctl.record.dexCounts.salmon, auto.ctl.record.perfectCount, auto.ctl.record.treatBag.salmon], [1, 0, 3]);
  // Manual play: a missed bite escapes.
  const manual = controllerOn(normalizeRecord({ ruleMode: 'casual', playMode: 'manual' }), 9);
  manual.ctl.start();
  manual.ctl.triggerBite('drumstick');
  manual.run(0.5 + 2.3 + 0.2);
  assert.equal(manual.ctl.phase, 'escaped');
  assert.equal(manual.ctl.record.caughtCount, 0);
});
