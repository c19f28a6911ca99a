// The toolbox's pure modules: the catalogue merge, search and order, the plugin state sources,
// and the tools' own rules (money, lunch spin, focus timer record). node --test tests/web/toolbox_pure.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mergeCatalog, matches, orderIds, cleanOrder, moveTo, BUILTIN } from '../../web/src/panel/toolbox/catalog.js';
import { checkEntryPath, escapeHtml } from '../../web/src/panel/toolbox/pluginHost.js';
import { localSource, normalizeSnapshot } from '../../web/src/panel/toolbox/stateSource.js';
import {
  bonusTax, bracketWarning, mortgage, payClock, savingsProgress, toggleStamp, workSpan, MASKED,
} from '../../web/src/plugins/moneyMath.js';
import { candidates, inviteText, normalize as normalizeLunch, pick, spinDelay, spinSteps } from '../../web/src/plugins/lunchWheel.js';
import { normalize as normalizeFocus } from '../../web/src/plugins/focusTimer.js';

const ALL_CHUNKS = new Set(BUILTIN.map((b) => b.id));

test('merge: store edition, signed packages without an archive, unknown ids and missing chunks', () => {
  const remote = [
    { id: 'focus-timer', delivery: 'signed-ota', name: '远端番茄', version: '1.2.0' },
    { id: 'lunch-wheel', delivery: 'signed-ota', tarGzUrl: 'https://cdn/l.tgz', name: '远端午饭', subtitle: '远端说明', badge: '远端', version: '2.0.0', sizeBytes: 1200, entryPath: '/plugins/lunch-wheel/main.js' },
    { id: 'offwork-clock', delivery: 'signed-ota', tarGzUrl: 'https://cdn/o.tgz' },
    { id: 'desk-weather', delivery: 'signed-ota' },
  ];
  const byId = (list) => Object.fromEntries(list.map((e) => [e.id, e]));
  const open = byId(mergeCatalog({ otaPluginsAllowed: true, remoteCatalog: remote }, ALL_CHUNKS));
  // Without an archive a signed item is the built-in chunk under its built-in texts.
  assert.deepEqual([open['focus-timer'].delivery, open['focus-timer'].name, open['focus-timer'].version], ['builtin-lazy', '番茄喝水钟', '1.2.0']);
  assert.deepEqual([open['lunch-wheel'].delivery, open['lunch-wheel'].name, open['lunch-wheel'].badge, open['lunch-wheel'].sizeHint, open['lunch-wheel'].remoteEntryPath],
    ['signed-ota', '远端午饭', '远端', '新上架 · 随取随用', '/plugins/lunch-wheel/main.js']);
  assert.deepEqual(open['offwork-clock'], {
    id: 'offwork-clock', version: '1.0.0', name: 'offwork-clock', subtitle: '按需扩展道具', shortSubtitle: '离下班还有多久、发薪日倒数', badge: '扩展',
    iconKey: 'spark', delivery: 'signed-ota', sizeHint: '随取随用 · 极轻道具', hasBuiltinChunk: false, remoteEntryPath: '',
  });
  assert.equal(open['desk-weather'], undefined, 'neither downloadable nor built in');
  // The store edition downloads nothing: download-only items go, built-in ones keep their texts.
  const store = byId(mergeCatalog({ isStorePackaged: true, remoteCatalog: remote }, ALL_CHUNKS));
  assert.equal(store['offwork-clock'], undefined);
  assert.deepEqual([store['lunch-wheel'].delivery, store['lunch-wheel'].name], ['builtin-lazy', '今天中午吃什么']);
  // A built-in entry whose chunk this build lacks is not listed.
  const few = mergeCatalog({}, new Set(['focus-timer']));
  assert.deepEqual(few.map((e) => e.id), ['focus-timer']);
});

test('entry paths stay inside the plugin folder', () => {
  const rows = [
    ['/plugins/lunch-wheel/main.js', '/plugins/lunch-wheel/main.js'],
    ['plugins/lunch-wheel/dist/a.js', '/plugins/lunch-wheel/dist/a.js'],
    ['https://x/a.js', null], ['//x/a.js', null], ['../b/a.js', null], ['plugins/other/a.js', null],
    ['/plugins/lunch-wheel/../other/a.js', null], ['/plugins/lunch-wheel/a\\b.js', null], ['/plugins/lunch-wheel/a\0.js', null],
    ['/plugins/lunch-wheel/', null], ['javascript:alert(1)', null], ['', null],
  ];
  for (const [path, want] of rows) {
    let got;
    try { got = checkEntryPath('lunch-wheel', path); } catch (e) { got = null; assert.match(e.message, /^插件入口路径无效：/); }
    assert.equal(got, want, path);
  }
});

