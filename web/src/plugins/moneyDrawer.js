// The workday money drawer: the live pay clock (with the cat covering its eyes for privacy),
// the 52-week savings stamps, the mortgage and year-end bonus calculators, and two share cards.
import { clampNumber, createStore, createView, hhmmss, html, isObject, paperCanvas } from './pluginKit.js';
import {
  CAT_CAN_YUAN, CHOICE_TEXT, COFFEE_YUAN, MASKED, PHASE_TEXT, bonusTax, cents, minutesOf, mortgage, payClock, savingsProgress,
  toggleStamp, weekAmount,
} from './moneyMath.js';
import { HOME_PAGE_URL } from '../runtime/buildInfo.js';

export const STAMP_POINTS = 10;
const DAILY_QUOTES = ['每一秒都在为猫粮打工', '摸鱼不是偷懒，是在回血', '工资到账那天，小猫也开心', '今天也是认真上班的一天'];
const SAVINGS_QUOTES = ['一周一格，小猫替你看着存钱罐', '存下的不是钱，是底气', '盖满 52 个猫爪，年底奖励自己'];

const money = (v) => cents(v).toFixed(2);
const hhmm = (v, fallback) => (minutesOf(v) === null ? fallback : String(v).trim().padStart(5, '0'));

export function normalize(v) {
  const s = isObject(v) ? v : {};
  const weeks = Array.isArray(s.stampedWeeks) ? [...new Set(s.stampedWeeks.filter((n) => Number.isInteger(n) && n >= 1 && n <= 52))].sort((a, b) => a - b) : [1, 2, 3, 4, 5, 6, 7, 8];
  return {
    schemaVersion: 1,
    activeTab: ['daily', 'savings52', 'calc'].includes(s.activeTab) ? s.activeTab : 'daily',
    calcMode: s.calcMode === 'bonus' ? 'bonus' : 'mortgage',
    privacyMask: s.privacyMask === true,
    breed: typeof s.breed === 'string' && s.breed ? s.breed : 'calico',
    monthlySalary: clampNumber(s.monthlySalary, 1000, 500000, 12000),
    workDaysPerMonth: clampNumber(s.workDaysPerMonth, 1, 31, 21.75),
    startTime: hhmm(s.startTime, '09:30'),
    endTime: hhmm(s.endTime, '18:30'),
    savingsMode: s.savingsMode === 'step' ? 'step' : 'fixed',
    fixedWeeklyAmount: clampNumber(s.fixedWeeklyAmount, 1, 1e6, 200),
    stepBaseAmount: clampNumber(s.stepBaseAmount, 1, 1e5, 10),
    stampedWeeks: weeks,
    mortgagePrincipalWan: clampNumber(s.mortgagePrincipalWan, 1, 100000, 100),
    mortgageYears: Math.round(clampNumber(s.mortgageYears, 1, 40, 30)),
    mortgageRatePct: clampNumber(s.mortgageRatePct, 0, 30, 3.1),
    annualTaxableIncome: clampNumber(s.annualTaxableIncome, 0, 1e9, 120000),
    yearEndBonus: clampNumber(s.yearEndBonus, 0, 1e9, 48000),
    dailyQuoteIdx: Math.floor(clampNumber(s.dailyQuoteIdx, 0, 1000, 0)),
    savingsQuoteIdx: Math.floor(clampNumber(s.savingsQuoteIdx, 0, 1000, 0)),
  };
}

const store = createStore(normalize);
const view = createView(store, '正在打开小抽屉…', draw);

const secondOfDay = (ms = Date.now()) => {
  const d = new Date(ms);
  return d.getHours() * 3600 + d.getMinutes() * 60 + d.getSeconds() + d.getMilliseconds() / 1000;
};

function dailyFigures(s) {
  const c = payClock(s, secondOfDay());
  const [head, sub] = c.phase === 'working' ? ['上班中', `距下班 ${hhmmss(c.leftSec)}`] : PHASE_TEXT[c.phase];
  return { c, head, sub, earned: s.privacyMask ? MASKED : `¥ ${money(c.earned)}`, worth: `折合 ${c.coffees} 杯冰美式 · 或 ${c.catCans} 罐小猫主食罐` };
}

