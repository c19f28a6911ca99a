// The pet page's own chrome: the toast line (lock, updater stages, hints) and the in-page menu
// that stands in for the menu window, and the opacity preview. Pure rules first, then the page in
// chromium with the recorded native side. node --test tests/web/pet_menu_toasts.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { toastView, releaseNotesOf, releasePageOf, menuHintFor, RELEASE_PAGE } from '../../web/src/pet/toasts.js';
import { menuPlace, menuCats, nameTagPatch, MENU_FALLBACK } from '../../web/src/pet/petMenu.js';
import { normalizePageSettings } from '../../web/src/pet/petSettings.js';
import { PetHarness, SETTINGS } from './pet_harness.mjs';

const t = (key, params) => (params ? `${key}${JSON.stringify(params)}` : key);
const INFO = { currentVersion: '0.6.3', latestVersion: 'v0.7.0', hasUpdate: true, releaseUrl: 'https://example.org/r', changelogUrl: '',
  downloadUrl: 'https://example.org/a.deb', downloadUrls: ['https://example.org/a.deb'], installKind: 'linux-deb', notesSummary: 'Faster',
  releaseNotes: ['', 'one', 'two', 'three', 'four', 'five'] };

test('toast texts, buttons and times by kind and window width', () => {
  const rows = [
    // kind, width, options, text, buttons, ms
    ['locked', 400, {}, '🔒 toast.locked_windows', ['unlock'], 4200],
    ['locked', 400, { mac: true }, '🔒 toast.locked_macos', ['unlock'], 4200],
    ['locked', 259, {}, '🔒', ['unlock'], 4200],
    ['unlocked', 400, {}, '🔓 toast.unlocked', [], 2200],
    ['unlocked', 200, {}, '🔓', [], 2200],
    ['admin', 400, {}, '🛡️ toast.game_admin_hint', ['admin', 'close'], 14000],
    ['update', 400, { info: INFO }, '✨ toast.available{"ver":"0.7.0"}', ['install', 'details', 'changelog', 'close'], null],
    ['update', 255, { info: INFO }, '✨ toast.available{"ver":"0.7.0"}', ['install', 'details', 'changelog', 'close'], null],
    ['update', 249, { info: INFO }, '⬆ v0.7.0', ['install', 'details', 'changelog', 'close'], null],
    ['update', 400, { info: { ...INFO, downloadUrl: null, downloadUrls: [], releaseNotes: [], notesSummary: '' } }, '✨ toast.available{"ver":"0.7.0"}', ['open', 'close'], null],
    ['checking', 400, {}, 'toast.checking', [], null],
    ['up_to_date', 400, { info: INFO }, '✓ toast.up_to_date{"ver":"0.6.3"}', [], 2600],
    ['up_to_date', 400, { message: 'Latest already' }, '✓ Latest already', [], 2600],
    ['hot_staged', 400, {}, '已同步最新小更新，重启生效', [], 4200],
    ['downloading', 400, { message: '12%' }, '⏳ 12%', [], null],
    ['verifying', 400, { message: 'sha' }, '⏳ sha', [], null],
    ['installing', 400, { message: 'go' }, '⏳ go', [], null],
    ['error', 400, { message: 'offline' }, '⚠ offline', ['open'], 5200],
    ['install_failed', 400, { message: 'disk full' }, '⚠ disk full', ['open'], 6500],
  ];
  const got = rows.map(([kind, width, o]) => { const v = toastView(kind, { ...o, width, t }); return [kind, width, o, v.text, v.buttons, v.ms]; });
  assert.deepEqual(got, rows);
  assert.equal(toastView('nonsense', { t }), null);
  assert.equal(toastView('downloading', { t }).busy, true);
  assert.deepEqual(releaseNotesOf(INFO), ['one', 'two', 'three', 'four']);
  assert.deepEqual(releaseNotesOf({ notesSummary: ' Faster ' }), ['Faster']);
  assert.deepEqual(releaseNotesOf(null), []);
  // Only web pages over https are opened.
  assert.equal(releasePageOf({ changelogUrl: 'https://example.org/c', releaseUrl: 'https://example.org/r' }), 'https://example.org/c');
  assert.equal(releasePageOf({ changelogUrl: 'file:///etc/passwd', releaseUrl: 'javascript:alert(1)' }), RELEASE_PAGE);
  assert.equal(releasePageOf({ releaseUrl: 'http://example.org/r' }), RELEASE_PAGE);
  assert.deepEqual(['hot_staged', 'up_to_date', 'error', 'available', 'checking'].map((s) => menuHintFor(s, INFO)),
    ['✦ 新体验', '✓ v0.6.3', '⚠', '⬆ v0.7.0', null]);
});

