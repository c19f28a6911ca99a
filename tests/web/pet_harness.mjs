// The pet page bundled from its sources for chromium, with the real injected bridge and a native
// side played inside the page: invokes are recorded in window.__sent and answered from a table of
// values (window.__replies) or of functions (window.__handlers, which may return a promise to
// answer later or throw to answer with an error). Events are played with window.__play.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { workerSourcePlugin } from '../../web/workerSource.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const web = path.resolve(here, '../../web');
const require = createRequire(path.join(web, 'package.json'));
const esbuild = require('esbuild');
const { chromium } = require('playwright-core');

const HARNESS = `<!doctype html><html><head><meta charset="utf-8"><style>html,body{margin:0;background:transparent}</style>
<script>
window.__PIMBREL_LABEL__ = 'main';
window.__sent = []; window.__replies = {}; window.__handlers = {};
const answer = async (m) => {
  let reply;
  try {
    let value;
    if (Object.hasOwn(window.__handlers, m.cmd)) value = await window.__handlers[m.cmd](m.args);
    else if (Object.hasOwn(window.__replies, m.cmd)) value = window.__replies[m.cmd];
    else throw new Error('command ' + m.cmd + ' not found');
    reply = { kind: 'reply', id: m.id, ok: true, value: value === undefined ? null : value };
  } catch (e) { reply = { kind: 'reply', id: m.id, ok: false, error: String(e && e.message || e) }; }
  setTimeout(() => window.__PIMBREL__.receive(reply), 0);
};
window.webkit = { messageHandlers: { pimbrel: { postMessage(text) {
  const m = JSON.parse(text); window.__sent.push(m);
  // What the engine had drawn when the page sent it.
  m.framesDrawn = globalThis.__petPage?.engine?.frames ?? null;
  if (m.kind === 'invoke') answer(m);
  if (m.kind === 'window') {
    const value = m.op === 'outerPosition' ? { x: 600, y: 500 } : m.op === 'scaleFactor' ? 1 : null;
    setTimeout(() => window.__PIMBREL__.receive({ kind: 'reply', id: m.id, ok: true, value }), 0);
  }
} } } };
// The native side's window resizes still under way: a test waits for them in real time before it
// runs the page's clock on (the window takes its new size whatever that clock says).
window.__resizing = 0;
const resizeViewport = window.__resizeViewport;
window.__resizeViewport = async (width, height) => {
  window.__resizing += 1;
  try { return await resizeViewport(width, height); } finally { window.__resizing -= 1; }
};
let nextEvent = 1;
window.__play = (event, payload) => window.__PIMBREL__.receive({ kind: 'event', event, id: nextEvent++, payload });
Object.assign(window.__replies, JSON.parse(decodeURIComponent(location.hash.slice(1) || '%7B%7D')));
</script>
<script src="bridge.js"></script></head><body><script type="module" src="pet.js"></script></body></html>`;

const ENTRY = (webDir) => `
import { bootPetPage } from ${JSON.stringify(path.join(webDir, 'src/pet/boot.js'))};
import { petParts } from ${JSON.stringify(path.join(webDir, 'src/pages/petParts.js'))};
import { setTranslator, textsChanged } from ${JSON.stringify(path.join(webDir, 'src/cat/petLocale.js'))};
import { locales, t, setLocale } from ${JSON.stringify(path.join(webDir, 'src/runtime/i18n.js'))};
setTranslator(t);
locales.onChanged(textsChanged);
window.__setLocale = setLocale;
bootPetPage(petParts);
`;

export const SETTINGS = { scale: 1, catBreed: 'ragdoll', keyboardLayout: '65', keyboardOrientation: 'viewer', language: 'en-US',
  soundEnabled: true, typingSoundEnabled: false, soundMuted: false, soundVolume: 1, showKeyBubbles: false, tailKeyMode: 'off',
  treatFlavor: 'tuna' };

