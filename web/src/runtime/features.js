// What this build of the program has. A panel shows a control only when what stands behind it
// is here; what is missing is said plainly, never faked. Later work turns entries on.
export const FEATURES = Object.freeze({
  friends: true, // the friends service and its client
  updates: true, // release checks and content updates
  toolbox: true, // the toolbox and its plugins
  autostart: true, // starting with the desktop session
  clipboardCompress: true, // the clipboard picture compressor
  soloGifts: true, // gift boxes for players without friends
  rewardWearables: true, // the pet wearing the reward sunglasses, headphones and crown
  renderer3d: true, // the 3D cat: without it the wardrobe and the pet are 2D and the 2D/3D switch is hidden
});

export function hasFeature(name, features = FEATURES) {
  return features[name] === true;
}

// A command the native side does not have counts as the feature being absent.
export function isMissingCommand(error) {
  return /^command \S+ not found$/.test(typeof error === 'string' ? error : String(error?.message ?? error));
}