test('in-page menu rules: the place inside the window, the cats offered, the name tag patch, the opacity read', () => {
  const win = { width: 420, height: 440 };
  assert.deepEqual(menuPlace(410, 430, { width: 236, height: 300 }, win), { left: 176, top: 132 });
  assert.deepEqual(menuPlace(-20, 3, { width: 236, height: 300 }, win), { left: 8, top: 8 });
  assert.deepEqual(menuPlace(100, 50, null, win), { left: 100, top: 50 });
  assert.deepEqual(menuPlace(400, 400, null, win), { left: win.width - MENU_FALLBACK.width - 8, top: win.height - MENU_FALLBACK.height - 8 });
  const cats = [{ id: 'ragdoll' }, { id: 'rarov' }, { id: 'pelunar' }];
  assert.deepEqual(menuCats(cats, { renderMode: '2d', win7: false }).map((c) => c.id), ['ragdoll', 'pelunar']);
  assert.deepEqual(menuCats(cats, { renderMode: '3d', win7: true }).map((c) => c.id), ['ragdoll', 'pelunar']);
  assert.deepEqual(menuCats(cats, { renderMode: '3d', win7: false }).map((c) => c.id), ['ragdoll', 'rarov', 'pelunar']);
  assert.deepEqual(nameTagPatch({ collarColor: 'none', catNameTags: {} }, 'black', { name: 'Mochi' }),
    { catNameTags: { black: { name: 'Mochi', hidden: false, material: 'silver' } }, collarColor: 'red' });
  assert.deepEqual(nameTagPatch({ collarColor: 'blue', catNameTags: { black: { name: 'A', hidden: true, material: 'gold' } } }, 'black', { material: 'rose' }),
    { catNameTags: { black: { name: 'A', hidden: true, material: 'rose' } } });
  assert.deepEqual(nameTagPatch({ collarColor: 'none', catNameTags: {} }, 'black', { name: '  ' }).collarColor, undefined);
  assert.deepEqual([0.1, 0.5, 50, 100, 'x', 1].map((o) => normalizePageSettings({ opacity: o }).opacity), [0.2, 0.5, 0.5, 1, 1, 1]);
});

let h;
before(async () => { h = await new PetHarness().start(); });
after(async () => { await h?.stop(); });

const BASE = { set_agent_bubble_headroom: null, set_pet_hit_boxes: null, set_menu_open: null, preview_opacity: null };
const menuBox = (p) => p.page.evaluate(() => {
  const m = document.getElementById('pet-menu');
  if (!m || m.hidden) return null;
  const r = m.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
});
const toast = (p) => p.page.evaluate(() => {
  const el = document.getElementById('pet-toast');
  return el.style.display === 'none' ? null
    : { text: el.querySelector('.pet-toast-text')?.textContent, buttons: [...el.querySelectorAll('[data-toast-button]')].map((b) => b.dataset.toastButton) };
});
const rejectMenu = (p) => p.page.evaluate(() => { window.__handlers.open_context_menu = () => { throw new Error('no menu window'); }; });

