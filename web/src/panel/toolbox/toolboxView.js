// The toolbox tab and the open tool's view: filter pills, search, the status strips of the tools
// on the desk, the cards with their actions, and arranging the order. Texts from outside (the
// query, catalogue names) go in as text; a plugin's own strip markup is the plugin's.
import { CARD_TAGS, CATEGORIES, categoryOf, cleanOrder, matches, moveTo, orderIds } from './catalog.js';
import { TOOLBOX_CUSTOM_ORDER } from '../../runtime/storageKeys.js';
import { readJson, remove, writeJson } from '../../runtime/storage.js';
import { iconUrl } from '../../art/toolArt.js';
import { h } from '../../runtime/dom.js';

export const ORDER_PLUGIN_ID = 'toolbox-order';
export const DRAG_START_PX = 4;
export const EMPTY_SEARCH_DELAY_MS = 600;

// compressClipboard: runs the clipboard compression the hotkey runs, or null where this build
// has none (the office tip then goes without its button).
export function createToolboxView({ host, invoke, inShell, toast, track, go, openPlugin, rerender, compressClipboard = null }) {
  const ui = { filter: 'all', query: '', arranging: false, stripAt: 0, stripsClosed: false, customOrder: [] };
  let searchTimer = null;

  // ---- order ----------------------------------------------------------------------------------
  async function loadOrder() {
    const local = readJson(TOOLBOX_CUSTOM_ORDER, null);
    if (Array.isArray(local)) {
      ui.customOrder = cleanOrder(local);
      return;
    }
    if (!inShell) return;
    try {
      const stored = cleanOrder(await invoke('plugin_kv_get', { pluginId: ORDER_PLUGIN_ID }));
      ui.customOrder = stored;
      if (stored.length) writeJson(TOOLBOX_CUSTOM_ORDER, stored);
    } catch { /* the default order */ }
  }

  function saveOrder(order) {
    ui.customOrder = cleanOrder(order);
    if (ui.customOrder.length) writeJson(TOOLBOX_CUSTOM_ORDER, ui.customOrder);
    else remove(TOOLBOX_CUSTOM_ORDER);
    if (inShell) invoke('plugin_kv_set', { pluginId: ORDER_PLUGIN_ID, value: ui.customOrder }).catch(() => {});
    rerender();
  }

  const orderedEntries = () => {
    const entries = host.catalog();
    const byId = new Map(entries.map((e) => [e.id, e]));
    return orderIds(entries.map((e) => e.id), ui.customOrder).map((id) => byId.get(id));
  };

  // ---- strips ---------------------------------------------------------------------------------
  function stripsView() {
    const all = host.strips();
    if (!all.length) return null;
    const total = all.length;
    if (ui.stripsClosed) {
      return h('div', { id: 'strips', className: 'strips closed' },
        h('button', { type: 'button', id: 'strips-open', onClick: () => { ui.stripsClosed = false; rerender(); } }, `已收起 ${total} 条桌宠动态 ▾`));
    }
    const at = ui.stripAt % total;
    const { id, html } = all[at];
    const slot = h('div', { className: 'strip-slot', dataset: { plugin: id } });
    if (html.includes('cp-plugin-strip')) {
      slot.innerHTML = html;
    } else {
      // Anything else is text, shown as written inside the standard strip.
      slot.append(h('div', { className: 'cp-plugin-strip' }, h('span', { className: 'strip-text' }, html), h('span', { className: 'strip-cta' }, '打开 ›')));
    }
    if (!host.bindStrip(id, slot)) slot.addEventListener('click', () => openPlugin(id));
    const controls = [];
    if (total > 1) controls.push(h('button', { type: 'button', id: 'strips-next', onClick: () => { ui.stripAt = (at + 1) % total; rerender(); } }, `${at + 1}/${total} ▾`));
    controls.push(h('button', { type: 'button', id: 'strips-close', title: '收起', onClick: () => { ui.stripsClosed = true; rerender(); } }, '×'));
    return h('div', { id: 'strips', className: 'strips' }, slot, h('div', { className: 'strip-controls' }, controls));
  }

  // ---- cards ----------------------------------------------------------------------------------
  function card(entry, index, count) {
    const id = entry.id;
    const enabled = host.isEnabled(id);
    const faulted = host.isFaulted(id);
    const busy = host.busy();
    const disabled = busy !== null;
    const label = (text, busyText) => (busy === id ? busyText : text);
    const buttons = [];
    if (ui.arranging) {
      buttons.push(
        // Short marks on the card; the words are the buttons' names.
        h('button', { type: 'button', className: 'order-top', title: '置顶到第 1 位', 'aria-label': '置顶到第 1 位', disabled: index === 0, onClick: () => saveOrder(moveTo(currentIds(), id, 0)) }, '⤒'),
        h('button', { type: 'button', className: 'order-up', title: '上移一位', 'aria-label': '上移一位', disabled: index === 0, onClick: () => saveOrder(moveTo(currentIds(), id, index - 1)) }, '↑'),
        h('button', { type: 'button', className: 'order-down', title: '下移一位', 'aria-label': '下移一位', disabled: index === count - 1, onClick: () => saveOrder(moveTo(currentIds(), id, index + 1)) }, '↓'),
      );
    } else if (faulted) {
      buttons.push(h('button', { type: 'button', className: 'recover', disabled, onClick: () => host.recover(id) }, label('恢复', '恢复中…')));
    } else if (enabled) {
      if (host.canUpdate(entry)) buttons.push(h('button', { type: 'button', className: 'update', disabled, onClick: () => host.update(id) }, label('更新', '更新中…')));
      buttons.push(h('button', { type: 'button', className: 'open accent', disabled, onClick: (e) => { e.stopPropagation(); openPlugin(id); } }, '打开'));
      buttons.push(h('button', { type: 'button', className: 'put-away', title: '收起道具', 'aria-label': '收起道具', disabled, onClick: (e) => { e.stopPropagation(); host.putAway(id); } }, label('×', '收起中…')));
    } else {
      buttons.push(h('button', { type: 'button', className: 'take accent', disabled, onClick: () => host.take(id) }, label('领用', '领用中…')));
    }
    const tag = CARD_TAGS[id];
    const status = faulted ? h('span', { className: 'fault', title: host.faultOf(id) }, '已隔离保护主猫') : enabled ? h('span', { className: 'badge on' }, '已领用') : null;
    const el = h('article', {
      className: `tool-card${enabled ? ' enabled' : ''}${faulted ? ' faulted' : ''}`, dataset: { plugin: id }, title: entry.subtitle,
    },
    ui.arranging ? h('span', { className: 'drag-handle', title: '拖动排序', 'aria-label': '拖动排序' }, '⠿') : null,
    h('img', { className: 'tool-icon', src: iconUrl(entry.iconKey), alt: '', width: 32, height: 32, draggable: 'false', dataset: { icon: entry.iconKey } }),
    h('div', { className: 'tool-text' },
      h('div', { className: 'tool-title' }, h('strong', {}, entry.name), h('span', { className: 'badge' }, entry.badge), tag ? h('span', { className: 'tag' }, tag) : null, status),
      h('p', { className: 'muted' }, entry.shortSubtitle),
      h('p', { className: 'muted size-hint' }, entry.sizeHint)),
    h('div', { className: 'tool-actions' }, buttons));
    if (enabled && !faulted && !ui.arranging) el.addEventListener('click', () => { if (!host.busy()) openPlugin(id); });
    return el;
  }

  const currentIds = () => orderedEntries().map((e) => e.id);

  // Dragging by the handle: a move of DRAG_START_PX or more starts it; the drop lands before or
  // after the card under the pointer by its vertical half, or at an end beyond the list.
  function wireDrag(list) {
    list.addEventListener('pointerdown', (down) => {
      const handle = down.target.closest?.('.drag-handle');
      if (!handle || down.button !== 0) return;
      const dragged = handle.closest('.tool-card')?.dataset.plugin;
      if (!dragged) return;
      down.preventDefault();
      let dragging = false;
      const move = (e) => {
        if (!dragging && Math.hypot(e.clientX - down.clientX, e.clientY - down.clientY) >= DRAG_START_PX) {
          dragging = true;
          list.classList.add('dragging');
        }
      };
      const up = (e) => {
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', up);
        list.classList.remove('dragging');
        if (!dragging) return;
        const order = currentIds();
        const cards = [...list.querySelectorAll('.tool-card')];
        let index = order.length;
        const first = cards[0]?.getBoundingClientRect();
        if (first && e.clientY < first.top) index = 0;
        else {
          for (const c of cards) {
            const r = c.getBoundingClientRect();
            if (e.clientY >= r.top && e.clientY < r.bottom) {
              const at = order.indexOf(c.dataset.plugin);
              index = e.clientY < r.top + r.height / 2 ? at : at + 1;
              break;
            }
          }
        }
        const from = order.indexOf(dragged);
        if (from < index) index -= 1;
        saveOrder(moveTo(order, dragged, index));
      };
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', up);
    });
  }

  // ---- the list -------------------------------------------------------------------------------
  function listView() {
    const entries = orderedEntries();
    const enabledCount = entries.filter((e) => host.isEnabled(e.id)).length;
    const filters = [['all', `全部(${entries.length})`], ['installed', `已领用(${enabledCount})`], ...CATEGORIES.map((c) => [c.id, c.label])];
    const pills = h('div', { id: 'toolbox-filters', className: 'pills' }, filters.map(([id, label]) => h('button', {
      type: 'button', className: ui.filter === id ? 'pill on' : 'pill', dataset: { filter: id }, disabled: ui.arranging,
      onClick: () => { ui.filter = id; rerender(); },
    }, label)));
    const search = h('input', { id: 'toolbox-search', type: 'search', placeholder: ui.arranging ? '整理排序中…' : '搜道具…', disabled: ui.arranging, 'aria-label': '搜道具' });
    search.value = ui.query;
    search.addEventListener('input', () => {
      ui.query = search.value;
      clearTimeout(searchTimer);
      searchTimer = setTimeout(() => {
        const q = ui.query.trim();
        if (q && !host.catalog().some((e) => matches(e, q))) track('toolbox_search_empty', { q: [...q].slice(0, 20).join('') });
      }, EMPTY_SEARCH_DELAY_MS);
      drawCards();
      search.focus();
    });
    const arrange = h('button', { type: 'button', id: 'toolbox-arrange', onClick: () => { ui.arranging = !ui.arranging; rerender(); } }, ui.arranging ? '完成' : '整理');
    const head = h('div', { className: 'row toolbox-head' }, search, arrange);
    const parts = [head, pills];
    if (ui.arranging) {
      parts.push(h('div', { className: 'row arrange-hint muted' }, h('span', {}, '拖抓手或点按钮调顺序'),
        h('button', { type: 'button', id: 'toolbox-reset-order', onClick: () => { saveOrder([]); toast('已恢复默认排序'); } }, '恢复默认')));
    } else {
      const strips = stripsView();
      if (strips) parts.push(strips);
    }
    const list = h('div', { id: 'toolbox-list' });
    if (ui.arranging) wireDrag(list);
    parts.push(list);
    const section = h('section', { id: 'toolbox' }, parts);

    function drawCards() {
      const q = ui.arranging ? '' : ui.query.trim();
      const shown = entries.filter((e) => (ui.arranging || ui.filter === 'all' ? true
        : ui.filter === 'installed' ? host.isEnabled(e.id) : categoryOf(e.id) === ui.filter) && matches(e, q));
      const rows = [];
      if (!ui.arranging && ui.filter === 'office' && !q && compressClipboard) {
        rows.push(h('div', { className: 'card office-tip' }, h('span', {}, '截图在剪贴板？本机离线秒压'),
          h('button', { type: 'button', id: 'compress-clipboard', onClick: () => compressClipboard() }, '压剪贴板图')));
      }
      if (!shown.length) {
        rows.push(h('p', { id: 'toolbox-empty', className: 'muted' }, q ? `没找到和「${q}」相关的道具，试试搜“旅行”“算账”或“压图”`
          : ui.filter === 'installed' ? '还没有领用小道具，切到「全部」挑一件放上桌面吧～' : ''));
      }
      shown.forEach((e, i) => rows.push(card(e, i, shown.length)));
      list.replaceChildren(...rows);
    }
    drawCards();
    return section;
  }

  // ---- one tool's view ------------------------------------------------------------------------
  // The open tool keeps its drawn view across the panel's own re-renders (a settings echo, a
  // progression change); it is drawn again only when asked for or when another tool opens.
  let shown = null;
  const invalidate = () => { shown = null; };
  function pluginView(id) {
    if (shown && shown.id === id && shown.drawn && host.isLoaded(id)) return shown.section;
    const body = h('div', { id: 'plugin-body', dataset: { plugin: id } });
    const entry = host.catalog().find((e) => e.id === id);
    const head = h('div', { className: 'row plugin-head' },
      h('button', { type: 'button', id: 'plugin-back', onClick: () => go('toolbox') }, '‹ 百宝箱'),
      h('strong', {}, entry?.name ?? id),
      h('button', { type: 'button', id: 'plugin-close', title: '收起道具', onClick: () => host.putAway(id) }, '收起道具'));
    const section = h('section', { id: 'plugin-view' }, head, body);
    shown = { id, section, drawn: false };
    if (!host.isLoaded(id)) {
      body.append(h('p', { className: 'muted loading' }, '正在按需加载道具模块…'));
      host.load(id).then((plugin) => { if (plugin) { invalidate(); rerender(); } });
    } else {
      shown.drawn = host.renderView(id, body);
    }
    return section;
  }

  return { listView, pluginView, loadOrder, invalidate, ui };
}
