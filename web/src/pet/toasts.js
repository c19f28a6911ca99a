// The pet page's one toast line under the stage top: the click-through lock, the updater's stages
// and its install, the admin hint while a game runs elevated, the Wayland input hint and short
// notes of other modules. One slot: showing a toast replaces the previous one and its timer. When
// a passing toast or a hint closes and an update the user has not dismissed is pending, the update
// line comes back. Release notes, errors and versions come from outside and go in as text.
// Page main thread only.
import { t as pageText } from '../cat/petLocale.js';
import { readText, writeText } from '../runtime/storage.js';
import { ADMIN_GAME_HINT_DISMISSED, DISMISSED_UPDATE_VERSION, WAYLAND_INPUT_HINT_DISMISSED } from '../runtime/storageKeys.js';

// Under these window widths the lines shrink to their icon (the update line to its version).
export const NARROW_PX = 260;
export const UPDATE_NARROW_PX = 250;
export const LOCK_TOAST_START_MS = 12000;
export const LOCK_TOAST_CHANGE_MS = 4200;
export const UNLOCK_TOAST_MS = 2200;
export const ADMIN_HINT_MS = 14000;
export const NOTES_MAX = 4;
// Where the release page is when the update record names none.
export const RELEASE_PAGE = 'https://tovuna.app/releases/';

const STAGE_MS = Object.freeze({ up_to_date: 2600, hot_staged: 4200, error: 5200 });
export const INSTALL_FAILED_MS = 6500;

const text = (v) => (typeof v === 'string' ? v : '');
const bareVersion = (v) => text(v).trim().replace(/^[vV]/, '');

// The release notes shown in the drawer: the non-empty lines of `releaseNotes` (the first four),
// else the summary line.
export function releaseNotesOf(info) {
  const lines = Array.isArray(info?.releaseNotes) ? info.releaseNotes.filter((l) => typeof l === 'string' && l.trim()) : [];
  if (lines.length) return lines.slice(0, NOTES_MAX);
  const summary = text(info?.notesSummary).trim();
  return summary ? [summary] : [];
}

// An update worth offering: a newer version the record says is there.
export function isUpdate(info) {
  return Boolean(info && typeof info === 'object' && info.hasUpdate === true && bareVersion(info.latestVersion));
}

// The page opens only web pages of the release host it was given.
export function releasePageOf(info) {
  for (const url of [info?.changelogUrl, info?.releaseUrl]) {
    if (typeof url === 'string' && /^https:\/\/[^\s/]+/i.test(url.trim())) return url.trim();
  }
  return RELEASE_PAGE;
}

// What a toast of `kind` says: its text, its buttons, how long it stays (null: until replaced or
// closed), whether an update job is running meanwhile (busy) and whether it passes (transient).
// Kinds: "locked", "unlocked", "admin", "wayland", "update", "install_failed" and the updater's
// stages. `width` is the window's width; `mac` picks the macOS wording of the lock.
export function toastView(kind, { info = null, message = '', width = 400, mac = false, t = pageText } = {}) {
  const narrow = width < NARROW_PX;
  const msg = text(message);
  switch (kind) {
    case 'locked':
      return { text: narrow ? '🔒' : `🔒 ${t(mac ? 'toast.locked_macos' : 'toast.locked_windows')}`, buttons: ['unlock'], ms: LOCK_TOAST_CHANGE_MS, transient: true };
    case 'unlocked':
      return { text: narrow ? '🔓' : `🔓 ${t('toast.unlocked')}`, buttons: [], ms: UNLOCK_TOAST_MS, transient: true };
    case 'admin':
      return { text: narrow ? '🛡️' : `🛡️ ${t('toast.game_admin_hint')}`, buttons: ['admin', 'close'], ms: ADMIN_HINT_MS, kind: 'admin' };
    case 'wayland':
      return { text: narrow ? '⌨' : `⌨ ${t('toast.wayland_input_hint')}`, buttons: ['grant', 'close'], ms: null, kind: 'wayland' };
    case 'update': {
      const ver = bareVersion(info?.latestVersion);
      const buttons = [];
      if (text(info?.downloadUrl) || (Array.isArray(info?.downloadUrls) && info.downloadUrls.length)) buttons.push('install');
      if (releaseNotesOf(info).length) buttons.push('details');
      buttons.push(text(info?.downloadUrl) ? 'changelog' : 'open', 'close');
      return { text: width < UPDATE_NARROW_PX ? `⬆ v${ver}` : `✨ ${t('toast.available', { ver })}`, buttons, ms: null, kind: 'update' };
    }
    case 'checking': return { text: t('toast.checking'), buttons: [], ms: null, busy: true, transient: true };
    case 'up_to_date':
      return { text: `✓ ${msg || t('toast.up_to_date', { ver: bareVersion(info?.currentVersion) })}`, buttons: [], ms: STAGE_MS.up_to_date, transient: true };
    case 'hot_staged': return { text: msg || '已同步最新小更新，重启生效', buttons: [], ms: STAGE_MS.hot_staged, transient: true };
    case 'downloading': case 'verifying': case 'installing':
      return { text: `⏳ ${msg}`, buttons: [], ms: null, busy: true, transient: true };
    case 'error': return { text: `⚠ ${msg}`, buttons: ['open'], ms: STAGE_MS.error, transient: true };
    case 'install_failed': return { text: `⚠ ${msg}`, buttons: ['open'], ms: INSTALL_FAILED_MS, transient: true };
    default: return null;
  }
}

