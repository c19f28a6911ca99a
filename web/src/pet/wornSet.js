// What the shown cat wears, resolved from the wardrobe's active set: the slots its character may
// wear, the head wear the program itself puts on (the crown and the knitted hat hide a head-top
// accessory while both are set), and imported characters that wear nothing from the wardrobe.
import { allowedAccessorySlots, isCharacter } from './catNameTag.js';

const SLOTS = ['headTop', 'face', 'neck'];
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function isImportedCharacter(skin) {
  if (!skin) return false;
  return Boolean(skin.hasSprite2D || skin.hasProcedural3D || skin.hasGlb3D
    || ['sprite_2d', 'procedural_3d', 'glb_3d'].includes(skin.characterKind));
}

function slotTaken(active, slot) {
  if (!isObject(active)) return false;
  return Boolean(active[slot]) || isObject(active.customSlotMeta?.[slot]) || isObject(active.communitySlotMeta?.[slot]);
}

// {worn, neckReplacesCollar}: worn holds only what is drawn.
export function resolveWorn({ catId, importedSkin = null, active, crown = false, knittedHat = false }) {
  const worn = { headTop: null, face: null, neck: null, headset: false };
  if (!isObject(active) || catId === 'pelunar' || isImportedCharacter(importedSkin)) return { worn, neckReplacesCollar: false, characterSkin: isImportedCharacter(importedSkin) };
  const allowed = allowedAccessorySlots(catId) ?? [...SLOTS, 'headset'];
  for (const slot of SLOTS) {
    if (!allowed.includes(slot)) continue;
    if (typeof active[slot] === 'string' && active[slot]) worn[slot] = active[slot];
  }
  if (allowed.includes('headTop')) {
    if (worn.headTop) { worn.headTopColor = active.headTopColor; worn.headTopAccent = active.headTopAccent; }
    if (crown || knittedHat) worn.headTop = null;
  }
  if (worn.neck) { worn.neckColor = active.neckColor; worn.neckAccent = active.neckAccent; }
  if (allowed.includes('headset') && active.headset === true) worn.headset = true;
  if (isObject(active.transforms)) {
    worn.transforms = {};
    for (const slot of allowed) if (isObject(active.transforms[slot])) worn.transforms[slot] = active.transforms[slot];
  }
  const neckReplacesCollar = allowed.includes('neck') && slotTaken(active, 'neck') && !isCharacter(catId);
  return { worn, neckReplacesCollar, characterSkin: false };
}

// Whether a newly worn head-top accessory changed between two active sets (it takes the crown
// and the knitted hat off).
export function headTopChanged(before, after) {
  const key = (a) => (isObject(a) ? JSON.stringify([a.headTop ?? null, a.customSlotMeta?.headTop?.id ?? null, a.communitySlotMeta?.headTop?.id ?? null]) : '[null,null,null]');
  return slotTaken(after, 'headTop') && key(before) !== key(after);
}
