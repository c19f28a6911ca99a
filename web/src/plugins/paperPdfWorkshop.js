// The PDF workshop ("暖纸 PDF 小作坊"): merge documents page by page, lay invoices 2 or 4 to an A4
// sheet, extract or cut pages, turn images into a PDF, lay a watermark over every page and turn
// pages into images. Documents never leave the computer: writing runs in the PDF worker
// (pdf-lib), drawing pages uses the renderer served under plugins/paper-pdf-workshop/ (pdf.js),
// loaded only when pages are turned into images. Files come from the picker or a drop on the cat.
import { downloadBlob, html } from './pluginKit.js';
import { buildZip, cleanName } from '../runtime/zipWriter.js';
import { PdfEngine } from '../media/pdf/pdfEngine.js';
import { WATERMARK_PRESETS as IMAGE_WATERMARK_PRESETS, drawWatermark } from '../media/watermark.js';
import { parsePageRanges } from '../media/pdf/pageRanges.js';
import { MAX_PAGE_IMAGES, MAX_PDF_BYTES, TEXT, baseName } from '../media/pdf/pdfLimits.js';

export const PLUGIN_ID = 'paper-pdf-workshop';
export const TABS = Object.freeze([
  { id: 'merge', label: '合PDF' }, { id: 'nup2', label: '发票 2合1' }, { id: 'nup4', label: '发票 4合1' },
  { id: 'split', label: '拆页' }, { id: 'img2pdf', label: '图转PDF' }, { id: 'export', label: '转图/水印' },
]);
export const WATERMARK_PRESETS = Object.freeze([
  { id: 'internal', label: '仅限内部传阅', text: '仅限内部传阅，请勿外传' },
  { id: 'draft', label: '合同草稿', text: '合同草稿 · 仅供核对使用' },
  { id: 'iduse', label: '仅办理业务', text: '仅供办理业务使用，他用无效' },
  { id: 'copy', label: '复印无效', text: '仅供核验使用，再次复印无效' },
  // and the image tools' presets
  ...['onboard', 'rent', 'idguard', 'expense'].map((id, i) => ({ id, ...IMAGE_WATERMARK_PRESETS[i] })),
]);
export const LOCAL_ONLY = '所有 PDF 文档仅在你的电脑本地处理，断网也能用，绝不上传服务器';
export const PDFJS_URL = '/plugins/paper-pdf-workshop/pdf.min.mjs';
export const PDFJS_WORKER_URL = '/plugins/paper-pdf-workshop/pdf.worker.min.mjs';
export const CMAP_URL = '/plugins/paper-pdf-workshop/cmaps/';
export const JOB_POINTS = 3;
export const RENDER_SCALE = 2; // 144 dpi: sharp enough to print an invoice again
const DROP_TABS = { nup4: 'nup4', merge: 'merge', split: 'split' };

// 1023 B, 12 KB, 3.4 MB.
export function sizeText(bytes) {
  const v = Math.max(0, Number(bytes) || 0);
  if (v < 1024) return `${Math.round(v)} B`;
  if (v < 1024 * 1024) return `${Math.round(v / 1024)} KB`;
  return `${(v / (1024 * 1024)).toFixed(1)} MB`;
}

// How many page images an export would make; more than MAX_PAGE_IMAGES is refused.
export function checkPageImageCount(n) {
  if (n > MAX_PAGE_IMAGES) throw new Error(TEXT.imageLimit(n));
  return n;
}

const isPdfFile = (f) => /\.pdf$/i.test(f?.name ?? '') || f?.type === 'application/pdf';
const isImageFile = (f) => /^image\/(png|jpeg|webp)$/.test(f?.type ?? '') || /\.(png|jpe?g|webp)$/i.test(f?.name ?? '');
const errorText = (e) => String(e?.message ?? e ?? '');
const mmdd = () => { const d = new Date(); return `${String(d.getMonth() + 1).padStart(2, '0')}${String(d.getDate()).padStart(2, '0')}`; };

const fresh = () => ({
  tab: 'merge', docs: [], images: [], nextId: 1, busy: false, status: '', statusError: false,
  splitMode: 'extract', range: '', chunkSize: 1, pageSize: 'auto',
  wm: { preset: 'internal', text: WATERMARK_PRESETS[0].text, mode: 'tiled', tone: 'gray', opacity: 0.35, withDate: false },
  imageRange: '', imageFormat: 'png',
});
let state = fresh();
let root = null;
let engine = null;
let pdfjs = null;
const engineOf = () => (engine ??= new PdfEngine());

