// The toolbox tab of the companion panel in chromium against a recorded native side that keeps
// the plugins' documents: taking, opening and putting tools away, the loader's refusals, fault
// quarantine, strips, search, order and arranging, both plugin-state sources, and the first
// tools driven as a user would.
import { assert, assertEqual, runUntil } from './lib.mjs';

const SETTINGS = { catBreed: 'ragdoll', alwaysOnTop: true, soundMuted: false, typingSoundEnabled: true, scale: 0.44, collarColor: 'none', whiteKeyboard: true, keyboardLayout: '65' };
const PREVIEW = 'tovuna_plugins_preview_state_v1';
const ORDER = 'tovuna_toolbox_custom_order_v1';

// A native side with the plugin documents in memory; `registry` answers the five state commands
// as the program's registry would (else they are unknown, as in this build).
export function toolboxSide({ kv = {}, registry = null, refuseKv = false } = {}) {
  const side = { kv: { ...kv }, kvSets: [], registry };
  side.commands = {
    get_settings: () => ({ ...SETTINGS }),
    update_settings: ({ patch }) => ({ ...SETTINGS, ...patch }),
    get_app_version: () => '0.6.3',
    plugin_kv_get: ({ pluginId }) => side.kv[pluginId] ?? null,
    plugin_kv_set: ({ pluginId, value }) => {
      side.kvSets.push({ pluginId, value });
      if (refuseKv) throw new Error('插件本地数据超过 128 KiB 安全上限');
      side.kv[pluginId] = value;
      return null;
    },
  };
  if (registry) {
    const snap = () => structuredClone(registry);
    side.calls = [];
    Object.assign(side.commands, {
      plugin_list_state: () => snap(),
      plugin_enable: ({ pluginId }) => { side.calls.push(['enable', pluginId]); if (!registry.enabled.includes(pluginId)) registry.enabled.push(pluginId); return snap(); },
      plugin_disable: ({ pluginId, purgeFiles }) => { side.calls.push(['disable', pluginId, purgeFiles]); registry.enabled = registry.enabled.filter((x) => x !== pluginId); return snap(); },
      plugin_report_fault: ({ pluginId, reason }) => { side.calls.push(['fault', pluginId, reason]); registry.faulted[pluginId] = reason; return snap(); },
      plugin_clear_fault: ({ pluginId }) => { side.calls.push(['clear', pluginId]); delete registry.faulted[pluginId]; return snap(); },
    });
  }
  return side;
}

export async function openToolbox(env, { side = toolboxSide(), storage = {}, clock = false, before = null } = {}) {
  const h = await env.open('/menu.html', {
    label: 'menu',
    commands: side.commands,
    before: async (page) => {
      await page.addInitScript((items) => { for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v); }, storage);
      if (clock) await page.clock.install({ time: clock === true ? new Date('2026-12-16T10:00:00') : clock });
      if (before) await before(page);
    },
  });
  await runUntil(() => h.page.evaluate(() => document.getElementById('panel')?.dataset.ready === '1'), { what: 'the panel ready' });
  h.side = side;
  return h;
}

// The tools this build has, in the default order.
const BUILT = ['travel-frog', 'workday-money-drawer', 'cat-habit-rpg', 'lunch-wheel', 'cat-image-studio', 'paper-pdf-workshop', 'warm-receipt-maker', 'warm-card-studio', 'room-layout-sim', 'focus-timer'];
const view = (h) => h.page.evaluate(() => document.getElementById('panel').dataset.view);
const cardIds = (h) => h.page.$$eval('#toolbox-list .tool-card', (els) => els.map((e) => e.dataset.plugin));
const toastText = (h) => h.page.evaluate(() => document.getElementById('toast').textContent);
// Runs fn(host) in the page, on the panel's plugin host.
const hostCall = (h, fn) => h.page.evaluate(`(${fn.toString()})(window.__menuPage.panel.toolbox.host)`);

async function goToolbox(h) {
  await h.page.click('#tabs [data-tab="toolbox"]');
  await runUntil(async () => (await view(h)) === 'toolbox', { what: 'the toolbox' });
}

async function take(h, id) {
  await h.page.click(`.tool-card[data-plugin="${id}"] .take`);
  // Open once neither its module nor its own record is still loading.
  await runUntil(async () => (await view(h)) === 'plugin' && await h.page.evaluate((i) => document.querySelector('#plugin-body')?.dataset.plugin === i && !document.querySelector('#plugin-body .loading'), id), { what: `${id} open` });
}

// A module served under plugins/<id>/ as an installed signed package would be.
async function servePlugin(page, id, file, source) {
  await page.route(`**/plugins/${id}/${file}*`, (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: source }));
}

