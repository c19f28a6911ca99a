// What the pet window's page takes from folders beside the pet's own: the wardrobe's share-code
// resolver, loaded the first time a skin needs repair.
export const petParts = {
  resolveSkinCode: async (code, base) => (await import('../wardrobe/codec.js')).resolveSkinCode(code, base),
};
