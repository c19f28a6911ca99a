// The image workshop in the companion panel (the built page in chromium, native side recorded):
// the drop actions open their tab with the files read through the drop zone's tokens, a run
// shows its saving, and the outputs are saved as one file or a ZIP that the system tools read.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { assert, assertEqual, runUntil } from './lib.mjs';
import { openToolbox, toolboxSide } from './toolbox.test.mjs';

const STORED_JOB = 'tovuna_pending_drop_job_v1';

// A noisy PNG made by the browser (a screenshot-like picture that PNG cannot shrink much).
async function noisyPng(page, w, h) {
  const b64 = await page.evaluate(async ([w, h]) => {
    const c = new OffscreenCanvas(w, h); const g = c.getContext('2d'); const img = g.createImageData(w, h);
    let s = 11; const rnd = () => { s = (Math.imul(s, 1103515245) + 12345) >>> 0; return (s >>> 16) / 65536; };
    for (let i = 0; i < img.data.length; i += 4) { const x = (i / 4) % w, y = Math.floor(i / 4 / w);
      img.data[i] = (x + rnd() * 60) & 255; img.data[i + 1] = (y + rnd() * 60) & 255; img.data[i + 2] = (x ^ y) & 255; img.data[i + 3] = 255; }
    g.putImageData(img, 0, 0);
    const u = new Uint8Array(await (await c.convertToBlob({ type: 'image/png' })).arrayBuffer());
    let t = ''; for (let i = 0; i < u.length; i += 0x8000) t += String.fromCharCode.apply(null, u.subarray(i, i + 0x8000)); return btoa(t);
  }, [w, h]);
  return Buffer.from(b64, 'base64');
}

function studioSide(files) {
  const side = toolboxSide();
  side.reads = [];
  side.commands.host_dropzone_read_file = ({ token }) => {
    side.reads.push(token);
    if (!Object.hasOwn(files, token)) throw new Error('dropzone_token_unknown');
    return files[token];
  };
  return side;
}

const studio = (h) => h.page.evaluate(() => {
  const root = document.querySelector('#plugin-body .image-studio');
  if (!root) return null;
  return { tab: root.dataset.tab, files: [...root.querySelectorAll('[data-is="files"] .is-name')].map((e) => e.textContent),
    preset: root.querySelector('[data-is="preset"]')?.value ?? null, result: root.querySelector('[data-is="result"]')?.textContent.replace(/\s+/g, ' ').trim() ?? null };
});

