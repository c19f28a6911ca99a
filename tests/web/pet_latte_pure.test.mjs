// Latte art without a browser: the drinks' own patterns on the cup's top (where their parts land,
// nothing beyond the rim, the same bytes twice), the two brushes, and the brew on a clock the test
// moves while the studio is open (standing still, typing not hurrying it, serving from the
// studio) with the drawn art travelling to the tray, into the saved record when it is short
// enough, and away with the cup the cat drank. The stored record's cap and its art's rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const art = await import(path.join(here, '../../web/src/pet/latteArt.js'));
const cafe = await import(path.join(here, '../../web/src/pet/cafeRules.js'));
const { LatteSurface, ART_SIZE, hexRgb } = art;
const { CafeBrew, drinkById, parseCafeRecord, normalizeCafe, CAFE_RECORD_MAX_CHARS } = cafe;

const DAY = new Date(2026, 2, 4, 9, 30);
const run = (b, seconds) => { for (let i = 0; i < Math.round(seconds * 10); i += 1) b.step(0.1, DAY); };
const near = (rgb, hex, tol = 14) => hexRgb(hex).every((v, i) => Math.abs(v - rgb[i]) <= tol);
const bareOf = (drink) => { const s = new LatteSurface(); s.reset(drink); return s; };
const rimPx = ART_SIZE * art.CUP_RADIUS;
const outside = (x, y) => Math.hypot(x + 0.5 - ART_SIZE / 2, y + 0.5 - ART_SIZE / 2) > rimPx;
const diffCount = (a, b, where = () => true) => {
  let n = 0;
  for (let y = 0; y < ART_SIZE; y += 1) for (let x = 0; x < ART_SIZE; x += 1) {
    const i = (y * ART_SIZE + x) * 4;
    if (where(x, y) && (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2] || a[i + 3] !== b[i + 3])) n += 1;
  }
  return n;
};

// Each drink's pattern: points (in cup units, the rim the unit circle, y down) and the ink they
// show ("bare": the untouched drink; "liquid": the drink's colour drawn over foam); the share of the cup it covers; whether it is mirror-symmetric.
const PATTERNS = [
  ['paw_latte', 'paw', [[0, 0.3, 'accent'], [0, 0.52, 'foam'], [0.52, -0.2, 'accent'], [0.19, -0.5, 'accent'], [0, -0.2, 'bare'], [0, -0.85, 'bare']], [0.15, 0.4], true],
  ['strawberry_cloud', 'heart', [[0, 0.1, 'foam'], [0, -0.3, 'liquid'], [0.45, -0.3, 'liquid'], [0, 0.6, 'foam'], [0, -0.85, 'bare'], [-0.85, 0.4, 'bare']], [0.4, 0.7], true],
  ['zuno_matcha', 'cat', [[0, 0.4, 'foam'], [0.22, 0.04, 'cocoa'], [-0.22, 0.04, 'cocoa'], [-0.45, -0.45, 'foam'], [0, -0.6, 'bare']], [0.25, 0.5], true],
  ['osmanthus_oat', 'tulip', [[0, 0.55, 'foam'], [0.3, 0.55, 'foam'], [0.3, 0.12, 'liquid'], [0, -0.4, 'foam'], [0.36, -0.62, 'accent'], [0.8, 0, 'bare']], [0.2, 0.5], true],
  ['midnight_special', 'moon', [[-0.6, 0.1, 'foam'], [0.2, -0.08, 'bare'], [0.42, 0.1, 'accent'], [0.08, -0.7, 'foam'], [0.6, 0.6, 'bare']], [0.12, 0.35], false],
];

test('each drink draws its own pattern: its parts in their inks, a share of the cup, nothing beyond the rim, the same bytes twice', () => {
  for (const [id, pattern, probes, [lo, hi], symmetric] of PATTERNS) {
    const drink = drinkById(id);
    assert.equal(drink.art, pattern);
    const bare = bareOf(drink); const s = bareOf(drink);
    assert.equal(s.drawPattern(drink.art), true);
    const ink = { foam: drink.foam, accent: drink.accent, cocoa: art.COCOA, liquid: drink.liquid };
    for (const [x, y, want] of probes) {
      const got = s.sample(x, y);
      if (want === 'bare') assert.deepEqual(got, bare.sample(x, y), `${pattern} at ${x},${y}: the bare drink`);
      else assert.ok(near(got, ink[want], 18), `${pattern} at ${x},${y}: ${want} ${ink[want]}, got ${got}`);
    }
    const inside = diffCount(s.data, bare.data, (x, y) => !outside(x, y)) / (Math.PI * rimPx * rimPx);
    assert.ok(inside >= lo && inside <= hi, `${pattern} covers ${inside.toFixed(3)}`);
    assert.equal(diffCount(s.data, bare.data, outside), 0, `${pattern} beyond the rim`);
    const again = bareOf(drink); again.drawPattern(drink.art);
    assert.equal(Buffer.compare(Buffer.from(again.data), Buffer.from(s.data)), 0, `${pattern} twice`);
    let asym = 0;
    for (let y = 0; y < ART_SIZE; y += 2) for (let x = 0; x < ART_SIZE / 2; x += 2) {
      const i = (y * ART_SIZE + x) * 4; const j = (y * ART_SIZE + ART_SIZE - 1 - x) * 4;
      if (Math.abs(s.data[i] - s.data[j]) > 40) asym += 1;
    }
    assert.equal(asym === 0, symmetric, `${pattern} mirror symmetry (${asym} differing samples)`);
  }
  // A drink without latte art draws nothing; the patterns differ from one another.
  for (const id of ['morning_iced', 'boba_milk']) {
    const s = bareOf(drinkById(id)); const bare = bareOf(drinkById(id));
    assert.equal(s.drawPattern(drinkById(id).art), false);
    assert.equal(diffCount(s.data, bare.data), 0);
    assert.equal(s.painted, false);
  }
  const cream = { foam: '#ffffff', liquid: '#603010', accent: '#ff0000' };
  const drawn = art.ART_PATTERNS.map((p) => { const s = bareOf(cream); s.drawPattern(p); return Buffer.from(s.data); });
  for (let i = 0; i < drawn.length; i += 1) for (let j = i + 1; j < drawn.length; j += 1) assert.notEqual(Buffer.compare(drawn[i], drawn[j]), 0);
});

