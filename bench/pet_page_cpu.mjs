// CPU of the pet page's renderer process in Debian's chromium: idle (the cat falls asleep, then the
// loop drops to its sleep tiers) and while typing 10 keys per second through zuno-input, for the bare
// cat and for one wearing three accessories; and the 2D frame time of both. With --webkit, the same
// two cats in the real program's pet page (WebKitGTK) on a desktop of its own, through
// bench/pet_page_desktop_cpu.py: bare, then wearing the same three accessories from the start.
// With --render 3d the 3D cat instead (WebGL 2 on SwiftShader, so the GPU process's CPU is counted
// beside the renderer's): the time from choosing "3d" to the first 3D frame, then the desktop
// bench's 3D phases: idle (the cat knits from 10 s without input), typing, knitting at the 66 ms and
// 100 ms tiers, and with knitting off in the record asleep at 100 and 250 ms. --render both: both.
// Usage: node bench/pet_page_cpu.mjs [seconds per phase, default 60] [--webkit <build-dir>] [--no-chromium]
//        [--render 2d|3d|both]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { execFileSync, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { workerSourcePlugin } from '../web/workerSource.mjs';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../web');
const require = createRequire(path.join(web, 'package.json'));
const esbuild = require('esbuild');
const { chromium } = require('playwright-core');
const argv = process.argv.slice(2);
const flag = (name) => { const i = argv.indexOf(name); return i < 0 ? null : argv.splice(i, 2)[1] ?? ''; };
const webkitBuild = flag('--webkit');
const noChromium = argv.includes('--no-chromium') ? (argv.splice(argv.indexOf('--no-chromium'), 1), true) : false;
const render = flag('--render') ?? '2d';
const seconds = Number(argv[0] ?? 60);
const WORN = { headTop: 'witch-hat', face: 'round-glasses', neck: 'red-bowtie', headset: false };

