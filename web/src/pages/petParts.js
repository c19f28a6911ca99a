// What the pet window's page takes from folders beside the pet's own: the wardrobe's share-code
// resolver, loaded the first time a skin needs repair, and its 3D accessory stage, loaded with the
// 3D cat.
export const petParts = {
  resolveSkinCode: async (code, base) => (await import('../wardrobe/codec.js')).resolveSkinCode(code, base),
  loadAccessoryStage3D: async () => (await import('../wardrobe/accessories3d.js')).AccessoryStage3D,
};