test('the brushes: foam and cocoa along a stroke, soft edges, nothing beyond the rim, the changed box, and starting again', () => {
  const drink = drinkById('paw_latte');
  const bare = bareOf(drink); const s = bareOf(drink);
  s.takeDirty();
  s.stroke([60, 180], [300, 180], 'foam');
  const box = s.takeDirty(); const bx = (x, y) => x >= box[0] && x < box[0] + box[2] && y >= box[1] && y < box[1] + box[3];
  assert.equal(diffCount(s.data, bare.data, (x, y) => !bx(x, y)), 0, `every change inside the box ${box}`);
  assert.ok(box[2] <= 240 + 2 * 17 && box[3] <= 2 * 17, `a box as tight as the stroke: ${box}`);
  assert.equal(s.takeDirty(), null);
  assert.equal(s.painted, true);
  const at = (x, y) => { const i = (y * ART_SIZE + x) * 4; return [s.data[i], s.data[i + 1], s.data[i + 2]]; };
  const bareAt = (x, y) => { const i = (y * ART_SIZE + x) * 4; return [bare.data[i], bare.data[i + 1], bare.data[i + 2]]; };
  for (const x of [60, 120, 180, 240, 300]) assert.ok(near(at(x, 180), drink.foam, 12), `foam at ${x}: ${at(x, 180)}`);
  assert.deepEqual(at(180, 200), bareAt(180, 200), '20 px off the line: untouched');
  const edge = at(180, 193); const mid = at(180, 180);
  assert.ok(edge[0] > bareAt(180, 193)[0] && edge[0] < mid[0], `a soft edge: ${edge} between the drink and ${mid}`);
  // Cocoa over the foam, and a stroke running off the cup stops at its rim.
  s.stroke([180, 100], [180, 260], 'cocoa');
  assert.ok(near(at(180, 180), art.COCOA, 14), `cocoa over foam: ${at(180, 180)}`);
  assert.ok(near(at(182, 140), art.COCOA, 40) && !near(at(190, 140), art.COCOA, 40), 'the cocoa line is thin');
  s.stroke([-40, 20], [400, 20], 'foam'); s.stroke([0, 0], [360, 360], 'cocoa'); s.stroke([Number.NaN, 4], [9, 9], 'foam');
  assert.equal(diffCount(s.data, bare.data, outside), 0, 'nothing beyond the rim');
  assert.ok(diffCount(s.data, bare.data) > 0);
  s.reset(drink);
  assert.equal(diffCount(s.data, bare.data), 0, 'starting again: the bare drink');
  assert.equal(s.painted, false);
  // A smaller surface (the 3D pattern textures) paints the same picture scaled.
  const half = new LatteSurface(ART_SIZE / 2); half.reset(drink); half.stroke([60, 180], [300, 180], 'foam');
  assert.ok(near(half.sample(0, 0), drink.foam, 12) && !near(half.sample(0, 0.2), drink.foam, 40));
});

test('while the studio is open the brew stands still and typing does not hurry it; it goes on where it stopped', () => {
  const b = new CafeBrew({ selectedDrinkId: 'paw_latte', todayDate: '2026-03-04' });
  b.start(DAY);
  run(b, 30);
  assert.deepEqual([b.phase, Math.round(b.t * 10) / 10], ['pouring', 10]);
  const before = b.progress();
  b.pause();
  run(b, 120);
  for (let i = 0; i < 50; i += 1) b.onTypingKey(DAY);
  assert.equal(b.boost(cafe.COUNTER_CLICK_S, DAY), false);
  assert.deepEqual([b.phase, b.progress(), b.record.typingBoostKeys, b.record.todayCups], ['pouring', before, 0, 0]);
  b.resume();
  run(b, 32 + 24 - 0.2);
  assert.equal(b.phase, 'frothing', 'the brew ends 86 s after it began, not counting the pause');
  run(b, 0.3);
  assert.equal(b.phase, 'serving');
});

