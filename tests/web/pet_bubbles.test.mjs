// The pet page's agent bubbles and bubble headroom in chromium, on the real injected bridge with
// a native side played in the page and, where time matters, playwright's fake clock.
// node --test tests/web/pet_bubbles.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { PetHarness, web } from './pet_harness.mjs';

let h;
before(async () => { h = await new PetHarness().start(); });
after(async () => { await h?.stop(); });

const ev = (status, session, extra = {}) => ({ kind: 'status', status, source: 'claude', session, ...extra });
const sessions = (p) => p.page.evaluate(() => [...globalThis.__petPage.bubbles.bubbles.keys()]);
// A native side that grants what is asked, in the epoch the page expects.
// The window grows by the grant, as the native window does.
const GRANT = `async (a) => {
  const base = window.__base ?? (window.__base = { w: innerWidth, h: innerHeight });
  await window.__resizeViewport(base.w + a.requestedHorizLog, base.h + a.requestedLog);
  return { top: a.requestedLog, left: 0, right: a.requestedHorizLog, baseWidth: base.w, baseHeight: base.h,
    epoch: a.expectedEpoch ?? 0, stale: false };
}`;
// Waits until the native side has taken the window to the size it grants (in real time, whatever
// the page's clock says), then lets its answer's zero timer run: the page's clock does not move.
async function resized(p) {
  for (const end = Date.now() + 15000; await p.page.evaluate(() => window.__resizing > 0);) {
    if (Date.now() > end) assert.fail('the window never took its granted size');
    await new Promise((r) => setTimeout(r, 10));
  }
  await p.run(0);
}
// Runs the page's clock in small steps until fn() holds; a window resize under way is waited for
// first.
async function until(p, fn, what) {
  for (let i = 0; i < 50; i += 1) {
    if (await fn()) return;
    await resized(p);
    if (await fn()) return;
    await p.run(20);
  }
  assert.fail(`timed out waiting for ${what}`);
}
const setHandler = (p, cmd, source) => p.page.evaluate(([c, s]) => { window.__handlers[c] = (0, eval)(`(${s})`); }, [cmd, source]);

