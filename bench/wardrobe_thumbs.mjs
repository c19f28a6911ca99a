// The wardrobe's thumbnails, in Debian's chromium on SwiftShader: the first 3D cat thumbnail (the
// hidden 3D engine made and its shaders compiled), then the median time of one 3D cat thumbnail
// (built-in cats, worn hat), of the rarov character's (its model loaded), of a 3D accessory and of a
// 2D cat for comparison; the WebGL contexts made for all of them, and the page's JS heap with the
// stage up and after it was released (each after a collection).
// Usage: node bench/wardrobe_thumbs.mjs [rounds, default 3]
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { PetHarness, web } from '../tests/web/pet_harness.mjs';
import { GPU_3D_ARGS } from '../tests/web/lib.mjs';

const rounds = Number(process.argv[2] ?? 3);
const esbuild = createRequire(path.join(web, 'package.json'))('esbuild');
const h = new PetHarness();
await h.start({ args: [...GPU_3D_ARGS, '--enable-precise-memory-info', '--js-flags=--expose-gc'], media: true });
fs.writeFileSync(path.join(h.dir, 'bench-entry.js'), `
import * as t3 from ${JSON.stringify(path.join(web, 'src/wardrobe/thumbRender3d.js'))};
import * as t2 from ${JSON.stringify(path.join(web, 'src/wardrobe/thumbRender.js'))};
window.__t3 = t3; window.__t2 = t2;
const own = HTMLCanvasElement.prototype.getContext; window.__contexts = 0;
HTMLCanvasElement.prototype.getContext = function (k, ...r) { const c = own.call(this, k, ...r); if (c && /webgl/.test(k)) window.__contexts += 1; return c; };
`);
await esbuild.build({ entryPoints: [path.join(h.dir, 'bench-entry.js')], bundle: true, format: 'esm', outfile: path.join(h.dir, 'bench.js'), logLevel: 'error' });
fs.writeFileSync(path.join(h.dir, 'bench.html'), '<!doctype html><meta charset="utf-8"><script type="module" src="bench.js"></script>');
const page = await h.browser.newPage();
await page.goto(h.base.replace('index.html', 'bench.html'));
await page.waitForFunction(() => window.__t3 && window.__t2);

const result = await page.evaluate(async (n) => {
  const time = async (fn) => { const t = performance.now(); await fn(); return performance.now() - t; };
  const med = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
  const cat = (id, fur, headTop = null) => ({ skin: { id, builtin: true, furColor: fur }, catId: id, active: { headTop, face: null, neck: null, headset: false } });
  const cats = [cat('ragdoll', '#f6f0e6'), cat('black', '#1d1b22', 'witch-hat'), cat('orange', '#e8913a', 'beret')];
  const heap = () => { window.gc?.(); return performance.memory?.usedJSHeapSize ?? 0; };
  const heap0 = heap();
  const first = await time(() => window.__t3.renderCatThumbnail3D(cats[0]));
  const three = []; const acc = []; const two = []; const rarov = [];
  for (let i = 0; i < n; i += 1) {
    for (const c of cats) three.push(await time(() => window.__t3.renderCatThumbnail3D(c)));
    for (const [id, color, accent] of [['witch-hat', null, null], ['round-glasses', null, null], ['red-bowtie', '#336699', '#ffcc00']]) {
      acc.push(await time(() => window.__t3.renderAccessoryThumbnail3D({ accessoryId: id, color, accent })));
    }
    for (const c of cats) two.push(await time(() => window.__t2.renderCatThumbnail(c)));
  }
  for (let i = 0; i < n; i += 1) {
    rarov.push(await time(() => window.__t3.renderCatThumbnail3D({ skin: { id: 'rarov', builtin: true, furColor: '#f8df49' }, catId: 'rarov' })));
    await window.__t3.renderCatThumbnail3D(cats[0]);
  }
  const heapUp = heap();
  const state = window.__t3.stageState();
  window.__t3.disposeStages(); window.__t2.disposeStages();
  await new Promise((r) => setTimeout(r, 500));
  return { first, three: med(three), acc: med(acc), two: med(two), rarov: med(rarov), rarovFirst: rarov[0], contexts: window.__contexts, drawn: state.drawn,
    heap0, heapUp, heapAfter: heap(), released: !window.__t3.stageState().live };
}, rounds);
await h.stop();
const mib = (b) => (b / 1048576).toFixed(1);
console.log(`chromium (SwiftShader), ${rounds} rounds, medians:`);
console.log(`  first 3D cat thumbnail (stage made, shaders compiled) ${result.first.toFixed(0)} ms`);
console.log(`  3D cat thumbnail ${result.three.toFixed(0)} ms; rarov ${result.rarov.toFixed(0)} ms (first, model loaded: ${result.rarovFirst.toFixed(0)} ms); 3D accessory ${result.acc.toFixed(0)} ms; 2D cat ${result.two.toFixed(0)} ms`);
console.log(`  WebGL contexts made: ${result.contexts} for ${result.drawn} 3D pictures; stage released: ${result.released}`);
console.log(`  JS heap ${mib(result.heap0)} MiB before, ${mib(result.heapUp)} MiB with the stage up, ${mib(result.heapAfter)} MiB after release (each after a collection)`);
