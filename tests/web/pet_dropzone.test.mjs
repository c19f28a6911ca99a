// The drop zone and the clipboard compressor on the pet page in chromium (real bridge, native
// side played in the page), and the image engine's real worker.
// node --test tests/web/pet_dropzone.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PetHarness } from './pet_harness.mjs';
import { sizeText, recordLedgerJob, normalizeLedger, minutesSavedEstimate, addToStash } from '../../web/src/pet/dropzone.js';

let h;
before(async () => { h = await new PetHarness().start(); });
after(async () => { await h?.stop(); });

const file = (n, kind, size, ext = kind === 'pdf' ? 'pdf' : 'png') => ({ token: `dz-1-${n}`, name: `f${n}.${ext}`, size, ext, kind });
const popover = (p) => p.page.evaluate(() => {
  const el = document.getElementById('tovuna-drop-popover');
  if (!el || el.style.display === 'none') return null;
  return { summary: el.querySelector('.drop-summary').textContent, actions: [...el.querySelectorAll('[data-action]')].map((b) => b.dataset.action) };
});
const bubble = (p) => p.page.evaluate(() => {
  const el = document.getElementById('tovuna-drop-bubble');
  return el && el.style.display !== 'none' ? el.textContent : null;
});
const emitted = (p, event) => p.page.evaluate((e) => window.__sent.filter((m) => m.kind === 'emit' && m.event === e).map((m) => m.payload), event);

test('size texts', () => {
  assert.deepEqual([0, 1023, 1024, 1535, 1536, 1048575, 1048576, 2.55 * 1048576].map(sizeText),
    ['0B', '1023B', '1KB', '1KB', '2KB', '1024KB', '1.0MB', '2.5MB']);
});

test('ledger: the month rolls over, the estimate caps, the nudge comes once at 20', () => {
  const dec = new Date(2025, 11, 31, 23, 0);
  const jan = new Date(2026, 0, 1, 0, 5);
  let ledger = null; const nudges = [];
  for (let i = 0; i < 21; i += 1) {
    const r = recordLedgerJob(ledger, dec, { kind: i % 2 ? 'pdf' : 'image', bytesSaved: 100 });
    ledger = r.ledger; nudges.push(r.nudge);
  }
  assert.deepEqual(nudges.map((n, i) => (n ? i : -1)).filter((i) => i >= 0), [19]);
  assert.deepEqual(ledger.months['2025-12'], { monthKey: '2025-12', imageOps: 11, pdfOps: 10, filesProcessed: 21, bytesSaved: 2100, nudgeDismissed: false });
  assert.equal(minutesSavedEstimate(ledger.months['2025-12']), 3 * 11 + 5 * 10);
  assert.equal(minutesSavedEstimate({ imageOps: 400, pdfOps: 0 }), 998);
  const next = recordLedgerJob(ledger, jan, { kind: 'image' });
  assert.equal(next.ledger.months['2026-01'].imageOps, 1);
  assert.equal(next.ledger.months['2025-12'].imageOps, 11, 'the old month is kept');
  const dismissed = normalizeLedger({ months: { '2026-01': { imageOps: 19, nudgeDismissed: true } } }, jan);
  assert.equal(recordLedgerJob(dismissed, jan, { kind: 'image' }).nudge, false);
  assert.equal(normalizeLedger({ months: { bad: {}, '2026-01': { imageOps: -3 } } }, jan).months['2026-01'].imageOps, 0);
});

test('stash keeps the newest 20', () => {
  const old = Array.from({ length: 19 }, (_, i) => ({ name: `old${i}`, size: 1, savedAt: i }));
  const list = addToStash(old, [{ name: 'a', size: 2 }, { name: 'b', size: 3 }], 99);
  assert.equal(list.length, 20);
  assert.equal(list[0].name, 'old1');
  assert.deepEqual(list.at(-1), { name: 'b', size: 3, savedAt: 99 });
});

