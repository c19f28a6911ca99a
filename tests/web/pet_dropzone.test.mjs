// The drop zone and the clipboard compressor on the pet page in chromium (real bridge, native
// side played in the page).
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

test('clipboard: the worker runs it and the pet says its report; password silent, refusals said, one at a time', async () => {
  const p = await h.open({ replies: { set_agent_bubble_headroom: 0 } });
  // The program opens the worker; the worker's report comes back as an event a moment later.
  const answerWith = (report) => p.page.evaluate((r) => {
    window.__handlers.compress_clipboard_image = () => { setTimeout(() => window.__play('tovuna-clipboard-compress-finished', r), 20); return null; };
  }, report);
  await answerWith({ outcome: 'done', before: 3_000_000, after: 150_000 });
  const [first, second] = await p.page.evaluate(() => Promise.all([globalThis.__petPage.dropzone.compressClipboard(),
    globalThis.__petPage.dropzone.compressClipboard()]));
  assert.deepEqual([first, second], ['done', 'busy']);
  assert.equal((await p.invokes('compress_clipboard_image')).length, 1, 'one run for the two calls');
  assert.deepEqual(await p.invokes('clipboard_read_image'), [], 'the pet reads no clipboard itself');
  assert.equal(await bubble(p), '剪贴板图已压小：2.9MB → 146KB，直接粘贴！');
  const month = await p.page.evaluate(() => Object.values(JSON.parse(localStorage.getItem('tovuna_savings_ledger_v1')).months)[0]);
  assert.deepEqual([month.imageOps, month.bytesSaved], [1, 2_850_000]);
  // A compressed picture makes the panel's autostart reminder worth showing.
  assert.deepEqual(await p.page.evaluate(() => JSON.parse(localStorage.getItem('tovuna_autostart_nudge_v1'))), { eligible: true, dismissed: false });

  const rows = [
    [{ outcome: 'error', message: 'password_field_protected' }, 'private', null],
    [{ outcome: 'error', message: 'no_image' }, 'no_image', '剪贴板里还没有图片哦，先截张图再按快捷键'],
    [{ outcome: 'error', message: '无法打开系统剪贴板' }, 'failed', '剪贴板压图失败：无法打开系统剪贴板'],
    [{ outcome: 'empty' }, 'empty', '剪贴板图片压图未产出结果，请重试'],
  ];
  for (const [report, outcome, said] of rows) {
    await p.page.evaluate(() => { document.getElementById('tovuna-drop-bubble').style.display = 'none'; });
    await answerWith(report);
    assert.equal(await p.page.evaluate(() => globalThis.__petPage.dropzone.compressClipboard()), outcome, JSON.stringify(report));
    assert.equal(await bubble(p), said, JSON.stringify(report));
  }
  // A start the program refuses is said the same way, and the next run is not held up by it.
  await p.page.evaluate(() => { window.__handlers.compress_clipboard_image = () => { throw new Error('无法打开压图窗口'); }; });
  assert.equal(await p.page.evaluate(() => globalThis.__petPage.dropzone.compressClipboard()), 'failed');
  assert.equal(await bubble(p), '剪贴板压图失败：无法打开压图窗口');
  // The hotkey's event starts it too.
  await answerWith({ outcome: 'done', before: 400_000, after: 100_000 });
  await p.play('tovuna-clipboard-compress-trigger', { source: 'hotkey' });
  await p.page.waitForFunction(() => document.getElementById('tovuna-drop-bubble')?.textContent.startsWith('剪贴板图已压小：391KB'), null, { timeout: 5000 });
  await p.close();
});

test('clipboard: a worker that never reports is given up after 120 s, and a late report changes nothing', async () => {
  const p = await h.open({ clock: true, replies: { set_agent_bubble_headroom: 0, compress_clipboard_image: null } });
  const outcome = p.page.evaluate(() => globalThis.__petPage.dropzone.compressClipboard());
  await p.run(119_000);
  assert.equal(await bubble(p), null);
  await p.run(1_500);
  assert.equal(await outcome, 'failed');
  assert.equal(await bubble(p), '剪贴板压图失败：压图超时，请重试');
  await p.play('tovuna-clipboard-compress-finished', { outcome: 'done', before: 2, after: 1 });
  await p.run(50);
  assert.equal(await bubble(p), '剪贴板压图失败：压图超时，请重试');
  assert.equal(await p.page.evaluate(() => localStorage.getItem('tovuna_savings_ledger_v1')), null);
  await p.close();
});

