// The cat cafe's cost, in Debian's chromium on SwiftShader: the page's main-thread CPU time and
// the 3D frames drawn over a stretch of the idle 3D cat, then over the same stretch with the cafe
// running (its scene, top bar and brewing), and the time from the cafe command to the cafe shown.
// Usage: node bench/cafe_cpu.mjs [seconds per stretch, default 10]
import { performance } from 'node:perf_hooks';
import { PetHarness, SETTINGS } from '../tests/web/pet_harness.mjs';
import { GPU_3D_ARGS } from '../tests/web/lib.mjs';
import { stretchMeter, stretchRow } from './page_stretch.mjs';

const seconds = Number(process.argv[2] ?? 10);
const h = new PetHarness();
await h.start({ args: GPU_3D_ARGS });
const pet = await h.open({ settings: { ...SETTINGS, renderMode: '3d', catBreed: 'tuxedo', soundEnabled: false }, replies: { set_fishing_active: null } });
await pet.page.waitForFunction(() => globalThis.__petPage?.renderers.engine3d?.frames > 2, null, { timeout: 60000 });
await pet.page.waitForTimeout(4000);
const stretch = await stretchMeter(pet.page);
const idle = await stretch(seconds);
const t0 = performance.now();
await pet.play('zuno-fishing-cmd', { action: 'cafe-start' });
await pet.page.waitForFunction(() => globalThis.__petPage.cafe.active, null, { timeout: 60000 });
const toCafe = performance.now() - t0;
await pet.page.waitForTimeout(1000);
const cafe = await stretch(seconds);
await pet.close();
await h.stop();
console.log(`chromium (SwiftShader), ${seconds} s each:`);
console.log(stretchRow('idle 3D cat', idle));
console.log(stretchRow('cafe running', cafe));
console.log(`  cafe command to cafe shown: ${toCafe.toFixed(0)} ms`);
