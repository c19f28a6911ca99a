// The companion panel of the "menu" window: header, tabs, the user's cat, the settings, the
// trust strip, the footer and the resize handles. State lives here; the body is drawn again from
// it on every change. Every text from outside (names, hotkeys, addresses) goes in as text.
import { invoke as shellInvoke, isInShell, failureText } from '../runtime/core.js';
import { emit as shellEmit, listen as shellListen } from '../runtime/event.js';
import { getCurrentWindow } from '../runtime/window.js';
import { THEMES, chooseTheme, readThemePref } from '../runtime/theme.js';
import { readJson, readText, remove, writeJson, writeText } from '../runtime/storage.js';
import {
  AGILITY, AUTOSTART_NUDGE, CUSTOM_CAT_NAME, FISHING, PENDING_OPEN_PLUGIN, PENDING_ROOM_PEER, SOCIAL_DND,
} from '../runtime/storageKeys.js';
import { FEATURES, hasFeature } from '../runtime/features.js';
import { SAVED_TOAST_MS, followSavedFiles } from '../runtime/savedFiles.js';
import { isTelemetryEnabled, setTelemetryEnabled, track as shellTrack } from '../runtime/telemetry.js';
import { playTone, setTonesMuted, tonesMuteFor } from '../runtime/tones.js';
import { REWARDS, EQUIPPED_TOAST, renderRewardsView } from './rewards.js';
import { breedName, locales, platformFamily } from '../runtime/i18n.js';
import { BUILTIN_CATS, isCharacter, listedInDimension } from '../cat/catNameTag.js';
import { canFeed } from '../pet/treat.js';
import { SOLO_CHANGED_EVENT, createSoloRewards, equippedOf } from '../pet/soloRewards.js';
import { STUDIO_SKIN_ID } from '../studio/studioModel.js';
import { createToolboxTab } from './toolbox/toolboxTab.js';
import { createFriendsTab } from './friends.js';
import { createAvatars } from './avatars.js';
import { h } from '../runtime/dom.js';
import { copyText } from '../runtime/clipboard.js';
import { createPrivacyNote } from './privacyNote.js';
import { autostartNudgeShown, dismissAutostartNudge, markAutostartNudgeEligible, readAutostartNudge } from '../runtime/autostartNudge.js';
import { createUpdateStatus } from './updateStatus.js';
import {
  BODY_TYPES, COLLAR_COLORS, DEFAULT_SETTINGS, TAB_VIEWS, bodyTypeOf, codePoints, cutCodePoints, hotkeyBadge,
  SCALE_SLIDER, percentToScale, resolveNavigation, scaleToPercent, soundOn, statusLine, withSound,
} from './panelModel.js';

const RESIZE_DIRECTIONS = ['North', 'South', 'East', 'West', 'NorthWest', 'NorthEast', 'SouthWest', 'SouthEast'];
const QUICK_BREEDS = [['ragdoll', '布偶'], ['calico', '三花'], ['black', '小黑'], ['orange-tabby', '大橘'], ['siamese', '暹罗']];
// The hotkey's job: the pet page runs it and says how it went.
const COMPRESS_TRIGGER = 'tovuna-clipboard-compress-trigger';
const TREAT_EMPTY = '猫条吃完啦，去钓鱼换一些吧';
const TREAT_CATS_ONLY = '只有猫咪能吃猫条';
// Breeds that are rewards: locked until the progression unlocks them.
const REWARD_BREEDS = { 'golden-chinchilla': 'breed_golden_chinchilla', 'sakura-mochi': 'breed_sakura_mochi' };
const REWARD_HINTS = {
  kb_matcha: '互动值满 80 分即可免费解锁「抹茶拿铁」65 机械键盘！',
  sunglasses: '互动值满 30 分即可免费解锁限定琥珀小墨镜！',
  headphones: '成功邀请 1 位工位搭子即可双方免费解锁工位降噪耳机！',
  crown: '累计邀请 5 位工位搭子即可解锁摸鱼大王动态金皇冠！',
};
// Rewards earned by inviting friends, and what their hint adds while this build has no friends service.
const INVITE_REWARDS = new Set(['headphones', 'crown']);
const NO_FRIENDS_NOTE = '（这个版本还没有搭子服务，暂时解锁不了）';
const SCALE_SEND_DELAY_MS = 90;
const TOAST_MS = 2400;

