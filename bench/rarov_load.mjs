// The rarov character's cost: the generator's run time and output sizes, and, in Debian's chromium
// on SwiftShader, the time from the pet page's boot to the character drawn (model, four eye
// textures and iris outlines loaded, warmed up) and its mean frame interval while typing.
// Usage: node bench/rarov_load.mjs [runs, default 3]
import { performance } from 'node:perf_hooks';
import { PetHarness, SETTINGS } from '../tests/web/pet_harness.mjs';
import { GPU_3D_ARGS } from '../tests/web/lib.mjs';
import { rarovFiles } from '../web/render-rarov.mjs';

const runs = Number(process.argv[2] ?? 3);
const t0 = performance.now();
const files = await rarovFiles();
console.log(`generator: ${(performance.now() - t0).toFixed(0)} ms`);
for (const [name, bytes] of files) console.log(`  ${name}: ${(bytes.length / 1024).toFixed(1)} KiB`);

const h = new PetHarness();
await h.start({ args: GPU_3D_ARGS, media: true });
const loads = []; const frames = [];
for (let i = 0; i < runs; i += 1) {
  const pet = await h.open({ settings: { ...SETTINGS, renderMode: '3d', catBreed: 'rarov' } });
  const ms = await pet.page.evaluate(() => new Promise((resolve) => {
    const start = performance.now();
    const poll = () => {
      const c = globalThis.__petPage?.renderers.engine3d?.getDebugState3D().character;
      if (c?.visible) resolve(performance.now() - start); else setTimeout(poll, 10);
    };
    poll();
  }));
  loads.push(ms);
  const f0 = await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.frames);
  const w0 = performance.now();
  for (let k = 0; k < 30; k += 1) { await pet.play('zuno-input', { kind: 'keyDown', vk: 74 + (k % 3), scan: 0, repeat: false }); await pet.page.waitForTimeout(50); await pet.play('zuno-input', { kind: 'keyUp', vk: 74 + (k % 3), scan: 0 }); await pet.page.waitForTimeout(50); }
  const f1 = await pet.page.evaluate(() => globalThis.__petPage.renderers.engine3d.frames);
  frames.push((performance.now() - w0) / Math.max(1, f1 - f0));
  await pet.close();
}
await h.stop();
const med = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
console.log(`chromium (SwiftShader), ${runs} runs: boot to drawn median ${med(loads).toFixed(0)} ms (${loads.map((v) => v.toFixed(0)).join(', ')}); typing frame interval median ${med(frames).toFixed(1)} ms`);
