// The money drawer's arithmetic: the pay clock of the working day, the 52-week savings, the two
// mortgage schedules and the year-end bonus tax both ways. All money is rounded to the cent.

export const cents = (v) => Math.round((Number(v) + Number.EPSILON) * 100) / 100;
export const COFFEE_YUAN = 18;
export const CAT_CAN_YUAN = 12;

// "HH:MM" -> minutes after midnight, or null.
export function minutesOf(text) {
  const m = /^(\d{1,2}):(\d{2})$/.exec(String(text ?? '').trim());
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  return h < 24 && min < 60 ? h * 60 + min : null;
}

// The working span of a day in seconds from its start; an end not after the start means nine
// hours from the start; never under 60 s.
export function workSpan(startTime, endTime) {
  const start = minutesOf(startTime) ?? 9 * 60 + 30;
  const end = minutesOf(endTime) ?? 18 * 60 + 30;
  const span = end > start ? (end - start) * 60 : 9 * 3600;
  return { startSec: start * 60, spanSec: Math.max(60, span) };
}

// The pay clock at local second-of-day `nowSec`.
export function payClock({ monthlySalary, workDaysPerMonth, startTime, endTime }, nowSec) {
  const dayPay = monthlySalary / workDaysPerMonth;
  const { startSec, spanSec } = workSpan(startTime, endTime);
  const elapsed = nowSec - startSec;
  const phase = elapsed < 0 ? 'before' : elapsed >= spanSec ? 'after' : 'working';
  const progress = phase === 'before' ? 0 : phase === 'after' ? 1 : elapsed / spanSec;
  const earned = cents(dayPay * progress);
  return {
    phase,
    dayPay: cents(dayPay),
    perSecond: dayPay / spanSec,
    perHour: cents((dayPay / spanSec) * 3600),
    spanSec,
    progress,
    earned,
    leftSec: phase === 'working' ? spanSec - elapsed : 0,
    coffees: Math.floor(earned / COFFEE_YUAN),
    catCans: Math.floor(earned / CAT_CAN_YUAN),
  };
}

export const PHASE_TEXT = Object.freeze({
  before: ['尚未开班', '早起摸鱼准备中'],
  after: ['已下班', '今日已满额落袋'],
});
export const MASKED = '¥ ***.**';

// ---- 52 weeks ---------------------------------------------------------------------------------

export const weekAmount = (n, { savingsMode, fixedWeeklyAmount, stepBaseAmount }) => (savingsMode === 'step' ? n * stepBaseAmount : fixedWeeklyAmount);

export function savingsProgress(s) {
  let target = 0;
  let saved = 0;
  for (let n = 1; n <= 52; n += 1) {
    const a = weekAmount(n, s);
    target += a;
    if (s.stampedWeeks.includes(n)) saved += a;
  }
  return { target: cents(target), saved: cents(saved), ratio: target > 0 ? saved / target : 0 };
}

// Toggles week n; answers whether it is a new stamp (only that earns points).
export function toggleStamp(stamped, n) {
  if (stamped.includes(n)) return { stamped: stamped.filter((x) => x !== n), added: false };
  return { stamped: [...stamped, n].sort((a, b) => a - b), added: true };
}

// ---- mortgage ---------------------------------------------------------------------------------

export function mortgage(principalWan, years, ratePct) {
  const P = principalWan * 10000;
  const n = Math.round(years * 12);
  const i = ratePct / 100 / 12;
  let monthly;
  let total;
  if (i === 0) {
    monthly = P / n;
    total = P;
  } else {
    const f = (1 + i) ** n;
    monthly = (P * i * f) / (f - 1);
    total = monthly * n;
  }
  const equalInterest = total - P;
  const principalInterest = ((n + 1) / 2) * P * i;
  return {
    months: n,
    equalPayment: { monthly: cents(monthly), total: cents(total), interest: cents(equalInterest) },
    equalPrincipal: {
      first: cents(P / n + P * i),
      last: cents((P / n) * (1 + i)),
      drop: cents((P / n) * i),
      total: cents(P + principalInterest),
      interest: cents(principalInterest),
    },
    saved: cents(equalInterest - principalInterest),
  };
}

// ---- year-end bonus ---------------------------------------------------------------------------

const RATES = [3, 10, 20, 25, 30, 35, 45];
export const MONTHLY_TABLE = Object.freeze({ limits: [3000, 12000, 25000, 35000, 55000, 80000, Infinity], deductions: [0, 210, 1410, 2660, 4410, 7160, 15160] });
export const ANNUAL_TABLE = Object.freeze({ limits: [36000, 144000, 300000, 420000, 660000, 960000, Infinity], deductions: [0, 2520, 16920, 31920, 52920, 85920, 181920] });

function bracket(table, amount) {
  const at = table.limits.findIndex((limit) => amount <= limit);
  return { rate: RATES[at] / 100, deduction: table.deductions[at] };
}

export function annualTax(income) {
  if (income <= 0) return 0;
  const b = bracket(ANNUAL_TABLE, income);
  return cents(income * b.rate - b.deduction);
}

// Separately: the bonus at the monthly table's rate for bonus/12. Merged: the extra annual tax.
export function bonusTax(annualTaxableIncome, bonus) {
  const income = Math.max(0, annualTaxableIncome);
  const b = Math.max(0, bonus);
  const m = bracket(MONTHLY_TABLE, b / 12);
  const separate = b > 0 ? cents(Math.max(0, b * m.rate - m.deduction)) : 0;
  const merged = cents(annualTax(income + b) - annualTax(income));
  const separateTotal = cents(annualTax(income) + separate);
  const mergedTotal = cents(annualTax(income + b));
  const choice = separateTotal < mergedTotal ? 'separate' : separateTotal > mergedTotal ? 'merged' : 'equal';
  return { separate, merged, separateTotal, mergedTotal, choice, difference: cents(Math.abs(separateTotal - mergedTotal)), warning: bracketWarning(b) };
}

export const CHOICE_TEXT = Object.freeze({ separate: '单独计税', merged: '并入综合所得', equal: '两套方案税额一致，任选其一即可' });

// Just above a bracket edge of the separate table the whole bonus jumps a rate.
export const WARNING_RANGES = Object.freeze([
  [36000, 38566.67], [144000, 160500], [300000, 318333.33], [420000, 447500], [660000, 706538.46], [960000, 1120000],
]);
export function bracketWarning(bonus) {
  const hit = WARNING_RANGES.find(([lo, hi]) => bonus > lo && bonus <= hi);
  return hit ? `金额略高于 ${hit[0] / 10000}万 跳档线，建议留意单独计税与并入差额` : '';
}
