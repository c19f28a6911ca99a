// The tail key picker: its presets on each layout, and the picker on the pet page in chromium
// (real bridge, native side played in the page).
// node --test tests/web/pet_tail_picker.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { presetKeys, applyPreset, countInLayout, fractionBox } from '../../web/src/pet/tailPicker.js';
import { getLayout } from '../../web/src/cat/layouts.js';
import { PetHarness } from './pet_harness.mjs';

test('presets name the keys they say on every layout', () => {
  const cases = [
    ['65', 'office', ['enter', 'space']],
    ['65', 'rightFn', ['left', 'up', 'down', 'right']],
    ['98', 'rightFn', ['numlk', 'np_div', 'np_mul', 'np_sub', 'np_7', 'np_8', 'np_9', 'np_add', 'np_4', 'np_5', 'np_6', 'up',
      'np_1', 'np_2', 'np_3', 'np_ent', 'left', 'down', 'right', 'np_0', 'np_dot']],
    ['108', 'clear', []],
  ];
  for (const [layout, preset, keys] of cases) assert.deepEqual(presetKeys(layout, preset), keys, `${layout} ${preset}`);
  // The outer ring of "65": the whole top and bottom rows, the first and last key of the rows between.
  const L = getLayout('65');
  const ring = presetKeys('65', 'edgeMods');
  for (const k of L.keys.filter((key) => key.row === 0 || (key.row === 4 && key.rowSpan === 1))) assert.ok(ring.includes(k.id), k.id);
  for (const id of ['tab', 'bslash', 'caps', 'enter', 'lshift', 'rshift']) assert.ok(ring.includes(id), id);
  for (const id of ['q', 'a', 'z', 'p', 'up']) assert.ok(!ring.includes(id), id);
});

test('a preset adds its keys, takes them out when all are chosen, and clear empties', () => {
  const ring = presetKeys('65', 'edgeMods');
  let sel = applyPreset(new Set(['q', 'esc']), '65', 'edgeMods');
  assert.deepEqual([...sel].sort(), [...new Set(['q', ...ring])].sort());
  sel = applyPreset(sel, '65', 'edgeMods');
  assert.deepEqual([...sel], ['q'], 'pressed again with all chosen: the ring goes, the other key stays');
  assert.deepEqual([...applyPreset(new Set(['q']), '65', 'clear')], []);
  // Keys of another layout stay chosen but are not counted on this one.
  assert.equal(countInLayout(new Set(['enter', 'np_7', 'f1']), '65'), 1);
  assert.equal(countInLayout(new Set(['enter', 'np_7', 'f1']), '98'), 3);
});

test('boxes become fractions of the stage, kept inside it', () => {
  const stage = { left: 10, top: 20, width: 200, height: 100 };
  assert.deepEqual(fractionBox({ left: 60, top: 45, width: 100, height: 50 }, stage), [0.25, 0.25, 0.75, 0.75]);
  assert.deepEqual(fractionBox({ left: -50, top: 0, width: 400, height: 300 }, stage), [0, 0, 1, 1]);
  assert.deepEqual(fractionBox(null, stage), [0, 0, 0, 0]);
  assert.deepEqual(fractionBox({ left: 0, top: 0, width: 1, height: 1 }, { left: 0, top: 0, width: 0, height: 0 }), [0, 0, 0, 0]);
});

let h;
before(async () => { h = await new PetHarness().start(); });
after(async () => { await h?.stop(); });

// The page's own view of the picker.
const state = (p) => p.page.evaluate(() => {
  const tp = globalThis.__petPage.tailPicker;
  const bar = document.getElementById('tovuna-tail-picker');
  return { open: tp.open, selection: [...tp.selection].sort(), hint: bar && !bar.hidden ? bar.querySelector('.tail-picker-hint').textContent : null,
    engine: globalThis.__petPage.engine.tailPicker ? [...globalThis.__petPage.engine.tailPicker.selection].sort() : null };
});
// The middle of a drawn key on the page, found through the engine's own hit test.
const keyPoint = (p, id) => p.page.evaluate((keyId) => {
  const e = globalThis.__petPage.engine;
  const b = e.getKeyboardClientBounds();
  let sx = 0; let sy = 0; let n = 0;
  for (let y = b.top; y <= b.top + b.height; y += 1) {
    for (let x = b.left; x <= b.left + b.width; x += 1) if (e.hitTestKeyAtClientPoint(x, y)?.id === keyId) { sx += x; sy += y; n += 1; }
  }
  return n ? { x: sx / n, y: sy / n } : null;
}, id);

