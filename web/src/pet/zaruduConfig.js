// The pet page's stored choice of the 2.5D renderer {enabled, skinId, kbTheme}: read at every
// start, while the renderer itself is loaded only once the choice turns it on.
import { KB_THEMES, DEFAULT_KB_THEME } from '../zarudu/kbThemes.js';

export const ZARUDU_KEY = 'tovuna_zarudu25d_v2';

export function readZaruduConfig(storage) {
  let raw = null;
  try { raw = JSON.parse(storage?.getItem(ZARUDU_KEY) ?? 'null'); } catch { raw = null; }
  return normalizeZaruduConfig(raw);
}
export function normalizeZaruduConfig(raw) {
  const o = raw && typeof raw === 'object' ? raw : {};
  return { enabled: o.enabled === true, skinId: typeof o.skinId === 'string' && o.skinId && o.skinId.length <= 64 ? o.skinId : 'black',
    kbTheme: KB_THEMES.includes(o.kbTheme) ? o.kbTheme : DEFAULT_KB_THEME };
}
