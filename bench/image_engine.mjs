// The image engine's batchCompress of a 4000 x 3000 screenshot to "target200k", PNG and WebP
// outputs, in chromium and in WebKitGTK side by side: wall time of the run in the page and the
// peak resident memory of the web content process that runs the worker (sampled every 25 ms).
// WebKitGTK's canvas writes no WebP, so its WebP row is the wasm encoder's.
//
// Usage: node bench/image_engine.mjs [--runs N]   (WebKitGTK needs a display: xvfb-run is used
// when DISPLAY is unset). Prints a table and one JSON line per row.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { workerSourcePlugin } from '../web/workerSource.mjs';
import { SHELL_POLICIES, serve } from '../tests/web/lib.mjs';
import { peakSampler, runInWebKit } from './peak_rss.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../web');
const require = createRequire(path.join(web, 'package.json'));
const esbuild = require('esbuild');
const { chromium } = require('playwright-core');
const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 2;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'image-bench-'));
// A spreadsheet-like screenshot: text rows on a soft gradient and two coloured blocks.
const rows = [];
for (let i = 0; i < 70; i += 1) rows.push('-draw', `text 60,${60 + i * 41} 'Row ${i}  revenue 12,345.67  margin 23%  owner Lin Wei  status shipped  region north-east  Q4 forecast 98,100'`);
execFileSync('convert', ['-size', '4000x3000', 'gradient:#f4efe6-#dfe8f4', '-fill', '#203040', '-font', 'DejaVu-Sans', '-pointsize', '26', ...rows,
  '-fill', '#e8894a', '-draw', 'rectangle 2900,200 3800,1100', '-fill', '#4a8ae8', '-draw', 'circle 3300,2200 3300,2700', '-depth', '8', path.join(dir, 'shot.png')]);
fs.writeFileSync(path.join(dir, 'menu.html'), '<!doctype html><meta charset="utf-8"><title>bench</title><body><script type="module" src="bench.js"></script></body>');
await esbuild.build({
  stdin: { resolveDir: web, contents: `
    import { ImageEngine } from './src/media/imageEngine.js';
    const q = new URLSearchParams(location.search);
    const bytes = new Uint8Array(await (await fetch('shot.png')).arrayBuffer());
    const engine = new ImageEngine();
    const t0 = performance.now();
    const r = await engine.run('batchCompress', { inputs: [{ id: 'a', name: 'shot.png', bytes }], options: { preset: 'target200k', format: q.get('format') },
      webpWasmUrl: '/plugins/cat-image-studio/webp_enc.wasm' }, { transfer: [bytes.buffer] });
    const ms = Math.round(performance.now() - t0);
    const o = r.results[0];
    engine.dispose();
    document.title = 'done ' + JSON.stringify(o ? { ms, input: r.totalOriginal, output: o.outputBytes, width: o.width, height: o.height, reached: o.reachedTarget, encoder: o.encoder ?? '' }
      : { ms, error: r.errors[0]?.message });` },
  bundle: true, format: 'esm', outfile: path.join(dir, 'bench.js'), logLevel: 'error', plugins: [workerSourcePlugin()],
});
fs.mkdirSync(path.join(dir, 'plugins/cat-image-studio'), { recursive: true });
fs.copyFileSync(path.join(web, 'node_modules/@jsquash/webp/codec/enc/webp_enc.wasm'), path.join(dir, 'plugins/cat-image-studio/webp_enc.wasm'));
if (!SHELL_POLICIES.byPath.get('menu.html')?.includes('wasm-unsafe-eval')) throw new Error('menu.html may not compile WebAssembly');
const server = await serve({ '/': dir });

const results = [];
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
for (const format of ['png', 'webp']) {
  for (let i = 0; i < runs; i += 1) {
    const page = await (await browser.newContext()).newPage();
    const stop = peakSampler(process.pid, /--type=renderer/);
    await page.goto(`${server.origin}/menu.html?format=${format}`);
    await page.waitForFunction(() => document.title.startsWith('done '), null, { timeout: 300000 });
    const r = JSON.parse((await page.title()).slice(5));
    results.push({ engine: 'chromium', format, ...r, peakRssMiB: Math.round(stop() / 1024) });
    await page.context().close();
  }
}
await browser.close();

for (const format of ['png', 'webp']) {
  for (let i = 0; i < runs; i += 1) {
    results.push({ engine: 'webkitgtk', format, ...(await runInWebKit(`${server.origin}/menu.html?format=${format}`)) });
  }
}
await server.close();
fs.rmSync(dir, { recursive: true, force: true });

console.log('engine     format  ms      output KiB  size        reached  encoder  peak RSS MiB');
for (const r of results) {
  console.log([r.engine.padEnd(10), r.format.padEnd(7), String(r.ms).padEnd(7), String(Math.round((r.output ?? 0) / 1024)).padEnd(11),
    `${r.width}x${r.height}`.padEnd(11), String(r.reached).padEnd(8), (r.encoder || '-').padEnd(8), r.peakRssMiB].join(' ') + (r.error ? ` ${r.error}` : ''));
}
for (const r of results) console.log(JSON.stringify(r));
