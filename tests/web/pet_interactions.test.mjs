// Pet interactions, treat feeding, the first-run pill and the mood line on the pet page in
// chromium (real bridge, native side played in the page, fake clock).
// node --test tests/web/pet_interactions.test.mjs
import fs from 'node:fs';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PetHarness } from './pet_harness.mjs';

let h;
before(async () => { h = await new PetHarness().start(); });
after(async () => { await h?.stop(); });

const engineState = (p) => p.page.evaluate(() => {
  const e = globalThis.__petPage.engine; const s = e.state; const t = performance.now();
  return { happy: t < s.happyUntil, cross: t < s.crossUntil, boop: t < s.boopUntil, chin: t < s.chinUntil, dizzy: t < s.dizzyUntil,
    act: s.act, sleep: s.sleep, pet: s.pet > 0.5, dragging: s.dragging };
});

test('pet interactions reach the cat by kind and emotion; privacy and unknown names do nothing', async () => {
  const p = await h.open({ clock: true, replies: { set_agent_bubble_headroom: 0 } });
  const rows = [
    [{ kind: 'emotion', emotion: 'HAPPY' }, (s) => s.happy],
    [{ kind: 'emotion', emotion: 'cross' }, (s) => s.cross],
    [{ kind: 'emotion', emotion: 'sneeze' }, (s) => s.boop],
    [{ kind: 'emotion', emotion: 'hearts', durationMs: 5000 }, (s) => s.chin],
    [{ kind: 'emotion', emotion: 'dizzy' }, (s) => s.dizzy],
    [{ kind: 'emotion', emotion: 'curious' }, (s) => s.act === 'look'],
    [{ kind: 'tap', zone: 'nose' }, (s) => s.boop],
    [{ kind: 'pet', zone: 'chin' }, (s) => s.chin],
    [{ kind: 'drag', active: true }, (s) => s.dragging],
  ];
  for (const [payload, holds] of rows) {
    await p.play('zuno-pet-interaction', { kind: 'emotion', emotion: 'reset' });
    assert.equal((await engineState(p)).happy, false);
    await p.play('zuno-pet-interaction', payload);
    assert.ok(holds(await engineState(p)), JSON.stringify(payload));
  }
  await p.play('zuno-pet-interaction', { kind: 'drag', active: false });
  await p.play('zuno-pet-interaction', { kind: 'emotion', emotion: 'reset' });
  for (const ignored of [{ kind: 'emotion', emotion: 'furious' }, { kind: 'tap', zone: 'paw' }, { kind: 'wave' }]) {
    await p.play('zuno-pet-interaction', ignored);
    assert.equal(await p.page.evaluate(() => globalThis.__petPage.lastRemoteInteraction), null, JSON.stringify(ignored));
  }
  await p.play('zuno-privacy', true);
  await p.play('zuno-pet-interaction', { kind: 'emotion', emotion: 'happy' });
  assert.equal((await engineState(p)).happy, false, 'privacy ignores interactions');
  await p.close();
});

async function mouthPoint(p) {
  return p.page.evaluate(() => {
    const e = globalThis.__petPage.engine; const m = e.treatScene.mouth(); const c = e.logicalToCssPoint(m.x, m.y);
    return { x: c.x, y: c.y };
  });
}
const phase = (p) => p.page.evaluate(() => globalThis.__petPage.engine.treatScene?.status().phase ?? 'none');

