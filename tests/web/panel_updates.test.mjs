// The companion panel's update status in chromium against a recorded native side: the version
// badge and the update button for each state, a check by hand and its feedback, the stages the
// tray's check sends, and versions from outside shown as text.
import { assertEqual, runUntil } from './lib.mjs';

const RELEASE = {
  currentVersion: '0.6.3', latestVersion: '0.7.0', hasUpdate: true, releaseUrl: 'https://github.com/tovuna/tovuna-pet/releases/tag/v0.7.0',
  changelogUrl: '', assetName: null, downloadUrl: null, downloadUrls: [], assetSha256: null, assetSize: null,
  installKind: 'linux-portable', notesSummary: 'Faster start', releaseNotes: ['Faster start'],
};
const SAME = { ...RELEASE, latestVersion: '0.6.3', hasUpdate: false };
const HOT = { isStorePackaged: false, webOtaAllowed: true, activeWebVersion: null, stagedWebVersion: null, pendingVerification: false, contentPackVersion: null, lastCheckedAt: null, lastError: null, lastRolledBackFrom: null };

function nativeSide({ cached = null, hot = HOT, pack = null } = {}) {
  const side = { calls: [] };
  const record = (name, fn) => (args) => { side.calls.push(name); return fn(args); };
  side.commands = {
    get_settings: () => ({ catBreed: 'ragdoll', scale: 0.44 }),
    update_settings: ({ patch }) => patch,
    get_app_version: () => '0.6.3',
    get_cached_update_info: record('get_cached_update_info', () => cached),
    hot_update_status: record('hot_update_status', () => hot),
    hot_update_get_content_pack: record('hot_update_get_content_pack', () => pack),
    hot_update_check_now: record('hot_update_check_now', () => hot),
    check_for_update: record('check_for_update', () => RELEASE),
    hot_update_apply_now: record('hot_update_apply_now', () => ({ ...hot, stagedWebVersion: null, activeWebVersion: hot.stagedWebVersion })),
    open_release_page: record('open_release_page', () => null),
  };
  return side;
}

async function openPanel(env, side) {
  const h = await env.open('/menu.html', { label: 'menu', commands: side.commands });
  await runUntil(() => h.page.evaluate(() => document.getElementById('panel')?.dataset.ready === '1'), { what: 'the panel ready' });
  await h.page.click('#gear');
  return h;
}

const shown = (h) => h.page.evaluate(() => ({
  badge: document.querySelector('#update-badge')?.textContent ?? null,
  button: document.querySelector('#update-button')?.textContent ?? null,
  pill: document.querySelector('#update-pill')?.textContent ?? null,
  note: document.querySelector('#update-note')?.textContent ?? null,
  disabled: document.querySelector('#update-button')?.disabled ?? null,
}));