test('search: substring, every word, letters in order; order: unknown and repeated ids, custom first', () => {
  const entries = mergeCatalog({}, ALL_CHUNKS);
  const find = (q) => entries.filter((e) => matches(e, q)).map((e) => e.id);
  assert.deepEqual(find('chifan'), ['lunch-wheel']);
  assert.deepEqual(find('CHIFAN'), ['lunch-wheel'], 'case-insensitive');
  assert.deepEqual(find('午饭 转盘'), ['lunch-wheel']);
  assert.deepEqual(find('wfn'), ['lunch-wheel'], 'letters in order');
  assert.deepEqual(find('明信片'), ['travel-frog']);
  assert.equal(find('').length, entries.length);
  const ids = ['focus-timer', 'mystery', 'lunch-wheel', 'travel-frog', 'zzz'];
  assert.deepEqual(orderIds(ids, []), ['travel-frog', 'lunch-wheel', 'focus-timer', 'mystery', 'zzz'], 'unknown after known, in catalogue order');
  assert.deepEqual(orderIds(ids, ['zzz', 'gone', 'focus-timer', 'zzz']), ['zzz', 'focus-timer', 'travel-frog', 'lunch-wheel', 'mystery']);
  assert.deepEqual(cleanOrder(['a', 'ok-id', 'ok-id', 5, '../x', 'Up']), ['ok-id']);
  assert.deepEqual(moveTo(['a', 'b', 'c'], 'c', 0), ['c', 'a', 'b']);
  assert.equal(escapeHtml('<a href="x">\'&'), '&lt;a href=&quot;x&quot;&gt;&#39;&amp;');
});

test('local plugin state: enable, fault (cut to 240, blank text), clear and disable on one record', async () => {
  let stored = null;
  const src = localSource({ read: () => stored, write: (v) => { stored = JSON.parse(JSON.stringify(v)); return true; } });
  await src.enable('focus-timer');
  await src.enable('focus-timer');
  assert.deepEqual(stored.enabled, ['focus-timer']);
  await src.reportFault('focus-timer', 'x'.repeat(300));
  assert.equal(stored.faulted['focus-timer'].length, 240);
  await src.reportFault('focus-timer', '   ');
  assert.equal(stored.faulted['focus-timer'], '插件运行异常，已自动隔离保护桌面主猫');
  await src.clearFault('focus-timer');
  assert.deepEqual(stored.faulted, {});
  await src.disable('focus-timer');
  assert.deepEqual(stored.enabled, []);
  assert.deepEqual(normalizeSnapshot({ isStorePackaged: true, otaPluginsAllowed: true }).otaPluginsAllowed, false, 'a store edition never downloads');
  const refusing = localSource({ read: () => null, write: () => false });
  await assert.rejects(refusing.enable('focus-timer'), /本机存储已满/);
});

test('bonus tax: both tables and the bracket warning ends', () => {
  const b = bonusTax(120000, 36000);
  assert.deepEqual([b.separate, b.merged, b.choice, b.difference], [1080, 4800, 'separate', 3720]);
  const just = bonusTax(120000, 36001);
  assert.equal(just.separate, 3390.1, 'the whole bonus jumps to 10 %');
  const low = bonusTax(0, 30000);
  assert.deepEqual([low.separate, low.merged, low.choice], [900, 900, 'equal']);
  const rows = [[36000, false], [36500, true], [38566.67, true], [38566.68, false], [150000, true], [960000.01, true], [1120000.01, false]];
  for (const [bonus, warns] of rows) assert.equal(Boolean(bracketWarning(bonus)), warns, String(bonus));
  assert.equal(bracketWarning(36500), '金额略高于 3.6万 跳档线，建议留意单独计税与并入差额');
});

test('mortgage: no interest, one year and forty years', () => {
  const zero = mortgage(100, 30, 0);
  assert.deepEqual([zero.equalPayment.monthly, zero.equalPayment.interest, zero.equalPrincipal.drop, zero.equalPrincipal.interest, zero.saved], [2777.78, 0, 0, 0, 0]);
  const one = mortgage(100, 1, 3.1);
  assert.deepEqual([one.equalPayment.monthly, one.equalPayment.interest, one.equalPrincipal.first, one.equalPrincipal.last, one.equalPrincipal.drop, one.equalPrincipal.interest],
    [84739.26, 16871.09, 85916.67, 83548.61, 215.28, 16791.67]);
  const forty = mortgage(100, 40, 3.1);
  assert.deepEqual([forty.months, forty.equalPayment.monthly, forty.equalPayment.interest, forty.equalPrincipal.first, forty.equalPrincipal.interest],
    [480, 3637.72, 746103.31, 4666.67, 621291.67]);
  assert.equal(forty.saved, 124811.64);
});

