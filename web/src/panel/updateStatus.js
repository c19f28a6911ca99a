// The panel's update status: the version card's badge and details, the one update button (in the
// settings card and as the footer pill), and the feedback of the last check. The rules are pure
// functions of the hot-update status, the release check's record, the content pack and the busy
// state; createUpdateStatus keeps that state and talks to the native side. Every text from
// outside (versions, notes) is put in as text by the caller.

export const NATIVE_VERSION = '0.6.3';
// The release page when the release record names none (the repository's latest release).
export const DEFAULT_RELEASE_PAGE = 'https://github.com/tovuna/tovuna-pet/releases/latest';
const STORE_KIND = 'windows-msix-store';

const TEXTS = {
  staged: '已同步最新小更新，点击「刷新生效」或重启后生效',
  storeUnreachable: '网络不太顺畅，暂时连不上更新服务，请稍后再试',
  upToDateSynced: '已是最新版本，已同步最新内容',
  storeManaged: '当前为微软商店版，主程序由商店自动更新',
  bothFailed: '网络不太顺畅，暂时无法检查更新，请稍后再试',
  releaseFailedSynced: '最新内容已同步，但暂未查到主程序版本，请稍后再试',
  releaseFailed: '暂时连不上版本服务，请检查网络后重试',
  upToDate: '已是最新版本',
  applied: '最新小更新已同步生效',
  applyFailed: '暂时未能应用小更新，请重启后再试',
  ready: '已同步最新小更新，点击刷新或重启后生效',
};

const cleanVersion = (v) => (typeof v === 'string' ? v.trim().replace(/^[vV]/, '') : '');
const text = (v) => (typeof v === 'string' ? v : '');

// A release record from either camelCase or snake_case members; null when it names nothing.
export function normaliseReleaseInfo(raw) {
  if (!raw || typeof raw !== 'object') return null;
  const pick = (camel, snake) => (raw[camel] !== undefined ? raw[camel] : raw[snake]);
  const current = cleanVersion(pick('currentVersion', 'current_version'));
  const latest = cleanVersion(pick('latestVersion', 'latest_version'));
  const hasUpdate = pick('hasUpdate', 'has_update');
  const releaseUrl = text(pick('releaseUrl', 'release_url'));
  const installKind = text(pick('installKind', 'install_kind'));
  if (!current && !latest && typeof hasUpdate !== 'boolean' && !releaseUrl && !installKind) return null;
  const currentVersion = current || NATIVE_VERSION;
  return {
    currentVersion,
    latestVersion: latest || currentVersion,
    hasUpdate: hasUpdate === true,
    releaseUrl,
    changelogUrl: text(pick('changelogUrl', 'changelog_url')),
    installKind,
    notesSummary: text(pick('notesSummary', 'notes_summary')),
  };
}

export const isStoreEdition = (hot, pending) => hot?.isStorePackaged === true || pending?.installKind === STORE_KIND;
const packVersion = (pack) => (pack && typeof pack.packVersion === 'string' && pack.packVersion ? pack.packVersion : '');
const synced = (hot, pack) => Boolean(hot?.activeWebVersion || hot?.contentPackVersion || packVersion(pack));
const nativeUpdate = (hot, pending) => !isStoreEdition(hot, pending) && pending?.hasUpdate === true && Boolean(pending.latestVersion);

// The version card's badge: {text, tone}.
export function versionBadge({ hot, pending, pack }) {
  if (hot?.stagedWebVersion) return { text: '小更新待生效', tone: 'accent' };
  if (nativeUpdate(hot, pending)) return { text: `有新版 v${pending.latestVersion}`, tone: 'accent' };
  if (isStoreEdition(hot, pending)) {
    return packVersion(pack) || hot?.contentPackVersion ? { text: '已同步最新内容', tone: 'green' } : { text: '商店版自动更新', tone: 'muted' };
  }
  if (synced(hot, pack)) return { text: '已同步最新内容', tone: 'green' };
  return { text: '官方正式版', tone: 'muted' };
}

