// A streaming browser source against the running program: Debian's chromium loads the overlay
// page from the program's overlay server, hears the first "state" over the page's event stream,
// then a settings change made through the agent server's update_settings tool, and redraws.
// Then the program's own input and pet interactions reach the stream: a key typed on the X
// server, the emotion hotkey, and the menu's emotion command sent through the test probe. Last, a
// source with mode=3d in a browser with WebGL draws the 3D cat.
// Usage: node obs_overlay.mjs <overlay url> <agent port> <cat before> <cat after> <probe fifo>
// Prints one JSON line: {"cases": [{"name", "ok", "detail"}]}.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const webRequire = createRequire(path.join(here, '..', '..', 'web', 'package.json'));
const { chromium } = webRequire('playwright-core');

const [url, agentPort, catBefore, catAfter, probeFifo, guard] = process.argv.slice(2);
const guardBlind = guard === 'blind';
const cases = [];
// PIMBREL_E2E_SHOTS=<folder> keeps the screenshots for a look by eye.
const keep = (name, png) => { if (process.env.PIMBREL_E2E_SHOTS) fs.writeFileSync(path.join(process.env.PIMBREL_E2E_SHOTS, name), png); };
const check = (name, ok, detail = '') => cases.push({ name, ok: !!ok, detail: ok ? '' : String(detail) });

async function callTool(name, args) {
  const res = await fetch(`http://127.0.0.1:${agentPort}/mcp`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', accept: 'application/json, text/event-stream' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name, arguments: args } }),
  });
  const text = await res.text();
  try {
    return { status: res.status, body: JSON.parse(text) };
  } catch {
    return { status: res.status, body: text };
  }
}

// Pixels of a screenshot, counted in a page of their own: how many are not clear, and how many
// differ from another screenshot of the same size.
async function measure(analyser, png, other) {
  return analyser.evaluate(async ([a, b]) => {
    const load = async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width; c.height = img.height;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      return g.getImageData(0, 0, c.width, c.height).data;
    };
    const pa = await load(a);
    const pb = b ? await load(b) : null;
    let opaque = 0, differ = 0;
    for (let i = 0; i < pa.length; i += 4) {
      if (pa[i + 3] > 32) opaque += 1;
      if (pb && (Math.abs(pa[i] - pb[i]) + Math.abs(pa[i + 1] - pb[i + 1]) + Math.abs(pa[i + 2] - pb[i + 2]) +
                 Math.abs(pa[i + 3] - pb[i + 3])) > 48) differ += 1;
    }
    return { opaque, differ, corner: Array.from(pa.slice(0, 4)) };
  }, [png.toString('base64'), other ? other.toString('base64') : null]);
}

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
  args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required'] });
