// The PDF workshop's operations, written with pdf-lib: look into a document, merge pages, lay
// invoices 2 or 4 to an A4 sheet, extract pages or cut a document into parts, put images one to a
// page, and lay a watermark layer over every page. Pure functions of their payload (bytes in,
// bytes out); the PDF worker runs them off the page's thread, the tests run them in node.
import { PDFDocument, LineCapStyle, degrees, rgb } from 'pdf-lib';

import { A4, MAX_PAGES, MAX_PDF_BYTES, MIN_IMAGE_PT, NUP_MARGIN, TEXT, baseName } from './pdfLimits.js';

export { A4, MAX_PAGES, MAX_PAGE_IMAGES, MAX_PDF_BYTES, TEXT, baseName } from './pdfLimits.js';
const MAX_PAGE_PT = 14400; // the largest page side a PDF reader must accept

const fail = (message) => { throw new Error(message); };
const toBytes = (b) => (b instanceof Uint8Array ? b : b instanceof ArrayBuffer ? new Uint8Array(b) : new Uint8Array(b ?? []));
const hasPdfHeader = (bytes) => {
  // Readers accept the header anywhere in the first kilobyte.
  const head = new TextDecoder('latin1').decode(bytes.subarray(0, 1024));
  return head.includes('%PDF-');
};

// A document the user gave: refused when empty, too large, not a PDF, locked or without pages.
export async function openPdf(bytesIn, name) {
  const bytes = toBytes(bytesIn);
  if (!bytes.byteLength) fail(TEXT.empty(name));
  if (bytes.byteLength > MAX_PDF_BYTES) fail(TEXT.tooLarge(name));
  if (!hasPdfHeader(bytes)) fail(TEXT.damaged(name));
  let doc;
  try {
    doc = await PDFDocument.load(bytes, { updateMetadata: false });
  } catch (e) {
    if (e && (e.name === 'EncryptedPDFError' || /encrypted/i.test(String(e.message)))) fail(TEXT.encrypted(name));
    fail(TEXT.damaged(name));
  }
  if (doc.isEncrypted) fail(TEXT.encrypted(name));
  let count = 0;
  try {
    count = doc.getPageCount();
  } catch {
    fail(TEXT.damaged(name));
  }
  if (!count) fail(TEXT.noPages(name));
  return doc;
}

const rotationOf = (page) => (((page.getRotation().angle % 360) + 360) % 360);
const addRotation = (a, b) => ((((a + Number(b || 0)) % 360) + 360) % 360);
const quarter = (r) => Math.round(r / 90) * 90 % 360;

export async function inspect({ bytes, name }) {
  const doc = await openPdf(bytes, name);
  const pages = doc.getPages().map((p) => {
    const { width, height } = p.getSize();
    return { width: Math.round(width * 100) / 100, height: Math.round(height * 100) / 100, rotation: rotationOf(p) };
  });
  return { name, pageCount: pages.length, pages };
}

async function openAll(docs) {
  const byId = new Map();
  for (const d of docs ?? []) byId.set(String(d.id), { name: d.name, doc: await openPdf(d.bytes, d.name) });
  return byId;
}

// The plan as given, or every page of every document in order.
function planOf(docs, byId, plan) {
  if (Array.isArray(plan)) {
    return plan.map((p) => ({ docId: String(p.docId), pageIndex: Number(p.pageIndex), rotateDelta: Number(p.rotateDelta) || 0 }))
      .filter((p) => byId.has(p.docId) && Number.isInteger(p.pageIndex) && p.pageIndex >= 0 && p.pageIndex < byId.get(p.docId).doc.getPageCount());
  }
  const out = [];
  for (const d of docs ?? []) {
    const n = byId.get(String(d.id)).doc.getPageCount();
    for (let i = 0; i < n; i += 1) out.push({ docId: String(d.id), pageIndex: i, rotateDelta: 0 });
  }
  return out;
}

// Copies the planned pages, each with its extra rotation added to the one it had.
async function copyPlanned(out, byId, plan, progress) {
  const groups = new Map();
  plan.forEach((p, i) => {
    if (!groups.has(p.docId)) groups.set(p.docId, []);
    groups.get(p.docId).push(i);
  });
  const copied = new Array(plan.length);
  for (const [docId, slots] of groups) {
    const pages = await out.copyPages(byId.get(docId).doc, slots.map((i) => plan[i].pageIndex));
    slots.forEach((slot, k) => { copied[slot] = pages[k]; });
  }
  copied.forEach((page, i) => {
    page.setRotation(degrees(addRotation(rotationOf(page), plan[i].rotateDelta)));
    out.addPage(page);
    progress?.({ done: i + 1, total: plan.length });
  });
}

const save = async (doc) => new Uint8Array(await doc.save({ useObjectStreams: true }));

