// The settings menu inside the pet window, for when the menu window cannot be opened. Built on
// first need and kept; each control names a settings field or an action. Cat names and other
// texts from records go in as text. Page main thread only.
import { t as pageText } from '../cat/petLocale.js';
import { copyText } from '../runtime/clipboard.js';
import { isCharacter } from '../cat/catNameTag.js';

export const MENU_ID = 'pet-menu';
// The menu's box before it has been laid out once.
export const MENU_FALLBACK = Object.freeze({ width: 236, height: 360 });
export const MENU_INSET = 8;
export const DEFAULT_SCALE = 0.44;
const HINT_MS = 1800;
const NAME_COMMIT_MS = 90;

export const TAG_MATERIALS = Object.freeze(['gold', 'silver', 'rose', 'cobalt', 'obsidian', 'cream', 'crimson']);
export const MENU_LANGUAGES = Object.freeze([['auto', null], ['zh-CN', '简体中文'], ['zh-TW', '繁體中文'], ['en-US', 'English'],
  ['ja-JP', '日本語'], ['ko-KR', '한국어'], ['es-ES', 'Español'], ['pt-BR', 'Português'], ['ru-RU', 'Русский'], ['de-DE', 'Deutsch']]);

// The rows of choices: settings field, label, values with their texts, whether a choice closes the
// menu, and when the row shows (ctx: {catId, special, mac, macbook}).
const bool = (on) => (v) => v === on;
export const CHOICE_ROWS = Object.freeze([
  { id: 'render', field: 'renderMode', label: 'menu.render_mode_short', values: [['2d', 'menu.render_2d_short'], ['3d', 'menu.render_3d_short']],
    shown: (c) => !c.special },
  { id: 'collar', field: 'collarColor', label: 'menu.collar_short', values: ['none', 'red', 'blue', 'pink', 'green'].map((v) => [v, `menu.collar_${v}`]),
    shown: (c) => !c.special },
  { id: 'headphones', field: 'headphoneMode', label: 'menu.headphone_short',
    values: [['auto', 'menu.headphone_auto_short'], ['on', 'menu.headphone_on_short'], ['off', 'menu.headphone_off']] },
  { id: 'tablet', field: 'tabletMode', label: 'menu.tablet_short',
    values: [['auto', 'menu.tablet_auto_short'], ['mouse', 'menu.tablet_mouse_short'], ['tablet', 'menu.tablet_on_short']] },
  { id: 'gamepad', field: 'gamepadMode', label: 'menu.gamepad_short',
    values: [['auto', 'menu.gamepad_auto_short'], ['off', 'menu.gamepad_off_short'], ['on', 'menu.gamepad_on_short']] },
  { id: 'gaze', field: 'eyeGazeMode', label: 'menu.eye_gaze_short', values: [['screen', 'menu.eye_gaze_screen'], ['window', 'menu.eye_gaze_window']],
    shown: (c) => c.catId !== 'pelunar' },
  { id: 'fade', field: 'hoverFadeMode', label: 'menu.hover_fade_short',
    values: [['off', 'menu.hover_fade_off'], ['ctrl', (c) => (c.mac ? 'menu.hover_fade_ctrl_macos' : 'menu.hover_fade_ctrl_windows')], ['locked', 'menu.hover_fade_locked']] },
  { id: 'layout', field: 'keyboardLayout', label: 'menu.kb_layout_short', closes: true,
    values: [['65', 'menu.kb_65_short'], ['98', 'menu.kb_98_short'], ['108', 'menu.kb_108_short'], ['macbook', 'menu.kb_macbook']] },
  { id: 'orientation', field: 'keyboardOrientation', label: 'menu.kb_orient_short', closes: true,
    values: [['cat', 'menu.kb_cat'], ['viewer', 'menu.kb_viewer']] },
  { id: 'pointer', field: 'trackpadEnabled', label: 'menu.pointer', values: [['mouse', 'menu.mouse'], ['trackpad', 'menu.trackpad']],
    read: (s) => (s.trackpadEnabled === true ? 'trackpad' : 'mouse'), write: (v) => v === 'trackpad', shown: (c) => c.mac },
  { id: 'finish', field: 'whiteKeyboard', label: 'menu.kb_finish', values: [['black', 'menu.kb_black'], ['white', 'menu.kb_white']],
    read: (s) => (s.whiteKeyboard === false ? 'black' : 'white'), write: bool('white'), shown: (c) => c.macbook },
  { id: 'tail', field: 'tailKeyMode', label: 'menu.tail_label', values: ['smart', 'custom', 'edge', 'off'].map((v) => [v, `menu.tail_${v}`]) },
  { id: 'fps', field: 'fpsCap', label: 'menu.fps_short', values: [['0', 'menu.fps_auto'], ['30', 'menu.fps_eco'], ['60', 'menu.fps_60']],
    read: (s) => String(s.fpsCap ?? 0), write: (v) => Number(v) },
]);

