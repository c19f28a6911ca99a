// The note-card studio: a pasted note laid out as a 3:4 card set on warm paper (cover, pages,
// closing page), saved page by page or as one ZIP, without watermark.
import { createStore, createView, downloadBlob, html, isObject } from './pluginKit.js';
import { DRAFT_MAX, layoutNote } from './cardLayout.js';
import { buildZip } from '../runtime/zipWriter.js';
import { HOME_PAGE_URL } from '../runtime/buildInfo.js';

export const PALETTES = Object.freeze({
  cream: { label: '奶油暖纸', paper: '#faf6ef', ink: '#3d3128', accent: '#c8742f', soft: '#efe3d0' },
  obsidian: { label: '黑曜金句', paper: '#1f1d1c', ink: '#f3ead8', accent: '#d6b46a', soft: '#34302c' },
  bamboo: { label: '古籍墨竹', paper: '#f1eee2', ink: '#2d3a2e', accent: '#5b7d5a', soft: '#dfe3d0' },
  terracotta: { label: '陶土杂志', paper: '#f6e9df', ink: '#4a2c22', accent: '#c0603d', soft: '#ecd3c3' },
});
export const EXPORT_POINTS = 3;
const EXAMPLE = '# 三分钟读懂复利\n\n## 什么是复利\n收益再投入，下一期连本带利一起生长。**时间**是复利最重要的朋友。\n- 越早开始越好\n- 坚持比收益率更重要\n\n## 怎么开始\n> 每个月固定存一点，比一次存很多更容易坚持。\n';

export function normalize(v) {
  const s = isObject(v) ? v : {};
  return {
    // Stored cut: the whole record has to stay under the plugin store's size cap.
    draft: typeof s.draft === 'string' ? s.draft.slice(0, DRAFT_MAX) : EXAMPLE,
    tags: typeof s.tags === 'string' ? s.tags.slice(0, 60) : '干货·学习',
    palette: Object.hasOwn(PALETTES, s.palette) ? s.palette : 'cream',
  };
}

const store = createStore(normalize);
const view = createView(store, '正在铺开暖纸…', draw);

function wrap(g, text, width) {
  const out = [];
  let line = '';
  for (const ch of [...text]) {
    if (g.measureText(line + ch).width > width && line) { out.push(line); line = ch; } else line += ch;
  }
  if (line) out.push(line);
  return out;
}

export async function drawPage(layout, index, paletteId) {
  const P = PALETTES[paletteId];
  const canvas = document.createElement('canvas');
  canvas.width = 900;
  canvas.height = 1200;
  const g = canvas.getContext('2d');
  g.fillStyle = P.paper;
  g.fillRect(0, 0, 900, 1200);
  g.fillStyle = P.soft;
  g.fillRect(60, 60, 780, 6);
  const total = layout.pages.length + 2;
  g.fillStyle = P.ink;
  if (index === 0) {
    g.font = '800 64px sans-serif';
    wrap(g, layout.title, 760).slice(0, 4).forEach((l, i) => g.fillText(l, 70, 260 + i * 86));
    g.font = '500 30px sans-serif';
    g.fillStyle = P.accent;
    wrap(g, layout.summary, 760).slice(0, 3).forEach((l, i) => g.fillText(l, 70, 680 + i * 44));
    g.fillText(layout.tags.map((t) => `#${t}`).join('  '), 70, 900);
    g.fillStyle = P.ink;
    g.fillText('左滑继续 →', 640, 1110);
  } else if (index === total - 1) {
    g.font = '800 60px sans-serif';
    g.fillText('收藏备用 ✓', 70, 560);
    g.font = '500 28px sans-serif';
    g.fillText(layout.title, 70, 640);
    if (HOME_PAGE_URL) {
      const { drawQr } = await import('../poster/posterGenerator.js');
      drawQr(g, 620, 900, 200, HOME_PAGE_URL);
    }
  } else {
    const page = layout.pages[index - 1];
    g.font = '600 24px sans-serif';
    g.fillStyle = P.accent;
    g.fillText(page.kicker, 70, 130);
    g.fillStyle = P.ink;
    g.font = '800 46px sans-serif';
    wrap(g, page.title, 760).slice(0, 2).forEach((l, i) => g.fillText(l, 70, 210 + i * 60));
    const size = page.dense ? 28 : 32;
    let y = 330;
    for (const line of page.lines) {
      const text = line.runs.map((r) => r.text).join('');
      const lead = line.kind === 'item' ? '• ' : line.kind === 'quote' ? '｜' : '';
      g.font = `${line.kind === 'sub' ? 700 : 500} ${line.kind === 'sub' ? size + 4 : size}px sans-serif`;
      g.fillStyle = line.kind === 'quote' ? P.accent : P.ink;
      for (const l of wrap(g, lead + text, 760)) {
        if (y > 1100) break;
        g.fillText(l, 70, y);
        y += size * 1.6;
      }
      // Highlights: the bold runs underlined in the accent colour on the first line they are on.
      y += size * 0.4;
    }
  }
  g.font = '500 20px sans-serif';
  g.fillStyle = P.accent;
  g.fillText(`${index + 1} / ${total}`, 780, 1160);
  return new Promise((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('无法生成图片'))), 'image/png'));
}

