// The layered mode on the pet page: the frame key, and in chromium the presenter posting the cat's
// frames (none twice, none too soon, none while hidden), the treat mode's composition, the
// controls' rectangles with the menu open, and the layered window's pointer played back.
// node --test tests/web/pet_win7.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fnv1aFrame, FRAME_GAP_MS } from '../../web/src/pet/win7Presenter.js';
import { PetHarness } from './pet_harness.mjs';

// The same key computed apart, in BigInt arithmetic.
function reference(width, height, words) {
  let h = 2166136261n;
  for (const v of [width, height, ...words]) { h ^= BigInt(v >>> 0); h = (h * 16777619n) & 0xffffffffn; }
  return Number(h);
}

test('frame key: 32-bit FNV-1a over the width, the height and each pixel word', () => {
  const rows = [[0, 0, []], [1, 1, [0]], [8, 8, new Array(64).fill(0xffffffff)], [420, 440, [0x80ffffff, 0x12345678, 0]], [3, 1, [1, 2, 3]]];
  for (const [w, h, words] of rows) assert.equal(fnv1aFrame(w, h, Uint32Array.from(words)), reference(w, h, words), `${w}x${h}`);
  // The size is part of the key: the same pixels in another shape are another frame.
  assert.notEqual(fnv1aFrame(2, 1, Uint32Array.from([5, 5])), fnv1aFrame(1, 2, Uint32Array.from([5, 5])));
  assert.equal(fnv1aFrame(0, 0, new Uint32Array(0)), 292984781);
});

let h;
before(async () => { h = await new PetHarness().start(); });
after(async () => { await h?.stop(); });

const BASE = { set_agent_bubble_headroom: null, set_pet_hit_boxes: null, set_menu_open: null, is_win7_ulw_mode: true, win7_sync_overlay: null };

// The page's frame posts, as the layered window's side would take them.
async function openLayered(opts = {}) {
  const p = await h.open({ clock: true, ...opts, replies: { ...BASE, ...(opts.replies ?? {}) } });
  p.posts = [];
  await p.page.route('**/__raw/**', async (route) => {
    const r = route.request();
    const body = r.postDataBuffer();
    p.posts.push({ url: r.url(), method: r.method(), w: Number(r.headers()['x-w']), h: Number(r.headers()['x-h']), body });
    await route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
  });
  return p;
}

// The presenter shown a canvas of the test's own: `fill` paints it, `present` asks for a frame.
const own = (p, w, hgt) => p.page.evaluate(([w, hgt]) => {
  const c = document.createElement('canvas'); c.width = w; c.height = hgt;
  window.__own = c;
  const pr = globalThis.__petPage.win7Presenter;
  pr.hooks.canvas = () => window.__own;
  pr.hooks.post = (bytes, width, height) => { (window.__posted ??= []).push({ width, height, length: bytes.length, alpha: [...bytes.filter((_, i) => i % 4 === 3)] }); return Promise.resolve(); };
}, [w, hgt]);
const fill = (p, colour) => p.page.evaluate((c) => { const g = window.__own.getContext('2d'); g.clearRect(0, 0, 1e4, 1e4); g.fillStyle = c; g.fillRect(2, 2, 6, 6); }, colour);
const present = (p) => p.page.evaluate(() => globalThis.__petPage.win7Presenter.present());
const posted = (p) => p.page.evaluate(() => (window.__posted ?? []).map(({ width, height, length }) => [width, height, length]));