// The menu's hint beside its update button after a stage (null leaves it as it is).
export function menuHintFor(stage, info) {
  if (stage === 'hot_staged') return '✦ 新体验';
  if (stage === 'up_to_date') return `✓ v${bareVersion(info?.currentVersion)}`;
  if (stage === 'error') return '⚠';
  if (stage === 'available' && isUpdate(info)) return `⬆ v${bareVersion(info.latestVersion)}`;
  return null;
}

const BUTTON_TEXT = { unlock: 'toast.btn_unlock', admin: 'toast.btn_admin', install: 'toast.btn_install', changelog: 'toast.btn_changelog',
  open: 'toast.btn_open', grant: 'toast.wayland_grant' };

export class PetToasts {
  // hooks: invoke(cmd, args) (rejects on failure), inShell, width(), mac(), onChanged() (the
  // line's box changed), unlock(), onMenuHint(text).
  constructor(el, doc, hooks) {
    this.el = el; this.doc = doc; this.hooks = hooks;
    this.kind = null; this.timer = null; this.busy = false; this.notesOpen = false;
    this.info = null; this.version = '';
    this.dismissed = readText(DISMISSED_UPDATE_VERSION) ?? '';
    this.menuHint = null;
  }
  // An update known and not dismissed, waiting for the line to be free.
  pendingUpdate() { return isUpdate(this.info) && bareVersion(this.info.latestVersion) !== this.dismissed ? this.info : null; }
  setInfo(info) {
    if (!info || typeof info !== 'object') return;
    this.info = info;
    const cur = bareVersion(info.currentVersion);
    if (cur) this.version = cur;
  }
  setMenuHint(hint) { if (hint == null) return; this.menuHint = hint; this.hooks.onMenuHint?.(hint); }

  // ----- showing -----
  show(kind, opts = {}) {
    const view = toastView(kind, { ...opts, width: this.hooks.width(), mac: this.hooks.mac?.() === true });
    if (!view) return;
    this.render(view, kind, opts.ms ?? view.ms);
  }
  // A note of another module: its text for `ms`.
  note(textValue, ms) { this.render({ text: String(textValue ?? ''), buttons: [], transient: true }, 'note', ms); }
  render(view, kind, ms) {
    const el = this.el; const d = this.doc;
    clearTimeout(this.timer); this.timer = null;
    this.kind = kind; this.view = view; this.busy = view.busy === true;
    this.notesOpen = false;
    el.textContent = '';
    el.dataset.kind = kind;
    const line = d.createElement('span'); line.className = 'pet-toast-text'; line.textContent = view.text;
    el.appendChild(line);
    for (const b of view.buttons) {
      if (b === 'unlock' && !this.hooks.inShell) continue;
      el.appendChild(this.button(b));
    }
    if (view.buttons.includes('details')) el.appendChild(this.drawer());
    el.style.display = 'flex';
    // A line that passes brings a pending update back when it goes.
    if (ms != null) this.timer = setTimeout(() => { this.hide(); this.bringBackUpdate(); }, ms);
    this.hooks.onChanged();
  }
  button(name) {
    const b = this.doc.createElement('button'); b.type = 'button'; b.dataset.toastButton = name;
    Object.assign(b.style, { font: 'inherit', border: '0', borderRadius: '6px', padding: '2px 8px', cursor: 'pointer', flex: 'none' });
    if (name === 'close') { b.textContent = '✕'; b.title = pageText('menu.close_title'); } else if (name === 'details') {
      b.textContent = `${pageText('toast.btn_details')} ▾`;
    } else b.textContent = pageText(BUTTON_TEXT[name]);
    b.addEventListener('click', (e) => { e.stopPropagation(); this.press(name, b); });
    return b;
  }
  drawer() {
    const box = this.doc.createElement('div'); box.className = 'pet-toast-notes'; box.hidden = true;
    Object.assign(box.style, { flexBasis: '100%', font: '500 11px system-ui, sans-serif', opacity: '0.9' });
    for (const l of releaseNotesOf(this.info)) {
      const row = this.doc.createElement('div'); row.textContent = `• ${l}`; box.appendChild(row);
    }
    const link = this.doc.createElement('a'); link.href = '#'; link.textContent = pageText('toast.changelog_title');
    link.style.color = '#9fd3ff';
    link.addEventListener('click', (e) => { e.preventDefault(); e.stopPropagation(); this.openRelease(); });
    box.appendChild(link);
    this.el.style.flexWrap = 'wrap';
    return box;
  }
  hide() {
    clearTimeout(this.timer); this.timer = null;
    const was = this.kind;
    this.kind = null; this.busy = false;
    this.el.style.display = 'none';
    this.hooks.onChanged();
    return was;
  }