test('treat feeding: refused without a treat, then tracking, a swat when held near unpressed, licking, afterglow', async () => {
  const empty = JSON.stringify({ treatBag: { chicken: 0, salmon: 1, lobster: 0 } });
  const p = await h.open({ clock: true, storage: { tovuna_onboard_v1: 'done', pimbrel_fishing_v1: empty },
    replies: { set_agent_bubble_headroom: 0, record_treat_fed: null, sync_fishing_state: null } });
  // The settings' "tuna" feeds chicken, and the bag has none.
  await p.play('zuno-treat-feed', { action: 'start', flavor: 'tuna' });
  assert.deepEqual(await p.invokes('set_treat_active'), [{ active: false }]);
  assert.equal(await p.page.evaluate(() => globalThis.__petPage.treat.active), false);
  await p.page.evaluate(() => localStorage.setItem('pimbrel_fishing_v1', JSON.stringify({ treatBag: { chicken: 2, salmon: 0, lobster: 0 }, caughtCount: 4 })));
  await p.play('zuno-treat-feed', { action: 'start', flavor: 'bonito' });
  assert.deepEqual((await p.invokes('set_treat_active')).at(-1), { active: true });
  assert.equal(await p.page.evaluate(() => document.getElementById('pet-canvas').classList.contains('treat-mode')), true);
  await p.page.mouse.move(20, 30);
  await p.run(400);
  assert.equal(await phase(p), 'tracking');
  const m = await mouthPoint(p);
  await p.page.mouse.move(m.x + 10, m.y + 10);
  await p.run(1500);
  assert.equal(await phase(p), 'approach');
  await p.run(1700);
  assert.equal(await phase(p), 'impatient', 'held near without squeezing: a swat after 3 s');
  await p.run(1000);
  await p.page.mouse.down();
  await p.run(300);
  assert.equal(await phase(p), 'licking');
  const hud = await p.page.evaluate(() => document.querySelector('#tovuna-treat-hud .treat-hud-text').textContent);
  assert.match(hud, /^Lick, lick… \d+% eaten · keep holding the button$/);
  await p.run(4500);
  assert.equal(await phase(p), 'afterglow');
  assert.deepEqual(await p.invokes('record_treat_fed'), [{ flavor: 'bonito' }]);
  const rec = await p.page.evaluate(() => JSON.parse(localStorage.getItem('pimbrel_fishing_v1')));
  assert.deepEqual([rec.treatBag.chicken, rec.luckyCastsLeft, rec.caughtCount], [1, 3, 4], 'bonito comes out of the chicken slot');
  // One sync for the treat eaten, after the one the boot sends.
  assert.equal((await p.invokes('sync_fishing_state')).length, 2);
  assert.equal((await p.invokes('sync_fishing_state')).at(-1).snapshot.treatBag.chicken, 1);
  await p.page.mouse.up();
  await p.run(2700);
  assert.equal(await p.page.evaluate(() => globalThis.__petPage.treat.active), false, 'treat mode ends after the afterglow');
  assert.deepEqual((await p.invokes('set_treat_active')).at(-1), { active: false });
  assert.equal(await p.page.evaluate(() => document.getElementById('tovuna-treat-hud').hidden), true);
  // Escape and privacy end it too; each end reports inactive.
  for (const end of [() => p.page.keyboard.press('Escape'), () => p.play('zuno-privacy', true)]) {
    await p.play('zuno-privacy', false);
    await p.play('zuno-treat-feed', { action: 'start', flavor: 'chicken' });
    assert.equal(await p.page.evaluate(() => globalThis.__petPage.treat.active), true);
    await end();
    assert.equal(await p.page.evaluate(() => globalThis.__petPage.treat.active), false);
    assert.deepEqual((await p.invokes('set_treat_active')).at(-1), { active: false });
  }
  assert.deepEqual(p.errors, []);
  await p.close();
});

