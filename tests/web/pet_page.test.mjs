// The pet page in real chromium: the page's own modules bundled as the pet window loads them, the
// real injected bridge, and a recorded native side that answers invokes from a table and plays
// events. node --test tests/web/pet_page.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { workerSourcePlugin } from '../../web/workerSource.mjs';
import { SLEEP_CHECK_MS } from '../../web/src/pet/hitBoxes.js';
import { HIBERNATE_AFTER_MS, QUIET_WAIT_MAX_MS } from '../../web/src/cat/pacing.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../../web');
const require = createRequire(path.join(web, 'package.json'));
const esbuild = require('esbuild');
const { chromium } = require('playwright-core');
const { renderSamples } = await import(path.join(web, 'render-samples.mjs'));

let dir; let server; let base; let browser;

const HARNESS = `<!doctype html><html><head><meta charset="utf-8"><style>html,body{margin:0;background:transparent}</style>
<script>
if (location.search.includes('shell')) {
  window.__PIMBREL_LABEL__ = 'main';
  window.__sent = []; window.__replies = {};
  const answer = (m) => {
    const r = Object.hasOwn(window.__replies, m.cmd) ? window.__replies[m.cmd] : null;
    const reply = r && typeof r === 'object' && 'error' in r ? { kind: 'reply', id: m.id, ok: false, error: r.error }
      : { kind: 'reply', id: m.id, ok: true, value: r && typeof r === 'object' && 'value' in r ? r.value : r };
    if (r && r.never) return;
    setTimeout(() => window.__PIMBREL__.receive(reply), 0);
  };
  window.webkit = { messageHandlers: { pimbrel: { postMessage(text) {
    const m = JSON.parse(text); window.__sent.push(m);
    if (m.kind === 'invoke') answer(m);
    if (m.kind === 'window') setTimeout(() => window.__PIMBREL__.receive({ kind: 'reply', id: m.id, ok: true, value: null }), 0);
  } } } };
  window.__play = (event, payload) => window.__PIMBREL__.receive({ kind: 'event', event, id: Date.now(), payload });
  const seed = new URLSearchParams(location.search).get('seed');
  if (seed) Object.assign(window.__replies, JSON.parse(seed));
}
</script>
<script src="bridge.js"></script></head><body><script type="module" src="pet.js"></script></body></html>`;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pet-page-'));
  fs.writeFileSync(path.join(dir, 'index.html'), HARNESS);
  // A plain browser has no injected bridge at all.
  fs.writeFileSync(path.join(dir, 'plain.html'), HARNESS.replace('<script src="bridge.js"></script>', ''));
  fs.writeFileSync(path.join(dir, 'entry.js'), `import { bootPetPage } from ${JSON.stringify(path.join(web, 'src/pet/boot.js'))};\nbootPetPage();\n`);
  await esbuild.build({ entryPoints: [path.join(dir, 'entry.js')], bundle: true, format: 'esm', outfile: path.join(dir, 'pet.js'), logLevel: 'error',
    plugins: [workerSourcePlugin()] });
  await esbuild.build({ entryPoints: [path.join(web, 'src/bridge/bridge.js')], bundle: true, format: 'iife', outfile: path.join(dir, 'bridge.js'), logLevel: 'error' });
  renderSamples(dir);
  server = http.createServer((req, res) => {
    const file = path.join(dir, decodeURIComponent(new URL(req.url, 'http://x').pathname));
    if (!file.startsWith(dir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) { res.writeHead(404); res.end(); return; }
    const type = file.endsWith('.js') ? 'text/javascript' : file.endsWith('.wav') ? 'audio/wav' : 'text/html';
    res.writeHead(200, { 'content-type': type }); res.end(fs.readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  base = `http://127.0.0.1:${server.address().port}/index.html`;
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--autoplay-policy=no-user-gesture-required'] });
});
after(async () => { await browser?.close(); server?.close(); fs.rmSync(dir, { recursive: true, force: true }); });

const SETTINGS = { scale: 1, catBreed: 'ragdoll', keyboardLayout: '65', keyboardOrientation: 'viewer', language: 'en-US',
  soundEnabled: true, typingSoundEnabled: true, soundMuted: false, soundVolume: 1, showKeyBubbles: true, collarColor: 'red' };

async function openPet({ shell = true, settings = {}, replies = {}, clock = false, init = null } = {}) {
  const page = await browser.newPage({ viewport: { width: 420, height: 440 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  if (clock) await page.clock.install();
  if (init) await page.addInitScript(init);
  const seed = { get_settings: { ...SETTINGS, ...settings }, get_cats: [], get_app_version: '0.6.3', start_pet_drag: true,
    sync_peek_edge_after_drag: 'none', ...replies };
  await page.goto(`${shell ? base : base.replace('index.html', 'plain.html')}?${shell ? 'shell&' : ''}seed=${encodeURIComponent(JSON.stringify(seed))}`);
  if (clock) { await page.clock.runFor(500); }
  await page.waitForFunction(() => globalThis.__petPage?.booted === true && globalThis.__petPage.engine);
  return { page, errors };
}
const dbg = (page) => page.evaluate(() => globalThis.__petPage.engine.getDebugState());
const play = (page, event, payload) => page.evaluate(([e, p]) => window.__play(e, p), [event, payload]);
const invokes = (page, cmd) => page.evaluate((c) => window.__sent.filter((m) => m.kind === 'invoke' && (!c || m.cmd === c)), cmd);
// Alpha of canvas pixels at logical stage points (scale 1 fills a 420 x 440 window exactly).
const alphaAt = (page, points) => page.evaluate((pts) => {
  const c = document.getElementById('pet-canvas'); const ctx = c.getContext('2d'); const e = globalThis.__petPage.engine;
  return pts.map(([x, y]) => { const p = e.logicalToCssPoint(x, y); return ctx.getImageData(Math.round(p.x * e.dpr), Math.round(p.y * e.dpr), 1, 1).data[3]; });
}, points);
const regionSum = (page, [x, y, w, h]) => page.evaluate(([x0, y0, w0, h0]) => {
  const c = document.getElementById('pet-canvas'); const e = globalThis.__petPage.engine;
  const a = e.logicalToCssPoint(x0, y0); const d = c.getContext('2d').getImageData(a.x * e.dpr, a.y * e.dpr, w0 * e.dpr, h0 * e.dpr).data;
  let s = 0; for (let i = 0; i < d.length; i += 1) s = (s * 31 + d[i]) % 1000000007; return s;
}, [x, y, w, h]);
const frame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

test('boots in the shell: asks for its state in parallel, draws the cat, applies settings and their changes', async () => {
  const { page, errors } = await openPet();
  const asked = (await invokes(page)).map((m) => m.cmd);
  for (const cmd of ['get_settings', 'get_cats', 'get_wardrobe_state', 'get_app_version', 'get_resolved_locale', 'get_admin_status',
    'get_game_active', 'get_gpu_eco_active', 'get_tablet_active', 'get_gamepad_active']) assert.ok(asked.includes(cmd), cmd);
  assert.ok(asked.indexOf('get_cats') < asked.indexOf('get_game_active'));
  const listened = await page.evaluate(() => window.__sent.filter((m) => m.kind === 'listen').map((m) => m.event));
  for (const ev of ['zuno-settings', 'zuno-input', 'zuno-cursor', 'zuno-privacy', 'zuno-native-tap', 'zuno-native-drag']) assert.ok(listened.includes(ev), ev);
  await frame(page);
  // Body, head and keyboard are drawn; the corners of the stage are transparent.
  const [head, body, kb, corner1, corner2] = await alphaAt(page, [[196, 140], [196, 260], [214, 353], [5, 5], [415, 60]]);
  assert.ok(head > 200 && body > 200 && kb > 200, `cat pixels ${head} ${body} ${kb}`);
  assert.equal(corner1, 0); assert.equal(corner2, 0);
  assert.equal((await dbg(page)).layout, '65');
  await play(page, 'zuno-settings', { ...SETTINGS, keyboardLayout: '108', keyboardOrientation: 'cat' });
  const d = await dbg(page);
  assert.deepEqual([d.layout, d.orientation], ['108', 'cat']);
  await page.screenshot({ path: path.join(os.tmpdir(), 'pet-page-shell.png') });
  assert.deepEqual(errors, []);
  await page.close();
});

test('boots in a plain browser with fallback settings and draws the cat', async () => {
  const { page, errors } = await openPet({ shell: false });
  await frame(page);
  const s = await page.evaluate(() => ({ ...globalThis.__petPage.settings, inShell: globalThis.__petPage.inShell }));
  assert.equal(s.inShell, false); assert.equal(s.scale, 0.44); assert.equal(s.catBreed, 'ragdoll');
  // At scale 0.44 the stage sits in the bottom-right corner of the window.
  const [head, topLeft] = await alphaAt(page, [[196, 140], [10, 10]]);
  assert.ok(head > 200); assert.equal(topLeft, 0);
  assert.deepEqual(errors, []);
  await page.close();
});

// The page opened in a plain browser takes drags from that browser: the halo while files hover,
// the popover with what works without the program, the bytes kept in memory until it closes.
test('in a plain browser: files dragged in show the halo, land in the popover and stay in memory until stashed', async () => {
  const { page, errors } = await openPet({ shell: false });
  const drag = (type, files) => page.evaluate(([t, list]) => {
    const dt = new DataTransfer();
    for (const [name, mime, size] of list) dt.items.add(new File([new Uint8Array(size)], name, { type: mime }));
    document.getElementById('pet-canvas').dispatchEvent(new DragEvent(t, { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, [type, files]);
  const shown = (id) => page.evaluate((i) => { const el = document.getElementById(i); return el && el.style.display !== 'none' ? el.textContent : null; }, id);
  const two = [['photo.png', 'image/png', 3000], ['scan', 'application/pdf', 2048]];
  await drag('dragover', two);
  assert.equal(await shown('tovuna-drop-halo'), '松手交给小猫');
  await drag('drop', two);
  assert.equal(await shown('tovuna-drop-halo'), null);
  assert.equal(await page.$eval('#tovuna-drop-popover .drop-summary', (el) => el.textContent), '已接住 2 个文件 · 5KB');
  assert.deepEqual(await page.$$eval('#tovuna-drop-popover .drop-action', (els) => els.map((el) => el.dataset.action)), ['stash', 'cancel']);
  const kept = await page.evaluate(async () => {
    const z = globalThis.__petPage.dropzone;
    const blobs = await Promise.all(z.batch.files.map((f) => z.readFile(f)));
    return [z.batch.files.map((f) => [f.kind, f.ext]), blobs.map((b) => [b.size, b.type])];
  });
  assert.deepEqual(kept, [[['image', 'png'], ['pdf', 'pdf']], [[3000, 'image/png'], [2048, 'application/pdf']]]);
  // Only pictures: still no tool to hand them to outside the program.
  await drag('drop', [['a.jpg', 'image/jpeg', 10]]);
  assert.equal(await page.$eval('#tovuna-drop-popover .drop-summary', (el) => el.textContent), '已接住 1 张图 · 10B');
  assert.deepEqual(await page.$$eval('#tovuna-drop-popover .drop-action', (els) => els.map((el) => el.dataset.action)), ['stash', 'cancel']);
  await page.click('#tovuna-drop-popover [data-action="stash"]');
  const after = await page.evaluate(() => [globalThis.__petPage.dropzone.memoryFiles.size, JSON.parse(localStorage.getItem('tovuna_cat_nest_stash_v1')).map((e) => e.name)]);
  assert.deepEqual(after, [0, ['a.jpg']], 'the earlier batch was let go when the next landed; the stash keeps the names');
  // A drag of text is not a drop of files.
  await page.evaluate(() => { const dt = new DataTransfer(); dt.setData('text/plain', 'hi'); document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true })); });
  assert.equal(await shown('tovuna-drop-popover'), null);
  assert.deepEqual(errors, []);
  await page.close();
});

test('zuno-input key down and up move the paw the key belongs to, for each layout', async () => {
  const { page } = await openPet();
  const cases = [['65', 'viewer', 65, 'left'], ['65', 'viewer', 76, 'right'], ['65', 'cat', 65, 'right'], ['98', 'viewer', 71, 'left'],
    ['98', 'viewer', 101, 'right'], ['108', 'viewer', 70, 'left'], ['108', 'cat', 70, 'right'], ['macbook', 'viewer', 80, 'right']];
  for (const [layout, orientation, vk, paw] of cases) {
    await play(page, 'zuno-settings', { ...SETTINGS, keyboardLayout: layout, keyboardOrientation: orientation, tailKeyMode: 'off' });
    await frame(page);
    const other = paw === 'left' ? 'right' : 'left';
    const before = await dbg(page);
    const region = [0, 300, 420, 100];
    const pixelsBefore = await regionSum(page, region);
    await play(page, 'zuno-input', { kind: 'keyDown', vk, scan: 0, repeat: false });
    await page.waitForTimeout(120);
    const down = await dbg(page);
    assert.ok(down.paws[paw].keyId, `${layout}/${orientation}/${vk}: ${paw} paw strikes`);
    assert.equal(down.paws[other].keyId, null, `${layout}/${orientation}/${vk}: ${other} paw rests`);
    assert.notDeepEqual([down.paws[paw].x, down.paws[paw].y], [before.paws[paw].x, before.paws[paw].y]);
    assert.notEqual(await regionSum(page, region), pixelsBefore, 'the paws are drawn elsewhere');
    // Any change applies every setting again: the paw stays on the key it holds.
    await play(page, 'zuno-settings', { ...SETTINGS, keyboardLayout: layout, keyboardOrientation: orientation, tailKeyMode: 'off', soundVolume: 0.3 });
    assert.equal((await dbg(page)).paws[paw].keyId, down.paws[paw].keyId, `${layout}/${orientation}/${vk}: a setting applied while held`);
    await play(page, 'zuno-input', { kind: 'keyUp', vk, scan: 0 });
    const up = await dbg(page);
    assert.equal(up.paws[paw].keyId, null); assert.deepEqual(up.held, {});
  }
  await page.close();
});

// The pointer anywhere on the screen: its first sample only says where it is; each move after it
// puts the left paw on the desk mouse and moves the mouse, drawn there.
test('zuno-input pointer moves put the paw on the desk mouse and move it; the first sample alone moves nothing', async () => {
  const { page } = await openPet();
  await frame(page);
  const region = [0, 300, 420, 100];
  const move = (nx, ny) => play(page, 'zuno-input', { kind: 'mouseMove', x: Math.round(nx * 1920), y: Math.round(ny * 1080), nx, ny });
  const before = await dbg(page);
  const pixelsBefore = await regionSum(page, region);
  await move(0.5, 0.5);
  await page.waitForTimeout(120);
  const first = await dbg(page);
  assert.deepEqual(first.paws.left, before.paws.left, 'the first sample moves no paw');
  // [nx, ny] of each move, and where the paw went from the one before it (-1 left, 1 right, 0 up
  // from its rest onto the mouse)
  let last = first.paws.left;
  for (const [nx, ny, side] of [[0.9, 0.8, 0], [0.1, 0.2, -1], [0.8, 0.5, 1]]) {
    await move(nx, ny);
    await page.waitForTimeout(120);
    const st = await dbg(page);
    assert.equal(st.paws.left.onMouse, true, `${nx},${ny}: the paw on the mouse`);
    if (side) assert.equal(Math.sign(st.paws.left.x - last.x), side, `${nx},${ny}: the paw went ${side > 0 ? 'right' : 'left'}: ${last.x} -> ${st.paws.left.x}`);
    last = st.paws.left;
  }
  assert.notEqual(await regionSum(page, region), pixelsBefore, 'the paw and the mouse are drawn elsewhere');
  await page.close();
});

test('key bubbles name the special keys', async () => {
  const { page } = await openPet({ settings: { keyboardLayout: '108' } });
  const cases = [[116, 'F5'], [46, 'Del'], [36, 'Home'], [35, 'End'], [33, 'PgUp'], [34, 'PgDn'], [269, 'Num↵'], [192, '`'], [229, '`'],
    [13, 'Enter']];
  for (const [vk, text] of cases) {
    await play(page, 'zuno-input', { kind: 'keyDown', vk, repeat: false });
    const d = await dbg(page);
    assert.equal(d.bubbles.at(-1), text, `vk ${vk}`);
    await play(page, 'zuno-input', { kind: 'keyUp', vk });
  }
  assert.ok((await dbg(page)).bubbles.length <= 6);
  await play(page, 'zuno-settings', { ...SETTINGS, keyboardLayout: '65', showKeyBubbles: false });
  await page.waitForTimeout(1000);
  await play(page, 'zuno-input', { kind: 'keyDown', vk: 65, repeat: false });
  assert.deepEqual((await dbg(page)).bubbles, []);
  await page.close();
});

// Thirty keys, 100 ms apart on the page's fake clock.
async function typeThirtyKeys(page) {
  for (let i = 0; i < 30; i += 1) {
    await play(page, 'zuno-input', { kind: 'keyDown', vk: 65 + (i % 26), repeat: false });
    await page.clock.runFor(60);
    await play(page, 'zuno-input', { kind: 'keyUp', vk: 65 + (i % 26) });
    await page.clock.runFor(40);
  }
}

test('after typing (which swings the collar tag and bounces the cat) sleep still deepens to hibernation', async () => {
  const { page } = await openPet({ clock: true });
  const pacing = () => page.evaluate(() => globalThis.__petPage.engine.getPacing());
  await typeThirtyKeys(page);
  await page.clock.runFor(45000);
  assert.equal((await pacing()).tier, 'sleep');
  // Sampled through each tier: a loop that keeps waking to the action tier never gets past 100 ms.
  const seen = [];
  for (let i = 0; i < 24; i += 1) { await page.clock.runFor(2000); seen.push((await pacing()).tier); }
  assert.deepEqual([...new Set(seen)], ['sleep']);
  assert.equal((await pacing()).interval, 250);
  await page.clock.runFor(300000);
  assert.equal((await pacing()).interval, 500);
  await page.clock.runFor(300000);
  assert.equal((await pacing()).hibernating, true);
  await page.close();
});

// Every text the page fills, with the scale and rotation it is filled under: the web engine's glyph
// rasteriser builds and keeps a set of glyphs for each, so text under a per-bubble tilt or a pop
// scale grew the web process's heap by about 1 MiB for each burst of typing, for good.
function recordTextTransforms() {
  globalThis.__textTransforms = new Set(); globalThis.__texts = 0;
  for (const proto of [CanvasRenderingContext2D.prototype, globalThis.OffscreenCanvasRenderingContext2D?.prototype].filter(Boolean)) {
    for (const name of ['fillText', 'strokeText']) {
      const draw = proto[name];
      proto[name] = function recorded(...a) {
        const m = this.getTransform();
        if (name === 'fillText' && /\b12px\b/.test(this.font)) globalThis.__texts += 1;  // the key bubbles' font
        globalThis.__textTransforms.add([m.a, m.b, m.c, m.d].map((v) => v.toFixed(4)).join(' '));
        return draw.apply(this, a);
      };
    }
  }
}

test('key bubbles and the swinging name tag: their text is drawn under one transform however they tilt, pop and swing, kept per text, still legible', async () => {
  const { page, errors } = await openPet({ clock: true, init: recordTextTransforms });
  // The collar's name tag swings with every key.
  await page.evaluate(() => globalThis.__petPage.engine.setNameTag({ enabled: true, collarEnabled: true, name: 'Miso', withBell: true }));
  await page.clock.runFor(2000);
  const start = await page.evaluate(() => [globalThis.__texts, globalThis.__textTransforms.size]);
  // Three bursts of letters, each key's bubble with its own tilt and a pop drawn over several frames.
  for (let burst = 0; burst < 3; burst += 1) { await typeThirtyKeys(page); await page.clock.runFor(3000); }
  const seen = await page.evaluate(() => ({ texts: globalThis.__texts, transforms: [...globalThis.__textTransforms],
    labels: globalThis.__petPage.engine.bubbleLabels?.size ?? 0, tagKeys: [...(globalThis.__petPage.engine.tagLabels?.keys() ?? [])] }));
  assert.ok(seen.transforms.length <= Math.max(1, start[1]) + 1, `text filled under ${seen.transforms.length} transforms: ${seen.transforms.join(' | ')}`);
  // One bubble label per distinct letter typed (26), not one per bubble or per frame.
  assert.ok(seen.texts - start[0] <= 26, `text filled ${seen.texts - start[0]} times for 90 bubbles`);
  assert.equal(seen.labels, 26);
  assert.equal(seen.tagKeys.filter((k) => k.endsWith('|Miso')).length, 1, `kept pictures of the tag's name: ${seen.tagKeys.join(' / ')}`);
  // A fresh bubble shows its letter: dark text pixels inside the white cap, at its centre.
  await play(page, 'zuno-input', { kind: 'keyDown', vk: 87, repeat: false });
  await page.clock.runFor(300);
  const dark = await page.evaluate(() => {
    const e = globalThis.__petPage.engine; const st = e.stage(); const lay = e.bubbleLayout(st); const i = e.state.bubbles.length - 1;
    const age = (e.lastRender - e.state.bubbles[i].born) / 940; const y = 292 - 34 * Math.min(1, age * 1.6);
    const a = e.logicalToCssPoint(lay[i].x + lay[i].w / 2 - 6, y - 6); const d = e.dpr;
    const px = e.ctx.getImageData(Math.round(a.x * d), Math.round(a.y * d), Math.round(12 * d), Math.round(12 * d)).data;
    let n = 0; for (let k = 0; k < px.length; k += 4) if (px[k + 3] > 200 && px[k] < 90 && px[k + 1] < 90 && px[k + 2] < 90) n += 1;
    return n;
  });
  assert.ok(dark >= 8, `dark text pixels in the W bubble: ${dark}`);
  await play(page, 'zuno-input', { kind: 'keyUp', vk: 87 });
  // However many texts pass, the kept labels stay few.
  const kept = await page.evaluate(() => { const e = globalThis.__petPage.engine;
    for (let i = 0; i < 200; i += 1) e.bubbleLabel(`k${i}`, 1);
    return e.bubbleLabels.size; });
  const { BUBBLE_LABELS_KEPT } = await import(path.join(web, 'src/cat/overlays.js'));
  assert.equal(kept, BUBBLE_LABELS_KEPT);
  assert.deepEqual(errors, []);
  await page.close();
});

// Typing sets the springs going (the bob, the squash, the collar tag) and moves the paws; their
// tails decay for minutes, and a sleeping cat whose inputs changed by a hair each frame was drawn in
// full and copied again on every frame, costlier than no copy at all.
test('asleep after typing: the springs and paws come to rest exactly and the frames come from the kept copy', async () => {
  const { page, errors } = await openPet({ clock: true });
  await typeThirtyKeys(page);
  await page.clock.runFor(45000);
  assert.equal((await page.evaluate(() => globalThis.__petPage.engine.getPacing())).tier, 'sleep');
  await page.evaluate(() => {
    const e = globalThis.__petPage.engine;
    globalThis.__fullDraws = 0;
    const draw = e.drawDeskAndCat;
    e.drawDeskAndCat = function counted(...a) { globalThis.__fullDraws += 1; return draw.apply(this, a); };
  });
  const counts = () => page.evaluate(() => [globalThis.__fullDraws, globalThis.__petPage.engine.frames]);
  const before = await counts();
  await page.clock.runFor(4000);
  const after = await counts();
  assert.ok(after[1] - before[1] >= 10, `frames while asleep: ${after[1] - before[1]}`);
  assert.ok(after[0] - before[0] <= 1, `full redraws in ${after[1] - before[1]} sleep frames after typing: ${after[0] - before[0]}`);
  // And the frame from the copy is the full redraw's, pixel for pixel.
  const diff = await page.evaluate(() => {
    const e = globalThis.__petPage.engine; const c = e.canvas; const ctx = e.ctx; const t = e.lastRender;
    e.render(t);
    const kept = ctx.getImageData(0, 0, c.width, c.height).data;
    e.restCache = null; e.render(t);
    const full = ctx.getImageData(0, 0, c.width, c.height).data;
    let n = 0; for (let i = 0; i < full.length; i += 1) if (kept[i] !== full[i]) n += 1;
    return n;
  });
  assert.equal(diff, 0, 'the copy gives the full redraw\'s pixels');
  assert.deepEqual(errors, []);
  await page.close();
});

// Counts every timer and animation-frame callback the page runs (installed over the test clock's),
// the canvas pixel reads (the hit mask's readback) and the workers and audio contexts it makes.
function countWakeUps() {
  const w = { timers: 0, frames: 0, reads: 0, workers: 0, audio: 0 };
  globalThis.__wakeUps = w;
  const wrap = (name, key) => {
    const orig = globalThis[name];
    globalThis[name] = function wrapped(fn, ...rest) {
      if (typeof fn !== 'function') return orig.call(this, fn, ...rest);
      // The bridge stub's replies stand for the native side answering, not the page waking.
      if (String(fn).includes('__PIMBREL__.receive')) return orig.call(this, fn, ...rest);
      return orig.call(this, function counted(...a) { w[key] += 1; return fn.apply(this, a); }, ...rest);
    };
  };
  wrap('setTimeout', 'timers'); wrap('setInterval', 'timers'); wrap('requestAnimationFrame', 'frames');
  const read = CanvasRenderingContext2D.prototype.getImageData;
  CanvasRenderingContext2D.prototype.getImageData = function counted(...a) { w.reads += 1; return read.apply(this, a); };
  const made = (name, key) => {
    const Orig = globalThis[name];
    if (Orig) globalThis[name] = class extends Orig { constructor(...a) { super(...a); w[key] += 1; } };
  };
  made('Worker', 'workers'); made('AudioContext', 'audio');
}

test('resting: each sleep tier draws its frames while z\'s float, then the loop waits for hibernation; nothing else wakes the page', async () => {
  // A returning user's cat: the first-run pill was closed before and the window holds the cat only.
  const { page } = await openPet({ clock: true,
    init: `(${countWakeUps})(); try { localStorage.setItem('tovuna_onboard_v1', 'done'); } catch { /* no storage */ }` });
  const pacing = () => page.evaluate(() => globalThis.__petPage.engine.getPacing());
  const counts = () => page.evaluate(() => ({ ...globalThis.__wakeUps, drawn: globalThis.__petPage.engine.frames,
    painted: globalThis.__petPage.engine.paints, sent: window.__sent.length, mutations: globalThis.__mutations ?? 0 }));
  const sample = async (ms) => {
    const before = await counts();
    await page.clock.runFor(ms);
    const after = await counts();
    const got = {};
    for (const k of Object.keys(after)) got[k] = after[k] - before[k];
    // What was sent, named, for the assertions' messages.
    got.messages = await page.evaluate((n) => window.__sent.slice(n).map((m) => m.cmd ?? m.event ?? m.kind), before.sent);
    return got;
  };
  const cssRunning = () => page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running')
    .map((a) => a.animationName ?? a.constructor.name));
  // Shown boxes positioned fixed, which the engine gives layers of their own and composites over
  // the page on every frame.
  const fixedShown = () => page.evaluate(() => [...document.querySelectorAll('body *')].filter((el) => {
    const st = getComputedStyle(el);
    return st.position === 'fixed' && st.display !== 'none' && st.visibility !== 'hidden' && el.getClientRects().length > 0;
  }).map((el) => el.id || el.className));
  await page.evaluate(() => {
    globalThis.__mutations = 0;
    new MutationObserver((list) => { globalThis.__mutations += list.length; })
      .observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  // What the page fetches and imports after its boot (chunks, tables) has come in: its arrival
  // follows the real clock, not the page's, and a listener it sets up would land in a sample.
  await page.waitForLoadState('networkidle');
  await page.clock.runFor(36000);
  assert.equal((await pacing()).tier, 'sleep');
  // The tiers and the z's are timed from the moment the sleep tier began.
  const asleepFor = () => page.evaluate(() => performance.now() - globalThis.__petPage.engine.sleepTierSince);
  const runUntilAsleep = async (ms) => {
    const at = await asleepFor();
    assert.ok(at < ms, `asleep ${at} ms already, past ${ms}`);
    await page.clock.runFor(Math.ceil(ms - at));
  };
  // While z's float up (the first minute asleep) each tier draws its frames: 100 ms for the first
  // 30 s, 250 ms after. Each sample lies well inside its tier.
  const tiers = [];
  await runUntilAsleep(12000);
  assert.equal((await pacing()).interval, 100);
  tiers.push([100, 10000, await sample(10000)]);
  await runUntilAsleep(34000);
  assert.equal((await pacing()).interval, 250);
  tiers.push([250, 20000, await sample(20000)]);
  assert.deepEqual(await cssRunning(), [], 'no CSS animation while the cat sleeps');
  assert.deepEqual(await fixedShown(), [], 'no shown fixed box composited over the sleeping cat');
  for (const [interval, span, got] of tiers) {
    // A frame waits for the tier's interval (its timer may end up to 8 ms early) and then for the
    // display's next frame (up to 16.7 ms).
    const most = Math.ceil(span / (interval - 8)); const least = Math.floor(span / (interval + 17));
    assert.ok(got.drawn >= least && got.drawn <= most,
      `${interval} ms tier: ${got.drawn} frames in ${span} ms, expected ${least}..${most}`);
    // One timer up to the frame and one animation frame to draw it, nothing else (a sample's end
    // may fall between the two).
    assert.ok(got.frames <= got.drawn + 1 && got.timers <= got.drawn + 1,
      `${interval} ms tier: ${got.drawn} frames drawn, ${got.timers} timers, ${got.frames} animation frames`);
    // Nothing goes to the native side for a breathing cat but its hit mask, and its pixels are not
    // read back after every slow frame: the mask is checked at most every few seconds while it
    // sleeps (and sent when a z floating up covers a cell it did not, or leaves it again).
    const checks = Math.ceil(span / SLEEP_CHECK_MS) + 1;
    assert.ok(got.messages.every((m) => m === 'set_pet_hit_boxes') && got.messages.length <= checks,
      `${interval} ms tier: messages to the native side: ${got.messages.join(', ')}`);
    // Nor does a sleep frame touch the document: the canvas is all that changes.
    assert.equal(got.mutations, 0, `${interval} ms tier: changes to the document`);
    assert.ok(got.reads <= checks, `${interval} ms tier: ${got.reads} canvas reads in ${span} ms`);
    assert.deepEqual([got.workers, got.audio], [0, 0], `${interval} ms tier: workers or audio contexts made`);
    // (Between two z's there is a gap of a frame or two with none afloat.)
    assert.ok(got.painted >= got.drawn * 0.8 && got.frames >= got.drawn - 1,
      `${interval} ms tier with z's: ${got.drawn} frames drawn, ${got.painted} painted, ${got.frames} animation frames`);
  }
  // From the second minute asleep no z floats up and the picture cannot change until an event
  // wakes the loop or hibernation falls due: the loop waits for that (within its cap) instead of
  // running the tier's frames, and what it draws then leaves the canvas alone. Such a frame runs
  // from its timer alone: an animation frame would have the engine update the rendering of an
  // unchanged page. (The last z has gone a few seconds into the second minute; the hit mask reads
  // that picture at the next frame after, once.)
  const quiet = [];
  for (const [interval, from] of [[250, 80000], [500, 400000]]) {
    await runUntilAsleep(from);
    assert.equal((await pacing()).interval, interval);
    quiet.push([interval, await sample(60000)]);
  }
  for (const [interval, got] of quiet) {
    const span = 60000;
    const most = Math.ceil(span / QUIET_WAIT_MAX_MS) + 1; const least = Math.floor(span / QUIET_WAIT_MAX_MS) - 1;
    assert.ok(got.drawn >= least && got.drawn <= most, `${interval} ms tier, quiet: ${got.drawn} frames in ${span} ms`);
    assert.ok(got.timers <= got.drawn + 1, `${interval} ms tier, quiet: ${got.drawn} frames drawn, ${got.timers} timers`);
    assert.deepEqual([got.painted, got.reads, got.frames, got.messages, got.mutations, got.workers, got.audio], [0, 0, 0, [], 0, 0, 0],
      `${interval} ms tier, quiet: frames that changed the canvas, canvas reads, animation frames, messages, document changes, workers, audio contexts`);
  }
  assert.equal(await page.evaluate(() => globalThis.__petPage.sound?.ctx?.state ?? 'none'), 'none',
    'no audio context lives on while the cat sleeps');
  // Hibernation comes on time all the same.
  await runUntilAsleep(HIBERNATE_AFTER_MS - 1000);
  assert.equal((await pacing()).hibernating, false);
  await runUntilAsleep(HIBERNATE_AFTER_MS + 600);
  assert.equal((await pacing()).hibernating, true);
  const still = await sample(60000);
  assert.deepEqual(still, { timers: 0, frames: 0, reads: 0, workers: 0, audio: 0, drawn: 0, painted: 0, sent: 0, mutations: 0, messages: [] },
    'hibernating: nothing wakes the page');
  assert.deepEqual(await cssRunning(), [], 'no CSS animation while hibernating');
  await page.close();
});

// The sleeping cat's frames blit a kept copy of the desk and the cat; a stale copy would show the
// old look, size or collar until the cat woke. Each kept frame must match a full redraw exactly.
// One frame drawn over a kept copy against the same instant drawn in full: the copy is kept (or
// already was), `change` is made, and the next frame is read; then the copy (`drop`: the sleeping
// cat's "rest" or the awake "desk") is dropped and that instant drawn again. usedCopy: the counter
// the test hung on the drawing the copy stands for did not move.
const copyAgainstRedraw = (page, change, { counter, drop }) => page.evaluate(([what, count, cache]) => {
  const e = globalThis.__petPage.engine; const c = e.canvas; const ctx = e.ctx; const s = e.state;
  const t = e.lastRender;
  const apply = {
    none: () => {},
    look: () => e.setCatAppearance('ragdoll', null),
    size: () => { c.width -= 20; c.height -= 12; },
    collar: () => e.setNameTag({ enabled: true, collarEnabled: true, name: 'Miso', withBell: true }),
    headphones: () => e.setHeadphones(true),
    worn: () => { e.setWornAccessories({ headTop: 'halo', face: 'round-glasses', neck: 'red-bowtie' }); e.setDndMoonVisible(true); },
    pose: () => { s.gaze.x = 0.4; s.gazeTarget.x = 0.4; },
    button: () => s.buttons.set('right', t),
    wheel: () => { s.wheelAt = t; },
    bounce: () => { s.kbBounce = 1.5; },
    peek: () => { e.peek = 0.3; },
    keyboard: () => e.setKeyboardConfig('75', 'cat', false),
    trackpad: () => e.setTrackpad(true),
    gamepad: () => { e.setGamepadActive(true); },
    chroma: () => { e.chromaKey = '#00ff00'; },
    held: () => s.held.set('a', { at: t }),
    squash: () => { s.squash = 0.6; },
  }[what];
  e.render(t); e.render(t);
  apply();
  const drawsBefore = globalThis[count];
  // Both renders of the instant take the same turn on the body's layer (drawn in place, drawn into
  // it or stamped from it), unless the layer is what is checked.
  const body = [e.bodyCache, e.bodySeen];
  e.render(t + 1);
  const usedCopy = globalThis[count] === drawsBefore;
  const kept = ctx.getImageData(0, 0, c.width, c.height).data;
  [e.bodyCache, e.bodySeen] = cache === 'body' ? [null, null] : body;
  if (cache === 'rest') e.restCache = null;
  else if (cache === 'desk') { e.deskCache = null; e.deskSeen = null; }
  e.render(t + 1);
  const full = ctx.getImageData(0, 0, c.width, c.height).data;
  let diff = 0; let alpha = 0; let most = 0;
  for (let i = 0; i < full.length; i += 1) {
    const d = Math.abs(kept[i] - full[i]);
    if (d) diff += 1; if (d > most) most = d; if (i % 4 === 3 && full[i]) alpha += 1;
  }
  return { usedCopy, diff, most, alpha };
}, [change, counter, drop]);

test('asleep: the kept copy of the still cat gives the pixels of a full redraw and follows every change', async () => {
  const { page, errors } = await openPet({ clock: true });
  await page.clock.runFor(50000);
  await page.evaluate(() => {
    const e = globalThis.__petPage.engine;
    globalThis.__fullDraws = 0; globalThis.__armDraws = 0;
    const draw = e.drawDeskAndCat;
    e.drawDeskAndCat = function counted(...a) { globalThis.__fullDraws += 1; return draw.apply(this, a); };
    const arms = e.drawArms;
    e.drawArms = function counted(...a) { globalThis.__armDraws += 1; return arms.apply(this, a); };
  });
  // Over a few seconds of the sleep tier the cat is drawn in full once and blitted after that.
  const counts = () => page.evaluate(() => [globalThis.__fullDraws, globalThis.__petPage.engine.frames, globalThis.__armDraws]);
  const before = await counts();
  await page.clock.runFor(4000);
  const afterSleep = await counts();
  assert.equal((await page.evaluate(() => globalThis.__petPage.engine.getPacing())).tier, 'sleep');
  assert.ok(afterSleep[1] - before[1] >= 10, `frames while asleep: ${afterSleep[1] - before[1]}`);
  assert.ok(afterSleep[0] - before[0] <= 1, `full redraws in ${afterSleep[1] - before[1]} sleep frames: ${afterSleep[0] - before[0]}`);
  // With nothing worn the arms are in the copy as well: each sleep frame is the blit and the z's.
  assert.ok(afterSleep[2] - before[2] <= 1, `arms drawn in ${afterSleep[1] - before[1]} sleep frames: ${afterSleep[2] - before[2]}`);
  // The frame just shown (from the copy) against the same instant drawn in full; then a change is
  // made and the next frame must already show it.
  const compare = (change) => copyAgainstRedraw(page, change, { counter: '__fullDraws', drop: 'rest' });
  const plain = await compare('none');
  assert.equal(plain.usedCopy, true, 'the still cat comes from the copy');
  assert.ok(plain.alpha > 5000, `the cat is drawn (${plain.alpha} opaque pixels)`);
  assert.equal(plain.diff, 0, 'the copy gives the full redraw\'s pixels');
  // Frames a few z's apart, each against its own full redraw.
  for (let i = 0; i < 3; i += 1) {
    await page.clock.runFor(700);
    assert.equal((await compare('none')).diff, 0, `sleep frame ${i}: the copy gives the full redraw's pixels`);
  }
  for (const change of ['worn', 'collar', 'headphones', 'look', 'size', 'pose']) {
    const got = await compare(change);
    assert.equal(got.diff, 0, `after a change of ${change} the next frame is the full redraw's (${got.diff} bytes differ)`);
    // The first worn piece drops the copy too: with nothing worn it held the arms, which lie over
    // the worn pieces; from then on the pieces and the arms are drawn over a copy without them.
    assert.equal(got.usedCopy, false, `a change of ${change} drops the copy`);
    await page.clock.runFor(600);
    const again = await compare('none');
    assert.equal(again.diff, 0, `asleep after a change of ${change}: the copy gives the full redraw's pixels`);
    assert.equal(again.usedCopy, true, `asleep after a change of ${change}: a new copy is kept and used`);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

// The cat awake after typing, with the calls of one of its drawing methods counted in globalThis[counter].
async function awakeCounting(method, counter) {
  const { page, errors } = await openPet({ clock: true });
  await typeThirtyKeys(page);
  await page.clock.runFor(3000);
  await page.evaluate(([name, count]) => {
    const e = globalThis.__petPage.engine; const draw = e[name];
    globalThis[count] = 0;
    e[name] = function counted(...a) { globalThis[count] += 1; return draw.apply(this, a); };
  }, [method, counter]);
  return { page, errors };
}

// Awake, the cat moves every frame over a desk that mostly stands still: the canvas up to the desk
// is kept once the desk was drawn alike twice, and frames start from it. A key left out of the
// desk's key shows as a stale keyboard or mouse in the frame after the change.
test('awake: a still desk comes from the kept copy, gives a full redraw\'s pixels and follows every change', async () => {
  const { page, errors } = await awakeCounting('drawKeyboard', '__deskDraws');
  const counts = () => page.evaluate(() => [globalThis.__deskDraws, globalThis.__petPage.engine.frames,
    globalThis.__petPage.engine.getPacing().tier, globalThis.__petPage.engine.state.sleep]);
  const before = await counts();
  await page.clock.runFor(1500);
  const after = await counts();
  assert.ok(['idle', 'ambient'].includes(after[2]) && after[3] < 0.5, `awake: tier ${after[2]}, sleep ${after[3]}`);
  assert.ok(after[1] - before[1] >= 20, `awake frames: ${after[1] - before[1]}`);
  assert.ok(after[0] - before[0] <= 2, `desk drawn in ${after[1] - before[1]} awake frames: ${after[0] - before[0]}`);
  const compare = (change) => copyAgainstRedraw(page, change, { counter: '__deskDraws', drop: 'desk' });
  const plain = await compare('none');
  assert.equal(plain.usedCopy, true, 'the still desk comes from the copy');
  assert.ok(plain.alpha > 5000, `the cat is drawn (${plain.alpha} opaque pixels)`);
  assert.equal(plain.diff, 0, 'the copy gives the full redraw\'s pixels');
  for (const change of ['button', 'wheel', 'bounce', 'peek', 'keyboard', 'trackpad', 'chroma', 'size', 'held', 'gamepad']) {
    const got = await compare(change);
    assert.equal(got.diff, 0, `after a change of ${change} the next frame is the full redraw's (${got.diff} bytes differ)`);
    if (change !== 'gamepad') assert.equal(got.usedCopy, false, `a change of ${change} draws the desk again`);
    await page.clock.runFor(300);
    assert.equal((await compare('none')).diff, 0, `after a change of ${change} and a few frames: the full redraw's pixels`);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

// The body between the swaying tail and the breathing head stands still while the cat sits awake:
// it is stamped from a layer of its own, which may differ from drawing it in place by the rounding
// of one more blend at its edges and nothing else.
test('awake: a still body is stamped from its own layer, within a few levels of a full redraw, and follows every change', async () => {
  const { page, errors } = await awakeCounting('drawBody', '__bodyDraws');
  const counts = () => page.evaluate(() => [globalThis.__bodyDraws, globalThis.__petPage.engine.frames]);
  const before = await counts();
  await page.clock.runFor(1500);
  const after = await counts();
  assert.ok(after[1] - before[1] >= 20, `awake frames: ${after[1] - before[1]}`);
  assert.ok(after[0] - before[0] <= 3, `body drawn in ${after[1] - before[1]} awake frames: ${after[0] - before[0]}`);
  const compare = (change) => copyAgainstRedraw(page, change, { counter: '__bodyDraws', drop: 'body' });
  // Rounding shows where the body's soft edge lies over the tail: a few bytes, a few levels each. A
  // stale layer is off by far more, over whole patches of the body. A handful of edge pixels has
  // been seen off by more (25 levels in 24 bytes) on a loaded machine: a few dozen bytes are no patch.
  const near = (got) => got.diff <= 64 || (got.most <= 16 && got.diff <= got.alpha * 4 * 0.02);
  const plain = await compare('none');
  assert.equal(plain.usedCopy, true, 'the still body is stamped from its layer');
  assert.ok(near(plain), `the layer gives the full redraw's pixels within a few levels (off by ${plain.most} in ${plain.diff} bytes)`);
  for (const change of ['squash', 'look', 'peek', 'size', 'pose']) {
    const got = await compare(change);
    if (change === 'pose') {
      // The gaze moves the head, not the body: still stamped.
      assert.equal(got.usedCopy, true, 'a change of pose keeps the body\'s layer');
      assert.ok(near(got), `after a change of pose: within a few levels of the full redraw (off by ${got.most} in ${got.diff} bytes)`);
    } else {
      assert.equal(got.diff, 0, `after a change of ${change} the next frame is the full redraw's (${got.diff} bytes differ)`);
      assert.equal(got.usedCopy, false, `a change of ${change} draws the body again`);
    }
    await page.clock.runFor(300);
    const later = await compare('none');
    assert.ok(near(later), `after a change of ${change} and a few frames: within a few levels of the full redraw (off by ${later.most} in ${later.diff} bytes)`);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

// In the first minute asleep z's float up from the sleeping cat. Those frames restore from the kept
// copy only the boxes the z's covered and cover, and stamp each z from a picture set once; a box too
// small leaves a trail of old z's, a picture set too tight clips them, a misplaced one moves them.
test('asleep with z\'s: each frame restores only round the z\'s, matches a full redraw, and the z\'s are the text\'s', async () => {
  const { page, errors } = await openPet({ clock: true });
  await page.clock.runFor(50000);
  const p = await page.evaluate(() => globalThis.__petPage.engine.getPacing());
  assert.equal(p.tier, 'sleep');
  await page.evaluate(() => {
    const e = globalThis.__petPage.engine;
    globalThis.__restored = [];
    const draw = e.ctx.drawImage;
    e.ctx.drawImage = function counted(img, ...a) {
      if (img === e.restCache?.canvas) globalThis.__restored.push(a.length >= 8 ? a[2] * a[3] : img.width * img.height);
      return draw.call(this, img, ...a);
    };
  });
  // The frame on the canvas against the same instant drawn in full; then the canvas and the
  // engine's copy are put back as they were, so the next frame again draws over the last one.
  const check = () => page.evaluate(() => {
    const e = globalThis.__petPage.engine; const c = e.canvas;
    const picture = e.ctx.getImageData(0, 0, c.width, c.height); const shown = picture.data.slice();
    const saved = { restCache: e.restCache, shownRest: e.shownRest, paints: e.paints, restored: globalThis.__restored.length };
    e.restCache = null; e.shownRest = null;
    let full;
    try { e.render(e.lastRender); full = e.ctx.getImageData(0, 0, c.width, c.height).data; } finally {
      e.ctx.putImageData(picture, 0, 0); Object.assign(e, { restCache: saved.restCache, shownRest: saved.shownRest, paints: saved.paints });
      globalThis.__restored.length = saved.restored;
    }
    let diff = 0; for (let i = 0; i < full.length; i += 1) if (shown[i] !== full[i]) diff += 1;
    return { diff, zs: e.state.particles.filter((q) => q.kind === 'z').length, area: c.width * c.height };
  });
  let withZs = 0;
  for (let i = 0; i < 30; i += 1) {
    await page.clock.runFor(100);
    const got = await check();
    if (got.zs) withZs += 1;
    assert.equal(got.diff, 0, `sleep frame ${i} (${got.zs} z's): ${got.diff} bytes differ from a full redraw`);
  }
  assert.ok(withZs >= 20, `frames with z's: ${withZs}`);
  const { restored, area } = await page.evaluate(() => ({ restored: globalThis.__restored,
    area: globalThis.__petPage.engine.canvas.width * globalThis.__petPage.engine.canvas.height }));
  const small = restored.filter((a) => a < area);
  assert.ok(small.length >= 20, `frames restored round their z's: ${small.length} of ${restored.length}`);
  assert.ok(Math.max(...small) < area * 0.05, `largest box restored: ${Math.max(...small)} of ${area} pixels`);
  // Each z at a few scales and both colours: its ink lies where the text drawn at that point puts
  // it, within a pixel, and none of it is cut off.
  const placed = await page.evaluate(() => {
    const e = globalThis.__petPage.engine; const out = [];
    const ink = (cv) => {
      const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
      let x0 = cv.width; let y0 = cv.height; let x1 = -1; let y1 = -1; let sum = 0;
      for (let y = 0; y < cv.height; y += 1) for (let x = 0; x < cv.width; x += 1) {
        const a = d[(y * cv.width + x) * 4 + 3]; sum += a;
        if (a > 40) { x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y); }
      }
      return { box: [x0, y0, x1, y1], sum };
    };
    for (const scale of [0.45, 1, 1.6, 2]) {
      for (const dark of [false, true]) {
        e.look = { ...e.look, isDarkBase: dark };
        const v = { s: scale, ox: 7.3, oy: 11.6 }; const q = { x: 61.4, y: 40.2, life: 2.4, max: 2.4 };
        const text = document.createElement('canvas'); text.width = 220; text.height = 160;
        const t = text.getContext('2d'); t.setTransform(v.s, 0, 0, v.s, v.ox, v.oy);
        t.fillStyle = dark ? '#d8dcf0' : '#6b7398'; t.font = '700 14px system-ui, sans-serif'; t.fillText('z', q.x, q.y);
        const stamp = document.createElement('canvas'); stamp.width = 220; stamp.height = 160;
        const z = e.zPlacement(q, v); stamp.getContext('2d').drawImage(z.sprite.canvas, z.x, z.y);
        const edge = ink(z.sprite.canvas);
        out.push({ scale, dark, text: ink(text), stamp: ink(stamp),
          clear: edge.box[0] > 0 && edge.box[1] > 0 && edge.box[2] < z.sprite.width - 1 && edge.box[3] < z.sprite.height - 1 });
      }
    }
    e.zCache = null;
    return out;
  });
  for (const z of placed) {
    const at = `scale ${z.scale}${z.dark ? ', dark' : ''}`;
    assert.ok(z.text.sum > 0 && z.clear, `${at}: the z's picture holds its whole glyph`);
    for (let k = 0; k < 4; k += 1) assert.ok(Math.abs(z.text.box[k] - z.stamp.box[k]) <= 1, `${at}: ink ${z.stamp.box} against the text's ${z.text.box}`);
    assert.ok(Math.abs(z.stamp.sum - z.text.sum) <= 0.15 * z.text.sum, `${at}: ink ${z.stamp.sum} against the text's ${z.text.sum}`);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

// Frames that repeat the picture leave the hit mask as it was, unread; a frame that changes the
// sleeping cat's picture must still reach the native side's mask at the next check, or clicks on
// what was just drawn would fall through the window (or clicks beside the cat be taken).
test('asleep: the hit mask is not read back while the picture repeats, and a changed picture is reported', async () => {
  const { page, errors } = await openPet({ clock: true,
    init: `(${() => {
      globalThis.__reads = 0;
      const read = CanvasRenderingContext2D.prototype.getImageData;
      CanvasRenderingContext2D.prototype.getImageData = function counted(...a) { globalThis.__reads += 1; return read.apply(this, a); };
    }})()` });
  // Past the first minute asleep: no z's, the frames repeat the picture.
  await page.clock.runFor(50000 + 70000);
  const state = () => page.evaluate(() => {
    const masks = window.__sent.filter((m) => m.kind === 'invoke' && m.cmd === 'set_pet_hit_boxes').map((m) => m.args.boxes.cat);
    return { reads: globalThis.__reads, sent: masks.length, last: masks[masks.length - 1], frames: globalThis.__petPage.engine.frames,
      zs: globalThis.__petPage.engine.state.particles.length };
  });
  const before = await state();
  assert.ok(before.last && before.last.rows.some((r) => r !== 0), 'a mask of the sleeping cat was sent');
  assert.equal(before.zs, 0);
  await page.clock.runFor(2 * QUIET_WAIT_MAX_MS + 600);
  const quiet = await state();
  assert.ok(quiet.frames - before.frames >= 2, `frames: ${quiet.frames - before.frames}`);
  assert.deepEqual([quiet.reads - before.reads, quiet.sent - before.sent], [0, 0], 'canvas reads and masks sent while the picture repeats');
  // Headphones over the sleeping head: painted cells above it the mask did not have. Put on without
  // the setter's wake-up, so the cat sleeps on and the loop waits on: the frame at the end of its
  // wait draws them, and that frame's check reads the canvas.
  await page.evaluate(() => { globalThis.__petPage.engine.headphones = true; });
  await page.clock.runFor(QUIET_WAIT_MAX_MS + 600);
  const after = await state();
  assert.ok(after.reads > quiet.reads, 'the changed picture is read back');
  assert.equal(after.sent, quiet.sent + 1, 'the changed mask is sent once');
  assert.notDeepEqual(after.last.rows, quiet.last.rows, 'the mask sent holds the headphones');
  assert.deepEqual(after.last.rect, quiet.last.rect);
  // Taken off through the setter, which wakes the loop: the mask follows within a second.
  await page.evaluate(() => { globalThis.__petPage.engine.setHeadphones(false); });
  await page.clock.runFor(1000);
  const off = await state();
  assert.equal(off.sent, after.sent + 1, 'the mask without headphones is sent once');
  assert.deepEqual(off.last.rows, quiet.last.rows, 'the mask sent is the one before the headphones');
  assert.deepEqual(errors, []);
  await page.close();
});

test('pacing falls from action to idle, sleep and hibernation, and a key wakes it', async () => {
  const { page } = await openPet({ clock: true });
  const pacing = () => page.evaluate(() => globalThis.__petPage.engine.getPacing());
  await page.clock.runFor(1000);
  assert.equal((await pacing()).tier, 'action');
  await page.clock.runFor(6000);
  assert.ok(['idle', 'ambient'].includes((await pacing()).tier));
  await page.clock.runFor(40000);
  let p = await pacing();
  assert.equal(p.tier, 'sleep'); assert.ok(p.sleep > 0.95);
  await page.clock.runFor(35000);
  assert.equal((await pacing()).interval, 250);
  await page.clock.runFor(300000);
  assert.equal((await pacing()).interval, 500);
  await page.clock.runFor(300000);
  p = await pacing();
  assert.equal(p.hibernating, true);
  const frames = p.frames;
  await page.clock.runFor(60000);
  assert.equal((await pacing()).frames, frames, 'no frames while hibernating');
  assert.ok((await invokes(page, 'trim_idle_memory')).length >= 1, 'deep sleep trims memory');
  await play(page, 'zuno-input', { kind: 'keyDown', vk: 65, repeat: false });
  await page.clock.runFor(100);
  p = await pacing();
  assert.deepEqual([p.tier, p.hibernating], ['action', false]);
  assert.ok(p.frames > frames);
  await page.close();
});

test('a tap on the cat and on the name tag, and a drag, call their commands', async () => {
  const { page } = await openPet({ replies: { start_pet_drag: false, sync_peek_edge_after_drag: 'left' } });
  await frame(page);
  const at = (x, y) => page.evaluate(([a, b]) => globalThis.__petPage.engine.logicalToCssPoint(a, b), [x, y]);
  const head = await at(196, 112);
  await page.mouse.click(head.x, head.y);
  await page.waitForTimeout(50);
  let sent = (await invokes(page, 'broadcast_pet_interaction')).map((m) => m.args.payload);
  assert.ok(sent.some((p) => p.kind === 'tap' && p.zone === 'head'), JSON.stringify(sent));
  assert.ok((await invokes(page, 'broadcast_pet_interaction')).every((m) => m.args.excludeMain === true));
  const tag = await page.evaluate(() => { const e = globalThis.__petPage.engine; const r = e.tagRect; return e.logicalToCssPoint(r.x + r.w / 2, r.y + r.h / 2); });
  await page.waitForTimeout(200);
  await page.mouse.click(tag.x, tag.y);
  await page.waitForTimeout(50);
  sent = (await invokes(page, 'broadcast_pet_interaction')).map((m) => m.args.payload);
  assert.ok(sent.some((p) => p.kind === 'callName'));
  // Drag: 6 px of movement; the native loop says no, so the page drags the window itself.
  const body = await at(196, 250);
  await page.mouse.move(body.x, body.y); await page.mouse.down(); await page.mouse.move(body.x + 12, body.y + 4); await page.mouse.up();
  await page.waitForFunction(() => window.__sent.some((m) => m.cmd === 'save_window_pos'));
  const order = (await page.evaluate(() => window.__sent.filter((m) => m.kind === 'window' || ['start_pet_drag', 'set_dragging',
    'wait_linux_drag_end', 'sync_peek_edge_after_drag', 'save_window_pos'].includes(m.cmd)).map((m) => m.cmd ?? `window:${m.op}`)));
  assert.deepEqual(order, ['start_pet_drag', 'set_dragging', 'window:startDragging', 'wait_linux_drag_end', 'set_dragging',
    'sync_peek_edge_after_drag', 'save_window_pos']);
  assert.deepEqual((await invokes(page, 'set_dragging')).map((m) => m.args.dragging), [true, false]);
  assert.equal(await page.evaluate(() => globalThis.__petPage.engine.getPeekEdge()), 'left');
  sent = (await invokes(page, 'broadcast_pet_interaction')).map((m) => m.args.payload).filter((p) => p.kind === 'drag');
  assert.deepEqual(sent.map((p) => p.active), [true, false]);
  await page.close();
});

test('a press held still for 320 ms on the cat starts a window drag', async () => {
  const { page } = await openPet();
  await frame(page);
  const body = await page.evaluate(() => globalThis.__petPage.engine.logicalToCssPoint(196, 250));
  await page.mouse.move(body.x, body.y); await page.mouse.down();
  await page.waitForTimeout(150);
  assert.equal((await invokes(page, 'start_pet_drag')).length, 0);
  await page.waitForFunction(() => window.__sent.some((m) => m.cmd === 'start_pet_drag'));
  await page.mouse.up();
  await page.close();
});

test('gaze follows zuno-cursor', async () => {
  const { page } = await openPet({ settings: { eyeGazeMode: 'window' } });
  const cursor = (relX) => play(page, 'zuno-cursor', { relX, relY: 200, insideWindow: true, overCat: false, altOverride: false, hoverFade: false });
  await cursor(410);
  assert.ok((await dbg(page)).gaze.x > 0.8);
  await cursor(10);
  assert.ok((await dbg(page)).gaze.x < -0.8);
  await page.close();
});

test('sound engine: starts on typing, stays silent when muted or off, pans by key', async () => {
  const { page } = await openPet();
  const snd = () => page.evaluate(() => { const s = globalThis.__petPage.sound; return { ctx: s.hasContext(), log: s.log.map((x) => ({ ...x })) }; });
  assert.equal((await snd()).ctx, false, 'no audio graph before anything sounds');
  const type = async (vk) => { await play(page, 'zuno-input', { kind: 'keyDown', vk, repeat: false }); await play(page, 'zuno-input', { kind: 'keyUp', vk }); };
  await type(65);
  await page.waitForFunction(() => globalThis.__petPage.sound.buffers.size >= 21);
  await type(27); await type(8);
  let s = await snd();
  assert.equal(s.ctx, true);
  const esc = s.log.find((x) => x.name.startsWith('k') && x.pan < -0.2);
  assert.ok(esc, `Esc pans left in viewer orientation: ${JSON.stringify(s.log)}`);
  assert.ok(s.log.some((x) => x.name === 'backspace'));
  assert.ok(s.log.every((x) => Math.abs(x.pan) <= 0.38));
  await play(page, 'zuno-settings', { ...SETTINGS, soundMuted: true });
  assert.equal((await snd()).ctx, false, 'muting tears the graph down');
  const n = (await snd()).log.length;
  await type(65);
  assert.equal((await snd()).log.length, n, 'muted typing is silent');
  await play(page, 'zuno-settings', { ...SETTINGS, soundEnabled: false, idlePurrEnabled: false, typingSoundEnabled: false });
  await type(65);
  assert.equal((await snd()).ctx, false, 'with every sound off no audio context exists');
  await play(page, 'zuno-volume-preview', { volume: 40, muted: false });
  assert.equal(await page.evaluate(() => globalThis.__petPage.sound.volume), 0.4);
  await page.close();
});

// A running context renders silence on its own thread between keys: it must rest once the last
// sound has rung out, keep its graph and buffers, and wake on the next key without losing it.
test('sound engine: the audio context suspends after the last sound and the next key resumes it', async () => {
  const { page } = await openPet();
  const snd = () => page.evaluate(() => { const s = globalThis.__petPage.sound; return { ctx: s.hasContext(), state: s.ctx?.state, buffers: s.buffers.size, log: s.log.length }; });
  const type = async (vk) => { await play(page, 'zuno-input', { kind: 'keyDown', vk, repeat: false }); await play(page, 'zuno-input', { kind: 'keyUp', vk }); };
  await type(65);
  await page.waitForFunction(() => globalThis.__petPage.sound.buffers.size >= 21);
  await type(66);
  assert.equal((await snd()).state, 'running', 'a key wakes the context');
  const t0 = Date.now();
  await page.waitForFunction(() => globalThis.__petPage.sound.ctx?.state === 'suspended', null, { timeout: 6000 });
  assert.ok(Date.now() - t0 >= 1500, 'not suspended before the sample has rung out');
  let s = await snd();
  assert.equal(s.ctx, true, 'the graph stays for the quiet spell');
  assert.ok(s.buffers >= 21, 'decoded samples are kept while suspended');
  await type(67);
  await page.waitForFunction(() => globalThis.__petPage.sound.ctx?.state === 'running', null, { timeout: 3000 });
  s = await snd();
  assert.ok(s.log >= 4, `the key after the hush plays: ${s.log}`);
  // A purr keeps the context running past the hush (an engine of its own: the page's cat would
  // end a purr it did not start).
  const purring = await page.evaluate(async () => {
    const e = new globalThis.__petPage.sound.constructor();
    e.setPurrIntensity(0.8, 'normal');
    await new Promise((r) => setTimeout(r, 2600));
    const during = e.ctx.state;
    e.setPurrIntensity(0, 'normal');
    await new Promise((r) => setTimeout(r, 3400));
    const after = e.ctx.state; e.teardown();
    return { during, after };
  });
  assert.deepEqual(purring, { during: 'running', after: 'suspended' }, 'a purring cat is not hushed; the end of the purr is');
  await page.close();
});

// A graph closed (muting, system resume) and opened again must not fetch and read the samples
// again: the buffers belong to no context and serve every graph the page opens. No sample goes
// through decodeAudioData at all (each call builds a media pipeline in the web engine).
test('sound engine: a graph opened again after closing reuses the samples read once', async () => {
  const { page } = await openPet();
  await page.evaluate(() => {
    const proto = globalThis.AudioContext.prototype; const decode = proto.decodeAudioData;
    globalThis.__decodes = 0; globalThis.__contexts = 0;
    proto.decodeAudioData = function (...a) { globalThis.__decodes += 1; return decode.apply(this, a); };
    const open = globalThis.AudioContext;
    globalThis.__petPage.sound.AudioContextClass = class extends open { constructor(o) { super(o); globalThis.__contexts += 1; } };
  });
  const type = async (vk) => { await play(page, 'zuno-input', { kind: 'keyDown', vk, repeat: false }); await play(page, 'zuno-input', { kind: 'keyUp', vk }); };
  const bursts = 4;
  for (let i = 0; i < bursts; i += 1) {
    await type(65);
    await page.waitForFunction(() => globalThis.__petPage.sound.buffers.size >= 21);
    const before = await page.evaluate(() => globalThis.__petPage.sound.log.length);
    await type(66);
    assert.equal(await page.evaluate(() => globalThis.__petPage.sound.log.length), before + 2, `burst ${i + 1} sounds`);
    await page.evaluate(() => globalThis.__petPage.sound.teardown());
    assert.equal(await page.evaluate(() => globalThis.__petPage.sound.hasContext()), false);
  }
  const seen = await page.evaluate(() => ({ decodes: globalThis.__decodes, contexts: globalThis.__contexts,
    read: globalThis.__petPage.sound.samplesRead }));
  assert.deepEqual(seen, { decodes: 0, contexts: bursts, read: 21 }, 'each sample read once for the page\'s life, one graph per reopening');
  await page.close();
});

// A display waking (or a system resume) replaces a context that may have died with the machine.
// The replacement used to be opened at once and left running silence, with no sound to hush it,
// until the next key: a few per cent of a core for as long as the user did not type.
test('sound engine: a display wake leaves no context running silence; the next key opens one and sounds', async () => {
  const { page } = await openPet();
  const snd = () => page.evaluate(() => { const s = globalThis.__petPage.sound; return { ctx: s.hasContext(), state: s.ctx?.state ?? null, log: s.log.length }; });
  const type = async (vk) => { await play(page, 'zuno-input', { kind: 'keyDown', vk, repeat: false }); await play(page, 'zuno-input', { kind: 'keyUp', vk }); };
  await type(65);
  await page.waitForFunction(() => globalThis.__petPage.sound.buffers.size >= 21);
  await play(page, 'zuno-display-sleep', true);
  await play(page, 'zuno-display-sleep', false);
  await new Promise((r) => setTimeout(r, 400));
  assert.deepEqual((await snd()).ctx, false, 'no context until something sounds');
  const before = (await snd()).log;
  await type(66);
  await page.waitForFunction(() => globalThis.__petPage.sound.ctx?.state === 'running', null, { timeout: 3000 });
  assert.equal((await snd()).log, before + 2, 'the keys after the wake sound');
  await page.close();
});

// Records every sound source started on the page's audio contexts: the buffer's sample name (or
// "purr"), or "tone" for an oscillator, with the context it played on.
function recordStarts() {
  globalThis.__starts = [];
  globalThis.__contexts = [];
  const Real = globalThis.AudioContext;
  globalThis.AudioContext = class extends Real { constructor(o) { super(o); globalThis.__contexts.push(this); } };
  const nameOf = (buf) => {
    for (const [n, b] of globalThis.__petPage?.sound?.buffers ?? []) if (b === buf) return n;
    return '?';
  };
  for (const Node of [AudioBufferSourceNode, OscillatorNode]) {
    const start = Node.prototype.start;
    Node.prototype.start = function recorded(...a) {
      globalThis.__starts.push({ name: this instanceof OscillatorNode ? 'tone' : nameOf(this.buffer),
        ctx: globalThis.__contexts.indexOf(this.context) });
      return start.apply(this, a);
    };
  }
}

// A burst after each quiet spell opens a new graph (the old one was closed after 90 s without a
// sound), and every sound must play from it, with the samples read once for the page's life.
test('sound engine: bursts after quiet spells play every sound from a new graph, the samples read once', async () => {
  const { page, errors } = await openPet({ clock: true, init: recordStarts });
  const sound = () => page.evaluate(() => { const s = globalThis.__petPage.sound;
    return { contexts: globalThis.__contexts.length, state: s.ctx?.state ?? null, buffers: [...s.buffers.keys()], read: s.samplesRead }; });
  // Real fetches and context state changes settle in real time; the page's timers on the test clock.
  const until = async (what, fn) => {
    for (let i = 0; i < 200; i += 1) {
      const v = await fn(); if (v) return v;
      await page.clock.runFor(10); await new Promise((r) => setTimeout(r, 20));
    }
    assert.fail(`never: ${what} (${JSON.stringify(await sound())})`);
  };
  const input = (ev) => play(page, 'zuno-input', ev);
  const type = async (vk) => { await input({ kind: 'keyDown', vk, repeat: false }); await input({ kind: 'keyUp', vk }); };
  await type(65);
  await until('samples loaded', async () => (await sound()).buffers.length >= 21);
  const starts = () => page.evaluate(() => globalThis.__starts.length);
  for (let spell = 0; spell < 4; spell += 1) {
    // A quiet spell past 90 s: the graph is closed.
    await page.clock.runFor(120000);
    await until(`closed after quiet spell ${spell + 1}`, async () => (await sound()).state === null);
    const from = await starts();
    await type(66); await type(32); await type(13);
    await until(`running again after quiet spell ${spell + 1}`, async () => (await sound()).state === 'running');
    assert.equal(await starts(), from + 6, `burst ${spell + 1}: every key sounds`);
  }
  // After the last spell: every typing and mouse sample, the purr and the agent notices.
  const from = await starts();
  await page.clock.runFor(120000);
  await until('closed before the last burst', async () => (await sound()).state === null);
  for (let i = 0; i < 8; i += 1) await type(65 + i);
  await type(32); await type(32); await type(8); await type(13);
  for (const button of ['left', 'right']) { await input({ kind: 'mouseDown', button }); await input({ kind: 'mouseUp', button }); }
  // (The page's cat would end a purr it did not start itself.)
  await page.evaluate(() => { const s = globalThis.__petPage.sound; globalThis.__petPage.engine.onPurr = () => {};
    s.setPurrIntensity(0.6, 'normal'); s.playAgentNotice('waiting'); });
  await until('running for the last burst', async () => (await sound()).state === 'running');
  const played = await page.evaluate((n) => globalThis.__starts.slice(n), from);
  const names = new Set(played.map((x) => x.name));
  for (const name of ['k0', 'k1', 'k2', 'k3', 'k4', 'k5', 'k6', 'k7', 'up0', 'up1', 'up2', 'up3', 'space0', 'space1', 'space_up',
    'enter', 'enter_up', 'backspace', 'mouse_down0', 'mouse_down1', 'mouse_up0', 'purr', 'tone']) assert.ok(names.has(name), `${name} plays: ${[...names]}`);
  assert.ok(played.every((x) => x.ctx === 5), 'every sound on the graph opened for the last burst');
  // A purr holds the context awake past the hush; once it ends, the context rests and the loop's
  // buffer (the one large one) is let go a while later; the typing samples stay.
  await page.clock.runFor(5000);
  assert.equal((await sound()).state, 'running', 'a purr is not hushed');
  await page.evaluate(() => globalThis.__petPage.sound.setPurrIntensity(0, 'normal'));
  await page.clock.runFor(3000);
  await until('suspended after the purr', async () => (await sound()).state === 'suspended');
  assert.ok((await sound()).buffers.includes('purr'), 'the purr loop is kept for a while');
  await page.clock.runFor(46000);
  const end = await sound();
  assert.deepEqual([end.contexts, end.buffers.length, end.buffers.includes('purr'), end.read], [6, 21, false, 21],
    'a graph per burst after a quiet spell; the typing samples read once and kept; the purr loop dropped');
  assert.deepEqual(errors, []);
  await page.close();
});

// The page reads only its own PCM files; one that fails to fetch or holds something else is
// rendered in the page instead, and the key still sounds.
test('sound engine: a sample file that is missing or not our PCM falls back to the rendered sample', async () => {
  const page = await browser.newPage({ viewport: { width: 420, height: 440 } });
  await page.route('**/media/sfx/k0.wav', (r) => r.fulfill({ status: 404, body: '' }));
  await page.route('**/media/sfx/k1.wav', async (r) => {
    const res = await r.fetch(); const body = Buffer.from(await res.body());
    body.writeUInt16LE(3, 20); // declared as floating point: not what the page makes
    await r.fulfill({ response: res, body });
  });
  const seed = { get_settings: SETTINGS, get_cats: [], get_app_version: '0.6.3', start_pet_drag: true, sync_peek_edge_after_drag: 'none' };
  await page.goto(`${base}?shell&seed=${encodeURIComponent(JSON.stringify(seed))}`);
  await page.waitForFunction(() => globalThis.__petPage?.booted === true && globalThis.__petPage.engine);
  const type = async (vk) => { await play(page, 'zuno-input', { kind: 'keyDown', vk, repeat: false }); await play(page, 'zuno-input', { kind: 'keyUp', vk }); };
  await type(65);
  await page.waitForFunction(() => globalThis.__petPage.sound.buffers.size >= 21 && !globalThis.__petPage.sound.loading);
  const got = await page.evaluate(() => { const s = globalThis.__petPage.sound;
    const peak = (n) => s.buffers.get(n).getChannelData(0).reduce((m, v) => Math.max(m, Math.abs(v)), 0);
    return { read: s.samplesRead, k0: peak('k0'), k1: peak('k1'), sr: s.buffers.get('k1').sampleRate }; });
  assert.equal(got.read, 19, 'the two bad files are not counted as read');
  assert.ok(got.k0 > 0.3 && got.k1 > 0.3 && got.sr === 44100, `rendered in their place: ${JSON.stringify(got)}`);
  const n = await page.evaluate(() => globalThis.__petPage.sound.log.length);
  await type(66); await type(67);
  const log = await page.evaluate(() => globalThis.__petPage.sound.log.map((x) => x.name));
  assert.ok(log.length === n + 4 && log.slice(n).includes('k1'), `the rendered sample plays: ${log}`);
  await page.close();
});

test('privacy covers the keyboard; keys then move no paw and show no bubble', async () => {
  const { page } = await openPet();
  await play(page, 'zuno-privacy', true);
  await page.waitForFunction(() => globalThis.__petPage.engine.getDebugState().privacyCover > 0.95);
  await frame(page);
  // The cover's dark fill replaces the white keycaps.
  const px = await page.evaluate(() => {
    const e = globalThis.__petPage.engine; const p = e.logicalToCssPoint(214, 353);
    return [...document.getElementById('pet-canvas').getContext('2d').getImageData(p.x * e.dpr + 30, p.y * e.dpr + 12, 1, 1).data];
  });
  assert.ok(px[0] < 140 && px[3] > 200, `covered pixel ${px}`);
  const before = await dbg(page);
  await play(page, 'zuno-input', { kind: 'keyDown', vk: 65, repeat: false });
  const d = await dbg(page);
  assert.deepEqual(d.bubbles, []); assert.deepEqual(d.held, {});
  assert.deepEqual(d.paws, before.paws);
  await play(page, 'zuno-privacy', false);
  await page.waitForFunction(() => globalThis.__petPage.engine.getDebugState().privacyCover < 0.05);
  await play(page, 'zuno-input', { kind: 'keyDown', vk: 65, repeat: false });
  assert.equal((await dbg(page)).bubbles.length, 1);
  await page.close();
});

test('names from outside are drawn as text and never become markup', async () => {
  const name = '<img src=x onerror=alert(1)>';
  const { page, errors } = await openPet({ settings: { catBreed: 'evil', collarColor: 'green' },
    replies: { get_cats: [{ id: 'evil', name, builtin: false, furColor: '#888888' }] } });
  await frame(page);
  assert.equal(await page.evaluate(() => document.querySelectorAll('img').length), 0);
  assert.equal(await page.evaluate(() => globalThis.__petPage.engine.nameTag.name), '<img src');
  assert.deepEqual(errors, []);
  await page.close();
});