test('tail picker: opens from the saved keys, keys and clicks choose, presets, Done saves and closes', async () => {
  const saved = { tailKeyMode: 'custom', tailKeyIds: ['enter', 'esc'] };
  const p = await h.open({ settings: saved, replies: { set_tail_picker_bounds: null, broadcast_pet_interaction: null } });
  await p.page.evaluate(() => {
    window.__handlers.save_tail_picker_selection = (a) => ({ ...window.__replies.get_settings, tailKeyMode: 'custom', tailKeyIds: a.keyIds });
  });
  await p.play('zuno-open-tail-picker', null);
  await p.page.waitForFunction(() => globalThis.__petPage.tailPicker.open);
  let s = await state(p);
  assert.deepEqual(s.selection, ['enter', 'esc']);
  assert.deepEqual(s.engine, ['enter', 'esc'], 'the keyboard shows the choice');
  assert.equal(s.hint, 'Click keys on the keyboard for the tail to pat (2 chosen)');

  // A real key press chooses its key and neither types nor sounds.
  await p.play('zuno-input', { kind: 'keyDown', vk: 65, repeat: false });
  await p.play('zuno-input', { kind: 'keyDown', vk: 65, repeat: true });
  await p.play('zuno-input', { kind: 'keyUp', vk: 65 });
  s = await state(p);
  assert.deepEqual(s.selection, ['a', 'enter', 'esc'], 'a repeat does not toggle again');
  assert.equal(await p.page.evaluate(() => Object.keys(globalThis.__petPage.engine.getDebugState().held).includes('a')), false);
  // A click on a drawn key takes it back out.
  const at = await keyPoint(p, 'enter');
  assert.ok(at, 'the enter key is drawn');
  await p.page.mouse.click(at.x, at.y);
  s = await state(p);
  assert.deepEqual(s.selection, ['a', 'esc']);
  assert.equal(await p.page.evaluate(() => window.__sent.filter((m) => m.cmd === 'broadcast_pet_interaction').length), 0,
    'clicks while picking are not taps on the cat');

  // Presets, shown pressed when all their keys are chosen.
  await p.page.click('#tovuna-tail-picker button[data-preset="office"]');
  assert.deepEqual((await state(p)).selection, ['a', 'enter', 'esc', 'space']);
  assert.equal(await p.page.getAttribute('#tovuna-tail-picker button[data-preset="office"]', 'aria-pressed'), 'true');
  await p.page.click('#tovuna-tail-picker button[data-preset="office"]');
  assert.deepEqual((await state(p)).selection, ['a', 'esc']);

  // The watcher learns the boxes that take clicks: bar, keyboard and close button, as fractions.
  const bounds = (await p.invokes('set_tail_picker_bounds')).map((a) => a.bounds);
  const last = bounds.at(-1);
  assert.ok(last && ['toolbar', 'keyboard', 'closeButton'].every((k) => last[k].length === 4
    && last[k].every((v) => v >= 0 && v <= 1) && last[k][2] > last[k][0] && last[k][3] > last[k][1]), JSON.stringify(last));
  assert.ok(last.keyboard[1] > last.toolbar[1], 'the keyboard lies below the bar');

  await p.page.click('#tovuna-tail-picker .tail-picker-done');
  await p.page.waitForFunction(() => !globalThis.__petPage.tailPicker.open);
  assert.deepEqual((await p.invokes('save_tail_picker_selection')).map((a) => [...a.keyIds].sort()), [['a', 'esc']]);
  assert.deepEqual((await p.invokes('set_tail_picker_bounds')).at(-1), { bounds: null });
  assert.deepEqual(await p.page.evaluate(() => [...globalThis.__petPage.settings.tailKeyIds].sort()), ['a', 'esc'], 'the reply is the settings now');
  assert.equal((await state(p)).engine, null);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('tail picker: a failed save keeps it open with the error; cancel, privacy and a failed load', async () => {
  const p = await h.open({ replies: { set_tail_picker_bounds: null } });
  await p.page.evaluate(() => { window.__handlers.save_tail_picker_selection = () => { throw new Error('disk full'); }; });
  await p.play('zuno-open-tail-picker', null);
  await p.page.waitForFunction(() => globalThis.__petPage.tailPicker.open);
  assert.deepEqual((await state(p)).selection, ['bs', 'enter', 'esc', 'space'], 'without saved keys the defaults');
  await p.page.click('#tovuna-tail-picker .tail-picker-done');
  await p.page.waitForFunction(() => document.querySelector('.tail-picker-hint')?.dataset.error === '1');
  let s = await state(p);
  assert.equal(s.open, true);
  assert.equal(s.hint, 'Could not save, please try again');
  // The close button cancels without saving.
  await p.page.click('#tovuna-tail-picker .tail-picker-close');
  s = await state(p);
  assert.equal(s.open, false);
  assert.equal(s.hint, null);
  assert.equal((await p.invokes('save_tail_picker_selection')).length, 1);

  // Privacy ends it.
  await p.play('zuno-open-tail-picker', null);
  await p.page.waitForFunction(() => globalThis.__petPage.tailPicker.open);
  await p.play('zuno-privacy', true);
  assert.equal((await state(p)).open, false);
  await p.play('zuno-privacy', false);

  // Without the settings it stays closed.
  await p.page.evaluate(() => { window.__handlers.get_settings = () => { throw new Error('gone'); }; });
  await p.play('zuno-open-tail-picker', null);
  await p.run(100);
  assert.equal((await state(p)).open, false);
  await p.close();
});