// ---- files ------------------------------------------------------------------------------------
// A PDF is refused on its size before a byte of it is read.
async function addPdf(ctx, file) {
  const name = String(file?.name ?? 'document.pdf');
  const doc = { id: `d${state.nextId++}`, name, size: Number(file?.size) || 0, bytes: null, pages: [], error: '' };
  state.docs.push(doc);
  try {
    if (doc.size > MAX_PDF_BYTES) throw new Error(TEXT.tooLarge(name));
    doc.bytes = new Uint8Array(await file.arrayBuffer());
    const info = await engineOf().run('inspect', { bytes: doc.bytes, name });
    doc.pages = info.pages.map((p) => ({ ...p, include: true, turn: 0 }));
  } catch (e) {
    doc.error = errorText(e);
    doc.bytes = null;
    ctx.pet.showToast(doc.error, true);
  }
}

async function addImage(ctx, file) {
  const name = String(file?.name ?? 'image.png');
  const img = { id: `i${state.nextId++}`, name, size: Number(file?.size) || 0, bytes: null, error: '' };
  state.images.push(img);
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    img.bytes = /webp$/i.test(file.type || name) ? await webpToPng(bytes) : bytes;
  } catch (e) {
    img.error = errorText(e) || '图片读不出来';
  }
}

// The PDF writer takes PNG and JPEG only: a WebP is drawn once and kept as PNG.
async function webpToPng(bytes) {
  const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/webp' }));
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  canvas.getContext('2d').drawImage(bitmap, 0, 0);
  bitmap.close?.();
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob) throw new Error('WebP 图片转换失败');
  return new Uint8Array(await blob.arrayBuffer());
}

async function addFiles(ctx, files) {
  const list = [...(files ?? [])];
  state.busy = true;
  redraw(ctx);
  try {
    for (const f of list) {
      if (state.tab === 'img2pdf' ? isImageFile(f) : isPdfFile(f)) {
        if (state.tab === 'img2pdf') await addImage(ctx, f); else await addPdf(ctx, f);
      } else if (isPdfFile(f)) {
        await addPdf(ctx, f);
      } else if (isImageFile(f)) {
        await addImage(ctx, f);
      }
    }
  } finally {
    state.busy = false;
    redraw(ctx);
  }
}

const readyDocs = () => state.docs.filter((d) => d.bytes && d.pages.length);

// ---- jobs -------------------------------------------------------------------------------------
const download = (blob, filename) => downloadBlob(blob, cleanName(filename, { slash: true }));

const savePdf = (result) => download(new Blob([result.bytes], { type: 'application/pdf' }), result.name);

function done(ctx, text) {
  state.status = text;
  state.statusError = false;
  ctx.pet.awardPoints(JOB_POINTS);
  ctx.pet.showToast(text);
}

const plan = (docs) => docs.flatMap((d) => d.pages.map((p, i) => ({ docId: d.id, pageIndex: i, rotateDelta: p.turn, include: p.include })))
  .filter((p) => p.include).map(({ include, ...p }) => p);
const docPayload = (docs) => docs.map((d) => ({ id: d.id, name: d.name, bytes: d.bytes }));
const progress = (ctx) => ({ onProgress: (p) => { state.status = `处理中… ${p.done}/${p.total}`; paintStatus(); } });

async function runMerge(ctx) {
  const docs = readyDocs();
  const result = await engineOf().run('merge', { docs: docPayload(docs), plan: plan(docs) }, progress(ctx));
  savePdf(result);
  done(ctx, `已合成 PDF（共 ${result.pageCount} 页 · ${sizeText(result.bytes.byteLength)}）`);
}

async function runNUp(ctx, n) {
  const docs = readyDocs();
  const result = await engineOf().run('mergeNUp', { docs: docPayload(docs), plan: plan(docs), perSheet: n }, progress(ctx));
  savePdf(result);
  done(ctx, `发票 ${n} 合 1 已拼好（${result.pageCount} 张 A4 · ${sizeText(result.bytes.byteLength)}）`);
}