// The actions of the list, with the boolean field whose check mark they show.
export const TOGGLES = Object.freeze([
  ['toggle-privacy', 'privacyPasswordGuard', 'menu.toggle_privacy'],
  ['toggle-bubbles', 'showKeyBubbles', 'menu.toggle_bubbles'],
  ['toggle-lock', 'clickThroughLocked', (c) => (c.mac ? 'menu.toggle_lock_macos' : 'menu.toggle_lock_windows')],
  ['toggle-sound', 'soundEnabled', 'menu.toggle_sound'],
  ['toggle-idle-purr', 'idlePurrEnabled', 'menu.toggle_idle_purr'],
  ['toggle-typing-sound', 'typingSoundEnabled', 'menu.toggle_typing_sound'],
  ['toggle-switch-animation', 'zamBoHandover', 'menu.toggle_switch_animation'],
  ['toggle-top', 'alwaysOnTop', 'menu.toggle_top'],
  ['toggle-yield-fullscreen', 'yieldOnFullscreen', 'menu.toggle_yield_fullscreen'],
  ['toggle-autostart', 'autostart', 'menu.toggle_autostart'],
  ['toggle-autostart-admin', 'autostartAdmin', 'menu.toggle_autostart_admin'],
  ['toggle-mcp', 'mcpEnabled', 'menu.toggle_mcp'],
]);
// Fields a toggle flips (the autostart pair goes through its own command).
const TOGGLE_FIELDS = new Map(TOGGLES.map(([action, field]) => [action, field]));
const CLOSING_ACTIONS = new Set(['feed-treat', 'toggle-lock', 'restart-admin', 'reset-pos']);

// Where the menu goes for a click at (x, y): inside the window by MENU_INSET on every side.
export function menuPlace(x, y, menu, win) {
  const w = menu?.width > 0 ? menu.width : MENU_FALLBACK.width;
  const h = menu?.height > 0 ? menu.height : MENU_FALLBACK.height;
  const clamp = (v, size, room) => Math.max(MENU_INSET, Math.min(Number.isFinite(v) ? v : MENU_INSET, room - size - MENU_INSET));
  return { left: Math.round(clamp(x, w, win.width)), top: Math.round(clamp(y, h, win.height)) };
}

// The cats offered: every cat of the list but the 3D-only character when the cat is drawn flat.
export function menuCats(cats, { renderMode, win7 }) {
  return (cats ?? []).filter((c) => c && typeof c.id === 'string' && !(c.id === 'rarov' && (renderMode === '2d' || win7)));
}

// The settings patch for a typed name tag: the shown cat's entry; a name on a cat with no collar
// puts the red one on, or the tag would not be seen.
export function nameTagPatch(settings, catId, { name, hidden, material }) {
  const tags = { ...(settings.catNameTags ?? {}) };
  const old = tags[catId] && typeof tags[catId] === 'object' ? tags[catId] : {};
  const entry = { name: typeof name === 'string' ? name : (old.name ?? ''), hidden: typeof hidden === 'boolean' ? hidden : old.hidden === true,
    material: TAG_MATERIALS.includes(material) ? material : (TAG_MATERIALS.includes(old.material) ? old.material : 'silver') };
  tags[catId] = entry;
  const patch = { catNameTags: tags };
  if (entry.name.trim() && (settings.collarColor ?? 'none') === 'none') patch.collarColor = 'red';
  return patch;
}

