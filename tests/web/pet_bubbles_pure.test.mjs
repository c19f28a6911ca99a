// Pure rules behind the pet page's agent bubbles, headroom, treats and mood line, as tables.
// node --test tests/web/pet_bubbles_pure.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isOpaqueId, sessionKey, sessionLabel, metaText, translateStatus, groupBubbles, groupLine, cutText, TEXT_CAP }
  from '../../web/src/pet/agentText.js';
import { neededRoom, splitHorizontal, readInsetsLog, builtInHeadroom, desiredBottom, headShare, headWearKind } from '../../web/src/pet/headroom.js';
import { feedFlavor, bagKind, readBag, takeTreat, hudText } from '../../web/src/pet/treat.js';
import { ActivityTimer, NUDGE, POMODORO_DONE, moodText, nudgeDue } from '../../web/src/pet/activity.js';
import { needsPermission } from '../../web/src/pet/onboarding.js';
import { createProgression } from '../../web/src/runtime/progression.js';

function memoryStorage() {
  const map = new Map();
  return { getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => { map.set(k, String(v)); }, removeItem: (k) => { map.delete(k); } };
}

test('opaque session ids are not labels; the label falls back to the source, then "AI"', () => {
  const opaque = ['', '  ', 'dsh:42', '3f2b8c1e-9a7d-4e21-b5c3-0123456789ab', 'abcdef0123456789', 'a1b2-c3d4_e5f6-aa', 'sess_1a2b3c',
    'session-deadbeef', 'thread_0a0b-0c0d', 'conv1234', 'turn-abcd-ef01', 'task_9999', 't-1234abcd', 'T1234'];
  const named = ['claude', 'refactor auth', 'sess_xyz1', 'task', 'tool-run', 'abc123', 'beef-cafe', 'thread_12', 'my-session-1'];
  for (const id of opaque) assert.equal(isOpaqueId(id), true, id);
  for (const id of named) assert.equal(isOpaqueId(id), false, id);
  const rows = [
    [{ session: 'fix login bug', source: 'claude' }, 'fix login bug', 'fix login bug'],
    [{ session: 'sess_1a2b3c4d', source: 'claude' }, 'sess_1a2b3c4d', 'claude'],
    [{ session: 'sess_1a2b3c4d' }, 'sess_1a2b3c4d', 'AI'],
    [{ source: 'codex' }, 'codex', 'codex'],
    [{}, 'AI', 'AI'],
    [{ session: '   ', source: '  ' }, 'AI', 'AI'],
    [{ session: 'x'.repeat(60) }, 'x'.repeat(60), `${'x'.repeat(23)}…`],
  ];
  for (const [ev, key, label] of rows) {
    assert.equal(sessionKey(ev), key, JSON.stringify(ev));
    assert.equal(sessionLabel(ev), label, JSON.stringify(ev));
  }
});

test('meta line: cost per currency and size, cache share, token total', () => {
  const t = (k) => (k === 'agent.cache_hit' ? 'hit' : k);
  const rows = [
    [{ cost: 0 }, '¥0'],
    [{ cost: 0.004321 }, '¥0.0043'],
    [{ cost: 1.2, currency: 'USD' }, '$1.20'],
    [{ cost: 1.234, currency: '$' }, '$1.234'],
    [{ cost: 9.999, currency: 'eur' }, '€9.999'],
    [{ cost: 12.5, currency: 'GBP' }, '£12.50'],
    [{ cost: 3, currency: 'RMB' }, '¥3.00'],
    [{ cost: 3, currency: 'JPY' }, '¥3.00'],
    [{ cost: 3, currency: 'chf' }, 'CHF 3.00'],
    [{ cost: -1 }, ''],
    [{ cost: '2' }, ''],
    [{ inputTokens: 999 }, '999 tok'],
    [{ inputTokens: 1000 }, '1k tok'],
    [{ inputTokens: 1250, outputTokens: 0 }, '1.3k tok'],
    [{ inputTokens: 123456 }, '123k tok'],
    [{ inputTokens: 999950 }, '1M tok'],
    [{ inputTokens: 2340000 }, '2.3M tok'],
    [{ inputTokens: 100, cacheReadTokens: 300 }, 'hit 75% · 400 tok'],
    [{ cost: 0.5, inputTokens: 10, outputTokens: 20, cacheReadTokens: 0, cacheWriteTokens: 70 }, '¥0.50 · 100 tok'],
    [{}, ''],
  ];
  for (const [ev, want] of rows) assert.equal(metaText(ev, t), want, JSON.stringify(ev));
  assert.equal(metaText({ inputTokens: 1, cacheReadTokens: 1 }), 'cache 50% · 2 tok', 'without a locale text the word is "cache"');
});