export function register(runner, env) {
  registerTravel(runner, env);
  registerTravelFriends(runner, env);
  registerRoom(runner, env);
  registerHabitWeek(runner, env);
  registerArt(runner, env);
  runner.test('toolbox: the list shows the built tools in the default order; one take loads a tool once and opens it', async () => {
    const h = await openToolbox(env);
    try {
      await goToolbox(h);
      assertEqual(await cardIds(h), BUILT, 'default order, tools of this build only');
      assertEqual(await h.page.$$eval('#toolbox-filters .pill', (els) => els.map((e) => e.textContent)), [`全部(${BUILT.length})`, '已领用(0)', '摸鱼陪伴', '晒图算账', '办公文件'], 'filters');
      // Two takes in the same instant: the second waits for the first (the cards are busy).
      await h.page.evaluate(() => { const host = window.__menuPage.panel.toolbox.host; window.__takes = Promise.all([host.take('focus-timer'), host.take('focus-timer')]); });
      await runUntil(async () => (await view(h)) === 'plugin', { what: 'the tool open' });
      assertEqual(await h.page.evaluate(() => window.__takes), [true, false], 'second take refused while busy');
      const chunkLoads = h.requests.filter((p) => /focusTimer-[^/]*\.js$/.test(p)).length;
      assertEqual(chunkLoads, 1, 'the chunk fetched once');
      assertEqual(await toastText(h), '道具已领用，立刻试试看吧！', 'take toast');
      assertEqual(JSON.parse(await h.page.evaluate((k) => localStorage.getItem(k), PREVIEW)).enabled, ['focus-timer'], 'local record');
      await h.page.click('#plugin-back');
      assertEqual(await h.page.$eval('#toolbox-filters .pill:nth-child(2)', (e) => e.textContent), '已领用(1)', 'count');
      // Put away: onDisable, the local record, the toast.
      await h.page.click('.tool-card[data-plugin="focus-timer"] .put-away');
      await runUntil(async () => (await toastText(h)) === '已收起道具，桌面恢复极简清净', { what: 'put away' });
      assertEqual(JSON.parse(await h.page.evaluate((k) => localStorage.getItem(k), PREVIEW)).enabled, [], 'record after');
      assertEqual(h.problems, [], 'no page errors');
    } finally {
      await h.close();
    }
  });

  runner.test('toolbox: the loader refuses entries outside the plugin folder and modules without renderView, each quarantined in words', async () => {
    const installed = (entryPath) => ({ version: '2.0.0', entryPath });
    const storage = {
      [PREVIEW]: JSON.stringify({
        enabled: ['focus-timer', 'lunch-wheel', 'workday-money-drawer', 'travel-frog', 'desk-weather', 'warm-card-studio'],
        installedOta: {
          'focus-timer': installed('https://x/a.js'),
          'lunch-wheel': installed('//x/a.js'),
          'workday-money-drawer': installed('../b/a.js'),
          'travel-frog': installed('plugins/other/a.js'),
          'warm-card-studio': installed('/plugins/warm-card-studio/index.js'),
        },
      }),
    };
    const h = await openToolbox(env, {
      storage,
      before: (page) => servePlugin(page, 'warm-card-studio', 'index.js', 'export default { id: "warm-card-studio" };'),
    });
    try {
      const faulted = await runUntil(async () => {
        const f = (await hostCall(h, (host) => host.snapshot().faulted));
        return Object.keys(f).length === 6 ? f : null;
      }, { what: 'six faults' });
      assertEqual(faulted, {
        'focus-timer': '加载失败：插件入口路径无效：https://x/a.js',
        'lunch-wheel': '加载失败：插件入口路径无效：//x/a.js',
        'workday-money-drawer': '加载失败：插件入口路径无效：../b/a.js',
        'travel-frog': '加载失败：插件入口路径无效：plugins/other/a.js',
        'desk-weather': '加载失败：未找到插件模块「desk-weather」',
        'warm-card-studio': '加载失败：插件入口格式无效（缺少 renderView）',
      }, 'reasons');
      assert(!h.requests.some((p) => p.includes('/b/a.js') || p.includes('/other/')), 'nothing outside the folder was fetched');
      assert(h.requests.some((p) => p === '/plugins/warm-card-studio/index.js'), 'the installed entry was imported');
      await goToolbox(h);
      const card = await h.page.$eval('.tool-card[data-plugin="focus-timer"]', (el) => ({ fault: el.querySelector('.fault')?.textContent, why: el.querySelector('.fault')?.title, recover: el.querySelector('.recover')?.textContent }));
      assertEqual(card, { fault: '已隔离保护主猫', why: '加载失败：插件入口路径无效：https://x/a.js', recover: '恢复' }, 'faulted card');
    } finally {
      await h.close();
    }
  });

  runner.test('toolbox: a throwing onTick quarantines within a second with the view closed; each call has its prefix; recovery', async () => {
    const registry = { isStorePackaged: false, otaPluginsAllowed: true, enabled: ['focus-timer', 'lunch-wheel', 'workday-money-drawer'], installedOta: {}, faulted: {}, remoteCatalog: [], catalogVersion: null };
    const mod = (body) => `export default { id: "x", renderView(c) { c.textContent = "ok"; }, ${body} };`;
    registry.installedOta = {
      'focus-timer': { version: '9', entryPath: '/plugins/focus-timer/t.js' },
      'lunch-wheel': { version: '9', entryPath: '/plugins/lunch-wheel/s.js' },
      'workday-money-drawer': { version: '9', entryPath: '/plugins/workday-money-drawer/r.js' },
    };
    const side = toolboxSide({ registry });
    const h = await openToolbox(env, {
      side,
      clock: true,
      before: async (page) => {
        await servePlugin(page, 'focus-timer', 't.js', mod('onTick() { throw new Error("tick boom"); }'));
        await servePlugin(page, 'lunch-wheel', 's.js', mod('renderStatusStrip() { throw new Error("strip boom"); }'));
        await servePlugin(page, 'workday-money-drawer', 'r.js', 'export default { id: "r", renderView() { throw new Error("view boom"); } };');
      },
    });
    try {
      await runUntil(() => hostCall(h, (host) => host.isLoaded('focus-timer')), { what: 'loaded' });
      assertEqual(await hostCall(h, (host) => host.isFaulted('focus-timer')), false, 'healthy before the tick');
      await h.page.clock.runFor(1000);
      await runUntil(() => hostCall(h, (host) => host.isFaulted('focus-timer')), { what: 'tick fault' });
      await goToolbox(h); // draws the strips
      await h.page.evaluate(() => window.__menuPage.panel.toolbox.host.load('workday-money-drawer').then(() => window.__menuPage.panel.navigate({ tab: 'plugin:workday-money-drawer' })));
      await runUntil(async () => side.calls.filter((c) => c[0] === 'fault').length === 3, { what: 'three faults' });
      assertEqual(side.calls.filter((c) => c[0] === 'fault'), [
        ['fault', 'focus-timer', '心跳异常：tick boom'],
        ['fault', 'lunch-wheel', '状态条异常：strip boom'],
        ['fault', 'workday-money-drawer', '渲染异常：view boom'],
      ], 'reports');
      await runUntil(async () => (await view(h)) === 'toolbox', { what: 'back to the toolbox' });
      assertEqual(await toastText(h), '道具「workday-money-drawer」出现异常，已自动隔离保护桌面主猫', 'toast');
      await h.page.click('.tool-card[data-plugin="focus-timer"] .recover');
      await runUntil(async () => (await toastText(h)) === '已解除隔离，可重新打开试用', { what: 'recovered' });
      assertEqual(side.calls.at(-1), ['clear', 'focus-timer'], 'clear fault sent');
    } finally {
      await h.close();
    }
  });

  runner.test('toolbox: strips as given with cp-plugin-strip, else escaped text; several cycle and close', async () => {
    const registry = { isStorePackaged: false, otaPluginsAllowed: true, enabled: ['focus-timer', 'lunch-wheel'], faulted: {}, remoteCatalog: [], catalogVersion: null, installedOta: {
      'focus-timer': { version: '1', entryPath: '/plugins/focus-timer/a.js' },
      'lunch-wheel': { version: '1', entryPath: '/plugins/lunch-wheel/b.js' },
    } };
    const h = await openToolbox(env, {
      side: toolboxSide({ registry }),
      before: async (page) => {
        await servePlugin(page, 'focus-timer', 'a.js', 'export default { renderView() {}, renderStatusStrip() { return \'<div class="cp-plugin-strip mine"><b>own</b></div>\'; } };');
        await servePlugin(page, 'lunch-wheel', 'b.js', 'export default { renderView() {}, renderStatusStrip() { return \'<img src=x onerror="window.__owned=1">午饭\'; } };');
      },
    });
    try {
      await runUntil(() => hostCall(h, (host) => host.isLoaded('lunch-wheel')), { what: 'loaded' });
      await goToolbox(h);
      assertEqual(await h.page.$eval('#strips .strip-slot', (el) => el.innerHTML), '<div class="cp-plugin-strip mine"><b>own</b></div>', 'given markup');
      assertEqual(await h.page.textContent('#strips-next'), '1/2 ▾', 'cycle label');
      await h.page.click('#strips-next');
      assertEqual(await h.page.$eval('#strips .strip-text', (el) => el.textContent), '<img src=x onerror="window.__owned=1">午饭', 'text as text');
      assertEqual(await h.page.evaluate(() => window.__owned ?? null), null, 'no markup ran');
      await h.page.click('#strips-close');
      assertEqual(await h.page.textContent('#strips-open'), '已收起 2 条桌宠动态 ▾', 'closed');
    } finally {
      await h.close();
    }
  });

  runner.test('toolbox: search by substring, words and letters in order; a hostile query stays text; the empty search is counted', async () => {
    const h = await openToolbox(env);
    try {
      await goToolbox(h);
      const rows = [];
      for (const q of ['午饭', 'chifan', 'wfn', '喝水 番茄', 'fq hs', '算账', 'zzzz']) {
        await h.page.fill('#toolbox-search', q);
        rows.push([q, await cardIds(h)]);
      }
      assertEqual(rows, [
        ['午饭', ['lunch-wheel']], ['chifan', ['lunch-wheel']], ['wfn', ['lunch-wheel']], ['喝水 番茄', ['focus-timer']],
        ['fq hs', ['focus-timer']], ['算账', ['workday-money-drawer']], ['zzzz', []],
      ], 'matches');
      const hostile = '<img src=x onerror="window.__owned=1">';
      await h.page.fill('#toolbox-search', hostile);
      assertEqual(await h.page.textContent('#toolbox-empty'), `没找到和「${hostile}」相关的道具，试试搜“旅行”“算账”或“压图”`, 'empty text');
      await h.page.waitForTimeout(700);
      assertEqual(await h.page.evaluate(() => window.__owned ?? null), null, 'no markup ran');
      const queue = JSON.parse(await h.page.evaluate(() => localStorage.getItem('tovuna_analytics_queue_v1')) ?? '[]');
      assert(queue.some((e) => e.name === 'toolbox_search_empty' || e.event === 'toolbox_search_empty'), `empty search counted: ${JSON.stringify(queue).slice(0, 200)}`);
    } finally {
      await h.close();
    }
  });

  runner.test('toolbox: the order skips unknown and repeated ids, comes back from the plugin store, and arranging moves by button and drag', async () => {
    const side = toolboxSide({ kv: { 'toolbox-order': ['gone', 'focus-timer', 'focus-timer', 'lunch-wheel'] } });
    const h = await openToolbox(env, { side });
    try {
      await goToolbox(h);
      const rest = (first) => [...first, ...BUILT.filter((id) => !first.includes(id))];
      assertEqual(await cardIds(h), rest(['focus-timer', 'lunch-wheel']), 'custom order first');
      assertEqual(JSON.parse(await h.page.evaluate((k) => localStorage.getItem(k), ORDER)), ['gone', 'focus-timer', 'lunch-wheel'], 'copied back (cleaned)');
      // Room for the whole list: a drag works on what the pointer can reach.
      await h.page.setViewportSize({ width: 420, height: 1600 });
      await h.page.click('#toolbox-arrange');
      assertEqual(await h.page.$eval('#toolbox-search', (el) => [el.disabled, el.placeholder]), [true, '整理排序中…'], 'search off');
      await h.page.click('.tool-card[data-plugin="workday-money-drawer"] .order-top');
      assertEqual(await cardIds(h), rest(['workday-money-drawer', 'focus-timer', 'lunch-wheel']), 'to the top');
      assertEqual(side.kvSets.at(-1), { pluginId: 'toolbox-order', value: rest(['workday-money-drawer', 'focus-timer', 'lunch-wheel']) }, 'saved to the store');
      // 3 px is no drag; 4 px and a drop on the lower half of the third card puts it after that one.
      await h.page.$eval('#toolbox-list .tool-card:first-child', (el) => el.scrollIntoView({ block: 'start' }));
      const last = await (await h.page.$('#toolbox-list .tool-card:nth-child(3)')).boundingBox();
      const box = await (await h.page.$('.tool-card[data-plugin="workday-money-drawer"] .drag-handle')).boundingBox();
      const under = await h.page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.className, [box.x + 4, box.y + 4]);
      assertEqual(under, 'drag-handle', `the handle under the pointer (${JSON.stringify(box)}, ${JSON.stringify(last)})`);
      await h.page.mouse.move(box.x + 4, box.y + 4);
      await h.page.mouse.down();
      await h.page.mouse.move(box.x + 4, box.y + 7);
      await h.page.mouse.up();
      assertEqual(await cardIds(h), rest(['workday-money-drawer', 'focus-timer', 'lunch-wheel']), '3 px: no move');
      await h.page.mouse.move(box.x + 4, box.y + 4);
      await h.page.mouse.down();
      await h.page.mouse.move(box.x + 4, box.y + 8);
      await h.page.mouse.move(box.x + 4, last.y + last.height * 0.75, { steps: 4 });
      await h.page.mouse.up();
      assertEqual(await cardIds(h), rest(['focus-timer', 'lunch-wheel', 'workday-money-drawer']), '4 px: dragged below the third');
      await h.page.click('#toolbox-reset-order');
      assertEqual(await cardIds(h), BUILT, 'default again');
      assertEqual(await h.page.evaluate((k) => localStorage.getItem(k), ORDER), null, 'local order removed');
      assertEqual(await toastText(h), '已恢复默认排序', 'reset toast');
    } finally {
      await h.close();
    }
  });

  runner.test('toolbox: the registry is used when plugin_list_state answers, and its updates replace the state', async () => {
    const registry = { isStorePackaged: false, otaPluginsAllowed: true, enabled: [], installedOta: {}, faulted: {}, remoteCatalog: [], catalogVersion: 3 };
    const side = toolboxSide({ registry });
    const h = await openToolbox(env, { side });
    try {
      assertEqual(await hostCall(h, (host) => host.sourceKind()), 'native', 'native source');
      await goToolbox(h);
      await take(h, 'lunch-wheel');
      assertEqual(side.calls, [['enable', 'lunch-wheel']], 'enable sent');
      assertEqual(await h.page.evaluate((k) => localStorage.getItem(k), PREVIEW), null, 'no local record');
      await h.stub.event('tovuna-plugins-updated', { ...registry, enabled: ['lunch-wheel', 'focus-timer'] });
      await runUntil(() => hostCall(h, (host) => host.isLoaded('focus-timer')), { what: 'the updated tool loaded' });
      await h.page.click('#plugin-close');
      await runUntil(() => side.calls.length === 2, { what: 'disable' });
      assertEqual(side.calls[1], ['disable', 'lunch-wheel', true], 'purge files');
    } finally {
      await h.close();
    }
  });

  runner.test('toolbox: tools taken in the local record move into the registry once, a quarantine with them', async () => {
    const registry = { isStorePackaged: false, otaPluginsAllowed: true, enabled: ['lunch-wheel'], installedOta: {}, faulted: {}, remoteCatalog: [], catalogVersion: null };
    const side = toolboxSide({ registry });
    const record = { enabled: ['lunch-wheel', 'focus-timer', 'travel-frog'], faulted: { 'travel-frog': '心跳异常：boom' } };
    const h = await openToolbox(env, { side, storage: { [PREVIEW]: JSON.stringify(record) } });
    try {
      assertEqual(side.calls, [['enable', 'focus-timer'], ['enable', 'travel-frog'], ['fault', 'travel-frog', '心跳异常：boom']], 'carried over');
      assertEqual(await h.page.evaluate((k) => localStorage.getItem(k), PREVIEW), null, 'the record is gone');
      assertEqual(await hostCall(h, (host) => [host.enabledIds(), host.isFaulted('travel-frog')]), [['lunch-wheel', 'focus-timer', 'travel-frog'], true], 'the panel follows');
    } finally {
      await h.close();
    }
  });

  runner.test('focus timer: a run that ended while the panel was closed finishes once on the first tick, saved before its points', async () => {
    const start = new Date('2026-12-16T10:00:00').getTime();
    const side = toolboxSide({ kv: { 'focus-timer': { mode: 'focus', endsAt: start - 5000, durationSec: 1500, todayDate: '2026-12-16', waterCups: 3, completedPomodoros: 2 } } });
    const storage = { [PREVIEW]: JSON.stringify({ enabled: ['focus-timer'] }) };
    const h = await openToolbox(env, { side, storage, clock: new Date(start) });
    try {
      const before = JSON.parse(await h.page.evaluate(() => localStorage.getItem('tovuna_v040_progression_v1')) ?? '{"score":0}').score ?? 0;
      await h.page.clock.runFor(1100);
      await runUntil(() => side.kvSets.length >= 1, { what: 'saved' });
      await h.page.clock.runFor(3000);
      const saves = side.kvSets.filter((s) => s.pluginId === 'focus-timer');
      assertEqual(saves.length, 1, 'one save');
      assertEqual([saves[0].value.mode, saves[0].value.completedPomodoros, saves[0].value.waterCups], ['idle', 3, 3], 'finished record');
      const after = JSON.parse(await h.page.evaluate(() => localStorage.getItem('tovuna_v040_progression_v1'))).score;
      assertEqual(after - before, 5, 'five points once');
      // The pet page never saw this run: it is not put in the record only to be announced again.
      const pom = JSON.parse(await h.page.evaluate(() => localStorage.getItem('tovuna_v040_progression_v1'))).pomodoro;
      assertEqual([pom.mode, pom.endsAt], ['idle', 0], 'the shared record stays idle');
      // A tool's points make the autostart reminder worth showing.
      assertEqual(JSON.parse(await h.page.evaluate(() => localStorage.getItem('tovuna_autostart_nudge_v1'))), { eligible: true, dismissed: false }, 'reminder eligible');
      const notices = h.stub.sent('emit', (m) => m.event === 'tovuna-plugin-desktop-notice');
      assertEqual(notices.map((m) => m.payload), [{ text: '🍅 25 分钟番茄专注达成！活动一下肩颈歇 5 分钟吧～', durationMs: 4800 }], 'one notice');
    } finally {
      await h.close();
    }
  });

  runner.test('focus timer, lunch picker and money drawer: used through their views', async () => {
    const side = toolboxSide();
    const h = await openToolbox(env, { side, clock: new Date('2026-12-16T12:00:00') });
    try {
      await goToolbox(h);
      await take(h, 'focus-timer');
      const sharedRun = async () => JSON.parse(await h.page.evaluate(() => localStorage.getItem('tovuna_v040_progression_v1')) ?? '{}').pomodoro;
      await h.page.click('[data-ft="hydrate"]');
      await h.page.click('[data-ft="stop"]');
      assertEqual((await sharedRun()).mode, 'idle', 'a stopped run leaves the shared record');
      await h.page.click('[data-ft="focus"]');
      assertEqual(await toastText(h), '已开启 25 分钟番茄专注，小猫陪你一起敲键盘！', 'start toast');
      // The pet page reads the run from the shared record (the headphones, the reminder), written
      // once the tool's own record is saved.
      const run = await runUntil(async () => { const r = await sharedRun(); return r?.mode === 'focus' && r; }, { what: 'the run in the shared record' });
      const ahead = run.endsAt - new Date('2026-12-16T12:00:00').getTime();
      assert(run.mode === 'focus' && run.durationSec === 1500 && ahead >= 1_500_000 && ahead < 1_560_000, `the run in the shared record: ${JSON.stringify(run)}`);
      await h.page.clock.runFor(10_000);
      // The tick runs on the host's own second, not the click's: the clock shows what was left at
      // the last tick, at most a second ago on the page's clock (which also runs while the test
      // works, as a real one does).
      const [clock, left] = await h.page.evaluate((endsAt) => [document.querySelector('[data-ft="clock"]').textContent, (endsAt - Date.now()) / 1000], run.endsAt);
      const shown = (sec) => `${String(Math.floor(sec / 60)).padStart(2, '0')}:${String(sec % 60).padStart(2, '0')}`;
      const may = [Math.ceil(left), Math.ceil(left) + 1].map(shown);
      assert(left <= 1490 && may.includes(clock), `clock counts down: ${clock} with ${left} s left`);
      await h.page.click('[data-ft="cup"]');
      assertEqual(await toastText(h), '今天第 1 杯水打卡成功！', 'cup');
      await h.page.click('#plugin-back');
      assert((await h.page.textContent('#strips')).includes('番茄专注'), 'strip while running');

      await take(h, 'lunch-wheel');
      // Strike out every workday dish: the spin refuses.
      const dishes = await h.page.$$eval('[data-lw="dishes"] [data-dish]', (els) => els.map((e) => e.dataset.dish));
      for (const d of dishes.slice(0, -1)) await h.page.click(`[data-dish="${d}"]`);
      // The last one's save ends while a shop's name is being typed: the redraw keeps the name,
      // and the field keeps the focus.
      h.stub.hold();
      await h.page.click(`[data-dish="${dishes.at(-1)}"]`);
      await h.page.click('[data-lw="shop"]');
      await h.page.keyboard.type('楼下<b>面');
      await h.stub.release();
      await h.page.waitForSelector(`[data-dish="${dishes.at(-1)}"][aria-pressed="false"]`);
      await h.page.keyboard.type('馆</b>');
      assertEqual(await h.page.evaluate(() => [document.querySelector('[data-lw="shop"]').value, document.activeElement?.dataset.lw]),
        ['楼下<b>面馆</b>', 'shop'], 'the name typed across the redraw');
      await h.page.click('[data-lw="spin"]');
      assertEqual(await toastText(h), '候选菜品都划掉了，先点亮几个或加一家爱吃的店吧', 'all struck out');
      await h.page.click('[data-lw="add"]');
      assertEqual(await h.page.inputValue('[data-lw="shop"]'), '', 'the field is emptied by the shop it added');
      await h.page.click('[data-lw="spin"]');
      await h.page.clock.runFor(5000);
      await runUntil(async () => (await toastText(h)) === '小猫拍板：今天吃「楼下<b>面馆</b>」！', { what: 'the choice' });
      assertEqual(side.kv['lunch-wheel'].todayChoice.dish, '楼下<b>面馆</b>', 'stored for today');

      await h.page.click('#plugin-back');
      await take(h, 'workday-money-drawer');
      const earned = await h.page.textContent('[data-md="earned"]');
      assert(/^¥ \d+\.\d\d$/.test(earned), `earned: ${earned}`);
      await h.page.click('[data-md="mask"]');
      // Drawn again once the choice is saved.
      await runUntil(async () => (await h.page.textContent('[data-md="earned"]')) === '¥ ***.**', { what: 'the figure masked' });
      await h.page.click('[data-md-tab="savings52"]');
      await h.page.click('[data-week="9"]');
      await h.page.click('[data-week="9"]');
      await h.page.click('[data-week="9"]');
      // Each stamp is said once its save is kept: the third click's comes after the page has it.
      const stamps = () => h.stub.sent('emit', (m) => m.event === 'tovuna-plugin-desktop-notice' && m.payload.text === '52周存钱盖猫爪 +10 经验');
      await runUntil(() => stamps().length >= 2, { what: 'the second stamp' });
      assertEqual(stamps().length, 2, 'a new stamp each time it is added');
      assertEqual(h.problems, [], 'no page errors');
    } finally {
      await h.close();
    }
  });

  runner.test('toolbox: a refused storage save is said, not swallowed', async () => {
    const h = await openToolbox(env, { side: toolboxSide({ refuseKv: true }) });
    try {
      await goToolbox(h);
      await take(h, 'focus-timer');
      await h.page.click('[data-ft="cup"]');
      await runUntil(async () => (await toastText(h)).startsWith('保存失败：'), { what: 'the failure toast' });
      assert((await toastText(h)).includes('128 KiB'), 'with the reason');
    } finally {
      await h.close();
    }
  });
}

