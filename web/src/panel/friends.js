// The friends tab of the companion panel: signing in on first use, the friends list (or the
// guide cat), friend requests, a received invite, a room per friend and the add view. All friends
// data comes through the native friends commands; what a friend wrote goes on screen as text.
import { failureText } from '../runtime/core.js';
import { readJson, remove, writeJson } from '../runtime/storage.js';
import { DISMISSED_BANNERS, SOCIAL_HOME_CACHE } from '../runtime/storageKeys.js';
import { h } from '../runtime/dom.js';
import { copyText } from '../runtime/clipboard.js';
import { PROGRESSION_UPDATED } from '../runtime/progression.js';
import {
  COACH, COACH_GREETING, COACH_REPLY_MS, HOME_REFRESH_GAP_MS, PET_NAME_MAX, addTarget, chipLabel, cleanMood, clientId,
  decorateInviteLink, friendsOf, inviteLinkOf, isObject, messageLine, messagesOf, quickMessages, requestsOf, roomChips,
} from './friendsModel.js';

const CO_TYPING_S = 60;
const CO_TYPING_STEP_MS = 650;
// The virtual key a co-typing beat plays on the pet: the space bar.
const CO_TYPING_VK = 32;

const homeUsable = (home) => isObject(home) && isObject(home.profile) && Array.isArray(home.contacts);
// The content pack's banners the user closed (the newest kept when there are many).
const DISMISSED_BANNERS_MAX = 50;
const DEFAULT_PET_NAME = '托芙娜';
const textOf = (v) => (typeof v === 'string' ? v : '');

