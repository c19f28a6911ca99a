// The image workshop: compress, convert, stitch, 3 x 3 grid, watermark and the identity-card
// sheet, each one image-engine operation in its worker; the outputs are saved (one file, or a
// ZIP) or copied. Files come from the picker or from a drop on the pet. Nothing leaves the computer.
import { downloadBlob, html } from './pluginKit.js';
import { buildZip } from '../runtime/zipWriter.js';
import { PRESETS, WATERMARK_PRESETS, formatBytes, sharedImageEngine } from '../media/imageEngine.js';

export const PLUGIN_ID = 'cat-image-studio';
export const WEBP_MODULE_URL = '/plugins/cat-image-studio/webp_enc.wasm';
export const PRIVACY = '所有图片仅在你的电脑本地处理，断网也能用，绝不上传服务器';
export const TABS = Object.freeze([
  ['compress', '压图'], ['convert', '转格式'], ['stitch', '拼长图'], ['grid9', '九宫格'], ['watermark', '加水印'], ['idcardA4', '证件正反A4'],
]);
export const FORMATS = Object.freeze([['keep', '保持原格式'], ['jpeg', 'JPG 通用'], ['png', 'PNG 透明'], ['webp', 'WebP 推荐']]);
export const DIRECTIONS = Object.freeze([['vertical', '竖向长图'], ['horizontal', '横向拼接']]);
// Drop actions of the pet's drop zone -> the tab they open and what they preset.
export const DROP_ACTIONS = Object.freeze({
  target200k: { tab: 'compress', preset: 'target200k' },
  watermark: { tab: 'watermark' },
  idcardA4: { tab: 'idcardA4' },
});
export const RUN_POINTS = 2;
export const MAX_FILES = 60;

const state = {
  tab: 'compress',
  files: [],  // {id, name, size, bytes}
  compress: { preset: 'balanced', format: 'keep' },
  convert: { format: 'webp' },
  stitch: { direction: 'vertical', gap: 0, padding: 0, format: 'jpeg' },
  grid9: { fit: 'cover' },
  watermark: { preset: 0, text: WATERMARK_PRESETS[0].text, mode: 'tiled', tone: 'gray', density: 'normal', withDate: false },
  idcardA4: { limit200k: true, watermark: false },
  busy: false,
  progress: '',
  result: null,  // {op, tab, outputs, errors, savedBytes, savedPercent, totalOriginal, totalOutput}
};
let viewRoot = null;
let viewCtx = null;
let nextFileId = 1;
// Seams for tests: the engine the workshop runs on and how a file is saved.
export const seams = {
  engine: () => sharedImageEngine(),
  download: downloadBlob,
};

export function workshopState() { return state; }

const two = (n) => String(n).padStart(2, '0');
export function zipName(date = new Date(), prefix = 'tovuna-export') { return `${prefix}-${two(date.getMonth() + 1)}${two(date.getDate())}.zip`; }

// The engine's operation and payload options of a tab.
export function jobFor(tab, s = state) {
  switch (tab) {
    case 'compress': return { op: 'batchCompress', options: { preset: s.compress.preset, format: s.compress.format } };
    case 'convert': return { op: 'batchCompress', options: { preset: 'high', format: s.convert.format } };
    case 'stitch': return { op: 'stitch', options: { ...s.stitch } };
    case 'grid9': return { op: 'grid', options: { size: 3, fit: s.grid9.fit } };
    case 'watermark': return { op: 'batchWatermark', options: { watermark: watermarkOptions(s) } };
    case 'idcardA4': return { op: 'idCardA4', options: { limit200k: s.idcardA4.limit200k, watermark: s.idcardA4.watermark ? watermarkOptions(s) : null } };
    default: throw new Error(`未知工具页：${tab}`);
  }
}
function watermarkOptions(s) {
  const w = s.watermark;
  return { text: w.text, mode: w.mode, tone: w.tone, density: w.density, withDate: w.withDate };
}

async function addFiles(list) {
  const room = MAX_FILES - state.files.length;
  for (const f of [...list].slice(0, Math.max(0, room))) {
    const bytes = new Uint8Array(await f.arrayBuffer());
    state.files.push({ id: `f${nextFileId++}`, name: String(f.name || 'image'), size: bytes.length, bytes });
  }
  state.result = null;
}