const MENU_CSS = `
#${MENU_ID} { position: absolute; z-index: 40; width: min(236px, calc(100vw - 16px)); max-height: calc(100vh - 16px); overflow-y: auto; box-sizing: border-box;
  padding: 8px; border-radius: 12px; background: rgba(24, 26, 34, 0.96); color: #f2f4f8; font: 500 11px system-ui, sans-serif;
  box-shadow: 0 6px 24px rgba(0, 0, 0, 0.35); user-select: none; }
#${MENU_ID}[hidden] { display: none; }
#${MENU_ID} .pm-head { display: flex; align-items: center; gap: 6px; font-weight: 700; font-size: 12px; margin-bottom: 6px; }
#${MENU_ID} .pm-head .pm-name { flex: 1; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
#${MENU_ID} button { font: inherit; color: inherit; background: rgba(255, 255, 255, 0.08); border: 0; border-radius: 7px; padding: 3px 6px;
  cursor: pointer; }
#${MENU_ID} button.on { background: var(--pm-accent, #c8f538); color: #14161c; }
#${MENU_ID} .pm-pills, #${MENU_ID} .pm-row .pm-values { display: flex; flex-wrap: wrap; gap: 3px; }
#${MENU_ID} .pm-pills { margin-bottom: 6px; }
#${MENU_ID} .pm-row { display: flex; flex-direction: column; gap: 2px; margin: 4px 0; }
#${MENU_ID} .pm-row[hidden] { display: none; }
#${MENU_ID} .pm-label { opacity: 0.7; display: flex; gap: 6px; }
#${MENU_ID} .pm-slider { display: flex; align-items: center; gap: 4px; }
#${MENU_ID} .pm-slider input { flex: 1; min-width: 0; }
#${MENU_ID} .pm-actions { display: flex; flex-direction: column; gap: 2px; margin-top: 6px; }
#${MENU_ID} .pm-actions button { text-align: left; }
#${MENU_ID} .pm-actions button[hidden] { display: none; }
#${MENU_ID} input[type=text], #${MENU_ID} select { font: inherit; min-width: 0; flex: 1; }
`;

export class PetMenu {
  // hooks: settings(), cats(), shownCat(), change(patch), invoke(cmd, args) (rejects on failure),
  // win7(), mac(), admin() ({supported, elevated}), version(), updateHint(), onOpenChanged(open),
  // merge(patch) (applied here only), feedTreat(), openTailPicker(), checkUpdate(), previewScale(v),
  // endScalePreview(),
  // previewOpacity(v, held), previewVolume(volume, muted), clipboard.
  constructor(doc, hooks) {
    this.doc = doc; this.hooks = hooks;
    this.root = null; this.open = false; this.hints = {};
  }

  // ----- open and close -----
  show(x, y) {
    const root = this.build();
    root.hidden = false;
    this.render();
    const w = this.doc.defaultView ?? globalThis;
    const r = root.getBoundingClientRect();
    const at = menuPlace(x, y, { width: r.width, height: r.height }, { width: w.innerWidth, height: w.innerHeight });
    root.style.left = `${at.left}px`; root.style.top = `${at.top}px`;
    if (!this.open) { this.open = true; this.hooks.onOpenChanged(true); }
  }
  close() {
    if (!this.open) return;
    this.commitName();
    this.root.hidden = true;
    this.open = false;
    this.hooks.onOpenChanged(false);
  }

