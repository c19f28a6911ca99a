// Pelunar, the whale-tailed character the 2D engine draws from four sprites: its typing mood
// (heat, tiers, blush), the sprite per state, the hair fringe cut from the generated idle sprite,
// and on the pet page in chromium the character typing, slapping with its tail and covering its
// eyes under privacy. node --test tests/web/pet_pelunar.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { PelunarMood, heatTarget, nextTier, spriteFor, blushTarget, isFringeHair, FRINGE_BOX, placementFor, SPRITE_W, SPRITE_H,
  fishingPose, fishingBlush, fishingSpriteFor, fishingEyes, fishingWag }
  from '../../web/src/cat/pelunar.js';
import { renderPelunar } from '../../web/render-pelunar.mjs';
import { PetHarness } from './pet_harness.mjs';

// Typing at `rate` keys a second from t0 for `secs`, then nothing until `until`: the tier changes seen.
function simulate(rate, secs, until) {
  const m = new PelunarMood(0);
  const changes = [];
  let next = 0;
  for (let t = 0; t <= until * 1000; t += 1000 / 60) {
    while (rate && next <= t && next <= secs * 1000) { m.key(next); next += 1000 / rate; }
    const tier = m.tier;
    m.update(1 / 60, t);
    if (m.tier !== tier) changes.push({ tier: m.tier, at: Math.round(t), heat: Number(m.heat.toFixed(4)) });
  }
  return { m, changes };
}

test('pelunar mood: 7 keys a second heat it to about 0.85; shy at 0.4, happy at 0.78 not before 1.8 s later, back after 2.2 s', () => {
  assert.ok(Math.abs(heatTarget(7) - 0.852) < 0.001);
  assert.deepEqual([heatTarget(2.4), heatTarget(0), heatTarget(20), heatTarget(7, true)], [0, 0, 1, 0]);
  const { m, changes } = simulate(7, 8, 8);
  assert.ok(Math.abs(m.heat - 0.852) < 0.02, `heat ${m.heat}`);
  assert.equal(changes[0].tier, 1);
  assert.ok(changes[0].heat >= 0.4 && changes[0].heat < 0.45, JSON.stringify(changes));
  assert.equal(changes[1].tier, 2);
  assert.ok(changes[1].heat >= 0.78 && changes[1].at - changes[0].at >= 1800, JSON.stringify(changes));
  // Stopping: tier 1 only once the heat fell under 0.55 and 2.2 s passed since the last change.
  const after = simulate(7, 8, 30).changes;
  const down = after.find((c) => c.tier === 1 && c.at > 8000);
  assert.ok(down && down.heat < 0.55 && down.at - after[1].at >= 2200, JSON.stringify(after));
  // The edges of the tier rules, each with its age.
  const rows = [[0, 0.4, 1399, 0], [0, 0.4, 1400, 1], [0, 0.39, 9e3, 0], [1, 0.78, 1799, 1], [1, 0.78, 1800, 2], [1, 0.21, 2200, 0],
    [1, 0.22, 9e3, 1], [2, 0.54, 2199, 2], [2, 0.54, 2200, 1], [2, 0.55, 9e3, 2]];
  assert.deepEqual(rows.map(([tier, heat, age]) => nextTier(tier, heat, age)), rows.map((r) => r[3]));
  assert.deepEqual([blushTarget({ heat: 0, petted: true, privacy: false, tier: 0 }), blushTarget({ heat: 0, petted: true, privacy: true, tier: 0 }),
    blushTarget({ heat: 0.5, petted: false, privacy: false, tier: 2 }), blushTarget({ heat: 1, petted: false, privacy: false, tier: 1 })], [0.45, 0.46, 0.85, 0.92]);
});

test('pelunar sprite per state and placement per layout', () => {
  const rows = [
    [{ privacy: true, petted: true, tier: 2, blinking: false }, 'blink'], [{ privacy: false, petted: true, tier: 0, blinking: true }, 'happy2'],
    [{ privacy: false, petted: false, tier: 2, blinking: true }, 'happy2'], [{ privacy: false, petted: false, tier: 1, blinking: true }, 'shy'],
    [{ privacy: false, petted: false, tier: 0, blinking: true }, 'blink'], [{ privacy: false, petted: false, tier: 0, blinking: false }, 'idle'],
  ];
  assert.deepEqual(rows.map(([s]) => spriteFor(s)), rows.map((r) => r[1]));
  assert.deepEqual(['108', '98', '65', 'macbook'].map((l) => [placementFor(l).x, placementFor(l).width]), [[268, 268], [232, 265], [192, 262], [192, 262]]);
});