export class PetHarness {
  // args: extra chromium switches (the 3D suites pass GPU_3D_ARGS); media: also serve the built
  // media files the 3D characters load (generated here by the page build's own generators);
  // cafeSounds: serve the cat cafe's sounds (its own generator's files).
  async start({ args = [], media = false, cafeSounds = false } = {}) {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pet-bubbles-'));
    fs.writeFileSync(path.join(this.dir, 'index.html'), HARNESS);
    fs.writeFileSync(path.join(this.dir, 'entry.js'), ENTRY(web));
    await esbuild.build({ entryPoints: [path.join(this.dir, 'entry.js')], bundle: true, format: 'esm', outfile: path.join(this.dir, 'pet.js'),
      logLevel: 'error',
    plugins: [workerSourcePlugin()] });
    await esbuild.build({ entryPoints: [path.join(web, 'src/bridge/bridge.js')], bundle: true, format: 'iife',
      outfile: path.join(this.dir, 'bridge.js'), logLevel: 'error' });
    if (media) {
      const { renderRarov } = await import(path.join(web, 'render-rarov.mjs'));
      await renderRarov(this.dir);
      const { renderHandover } = await import(path.join(web, 'render-handover.mjs'));
      await renderHandover(this.dir, { cacheDir: path.join(os.tmpdir(), 'pimbrel-handover-cache') });
    }
    if (cafeSounds) (await import(path.join(web, 'render-cafe.mjs'))).renderCafe(this.dir);
    const dir = this.dir;
    const TYPES = { '.js': 'text/javascript', '.png': 'image/png', '.json': 'application/json', '.wav': 'audio/wav', '.glb': 'model/gltf-binary', '.webp': 'image/webp' };
    this.server = http.createServer((req, res) => {
      const file = path.join(dir, decodeURIComponent(new URL(req.url, 'http://x').pathname));
      if (!file.startsWith(dir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) { res.writeHead(404); res.end(); return; }
      res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'text/html' });
      res.end(fs.readFileSync(file));
    });
    await new Promise((ok) => this.server.listen(0, '127.0.0.1', ok));
    this.base = `http://127.0.0.1:${this.server.address().port}/index.html`;
    this.browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args });
    return this;
  }

  async stop() {
    await this.browser?.close();
    this.server?.close();
    if (this.dir) fs.rmSync(this.dir, { recursive: true, force: true });
  }

  // A booted pet page. `replies` are added to the native table; `storage` is put into local
  // storage before the page loads; with `clock` the page runs on playwright's fake clock.
  async open({ settings = {}, replies = {}, storage = { tovuna_onboard_v1: 'done' }, clock = false, viewport = { width: 420, height: 440 } } = {}) {
    const page = await this.browser.newPage({ viewport });
    const errors = []; const logs = [];
    page.on('pageerror', (e) => errors.push(e.message));
    page.on('console', (m) => logs.push(m.text()));
    if (clock) await page.clock.install({ time: new Date('2025-03-04T10:00:00') });
    await page.addInitScript((items) => { for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v); }, storage);
    const seed = { get_settings: { ...SETTINGS, ...settings }, get_cats: [], get_app_version: '0.6.3', get_resolved_locale: 'en-US',
      set_headroom_banner_open: null, set_treat_active: null, trim_idle_memory: null, ...replies };
    // The page's native side grows the window as a grant says.
    await page.exposeFunction('__resizeViewport', (width, height) => page.setViewportSize({ width, height }));
    await page.goto(`${this.base}#${encodeURIComponent(JSON.stringify(seed))}`);
    // Paused: time moves only when a test runs the clock. The fake clock runs in real time until
    // then, so on a loaded machine the page's load may already have taken it past 10:00:01; pause
    // a second ahead of wherever it stands.
    if (clock) {
      // A very slow step may still pass that second before the pause lands: then aim again.
      for (let tries = 0; ; tries += 1) {
        const at = await page.evaluate(() => Date.now());
        try {
          await page.clock.pauseAt(new Date(Math.max(at + 1000 * 2 ** tries, Date.parse('2025-03-04T10:00:01'))));
          break;
        } catch (e) {
          if (tries >= 4 || !/to the past/.test(String(e?.message))) throw e;
        }
      }
    }
    if (clock) await page.clock.runFor(300);
    await page.waitForFunction(() => globalThis.__petPage?.booted === true && globalThis.__petPage.engine);
    const api = {
      page, errors, logs,
      play: (event, payload) => page.evaluate(([e, p]) => window.__play(e, p), [event, payload]),
      invokes: (cmd) => page.evaluate((c) => window.__sent.filter((m) => m.kind === 'invoke' && (!c || m.cmd === c)).map((m) => m.args), cmd),
      groups: () => page.evaluate(() => [...document.querySelectorAll('#agent-bubble-stack .agent-bubble:not(.leaving)')]
        .map((el) => ({ text: el.querySelector('.agent-bubble-text').textContent, meta: el.querySelector('.agent-bubble-meta').textContent,
          tone: el.dataset.tone, count: Number(el.dataset.count) }))),
      cssVar: (name) => page.evaluate((n) => document.documentElement.style.getPropertyValue(n), name),
      run: async (ms) => { if (clock) await page.clock.runFor(ms); else await page.waitForTimeout(ms); },
      close: () => page.close(),
    };
    return api;
  }
}

// Where the page shows pond water (opaque pixels far bluer than red) in a screenshot of the
// window: the box round them ({left, top, right, bottom}, px, or null), how many lie on the
// window's outermost two rows and columns (left, right, bottom: a pond cut by the window's edge),
// and their share of the window's lower fifth.
export async function pondPixels(page) {
  const png = await page.screenshot({ omitBackground: true });
  return page.evaluate(async (b64) => {
    const img = new Image(); img.src = `data:image/png;base64,${b64}`; await img.decode();
    const c = document.createElement('canvas'); c.width = img.width; c.height = img.height;
    const ctx = c.getContext('2d'); ctx.drawImage(img, 0, 0);
    const { width: w, height: h } = c; const d = ctx.getImageData(0, 0, w, h).data;
    const y0 = Math.round(h * 0.8);
    let box = null; let low = 0; const edges = { left: 0, right: 0, bottom: 0 };
    for (let y = 0; y < h; y += 1) {
      for (let x = 0; x < w; x += 1) {
        const i = (y * w + x) * 4;
        if (!(d[i + 3] > 200 && d[i + 2] > d[i] + 60 && d[i + 2] > 120)) continue;
        box = box ? { left: Math.min(box.left, x), top: Math.min(box.top, y), right: Math.max(box.right, x), bottom: Math.max(box.bottom, y) }
          : { left: x, top: y, right: x, bottom: y };
        if (y >= y0) low += 1;
        if (x < 2) edges.left += 1;
        if (x >= w - 2) edges.right += 1;
        if (y >= h - 2) edges.bottom += 1;
      }
    }
    return { width: w, height: h, box, edges, lowShare: low / (w * (h - y0)) };
  }, png.toString('base64'));
}