export async function merge({ docs, plan }, progress) {
  const byId = await openAll(docs);
  const pages = planOf(docs, byId, plan);
  if (!pages.length) fail(TEXT.nothingPicked);
  if (pages.length > MAX_PAGES) fail(TEXT.mergeLimit);
  const out = await PDFDocument.create();
  await copyPlanned(out, byId, pages, progress);
  const bytes = await save(out);
  return { name: `tovuna-合并-${pages.length}页.pdf`, pageCount: pages.length, bytes };
}

// Where an embedded page of size (w, h), shown turned clockwise by r, lands so that its turned
// outline fills the box at (x, y) of size (w', h') scaled by s: pdf-lib turns counter-clockwise
// about the drawing origin, so the origin moves to the corner the turn brings to the bottom left.
function placeTurned(r, x, y, w, h, s) {
  switch (r) {
    case 90: return { x, y: y + w * s, rotate: degrees(-90) };
    case 180: return { x: x + w * s, y: y + h * s, rotate: degrees(180) };
    case 270: return { x: x + h * s, y, rotate: degrees(90) };
    default: return { x, y, rotate: degrees(0) };
  }
}

export function nupCells(perSheet) {
  const landscape = perSheet === 4;
  const sheet = landscape ? { w: A4.h, h: A4.w } : { w: A4.w, h: A4.h };
  const cols = landscape ? 2 : 1;
  const rows = 2;
  const cw = sheet.w / cols;
  const ch = sheet.h / rows;
  const cells = [];
  for (let r = 0; r < rows; r += 1) for (let c = 0; c < cols; c += 1) cells.push({ x: c * cw, y: sheet.h - (r + 1) * ch, w: cw, h: ch });
  return { sheet, cells };
}

export async function mergeNUp({ docs, plan, perSheet }, progress) {
  const n = Number(perSheet) === 2 ? 2 : 4;
  const byId = await openAll(docs);
  const pages = planOf(docs, byId, plan);
  if (!pages.length) fail(TEXT.nothingPicked);
  if (pages.length > MAX_PAGES) fail(TEXT.nupLimit);
  const out = await PDFDocument.create();
  const { sheet, cells } = nupCells(n);
  const grey = rgb(0.62, 0.62, 0.62);
  let current = null;
  for (let i = 0; i < pages.length; i += 1) {
    const p = pages[i];
    if (i % n === 0) {
      current = out.addPage([sheet.w, sheet.h]);
      const cut = { thickness: 0.5, color: grey, dashArray: [5, 4], lineCap: LineCapStyle.Butt };
      current.drawLine({ start: { x: 0, y: sheet.h / 2 }, end: { x: sheet.w, y: sheet.h / 2 }, ...cut });
      if (n === 4) current.drawLine({ start: { x: sheet.w / 2, y: 0 }, end: { x: sheet.w / 2, y: sheet.h }, ...cut });
    }
    const src = byId.get(p.docId).doc.getPage(p.pageIndex);
    const r = quarter(addRotation(rotationOf(src), p.rotateDelta));
    const [embedded] = await out.embedPages([src]);
    const { width: w, height: h } = embedded;
    const shownW = r % 180 ? h : w;
    const shownH = r % 180 ? w : h;
    const cell = cells[i % n];
    const s = Math.min((cell.w - 2 * NUP_MARGIN) / shownW, (cell.h - 2 * NUP_MARGIN) / shownH);
    const x = cell.x + (cell.w - shownW * s) / 2;
    const y = cell.y + (cell.h - shownH * s) / 2;
    current.drawPage(embedded, { ...placeTurned(r, x, y, w, h, s), xScale: s, yScale: s });
    progress?.({ done: i + 1, total: pages.length });
  }
  const sheets = out.getPageCount();
  return { name: `tovuna-发票${n}合1-${sheets}张A4.pdf`, pageCount: sheets, bytes: await save(out) };
}

export async function splitExtract({ bytes, name, pages, rotations }, progress) {
  const doc = await openPdf(bytes, name);
  const total = doc.getPageCount();
  if (total > MAX_PAGES) fail(TEXT.splitLimit(total));
  const picked = (pages ?? []).map(Number).filter((i) => Number.isInteger(i) && i >= 0 && i < total);
  if (!picked.length) fail('没有选中任何有效页面');
  const turn = (i) => (Array.isArray(rotations) ? rotations[i] : rotations?.[picked[i]]) || 0;
  const out = await PDFDocument.create();
  const byId = new Map([['0', { doc }]]);
  await copyPlanned(out, byId, picked.map((pageIndex, i) => ({ docId: '0', pageIndex, rotateDelta: turn(i) })), progress);
  return { name: `${baseName(name)}_提取${picked.length}页.pdf`, pageCount: picked.length, bytes: await save(out) };
}

