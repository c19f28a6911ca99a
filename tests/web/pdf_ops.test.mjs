// The PDF workshop's operations in node, their outputs checked by other readers: qpdf --check,
// pdfinfo, pdftoppm and pdf-lib itself. Refusals use files made by other tools (qpdf --encrypt).
// node --test tests/web/pdf_ops.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { pngBytes } from './lib.mjs';
import { PDFDocument, PDFName, StandardFonts, degrees, rgb } from '../../web/node_modules/pdf-lib/cjs/index.js';
import { parsePageRanges } from '../../web/src/media/pdf/pageRanges.js';
import { A4, MAX_PDF_BYTES, TEXT, runOperation } from '../../web/src/media/pdf/pdfOps.js';

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'pdf-ops-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));
let fileNo = 0;
const write = (bytes, name = `f${fileNo += 1}.pdf`) => { const p = path.join(work, name); fs.writeFileSync(p, bytes); return p; };

// A document whose pages say their number, in the sizes given ([w, h] in points), optionally turned.
async function makePdf(sizes, { rotate = [] } = {}) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  sizes.forEach(([w, h], i) => {
    const page = doc.addPage([w, h]);
    page.drawRectangle({ x: 10, y: 10, width: w - 20, height: h - 20, color: rgb(0.9, 0.5, 0.2) });
    page.drawText(`page ${i + 1}`, { x: 30, y: h / 2, size: 24, font });
    if (rotate[i]) page.setRotation(degrees(rotate[i]));
  });
  return new Uint8Array(await doc.save());
}
const pages = (n, size = [595, 842]) => Array.from({ length: n }, () => size);

function qpdfCheck(file) {
  // qpdf exits 0 when clean and 3 for warnings only; both pass, and the text says so.
  let out;
  try { out = execFileSync('qpdf', ['--check', file], { encoding: 'utf8' }); } catch (e) { assert.fail(`qpdf --check failed: ${e.stdout}${e.stderr}`); }
  assert.match(out, /No syntax or stream encoding errors found/);
}
function pdfinfo(file) {
  const text = execFileSync('pdfinfo', ['-f', '1', '-l', '9999', file], { encoding: 'utf8' });
  const count = Number(/^Pages:\s+(\d+)/m.exec(text)[1]);
  const sizes = [...text.matchAll(/^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+)/gm)].map((m) => [Number(m[1]), Number(m[2])]);
  const rots = [...text.matchAll(/^Page\s+\d+ rot:\s+(\d+)/gm)].map((m) => Number(m[1]));
  return { count, sizes, rots };
}
// Checks an output with all three readers and answers pdf-lib's document.
async function checked(result) {
  assert.ok(result.bytes instanceof Uint8Array && result.bytes.length > 100, 'bytes out');
  const file = write(result.bytes);
  qpdfCheck(file);
  const info = pdfinfo(file);
  const doc = await PDFDocument.load(result.bytes);
  assert.equal(doc.getPageCount(), info.count);
  return { file, info, doc };
}
const xobjects = (page) => {
  const dict = page.node.Resources()?.lookup(PDFName.of('XObject'));
  return dict ? dict.keys().map((k) => k.toString()) : [];
};
const near = (a, b) => Math.abs(a - b) < 0.05;

test('page ranges: backwards, full-width separators and dashes, duplicates, refusals', () => {
  const rows = [
    ['3-1', 5, [2, 1, 0]],
    ['1-3, 5', 5, [0, 1, 2, 4]],
    ['1，2、3；4;5', 5, [0, 1, 2, 3, 4]],
    ['1～2\n4—5', 5, [0, 1, 3, 4]],
    ['2–3,2,3,1', 5, [1, 2, 0]],
    [' 4 - 4 ', 5, [3]],
  ];
  for (const [text, total, want] of rows) assert.deepEqual(parsePageRanges(text, total), want, text);
  assert.deepEqual(parsePageRanges('1,1,2-1', 3, { keepDuplicates: true }), [0, 0, 1, 0]);
  const refused = [
    ['', '请输入要提取的页码，例如 1-3, 5'],
    [' ，、 ', '请输入要提取的页码，例如 1-3, 5'],
    ['6', '页码 6 超出范围（这份文档共 5 页）'],
    ['0', '页码 0 超出范围（这份文档共 5 页）'],
    ['4-9', '页码范围 4-9 超出文档总页数（共 5 页）'],
    ['1-2-3', '页码格式「1-2-3」看不懂，请用如 1-3, 5 的格式'],
    ['第2页', '页码格式「第2页」看不懂，请用如 1-3, 5 的格式'],
  ];
  for (const [text, message] of refused) assert.throws(() => parsePageRanges(text, 5), { message }, JSON.stringify(text));
});