  // ----- building -----
  el(tag, props = {}, ...kids) {
    const e = this.doc.createElement(tag);
    for (const [k, v] of Object.entries(props)) {
      if (k === 'dataset') Object.assign(e.dataset, v); else if (k === 'text') e.textContent = v; else e[k] = v;
    }
    for (const k of kids) if (k) e.appendChild(k);
    return e;
  }
  build() {
    if (this.root) return this.root;
    const d = this.doc;
    if (!d.getElementById('pet-menu-style')) d.head.appendChild(this.el('style', { id: 'pet-menu-style', textContent: MENU_CSS }));
    const root = this.el('div', { id: MENU_ID, hidden: true });
    root.setAttribute('role', 'menu');
    const head = this.el('div', { className: 'pm-head' }, this.el('span', { className: 'pm-emoji' }), this.el('span', { text: 'Pimbrel' }),
      this.el('span', { className: 'pm-name' }), this.el('button', { type: 'button', className: 'pm-close', text: '✕', dataset: { action: 'close' } }));
    root.appendChild(head);
    root.appendChild(this.el('div', { className: 'pm-pills' }));
    for (const row of CHOICE_ROWS) {
      const values = this.el('div', { className: 'pm-values' });
      for (const [v] of row.values) values.appendChild(this.el('button', { type: 'button', dataset: { field: row.field, value: v, row: row.id } }));
      const label = this.el('div', { className: 'pm-label' }, this.el('span', { className: 'pm-label-text' }));
      if (row.id === 'tail') {
        label.appendChild(this.el('span', { className: 'pm-tail-badge' }));
        label.appendChild(this.el('span', { className: 'pm-tail-count' }));
        values.appendChild(this.el('button', { type: 'button', dataset: { action: 'open-tail-picker' } }));
      }
      root.appendChild(this.el('div', { className: 'pm-row', dataset: { row: row.id } }, label, values));
    }
    root.appendChild(this.nameTagRow());
    const lang = this.el('select', { dataset: { field: 'language' } });
    for (const [code, name] of MENU_LANGUAGES) lang.appendChild(this.el('option', { value: code, text: name ?? '' }));
    root.appendChild(this.el('div', { className: 'pm-row', dataset: { row: 'language' } },
      this.el('div', { className: 'pm-label' }, this.el('span', { className: 'pm-label-text' })), lang));
    for (const id of ['scale', 'opacity', 'volume']) root.appendChild(this.sliderRow(id));
    const actions = this.el('div', { className: 'pm-actions' });
    actions.appendChild(this.el('button', { type: 'button', dataset: { action: 'feed-treat' } }));
    for (const [action] of TOGGLES) actions.appendChild(this.el('button', { type: 'button', dataset: { action } }));
    for (const action of ['toggle-mute', 'copy-mcp', 'copy-hooks', 'restart-admin', 'desktop-shortcut', 'check-update', 'reset-pos', 'quit']) {
      actions.appendChild(this.el('button', { type: 'button', dataset: { action } }));
    }
    root.appendChild(actions);
    root.appendChild(this.el('div', { className: 'pm-hint' }));
    root.addEventListener('click', (e) => this.onClick(e));
    // Clicks on the menu never reach the cat below it.
    for (const type of ['mousedown', 'mouseup', 'dblclick', 'contextmenu', 'wheel']) root.addEventListener(type, (e) => e.stopPropagation());
    lang.addEventListener('change', () => this.hooks.change({ language: lang.value }));
    d.body.appendChild(root);
    this.root = root;
    return root;
  }
  nameTagRow() {
    const input = this.el('input', { type: 'text', className: 'pm-tag-name', maxLength: 16 });
    const clear = this.el('button', { type: 'button', className: 'pm-tag-clear', text: '✕' });
    const shown = this.el('input', { type: 'checkbox', className: 'pm-tag-shown' });
    const material = this.el('div', { className: 'pm-values' });
    for (const m of TAG_MATERIALS) material.appendChild(this.el('button', { type: 'button', dataset: { material: m }, text: m }));
    // Typing commits a moment after the last key, on Enter and on leaving the box; never while an
    // input method is composing.
    input.addEventListener('compositionstart', () => { this.composing = true; });
    input.addEventListener('compositionend', () => { this.composing = false; this.scheduleName(); });
    input.addEventListener('input', () => this.scheduleName());
    input.addEventListener('keydown', (e) => { if (e.key === 'Enter' && !e.isComposing) this.commitName(); e.stopPropagation(); });
    input.addEventListener('blur', () => this.commitName());
    clear.addEventListener('click', (e) => { e.stopPropagation(); input.value = ''; this.commitName(); });
    shown.addEventListener('change', () => this.tagChange({ hidden: !shown.checked }));
    material.addEventListener('click', (e) => {
      const b = e.target.closest('[data-material]'); if (!b) return;
      e.stopPropagation(); this.tagChange({ material: b.dataset.material });
    });
    this.tag = { input, clear, shown, material };
    return this.el('div', { className: 'pm-row', dataset: { row: 'nametag' } },
      this.el('div', { className: 'pm-label' }, this.el('span', { className: 'pm-label-text' })),
      this.el('div', { className: 'pm-slider' }, input, clear, shown), material);
  }
  scheduleName() {
    clearTimeout(this.nameTimer);
    if (this.composing) return;
    this.nameTimer = setTimeout(() => this.commitName(), NAME_COMMIT_MS);
  }
  commitName() {
    clearTimeout(this.nameTimer); this.nameTimer = null;
    if (!this.tag || this.composing) return;
    const name = this.tag.input.value;
    const cat = this.catId();
    const own = this.hooks.settings().catNameTags?.[cat];
    if (own && typeof own === 'object' && own.name === name) return;
    if (!own && name === '') return;
    this.tagChange({ name });
  }
  tagChange(change) { this.hooks.change(nameTagPatch(this.hooks.settings(), this.catId(), change)); }
  sliderRow(id) {
    const [min, max] = id === 'scale' ? [20, 150] : id === 'opacity' ? [20, 100] : [0, 100];
    const input = this.el('input', { type: 'range', min: String(min), max: String(max), step: '1', dataset: { slider: id } });
    const value = this.el('button', { type: 'button', className: 'pm-slider-value', dataset: { reset: id } });
    const row = this.el('div', { className: 'pm-row', dataset: { row: id } },
      this.el('div', { className: 'pm-label' }, this.el('span', { className: 'pm-label-text' })),
      this.el('div', { className: 'pm-slider' }, input, value));
    const pct = () => Number(input.value) / 100;
    const held = (on) => { this.held = on ? id : null; };
    input.addEventListener('pointerdown', () => held(true));
    input.addEventListener('input', () => {
      value.textContent = `${input.value}%`;
      if (id === 'scale') this.hooks.previewScale(pct());
      else if (id === 'opacity') this.hooks.previewOpacity(pct(), this.held === 'opacity');
      else this.hooks.previewVolume(pct(), pct() === 0);
    });
    input.addEventListener('change', () => {
      held(false);
      if (id === 'scale') { this.hooks.change({ scale: pct() }); this.hooks.endScalePreview(); }
      else if (id === 'opacity') { this.hooks.previewOpacity(pct(), false); this.hooks.change({ opacity: pct() }); }
      else this.hooks.change({ soundVolume: pct(), soundMuted: pct() === 0 });
    });
    value.addEventListener('click', (e) => {
      e.stopPropagation();
      if (id === 'scale') this.hooks.change({ scale: DEFAULT_SCALE });
      else if (id === 'opacity') this.hooks.change({ opacity: 1 });
      else this.unmute();
    });
    return row;
  }
  unmute() {
    const s = this.hooks.settings();
    const volume = s.soundVolume > 0 ? s.soundVolume : 1;
    this.hooks.change({ soundMuted: false, soundVolume: volume });
  }