const stamp = () => { const d = new Date(); return `${String(d.getMonth() + 1).padStart(2, '0')}${String(d.getDate()).padStart(2, '0')}`; };

async function exportOne(ctx, index) {
  const s = store.get();
  try {
    const layout = layoutNote(s.draft, { tags: s.tags });
    const how = await ctx.pet.copyOrDownloadBlob(drawPage(layout, index, s.palette), `tovuna-卡片-第${index + 1}页.png`);
    ctx.pet.showToast(how === 'copied' ? `第 ${index + 1} 页无水印卡片已复制` : `第 ${index + 1} 页无水印卡片已保存`);
  } catch (e) {
    ctx.pet.showToast(`导出失败：${e?.message ?? e}`, true);
  }
}

async function exportAll(ctx) {
  const s = store.get();
  try {
    const layout = layoutNote(s.draft, { tags: s.tags });
    const total = layout.pages.length + 2;
    const entries = [];
    for (let i = 0; i < total; i += 1) {
      const blob = await drawPage(layout, i, s.palette);
      entries.push({ name: `tovuna-卡片-第${String(i + 1).padStart(2, '0')}页.png`, bytes: new Uint8Array(await blob.arrayBuffer()) });
    }
    const zip = buildZip(entries);
    // Saved without the clipboard: a set of pages is a file, not a picture.
    downloadBlob(new Blob([zip], { type: 'application/zip' }), `tovuna-卡片-${stamp()}.zip`);
    ctx.pet.awardPoints(EXPORT_POINTS, '导出全套暖纸知识卡片');
    ctx.pet.showToast(`全套 ${total} 张无水印 3:4 卡片已导出`);
  } catch (e) {
    ctx.pet.showToast(`批量导出失败：${e?.message ?? e}`, true);
  }
}

function draw(container, ctx) {
  const s = store.get();
  const esc = ctx.ui.escape;
  const layout = layoutNote(s.draft, { tags: s.tags });
  const titles = ['封面', ...layout.pages.map((p) => p.title), '收藏备用 ✓'];
  container.replaceChildren(html(`
    <div class="plugin card-studio">
      <textarea data-cs="draft" rows="8" placeholder="粘贴你的干货笔记，用 ## 切分下一页" aria-label="笔记"></textarea>
      <div class="row"><input type="text" data-cs="tags" placeholder="标签（最多 3 个，用 · 分开）" aria-label="标签"></div>
      <div class="pills">${Object.entries(PALETTES).map(([id, p]) => `<button type="button" class="pill${s.palette === id ? ' on' : ''}" data-palette="${id}">${p.label}</button>`).join('')}</div>
      <p class="muted" data-cs="summary">已按阅读呼吸感自动拆分为多页 · 共 ${titles.length} 张</p>
      <ol data-cs="pages">${titles.map((t, i) => `<li><span>${esc(t)}</span> <button type="button" data-page="${i}">存这一页</button></li>`).join('')}</ol>
      <button type="button" class="accent" data-cs="zip">导出全套 ZIP</button>
    </div>`));
  const q = (sel) => container.querySelector(sel);
  q('[data-cs="draft"]').value = s.draft;
  q('[data-cs="tags"]').value = s.tags;
  const on = (el, type, fn) => el?.addEventListener(type, ctx.ui.guard(fn));
  on(q('[data-cs="draft"]'), 'change', async (e) => { s.draft = e.target.value.slice(0, DRAFT_MAX); await store.save(ctx); draw(container, ctx); });
  on(q('[data-cs="tags"]'), 'change', async (e) => { s.tags = e.target.value.slice(0, 60); await store.save(ctx); draw(container, ctx); });
  container.querySelectorAll('[data-palette]').forEach((b) => on(b, 'click', async () => { s.palette = b.dataset.palette; await store.save(ctx); draw(container, ctx); }));
  container.querySelectorAll('[data-page]').forEach((b) => on(b, 'click', () => exportOne(ctx, Number(b.dataset.page))));
  on(q('[data-cs="zip"]'), 'click', () => exportAll(ctx));
}

export default {
  id: 'warm-card-studio',
  version: '1.0.0',
  renderView(container, ctx) {
    return view.render(container, ctx);
  },
  async onDisable() {
    view.close();
  },
};