test('pelunar sprites: four 224 x 278 pictures whose idle hair gives the fringe drawn over the live eyes', () => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'pelunar-'));
  try {
    const files = renderPelunar(out);
    assert.equal(files.length, 4);
    const pam = path.join(out, 'idle.pam');
    execFileSync('dwebp', ['-quiet', path.join(out, files.find((f) => f.includes('idle'))), '-pam', '-o', pam]);
    const buf = fs.readFileSync(pam);
    const head = buf.subarray(0, 80).toString('latin1');
    assert.match(head, /WIDTH 224\nHEIGHT 278\n/);
    const px = buf.subarray(buf.indexOf('ENDHDR\n') + 7);
    let fringe = 0; let face = 0;
    for (let y = FRINGE_BOX.y; y < FRINGE_BOX.y + FRINGE_BOX.h; y += 1) {
      for (let x = FRINGE_BOX.x; x < FRINGE_BOX.x + FRINGE_BOX.w; x += 1) {
        const o = (y * SPRITE_W + x) * 4;
        if (isFringeHair(x, y, px[o], px[o + 1], px[o + 2], px[o + 3])) fringe += 1;
        else if (px[o] > 240) face += 1;
      }
    }
    assert.ok(fringe > 600 && face > 600, `fringe ${fringe}, face ${face}`);
    assert.equal(px.length, SPRITE_W * SPRITE_H * 4);
    // Same tree, same pixels.
    const again = fs.mkdtempSync(path.join(os.tmpdir(), 'pelunar-'));
    renderPelunar(again);
    for (const f of files) assert.ok(fs.readFileSync(path.join(out, f)).equals(fs.readFileSync(path.join(again, f))), f);
    fs.rmSync(again, { recursive: true, force: true });
  } finally { fs.rmSync(out, { recursive: true, force: true }); }
  // The rules of the fringe test themselves.
  assert.deepEqual([isFringeHair(110, 120, 34, 69, 140, 255), isFringeHair(110, 142, 34, 69, 140, 255), isFringeHair(60, 144, 34, 69, 140, 255),
    isFringeHair(110, 120, 253, 231, 223, 255), isFringeHair(110, 120, 34, 69, 140, 80), isFringeHair(110, 120, 120, 110, 100, 255)], [true, false, true, false, false, true]);
});

let h;
before(async () => { h = await new PetHarness().start(); renderPelunar(h.dir); });
after(async () => { await h?.stop(); });

test('pet page: pelunar types with its hands, slaps a tail key, warms up and covers its eyes under privacy', async () => {
  const p = await h.open({ clock: true, settings: { catBreed: 'pelunar', tailKeyMode: 'custom', tailKeyIds: ['enter'] },
    replies: { set_agent_bubble_headroom: null, set_pet_hit_boxes: null } });
  try {
    await p.page.waitForFunction(() => globalThis.__petPage.engine.pelunarShown(), null, { timeout: 5000 }).catch(async () => { await p.run(500); });
    await p.run(200);
    assert.equal(await p.page.evaluate(() => globalThis.__petPage.engine.pelunarShown()), true);
    const look = () => p.page.evaluate(() => {
      const c = globalThis.__petPage.engine.pelunar;
      return { sprite: c.spriteName(performance.now()), tier: c.mood.tier, heat: c.mood.heat, left: c.hands.left, right: c.hands.right, tail: c.tail.phase };
    });
    // F is left of the keyboard's middle, J right of it: one hand each.
    await p.play('zuno-input', { kind: 'keyDown', vk: 70, repeat: false });
    await p.play('zuno-input', { kind: 'keyDown', vk: 74, repeat: false });
    await p.run(120);
    const typed = await p.page.evaluate(() => { const c = globalThis.__petPage.engine.pelunar; return [c.hands.left.held.has('f'), c.hands.right.held.has('j')]; });
    assert.deepEqual(typed, [true, true]);
    await p.play('zuno-input', { kind: 'keyUp', vk: 70 }); await p.play('zuno-input', { kind: 'keyUp', vk: 74 });
    // A tail key: the fluke swings out to it.
    await p.play('zuno-input', { kind: 'keyDown', vk: 13, repeat: false });
    await p.run(100);
    assert.ok((await look()).tail > 0.5);
    await p.play('zuno-input', { kind: 'keyUp', vk: 13 });
    // Seven keys a second for six seconds: shy, then happy.
    const sprites = new Set();
    for (let i = 0; i < 42; i += 1) {
      await p.play('zuno-input', { kind: 'keyDown', vk: 65 + (i % 20), repeat: false });
      await p.play('zuno-input', { kind: 'keyUp', vk: 65 + (i % 20) });
      await p.run(1000 / 7);
      sprites.add((await look()).sprite);
    }
    const warm = await look();
    assert.ok(warm.heat > 0.7 && warm.tier === 2 && sprites.has('shy') && sprites.has('happy2'), JSON.stringify({ ...warm, sprites: [...sprites] }));
    // Privacy: the blink sprite, both hands over the eyes.
    await p.play('zuno-privacy', true);
    await p.run(600);
    const hidden = await p.page.evaluate(() => {
      const c = globalThis.__petPage.engine.pelunar;
      const l = c.anchor('leftEyeHand'); const r = c.anchor('rightEyeHand');
      return { sprite: c.spriteName(performance.now()), dl: Math.hypot(c.hands.left.x - l.x, c.hands.left.y - l.y), dr: Math.hypot(c.hands.right.x - r.x, c.hands.right.y - r.y) };
    });
    assert.equal(hidden.sprite, 'blink');
    assert.ok(hidden.dl < 4 && hidden.dr < 4, JSON.stringify(hidden));
    // The stage shows the character's blue, not an empty canvas.
    const blue = await p.page.evaluate(() => {
      const c = document.getElementById('pet-canvas'); const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0; for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 200 && d[i + 2] > d[i] + 60) n += 1;
      return n;
    });
    assert.ok(blue > 2000, `blue pixels ${blue}`);
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});

