// The hand-over film's cost, in Debian's chromium on SwiftShader: the generator's run time and
// output size; per film (black to ragdoll, a widened window) the time from the change to the film
// playing, the longest warm-up slice, the decoded atlas memory, the frames painted, the mean paint
// time of one film frame (compositing into the plane's canvas) and the 3D engine's frame interval while it
// plays; and the page's CPU time over the film (from the browser's own process accounting).
// Usage: node bench/handover_film.mjs [runs, default 3]
import { performance } from 'node:perf_hooks';
import { PetHarness, SETTINGS } from '../tests/web/pet_harness.mjs';
import { GPU_3D_ARGS } from '../tests/web/lib.mjs';
import { handoverFiles } from '../web/render-handover.mjs';

const runs = Number(process.argv[2] ?? 3);
const t0 = performance.now();
const files = await handoverFiles();
let total = 0; for (const b of files.values()) total += b.length;
console.log(`generator: ${(performance.now() - t0).toFixed(0)} ms, ${files.size} files, ${(total / 1024).toFixed(1)} KiB`);

const h = new PetHarness();
await h.start({ args: GPU_3D_ARGS, media: true });
const BLACK = { ...SETTINGS, renderMode: '3d', catBreed: 'black', zamBoHandover: true, soundEnabled: false };
const rows = [];
for (let i = 0; i < runs; i += 1) {
  const pet = await h.open({ settings: BLACK, replies: { end_handover_stage: null } });
  await pet.page.evaluate(() => { window.__handlers.begin_handover_stage = async () => { await window.__resizeViewport(890, 440); return { baseWidth: 420, baseHeight: 440, width: 890, height: 440, offsetX: 0, offsetY: 0 }; }; });
  await pet.page.waitForFunction(() => globalThis.__petPage?.renderers.engine3d?.frames > 2, null, { timeout: 60000 });
  await pet.page.waitForTimeout(800);
  const cdp = await pet.page.context().newCDPSession(pet.page);
  await cdp.send('Performance.enable');
  const cpu = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const before = await cpu();
  const start = performance.now();
  await pet.play('zuno-settings', { ...BLACK, catBreed: 'ragdoll' });
  await pet.page.waitForFunction(() => globalThis.__petPage.renderers.engine3d.getDebugState3D().handover?.state === 'playing', null, { timeout: 30000 });
  const toPlay = performance.now() - start;
  const f0 = await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.frames);
  const p0 = performance.now();
  const mid = await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.getDebugState3D().handover);
  await pet.page.waitForFunction(() => globalThis.__petPage.renderers.engine3d.getDebugState3D().handover.state !== 'playing', null, { timeout: 30000 });
  const f1 = await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.frames);
  const played = performance.now() - p0;
  const after = await cpu();
  const end = await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.getDebugState3D().handover);
  rows.push({ toPlay, longest: end.longestSliceMs, atlas: mid.atlasBytes, painted: end.painted, paintMs: end.paintMs / Math.max(1, end.painted),
    frameMs: played / Math.max(1, f1 - f0), cpuMs: (after.TaskDuration - before.TaskDuration) * 1000, wallMs: performance.now() - start });
  await pet.close();
}
await h.stop();
const med = (k) => { const a = rows.map((r) => r[k]).sort((x, y) => x - y); return a[Math.floor(a.length / 2)]; };
console.log(`chromium (SwiftShader), ${runs} films, medians:`);
console.log(`  change to playing ${med('toPlay').toFixed(0)} ms; longest warm-up slice ${med('longest').toFixed(2)} ms; decoded atlases ${(med('atlas') / 1048576).toFixed(2)} MiB`);
console.log(`  film frames painted ${med('painted')} (of 250 at 50 fps); one film frame painted in ${med('paintMs').toFixed(2)} ms; 3D frame interval ${med('frameMs').toFixed(1)} ms`);
console.log(`  page main-thread CPU over the film ${med('cpuMs').toFixed(0)} ms in ${med('wallMs').toFixed(0)} ms wall (${(100 * med('cpuMs') / med('wallMs')).toFixed(0)} % of a core)`);
