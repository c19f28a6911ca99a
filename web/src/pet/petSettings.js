// The pet page's view of the settings record: the fallback record used until the native side answers
// (and in a plain browser), the normalisation the page applies before use, and the small rules that
// decide which cats are listed, what the cat wears and which renderer draws it. Pure functions.
import { DEFAULT_TAIL_KEYS } from '../cat/layouts.js';
import { BUILTIN_CATS, isCharacter } from '../cat/catNameTag.js';

export const FALLBACK_SETTINGS = Object.freeze({
  x: null, y: null, scale: 0.44, opacity: 1, alwaysOnTop: true, yieldOnFullscreen: false,
  clickThroughLocked: false, showKeyBubbles: true, soundEnabled: true, idlePurrEnabled: false,
  typingSoundEnabled: true, soundVolume: 1, soundMuted: false, expressionHotkeys: true,
  pauseHotkey: 'Alt+Shift+P', autostart: false, autostartAdmin: false, catBreed: 'ragdoll',
  zamBoHandover: true, mcpEnabled: true, mcpPort: 27420, keyboardLayout: '65', trackpadEnabled: false,
  whiteKeyboard: true, keyboardOrientation: 'cat', privacyPasswordGuard: true, tailKeyMode: 'smart',
  tailKeyIds: DEFAULT_TAIL_KEYS, obsEyeAnchor: 'center', liveCaptureEnabled: false, liveChromaColor: 'blue',
  liveHidePet: false, renderMode: '2d', collarColor: 'none', catNameTags: {}, headphoneMode: 'off',
  tabletMode: 'auto', gamepadMode: 'auto', eyeGazeMode: 'screen', hoverFadeMode: 'off', fpsCap: 0,
  language: 'zh-CN', treatFlavor: 'tuna', treatFedCount: 0,
});

export function fallbackSettings() {
  return { ...FALLBACK_SETTINGS, tailKeyIds: [...DEFAULT_TAIL_KEYS], catNameTags: {} };
}

const oneOf = (v, list, dflt) => (list.includes(v) ? v : dflt);

// 10..100 is a percentage; anything else is clamped to 0..1 (non-numbers give the fallback).
export function normalizeVolume(v, fallback = 1) {
  const n = Number(v);
  if (typeof v === 'boolean' || v === null || v === '' || !Number.isFinite(n)) return fallback;
  if (n >= 10 && n <= 100) return n / 100;
  return Math.min(1, Math.max(0, n));
}

// The values the page uses, whatever the record holds.
export function normalizePageSettings(raw) {
  const s = { ...fallbackSettings(), ...(raw && typeof raw === 'object' ? raw : {}) };
  s.keyboardOrientation = s.keyboardOrientation === 'viewer' ? 'viewer' : 'cat';
  s.tailKeyMode = oneOf(s.tailKeyMode, ['custom', 'edge', 'off'], 'smart');
  s.tailKeyIds = Array.isArray(s.tailKeyIds) ? s.tailKeyIds.filter((k) => typeof k === 'string') : [...DEFAULT_TAIL_KEYS];
  s.collarColor = oneOf(s.collarColor, ['red', 'blue', 'pink', 'green'], 'none');
  s.eyeGazeMode = s.eyeGazeMode === 'window' ? 'window' : 'screen';
  s.fpsCap = s.fpsCap === 30 || s.fpsCap === 60 ? s.fpsCap : 0;
  s.headphoneMode = oneOf(s.headphoneMode, ['auto', 'on'], 'off');
  s.tabletMode = oneOf(s.tabletMode, ['mouse', 'tablet'], 'auto');
  s.gamepadMode = oneOf(s.gamepadMode, ['off', 'on'], 'auto');
  s.hoverFadeMode = oneOf(s.hoverFadeMode, ['ctrl', 'locked'], 'off');
  s.soundVolume = normalizeVolume(s.soundVolume, 1);
  const scale = Number(s.scale);
  s.scale = Number.isFinite(scale) ? Math.min(1.5, Math.max(0.2, scale)) : FALLBACK_SETTINGS.scale;
  // 0.2..1; 10..100 is a percentage.
  s.opacity = Math.max(0.2, normalizeVolume(s.opacity, 1));
  if (!s.catNameTags || typeof s.catNameTags !== 'object' || Array.isArray(s.catNameTags)) s.catNameTags = {};
  if (typeof s.catBreed !== 'string' || !s.catBreed.trim()) s.catBreed = FALLBACK_SETTINGS.catBreed;
  return s;
}

// Built-in cats the native list carries but the page does not show; a custom cat with such an id stays.
const HIDDEN_BUILTINS = new Set(['silver-shaded', 'maodie', 'banana-cat', 'doge']);
export function filterCats(list) {
  if (!Array.isArray(list)) return [];
  return list.filter((c) => c && typeof c === 'object' && typeof c.id === 'string'
    && !(c.builtin === true && HIDDEN_BUILTINS.has(c.id)));
}
// The list to install: a non-empty native list (filtered), else the page's built-in list.
export function catListFrom(list) {
  const filtered = filterCats(list);
  return filtered.length ? filtered : [...BUILTIN_CATS];
}

export function wantsHeadphones({ catId, activeAccessories, headphoneMode, gameActive, gamepadActive }) {
  if (isCharacter(catId)) return false;
  if (activeAccessories && typeof activeAccessories === 'object' && activeAccessories.headset === true) return true;
  const worn = activeAccessories && typeof activeAccessories === 'object' ? Object.values(activeAccessories) : [];
  if (worn.some((v) => typeof v === 'string' && /headset|headphone/i.test(v))) return true;
  if (headphoneMode === 'on') return true;
  if (headphoneMode === 'auto') return Boolean(gameActive || gamepadActive);
  return false;
}
export function wantsTablet({ catId, tabletMode, tabletActive }) {
  if (isCharacter(catId)) return false;
  if (tabletMode === 'tablet') return true;
  if (tabletMode === 'mouse') return false;
  return Boolean(tabletActive);
}
export function wantsGamepad({ gamepadMode, gamepadActive }) {
  if (gamepadMode === 'on') return true;
  if (gamepadMode === 'off') return false;
  return Boolean(gamepadActive);
}

// Whether the 3D engine would draw the cat. Only the 2D engine exists in this build, so the page
// treats a wanted-but-missing 3D engine as the failure path: it falls back to 2D.
export function wants3D({ catId, tailPickerOpen, win7, failed3D, cafe, importedSkin, renderMode }) {
  if (catId === 'pelunar' || tailPickerOpen || win7 || failed3D) return false;
  if (cafe && !isCharacter(catId) && !importedSkin) return true;
  if (catId === 'rarov') return true;
  if (importedSkin) {
    if (importedSkin.hasSprite2D || importedSkin.characterKind === 'sprite_2d') return false;
    if (importedSkin.hasProcedural3D || importedSkin.hasGlb3D
      || ['procedural_3d', 'glb_3d'].includes(importedSkin.characterKind)) return true;
  }
  return renderMode !== '2d';
}