export function registerTravel(runner, env) {
  runner.test('travel: a trip that ended while the panel was closed comes home once, saved before its points, with mail', async () => {
    const start = new Date('2026-12-16T10:00:00').getTime();
    const trip = { destination: { id: 'dali-erhai', city: '大理', title: '洱海风岸', caption: '风', souvenir: '扎染小方巾', palette: ['#cfe6f2', '#6fa9cf', '#2d5c80'] },
      snack: '肉桂可颂', gear: '胶片相机', startedAt: start - 70_000, returnAt: start - 10_000, durationSec: 60, friend: null };
    const side = toolboxSide({ kv: { 'travel-frog': { activeTrip: trip, postcards: [], souvenirs: [], totalTrips: 1 } } });
    const storage = { [PREVIEW]: JSON.stringify({ enabled: ['travel-frog'] }), tovuna_pet_presence_v1: JSON.stringify({ mode: 'away', pluginId: 'travel-frog', returnAt: trip.returnAt }) };
    const h = await openToolbox(env, { side, storage, clock: new Date(start) });
    try {
      await h.page.clock.runFor(1100);
      await runUntil(() => side.kvSets.length >= 1, { what: 'saved' });
      await h.page.clock.runFor(3000);
      const saves = side.kvSets.filter((s) => s.pluginId === 'travel-frog');
      assertEqual(saves.length, 1, 'one save');
      assertEqual([saves[0].value.activeTrip, saves[0].value.postcards.length, saves[0].value.souvenirs], [null, 1, ['扎染小方巾']], 'home');
      const ls = (k) => h.page.evaluate((key) => JSON.parse(localStorage.getItem(key)), k);
      assertEqual(await ls('tovuna_pet_presence_v1'), null, 'the away note went');
      assertEqual((await ls('tovuna_pet_mail_v1'))?.title, '收到「大理」明信片', 'mail left on the pet');
      assertEqual((await ls('tovuna_v040_progression_v1')).score, 8, 'eight points once');
      const notices = h.stub.sent('emit', (m) => m.event === 'tovuna-plugin-desktop-notice').map((m) => m.payload);
      assertEqual(notices, [{ text: '小猫从「大理」采风归来，带回「扎染小方巾」与暖纸明信片！', durationMs: 5200 }], 'one notice');
      // The first points of the day dropped a gift box for the pet page.
      assertEqual(h.stub.sent('emit', (m) => m.event === 'tovuna-solo-gift-updated').map((m) => m.payload.source), ['toolbox'], 'gift box');
    } finally {
      await h.close();
    }
  });

  runner.test('travel: packing, departure sets the away note and clears mail; an early recall brings a postcard but no mail', async () => {
    const side = toolboxSide();
    const storage = { tovuna_pet_mail_v1: JSON.stringify({ pluginId: 'travel-frog', title: 'old' }) };
    const h = await openToolbox(env, { side, storage, clock: new Date('2026-12-16T10:00:00') });
    try {
      await goToolbox(h);
      await take(h, 'travel-frog');
      await h.page.click('[data-snack="抹茶铜锣烧"]');
      await h.page.click('[data-duration="1800"]');
      await h.page.click('[data-tf="go"]');
      await runUntil(async () => (await toastText(h)).startsWith('小猫戴上小草帽去'), { what: 'departure' });
      const ls = (k) => h.page.evaluate((key) => JSON.parse(localStorage.getItem(key)), k);
      const note = await ls('tovuna_pet_presence_v1');
      assertEqual([note.mode, note.badge, Math.round((note.returnAt - note.updatedAt) / 1000)], ['away', '旅行中', 1800], 'away note');
      assertEqual(await ls('tovuna_pet_mail_v1'), null, 'mail cleared');
      assertEqual(side.kv['travel-frog'].activeTrip.snack, '抹茶铜锣烧', 'trip stored');
      await h.page.click('[data-tf="recall"]');
      await runUntil(async () => (await toastText(h)).startsWith('小猫火速赶回桌面'), { what: 'recall' });
      assertEqual([await ls('tovuna_pet_presence_v1'), await ls('tovuna_pet_mail_v1')], [null, null], 'no note, no mail');
      assertEqual(side.kv['travel-frog'].postcards.length, 1, 'a postcard');
      assert((await h.page.textContent('[data-tf="album"]')).includes('旅行手账'), 'the album shows');
    } finally {
      await h.close();
    }
  });
}