  // ----- filling in -----
  catId() { return this.hooks.shownCat()?.id ?? this.hooks.settings().catBreed; }
  context() {
    const s = this.hooks.settings(); const catId = this.catId();
    return { catId, special: isCharacter(catId), mac: this.hooks.mac(), macbook: s.keyboardLayout === 'macbook' };
  }
  render() {
    const root = this.root; if (!root) return;
    const s = this.hooks.settings(); const c = this.context(); const cat = this.hooks.shownCat();
    const accent = cat?.accentColor || (c.catId === 'ragdoll' ? '#7ac7ff' : '#c8f538');
    root.style.setProperty('--pm-accent', accent);
    root.querySelector('.pm-emoji').textContent = cat?.emoji ?? '🐱';
    const name = root.querySelector('.pm-name'); name.textContent = cat?.name ?? c.catId; name.style.color = accent;
    root.querySelector('.pm-close').title = pageText('menu.close_title');
    const pills = root.querySelector('.pm-pills'); pills.textContent = '';
    for (const k of menuCats(this.hooks.cats(), { renderMode: s.renderMode, win7: this.hooks.win7() })) {
      const b = this.el('button', { type: 'button', dataset: { breed: k.id }, text: `${k.emoji ?? ''} ${k.name ?? k.id}`.trim() });
      b.style.setProperty('--pm-accent', k.accentColor || (k.id === 'ragdoll' ? '#7ac7ff' : '#c8f538'));
      b.classList.toggle('on', k.id === c.catId);
      pills.appendChild(b);
    }
    for (const row of CHOICE_ROWS) {
      const el = root.querySelector(`.pm-row[data-row="${row.id}"]`);
      el.hidden = row.shown ? !row.shown(c) : false;
      el.querySelector('.pm-label-text').textContent = pageText(row.label);
      const current = row.read ? row.read(s) : String(s[row.field]);
      for (const b of el.querySelectorAll('[data-value]')) {
        const [, key] = row.values.find(([v]) => v === b.dataset.value);
        b.textContent = pageText(typeof key === 'function' ? key(c) : key);
        b.classList.toggle('on', b.dataset.value === current);
      }
      if (row.id === 'tail') {
        el.querySelector('.pm-tail-badge').textContent = pageText(`menu.tail_badge_${s.tailKeyMode}`);
        el.querySelector('.pm-tail-count').textContent = pageText('menu.tail_keys_count', { count: (s.tailKeyIds ?? []).length });
        el.querySelector('[data-action="open-tail-picker"]').textContent = pageText('menu.tail_pick_btn');
      }
    }
    this.renderNameTag(s, c);
    const langRow = root.querySelector('.pm-row[data-row="language"]');
    langRow.querySelector('.pm-label-text').textContent = pageText('menu.lang_short');
    langRow.querySelector('option[value="auto"]').textContent = pageText('menu.lang_auto');
    langRow.querySelector('select').value = MENU_LANGUAGES.some(([code]) => code === s.language) ? s.language : 'auto';
    this.renderSliders(s);
    this.renderActions(s, c);
  }
  renderNameTag(s, c) {
    const row = this.root.querySelector('.pm-row[data-row="nametag"]');
    row.hidden = c.special;
    row.querySelector('.pm-label-text').textContent = pageText('menu.nametag_short');
    const own = s.catNameTags?.[c.catId];
    const { input, clear, shown, material } = this.tag;
    input.placeholder = pageText('menu.nametag_placeholder');
    clear.title = pageText('menu.nametag_clear_title');
    if (this.doc.activeElement !== input) input.value = own && typeof own === 'object' && typeof own.name === 'string' ? own.name : '';
    shown.checked = !(own && own.hidden === true);
    const mat = TAG_MATERIALS.includes(own?.material) ? own.material : 'silver';
    for (const b of material.querySelectorAll('[data-material]')) b.classList.toggle('on', b.dataset.material === mat);
  }
  renderSliders(s) {
    const vals = { scale: s.scale, opacity: s.opacity, volume: s.soundMuted ? 0 : s.soundVolume };
    const labels = { scale: 'menu.scale_label', opacity: 'menu.opacity_label', volume: 'menu.volume_label' };
    for (const id of ['scale', 'opacity', 'volume']) {
      const row = this.root.querySelector(`.pm-row[data-row="${id}"]`);
      row.querySelector('.pm-label-text').textContent = pageText(labels[id]);
      const input = row.querySelector('input');
      if (this.held !== id) input.value = String(Math.round(vals[id] * 100));
      row.querySelector('.pm-slider-value').textContent = id === 'volume' && vals[id] === 0 ? pageText('menu.muted_short') : `${input.value}%`;
    }
  }
  renderActions(s, c) {
    const admin = this.hooks.admin() ?? {};
    const btn = (a) => this.root.querySelector(`[data-action="${a}"]`);
    btn('feed-treat').textContent = pageText('menu.treat_feed_btn');
    for (const [action, field, key] of TOGGLES) {
      const b = btn(action);
      b.textContent = `${s[field] === true ? '✓ ' : ''}${pageText(typeof key === 'function' ? key(c) : key)}`;
    }
    btn('toggle-autostart-admin').hidden = admin.supported !== true;
    const muted = s.soundMuted === true || !(s.soundVolume > 0);
    btn('toggle-mute').textContent = `${muted ? '✓ ' : ''}${pageText('menu.mute_toggle')}`;
    btn('copy-mcp').textContent = this.hints['copy-mcp'] ?? pageText('menu.copy_mcp');
    btn('copy-hooks').textContent = this.hints['copy-hooks'] ?? pageText('menu.copy_hooks');
    const restart = btn('restart-admin');
    restart.hidden = admin.supported !== true;
    restart.textContent = pageText(admin.elevated === true ? 'menu.admin_ready' : 'menu.admin_restart');
    const shortcut = btn('desktop-shortcut');
    shortcut.hidden = c.mac;
    shortcut.textContent = this.hints['desktop-shortcut'] ?? pageText('menu.desktop_shortcut');
    const hint = this.hooks.updateHint?.();
    btn('check-update').textContent = `${pageText('menu.check_update', { ver: this.hooks.version() })}${hint ? ` ${hint}` : ''}`;
    btn('reset-pos').textContent = pageText('menu.reset_pos');
    btn('quit').textContent = pageText('menu.quit');
    const line = this.root.querySelector('.pm-hint');
    line.textContent = this.hints.line ?? '';
  }

