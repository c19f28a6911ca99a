// The pages as the program serves them: chromium against the page server (tests/web/page_server.cpp),
// the program's own asset provider and command dispatcher over a hot-update root on 127.0.0.1.
// A signed interface bundle staged there and applied through the page's own bridge serves its
// marker after a reload, and after the reset the built-in page again; a downloaded plugin that
// shadows a built-in file is served from its folder until the page reports it faulted, and then
// the embedded file comes back.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { NativeStub, assertEqual, runUntil } from './lib.mjs';

const FORWARDED = /^(hot_update_|plugin_)/;

async function startServer(env) {
  const exe = path.resolve(env.dist, '..', 'tests', 'pimbrel_page_server');
  if (!fs.existsSync(exe)) throw new Error(`no page server at ${exe} (build the tests)`);
  const root = fs.mkdtempSync(path.join(env.work, 'served-'));
  const child = spawn(exe, [path.join(root, 'hot-update')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`page server ended with ${code}`)));
  });
  const origin = `http://127.0.0.1:${line.split(' ')[1]}`;
  const post = async (route, body) => {
    const r = await fetch(origin + route, { method: 'POST', body: typeof body === 'string' ? body : JSON.stringify(body) });
    return r.json();
  };
  return { origin, post, stop: () => child.stdin.end() };
}

// A page from the server, its bridge answered by the server's dispatcher for the update and
// plugin commands (the rest are refused, as by a program without them).
async function openServed(env, server, url) {
  const context = await env.browser.newContext();
  const page = await context.newPage();
  const stub = new NativeStub('main');
  stub.commands = {
    get: (cmd) => FORWARDED.test(cmd) && (async (args) => {
      const r = await server.post('/invoke', { cmd, args: args ?? {} });
      if (!r.ok) throw new Error(r.error);
      return r.value;
    }),
  };
  await stub.attach(page, fs.readFileSync(path.join(env.dist, '__pimbrel', 'bridge.js'), 'utf8'));
  await page.goto(server.origin + url);
  const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__PIMBREL__.invoke(c, a).then(
    (value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) })), [cmd, args]);
  return { page, invoke, close: () => context.close() };
}

export function register(runner, env) {
  runner.test('served pages: an applied bundle after a reload, the built-in page after the reset', async () => {
    const server = await startServer(env);
    let h = null;
    try {
      const builtInTitle = /<title>([^<]*)<\/title>/.exec(fs.readFileSync(path.join(env.dist, 'index.html'), 'utf8'))[1];
      h = await openServed(env, server, '/index.html');
      const shown = () => h.page.evaluate(() => ({
        title: document.title, marker: document.querySelector('#bundle-marker')?.textContent ?? null }));
      assertEqual(await shown(), { title: builtInTitle, marker: null }, 'the first page');
      const staged = await server.post('/stage?v=0.6.3-hot.2', '<title>v2</title><p id="bundle-marker">bundle v2</p>');
      assertEqual(staged, { ok: true, value: '0.6.3-hot.2' }, 'staging');
      assertEqual((await h.page.reload(), await shown()), { title: builtInTitle, marker: null }, 'staged is not served');
      const applied = await h.invoke('hot_update_apply_now');
      assertEqual([applied.ok, applied.value?.activeWebVersion], [true, '0.6.3-hot.2'], `apply ${JSON.stringify(applied)}`);
      await h.page.reload();
      await runUntil(async () => (await shown()).marker === 'bundle v2', { what: "bundle v2's marker" });
      const reset = await h.invoke('hot_update_reset_builtin');
      assertEqual([reset.ok, reset.value?.activeWebVersion ?? null], [true, null], `reset ${JSON.stringify(reset)}`);
      await h.page.reload();
      await runUntil(async () => (await shown()).title === builtInTitle, { what: 'the built-in page' });
      assertEqual((await shown()).marker, null, 'no marker after the reset');
    } finally {
      await h?.close();
      server.stop();
    }
  });

  runner.test('served pages: a faulted plugin path falls back to the embedded file', async () => {
    const server = await startServer(env);
    let h = null;
    try {
      const file = '/plugins/paper-pdf-workshop/pdf.min.mjs';
      const embedded = fs.readFileSync(path.join(env.dist, file));
      const installed = await server.post('/plugin?id=paper-pdf-workshop&v=1.0.0&file=pdf.min.mjs', 'export const from = "its folder";');
      assertEqual(installed.ok, true, `install ${JSON.stringify(installed)}`);
      h = await openServed(env, server, '/index.html');
      const fetched = () => h.page.evaluate((p) => fetch(p, { cache: 'no-store' }).then((r) => r.text()), file);
      assertEqual(await fetched(), 'export const from = "its folder";', 'from the plugin folder');
      const faulted = await h.invoke('plugin_report_fault', { pluginId: 'paper-pdf-workshop', reason: 'drew nothing' });
      assertEqual(faulted.ok, true, `fault ${JSON.stringify(faulted)}`);
      const back = await fetched();
      assertEqual([back.length, back === embedded.toString('utf8')], [embedded.toString('utf8').length, true], 'the embedded file');
    } finally {
      await h?.close();
      server.stop();
    }
  });
}
