// The pet page's script heap in Debian's chromium: what stays alive after a full collection once
// the page has booted (and again asleep), and what the page allocates per second awake with no
// input, asleep and while typing 10 keys per second through zuno-input, by the function that
// allocates (the sampling heap profiler, counting objects the collector has already taken too).
// The live size is the floor a resting cat's heap cannot go under; the rate is what fills the heap
// between two collections, so the engine's heap sits above the live size by about the garbage of one
// collection cycle. The same page in WebKitGTK: bench/pet_page_desktop_cpu.py --pss-detail with
// --env JSC_logGC=1 prints each collection's heap before and after into the program's log.
// With --build, files the bundle does not hold (the typing sounds' samples under media/) come from
// the build's web-dist, as in the program; without it the page renders each sample itself.
// Usage: node bench/pet_page_heap.mjs [seconds per phase, default 20] [--top 12] [--build <build-dir>]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { workerSourcePlugin } from '../web/workerSource.mjs';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../web');
const require = createRequire(path.join(web, 'package.json'));
const esbuild = require('esbuild');
const { chromium } = require('playwright-core');
const argv = process.argv.slice(2);
const flag = (name) => { const i = argv.indexOf(name); return i < 0 ? null : argv.splice(i, 2)[1] ?? ''; };
const top = Number(flag('--top') ?? 12);
const build = flag('--build');
const seconds = Number(argv[0] ?? 20);

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pet-heap-'));
fs.writeFileSync(path.join(dir, 'entry.js'), `import { bootPetPage } from ${JSON.stringify(path.join(web, 'src/pet/boot.js'))};
bootPetPage();\n`);
await esbuild.build({ entryPoints: [path.join(dir, 'entry.js')], bundle: true, format: 'esm', outfile: path.join(dir, 'pet.js'),
  logLevel: 'error', plugins: [workerSourcePlugin()] });
fs.writeFileSync(path.join(dir, 'index.html'), '<!doctype html><body style="margin:0;background:transparent"><script type="module" src="pet.js"></script>');
const server = http.createServer((q, r) => {
  const at = path.normalize(new URL(q.url, 'http://x').pathname);
  const f = [dir, ...(build ? [path.resolve(build, 'web-dist')] : [])].map((root) => path.join(root, at))
    .find((c) => fs.existsSync(c) && !fs.statSync(c).isDirectory());
  if (!f) { r.writeHead(404); r.end(); return; }
  const type = f.endsWith('.js') ? 'text/javascript' : f.endsWith('.wav') ? 'audio/wav' : 'text/html';
  r.writeHead(200, { 'content-type': type }); r.end(fs.readFileSync(f));
}).listen(0, '127.0.0.1');
await new Promise((ok) => server.on('listening', ok));

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium' });
const page = await browser.newPage({ viewport: { width: 185, height: 194 } });
await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
await page.waitForFunction(() => globalThis.__petPage?.booted);
const cdp = await page.context().newCDPSession(page);
await cdp.send('HeapProfiler.enable');
const mib = (b) => (b / 1048576).toFixed(2);

async function live(label) {
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize, totalSize } = await cdp.send('Runtime.getHeapUsage');
  console.log(`${label}: ${mib(usedSize)} MiB alive after a full collection (heap ${mib(totalSize)} MiB)`);
}

// Self bytes per function over one phase, from the sampling profile's tree.
function byFunction(profile) {
  const sums = new Map();
  const walk = (node) => {
    const f = node.callFrame;
    const where = f.url ? `${f.functionName || '(anonymous)'} ${path.basename(f.url)}:${f.lineNumber + 1}` : (f.functionName || '(engine)');
    sums.set(where, (sums.get(where) ?? 0) + node.selfSize);
    for (const c of node.children) walk(c);
  };
  walk(profile.head);
  return [...sums.entries()].sort((a, b) => b[1] - a[1]);
}

async function allocations(label, during) {
  await cdp.send('HeapProfiler.startSampling', { samplingInterval: 4096, includeObjectsCollectedByMajorGC: true,
    includeObjectsCollectedByMinorGC: true });
  const start = Date.now();
  const frames0 = await page.evaluate(() => globalThis.__petPage.engine.getPacing().frames);
  await during();
  const { profile } = await cdp.send('HeapProfiler.stopSampling');
  const wall = (Date.now() - start) / 1000;
  const pacing = await page.evaluate(() => globalThis.__petPage.engine.getPacing());
  const rows = byFunction(profile);
  const total = rows.reduce((s, [, b]) => s + b, 0);
  const frames = pacing.frames - frames0;
  console.log(`\n${label}: ${(total / wall / 1024).toFixed(0)} KiB/s allocated, ${frames > 0 ? (total / frames / 1024).toFixed(1) : '-'} KiB a frame `
    + `(${(frames / wall).toFixed(1)} frames/s, tier ${pacing.tier})`);
  for (const [where, b] of rows.slice(0, top)) console.log(`  ${(b / wall / 1024).toFixed(1).padStart(8)} KiB/s  ${(100 * b / total).toFixed(1).padStart(5)} %  ${where}`);
}

const typeFor = (secs) => async () => {
  const end = Date.now() + secs * 1000; let i = 0;
  while (Date.now() < end) {
    const vk = 65 + (i++ % 26);
    await page.evaluate((v) => { globalThis.pimbrelDispatchInput({ kind: 'keyDown', vk: v, repeat: false });
      setTimeout(() => globalThis.pimbrelDispatchInput({ kind: 'keyUp', vk: v }), 60); }, vk);
    await page.waitForTimeout(100);
  }
};
const tier = () => page.evaluate(() => globalThis.__petPage.engine.getPacing().tier);
async function until(test, ms) { const end = Date.now() + ms; while (Date.now() < end && !(await test())) await page.waitForTimeout(250); }

await page.waitForTimeout(3000);
await live('booted');
await allocations('awake, no input', () => page.waitForTimeout(seconds * 1000));
await until(async () => (await tier()) === 'sleep', 60000);
await allocations('asleep', () => page.waitForTimeout(seconds * 1000));
await live('asleep');
await allocations('typing 10 keys/s', typeFor(seconds));
await browser.close(); server.close(); fs.rmSync(dir, { recursive: true, force: true });