test('status texts: known parts translated one by one, unknown and untranslated parts kept', () => {
  const table = { 'agent.status.writing_code': 'Writing code', 'agent.status.done': 'Done', 'agent.status.calling_tool': 'Calling {tool}' };
  const t = (k, p) => (k in table ? table[k].replace('{tool}', p?.tool ?? '') : k);
  const rows = [
    ['写代码中…', 'Writing code'],
    ['任务完成！ · 写代码中…', 'Done · Writing code'],
    ['调用 Bash…', 'Calling Bash'],
    ['思考中…', '思考中…'],           // the table lacks it: kept
    ['deploying · 任务完成！', 'deploying · Done'],
    ['写代码中', '写代码中'],
    ['', ''],
  ];
  for (const [text, want] of rows) assert.equal(translateStatus(text, t), want, text);
});

test('grouping: same tone, label, text and meta share one group with a count; the last four show', () => {
  const b = (key, label, text, tone = 'working', meta = '') => ({ key, label, text, tone, meta });
  const groups = groupBubbles([b('a', 'AI', 'Writing code'), b('b', 'AI', 'Writing code'), b('c', 'AI', 'Writing code', 'thinking'),
    b('d', 'AI', 'Writing code', 'working', '¥1'), b('e', 'x', 'Writing code')]);
  assert.deepEqual(groups.map((g) => [g.label, g.tone, g.meta, g.count]),
    [['AI', 'working', '', 2], ['AI', 'thinking', '', 1], ['AI', 'working', '¥1', 1], ['x', 'working', '', 1]]);
  const many = groupBubbles(['1', '2', '3', '4', '5', '6'].map((k) => b(k, k, 't')));
  assert.deepEqual(many.map((g) => g.label), ['3', '4', '5', '6']);
  const rows = [
    [{ tone: 'working', label: 'claude', text: 'Writing', count: 1 }, '💻 claude · Writing'],
    [{ tone: 'done', label: 'claude', text: 'Done', count: 3 }, '✅ claude ×3 · Done'],
    [{ tone: 'waiting', label: 'AI', text: 'Waiting', count: 1 }, '⏳ Waiting'],
    [{ tone: 'error', label: 'MCP', text: 'Oops', count: 2 }, '❌ ×2 Oops'],
    [{ tone: 'thinking', label: 'AI', text: 'Hmm', count: 1 }, '🧠 Hmm'],
    [{ tone: 'info', label: 'bot', text: 'hi', count: 1 }, '🐾 bot · hi'],
  ];
  for (const [g, line] of rows) assert.equal(groupLine(g), line);
});

test('outside text is cut to one line of bounded length', () => {
  assert.equal(cutText('a\nb\tc', 10), 'a b c');
  assert.equal(Array.from(cutText('猫'.repeat(500), TEXT_CAP)).length, TEXT_CAP);
  assert.ok(cutText('x'.repeat(500), TEXT_CAP).endsWith('…'));
  assert.equal(cutText(42, 10), '');
  // A surrogate pair is never split.
  assert.equal(cutText('😀'.repeat(10), 4), '😀😀😀…');
});