async function runSplit(ctx) {
  const doc = readyDocs()[0];
  if (state.splitMode === 'chunks') {
    const result = await engineOf().run('splitChunks', { bytes: doc.bytes, name: doc.name, chunkSize: state.chunkSize }, progress(ctx));
    if (result.files.length === 1) savePdf(result.files[0]);
    else download(new Blob([buildZip(result.files.map((f) => ({ name: f.name, bytes: f.bytes })))], { type: 'application/zip' }), `${baseName(doc.name)}-${mmdd()}.zip`);
    done(ctx, `已按每 ${state.chunkSize} 页拆成 ${result.files.length} 份并保存`);
    return;
  }
  const pages = parsePageRanges(state.range, doc.pages.length);
  const result = await engineOf().run('splitExtract', { bytes: doc.bytes, name: doc.name, pages, rotations: pages.map((i) => doc.pages[i].turn) }, progress(ctx));
  savePdf(result);
  done(ctx, `已提取 ${result.pageCount} 页并保存（${result.name}）`);
}

async function runImages(ctx) {
  const bad = state.images.filter((i) => !i.bytes).map((i) => i.name);
  if (bad.length) throw new Error(TEXT.badImages(bad));
  const images = state.images.map((i) => ({ name: i.name, bytes: i.bytes }));
  const result = await engineOf().run('imagesToPdf', { images, options: { pageSize: state.pageSize } }, progress(ctx));
  savePdf(result);
  done(ctx, `图片已转成 PDF（共 ${result.pageCount} 页 · ${sizeText(result.bytes.byteLength)}）`);
}

// The watermark as a transparent PNG the size of the first page at 150 dpi, drawn by the image
// tools' watermark drawing in full-strength ink; the PDF's opacity does the rest.
export async function drawWatermarkLayer({ text, mode = 'tiled', tone = 'gray', withDate = false, width, height, density = 'normal' }) {
  if (!String(text ?? '').trim()) throw new Error(TEXT.emptyLayer);
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(64, Math.round(width));
  canvas.height = Math.max(64, Math.round(height));
  drawWatermark(canvas.getContext('2d'), canvas.width, canvas.height, { text, mode, tone, withDate, density, solid: true });
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
  return new Uint8Array(await blob.arrayBuffer());
}

async function runWatermark(ctx) {
  const doc = readyDocs()[0];
  const first = doc.pages[0];
  const turned = first.rotation % 180 !== 0;
  const [pw, ph] = turned ? [first.height, first.width] : [first.width, first.height];
  const scale = 150 / 72;
  const layer = await drawWatermarkLayer({ ...state.wm, width: pw * scale, height: ph * scale });
  const result = await engineOf().run('watermark', { bytes: doc.bytes, name: doc.name, layer, options: { opacity: state.wm.opacity } }, progress(ctx));
  savePdf(result);
  done(ctx, `水印 PDF 已生成（共 ${result.pageCount} 页 · ${sizeText(result.bytes.byteLength)}）`);
}

// The renderer, loaded on first use; eval stays off and scripts inside documents never run.
export async function loadRenderer(importModule = (url) => import(url)) {
  if (pdfjs) return pdfjs;
  const lib = await importModule(PDFJS_URL);
  lib.GlobalWorkerOptions.workerSrc = PDFJS_WORKER_URL;
  pdfjs = lib;
  return lib;
}

export async function renderPages(bytes, indices, { format = 'png', scale = RENDER_SCALE, onPage } = {}) {
  const lib = await loadRenderer();
  const task = lib.getDocument({ data: bytes.slice(), isEvalSupported: false, enableScripting: false, cMapUrl: CMAP_URL, cMapPacked: true });
  const pdf = await task.promise;
  const out = [];
  try {
    for (const i of indices) {
      const page = await pdf.getPage(i + 1);
      const viewport = page.getViewport({ scale });
      const canvas = document.createElement('canvas');
      canvas.width = Math.ceil(viewport.width);
      canvas.height = Math.ceil(viewport.height);
      const g = canvas.getContext('2d');
      g.fillStyle = '#ffffff';
      g.fillRect(0, 0, canvas.width, canvas.height);
      await page.render({ canvasContext: g, viewport }).promise;
      const type = format === 'jpeg' ? 'image/jpeg' : 'image/png';
      const blob = await new Promise((resolve) => canvas.toBlob(resolve, type, 0.92));
      out.push({ index: i, blob });
      page.cleanup();
      canvas.width = 0;
      onPage?.(out.length, indices.length);
    }
  } finally {
    await pdf.destroy();
  }
  return out;
}

