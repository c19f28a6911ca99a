// The first-run pill at the top of the pet window: says hello, confirms the first key press got
// through, and where the system needs an input permission first, asks for it and waits until it
// is granted. Page main thread only.
import { ONBOARD } from '../runtime/storageKeys.js';
import { readText, writeText } from '../runtime/storage.js';
import { t as pageText, onTextsChanged } from '../cat/petLocale.js';
import { makeOverlay } from './overlayStyles.js';
import { joinTopLane } from './topLane.js';

export const PILL_ID = 'tovuna-onboard-pill';
const PERMISSION_POLL_MS = 2000;

// Input status of the platform -> whether the permission step is due.
export function needsPermission(status) {
  if (!status || typeof status !== 'object') return false;
  if (status.supported !== true || status.unsupported === true) return false;
  return status.inputMonitoring !== true && status.granted !== true;
}

// Whether a status says input monitoring works now. A refused or unreadable answer says nothing:
// the pill keeps asking rather than announce that the keys got through.
export function permissionGranted(status) {
  if (!status || typeof status !== 'object') return false;
  return status.inputMonitoring === true || status.granted === true || status.supported === false || status.unsupported === true;
}

export class OnboardingPill {
  constructor(page) {
    this.page = page;
    this.step = null; // 'hello' | 'typed' | 'permission' | null
    this.el = null;
    this.pollTimer = 0;
    // The greeting often shows before the page's language has loaded: say it again then.
    this.stopListening = onTextsChanged(() => { if (this.step) this.show(this.step); });
  }
  get doc() { return this.page.doc; }

  async start() {
    const status = await this.page.invokeQuietly('get_macos_input_status', {}, null);
    if (needsPermission(status)) { this.show('permission'); this.poll(); return; }
    if (readText(ONBOARD) === 'done') return;
    this.show('hello');
  }

  // The first real key press moves the greeting on.
  onKey(repeat) {
    if (repeat || this.step !== 'hello') return;
    this.show('typed');
  }

  poll() {
    clearTimeout(this.pollTimer);
    this.pollTimer = setTimeout(async () => {
      if (this.step !== 'permission') return;
      const status = await this.page.invokeQuietly('get_macos_input_status', {}, null);
      if (this.step !== 'permission') return;
      if (!permissionGranted(status)) { this.poll(); return; }
      this.page.sound?.playUnlockChime?.();
      this.show('typed');
    }, PERMISSION_POLL_MS);
  }

  button(kind, label) {
    const b = this.doc.createElement('button');
    b.type = 'button';
    b.className = `onboard-btn onboard-${kind}`;
    b.dataset.action = kind;
    b.textContent = label;
    b.addEventListener('click', (ev) => { ev.stopPropagation(); this.act(kind); });
    return b;
  }

  show(step) {
    this.step = step;
    const d = this.doc;
    if (!this.el) {
      const el = makeOverlay(d, PILL_ID, 'onboard-pill');
      joinTopLane(d, el);
      this.el = el;
    }
    const el = this.el;
    el.textContent = '';
    el.dataset.step = step;
    const text = d.createElement('span');
    text.className = 'onboard-text';
    const actions = d.createElement('span');
    actions.className = 'onboard-actions';
    if (step === 'hello') {
      text.textContent = pageText('onboard.hello');
      actions.append(this.button('cats', pageText('onboard.btn_cats')));
    } else if (step === 'typed') {
      text.textContent = pageText('onboard.typed');
      actions.append(this.button('cats', pageText('onboard.btn_cats')), this.button('friends', pageText('onboard.btn_friends')),
        this.button('dismiss', pageText('onboard.btn_got_it')));
    } else {
      text.textContent = pageText(this.permissionAsked ? 'onboard.permission_hint' : 'onboard.permission');
      actions.append(this.button('perm', pageText('onboard.btn_permission')), this.button('dismiss', pageText('onboard.btn_later')));
    }
    el.append(text, actions);
    el.hidden = false;
    this.page.onOverlayChanged?.();
  }

  act(kind) {
    const p = this.page;
    if (kind === 'perm') {
      p.invokeQuietly('open_macos_input_permissions', {});
      this.permissionAsked = true;
      this.show('permission');
      return;
    }
    if (kind === 'cats') p.invokeQuietly('open_companion_panel', { tab: 'cats', peerId: null, pinned: true });
    if (kind === 'friends') p.invokeQuietly('open_companion_panel', { tab: 'add', peerId: null, pinned: true });
    this.done();
  }

  done() {
    writeText(ONBOARD, 'done');
    clearTimeout(this.pollTimer);
    this.step = null;
    if (this.el) { this.el.hidden = true; this.el.textContent = ''; }
    this.page.onOverlayChanged?.();
  }

  dispose() { clearTimeout(this.pollTimer); this.stopListening(); }
}