function updateLive() {
  const s = store.get();
  if (!s || !view.shown() || s.activeTab !== 'daily') return;
  const f = dailyFigures(s);
  const set = (k, t) => { const el = view.root().querySelector(`[data-md="${k}"]`); if (el) el.textContent = t; };
  set('earned', f.earned);
  set('phase', f.head);
  set('sub', f.sub);
  set('worth', s.privacyMask ? '小墨团已替你捂眼 · 老板路过完全看不见' : f.worth);
}

// ---- share cards --------------------------------------------------------------------------------

// Inside the click: the clipboard is handed the promise of the card before it is drawn.
async function shareCard(ctx, kind) {
  const s = store.get();
  try {
    const how = await ctx.pet.copyOrDownloadBlob(drawCard(s, kind), kind === 'daily' ? 'tovuna-摸鱼财报卡.png' : 'tovuna-存钱战报卡.png');
    ctx.pet.showToast(how === 'copied' ? '财报卡已复制，直接粘贴晒图！' : '财报卡已保存到下载文件夹');
  } catch (e) {
    ctx.pet.showToast(`导出失败：${e?.message ?? e}`, true);
  }
}

async function drawCard(s, kind) {
  {
    const { canvas, g } = paperCanvas(900, 1200, '#faf6ef');
    g.fillStyle = '#5a4636';
    g.font = '700 56px sans-serif';
    g.fillText(kind === 'daily' ? '摸鱼财报卡' : '存钱战报卡', 80, 150);
    g.font = '500 34px sans-serif';
    if (kind === 'daily') {
      const f = dailyFigures(s);
      g.fillText(`今日已赚 ${s.privacyMask ? MASKED : `¥ ${money(f.c.earned)}`}`, 80, 300);
      g.fillText(f.head, 80, 370);
      g.fillText(f.worth, 80, 440);
      g.fillText(DAILY_QUOTES[s.dailyQuoteIdx % DAILY_QUOTES.length], 80, 540);
    } else {
      const p = savingsProgress(s);
      g.fillText(`已存 ¥ ${money(p.saved)} / ¥ ${money(p.target)}`, 80, 300);
      g.fillText(`已盖 ${s.stampedWeeks.length} / 52 个猫爪`, 80, 370);
      g.fillText(SAVINGS_QUOTES[s.savingsQuoteIdx % SAVINGS_QUOTES.length], 80, 470);
    }
    g.font = '500 26px sans-serif';
    g.fillStyle = '#8a7260';
    g.fillText('● 已隐藏月薪基数 · 安全晒图', 80, 1100);
    if (HOME_PAGE_URL) {
      const { drawQr } = await import('../poster/posterGenerator.js');
      drawQr(g, 640, 900, 200, HOME_PAGE_URL);
    }
    return new Promise((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('无法生成图片'))), 'image/png'));
  }
}

// ---- view ---------------------------------------------------------------------------------------

function tabDaily(s) {
  const f = dailyFigures(s);
  return `
    <div class="md-daily">
      <p class="md-earned${s.privacyMask ? ' masked' : ''}" data-md="earned">${f.earned}</p>
      <p><b data-md="phase">${f.head}</b> · <span data-md="sub">${f.sub}</span></p>
      <p class="muted" data-md="worth">${s.privacyMask ? '小墨团已替你捂眼 · 老板路过完全看不见' : f.worth}</p>
      <label class="row"><span data-md="mask-label">小猫遮眼</span><input type="checkbox" role="switch" data-md="mask"${s.privacyMask ? ' checked' : ''}></label>
      <div class="md-fields">
        <label>月薪 <input type="number" min="1000" max="500000" step="100" data-field="monthlySalary" value="${s.monthlySalary}"></label>
        <label>每月工作日 <input type="number" min="1" max="31" step="0.25" data-field="workDaysPerMonth" value="${s.workDaysPerMonth}"></label>
        <label>上班 <input type="time" data-field="startTime" value="${s.startTime}"></label>
        <label>下班 <input type="time" data-field="endTime" value="${s.endTime}"></label>
      </div>
      <p class="muted">日薪 ¥ ${s.privacyMask ? '***' : money(f.c.dayPay)} · 时薪 ¥ ${s.privacyMask ? '***' : money(f.c.perHour)} · 每杯冰美式 ${COFFEE_YUAN} 元 · 每罐 ${CAT_CAN_YUAN} 元</p>
      <button type="button" data-md="card-daily">3:4 摸鱼财报卡</button>
    </div>`;
}