test('4-up: five invoice pages give two landscape A4 sheets, the second with one cell filled', async () => {
  const bytes = await makePdf(pages(5, [420, 595]));
  const result = await runOperation('mergeNUp', { docs: [{ id: 'a', name: 'inv.pdf', bytes }], perSheet: 4 });
  assert.equal(result.name, 'tovuna-发票4合1-2张A4.pdf');
  const { info, doc } = await checked(result);
  assert.equal(info.count, 2);
  for (const [w, h] of info.sizes) assert.ok(near(w, A4.h) && near(h, A4.w), `landscape A4, got ${w} x ${h}`);
  assert.deepEqual(doc.getPages().map((p) => xobjects(p).length), [4, 1]);
});

test('2-up: three pages of two documents give two portrait sheets; the plan picks and turns pages', async () => {
  const a = await makePdf(pages(2));
  const b = await makePdf(pages(1, [842, 595]));
  const docs = [{ id: 'a', name: 'a.pdf', bytes: a }, { id: 'b', name: 'b.pdf', bytes: b }];
  const all = await runOperation('mergeNUp', { docs, perSheet: 2 });
  const { info, doc } = await checked(all);
  assert.equal(all.name, 'tovuna-发票2合1-2张A4.pdf');
  for (const [w, h] of info.sizes) assert.ok(near(w, A4.w) && near(h, A4.h));
  assert.deepEqual(doc.getPages().map((p) => xobjects(p).length), [2, 1]);
  const planned = await runOperation('mergeNUp', { docs, perSheet: 2, plan: [{ docId: 'b', pageIndex: 0, rotateDelta: 90 }, { docId: 'a', pageIndex: 1 }] });
  assert.equal((await checked(planned)).info.count, 1);
  // A turned page is drawn turned and still inside its cell: the sheet drawn by poppler has the
  // orange of both pages in both halves, and nothing outside the 18-point margins.
  const file = write(planned.bytes);
  execFileSync('pdftoppm', ['-r', '36', '-gray', '-singlefile', file, path.join(work, 'nup2')]);
  const pgm = fs.readFileSync(path.join(work, 'nup2.pgm'));
  const [, w, h] = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(pgm.toString('latin1', 0, 20)).map(Number);
  const pixels = pgm.subarray(pgm.length - w * h);
  const dark = (y0, y1, x0 = 0, x1 = w) => { let n = 0; for (let y = y0; y < y1; y += 1) for (let x = x0; x < x1; x += 1) if (pixels[y * w + x] < 200) n += 1; return n; };
  const m = Math.floor((18 * 36) / 72) - 1;
  assert.ok(dark(m, Math.floor(h / 2) - m) > 200 && dark(Math.ceil(h / 2) + m, h - m) > 200, 'ink in both cells');
  const cut = [Math.floor(h / 2) - 2, Math.ceil(h / 2) + 2]; // the dashed cut line runs edge to edge
  const sides = (y0, y1) => dark(y0, y1, 0, m) + dark(y0, y1, w - m, w);
  assert.equal(dark(0, m) + dark(h - m, h) + sides(m, cut[0]) + sides(cut[1], h - m), 0, 'nothing in the margins');
  assert.ok(sides(cut[0], cut[1]) > 0, 'the cut line reaches the edges');
});

