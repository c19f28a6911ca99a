// Usage telemetry on a fake clock, an in-memory storage shared by "pages" and a recording shell:
// the off switch, batching and its timer, the batch size, property filtering, the reported
// version, two pages on one queue, that nothing leaves while signed out and that what waited goes
// when the user signs in.
// node --test tests/web/telemetry.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createTelemetry, resolveVersion, platformFromUserAgent } from '../../web/src/runtime/telemetry.js';

const QUEUE = 'tovuna_analytics_queue_v1';
const ENABLED = 'tovuna_analytics_enabled_v1';
const ANON = 'tovuna_analytics_anon_id_v1';
const LINUX_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15';

function memoryStorage(initial = {}) {
  const map = new Map(Object.entries(initial));
  const writes = [];
  return {
    map, writes,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => { writes.push(k); map.set(k, String(v)); },
    removeItem: (k) => { writes.push(k); map.delete(k); },
  };
}

// A clock with timers that run only when the test moves time.
function fakeClock(start = 1_750_000_000_000) {
  const c = { ms: start, timers: [] };
  c.now = () => c.ms;
  c.setTimer = (fn, ms) => { const t = { at: c.ms + ms, fn }; c.timers.push(t); return t; };
  c.clearTimer = (t) => { c.timers = c.timers.filter((x) => x !== t); };
  c.advance = async (ms) => {
    c.ms += ms;
    for (const t of c.timers.filter((x) => x.at <= c.ms)) { c.timers = c.timers.filter((x) => x !== t); t.fn(); }
    await settle();
  };
  return c;
}
const settle = () => new Promise((r) => setImmediate(r));

// The shell: records every call; answers from `replies` (a function may hold its answer back).
function shell({ signedIn = true, replies = {} } = {}) {
  const calls = [];
  const invoke = async (name, args) => {
    calls.push({ name, args });
    if (name in replies) return typeof replies[name] === 'function' ? replies[name](args) : replies[name];
    if (name === 'social_status') return { signedIn, friends: [] };
    if (name === 'social_rpc') return { ok: true };
    throw `command ${name} not found`;
  };
  return { calls, invoke, batches: () => calls.filter((c) => c.name === 'social_rpc').map((c) => c.args.payload) };
}

function page({ storage = memoryStorage(), clock = fakeClock(), sh = shell(), inShell = true } = {}) {
  const t = createTelemetry({ storage, invoke: sh.invoke, inShell: () => inShell, now: clock.now, setTimer: clock.setTimer,
    clearTimer: clock.clearTimer, userAgent: () => LINUX_UA });
  return { t, storage, clock, sh };
}
const queued = (storage) => JSON.parse(storage.map.get(QUEUE) ?? '[]');

test('switched off ("false" or "0"): track and flush write nothing and call nothing', async () => {
  for (const off of ['false', '0']) {
    const storage = memoryStorage({ [ENABLED]: off });
    const { t, sh, clock } = page({ storage });
    for (let i = 0; i < 8; i += 1) t.track('tab_switch', { tab: 'cats' });
    await t.flush();
    await clock.advance(20_000);
    assert.deepEqual(storage.writes, [], `${off}: no storage write`);
    assert.deepEqual(sh.calls, [], `${off}: no command`);
    assert.equal(clock.timers.length, 0);
  }
});

test('turning it off clears the queue and stops the pending flush; on again queues anew', async () => {
  const { t, storage, clock, sh } = page();
  t.track('panel_open');
  t.track('tab_switch', { tab: 'settings' });
  assert.equal(queued(storage).length, 2);
  t.setEnabled(false);
  assert.equal(storage.map.get(ENABLED), '0');
  assert.equal(storage.map.has(QUEUE), false);
  await clock.advance(13_000);
  assert.deepEqual(sh.calls, []);
  t.setEnabled(true);
  assert.equal(t.isEnabled(), true);
  t.track('panel_open');
  assert.equal(queued(storage).length, 1);
});

