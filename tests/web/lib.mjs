// What the page tests share: the built pages served on 127.0.0.1, a recorded native side that
// answers the pages' bridge messages, and a small runner that prints one line per test.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

export const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '..', '..');
export const webDir = path.join(repo, 'web');
// The page tests use the web package's own tools (playwright-core, esbuild).
export const webRequire = createRequire(path.join(webDir, 'package.json'));

// The policies the desktop shell gives its responses, read from the shell's own table so a page
// runs here under the policy it gets there (an inline script or a WebAssembly compile fails here
// as it would there). The scheme's origin is this server's own, which 'self' already names.
function readShellPolicies() {
  const source = fs.readFileSync(path.join(repo, 'src', 'platform', 'linux', 'webkit_scheme.cpp'), 'utf8');
  // The text of the string literal (maybe split over lines) that follows `marker`.
  const literal = (marker) => {
    const start = source.indexOf(marker);
    const end = source.indexOf('";\n', start);
    if (start < 0 || end < 0) throw new Error(`webkit_scheme.cpp: no ${marker}`);
    return [...source.slice(start, end + 1).matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]).join('');
  };
  const template = literal('constexpr std::string_view policy_template =');
  const policy = (wasm) => template.replaceAll(' {self}', '').replaceAll(' {connect}', '')
    .replaceAll('{script}', wasm ? " 'wasm-unsafe-eval'" : '');
  const rows = [...source.matchAll(/\{\.path = "([^"]+)", \.plaza = (true|false), \.wasm = (true|false)\}/g)];
  if (!rows.length) throw new Error('webkit_scheme.cpp: no page_rules rows');
  const byPath = new Map(rows.map((m) => [m[1], policy(m[3] === 'true')]));
  // The skill window's page has a policy of its own.
  const skillPage = /constexpr std::string_view skill_host_page = "([^"]+)";/.exec(source);
  if (!skillPage) throw new Error('webkit_scheme.cpp: no skill_host_page');
  byPath.set(skillPage[1], literal('constexpr std::string_view skill_host_policy_template =').replaceAll(' {self}', ''));
  return { base: policy(false), byPath };
}

export const SHELL_POLICIES = readShellPolicies();
// WebGL 2 on the processor for the suites that draw the 3D cat (the other suites keep chromium's
// default, so their pixels do not move).
export const GPU_3D_ARGS = Object.freeze(['--use-angle=swiftshader', '--enable-unsafe-swiftshader']);
export const PAGE_POLICY = SHELL_POLICIES.base;

// The policy a response for `rel` (a path below the root, no leading "/") carries, or null.
export function policyFor(rel, type) {
  return SHELL_POLICIES.byPath.get(rel) ?? (type.startsWith('text/html') ? PAGE_POLICY : null);
}

const MIME = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.json': 'application/json', '.webp': 'image/webp', '.png': 'image/png',
  '.mp3': 'audio/mpeg', '.wasm': 'application/wasm', '.glb': 'model/gltf-binary',
};

// Serves each mount (url prefix -> folder) from 127.0.0.1 on a free port.
export async function serve(mounts) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let rel = decodeURIComponent(url.pathname);
    if (rel === '/') rel = '/index.html';
    // The browser asks for an icon of its own accord; the pages name none.
    if (rel === '/favicon.ico') {
      res.writeHead(204);
      res.end();
      return;
    }
    const mount = Object.keys(mounts).filter((m) => rel.startsWith(m)).sort((a, b) => b.length - a.length)[0];
    const root = mount !== undefined ? mounts[mount] : null;
    const file = root ? path.resolve(root, '.' + rel.slice(mount.length - 1)) : null;
    if (!file || !file.startsWith(path.resolve(root) + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('Not Found');
      return;
    }
    const type = MIME[path.extname(file)] ?? 'application/octet-stream';
    const headers = { 'content-type': type, 'cache-control': 'no-store' };
    const policy = policyFor(rel.replace(/^\/+/, ''), type);
    if (policy) headers['content-security-policy'] = policy;
    res.writeHead(200, headers);
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, close: () => new Promise((resolve) => server.close(resolve)) };
}

