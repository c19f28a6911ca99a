// Keyboard layouts drawn on the desk, and the lookup from a Windows virtual-key code to the key
// it presses. Key ids are stored in the settings (tailKeyIds), so they are part of the file format.
// Units: uStart/uWidth in key units from the keyboard's left edge, row in rows from its top.

const LETTERS = 'abcdefghijklmnopqrstuvwxyz';
const vkOfLetter = (c) => 65 + LETTERS.indexOf(c);

// The Windows virtual-key codes of every key id used below.
const VK = {
  esc: [27], grave: [192], minus: [189], equal: [187], bs: [8], tab: [9], lb: [219], rb: [221],
  bslash: [220, 226], caps: [20], semi: [186], quote: [222], enter: [13], lshift: [160, 16],
  rshift: [161], comma: [188], dot: [190], slash: [191], up: [38], left: [37], down: [40], right: [39],
  lctrl: [162, 17], rctrl: [163], lwin: [91], rwin: [92], lalt: [164, 18], ralt: [165], space: [32],
  menu: [93], ins: [45], del: [46], home: [36], end: [35], pgup: [33], pgdn: [34], numlk: [144],
  np_div: [111], np_mul: [106], np_sub: [109], np_add: [107], np_dot: [110], np_ent: [269],
  prt: [44], scr: [145], pau: [19], m_mute: [173], m_vdown: [174], m_vup: [175], m_calc: [183],
  loption: [164, 18], roption: [165], lcommand: [91], rcommand: [92], fn: [], touchid: [],
};
for (let i = 0; i <= 9; i += 1) { VK[String(i)] = [48 + i]; VK[`np_${i}`] = [96 + i]; }
for (let i = 1; i <= 12; i += 1) VK[`f${i}`] = [111 + i];
for (const c of LETTERS) VK[c] = [vkOfLetter(c)];

const LABELS = {
  esc: 'Esc', grave: '`', minus: '-', equal: '=', bs: '⌫', tab: 'Tab', lb: '[', rb: ']', bslash: '\\',
  caps: 'Caps', semi: ';', quote: "'", enter: 'Enter', lshift: 'Shift', rshift: 'Shift', comma: ',',
  dot: '.', slash: '/', up: '↑', left: '←', down: '↓', right: '→', lctrl: 'Ctrl', rctrl: 'Ctrl',
  lwin: 'Win', rwin: 'Win', lalt: 'Alt', ralt: 'Alt', space: '', menu: '▤', ins: 'Ins', del: 'Del',
  home: 'Home', end: 'End', pgup: 'PgUp', pgdn: 'PgDn', numlk: 'Num', np_div: '/', np_mul: '*',
  np_sub: '-', np_add: '+', np_dot: '.', np_ent: '↵', prt: 'Prt', scr: 'Scr', pau: 'Pau',
  m_mute: '🔇', m_vdown: '🔉', m_vup: '🔊', m_calc: '▦', fn: 'Fn', touchid: '◉',
  loption: '⌥', roption: '⌥', lcommand: '⌘', rcommand: '⌘',
};
const BUBBLES = {
  bs: 'Back', enter: 'Enter', lshift: 'Shift', rshift: 'Shift', up: '↑', left: '←', down: '↓',
  right: '→', menu: 'Menu', space: '␣', np_ent: 'Num↵', m_mute: 'Mute', m_vdown: 'Vol-', m_vup: 'Vol+',
  m_calc: 'Calc', numlk: 'NumLk', loption: '⌥', roption: '⌥', lcommand: '⌘', rcommand: '⌘',
  lctrl: 'Ctrl', rctrl: 'Ctrl', lwin: 'Win', rwin: 'Win', lalt: 'Alt', ralt: 'Alt', touchid: 'ID',
};
for (let i = 0; i <= 9; i += 1) LABELS[`np_${i}`] = String(i);
for (let i = 1; i <= 12; i += 1) LABELS[`f${i}`] = `F${i}`;
const MODS = new Set(['esc', 'tab', 'caps', 'lshift', 'rshift', 'lctrl', 'rctrl', 'lwin', 'rwin', 'lalt',
  'ralt', 'menu', 'fn', 'bs', 'enter', 'loption', 'roption', 'lcommand', 'rcommand', 'np_ent', 'numlk']);