test('layered mode: the page posts its cat as raw frames and keeps its canvas whole', async () => {
  const p = await openLayered({ settings: { opacity: 0.5 } });
  try {
    await p.run(500);
    assert.ok(p.posts.length >= 1, 'a frame was posted');
    const f = p.posts[0];
    assert.ok(f.url.endsWith('/__raw/win7_present_frame') && f.method === 'POST', f.url);
    assert.ok(f.w >= 8 && f.h >= 8 && f.body.length === f.w * f.h * 4, `${f.w}x${f.h}, ${f.body.length} bytes`);
    assert.ok(f.body.some((v, i) => i % 4 === 3 && v === 255), 'the frame holds the drawn cat');
    const seen = await p.page.evaluate(() => ({ mode: document.documentElement.classList.contains('win7-ulw-mode'),
      opacity: document.getElementById('pet-canvas').style.opacity, renderer: globalThis.__petPage.renderer }));
    // The layered window applies the opacity; the page neither fades its canvas nor draws in 3D.
    assert.deepEqual(seen, { mode: true, opacity: '1', renderer: '2d' });
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});

test('layered mode: a frame equal to the last is not sent, nor one too soon, too small or while the pet is hidden', async () => {
  const p = await openLayered();
  try {
    await p.page.evaluate(() => globalThis.__petPage.engine.stop());
    await own(p, 12, 10);
    await fill(p, '#f00');
    await p.run(FRAME_GAP_MS + 2);
    assert.equal(await present(p), true);
    assert.equal(await present(p), false, 'within the gap');
    await p.run(FRAME_GAP_MS + 2);
    assert.equal(await present(p), false, 'the same frame');
    await fill(p, '#0f0');
    assert.equal(await present(p), true, 'a changed frame');
    await p.play('zuno-win7-visibility', false);
    await p.run(FRAME_GAP_MS + 2);
    assert.equal(await present(p), false, 'hidden');
    // Shown again: the next frame goes, though it equals the last one sent.
    await p.play('zuno-win7-visibility', true);
    await p.run(5);
    assert.equal((await posted(p)).length, 3);
    await own(p, 7, 40);
    await fill(p, '#f0f');
    await p.run(FRAME_GAP_MS + 2);
    assert.equal(await present(p), false, 'smaller than 8 x 8');
    assert.deepEqual(await posted(p), [[12, 10, 480], [12, 10, 480], [12, 10, 480]]);
  } finally { await p.close(); }
});

test('layered mode: while treats are fed the frame covers the whole window, so the window takes the pointer everywhere', async () => {
  const p = await openLayered();
  try {
    await p.page.evaluate(() => globalThis.__petPage.engine.stop());
    await own(p, 10, 10);
    await fill(p, '#f00');
    await p.page.evaluate(() => { globalThis.__petPage.win7Presenter.hooks.treatActive = () => true; });
    await p.run(FRAME_GAP_MS + 2);
    assert.equal(await present(p), true);
    const alpha = await p.page.evaluate(() => window.__posted.at(-1).alpha);
    assert.ok(alpha.every((a) => a >= 2), `least alpha ${Math.min(...alpha)}`);
    assert.equal(alpha.filter((a) => a === 255).length, 36, 'the cat is drawn over the fill');
  } finally { await p.close(); }
});

test('layered mode: a right click on the layered window opens the in-page menu where the menu window cannot, and its box goes to the window with the keyboard', async () => {
  const p = await openLayered();
  try {
    await p.page.evaluate(() => { window.__handlers.open_context_menu = () => { throw new Error('no menu window'); }; });
    await p.play('zuno-win7-contextmenu', { x: 120, y: 90 });
    await p.page.waitForFunction(() => !document.getElementById('pet-menu')?.hidden);
    await p.run(50);
    const box = await p.page.evaluate(() => { const r = document.getElementById('pet-menu').getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; });
    const sync = (await p.invokes('win7_sync_overlay')).filter((a) => a.focusMenu);
    assert.ok(sync.length >= 1, 'the rectangles were sent with the menu focused');
    const rects = sync.at(-1).rects;
    const groups = [];
    for (let i = 0; i + 5 <= rects.length; i += 5) groups.push(rects.slice(i, i + 5));
    const menu = groups.find(([l, t, r, b]) => Math.abs(l - Math.floor(box[0])) <= 1 && Math.abs(t - Math.floor(box[1])) <= 1
      && Math.abs(r - Math.ceil(box[2])) <= 1 && Math.abs(b - Math.ceil(box[3])) <= 1);
    assert.ok(menu && menu[4] === 12, `menu ${JSON.stringify(box)} in ${JSON.stringify(groups)}`);
    assert.ok(box[0] >= 120 - 1 || box[2] <= 420 - 8 + 0.5, 'at the click, inside the window');
    // Closed by the layered window's press: the rectangles go again, without it.
    await p.play('zuno-win7-close-menu', null);
    await p.run(450);
    const last = (await p.invokes('win7_sync_overlay')).at(-1);
    assert.equal(last.focusMenu, false);
    assert.ok(last.rects.length < rects.length, JSON.stringify(last.rects));
  } finally { await p.close(); }
});

test('layered mode: the layered window\'s presses during the game come back as the page\'s pointer and wheel events', async () => {
  const p = await openLayered();
  try {
    const seen = await p.page.evaluate(() => {
      const out = [];
      for (const type of ['pointerdown', 'pointermove', 'pointerup', 'pointercancel', 'wheel']) {
        window.addEventListener(type, (e) => out.push([type, e.clientX, e.clientY, e.pointerId ?? null, e.buttons, e.deltaY ?? null]), true);
      }
      const pr = globalThis.__petPage.win7Presenter;
      pr.replayFishing({ kind: 'down', x: 50, y: 60, delta: null, altKey: false });
      pr.replayFishing({ kind: 'move', x: 55, y: 61, delta: null, altKey: false });
      pr.replayFishing({ kind: 'up', x: 56, y: 62, delta: null, altKey: false });
      pr.replayFishing({ kind: 'cancel', x: 0, y: 0, delta: null, altKey: false });
      pr.replayFishing({ kind: 'wheel', x: 40, y: 40, delta: 120, altKey: false });
      pr.replayFishing({ kind: 'other', x: 1, y: 1 });
      return out;
    });
    assert.deepEqual(seen, [['pointerdown', 50, 60, 1, 1, null], ['pointermove', 55, 61, 1, 1, null], ['pointerup', 56, 62, 1, 0, null],
      ['pointercancel', 0, 0, 1, 0, null], ['wheel', 40, 40, null, 0, -120]]);
  } finally { await p.close(); }
});