// The WebKitGTK half: the real program, bare and dressed, one after the other on fresh profiles.
function webkitHalf() {
  const bench = path.join(path.dirname(fileURLToPath(import.meta.url)), 'pet_page_desktop_cpu.py');
  for (const [label, extra] of [['bare cat', []], ['three accessories', ['--wear', JSON.stringify(WORN)]]]) {
    console.log(`\nWebKitGTK, ${label}:`);
    const r = spawnSync('python3', [bench, webkitBuild, '--seconds', String(seconds), ...extra], { stdio: 'inherit' });
    if (r.status !== 0) { console.log(`the desktop bench failed (${r.status ?? r.signal})`); process.exitCode = 1; }
  }
}
if (noChromium) {
  if (webkitBuild) webkitHalf();
  process.exit();
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pet-bench-'));
fs.writeFileSync(path.join(dir, 'entry.js'), `import { bootPetPage } from ${JSON.stringify(path.join(web, 'src/pet/boot.js'))};
import { CustomParts2D } from ${JSON.stringify(path.join(web, 'src/pet/customParts2D.js'))};
globalThis.__benchParts = CustomParts2D;
bootPetPage();\n`);
await esbuild.build({ entryPoints: [path.join(dir, 'entry.js')], bundle: true, format: 'esm', outfile: path.join(dir, 'pet.js'), logLevel: 'error',
    plugins: [workerSourcePlugin()] });
fs.writeFileSync(path.join(dir, 'index.html'), '<!doctype html><body style="margin:0;background:transparent"><script type="module" src="pet.js"></script>');
const server = http.createServer((q, r) => {
  const f = path.join(dir, new URL(q.url, 'http://x').pathname);
  if (!fs.existsSync(f) || fs.statSync(f).isDirectory()) { r.writeHead(404); r.end(); return; }
  r.writeHead(200, { 'content-type': f.endsWith('.js') ? 'text/javascript' : 'text/html' }); r.end(fs.readFileSync(f));
}).listen(0, '127.0.0.1');
await new Promise((ok) => server.on('listening', ok));

const want2d = render !== '3d'; const want3d = render !== '2d';
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium',
  args: want3d ? ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'] : [] });
const page = await browser.newPage({ viewport: { width: 185, height: 194 } });
await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
await page.waitForFunction(() => globalThis.__petPage?.booted);
// Which of this browser's processes a phase counts: the renderers, and for the 3D cat the GPU process too.
let counted = ['--type=renderer'];

const hz = Number(execFileSync('getconf', ['CLK_TCK']).toString()) || 100;
// This browser's renderer processes only: the descendants of its own browser process (other
// chromium instances on the machine are not ours), read by pid at the start and at the end of a
// phase. A renderer that appears during the phase counts from zero; one that ends during it
// cannot be read any more and drops out of both readings, so a phase never reads below zero.
function parentOf(pid) {
  try { return Number(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[1]); } catch { return 0; }
}
// Playwright starts the browser as a child of this process.
const browserPids = new Set(fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p) && parentOf(p) === process.pid).map(Number));
function renderers() {
  const out = [];
  for (const p of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    let cmd = '';
    try { cmd = fs.readFileSync(`/proc/${p}/cmdline`, 'utf8'); } catch { continue; }
    if (!counted.some((t) => cmd.includes(t))) continue;
    for (let q = Number(p), hops = 0; q > 1 && hops < 8; q = parentOf(q), hops += 1) if (browserPids.has(q)) { out.push(p); break; }
  }
  return out;
}
const ticksOf = (pid) => { try { const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' '); return Number(f[11]) + Number(f[12]); } catch { return null; } };
function reading() { return new Map(renderers().map((p) => [p, ticksOf(p)]).filter(([, v]) => v !== null)); }
function spent(before, after) {
  let sum = 0;
  for (const [p, v] of after) sum += v - (before.get(p) ?? 0);
  return sum;
}
async function measure(label, during) {
  const before = reading(); const start = Date.now();
  before.frames = await page.evaluate(() => globalThis.__petPage.engine.getPacing().frames);
  await during();
  const after = reading();
  const cpu = spent(before, after) / hz; const wall = (Date.now() - start) / 1000;
  const pacing = await page.evaluate(() => globalThis.__petPage.engine.getPacing());
  const fps = (pacing.frames - before.frames) / wall;
  console.log(`${label}: ${(100 * cpu / wall).toFixed(2)} % of one core over ${wall.toFixed(0)} s (tier ${pacing.tier}, ${fps.toFixed(1)} frames/s, hibernating ${pacing.hibernating}, ${after.size} process(es))`);
}
const typeFor = (secs) => async () => {
  const end = Date.now() + secs * 1000; let i = 0;
  while (Date.now() < end) {
    const vk = 65 + (i++ % 26);
    await page.evaluate((v) => { globalThis.pimbrelDispatchInput({ kind: 'keyDown', vk: v, repeat: false }); setTimeout(() => globalThis.pimbrelDispatchInput({ kind: 'keyUp', vk: v }), 60); }, vk);
    await page.waitForTimeout(100);
  }
};
const tier = () => page.evaluate(() => globalThis.__petPage.engine.getPacing().tier);
async function until(test, ms) { const end = Date.now() + ms; while (Date.now() < end && !(await test())) await page.waitForTimeout(250); }