  // ----- buttons -----
  async press(name, btn) {
    switch (name) {
      case 'unlock': this.hide(); this.hooks.unlock(); return;
      case 'admin': this.hide(); this.hooks.invoke('restart_as_admin', {}).catch(() => {}); return;
      case 'install': this.install(); return;
      case 'details': {
        const box = this.el.querySelector('.pet-toast-notes');
        this.notesOpen = !this.notesOpen;
        if (box) box.hidden = !this.notesOpen;
        btn.textContent = this.notesOpen ? `${pageText('toast.btn_details_collapse')} ▴` : `${pageText('toast.btn_details')} ▾`;
        this.hooks.onChanged();
        return;
      }
      case 'changelog': case 'open': this.openRelease(); return;
      case 'grant': this.grantInput(); return;
      case 'close': this.close(); return;
      default:
    }
  }
  openRelease() { this.hooks.invoke('open_release_page', { url: releasePageOf(this.info) }).catch(() => {}); }
  // The close button: the update's version and the hints are remembered as dismissed.
  close() {
    const kind = this.hide();
    if (kind === 'update' && isUpdate(this.info)) {
      this.dismissed = bareVersion(this.info.latestVersion);
      writeText(DISMISSED_UPDATE_VERSION, this.dismissed);
    } else if (kind === 'admin') writeText(ADMIN_GAME_HINT_DISMISSED, '1');
    else if (kind === 'wayland') writeText(WAYLAND_INPUT_HINT_DISMISSED, '1');
    if (kind !== 'update') this.bringBackUpdate();
  }
  bringBackUpdate() {
    if (this.kind || this.busy) return;
    if (this.pendingUpdate()) this.show('update', { info: this.info });
  }
  async grantInput() {
    this.hide();
    try {
      const ok = await this.hooks.invoke('linux_grant_input_access', {});
      writeText(WAYLAND_INPUT_HINT_DISMISSED, '1');
      this.note(pageText(ok === false ? 'toast.wayland_grant_denied' : 'toast.wayland_grant_ok'), 5200);
    } catch { this.note(pageText('toast.wayland_grant_denied'), 5200); }
  }

  // ----- the lock -----
  lock(locked, ms) {
    this.show(locked ? 'locked' : 'unlocked', { ms: ms ?? (locked ? LOCK_TOAST_CHANGE_MS : UNLOCK_TOAST_MS) });
  }

  // ----- hints -----
  adminHint() {
    if (this.adminHintShown || readText(ADMIN_GAME_HINT_DISMISSED) === '1') return;
    this.adminHintShown = true;
    this.show('admin');
  }
  waylandHint() {
    if (readText(WAYLAND_INPUT_HINT_DISMISSED) === '1') return;
    this.show('wayland');
  }

  // ----- the updater -----
  // The check the native side made at start: offered unless another line is up.
  onCachedInfo(info) {
    if (!info || typeof info !== 'object') return;
    this.setInfo(info);
    if (isUpdate(info)) this.setMenuHint(menuHintFor('available', info));
    if (!this.kind && this.pendingUpdate()) this.show('update', { info });
  }
  // One `zuno-update-status` event; `forced` after a manual check shows a dismissed version too.
  onStatus(ev, { forced = false } = {}) {
    if (!ev || typeof ev !== 'object') return;
    const stage = text(ev.stage);
    if (ev.info && typeof ev.info === 'object') this.setInfo(ev.info);
    this.setMenuHint(menuHintFor(stage, this.info));
    if (stage === 'available') {
      if (!isUpdate(this.info)) return;
      if (!forced && bareVersion(this.info.latestVersion) === this.dismissed) return;
      this.show('update', { info: this.info });
      return;
    }
    if (!toastView(stage, {})) return;
    this.show(stage, { info: this.info, message: text(ev.message) });
  }
  // The install button and a manual check with a download already known. The native side installs
  // the release it checked itself; the record goes along as its command reads it.
  async install() {
    if (this.busy) return;
    const info = this.info;
    const ver = bareVersion(info?.latestVersion);
    this.render({ text: `⏳ 正在下载 v${ver}...`, buttons: [], busy: true, transient: true }, 'downloading', null);
    this.setMenuHint('下载中...');
    try {
      await this.hooks.invoke('install_update', { info });
    } catch (e) {
      this.show('install_failed', { message: typeof e === 'string' ? e : String(e?.message ?? e) });
      this.setMenuHint('更新失败');
    }
  }
  // The menu's "check for updates".
  async manualCheck() {
    if (this.busy) return;
    if (isUpdate(this.info) && (text(this.info.downloadUrl) || this.info.downloadUrls?.length)) { this.install(); return; }
    this.show('checking');
    try {
      const info = await this.hooks.invoke('check_for_update', {});
      this.busy = false;
      this.setInfo(info);
      this.onStatus({ stage: isUpdate(info) ? 'available' : 'up_to_date', message: '', info }, { forced: true });
    } catch (e) {
      this.busy = false;
      this.onStatus({ stage: 'error', message: typeof e === 'string' ? e : String(e?.message ?? e) });
    }
  }
}