const errors = [];
try {
  // What a browser source sees: a 16:9 surface whose clear pixels show the scene below.
  const context = await browser.newContext({ viewport: { width: 640, height: 360 } });
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(`pageerror ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(`console ${m.text()}`); });
  const analyser = await context.newPage();

  const response = await page.goto(url, { waitUntil: 'load' });
  check('overlay_page_served', response && response.status() === 200 &&
        (await page.$('meta[name="zuno-obs-token"]')) !== null, `status=${response && response.status()}`);

  const opened = await page.waitForFunction((cat) => globalThis.__obsPage?.streamState === 'open' &&
      document.documentElement.dataset.obsCat === cat, catBefore, { timeout: 20000 }).then(() => true, () => false);
  const first = await page.evaluate(() => ({ state: globalThis.__obsPage?.streamState,
    cat: document.documentElement.dataset.obsCat, breed: globalThis.__obsPage?.pet?.rawSettings?.catBreed }));
  check('first_state_event_received', opened, `${JSON.stringify(first)} errors=${errors.join(' | ')}`);

  // Two frames after the drawing settles.
  const settle = () => page.evaluate(() => new Promise((r) => setTimeout(() => requestAnimationFrame(() =>
    requestAnimationFrame(r)), 400)));
  await settle();
  const before = await page.screenshot({ omitBackground: true });
  keep('obs-before.png', before);
  const b = await measure(analyser, before);
  check('cat_drawn_on_clear_stage', b.opaque > 800 && b.corner[3] === 0,
        `opaque pixels=${b.opaque} corner=${b.corner}`);

  const applied = await page.evaluate(() => globalThis.__obsPage.applied);
  const tool = await callTool('update_settings', { catBreed: catAfter });
  const toolOk = tool.status === 200 && tool.body?.result && tool.body.result.isError !== true;
  check('update_settings_through_agent_server', toolOk, JSON.stringify(tool));

  const changed = await page.waitForFunction(([cat, n]) => document.documentElement.dataset.obsCat === cat &&
      globalThis.__obsPage.applied > n, [catAfter, applied], { timeout: 15000 }).then(() => true, () => false);
  const now = await page.evaluate(() => ({ cat: document.documentElement.dataset.obsCat,
    state: globalThis.__obsPage.streamState }));
  check('live_settings_change_heard_on_stream', changed && now.state === 'open', JSON.stringify(now));

  await settle();
  const after = await page.screenshot({ omitBackground: true });
  keep('obs-after.png', after);
  const a = await measure(analyser, after, before);
  check('overlay_redrawn_after_change', a.opaque > 800 && a.differ > 400,
        `opaque=${a.opaque} differing pixels=${a.differ}`);

  // What the page's own stream carries from here on, heard beside the page's handlers.
  await page.evaluate(() => {
    const seen = { input: [], pet: [] };
    globalThis.__seen = seen;
    const s = globalThis.__obsPage.stream;
    s.addEventListener('input', (e) => seen.input.push(JSON.parse(e.data)));
    s.addEventListener('petInteraction', (e) => seen.pet.push(JSON.parse(e.data)));
  });
  const seen = () => page.evaluate(() => globalThis.__seen);
  const waitSeen = (fn, arg) => page.waitForFunction(fn, arg, { timeout: 10000 }).then(() => true, () => false);

  execFileSync('xdotool', ['key', '--delay', '60', 'a', 'b']);
  // Blind (no accessibility bus): two key presses that do not say which keys.
  const typed = guardBlind
    ? await waitSeen(() => { const d = globalThis.__seen.input.filter((e) => e.kind === 'keyDown');
      return d.length === 2 && d.every((e) => !('vk' in e) && !('scan' in e)); })
    : await waitSeen(() => globalThis.__seen.input.filter((e) => e.kind === 'keyDown').map((e) => e.vk)
      .join(',') === '65,66');
  check('typed_keys_reach_stream_as_input', typed,
        `${guardBlind ? 'guard blind' : 'guard seeing'} ${JSON.stringify((await seen()).input.slice(0, 6))}`);

  execFileSync('xdotool', ['key', 'alt+shift+1']);
  const hotkey = await waitSeen(() => globalThis.__seen.pet.some((p) => p.source === 'hotkey' && p.kind === 'emotion'));
  check('emotion_hotkey_reaches_stream', hotkey, JSON.stringify((await seen()).pet));

  const fifo = fs.openSync(probeFifo, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK);
  fs.writeSync(fifo, `main\te2e-ping\t${JSON.stringify({ do: 'invoke', id: 'obs-emotion', cmd: 'trigger_pet_emotion',
    args: { emotion: 'sleep' } })}\n`);
  fs.closeSync(fifo);
  const menu = await waitSeen(() => globalThis.__seen.pet.some((p) => p.source === 'menu' && p.emotion === 'sleep'));
  check('menu_emotion_reaches_stream', menu, JSON.stringify((await seen()).pet));

  // An accessory put on in the program reaches the stream's wardrobe and is drawn on the cat.
  const wear = fs.openSync(probeFifo, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK);
  fs.writeSync(wear, `main\te2e-ping\t${JSON.stringify({ do: 'invoke', id: 'obs-wear', cmd: 'import_wardrobe_accessory',
    args: { payload: { slot: 'headTop', accessoryId: 'straw-hat', name: '夏日海风草帽', color: '#e9c87b', accent: '#d9483b', dimensions: ['3d', '2d'] }, equip: true } })}\n`);
  fs.closeSync(wear);
  const worn = await page.waitForFunction(() => globalThis.__obsPage.pet.engine?.worn?.headTop === 'straw-hat', null, { timeout: 10000 })
    .then(() => true, () => false);
  await settle();
  const dressed = await page.screenshot({ omitBackground: true });
  keep('obs-dressed.png', dressed);
  const w = await measure(analyser, dressed, after);
  check('overlay_draws_the_worn_accessory', worn && w.differ > 150, `worn=${worn} differing pixels=${w.differ}`);

  // A coding agent's event through the agent server reaches the browser source as a bubble, its
  // text shown as given: markup stays text.
  const said = '<b>Fix</b> <img src=x onerror="window.__owned=1"> & tests';
  const posted = await fetch(`http://127.0.0.1:${agentPort}/agent/event`, {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ kind: 'status', status: 'working', source: 'Claude', session: 'obs-1', text: said }),
  }).then((r) => r.status, (e) => String(e));
  const bubble = await page.waitForFunction((text) => {
    const stack = document.getElementById('agent-bubble-stack');
    return stack && !stack.hidden && stack.textContent.includes(text) ? stack.innerHTML : null;
  }, said, { timeout: 10000 }).then((h) => h.jsonValue(), () => null);
  await settle();
  keep('obs-agent-bubble.png', await page.screenshot({ omitBackground: true }));
  const injected = await page.evaluate(() => ({ owned: window.__owned === 1,
    elements: document.querySelectorAll('#agent-bubble-stack b, #agent-bubble-stack img').length }));
  check('overlay_shows_an_agent_event_as_a_bubble_with_its_text_as_text',
    posted === 200 && bubble && !injected.owned && injected.elements === 0,
    `post=${posted} bubble=${bubble} injected=${JSON.stringify(injected)}`);

  // The query's Santa hat, in a second browser source.
  const hatPage = await context.newPage();
  hatPage.on('pageerror', (e) => errors.push(`pageerror ${e.message}`));
  const hatUrl = new URL(url);
  hatUrl.searchParams.set('hat', 'santa');
  await hatPage.goto(hatUrl.href, { waitUntil: 'load' });
  const hatOn = await hatPage.waitForFunction(() => globalThis.__obsPage?.streamState === 'open' &&
      globalThis.__obsPage.pet.engine?.specialWear?.knittedHat === true, null, { timeout: 20000 }).then(() => true, () => false);
  const hatPixels = await hatPage.evaluate(() => {
    const e = globalThis.__obsPage.pet.engine; const c = e.canvas; const g = c.getContext('2d');
    e.stop();
    e.setSantaHatVisible(false); e.render(5000); const a = g.getImageData(0, 0, c.width, c.height).data;
    e.setSantaHatVisible(true); e.render(5000); const b = g.getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < a.length; i += 4) if (Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]) + Math.abs(a[i + 3] - b[i + 3]) > 24) n += 1;
    e.start();
    return n;
  });
  check('overlay_hat_santa_draws', hatOn && hatPixels > 150, `hat on=${hatOn} pixels=${hatPixels}`);
  await hatPage.close();

  // Source mode with mode=3d, in a browser with WebGL 2 (on the processor): the overlay server
  // serves the 3D chunks, its policy lets the models' geometry decoder compile, and the 3D cat is
  // drawn on the clear stage.
  const gl = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'] });
  try {
    const page3d = await (await gl.newContext({ viewport: { width: 640, height: 360 } })).newPage();
    const said = []; const failed = [];
    page3d.on('console', (m) => said.push(m.text()));
    page3d.on('pageerror', (e) => failed.push(e.message));
    const url3d = new URL(url);
    for (const [k, v] of [['mode', '3d'], ['collar', 'red'], ['nametag', ' Biscuit  Cat '], ['tagmat', 'crimson']]) url3d.searchParams.set(k, v);
    await page3d.goto(url3d.href, { waitUntil: 'load' });
    const shown = await page3d.waitForFunction(() => {
      const p = globalThis.__obsPage; const e = p?.pet.renderers?.engine3d;
      return p?.streamState === 'open' && p.pet.renderers.active === '3d' && e.getDebugState3D().frames > 2 && e.meshopt !== 'pending';
    }, null, { timeout: 30000 }).then(() => true, () => false);
    const st = await page3d.evaluate(() => globalThis.__obsPage.pet.renderers.engine3d?.getDebugState3D() ?? null);
    const tag = await page3d.evaluate(() => { const t = globalThis.__obsPage.pet.renderers.engine3d?.nameTag; return t && [t.enabled, t.name, t.material, t.strap]; });
    await page3d.evaluate(() => new Promise((r) => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(r)), 400)));
    const shot3d = await page3d.screenshot({ omitBackground: true });
    keep('obs-3d.png', shot3d);
    const m3 = await measure(analyser, shot3d);
    const refused = said.filter((l) => /Refused|Content Security Policy|falling back to 2D/.test(l));
    check('source_mode_3d_draws_the_3d_cat', shown && st?.api === 'webgl2' && st.meshopt === 'ready' && m3.opaque > 800 &&
          m3.corner[3] === 0 && !refused.length && !failed.length,
          `shown=${shown} state=${JSON.stringify(st)} opaque=${m3.opaque} corner=${m3.corner} refused=${refused.join(' | ')} errors=${failed.join(' | ')}`);
    // The query's collar and tag, worn in 3D.
    check('source_mode_3d_wears_the_query_tag', JSON.stringify(tag) === JSON.stringify([true, 'Biscuit', 'crimson', 'red']) &&
          st?.collar === true && st.nameTag === true, `tag=${JSON.stringify(tag)} state=${JSON.stringify(st)}`);
  } finally {
    await gl.close();
  }

  check('overlay_page_without_errors', errors.length === 0, errors.join(' | '));
} catch (e) {
  check('overlay_browser_run', false, e.stack || e);
} finally {
  await browser.close();
}
console.log(JSON.stringify({ cases }));
