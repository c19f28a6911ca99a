// The PDF workshop in the companion panel (chromium, the built bundle, a recorded native side):
// a dropped batch with the 4-up action opens its tab loaded, the PDF worker writes the sheets,
// pages become images through the served renderer and its worker, and the refusals that come
// before any reading. Downloads are checked by qpdf, pdfinfo, unzip and ImageMagick.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { assert, assertEqual, runUntil, webRequire } from './lib.mjs';
import { openToolbox, toolboxSide } from './toolbox.test.mjs';

const { PDFDocument, PDFName, StandardFonts, rgb, pushGraphicsState, popGraphicsState, concatTransformationMatrix, drawObject } = webRequire('pdf-lib');
const ID = 'paper-pdf-workshop';
const JOB_KEY = 'tovuna_pending_drop_job_v1';

async function makePdf(n, [w, h] = [420, 595]) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.HelveticaBold);
  for (let i = 0; i < n; i += 1) {
    const page = doc.addPage([w, h]);
    page.drawRectangle({ x: 20, y: 20, width: w - 40, height: h / 3, color: rgb(0.85, 0.35, 0.2) });
    page.drawText(`Invoice ${i + 1}`, { x: 40, y: h - 80, size: 36, font, color: rgb(0.1, 0.1, 0.3) });
  }
  return Buffer.from(await doc.save());
}

// One page showing a JPEG 2000 picture (made by ImageMagick): the renderer decodes those with
// WebAssembly in its worker, which the toolbox page's policy must allow.
export async function makeJpxPdf(work) {
  const jp2 = path.join(work, 'pic.jp2');
  execFileSync('convert', ['-size', '96x64', 'gradient:#d04020-#2040d0', jp2]);
  const doc = await PDFDocument.create();
  const page = doc.addPage([240, 160]);
  const image = doc.context.register(doc.context.stream(fs.readFileSync(jp2), {
    Type: 'XObject', Subtype: 'Image', Width: 96, Height: 64, Filter: 'JPXDecode',
  }));
  page.node.setXObject(PDFName.of('Im0'), image);
  page.pushOperators(pushGraphicsState(), concatTransformationMatrix(240, 0, 0, 160, 0, 0), drawObject('Im0'), popGraphicsState());
  return Buffer.from(await doc.save());
}

const toastText = (h) => h.page.evaluate(() => document.getElementById('toast').textContent);
const workshop = (h) => h.page.evaluate(() => {
  const el = document.querySelector('#plugin-body .pdf-workshop');
  if (!el) return null;
  return { tab: el.dataset.tab, docs: [...el.querySelectorAll('[data-doc]')].map((d) => d.querySelector('.row').textContent.replace(/\s+/g, ' ').trim()), status: el.querySelector('[data-pw="status"]').textContent };
});
async function saved(h, env, click, name) {
  const download = h.page.waitForEvent('download', { timeout: 20000 });
  await click();
  const file = await download;
  const to = path.join(env.work, `${Date.now()}-${name}`);
  await file.saveAs(to);
  return { to, suggested: file.suggestedFilename() };
}
function pdfinfo(file) {
  const text = execFileSync('pdfinfo', ['-f', '1', '-l', '999', file], { encoding: 'utf8' });
  return { pages: Number(/^Pages:\s+(\d+)/m.exec(text)[1]), sizes: [...text.matchAll(/size:\s+([\d.]+) x ([\d.]+)/g)].map((m) => [Number(m[1]), Number(m[2])]) };
}
const qpdfCheck = (file) => execFileSync('qpdf', ['--check', file], { encoding: 'utf8' });