test('pelunar fishing: the sprite, blush, eyes and tail follow the game\'s mood', () => {
  const rows = [
    // phase, power -> sprite (open eyes, blinking), blush, eyes, wag speed and amplitude
    ['caught', 0, 'happy2', 'happy2', 0.72, { x: 0, y: 0 }, [8.4, 0.32]],
    ['escaped', 0, 'shy', 'shy', 0.46, { x: 0, y: 0 }, [3.6, 0.18]],
    ['bite', 0, 'idle', 'idle', 0.46, { x: -4.05, y: 2.64 }, [3.6, 0.18]],
    ['waiting', 0, 'idle', 'idle', 0.46, { x: -4.05, y: 2.64 }, [3.6, 0.18]],
    ['reeling', 0, 'idle', 'blink', 0.12, { x: -4.05, y: 2.64 }, [5.05, 0.18]],
    ['charging', 0.5, 'idle', 'blink', 0.12, { x: 0, y: 0 }, [4.325, 0.18]],
    ['idle', 0, 'idle', 'blink', 0.12, { x: 0, y: 0 }, [3.6, 0.18]],
  ];
  for (const [phase, power, open, blinking, blush, eyes, [speed, amp]] of rows) {
    const pose = fishingPose(phase, power);
    assert.equal(fishingSpriteFor(pose, { privacy: false, blinking: false }), open, phase);
    assert.equal(fishingSpriteFor(pose, { privacy: false, blinking: true }), blinking, phase);
    assert.equal(fishingSpriteFor(pose, { privacy: true, blinking: false }), 'blink', phase);
    assert.equal(fishingBlush(pose), blush, phase);
    const e = fishingEyes(pose);
    assert.ok(Math.abs(e.x - eyes.x) < 1e-9 && Math.abs(e.y - eyes.y) < 1e-9, `${phase} ${JSON.stringify(e)}`);
    const w = fishingWag(pose);
    assert.ok(Math.abs(w.speed - speed) < 1e-9 && w.amp === amp, `${phase} ${JSON.stringify(w)}`);
  }
});

test('pet page: pelunar fishes in its own pose, smaller, and beams at a catch', async () => {
  const p = await h.open({ clock: true, settings: { catBreed: 'pelunar' },
    replies: { set_agent_bubble_headroom: null, set_pet_hit_boxes: null, get_fishing_state: null, sync_fishing_state: null, set_fishing_active: null } });
  try {
    await p.page.waitForFunction(() => globalThis.__petPage.engine.pelunarShown(), null, { timeout: 5000 }).catch(async () => { await p.run(500); });
    const width = () => p.page.evaluate(() => globalThis.__petPage.engine.pelunar.geom().w);
    assert.equal(await width(), 262);
    await p.play('zuno-fishing-cmd', { action: 'start' });
    for (let i = 0; i < 20 && !(await p.page.evaluate(() => Boolean(globalThis.__petPage.engine.fishingHook))); i += 1) await p.run(100);
    assert.equal(await width(), 206);
    // A catch: the happy sprite and a warm blush.
    // (held there for the check: the game moves on from a catch after its result time)
    await p.page.evaluate(() => { const f = globalThis.__petPage.engine.fishingHook; f.phase = 'caught'; f.resultUntil = Infinity; f.nextCastAt = Infinity; });
    await p.run(1500);
    const seen = await p.page.evaluate(() => { const c = globalThis.__petPage.engine.pelunar; return { sprite: c.spriteName(performance.now()), blush: c.mood.blush }; });
    assert.equal(seen.sprite, 'happy2');
    assert.ok(seen.blush > 0.6, JSON.stringify(seen));
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});