export function register(runner, env) {
  runner.test('panel updates: badge, button and pill for each state, first rule that holds (table)', async () => {
    const rows = [
      ['nothing known', {}, { badge: '官方正式版', button: '检查更新', pill: '检查更新', note: '已领用 0 件小道具' }],
      ['content synced', { pack: { packVersion: '12' } }, { badge: '已同步最新内容', button: '检查更新', pill: '检查更新', note: '已领用 0 件小道具 · 已同步最新体验' }],
      ['native update', { cached: RELEASE }, { badge: '有新版 v0.7.0', button: '前往更新', pill: '新版 v0.7.0 →', note: '发现新版本 v0.7.0，前往更新' }],
      ['staged beats a native update', { cached: RELEASE, hot: { ...HOT, stagedWebVersion: '0.6.3-web.2' } },
        { badge: '小更新待生效', button: '刷新生效', pill: '小更新 · 刷新生效', note: '已同步最新小更新，点击「刷新生效」或重启后生效' }],
      ['store edition with an update only checks', { cached: RELEASE, hot: { ...HOT, isStorePackaged: true } },
        { badge: '商店版自动更新', button: '检查更新', pill: '商店自动更新 ✓', note: '已领用 0 件小道具' }],
      ['snake_case record, v prefix', { cached: { current_version: 'v0.6.3', latest_version: 'V0.8.1', has_update: true, install_kind: 'linux-system' } },
        { badge: '有新版 v0.8.1', button: '前往更新', pill: '新版 v0.8.1 →', note: '发现新版本 v0.8.1，前往更新' }],
    ];
    const got = [];
    for (const [name, setup] of rows) {
      const h = await openPanel(env, nativeSide(setup));
      try {
        const s = await shown(h);
        got.push([name, { badge: s.badge, button: s.button, pill: s.pill, note: s.note }]);
        assertEqual(h.problems, [], `${name}: page problems`);
      } finally {
        await h.close();
      }
    }
    assertEqual(got, rows.map(([name, , want]) => [name, want]), 'update states');
  });

  runner.test('panel updates: a check by hand runs both checks, says what it found, then opens the release page', async () => {
    const side = nativeSide();
    const h = await openPanel(env, side);
    try {
      h.stub.hold();
      await h.page.click('#update-button');
      await runUntil(async () => (await shown(h)).button === '检查中…', { what: 'checking' });
      assertEqual((await shown(h)).disabled, true, 'disabled while checking');
      await h.stub.release();
      await runUntil(async () => (await shown(h)).button === '前往更新', { what: 'the found release' });
      assertEqual(side.calls.filter((c) => c === 'hot_update_check_now' || c === 'check_for_update').sort(), ['check_for_update', 'hot_update_check_now'], 'both checks');
      assertEqual(await h.page.textContent('#toast'), '发现新版本 v0.7.0，前往更新', 'toast');
      await h.page.click('#update-pill');
      await runUntil(() => side.calls.includes('open_release_page'), { what: 'the release page' });
      assertEqual(h.stub.sent('invoke', (m) => m.cmd === 'open_release_page').map((m) => m.args), [{ url: RELEASE.releaseUrl }], 'the release link');
    } finally {
      await h.close();
    }
  });

  runner.test('panel updates: what a failed check says, by which check failed (table)', async () => {
    const rows = [
      ['both fail', { hot: true, release: true }, null, '网络不太顺畅，暂时无法检查更新，请稍后再试', '重试检查'],
      ['release fails, content synced', { release: true }, { packVersion: '9' }, '最新内容已同步，但暂未查到主程序版本，请稍后再试', '重试检查'],
      ['release fails, nothing synced', { release: true }, null, '暂时连不上版本服务，请检查网络后重试', '重试检查'],
      ['up to date', {}, null, '已是最新版本', '检查更新'],
      ['up to date, synced', {}, { packVersion: '9' }, '已是最新版本，已同步最新内容', '检查更新'],
    ];
    const got = [];
    for (const [name, fails, pack, , ] of rows) {
      const side = nativeSide({ pack });
      side.commands.check_for_update = () => { if (fails.release) throw new Error('连接更新服务器失败'); return SAME; };
      side.commands.hot_update_check_now = () => { if (fails.hot) throw new Error('offline'); return HOT; };
      const h = await openPanel(env, side);
      try {
        await h.page.click('#update-button');
        await runUntil(async () => (await shown(h)).button !== '检查中…' && (await shown(h)).note !== '已领用 0 件小道具' && !(await shown(h)).note.startsWith('已领用'), { what: `${name}: feedback` });
        const s = await shown(h);
        got.push([name, s.note, s.button]);
      } finally {
        await h.close();
      }
    }
    assertEqual(got, rows.map(([name, , , note, button]) => [name, note, button]), 'feedback');
  });

  // The tray's check and the panel's own check write the same cache and feedback: the tray's
  // stages reach the panel while its own check is still out, and the last word leaves it idle.
  runner.test('panel updates: the tray check stages reach the panel, also while the panel checks', async () => {
    const side = nativeSide({ cached: SAME });
    const h = await openPanel(env, side);
    try {
      await h.stub.event('zuno-update-status', { stage: 'checking', message: '🔍 正在检查新版本...', info: null });
      await runUntil(async () => (await shown(h)).button === '检查中…', { what: 'busy from the tray' });
      await h.stub.event('zuno-update-status', { stage: 'available', message: '发现新版本 v0.7.0，前往更新', info: RELEASE });
      await runUntil(async () => (await shown(h)).badge === '有新版 v0.7.0', { what: 'the tray found a release' });
      assertEqual((await shown(h)).button, '前往更新', 'open after the tray check');
      // An error stage while the panel's own check is held: once both are in, nothing stays busy.
      await h.stub.event('zuno-update-status', { stage: 'error', message: '', info: null });
      h.stub.hold();
      await h.page.evaluate(() => document.querySelector('#update-pill').click());
      await h.stub.event('zuno-update-status', { stage: 'up_to_date', message: '已是最新版本 (v0.6.3)', info: SAME });
      await h.stub.release();
      await runUntil(async () => (await shown(h)).disabled === false, { what: 'idle again' });
      assertEqual(h.problems, [], 'page problems');
    } finally {
      await h.close();
    }
  });

  runner.test('panel updates: versions and notes from outside are shown as text', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    const h = await openPanel(env, nativeSide({ cached: { ...RELEASE, latestVersion: evil, currentVersion: evil } }));
    try {
      const s = await shown(h);
      assertEqual([s.badge, s.pill], [`有新版 v${evil}`, `新版 v${evil} →`], 'shown as typed');
      assertEqual(await h.page.evaluate(() => [document.querySelectorAll('#panel img').length, window.__pwned ?? 0]), [0, 0], 'no element, no script');
    } finally {
      await h.close();
    }
  });
}