export function registerRoom(runner, env) {
  runner.test('room planner: a preset, a piece dragged into the door swing and turned, kept in the plugin store and read back', async () => {
    const side = toolboxSide();
    const h = await openToolbox(env, { side });
    try {
      await goToolbox(h);
      await take(h, 'room-layout-sim');
      const summary = () => h.page.textContent('[data-rp="summary"]');
      assertEqual(await summary(), '放得下 · 开门零阻挡，过道宽敞', 'the first preset is clear');
      await h.page.click('[data-rp-preset="std14"]');
      await runUntil(() => side.kv['room-layout-sim']?.preset === 'std14', { what: 'the preset saved' });
      assertEqual(side.kv['room-layout-sim'].room.items.length, 6, 'six pieces');
      // Drag the cat tree (left wall, 1.2 m down) into the door's swing by the bottom-left corner.
      const tree = await h.page.$('[data-item="tree"] rect');
      const box = await tree.boundingBox();
      const plan = await h.page.$('[data-rp="plan"]');
      const pb = await plan.boundingBox();
      const perM = Math.min(pb.width / (4.2 + 0.24), pb.height / (3.4 + 0.24));
      await h.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await h.page.mouse.down();
      await h.page.mouse.move(box.x + box.width / 2 + 0.4 * perM, box.y + box.height / 2 + 0.8 * perM, { steps: 6 });
      await h.page.mouse.up();
      await runUntil(async () => (await summary()) === '注意：猫爬架挡住开门啦', { what: 'the door blocked' });
      const moved = side.kv['room-layout-sim'].room.items.find((it) => it.id === 'tree');
      assertEqual([moved.x, moved.y, side.kv['room-layout-sim'].preset], [0.4, 2, ''], 'moved in 5 cm steps, no longer the preset');
      assert((await h.page.textContent('.rp-door-label')) === '开门受阻', 'the door area says so');
      // The dragged piece is selected: turn the wardrobe instead, by typing and the button.
      await h.page.click('[data-item="wardrobe"]');
      await h.page.click('[data-rp="rotate"]');
      await runUntil(() => side.kv['room-layout-sim'].room.items.find((it) => it.id === 'wardrobe').rot === 90, { what: 'turned' });
      await h.page.selectOption('[data-rp="type"]', 'litter');
      await h.page.click('[data-rp="add"]');
      await runUntil(() => side.kv['room-layout-sim'].room.items.length === 7, { what: 'a litter box added' });
      assert((await h.page.textContent('[data-rp="selected"]')).includes('猫砂盆'), 'the new piece is selected');
      await h.page.click('[data-rp="export"]');
      await runUntil(async () => ['高清平面图已复制', '高清平面图已保存'].includes(await toastText(h)), { what: 'the plan picture' });
      // The door moved to the top wall swings into the night stand; the window goes where it is put.
      await h.page.selectOption('[data-rp-door="wall"]', 'top');
      await runUntil(async () => (await summary()) === '注意：床头柜挡住开门啦', { what: 'the door on the top wall' });
      await h.page.selectOption('[data-rp-window="wall"]', 'right');
      await runUntil(() => side.kv['room-layout-sim'].room.window.wall === 'right', { what: 'the window moved' });
      await h.page.selectOption('[data-rp-door="wall"]', 'bottom');
      await runUntil(async () => (await summary()) === '注意：猫爬架挡住开门啦', { what: 'the door back' });
      assertEqual(h.problems, [], 'no page errors');
    } finally {
      await h.close();
    }
    // A new page with the same store: the room comes back as it was left.
    const storage = { [PREVIEW]: JSON.stringify({ enabled: ['room-layout-sim'] }) };
    const again = await openToolbox(env, { side: toolboxSide({ kv: side.kv }), storage });
    try {
      await goToolbox(again);
      await again.page.click('.tool-card[data-plugin="room-layout-sim"] .open');
      await runUntil(() => again.page.evaluate(() => document.querySelector('[data-rp="summary"]')?.textContent), { what: 'the planner' });
      assertEqual(await again.page.textContent('[data-rp="summary"]'), '注意：猫爬架挡住开门啦', 'the same room');
      assertEqual(await again.page.$$eval('.rp-item', (els) => els.length), 7, 'seven pieces');
    } finally {
      await again.close();
    }
  });
}

