// The companion panel page in chromium against a recorded native side: the settings controls
// and what they send, failed saves, the overlay link, navigation, closing, resizing by hand and
// what this build does not have.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { assert, assertEqual, repo, runUntil } from './lib.mjs';

const STORED = { catBreed: 'ragdoll', alwaysOnTop: true, soundMuted: false, typingSoundEnabled: true, scale: 0.44, collarColor: 'none', whiteKeyboard: true, keyboardLayout: '65' };

// A native side that keeps a settings record, answers update_settings with it and records each
// patch; `refuse` makes the next writes fail.
function settingsSide(initial = {}) {
  const side = { record: { ...STORED, ...initial }, patches: [], refuse: false };
  side.commands = {
    get_settings: () => ({ ...side.record }),
    update_settings: ({ patch }) => {
      side.patches.push(patch);
      if (side.refuse) throw new Error('settings file is read-only');
      side.record = { ...side.record, ...patch };
      return { ...side.record };
    },
    get_app_version: () => '0.6.3',
    get_runtime_trust_metrics: () => ({ memoryMb: 41.25, offlineCapable: true }),
  };
  return side;
}

// Records each note the page's audio context is asked to play (its first frequency), on top of
// the real audio context.
function recordNotes() {
  const Real = window.AudioContext;
  window.__notes = [];
  window.AudioContext = class extends Real {
    createOscillator() {
      const osc = super.createOscillator();
      const set = osc.frequency.setValueAtTime.bind(osc.frequency);
      osc.frequency.setValueAtTime = (v, t) => { window.__notes.push(v); return set(v, t); };
      return osc;
    }
  };
}

async function openPanel(env, { commands = {}, storage = {}, clock = false } = {}) {
  const h = await env.open('/menu.html', {
    label: 'menu',
    commands,
    before: async (page) => {
      await page.addInitScript(recordNotes);
      await page.addInitScript((items) => { for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v); }, storage);
      if (clock) await page.clock.install();
    },
  });
  await runUntil(() => h.page.evaluate(() => document.getElementById('panel')?.dataset.ready === '1'), { what: 'the panel ready' });
  // The installed clock runs in real time until paused; paused, only the test moves it, so a
  // loaded machine's slow steps cannot spend a debounce the test measures.
  if (clock) {
    const at = await h.page.evaluate(() => Date.now());
    await h.page.clock.pauseAt(at + 1000);
  }
  return h;
}

const text = (h, sel) => h.page.evaluate((s) => document.querySelector(s)?.textContent ?? null, sel);

