// The tail key picker: the user chooses, on the drawn keyboard, which keys the cat presses with
// its tail. A bar over the cat holds the hint, the presets, Done and a close button; clicks on
// drawn keys and real key presses toggle keys. The native watcher lets clicks through to the page
// only inside the boxes the page reports for the bar, the keyboard and the close button.
// Page main thread only.
import { getLayout, keyForVk, normalizeLayout, DEFAULT_TAIL_KEYS } from '../cat/layouts.js';
import { t as pageText } from '../cat/petLocale.js';
import { makeOverlay } from './overlayStyles.js';

export const BAR_ID = 'tovuna-tail-picker';
export const PRESETS = Object.freeze(['office', 'rightFn', 'edgeMods', 'clear']);
const PRESET_LABELS = { office: 'toast.tail_picker_office', rightFn: 'toast.tail_picker_right_fn',
  edgeMods: 'toast.tail_picker_edge_mods', clear: 'toast.tail_picker_clear' };
// In a small pet window the bar keeps to two short lines so the keyboard stays in view: the
// buttons show signs and carry their names as titles.
const PRESET_SIGNS = { office: '⏎', rightFn: '↕', edgeMods: '⬚', clear: '∅' };
const COMPACT_BELOW = 300;
const EPS = 1e-6;

// The keys a preset names on a layout (ids, in layout order).
export function presetKeys(layoutId, preset) {
  const layout = getLayout(layoutId);
  const ids = layout.keys.map((k) => k.id);
  switch (preset) {
    case 'office': return ids.filter((id) => id === 'enter' || id === 'space');
    case 'rightFn': return ids.filter((id) => ['up', 'down', 'left', 'right', 'numlk'].includes(id) || id.startsWith('np_'));
    case 'edgeMods': return layout.keys.filter((k) => {
      const top = k.rowY ?? k.row; const span = k.rowSpan ?? 1;
      return k.uStart <= EPS || k.uStart + k.uWidth >= layout.width - EPS || top <= EPS || top + span >= layout.rows - EPS;
    }).map((k) => k.id);
    default: return [];
  }
}

// A preset pressed on a selection: "clear" empties it; a preset whose keys are all selected is
// taken out, otherwise its keys are added. Returns a new set.
export function applyPreset(selection, layoutId, preset) {
  if (preset === 'clear') return new Set();
  const keys = presetKeys(layoutId, preset);
  const out = new Set(selection);
  if (keys.length && keys.every((id) => out.has(id))) for (const id of keys) out.delete(id);
  else for (const id of keys) out.add(id);
  return out;
}

export function presetFull(selection, layoutId, preset) {
  if (preset === 'clear') return selection.size === 0;
  const keys = presetKeys(layoutId, preset);
  return keys.length > 0 && keys.every((id) => selection.has(id));
}

// How many chosen keys the shown keyboard has (the others stay chosen for other layouts).
export function countInLayout(selection, layoutId) {
  return getLayout(layoutId).keys.filter((k) => selection.has(k.id)).length;
}

// A box of the page as fractions [left, top, right, bottom] of the stage's box, kept within 0..1.
export function fractionBox(rect, stage) {
  if (!rect || !stage || !(stage.width > 0) || !(stage.height > 0)) return [0, 0, 0, 0];
  const f = (v) => Math.min(1, Math.max(0, Math.round(v * 10000) / 10000));
  return [f((rect.left - stage.left) / stage.width), f((rect.top - stage.top) / stage.height),
    f((rect.left + rect.width - stage.left) / stage.width), f((rect.top + rect.height - stage.top) / stage.height)];
}

export class TailPicker {
  // page: the PetPage (doc, engine, settings, invoke, invokeQuietly, onSettingsReply, chooseRenderer)
  constructor(page) {
    this.page = page;
    this.open = false;
    this.selection = new Set();
    this.error = '';
    this.saving = false;
    this.hover = null;
    this.el = null;
    this.generation = 0;
  }
  get doc() { return this.page.doc; }
  layoutId() { return normalizeLayout(this.page.settings?.keyboardLayout); }

  async show() {
    const p = this.page;
    p.endGameModes?.();
    const mine = ++this.generation;
    let settings;
    try {
      settings = await p.invoke('get_settings', {});
    } catch (e) {
      console.error('加载自定义尾巴按键失败', e);
      return false;
    }
    if (mine !== this.generation) return false;
    const ids = Array.isArray(settings?.tailKeyIds) ? settings.tailKeyIds : [...DEFAULT_TAIL_KEYS];
    this.selection = new Set(ids.filter((id) => typeof id === 'string').map((id) => id.toLowerCase()));
    this.error = '';
    this.saving = false;
    this.open = true;
    p.closeMenu?.();
    this.render();
    p.chooseRenderer();
    p.engine?.setTailPickerActive(true, [...this.selection]);
    this.sendBounds();
    return true;
  }

