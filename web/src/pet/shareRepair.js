// A skin imported from a share code before its pictures could be fetched comes in as a plain dark
// cat with no assets. Once per page load such a skin is asked of the skin plaza again by its short
// code and, when the answer brings its character (sprite layers, primitives or a model), imported
// anew so the cat shows as shared.
const SHORT = /^ZQ(2D|3D)-[A-Z0-9]{4,12}$/i;

export function needsShareCodeRepair(skin) {
  if (!skin || typeof skin !== 'object') return false;
  const advertised = skin.hasSprite2D || skin.hasProcedural3D || skin.hasGlb3D || skin.hasCustomParts2D || skin.hasCustomParts3D;
  return !advertised && SHORT.test(String(skin.shortCode ?? '')) && String(skin.skin?.furColor ?? '').toLowerCase() === '#17161c';
}

const bringsCharacter = (pkg) => Boolean(pkg && (pkg.sprite2d || pkg.procedural3d?.primitives?.length || pkg.glb3d));

export class ShareCodeRepair {
  // `resolveSkinCode(code, plazaBase)` is the wardrobe's share-code resolver; the page that
  // assembles the pet window hands it in (loaded on first use), so without it nothing is repaired.
  constructor({ invoke, plazaBase, resolveSkinCode = null }) {
    this.invoke = invoke;
    this.plazaBase = plazaBase;
    this.resolveSkinCode = resolveSkinCode;
    this.tried = new Set();
  }

  // Runs for the shown skin; at most once per skin id for the page's life.
  async maybeRepair(skin) {
    if (!this.resolveSkinCode || !needsShareCodeRepair(skin) || this.tried.has(skin.id)) return false;
    this.tried.add(skin.id);
    try {
      const r = await this.resolveSkinCode(skin.shortCode, this.plazaBase());
      if (!r.ok || r.source !== 'plaza' || !bringsCharacter(r.pkg)) return false;
      await this.invoke('import_wardrobe_skin', { payload: { ...r.pkg, id: skin.id } });
      return true;
    } catch (e) {
      console.warn('[Pimbrel] share-code skin repair failed:', e);
      return false;
    }
  }
}