test('the sixth event of a burst sends all six at once; a single event waits 12 s', async () => {
  const burst = page();
  for (let i = 0; i < 6; i += 1) burst.t.track('tab_switch', { tab: `t${i}` });
  await settle();
  assert.equal(burst.sh.batches().length, 1);
  assert.deepEqual(burst.sh.batches()[0].events.map((e) => e.props.tab), ['t0', 't1', 't2', 't3', 't4', 't5']);
  assert.deepEqual(queued(burst.storage), []);

  const single = page();
  single.t.track('panel_open');
  await single.clock.advance(11_999);
  assert.equal(single.sh.batches().length, 0);
  single.clock.ms -= 5_000; // a later event does not push the pending flush back
  single.t.track('tab_switch', { tab: 'cats' });
  await single.clock.advance(5_001);
  const [batch] = single.sh.batches();
  assert.deepEqual(batch.events, [{ name: 'panel_open', props: {} }, { name: 'tab_switch', props: { tab: 'cats' } }]);
  assert.equal(batch.platform, 'linux');
  assert.match(batch.anonId, /^[0-9a-f]{32}$/);
  assert.equal(single.storage.map.get(ANON), batch.anonId, 'the id is stored at once');
  assert.equal('ts' in batch.events[0], false, 'time stamps stay local');
});

test('30 queued events go out as 25, then 5 at the next flush; the queue keeps the newest 40', async () => {
  const sh = shell({ signedIn: false });
  const { t, storage } = page({ sh });
  for (let i = 0; i < 45; i += 1) t.track('plugin_open', { pluginId: `p${i}` });
  await settle();
  assert.equal(queued(storage).length, 40);
  assert.equal(queued(storage)[0].props.pluginId, 'p5');
  storage.map.set(QUEUE, JSON.stringify(queued(storage).slice(-30)));
  const sending = page({ storage });
  assert.equal(await sending.t.flush(), 25);
  assert.equal(await sending.t.flush(), 5);
  assert.deepEqual(sending.sh.batches().map((b) => b.events.length), [25, 5]);
  assert.equal(sending.sh.batches()[1].events.at(-1).props.pluginId, 'p44');
});

test('names and texts are cut to 48 characters; objects, null and NaN are dropped; a search sends its length only', async () => {
  const { t, storage } = page({ sh: shell({ signedIn: false }) });
  t.track('x'.repeat(60), {
    long: '字'.repeat(100), n: 3, f: 1.5, b: false, obj: { a: 1 }, list: [1], nul: null, nan: NaN, inf: Infinity, un: undefined,
  });
  t.track('toolbox_search_empty', { q: '我的银行卡密码' });
  t.track('');
  const [a, b] = queued(storage);
  assert.equal(queued(storage).length, 2, 'an empty name is not queued');
  assert.equal(a.name, 'x'.repeat(48));
  assert.deepEqual(a.props, { long: '字'.repeat(48), n: 3, f: 1.5, b: false });
  assert.deepEqual(b.props, { qLen: 7 });
  assert.equal(JSON.stringify(b).includes('密码'), false);
});