test('headroom need: bubbles, overlays, both, the interactive floor and the side room', () => {
  const stageH = 440; const h = 0.172; const base = builtInHeadroom(stageH, h);
  assert.equal(base, 59);
  assert.equal(desiredBottom(stageH, h), 375);
  const pill = { bottom: 72, minWidth: 288, interactive: true };
  const hint = { bottom: 40, minWidth: 240, interactive: false };
  const rows = [
    ['nothing', {}, { top: 0, horiz: 0 }],
    ['bubbles fit', { stackH: 40, bubbles: true }, { top: 0, horiz: 0 }],
    ['tall stack', { stackH: 100, bubbles: true }, { top: 100 + 6 - (base + 6), horiz: 0 }],
    ['overlay only', { overlays: [hint] }, { top: 0, horiz: 0 }],
    ['interactive overlay floor', { overlays: [pill] }, { top: Math.max(72 - (base + 6), 72 - 54), horiz: 0 }],
    ['both', { stackH: 50, bubbles: true, overlays: [hint] }, { top: 40 + 6 + 50 - (base + 6), horiz: 0 }],
    ['narrow window', { stageW: 185, stackH: 20, bubbles: true }, { top: 0, horiz: 95 }],
    ['narrow with pill', { stageW: 185, overlays: [pill] }, { top: 18, horiz: 103 }],
    ['hand-over stage', { stageW: 185, stackH: 20, bubbles: true, handover: true }, { top: 0, horiz: 0 }],
  ];
  for (const [name, args, want] of rows) assert.deepEqual(neededRoom({ stageH, stageW: 420, h, ...args }), want, name);
  assert.deepEqual([headShare({ layout: '108' }), headShare({ layout: '98', headphones: true }), headShare({ peeking: true })],
    [0.135, 0.12, 0.268]);
});

test('side room split: by free screen space from nothing, by the current split once held', () => {
  const rows = [
    [100, { freeLeft: 300, freeRight: 100 }, { left: 75, right: 25 }],
    [100, { freeLeft: 0, freeRight: 500 }, { left: 0, right: 100 }],
    [100, { freeLeft: 30, freeRight: 30 }, { left: 30, right: 30 }],
    [101, { freeLeft: 0, freeRight: 0 }, { left: 50, right: 51 }],
    [90, { held: { left: 0, right: 40 } }, { left: 0, right: 90 }],
    [90, { held: { left: 40, right: 0 } }, { left: 90, right: 0 }],
    [90, { held: { left: 20, right: 40 } }, { left: 30, right: 60 }],
    [0, { freeLeft: 10, freeRight: 10 }, { left: 0, right: 0 }],
  ];
  for (const [total, args, want] of rows) assert.deepEqual(splitHorizontal(total, args), want, JSON.stringify([total, args]));
});

test('head wear lifts the bubble stack: which kind each worn piece is, and by how much', () => {
  const rows = [
    ['nothing', {}, null],
    ['the travel hat over a crown', { special: { away: true, crown: true } }, 'hat'],
    ['the crown', { special: { crown: true }, worn: { headTop: 'witch-hat' } }, 'crown'],
    ['the knitted hat', { special: { knittedHat: true } }, 'hat'],
    ['a beret', { worn: { headTop: 'beret' } }, 'hat'],
    ['the witch hat', { worn: { headTop: 'witch-hat' } }, 'tall'],
    ['the chef hat', { worn: { headTop: 'chef-hat' } }, 'tall'],
    ['the halo', { worn: { headTop: 'halo' } }, 'tall'],
    ['a community head-top piece', { worn: { images: { headTop: 'data:' } }, active: { communitySlotMeta: { headTop: { id: 'c' } } } }, 'tall'],
    ['an uploaded one at its size', { worn: { images: { headTop: 'data:' }, transforms: { headTop: { scale: 1.25, y: 0.25 } } } }, 'hat'],
    ['an uploaded one scaled up', { worn: { images: { headTop: 'data:' }, transforms: { headTop: { scale: 1.3 } } } }, 'tall'],
    ['an uploaded one lifted', { worn: { images: { headTop: 'data:' }, transforms: { headTop: { y: 0.3 } } } }, 'tall'],
    ['a gift beret', { special: { solo: 'caramel-beret' } }, 'hat'],
    ['gift glasses', { special: { solo: 'cream-round-glasses' } }, null],
    ['fishing, bare headed', { fishing: true }, 'hat'],
    ['fishing in the crown', { fishing: true, special: { crown: true } }, 'crown'],
    ['fishing in the witch hat', { fishing: true, worn: { headTop: 'witch-hat' } }, 'tall'],
  ];
  assert.deepEqual(rows.map(([name, args]) => [name, headWearKind(args)]), rows.map(([name, , want]) => [name, want]));
  const share = (wear, layout = '65') => Math.round(headShare({ layout, wear }) * 1000) / 1000;
  assert.deepEqual([share(null), share('crown'), share('hat'), share('tall'), share('tall', '108')], [0.172, 0.098, 0.08, 0.032, 0]);
});