async function runPageImages(ctx) {
  const doc = readyDocs()[0];
  const indices = state.imageRange.trim() ? parsePageRanges(state.imageRange, doc.pages.length) : doc.pages.map((_, i) => i);
  checkPageImageCount(indices.length);
  const ext = state.imageFormat === 'jpeg' ? 'jpg' : 'png';
  const rendered = await renderPages(doc.bytes, indices, {
    format: state.imageFormat, onPage: (n, total) => { state.status = `正在转图… ${n}/${total}`; paintStatus(); },
  });
  const base = baseName(doc.name);
  const named = rendered.map((r) => ({ name: `${base}_第${r.index + 1}页.${ext}`, blob: r.blob }));
  if (named.length === 1) {
    download(named[0].blob, named[0].name);
  } else {
    const entries = [];
    for (const n of named) entries.push({ name: n.name, bytes: new Uint8Array(await n.blob.arrayBuffer()) });
    download(new Blob([buildZip(entries)], { type: 'application/zip' }), `${base}-${mmdd()}.zip`);
  }
  done(ctx, `已导出 ${named.length} 页图片`);
}

const JOBS = {
  merge: runMerge, nup2: (ctx) => runNUp(ctx, 2), nup4: (ctx) => runNUp(ctx, 4), split: runSplit, img2pdf: runImages,
  watermark: runWatermark, pageImages: runPageImages,
};

async function run(ctx, job) {
  if (state.busy) return;
  const needsDoc = job !== 'img2pdf';
  if (needsDoc && !readyDocs().length) { ctx.pet.showToast('先放入 PDF 文件，小猫才能开工哦', true); return; }
  if (!needsDoc && !state.images.length) { ctx.pet.showToast(TEXT.noImages, true); return; }
  state.busy = true;
  state.status = '处理中…';
  state.statusError = false;
  redraw(ctx);
  try {
    await JOBS[job](ctx);
  } catch (e) {
    state.status = errorText(e);
    state.statusError = true;
    ctx.pet.showToast(state.status, true);
  } finally {
    state.busy = false;
    redraw(ctx);
  }
}

// ---- view -------------------------------------------------------------------------------------
function paintStatus() {
  const el = root?.querySelector('[data-pw="status"]');
  if (!el) return;
  el.textContent = state.status;
  el.classList.toggle('warn', state.statusError);
}

function docList(esc, withPlan) {
  if (!state.docs.length) return '<p class="muted" data-pw="empty">把 PDF 拖给桌面小猫，或点上面的按钮选文件</p>';
  return `<ol class="pw-docs" data-pw="docs">${state.docs.map((d) => `
    <li data-doc="${d.id}">
      <div class="row"><b>${esc(d.name)}</b><span class="muted">${d.error ? '' : `${d.pages.length} 页 · `}${sizeText(d.size)}</span>
        <button type="button" data-remove="${d.id}" title="移除">×</button></div>
      ${d.error ? `<p class="warn">${esc(d.error)}</p>` : ''}
      ${withPlan && !d.error ? `<div class="pw-pages">${d.pages.map((p, i) => `<span class="pw-page${p.include ? '' : ' off'}">
        <button type="button" class="pill${p.include ? ' on' : ''}" data-toggle="${d.id}:${i}" title="${p.include ? '点一下跳过这页' : '点一下放回这页'}">${i + 1}</button><button type="button" data-turn="${d.id}:${i}" title="顺时针转 90°">↻${p.turn ? p.turn : ''}</button></span>`).join('')}</div>` : ''}
    </li>`).join('')}</ol>`;
}

function imageList(esc) {
  if (!state.images.length) return '<p class="muted" data-pw="empty">放入 PNG / JPG / WebP 图片，一张一页</p>';
  return `<ol class="pw-docs" data-pw="images">${state.images.map((i) => `<li class="row"><b>${esc(i.name)}</b><span class="muted">${sizeText(i.size)}</span>${i.error ? `<span class="warn">${esc(i.error)}</span>` : ''}<button type="button" data-remove="${i.id}" title="移除">×</button></li>`).join('')}</ol>`;
}

