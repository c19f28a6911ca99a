// Draws a cat's wardrobe thumbnail: the 2D engine on a hidden 300 x 300 stage, dressed as the pet
// page dresses it (sprite layers, the skin's part pictures, accessories and stickers), the figure
// set into a 160 x 160 square by the shared capture. Loaded on demand with the engine.
import { PimbrelEngine } from '../cat/engine.js';
import { isCharacter } from '../cat/catNameTag.js';
import { resolveWorn } from '../pet/wornSet.js';
import { CustomParts2D, partPictures } from '../pet/customParts2D.js';
import { advertisesSprite2D } from '../pet/skinAssets.js';
import { captureSquare } from './thumbCapture.js';

const STAGE = 300;
let stage = null;

function frame() {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

function ensureStage() {
  if (stage) return stage;
  const canvas = document.createElement('canvas');
  canvas.width = STAGE;
  canvas.height = STAGE;
  const engine = new PimbrelEngine(canvas, { embedded: true });
  engine.showKeyBubbles = false;
  stage = { canvas, engine };
  return stage;
}

export function disposeStages() {
  if (!stage) return;
  stage.engine.stop?.();
  stage.canvas.width = 1;
  stage.canvas.height = 1;
  stage = null;
}

// An uploaded accessory's or a community sticker's picture as a tile: drawn at 32 to 256 pixels,
// then set into a 128 x 128 square with an 8 % margin.
export const PICTURE_SIDE = 128;
export async function renderPictureThumbnail({ dataUrl }) {
  if (typeof dataUrl !== 'string' || !/^data:image\/(png|jpeg|webp);base64,/i.test(dataUrl)) throw new Error('no picture');
  const img = new Image();
  img.src = dataUrl;
  await img.decode();
  const k = Math.min(256 / Math.max(img.naturalWidth, img.naturalHeight), Math.max(1, 32 / Math.max(img.naturalWidth, img.naturalHeight)));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(img.naturalWidth * k));
  canvas.height = Math.max(1, Math.round(img.naturalHeight * k));
  canvas.getContext('2d').drawImage(img, 0, 0, canvas.width, canvas.height);
  return captureSquare(canvas, 0.08, PICTURE_SIDE);
}

function decoded(url) {
  const img = new Image();
  img.src = url;
  return img.decode().catch(() => {});
}

// Longest the stage waits for its pictures before it captures what it has.
const LOAD_FRAMES = 90;

// job: {skin (the cat record), catId, imported (the adopted skin's entry, if any), active (the worn
// set with its assetSkinId), assets (skin id -> asset record), specs (community id -> description)}.
export async function renderCatThumbnail({ skin, catId = null, imported = null, active = null, assets = {}, specs = {} }) {
  const { engine, canvas } = ensureStage();
  const id = catId ?? skin?.id ?? 'black';
  const assetsOf = (k) => assets?.[k] ?? null;
  engine.setCatAppearance(id, skin ?? null);
  const sprite = advertisesSprite2D(imported) && assetsOf(id)?.sprite2d?.layers ? assetsOf(id).sprite2d : null;
  engine.setPlazaSprite2D(sprite);
  const parts = imported?.hasCustomParts2D === true && !isCharacter(id) ? partPictures(assetsOf(id)?.customParts2D) : null;
  engine.setCustomParts2D(parts ? new CustomParts2D(parts, () => {}) : null);
  const { worn } = resolveWorn({ catId: id, importedSkin: imported, active, assetsOf, specOf: (k) => specs?.[k] ?? null });
  engine.setWornAccessories(worn);
  // Headphones only on the drawn cat, and not where an uploaded headset picture takes their place.
  engine.setHeadphones(!sprite && worn.headset === true && !worn.images?.headset);
  engine.setNameTag({ enabled: false });

  const wornUrls = [...Object.values(worn.images ?? {}), ...(worn.sticker ? [worn.sticker.dataUrl] : [])];
  const spriteUrls = Object.values(engine.sprite.sprite?.layers ?? {}).map((l) => l.src);
  const all = [...wornUrls, ...spriteUrls, ...Object.values(parts ?? {})];
  await Promise.all(all.map(decoded));
  const ready = () => wornUrls.every((u) => engine.wornPicture(u))
    && (!parts || Object.keys(parts).every((n) => engine.customParts.image(n)))
    && (!sprite || engine.sprite.loadedLayers().length >= Object.keys(engine.sprite.sprite?.layers ?? {}).length);
  for (let i = 0; i < LOAD_FRAMES && all.length && !ready(); i++) {
    engine.render(performance.now());
    await frame();
  }
  for (let i = 0; i < (all.length ? 4 : 3); i++) {
    await frame();
    engine.render(performance.now());
  }
  return captureSquare(canvas, 0.07);
}
