// The toolbox's pictures: their names and where the pages find them. The pictures themselves
// are drawn by render-art.mjs at build time and encoded to WebP; nothing here draws.

export const ART_DIR = 'media/toolbox/';
export const ICON_KEYS = Object.freeze([
  'money-drawer', 'room-plan', 'habit-rpg', 'receipt-paper', 'card-layout', 'paw-image', 'paper-pdf', 'backpack', 'lunch', 'timer', 'spark',
]);
export const DESTINATION_IDS = Object.freeze(['kyoto-bamboo', 'shanghai-wukang', 'dali-erhai', 'kamakura-tram', 'altay-cabin']);
// Snack and gear pictures by their names in the travel backpack.
export const SNACK_ART = Object.freeze({ 小鱼干饭团: 'snack-onigiri', 肉桂可颂: 'snack-croissant', 抹茶铜锣烧: 'snack-dorayaki' });
export const GEAR_ART = Object.freeze({ 胶片相机: 'gear-camera', 折叠小伞: 'gear-umbrella', 幸运铃铛: 'gear-bell' });

export const ICON_SIZE = 64;
export const DESTINATION_SIZE = Object.freeze({ w: 820, h: 360 });

// Every picture the build makes, by file name (without ".webp").
export const ART_NAMES = Object.freeze([
  ...ICON_KEYS.map((k) => `icon-${k}`),
  ...DESTINATION_IDS.map((id) => `dest-${id}`),
  ...Object.values(SNACK_ART), ...Object.values(GEAR_ART),
]);

export const artUrl = (name) => `${ART_DIR}${name}.webp`;
export const iconUrl = (key) => artUrl(`icon-${ICON_KEYS.includes(key) ? key : 'spark'}`);
export const destinationUrl = (id) => (DESTINATION_IDS.includes(id) ? artUrl(`dest-${id}`) : null);
