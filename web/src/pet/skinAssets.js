// The pet page's skin-asset cache: imported-skin id -> the asset record `get_wardrobe_skin_assets`
// gave (sprite layers, 3D characters, custom cut-outs and images). Records are large (images as data
// URLs), so only the skins in use are kept: the shown cat, the wardrobe's active asset skin and the
// source skins of worn custom slot accessories. Page thread only.

const isObject = (v) => v != null && typeof v === 'object' && !Array.isArray(v);
const nonEmptyObject = (v) => isObject(v) && Object.keys(v).length > 0;

export function advertisesSprite2D(skin) {
  return Boolean(skin && (skin.hasSprite2D === true || skin.characterKind === 'sprite_2d'));
}
// Whether an imported skin says it has assets to fetch.
export function advertisesAssets(skin) {
  if (!skin) return false;
  return advertisesSprite2D(skin) || skin.hasProcedural3D === true || skin.hasGlb3D === true
    || skin.hasCustomParts2D === true || skin.hasCustomParts3D === true
    || ['procedural_3d', 'glb_3d'].includes(skin.characterKind);
}
// A kind the skin advertises that the cached record does not carry.
export function missingAdvertisedKind(skin, record) {
  if (!isObject(record)) return true;
  if (advertisesSprite2D(skin) && !nonEmptyObject(record.sprite2d?.layers)) return true;
  if (skin.hasProcedural3D === true && !(Array.isArray(record.procedural3d?.primitives) && record.procedural3d.primitives.length)) return true;
  if (skin.hasGlb3D === true && !isObject(record.glb3d)) return true;
  if (skin.hasCustomParts2D === true && !nonEmptyObject(record.customParts2D)) return true;
  if (skin.hasCustomParts3D === true && !nonEmptyObject(record.customParts3D)) return true;
  return false;
}

// The skins whose assets the page needs now.
export function neededSkinIds({ shownCatId, wardrobe }) {
  const ids = new Set();
  const skins = Array.isArray(wardrobe?.importedSkins) ? wardrobe.importedSkins : [];
  const shown = skins.find((k) => k && k.id === shownCatId);
  if (shown && advertisesAssets(shown)) ids.add(shown.id);
  if (typeof wardrobe?.activeAssetSkinId === 'string' && wardrobe.activeAssetSkinId) ids.add(wardrobe.activeAssetSkinId);
  const meta = wardrobe?.activeAccessories?.customSlotMeta;
  if (isObject(meta)) {
    for (const entry of Object.values(meta)) {
      if (typeof entry?.sourceSkinId === 'string' && entry.sourceSkinId) ids.add(entry.sourceSkinId);
    }
  }
  return ids;
}

export class SkinAssetCache {
  constructor({ fetch, context, onChanged }) {
    this.fetchAssets = fetch;   // (id) => Promise of the record; rejects on failure
    this.context = context;     // () => ({ shownCatId, wardrobe })
    this.onChanged = onChanged; // a stored reply: reconfigure the engine
    this.assets = new Map();
    this.importedAt = new Map();
    this.inFlight = new Map();
    this.failed = new Map();    // id -> importedAt of the failed attempt: not retried until it changes
  }
  skinFor(id) {
    const skins = this.context().wardrobe?.importedSkins;
    return Array.isArray(skins) ? skins.find((k) => k && k.id === id) ?? null : null;
  }
  get(id) { return this.assets.get(id) ?? null; }
  // The sprite character of an imported skin when its assets are here.
  spriteFor(id) {
    const skin = this.skinFor(id);
    if (!advertisesSprite2D(skin)) return null;
    const sprite = this.assets.get(id)?.sprite2d;
    return isObject(sprite) && nonEmptyObject(sprite.layers) ? sprite : null;
  }
  // A new wardrobe: a skin re-imported (another importedAt) or whose cached record lacks a kind it
  // now advertises is fetched again.
  onWardrobe() {
    for (const [id, record] of this.assets) {
      const skin = this.skinFor(id);
      if (!skin || skin.importedAt !== this.importedAt.get(id) || missingAdvertisedKind(skin, record)) this.drop(id);
    }
    this.failed.clear();
  }
  drop(id) { this.assets.delete(id); this.importedAt.delete(id); }
  // Drops what is no longer needed and fetches what is missing; resolves when those fetches end.
  sync() {
    const needed = neededSkinIds(this.context());
    for (const id of [...this.assets.keys()]) if (!needed.has(id)) this.drop(id);
    const waits = [];
    for (const id of needed) {
      if (this.assets.has(id)) { waits.push(Promise.resolve()); continue; }
      if (this.inFlight.has(id)) { waits.push(this.inFlight.get(id)); continue; }
      const importedAt = this.skinFor(id)?.importedAt;
      if (this.failed.has(id) && this.failed.get(id) === importedAt) continue;
      waits.push(this.request(id, importedAt));
    }
    return Promise.all(waits);
  }
  request(id, importedAt) {
    const job = (async () => {
      let record;
      try { record = await this.fetchAssets(id); } catch { record = undefined; }
      this.inFlight.delete(id);
      // A reply is kept only for a skin still needed, as imported when it was asked for.
      if (!neededSkinIds(this.context()).has(id) || this.skinFor(id)?.importedAt !== importedAt) return;
      if (!isObject(record)) { this.failed.set(id, importedAt); return; }
      this.assets.set(id, record);
      this.importedAt.set(id, importedAt);
      this.onChanged?.(id);
    })();
    this.inFlight.set(id, job);
    return job;
  }
}