test('version rows', async () => {
  // [explicit, hot-update status, reported]
  const rows = [
    ['v1.2.3', { nativeVersion: '0.6.3', activeWebVersion: '0.6.3-web.9' }, '1.2.3'],
    [' \u0007V0.7.0\n', null, '0.7.0'],
    [undefined, { nativeVersion: '0.6.3', activeWebVersion: '0.6.3-web.9' }, '0.6.3-web.9'],
    [undefined, { nativeVersion: '0.6.3', activeWebVersion: '2026.12.1' }, '0.6.3+2026.12.1'],
    [undefined, { nativeVersion: '0.6.3', activeWebVersion: 'x'.repeat(40) }, `0.6.3+${'x'.repeat(26)}`],
    [undefined, { activeWebVersion: 'v2026.1' }, '2026.1'],
    [undefined, { nativeVersion: '0.6.3', activeWebVersion: null }, '0.6.3'],
    [undefined, null, '0.6.3'],
    ['', {}, '0.6.3'],
  ];
  for (const [explicit, status, expected] of rows) assert.equal(resolveVersion(explicit, status), expected, JSON.stringify([explicit, status]));

  // Through a flush: the status is asked once, and again only a minute after a failed ask.
  let asks = 0;
  let fail = true;
  const sh = shell({ replies: { hot_update_status: () => { asks += 1; if (fail) throw 'busy'; return { nativeVersion: '0.6.3', activeWebVersion: '0.6.4' }; } } });
  const { t, clock } = page({ sh });
  const send = async () => { t.track('panel_open'); await t.flush(); return sh.batches().at(-1).appVersion; };
  assert.equal(await send(), '0.6.3');
  clock.ms += 30_000;
  fail = false;
  assert.equal(await send(), '0.6.3', 'not asked again within 60 s');
  clock.ms += 30_000;
  assert.equal(await send(), '0.6.3+0.6.4');
  assert.equal(await send(), '0.6.3+0.6.4');
  assert.equal(asks, 2);
  assert.deepEqual([platformFromUserAgent('Mozilla (Macintosh)'), platformFromUserAgent('Windows NT 10.0'),
    platformFromUserAgent(LINUX_UA), platformFromUserAgent('curl')], ['macos', 'windows', 'linux', 'web']);
});

test('two pages on one queue: a sent batch removes exactly its own events', async () => {
  const storage = memoryStorage();
  const clock = fakeClock();
  let release;
  const held = new Promise((r) => { release = r; });
  const shA = shell({ replies: { social_rpc: () => held } });
  const a = page({ storage, clock, sh: shA });
  const b = page({ storage, clock, sh: shell() });
  for (let i = 0; i < 5; i += 1) a.t.track('tab_switch', { n: i });
  const aFlush = a.t.flush(); // A sends n0..n4 and waits for the service
  await settle();
  b.t.track('tab_switch', { n: 5 }); // B sees six, sends n0..n5 and removes them
  await settle();
  assert.equal(b.sh.batches()[0].events.length, 6);
  b.t.track('studio_open', { n: 6 });
  b.t.track('studio_open', { n: 7 });
  release({ ok: true });
  assert.equal(await aFlush, 5);
  // Removing by count would have dropped n6 and n7, which no batch carried.
  assert.deepEqual(queued(storage).map((e) => e.props.n), [6, 7]);

  // A failed send keeps every event for the next flush.
  const failing = page({ storage, clock, sh: shell({ replies: { social_rpc: () => { throw 'offline'; } } }) });
  assert.equal(await failing.t.flush(), 0);
  assert.deepEqual(queued(storage).map((e) => e.props.n), [6, 7]);
});

test('signed out (or no friends service at all) only social_status is asked and nothing is removed', async () => {
  const cases = [
    ['signed out', shell({ signedIn: false })],
    ['no friends service in this build', shell({ replies: { social_status: () => { throw 'command social_status not found'; } } })],
    ['a summary that is not a record', shell({ replies: { social_status: 'yes' } })],
  ];
  for (const [what, sh] of cases) {
    const { t, storage, clock } = page({ sh });
    for (let i = 0; i < 7; i += 1) t.track('panel_open');
    await clock.advance(12_000);
    await t.flush();
    assert.ok(sh.calls.length > 0, what);
    assert.deepEqual([...new Set(sh.calls.map((c) => c.name))], ['social_status'], what);
    assert.equal(queued(storage).length, 7, what);
    assert.equal(storage.map.has(ANON), false, `${what}: no id is made for a batch that never leaves`);
  }
  const outside = page({ inShell: false });
  outside.t.track('panel_open');
  assert.equal(await outside.t.flush(), 0);
  assert.deepEqual(outside.sh.calls, []);
});