export async function runTab(ctx, tab = state.tab) {
  if (state.busy) return null;
  const label = TABS.find(([id]) => id === tab)?.[1] ?? tab;
  if (!state.files.length) { ctx.pet.showToast(tab === 'idcardA4' ? '请先放入证件正面和反面照片' : '请先放入图片', true); return null; }
  if (tab === 'stitch' && state.files.length < 2) { ctx.pet.showToast('请至少放入 2 张图片后再拼接长图', true); return null; }
  const { op, options } = jobFor(tab);
  state.busy = true;
  state.progress = '小猫正在处理…';
  state.result = null;
  redraw();
  try {
    // Each run gets copies: the worker takes the bytes it is handed.
    const inputs = state.files.map((f) => ({ id: f.id, name: f.name, bytes: f.bytes.slice() }));
    const r = await seams.engine().run(op, { inputs, options, webpWasmUrl: WEBP_MODULE_URL }, {
      transfer: inputs.map((i) => i.bytes.buffer),
      onProgress: (p) => { state.progress = `处理中 ${p.done + 1}/${p.total} · ${p.currentName}`; redraw(); },
    });
    state.result = { op, tab, outputs: r.results, errors: r.errors, savedBytes: r.savedBytes, savedPercent: r.savedPercent,
      totalOriginal: r.totalOriginal, totalOutput: r.totalOutput };
    if (r.results.length) {
      ctx.pet.awardPoints(RUN_POINTS, `猫爪压图工坊 · ${label}`,
        { files: state.files.length, bytesSaved: op === 'batchCompress' ? Math.max(0, r.savedBytes) : 0 });
      ctx.pet.playSound('bell');
    }
    if (r.errors.length) ctx.pet.showToast(r.errors.map((e) => e.message).join('；'), true);
    else ctx.pet.showToast(doneText(state.result));
    return state.result;
  } catch (e) {
    ctx.pet.showToast(String(e?.message ?? e), true);
    return null;
  } finally {
    state.busy = false;
    state.progress = '';
    redraw();
  }
}

function doneText(r) {
  if (r.op === 'batchCompress') return `已处理 ${r.outputs.length} 张 · 省下 ${formatBytes(Math.max(0, r.savedBytes))}（${Math.max(0, r.savedPercent)}%）`;
  return `已生成 ${r.outputs.length} 张图片`;
}

// One output downloads as itself, several as one ZIP.
export async function saveOutputs(ctx) {
  const r = state.result;
  if (!r?.outputs.length) return null;
  try {
    if (r.outputs.length === 1) {
      const o = r.outputs[0];
      seams.download(new Blob([o.bytes], { type: o.mime }), o.name);
      ctx.pet.showToast(`已保存（${o.name}）`);
      return o.name;
    }
    const file = zipName();
    seams.download(new Blob([buildZip(r.outputs.map((o) => ({ name: o.name, bytes: o.bytes })))], { type: 'application/zip' }), file);
    ctx.pet.showToast(r.op === 'grid' ? `九宫格 9 张已打包保存（${file}）` : `${r.outputs.length} 张已打包保存（${file}）`);
    return file;
  } catch (e) {
    ctx.pet.showToast(`保存失败：${e?.message ?? e}`, true);
    return null;
  }
}

// The clipboard takes PNG: the output is redrawn as one (started inside the click).
function asPng(o) {
  if (o.mime === 'image/png') return Promise.resolve(new Blob([o.bytes], { type: 'image/png' }));
  return createImageBitmap(new Blob([o.bytes], { type: o.mime })).then((bmp) => {
    const c = document.createElement('canvas');
    c.width = bmp.width; c.height = bmp.height;
    c.getContext('2d').drawImage(bmp, 0, 0);
    bmp.close?.();
    return new Promise((ok, fail) => c.toBlob((b) => (b ? ok(b) : fail(new Error('无法生成图片'))), 'image/png'));
  });
}

async function copyOutput(ctx) {
  const o = state.result?.outputs?.[0];
  if (!o) return;
  try {
    const how = await ctx.pet.copyOrDownloadBlob(asPng(o), o.name.replace(/\.[^.]+$/, '.png'));
    const copied = state.result.op === 'batchWatermark' ? '防盗水印图已复制到剪贴板！' : '成品图已复制到剪贴板，直接粘贴发送！';
    ctx.pet.showToast(how === 'copied' ? copied : `已保存（${o.name}）`);
  } catch (e) {
    ctx.pet.showToast(`复制失败：${e?.message ?? e}`, true);
  }
}