test('native headroom answers: the full record, a bare number from older natives, junk', () => {
  assert.deepEqual(readInsetsLog(42, 3), { top: 42, left: 0, right: 0, baseWidth: null, baseHeight: null, epoch: 3, stale: false });
  assert.deepEqual(readInsetsLog({ top: 10, left: 5, right: -2, baseWidth: 420, baseHeight: 440, epoch: 7, stale: true }, 1),
    { top: 10, left: 5, right: 0, baseWidth: 420, baseHeight: 440, epoch: 7, stale: true });
  assert.equal(readInsetsLog('x', 1), null);
  assert.equal(readInsetsLog(null, 1), null);
});

test('treats: flavour choice, the bag and what leaves it, HUD texts', () => {
  assert.deepEqual(['tuna', 'chicken', 'salmon', 'bonito', 'lobster', 'beef', undefined].map(feedFlavor),
    ['chicken', 'chicken', 'salmon', 'bonito', 'lobster', 'chicken', 'chicken']);
  assert.deepEqual(['bonito', 'salmon', 'lobster', 'tuna'].map(bagKind), ['chicken', 'salmon', 'lobster', 'chicken']);
  assert.deepEqual(readBag(null), { chicken: 2, salmon: 2, lobster: 2 });
  assert.deepEqual(readBag({ treatBag: { chicken: 1, salmon: 0 }, ingredients: { salmon: 3 } }), { chicken: 1, salmon: 3, lobster: 0 });
  const eaten = takeTreat({ treatBag: { chicken: 1, salmon: 0, lobster: 0 }, ingredients: { salmon: 3 }, caughtCount: 9 }, 'bonito');
  assert.deepEqual(eaten.treatBag, { chicken: 0, salmon: 3, lobster: 0 });
  assert.deepEqual([eaten.luckyCastsLeft, eaten.caughtCount, eaten.ingredients.salmon], [3, 9, 0]);
  assert.equal(takeTreat(eaten, 'chicken'), null);
  const t = (k, p) => `${k}${p ? JSON.stringify(p) : ''}`;
  const rows = [
    [{ phase: 'licking', amount: 0.25 }, false, 'toast.treat_hint_licking{"pct":75}'],
    [{ phase: 'licking', amount: 0.25 }, true, '😋 75%'],
    [{ phase: 'impatient', amount: 1 }, true, '💢'],
    [{ phase: 'afterglow', amount: 0 }, true, '✨ 💛'],
    [{ phase: 'afterglow', amount: 0 }, false, 'toast.treat_hint_afterglow'],
    [{ phase: 'tracking', amount: 1, flavor: 'salmon' }, true, '🍣 100%'],
    [{ phase: 'approach', amount: 0.5 }, false, 'toast.treat_hint_track'],
  ];
  for (const [st, narrow, want] of rows) assert.equal(hudText(st, narrow, t), want, JSON.stringify(st));
});

test('mood line from the keys of the last minute, and the permission step only where it applies', () => {
  const rows = [[40, 23, '🌙 深夜修仙中'], [32, 4, '🌙 深夜修仙中'], [32, 5, '🔥 狂敲键盘中'], [40, 20, '🔥 狂敲键盘中'],
    [31, 23, '💻 专心敲字中'], [6, 12, '💻 专心敲字中'], [5, 12, '🐟 发呆摸鱼中'], [0, 2, '🐟 发呆摸鱼中']];
  for (const [keys, hour, want] of rows) assert.equal(moodText(keys, hour), want, `${keys} keys at ${hour}h`);
  assert.deepEqual([null, 'unsupported', { supported: false }, { supported: true, inputMonitoring: true }, { supported: true, inputMonitoring: false }]
    .map(needsPermission), [false, false, false, false, true]);
});