  // ----- clicks -----
  onClick(e) {
    e.stopPropagation();
    const b = e.target.closest('button'); if (!b || !this.root.contains(b)) return;
    if (b.dataset.breed) { this.hooks.change({ catBreed: b.dataset.breed }); this.close(); return; }
    if (b.dataset.field && b.dataset.value !== undefined) { this.choose(b.dataset.row, b.dataset.value); return; }
    if (b.dataset.action) this.act(b.dataset.action);
  }
  choose(rowId, value) {
    const row = CHOICE_ROWS.find((r) => r.id === rowId); if (!row) return;
    const patch = { [row.field]: row.write ? row.write(value) : value };
    if (row.field === 'renderMode' && value === '2d' && this.catId() === 'rarov') patch.catBreed = 'black';
    this.hooks.change(patch);
    if (row.closes) this.close(); else this.render();
  }
  async act(action) {
    const s = this.hooks.settings(); const h = this.hooks;
    if (action === 'close') { this.close(); return; }
    if (CLOSING_ACTIONS.has(action)) this.close();
    switch (action) {
      case 'feed-treat': h.feedTreat(); return;
      case 'toggle-autostart': this.autostart({ autostart: s.autostart !== true, autostartAdmin: false }); return;
      case 'toggle-autostart-admin': this.autostart({ autostart: true, autostartAdmin: s.autostartAdmin !== true }); return;
      case 'toggle-mute': {
        const muted = s.soundMuted === true || !(s.soundVolume > 0);
        h.change(muted ? { soundMuted: false, soundVolume: s.soundVolume > 0 ? s.soundVolume : 0.5 } : { soundMuted: true });
        break;
      }
      case 'copy-mcp': this.copy('get_mcp_config', action, 'menu.mcp_hint', 'Failed to copy MCP config:'); return;
      case 'copy-hooks': this.copy('get_agent_hooks_config', action, 'menu.hooks_hint', 'Failed to copy Agent hooks config:'); return;
      case 'restart-admin': if (h.admin()?.supported === true && h.admin()?.elevated !== true) h.invoke('restart_as_admin', {}).catch(() => {}); return;
      case 'desktop-shortcut':
        try {
          await h.invoke('create_desktop_shortcut', {});
          this.flash(action, pageText('menu.created_hint'), 'Pimbrel');
        } catch (err) { console.error('Failed to create desktop shortcut:', err); }
        return;
      case 'check-update': h.checkUpdate(); return;
      case 'open-tail-picker': this.close(); h.openTailPicker(); return;
      case 'reset-pos': h.invoke('reset_position', {}).catch(() => {}); return;
      case 'quit': h.invoke('quit_app', {}).catch(() => {}); return;
      default: {
        const field = TOGGLE_FIELDS.get(action);
        if (field) h.change({ [field]: s[field] !== true });
      }
    }
    this.render();
  }
  // The reply's fields join the settings either way: the stored flags come back with the record.
  async autostart(args) {
    let reply = null;
    try { reply = await this.hooks.invoke('set_autostart_mode', args); } catch { reply = null; }
    this.hooks.merge(reply && typeof reply === 'object' ? reply : {});
    this.render();
  }
  async copy(cmd, action, afterKey, failure) {
    try {
      const config = await this.hooks.invoke(cmd, {});
      const textValue = typeof config === 'string' ? config : JSON.stringify(config, null, 2);
      await copyText(this.hooks.clipboard, textValue);
      this.flash(action, pageText('menu.copied_hint'), pageText(afterKey), true);
    } catch (err) { console.error(failure, err); }
  }
  // A button's short confirmation for 1.8 s, then the line under the menu says what comes next.
  flash(action, now, after, asLine = false) {
    this.hints[action] = now; this.render();
    setTimeout(() => {
      delete this.hints[action];
      if (asLine) this.hints.line = after; else this.hints[action] = after;
      this.render();
    }, HINT_MS);
  }
}