export function registerHabitWeek(runner, env) {
  runner.test('habit book: the week report follows a stamp and is exported as a 900 x 1200 card where the toast says', async () => {
    const side = toolboxSide();
    const h = await openToolbox(env, { side });
    try {
      await goToolbox(h);
      await take(h, 'cat-habit-rpg');
      const week = () => h.page.textContent('[data-hb="week"]');
      // Planned: three tasks a day from Monday to today.
      const planned = 3 * (((new Date().getDay() + 6) % 7) + 1);
      assert((await week()).includes(`完成 0/${planned} 项`), `before: ${await week()}`);
      await h.page.click('[data-hb="tasks"] label:nth-child(2) input');
      await runUntil(async () => (await week()).includes(`完成 1/${planned} 项`), { what: 'the report after a stamp' });
      assert((await week()).includes('最勤快：喝够 6 杯温水（1 次）'), await week());
      const download = h.page.waitForEvent('download', { timeout: 15_000 }).catch(() => null);
      await h.page.click('[data-hb="week-card"]');
      await runUntil(async () => ['战报卡已复制，直接粘贴发朋友圈/小红书', '本周自律战报已保存'].includes(await toastText(h)), { what: 'the export toast' });
      if ((await toastText(h)) === '本周自律战报已保存') {
        const file = await download;
        const fs = await import('node:fs');
        const bytes = fs.readFileSync(await file.path());
        assertEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [900, 1200], 'the card size');
      }
      assertEqual(h.problems, [], 'no page errors');
    } finally {
      await h.close();
    }
  });
}

