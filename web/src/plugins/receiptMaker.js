// The receipt printer: playful thermal-paper receipts (four templates, three papers) with an item
// list summed as it is edited and an optional QR line, printed as a 900 x 1200 PNG.
import { createStore, createView, html, isObject, paperCanvas } from './pluginKit.js';

export const TEMPLATES = Object.freeze({
  workday: { label: '摸鱼小票', title: '托芙娜工位便利店', totalLabel: '今日回血合计', footer: '— 以上小事均由桌面小猫认真记档 —',
    items: [['带薪喝温水续命', '1 件', '8'], ['改完第 3 版方案', '1 件', '66'], ['深呼吸忍住没发火', '2 杯', '20']] },
  adoption: { label: '宠物领养证', title: '小猫居委会领养凭证', totalLabel: '', footer: '领养即承诺，每天记得多摸两下小猫头',
    items: [['猫咪大名', '', ''], ['毛色特征', '', ''], ['登记铲屎官', '', ''], ['拿手绝技', '', ''], ['有效期', '终身有效', '']] },
  commission: { label: '约稿结单', title: '暖纸手作结单明细', totalLabel: '结单合计', footer: '— 以上明细已由小票机自动逐项核算 —',
    items: [['小猫怀抱配饰加绘', '1 项', '80'], ['周末加急排单（已交付）', '1 项', '50'], ['无水印高清原图与精修', '1 项', '30']] },
  memory: { label: '纪念存根', title: '时光收银台 · 纪念存根', totalLabel: '', footer: '纯本地离线制作，今天也要开心摸鱼',
    items: [['晚风散步三公里', '', ''], ['梧桐街角手冲拿铁', '', ''], ['顺路撸到胖橘猫', '', ''], ['午后老电影场次', '第 6 排', '']] },
});
export const PAPERS = Object.freeze({ cream: { label: '奶油暖纸', bg: '#fbf4e6', ink: '#3b2f25' }, walnut: { label: '深胡桃木', bg: '#3a2a20', ink: '#f3e6d2' }, matcha: { label: '抹茶亚麻', bg: '#eef1e0', ink: '#2f3a26' } });
export const ITEMS_MAX = 12;
export const PRINT_POINTS = 2;

// An empty or unreadable amount counts as 0.
export function totalOf(items) {
  const sum = items.reduce((a, it) => {
    const n = Number(String(it.amount ?? '').replace(/[^\d.-]/g, ''));
    return a + (Number.isFinite(n) && String(it.amount ?? '').trim() !== '' ? n : 0);
  }, 0);
  return Math.round(sum * 100) / 100;
}

const fromTemplate = (id) => TEMPLATES[id].items.map(([name, qty, amount]) => ({ name, qty, amount }));
const cut = (t, n) => [...String(t ?? '')].slice(0, n).join('');

export function normalize(v) {
  const s = isObject(v) ? v : {};
  const template = Object.hasOwn(TEMPLATES, s.template) ? s.template : 'workday';
  const items = Array.isArray(s.items) ? s.items.filter(isObject).slice(0, ITEMS_MAX).map((it) => ({ name: cut(it.name, 24), qty: cut(it.qty, 10), amount: cut(it.amount, 12) })) : fromTemplate(template);
  return { template, paper: Object.hasOwn(PAPERS, s.paper) ? s.paper : 'cream', items, secret: cut(s.secret, 200) };
}

const store = createStore(normalize);
const view = createView(store, '正在装纸…', draw);

// Called inside the click: the clipboard gets the promise of the picture at once.
async function printReceipt(ctx) {
  const s = store.get();
  const T = TEMPLATES[s.template];
  try {
    const how = await ctx.pet.copyOrDownloadBlob(drawReceipt(s), `tovuna-小票-${T.label}.png`);
    ctx.pet.awardPoints(PRINT_POINTS, '打印暖纸小票');
    ctx.pet.showToast(how === 'copied' ? '小票图已复制，可直接粘贴分享' : '3:4 高清小票已保存');
  } catch (e) {
    ctx.pet.showToast(`导出失败：${e?.message ?? e}`, true);
  }
}