function tabBody(esc) {
  const disabled = state.busy ? ' disabled' : '';
  const pill = (attr, value, current, label) => `<button type="button" class="pill${value === current ? ' on' : ''}" data-${attr}="${value}">${label}</button>`;
  switch (state.tab) {
    case 'merge':
      return `<p class="muted">逐页合并：点页码跳过该页，↻ 旋转</p>${docList(esc, true)}
        <button type="button" class="accent" data-pw="run" data-job="merge"${disabled}>合并导出 PDF</button>`;
    case 'nup2':
    case 'nup4': {
      const n = state.tab === 'nup2' ? 2 : 4;
      return `<p class="muted">${n === 2 ? 'A4 竖版上下两张' : 'A4 横版 2×2 四张'}，中间有裁切虚线，打印后对折裁开即可报销</p>${docList(esc, true)}
        <button type="button" class="accent" data-pw="run" data-job="${state.tab}"${disabled}>拼版导出（发票${n}合1）</button>`;
    }
    case 'split':
      return `${docList(esc, false)}
        <div class="pills">${pill('split-mode', 'extract', state.splitMode, '按页码提取')}${pill('split-mode', 'chunks', state.splitMode, '每 N 页拆分')}</div>
        ${state.splitMode === 'extract'
          ? `<div class="row"><input type="text" data-pw="range" placeholder="页码，例如 1-3, 5（3-1 倒序）" aria-label="页码"></div>`
          : `<div class="row"><label>每份 <input type="number" min="1" max="500" data-pw="chunk" aria-label="每份页数"> 页</label></div>`}
        <button type="button" class="accent" data-pw="run" data-job="split"${disabled}>拆页保存</button>`;
    case 'img2pdf':
      return `${imageList(esc)}
        <div class="pills">${pill('page-size', 'auto', state.pageSize, '原图尺寸')}${pill('page-size', 'a4-portrait', state.pageSize, 'A4 竖版')}${pill('page-size', 'a4-landscape', state.pageSize, 'A4 横版')}</div>
        <button type="button" class="accent" data-pw="run" data-job="img2pdf"${disabled}>生成 PDF</button>`;
    default:
      return `${docList(esc, false)}
        <h4>防盗水印</h4>
        <div class="pills">${WATERMARK_PRESETS.map((p) => pill('wm-preset', p.id, state.wm.preset, p.label)).join('')}</div>
        <div class="row"><input type="text" data-pw="wm-text" maxlength="40" aria-label="水印文字"></div>
        <div class="pills">${pill('wm-mode', 'tiled', state.wm.mode, '满屏平铺')}${pill('wm-mode', 'stamp', state.wm.mode, '居中印章')}${pill('wm-tone', 'gray', state.wm.tone, '浅灰')}${pill('wm-tone', 'red', state.wm.tone, '朱红')}
          <label><input type="checkbox" data-pw="wm-date"${state.wm.withDate ? ' checked' : ''}> 加日期</label></div>
        <div class="row"><label>不透明度 <input type="range" min="0.1" max="1" step="0.05" data-pw="wm-opacity" aria-label="不透明度"></label></div>
        <button type="button" class="accent" data-pw="run" data-job="watermark"${disabled}>生成水印 PDF</button>
        <h4>页面转图片</h4>
        <div class="row"><input type="text" data-pw="image-range" placeholder="页码（留空为全部，一次最多 50 页）" aria-label="转图页码"></div>
        <div class="pills">${pill('image-format', 'png', state.imageFormat, 'PNG 清晰')}${pill('image-format', 'jpeg', state.imageFormat, 'JPG 小巧')}</div>
        <button type="button" class="accent" data-pw="run" data-job="pageImages"${disabled}>导出页面图片</button>`;
  }
}