export function registerArt(runner, env) {
  runner.test('art: every card shows its drawn icon, the backpack its snacks, gear and the destination picture', async () => {
    const h = await openToolbox(env, { side: toolboxSide() });
    try {
      await goToolbox(h);
      const loaded = (sel) => h.page.$$eval(sel, (els) => Promise.all(els.map((e) => e.decode().then(() => [e.getAttribute('src'), e.naturalWidth, e.naturalHeight], () => [e.getAttribute('src'), 0, 0]))));
      const icons = await loaded('#toolbox-list .tool-icon');
      assertEqual(icons.length, BUILT.length, 'one icon a card');
      for (const [src, w, hgt] of icons) assert(/^media\/toolbox\/icon-[a-z-]+\.webp$/.test(src) && w === 64 && hgt === 64, `icon ${src} ${w}x${hgt}`);
      assert(icons.some(([src]) => src.endsWith('icon-room-plan.webp')), 'the planner has its own');
      await take(h, 'travel-frog');
      const things = await loaded('.tf-thing');
      assertEqual(things.map(([src, w]) => [src.replace('media/toolbox/', ''), w]), [
        ['snack-onigiri.webp', 64], ['snack-croissant.webp', 64], ['snack-dorayaki.webp', 64],
        ['gear-camera.webp', 64], ['gear-umbrella.webp', 64], ['gear-bell.webp', 64]], 'snacks and gear');
      await h.page.click('[data-tf="go"]');
      await runUntil(() => h.page.$('[data-tf="picture"]'), { what: 'the trip card' });
      const [[src, w, hgt]] = await loaded('[data-tf="picture"]');
      assert(/^media\/toolbox\/dest-[a-z-]+\.webp$/.test(src) && w === 820 && hgt === 360, `picture ${src} ${w}x${hgt}`);
      // Every place has its own picture.
      const places = await h.page.evaluate((ids) => Promise.all(ids.map(async (id) => {
        const img = new Image();
        img.src = `media/toolbox/dest-${id}.webp`;
        try { await img.decode(); return `${id} ${img.naturalWidth}x${img.naturalHeight}`; } catch { return `${id} missing`; }
      })), ['kyoto-bamboo', 'shanghai-wukang', 'dali-erhai', 'kamakura-tram', 'altay-cabin']);
      assertEqual(places, ['kyoto-bamboo 820x360', 'shanghai-wukang 820x360', 'dali-erhai 820x360', 'kamakura-tram 820x360', 'altay-cabin 820x360'], 'the five places');
      // Home again: the postcard picture is drawn on the place's picture.
      await h.page.click('[data-tf="recall"]');
      await runUntil(() => h.page.$('[data-image]'), { what: 'the album' });
      const download = h.page.waitForEvent('download', { timeout: 15_000 }).catch(() => null);
      await h.page.click('[data-image]');
      await runUntil(async () => ['明信片已复制，直接粘贴分享！', '明信片已保存到下载文件夹'].includes(await toastText(h)), { what: 'the postcard toast' });
      if ((await toastText(h)) === '明信片已保存到下载文件夹') {
        const file = await download;
        const fs = await import('node:fs');
        const bytes = fs.readFileSync(await file.path());
        assertEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [900, 680], 'the postcard size');
        if (process.env.PIMBREL_WEB_SHOTS) fs.writeFileSync(`${process.env.PIMBREL_WEB_SHOTS}/postcard.png`, bytes);
      }
      assertEqual(h.problems, [], 'no page errors');
    } finally {
      await h.close();
    }
  });
}