function tabSavings(s) {
  const p = savingsProgress(s);
  const cells = [];
  for (let n = 1; n <= 52; n += 1) {
    const on = s.stampedWeeks.includes(n);
    cells.push(`<button type="button" class="md-week${on ? ' on' : ''}" data-week="${n}" aria-pressed="${on}" title="第 ${n} 周 ¥ ${money(weekAmount(n, s))}">${on ? '🐾' : n}</button>`);
  }
  return `
    <div class="md-savings">
      <div class="pills">
        <button type="button" class="pill${s.savingsMode === 'fixed' ? ' on' : ''}" data-savings-mode="fixed">每周固定</button>
        <button type="button" class="pill${s.savingsMode === 'step' ? ' on' : ''}" data-savings-mode="step">每周递增</button>
      </div>
      <label>${s.savingsMode === 'step' ? '递增基数' : '每周金额'} <input type="number" min="1" data-field="${s.savingsMode === 'step' ? 'stepBaseAmount' : 'fixedWeeklyAmount'}" value="${s.savingsMode === 'step' ? s.stepBaseAmount : s.fixedWeeklyAmount}"></label>
      <p data-md="savings-progress">已存 ¥ ${money(p.saved)} / 目标 ¥ ${money(p.target)} · ${Math.round(p.ratio * 100)}%</p>
      <div class="md-weeks">${cells.join('')}</div>
      <button type="button" data-md="card-savings">3:4 存钱战报卡</button>
    </div>`;
}

function tabCalc(s) {
  if (s.calcMode === 'mortgage') {
    const m = mortgage(s.mortgagePrincipalWan, s.mortgageYears, s.mortgageRatePct);
    return `
      <div class="md-calc">
        <div class="pills"><button type="button" class="pill on" data-calc="mortgage">房贷</button><button type="button" class="pill" data-calc="bonus">年终奖</button></div>
        <label>贷款（万元） <input type="number" min="1" data-field="mortgagePrincipalWan" value="${s.mortgagePrincipalWan}"></label>
        <label>年限 <input type="number" min="1" max="40" data-field="mortgageYears" value="${s.mortgageYears}"></label>
        <label>年利率 % <input type="number" min="0" step="0.01" data-field="mortgageRatePct" value="${s.mortgageRatePct}"></label>
        <p data-md="equal-payment">等额本息：月供 ¥ ${money(m.equalPayment.monthly)} · 总利息 ¥ ${money(m.equalPayment.interest)}</p>
        <p data-md="equal-principal">等额本金：首月 ¥ ${money(m.equalPrincipal.first)} · 末月 ¥ ${money(m.equalPrincipal.last)} · 每月递减 ¥ ${money(m.equalPrincipal.drop)} · 总利息 ¥ ${money(m.equalPrincipal.interest)}</p>
        <p class="muted">等额本金少付利息 ¥ ${money(m.saved)}</p>
      </div>`;
  }
  const b = bonusTax(s.annualTaxableIncome, s.yearEndBonus);
  return `
    <div class="md-calc">
      <div class="pills"><button type="button" class="pill" data-calc="mortgage">房贷</button><button type="button" class="pill on" data-calc="bonus">年终奖</button></div>
      <label>年度应纳税所得额 <input type="number" min="0" data-field="annualTaxableIncome" value="${s.annualTaxableIncome}"></label>
      <label>年终奖 <input type="number" min="0" data-field="yearEndBonus" value="${s.yearEndBonus}"></label>
      <p data-md="bonus-separate">单独计税：奖金税 ¥ ${money(b.separate)}</p>
      <p data-md="bonus-merged">并入综合所得：多缴 ¥ ${money(b.merged)}</p>
      <p data-md="bonus-choice"><b>${b.choice === 'equal' ? CHOICE_TEXT.equal : `推荐${CHOICE_TEXT[b.choice]}，少缴 ¥ ${money(b.difference)}`}</b></p>
      ${b.warning ? `<p class="warn" data-md="bonus-warning">${b.warning}</p>` : ''}
      <button type="button" data-md="bonus-copy">复制对比结论</button>
    </div>`;
}