// ---- view -------------------------------------------------------------------------------------

// Pills for a short choice: one click, as the drop actions' tabs are used.
const pills = (key, list, value) => `<span class="pills">${list.map(([id, label]) => `<button type="button" class="pill${String(id) === String(value) ? ' on' : ''}" data-is-pick="${key}" data-value="${id}">${label}</button>`).join('')}</span>`;
const options = (list, value) => list.map(([id, label]) => `<option value="${id}"${String(id) === String(value) ? ' selected' : ''}>${label}</option>`).join('');

function tabOptions(tab, esc) {
  const s = state;
  switch (tab) {
    case 'compress': return `
      <label>压缩方案 <select data-is="preset">${options(Object.entries(PRESETS).map(([id, p]) => [id, p.label]), s.compress.preset)}</select></label>
      <span>输出格式</span> ${pills('format', FORMATS, s.compress.format)}`;
    case 'convert': return `<span>转成</span> ${pills('format', FORMATS.slice(1), s.convert.format)}`;
    case 'stitch': return `
      <label>方向 <select data-is="direction">${options(DIRECTIONS, s.stitch.direction)}</select></label>
      <label>间距 <input type="number" min="0" max="64" data-is="gap" value="${s.stitch.gap}"></label>
      <label>留边 <input type="number" min="0" max="64" data-is="padding" value="${s.stitch.padding}"></label>
      <span>格式</span> ${pills('format', FORMATS.slice(1), s.stitch.format)}`;
    case 'grid9': return `<label>裁切 <select data-is="fit">${options([['cover', '铺满裁方'], ['contain', '完整留白']], s.grid9.fit)}</select></label>`;
    case 'watermark': return watermarkFields(esc);
    case 'idcardA4': return `
      <label><input type="checkbox" data-is="limit200k"${s.idcardA4.limit200k ? ' checked' : ''}> 压到 200KB 以内</label>
      <label><input type="checkbox" data-is="watermark"${s.idcardA4.watermark ? ' checked' : ''}> 加防盗水印</label>
      ${s.idcardA4.watermark ? watermarkFields(esc) : ''}`;
    default: return '';
  }
}

function watermarkFields(esc) {
  const w = state.watermark;
  return `
    <div class="pills">${WATERMARK_PRESETS.map((p, i) => `<button type="button" class="pill${w.text === p.text ? ' on' : ''}" data-wm-preset="${i}">${p.label}</button>`).join('')}</div>
    <div class="row"><input type="text" data-is="text" maxlength="40" value="${esc(w.text)}" aria-label="水印文字"></div>
    <label>样式 <select data-is="mode">${options([['tiled', '满屏平铺'], ['stamp', '居中印章']], w.mode)}</select></label>
    <label>颜色 <select data-is="tone">${options([['gray', '墨灰'], ['light', '浅白'], ['red', '朱红']], w.tone)}</select></label>
    <label>密度 <select data-is="density">${options([['sparse', '稀疏'], ['normal', '适中'], ['dense', '密集']], w.density)}</select></label>
    <label><input type="checkbox" data-is="withDate"${w.withDate ? ' checked' : ''}> 附上今天日期</label>`;
}