test('bubbles group by tone, label, text and meta with a count; each status has its tone and text', async () => {
  const p = await h.open({ clock: true, replies: { set_agent_bubble_headroom: 0 } });
  await p.play('zuno-agent-event', ev('working', 'sess_0a1b2c3d'));
  await p.play('zuno-agent-event', ev('working', 'sess_9f8e7d6c'));
  let g = await p.groups();
  assert.deepEqual(g.map((x) => [x.text, x.count, x.tone]), [['💻 claude ×2 · Writing code', 2, 'working']]);
  const rows = [
    [ev('thinking', 'think'), 'thinking', '🧠 think · Thinking'],
    [ev('waiting', 'wait'), 'waiting', '⏳ wait · Waiting for your confirmation'],
    [ev('done', 'fin'), 'done', '✅ fin · Done'],
    [ev('error', 'bad'), 'error', '❌ bad · Something went wrong'],
    [{ kind: 'status', status: 'idle', text: 'just saying' }, 'info', '🐾 just saying'],
    [{ kind: 'action', action: 'boop', source: 'MCP', text: 'boop!' }, 'info', '🐾 boop!'],
  ];
  for (const [event, tone, text] of rows) {
    await p.play('zuno-agent-event', event);
    g = await p.groups();
    assert.deepEqual([g.at(-1).tone, g.at(-1).text], [tone, text], JSON.stringify(event));
  }
  assert.ok(g.length <= 4, 'at most four groups show');
  // A status other than the five without a text hides that session's bubble; "bubble" without text too.
  await p.play('zuno-agent-event', { kind: 'status', status: 'idle', session: 'fin', source: 'claude' });
  await p.play('zuno-agent-event', { kind: 'bubble', session: 'bad', source: 'claude' });
  const keys = await sessions(p);
  assert.ok(!keys.includes('fin') && !keys.includes('bad'), keys.join());
  // "bubble" updates the text and keeps the session's status.
  await p.play('zuno-agent-event', { kind: 'bubble', session: 'wait', source: 'claude', text: 'Approve the edit?' });
  g = await p.groups();
  assert.deepEqual([g.at(-1).tone, g.at(-1).text], ['waiting', '⏳ wait · Approve the edit?']);
  assert.equal(await p.page.evaluate(() => globalThis.__petPage.bubbles.getStatus()), 'working');
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('a thirteenth session removes the oldest; the meta line shows cost, cache and tokens', async () => {
  const p = await h.open({ clock: true, replies: { set_agent_bubble_headroom: 0 } });
  for (let i = 1; i <= 13; i += 1) await p.play('zuno-agent-event', ev('working', `job ${i}`, { text: `step ${i}` }));
  const keys = await sessions(p);
  assert.equal(keys.length, 12);
  assert.ok(!keys.includes('job 1') && keys.includes('job 2') && keys.includes('job 13'));
  await p.play('zuno-agent-event', ev('working', 'job 13', { text: 'step 13', cost: 0.25, currency: 'USD', inputTokens: 800,
    cacheReadTokens: 200, outputTokens: 1500 }));
  const g = await p.groups();
  assert.deepEqual([g.at(-1).text, g.at(-1).meta], ['💻 job 13 · step 13', '$0.25 · Cache hit 20% · 2.5k tok']);
  await p.close();
});

test('bubbles expire by their time-out: status defaults and the agent clamp of ttlMs', async () => {
  const p = await h.open({ clock: true, replies: { set_agent_bubble_headroom: 0 } });
  const rows = [
    // session, event, still there at (ms), gone at (ms)
    ['done', ev('done', 'done'), 6400, 6600],
    ['error', ev('error', 'error'), 8400, 8600],
    ['info', { kind: 'status', status: 'deploying', session: 'info', text: 'deploying' }, 3100, 3300],
    ['bubble', { kind: 'bubble', session: 'bubble', text: 'hello' }, 6400, 6600],
    ['short', ev('working', 'short', { ttlMs: 10 }), 950, 1100],
    ['exact', ev('thinking', 'exact', { ttlMs: 20000 }), 19900, 20100],
    ['long', ev('waiting', 'long', { ttlMs: 1e9 }), 299000, 300200],
    ['working', ev('working', 'working'), 179000, 180200],
  ];
  for (const [, event] of rows) await p.play('zuno-agent-event', event);
  let at = 0;
  const checks = rows.flatMap(([key, , alive, gone]) => [[alive, key, true], [gone, key, false]]).sort((a, b) => a[0] - b[0]);
  for (const [time, key, present] of checks) {
    await p.run(time - at); at = time;
    assert.equal((await sessions(p)).includes(key), present, `${key} at ${time} ms`);
  }
  await p.close();
});

test('stale and late reports are dropped: an older ts, a tool report within 1.5 s of done', async () => {
  const p = await h.open({ clock: true, replies: { set_agent_bubble_headroom: 0 } });
  await p.play('zuno-agent-event', ev('working', 'a', { text: 'newer', ts: 2000 }));
  await p.play('zuno-agent-event', ev('working', 'a', { text: 'older', ts: 1000 }));
  assert.equal((await p.groups())[0].text, '💻 a · newer');
  await p.play('zuno-agent-event', ev('done', 'a', { ts: 3000 }));
  await p.run(1000);
  await p.play('zuno-agent-event', ev('working', 'a', { tool: 'Bash', text: 'late tool', ts: 4000 }));
  assert.equal((await p.groups())[0].text, '✅ a · Done', 'a tool report 1 s after done is dropped');
  await p.run(600);
  await p.play('zuno-agent-event', ev('working', 'a', { tool: 'Bash', text: 'next tool', ts: 5000 }));
  assert.equal((await p.groups())[0].text, '💻 a · next tool', 'after 1.5 s it shows');
  await p.close();
});

test('agent texts are shown as text, never as markup', async () => {
  const p = await h.open({ replies: { set_agent_bubble_headroom: 0 } });
  const evil = '<img src=x onerror="window.__pwned=1">';
  await p.play('zuno-agent-event', { kind: 'status', status: 'working', session: '<b>s</b>', source: 'x', text: evil,
    currency: '<i>', cost: 1 });
  await p.page.waitForTimeout(100);
  const out = await p.page.evaluate(() => ({ html: document.getElementById('agent-bubble-stack').querySelectorAll('img,b,i').length,
    pwned: window.__pwned ?? null, text: document.querySelector('.agent-bubble-text').textContent,
    meta: document.querySelector('.agent-bubble-meta').textContent }));
  assert.deepEqual(out, { html: 0, pwned: null, text: `💻 <b>s</b> · ${evil}`, meta: '<I> 1.00' });
  await p.close();
});

test('hook status texts are said in the page language', async () => {
  const p = await h.open({ replies: { set_agent_bubble_headroom: 0 } });
  for (const tag of ['zh-CN', 'en-US', 'de-DE', 'ja-JP', 'ru-RU']) {
    const table = JSON.parse(fs.readFileSync(path.join(web, 'locales', `${tag}.json`), 'utf8')).agent.status;
    await p.page.evaluate((t) => window.__setLocale(t), tag);
    await p.play('zuno-agent-event', { kind: 'status', status: 'working', session: 'loc', source: 'claude', text: '运行命令中… · 调用 Grep…' });
    await p.play('zuno-agent-event', { kind: 'status', status: 'waiting', session: 'w', source: 'claude' });
    const g = await p.groups();
    assert.equal(g.find((x) => x.text.includes('loc')).text, `💻 loc · ${table.running_command} · ${table.calling_tool.replace('{tool}', 'Grep')}`, tag);
    assert.equal(g.find((x) => x.tone === 'waiting').text, `⏳ w · ${table.awaiting_confirm}`, tag);
  }
  await p.close();
});

test('headroom: a bubble asks for room, the grant is adopted and the stage keeps the cat', async () => {
  const p = await h.open({ clock: true });
  await setHandler(p, 'set_agent_bubble_headroom', GRANT);
  await p.play('zuno-agent-event', ev('working', 'one', { text: 'a rather long status text that wraps onto a second line here' }));
  await p.play('zuno-agent-event', ev('waiting', 'two', { text: 'and another one, waiting for the user to approve a command' }));
  await p.run(50);
  const asked = await p.invokes('set_agent_bubble_headroom');
  assert.equal(asked.length, 1);
  assert.ok(asked[0].requestedLog > 0 && asked[0].expectedEpoch === 0, JSON.stringify(asked));
  await until(p, async () => await p.cssVar('--bubble-headroom') === `${asked[0].requestedLog}px`, 'the grant');
  // The window grew by the grant: the stage stays the base box at the bottom.
  await p.run(50);
  const stage = await p.page.evaluate(() => { const r = document.getElementById('pet-stage').getBoundingClientRect(); return [r.top, r.height]; });
  assert.deepEqual(stage, [asked[0].requestedLog, 440]);
  const stack = await p.page.evaluate(() => document.getElementById('agent-bubble-stack').getBoundingClientRect().top);
  assert.ok(stack >= 6, `the stack fits under the window top (${stack})`);
  assert.equal((await p.invokes('set_agent_bubble_headroom')).length, 1, 'nothing more asked while the grant suffices');
  await p.close();
});

test('headroom: a stale answer adopts its epoch and asks again; a reset clears the room and asks anew', async () => {
  const p = await h.open({ clock: true });
  // Before epoch 5 the native side answers stale; from then on it grows the window as asked.
  await setHandler(p, 'set_agent_bubble_headroom', `(a) => a.expectedEpoch < 5
    ? { top: 0, left: 0, right: 0, baseWidth: 420, baseHeight: 440, epoch: 5, stale: true }
    : (${GRANT})(a)`);
  await p.play('zuno-agent-event', ev('working', 'one'));
  await p.play('zuno-agent-event', ev('waiting', 'two'));
  await until(p, async () => (await p.cssVar('--bubble-headroom')) !== '', 'the grant of epoch 5 is adopted');
  let asked = await p.invokes('set_agent_bubble_headroom');
  assert.deepEqual(asked.map((a) => a.expectedEpoch), [0, 5]);
  const granted = asked[1].requestedLog;
  assert.equal(await p.cssVar('--bubble-headroom'), `${granted}px`);
  // The window was placed anew: it is back at its base size and the epoch moved on.
  await p.page.setViewportSize({ width: 420, height: 440 });
  await p.play('zuno-bubble-headroom-reset', 9);
  await until(p, async () => (await p.invokes('set_agent_bubble_headroom')).length === 3
    && (await p.cssVar('--bubble-headroom')) !== '', 'asked anew after the reset');
  asked = await p.invokes('set_agent_bubble_headroom');
  assert.equal(asked[2].expectedEpoch, 9);
  assert.equal(await p.cssVar('--bubble-headroom'), `${asked[2].requestedLog}px`);
  // A reset with an older number still moves the epoch on.
  await p.page.setViewportSize({ width: 420, height: 440 });
  await p.play('zuno-bubble-headroom-reset', 2);
  await until(p, async () => (await p.invokes('set_agent_bubble_headroom')).length === 4, 'asked after the second reset');
  assert.equal((await p.invokes('set_agent_bubble_headroom')).at(-1).expectedEpoch, 10);
  // A sync from an older epoch is ignored; one from the current epoch is adopted.
  await p.play('zuno-bubble-headroom-sync', { top: 300, left: 0, right: 0, baseWidth: 420, baseHeight: 440, epoch: 3, stale: false });
  assert.notEqual(await p.cssVar('--bubble-headroom'), '300px');
  await p.play('zuno-bubble-headroom-sync', { top: 120, left: 0, right: 0, baseWidth: 420, baseHeight: 440, epoch: 10, stale: false });
  assert.equal(await p.cssVar('--bubble-headroom'), '120px');
  await p.close();
});

test('headroom: one request in flight; a reply from before a reset is not adopted; the newest wish follows', async () => {
  const p = await h.open({ clock: true });
  await p.page.evaluate((grant) => {
    window.__held = [];
    const g = (0, eval)(`(${grant})`);
    window.__handlers.set_agent_bubble_headroom = (a) => new Promise((ok) => window.__held.push(() => ok(g(a))));
  }, GRANT);
  await p.play('zuno-agent-event', ev('working', 'one', { text: 'first '.repeat(30) }));
  await p.run(50);
  for (let i = 0; i < 3; i += 1) await p.play('zuno-agent-event', ev('working', `more ${i}`, { text: `line ${i} `.repeat(12) }));
  await p.run(50);
  assert.equal((await p.invokes('set_agent_bubble_headroom')).length, 1, 'the later needs wait behind the first');
  await p.play('zuno-bubble-headroom-reset', 4);
  await p.page.evaluate(() => window.__held.shift()());
  await resized(p);
  await p.run(50);
  assert.equal(await p.cssVar('--bubble-headroom'), '', 'an answer from the old epoch is not adopted');
  const asked = await p.invokes('set_agent_bubble_headroom');
  assert.equal(asked.length, 2);
  assert.equal(asked[1].expectedEpoch, 4);
  assert.ok(asked[1].requestedLog > asked[0].requestedLog, 'the taller stack asks for more');
  await p.page.evaluate(() => window.__held.shift()());
  await until(p, async () => await p.cssVar('--bubble-headroom') === `${asked[1].requestedLog}px`, 'the second grant');
  await p.close();
});

test('headroom: the room is given back 260 ms after the last bubble, not when another came meanwhile', async () => {
  const p = await h.open({ clock: true });
  await setHandler(p, 'set_agent_bubble_headroom', GRANT);
  await p.play('zuno-agent-event', ev('done', 'one', { text: 'finished '.repeat(12) }));
  await p.run(100);
  assert.equal((await p.invokes('set_agent_bubble_headroom')).length, 1);
  await resized(p);
  await p.run(6500);
  assert.deepEqual(await sessions(p), []);
  assert.equal((await p.invokes('set_agent_bubble_headroom')).length, 1, 'not before 260 ms');
  await p.play('zuno-agent-event', ev('working', 'two', { text: 'again '.repeat(12) }));
  await p.run(400);
  await resized(p);
  const asked = await p.invokes('set_agent_bubble_headroom');
  assert.ok(asked.every((a) => a.requestedLog > 0), 'a new bubble within 260 ms keeps the room');
  await p.play('zuno-agent-event', { kind: 'bubble', session: 'two', source: 'claude' });
  await p.run(200);
  assert.ok((await p.invokes('set_agent_bubble_headroom')).every((a) => a.requestedLog > 0));
  await p.run(100);
  assert.deepEqual((await p.invokes('set_agent_bubble_headroom')).at(-1), { requestedLog: 0, requestedHorizLog: 0, expectedEpoch: 0 });
  await until(p, async () => await p.cssVar('--bubble-headroom') === '0px', 'the room given back');
  await p.close();
});

test('headroom: a narrow window asks for side room and keeps the cat in place under the grant', async () => {
  const p = await h.open({ clock: true, viewport: { width: 185, height: 194 }, settings: { scale: 0.44 } });
  await setHandler(p, 'set_agent_bubble_headroom', `async (a) => {
    await window.__resizeViewport(185 + a.requestedHorizLog, 194 + a.requestedLog);
    const left = Math.floor(a.requestedHorizLog / 2);
    return { top: a.requestedLog, left, right: a.requestedHorizLog - left, baseWidth: 185, baseHeight: 194, epoch: 0, stale: false };
  }`);
  const catBefore = await p.page.evaluate(() => document.getElementById('pet-canvas').getBoundingClientRect().width);
  await p.play('zuno-agent-event', ev('working', 'one'));
  await p.run(100);
  const asked = await p.invokes('set_agent_bubble_headroom');
  assert.equal(asked.length, 1);
  assert.equal(asked[0].requestedHorizLog, 280 - 185);
  await until(p, async () => await p.cssVar('--bubble-pad-right') === '48px', 'the side grant');
  assert.equal(await p.cssVar('--bubble-pad-left'), '47px');
  const box = await p.page.evaluate(() => { const r = document.getElementById('pet-canvas').getBoundingClientRect(); return [r.left, r.width]; });
  assert.deepEqual(box, [47, catBefore], 'the cat keeps its size, moved right by the room on its left');
  await p.close();
});

test('the cat types along in bursts while an agent writes, pauses 2.4 s for the user, stops with privacy', async () => {
  const p = await h.open({ clock: true, replies: { set_agent_bubble_headroom: 0 } });
  await p.page.evaluate(() => {
    const e = globalThis.__petPage.engine; window.__keys = [];
    const down = e.onKeyDown.bind(e);
    e.onKeyDown = (vk, repeat, fromPage, synthetic) => { window.__keys.push({ vk, synthetic, at: performance.now() }); return down(vk, repeat, fromPage, synthetic); };
  });
  const synthetic = () => p.page.evaluate(() => window.__keys.filter((k) => k.synthetic).length);
  await p.play('zuno-agent-event', ev('working', 'w'));
  await p.run(3000);
  const typed = await synthetic();
  assert.ok(typed >= 8, `synthetic keys in 3 s: ${typed}`);
  await p.play('zuno-input', { kind: 'keyDown', vk: 65, repeat: false });
  await p.play('zuno-input', { kind: 'keyUp', vk: 65 });
  const paused = await synthetic();
  await p.run(2300);
  assert.equal(await synthetic(), paused, 'no agent keys within 2.4 s of the user typing');
  await p.run(2000);
  assert.ok(await synthetic() > paused, 'typing resumes');
  await p.play('zuno-privacy', true);
  const hidden = await synthetic();
  await p.run(2000);
  assert.equal(await synthetic(), hidden);
  assert.equal(await p.page.evaluate(() => document.getElementById('agent-bubble-stack').hidden), true);
  await p.play('zuno-privacy', false);
  // A thinking agent with auto-typing off shows the thinking pose instead.
  await p.play('zuno-agent-event', { kind: 'bubble', session: 'w' });
  await p.play('zuno-agent-event', ev('thinking', 't'));
  await p.run(100);
  assert.equal(await p.page.evaluate(() => globalThis.__petPage.engine.thinking), true);
  await p.play('zuno-agent-event', ev('done', 't'));
  assert.equal(await p.page.evaluate(() => globalThis.__petPage.engine.thinking), false);
  await p.close();
});

// The 2D cat at a small scale is drawn in the bottom-right corner of a larger window: the stack
// belongs over the drawn cat's head by the 2D cat's table, not over the middle of the window.
test('bubble stack over the drawn 2D cat: each keyboard, the cat in the corner of a larger window', async () => {
  const rows = [
    // [settings, window, share of the drawn height from its top where the stack's bottom sits]
    [{ scale: 0.44, keyboardLayout: '65' }, { width: 420, height: 440 }, 0.172],
    [{ scale: 0.6, keyboardLayout: '98' }, { width: 480, height: 450 }, 0.152],
    [{ scale: 0.6, keyboardLayout: '108' }, { width: 540, height: 456 }, 0.135],
    [{ scale: 1, keyboardLayout: '65' }, { width: 420, height: 440 }, 0.172],
  ];
  for (const [settings, viewport, h] of rows) {
    const p = await h_open(settings, viewport);
    await p.play('zuno-agent-event', ev('working', 'one', { text: 'npm test' }));
    await p.run(100);
    const got = await p.page.evaluate(() => {
      const e = globalThis.__petPage.engine; const v = e.viewport(); const size = e.getLogicalSize();
      const c = e.canvas.getBoundingClientRect(); const drawnH = size.height * v.s / e.dpr;
      const head = e.logicalToCssPoint(e.stage().cx, 0);
      const r = document.getElementById('agent-bubble-stack').getBoundingClientRect();
      return { bottom: r.bottom, left: r.left, right: r.right, width: innerWidth, height: innerHeight, drawnH,
        drawnTop: c.bottom - drawnH, catX: c.left + head.x };
    });
    const s = Math.min(12, Math.max(7, Math.round(got.drawnH * 0.024)));
    const want = got.drawnTop + Math.round(got.drawnH * h) - s;
    const what = `${JSON.stringify(settings)} in ${viewport.width}x${viewport.height}: ${JSON.stringify(got)}`;
    assert.ok(Math.abs(got.bottom - want) <= 1, `stack bottom ${got.bottom}, want ${want}: ${what}`);
    const mid = (got.left + got.right) / 2;
    const fits = got.left >= 0 && got.right <= got.width;
    assert.ok(fits, `the stack stays in the window: ${what}`);
    assert.ok(Math.abs(mid - got.catX) <= 2 || got.left <= 5 || got.right >= got.width - 5, `over the cat's middle: ${what}`);
    await p.close();
  }
});
const h_open = (settings, viewport) => h.open({ clock: true, viewport, settings, replies: { set_agent_bubble_headroom: 0 } });

// The native side answers as soon as it has asked the window to grow; the window takes the new
// size later. Measured from the old window minus the new room, the stage was too small: the page
// asked a second time for the same side room again (the window ended twice as wide as the bubble
// needs) and drew the cat small until the window caught up.
test('headroom: a grant answered before the window grows keeps the stage at the base box and asks once', async () => {
  const p = await h.open({ clock: true, settings: { scale: 0.44 }, viewport: { width: 185, height: 194 } });
  try {
    await setHandler(p, 'set_agent_bubble_headroom', `(a) => ({ top: a.requestedLog, left: 0, right: a.requestedHorizLog,
      baseWidth: 185, baseHeight: 194, epoch: a.expectedEpoch ?? 0, stale: false })`);
    await p.play('zuno-agent-event', ev('working', 'one', { text: 'running the tests' }));
    await p.run(100);
    const stage = () => p.page.evaluate(() => { const r = document.getElementById('pet-stage').getBoundingClientRect(); return [r.width, r.height]; });
    let asked = await p.invokes('set_agent_bubble_headroom');
    assert.equal(asked.length, 1, JSON.stringify(asked));
    const { requestedLog: top, requestedHorizLog: side } = asked[0];
    assert.ok(side > 0 && top > 0, JSON.stringify(asked));
    assert.deepEqual(await stage(), [185, 194], 'the stage keeps the cat\'s box while the window has not grown');
    // The window takes the granted size.
    await p.page.evaluate(([w, hh]) => window.__resizeViewport(w, hh), [185 + side, 194 + top]);
    await p.run(100);
    asked = await p.invokes('set_agent_bubble_headroom');
    assert.equal(asked.length, 1, `asked again: ${JSON.stringify(asked)}`);
    assert.deepEqual(await stage(), [185, 194]);
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});

// Head wear stands over the head: the stack moves up by its kind's share of the stage height.
test('the bubble stack rises over head wear: nothing, a hat, a tall hat, the crown', async () => {
  const p = await h.open({ clock: true, replies: { update_settings: null } });
  try {
    await setHandler(p, 'set_agent_bubble_headroom', GRANT);
    await p.play('zuno-agent-event', ev('working', 'wear'));
    // The stack's bottom once the room asked for is granted.
    const bottom = async () => { await p.run(300); await resized(p); return Number.parseFloat(await p.cssVar('--agent-bubble-bottom')); };
    const wardrobe = (headTop) => ({ plazaBaseUrl: '', activeAccessories: { headTop }, activeAssetSkinId: null, importedSkins: [], importedAccessories: [] });
    const rows = [['bare', await bottom()]];
    await p.play('zuno-wardrobe', wardrobe('beret'));
    rows.push(['beret', await bottom()]);
    await p.play('zuno-wardrobe', wardrobe('witch-hat'));
    rows.push(['witch hat', await bottom()]);
    await p.play('zuno-wardrobe', wardrobe(null));
    await p.page.evaluate(() => localStorage.setItem('tovuna_v040_progression_v1', JSON.stringify({ version: 1, maxFriendsSeen: 5, equipped: { crown: true } })));
    await p.play('tovuna-progression-updated', { at: 1 });
    rows.push(['crown', await bottom()]);
    // The stage is 440 high: the stack rises by round(440 x lift) against the bare head, within a pixel.
    const stageH = await p.page.evaluate(() => globalThis.__petPage.headroom.measure().cat.height);
    const rise = rows.map(([name, b]) => [name, Math.round(b - rows[0][1])]);
    const want = [['bare', 0], ['beret', Math.round(stageH * 0.092)], ['witch hat', Math.round(stageH * 0.14)], ['crown', Math.round(stageH * 0.074)]];
    for (let i = 0; i < rise.length; i += 1) assert.ok(Math.abs(rise[i][1] - want[i][1]) <= 1, `${JSON.stringify(rise)} against ${JSON.stringify(want)}`);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
