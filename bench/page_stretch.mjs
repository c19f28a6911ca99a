// What the pet page costs over a stretch of wall time, for the benches that drive it in chromium:
// its main-thread CPU (the DevTools TaskDuration metric) and the 3D frames drawn meanwhile.
// A module of the benches beside it; it measures nothing itself.
import { performance } from 'node:perf_hooks';

// A measure of the page: await measure(seconds) waits that long and gives { cpu, frames, wall }
// (CPU and wall time in ms).
export async function stretchMeter(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const task = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value * 1000;
  const frames = () => page.evaluate(() => globalThis.__petPage.renderers.engine3d.frames);
  return async (seconds) => {
    const c0 = await task(); const f0 = await frames(); const w0 = performance.now();
    await page.waitForTimeout(seconds * 1000);
    const wall = performance.now() - w0;
    return { cpu: (await task()) - c0, frames: (await frames()) - f0, wall };
  };
}

// One printed row of a stretch: CPU, its share of a core and the frame rate.
export const stretchRow = (name, s, frames = 'frames/s') =>
  `  ${name}: ${s.cpu.toFixed(0)} ms CPU in ${s.wall.toFixed(0)} ms (${(100 * s.cpu / s.wall).toFixed(1)} % of a core), ${(s.frames / (s.wall / 1000)).toFixed(1)} ${frames}`;