test('popover: the actions of the batch kind and its summary; hover shows the halo', async () => {
  const p = await h.open({ replies: { host_dropzone_clear_batch: null, set_agent_bubble_headroom: 0 } });
  await p.play('tovuna-host-drop-hover', { active: true, count: 2, kinds: ['image', 'image'] });
  assert.equal(await p.page.evaluate(() => document.getElementById('tovuna-drop-halo').style.display), 'block');
  const rows = [
    [[file(2, 'image', 1536), file(3, 'image', 1024)], '已接住 2 张图 · 3KB', ['target200k', 'watermark', 'idcardA4']],
    [[file(4, 'pdf', 2.55 * 1048576)], '已接住 1 份 PDF · 2.5MB', ['nup4', 'merge', 'split']],
    [[file(5, 'image', 10), file(6, 'image', 10), file(7, 'pdf', 500)], '已接住 3 个文件 · 520B', ['stash', 'cancel']],
  ];
  for (const [files, summary, actions] of rows) {
    await p.play('tovuna-host-drop-files', { batchId: `drop-${files[0].token}`, files, skippedCount: 0 });
    assert.deepEqual(await popover(p), { summary, actions });
  }
  assert.equal(await p.page.evaluate(() => document.getElementById('tovuna-drop-halo').style.display), 'none');
  // A name from outside stays text.
  await p.play('tovuna-host-drop-files', { batchId: 'drop-9', files: [{ ...file(9, 'other', 5), name: '<img src=x onerror=alert(1)>' }] });
  assert.equal(await p.page.evaluate(() => document.querySelectorAll('#tovuna-drop-popover img').length), 0);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('Escape, the close button and cancel clear the batch natively; stash records and says so', async () => {
  const stash = JSON.stringify(Array.from({ length: 19 }, (_, i) => ({ name: `old${i}`, size: 1, savedAt: i })));
  const p = await h.open({ replies: { host_dropzone_clear_batch: null, set_agent_bubble_headroom: 0 },
    storage: { tovuna_onboard_v1: 'done', tovuna_cat_nest_stash_v1: stash } });
  const batch = (id) => ({ batchId: id, files: [file(2, 'other', 10, 'zip'), file(3, 'image', 10)], skippedCount: 0 });
  await p.play('tovuna-host-drop-files', batch('drop-1'));
  await p.page.keyboard.press('Escape');
  await p.play('tovuna-host-drop-files', batch('drop-2'));
  await p.page.click('#tovuna-drop-popover .drop-close');
  await p.play('tovuna-host-drop-files', batch('drop-3'));
  await p.page.click('#tovuna-drop-popover [data-action="cancel"]');
  assert.equal(await popover(p), null);
  await p.play('tovuna-host-drop-files', batch('drop-4'));
  await p.page.click('#tovuna-drop-popover [data-action="stash"]');
  await p.run(20);
  assert.deepEqual(await p.invokes('host_dropzone_clear_batch'), ['drop-1', 'drop-2', 'drop-3', 'drop-4'].map((batchId) => ({ batchId })));
  const list = await p.page.evaluate(() => JSON.parse(localStorage.getItem('tovuna_cat_nest_stash_v1')));
  assert.equal(list.length, 20);
  assert.deepEqual(list.slice(-2).map((e) => e.name), ['f2.zip', 'f3.png']);
  assert.equal(await bubble(p), '已暂存猫窝（共 20 条记录）');
  await p.close();
});

test('a tool action stores the job, opens the panel on the tool, and the job follows after 180 ms', async () => {
  const p = await h.open({ clock: true, replies: { host_dropzone_clear_batch: null, open_companion_panel: null, set_agent_bubble_headroom: 0 } });
  const files = [file(2, 'pdf', 100), file(3, 'pdf', 200)];
  await p.play('tovuna-host-drop-files', { batchId: 'drop-1', files, skippedCount: 0 });
  await p.page.click('#tovuna-drop-popover [data-action="nup4"]');
  await p.run(10);
  assert.deepEqual(await p.invokes('open_companion_panel'), [{ tab: 'plugin:paper-pdf-workshop', peerId: null, pinned: true }]);
  const job = await p.page.evaluate(() => JSON.parse(localStorage.getItem('tovuna_pending_drop_job_v1')));
  assert.deepEqual({ ...job, createdAt: typeof job.createdAt }, { batchId: 'drop-1', pluginId: 'paper-pdf-workshop', actionId: 'nup4', files, createdAt: 'number' });
  await p.run(160);
  assert.deepEqual(await emitted(p, 'tovuna-open-plugin-drop'), []);
  await p.run(20);
  assert.deepEqual(await emitted(p, 'tovuna-open-plugin-drop'), [job]);
  assert.deepEqual(await p.invokes('host_dropzone_clear_batch'), [], 'the tool reads the batch: it stays');
  await p.close();
});

test('hot-update calls answer null when the program refuses them or lacks them; the start confirms once', async () => {
  const calls = () => p.page.evaluate(() => { const u = globalThis.__petPage.dropzone.hotUpdate; return Promise.all([u.confirmHealthy(), u.status(), u.applyNow(), u.contentPack()]); });
  // Confirming is not bound here (the harness says "command … not found"); the status answers.
  const p = await h.open({ replies: { set_agent_bubble_headroom: 0, hot_update_status: { activeWebVersion: '0.6.3-web.2' } } });
  assert.equal((await p.invokes('hot_update_confirm_healthy')).length, 1, 'confirmed once at start');
  await p.page.evaluate(() => { for (const c of ['hot_update_apply_now', 'hot_update_get_content_pack']) window.__handlers[c] = () => { throw new Error('热更新暂不可用'); }; });
  assert.deepEqual(await calls(), [null, { activeWebVersion: '0.6.3-web.2' }, null, null], 'absent and refused answer null; an answer passes');
  await p.page.evaluate(() => { window.__handlers.hot_update_status = () => { throw new Error('状态读取失败'); }; });
  assert.deepEqual(await calls(), [null, null, null, null], 'every refusal answers null');
  assert.equal((await p.invokes('hot_update_confirm_healthy')).length, 1, 'an absent command is not asked again');
  assert.deepEqual(p.errors, [], 'no page errors');
  await p.close();
});

// A picture as a PNG file, drawn in the page: a gradient with `noise` of random amplitude.
const noisyPng = (w, hgt, noise = 255) => `(async () => {
  const c = new OffscreenCanvas(${w}, ${hgt}); const g = c.getContext('2d'); const img = g.createImageData(${w}, ${hgt});
  let s = 7; const rnd = () => { s = (Math.imul(s, 1103515245) + 12345) >>> 0; return (s >>> 16) / 65536; };
  for (let i = 0; i < img.data.length; i += 4) { const x = (i / 4) % ${w}; const y = Math.floor(i / 4 / ${w});
    img.data[i] = (x * 255 / ${w} + rnd() * ${noise}) & 255; img.data[i + 1] = (y * 255 / ${hgt} + rnd() * ${noise}) & 255;
    img.data[i + 2] = ((x ^ y) & 255); img.data[i + 3] = 255; }
  g.putImageData(img, 0, 0); const b = await c.convertToBlob({ type: 'image/png' }); const u = new Uint8Array(await b.arrayBuffer());
  let t = ''; for (let i = 0; i < u.length; i += 0x8000) t += String.fromCharCode.apply(null, u.subarray(i, i + 0x8000)); return btoa(t);
})()`;

test('clipboard: compressed and written back smaller; password silent, no image said, one at a time', async () => {
  const p = await h.open({ replies: { set_agent_bubble_headroom: 0, clipboard_write_image: null } });
  const png = await p.page.evaluate(noisyPng(1400, 900, 24));
  await p.page.evaluate((b64) => { window.__handlers.clipboard_read_image = () => ({ mime: 'image/png', dataBase64: b64, originalBytes: atob(b64).length }); }, png);
  const [first, second] = await p.page.evaluate(() => Promise.all([globalThis.__petPage.dropzone.compressClipboard(),
    globalThis.__petPage.dropzone.compressClipboard()]));
  assert.deepEqual([first, second], ['done', 'busy']);
  const [written] = await p.invokes('clipboard_write_image');
  const out = Buffer.from(written.dataBase64, 'base64');
  assert.ok(out.length < Buffer.from(png, 'base64').length && out.length <= 194 * 1024, `${out.length} of ${Buffer.from(png, 'base64').length} bytes`);
  assert.equal(written.mime, 'image/png');
  assert.deepEqual([...out.subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
  assert.match(await bubble(p), /^剪贴板图已压小：2\.9MB → \d+KB，直接粘贴！$/);
  const month = await p.page.evaluate(() => Object.values(JSON.parse(localStorage.getItem('tovuna_savings_ledger_v1')).months)[0]);
  assert.equal(month.imageOps, 1);

  const rows = [['password_field_protected', 'private', null], ['no_image', 'no_image', '剪贴板里还没有图片哦，先截张图再按快捷键'],
    ['无法打开系统剪贴板', 'failed', '剪贴板压图失败：无法打开系统剪贴板']];
  for (const [error, outcome, said] of rows) {
    await p.page.evaluate((e) => {
      document.getElementById('tovuna-drop-bubble').style.display = 'none';
      window.__handlers.clipboard_read_image = () => { throw new Error(e); };
    }, error);
    assert.equal(await p.page.evaluate(() => globalThis.__petPage.dropzone.compressClipboard()), outcome);
    assert.equal(await bubble(p), said, error);
  }
  // The hotkey's event starts it too.
  await p.page.evaluate((b64) => { window.__handlers.clipboard_read_image = () => ({ mime: 'image/png', dataBase64: b64, originalBytes: 1 }); }, png);
  await p.play('tovuna-clipboard-compress-trigger', { source: 'hotkey' });
  await p.page.waitForFunction(() => window.__sent.filter((m) => m.cmd === 'clipboard_write_image').length === 2, null, { timeout: 15000 });
  await p.close();
});

test('engine: unreachable target gives the smallest, a kept format not smaller gives the input, caps and names', async () => {
  const p = await h.open({ replies: { set_agent_bubble_headroom: 0 } });
  const res = await p.page.evaluate(async (src) => {
    const b64 = await eval(src);
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const engine = new (await globalThis.__petPage.dropzone.hooks.loadEngine()).constructor();
    const tiny = await (async () => { const c = new OffscreenCanvas(2, 2); c.getContext('2d'); const b = await c.convertToBlob({ type: 'image/png' }); return new Uint8Array(await b.arrayBuffer()); })();
    const bigHeader = new Uint8Array(64); bigHeader.set([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10]);
    new DataView(bigHeader.buffer).setUint32(16, 10000); new DataView(bigHeader.buffer).setUint32(20, 9000);
    const huge = new Uint8Array(50 * 1024 * 1024 + 1); huge.set([0xff, 0xd8, 0xff]);
    const r = await engine.run('batchCompress', { inputs: [
      { id: 'a', name: 'shot.png', bytes: bytes.slice() },
      { id: 'b', name: 'tiny.png', bytes: tiny },
    ], options: { preset: 'target200k', targetBytes: 200 } });
    const kept = await engine.run('batchCompress', { inputs: [{ id: 'b', name: 'tiny.png', bytes: tiny }], options: { preset: 'balanced' } });
    const bad = await engine.run('batchCompress', { inputs: [{ id: 'e', name: 'empty.png', bytes: new Uint8Array(0) },
      { id: 'f', name: 'note.txt', bytes: new TextEncoder().encode('hello there') }, { id: 'g', name: 'wide.png', bytes: bigHeader },
      { id: 'h', name: 'huge.jpg', bytes: huge }, { id: 'i', bytes: Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, 1, 2, 3, 4]) }] });
    engine.dispose();
    return { a: r.results[0] && { name: r.results[0].name, reached: r.results[0].reachedTarget, w: r.results[0].width, out: r.results[0].outputBytes },
      inputBytes: bytes.length, tinyLen: tiny.length,
      kept: { name: kept.results[0].name, same: kept.results[0].outputBytes === tiny.length },
      errors: bad.errors.map((e) => e.message), names: bad.errors.map((e) => e.name) };
  }, noisyPng(600, 400));
  assert.equal(res.a.reached, false);
  assert.equal(res.a.w, Math.round(600 * 0.34), 'the smallest is the last scale');
  assert.equal(res.a.name, 'shot_compressed.png');
  assert.deepEqual(res.kept, { name: 'tiny_compressed.png', same: true });
  assert.deepEqual(res.errors, ['「empty.png」文件为空，无法处理', '「note.txt」已损坏或不是支持的常见图片格式（支持 PNG / JPG / WebP）',
    '「wide.png」像素过高（10000×9000），超过安全上限', '「huge.jpg」超过 50 MB 单图安全上限，请先裁小后再试', '图片解码失败，文件可能已损坏或截断']);
  assert.equal(res.names[4], '第 5 张', 'a nameless input is named by its place');
  await p.close();
});

test('engine: a worker crash rejects every pending run and the next run starts a new worker', async () => {
  const p = await h.open({ replies: { set_agent_bubble_headroom: 0 } });
  const res = await p.page.evaluate(async () => {
    const Engine = (await globalThis.__petPage.dropzone.hooks.loadEngine()).constructor;
    // A real worker that dies on its first message.
    class Crashing extends Worker { constructor() { super(URL.createObjectURL(new Blob(['onmessage = () => { throw new Error("boom"); };']))); } }
    const engine = new Engine({ WorkerImpl: Crashing });
    const runs = [engine.run('batchCompress', { inputs: [] }), engine.run('batchCompress', { inputs: [] })];
    const settled = await Promise.allSettled(runs);
    const again = new Engine();
    const ok = await again.run('batchCompress', { inputs: [] });
    const pending = again.run('batchCompress', { inputs: [] });
    again.dispose();
    const cancelled = await pending.then(() => 'resolved', (e) => e.message);
    return { settled: settled.map((s) => s.status + ' ' + (s.reason?.message ?? '')), worker: engine.worker, ok, cancelled };
  });
  assert.equal(res.settled.length, 2);
  for (const s of res.settled) assert.match(s, /^rejected .*boom|^rejected 后台工作线程发生异常/);
  assert.equal(res.worker, null);
  assert.deepEqual(res.ok, { results: [], errors: [], totalOriginal: 0, totalOutput: 0, savedBytes: 0, savedPercent: 0 });
  assert.equal(res.cancelled, '处理已取消');
  await p.close();
});