test('pay clock: 09:30 to 09:00 is nine hours from 09:30; phases, earnings to the cent, coffees and cans', () => {
  assert.deepEqual(workSpan('09:30', '09:00'), { startSec: 34200, spanSec: 32400 });
  assert.deepEqual(workSpan('09:30', '09:30').spanSec, 32400);
  const s = { monthlySalary: 21750, workDaysPerMonth: 21.75, startTime: '09:30', endTime: '18:30' };
  assert.equal(payClock(s, 9 * 3600).phase, 'before');
  assert.equal(payClock(s, 9 * 3600).earned, 0);
  const mid = payClock(s, 14 * 3600);
  assert.deepEqual([mid.phase, mid.dayPay, mid.earned, mid.leftSec, mid.coffees, mid.catCans], ['working', 1000, 500, 16200, 27, 41]);
  assert.deepEqual([payClock(s, 19 * 3600).phase, payClock(s, 19 * 3600).earned], ['after', 1000]);
  assert.equal(MASKED, '¥ ***.**');
});

test('52 weeks: fixed and step targets; stamping twice removes the stamp and earns nothing', () => {
  const base = { savingsMode: 'fixed', fixedWeeklyAmount: 200, stepBaseAmount: 10, stampedWeeks: [1, 2] };
  assert.deepEqual(savingsProgress(base), { target: 10400, saved: 400, ratio: 400 / 10400 });
  assert.deepEqual(savingsProgress({ ...base, savingsMode: 'step', stampedWeeks: [52] }).target, 13780);
  assert.equal(savingsProgress({ ...base, savingsMode: 'step', stampedWeeks: [52] }).saved, 520);
  const first = toggleStamp([1, 2], 9);
  assert.deepEqual(first, { stamped: [1, 2, 9], added: true });
  assert.deepEqual(toggleStamp(first.stamped, 9), { stamped: [1, 2], added: false });
});

test('lunch: candidates, spin steps and delays, the pick avoids today, all struck out leaves none', () => {
  const s = normalizeLunch({ scene: 'light', customItems: { light: ['楼下面馆', '楼下面馆', ' '] }, excluded: { light: ['鸡胸肉沙拉'] } });
  const list = candidates(s);
  assert.equal(list[0], '楼下面馆');
  assert.equal(list.length, 8, 'own shop first, one struck out');
  assert.deepEqual([spinSteps(1), spinSteps(6), spinSteps(30)], [9, 11, 14]);
  assert.deepEqual([spinDelay(0, 10), spinDelay(5, 10), spinDelay(10, 10)], [48, 89, 213]);
  for (let i = 0; i < 20; i += 1) assert.notEqual(pick(['a', 'b'], 'a', () => i / 20), 'a');
  assert.equal(pick(['a'], 'a', () => 0.5), 'a', 'the only one may repeat');
  const none = normalizeLunch({ scene: 'tea', excluded: { tea: ['杨枝甘露', '冰美式', '芋泥奶茶', '提拉米苏', '蛋挞', '柠檬茶', '抹茶拿铁', '可颂'] } });
  assert.deepEqual(candidates(none), []);
  assert.equal(inviteText('', '螺蛳粉'), '中午干饭信号！「我的小猫」帮我摇到了【螺蛳粉】，走不走一起吃？');
  // Today's choice is kept only on its date.
  const day = new Date('2026-12-16T12:00:00').getTime();
  assert.equal(normalizeLunch({ todayChoice: { date: '2026-12-15', dish: 'x' } }, day).todayChoice, null);
  assert.equal(normalizeLunch({ todayChoice: { date: '2026-12-16', dish: 'x' } }, day).todayChoice.dish, 'x');
});

test('focus timer record: the cups reset on a new day and are capped; a broken record is idle', () => {
  const day = new Date('2026-12-16T08:00:00').getTime();
  assert.equal(normalizeFocus({ todayDate: '2026-12-15', waterCups: 5 }, day).waterCups, 0);
  assert.equal(normalizeFocus({ todayDate: '2026-12-16', waterCups: 99 }, day).waterCups, 16);
  assert.deepEqual(normalizeFocus({ mode: 'focus', endsAt: 'soon' }, day).mode, 'idle');
  assert.deepEqual(normalizeFocus('garbage', day).completedPomodoros, 0);
});

