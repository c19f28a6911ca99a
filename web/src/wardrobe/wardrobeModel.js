// The wardrobe page's rules, without the page: which imported skins and accessories fit a
// dimension, whether an accessory is worn, and what a click on an accessory tile sends.
import { allowedAccessorySlots } from '../cat/catNameTag.js';

export const EMPTY_WORN = Object.freeze({ headTop: null, face: null, neck: null, headset: false });

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const lower = (v) => (typeof v === 'string' ? v.trim().toLowerCase() : '');

export function accessoryKind(acc) {
  if (acc.slot === 'headset') return 'headset';
  if (acc.hasCommunitySpec || String(acc.accessoryId).startsWith('community:')) return 'community';
  if (acc.hasCustomImage) return 'custom';
  return 'builtin';
}

// The dimensions an imported skin can be shown in.
export function skinDimensions(skin) {
  if (skin.hasSprite2D || skin.characterKind === 'sprite_2d') return ['2d'];
  if (skin.hasProcedural3D || skin.hasGlb3D || skin.characterKind === 'procedural_3d' || skin.characterKind === 'glb_3d') return ['3d'];
  if (/^ZQ2D-/i.test(skin.shortCode || '') || (skin.hasCustomParts2D && !skin.hasCustomParts3D)) return ['2d'];
  if (/^ZQ3D-/i.test(skin.shortCode || '') || (skin.hasCustomParts3D && !skin.hasCustomParts2D)) return ['3d'];
  const dims = Array.isArray(skin.dimensions) ? skin.dimensions.filter((d) => d === '2d' || d === '3d') : [];
  return dims.length ? dims : ['3d', '2d'];
}

export function accessoryDimensions(acc) {
  if (acc.dimension === '2d' || acc.dimension === '3d') return [acc.dimension];
  if (accessoryKind(acc) === 'community') return acc.communityMode === 'sticker_2d' ? ['3d', '2d'] : ['3d'];
  return ['3d', '2d'];
}

export function slotAllowed(catId, slot) {
  const allowed = allowedAccessorySlots(catId);
  return allowed === null || allowed.includes(slot);
}

export function isWorn(worn, acc) {
  const w = isObject(worn) ? worn : EMPTY_WORN;
  const slot = acc.slot;
  switch (accessoryKind(acc)) {
    case 'headset':
      return w.headset === true;
    case 'community':
      return (w.communitySlotMeta?.[slot]?.id ?? null) === acc.accessoryId;
    case 'custom': {
      const meta = w.customSlotMeta?.[slot];
      if (!isObject(meta)) return false;
      return meta.id === acc.id || (acc.sourceSkinId != null && meta.sourceSkinId === acc.sourceSkinId && meta.imageHash === acc.imageHash);
    }
    default: {
      if (w[slot] !== acc.accessoryId) return false;
      if (slot === 'headTop' || slot === 'neck') {
        const wornColor = lower(w[`${slot}Color`]);
        const own = lower(acc.color);
        if (wornColor && own && wornColor !== own) return false;
      }
      return true;
    }
  }
}

function clearSlot(w, slot) {
  if (slot === 'headset') {
    w.headset = false;
  } else {
    w[slot] = null;
    delete w[`${slot}Color`];
    delete w[`${slot}Accent`];
  }
  for (const key of ['customSlotMeta', 'customSlotAccessories', 'communitySlotMeta', 'communitySlotAccessories', 'transforms']) {
    if (isObject(w[key])) {
      delete w[key][slot];
      if (Object.keys(w[key]).length === 0) delete w[key];
    }
  }
}

// What a click on an accessory tile sends: {accessories, assetSkinId}. `currentCat` is the
// imported skin shown now (or null), `assetSkinId` the wardrobe's current asset skin.
export function toggleAccessory(worn, acc, { assetSkinId = null, currentCat = null } = {}) {
  const w = structuredClone(isObject(worn) ? worn : EMPTY_WORN);
  for (const slot of ['headTop', 'face', 'neck']) if (!(slot in w)) w[slot] = null;
  if (typeof w.headset !== 'boolean') w.headset = false;
  const slot = acc.slot;
  if (isWorn(w, acc)) {
    clearSlot(w, slot);
  } else {
    clearSlot(w, slot);
    const kind = accessoryKind(acc);
    if (kind === 'community') {
      w.communitySlotMeta = { ...(w.communitySlotMeta || {}), [slot]: { id: acc.accessoryId, slot, name: acc.name, mode: acc.communityMode || 'procedural_3d', shortCode: acc.shortCode ?? null } };
    } else if (kind === 'custom') {
      w.customSlotMeta = { ...(w.customSlotMeta || {}), [slot]: { id: acc.id, slot, name: acc.name, imageHash: acc.imageHash ?? null, sourceSkinId: acc.sourceSkinId ?? null } };
    } else if (kind === 'headset') {
      w.headset = true;
    } else {
      w[slot] = acc.accessoryId;
      if (slot === 'headTop' || slot === 'neck') {
        if (acc.color) w[`${slot}Color`] = acc.color;
        if (acc.accent) w[`${slot}Accent`] = acc.accent;
      }
    }
    if (isObject(acc.transform)) w.transforms = { ...(w.transforms || {}), [slot]: acc.transform };
  }
  // The skin whose pictures are in use: that of a worn uploaded picture, else the one in use,
  // else the shown adopted skin when it brings pictures of its own.
  const customSources = Object.values(w.customSlotMeta || {}).map((m) => m?.sourceSkinId).filter(Boolean);
  let asset = customSources[0] ?? assetSkinId ?? null;
  if (!customSources.length && !asset && currentCat && (currentCat.hasCustomParts2D || currentCat.hasCustomParts3D)) asset = currentCat.id;
  return { accessories: w, assetSkinId: asset };
}

// Whether what is worn differs between two wardrobe states for one skin (its thumbnails go stale).
export function wornChanged(before, after) {
  return JSON.stringify(before ?? null) !== JSON.stringify(after ?? null);
}