test('serving from the studio: the cup goes out at once with its art, which reaches the tray (and the saved tray when short enough) and leaves with the cup drunk', () => {
  const stored = `data:image/webp;base64,${'A'.repeat(4000)}`;
  const b = new CafeBrew({ selectedDrinkId: 'morning_iced', todayDate: '2026-03-04' });
  b.start(DAY);
  run(b, 5);
  const drawn = { stored, canvas: 'drawn' };
  b.pause();
  assert.equal(b.serveNow(drawn), true);
  assert.deepEqual([b.phase, b.t, b.paused, b.record.todayCups], ['serving', 0, false, 0]);
  assert.equal(b.serveNow(drawn), false, 'only while brewing');
  run(b, 0.4);
  assert.deepEqual([b.record.todayCups, b.events().map((e) => e.kind)], [1, ['served']]);
  run(b, 4.5);
  assert.deepEqual([b.record.traySlots, b.record.trayArt, b.trayArt[0], b.art], [['morning_iced', null, null], [stored, null, null], drawn, null]);
  // The next cup's art is too long for the saved tray: it stays in memory only; a cup without art has none.
  run(b, 3);
  const big = { stored: null, canvas: 'big' };
  b.art = big;
  run(b, 86);
  assert.deepEqual([b.record.trayArt, b.trayArt.slice(0, 2)], [[stored, null, null], [drawn, big]]);
  run(b, 86);
  assert.deepEqual([b.record.traySlots.filter(Boolean).length, b.trayArt[2], b.phase], [3, null, 'waiting']);
  assert.equal(b.serveNow(drawn), false, 'not while waiting');
  // Stored again and read back, the tray keeps the art that fitted.
  const back = new CafeBrew(JSON.parse(JSON.stringify(b.record)));
  assert.deepEqual(back.trayArt, [{ stored }, null, null]);
  // The cat drinks the first cup: its art goes with it.
  b.sip(0);
  assert.equal(b.serveNow(drawn), false, 'not while sipping');
  run(b, 8.7);
  assert.deepEqual([b.record.traySlots[0], b.record.trayArt, b.trayArt[0]], [null, [null, null, null], null]);
  assert.equal(b.phase, 'grinding');
  assert.equal(b.art, null, 'a new cup starts without art');
});

test('the stored record: over its cap or unreadable it is damaged and a fresh one starts; a cup\'s stored art only as a short image data URL where a cup stands', () => {
  const ok = `data:image/jpeg;base64,${'QUJD'.repeat(100)}`;
  const rows = [
    ['missing', null, false],
    ['fine', JSON.stringify({ totalCups: 7 }), false],
    ['over the cap', JSON.stringify({ totalCups: 7, pad: 'x'.repeat(CAFE_RECORD_MAX_CHARS) }), true],
    ['not JSON', '{"totalCups": 7', true],
    ['a list', '[1, 2]', true],
    ['null', 'null', true],
  ];
  for (const [name, text, damaged] of rows) {
    const got = parseCafeRecord(text);
    assert.equal(got.damaged, damaged, name);
    assert.equal(got.record.totalCups, name === 'fine' ? 7 : 0, name);
  }
  const arts = [
    ['kept', ok, 'paw_latte', ok],
    ['no cup there', ok, null, null],
    ['too long', `data:image/png;base64,${'A'.repeat(art.ART_STORED_MAX_CHARS)}`, 'paw_latte', null],
    ['not an image', 'data:text/html;base64,PHNjcmlwdD4=', 'paw_latte', null],
    ['an svg', 'data:image/svg+xml;base64,PHN2Zz4=', 'paw_latte', null],
    ['not base64', 'data:image/png;base64,<img src=x>', 'paw_latte', null],
    ['a remote address', 'https://example.invalid/a.png', 'paw_latte', null],
    ['a number', 42, 'paw_latte', null],
  ];
  for (const [name, value, drink, want] of arts) {
    assert.deepEqual(normalizeCafe({ traySlots: [drink, 'boba_milk', null], trayArt: [value, ok, ok] }).trayArt, [want, ok, null], name);
  }
  assert.deepEqual(normalizeCafe({ traySlots: ['paw_latte'], trayArt: 'nope' }).trayArt, [null, null, null]);
  // Three cups with the longest stored art and a full log stay under the cap.
  const full = normalizeCafe({ todayDate: '2026-03-04', todayCups: 1e9, totalCups: 1e9, typingBoostKeys: 1e9, traySlots: ['midnight_special', 'midnight_special', 'midnight_special'],
    trayArt: Array(3).fill(`data:image/webp;base64,${'A'.repeat(art.ART_STORED_MAX_CHARS - 23)}`),
    drinkCounts: Object.fromEntries(cafe.DRINK_IDS.map((id) => [id, 1e9])), todayLog: Array(24).fill({ drinkId: 'midnight_special', time: '23:59' }) });
  assert.equal(full.trayArt.filter(Boolean).length, 3);
  assert.ok(JSON.stringify(full).length < CAFE_RECORD_MAX_CHARS);
});