test('habit book: levels and their clamp, the streak from yesterday and its cap, 31 December, countdown texts, a DST change', async () => {
  const r = await import('../../web/src/plugins/habitRules.js');
  assert.deepEqual([0, 79, 80, 1479, 1480, 99999].map((e) => r.levelOf(e).level), [1, 1, 2, 7, 8, 8]);
  assert.deepEqual([0, 1, 40, 79, 1480].map((e) => r.levelOf(e).progress), [4, 4, 50, 99, 100], 'clamped 4..100');
  const logs = {};
  for (let i = 1; i <= 5; i += 1) logs[r.addDays('2026-12-16', -i)] = { doneIds: ['t1'] };
  assert.equal(r.streak(logs, '2026-12-16'), 5, 'today not stamped yet: from yesterday');
  logs['2026-12-16'] = { focusMinutes: 25 };
  assert.equal(r.streak(logs, '2026-12-16'), 6);
  logs['2026-12-13'] = { doneIds: [] };
  assert.equal(r.streak(logs, '2026-12-16'), 3, 'an empty log breaks it');
  const long = {};
  for (let i = 0; i < 450; i += 1) long[r.addDays('2026-12-16', -i)] = { manualStamp: true };
  assert.equal(r.streak(long, '2026-12-16'), 400, 'capped');
  assert.deepEqual(['2026-01-01', '2026-01-10', '2026-01-11', '2026-12-20', '2026-12-31', '2028-12-31'].map(r.periodOf), [1, 1, 2, 36, 36, 36]);
  const dec = {};
  for (const d of ['2026-12-27', '2026-12-28', '2026-12-29', '2026-12-30', '2026-12-31']) dec[d] = { manualStamp: true };
  assert.deepEqual(r.periodHeat(dec, 2026, 36), { stamped: 5, heat: 2 }, 'period 36 runs to 31 December');
  assert.equal(r.countdownText('今年最想拿下的目标', '2027-03-10', '2026-12-16'), '距今年最想拿下还有 84 天');
  assert.equal(r.countdownText('考试', '2026-12-16', '2026-12-16'), '今天就是考试');
  assert.equal(r.countdownText('考试', '2026-12-10', '2026-12-16'), '考试已过 6 天');
  // Around the spring change in Europe/Berlin (29 March 2026): the calendar day, not 24-hour steps.
  const before = Date.parse('2026-03-28T23:30:00Z'); // 00:30 on the 29th in Berlin
  assert.equal(r.dayKey(before, 'Europe/Berlin'), '2026-03-29');
  assert.equal(r.dayKey(before + 23 * 3600_000, 'Europe/Berlin'), '2026-03-30', 'a 23-hour day still ends at midnight');
  assert.equal(r.daysBetween('2026-03-28', '2026-03-30'), 2);
  assert.match(r.weekLine(7, 7), /满勤/);
  assert.match(r.weekLine(0, 0), /最小的一件小事/);
});

test('note cards: no "##" is a cover and one page; 300 characters in 40-character lines continue as （续 1）, （续 2）; "---"; unbalanced "**"', async () => {
  const { layoutNote, inlineRuns } = await import('../../web/src/plugins/cardLayout.js');
  const plain = layoutNote('# 标题\n一段正文');
  assert.deepEqual([plain.title, plain.pages.length, plain.pages[0].lines.length], ['标题', 1, 1]);
  const line = '字'.repeat(40);
  const long = layoutNote(`## 长节\n${Array.from({ length: 7 }, () => line).join('\n')}\n${'字'.repeat(20)}`);
  assert.deepEqual(long.pages.map((p) => [p.title, p.chars]), [['长节', 120], ['长节（续 1）', 120], ['长节（续 2）', 60]]);
  const broken = layoutNote('## 甲\n一\n---\n二\n## 乙\n三');
  assert.deepEqual(broken.pages.map((p) => p.title), ['甲', '甲（续 1）', '乙']);
  assert.deepEqual(inlineRuns('a **b** c'), [{ text: 'a ', bold: false }, { text: 'b', bold: true }, { text: ' c', bold: false }]);
  assert.deepEqual(inlineRuns('a **b c'), [{ text: 'a b c', bold: false }], 'an unmatched marker is dropped');
  assert.equal(layoutNote('## 乙\n**粗** 与 ** 落单').pages[0].chars, 7, 'the six asterisks do not count');
  assert.deepEqual(layoutNote('x', { tags: '一·二、三,四' }).tags, ['一', '二', '三']);
});