export function register(runner, env) {
  runner.test('pdf workshop: a dropped PDF batch through 4-up opens the 4-up tab loaded, and the sheets pass qpdf', async () => {
    const invoices = await makePdf(5);
    const side = toolboxSide();
    const reads = [];
    side.commands.host_dropzone_read_file = ({ token }) => {
      reads.push(token);
      if (token === 'dz-1-2') throw new Error('拖放文件已失效，请重新拖给小猫');
      return invoices;
    };
    const job = { batchId: 'drop-1', pluginId: ID, actionId: 'nup4', createdAt: Date.now(), files: [
      { token: 'dz-1-1', name: '发票.pdf', size: invoices.length, ext: 'pdf', kind: 'pdf' },
      { token: 'dz-1-2', name: 'gone.pdf', size: 10, ext: 'pdf', kind: 'pdf' },
    ] };
    const h = await openToolbox(env, { side, storage: { [JOB_KEY]: JSON.stringify(job) } });
    try {
      await runUntil(async () => (await workshop(h))?.docs.length === 1 && (await workshop(h)).docs[0].includes('5 页'), { what: 'the workshop loaded', timeoutMs: 15000 });
      const w = await workshop(h);
      assertEqual(w.tab, 'nup4', 'the 4-up tab');
      assert(w.docs[0].startsWith('发票.pdf'), `the dropped file: ${w.docs[0]}`);
      assertEqual(reads, ['dz-1-1', 'dz-1-2'], 'both tokens read, the cleared one skipped');
      assertEqual(await h.page.evaluate((k) => localStorage.getItem(k), JOB_KEY), null, 'the job is taken once');
      // The same job as the event a moment later is not taken twice.
      await h.stub.event('tovuna-open-plugin-drop', job);
      const { to, suggested } = await saved(h, env, () => h.page.click('[data-pw="run"][data-job="nup4"]'), 'nup4.pdf');
      assertEqual(suggested, 'tovuna-发票4合1-2张A4.pdf', 'name');
      assert(/No syntax or stream encoding errors/.test(qpdfCheck(to)), 'qpdf --check');
      const info = pdfinfo(to);
      assertEqual(info.pages, 2, 'two sheets');
      for (const [sw, sh] of info.sizes) assert(Math.abs(sw - 841.89) < 0.05 && Math.abs(sh - 595.28) < 0.05, `landscape A4: ${sw} x ${sh}`);
      await runUntil(async () => /发票 4 合 1 已拼好/.test((await workshop(h)).status), { what: 'the status' });
      assertEqual(reads.length, 2, 'no second read of the batch');
      const ledger = JSON.parse(await h.page.evaluate(() => localStorage.getItem('tovuna_savings_ledger_v1')));
      assertEqual(Object.values(ledger.months)[0].pdfOps, 1, 'one PDF job in the ledger');
      assertEqual(JSON.parse(await h.page.evaluate(() => localStorage.getItem('tovuna_plugins_preview_state_v1'))).enabled, [ID], 'enabled by the drop');
      assertEqual(h.problems, [], 'no page errors');
    } finally {
      await h.close();
    }
  });

  runner.test('pdf workshop: pages to images through the served renderer (page 1 not blank), a ZIP of a range, and the watermark', async () => {
    const doc = await makePdf(3);
    const side = toolboxSide();
    side.commands.host_dropzone_read_file = () => doc;
    const job = { batchId: 'drop-2', pluginId: ID, actionId: 'split', createdAt: Date.now(), files: [{ token: 'dz-2-1', name: 'report.pdf', size: doc.length, ext: 'pdf', kind: 'pdf' }] };
    const h = await openToolbox(env, { side });
    try {
      await h.page.evaluate((j) => window.__menuPage.panel.toolbox.takeDrop(j), job);
      await runUntil(async () => (await workshop(h))?.docs[0]?.includes('3 页'), { what: 'loaded', timeoutMs: 15000 });
      await h.page.click('[data-tab-id="export"]');
      await h.page.fill('[data-pw="image-range"]', '1');
      const one = await saved(h, env, () => h.page.click('[data-job="pageImages"]'), 'p1.png');
      assertEqual(one.suggested, 'report_第1页.png', 'one page is one image');
      const [width, height, mean] = execFileSync('convert', [one.to, '-colorspace', 'gray', '-format', '%w %h %[fx:mean]', 'info:'], { encoding: 'utf8' }).trim().split(' ').map(Number);
      assertEqual([width, height], [840, 1190], 'drawn at twice the page size');
      assert(mean < 0.97 && mean > 0.2, `page 1 has ink: mean ${mean}`);
      assert(h.requests.some((p) => p.endsWith('/plugins/paper-pdf-workshop/pdf.worker.min.mjs')), 'the renderer ran its own worker');
      await h.page.fill('[data-pw="image-range"]', '3-2');
      const zip = await saved(h, env, () => h.page.click('[data-job="pageImages"]'), 'pages.zip');
      assert(/^report-\d{4}\.zip$/.test(zip.suggested), zip.suggested);
      const listed = execFileSync('python3', ['-c', 'import sys,zipfile; print("\\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))', zip.to], { encoding: 'utf8' }).trim().split('\n');
      assertEqual(listed, ['report_第3页.png', 'report_第2页.png'], 'the range in order');
      execFileSync('unzip', ['-tq', zip.to]);
      await h.page.click('[data-wm-preset="draft"]');
      assertEqual(await h.page.inputValue('[data-pw="wm-text"]'), '合同草稿 · 仅供核对使用', 'preset text');
      const wm = await saved(h, env, () => h.page.click('[data-job="watermark"]'), 'wm.pdf');
      assertEqual(wm.suggested, 'report_防盗水印.pdf', 'watermark name');
      qpdfCheck(wm.to);
      assertEqual(pdfinfo(wm.to).pages, 3, 'every page kept');
      // The layer is the image tools' drawing in full ink, laid at the chosen 35 %: the marks show
      // plainly on the page (drawn at the drawing's own faint alpha as well, they all but vanish).
      const plain = path.join(env.work, `${Date.now()}-plain.pdf`);
      fs.writeFileSync(plain, doc);
      const inkOf = (file) => Number(execFileSync('sh', ['-c', 'pdftoppm -r 50 -f 1 -l 1 -png "$1" | convert - -colorspace gray -format "%[fx:mean]" info:', 'sh', file], { encoding: 'utf8' }));
      const darker = inkOf(plain) - inkOf(wm.to);
      assert(darker > 0.012, `the watermark darkens page 1 by ${darker}`);
      await h.page.fill('[data-pw="wm-text"]', '   ');
      await h.page.click('[data-job="watermark"]');
      await runUntil(async () => (await toastText(h)) === '水印图层为空，请先输入水印文字', { what: 'empty layer refused' });
      assertEqual(h.problems, [], 'no page errors');
    } finally {
      await h.close();
    }
  });

  runner.test('pdf workshop: a JPEG 2000 picture in a page is drawn (the renderer worker may compile WebAssembly)', async () => {
    const doc = await makeJpxPdf(env.work);
    const side = toolboxSide();
    side.commands.host_dropzone_read_file = () => doc;
    const h = await openToolbox(env, { side });
    try {
      await h.page.evaluate((j) => window.__menuPage.panel.toolbox.takeDrop(j), { batchId: 'j', pluginId: ID, actionId: 'split', files: [{ token: 'j1', name: 'scan.pdf', size: doc.length, ext: 'pdf', kind: 'pdf' }] });
      await runUntil(async () => (await workshop(h))?.docs[0]?.includes('1 页'), { what: 'loaded', timeoutMs: 15000 });
      await h.page.click('[data-tab-id="export"]');
      const one = await saved(h, env, () => h.page.click('[data-job="pageImages"]'), 'jpx.png');
      // The gradient runs from red to blue: the middle of the picture is neither white nor grey.
      const [r, g, b] = execFileSync('convert', [one.to, '-crop', '40x40+220+140', '-format', '%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]', 'info:'], { encoding: 'utf8' }).trim().split(' ').map(Number);
      assert(g < 0.5 && (r > 0.35 || b > 0.35), `the picture is drawn: ${r} ${g} ${b}`);
      assertEqual(h.problems, [], 'no page errors (nor a refused compile)');
    } finally {
      await h.close();
    }
  });

  runner.test('pdf workshop: a 90 MB PDF is refused before it is read; 51 page images are refused; a bad range is said', async () => {
    const side = toolboxSide();
    const many = await makePdf(51, [200, 200]);
    side.commands.host_dropzone_read_file = () => many;
    const h = await openToolbox(env, { side });
    try {
      await h.page.evaluate(async () => {
        const host = window.__menuPage.panel.toolbox.host;
        await host.receiveDrop({ batchId: 'b', pluginId: 'paper-pdf-workshop', actionId: 'merge', files: [{ token: 't' }] }, async () => {
          const big = new File([new Uint8Array(90 * 1024 * 1024)], 'big.pdf', { type: 'application/pdf' });
          big.arrayBuffer = () => { window.__readBig = true; return Promise.reject(new Error('read')); };
          return big;
        });
      });
      await runUntil(async () => (await toastText(h)) === '「big.pdf」超过 80 MB 安全上限，建议先拆小后再处理', { what: 'the size refusal' });
      // A drop for a tool this build does not list is said and switches nothing on.
      await h.page.evaluate(() => window.__menuPage.panel.toolbox.host.receiveDrop({ batchId: 'x', pluginId: 'no-such-tool', actionId: 'nup4', files: [{ token: 't' }] }, async () => new File(['x'], 'x.pdf')));
      assertEqual(await toastText(h), '接收拖放文件失败：未找到插件模块「no-such-tool」', 'unknown tool');
      const record = JSON.parse(await h.page.evaluate(() => localStorage.getItem('tovuna_plugins_preview_state_v1')));
      assertEqual([record.enabled, record.faulted], [[ID], {}], 'neither enabled nor quarantined');
      assertEqual(await h.page.evaluate(() => window.__readBig ?? false), false, 'not read');
      await h.page.click('[data-pw="clear"]');
      await h.page.evaluate((j) => window.__menuPage.panel.toolbox.takeDrop(j), { batchId: 'c', pluginId: ID, actionId: 'split', files: [{ token: 'm', name: 'many.pdf', size: many.length, ext: 'pdf', kind: 'pdf' }] });
      await runUntil(async () => (await workshop(h))?.docs[0]?.includes('51 页'), { what: 'loaded', timeoutMs: 15000 });
      await h.page.fill('[data-pw="range"]', '52');
      await h.page.click('[data-job="split"]');
      await runUntil(async () => (await toastText(h)) === '页码 52 超出范围（这份文档共 51 页）', { what: 'range refusal' });
      await h.page.click('[data-tab-id="export"]');
      await h.page.click('[data-job="pageImages"]');
      await runUntil(async () => (await toastText(h)) === '一次最多导出 50 页图片（当前 51 页），建议用页码范围分批导出', { what: 'the image limit' });
      assert(!h.requests.some((p) => p.includes('pdf.min.mjs')), 'the renderer is not even loaded for a refused export');
      assertEqual(h.problems, [], 'no page errors');
    } finally {
      await h.close();
    }
  });
}