export function register(runner, env) {
  // While the accessibility switch is off, password fields in browsers, Electron and Qt programs
  // cannot be seen: the trust strip says so, and only a click on its button turns the switch on.
  runner.test('panel: the trust strip says when browsers need the accessibility switch; its button turns it on only when clicked (table)', async () => {
    const rows = [];
    for (const [name, coverage, shows] of [
      ['bus, switch off', { accessibilityBus: true, accessibilitySwitch: false }, true],
      ['bus, switch on', { accessibilityBus: true, accessibilitySwitch: true }, false],
      ['bus, switch unknown', { accessibilityBus: true, accessibilitySwitch: null }, false],
      ['no bus', { accessibilityBus: false, accessibilitySwitch: null }, false],
    ]) {
      const side = settingsSide();
      let enabled = 0;
      side.commands.get_privacy_coverage = () => coverage;
      side.commands.enable_accessibility_switch = () => { enabled += 1; return { accessibilityBus: true, accessibilitySwitch: true }; };
      const h = await openPanel(env, { commands: side.commands });
      try {
        const shown = () => h.page.evaluate(() => { const el = document.getElementById('privacy-note'); return !!el && !el.hidden; });
        if (shows) await runUntil(shown, { what: `the note (${name})` });
        else await new Promise((r) => setTimeout(r, 150));
        const row = [name, await shown(), enabled];
        if (shows) {
          row.push((await text(h, '#privacy-note')).includes('Electron'), await h.page.getAttribute('#a11y-switch', 'title'));
          await h.page.click('#a11y-switch');
          await runUntil(async () => !(await shown()), { what: 'the note gone once the switch is on' });
          row.push(enabled);
        }
        rows.push(row);
      } finally {
        await h.close();
      }
    }
    assertEqual(rows, [
      ['bus, switch off', true, 0, true,
        '打开后，浏览器等程序会把界面交给系统无障碍总线（读屏软件也能读到），可能稍多占一点内存和 CPU；已开着的浏览器要重开一次才生效。', 1],
      ['bus, switch on', false, 0], ['bus, switch unknown', false, 0], ['no bus', false, 0],
    ], 'trust strip privacy line');
  });

  runner.test('panel: the slider covers 0.2..0.6, reads the size as settings.json and the tray do, and sends once 90 ms after the last move and once at release', async () => {
    const side = settingsSide({ scale: 0.7 });
    const h = await openPanel(env, { commands: side.commands, clock: true });
    try {
      await h.page.click('#gear');
      // A size set elsewhere above the slider's range reads as it is, the slider at its end.
      assertEqual([await text(h, '#scale-label'), await h.page.$eval('#scale', (el) => el.value)], ['桌宠缩放 (70%)', '60'], 'label for 0.7');
      const move = (v) => h.page.$eval('#scale', (el, value) => { el.value = String(value); el.dispatchEvent(new Event('input', { bubbles: true })); }, v);
      for (const v of [55, 40, 30]) {
        await move(v);
        await h.page.clock.runFor(50);
      }
      await move(20);
      await h.page.clock.runFor(89);
      assertEqual(side.patches.length, 0, 'nothing sent before 90 ms of quiet');
      await h.page.clock.runFor(2);
      await runUntil(() => side.patches.length === 1, { what: 'the send after 90 ms' });
      assertEqual(side.patches[0], { scale: 0.2 }, 'slider at its left end: the size alone is sent');
      // Release sends at once, and no late timer sends again.
      await move(60);
      await h.page.$eval('#scale', (el) => el.dispatchEvent(new Event('change', { bubbles: true })));
      await runUntil(() => side.patches.length === 2, { what: 'the send at release' });
      assertEqual(side.patches[1].scale, 0.6, 'slider at its right end');
      await h.page.clock.runFor(500);
      assertEqual(side.patches.length, 2, 'one send per release');
      await h.page.click('#scale-reset');
      await runUntil(() => side.patches.length === 3, { what: 'the reset' });
      assertEqual([side.patches[2].scale, await text(h, '#scale-label'), await h.page.$eval('#scale-reset', (el) => el.title)],
        [0.44, '桌宠缩放 (44%)', '恢复默认缩放 44%'], 'reset');
    } finally {
      await h.close();
    }
  });

  runner.test('panel: every stored size reads as the shared table says (the tray reads the same table)', async () => {
    const table = JSON.parse(fs.readFileSync(path.join(repo, 'tests', 'scale_readings.json'), 'utf8'));
    const side = settingsSide();
    const h = await openPanel(env, { commands: side.commands });
    try {
      await h.page.click('#gear');
      for (const row of table.rows) {
        await h.stub.event('zuno-settings', { ...side.record, scale: row.scale });
        await runUntil(async () => (await text(h, '#scale-label')) === `桌宠缩放 (${row.shown})`, { what: `the label for ${row.scale}` });
        assertEqual(await h.page.$eval('#scale', (el) => Number(el.value)), row.slider, `slider for ${row.scale}`);
      }
    } finally {
      await h.close();
    }
  });

  // Regression: the panel sent its whole copy, so a control undid what the tray, an agent or an
  // editor had changed since it opened, and it went on showing the stale values.
  runner.test('panel: a control sends only its own members, and the panel follows changes made elsewhere', async () => {
    const side = settingsSide();
    const h = await openPanel(env, { commands: side.commands });
    try {
      // Another writer changes the cat, the meeting hide and always-on-top while the panel is open.
      const before = await text(h, '#title');
      side.record = { ...side.record, catBreed: 'black', autoHideOnMeeting: false, alwaysOnTop: false };
      await h.stub.event('zuno-settings', { ...side.record });
      await runUntil(async () => (await text(h, '#title')) !== before, { what: 'the header follows the cat' });
      await h.page.click('#gear');
      assert(!(await h.page.$eval('#on-top', (el) => el.checked)), 'the switch shows always-on-top off');
      await h.page.click('#sound');
      await runUntil(() => side.patches.length === 1, { what: 'the sound write' });
      assertEqual(side.patches[0], { soundMuted: true, typingSoundEnabled: false }, 'only the sound members');
      assertEqual([side.record.catBreed, side.record.autoHideOnMeeting, side.record.alwaysOnTop], ['black', false, false], 'the others stay');
      await h.page.click('#on-top');
      await runUntil(() => side.patches.length === 2, { what: 'the on-top write' });
      assertEqual(side.patches[1], { alwaysOnTop: true }, 'only always-on-top');
    } finally {
      await h.close();
    }
  });

  runner.test('panel: the sound switch writes both fields; a refused save reads the record back and says so', async () => {
    const side = settingsSide();
    const h = await openPanel(env, { commands: side.commands });
    try {
      await h.page.click('#gear');
      await h.page.click('#sound');
      await runUntil(() => side.patches.length === 1, { what: 'the sound write' });
      assertEqual([side.patches[0].soundMuted, side.patches[0].typingSoundEnabled], [true, false], 'off');
      await h.page.click('#sound');
      await runUntil(() => side.patches.length === 2, { what: 'the second write' });
      assertEqual([side.patches[1].soundMuted, side.patches[1].typingSoundEnabled], [false, true], 'on');

      side.refuse = true;
      const reads = h.stub.sent('invoke', (m) => m.cmd === 'get_settings').length;
      await h.page.click('#on-top');
      await runUntil(() => h.stub.sent('invoke', (m) => m.cmd === 'get_settings').length === reads + 1, { what: 'the read-back' });
      await runUntil(async () => (await text(h, '#toast'))?.includes('settings file is read-only'), { what: 'the error toast' });
      assert(await h.page.$eval('#toast', (el) => el.classList.contains('error')), 'error style');
      // The switch shows what the program holds, not the refused change.
      await runUntil(() => h.page.$eval('#on-top', (el) => el.checked === true), { what: 'the switch back on' });
    } finally {
      await h.close();
    }
  });

  runner.test('panel: hotkey badges show the hotkey, the default, or "已关闭" for none', async () => {
    for (const [stored, shown] of [[{}, 'Ctrl+Shift+H'], [{ bossHotkey: '' }, '已关闭'], [{ bossHotkey: 'Alt+Q' }, 'Alt+Q']]) {
      const side = settingsSide(stored);
      const h = await openPanel(env, { commands: side.commands });
      try {
        await h.page.click('#gear');
        assertEqual(await text(h, '#boss-badge'), shown, JSON.stringify(stored));
      } finally {
        await h.close();
      }
    }
  });

  runner.test('panel: the overlay copy puts the answered address on the clipboard for both shapes, and says when it cannot', async () => {
    let fail = false;
    const asked = [];
    const side = settingsSide();
    side.commands.get_obs_source_url = (args) => {
      asked.push(args);
      if (fail) throw new Error('overlay server did not start');
      return { url: `http://127.0.0.1:27421/obs?aspect=${args.aspect}&watermark=${args.watermark ? 1 : 0}`, enabled: true, port: 27421, aspect: args.aspect, watermark: args.watermark };
    };
    const h = await openPanel(env, { commands: side.commands });
    try {
      await h.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.origin });
      await h.page.click('#gear');
      await h.page.click('#section-obs .section-head');
      for (const [aspect, words] of [['16x9', '横屏 16:9'], ['9x16', '竖屏 9:16']]) {
        await h.page.click(`#aspects [data-aspect="${aspect}"]`);
        await h.page.click('#overlay-copy');
        await runUntil(async () => (await text(h, '#toast')) === `已复制 ${words} OBS 透明源链接！`, { what: `the ${aspect} toast` });
        const clip = await h.page.evaluate(() => navigator.clipboard.readText());
        assertEqual(clip, `http://127.0.0.1:27421/obs?aspect=${aspect}&watermark=1`, `${aspect} clipboard`);
        assertEqual(asked.at(-1), { aspect, watermark: true, autoEnable: true }, `${aspect} arguments`);
        assertEqual(await text(h, '#section-obs .badge'), '已开启', 'enabled badge');
      }
      fail = true;
      await h.page.evaluate(() => navigator.clipboard.writeText('before'));
      await h.page.click('#overlay-copy');
      await runUntil(async () => (await text(h, '#toast')) === '已备好 OBS 透明源参数，请在桌面端内复制使用', { what: 'the failure toast' });
      assertEqual(await h.page.evaluate(() => navigator.clipboard.readText()), 'before', 'clipboard untouched');
    } finally {
      await h.close();
    }
  });

  runner.test('panel: navigation lands where this build can go (table)', async () => {
    const { resolveNavigation } = await import(pathToFileURL(path.join(repo, 'web/src/panel/panelModel.js')).href);
    const on = { friends: true, toolbox: true };
    const off = { friends: false, toolbox: false };
    const rows = [
      [{ tab: 'cats' }, {}, 'cats'],
      [{ tab: 'settings' }, {}, 'settings'],
      [{ tab: 'toolbox' }, { features: off }, 'cats'],
      [{ tab: 'plugin:clock' }, { features: off }, 'cats'],
      [{ tab: 'room', peerId: 'p1' }, { features: off }, 'friends'],
      [{ tab: 'room', peerId: '' }, { features: on }, 'friends'],
      [{ tab: 'nonsense' }, {}, 'friends'],
      [{}, {}, 'friends'],
      [{ tab: 'settings' }, { pendingPlugin: 'clock', features: off }, 'cats'],
      [{ tab: 'toolbox' }, { features: on }, 'toolbox'],
      [{ tab: 'plugin:clock' }, { features: on, enabledPlugins: ['clock'] }, 'plugin'],
      [{ tab: 'plugin:gone' }, { features: on, enabledPlugins: ['clock'] }, 'toolbox'],
      [{ tab: 'cats' }, { features: on, pendingPlugin: 'clock', enabledPlugins: ['clock'] }, 'plugin'],
      [{ tab: 'room', peerId: 'p1' }, { features: on }, 'room'],
    ];
    const got = rows.map(([req, ctx]) => resolveNavigation(req, ctx).view);
    assertEqual(got, rows.map((r) => r[2]), 'views');

    // In the page: a pending plugin id is consumed and, that tool not being taken, the event lands
    // on the toolbox.
    const h = await openPanel(env, { commands: settingsSide().commands });
    try {
      await h.page.click('#gear');
      await h.page.evaluate(() => localStorage.setItem('tovuna_pending_open_plugin_v1', 'clock'));
      await h.stub.event('tovuna-companion-navigate', { tab: 'settings' });
      await runUntil(() => h.page.evaluate(() => document.getElementById('panel').dataset.view === 'toolbox'), { what: 'the toolbox view' });
      assertEqual(await h.page.evaluate(() => localStorage.getItem('tovuna_pending_open_plugin_v1')), null, 'pending id consumed');
      await h.stub.event('tovuna-companion-navigate', { tab: 'settings' });
      await runUntil(() => h.page.evaluate(() => document.getElementById('panel').dataset.view === 'settings'), { what: 'settings' });
      assertEqual(await h.page.evaluate(() => document.getElementById('tabs').hidden), true, 'no tabs in settings');
    } finally {
      await h.close();
    }
  });

  runner.test('panel: back from the settings, by "‹ 返回" or a second ⚙, lands on the view the user came from', async () => {
    const h = await openPanel(env, { commands: settingsSide().commands });
    const view = () => h.page.evaluate(() => document.getElementById('panel').dataset.view);
    try {
      const walks = [
        ['[data-tab="toolbox"]', '#back', 'toolbox'],
        ['[data-tab="cats"]', '#gear', 'cats'],
        ['[data-tab="friends"]', '#back', 'friends'],
        ['[data-tab="cats"]', '#back', 'cats'],
      ];
      const got = [];
      for (const [tab, leave] of walks) {
        await h.page.click(tab);
        await h.page.click('#gear');
        await runUntil(async () => (await view()) === 'settings', { what: 'the settings' });
        await h.page.click(leave);
        got.push(await view());
      }
      assertEqual(got, walks.map((w) => w[2]), 'views after leaving the settings');
    } finally {
      await h.close();
    }
  });

  runner.test('panel: a toast floats over the content: nothing moves when it comes or goes, and clicks pass through it', async () => {
    const h = await openPanel(env, { commands: settingsSide().commands, clock: true });
    try {
      const tops = () => h.page.evaluate(() => ['#tabs', '#body', '#feed-treat'].map((s) => document.querySelector(s).getBoundingClientRect().top));
      const before = await tops();
      await h.page.evaluate(() => window.__menuPage.panel.toast('已切换老板键隐身态，再按快捷键或托盘即可唤回，这一行够长要折成两行才放得下'));
      assertEqual(await h.page.$eval('#toast', (el) => !el.hidden && el.getBoundingClientRect().height > 0), true, 'the toast shows');
      assertEqual(await tops(), before, 'tabs, body and buttons stay where they were while it shows');
      // The tab under the toast still takes the click.
      const under = await h.page.evaluate(() => {
        const t = document.getElementById('toast').getBoundingClientRect();
        const tab = document.querySelector('[data-tab="toolbox"]').getBoundingClientRect();
        const x = tab.left + tab.width / 2; const y = Math.max(tab.top + 2, Math.min(tab.bottom - 2, t.bottom - 2));
        return document.elementFromPoint(x, y)?.closest('[data-tab]')?.dataset.tab ?? null;
      });
      assertEqual(under, 'toolbox', 'the element under the toast is the tab');
      await h.page.clock.runFor(2500);
      assertEqual(await h.page.$eval('#toast', (el) => el.hidden), true, 'gone after 2.4 s');
      assertEqual(await tops(), before, 'and still nothing moved');
    } finally {
      await h.close();
    }
  });

  runner.test('panel: every saved file says where it went in the toast, and a file that was not written says why', async () => {
    const h = await openPanel(env, { commands: settingsSide().commands, clock: true });
    try {
      await h.stub.event('tovuna-host-file-saved', { ok: true, path: '/home/u/下载/tovuna-发票4合1-2张A4.pdf', folder: '/home/u/下载', name: 'tovuna-发票4合1-2张A4.pdf', shown: '~/下载/tovuna-发票4合1-2张A4.pdf', error: '' });
      await runUntil(async () => (await text(h, '#toast')) === '已保存到 ~/下载/tovuna-发票4合1-2张A4.pdf', { what: 'the saved line' });
      assertEqual(await h.page.$eval('#toast', (el) => el.classList.contains('error')), false, 'no error style');
      await h.page.clock.runFor(3000);
      assertEqual(await h.page.$eval('#toast', (el) => el.hidden), false, 'a path stays longer than a plain toast');
      await h.page.clock.runFor(2000);
      assertEqual(await h.page.$eval('#toast', (el) => el.hidden), true, 'then goes');
      const refused = [
        ['no-free-name', '没能保存「a.zip」：下载文件夹里同名的文件太多了'],
        ['Disk full', '没能保存「a.zip」：Disk full'],
      ];
      for (const [error, want] of refused) {
        await h.stub.event('tovuna-host-file-saved', { ok: false, path: '/srv/dl/a.zip', folder: '/srv/dl', name: 'a.zip', shown: '/srv/dl/a.zip', error });
        await runUntil(async () => (await text(h, '#toast')) === want, { what: want });
        assertEqual(await h.page.$eval('#toast', (el) => el.classList.contains('error')), true, `error style for ${error}`);
      }
    } finally {
      await h.close();
    }
  });

  runner.test('panel: the avatar is the cat itself, drawn by the 2D engine, and follows the breed', async () => {
    const side = settingsSide({ catBreed: 'black' });
    const h = await openPanel(env, { commands: side.commands });
    // What the picture holds: share of opaque pixels, and of those the share that is dark fur.
    const picture = () => h.page.evaluate(async () => {
      const el = document.querySelector('#identity .swatch');
      const m = /url\("(data:image[^"]+)"\)/.exec(el.style.backgroundImage);
      if (!el.classList.contains('drawn') || !m) return null;
      const img = new Image();
      img.src = m[1];
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width; c.height = img.height;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const d = g.getImageData(0, 0, c.width, c.height).data;
      let opaque = 0; let dark = 0; let light = 0;
      for (let i = 0; i < d.length; i += 4) {
        if (d[i + 3] < 200) continue;
        opaque += 1;
        const v = (d[i] + d[i + 1] + d[i + 2]) / 3;
        if (v < 60) dark += 1;
        if (v > 200) light += 1;
      }
      const n = d.length / 4;
      return { url: m[1], opaque: opaque / n, dark: dark / Math.max(1, opaque), light: light / Math.max(1, opaque) };
    });
    try {
      const black = await runUntil(picture, { what: 'the black cat drawn in the header', timeoutMs: 20000 });
      assert(black.opaque > 0.15 && black.opaque < 0.95, `a figure, not a filled circle: ${JSON.stringify({ ...black, url: undefined })}`);
      assert(black.dark > 0.3, `the black cat is mostly dark fur: ${JSON.stringify({ ...black, url: undefined })}`);
      const portrait = await h.page.$eval('#profile .portrait', (el) => el.style.backgroundImage);
      assert(portrait.includes(black.url.slice(0, 80)), 'the profile card shows the same picture');
      await h.page.click('#quick-breeds [data-breed="ragdoll"]');
      const ragdoll = await runUntil(async () => { const p = await picture(); return p && p.url !== black.url ? p : null; }, { what: 'the ragdoll drawn', timeoutMs: 20000 });
      assert(ragdoll.light > black.light + 0.2, `the ragdoll's light fur: ${ragdoll.light} vs ${black.light}`);
    } finally {
      await h.close();
    }
  });

  runner.test('panel: texts with a locale form follow the language, also when it changes while the panel is open', async () => {
    const side = settingsSide({ language: 'en-US' });
    side.commands.get_resolved_locale = () => 'en-US';
    const h = await openPanel(env, { commands: side.commands });
    try {
      const seen = () => Promise.all([text(h, '#title'), text(h, '#panel-hint [data-i18n="menu.header"]'), h.page.$eval('#cat-name', (el) => el.value ?? el.textContent),
        h.page.evaluate(() => document.documentElement.lang)]);
      await runUntil(async () => (await seen())[0] === '托芙娜 · Ragdoll', { what: 'the English breed name' });
      assertEqual(await seen(), ['托芙娜 · Ragdoll', 'Tovuna Settings', 'Ragdoll', 'en-US'], 'English');
      await h.stub.event('zuno-settings', { ...side.record, language: 'zh-CN' });
      await runUntil(async () => (await seen())[0] === '托芙娜 · 布偶猫', { what: 'back in Chinese' });
      assertEqual(await seen(), ['托芙娜 · 布偶猫', '托芙娜控制面板', '布偶猫', 'zh-CN'], 'Chinese');
    } finally {
      await h.close();
    }
  });

  runner.test('panel: × asks the program to close the menu, and hides the window itself when that fails', async () => {
    for (const failing of [false, true]) {
      const side = settingsSide();
      side.commands.close_context_menu = () => { if (failing) throw new Error('no menu state'); return null; };
      const h = await openPanel(env, { commands: side.commands });
      try {
        await h.page.click('#close');
        await runUntil(() => h.stub.sent('invoke', (m) => m.cmd === 'close_context_menu').length === 1, { what: 'the close command' });
        if (failing) await runUntil(() => h.stub.sent('window', (m) => m.op === 'hide').length === 1, { what: 'the hide' });
        else {
          await new Promise((r) => setTimeout(r, 150));
          assertEqual(h.stub.sent('window', (m) => m.op === 'hide').length, 0, 'the program hides it, not the page');
        }
      } finally {
        await h.close();
      }
    }
  });

  runner.test('panel: a refused resize drag falls back to steps that never overlap', async () => {
    let inFlight = 0;
    let overlapped = false;
    const calls = [];
    const side = settingsSide();
    const slow = (name) => async (args) => {
      calls.push([name, args]);
      inFlight += 1;
      if (inFlight > 1) overlapped = true;
      await new Promise((r) => setTimeout(r, 40));
      inFlight -= 1;
      return null;
    };
    Object.assign(side.commands, {
      begin_menu_manual_resize: slow('begin'), step_menu_manual_resize: slow('step'), end_menu_manual_resize: slow('end'),
    });
    const h = await openPanel(env, { commands: side.commands });
    try {
      h.stub.refusedWindowOps.add('startResizeDragging');
      await h.page.setViewportSize({ width: 400, height: 500 });
      const box = await h.page.$eval('.resize-handle.SouthEast', (el) => { const r = el.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
      await h.page.mouse.move(box.x, box.y);
      await h.page.mouse.down();
      await runUntil(() => calls.length >= 1, { what: 'the manual start' });
      for (let i = 1; i <= 12; i += 1) await h.page.mouse.move(box.x + i * 3, box.y + i * 2);
      await h.page.mouse.up();
      await runUntil(() => calls.at(-1)?.[0] === 'end', { what: 'the end', timeoutMs: 8000 });
      assertEqual(h.stub.sent('window', (m) => m.op === 'startResizeDragging').map((m) => m.args), [{ direction: 'SouthEast' }], 'native drag tried first');
      assertEqual(calls[0], ['begin', { dir: 'SouthEast' }], 'begin');
      const steps = calls.filter(([n]) => n === 'step');
      assert(steps.length >= 2 && steps.length < 14, `steps coalesced (${steps.length})`);
      assertEqual(steps.at(-1)[1], { dx: 36, dy: 24 }, 'the last step is the release offset');
      assert(!overlapped, 'no step started before the previous one answered');
    } finally {
      await h.close();
    }
  });

  runner.test('panel: a cat name that looks like markup stays text', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    const side = settingsSide({ catBreed: 'custom-abc' });
    const h = await openPanel(env, { commands: side.commands, storage: { tovuna_custom_cat_name_v1: evil } });
    try {
      assertEqual(await h.page.$eval('#cat-name', (el) => el.value), evil, 'name shown as typed');
      assertEqual(await h.page.evaluate(() => [document.querySelectorAll('#panel img').length, window.__pwned ?? 0]), [0, 0], 'no element, no script');
      // Renaming counts characters, not UTF-16 units: 12 emoji fit.
      await h.page.fill('#cat-name', '🐱'.repeat(14));
      await h.page.$eval('#cat-name', (el) => el.dispatchEvent(new Event('change', { bubbles: true })));
      assertEqual(await h.page.evaluate(() => localStorage.getItem('tovuna_custom_cat_name_v1')), '🐱'.repeat(12), 'cut at 12 characters');
    } finally {
      await h.close();
    }
  });

  runner.test('panel: what this build lacks is said or left out, one row per state', async () => {
    const h = await openPanel(env, { commands: settingsSide().commands });
    try {
      const q = (sel) => h.page.evaluate((s) => { const el = document.querySelector(s); return el ? el.textContent : null; }, sel);
      const rows = [];
      rows.push(['pet id', await q('#pet-id')]);
      rows.push(['toolbox tab', await q('#tabs [data-tab="toolbox"]')]);
      await h.page.click('#tabs [data-tab="friends"]');
      // No friends service answers: the tab stops waiting and says so; the guide cat stays.
      await runUntil(async () => (await q('#friends-offline')) !== null, { what: 'the friends card' });
      rows.push(['friends card', await q('#friends-offline'), await q('#friends-list .friend-name')]);
      await h.page.click('#gear');
      rows.push(['autostart switch', await h.page.evaluate(() => document.querySelector('#autostart')?.checked ?? null)]);
      rows.push(['clipboard compressor', await q('#compress-badge')]);
      rows.push(['update check', await q('#update-button')]);
      rows.push(['status line', await q('#status')]);
      rows.push(['trust figure', await h.page.$eval('#trust', (el) => el.title)]);
      assertEqual(rows, [
        ['pet id', '单机模式'], ['toolbox tab', '百宝箱'], ['friends card', '暂时连不上搭子服务，小猫先在本机陪你。', '小橘官猫'], ['autostart switch', false],
        ['clipboard compressor', 'Ctrl+Shift+M'], ['update check', '检查更新'], ['status line', '单机陪伴中 · 联网即串门'],
        ['trust figure', '当前本机常驻 41.3 MB · 办公文件 0 字节上传'],
      ], 'degraded states');
    } finally {
      await h.close();
    }
  });

  // The autostart switch goes through the registration command, not a record patch: its reply is
  // what is stored, and a refusal (a declined prompt) leaves the switch where it was.
  runner.test('panel: the autostart switch asks set_autostart_mode and shows what it answers', async () => {
    const side = settingsSide();
    const asked = [];
    let refuse = false;
    side.commands.set_autostart_mode = (args) => {
      asked.push(args);
      if (refuse) throw new Error('UAC_CANCELLED');
      side.record = { ...side.record, autostart: args.autostart, autostartAdmin: args.autostartAdmin };
      return { ...side.record };
    };
    const h = await openPanel(env, { commands: side.commands });
    try {
      await h.page.click('#gear');
      const checked = () => h.page.evaluate(() => document.querySelector('#autostart').checked);
      await h.page.click('#autostart');
      await h.page.waitForFunction(() => document.querySelector('#autostart')?.checked === true);
      refuse = true;
      await h.page.click('#autostart');
      await h.page.waitForFunction(() => document.querySelector('#autostart')?.checked === true);
      assertEqual([asked, side.patches.length, await checked()],
        [[{ autostart: true, autostartAdmin: false }, { autostart: false, autostartAdmin: false }], 0, true], 'command, no patch, refusal kept');
    } finally {
      await h.close();
    }
  });

  // The autostart reminder: a treat fed from the panel makes it eligible; it shows on the tab views
  // only and while autostart is off; "开启" turns autostart on and dismisses it only once that took;
  // "不再提醒" dismisses it for good.
  runner.test('panel: the autostart reminder bar, what shows it and what its buttons do (table)', async () => {
    const KEY = 'tovuna_autostart_nudge_v1';
    const fishing = JSON.stringify({ treatBag: { chicken: 3, salmon: 0, lobster: 0 } });
    const open = async (storage, record = {}, refuse = false) => {
      const side = settingsSide(record);
      side.commands.start_treat_feed_from_menu = () => null;
      side.asked = [];
      side.commands.set_autostart_mode = (args) => {
        side.asked.push(args);
        if (refuse) throw new Error('autostart entry: Permission denied');
        side.record = { ...side.record, ...args };
        return { ...side.record };
      };
      return [side, await openPanel(env, { commands: side.commands, storage: { pimbrel_fishing_v1: fishing, ...storage } })];
    };
    const shown = (h) => h.page.$eval('#autostart-nudge', (el) => !el.hidden);
    const stored = (h) => h.page.evaluate((k) => JSON.parse(localStorage.getItem(k)), KEY);
    const rows = [];
    let [side, h] = await open({});
    try {
      rows.push(['fresh', await shown(h), await stored(h)]);
      await h.page.click('#feed-treat');
      await runUntil(() => shown(h), { what: 'the bar after a treat' });
      rows.push(['after a treat', await h.page.$eval('#autostart-nudge span', (el) => el.textContent), await stored(h)]);
      await h.page.click('#gear');
      rows.push(['settings view', await shown(h)]);
      await h.page.click('#back');
      await h.page.click('#nudge-on');
      await runUntil(async () => !(await shown(h)), { what: 'the bar gone' });
      rows.push(['开启', side.asked, await text(h, '#toast'), await stored(h)]);
    } finally {
      await h.close();
    }
    [side, h] = await open({ [KEY]: JSON.stringify({ eligible: true, dismissed: false }) }, {}, true);
    try {
      rows.push(['eligible at start', await shown(h)]);
      await h.page.click('#nudge-on');
      await runUntil(async () => (await text(h, '#toast'))?.includes('Permission denied'), { what: 'the refusal said' });
      rows.push(['refused 开启', await shown(h), await stored(h)]);
      await h.page.click('#nudge-off');
      rows.push(['不再提醒', await shown(h), await stored(h)]);
      await h.page.click('#feed-treat');
      await runUntil(async () => (await text(h, '#toast'))?.startsWith('已投喂'), { what: 'the treat fed' });
      rows.push(['dismissed stays', await shown(h), await stored(h)]);
    } finally {
      await h.close();
    }
    [side, h] = await open({ [KEY]: JSON.stringify({ eligible: true }) }, { autostart: true });
    try {
      rows.push(['autostart already on', await shown(h)]);
    } finally {
      await h.close();
    }
    assertEqual(rows, [
      ['fresh', false, null],
      ['after a treat', '下次开机自动叫醒小猫？', { eligible: true, dismissed: false }],
      ['settings view', false],
      ['开启', [{ autostart: true, autostartAdmin: false }], '已开启开机自动叫醒小猫，随时可在设置里关闭', { eligible: true, dismissed: true }],
      ['eligible at start', true],
      ['refused 开启', true, { eligible: true, dismissed: false }],
      ['不再提醒', false, { eligible: true, dismissed: true }],
      ['dismissed stays', false, { eligible: true, dismissed: true }],
      ['autostart already on', false],
    ], 'reminder');
  });

  // The panel's chimes: which one each action plays, and none once sound is switched off.
  runner.test('panel: picking a breed and feeding a treat chime "bell", equipping a reward chimes "unlock", none while muted', async () => {
    const BELL = [587.33, 880];
    const UNLOCK = [523.25, 659.25, 783.99, 1046.5];
    const notes = (h) => h.page.evaluate(() => window.__notes.splice(0));
    const storage = { tovuna_v040_progression_v1: JSON.stringify({ version: 1, score: 100 }) };
    for (const muted of [false, true]) {
      const side = settingsSide({ soundMuted: muted, typingSoundEnabled: !muted });
      side.commands.start_treat_feed_from_menu = () => null;
      const h = await openPanel(env, { commands: side.commands, storage });
      try {
        const rows = [];
        await h.page.click('#quick-breeds [data-breed="calico"]');
        await runUntil(() => side.patches.length === 1, { what: 'the breed write' });
        rows.push(['breed', await notes(h)]);
        await h.page.click('#feed-treat');
        await runUntil(async () => (await text(h, '#toast'))?.startsWith('已投喂'), { what: 'the treat toast' });
        rows.push(['treat', await notes(h)]);
        await h.page.click('#growth-entry');
        await h.page.click('.reward-row[data-reward="kb_matcha"] .reward-action');
        await runUntil(async () => (await text(h, '#toast')) === '已生效！看看桌面小猫的新造型～', { what: 'the equip toast' });
        rows.push(['equip', await notes(h)]);
        assertEqual(rows, muted ? [['breed', []], ['treat', []], ['equip', []]] : [['breed', BELL], ['treat', BELL], ['equip', UNLOCK]], `muted ${muted}`);
        if (!muted) {
          // Switching the sound off silences the chimes at once.
          await h.page.click('#gear');
          await h.page.click('#sound');
          await runUntil(() => side.patches.at(-1)?.soundMuted === true, { what: 'the mute write' });
          await h.page.click('#back');
          await h.page.click('#tabs [data-tab="cats"]');
          await h.page.click('#quick-breeds [data-breed="black"]');
          await runUntil(() => side.patches.at(-1)?.catBreed === 'black', { what: 'the second breed write' });
          assertEqual(await notes(h), [], 'after the switch');
        }
      } finally {
        await h.close();
      }
    }
  });

  runner.test('panel: usage events reach the stored queue; the "使用统计" switch off clears it and stops recording', async () => {
    const side = settingsSide();
    side.commands.open_cat_studio_window = () => null;
    const h = await openPanel(env, { commands: side.commands });
    try {
      const queue = () => h.page.evaluate(() => JSON.parse(localStorage.getItem('tovuna_analytics_queue_v1') ?? '[]').map((e) => [e.name, e.props]));
      await h.page.click('#tabs [data-tab="friends"]');
      await h.page.click('#dnd');
      await h.page.click('#tabs [data-tab="cats"]');
      await h.page.click('#open-studio');
      assertEqual(await queue(), [
        ['tab_switch', { tab: 'friends' }], ['dnd_toggle', { on: true }], ['tab_switch', { tab: 'cats' }], ['studio_open', { source: 'my_cat_tab' }],
      ], 'queued events');
      await h.page.click('#gear');
      assert(await h.page.$eval('#analytics', (el) => el.checked), 'on by default');
      await h.page.click('#analytics');
      const stored = await h.page.evaluate(() => [localStorage.getItem('tovuna_analytics_enabled_v1'), localStorage.getItem('tovuna_analytics_queue_v1')]);
      assertEqual(stored, ['0', null], 'switched off: flag and no queue');
      await h.page.click('#back');
      await h.page.click('#tabs [data-tab="cats"]');
      await h.page.click('#dnd');
      assertEqual(await queue(), [], 'nothing recorded while off');
      // Signed out, no batch leaves: only the sign-in state is asked.
      assertEqual(h.stub.sent('invoke', (m) => m.cmd === 'social_rpc').length, 0, 'no batch sent');
    } finally {
      await h.close();
    }
  });

  runner.test('panel: the rewards view shows the tracks and equips a breed reward through update_settings; a wearable goes on the cat', async () => {
    const side = settingsSide();
    const storage = { tovuna_v040_progression_v1: JSON.stringify({ version: 1, score: 400, maxFriendsSeen: 0 }) };
    const h = await openPanel(env, { commands: side.commands, storage });
    try {
      assertEqual(await text(h, '#growth-entry'), '成长奖励 4 / 9查看图鉴 ›', 'growth entry');
      await h.page.click('#growth-entry');
      assertEqual(await text(h, '.rewards-title'), '成长奖励 4 / 9', 'title');
      const rows = await h.page.$$eval('.reward-row', (els) => els.map((el) => [el.dataset.reward, el.querySelector('.reward-action').textContent, el.querySelector('.reward-action').disabled]));
      // The invite track's locked rewards lead to the add view, where friends are invited.
      assertEqual(rows, [
        ['headphones', '去解锁 ›', false], ['move_coffee', '去解锁 ›', false], ['breed_golden_chinchilla', '去解锁 ›', false], ['crown', '去解锁 ›', false],
        ['sunglasses', '去使用 ›', false], ['kb_matcha', '去使用 ›', false], ['move_fireworks', '已解锁', true],
        ['breed_sakura_mochi', '去使用 ›', false], ['gold_stamp', '去解锁 ›', false],
      ], 'reward rows');
      const inviteLine = await text(h, '.reward-track[data-track="invite"] .reward-track-current');
      assert(inviteLine.startsWith('当前历史最高好友数：0 位') && !inviteLine.includes('搭子服务'), `invite track line: ${inviteLine}`);
      await h.page.click('.reward-row[data-reward="headphones"] .reward-action');
      assertEqual(await h.page.evaluate(() => document.getElementById('panel').dataset.view), 'add', 'a locked invite reward leads to the add view');
      await h.page.click('#add-back');
      await h.page.click('#tabs [data-tab="cats"]');
      await h.page.click('#growth-entry');
      // "去使用" on the unlocked sunglasses equips them in the progression the desktop cat reads.
      const equippedNow = () => h.page.evaluate(() => JSON.parse(localStorage.getItem('tovuna_v040_progression_v1')).equipped);
      await h.page.click('.reward-row[data-reward="sunglasses"] .reward-action');
      await runUntil(async () => (await equippedNow()).sunglasses === true, { what: 'the sunglasses equipped' });
      assertEqual(await text(h, '#toast'), '已生效！看看桌面小猫的新造型～', 'equipped toast');
      assertEqual([(await equippedNow()).crown, (await equippedNow()).headphones], [false, false], 'only the one reward');
      // The cats tab's accessory pill shows it worn and takes it off; a locked one only hints.
      await runUntil(async () => (await h.page.evaluate(() => document.getElementById('panel').dataset.view)) === 'cats', { what: 'back on the cats tab after equipping' });
      await h.page.click('#more-looks');
      const pillState = () => h.page.$$eval('#wearables [data-wearable]', (els) => els.map((el) => [el.dataset.wearable, el.classList.contains('on'), el.getAttribute('aria-disabled')]));
      assertEqual(await pillState(), [['sunglasses', true, 'false'], ['headphones', false, 'true'], ['crown', false, 'true']], 'wearable pills');
      await h.page.click('#wearables [data-wearable="sunglasses"]');
      await runUntil(async () => (await equippedNow()).sunglasses === false, { what: 'the sunglasses taken off' });
      await h.page.$eval('#wearables [data-wearable="crown"]', (el) => el.click()); // aria-disabled: a click only hints
      await runUntil(async () => (await text(h, '#toast')) === '累计邀请 5 位工位搭子即可解锁摸鱼大王动态金皇冠！', { what: 'the locked crown hint' });
      assertEqual((await equippedNow()).crown, false, 'a locked crown is not worn');
      await h.page.click('#more-looks');
      await h.page.click('#growth-entry');
      await h.page.click('.reward-row[data-reward="breed_sakura_mochi"] .reward-action');
      await runUntil(() => side.patches.length === 1, { what: 'the breed reward write' });
      assertEqual(side.patches[0], { catBreed: 'sakura-mochi' }, 'the reward breed alone');
      await runUntil(async () => (await h.page.evaluate(() => document.getElementById('panel').dataset.view)) === 'cats', { what: 'back on the cats tab' });
      assert((await text(h, '#title')).startsWith('托芙娜 · '), 'title');
      assertEqual(await h.page.$eval('#title', (el) => el.textContent), `托芙娜 · ${await h.page.$eval('#cat-name', (el) => el.value ?? el.textContent)}`, 'header follows the new breed');
      // A refused save re-reads and says so.
      side.refuse = true;
      await h.page.click('#growth-entry');
      await h.page.click('.reward-row[data-reward="breed_sakura_mochi"] .reward-action');
      await runUntil(async () => (await text(h, '#toast'))?.includes('settings file is read-only'), { what: 'the refused equip toast' });
    } finally {
      await h.close();
    }
  });

  // Each entry of the cats tab and the settings reaches what stands behind it; none is a dead end.
  runner.test('panel: the compress buttons, the empty treat bag, the own cat\'s pill, the wardrobe entry and the box count (table)', async () => {
    const side = settingsSide();
    const custom = { id: 'tovuna-custom-cat-2d', name: '团子', builtin: false, furColor: '#f0e0d0' };
    side.commands.get_cats = () => [{ id: 'ragdoll', builtin: true }, custom];
    side.commands.apply_wardrobe_skin = ({ id }) => { side.record = { ...side.record, catBreed: id }; return [{ ...side.record }, {}]; };
    side.commands.open_wardrobe_window = () => null;
    side.commands.start_treat_feed_from_menu = () => null;
    const storage = {
      pimbrel_fishing_v1: JSON.stringify({ treatBag: { chicken: 0, salmon: 2, lobster: 0 } }),
      tovuna_solo_rewards_v1: JSON.stringify({ version: 1, pendingBoxes: [{ id: 'gift-a', source: 'keys', shortLabel: 'x', createdAt: 1 }, { id: 'gift-b', source: 'toolbox', shortLabel: 'y', createdAt: 2 }] }),
    };
    const h = await openPanel(env, { commands: side.commands, storage });
    try {
      const emits = () => h.stub.sent('emit', (m) => m.event === 'tovuna-clipboard-compress-trigger').length;
      const invokes = (cmd) => h.stub.sent('invoke', (m) => m.cmd === cmd);
      const rows = [];
      await runUntil(async () => (await text(h, '#quick-breeds'))?.startsWith('专属猫'), { what: 'the own cat\'s pill' });
      rows.push(['quick pills', await h.page.$$eval('#quick-breeds button', (els) => els.map((el) => el.textContent))]);
      await h.page.click('#quick-breeds [data-breed="tovuna-custom-cat-2d"]');
      await runUntil(() => invokes('apply_wardrobe_skin').length === 1, { what: 'the wardrobe apply' });
      await runUntil(async () => (await h.page.$eval('#quick-breeds [data-breed="tovuna-custom-cat-2d"]', (el) => el.classList.contains('on'))), { what: 'the pill on' });
      rows.push(['own cat applied', invokes('apply_wardrobe_skin')[0].args, side.patches.length]);
      rows.push(['growth entry', await text(h, '#growth-entry')]);
      await h.page.click('#open-wardrobe');
      await runUntil(() => invokes('open_wardrobe_window').length === 1, { what: 'the wardrobe opened' });
      rows.push(['wardrobe', true]);
      await h.page.click('#feed-treat');
      await runUntil(async () => (await text(h, '#toast')) === '猫条吃完啦，去钓鱼换一些吧', { what: 'the empty bag said' });
      rows.push(['empty bag', invokes('start_treat_feed_from_menu').length, await h.page.$eval('#toast', (el) => el.classList.contains('error'))]);
      await h.page.click('#more-looks');
      rows.push(['3D-only character listed', await h.page.$$eval('#breeds [data-breed]', (els) => els.some((el) => el.dataset.breed === 'rarov'))]);
      await h.page.click('#gear');
      await h.page.click('#compress-now');
      await runUntil(() => emits() === 1, { what: 'the settings row\'s compress' });
      await h.page.click('#back');
      await h.page.click('#tabs [data-tab="toolbox"]');
      await h.page.click('#toolbox-filters [data-filter="office"]');
      rows.push(['toolbox button disabled', await h.page.$eval('#compress-clipboard', (el) => el.disabled)]);
      await h.page.click('#compress-clipboard');
      await runUntil(() => emits() === 2, { what: 'the toolbox\'s compress' });
      rows.push(['compress payloads', h.stub.sent('emit', (m) => m.event === 'tovuna-clipboard-compress-trigger').map((m) => [m.payload, m.target])]);
      assertEqual(rows, [
        ['quick pills', ['专属猫', '布偶', '三花', '小黑', '大橘']],
        ['own cat applied', { id: 'tovuna-custom-cat-2d' }, 0],
        ['growth entry', '成长奖励 0 / 92 礼盒待拆'],
        ['wardrobe', true],
        ['empty bag', 0, true],
        ['3D-only character listed', false],
        ['toolbox button disabled', false],
        ['compress payloads', [[{ source: 'panel' }, null], [{ source: 'panel' }, null]]],
      ], 'entries');
      // A refused apply (the skin was deleted meanwhile) still wears the cat by its breed.
      h.stub.on('apply_wardrobe_skin', () => { throw new Error('skin not found'); });
      await h.page.click('#tabs [data-tab="cats"]');
      await h.page.click('#quick-breeds [data-breed="ragdoll"]');
      await runUntil(() => side.patches.at(-1)?.catBreed === 'ragdoll', { what: 'back to the ragdoll' });
      await h.page.click('#quick-breeds [data-breed="tovuna-custom-cat-2d"]');
      await runUntil(() => side.patches.at(-1)?.catBreed === 'tovuna-custom-cat-2d', { what: 'the breed written instead' });
    } finally {
      await h.close();
    }
  });

  runner.test('panel: the rewards view lists the twelve gift rewards; a box opens into one that is put on and taken off', async () => {
    const side = settingsSide();
    const storage = {
      tovuna_solo_rewards_v1: JSON.stringify({ version: 1, totalKeys: 1250, unlockedIds: ['caramel-beret'], pendingBoxes: [{ id: 'gift-a', source: 'keys', shortLabel: 'x', createdAt: 1 }] }),
    };
    const h = await openPanel(env, { commands: side.commands, storage });
    try {
      const record = () => h.page.evaluate(() => JSON.parse(localStorage.getItem('tovuna_solo_rewards_v1')));
      const changed = () => h.stub.sent('emit', (m) => m.event === 'tovuna-solo-rewards-changed').length;
      await h.page.click('#growth-entry');
      const rows = () => h.page.$$eval('.solo-row', (els) => els.map((el) => [el.dataset.solo, el.querySelector('.reward-action').textContent]));
      const before = await rows();
      assertEqual([before.length, before[0], before[1], before[4], before[8]], [12, ['caramel-beret', '去试戴'], ['apricot-scarf', '未解锁'], ['biscuit-keys', '未解锁'], ['winter-solstice', '未解锁']], 'rows');
      assertEqual([await text(h, '.solo-gifts h3'), await text(h, '.solo-keys')], ['单机礼盒 · 已收集 1 / 12', '敲键进度 250 / 1000 · 再敲 750 下掉下一个礼盒'], 'head');
      await h.page.click('.solo-open');
      await runUntil(async () => (await text(h, '#toast'))?.startsWith('获得「'), { what: 'the opened box' });
      const opened = await record();
      assertEqual([opened.pendingBoxes.length, opened.unlockedIds.length], [0, 2], 'one reward more, no box left');
      const score = await h.page.evaluate(() => JSON.parse(localStorage.getItem('tovuna_v040_progression_v1')).score);
      assertEqual(score, 8, 'the box\'s points');
      await h.page.click('.solo-row[data-solo="caramel-beret"] .reward-action');
      await runUntil(async () => (await record()).equippedWearable === 'caramel-beret', { what: 'the beret on' });
      assertEqual(await text(h, '.solo-row[data-solo="caramel-beret"] .reward-action'), '已戴上 · 摘下', 'worn');
      await h.page.click('.solo-row[data-solo="caramel-beret"] .reward-action');
      await runUntil(async () => (await record()).equippedWearable === '', { what: 'the beret off' });
      assertEqual(changed(), 3, 'the pet told after the box and each change');
      await h.page.click('.rewards-back');
      assertEqual(await text(h, '#growth-entry'), '成长奖励 0 / 9查看图鉴 ›', 'no box waits');
    } finally {
      await h.close();
    }
  });

  runner.test('panel: a pass code moves the growth and the look; a damaged code is refused in words', async () => {
    const from = settingsSide({ catBreed: 'siamese', collarColor: 'pink' });
    const storage = { tovuna_v040_progression_v1: JSON.stringify({ version: 1, score: 120, maxFriendsSeen: 1 }) };
    let code;
    const a = await openPanel(env, { commands: from.commands, storage });
    try {
      await a.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.origin });
      await a.page.click('#gear');
      await a.page.click('#section-passport .section-head');
      await a.page.click('#pass-export');
      await runUntil(async () => (await text(a, '#toast')) === '小猫护照口令已复制，去新电脑粘贴即可 10 秒恢复！', { what: 'the export toast' });
      code = await a.page.evaluate(() => navigator.clipboard.readText());
      assert(code.startsWith('TOVUNA-PASS-'), 'code on the clipboard');
    } finally {
      await a.close();
    }
    const to = settingsSide();
    const b = await openPanel(env, { commands: to.commands });
    try {
      await b.page.click('#gear');
      await b.page.click('#section-passport .section-head');
      for (const [pasted, toastText] of [
        ['hello', '口令格式不对，请以 TOVUNA-PASS- 开头'],
        ['TOVUNA-PASS-@@@', '无法解析小猫护照口令，请检查是否复制完整'],
        [`  ${code}\n`, '小猫护照恢复成功！互动值 120 · 已解锁 3/9'],
      ]) {
        await b.page.fill('#pass-code', pasted);
        await b.page.click('#pass-import');
        await runUntil(async () => (await text(b, '#toast')) === toastText, { what: toastText });
      }
      await runUntil(() => to.patches.length === 1, { what: 'the look write' });
      assertEqual([to.patches[0].catBreed, to.patches[0].collarColor], ['siamese', 'pink'], 'breed and collar from the code');
    } finally {
      await b.close();
    }
  });
}