function draw(container, ctx) {
  const s = store.get();
  const tabs = [['daily', '今日秒薪'], ['savings52', '52周存钱'], ['calc', '速算']];
  container.replaceChildren(html(`
    <div class="plugin money-drawer" data-tab="${s.activeTab}">
      <div class="pills md-tabs">${tabs.map(([id, label]) => `<button type="button" class="pill${s.activeTab === id ? ' on' : ''}" data-md-tab="${id}">${label}</button>`).join('')}</div>
      ${s.activeTab === 'daily' ? tabDaily(s) : s.activeTab === 'savings52' ? tabSavings(s) : tabCalc(s)}
    </div>`));
  const on = (el, type, fn) => el?.addEventListener(type, ctx.ui.guard(fn));
  const change = async () => { await store.save(ctx); draw(container, ctx); };
  container.querySelectorAll('[data-md-tab]').forEach((b) => on(b, 'click', () => { s.activeTab = b.dataset.mdTab; return change(); }));
  container.querySelectorAll('[data-calc]').forEach((b) => on(b, 'click', () => { s.calcMode = b.dataset.calc; return change(); }));
  container.querySelectorAll('[data-savings-mode]').forEach((b) => on(b, 'click', () => { s.savingsMode = b.dataset.savingsMode; return change(); }));
  container.querySelectorAll('[data-field]').forEach((input) => on(input, 'change', () => {
    const key = input.dataset.field;
    s[key] = input.type === 'time' ? input.value : Number(input.value);
    Object.assign(s, normalize(s));
    return change();
  }));
  on(container.querySelector('[data-md="mask"]'), 'change', (e) => { s.privacyMask = e.target.checked; return change(); });
  container.querySelectorAll('[data-week]').forEach((b) => on(b, 'click', async () => {
    const n = Number(b.dataset.week);
    const t = toggleStamp(s.stampedWeeks, n);
    s.stampedWeeks = t.stamped;
    const saved = await store.save(ctx);
    if (t.added && saved) {
      ctx.pet.awardPoints(STAMP_POINTS, `52周存钱第 ${n} 周盖章`);
      ctx.pet.playSound('bell');
      ctx.pet.showDesktopNotice('52周存钱盖猫爪 +10 经验', 2800);
    }
    draw(container, ctx);
  }));
  on(container.querySelector('[data-md="card-daily"]'), 'click', () => shareCard(ctx, 'daily'));
  on(container.querySelector('[data-md="card-savings"]'), 'click', () => shareCard(ctx, 'savings'));
  on(container.querySelector('[data-md="bonus-copy"]'), 'click', async () => {
    const b = bonusTax(s.annualTaxableIncome, s.yearEndBonus);
    const text = `年终奖 ¥${money(s.yearEndBonus)}：单独计税 ¥${money(b.separate)}，并入综合所得多缴 ¥${money(b.merged)}。${b.choice === 'equal' ? CHOICE_TEXT.equal : `推荐${CHOICE_TEXT[b.choice]}，少缴 ¥${money(b.difference)}`}`;
    try {
      await navigator.clipboard.writeText(text);
      ctx.pet.showToast('对比结论已复制');
    } catch {
      ctx.pet.showToast('已完成精确对比');
    }
  });
}

export default {
  id: 'workday-money-drawer',
  version: '1.0.0',
  renderView(container, ctx) {
    return view.render(container, ctx);
  },
  renderStatusStrip(ctx) {
    const s = store.get();
    if (!s) {
      void store.load(ctx).then(() => ctx.ui.requestRerender());
      return '';
    }
    const f = dailyFigures(s);
    return `今日已赚 ${f.earned} · ${f.head}`;
  },
  async onTick(ctx) {
    if (!store.loaded()) await store.load(ctx);
    updateLive();
  },
  async onDisable() {
    view.close();
  },
};