function draw(container, ctx) {
  const esc = ctx.ui.escape;
  const s = state;
  const r = s.result;
  container.replaceChildren(html(`
    <div class="plugin image-studio" data-tab="${s.tab}">
      <p class="muted">${PRIVACY}</p>
      <div class="pills" role="tablist">${TABS.map(([id, label]) => `<button type="button" class="pill${s.tab === id ? ' on' : ''}" data-is-tab="${id}">${label}</button>`).join('')}</div>
      <div class="row">
        <label class="pill">选择图片 <input type="file" accept="image/png,image/jpeg,image/webp,image/gif,image/bmp" multiple data-is="pick" hidden></label>
        <span class="muted" data-is="count">${s.files.length ? `已放入 ${s.files.length} 张` : '还没有图片'}</span>
        ${s.files.length ? '<button type="button" data-is="clear">清空</button>' : ''}
      </div>
      <ol class="is-files" data-is="files">${s.files.map((f) => `<li><span class="is-name">${esc(f.name)}</span> <span class="muted">${formatBytes(f.size)}</span></li>`).join('')}</ol>
      <div class="row is-options">${tabOptions(s.tab, esc)}</div>
      <button type="button" class="accent" data-is="run"${s.busy ? ' disabled' : ''}>${s.busy ? '处理中…' : '开始处理'}</button>
      <p class="muted" data-is="progress">${esc(s.progress)}</p>
      ${r && r.tab === s.tab ? `
        <div class="is-result" data-is="result">
          ${r.op === 'batchCompress' ? `<p data-is="saved">${formatBytes(r.totalOriginal)} → ${formatBytes(r.totalOutput)} · 省下 ${formatBytes(Math.max(0, r.savedBytes))}（${Math.max(0, r.savedPercent)}%）</p>` : ''}
          <ol>${r.outputs.map((o) => `<li data-mime="${o.mime}"${o.encoder ? ` data-encoder="${o.encoder}"` : ''}><span class="is-name">${esc(o.name)}</span> <span class="muted">${o.width}×${o.height} · ${formatBytes(o.outputBytes)}${o.reachedTarget === false ? ' · 未压到目标，已给出最小结果' : ''}</span></li>`).join('')}</ol>
          ${r.errors.length ? `<ul class="warn">${r.errors.map((e) => `<li>${esc(e.name)}：${esc(e.message)}</li>`).join('')}</ul>` : ''}
          ${r.outputs.length ? `<div class="row"><button type="button" class="accent" data-is="save">${r.outputs.length > 1 ? '打包保存 ZIP' : '保存'}</button>
            ${r.outputs.length === 1 ? '<button type="button" data-is="copy">复制到剪贴板</button>' : ''}</div>` : ''}
        </div>` : ''}
    </div>`));
  const q = (sel) => container.querySelector(sel);
  const on = (el, type, fn) => el?.addEventListener(type, ctx.ui.guard(fn));
  container.querySelectorAll('[data-is-tab]').forEach((b) => on(b, 'click', () => { s.tab = b.dataset.isTab; redraw(); }));
  on(q('[data-is="pick"]'), 'change', async (e) => { await addFiles(e.target.files ?? []); redraw(); });
  on(q('[data-is="clear"]'), 'click', () => { s.files = []; s.result = null; redraw(); });
  on(q('[data-is="run"]'), 'click', () => runTab(ctx));
  on(q('[data-is="save"]'), 'click', () => saveOutputs(ctx));
  on(q('[data-is="copy"]'), 'click', () => copyOutput(ctx));
  container.querySelectorAll('[data-is-pick]').forEach((b) => on(b, 'click', () => { s[s.tab][b.dataset.isPick] = b.dataset.value; redraw(); }));
  container.querySelectorAll('[data-wm-preset]').forEach((b) => on(b, 'click', () => { s.watermark.text = WATERMARK_PRESETS[Number(b.dataset.wmPreset)].text; redraw(); }));
  container.querySelectorAll('.is-options [data-is]').forEach((el) => on(el, 'change', () => {
    const key = el.dataset.is;
    const group = s.tab === 'idcardA4' && !['limit200k', 'watermark'].includes(key) ? s.watermark
      : s.tab === 'watermark' ? s.watermark : s[s.tab];
    if (el.type === 'checkbox') group[key] = el.checked;
    else if (el.type === 'number') group[key] = Math.max(0, Math.min(64, Math.round(Number(el.value) || 0)));
    else group[key] = key === 'text' ? el.value.slice(0, 40) : el.value;
    if (el.type !== 'text') redraw();
  }));
}

function redraw() {
  if (viewRoot && viewCtx && viewRoot.isConnected) draw(viewRoot, viewCtx);
}

export default {
  id: PLUGIN_ID,
  version: '1.0.0',
  renderView(container, ctx) {
    viewRoot = container;
    viewCtx = ctx;
    draw(container, ctx);
  },
  // Files dropped on the pet: the action's tab opens with them loaded (they replace the list).
  async onDropFiles(files, actionId, ctx) {
    const action = DROP_ACTIONS[actionId];
    if (action) {
      state.tab = action.tab;
      if (action.preset) state.compress.preset = action.preset;
    }
    state.files = [];
    await addFiles(files.filter((f) => /^image\//.test(f.type || 'image/')));
    viewCtx ??= ctx;
    redraw();
  },
  onDisable() {
    state.files = [];
    state.result = null;
    viewRoot = null;
    viewCtx = null;
  },
};