function redraw(ctx) {
  if (!root || !root.isConnected) return;
  const esc = ctx.ui.escape;
  const accept = state.tab === 'img2pdf' ? 'image/png,image/jpeg,image/webp,.png,.jpg,.jpeg,.webp' : 'application/pdf,.pdf';
  root.replaceChildren(html(`
    <div class="plugin pdf-workshop" data-tab="${state.tab}">
      <p class="muted">${LOCAL_ONLY}</p>
      <div class="pills" role="tablist">${TABS.map((t) => `<button type="button" role="tab" class="pill${t.id === state.tab ? ' on' : ''}" data-tab-id="${t.id}">${t.label}</button>`).join('')}</div>
      <div class="row"><label class="pill">＋ 选择文件<input type="file" data-pw="pick" multiple accept="${accept}" hidden></label>
        ${state.docs.length || state.images.length ? '<button type="button" data-pw="clear">清空</button>' : ''}</div>
      ${tabBody(esc)}
      <p data-pw="status" role="status"></p>
    </div>`));
  paintStatus();
  const q = (sel) => root.querySelector(sel);
  const on = (sel, ev, fn) => { for (const el of root.querySelectorAll(sel)) el.addEventListener(ev, ctx.ui.guard((e) => fn(e, el))); };
  const rangeInput = q('[data-pw="range"]');
  if (rangeInput) rangeInput.value = state.range;
  const chunk = q('[data-pw="chunk"]');
  if (chunk) chunk.value = String(state.chunkSize);
  const wmText = q('[data-pw="wm-text"]');
  if (wmText) wmText.value = state.wm.text;
  const opacity = q('[data-pw="wm-opacity"]');
  if (opacity) opacity.value = String(state.wm.opacity);
  const imageRange = q('[data-pw="image-range"]');
  if (imageRange) imageRange.value = state.imageRange;

  on('[data-tab-id]', 'click', (_, el) => { state.tab = el.dataset.tabId; redraw(ctx); });
  on('[data-pw="pick"]', 'change', (e) => { const files = [...e.target.files]; e.target.value = ''; void addFiles(ctx, files); });
  on('[data-pw="clear"]', 'click', () => { state.docs = []; state.images = []; state.status = ''; redraw(ctx); });
  on('[data-remove]', 'click', (_, el) => {
    state.docs = state.docs.filter((d) => d.id !== el.dataset.remove);
    state.images = state.images.filter((i) => i.id !== el.dataset.remove);
    redraw(ctx);
  });
  const pageOf = (key) => { const [id, i] = key.split(':'); return state.docs.find((d) => d.id === id)?.pages[Number(i)]; };
  on('[data-toggle]', 'click', (_, el) => { const p = pageOf(el.dataset.toggle); if (p) p.include = !p.include; redraw(ctx); });
  on('[data-turn]', 'click', (_, el) => { const p = pageOf(el.dataset.turn); if (p) p.turn = (p.turn + 90) % 360; redraw(ctx); });
  on('[data-split-mode]', 'click', (_, el) => { state.splitMode = el.dataset.splitMode; redraw(ctx); });
  on('[data-page-size]', 'click', (_, el) => { state.pageSize = el.dataset.pageSize; redraw(ctx); });
  on('[data-image-format]', 'click', (_, el) => { state.imageFormat = el.dataset.imageFormat; redraw(ctx); });
  on('[data-wm-preset]', 'click', (_, el) => {
    const p = WATERMARK_PRESETS.find((x) => x.id === el.dataset.wmPreset);
    if (p) state.wm = { ...state.wm, preset: p.id, text: p.text };
    redraw(ctx);
  });
  on('[data-wm-mode]', 'click', (_, el) => { state.wm.mode = el.dataset.wmMode; redraw(ctx); });
  on('[data-wm-tone]', 'click', (_, el) => { state.wm.tone = el.dataset.wmTone; redraw(ctx); });
  on('[data-pw="wm-date"]', 'change', (e) => { state.wm.withDate = e.target.checked; });
  on('[data-pw="wm-text"]', 'input', (e) => { state.wm.text = e.target.value; });
  on('[data-pw="wm-opacity"]', 'input', (e) => { state.wm.opacity = Number(e.target.value); });
  on('[data-pw="range"]', 'input', (e) => { state.range = e.target.value; });
  on('[data-pw="image-range"]', 'input', (e) => { state.imageRange = e.target.value; });
  on('[data-pw="chunk"]', 'input', (e) => { state.chunkSize = Math.max(1, Math.min(500, Math.floor(Number(e.target.value) || 1))); });
  on('[data-pw="run"]', 'click', (_, el) => { void run(ctx, el.dataset.job); });
}

export default {
  id: PLUGIN_ID,
  renderView(container, ctx) {
    root = container;
    redraw(ctx);
  },
  // Dropped PDFs arrive with the action the user picked on the cat: its tab opens with them.
  async onDropFiles(files, actionId, ctx) {
    const tab = DROP_TABS[actionId];
    if (tab && tab !== state.tab) {
      state.tab = tab;
      state.docs = [];
    }
    await addFiles(ctx, files);
  },
  onDisable() {
    engine?.dispose();
    engine = null;
    state = fresh();
    root = null;
  },
};
