// The pet window is kept out of sight until the page says its first frame of the cat is drawn:
// the page says so once, after that frame (never before the engine drew), and the canvas then
// holds the cat. node --test tests/web/pet_first_frame.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PetHarness } from './pet_harness.mjs';

let h;
before(async () => { h = await new PetHarness().start(); });
after(async () => { await h?.stop(); });

// The announcements sent, each with the frames the engine had drawn when it was sent.
const told = (p) => p.page.evaluate(() => window.__sent.filter((m) => m.kind === 'emit' && m.event === 'tovuna-pet-first-frame')
  .map((m) => m.framesDrawn));

// The share of the canvas's pixels that are not clear.
const drawnShare = (p) => p.page.evaluate(() => {
  const c = document.getElementById('pet-canvas');
  const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let n = 0;
  for (let i = 3; i < data.length; i += 4) if (data[i] > 0) n += 1;
  return n / (c.width * c.height);
});

test('the first frame is announced once, only after the engine drew the cat', async () => {
  const p = await h.open({ clock: true });
  try {
    await p.run(200);
    const first = await told(p);
    assert.equal(first.length, 1, 'told once');
    assert.ok(first[0] >= 1, `told after ${first[0]} frames drawn`);
    assert.ok(await drawnShare(p) > 0.05, 'the canvas holds the cat');
    // Later frames (and settings applied again) tell nothing more.
    await p.play('zuno-settings', { ...(await p.page.evaluate(() => globalThis.__petPage.rawSettings)), scale: 0.8 });
    await p.run(2000);
    assert.equal((await told(p)).length, 1);
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});