// The card's "关于与版本说明" line.
export function versionDetails({ hot, pending, pack }) {
  let line = isStoreEdition(hot, pending) ? '微软商店版（自动更新）' : '官网直装版（已开启安全签名校验）';
  const content = packVersion(pack) || text(hot?.contentPackVersion);
  if (content) line += ` · 内容版本 ${content}`;
  if (hot?.activeWebVersion) line += ` · 体验修订 ${hot.activeWebVersion}`;
  return line;
}

// The update button: {action: 'none' | 'apply' | 'open' | 'check', settingsLabel, footerLabel, note}.
export function updateButton({ busy = 'none', hot, pending, pack, feedback, enabledPlugins = 0 }) {
  if (busy === 'applying') return { action: 'none', settingsLabel: '刷新生效中…', footerLabel: '刷新生效中…', note: '正在刷新应用最新小更新…' };
  if (busy === 'checking') return { action: 'none', settingsLabel: '检查中…', footerLabel: '检查中…', note: '正在检查最新主程序与小更新…' };
  if (hot?.stagedWebVersion) return { action: 'apply', settingsLabel: '刷新生效', footerLabel: '小更新 · 刷新生效', note: TEXTS.staged };
  if (nativeUpdate(hot, pending)) {
    const v = pending.latestVersion;
    return { action: 'open', settingsLabel: '前往更新', footerLabel: `新版 v${v} →`, note: `发现新版本 v${v}，前往更新` };
  }
  const footerLabel = isStoreEdition(hot, pending) ? '商店自动更新 ✓' : '检查更新';
  if (feedback && feedback.kind !== 'idle') {
    return { action: 'check', settingsLabel: feedback.kind === 'error' ? '重试检查' : '检查更新', footerLabel, note: feedback.message };
  }
  const tools = `已领用 ${enabledPlugins} 件小道具`;
  return { action: 'check', settingsLabel: '检查更新', footerLabel, note: synced(hot, pack) ? `${tools} · 已同步最新体验` : tools };
}

const feedbackOf = (kind, message, tone) => ({ kind, message, tone, checkedAt: Date.now() });

// The feedback after a check by hand: both checks' results (an error text or null each).
export function checkFeedback({ hot, hotError, pending, releaseError, pack }) {
  const content = synced(hot, pack);
  if (hot?.stagedWebVersion) return feedbackOf('staged-update', TEXTS.staged, 'accent');
  if (isStoreEdition(hot, pending)) {
    if ((hotError || hot?.lastError) && !content) return feedbackOf('error', TEXTS.storeUnreachable, 'error');
    return feedbackOf('store-managed', content ? TEXTS.upToDateSynced : TEXTS.storeManaged, 'green');
  }
  if (!releaseError && nativeUpdate(hot, pending)) return feedbackOf('native-update', `发现新版本 v${pending.latestVersion}，前往更新`, 'accent');
  if (releaseError && hotError) return feedbackOf('error', TEXTS.bothFailed, 'error');
  if (releaseError) return feedbackOf('error', content ? TEXTS.releaseFailedSynced : TEXTS.releaseFailed, 'error');
  return feedbackOf('up-to-date', content ? TEXTS.upToDateSynced : TEXTS.upToDate, 'green');
}

// The feedback a zuno-update-status stage gives; null for the stages that leave it.
export function stageFeedback(stage, message, { hot, pending, pack }) {
  const said = typeof message === 'string' && message.trim() ? message : '';
  switch (stage) {
    case 'available':
      return pending?.latestVersion ? feedbackOf('native-update', `发现新版本 v${pending.latestVersion}，前往更新`, 'accent') : null;
    case 'hot_staged':
      return feedbackOf('staged-update', TEXTS.staged, 'accent');
    case 'up_to_date':
      return feedbackOf('up-to-date', said || (synced(hot, pack) ? TEXTS.upToDateSynced : TEXTS.upToDate), 'green');
    case 'error':
      return feedbackOf('error', said || TEXTS.bothFailed, 'error');
    default:
      return null;
  }
}

const failureOf = (e) => (e instanceof Error ? e.message : String(e ?? '')) || 'failed';