export async function splitChunks({ bytes, name, chunkSize }, progress) {
  const doc = await openPdf(bytes, name);
  const total = doc.getPageCount();
  if (total > MAX_PAGES) fail(TEXT.splitLimit(total));
  const size = Math.max(1, Math.floor(Number(chunkSize) || 1));
  const files = [];
  for (let start = 0; start < total; start += size) {
    const end = Math.min(total, start + size);
    const out = await PDFDocument.create();
    const pages = await out.copyPages(doc, Array.from({ length: end - start }, (_, k) => start + k));
    pages.forEach((p) => out.addPage(p));
    const label = end - start === 1 ? `第${start + 1}页` : `第${start + 1}-${end}页`;
    files.push({ name: `${baseName(name)}_${label}.pdf`, pageCount: end - start, bytes: await save(out) });
    progress?.({ done: end, total });
  }
  return { files };
}

const isPng = (b) => b.length > 8 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47;
const isJpeg = (b) => b.length > 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff;

// PNG or JPEG (the page turns WebP into PNG first), one image a page: at its own size in points
// (never under 72 on a side) or fitted into A4 within the margin, centred.
export async function imagesToPdf({ images, options = {} }, progress) {
  const list = images ?? [];
  if (!list.length) fail(TEXT.noImages);
  const out = await PDFDocument.create();
  const embedded = [];
  const bad = [];
  for (const img of list) {
    const b = toBytes(img.bytes);
    try {
      if (isPng(b)) embedded.push(await out.embedPng(b));
      else if (isJpeg(b)) embedded.push(await out.embedJpg(b));
      else throw new Error('unsupported');
    } catch {
      bad.push(String(img.name ?? ''));
    }
  }
  if (bad.length) fail(TEXT.badImages(bad));
  const fit = options.pageSize === 'a4-portrait' || options.pageSize === 'a4-landscape' ? options.pageSize : 'auto';
  const margin = Math.max(0, Math.min(120, Number(options.margin ?? 24) || 0));
  embedded.forEach((image, i) => {
    const { width: iw, height: ih } = image;
    if (fit === 'auto') {
      let s = Math.max(1, MIN_IMAGE_PT / Math.min(iw, ih));
      if (Math.max(iw, ih) * s > MAX_PAGE_PT) s = MAX_PAGE_PT / Math.max(iw, ih);
      const page = out.addPage([iw * s, ih * s]);
      page.drawImage(image, { x: 0, y: 0, width: iw * s, height: ih * s });
    } else {
      const [pw, ph] = fit === 'a4-landscape' ? [A4.h, A4.w] : [A4.w, A4.h];
      const page = out.addPage([pw, ph]);
      const s = Math.min(1, (pw - 2 * margin) / iw, (ph - 2 * margin) / ih);
      page.drawImage(image, { x: (pw - iw * s) / 2, y: (ph - ih * s) / 2, width: iw * s, height: ih * s });
    }
    progress?.({ done: i + 1, total: embedded.length });
  });
  return { name: `tovuna-images-${embedded.length}p.pdf`, pageCount: embedded.length, bytes: await save(out) };
}

// The watermark layer (a transparent PNG the page drew) over the whole of every page, upright as
// the page is shown, at the chosen opacity.
export async function watermark({ bytes, name, layer, options = {} }, progress) {
  const png = toBytes(layer);
  if (!png.byteLength || !isPng(png)) fail(TEXT.emptyLayer);
  const doc = await openPdf(bytes, name);
  const opacity = Math.max(0.1, Math.min(1, Number(options.opacity ?? 1) || 1));
  const image = await doc.embedPng(png);
  const pages = doc.getPages();
  pages.forEach((page, i) => {
    const box = page.getCropBox();
    const r = quarter(rotationOf(page));
    // Shown size: a quarter turn swaps the sides; the layer is drawn to fill what is shown.
    const [lw, lh] = r % 180 ? [box.height, box.width] : [box.width, box.height];
    const at = {
      0: { x: box.x, y: box.y, rotate: degrees(0) },
      90: { x: box.x + box.width, y: box.y, rotate: degrees(90) },
      180: { x: box.x + box.width, y: box.y + box.height, rotate: degrees(180) },
      270: { x: box.x, y: box.y + box.height, rotate: degrees(270) },
    }[r];
    page.drawImage(image, { ...at, width: lw, height: lh, opacity });
    progress?.({ done: i + 1, total: pages.length });
  });
  return { name: `${baseName(name)}_防盗水印.pdf`, pageCount: pages.length, bytes: await save(doc) };
}

export const OPERATIONS = Object.freeze({ inspect, merge, mergeNUp, splitExtract, splitChunks, imagesToPdf, watermark });

export async function runOperation(op, payload, progress) {
  const fn = Object.prototype.hasOwnProperty.call(OPERATIONS, op) ? OPERATIONS[op] : null;
  if (!fn) fail(TEXT.unknownOp(op));
  return fn(payload ?? {}, progress);
}
