// The companion panel's rules that need no page: the settings copy, the scale slider's mapping,
// navigation, hotkey badges, body types and text lengths.
import { FEATURES, hasFeature } from '../runtime/features.js';

export const DEFAULT_SETTINGS = Object.freeze({
  catBreed: 'ragdoll', alwaysOnTop: true, soundMuted: false, typingSoundEnabled: true, autostart: false,
  scale: 0.44, collarColor: 'none', whiteKeyboard: true, keyboardLayout: '65',
});

export const VIEWS = Object.freeze(['friends', 'room', 'cats', 'stamps', 'add', 'settings', 'toolbox', 'plugin', 'rewards']);
export const TAB_VIEWS = Object.freeze(['friends', 'cats', 'toolbox']);

// Lengths the user sees count characters (code points), not UTF-16 units.
export const codePoints = (text) => [...String(text ?? '')].length;
export const cutCodePoints = (text, max) => [...String(text ?? '')].slice(0, max).join('');

// The size reads one way wherever it shows (settings.json's scale, this slider, the tray's
// steps): the scale in percent, 0.44 = 44 %. The slider covers scale 0.2..0.6 in steps of 1 %; a
// size set elsewhere outside that range is shown as it is, with the slider at its end.
export const SCALE_SLIDER = Object.freeze({ min: 20, max: 60 });
export function percentToScale(percent) {
  const p = Math.min(SCALE_SLIDER.max, Math.max(SCALE_SLIDER.min, Math.round(Number(percent) || 0)));
  return p / 100;
}
export function scaleToPercent(scale) {
  const n = Number(scale);
  return Math.round((Number.isFinite(n) ? n : DEFAULT_SETTINGS.scale) * 100);
}

export function soundOn(settings) {
  return settings.soundMuted !== true && settings.typingSoundEnabled !== false;
}
// The two members the sound switch writes.
export function withSound(on) {
  return { soundMuted: !on, typingSoundEnabled: on };
}

// "已关闭" for an empty hotkey; on macOS the command key's name.
export function hotkeyBadge(text, fallback, platform) {
  const value = typeof text === 'string' ? text.trim() : text === undefined || text === null ? fallback : '';
  if (!value) return '已关闭';
  return platform === 'macos' ? value.replace(/\bCtrl\b/g, 'Cmd') : value;
}

// Where a navigation request lands. A pending plugin id wins over the request; without the
// toolbox in this build every toolbox or plugin destination lands on the user's cat.
export function resolveNavigation({ tab, peerId } = {}, { pendingPlugin = null, enabledPlugins = [], features = FEATURES } = {}) {
  const toolbox = hasFeature('toolbox', features);
  const friends = hasFeature('friends', features);
  const plugin = (id) => (toolbox ? (enabledPlugins.includes(id) ? { view: 'plugin', plugin: id } : { view: 'toolbox' }) : { view: 'cats' });
  if (pendingPlugin) return { ...plugin(pendingPlugin), consumedPending: true };
  const t = typeof tab === 'string' ? tab : '';
  if (t.startsWith('plugin:')) return plugin(t.slice('plugin:'.length));
  if (t === 'toolbox') return toolbox ? { view: 'toolbox' } : { view: 'cats' };
  if (t === 'cats' || t === 'settings') return { view: t };
  if (t === 'room' && typeof peerId === 'string' && peerId && friends) return { view: 'room', peer: peerId };
  return { view: 'friends' };
}

// The body types: the pet's agility record for each, and which one a stored record is.
export const BODY_TYPES = Object.freeze([
  { id: 'slim', label: '灵巧', agility: { slimFactor: 0.78, eyeLiveliness: 1.35, bodyAgility: 1.32, catchlightAlways: true } },
  { id: 'standard', label: '标准', agility: { slimFactor: 0.84, eyeLiveliness: 1.25, bodyAgility: 1.22, catchlightAlways: true } },
  { id: 'chubby', label: '圆润', agility: { slimFactor: 0.96, eyeLiveliness: 1.15, bodyAgility: 1.08, catchlightAlways: true } },
]);
export function bodyTypeOf(agility) {
  const f = Number(agility?.slimFactor);
  if (!Number.isFinite(f)) return 'standard';
  if (f <= 0.8) return 'slim';
  if (f >= 0.91) return 'chubby';
  return 'standard';
}

// The header's status line, first that holds.
export function statusLine({ dnd = false, petId = '', friendsTried = true } = {}) {
  if (dnd) return '免打扰 · 已暂停桌面来访弹窗';
  if (petId) return `ID ${petId} · 双击猫可唤出`;
  if (friendsTried) return '单机陪伴中 · 联网即串门';
  return '正在同步工位搭子…';
}

export const COLLAR_COLORS = Object.freeze([
  { id: 'none', label: '无项圈', color: 'transparent' },
  { id: 'red', label: '红', color: '#d94a3d' },
  { id: 'blue', label: '蓝', color: '#3a72c9' },
  { id: 'pink', label: '粉', color: '#ec8fb0' },
  { id: 'green', label: '绿', color: '#4fa36b' },
]);