// Plays the native side of one window: records every message the page posts, answers invokes
// from `commands` (name -> function(args) returning a value, a Buffer for a bytes reply, or
// throwing for an error reply), keeps the window's subscriptions as the native bridge does and
// delivers events only to subscribed pages. With hold() replies wait until release().
export class NativeStub {
  constructor(label, commands = {}) {
    this.label = label;
    this.commands = new Map(Object.entries(commands));
    this.posted = [];
    this.foreign = [];
    this.listening = new Set();
    this.heldCalls = null;
    this.nextEventId = 0;
    this.page = null;
    this.rect = { x: 100, y: 200, width: 420, height: 440 };
    this.scale = 1;
    // Window operations the shell refuses (their names), as a window manager may.
    this.refusedWindowOps = new Set();
  }

  // Must run before the page's first navigation.
  async attach(page, bridgeSource) {
    this.page = page;
    // The recording binding reaches every frame; what a frame posts through it is kept apart
    // (`foreign`), never answered: in the shell a frame has no channel at all.
    await page.exposeBinding('__pimbrelStubPost', (source, text) => {
      if (source.frame !== page.mainFrame()) this.foreign.push(String(text));
      else return this.onPost(text);
      return undefined;
    });
    // The shell gives the top document alone its label, channel and bridge; a frame gets none.
    // The skill window is sealed there: no window.webkit in the page's world, only the relay event
    // that the channel's own world forwards.
    await page.addInitScript(
      ({ label, relay }) => {
        if (window !== window.top) return;
        window.__PIMBREL_LABEL__ = label;
        const post = window.__pimbrelStubPost;
        if (relay) {
          window.__PIMBREL_RELAY__ = relay;
          document.addEventListener(relay, (e) => { if (typeof e.detail === 'string') post(e.detail); });
        } else {
          window.webkit = { messageHandlers: { pimbrel: { postMessage: (text) => post(String(text)) } } };
        }
      },
      { label: this.label, relay: this.label === 'skill-host' ? 'pimbrel-post' : null },
    );
    await page.addInitScript({ content: `if (window === window.top) {\n${bridgeSource}\n}` });
    return this;
  }

  on(command, fn) {
    this.commands.set(command, fn);
    return this;
  }

  sent(kind, predicate = () => true) {
    return this.posted.filter((m) => m.kind === kind && predicate(m));
  }

  hold() {
    this.heldCalls = [];
  }

  // Answers the held calls in the order given by `order` (indexes into the held list), then
  // answers new calls at once again.
  async release(order) {
    const held = this.heldCalls ?? [];
    this.heldCalls = null;
    for (const i of order ?? held.map((_, i) => i)) await this.answer(held[i]);
  }

  async onPost(text) {
    const m = JSON.parse(text);
    this.posted.push(m);
    switch (m.kind) {
      case 'invoke':
        if (this.heldCalls) this.heldCalls.push(m);
        else await this.answer(m);
        break;
      case 'listen':
        this.listening.add(m.event);
        break;
      case 'unlisten':
        this.listening.delete(m.event);
        break;
      case 'emit':
        if (m.target === null || m.target === this.label) await this.event(m.event, m.payload);
        break;
      case 'window':
        await this.answerWindow(m);
        break;
      default:
        break;
    }
  }

  async answer(m) {
    const fn = this.commands.get(m.cmd);
    if (!fn) return this.reply({ kind: 'reply', id: m.id, ok: false, error: `command ${m.cmd} not found` });
    try {
      const value = await fn(m.args);
      if (Buffer.isBuffer(value)) return this.reply({ kind: 'reply', id: m.id, ok: true, bytes: value.toString('base64') });
      return this.reply({ kind: 'reply', id: m.id, ok: true, value: value ?? null });
    } catch (e) {
      return this.reply({ kind: 'reply', id: m.id, ok: false, error: e instanceof Error ? e.message : String(e) });
    }
  }

