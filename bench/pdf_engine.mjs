// The PDF engine's heaviest runs in WebKitGTK (the engine the program's windows use): three
// 160-page documents with text on every page merged into one, then laid 4 to a sheet, through the
// PDF worker as the workshop runs them; wall time of each run in the page, best of --runs, and
// the peak resident memory of the web content process (sampled every 25 ms). Environment passes
// through to the web engine, so an engine switch can be compared run for run:
//   node bench/pdf_engine.mjs --runs 3; JSC_useFTLJIT=false node bench/pdf_engine.mjs --runs 3
//
// Usage: node bench/pdf_engine.mjs [--runs N]   (needs a display: xvfb-run is used when DISPLAY is
// unset). Prints one JSON line per run and the best times.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { workerSourcePlugin } from '../web/workerSource.mjs';
import { serve } from '../tests/web/lib.mjs';
import { runInWebKit } from './peak_rss.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../web');
const require = createRequire(path.join(web, 'package.json'));
const esbuild = require('esbuild');
const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 2;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pdf-bench-'));
fs.writeFileSync(path.join(dir, 'menu.html'), '<!doctype html><meta charset="utf-8"><title>bench</title><body><script type="module" src="bench.js"></script></body>');
await esbuild.build({
  stdin: { resolveDir: web, contents: `
    import { PDFDocument, StandardFonts } from 'pdf-lib';
    import { PdfEngine } from './src/media/pdf/pdfEngine.js';
    async function invoice(seed) {
      const doc = await PDFDocument.create();
      const font = await doc.embedFont(StandardFonts.Helvetica);
      for (let p = 0; p < 160; p += 1) {
        const page = doc.addPage([595, 842]);
        for (let l = 0; l < 40; l += 1) page.drawText('Invoice ' + seed + '-' + p + ' line ' + l + '  qty 12  unit 34.50  total 414.00', { x: 40, y: 800 - l * 19, size: 10, font });
      }
      return doc.save();
    }
    const docs = [];
    for (let i = 0; i < 3; i += 1) docs.push({ id: 'd' + i, name: 'd' + i + '.pdf', bytes: await invoice(i) });
    const engine = new PdfEngine();
    const timed = async (op, payload) => { const t0 = performance.now(); const r = await engine.run(op, payload); return { ms: Math.round(performance.now() - t0), pages: r.pageCount }; };
    const merge = await timed('merge', { docs });
    const nup = await timed('mergeNUp', { docs, perSheet: 4 });
    engine.dispose();
    document.title = 'done ' + JSON.stringify({ mergeMs: merge.ms, mergePages: merge.pages, nupMs: nup.ms, nupSheets: nup.pages });` },
  bundle: true, format: 'esm', outfile: path.join(dir, 'bench.js'), logLevel: 'error', plugins: [workerSourcePlugin()],
});
const server = await serve({ '/': dir });

const results = [];
for (let i = 0; i < runs; i += 1) {
  const r = await runInWebKit(`${server.origin}/menu.html`);
  results.push(r);
  console.log(JSON.stringify(r));
}
await server.close();
fs.rmSync(dir, { recursive: true, force: true });
const ok = results.filter((r) => !r.error);
if (!ok.length) { console.error('no run finished'); process.exit(1); }
console.log(`best of ${ok.length}: merge ${Math.min(...ok.map((r) => r.mergeMs))} ms, 4-up ${Math.min(...ok.map((r) => r.nupMs))} ms` +
  (process.env.JSC_useFTLJIT ? ` (JSC_useFTLJIT=${process.env.JSC_useFTLJIT})` : ''));