function labelOf(id) {
  if (id in LABELS) return LABELS[id];
  return id.length === 1 ? id.toUpperCase() : id;
}
function bubbleOf(id) {
  if (id in BUBBLES) return BUBBLES[id];
  const l = labelOf(id);
  return l.length === 1 ? l.toUpperCase() : l;
}

// A row spec: [rowY, rowSpan, [[id, width] | [gap] ...]]; a single number is a gap in key units.
function buildRows(rows) {
  const keys = [];
  rows.forEach(([rowY, rowSpan, items], row) => {
    let u = 0;
    for (const item of items) {
      if (typeof item === 'number') { u += item; continue; }
      const [id, width = 1, opts = {}] = item;
      const key = {
        id, label: opts.label ?? labelOf(id), bubble: opts.bubble ?? bubbleOf(id), row,
        rowY: opts.rowY ?? rowY, rowSpan: opts.rowSpan ?? rowSpan, uStart: opts.at ?? u, uWidth: width,
        vkCodes: opts.vk ?? VK[id] ?? [],
      };
      if (MODS.has(id)) key.accent = 'mod';
      keys.push(key);
      if (opts.at === undefined && !opts.stack) u += width;
    }
  });
  return keys;
}

const ones = (ids) => ids.map((id) => [id, 1]);
const digits = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '0'];
const fkeys = (a, b) => Array.from({ length: b - a + 1 }, (_, i) => [`f${a + i}`, 1]);
const qRow = ones([...'qwertyuiop', 'lb', 'rb']);
const aRow = ones([...'asdfghjkl', 'semi', 'quote']);
const zRow = ones([...'zxcvbnm', 'comma', 'dot', 'slash']);
// Half-height arrows stacked in one column (up over down), as laptop keyboards have them.
const halfArrows = (row, at) => [['left', 1], ['up', 1, { rowY: row, rowSpan: 0.5, stack: true }],
  ['down', 1, { rowY: row + 0.5, rowSpan: 0.5, at }], ['right', 1, { at: at + 1 }]];

const L65 = buildRows([
  [0, 1, [['esc', 1], ...ones(digits), ['minus'], ['equal'], ['bs', 2]]],
  [1, 1, [['tab', 1.5], ...qRow, ['bslash', 1.5]]],
  [2, 1, [['caps', 1.75], ...aRow, ['enter', 2.25]]],
  [3, 1, [['lshift', 2.25], ...zRow, ['rshift', 2.75]]],
  [4, 1, [['lctrl', 1.25], ['lwin', 1.25], ['lalt', 1.25], ['space', 6.25], ['ralt', 1, { vk: [165, 163] }],
    ['menu', 1], ...halfArrows(4, 13)]],
]);

const L98 = buildRows([
  [0, 1, [['esc', 1], 0.5, ...fkeys(1, 4), 0.25, ...fkeys(5, 8), 0.25, ...fkeys(9, 12), 1.5,
    ...ones(['ins', 'del', 'pgup', 'pgdn'])]],
  [1.25, 1, [['grave'], ...ones(digits), ['minus'], ['equal'], ['bs', 2], 0.5,
    ...ones(['numlk', 'np_div', 'np_mul']), ['np_sub', 1, { vk: [109] }]]],
  [2.25, 1, [['tab', 1.5], ...qRow, ['bslash', 1.5], 0.5, ...ones(['np_7', 'np_8', 'np_9']),
    ['np_add', 1, { rowSpan: 2 }]]],
  [3.25, 1, [['caps', 1.75], ...aRow, ['enter', 2.25], 0.5, ...ones(['np_4', 'np_5', 'np_6'])]],
  [4.25, 1, [['lshift', 2.25], ...zRow, ['rshift', 1.75], 0.25, ['up'], 0.25,
    ...ones(['np_1', 'np_2', 'np_3']), ['np_ent', 1, { rowSpan: 2 }]]],
  [5.25, 1, [['lctrl', 1.25], ['lwin', 1.25], ['lalt', 1.25], ['space', 6.25], ...ones(['ralt', 'fn', 'rctrl']),
    0.25, ...ones(['left', 'down', 'right']), 0.25, ...ones(['np_0', 'np_dot'])]],
]);