  async answerWindow(m) {
    const ok = (value = null) => this.reply({ kind: 'reply', id: m.id, ok: true, value });
    const a = m.args ?? {};
    if (this.refusedWindowOps.has(m.op)) return this.reply({ kind: 'reply', id: m.id, ok: false, error: `window.${m.op}: refused` });
    switch (m.op) {
      case 'outerPosition': case 'innerPosition': return ok({ x: this.rect.x, y: this.rect.y });
      case 'outerSize': case 'innerSize': return ok({ width: this.rect.width, height: this.rect.height });
      case 'scaleFactor': return ok(this.scale);
      case 'label': return ok(this.label);
      case 'setPosition': Object.assign(this.rect, { x: a.x, y: a.y }); return ok();
      case 'setSize': Object.assign(this.rect, { width: a.width, height: a.height }); return ok();
      case 'show': case 'hide': case 'close': case 'setAlwaysOnTop': case 'setIgnoreCursorEvents': case 'startDragging':
      case 'startResizeDragging':
        return ok();
      default:
        return this.reply({ kind: 'reply', id: m.id, ok: false, error: `window.${m.op}: unknown operation` });
    }
  }

  async reply(message) {
    await this.page.evaluate((text) => window.__PIMBREL__.receive(text), JSON.stringify(message));
  }

  // Delivers a native event if the page listens for it; returns whether it was delivered.
  async event(event, payload) {
    if (!this.listening.has(event)) return false;
    const message = { kind: 'event', event, id: ++this.nextEventId, payload: payload ?? null };
    await this.page.evaluate((m) => window.__PIMBREL__.receive(m), message);
    return true;
  }
}

// Waits until fn() gives a truthy value (polled), or fails after timeoutMs.
export async function runUntil(fn, { timeoutMs = 5000, what = 'condition' } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

export function assertEqual(actual, expected, what = 'value') {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

export function assert(cond, message) {
  if (!cond) throw new Error(message);
}

// A tiny runner: named tests in order, one result line each, and a closing count.
export class Runner {
  constructor() {
    this.tests = [];
  }
  test(name, fn) {
    this.tests.push({ name, fn });
  }
  async run({ filter } = {}) {
    let passed = 0;
    let failed = 0;
    for (const { name, fn } of this.tests) {
      if (filter && !name.includes(filter)) continue;
      const started = Date.now();
      try {
        await fn();
        passed += 1;
        console.log(`ok - ${name} (${Date.now() - started} ms)`);
      } catch (e) {
        failed += 1;
        console.log(`not ok - ${name}\n    ${String(e && e.stack ? e.stack : e).split('\n').join('\n    ')}`);
      }
    }
    return { passed, failed };
  }
}

// A w x h RGB PNG whose pixel (x, y) is colour(x, y), encoded here so the tests need no picture
// files.
export function pngBytes(w, h, colour) {
  const crcTable = Array.from({ length: 256 }, (_, n) => { let c = n; for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1; return c >>> 0; });
  const crc = (buf) => { let c = 0xffffffff; for (const x of buf) c = crcTable[(c ^ x) & 255] ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const c = Buffer.alloc(4); c.writeUInt32BE(crc(td));
    return Buffer.concat([len, td, c]);
  };
  const ihdr = Buffer.alloc(13); ihdr.writeUInt32BE(w, 0); ihdr.writeUInt32BE(h, 4); ihdr[8] = 8; ihdr[9] = 2;
  const rows = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) rows.set(colour(x, y), y * (w * 3 + 1) + 1 + x * 3);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

// A small PNG of one colour, as a data URL.
export function solidPng(w, h, rgb) {
  return `data:image/png;base64,${pngBytes(w, h, () => rgb).toString('base64')}`;
}