test('pet page: a refused menu window opens the in-page menu inside the window, and each control sets its field', async () => {
  const cats = [{ id: 'ragdoll', name: 'Ragdoll', emoji: '🐱', builtin: true }, { id: 'black', name: 'Black', emoji: '🐈‍⬛', builtin: true },
    { id: 'rarov', name: 'Rarov', emoji: '🐸', builtin: true }, { id: '<img src=x onerror=alert(1)>', name: '<b>evil</b>', emoji: '😼' }];
  const p = await h.open({ replies: { ...BASE, update_settings: null, get_cats: cats, get_admin_status: { supported: false, elevated: false } },
    settings: { collarColor: 'none', catBreed: 'black', renderMode: '2d' } });
  try {
    await rejectMenu(p);
    await p.page.mouse.click(410, 430, { button: 'right' });
    await p.page.waitForFunction(() => !document.getElementById('pet-menu')?.hidden);
    const box = await menuBox(p);
    assert.ok(box.right <= 420 - 8 + 0.5 && box.bottom <= 440 - 8 + 0.5 && box.left >= 8 && box.top >= 8, JSON.stringify(box));
    assert.deepEqual(await p.invokes('set_menu_open'), [{ open: true }]);
    // The 3D-only character is not offered while the cat is drawn flat; names go in as text.
    const pills = await p.page.evaluate(() => [...document.querySelectorAll('#pet-menu [data-breed]')].map((b) => [b.dataset.breed, b.textContent]));
    assert.deepEqual(pills.map(([id]) => id), ['ragdoll', 'black', '<img src=x onerror=alert(1)>']);
    assert.equal(pills[2][1], '😼 <b>evil</b>');
    assert.equal(await p.page.evaluate(() => document.querySelector('#pet-menu img, #pet-menu b')), null);
    // One click per control: the field each one sends.
    const rows = [
      ['[data-row="collar"][data-value="blue"]', { collarColor: 'blue' }],
      ['[data-row="headphones"][data-value="on"]', { headphoneMode: 'on' }],
      ['[data-row="tablet"][data-value="mouse"]', { tabletMode: 'mouse' }],
      ['[data-row="gamepad"][data-value="off"]', { gamepadMode: 'off' }],
      ['[data-row="gaze"][data-value="window"]', { eyeGazeMode: 'window' }],
      ['[data-row="fade"][data-value="ctrl"]', { hoverFadeMode: 'ctrl' }],
      ['[data-row="tail"][data-value="edge"]', { tailKeyMode: 'edge' }],
      ['[data-row="fps"][data-value="30"]', { fpsCap: 30 }],
      ['[data-action="toggle-bubbles"]', { showKeyBubbles: true }],
      ['[data-action="toggle-top"]', { alwaysOnTop: false }],
      ['[data-action="toggle-mcp"]', { mcpEnabled: false }],
      ['[data-action="toggle-mute"]', { soundMuted: true }],
      ['[data-row="render"][data-value="3d"]', { renderMode: '3d' }],
      ['[data-row="layout"][data-value="98"]', { keyboardLayout: '98' }],
    ];
    const sent = [];
    for (const [sel] of rows) {
      await p.page.evaluate(() => { window.__sent.length = 0; });
      if (await menuBox(p) === null) { await p.page.mouse.click(200, 200, { button: 'right' }); await p.page.waitForFunction(() => !document.getElementById('pet-menu').hidden); }
      await p.page.click(`#pet-menu ${sel}`);
      const patches = await p.invokes('update_settings');
      sent.push([sel, patches.length ? Object.fromEntries(Object.entries(patches[0].patch).filter(([k]) => k in rows.find((r) => r[0] === sel)[1])) : null]);
    }
    assert.deepEqual(sent, rows);
    // The layout closes the menu; the closing is told.
    assert.equal(await menuBox(p), null);
    assert.deepEqual((await p.invokes('set_menu_open')).at(-1), { open: false });
    // A typed name on a cat without a collar puts the red collar on.
    await p.play('zuno-settings', { ...SETTINGS, catBreed: 'black', collarColor: 'none' });
    await p.page.mouse.click(200, 200, { button: 'right' });
    await p.page.waitForFunction(() => !document.getElementById('pet-menu').hidden);
    await p.page.evaluate(() => { window.__sent.length = 0; });
    await p.page.fill('#pet-menu .pm-tag-name', 'Mochi');
    await p.page.press('#pet-menu .pm-tag-name', 'Enter');
    const tag = (await p.invokes('update_settings')).at(-1).patch;
    assert.deepEqual([tag.catNameTags.black, tag.collarColor], [{ name: 'Mochi', hidden: false, material: 'silver' }, 'red']);
    // Escape closes it.
    await p.page.keyboard.press('Escape');
    assert.equal(await menuBox(p), null);
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});

test('pet page: the lock toast, the updater\'s lines and their dismissal, a passing line giving the update back', async () => {
  const storage = { tovuna_onboard_v1: 'done' };
  const p = await h.open({ clock: true, replies: { ...BASE, update_settings: null, get_cached_update_info: INFO, open_release_page: null }, storage });
  try {
    await p.run(50);
    assert.deepEqual(await toast(p), { text: '✨ New version v0.7.0 available', buttons: ['install', 'details', 'changelog', 'close'] });
    // The details drawer holds the notes as text.
    await p.page.click('[data-toast-button="details"]');
    assert.deepEqual(await p.page.evaluate(() => [...document.querySelectorAll('.pet-toast-notes div')].map((d) => d.textContent)),
      ['• one', '• two', '• three', '• four']);
    await p.page.click('[data-toast-button="changelog"]');
    assert.deepEqual(await p.invokes('open_release_page'), [{ url: 'https://example.org/r' }]);
    // A passing line takes the slot; when it goes, the pending update comes back.
    await p.play('zuno-settings', { ...SETTINGS, clickThroughLocked: true });
    assert.deepEqual(await toast(p), { text: '🔒 Click-through locked: hold Alt to interact with the cat', buttons: ['unlock'] });
    await p.run(4300);
    assert.equal((await toast(p))?.text, '✨ New version v0.7.0 available');
    // Closed: remembered for this version.
    await p.page.click('[data-toast-button="close"]');
    assert.equal(await toast(p), null);
    assert.equal(await p.page.evaluate(() => localStorage.getItem('pimbrel_dismissed_update_version')), '0.7.0');
    await p.play('zuno-update-status', { stage: 'downloading', message: '40%', info: INFO });
    assert.equal((await toast(p)).text, '⏳ 40%');
    await p.play('zuno-update-status', { stage: 'error', message: 'checksum <b>bad</b>', info: INFO });
    assert.deepEqual(await toast(p), { text: '⚠ checksum <b>bad</b>', buttons: ['open'] });
    await p.run(5300);
    // The dismissed version does not come back.
    assert.equal(await toast(p), null);
  } finally { await p.close(); }

  // After a reload the dismissed version stays hidden; a manual check shows it again.
  const q = await h.open({ replies: { ...BASE, get_cached_update_info: INFO, check_for_update: INFO, open_context_menu: null },
    storage: { ...storage, pimbrel_dismissed_update_version: '0.7.0' } });
  try {
    await q.page.waitForTimeout(100);
    assert.equal(await toast(q), null);
    await q.page.evaluate(() => globalThis.__petPage.toasts.onStatus({ stage: 'available', info: { currentVersion: '0.6.3', latestVersion: '0.7.0', hasUpdate: true } }));
    assert.equal(await toast(q), null);
    await q.page.evaluate(() => { window.__petPage.toasts.info = null; return globalThis.__petPage.toasts.manualCheck(); });
    assert.equal((await toast(q))?.text, '✨ New version v0.7.0 available');
  } finally { await q.close(); }

  // A narrow window; a failed install says why, with the open button.
  const n = await h.open({ viewport: { width: 240, height: 300 }, replies: { ...BASE, get_cached_update_info: INFO },
    settings: { clickThroughLocked: true } });
  try {
    // The window grows for the line in the program: the full text, not the icon alone.
    assert.deepEqual(await toast(n), { text: '🔒 Click-through locked: hold Alt to interact with the cat', buttons: ['unlock'] });
    await n.page.evaluate(() => { window.__handlers.install_update = () => { throw new Error('disk full'); }; });
    await n.page.evaluate(() => globalThis.__petPage.toasts.install());
    await n.page.waitForFunction(() => document.querySelector('#pet-toast .pet-toast-text').textContent.startsWith('⚠'));
    assert.deepEqual(await toast(n), { text: '⚠ disk full', buttons: ['open'] });
    assert.equal((await n.invokes('install_update'))[0].info.latestVersion, 'v0.7.0');
  } finally { await n.close(); }
});

test('pet page: an opacity preview lasts 220 ms after the last one, longer while the in-page slider is held', async () => {
  const p = await h.open({ clock: true, replies: BASE, settings: { opacity: 0.9 } });
  try {
    const state = () => p.page.evaluate(() => { const c = document.getElementById('pet-canvas'); return [c.style.opacity, c.classList.contains('opacity-dragging')]; });
    await p.play('zuno-opacity-preview', 0.4);
    assert.deepEqual(await state(), ['0.4', true]);
    await p.run(150);
    await p.play('zuno-opacity-preview', 0.5);
    await p.run(150);
    assert.deepEqual(await state(), ['0.5', true]);
    await p.run(100);
    assert.deepEqual(await state(), ['0.9', false]);
    // Held: the preview stays until the slider is let go.
    await p.page.evaluate(() => globalThis.__petPage.menuHooks().previewOpacity(0.3, true));
    await p.run(1000);
    assert.deepEqual(await state(), ['0.3', true]);
    await p.page.evaluate(() => { globalThis.__petPage.opacitySliderHeld = false; });
    await p.run(300);
    assert.deepEqual(await state(), ['0.9', false]);
    assert.deepEqual(await p.invokes('preview_opacity'), [{ opacity: 0.3 }]);
  } finally { await p.close(); }
});

test('pet page: the knitted hat bubble shows for an unlocked hat until closed, never over privacy, and its click stays off the cat', async () => {
  const record = { enabled: true, totalSeconds: 6000, santaHatUnlocked: true, wearSantaHat: false, santaHatBubbleDismissed: false, sessionsCount: 3 };
  const p = await h.open({ replies: { ...BASE, get_knitting_state: record, sync_knitting_state: null, get_fishing_state: null, sync_fishing_state: null } });
  try {
    const shown = () => p.page.evaluate(() => { const el = document.getElementById('tovuna-knit-hat-bubble'); return el && getComputedStyle(el).display !== 'none' ? el.textContent : null; });
    await p.page.waitForFunction(() => document.getElementById('tovuna-knit-hat-bubble')?.hidden === false);
    assert.equal(await shown(), 'Yarn ball unlocked! Click me to start knitting✕');
    await p.play('zuno-privacy', true);
    assert.equal(await shown(), null);
    await p.play('zuno-privacy', false);
    assert.ok(await shown());
    await p.page.evaluate(() => { let n = 0; document.getElementById('pet-canvas').addEventListener('mousedown', () => { n += 1; }); window.__taps = () => n; });
    await p.page.click('#tovuna-knit-hat-bubble .hat-bubble-close');
    assert.equal(await shown(), null);
    assert.equal(await p.page.evaluate(() => window.__taps()), 0);
    const saved = (await p.invokes('sync_knitting_state')).at(-1).snapshot;
    assert.equal(saved.santaHatBubbleDismissed, true);
    assert.equal(JSON.parse(await p.page.evaluate(() => localStorage.getItem('pimbrel_knitting_v1'))).santaHatBubbleDismissed, true);
  } finally { await p.close(); }
  // A hat not yet earned, or a dismissed bubble: none.
  for (const r of [{ ...record, totalSeconds: 60, santaHatUnlocked: false }, { ...record, santaHatBubbleDismissed: true }]) {
    const q = await h.open({ replies: { ...BASE, get_knitting_state: r, sync_knitting_state: null, get_fishing_state: null, sync_fishing_state: null } });
    try {
      await q.page.waitForTimeout(200);
      assert.equal(await q.page.evaluate(() => { const el = document.getElementById('tovuna-knit-hat-bubble'); return Boolean(el && getComputedStyle(el).display !== 'none'); }), false);
    } finally { await q.close(); }
  }
});

test('pet page: the workday reminder pill, one and reused, with the grouped key count; it leaves after 14 s or opens the skill on a click', async () => {
  const p = await h.open({ clock: true, replies: { ...BASE, skills_open_window: null } });
  try {
    const pill = () => p.page.evaluate(() => [...document.querySelectorAll('#tovuna-workday-pill')].map((el) => ({ text: el.textContent, hidden: el.hidden })));
    await p.play('zuno-skill-workday-reminder', { skillId: 'workday', totalKeys: 12345, clockOutTime: '18:30', autoOpen: false });
    assert.deepEqual(await pill(), [{ text: 'Clocked out at 18:30: 12,345 keys today', hidden: false }]);
    await p.run(13000);
    await p.play('zuno-skill-workday-reminder', { skillId: 'workday', totalKeys: 7, clockOutTime: '<b>19:00</b>', autoOpen: true });
    assert.deepEqual(await pill(), [{ text: "It's <b>19:00</b>, time to clock out: today's summary opened (7 keys)", hidden: false }]);
    await p.run(13000);
    assert.equal((await pill())[0].hidden, false, 'the second reminder has its own 14 s');
    await p.run(1100);
    assert.equal((await pill())[0].hidden, true);
    await p.play('zuno-skill-workday-reminder', { skillId: 'workday', totalKeys: 1, clockOutTime: '18:00' });
    await p.page.click('#tovuna-workday-pill');
    assert.equal((await pill())[0].hidden, true);
    assert.deepEqual(await p.invokes('skills_open_window'), [{ id: 'workday' }]);
  } finally { await p.close(); }
});