export function register(runner, env) {
  runner.test('image workshop: "压进200KB" opens compress with the dropped images; WebP under 200 KB each, saved as one ZIP', async () => {
    const side = studioSide({});
    const h = await openToolbox(env, { side });
    try {
      const a = await noisyPng(h.page, 2200, 1400), b = await noisyPng(h.page, 1500, 1900);
      h.stub.on('host_dropzone_read_file', ({ token }) => {
        side.reads.push(token);
        const files = { 'dz-1-1': a, 'dz-1-2': b };
        if (!Object.hasOwn(files, token)) throw new Error('dropzone_token_unknown');
        return files[token];
      });
      const job = { batchId: 'drop-1', pluginId: 'cat-image-studio', actionId: 'target200k', createdAt: Date.now(), files: [
        { token: 'dz-1-1', name: '截图<i>一.png', size: a.length, ext: 'png', kind: 'image' },
        { token: 'dz-1-2', name: 'shot two.png', size: b.length, ext: 'png', kind: 'image' },
        { token: 'dz-1-9', name: 'gone.png', size: 10, ext: 'png', kind: 'image' }] };
      assert(await h.stub.event('tovuna-open-plugin-drop', job), 'the panel listens for drops');
      await runUntil(async () => (await studio(h))?.files.length === 2, { what: 'the workshop open with the files', timeoutMs: 10000 }).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(h.problems)} reads=${side.reads} posted=${JSON.stringify(h.stub.posted.filter((m) => m.kind === "invoke").map((m) => m.cmd))} ${await h.page.evaluate(() => document.getElementById('toast')?.textContent)}`);
      });
      const open = await studio(h);
      assertEqual([open.tab, open.preset, open.files], ['compress', 'target200k', ['截图<i>一.png', 'shot two.png']], 'tab, preset, names as text');
      assertEqual(side.reads, ['dz-1-1', 'dz-1-2', 'dz-1-9'], 'each token read once');
      // The same job again (the stored copy) is not taken twice.
      await h.stub.event('tovuna-open-plugin-drop', job);
      await h.page.waitForTimeout(300);
      assertEqual(side.reads.length, 3, 'a repeated job is ignored');

      await h.page.click('#plugin-body [data-is-pick="format"][data-value="webp"]');
      await h.page.click('#plugin-body [data-is="run"]');
      await runUntil(async () => (await studio(h))?.result !== null, { what: 'the result', timeoutMs: 60000 });
      const done = await studio(h);
      assert(/省下 .*（\d+%）/.test(done.result) && done.result.includes('截图<i>一.webp'), done.result);
      const ledger = await h.page.evaluate(() => Object.values(JSON.parse(localStorage.getItem('tovuna_savings_ledger_v1')).months)[0]);
      assertEqual([ledger.imageOps, ledger.filesProcessed, ledger.bytesSaved > 0], [1, 2, true], 'the ledger counts the job');

      const download = h.page.waitForEvent('download');
      await h.page.click('#plugin-body [data-is="save"]');
      const file = await download;
      assert(/^tovuna-export-\d{4}\.zip$/.test(file.suggestedFilename()), file.suggestedFilename());
      const dir = fs.mkdtempSync(path.join(env.work, 'studio-zip-'));
      const zip = path.join(dir, 'out.zip');
      await file.saveAs(zip);
      execFileSync('unzip', ['-tq', zip]);
      // Python's reader honours the entries' UTF-8 flag.
      execFileSync('python3', ['-c', 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])', zip, dir]);
      const names = fs.readdirSync(dir).filter((n) => n.endsWith('.webp')).sort();
      assertEqual(names, ['shot two.webp', '截图_i_一.webp'], 'entries, names cleaned');
      for (const n of names) {
        const size = fs.statSync(path.join(dir, n)).size;
        assert(size <= 194 * 1024, `${n}: ${size}`);
        execFileSync('dwebp', [path.join(dir, n), '-o', '/dev/null'], { stdio: 'pipe' });
      }
      assertEqual(h.problems, [], 'no page errors');
    } finally {
      await h.close();
    }
  });

  runner.test('image workshop: the watermark and identity-sheet drops open their tabs; a stored job is taken at start, an old one dropped', async () => {
    const side = studioSide({});
    const fresh = { batchId: 'drop-2', pluginId: 'cat-image-studio', actionId: 'idcardA4', createdAt: Date.now(), files: [
      { token: 'dz-2-1', name: 'front.png', size: 1, ext: 'png', kind: 'image' }] };
    const h = await openToolbox(env, { side, storage: { [STORED_JOB]: JSON.stringify(fresh) } });
    try {
      const png = await noisyPng(h.page, 856, 540);
      h.stub.on('host_dropzone_read_file', ({ token }) => { side.reads.push(token); return png; });
      // The stored job was taken at start, before the picture existed here; the event brings it again.
      await h.stub.event('tovuna-open-plugin-drop', { ...fresh, createdAt: fresh.createdAt + 1 });
      await runUntil(async () => (await studio(h))?.tab === 'idcardA4' && (await studio(h)).files.length === 1, { what: 'the sheet tab', timeoutMs: 10000 });
      assertEqual(await h.page.evaluate((k) => localStorage.getItem(k), STORED_JOB), null, 'the stored job is taken');
      await h.page.click('#plugin-body [data-is="run"]');
      await runUntil(async () => (await studio(h))?.result !== null, { what: 'the sheet', timeoutMs: 30000 });
      assert((await studio(h)).result.includes('tovuna-证件正反A4.jpg') && (await studio(h)).result.includes('1240×1754'), (await studio(h)).result);
      // Copy: the clipboard takes a PNG made from the output; where it refuses, the PNG is saved.
      const downloads = [];
      h.page.on('download', (d) => downloads.push(d));
      await h.page.click('#plugin-body [data-is="copy"]');
      const said = await runUntil(async () => { const t = await h.page.evaluate(() => document.getElementById('toast').textContent);
        return /^(成品图已复制到剪贴板，直接粘贴发送！|已保存（tovuna-证件正反A4\.jpg）)$/.test(t) && t; }, { what: 'the copy said', timeoutMs: 15000 });
      if (said.startsWith('已保存')) {
        await runUntil(() => downloads.length === 1, { what: 'the PNG download' });
        assertEqual(downloads[0].suggestedFilename(), 'tovuna-证件正反A4.png', 'the fallback is a PNG');
        const saved = path.join(env.work, `sheet-${Date.now()}.png`);
        await downloads[0].saveAs(saved);
        assertEqual(execFileSync('identify', ['-format', '%m %w %h', saved]).toString(), 'PNG 1240 1754', 'the PNG');
      } else {
        await h.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.origin });
        const clip = await h.page.evaluate(async () => {
          const item = (await navigator.clipboard.read())[0];
          const bmp = await createImageBitmap(await item.getType('image/png'));
          return [item.types, bmp.width, bmp.height];
        });
        assertEqual(clip, [['image/png'], 1240, 1754], 'the clipboard holds the sheet as PNG');
      }

      await h.stub.event('tovuna-open-plugin-drop', { batchId: 'drop-3', pluginId: 'cat-image-studio', actionId: 'watermark', createdAt: Date.now(),
        files: [{ token: 'dz-3-1', name: 'id.png', size: 1, ext: 'png', kind: 'image' }] });
      await runUntil(async () => (await studio(h))?.tab === 'watermark', { what: 'the watermark tab', timeoutMs: 10000 });
      await h.page.click('#plugin-body [data-wm-preset="1"]');
      assertEqual(await h.page.$eval('#plugin-body [data-is="text"]', (e) => e.value), '仅供租房核验使用，他用无效', 'preset text');
      await h.page.click('#plugin-body [data-is="run"]');
      await runUntil(async () => (await studio(h))?.result?.includes('id_watermark.png'), { what: 'the watermarked image', timeoutMs: 30000 });
      assertEqual(h.problems, [], 'no page errors');
    } finally {
      await h.close();
    }
    // A job from long ago does not open the workshop.
    const old = { ...fresh, batchId: 'drop-9', createdAt: Date.now() - 3_600_000 };
    const side2 = studioSide({});
    const h2 = await openToolbox(env, { side: side2, storage: { [STORED_JOB]: JSON.stringify(old) } });
    try {
      await h2.page.waitForTimeout(500);
      assertEqual([side2.reads, await studio(h2), await h2.page.evaluate((k) => localStorage.getItem(k), STORED_JOB)], [[], null, null], 'old job dropped');
    } finally {
      await h2.close();
    }
  });
}