export function createCompanionPanel(root, {
  invoke = shellInvoke, listen = shellListen, emit = shellEmit, win = getCurrentWindow(), progression = null,
  features = FEATURES, platform = platformFamily(), clipboard = globalThis.navigator?.clipboard, track = shellTrack,
} = {}) {
  const state = {
    settings: { ...DEFAULT_SETTINGS },
    view: 'cats',
    version: '0.6.3',
    dnd: readText(SOCIAL_DND) === '1',
    memoryMb: 0,
    overlay: { aspect: '16x9', watermark: true, enabled: false },
    open: { passport: false, obs: false },
    confirmDelete: false, // the account's deletion asked, waiting for the second click
    deleting: false,
    showMoreLooks: false,
    scalePercent: null, // while the slider is being moved
    plugin: null, // the open tool of the "plugin" view
    cats: [], // get_cats: the user's own cats are among them
  };
  const solo = hasFeature('soloGifts', features) ? createSoloRewards() : null;
  let toastTimer = null;
  // Pictures of the cat for the identity button and the profile card.
  const avatars = createAvatars({ invoke, changed: () => render() });
  const paintAvatar = (el) => {
    const url = avatars.pictureOf(state.settings.catBreed);
    el.style.backgroundImage = url ? `url("${url}")` : '';
    el.classList.toggle('drawn', Boolean(url));
    return el;
  };
  let scaleTimer = null;
  let saveChain = Promise.resolve();
  // The members of saves not answered yet: a broadcast from before them does not undo them on screen.
  let unanswered = {};
  let sending = 0;

  // ---- frame --------------------------------------------------------------------------------
  const titleEl = h('h1', { id: 'title' });
  const statusEl = h('p', { id: 'status', className: 'muted' });
  const swatch = h('span', { className: 'swatch', 'aria-hidden': 'true' });
  const identity = h('button', { id: 'identity', type: 'button', title: '我的猫咪 / 工位搭子', onClick: () => go(state.view === 'cats' ? 'friends' : 'cats') }, swatch);
  const dndBtn = h('button', { id: 'dnd', type: 'button', onClick: toggleDnd }, '🌙');
  const gear = h('button', { id: 'gear', type: 'button', title: '常用设置', onClick: () => (state.view === 'settings' ? leaveSettings() : go('settings')) }, '⚙');
  const closeBtn = h('button', { id: 'close', type: 'button', title: '关闭', 'data-i18n-title': 'menu.close_title', onClick: closePanel }, '×');
  const toastEl = h('div', { id: 'toast', role: 'status', hidden: true });
  const tabsEl = h('nav', { id: 'tabs' });
  const nudgeEl = h('div', { id: 'autostart-nudge', role: 'note', hidden: true },
    h('span', {}, '下次开机自动叫醒小猫？'),
    h('button', { id: 'nudge-on', type: 'button', className: 'accent', onClick: () => nudgeTurnOn() }, '开启'),
    h('button', { id: 'nudge-off', type: 'button', onClick: () => { dismissAutostartNudge(); render(); } }, '不再提醒'));
  const bodyEl = h('main', { id: 'body' });
  const trustEl = h('div', { id: 'trust', className: 'muted' }, '本地极轻运行 · 文件 0 字节上传');
  const privacyNote = createPrivacyNote({ invoke, toast: (text, error) => toast(text, error) });
  trustEl.append(privacyNote.el);
  const versionEl = h('span', { id: 'version-label', className: 'muted' });
  // The interface-language line: the panel's name and the click-through hint in the user's language.
  const hintEl = h('p', { id: 'panel-hint', className: 'muted' },
    h('span', { 'data-i18n': 'menu.header' }, '托芙娜控制面板'), ' · ',
    h('span', { id: 'toggle-lock', 'data-i18n': 'menu.toggle_lock', 'data-i18n-title': 'menu.hover_fade_ctrl_title' }));
  const quitBtn = h('button', { id: 'quit', type: 'button', onClick: () => invoke('quit_app').catch((e) => toast(failureText('退出失败', e), true)) }, '退出');
  // The release check and the interface updates: the version card and the footer's pill.
  const updates = hasFeature('updates', features) ? createUpdateStatus({
    invoke, listen, toast: (t, error) => toast(t, error), changed: () => render(),
    enabledPlugins: () => (toolbox ? toolbox.host.enabledIds().filter((id) => !toolbox.host.isFaulted(id)).length : 0),
  }) : null;
  const updatePill = h('button', { id: 'update-pill', type: 'button', hidden: !updates, onClick: () => updates?.press() });
  const handles = RESIZE_DIRECTIONS.map((dir) => h('div', { className: `resize-handle ${dir}`, dataset: { dir } }));

  root.replaceChildren(
    h('header', { id: 'header' }, identity, h('div', { className: 'titles' }, titleEl, statusEl), h('div', { className: 'tools' }, dndBtn, gear, closeBtn)),
    h('div', { id: 'toast-slot' }, toastEl), tabsEl, nudgeEl, bodyEl, trustEl, hintEl,
    h('footer', { id: 'footer' }, versionEl, updatePill, quitBtn),
    ...handles,
  );

  let friendsRef = null; // the friends tab, for the tools (made after them)
  // The toolbox tab: its tools are drawn by their own modules into the panel's body.
  const toolbox = hasFeature('toolbox', features) ? createToolboxTab({
    invoke, inShell: isInShell(), listen, emit, track, toast: (text, error) => toast(text, error), playTone: (name) => playTone(name),
    compressClipboard: hasFeature('clipboardCompress', features) ? () => compressClipboard() : null,
    onPoints: () => nudgeEligible(), progression, settings: () => state.settings, go: (view) => go(view), rerender: () => render(),
    openPlugin: (id) => { state.plugin = id; go('plugin'); }, currentView: () => ({ view: state.view, plugin: state.plugin }),
    // Made below: the tools ask for it only once the panel runs.
    friends: () => friendsRef,
  }) : null;

  // The friends tab: the service's friends, requests, invites and rooms.
  const friendsTab = hasFeature('friends', features) ? createFriendsTab({
    invoke, listen, emit, track, toast: (text, error) => toast(text, error), playTone: (name) => playTone(name), progression, clipboard,
    settings: () => state.settings, catName: () => shownCatName(), breedName: () => breedLabel(state.settings.catBreed), go: (view) => go(view), rerender: () => render(), currentView: () => state.view,
    pluginEnabled: (id) => Boolean(toolbox?.host.enabledIds().includes(id)), contentPack: () => updates?.state.pack ?? null,
    navigate: (tab) => navigate({ tab }),
    // A friend's breed is outside input: only a built-in cat is drawn for it.
    paintPortrait: (el, breed) => {
      const url = BUILTIN_CATS.some((c) => c.id === breed) ? avatars.pictureOf(breed) : null;
      if (url) { el.style.backgroundImage = `url("${url}")`; el.classList.add('drawn'); }
      return el;
    },
  }) : null;

  friendsRef = friendsTab;

  function toast(text, error = false, ms = TOAST_MS) {
    toastEl.textContent = text;
    toastEl.hidden = false;
    toastEl.classList.toggle('error', Boolean(error));
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { toastEl.hidden = true; }, ms);
  }

  // The same job as the hotkey: the pet page reads the clipboard, compresses and says the sizes.
  function compressClipboard() {
    emit(COMPRESS_TRIGGER, { source: 'panel' });
    toast('已交给桌面小猫压图，压好就能直接粘贴');
  }

  // ---- settings -----------------------------------------------------------------------------
  async function readCats() {
    try {
      const list = await invoke('get_cats');
      if (Array.isArray(list)) state.cats = list.filter((c) => c && typeof c === 'object' && typeof c.id === 'string');
    } catch { /* the built-in cats only */ }
  }

  async function readSettings() {
    try {
      const s = await invoke('get_settings');
      if (s && typeof s === 'object') state.settings = { ...state.settings, ...s };
    } catch { /* defaults stay */ }
  }

  // Sends only the members the user changed: what the tray, an agent or an editor changed since
  // the panel last heard stays as the program holds it. A refused write is not dropped silently:
  // the panel reads back what the program holds, shows that, and says the change did not take.
  function save(patch) {
    state.settings = { ...state.settings, ...patch };
    Object.assign(unanswered, patch);
    sending += 1;
    render();
    saveChain = saveChain.then(async () => {
      try {
        const answer = await invoke('update_settings', { patch });
        if (answer && typeof answer === 'object') state.settings = { ...state.settings, ...answer };
      } catch (e) {
        await readSettings();
        toast(failureText('设置未能保存', e), true);
      }
      sending -= 1;
      if (!sending) unanswered = {};
      render();
    });
    return saveChain;
  }

  // The autostart switch changes the registration first; the reply is the stored record, an error
  // leaves the copy as it was (redrawn from it). Resolves with whether it took.
  function setAutostart(autostart = state.settings.autostart !== true) {
    let took = false;
    saveChain = saveChain.then(async () => {
      try {
        const answer = await invoke('set_autostart_mode', { autostart, autostartAdmin: false });
        if (answer && typeof answer === 'object') state.settings = { ...state.settings, ...answer };
        took = true;
      } catch (e) {
        toast(failureText('设置未能保存', e), true);
      }
      render();
    });
    return saveChain.then(() => took);
  }

  // ---- the autostart reminder ---------------------------------------------------------------
  function nudgeEligible() {
    if (hasFeature('autostart', features) && markAutostartNudgeEligible()) render();
  }
  // "开启" dismisses the bar only once autostart is on: a refused registration keeps the offer.
  async function nudgeTurnOn() {
    if (!(await setAutostart(true))) return;
    dismissAutostartNudge();
    toast('已开启开机自动叫醒小猫，随时可在设置里关闭');
    render();
  }
  function renderNudge() {
    nudgeEl.hidden = !(hasFeature('autostart', features) && TAB_VIEWS.includes(state.view)
      && autostartNudgeShown(readAutostartNudge(), state.settings));
  }

  // ---- navigation ---------------------------------------------------------------------------
  // Where "‹ 返回" and a second ⚙ lead: the view the user was on before the settings.
  let beforeSettings = { view: 'cats', plugin: null };
  function go(view) {
    if (view === 'settings' && state.view !== 'settings') beforeSettings = { view: state.view, plugin: state.plugin };
    if (view !== 'settings') {
      state.open = { passport: false, obs: false };
      state.confirmDelete = false;
    }
    if (view !== 'plugin') state.plugin = null;
    state.view = view;
    render();
  }
  function leaveSettings() {
    const back = beforeSettings;
    if (back.view === 'plugin' && back.plugin) state.plugin = back.plugin;
    go(back.view === 'plugin' && !back.plugin ? 'toolbox' : back.view);
  }

  function navigate(request) {
    const pending = readText(PENDING_OPEN_PLUGIN);
    const enabledPlugins = toolbox ? toolbox.host.enabledIds().filter((id) => !toolbox.host.isFaulted(id)) : [];
    const target = resolveNavigation(request ?? {}, { pendingPlugin: pending, enabledPlugins, features });
    if (target.consumedPending) remove(PENDING_OPEN_PLUGIN);
    if (target.view === 'plugin') state.plugin = target.plugin;
    if (target.view === 'room') {
      // The pet page leaves the peer it means ({id, name, breed}) for a friend not in the list yet.
      const stored = readJson(PENDING_ROOM_PEER, null);
      remove(PENDING_ROOM_PEER);
      if (friendsTab?.openRoomById(target.peer, stored && stored.id === target.peer ? stored : null)) return;
      go('friends');
      return;
    }
    go(target.view);
  }

  async function closePanel() {
    try {
      await invoke('close_context_menu');
    } catch {
      // The window must go away even when the program cannot be told.
      await win.hide().catch(() => {});
    }
  }

  function toggleDnd() {
    state.dnd = !state.dnd;
    writeText(SOCIAL_DND, state.dnd ? '1' : '0');
    track('dnd_toggle', { on: state.dnd });
    emit('tovuna-social-dnd-changed', { dnd: state.dnd });
    if (friendsTab?.signedIn()) friendsTab.updateProfile({ dnd: state.dnd }).catch(() => {});
    toast(state.dnd ? '免打扰已开启，已暂停桌面来访弹窗' : '免打扰已关闭，恢复实时串门');
    render();
  }

  // ---- resizing -----------------------------------------------------------------------------
  function wireResize(handle) {
    handle.addEventListener('pointerdown', async (down) => {
      if (down.button !== 0) return;
      down.preventDefault();
      const dir = handle.dataset.dir;
      try {
        await win.startResizeDragging(dir);
        return;
      } catch { /* the page resizes by itself */ }
      manualResize(handle, dir, down);
    });
  }

  function manualResize(handle, dir, down) {
    const origin = down.screenX || down.screenY ? { x: down.screenX, y: down.screenY, screen: true } : { x: down.clientX, y: down.clientY, screen: false };
    const offset = (e) => (origin.screen ? { dx: e.screenX - origin.x, dy: e.screenY - origin.y } : { dx: e.clientX - origin.x, dy: e.clientY - origin.y });
    let latest = null;
    let frame = 0;
    // Steps go one after another: the next starts only when the previous has answered.
    let chain = invoke('begin_menu_manual_resize', { dir }).catch(() => {});
    const step = (d) => { chain = chain.then(() => invoke('step_menu_manual_resize', d).catch(() => {})); };
    const move = (e) => {
      latest = offset(e);
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        if (latest) step(latest);
      });
    };
    const up = (e) => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', up);
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
      step(offset(e));
      chain = chain.then(() => invoke('end_menu_manual_resize').catch(() => {}));
    };
    try { handle.setPointerCapture?.(down.pointerId); } catch { /* moves still reach the window */ }
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', up);
  }

  // ---- views --------------------------------------------------------------------------------
  // A breed's name: the panel's own Chinese one, or the locale's name of it in another language.
  function breedLabel(id) {
    const cat = BUILTIN_CATS.find((c) => c.id === id);
    if (!cat) return '定制小猫';
    return locales.locale.startsWith('zh') ? cat.name : breedName(id, cat.name);
  }
  const unlocked = (rewardId) => Boolean(progression?.isUnlocked?.(rewardId));
  // The user's own cat from the studio (or the one worn now, when it is not a built-in one).
  function customCat() {
    const own = state.cats.filter((c) => c.builtin !== true && !BUILTIN_CATS.some((b) => b.id === c.id));
    return own.find((c) => c.id === STUDIO_SKIN_ID) ?? own.find((c) => c.id === state.settings.catBreed) ?? null;
  }
  // Breeds this build draws in the panel's grid: the 3D-only character waits for a 3D renderer.
  const listed = (id) => listedInDimension(id, hasFeature('renderer3d', features) && state.settings.renderMode === '3d' ? '3d' : '2d');
  const equipped = () => progression?.snapshot?.().equipped ?? { keyboardTheme: 'white', collarTagText: '' };

  function renderHeader() {
    titleEl.textContent = `托芙娜 · ${friendsTab?.profileName() || breedLabel(state.settings.catBreed)}`;
    statusEl.textContent = statusLine({ dnd: state.dnd, petId: friendsTab?.petId() ?? '', friendsTried: friendsTab ? friendsTab.state.tried : true });
    statusEl.title = statusEl.textContent;
    const collar = COLLAR_COLORS.find((c) => c.id === state.settings.collarColor) ?? COLLAR_COLORS[0];
    swatch.style.borderColor = collar.color;
    paintAvatar(swatch);
    dndBtn.title = state.dnd ? '免打扰已开启（点击恢复桌面来访）' : '开启免打扰（暂停桌面来访弹窗）';
    dndBtn.classList.toggle('on', state.dnd);
    gear.classList.toggle('on', state.view === 'settings');
    versionEl.textContent = `托芙娜 v${shownVersion()}`;
    if (updates) {
      const b = updates.button();
      updatePill.textContent = b.footerLabel;
      updatePill.disabled = b.action === 'none';
      updatePill.dataset.action = b.action;
    }
  }

  function shownVersion() { return updates?.version() ?? state.version; }

  function renderTabs() {
    tabsEl.hidden = !TAB_VIEWS.includes(state.view);
    const tabs = [['friends', '工位搭子'], ['cats', '我的猫咪']];
    if (hasFeature('toolbox', features)) tabs.push(['toolbox', '百宝箱']);
    tabsEl.replaceChildren(...tabs.map(([view, label]) => h('button', {
      type: 'button', className: state.view === view ? 'tab on' : 'tab', dataset: { tab: view }, onClick: () => { track('tab_switch', { tab: view }); go(view); },
    }, label)));
  }

  function pill(label, on, onClick, extra = {}) {
    return h('button', { type: 'button', className: on ? 'pill on' : 'pill', 'aria-pressed': on ? 'true' : 'false', onClick, ...extra }, label);
  }
  function toggle(id, label, on, onChange) {
    const input = h('input', { type: 'checkbox', id, role: 'switch' });
    input.checked = on;
    input.addEventListener('change', () => onChange(input.checked));
    return h('label', { className: 'row switch', for: id }, h('span', {}, label), input);
  }

  function friendsView() {
    if (friendsTab) return state.view === 'room' ? friendsTab.roomView() : state.view === 'add' ? friendsTab.addView() : friendsTab.friendsView();
    return h('section', { id: 'friends-card', className: 'card' },
      h('h2', {}, '工位搭子'),
      h('p', { className: 'muted' }, '未登录 · 这个版本还没有搭子服务，小猫先在本机陪你。'));
  }

  // The cat's name as the user knows it: the name it has with the friends, else the custom cat's
  // own name, else the breed's.
  function shownCatName() {
    const customName = readText(CUSTOM_CAT_NAME, '');
    const isCustom = !BUILTIN_CATS.some((c) => c.id === state.settings.catBreed);
    return friendsTab?.profileName() || (isCustom && customName ? customName : breedLabel(state.settings.catBreed));
  }

  // A new name (at most 12 characters) goes to the friends service; a custom cat also keeps it as
  // its own name, so a refused sync loses nothing there. The field may still have the focus (a
  // redraw keeps a focused field's text): it ends showing the name the cat has, not what was typed.
  let renaming = '';
  async function renameCat(raw) {
    const next = cutCodePoints(String(raw ?? '').trim(), 12);
    const isCustom = !BUILTIN_CATS.some((c) => c.id === state.settings.catBreed);
    // The same name again (a second change event of one edit) renames nothing.
    if (next && next !== shownCatName() && next !== renaming) {
      renaming = next;
      if (isCustom) writeText(CUSTOM_CAT_NAME, next);
      track('cat_rename', { len: codePoints(next) });
      if (!friendsTab) toast(`小猫已改名为「${next}」`);
      else {
        try {
          await friendsTab.updateProfile({ name: next });
          toast(`小猫已改名为「${next}」并同步给搭子！`);
        } catch (e) {
          toast(failureText(isCustom ? `已改名为「${next}」，但未能同步给搭子` : '改名失败', e), true);
        }
      }
      renaming = '';
    }
    const field = document.getElementById('cat-name');
    if (field && field.tagName === 'INPUT') field.value = shownCatName();
    render();
  }

  // "ID <id> · 复制" once the friends service gave the cat an id, else "单机模式".
  function petIdLine() {
    const id = friendsTab?.petId() ?? '';
    if (!id) return h('p', { id: 'pet-id', className: 'muted' }, '单机模式');
    return h('p', { id: 'pet-id', className: 'muted' }, `ID ${id} · `,
      h('button', { id: 'copy-pet-id', type: 'button', className: 'link', onClick: () => friendsTab.copyId() }, '复制'));
  }

  function catsView() {
    const s = state.settings;
    const isCustom = !BUILTIN_CATS.some((c) => c.id === s.catBreed);
    const name = shownCatName();
    // Any cat can be renamed while the friends service is in the build (the name is the one
    // friends see); without it only the user's own cat has a name of its own.
    const nameBox = isCustom || friendsTab
      ? h('input', { id: 'cat-name', type: 'text', value: name, 'aria-label': '小猫名字', title: '点击改名（最多 12 个字）' })
      : h('strong', { id: 'cat-name' }, name);
    if (nameBox.tagName === 'INPUT') {
      // Leaving the field commits the name too: a field made again by a redraw while the user
      // typed (another page's write) gives no change event, as it got its text programmatically.
      nameBox.addEventListener('change', () => renameCat(nameBox.value));
      nameBox.addEventListener('blur', () => { if (nameBox.isConnected) renameCat(nameBox.value); });
      nameBox.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); nameBox.blur(); } });
    }
    const collar = COLLAR_COLORS.find((c) => c.id === s.collarColor) ?? COLLAR_COLORS[0];
    const badge = solo ? equippedOf(solo.read()).badge : null;
    const profile = h('section', { id: 'profile', className: 'card' },
      paintAvatar(h('span', { className: 'portrait', style: `border-color:${collar.color}` })),
      h('div', {}, nameBox, petIdLine()),
      badge ? h('span', { id: 'worn-badge', className: 'badge', title: badge.subtitle }, `🏅 ${badge.name}`) : null);

    const custom = customCat();
    const quickList = custom ? [[custom.id, '专属猫'], ...QUICK_BREEDS.slice(0, 4)] : QUICK_BREEDS;
    const quick = h('div', { id: 'quick-breeds', className: 'pills' },
      quickList.map(([id, label]) => pill(label, s.catBreed === id, () => (custom && id === custom.id ? pickCustom(id) : pickBreed(id)),
        { dataset: { breed: id } })));
    const studio = h('button', { id: 'open-studio', type: 'button', onClick: () => { track('studio_open', { source: 'my_cat_tab' }); return invoke('open_cat_studio_window').catch((e) => toast(failureText('打开捏脸工坊失败', e), true)); } }, '打开猫咪捏脸工坊 ›');
    const more = h('button', { id: 'more-looks', type: 'button', onClick: () => { state.showMoreLooks = !state.showMoreLooks; render(); } },
      state.showMoreLooks ? '收起装扮 ▴' : '更多品种与桌搭 ▾');

    const wardrobe = h('button', { id: 'open-wardrobe', type: 'button', onClick: () => invoke('open_wardrobe_window', {})
      .catch((e) => toast(failureText('打开衣橱失败', e), true)) }, '打开换装衣橱 ›');
    const parts = [profile, quick, studio, wardrobe, more];
    if (state.showMoreLooks) parts.push(looksSection());
    parts.push(h('button', { id: 'feed-treat', type: 'button', onClick: feedTreat }, '🐟 投喂金枪鱼猫条'));
    if (progression) {
      const boxes = solo ? solo.read().pendingBoxes.length : 0;
      parts.push(h('button', { id: 'growth-entry', type: 'button', onClick: () => go('rewards') },
        h('span', {}, `成长奖励 ${progression.unlockedCount()} / ${REWARDS.length}`),
        h('span', { className: boxes ? 'badge' : 'muted' }, boxes ? `${boxes} 礼盒待拆` : '查看图鉴 ›')));
    }
    return h('section', { id: 'cats' }, parts);
  }

  function looksSection() {
    const s = state.settings;
    const eq = equipped();
    const breeds = h('div', { id: 'breeds', className: 'grid' }, BUILTIN_CATS.filter((c) => listed(c.id)).map((c) => {
      const reward = REWARD_BREEDS[c.id];
      const locked = reward && !unlocked(reward);
      return pill(`${locked ? '🔒 ' : ''}${c.emoji ? `${c.emoji} ` : ''}${breedLabel(c.id)}`, s.catBreed === c.id, () => pickBreed(c.id), { dataset: { breed: c.id, locked: locked ? '1' : '0' } });
    }));
    const collars = h('div', { id: 'collars', className: 'pills' }, COLLAR_COLORS.map((c) => pill(c.label, s.collarColor === c.id, () => save({ collarColor: c.id }), { dataset: { collar: c.id } })));
    const parts = [h('h3', {}, '品种'), breeds, h('h3', {}, '项圈'), collars];
    if (unlocked('breed_sakura_mochi') && s.collarColor !== 'none') {
      const engrave = h('input', { id: 'engraving', type: 'text', value: eq.collarTagText ?? '', placeholder: '最多 4 个字', 'aria-label': '项圈刻字' });
      engrave.addEventListener('change', () => {
        const text = cutCodePoints(engrave.value.trim(), 4);
        progression?.setEquipped?.({ collarTagText: text });
        toast(text ? `已刻上「${text}」` : '已恢复默认铭牌');
        render();
      });
      parts.push(h('h3', {}, '项圈刻字'), engrave);
    }
    const keycap = solo ? solo.read().equippedKeycap : '';
    const keyboard = s.whiteKeyboard === false ? 'dark' : keycap ? 'keycap' : eq.keyboardTheme === 'matcha' ? 'matcha' : 'white';
    const keyboards = h('div', { id: 'keyboards', className: 'pills' }, [['white', '奶白'], ['matcha', '抹茶拿铁'], ['dark', '暗夜']].map(([id, label]) => {
      const locked = id === 'matcha' && !unlocked('kb_matcha');
      return pill(`${locked ? '🔒 ' : ''}${label}`, keyboard === id, () => pickKeyboard(id, locked), { dataset: { keyboard: id } });
    }));
    parts.push(h('h3', {}, '键盘'), keyboards);
    const hintOf = (id) => (INVITE_REWARDS.has(id) && !hasFeature('friends', features) ? REWARD_HINTS[id] + NO_FRIENDS_NOTE : REWARD_HINTS[id]);
    const wearables = h('div', { id: 'wearables', className: 'pills' }, [['sunglasses', '小墨镜'], ['headphones', '降噪耳机'], ['crown', '金皇冠']].map(([id, label]) => {
      const locked = !unlocked(id);
      const usable = !locked && hasFeature('rewardWearables', features);
      const worn = usable && eq[id] === true;
      // An unlocked reward is worn and taken off here; the desktop cat follows the progression.
      const click = () => {
        if (!usable) { toast(locked ? hintOf(id) : '小猫还不会戴这件，等衣橱更新后就能用'); return; }
        progression.setEquipped({ [id]: !worn });
        toast(worn ? `已摘下「${label}」` : EQUIPPED_TOAST);
      };
      return pill(`${locked ? '🔒 ' : ''}${label}`, worn, click, {
        dataset: { wearable: id }, 'aria-disabled': usable ? 'false' : 'true', title: locked ? hintOf(id) : usable ? (worn ? '点击摘下' : '去使用') : '去使用（衣橱更新后可用）',
      });
    }));
    parts.push(h('h3', {}, '配件'), wearables);
    const agility = readJson(AGILITY, null);
    const current = bodyTypeOf(agility);
    const bodies = h('div', { id: 'body-types', className: 'pills' }, BODY_TYPES.map((b) => pill(b.label, current === b.id, () => {
      writeJson(AGILITY, b.agility);
      emit('tovuna-agility-changed', b.agility);
      render();
    }, { dataset: { body: b.id } })));
    parts.push(h('h3', {}, '体型'), bodies);
    return h('section', { id: 'looks', className: 'card' }, parts);
  }

  function pickBreed(id) {
    const reward = REWARD_BREEDS[id];
    if (reward && !unlocked(reward)) {
      toast('尚未解锁，请到「成长奖励」查看条件');
      return;
    }
    playTone('bell');
    save({ catBreed: id });
    if (friendsTab?.signedIn()) friendsTab.updateProfile({ breed: id }).catch(() => {});
  }

  // The user's own cat goes on through the wardrobe, which answers [settings, wardrobe]; where it
  // cannot, the breed alone is written.
  async function pickCustom(id) {
    playTone('bell');
    try {
      const answer = await invoke('apply_wardrobe_skin', { id });
      const record = Array.isArray(answer) ? answer[0] : null;
      if (record && typeof record === 'object') state.settings = { ...state.settings, ...record };
      render();
    } catch {
      save({ catBreed: id });
    }
  }

  function pickKeyboard(id, locked) {
    if (locked) {
      toast(REWARD_HINTS.kb_matcha);
      return;
    }
    if (id === 'matcha') progression?.setEquipped?.({ keyboardTheme: 'matcha' });
    else if (progression && equipped().keyboardTheme === 'matcha') progression.setEquipped?.({ keyboardTheme: 'white' });
    // A gift-box keycap set comes off: the one picked here is the one the cat types on.
    if (solo?.read().equippedKeycap) {
      solo.takeOff('keycap');
      emit(SOLO_CHANGED_EVENT, { record: solo.read() });
    }
    save({ whiteKeyboard: id !== 'dark', keyboardLayout: '65' });
  }

  // The bag is the pet page's (web storage): an empty one, or a character, is said here and the
  // pet is not asked.
  async function feedTreat() {
    if (isCharacter(state.settings.catBreed)) { toast(TREAT_CATS_ONLY, true); return; }
    if (!canFeed(readJson(FISHING, null), 'tuna')) { toast(TREAT_EMPTY, true); return; }
    playTone('bell');
    try {
      await invoke('start_treat_feed_from_menu', { flavor: 'tuna' });
      toast('已投喂金枪鱼猫条，快看桌面小猫抱着吃！');
      nudgeEligible();
    } catch (e) {
      toast(failureText('投喂失败', e), true);
    }
  }

  function settingsView() {
    const s = state.settings;
    const percent = state.scalePercent ?? scaleToPercent(s.scale);
    const scaleLabel = h('span', { id: 'scale-label' }, `桌宠缩放 (${percent}%)`);
    const slider = h('input', { id: 'scale', type: 'range', min: String(SCALE_SLIDER.min), max: String(SCALE_SLIDER.max), step: '1', value: String(percent) });
    slider.addEventListener('input', () => {
      state.scalePercent = Number(slider.value);
      scaleLabel.textContent = `桌宠缩放 (${state.scalePercent}%)`;
      clearTimeout(scaleTimer);
      scaleTimer = setTimeout(() => sendScale(), SCALE_SEND_DELAY_MS);
    });
    slider.addEventListener('change', () => {
      state.scalePercent = Number(slider.value);
      clearTimeout(scaleTimer);
      sendScale();
    });
    const reset = h('button', { id: 'scale-reset', type: 'button', title: `恢复默认缩放 ${scaleToPercent(DEFAULT_SETTINGS.scale)}%`, onClick: () => { clearTimeout(scaleTimer); state.scalePercent = null; save({ scale: DEFAULT_SETTINGS.scale }); } }, '重置');

    const rows = [
      h('h2', {}, '常用设置'),
      h('div', { className: 'row' }, h('span', {}, '主题配色')),
      h('div', { id: 'themes', className: 'pills' }, THEMES.map((t) => pill(t.label, readThemePref() === t.id, () => { chooseTheme(t.id); render(); }, { dataset: { theme: t.id } }))),
      toggle('sound', '敲键与提示音效', soundOn(s), (on) => { save(withSound(on)); toast(on ? '音效已开启' : '已切换为静音'); }),
      toggle('on-top', '桌宠总是在最前', s.alwaysOnTop !== false, (on) => save({ alwaysOnTop: on })),
    ];
    if (hasFeature('autostart', features)) rows.push(toggle('autostart', '开机静默自启', s.autostart === true, () => setAutostart()));
    rows.push(toggle('meeting-hide', '全屏演示 / 共享屏幕时自动躲到桌底', s.autoHideOnMeeting !== false, (on) => {
      save({ autoHideOnMeeting: on });
      toast(on ? '已开启全屏演示 / 投屏自动躲到桌底' : '已关闭全屏演示自动躲猫');
    }));
    rows.push(h('div', { className: 'row' }, h('span', {}, '一键老板键（隐身/唤回）'),
      h('span', { id: 'boss-badge', className: 'badge' }, hotkeyBadge(s.bossHotkey, 'Ctrl+Shift+H', platform)),
      h('button', { id: 'boss-try', type: 'button', onClick: () => invoke('toggle_pause_guard_from_menu').then(() => toast('已切换老板键隐身态，再按快捷键或托盘即可唤回'), (e) => toast(failureText('试躲失败', e), true)) }, '试躲')));
    if (hasFeature('clipboardCompress', features)) {
      rows.push(h('div', { className: 'row' }, h('span', {}, '剪贴板一键压图'),
        h('span', { id: 'compress-badge', className: 'badge' }, hotkeyBadge(s.clipboardCompressHotkey, 'Ctrl+Shift+M', platform)),
        h('button', { id: 'compress-now', type: 'button', onClick: () => compressClipboard() }, '立即压')));
    }
    rows.push(h('div', { className: 'row' }, scaleLabel, reset), slider);
    rows.push(toggle('analytics', '使用统计', isTelemetryEnabled(), (on) => {
      setTelemetryEnabled(on);
      toast(on ? '已开启使用统计' : '已关闭使用统计，未发送的记录已清除');
    }));
    rows.push(versionCard(), passportSection(), overlaySection());
    if (friendsTab) rows.push(accountCard());
    return h('section', { id: 'settings' }, h('button', { id: 'back', type: 'button', onClick: leaveSettings }, '‹ 返回'), rows);
  }

  // The friends account: deleting it takes a second click on the confirmation.
  function accountCard() {
    const id = friendsTab.petId();
    const signed = friendsTab.signedIn();
    const parts = [h('div', { className: 'row' }, h('strong', {}, '工位搭子账号'),
      h('span', { id: 'account-state', className: 'badge muted' }, signed ? (id ? `ID ${id}` : '已连接') : '未连接'))];
    if (!signed) {
      parts.push(h('p', { className: 'muted' }, '没有搭子账号：打开「工位搭子」即可一键开通，无需密码。'));
    } else if (!state.confirmDelete) {
      parts.push(h('button', { id: 'account-delete', type: 'button', onClick: () => { state.confirmDelete = true; render(); } }, '注销搭子账号'));
    } else {
      parts.push(h('p', { id: 'account-delete-warning', className: 'error' }, '注销后，服务端的小猫身份、搭子关系和聊天记录都会删除，本机的搭子凭证与缓存也会清除；成长奖励和互动值留在本机。确定注销吗？'),
        h('div', { className: 'row' },
          h('button', { id: 'account-delete-confirm', type: 'button', className: 'danger', disabled: state.deleting, onClick: () => deleteAccount() }, state.deleting ? '正在注销…' : '确认注销'),
          h('button', { id: 'account-delete-cancel', type: 'button', disabled: state.deleting, onClick: () => { state.confirmDelete = false; render(); } }, '取消')));
    }
    return h('section', { id: 'account-card', className: 'card' }, parts);
  }

  async function deleteAccount() {
    if (state.deleting) return;
    state.deleting = true;
    render();
    try {
      await friendsTab.deleteAccount();
      state.confirmDelete = false;
      toast('搭子账号已注销，本机凭证与缓存已清除');
    } catch (e) {
      toast(failureText('注销失败', e), true);
    }
    state.deleting = false;
    render();
  }

  function sendScale() {
    if (state.scalePercent === null) return;
    const scale = percentToScale(state.scalePercent);
    state.scalePercent = null;
    save({ scale });
  }

  function versionCard() {
    const title = h('strong', {}, `托芙娜 v${shownVersion()}`);
    if (!updates) {
      return h('section', { id: 'version-card', className: 'card' },
        h('div', { className: 'row' }, title, h('span', { className: 'badge muted' }, '官方正式版')),
        h('p', { id: 'update-note', className: 'muted' }, '这个版本不检查更新'));
    }
    const badge = updates.badge();
    const b = updates.button();
    return h('section', { id: 'version-card', className: 'card' },
      h('div', { className: 'row' }, title, h('span', { id: 'update-badge', className: `badge ${badge.tone}` }, badge.text)),
      h('details', { id: 'version-details' }, h('summary', {}, '关于与版本说明'), h('p', { className: 'muted' }, updates.details())),
      h('p', { id: 'update-note', className: updates.state.feedback.tone === 'error' ? 'error' : 'muted' }, b.note),
      h('button', {
        id: 'update-button', type: 'button', className: b.action === 'open' || b.action === 'apply' ? 'accent' : '',
        disabled: b.action === 'none', dataset: { action: b.action }, onClick: () => updates.press(),
      }, b.settingsLabel));
  }

  function section(key, title, hint, badge, content) {
    const open = state.open[key];
    return h('section', { id: `section-${key}`, className: 'card' },
      h('button', { type: 'button', className: 'section-head', 'aria-expanded': open ? 'true' : 'false', onClick: () => { state.open[key] = !open; render(); if (!open) bringIntoView(key); } },
        h('strong', {}, title), h('span', { className: 'badge' }, badge)),
      h('p', { className: 'muted' }, hint),
      open ? content() : null);
  }

  // A section opened at the bottom of the page scrolls up just enough to show what opened (as much
  // of it as fits under its head): opened below the fold, a click on its head seemed to do nothing.
  function bringIntoView(key) {
    const sec = bodyEl.querySelector(`#section-${key}`);
    if (!sec) return;
    const box = bodyEl.getBoundingClientRect();
    const r = sec.getBoundingClientRect();
    if (r.bottom > box.bottom) bodyEl.scrollTop += Math.min(r.bottom - box.bottom, r.top - box.top);
  }

  function passportSection() {
    return section('passport', '小猫护照备份码', '换电脑 10 秒无缝漫游，免注册同步', '换机漫游', () => {
      const box = h('textarea', { id: 'pass-code', rows: '3', 'aria-label': '护照备份码', placeholder: '粘贴 TOVUNA-PASS-... 口令恢复' });
      const exportBtn = h('button', { id: 'pass-export', type: 'button', onClick: async () => {
        if (!progression) return;
        const code = progression.exportPassCode({
          breed: state.settings.catBreed, collarColor: state.settings.collarColor, bodyProfile: bodyTypeOf(readJson(AGILITY, null)),
        });
        box.value = code;
        try {
          await copyText(clipboard, code);
          toast('小猫护照口令已复制，去新电脑粘贴即可 10 秒恢复！');
        } catch {
          toast('复制失败，请检查剪贴板权限', true);
        }
      } }, '导出');
      const importBtn = h('button', { id: 'pass-import', type: 'button', onClick: () => {
        if (!progression) return;
        const r = progression.importPassCode(box.value);
        if (!r.ok) {
          toast(r.error, true);
          return;
        }
        // The code comes from outside: only a breed this build draws (a reward breed only once
        // unlocked) and a known collar colour are taken over.
        const extra = r.extra && typeof r.extra === 'object' ? r.extra : {};
        const patch = {};
        const breed = BUILTIN_CATS.find((c) => c.id === extra.breed);
        if (breed && (!REWARD_BREEDS[breed.id] || unlocked(REWARD_BREEDS[breed.id]))) patch.catBreed = breed.id;
        if (COLLAR_COLORS.some((c) => c.id === extra.collarColor)) patch.collarColor = extra.collarColor;
        if (Object.keys(patch).length) save(patch);
        else render();
        toast(`小猫护照恢复成功！互动值 ${r.record.score} · 已解锁 ${progression.unlockedCount()}/${REWARDS.length}`);
      } }, '恢复');
      return h('div', {}, box, h('div', { className: 'row' }, exportBtn, importBtn));
    });
  }

  function overlaySection() {
    const o = state.overlay;
    const shape = o.aspect === '9x16' ? '竖屏 9:16' : '横屏 16:9';
    const hint = o.enabled ? `透明底同步中 · ${shape}` : '主播按需启用，平时关闭不占资源';
    return section('obs', '直播挂件（OBS 透明源）', hint, o.enabled ? '已开启' : '按需启用', () => h('div', {},
      h('div', { id: 'aspects', className: 'pills' }, pill('横屏 16:9', o.aspect === '16x9', () => { o.aspect = '16x9'; render(); }, { dataset: { aspect: '16x9' } }),
        pill('竖屏 9:16', o.aspect === '9x16', () => { o.aspect = '9x16'; render(); }, { dataset: { aspect: '9x16' } })),
      toggle('watermark', '显示水印', o.watermark, (on) => { o.watermark = on; }),
      h('p', { id: 'overlay-url', className: 'muted mono' }, o.url ?? ''),
      h('button', { id: 'overlay-copy', type: 'button', className: 'accent', onClick: copyOverlay }, '复制 OBS 透明源链接')));
  }

  async function copyOverlay() {
    const o = state.overlay;
    try {
      const answer = await invoke('get_obs_source_url', { aspect: o.aspect, watermark: o.watermark, autoEnable: true });
      if (!answer || typeof answer.url !== 'string') throw new Error('no address');
      await copyText(clipboard, answer.url);
      o.url = answer.url;
      o.enabled = answer.enabled === true;
      toast(`已复制 ${o.aspect === '9x16' ? '竖屏 9:16' : '横屏 16:9'} OBS 透明源链接！`);
    } catch {
      toast('已备好 OBS 透明源参数，请在桌面端内复制使用', true);
    }
    render();
  }

  // The rewards view draws itself and follows the progression; one lives at a time.
  let rewardsView = null;
  function rewardsBody() {
    const box = h('section', { id: 'rewards' });
    rewardsView = renderRewardsView(box, {
      progression,
      settings: () => state.settings,
      features,
      toast: (text) => toast(text, /失败/.test(text)),
      invoke,
      // The invite view belongs to the friends service; without it a locked reward leads to the friends tab.
      navigate: (view) => go(view === 'cats' ? 'cats' : view === 'add' && friendsTab ? 'add' : 'friends'),
      solo,
      // The pet page reads the record from storage; the event makes it look again at once.
      onSoloChanged: () => emit(SOLO_CHANGED_EVENT, { record: solo.read() }),
      onSettingsSaved: (record) => {
        if (record && typeof record === 'object') state.settings = { ...state.settings, ...record };
        render();
      },
    });
    return box;
  }

  function render() {
    setTonesMuted(tonesMuteFor(state.settings));
    rewardsView?.destroy();
    rewardsView = null;
    renderHeader();
    renderTabs();
    renderNudge();
    // The settings view keeps its scroll position across re-renders.
    const scroll = bodyEl.scrollTop;
    const view = state.view === 'settings' ? settingsView() : state.view === 'cats' ? catsView()
      : state.view === 'rewards' && progression ? rewardsBody()
        : state.view === 'toolbox' && toolbox ? toolbox.listView()
          : state.view === 'plugin' && toolbox && state.plugin ? toolbox.pluginView(state.plugin) : friendsView();
    // A field being typed in keeps its text, caret and focus across a redraw (another page's
    // progression write, a summary) instead of being made again empty under the user's fingers.
    const typing = document.activeElement;
    const kept = typing && typing.id && bodyEl.contains(typing) && (typing.tagName === 'INPUT' || typing.tagName === 'TEXTAREA') && typing.type !== 'checkbox' && typing.type !== 'range'
      ? { id: typing.id, value: typing.value, start: typing.selectionStart, end: typing.selectionEnd } : null;
    bodyEl.replaceChildren(view);
    const again = kept ? bodyEl.querySelector(`#${CSS.escape(kept.id)}`) : null;
    if (again && (again.tagName === 'INPUT' || again.tagName === 'TEXTAREA')) {
      again.value = kept.value;
      again.focus();
      try { again.setSelectionRange(kept.start, kept.end); } catch { /* a field without a caret */ }
    }
    if (state.view === 'settings') bodyEl.scrollTop = scroll;
    const tip = state.memoryMb > 0 ? `当前本机常驻 ${state.memoryMb.toFixed(1)} MB · 办公文件 0 字节上传` : '';
    if (tip) trustEl.title = tip;
    else trustEl.removeAttribute('title');
    root.dataset.view = state.view;
    root.dataset.platform = platform;
  }

  async function start() {
    handles.forEach(wireResize);
    render();
    const [version] = await Promise.all([
      invoke('get_app_version').catch(() => null),
      readSettings(),
      readCats(),
      toolbox?.start().catch((e) => console.warn('[Pimbrel] toolbox:', e)),
      updates?.start().catch((e) => console.warn('[Pimbrel] updates:', e)),
    ]);
    if (typeof version === 'string' && version.trim()) state.version = version.trim().replace(/^v/, '');
    const pending = readText(PENDING_OPEN_PLUGIN);
    if (pending) navigate({});
    render();
    privacyNote.refresh();
    // Signing in and the first home run on their own; an invite on the clipboard is looked for
    // once they are done (it is only offered: nothing is redeemed before the user's click).
    friendsTab?.start().catch((e) => console.warn('[Pimbrel] friends:', e))
      .then(() => invoke('social_check_clipboard_invite').catch(() => null));
    invoke('get_runtime_trust_metrics').then((m) => {
      const mb = Number(m?.memoryMb);
      if (Number.isFinite(mb) && mb > 0) {
        state.memoryMb = mb;
        render();
      }
    }, () => {});
    await listen('tovuna-companion-navigate', (m) => navigate(m?.payload ?? {}));
    // The pet page marks the reminder eligible in the storage both pages share.
    window.addEventListener('storage', (e) => { if (e.key === AUTOSTART_NUDGE || e.key === null) renderNudge(); });
    await listen('tovuna-custom-cat-saved', async (m) => {
      avatars.forget(typeof m?.payload?.id === 'string' ? m.payload.id : 'tovuna-custom-cat-2d');
      await Promise.all([readSettings(), readCats()]);
      render();
    });
    // Every change of the settings, whoever made it (the tray, an agent, an editor, another page),
    // shows here while the panel is open; a size being dragged keeps its slider.
    await listen('zuno-settings', ({ payload } = {}) => {
      if (!payload || typeof payload !== 'object') return;
      state.settings = { ...state.settings, ...payload, ...unanswered };
      if (state.scalePercent === null) render();
      else renderHeader();
    });
    await listen('zuno-cats', (m) => { if (Array.isArray(m?.payload)) { state.cats = m.payload.filter((c) => c && typeof c.id === 'string'); render(); } });
    await listen('tovuna-solo-gift-updated', () => render());
    await listen('tovuna-progression-updated', () => render());
    // Every file a tool saves says where it went.
    await followSavedFiles(listen, (text, error) => toast(text, error, SAVED_TOAST_MS));
    progression?.onChange?.(() => render());
    // The language changed (the tray, the file): the names that have a locale text follow it.
    locales.onChanged(() => render());
    root.dataset.ready = '1';
  }

  return { start, state, render, toast, navigate, codePoints, toolbox };
}

export { isInShell };