// The toolbox's native side with a friends service behind it: one friend, rooms, and the
// service's postcard list (or none: the rooms are read instead). A held gate keeps a send's
// answer back until the test opens it.
function travelFriendsSide({ kv = {}, cloud = null } = {}) {
  const side = toolboxSide({ kv });
  Object.assign(side, { rpc: [], rooms: {}, cloud, gate: null });
  const friend = { id: 'f1', name: 'Mochi', friend: true, breed: 'black' };
  const answer = {
    home: () => ({ profile: { id: 'PET-1', name: '团子' }, contacts: [friend], requests: [] }),
    send: async (p) => {
      if (side.gate) await side.gate;
      (side.rooms[p.petId] ??= []).push({ id: `m${side.rpc.length}`, senderId: 'PET-1', kind: p.kind, body: p.body, createdAt: Date.now() });
      return { ok: true };
    },
    history: ({ petId }) => ({ messages: side.rooms[petId] ?? [] }),
    travel_postcards: ({ limit }) => { if (!side.cloud) throw new Error('不支持的好友操作。'); return side.cloud.slice(0, limit); },
    profile: (p) => p,
  };
  Object.assign(side.commands, {
    social_status: () => ({ signedIn: true, petId: 'PET-1', petName: '团子', pendingInvite: null, unreadCount: 0, incomingRequests: 0, friendCount: 1, dnd: false }),
    social_cached_home: () => null,
    social_check_clipboard_invite: () => null,
    social_rpc: ({ operation, payload }) => {
      side.rpc.push([operation, payload]);
      if (!answer[operation]) throw new Error(`unknown operation ${operation}`);
      return answer[operation](payload ?? {});
    },
  });
  side.ops = (name) => side.rpc.filter(([op]) => op === name).map(([, p]) => p);
  return side;
}

const GIFTS = ['桂花糯米团', '海盐焦糖饼', '蜜桃乌龙茶包', '手工猫爪饼干', '暖阳柑橘糖'];