test('activity: the afternoon nudge once a day 15:00-15:20 while typing; weekly keys every 20; a finished pomodoro said once', async () => {
  const at = (hh, mm) => new Date(2025, 2, 4, hh, mm, 0).getTime();
  const rows = [[at(14, 59), 20, '', false], [at(15, 0), 15, '', true], [at(15, 0), 14, '', false], [at(15, 19), 30, '', true],
    [at(15, 20), 30, '', false], [at(15, 5), 30, '2025-03-04', false], [at(15, 5), 30, '2025-03-03', true]];
  assert.deepEqual(rows.map(([ms, keys, day]) => nudgeDue(ms, keys, day)), rows.map((r) => r[3]));

  let t = at(15, 1);
  // The panel's focus timer and this page each hold the shared record over one storage.
  const storage = memoryStorage();
  const progression = createProgression({ storage, now: () => t, emit: () => {} });
  const panel = createProgression({ storage, now: () => t, emit: () => {} });
  panel.setPomodoro({ mode: 'focus', endsAt: at(15, 3), durationSec: 1500 });
  const notices = [];
  let done = 0;
  const shell = { inShell: false, invoke: async () => null, invokeQuietly: async () => null };
  const timer = new ActivityTimer(shell, { now: () => t, hooks: { progression, notice: (...a) => notices.push(a), pomodoroDone: () => { done += 1; } } });
  for (let i = 0; i < 45; i += 1) timer.onKey(false);
  timer.onKey(true);
  assert.equal(progression.snapshot().weekly.keys, 40, 'two batches of 20; a repeat is no key');
  assert.deepEqual(notices.map((n) => n[0]), [NUDGE.text], 'the nudge once');
  assert.equal(timer.focusRunning(), true, 'a focus run: headphones on');
  t = at(15, 4);
  assert.equal(timer.focusRunning(), false, 'over: headphones off');
  timer.tick();
  timer.tick();
  const pom = progression.pomodoro();
  assert.deepEqual([pom.mode, pom.endsAt, done, notices.length, notices[1]], ['idle', 0, 1, 2, [POMODORO_DONE.focus, ['去喊搭子歇会', 'friends'], 8000]]);
  assert.equal(panel.pomodoro().mode, 'idle', 'the panel reads the ended run');
  timer.dispose();
});

test('pomodoro with two writers: the pet page ends only the run it saw; the panel stops only its own', () => {
  let t = 1_000_000;
  const storage = memoryStorage();
  const pet = createProgression({ storage, now: () => t, emit: () => {} });
  const panel = createProgression({ storage, now: () => t, emit: () => {} });
  const notices = [];
  const timer = new ActivityTimer({ inShell: false, invoke: async () => null, invokeQuietly: async () => null },
    { now: () => t, hooks: { progression: pet, notice: (...a) => notices.push(a[0]) } });

  // The pet page saw a water run end; before it wrote, the panel started a focus run.
  panel.setPomodoro({ mode: 'hydrate', endsAt: t + 1000, durationSec: 2700 });
  t += 2000;
  const seen = pet.pomodoro();
  panel.setPomodoro({ mode: 'focus', endsAt: t + 1_500_000, durationSec: 1500 });
  assert.equal(pet.endPomodoro(seen.endsAt), false, 'a stale end changes nothing');
  assert.deepEqual([pet.pomodoro().mode, timer.focusRunning()], ['focus', true], 'the new run stands');
  timer.tick();
  assert.deepEqual(notices, [], 'a running focus run is not announced');

  // The panel stops its run after the pet page ended it: nothing is undone, nothing said twice.
  const run = pet.pomodoro().endsAt;
  t = run;
  timer.tick();
  assert.deepEqual(notices, [POMODORO_DONE.focus]);
  assert.equal(panel.endPomodoro(run), false, 'already ended');
  panel.setPomodoro({ mode: 'hydrate', endsAt: t + 2_700_000, durationSec: 2700 });
  assert.equal(panel.endPomodoro(run), false, 'an old run\'s end leaves the new one');
  assert.equal(pet.pomodoro().mode, 'hydrate');
  assert.equal(panel.endPomodoro(t + 2_700_000), true, 'the panel stops its own run');
  t += 3_000_000;
  timer.tick();
  assert.deepEqual(notices, [POMODORO_DONE.focus], 'a stopped run is never announced');
  timer.dispose();
});