test('merge: every page in order by default; rotation adds to /Rotate; limits and empty plans', async () => {
  const a = await makePdf(pages(2), { rotate: [90, 0] });
  const b = await makePdf(pages(1));
  const docs = [{ id: 'a', name: 'a.pdf', bytes: a }, { id: 'b', name: 'b.pdf', bytes: b }];
  const all = await runOperation('merge', { docs });
  assert.equal(all.name, 'tovuna-合并-3页.pdf');
  assert.deepEqual((await checked(all)).info.rots, [90, 0, 0]);
  const turned = await runOperation('merge', { docs, plan: [
    { docId: 'a', pageIndex: 0, rotateDelta: 90 }, { docId: 'a', pageIndex: 1, rotateDelta: -90 }, { docId: 'b', pageIndex: 0, rotateDelta: 450 },
  ] });
  assert.deepEqual((await checked(turned)).info.rots, [180, 270, 90]);
  await assert.rejects(runOperation('merge', { docs, plan: [] }), { message: '请至少勾选 1 页再合并导出' });
  const big = await makePdf(pages(501, [100, 100]));
  await assert.rejects(runOperation('merge', { docs: [{ id: 'x', name: 'x.pdf', bytes: big }] }), { message: TEXT.mergeLimit });
  await assert.rejects(runOperation('mergeNUp', { docs: [{ id: 'x', name: 'x.pdf', bytes: big }], perSheet: 4 }), { message: '单次拼版页数超过 500 页安全上限' });
  await assert.rejects(runOperation('splitChunks', { bytes: big, name: 'x.pdf', chunkSize: 10 }), { message: '文档共 501 页，超过单次批量拆分上限（500 页）' });
});

test('split: extract in the order asked, with turns; chunks of a size', async () => {
  const src = await makePdf([[100, 100], [200, 200], [300, 300], [400, 400], [500, 500]]);
  const picked = parsePageRanges('3-1', 5);
  const out = await runOperation('splitExtract', { bytes: src, name: '合同.PDF', pages: picked, rotations: [0, 90, 0] });
  assert.equal(out.name, '合同_提取3页.pdf');
  const { info } = await checked(out);
  assert.deepEqual(info.sizes.map(([w]) => w), [300, 200, 100]);
  assert.deepEqual(info.rots, [0, 90, 0]);
  const parts = await runOperation('splitChunks', { bytes: src, name: 'r.pdf', chunkSize: 2 });
  assert.deepEqual(parts.files.map((f) => [f.name, f.pageCount]), [['r_第1-2页.pdf', 2], ['r_第3-4页.pdf', 2], ['r_第5页.pdf', 1]]);
  for (const f of parts.files) await checked(f);
});

// A red ramp, left to right.
const png = (w, h) => new Uint8Array(pngBytes(w, h, (x) => [(x * 255) / w, 0, 0]));

test('images to PDF: own size never under 72 pt, or fitted on A4; unreadable images named', async () => {
  const jpeg = execFileSync('convert', ['-size', '300x150', 'xc:#c83', 'jpg:-']);
  const images = [{ name: 'tiny.png', bytes: png(10, 20) }, { name: 'wide.jpg', bytes: new Uint8Array(jpeg) }, { name: 'big.png', bytes: png(1600, 900) }];
  const own = await runOperation('imagesToPdf', { images });
  assert.equal(own.name, 'tovuna-images-3p.pdf');
  const { info } = await checked(own);
  assert.deepEqual(info.sizes, [[72, 144], [300, 150], [1600, 900]]);
  const a4 = await runOperation('imagesToPdf', { images, options: { pageSize: 'a4-landscape', margin: 24 } });
  for (const [w, h] of (await checked(a4)).info.sizes) assert.ok(near(w, A4.h) && near(h, A4.w));
  await assert.rejects(runOperation('imagesToPdf', { images: [images[0], { name: '坏图.png', bytes: new Uint8Array([1, 2, 3]) }, { name: 'b.gif', bytes: new Uint8Array(10) }] }),
    { message: TEXT.badImages(['坏图.png', 'b.gif']) });
});