const L108 = buildRows([
  [0, 1, [['esc', 1], 1, ...fkeys(1, 4), 0.5, ...fkeys(5, 8), 0.5, ...fkeys(9, 12), 0.35,
    ...ones(['prt', 'scr', 'pau']), 0.35, ...ones(['m_mute', 'm_vdown', 'm_vup', 'm_calc'])]],
  [1.25, 1, [['grave'], ...ones(digits), ['minus'], ['equal'], ['bs', 2], 0.35,
    ...ones(['ins', 'home', 'pgup']), 0.35, ...ones(['numlk', 'np_div', 'np_mul']), ['np_sub', 1, { vk: [109] }]]],
  [2.25, 1, [['tab', 1.5], ...qRow, ['bslash', 1.5], 0.35, ...ones(['del', 'end', 'pgdn']), 0.35,
    ...ones(['np_7', 'np_8', 'np_9']), ['np_add', 1, { rowSpan: 2 }]]],
  [3.25, 1, [['caps', 1.75], ...aRow, ['enter', 2.25], 3.7, ...ones(['np_4', 'np_5', 'np_6'])]],
  [4.25, 1, [['lshift', 2.25], ...zRow, ['rshift', 2.75], 1.35, ['up'], 1.35,
    ...ones(['np_1', 'np_2', 'np_3']), ['np_ent', 1, { rowSpan: 2 }]]],
  [5.25, 1, [...['lctrl', 'lwin', 'lalt'].map((id) => [id, 1.25]), ['space', 6.25],
    ...['ralt', 'rwin', 'menu', 'rctrl'].map((id) => [id, 1.25]), 0.35, ...ones(['left', 'down', 'right']), 0.35,
    ['np_0', 2], ['np_dot']]],
]);

const LMAC = buildRows([
  [0, 1, [['esc', 1.5], ...fkeys(1, 12), ['touchid', 1.5]]],
  [1, 1, [['grave'], ...ones(digits), ['minus'], ['equal'], ['bs', 2]]],
  [2, 1, [['tab', 1.5], ...qRow, ['bslash', 1.5]]],
  [3, 1, [['caps', 1.75], ...aRow, ['enter', 2.25]]],
  [4, 1, [['lshift', 2.25], ...zRow, ['rshift', 2.75]]],
  [5, 1, [['fn', 1], ['lctrl', 1, { label: '⌃' }], ['loption', 1], ['lcommand', 1.25], ['space', 5],
    ['rcommand', 1.25], ['roption', 1], 0.5, ...halfArrows(5, 13)]],
]);

export const LAYOUTS = {
  65: { id: '65', width: 15, rows: 5, keys: L65 },
  98: { id: '98', width: 19.5, rows: 6.25, keys: L98 },
  108: { id: '108', width: 22.7, rows: 6.25, keys: L108 },
  macbook: { id: 'macbook', width: 15, rows: 6, keys: LMAC },
};

export function normalizeLayout(id) {
  return Object.hasOwn(LAYOUTS, String(id)) ? String(id) : '65';
}
export function getLayout(id) { return LAYOUTS[normalizeLayout(id)]; }

// Keys that a 65-key board lacks are folded onto the nearest key the cat can reach, so every common
// key still moves a paw; the bubble still names the real key.
const FOLD_65 = {
  109: 'minus', 45: 'bs', 46: 'bs', 36: 'menu', 35: 'menu', 33: 'menu', 34: 'menu', 107: 'equal', 106: '8', 111: 'slash',
  110: 'dot', 269: 'enter', 192: 'esc', 163: 'ralt', 92: 'lwin',
};
for (let i = 0; i <= 9; i += 1) FOLD_65[96 + i] = String(i);
const FOLD_MAC = { 109: 'minus', 107: 'equal', 45: 'fn', 46: 'bs', 36: 'left', 35: 'right', 33: 'up', 34: 'down', 163: 'lctrl', 93: 'rcommand' };

const vkTables = new Map();
function vkTable(layoutId) {
  if (vkTables.has(layoutId)) return vkTables.get(layoutId);
  const layout = LAYOUTS[layoutId];
  const byId = new Map(layout.keys.map((k) => [k.id, k]));
  const table = new Map();
  for (const key of layout.keys) for (const vk of key.vkCodes) if (!table.has(vk)) table.set(vk, key);
  const fold = layoutId === '65' ? FOLD_65 : layoutId === 'macbook' ? FOLD_MAC : {};
  for (const [vk, id] of Object.entries(fold)) if (!table.has(Number(vk))) table.set(Number(vk), byId.get(id));
  // The numpad Enter arrives as Enter on layouts without a numpad.
  if (!table.has(269)) table.set(269, byId.get('enter'));
  vkTables.set(layoutId, table);
  return table;
}