export function createFriendsTab({
  invoke, listen, emit, track, toast, playTone, progression = null, clipboard = globalThis.navigator?.clipboard,
  settings = () => ({}), catName = () => '', breedName = () => '', go = () => {}, rerender = () => {}, currentView = () => '',
  pluginEnabled = () => false, contentPack = () => null, navigate = () => {}, now = () => Date.now(), later = (fn, ms) => setTimeout(fn, ms),
  every = (fn, ms) => setInterval(fn, ms), stopEvery = (id) => clearInterval(id),
  poster = () => import('../poster/posterGenerator.js'), paintPortrait = (el) => el,
} = {}) {
  const state = {
    summary: null,
    home: null,
    tried: false,
    refreshing: false,
    lastRefreshAt: -Infinity,
    previewed: new Map(), // invite code -> inviter name ("" while asked)
    peer: null, // the open room: {id, name, breed}
    messages: [],
    coachMessages: [{ mine: false, kind: 'text', body: COACH_GREETING }],
    editingAlias: null, // peer id whose alias is being edited
    coTyping: null, // {peerId, left, combo, timer}
    lastLink: '',
    deleted: false, // the account was deleted in this session: the list offers a new one
    epoch: 0, // moves on at each deletion: a home asked for before it is not taken
  };
  const cached = readJson(SOCIAL_HOME_CACHE, null);
  if (isObject(cached) && homeUsable(cached.home)) state.home = cached.home;

  // The cat's name on the service, when the user gave it one (the service's default is no name).
  const profileName = () => {
    const name = [textOf(state.home?.profile?.name), textOf(state.summary?.petName)].map((n) => n.trim()).find((n) => n && n !== DEFAULT_PET_NAME);
    return name ?? '';
  };
  const petId = () => (typeof state.summary?.petId === 'string' && state.summary.petId) || (typeof state.home?.profile?.id === 'string' ? state.home.profile.id : '');
  const signedIn = () => state.summary?.signedIn === true;
  const friends = () => friendsOf(state.home);
  const unlocked = (id) => Boolean(progression?.isUnlocked?.(id));
  const aliasOf = (peer) => (progression ? progression.alias(peer.id, peer.name) : String(peer.name ?? '').trim() || '工位搭子');
  const announce = () => emit(PROGRESSION_UPDATED, { at: now() });

  function unlockToasts(rewards, words) {
    if (!Array.isArray(rewards) || !rewards.length) return false;
    playTone('unlock');
    toast(`${words}${rewards[0].title}！`);
    return true;
  }

  // ---- start-up and refresh -------------------------------------------------------------------
  async function start() {
    const [status, home] = await Promise.all([
      invoke('social_status').catch(() => null),
      state.home ? Promise.resolve(null) : invoke('social_cached_home').catch(() => null),
    ]);
    if (isObject(status)) state.summary = status;
    if (!state.home && homeUsable(home)) setHome(home);
    try {
      if (!signedIn()) {
        await invoke('social_connect', { initialName: null });
        const again = await invoke('social_status').catch(() => null);
        if (isObject(again)) state.summary = again;
      }
      await refresh(true);
    } catch {
      // Signing in failed: the list stays as it was, and the tab stops waiting.
    }
    state.tried = true;
    rerender();
    await listen('tovuna-social-summary', ({ payload } = {}) => onSummary(payload));
    // Opening the panel brings the list up to date (at most every 4.5 s).
    await listen('zuno-menu-opened', () => refresh(false));
    await listen('tovuna-invite-received', async () => {
      go('friends');
      const s = await invoke('social_status').catch(() => null);
      if (isObject(s)) state.summary = s;
      rerender();
    });
  }

  function setHome(home) {
    state.home = home;
    writeJson(SOCIAL_HOME_CACHE, { cachedAt: now(), home });
  }

  async function refresh(force = false) {
    if (state.refreshing) return;
    if (!force && now() - state.lastRefreshAt < HOME_REFRESH_GAP_MS) return;
    state.refreshing = true;
    state.lastRefreshAt = now();
    const epoch = state.epoch;
    try {
      const home = await invoke('social_rpc', { operation: 'home', payload: {} });
      if (epoch === state.epoch && isObject(home) && isObject(home.profile)) {
        setHome(home);
        const seen = progression?.friendsSeen?.(friends().length);
        if (seen) announce();
        unlockToasts(seen?.unlocked, '好友达标解锁：');
      }
    } catch {
      // The last home stays on screen.
    } finally {
      state.refreshing = false;
      state.tried = true;
    }
    rerender();
  }

  function onSummary(next) {
    if (!isObject(next)) return;
    const before = state.summary ?? {};
    state.summary = next;
    const changed = ['signedIn', 'friendCount', 'unreadCount', 'incomingRequests', 'dnd', 'pendingInvite', 'petId']
      .some((k) => before[k] !== next[k]);
    if (changed && !state.coTyping) rerender();
  }

  // ---- the friends view -----------------------------------------------------------------------
  function inviteCard() {
    const code = typeof state.summary?.pendingInvite === 'string' ? state.summary.pendingInvite : '';
    if (!code) return null;
    if (!state.previewed.has(code)) {
      state.previewed.set(code, '');
      invoke('social_rpc', { operation: 'preview', payload: { token: code } }).then((p) => {
        const inviterId = isObject(p) ? p.inviterId ?? p.petId : null;
        if (inviterId && inviterId === petId()) {
          invoke('social_dismiss_invite').catch(() => {});
          state.previewed.set(code, null);
        } else {
          const name = isObject(p) && typeof (p.inviterName ?? p.name) === 'string' ? String(p.inviterName ?? p.name).trim() : '';
          state.previewed.set(code, name || '工位搭子');
        }
        rerender();
      }, () => { state.previewed.set(code, '工位搭子'); rerender(); });
    }
    const inviter = state.previewed.get(code);
    if (inviter === null) return null;
    return h('section', { id: 'invite-card', className: 'card accent' },
      h('strong', {}, '收到工位搭子邀请明信片！'),
      h('p', { id: 'invite-from', className: 'muted' }, `「${inviter || '工位搭子'}」喊你串门 · 牵手立解降噪耳机`),
      h('div', { className: 'row' },
        h('button', { id: 'invite-accept', type: 'button', className: 'accent', onClick: () => acceptInvite(code) }, '一键牵手领耳机'),
        h('button', { id: 'invite-dismiss', type: 'button', onClick: () => dismissInvite() }, '忽略')));
  }

  async function acceptInvite(code) {
    try {
      await invoke('social_rpc', { operation: 'redeem', payload: { token: code } });
      track('friend_accept', { via: 'invite_card' });
      playTone('unlock');
      toast('牵手成功！已互加搭子并解锁「工位降噪头戴耳机」');
      if (state.summary) state.summary = { ...state.summary, pendingInvite: null };
      await refresh(true);
    } catch (e) {
      toast(String(e?.message ?? e ?? '').trim() || '接受邀请失败', true);
    }
  }

  async function dismissInvite() {
    await invoke('social_dismiss_invite').catch(() => {});
    if (state.summary) state.summary = { ...state.summary, pendingInvite: null };
    rerender();
  }

  // The content pack's banner, until the user closes that banner. Its action is a place in the
  // panel (a tab, a tool), never an address.
  function bannerCard() {
    const b = contentPack()?.banner;
    if (!isObject(b) || !textOf(b.id) || !textOf(b.title)) return null;
    const dismissed = readJson(DISMISSED_BANNERS, []);
    if (Array.isArray(dismissed) && dismissed.includes(b.id)) return null;
    const cta = textOf(b.ctaLabel).trim();
    return h('section', { id: 'pack-banner', className: 'card accent', dataset: { banner: b.id } },
      h('div', { className: 'row' },
        textOf(b.badge) ? h('span', { className: 'badge' }, b.badge) : null,
        h('strong', { id: 'pack-banner-title' }, b.title),
        h('button', { id: 'pack-banner-dismiss', type: 'button', title: '不再显示', onClick: () => dismissBanner(b.id) }, '×')),
      textOf(b.body) ? h('p', { id: 'pack-banner-body', className: 'muted' }, b.body) : null,
      cta ? h('button', { id: 'pack-banner-cta', type: 'button', className: 'accent', onClick: () => navigate(textOf(b.ctaAction).trim()) }, cta) : null);
  }

  function dismissBanner(id) {
    const list = readJson(DISMISSED_BANNERS, []);
    const kept = (Array.isArray(list) ? list.filter((x) => typeof x === 'string' && x !== id) : []).concat(id);
    writeJson(DISMISSED_BANNERS, kept.slice(-DISMISSED_BANNERS_MAX));
    rerender();
  }

  function requestsCard() {
    const rows = requestsOf(state.home);
    if (!rows.length) return null;
    return h('section', { id: 'requests', className: 'card' }, h('strong', {}, '好友申请'), rows.map((r) => h('div', { className: 'row request', dataset: { peer: r.id } },
      h('span', {}, String(r.name ?? '').trim() || r.id),
      h('span', {},
        h('button', { type: 'button', className: 'accent request-accept', onClick: () => answerRequest(r.id, true) }, '同意'),
        h('button', { type: 'button', className: 'request-reject', onClick: () => answerRequest(r.id, false) }, '拒绝')))));
  }

  async function answerRequest(id, accept) {
    try {
      await invoke('social_rpc', { operation: accept ? 'accept' : 'reject', payload: { petId: id } });
      if (accept) {
        track('friend_accept', { via: 'request' });
        toast('已同意好友申请！双方立刻解锁「工位降噪头戴耳机」');
      }
    } catch (e) {
      toast(String(e?.message ?? e), true);
      return;
    }
    await refresh(true);
  }

  function friendRow(peer, { coach = false } = {}) {
    const missed = coach ? [] : progression?.missedVisitsFrom?.(peer.id) ?? [];
    const alias = coach ? COACH.name : aliasOf(peer);
    const original = String(peer.name ?? '').trim();
    let line;
    if (coach) line = COACH.mood;
    else if (missed.length) line = '刚刚来串过门（点进聊天框重演）';
    else line = `${alias !== original && original ? `原昵称「${original}」· ` : ''}${cleanMood(peer.mood)}`;
    const count = (Number(peer.unread) || 0) + missed.length;
    const dot = h('span', { className: peer.dnd === true ? 'dot dnd' : 'dot' });
    const nameEl = state.editingAlias === peer.id && !coach ? aliasEditor(peer, alias) : h('strong', { className: 'friend-name' }, alias);
    return h('div', { className: 'friend', dataset: { peer: peer.id }, onClick: (e) => { if (!e.target.closest('input, .alias-edit')) openRoom(coach ? COACH : peer); } },
      paintPortrait(h('span', { className: 'portrait small', dataset: { breed: coach ? COACH.breed : String(peer.breed ?? '') } }, dot), coach ? COACH.breed : String(peer.breed ?? '')),
      h('div', { className: 'friend-text' }, nameEl, h('p', { className: 'muted friend-line' }, line)),
      count ? h('span', { className: 'badge accent unread' }, String(count)) : null,
      coach ? null : h('button', { type: 'button', className: 'alias-edit', title: '改备注', onClick: () => { state.editingAlias = peer.id; rerender(); } }, '✎'));
  }

  function aliasEditor(peer, alias) {
    const input = h('input', { type: 'text', className: 'alias-input', value: alias, 'aria-label': '搭子备注', maxLength: 28 });
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') { state.editingAlias = null; rerender(); }
      if (e.key !== 'Enter') return;
      progression?.setAlias?.(peer.id, input.value);
      announce();
      state.editingAlias = null;
      toast(currentView() === 'room' ? '已保存搭子备注' : '已保存搭子备注（悬停胶囊与桌面名牌已同步）');
      rerender();
    });
    later(() => input.focus(), 0);
    return input;
  }

  function friendsView() {
    const list = friends();
    const coachShown = !list.length && !progression?.snapshot?.().coachHidden;
    const parts = [inviteCard(), bannerCard(), requestsCard()];
    if (!state.tried && !list.length) parts.push(h('section', { id: 'friends-skeleton', className: 'card skeleton' }, h('p', { className: 'muted' }, '正在同步工位搭子…')));
    const rows = list.map((p) => friendRow(p));
    if (coachShown) rows.unshift(friendRow(COACH, { coach: true }));
    parts.push(h('section', { id: 'friends-card', className: 'card' },
      h('div', { className: 'row' }, h('h2', {}, '工位搭子'),
        h('button', { id: 'open-add', type: 'button', className: 'accent', onClick: () => go('add') }, '+ 加搭子')),
      state.tried && !signedIn() ? h('div', { className: 'row' },
        h('p', { id: 'friends-offline', className: 'muted' }, state.deleted ? '搭子账号已注销，小猫先在本机陪你。' : '暂时连不上搭子服务，小猫先在本机陪你。'),
        h('button', { id: 'friends-connect', type: 'button', className: 'accent', onClick: () => connect() }, state.deleted ? '重新开通搭子' : '重新连接')) : null,
      rows.length ? h('div', { id: 'friends-list' }, rows) : h('p', { className: 'muted' }, '还没有搭子，去「加搭子」邀请一位吧。')));
    return h('section', { id: 'friends' }, parts);
  }

  // ---- the room ----------------------------------------------------------------------------
  async function openRoom(peer) {
    state.peer = { id: peer.id, name: String(peer.name ?? '').trim(), breed: String(peer.breed ?? 'calico') };
    state.messages = [];
    go('room');
    if (peer.id === COACH.id) return;
    await readHistory(true);
  }

  async function readHistory(markRead = false) {
    const peer = state.peer;
    if (!peer || peer.id === COACH.id) return;
    try {
      const reply = await invoke('social_rpc', { operation: 'history', payload: { petId: peer.id } });
      if (state.peer?.id !== peer.id) return;
      state.messages = messagesOf(reply);
      const last = state.messages.at(-1);
      if (markRead && last && (typeof last.id === 'string' || typeof last.id === 'number')) {
        invoke('social_rpc', { operation: 'read', payload: { petId: peer.id, through: last.id } }).catch(() => {});
      }
    } catch (e) {
      toast(failureText('读取聊天失败', e), true);
    }
    if (currentView() === 'room') rerender();
  }

  function roomView() {
    const peer = state.peer;
    if (!peer) return friendsView();
    const coach = peer.id === COACH.id;
    const name = coach ? COACH.name : aliasOf(peer);
    const level = coach ? '新手陪练' : progression?.friendshipLevel?.(peer.id)?.label ?? 'Lv.1 刚认识';
    const lines = (coach ? state.coachMessages : state.messages).map((m) => {
      const line = messageLine(m, { myId: petId(), peerName: name });
      const el = h('div', { className: `msg ${line.type}${line.mine ? ' mine' : ' theirs'}` }, h('span', { className: 'msg-text' }, line.text));
      if (line.replay) el.append(h('button', { type: 'button', className: 'replay', onClick: () => emit('tovuna-replay-friend-visit', { kind: m.kind, sender: name, senderId: peer.id, breed: peer.breed, body: m.body ?? '' }) }, '重演'));
      return el;
    });
    const missed = coach ? [] : progression?.missedVisitsFrom?.(peer.id) ?? [];
    const banner = missed.length ? h('div', { id: 'missed-banner', className: 'row card' },
      h('span', {}, `${name} 刚刚来串过门`),
      h('button', { id: 'missed-replay', type: 'button', className: 'accent', onClick: () => replayMissed(peer) }, '重演'),
      h('button', { id: 'missed-dismiss', type: 'button', onClick: () => { progression.takeMissedVisitsFrom(peer.id); announce(); rerender(); } }, '知道了')) : null;
    const chips = roomChips({ coffee: unlocked('move_coffee'), fireworks: unlocked('move_fireworks'), pomodoro: pluginEnabled('focus-timer') });
    const co = state.coTyping && state.coTyping.peerId === peer.id ? state.coTyping : null;
    const chipRow = h('div', { id: 'chips', className: 'pills' }, chips.map((kind) => h('button', { type: 'button', className: 'pill', dataset: { kind }, onClick: () => send(kind, '') }, chipLabel(kind))));
    const quick = h('div', { id: 'quick-messages', className: 'pills' }, quickMessages(contentPack()?.extraQuickReplies).map((t) => h('button', { type: 'button', className: 'pill', onClick: () => send('text', t) }, t)));
    const whisper = h('input', { id: 'whisper', type: 'text', placeholder: '说句悄悄话…', 'aria-label': '悄悄话', maxLength: 200 });
    whisper.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); submitWhisper(whisper); return; }
      invoke('emit_friends_typing_tap', { vk: e.keyCode || 0 }).catch(() => {});
    });
    const titleEl = state.editingAlias === peer.id && !coach ? aliasEditor(peer, name)
      : h('strong', { id: 'room-name' }, name);
    return h('section', { id: 'room', dataset: { peer: peer.id } },
      h('div', { className: 'row' },
        h('button', { id: 'room-back', type: 'button', onClick: () => { state.peer = null; go('friends'); } }, '‹ 返回'),
        titleEl,
        coach ? null : h('button', { type: 'button', className: 'alias-edit', title: '改备注', onClick: () => { state.editingAlias = peer.id; rerender(); } }, '✎'),
        h('span', { id: 'room-level', className: 'badge' }, level)),
      banner,
      h('div', { id: 'messages', className: 'card' }, lines.length ? lines : h('p', { className: 'muted' }, '还没有消息，先串个门打个招呼吧')),
      co ? h('div', { id: 'co-typing', className: 'row card' }, h('span', {}, `同频中 ${co.left}s · 连击 ${co.combo}`),
        h('button', { id: 'co-typing-stop', type: 'button', onClick: () => finishCoTyping() }, '停止')) : null,
      chipRow, quick,
      h('form', { id: 'whisper-form', className: 'row', onSubmit: (e) => { e.preventDefault(); submitWhisper(whisper); } },
        whisper, h('button', { type: 'submit', className: 'accent' }, '发送')));
  }

  function submitWhisper(input) {
    const text = input.value.trim();
    if (!text) return;
    input.value = '';
    send('whisper', text);
  }

  function replayMissed(peer) {
    const visits = progression?.takeMissedVisitsFrom?.(peer.id) ?? [];
    announce();
    for (const v of visits) {
      track('room_replay_click', { kind: String(v.kind ?? '') });
      emit('tovuna-replay-friend-visit', { kind: v.kind, sender: v.sender, senderId: v.senderId, breed: v.breed, body: v.body ?? '' });
    }
    rerender();
  }

  async function send(kind, body) {
    const peer = state.peer;
    if (!peer) return;
    const coach = peer.id === COACH.id;
    const name = coach ? COACH.name : aliasOf(peer);
    const earned = progression?.award?.('normal', { peerId: peer.id, peerDisplayName: name });
    announce();
    unlockToasts(earned?.unlocked, '恭喜解锁新成长奖励：');
    track('friend_send', { kind, isCoach: coach });
    if (kind === 'sync_typing') startCoTyping(peer, name);
    if (kind === 'pomodoro' && !pluginEnabled('focus-timer')) toast('提示：去「百宝箱」领个番茄喝水钟，可开启完整倒计时与喝水打卡～');
    const myBreed = String(settings().catBreed ?? 'ragdoll');
    if (coach) {
      emit('tovuna-social-outgoing', { kind, targetId: COACH.id, targetName: COACH.name, targetBreed: COACH.breed, myBreed, body });
      state.coachMessages.push({ mine: true, kind, body });
      rerender();
      later(() => emit('tovuna-preview-friend-visit', {
        kind: kind === 'offer' ? 'offer' : 'mischief', sender: COACH.name, senderId: COACH.id, breed: COACH.breed, preview: false,
      }), COACH_REPLY_MS);
      return;
    }
    try {
      await invoke('social_rpc', { operation: 'send', payload: { petId: peer.id, peerName: peer.name, peerBreed: peer.breed, kind, body, clientId: clientId() } });
    } catch (e) {
      toast(failureText('发送失败', e), true);
      return;
    }
    if (state.peer?.id === peer.id) await readHistory();
  }

  // ---- co-typing ---------------------------------------------------------------------------
  function startCoTyping(peer, name) {
    if (state.coTyping) return;
    const co = { peerId: peer.id, peerName: name, left: CO_TYPING_S, combo: 0, ticks: [] };
    state.coTyping = co;
    emit('tovuna-social-outgoing', { kind: 'sync_typing', targetId: peer.id, targetName: name, targetBreed: peer.breed, myBreed: String(settings().catBreed ?? 'ragdoll') });
    co.ticks.push(every(() => {
      co.left -= 1;
      if (co.left <= 0) finishCoTyping();
      else if (currentView() === 'room') rerender();
    }, 1000));
    co.ticks.push(every(() => {
      co.combo += 2;
      invoke('emit_friends_typing_tap', { vk: CO_TYPING_VK }).catch(() => {});
    }, CO_TYPING_STEP_MS));
    rerender();
  }

  function finishCoTyping() {
    const co = state.coTyping;
    if (!co) return;
    co.ticks.forEach(stopEvery);
    state.coTyping = null;
    const earned = progression?.award?.('sync_complete', { peerId: co.peerId, peerDisplayName: co.peerName });
    announce();
    playTone('unlock');
    toast(`同频 60s 完成！双猫合击 ${co.combo} 键，互动值 +${earned?.earned ?? 0}`);
    if (earned?.unlocked?.length) later(() => unlockToasts(earned.unlocked, '恭喜解锁新成长奖励：'), 2400);
    rerender();
  }

  // ---- the add view ------------------------------------------------------------------------
  async function inviteLink() {
    const reply = await invoke('social_rpc', { operation: 'invite', payload: {} });
    const link = inviteLinkOf(reply, typeof state.summary?.inviteUrl === 'string' ? state.summary.inviteUrl : '');
    if (!link) throw new Error('没有拿到邀请链接');
    const name = (typeof state.summary?.petName === 'string' && state.summary.petName) || catName();
    state.lastLink = decorateInviteLink(link, { breed: String(settings().catBreed ?? ''), name: [...String(name)].slice(0, PET_NAME_MAX).join('') });
    return state.lastLink;
  }

  async function copyInviteLink() {
    try {
      const link = await inviteLink();
      await copyText(clipboard, link);
      track('invite_copy', { via: 'link' });
      toast('邀请链接已复制，发给搭子粘贴即可互加！');
    } catch (e) {
      toast(failureText('生成链接失败', e), true);
    }
    rerender();
  }

  async function makePostcard() {
    try {
      const gen = await poster();
      // The clipboard takes the picture only inside the click: the write starts now, with the
      // picture still being drawn.
      const eq = progression?.snapshot?.().equipped ?? {};
      const png = inviteLink().then((link) => gen.invitePostcard({
        cat: {
          breedId: String(settings().catBreed ?? ''), breedName: breedName(), petName: profileName() || catName(),
          moodText: cleanMood(state.home?.profile?.mood, '摸鱼中'), collarColor: String(settings().collarColor ?? 'none'),
          sunglasses: eq.sunglasses === true, headphones: eq.headphones === true, crown: eq.crown === true,
        },
        inviteUrl: link, petId: petId() || 'TOVUNA',
      }));
      const how = await gen.copyOrDownload(png, `tovuna-invite-${now()}.png`, { clipboard });
      toast(how === 'copied' ? '已生成 900×1200 暖纸明信片并复制，直接 Cmd+V 发群里！' : '已保存 900×1200 暖纸邀请明信片 PNG！');
    } catch (e) {
      toast(failureText('生成明信片失败', e), true);
    }
  }

  async function add(input) {
    const target = addTarget(input.value);
    if (!target) return;
    try {
      await invoke('social_rpc', target);
      toast(target.operation === 'redeem' ? '已通过邀请链接互为工位搭子！双方解锁「工位降噪耳机」' : '已发出好友申请，等待对方确认');
      input.value = '';
    } catch (e) {
      toast(failureText('添加失败', e), true);
      return;
    }
    await refresh(true);
    go('friends');
  }

  function addView() {
    const id = petId();
    const input = h('input', { id: 'add-input', type: 'text', placeholder: '粘贴好友 ID 或邀请链接…', 'aria-label': '好友 ID 或邀请链接' });
    return h('section', { id: 'add' },
      h('button', { id: 'add-back', type: 'button', onClick: () => go('friends') }, '‹ 返回'),
      h('h2', {}, '双向送礼 · 互加领降噪耳机'),
      h('div', { className: 'row' },
        h('button', { id: 'make-postcard', type: 'button', className: 'accent', onClick: () => makePostcard() }, '生成明信片'),
        h('button', { id: 'copy-invite', type: 'button', onClick: () => copyInviteLink() }, '复制邀请链接')),
      state.lastLink ? h('p', { id: 'invite-link', className: 'muted mono' }, state.lastLink) : null,
      h('form', { id: 'add-form', className: 'row', onSubmit: (e) => { e.preventDefault(); add(input); } },
        input, h('button', { id: 'add-submit', type: 'submit', className: 'accent' }, '添加')),
      h('div', { className: 'row' },
        h('span', { id: 'my-id' }, `我的 ID：${id || '正在生成…'}`),
        h('button', { id: 'copy-my-id', type: 'button', disabled: !id, onClick: () => copyId() }, '复制我的 ID')));
  }

  async function copyId() {
    const id = petId();
    if (!id) return;
    try {
      await copyText(clipboard, id);
      toast(`已复制宠物 ID：${id}`);
    } catch {
      toast('复制失败，请检查剪贴板权限', true);
    }
  }

  // ---- the account ---------------------------------------------------------------------------
  async function connect() {
    try {
      await invoke('social_connect', { initialName: null });
      state.deleted = false;
      const s = await invoke('social_status').catch(() => null);
      if (isObject(s)) state.summary = s;
      await refresh(true);
      toast('已连上工位搭子，快去邀请搭子吧！');
    } catch (e) {
      toast(failureText('连接失败', e), true);
    }
    rerender();
  }

  // The service erases the account; the program drops the session and its cached home, and the
  // page forgets its copies (the home, its cache in web storage, the open room, the invite asked
  // about). The friendship progression is the user's own and stays. A failure changes nothing.
  async function deleteAccount() {
    const reply = await invoke('social_delete_account');
    state.epoch += 1;
    stop();
    state.home = null;
    state.deleted = true;
    state.peer = null;
    state.messages = [];
    state.previewed.clear();
    state.lastLink = '';
    state.editingAlias = null;
    remove(SOCIAL_HOME_CACHE);
    const s = await invoke('social_status').catch(() => null);
    state.summary = isObject(s) ? s : { ...(state.summary ?? {}), signedIn: false, petId: null, petName: null, pendingInvite: null, unreadCount: 0, incomingRequests: 0, friendCount: 0, quickFriends: [] };
    rerender();
    return reply;
  }

  // A profile change ({name}, {breed}, {dnd}, {mood}) sent to the service; on success the home's
  // copy of the profile follows (the reply's members win). Throws the service's message.
  async function updateProfile(patch) {
    const reply = await invoke('social_rpc', { operation: 'profile', payload: patch });
    const answered = isObject(reply?.profile) ? reply.profile : isObject(reply) ? reply : {};
    const next = { ...patch };
    for (const k of ['name', 'breed', 'mood']) if (typeof answered[k] === 'string') next[k] = answered[k];
    if (typeof answered.dnd === 'boolean') next.dnd = answered.dnd;
    if (state.home && isObject(state.home.profile)) setHome({ ...state.home, profile: { ...state.home.profile, ...next } });
    if (state.summary && typeof next.name === 'string') state.summary = { ...state.summary, petName: next.name };
    if (state.summary && typeof next.dnd === 'boolean') state.summary = { ...state.summary, dnd: next.dnd };
    return reply;
  }

  function stop() {
    if (state.coTyping) state.coTyping.ticks.forEach(stopEvery);
    state.coTyping = null;
  }

  return {
    state, start, refresh, friendsView, roomView, addView, petId, signedIn, copyId, stop, profileName, deleteAccount, updateProfile, connect,
    // The friends the tools may name: {id, name (the user's alias), breed}.
    peers: () => friends().map((f) => ({ id: f.id, name: aliasOf(f), breed: textOf(f.breed) || 'calico' })),
    openRoomById: (id, known = null) => {
      const peer = id === COACH.id ? COACH : friends().find((f) => f.id === id) ?? (isObject(known) && typeof known.id === 'string' ? known : null);
      if (peer) openRoom(peer);
      return Boolean(peer);
    },
  };
}