test('signing in sends what waited while signed out at once, batch after batch; later summaries send nothing more', async () => {
  let signedIn = false;
  const sh = shell({ replies: { social_status: () => ({ signedIn }) } });
  const { t, storage, clock } = page({ sh });
  for (let i = 0; i < 30; i += 1) t.track('plugin_open', { pluginId: `p${i}` });
  await clock.advance(12_000);
  assert.equal(await t.noteSummary({ signedIn: false }), 0);
  assert.deepEqual(sh.batches(), [], 'nothing leaves while signed out');
  assert.equal(queued(storage).length, 30);

  signedIn = true;
  assert.equal(await t.noteSummary({ signedIn: true, friends: [] }), 30);
  assert.deepEqual(sh.batches().map((b) => b.events.length), [25, 5]);
  assert.deepEqual(queued(storage), []);
  t.track('panel_open');
  assert.equal(await t.noteSummary({ signedIn: true }), 0, 'a summary while signed in is no sign-in');
  assert.equal(sh.batches().length, 2, 'the new event waits for its own timer');
  await clock.advance(12_000);
  assert.equal(sh.batches().length, 3);

  // Signed out and in again: what queued meanwhile goes with the sign-in.
  signedIn = false;
  await t.noteSummary({ signedIn: false });
  t.track('tab_switch', { tab: 'friends' });
  await clock.advance(12_000);
  signedIn = true;
  assert.equal(await t.noteSummary({ signedIn: true }), 1);
  assert.equal(sh.batches().at(-1).events[0].props.tab, 'friends');
  // Not a record, or no flag: not a sign-in.
  for (const odd of [null, 'yes', {}, { signedIn: 'true' }]) {
    t.track('panel_open');
    assert.equal(await t.noteSummary(odd), 0, JSON.stringify(odd));
  }
});

test('a sign-in that lands while a flush is asking the status still sends the queue', async () => {
  let answer;
  let asks = 0;
  const sh = shell({ replies: { social_status: () => { asks += 1; return asks === 1 ? new Promise((r) => { answer = r; }) : { signedIn: true }; } } });
  const { t, storage } = page({ sh });
  for (let i = 0; i < 3; i += 1) t.track('tab_switch', { n: i });
  const early = t.flush();
  await settle();
  const signIn = t.noteSummary({ signedIn: true });
  answer({ signedIn: false }); // the early flush was told "signed out"
  assert.equal(await early, 0);
  assert.equal(await signIn, 3);
  assert.deepEqual(queued(storage), []);
});

test('two pages: switched off on the panel while the pet page sends, nothing more goes and the queue stays cleared', async () => {
  const storage = memoryStorage();
  const clock = fakeClock();
  let release;
  let rpcs = 0;
  const petShell = shell({ replies: { social_rpc: () => { rpcs += 1; return rpcs === 1 ? new Promise((r) => { release = r; }) : { ok: true }; } } });
  const pet = page({ storage, clock, sh: petShell });
  const panel = page({ storage, clock, sh: shell() });
  const signedOut = page({ storage, clock, sh: shell({ signedIn: false }) });
  for (let i = 0; i < 30; i += 1) signedOut.t.track('plugin_open', { n: i });
  await settle();
  const draining = pet.t.noteSummary({ signedIn: true });
  await settle();
  assert.equal(petShell.batches().length, 1, 'the first batch is at the service');
  panel.t.setEnabled(false); // the user turns statistics off in the panel meanwhile
  release({ ok: true });
  await draining;
  await clock.advance(20_000);
  const sentAfter = petShell.batches().slice(1);
  assert.deepEqual(sentAfter, [], 'no batch after the switch');
  assert.equal(storage.map.has(QUEUE), false, 'the cleared queue is not written back');

  // Switched off while the status is asked: the batch never goes.
  const storage2 = memoryStorage();
  let answer;
  const sh2 = shell({ replies: { social_status: () => new Promise((r) => { answer = r; }) } });
  const a = page({ storage: storage2, sh: sh2 });
  a.t.track('panel_open');
  const f = a.t.flush();
  await settle();
  page({ storage: storage2 }).t.setEnabled(false);
  answer({ signedIn: true });
  assert.equal(await f, 0);
  assert.deepEqual(sh2.batches(), []);
  assert.equal(storage2.map.has(QUEUE), false);
});