export function registerTravelFriends(runner, env) {
  runner.test('travel: a trip with a chosen friend comes home with a co-op postcard sent to that friend and marked sent', async () => {
    const side = travelFriendsSide();
    const h = await openToolbox(env, { side, storage: { [PREVIEW]: JSON.stringify({ enabled: ['travel-frog'] }) }, clock: new Date('2026-12-16T10:00:00') });
    try {
      await h.page.click('#tabs [data-tab="friends"]');
      await runUntil(() => side.ops('home').length >= 1, { what: 'the friends home' });
      await goToolbox(h);
      await h.page.click('.tool-card[data-plugin="travel-frog"] .open');
      await runUntil(() => h.page.$('[data-friend="f1"]'), { what: 'the friend to meet' });
      await h.page.click('[data-friend="f1"]');
      await h.page.click('[data-tf="go"]');
      await runUntil(async () => (await h.page.textContent('[data-tf="meet"]').catch(() => '')) === '约了搭子「Mochi」同行', { what: 'the trip with the friend' });
      assertEqual(side.kv['travel-frog'].activeTrip.friend, { id: 'f1', name: 'Mochi', breed: 'black' }, 'the friend stored with the trip');
      await h.page.clock.runFor(62_000);
      await runUntil(() => side.kv['travel-frog'].postcards[0]?.synced === true, { what: 'the co-op postcard sent' });
      const [sent] = side.ops('send');
      const card = side.kv['travel-frog'].postcards[0];
      assertEqual([sent.petId, sent.peerName, sent.peerBreed, sent.kind, side.ops('send').length], ['f1', 'Mochi', 'black', 'travel_postcard', 1], 'one send to the friend');
      assertEqual(JSON.parse(sent.body), {
        v: 1, cardId: card.id, destId: card.destination, city: card.city, title: card.title, souvenir: card.souvenir, snack: card.snack, gear: card.gear,
        diary: card.caption, fromName: '团子', fromBreed: 'ragdoll', toName: 'Mochi', toBreed: 'black',
      }, 'the co-op postcard');
      assert(card.caption.endsWith('途中偶遇搭子「Mochi」，一起拍了张合照。') && card.breeds.join() === 'ragdoll,black', `the card tells of the friend: ${card.caption}`);
      assertEqual(await h.page.getAttribute(`[data-card="${card.id}"] .tf-coop`, 'data-coop'), 'sent', 'the album says it was sent');
    } finally {
      await h.close();
    }
  });

  runner.test('travel: the album merges the friends\' postcards; a gift reply goes once; a gift, a reply and a return at once undo none of each other', async () => {
    const start = new Date('2026-12-16T10:00:00').getTime();
    const own = { id: 'pc_1', destination: 'dali-erhai', city: '大理', title: '洱海风岸', caption: '风', souvenir: '扎染小方巾', snack: '肉桂可颂', gear: '胶片相机', breeds: ['ragdoll', 'black'], arrivedAt: start - 50_000, friend: { id: 'f1', name: 'Mochi', breed: 'black' }, synced: true };
    const trip = { destination: { id: 'kyoto-bamboo', city: '京都', title: '岚山竹径', caption: '竹', souvenir: '竹叶书签', palette: ['#cfe3c2', '#5f8f5a', '#2f4d31'] },
      snack: '肉桂可颂', gear: '胶片相机', startedAt: start - 30_000, returnAt: start + 20_000, durationSec: 60, friend: null };
    const body = (o) => JSON.stringify(o);
    const cloud = [
      { id: 'm-own', kind: 'travel_postcard', senderId: 'PET-1', recipientId: 'f1', createdAt: start - 49_000, body: body({ v: 1, cardId: 'pc_1', city: '大理', souvenir: '扎染小方巾' }) },
      { id: 'c1', kind: 'travel_postcard', senderId: 'f1', createdAt: start - 40_000, body: body({ v: 1, cardId: 'x1', city: '<b>镰仓</b>', title: '海街电车站', souvenir: '电车小徽章', diary: '叮叮', fromName: 'Mochi' }) },
      { id: 'c2', kind: 'travel_reply', senderId: 'f1', createdAt: start - 30_000, body: body({ v: 1, city: '大理', souvenir: '海盐焦糖饼' }) },
      { id: 'bad', kind: 'travel_postcard', senderId: 'f1', createdAt: start, body: '{"souvenir":"no city"}' },
    ];
    const side = travelFriendsSide({ kv: { 'travel-frog': { activeTrip: trip, postcards: [own], souvenirs: ['扎染小方巾'], totalTrips: 2 } }, cloud });
    const h = await openToolbox(env, { side, storage: { [PREVIEW]: JSON.stringify({ enabled: ['travel-frog'] }), tovuna_travel_open_album: '1' }, clock: new Date(start) });
    try {
      await h.page.click('#tabs [data-tab="friends"]');
      await runUntil(() => side.ops('home').length >= 1, { what: 'the friends home' });
      await goToolbox(h);
      await h.page.click('.tool-card[data-plugin="travel-frog"] .open');
      await runUntil(() => h.page.$('[data-cloud="c1"]'), { what: 'the friends\' postcards in the album' });
      assertEqual(side.ops('travel_postcards'), [{ limit: 30 }], 'one fetch, asked for by the pet page');
      assertEqual(await h.page.evaluate(() => localStorage.getItem('tovuna_travel_open_album')), null, 'the request taken');
      const order = await h.page.$$eval('[data-tf="album"] .tf-card', (els) => els.map((e) => e.dataset.card ?? e.dataset.cloud));
      assertEqual(order, ['c2', 'c1', 'pc_1'], 'newest first; the copy of the own postcard and the one without a city left out');
      assertEqual([await h.page.textContent('[data-cloud="c1"] .tf-line'), await h.page.$$eval('[data-tf="album"] b', (els) => els.some((e) => e.textContent === '镰仓'))],
        ['「Mochi」寄来「<b>镰仓</b>」联名明信片 · 手信「电车小徽章」', false], 'the friend\'s text as text');
      await runUntil(() => side.kv['travel-frog'].souvenirs?.[0] === '海盐焦糖饼', { what: 'the gift collected' });

      // The reply is held by the service while the trip comes home and the album is fetched again.
      let open;
      side.gate = new Promise((res) => { open = res; });
      await h.page.click('[data-reply="c1"]');
      await runUntil(() => side.rpc.some(([op, p]) => op === 'send' && p.kind === 'travel_reply'), { what: 'the reply on its way' });
      await h.page.clock.runFor(21_000);
      await runUntil(() => side.kv['travel-frog'].postcards.length === 2, { what: 'the trip home' });
      await h.page.click('[data-tf="cloud"]');
      await runUntil(() => side.ops('travel_postcards').length === 2, { what: 'fetched again' });
      side.gate = null;
      open();
      await runUntil(() => side.kv['travel-frog'].repliedCloudIds?.includes('c1'), { what: 'the reply saved' });
      await runUntil(async () => (await h.page.textContent('[data-cloud="c1"]')).includes('已回寄手信 ✓'), { what: 'the album says it was answered' });
      const kept = side.kv['travel-frog'];
      assertEqual([kept.postcards.map((c) => c.id).includes('pc_1'), kept.postcards.length, kept.repliedCloudIds, kept.collectedCloudIds, kept.souvenirs.filter((x) => x === '海盐焦糖饼').length, kept.souvenirs.includes('竹叶书签')],
        [true, 2, ['c1'], ['c2'], 1, true], 'the return, the reply and the gift all kept, the gift once');
      const reply = side.ops('send').filter((p) => p.kind === 'travel_reply');
      assertEqual(reply.length, 1, 'one reply');
      const sentBody = JSON.parse(reply[0].body);
      assert(reply[0].petId === 'f1' && GIFTS.includes(sentBody.souvenir) && sentBody.replyTo === 'c1' && sentBody.city === '<b>镰仓</b>', `the reply: ${reply[0].body}`);
      const score = await h.page.evaluate(() => JSON.parse(localStorage.getItem('tovuna_v040_progression_v1')).score);
      assertEqual(score, 8 + 5, 'the return\'s 8 points and the reply\'s 5');
      assertEqual(await h.page.$('[data-reply="c1"]'), null, 'no second reply');
    } finally {
      await h.close();
    }
  });

  runner.test('travel: without a postcard list the friends\' rooms are read; the guide cat and an empty id get nothing', async () => {
    const start = new Date('2026-12-16T10:00:00').getTime();
    const side = travelFriendsSide();
    side.rooms.f1 = [
      { id: 'h1', kind: 'text', senderId: 'f1', body: 'hi' },
      { id: 'h2', kind: 'travel_postcard', senderId: 'f1', createdAt: start - 5000, body: JSON.stringify({ v: 1, city: '阿勒泰', souvenir: '松木小挂件' }) },
      { id: 'h3', kind: 'travel_reply', senderId: 'PET-1', createdAt: start - 1000, body: JSON.stringify({ v: 1, city: '阿勒泰', souvenir: '暖阳柑橘糖' }) },
    ];
    const h = await openToolbox(env, { side, storage: { [PREVIEW]: JSON.stringify({ enabled: ['travel-frog'] }) }, clock: new Date(start) });
    try {
      await h.page.click('#tabs [data-tab="friends"]');
      await runUntil(() => side.ops('home').length >= 1, { what: 'the friends home' });
      const got = await hostCall(h, async (host) => {
        const ctx = host.ctxFor ? host.ctxFor('travel-frog') : null;
        return ctx ? [await ctx.pet.fetchCoopPostcards(), await ctx.pet.sendCoopPostcard('__coach__', 'travel_reply', {}), await ctx.pet.sendCoopPostcard('', 'travel_reply', {})] : null;
      });
      assert(got, 'the plugin context');
      const [list, coach, empty] = got;
      assertEqual(list.map((p) => [p.id, p.kind, p.mine, p.from.name, p.to.name, p.payload.souvenir]),
        [['h3', 'travel_reply', true, '团子', 'Mochi', '暖阳柑橘糖'], ['h2', 'travel_postcard', false, 'Mochi', '团子', '松木小挂件']], 'the rooms\' postcards, newest first');
      assertEqual([side.ops('history'), coach, empty, side.ops('send').length], [[{ petId: 'f1' }], null, null, 0], 'history read; nothing sent');
    } finally {
      await h.close();
    }
  });
}
