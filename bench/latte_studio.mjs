// The latte-art studio's cost. In node: one brush dab, a stroke across the cup, each drink's own
// pattern on the 360 px surface and on the 180 px one the 3D cups wear. In Debian's chromium on
// SwiftShader: the page's main-thread CPU and 3D frames with the cafe brewing and then with the
// studio open over it (the scene behind drawn at the slow rate), the time from a pointer move to
// the stroke on the canvas, the time to serve (the art's canvas and its stored image), and the
// stored image's length.
// Usage: node bench/latte_studio.mjs [seconds per stretch, default 8]
import { performance } from 'node:perf_hooks';
import { LatteSurface, ART_PATTERNS } from '../web/src/pet/latteArt.js';
import { DRINKS } from '../web/src/pet/cafeRules.js';
import { PetHarness, SETTINGS } from '../tests/web/pet_harness.mjs';
import { GPU_3D_ARGS } from '../tests/web/lib.mjs';
import { stretchMeter, stretchRow } from './page_stretch.mjs';

const seconds = Number(process.argv[2] ?? 8);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const timed = (n, fn) => { const out = []; for (let i = 0; i < n; i += 1) { const t = performance.now(); fn(i); out.push(performance.now() - t); } return median(out); };

const paw = DRINKS.find((d) => d.id === 'paw_latte');
const s = new LatteSurface(); s.reset(paw);
console.log('node, medians:');
console.log(`  foam dab ${(timed(2000, (i) => s.dab(60 + (i % 240), 180, 'foam')) * 1000).toFixed(1)} µs, cocoa dab ${(timed(2000, (i) => s.dab(60 + (i % 240), 120, 'cocoa')) * 1000).toFixed(1)} µs`);
console.log(`  foam stroke across the cup (240 px) ${timed(200, () => s.stroke([60, 200], [300, 200], 'foam')).toFixed(2)} ms`);
console.log(`  bare drink ${timed(50, () => s.reset(paw)).toFixed(2)} ms`);
for (const art of ART_PATTERNS) {
  const d = DRINKS.find((x) => x.art === art);
  const big = new LatteSurface(360); const small = new LatteSurface(180);
  console.log(`  ${art}: ${timed(20, () => { big.reset(d); big.drawPattern(art); }).toFixed(1)} ms at 360 px, ${timed(20, () => { small.reset(d); small.drawPattern(art); }).toFixed(1)} ms at 180 px`);
}

const h = new PetHarness();
await h.start({ args: GPU_3D_ARGS });
const pet = await h.open({ settings: { ...SETTINGS, renderMode: '2d', catBreed: 'tuxedo', soundEnabled: false }, replies: { set_fishing_active: null },
  storage: { tovuna_onboard_v1: 'done', pimbrel_desktop_cafe_v1: JSON.stringify({ selectedDrinkId: 'paw_latte' }) } });
await pet.play('zuno-fishing-cmd', { action: 'cafe-start' });
await pet.page.waitForFunction(() => globalThis.__petPage.cafe.active, null, { timeout: 60000 });
await pet.page.waitForTimeout(2000);
const stretch = await stretchMeter(pet.page);
const brewing = await stretch(seconds);
await pet.page.click('#cafe-latte');
await pet.page.waitForSelector('#latte-canvas');
await pet.page.waitForTimeout(1000);
const open = await stretch(seconds);
// A pointer move to its stroke on the canvas: the page's own clock from the event to the frame that
// shows it.
const stroke = await pet.page.evaluate(async () => {
  const pad = document.getElementById('latte-pad'); const c = document.getElementById('latte-canvas'); const r = c.getBoundingClientRect();
  const out = [];
  for (let i = 0; i < 20; i += 1) {
    const y = r.top + r.height * (0.2 + 0.03 * i);
    pad.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, buttons: 1, clientX: r.left + r.width * 0.2, clientY: y, pointerId: 1 }));
    const t = performance.now();
    pad.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, buttons: 1, clientX: r.left + r.width * 0.8, clientY: y, pointerId: 1 }));
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    out.push(performance.now() - t);
    pad.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, pointerId: 1 }));
  }
  return out.sort((a, b) => a - b)[10];
});
const serve = await pet.page.evaluate(() => {
  const t = performance.now(); document.getElementById('latte-serve').click();
  return { ms: performance.now() - t, stored: globalThis.__petPage.cafe.controller.brew.art?.stored ?? '' };
});
await pet.close();
await h.stop();
console.log(`chromium (SwiftShader), ${seconds} s each:`);
console.log(stretchRow('cafe brewing', brewing, '3D frames/s'));
console.log(stretchRow('studio open', open, '3D frames/s'));
console.log(`  pointer move to the stroke shown (two frames, median of 20): ${stroke.toFixed(1)} ms`);
console.log(`  serving (art canvas and stored image): ${serve.ms.toFixed(1)} ms, stored image ${serve.stored.slice(5, serve.stored.indexOf(';'))} of ${serve.stored.length} chars`);