// The key a virtual-key code presses on a layout, or null. Codes 229 and 231 come from an input
// method while it composes: they press the 21st key so composed typing still moves the paws.
export function keyForVk(layoutId, vk) {
  const id = normalizeLayout(layoutId);
  const layout = LAYOUTS[id];
  const code = Number(vk);
  if (code === 229 || code === 231) return layout.keys[20] ?? layout.keys[0];
  if (id === '65' && code >= 112 && code <= 135) return layout.keys[Math.min(code - 111, 12)];
  return vkTable(id).get(code) ?? null;
}

const NAMED_BUBBLES = { 192: '`', 46: 'Del', 36: 'Home', 35: 'End', 33: 'PgUp', 34: 'PgDn', 269: 'Num↵' };
// The text of the bubble that a key press shows: the real key's name even where the board lacks it.
export function bubbleForVk(layoutId, vk, key = keyForVk(layoutId, vk)) {
  const code = Number(vk);
  if (code >= 112 && code <= 123) return `F${code - 111}`;
  if (code in NAMED_BUBBLES) return NAMED_BUBBLES[code];
  if (normalizeLayout(layoutId) === '65') {
    if (code === 45) return 'Ins';
    if (code === 107) return '+';
    if (code === 163) return 'Ctrl';
  }
  return key ? key.bubble : '';
}

// The horizontal centre of a key as drawn, in key units from the drawn keyboard's left edge.
// Orientation "cat" shows the keyboard from the cat's side: units count from the right.
export function drawnCentreU(layoutId, key, orientation) {
  const layout = getLayout(layoutId);
  const c = key.uStart + key.uWidth / 2;
  return orientation === 'viewer' ? c : layout.width - c;
}
export function drawnRowY(layoutId, key, orientation) {
  const layout = getLayout(layoutId);
  return orientation === 'viewer' ? key.rowY : layout.rows - key.rowY - key.rowSpan;
}

const PAW_SPLIT = { 65: [7.5, 7.5], 98: [10.6, 8], 108: [12.2, 8.4], macbook: [7.5, 7.5] };
// Which paw strikes a (non-tail, non-space) key: keys drawn left of the split go to the left paw.
export function pawForKey(layoutId, key, orientation) {
  const id = normalizeLayout(layoutId);
  const [catSplit, viewerSplit] = PAW_SPLIT[id];
  const split = orientation === 'viewer' ? viewerSplit : catSplit;
  return drawnCentreU(id, key, orientation) < split ? 'left' : 'right';
}

// The pan of a typing sound: the key's drawn centre mapped to -0.35 (left edge) .. +0.35 (right).
export function panForKey(layoutId, key, orientation) {
  if (!key) return 0;
  const layout = getLayout(layoutId);
  return (drawnCentreU(layoutId, key, orientation) / layout.width - 0.5) * 0.7;
}

export const DEFAULT_TAIL_KEYS = Object.freeze(['enter', 'space', 'bs', 'esc']);
const EDGE_SHARE = { 65: 0.34, 98: 0.26, 108: 0.22, macbook: 0.34 };
const EDGE_NEVER = new Set(['q', 'w', 'e', 'a', 's', 'd', 'z', 'x', 'c', 'space']);
// Keys that "edge" tail mode gives to the tail: right of the keyboard centre plus a share of its width.
export function isEdgeTailKey(layoutId, key, orientation) {
  if (!key || EDGE_NEVER.has(key.id)) return false;
  const id = normalizeLayout(layoutId);
  const layout = LAYOUTS[id];
  const x = drawnCentreU(id, key, orientation);
  const fromCatRight = orientation === 'viewer' ? x : layout.width - x;
  return fromCatRight > layout.width * (0.5 + EDGE_SHARE[id]);
}

// Virtual keys that never count as typing for the games (modifiers, locks, Escape, Tab…).
export function isNonTypingVk(vk) {
  const v = Number(vk);
  return v === 9 || (v >= 16 && v <= 20) || v === 27 || v === 44 || (v >= 91 && v <= 93)
    || v === 144 || v === 145 || (v >= 160 && v <= 183);
}