// Each way treat feeding ends, as the program delivers it: most arrive while the pet window has no
// keyboard focus and the pointer is elsewhere, so they come through the native input road or events.
test('treat feeding ends by Escape (page or global), a right click, the menu, privacy, a hidden pet and pause', async () => {
  const bag = JSON.stringify({ treatBag: { chicken: 9, salmon: 0, lobster: 0 } });
  const p = await h.open({ clock: true, storage: { tovuna_onboard_v1: 'done', pimbrel_fishing_v1: bag },
    replies: { set_agent_bubble_headroom: 0 } });
  const endings = [
    ['Escape in the page', () => p.page.keyboard.press('Escape')],
    ['Escape typed in another window', () => p.play('zuno-input', { kind: 'keyDown', vk: 27, repeat: false })],
    ['a right click on the cat', async () => { await p.page.mouse.move(300, 300); await p.page.mouse.down({ button: 'right' }); await p.page.mouse.up({ button: 'right' }); }],
    ['the menu window opening', () => p.play('zuno-menu-opened', null)],
    ['privacy', () => p.play('zuno-privacy', true)],
    ['a hidden pet', () => p.play('zuno-pet-visibility', false)],
    ['the pause guard', () => p.play('zuno-pause-guard', true)],
  ];
  for (const [what, end] of endings) {
    await p.play('zuno-privacy', false);
    await p.play('zuno-treat-feed', { action: 'start', flavor: 'chicken' });
    await p.run(100);
    assert.equal(await p.page.evaluate(() => globalThis.__petPage.treat.active), true, `started before: ${what}`);
    await end();
    await p.run(100);
    const state = await p.page.evaluate(() => ({ active: globalThis.__petPage.treat.active, hud: document.getElementById('tovuna-treat-hud').hidden,
      canvas: document.getElementById('pet-canvas').classList.contains('treat-mode') }));
    assert.deepEqual(state, { active: false, hud: true, canvas: false }, what);
    assert.deepEqual((await p.invokes('set_treat_active')).at(-1), { active: false }, what);
  }
  // A release of the button outside the window (seen only by the input road) stops the squeeze.
  await p.play('zuno-treat-feed', { action: 'start', flavor: 'chicken' });
  await p.run(100);
  const m = await mouthPoint(p);
  await p.page.mouse.move(m.x, m.y);
  await p.page.mouse.down();
  await p.run(300);
  assert.equal(await phase(p), 'licking');
  await p.play('zuno-input', { kind: 'mouseUp', button: 'left' });
  await p.run(200);
  assert.equal(await phase(p), 'approach', 'no more licking once the button is up');
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('treat hint: in the default narrow window the pill gets room and says what to do', async () => {
  const bag = JSON.stringify({ treatBag: { chicken: 3, salmon: 0, lobster: 0 } });
  const p = await h.open({ clock: true, viewport: { width: 185, height: 194 }, settings: { scale: 0.44 },
    storage: { tovuna_onboard_v1: 'done', pimbrel_fishing_v1: bag } });
  await p.page.evaluate(() => {
    window.__handlers.set_agent_bubble_headroom = async (a) => {
      await window.__resizeViewport(185 + a.requestedHorizLog, 194 + a.requestedLog);
      return { top: a.requestedLog, left: a.requestedHorizLog, right: 0, baseWidth: 185, baseHeight: 194, epoch: 0, stale: false };
    };
  });
  await p.play('zuno-treat-feed', { action: 'start', flavor: 'chicken' });
  await p.run(400);
  const asked = await p.invokes('set_agent_bubble_headroom');
  assert.ok(asked.length >= 1 && asked[0].requestedHorizLog >= 300 - 185 && asked[0].requestedLog > 0, JSON.stringify(asked));
  const hud = () => p.page.evaluate(() => {
    const el = document.getElementById('tovuna-treat-hud'); const r = el.getBoundingClientRect();
    return { text: el.querySelector('.treat-hud-text').textContent, left: r.left, right: r.right, top: r.top, width: innerWidth };
  });
  let seen = await hud();
  for (let i = 0; i < 20 && seen.width < 300; i += 1) { await p.run(50); seen = await hud(); }
  // The pill's text follows the window on the scene's next status report (at most 65 ms apart).
  await p.run(150); seen = await hud();
  assert.equal(seen.text, "Hold the left button with the treat at the cat's mouth · Esc stops", JSON.stringify(seen));
  assert.ok(seen.left >= 0 && seen.right <= seen.width && seen.top >= 0, `the pill fits in the window: ${JSON.stringify(seen)}`);
  await p.page.keyboard.press('Escape');
  await p.run(400);
  assert.deepEqual((await p.invokes('set_agent_bubble_headroom')).at(-1), { requestedLog: 0, requestedHorizLog: 0, expectedEpoch: 0 },
    'the room goes back once feeding ends');
  await p.close();
});

test('fishing commands: a start runs the game, feed-treat stops it and feeds the cat', async () => {
  const bag = JSON.stringify({ treatBag: { chicken: 0, salmon: 1, lobster: 0 } });
  const p = await h.open({ storage: { tovuna_onboard_v1: 'done', pimbrel_fishing_v1: bag },
    replies: { set_agent_bubble_headroom: 0, set_fishing_active: null, sync_fishing_state: null } });
  await p.play('zuno-fishing-cmd', { action: 'start' });
  await p.run(50);
  assert.deepEqual(await p.invokes('set_fishing_active'), [{ active: true }]);
  await p.play('zuno-fishing-cmd', { action: 'feed-treat', flavor: 'salmon' });
  await p.run(50);
  assert.deepEqual((await p.invokes('set_fishing_active')).at(-1), { active: false });
  assert.equal(await p.page.evaluate(() => globalThis.__petPage.treat.active), true);
  assert.deepEqual((await p.invokes('set_treat_active')).at(-1), { active: true });
  await p.close();
});

test('first-run pill: greeting, the first key moves it on, a button opens the panel and it stays done', async () => {
  const p = await h.open({ clock: true, storage: {}, replies: { open_companion_panel: null } });
  await p.page.evaluate(() => { window.__handlers.set_agent_bubble_headroom = (a) => ({ top: a.requestedLog, left: 0, right: 0, epoch: 0 }); });
  await p.run(100);
  const pill = () => p.page.evaluate(() => {
    const el = document.getElementById('tovuna-onboard-pill');
    return el && !el.hidden ? { text: el.querySelector('.onboard-text').textContent, buttons: [...el.querySelectorAll('button')].map((b) => b.dataset.action) } : null;
  });
  assert.deepEqual(await pill(), { text: 'Tovuna is here! Type a few keys, or drag the cat to a cosy corner', buttons: ['cats'] });
  const asked = await p.invokes('set_agent_bubble_headroom');
  assert.ok(asked.length === 1 && asked[0].requestedLog >= 8 + 64 - 54, `the pill asks for room: ${JSON.stringify(asked)}`);
  await p.play('zuno-input', { kind: 'keyDown', vk: 65, repeat: true });
  assert.deepEqual((await pill()).buttons, ['cats'], 'a repeat does not count');
  await p.play('zuno-input', { kind: 'keyDown', vk: 65, repeat: false });
  assert.deepEqual((await pill()).buttons, ['cats', 'friends', 'dismiss']);
  await p.page.click('#tovuna-onboard-pill button[data-action="friends"]');
  assert.deepEqual(await p.invokes('open_companion_panel'), [{ tab: 'add', peerId: null, pinned: true }]);
  assert.equal(await pill(), null);
  assert.equal(await p.page.evaluate(() => localStorage.getItem('tovuna_onboard_v1')), 'done');
  const taps = await p.page.evaluate(() => window.__sent.filter((m) => m.cmd === 'broadcast_pet_interaction').length);
  assert.equal(taps, 0, 'clicks on the pill never reach the cat');
  await p.page.reload();
  await p.page.clock.runFor(300);
  await p.page.waitForFunction(() => globalThis.__petPage?.booted === true);
  assert.equal(await pill(), null);
  await p.close();
});

test('first-run pill: a language that loads after the greeting showed says it again in that language', async () => {
  const german = JSON.parse(fs.readFileSync(new URL('../../web/locales/de-DE.json', import.meta.url), 'utf8'));
  const p = await h.open({ storage: {} });
  const text = () => p.page.evaluate(() => document.querySelector('#tovuna-onboard-pill .onboard-text')?.textContent ?? null);
  await p.page.waitForFunction(() => document.querySelector('#tovuna-onboard-pill .onboard-text'));
  assert.equal(await text(), 'Tovuna is here! Type a few keys, or drag the cat to a cosy corner');
  await p.page.evaluate(() => window.__setLocale('de-DE'));
  assert.equal(await text(), german.onboard.hello);
  assert.notEqual(german.onboard.hello, 'Tovuna is here! Type a few keys, or drag the cat to a cosy corner');
  await p.close();
});

test('mood line goes to friends only when signed in, when it changed, and at most every 45 s', async () => {
  const moods = (p) => p.invokes('social_rpc').then((l) => l.filter((a) => a.payload?.mood).map((a) => a.payload.mood));
  const typeKeys = async (p, n) => { for (let i = 0; i < n; i += 1) await p.play('zuno-input', { kind: 'keyDown', vk: 65 + (i % 20), repeat: false }); };
  const out = await h.open({ clock: true, replies: { social_status: { signedIn: false }, social_rpc: null, set_agent_bubble_headroom: 0 } });
  await typeKeys(out, 10);
  await out.run(6000);
  assert.deepEqual(await moods(out), [], 'nothing leaves the machine without a friends account');
  await out.close();
  const p = await h.open({ clock: true, replies: { social_status: { signedIn: true }, social_rpc: null, set_agent_bubble_headroom: 0 } });
  await p.run(5100);
  assert.deepEqual(await moods(p), ['🐟 发呆摸鱼中']);
  await p.run(50000);
  assert.deepEqual(await moods(p), ['🐟 发呆摸鱼中'], 'the same text is not pushed again');
  await typeKeys(p, 8);
  assert.deepEqual(await moods(p), ['🐟 发呆摸鱼中', '💻 专心敲字中']);
  await typeKeys(p, 30);
  assert.equal((await moods(p)).length, 2, 'not within 45 s of the last push');
  await p.run(50000);
  assert.deepEqual((await moods(p)).at(-1), '🔥 狂敲键盘中', 'pushed at a tick once 45 s have passed');
  await p.page.evaluate(() => localStorage.setItem('tovuna_mood_mode', 'manual'));
  await p.run(70000);
  assert.equal((await moods(p)).length, 3, 'a mood mode other than "auto" stops the pushes');
  await p.close();
});

// The native reader takes `visualBounds` only as {left, right} (or not at all): a right click and
// a double click on the cat must ask in that form, and a refusal is logged, never swallowed.
test('a right click or a double click on the cat asks for the menu window in the form the native side reads', async () => {
  const p = await h.open({ replies: { open_context_menu: null, set_menu_open: null } });
  const logged = [];
  p.page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') logged.push(m.text()); });
  const at = await p.page.evaluate(() => {
    const e = globalThis.__petPage.engine; const st = e.stage(); const c = e.logicalToCssPoint(st.cx, st.top + 120);
    return { x: c.x, y: c.y };
  });
  await p.page.mouse.click(at.x, at.y, { button: 'right' });
  await p.page.mouse.dblclick(at.x, at.y);
  await p.page.waitForFunction(() => window.__sent.filter((m) => m.cmd === 'open_context_menu').length >= 2);
  for (const args of await p.invokes('open_context_menu')) {
    const b = args.visualBounds;
    assert.ok(b === undefined || (Number.isFinite(b.left) && Number.isFinite(b.right) && Object.keys(b).length === 2), JSON.stringify(args));
  }
  await p.page.evaluate(() => { window.__handlers.open_context_menu = () => { throw new Error('menu_geometry returned None'); }; });
  await p.page.mouse.click(at.x, at.y, { button: 'right' });
  await p.page.waitForFunction(() => window.__sent.filter((m) => m.cmd === 'open_context_menu').length >= 3);
  await p.page.waitForTimeout(100);
  assert.ok(logged.some((t) => t.includes('open_context_menu') && t.includes('menu_geometry returned None')), JSON.stringify(logged));
  // The refusal is not the end of it: the menu inside the window opens instead, and is told.
  assert.equal(await p.page.evaluate(() => document.getElementById('pet-menu')?.hidden), false);
  assert.deepEqual(await p.invokes('set_menu_open'), [{ open: true }]);
  assert.deepEqual(p.errors, []);
  await p.close();
});

// The page tells the native side what it draws: painted cells of the cat and its shown controls.
test('the page reports the painted cat and the first-run pill as the only places that take the pointer', async () => {
  const p = await h.open({ storage: {}, replies: { set_pet_hit_boxes: null, get_macos_input_status: null } });
  // The pill can show before the cat's first frame is painted: wait for a report holding both.
  await p.page.waitForFunction(() => window.__sent.some((m) => m.cmd === 'set_pet_hit_boxes' && m.args.boxes.controls.length > 0 && m.args.boxes.cat));
  const boxes = (await p.invokes('set_pet_hit_boxes')).findLast((a) => a.boxes.controls.length > 0 && a.boxes.cat).boxes;
  const pill = await p.page.evaluate(() => { const r = document.getElementById('tovuna-onboard-pill').getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; });
  assert.equal(boxes.controls.length, 1);
  for (let i = 0; i < 4; i += 1) assert.ok(Math.abs(boxes.controls[0][i] - pill[i]) <= 1, JSON.stringify([boxes.controls, pill]));
  const { cat } = boxes;
  assert.equal(cat.cols, 32);
  assert.equal(cat.rows.length, 32);
  // The cat sits in the bottom-right corner: the top-left cell is empty, the middle of the cat painted.
  const painted = (fx, fy) => ((cat.rows[Math.floor(fy * 32)] >>> Math.floor(fx * 32)) & 1) === 1;
  assert.equal(painted(0.02, 0.02), false);
  const mid = await p.page.evaluate(() => {
    const e = globalThis.__petPage.engine; const st = e.stage(); const c = e.logicalToCssPoint(st.cx, st.top + 120);
    return { x: c.x, y: c.y };
  });
  const [left, top, width, height] = cat.rect;
  assert.equal(painted((mid.x - left) / width, (mid.y - top) / height), true, JSON.stringify({ mid, rect: cat.rect }));
  await p.close();
});

test('top lane: on a first start the treat pill, the welcome pill and a note line up without covering each other, the treat hint first', async () => {
  const bag = JSON.stringify({ treatBag: { chicken: 3, salmon: 0, lobster: 0 } });
  // A fresh profile: nothing says the welcome pill was seen.
  const p = await h.open({ clock: true, storage: { pimbrel_fishing_v1: bag }, replies: { set_agent_bubble_headroom: 0 } });
  await p.run(100);
  await p.play('zuno-treat-feed', { action: 'start', flavor: 'chicken' });
  await p.play('tovuna-plugin-desktop-notice', { text: '番茄钟：专注 25 分钟开始', durationMs: 8000 });
  await p.run(200);
  const b = await p.page.evaluate(() => Object.fromEntries(['tovuna-treat-hud', 'tovuna-onboard-pill', 'tovuna-plugin-notice'].map((id) => {
    const el = document.getElementById(id);
    if (!el || el.hidden || getComputedStyle(el).display === 'none') return [id, null];
    const r = el.getBoundingClientRect();
    return [id, { top: r.top, bottom: r.bottom, left: r.left, right: r.right }];
  })));
  const hud = b['tovuna-treat-hud']; const pill = b['tovuna-onboard-pill']; const note = b['tovuna-plugin-notice'];
  assert.ok(hud && pill && note, `all three show: ${JSON.stringify(b)}`);
  const overlap = (x, y) => x.left < y.right && y.left < x.right && x.top < y.bottom && y.top < x.bottom;
  assert.ok(!overlap(hud, pill) && !overlap(hud, note) && !overlap(pill, note), `none covers another: ${JSON.stringify(b)}`);
  assert.ok(hud.top >= 0 && hud.bottom <= pill.top && hud.bottom <= note.top, `the treat hint is on top: ${JSON.stringify(b)}`);
  assert.equal(await p.page.evaluate(() => document.querySelector('#tovuna-treat-hud .treat-hud-text').textContent),
    "Hold the left button with the treat at the cat's mouth · Esc stops");
  await p.close();
});

test('a skill\'s snapshot request is drawn by the 2D engine and answered once per numbered request, the cat left as it was', async () => {
  const p = await h.open({ replies: { skill_deliver_cat_snapshot: null } });
  const before = await engineState(p);
  for (const bad of [null, 'x', { reqId: '7' }, { pose: 'happy' }]) await p.play('zuno-capture-cat-snapshot', bad);
  await p.play('zuno-capture-cat-snapshot', { reqId: 7, pose: 'happy', width: 960, height: 640 });
  await p.play('zuno-capture-cat-snapshot', { reqId: 8, pose: 'somersault', width: 320, height: 240 });
  await p.page.waitForFunction(() => window.__sent.filter((m) => m.cmd === 'skill_deliver_cat_snapshot').length >= 2);
  await p.run(100);
  const answers = await p.invokes('skill_deliver_cat_snapshot');
  assert.deepEqual(answers.map((a) => [a.reqId, a.mode, a.breed]), [[7, '2d', 'ragdoll'], [8, '2d', 'ragdoll']]);
  for (const a of answers) {
    assert.match(a.dataUrl, /^data:image\/png;base64,/);
    // A real picture with the cat in it, not an empty canvas.
    const seen = await p.page.evaluate(async (url) => {
      const img = new Image(); img.src = url; await img.decode();
      const c = document.createElement('canvas'); c.width = img.width; c.height = img.height;
      const g = c.getContext('2d'); g.drawImage(img, 0, 0);
      const d = g.getImageData(0, 0, c.width, c.height).data; let opaque = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] > 200) opaque += 1;
      return { w: img.width, h: img.height, opaque };
    }, a.dataUrl);
    assert.ok(seen.w > 40 && seen.h > 40 && seen.opaque > 500, JSON.stringify(seen));
  }
  const after = await engineState(p);
  assert.equal(after.sleep, before.sleep);
  assert.equal(after.happy, before.happy);
  assert.deepEqual(p.errors, []);
  await p.close();
});
