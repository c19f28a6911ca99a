// CPU of the pet page's renderer process in Debian's chromium: idle (the cat falls asleep, then the
// loop drops to its sleep tiers) and while typing 10 keys per second through zuno-input, for the bare
// cat and for one wearing three accessories; and the 2D frame time of both.
// Usage: node bench/pet_page_cpu.mjs [seconds per phase, default 60]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../web');
const require = createRequire(path.join(web, 'package.json'));
const esbuild = require('esbuild');
const { chromium } = require('playwright-core');
const seconds = Number(process.argv[2] ?? 60);

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pet-bench-'));
fs.writeFileSync(path.join(dir, 'entry.js'), `import { bootPetPage } from ${JSON.stringify(path.join(web, 'src/pet/boot.js'))};\nbootPetPage();\n`);
await esbuild.build({ entryPoints: [path.join(dir, 'entry.js')], bundle: true, format: 'esm', outfile: path.join(dir, 'pet.js'), logLevel: 'error' });
fs.writeFileSync(path.join(dir, 'index.html'), '<!doctype html><body style="margin:0;background:transparent"><script type="module" src="pet.js"></script>');
const server = http.createServer((q, r) => {
  const f = path.join(dir, new URL(q.url, 'http://x').pathname);
  if (!fs.existsSync(f) || fs.statSync(f).isDirectory()) { r.writeHead(404); r.end(); return; }
  r.writeHead(200, { 'content-type': f.endsWith('.js') ? 'text/javascript' : 'text/html' }); r.end(fs.readFileSync(f));
}).listen(0, '127.0.0.1');
await new Promise((ok) => server.on('listening', ok));

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium' });
const page = await browser.newPage({ viewport: { width: 185, height: 194 } });
await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
await page.waitForFunction(() => globalThis.__petPage?.booted);

const hz = Number(execFileSync('getconf', ['CLK_TCK']).toString()) || 100;
function renderers() {
  return fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try { const cmd = fs.readFileSync(`/proc/${p}/cmdline`, 'utf8'); return cmd.includes('--type=renderer') && cmd.includes('chromium'); } catch { return false; }
  });
}
const ticks = (pids) => pids.reduce((s, p) => { try { const f = fs.readFileSync(`/proc/${p}/stat`, 'utf8').split(') ')[1].split(' '); return s + Number(f[11]) + Number(f[12]); } catch { return s; } }, 0);
async function measure(label, during) {
  const pids = renderers(); const t0 = ticks(pids); const start = Date.now();
  await during();
  const cpu = (ticks(pids) - t0) / hz; const wall = (Date.now() - start) / 1000;
  const pacing = await page.evaluate(() => globalThis.__petPage.engine.getPacing());
  console.log(`${label}: ${(100 * cpu / wall).toFixed(2)} % of one core over ${wall.toFixed(0)} s (tier ${pacing.tier}, hibernating ${pacing.hibernating})`);
}
// Let the cat fall asleep first (28 s without input), as an idle desktop would.
await page.waitForTimeout(32000);
await measure('idle', () => page.waitForTimeout(seconds * 1000));
await measure('typing 10 keys/s', async () => {
  const end = Date.now() + seconds * 1000; let i = 0;
  while (Date.now() < end) {
    const vk = 65 + (i++ % 26);
    await page.evaluate((v) => { globalThis.pimbrelDispatchInput({ kind: 'keyDown', vk: v, repeat: false }); setTimeout(() => globalThis.pimbrelDispatchInput({ kind: 'keyUp', vk: v }), 60); }, vk);
    await page.waitForTimeout(100);
  }
});
// The same cat wearing a hat, glasses and a bow tie.
const frameTime = () => page.evaluate(() => {
  const e = globalThis.__petPage.engine; const n = 300; const t0 = performance.now();
  for (let i = 0; i < n; i++) e.render(t0 + i * 16);
  return (performance.now() - t0) / n;
});
await frameTime(); // warm-up: the first frames pay for compiling the drawing code
const bare = await frameTime();
await page.evaluate(() => globalThis.__petPage.engine.setWornAccessories({ headTop: 'witch-hat', face: 'round-glasses', neck: 'red-bowtie' }));
const dressed = await frameTime();
console.log(`2D frame: bare ${bare.toFixed(3)} ms, three accessories ${dressed.toFixed(3)} ms`);
await page.waitForTimeout(32000);
await measure('idle, three accessories', () => page.waitForTimeout(seconds * 1000));
await measure('typing 10 keys/s, three accessories', async () => {
  const end = Date.now() + seconds * 1000; let i = 0;
  while (Date.now() < end) {
    const vk = 65 + (i++ % 26);
    await page.evaluate((v) => { globalThis.pimbrelDispatchInput({ kind: 'keyDown', vk: v, repeat: false }); setTimeout(() => globalThis.pimbrelDispatchInput({ kind: 'keyUp', vk: v }), 60); }, vk);
    await page.waitForTimeout(100);
  }
});
await browser.close(); server.close(); fs.rmSync(dir, { recursive: true, force: true });