export async function drawReceipt(s) {
  const T = TEMPLATES[s.template];
  const P = PAPERS[s.paper];
  {
    const { canvas, g } = paperCanvas(900, 1200, '#e9e2d6');
    // The paper with its jagged thermal edge top and bottom.
    g.fillStyle = P.bg;
    g.beginPath();
    g.moveTo(120, 60);
    for (let x = 120; x <= 780; x += 20) g.lineTo(x + 10, x % 40 === 0 ? 48 : 60);
    g.lineTo(780, 1140);
    for (let x = 780; x >= 120; x -= 20) g.lineTo(x - 10, x % 40 === 0 ? 1152 : 1140);
    g.closePath();
    g.fill();
    g.fillStyle = P.ink;
    g.textAlign = 'center';
    g.font = '800 44px monospace';
    g.fillText(T.title, 450, 160);
    g.font = '500 22px monospace';
    g.fillText(new Date().toLocaleString('zh-CN'), 450, 205);
    g.fillText('- - - - - - - - - - - - - - - - - - - -', 450, 245);
    g.textAlign = 'left';
    g.font = '500 28px monospace';
    let y = 300;
    for (const it of s.items) {
      g.fillText(cut(it.name, 14), 160, y);
      g.textAlign = 'right';
      g.fillText(`${it.qty}${it.amount ? `  ¥${it.amount}` : ''}`, 740, y);
      g.textAlign = 'left';
      y += 52;
    }
    g.textAlign = 'center';
    g.fillText('- - - - - - - - - - - - - - - - - - - -', 450, y);
    if (T.totalLabel) {
      g.font = '800 34px monospace';
      g.fillText(`${T.totalLabel}  ¥${totalOf(s.items).toFixed(2)}`, 450, y + 60);
    }
    g.font = '500 22px monospace';
    g.fillText(T.footer, 450, 960);
    g.fillText('热敏点阵留影 · 纯本地离线制作，今天也要开心摸鱼', 450, 1000);
    if (s.secret.trim()) {
      const { drawQr } = await import('../poster/posterGenerator.js');
      drawQr(g, 690, 1010, 110, s.secret.trim());
      g.textAlign = 'right';
      g.fillText('扫码看彩蛋', 680, 1080);
    }
    return new Promise((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('无法生成图片'))), 'image/png'));
  }
}

function draw(container, ctx) {
  const s = store.get();
  const esc = ctx.ui.escape;
  const T = TEMPLATES[s.template];
  container.replaceChildren(html(`
    <div class="plugin receipt-maker">
      <div class="pills">${Object.entries(TEMPLATES).map(([id, t]) => `<button type="button" class="pill${s.template === id ? ' on' : ''}" data-template="${id}">${t.label}</button>`).join('')}</div>
      <div class="pills">${Object.entries(PAPERS).map(([id, p]) => `<button type="button" class="pill${s.paper === id ? ' on' : ''}" data-paper="${id}">${p.label}</button>`).join('')}</div>
      <p class="muted">小票明细（自动求和）</p>
      <div data-rm="items">${s.items.map((it, i) => `<div class="row"><input type="text" data-i="${i}" data-k="name" value="${esc(it.name)}" aria-label="品项"><input type="text" data-i="${i}" data-k="qty" value="${esc(it.qty)}" size="5" aria-label="数量"><input type="text" data-i="${i}" data-k="amount" value="${esc(it.amount)}" size="6" inputmode="decimal" aria-label="金额"><button type="button" data-del="${i}">删除</button></div>`).join('')}</div>
      <button type="button" data-rm="add">+ 加一行</button>
      ${T.totalLabel ? `<p data-rm="total">${T.totalLabel} ¥${totalOf(s.items).toFixed(2)}</p>` : ''}
      <input type="text" data-rm="secret" placeholder="填一句暗号或链接，朋友扫码可看" aria-label="暗号或链接">
      <button type="button" class="accent" data-rm="print">打印暖纸小票</button>
    </div>`));
  const q = (sel) => container.querySelector(sel);
  q('[data-rm="secret"]').value = s.secret;
  const on = (el, type, fn) => el?.addEventListener(type, ctx.ui.guard(fn));
  const change = async () => { await store.save(ctx); draw(container, ctx); };
  container.querySelectorAll('[data-template]').forEach((b) => on(b, 'click', () => { s.template = b.dataset.template; s.items = fromTemplate(s.template); return change(); }));
  container.querySelectorAll('[data-paper]').forEach((b) => on(b, 'click', () => { s.paper = b.dataset.paper; return change(); }));
  container.querySelectorAll('[data-k]').forEach((inp) => on(inp, 'change', () => { s.items[Number(inp.dataset.i)][inp.dataset.k] = cut(inp.value, inp.dataset.k === 'name' ? 24 : 12); return change(); }));
  container.querySelectorAll('[data-del]').forEach((b) => on(b, 'click', () => { s.items.splice(Number(b.dataset.del), 1); return change(); }));
  on(q('[data-rm="add"]'), 'click', () => {
    if (s.items.length >= ITEMS_MAX) { ctx.pet.showToast(`最多 ${ITEMS_MAX} 行`, true); return undefined; }
    s.items.push({ name: '新增品项', qty: '1 件', amount: '' });
    return change();
  });
  on(q('[data-rm="secret"]'), 'change', (e) => { s.secret = cut(e.target.value, 200); return store.save(ctx); });
  on(q('[data-rm="print"]'), 'click', () => printReceipt(ctx));
}

export default {
  id: 'warm-receipt-maker',
  version: '1.0.0',
  renderView(container, ctx) {
    return view.render(container, ctx);
  },
  async onDisable() {
    view.close();
  },
};