// The state and the native side. `changed` redraws; `toast(text, error)` shows a line;
// `enabledPlugins()` counts the tools in use; `openWindow(url)` is the page's own fallback.
export function createUpdateStatus({ invoke, listen, toast = () => {}, changed = () => {}, enabledPlugins = () => 0, openWindow = (url) => globalThis.open?.(url, '_blank', 'noopener') }) {
  const state = { hot: null, pending: null, pack: null, busy: 'none', feedback: feedbackOf('idle', '', 'muted') };
  const view = () => ({ hot: state.hot, pending: state.pending, pack: state.pack });

  const readHot = () => invoke('hot_update_status').then((s) => { if (s && typeof s === 'object') state.hot = s; }, () => {});
  const readPack = () => invoke('hot_update_get_content_pack').then((p) => { state.pack = p && typeof p === 'object' ? p : null; }, () => {});

  function setFeedback(f, { say = false } = {}) {
    if (!f) return;
    state.feedback = f;
    if (say && f.message) toast(f.message, f.kind === 'error');
  }

  async function check() {
    state.busy = 'checking';
    changed();
    const [hotResult, release] = await Promise.allSettled([invoke('hot_update_check_now'), invoke('check_for_update')]);
    if (hotResult.status === 'fulfilled' && hotResult.value && typeof hotResult.value === 'object') state.hot = hotResult.value;
    if (release.status === 'fulfilled') state.pending = normaliseReleaseInfo(release.value) ?? state.pending;
    await readPack();
    state.busy = 'none';
    setFeedback(checkFeedback({
      ...view(),
      hotError: hotResult.status === 'rejected' ? failureOf(hotResult.reason) : null,
      releaseError: release.status === 'rejected' ? failureOf(release.reason) : null,
    }), { say: true });
    changed();
  }

  async function apply() {
    state.busy = 'applying';
    changed();
    let answer = null;
    try {
      answer = await invoke('hot_update_apply_now');
    } catch {
      answer = null;
    }
    state.busy = 'none';
    if (answer && typeof answer === 'object') state.hot = answer;
    else await readHot();
    setFeedback(answer ? feedbackOf('up-to-date', TEXTS.applied, 'green') : feedbackOf('error', TEXTS.applyFailed, 'error'), { say: true });
    changed();
  }

  async function open() {
    const url = state.pending?.releaseUrl || DEFAULT_RELEASE_PAGE;
    try {
      await invoke('open_release_page', { url });
    } catch {
      openWindow(url);
    }
  }

  function press() {
    const { action } = button();
    if (action === 'apply') return apply();
    if (action === 'open') return open();
    if (action === 'check') return check();
    return Promise.resolve();
  }

  function button() {
    return updateButton({ busy: state.busy, ...view(), feedback: state.feedback, enabledPlugins: enabledPlugins() });
  }

  function onStage(payload) {
    if (!payload || typeof payload !== 'object') return;
    const { stage, message, info } = payload;
    if (stage === 'checking') {
      state.busy = 'checking';
      changed();
      return;
    }
    const record = normaliseReleaseInfo(info);
    if (record) state.pending = record;
    if (['available', 'hot_staged', 'up_to_date', 'error'].includes(stage)) state.busy = 'none';
    setFeedback(stageFeedback(stage, message, view()));
    if (stage === 'hot_staged') readHot().then(changed);
    changed();
  }

  async function start() {
    await Promise.all([
      invoke('get_cached_update_info').then((info) => { state.pending = normaliseReleaseInfo(info); }, () => {}),
      readHot(),
      readPack(),
    ]);
    await listen('zuno-update-status', (m) => onStage(m?.payload));
    await listen('tovuna-hot-update-ready', async () => {
      await readHot();
      setFeedback(feedbackOf('staged-update', TEXTS.staged, 'accent'));
      toast(TEXTS.ready);
      changed();
    });
    await listen('tovuna-content-pack-updated', (m) => {
      if (m?.payload && typeof m.payload === 'object') state.pack = m.payload;
      changed();
    });
    changed();
  }

  return {
    state, start, press, button,
    badge: () => versionBadge(view()),
    details: () => versionDetails(view()),
    // The version the pages show: the release record's when it has one.
    version: () => state.pending?.currentVersion ?? null,
  };
}