test('watermark: the layer over every page at its opacity, upright on turned pages, and visible', async () => {
  const src = await makePdf(pages(3, [300, 400]), { rotate: [0, 90, 0] });
  const layer = png(120, 160);
  const out = await runOperation('watermark', { bytes: src, name: '简历.pdf', layer, options: { opacity: 0.4 } });
  assert.equal(out.name, '简历_防盗水印.pdf');
  const { doc, info, file } = await checked(out);
  assert.deepEqual(info.rots, [0, 90, 0], 'the pages keep their turn');
  for (const p of doc.getPages()) {
    assert.equal(xobjects(p).length, 1, 'one image per page');
    const gs = p.node.Resources().lookup(PDFName.of('ExtGState'));
    const alphas = gs.keys().map((k) => gs.lookup(k).lookup(PDFName.of('ca'))?.asNumber());
    assert.ok(alphas.includes(0.4), `opacity ${alphas}`);
  }
  const render = (f, name) => { execFileSync('pdftoppm', ['-r', '10', '-f', '1', '-l', '1', '-gray', '-singlefile', f, path.join(work, name)]); return fs.readFileSync(path.join(work, `${name}.pgm`)); };
  assert.ok(!render(file, 'wm').equals(render(write(src), 'plain')), 'the watermark changes the drawn page');
  await assert.rejects(runOperation('watermark', { bytes: src, name: 'a.pdf', layer: new Uint8Array(0) }), { message: '水印图层为空，请先输入水印文字' });
});

test('refusals: too large before parsing, empty, damaged, encrypted by qpdf, no pages, unknown operation', async () => {
  const huge = new Uint8Array(90 * 1024 * 1024);
  assert.ok(huge.length > MAX_PDF_BYTES);
  const started = Date.now();
  await assert.rejects(runOperation('inspect', { bytes: huge, name: 'huge.pdf' }), { message: '「huge.pdf」超过 80 MB 安全上限，建议先拆小后再处理' });
  assert.ok(Date.now() - started < 2000, 'refused without reading it');
  await assert.rejects(runOperation('inspect', { bytes: new Uint8Array(0), name: 'e.pdf' }), { message: '「e.pdf」文件为空，小猫打不开它' });
  const good = await makePdf(pages(2));
  const cut = good.slice(0, 40);
  for (const [name, bytes] of [['cut.pdf', cut], ['note.pdf', new TextEncoder().encode('hello, not a pdf')]]) {
    await assert.rejects(runOperation('inspect', { bytes, name }), { message: `「${name}」不是有效的 PDF 文件或已损坏，小猫暂时打不开它` });
  }
  const plain = write(good, 'plain.pdf');
  const locked = path.join(work, 'locked.pdf');
  execFileSync('qpdf', ['--encrypt', 'user', 'owner', '256', '--', plain, locked]);
  await assert.rejects(runOperation('merge', { docs: [{ id: '1', name: 'locked.pdf', bytes: new Uint8Array(fs.readFileSync(locked)) }] }),
    { message: '「locked.pdf」有密码保护，小猫暂时打不开它（请先解除密码后再试）' });
  const none = new Uint8Array(await (await PDFDocument.create()).save({ addDefaultPage: false }));
  assert.equal((await PDFDocument.load(none)).getPageCount(), 0, 'the fixture has no pages');
  await assert.rejects(runOperation('splitChunks', { bytes: none, name: 'none.pdf', chunkSize: 1 }), { message: '「none.pdf」不包含任何页面' });
  await assert.rejects(runOperation('compress', {}), { message: '未知 PDF 操作指令: compress' });
  await assert.rejects(runOperation('toString', {}), { message: '未知 PDF 操作指令: toString' });
  const info = await runOperation('inspect', { bytes: await makePdf([[200, 300]], { rotate: [270] }), name: 'i.pdf' });
  assert.deepEqual(info, { name: 'i.pdf', pageCount: 1, pages: [{ width: 200, height: 300, rotation: 270 }] });
});