test('habit templates: three of three tasks each, kept whole by the stored record\'s rules, with fresh ids', async () => {
  const r = await import('../../web/src/plugins/habitRules.js');
  const { normalize } = await import('../../web/src/plugins/habitBook.js');
  assert.deepEqual(r.TEMPLATES.map((t) => [t.id, t.name, t.tasks.length]), [['exam', '备考冲刺', 3], ['work', '打工防摆烂', 3], ['sleep', '早睡养生', 3]]);
  let n = 0;
  for (const t of r.TEMPLATES) {
    const tasks = r.templateTasks(t.id, () => `x${(n += 1)}`);
    // What the template gives is what the stored record keeps (no title cut, no experience clamped).
    assert.deepEqual(normalize({ tasks }).tasks, tasks, t.id);
  }
  assert.equal(new Set(r.TEMPLATES.flatMap((t) => r.templateTasks(t.id, () => `y${(n += 1)}`).map((x) => x.id))).size, 9, 'fresh ids');
  assert.equal(r.templateTasks('nap', () => 'z'), null, 'an unknown template');
});

test('habit week report: Monday to Sunday, planned on the days so far, focus hours, the most done task, the cat\'s line', async () => {
  const r = await import('../../web/src/plugins/habitRules.js');
  const tasks = [{ id: 't1', title: '背单词' }, { id: 't2', title: '喝水' }, { id: 't3', title: '早睡' }];
  // Wednesday 16 December 2026: the week runs from Monday the 14th to Sunday the 20th.
  assert.deepEqual(['2026-12-14', '2026-12-16', '2026-12-20', '2026-12-21'].map(r.mondayOf), ['2026-12-14', '2026-12-14', '2026-12-14', '2026-12-21']);
  const logs = {
    '2026-12-13': { doneIds: ['t1', 't2', 't3'], taskCount: 3, exp: 45 }, // last week's Sunday
    '2026-12-14': { doneIds: ['t2'], taskCount: 3, exp: 10, focusMinutes: 25 },
    '2026-12-15': { doneIds: ['t2', 't1'], taskCount: 2, exp: 25, focusMinutes: 20 },
    '2026-12-16': { doneIds: [], taskCount: 3, exp: 15, manualStamp: true },
  };
  const w = r.weekReport(logs, tasks, '2026-12-16');
  assert.deepEqual(
    [w.from, w.to, w.stampedDays, w.done, w.planned, w.exp, w.focusHours, w.topTask, w.topCount],
    ['2026-12-14', '2026-12-20', 3, 3, 8, 50, 0.8, '喝水', 2]);
  assert.match(w.line, /今天也没偷懒/);
  const empty = r.weekReport({}, tasks, '2026-12-16');
  assert.deepEqual([empty.stampedDays, empty.planned, empty.topTask], [0, 9, null], 'nothing done: three days of three tasks planned');
  assert.match(empty.line, /最小的一件小事/);
  const full = {};
  for (let i = 0; i < 7; i += 1) full[r.addDays('2026-12-14', i)] = { doneIds: ['t3'], taskCount: 3, exp: 20 };
  assert.match(r.weekReport(full, tasks, '2026-12-20').line, /满勤大满贯/);
});

test('a tool\'s view: a loading line until the state is in, then drawn only into the container last asked for', async () => {
  const { createStore, createView } = await import('../../web/src/plugins/pluginKit.js');
  const saved = globalThis.document;
  globalThis.document = { createElement: () => ({ innerHTML: '', get content() { return `html:${this.innerHTML}`; } }) };
  try {
    let release;
    const ctx = { storage: { load: () => new Promise((r) => { release = r; }) } };
    const store = createStore((v) => v ?? { n: 0 });
    const drawn = [];
    const view = createView(store, '正在读取…', (c) => drawn.push(c.name));
    const box = (name) => ({ name, shown: null, isConnected: true, replaceChildren(x) { this.shown = x; } });
    const first = box('first');
    const second = box('second');
    const a = view.render(first, ctx);
    assert.equal(first.shown, 'html:<p class="muted loading">正在读取…</p>', 'marked as loading, as the host marks its module\'s');
    const b = view.render(second, ctx); // the user went on to another view while it loaded
    release({ n: 1 });
    assert.deepEqual([await a, await b, drawn], [false, true, ['second']]);
    assert.equal(view.root(), second);
    assert.equal(await view.render(first, ctx), true, 'loaded: drawn at once');
    view.close();
    assert.deepEqual([view.root(), view.shown(), store.loaded()], [null, false, false], 'put away: the next take reads afresh');
  } finally {
    globalThis.document = saved;
  }
});