// The 3D cat, chosen on the booted 2D one.
async function run3d() {
  counted = ['--type=renderer', '--type=gpu-process'];
  const ms = await page.evaluate(() => new Promise((resolve) => {
    const p = globalThis.__petPage; const t0 = performance.now();
    p.settings = { ...p.settings, renderMode: '3d' }; p.apply();
    const look = () => { const c = document.getElementById('pet-canvas-3d');
      if (c?.style.visibility === 'visible' && (p.renderers.engine3d?.frames ?? 0) > 0) resolve(performance.now() - t0); else requestAnimationFrame(look); };
    requestAnimationFrame(look);
  }));
  console.log(`3D: from choosing "3d" to the first 3D frame ${ms.toFixed(0)} ms`);
  await measure('3D idle (knitting from 10 s)', () => page.waitForTimeout(seconds * 1000));
  await measure('3D typing 10 keys/s', typeFor(seconds));
  await until(async () => (await tier()) === 'knit', 30000);
  const knitFrom = Date.now();
  await measure('3D knitting, 66 ms tier', () => page.waitForTimeout(Math.min(seconds, 100) * 1000));
  await page.waitForTimeout(Math.max(0, knitFrom + 122000 - Date.now()));
  await until(async () => (await tier()) === 'knit-long', 30000);
  await measure('3D knitting, 100 ms tier', () => page.waitForTimeout(seconds * 1000));
  await page.evaluate(() => { const k = globalThis.__petPage.knitting; k.save({ ...k.record, enabled: false, updatedAt: Date.now() }); });
  await until(async () => (await tier()).startsWith('asleep'), 90000);
  await measure('3D asleep, 100 ms tier', () => page.waitForTimeout(28000));
  await measure('3D asleep, 250 ms tier', () => page.waitForTimeout(seconds * 1000));
}

async function run2d() {
  // Let the cat fall asleep first (28 s without input), as an idle desktop would.
  await page.waitForTimeout(32000);
  await measure('idle', () => page.waitForTimeout(seconds * 1000));
  await measure('typing 10 keys/s', typeFor(seconds));
  // The same cat wearing a hat, glasses and a bow tie.
  const frameTime = () => page.evaluate(() => {
    const e = globalThis.__petPage.engine; const n = 300; const t0 = performance.now();
    for (let i = 0; i < n; i++) e.render(t0 + i * 16);
    return (performance.now() - t0) / n;
  });
  await frameTime(); // warm-up: the first frames pay for compiling the drawing code
  const bare = await frameTime();
  await page.evaluate((w) => globalThis.__petPage.engine.setWornAccessories(w), WORN);
  const dressed = await frameTime();
  // And a skin's own part pictures with a sticker over the three accessories.
  await page.evaluate(async (w) => {
    const e = globalThis.__petPage.engine;
    const picture = (wd, ht, hue) => { const c = document.createElement('canvas'); c.width = wd; c.height = ht; const x = c.getContext('2d');
      x.fillStyle = `hsl(${hue} 70% 55%)`; x.beginPath(); x.ellipse(wd / 2, ht / 2, wd / 2 - 2, ht / 2 - 2, 0, 0, Math.PI * 2); x.fill(); return c.toDataURL('image/png'); };
    const parts = { ears: picture(360, 220, 10), head: picture(400, 320, 40), leftArm: picture(220, 360, 80), rightArm: picture(220, 360, 120),
      body: picture(380, 380, 160), hindLegs: picture(340, 180, 200), tail: picture(380, 260, 240) };
    const p = new globalThis.__benchParts(parts, () => {});
    e.setCustomParts2D(p);
    e.setWornAccessories({ ...w, sticker: { dataUrl: picture(256, 256, 300), x: 0.3, y: 0.2, scale: 0.6, rotationDeg: 12 } });
    for (let i = 0; i < 100 && Object.keys(parts).some((k) => !p.image(k)); i += 1) await new Promise((r) => setTimeout(r, 20));
    for (let i = 0; i < 100 && !e.wornPicture(e.worn.sticker.dataUrl); i += 1) await new Promise((r) => setTimeout(r, 20));
  }, WORN);
  await frameTime();
  const parted = await frameTime();
  console.log(`2D frame: bare ${bare.toFixed(3)} ms, three accessories ${dressed.toFixed(3)} ms, with custom parts and a sticker ${parted.toFixed(3)} ms`);
  await page.evaluate((w) => { const e = globalThis.__petPage.engine; e.setCustomParts2D(null); e.setWornAccessories(w); }, WORN);
  await page.waitForTimeout(32000);
  await measure('idle, three accessories', () => page.waitForTimeout(seconds * 1000));
  await measure('typing 10 keys/s, three accessories', typeFor(seconds));
}
if (want2d) await run2d();
if (want3d) await run3d();
await browser.close(); server.close(); fs.rmSync(dir, { recursive: true, force: true });
if (webkitBuild) webkitHalf();
