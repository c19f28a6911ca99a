// The pet's away note and mail as records in web storage: tools in the companion panel set them,
// the pet page shows them. Only a note with mode "away" and mail with a plugin id count.
import { PET_MAIL, PET_PRESENCE } from '../runtime/storageKeys.js';
import { readJson, remove, writeJson } from '../runtime/storage.js';

export const PRESENCE_EVENT = 'tovuna-pet-presence';
export const MAIL_EVENT = 'tovuna-pet-mail';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v, max = 80) => (typeof v === 'string' ? [...v].slice(0, max).join('') : '');

export function readPresence(read = readJson) {
  const v = read(PET_PRESENCE, null);
  if (!isObject(v) || v.mode !== 'away') return null;
  const returnAt = Number(v.returnAt);
  return {
    mode: 'away', title: text(v.title), badge: text(v.badge, 16), note: text(v.note, 120),
    returnAt: Number.isFinite(returnAt) && returnAt > 0 ? returnAt : null,
    pluginId: text(v.pluginId, 40) || 'travel-frog', updatedAt: Number(v.updatedAt) || 0,
  };
}

export function readMail(read = readJson) {
  const v = read(PET_MAIL, null);
  if (!isObject(v) || typeof v.pluginId !== 'string' || !v.pluginId) return null;
  return { pluginId: text(v.pluginId, 40), title: text(v.title), subtitle: text(v.subtitle), createdAt: Number(v.createdAt) || 0 };
}

// note: a record, or null/undefined for none. Answers what was stored.
export function setPresence(note, { emit = () => {}, pluginId = '', now = Date.now } = {}) {
  let record = null;
  if (isObject(note)) {
    record = { ...note, pluginId: text(note.pluginId, 40) || pluginId, updatedAt: now() };
    writeJson(PET_PRESENCE, record);
  } else {
    remove(PET_PRESENCE);
  }
  try { emit(PRESENCE_EVENT, record); } catch { /* the pet page also follows storage */ }
  return record;
}

export function setDesktopMail(mail, { emit = () => {}, pluginId = '', now = Date.now } = {}) {
  let record = null;
  if (isObject(mail)) {
    record = { ...mail, pluginId: text(mail.pluginId, 40) || pluginId, createdAt: now() };
    writeJson(PET_MAIL, record);
  } else {
    remove(PET_MAIL);
  }
  try { emit(MAIL_EVENT, record); } catch { /* the pet page also follows storage */ }
  return record;
}
