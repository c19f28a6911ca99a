// What the shown cat wears, resolved from the wardrobe's active set: the slots its character may
// wear, the head wear the program itself puts on (the crown and the knitted hat hide a head-top
// accessory while both are set), and imported characters that wear nothing from the wardrobe.
import { allowedAccessorySlots, isCharacter } from '../cat/catNameTag.js';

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

const dataUrlOf = (v) => (typeof v === 'string' && /^data:image\/(png|jpeg|webp);base64,/i.test(v) ? v : null);

const clampOr = (v, lo, hi, d) => (typeof v === 'number' && Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : d);

// The pictures worn: per slot an uploaded picture (looked up in the slot's source skin, then the
// asset skin, then the shown cat) or a community sticker with its own placement, and the sticker of
// the asset skin. `assetsOf(id)` gives a skin's asset record, `specOf(id)` a community accessory's
// description.
export function resolvePictures({ catId, active, assetSkinId = null, assetsOf = () => null, specOf = () => null, allowed }) {
  const images = {};
  const places = {};
  const communityBySlot = {};
  let sticker = null;
  if (!isObject(active)) return { images, places, sticker, community: communityBySlot };
  // The headset slot takes an uploaded picture too (drawn in place of the engine's headphones).
  for (const slot of [...SLOTS, 'headset']) {
    if (!allowed.includes(slot)) continue;
    const meta = active.customSlotMeta?.[slot];
    if (isObject(meta)) {
      for (const id of [meta.sourceSkinId, assetSkinId, catId]) {
        const url = id ? dataUrlOf(assetsOf(id)?.customSlotAccessories?.[slot]?.dataUrl) : null;
        if (url) { images[slot] = url; break; }
      }
      continue;
    }
    const community = active.communitySlotMeta?.[slot];
    if (isObject(community) && typeof community.id === 'string') {
      const spec = specOf(community.id);
      // A primitive-built accessory is modelled by the 3D stage.
      if (spec?.mode === 'procedural_3d' && Array.isArray(spec.procedural3d?.primitives)) { communityBySlot[slot] = { id: community.id, spec }; continue; }
      const url = spec?.mode === 'sticker_2d' ? dataUrlOf(spec.sticker?.dataUrl) : null;
      if (!url) continue;
      images[slot] = url;
      const t = isObject(spec.transform) ? spec.transform : {};
      places[slot] = { x: clampOr(t.x, -1, 1, 0), y: clampOr(t.y, -1, 1, 0), scale: clampOr(t.scale, 0.2, 2, 1) };
    }
  }
  const own = assetsOf(assetSkinId ?? catId)?.customSticker ?? assetsOf(catId)?.customSticker;
  const url = dataUrlOf(own?.dataUrl);
  if (url) {
    sticker = { dataUrl: url, x: clampOr(own.x, -1, 1, 0), y: clampOr(own.y, -1, 1, 0), scale: clampOr(own.scale, 0.2, 2, 1), rotationDeg: clampOr(own.rotationDeg, -180, 180, 0) };
  }
  return { images, places, sticker, community: communityBySlot };
}

// {worn, neckReplacesCollar}: worn holds only what is drawn.
export function resolveWorn({ catId, importedSkin = null, active, crown = false, knittedHat = false, assetsOf, specOf }) {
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
  const pictures = resolvePictures({ catId, active, assetSkinId: active.assetSkinId ?? null, assetsOf, specOf, allowed });
  if ((crown || knittedHat) && pictures.images.headTop) { delete pictures.images.headTop; delete pictures.places.headTop; }
  if (Object.keys(pictures.images).length) worn.images = pictures.images;
  if (Object.keys(pictures.places).length) worn.imagePlaces = pictures.places;
  if (pictures.sticker) worn.sticker = pictures.sticker;
  if ((crown || knittedHat) && pictures.community.headTop) delete pictures.community.headTop;
  if (Object.keys(pictures.community).length) worn.community = pictures.community;
  const neckReplacesCollar = allowed.includes('neck') && slotTaken(active, 'neck') && !isCharacter(catId);
  return { worn, neckReplacesCollar, characterSkin: false };
}

// Whether a newly worn head-top accessory changed between two active sets (it takes the crown
// and the knitted hat off).
export function headTopChanged(before, after) {
  const key = (a) => (isObject(a) ? JSON.stringify([a.headTop ?? null, a.customSlotMeta?.headTop?.id ?? null, a.communitySlotMeta?.headTop?.id ?? null]) : '[null,null,null]');
  return slotTaken(after, 'headTop') && key(before) !== key(after);
}

// The part pictures (part -> data URL) the 3D cat is painted with: an adopted skin's 3D parts, else
// its 2D parts (the same pictures); none for the special characters and imported characters.
export function customParts3DFor(catId, skin, assets) {
  if (!skin || isCharacter(catId) || isImportedCharacter(skin) || !isObject(assets)) return null;
  const pick = (flag, record) => {
    if (skin[flag] !== true || !isObject(record)) return null;
    const out = {};
    for (const [part, entry] of Object.entries(record)) if (typeof entry?.croppedDataUrl === 'string') out[part] = entry.croppedDataUrl;
    return Object.keys(out).length ? out : null;
  };
  return pick('hasCustomParts3D', assets.customParts3D) ?? pick('hasCustomParts2D', assets.customParts2D);
}