  // Cancel and every mode that ends the picker: nothing is saved.
  close() {
    this.generation += 1;
    if (!this.open) return;
    this.open = false;
    this.selection = new Set();
    this.error = '';
    this.saving = false;
    this.hover = null;
    this.lastBounds = null;
    if (this.el) { this.el.hidden = true; this.el.textContent = ''; }
    this.page.engine?.setTailPickerHover(null);
    this.page.engine?.setTailPickerActive(false, []);
    this.page.invokeQuietly('set_tail_picker_bounds', { bounds: null });
    this.page.chooseRenderer();
  }

  async done() {
    if (!this.open || this.saving) return;
    this.saving = true;
    this.render();
    const mine = this.generation;
    try {
      const reply = await this.page.invoke('save_tail_picker_selection', { keyIds: [...this.selection] });
      if (mine !== this.generation) return;
      this.saving = false;
      this.page.onSettings(reply);
      this.close();
    } catch (e) {
      if (mine !== this.generation) return;
      console.error('保存自定义尾巴按键失败', e);
      this.saving = false;
      this.error = pageText('toast.tail_picker_save_failed');
      this.render();
    }
  }

  toggle(id) {
    if (!this.open || typeof id !== 'string') return;
    const key = id.toLowerCase();
    if (this.selection.has(key)) this.selection.delete(key);
    else { this.selection.add(key); this.page.engine?.previewTailTap(key); }
    this.changed();
  }
  toggleVk(vk) {
    const key = keyForVk(this.layoutId(), vk);
    if (key) this.toggle(key.id);
  }
  preset(name) {
    if (!this.open) return;
    this.selection = applyPreset(this.selection, this.layoutId(), name);
    this.changed();
  }
  setHover(id) {
    const next = typeof id === 'string' ? id : null;
    if (next === this.hover) return;
    this.hover = next;
    this.page.engine?.setTailPickerHover(next);
  }
  changed() {
    this.error = '';
    this.page.engine?.setTailPickerActive(true, [...this.selection]);
    this.render();
  }

  // ----- the bar -----
  render() {
    if (!this.open) return;
    const d = this.doc;
    if (!this.el) {
      const el = makeOverlay(d, BAR_ID, 'tail-picker-bar');
      el.addEventListener('animationend', () => this.sendBounds());
      (d.getElementById('pet-stage') ?? d.body).appendChild(el);
      this.el = el;
    }
    const el = this.el;
    el.textContent = '';
    const stageW = d.getElementById('pet-stage')?.getBoundingClientRect().width ?? COMPACT_BELOW;
    const compact = stageW < COMPACT_BELOW;
    el.classList.toggle('compact', compact);
    const label = (b, text, sign) => {
      b.textContent = compact ? sign : text;
      if (compact) { b.title = text; b.setAttribute('aria-label', text); }
    };
    const hint = d.createElement('div');
    hint.className = 'tail-picker-hint';
    hint.dataset.error = this.error ? '1' : '0';
    hint.textContent = this.error || pageText('toast.tail_picker_hint', { count: countInLayout(this.selection, this.layoutId()) });
    hint.title = hint.textContent;
    const row = d.createElement('div');
    row.className = 'tail-picker-actions';
    for (const name of PRESETS) {
      const b = this.button(`tail-picker-preset`, '', () => this.preset(name));
      label(b, pageText(PRESET_LABELS[name]), PRESET_SIGNS[name]);
      b.dataset.preset = name;
      b.setAttribute('aria-pressed', presetFull(this.selection, this.layoutId(), name) ? 'true' : 'false');
      row.append(b);
    }
    const done = this.button('tail-picker-done', '', () => this.done());
    label(done, pageText('toast.tail_picker_done'), '✓');
    done.disabled = this.saving;
    row.append(done);
    const closeBtn = this.button('tail-picker-close', '×', () => this.close());
    closeBtn.title = pageText('toast.tail_picker_cancel');
    closeBtn.setAttribute('aria-label', closeBtn.title);
    el.append(closeBtn, hint, row);
    el.hidden = false;
    this.sendBounds();
  }
  button(cls, label, fn) {
    const b = this.doc.createElement('button');
    b.type = 'button';
    b.className = cls;
    b.textContent = label;
    b.addEventListener('click', (ev) => { ev.stopPropagation(); fn(); });
    return b;
  }

  // Where the page takes clicks while the picker is open, as fractions of the stage.
  bounds() {
    const stageEl = this.doc.getElementById('pet-stage');
    const stage = stageEl?.getBoundingClientRect();
    const bar = this.el?.getBoundingClientRect();
    const closeBtn = this.el?.querySelector('.tail-picker-close')?.getBoundingClientRect();
    const kb = this.page.engine?.getKeyboardClientBounds?.();
    if (!stage || !bar) return null;
    return { toolbar: fractionBox(bar, stage), keyboard: fractionBox(kb, stage), closeButton: fractionBox(closeBtn, stage) };
  }
  sendBounds() {
    if (!this.open) return;
    const b = this.bounds();
    const key = JSON.stringify(b);
    if (!b || key === this.lastBounds) return;
    this.lastBounds = key;
    this.page.invokeQuietly('set_tail_picker_bounds', { bounds: b });
  }
  onWindowResize() { this.lastBounds = null; this.sendBounds(); }
}
