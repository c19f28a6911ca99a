// The panel's pictures of the user's cat (the header's identity button, the profile card): the
// cat itself as the 2D engine draws its thumbnail, one per cat, drawn once per page and kept. A
// custom cat shows the portrait the studio took when it was saved. Until a picture is ready the
// round swatch keeps its plain colour.
import { readText } from '../runtime/storage.js';
import { CUSTOM_CAT_THUMB } from '../runtime/storageKeys.js';
import { BUILTIN_CATS } from '../cat/catNameTag.js';

const STUDIO_CAT = 'tovuna-custom-cat-2d';
// A picture the page made itself: a data URL of an image, nothing else (it goes into a style).
const isPicture = (url) => typeof url === 'string' && /^data:image\/(png|webp|jpeg);base64,[A-Za-z0-9+/=]+$/.test(url);

// invoke: the shell's; draw({skin}) -> data URL (the wardrobe's thumbnail of the 2D engine);
// changed(): called when a picture arrives.
export function createAvatars({ invoke, draw = async (job) => (await import('../wardrobe/thumbRender.js')).renderCatThumbnail(job),
  dispose = async () => (await import('../wardrobe/thumbRender.js')).disposeStages(), changed = () => {}, read = readText } = {}) {
  const pictures = new Map(); // cat id -> data URL
  const asked = new Set();
  let queue = Promise.resolve();

  async function skinOf(id) {
    const builtin = BUILTIN_CATS.find((c) => c.id === id);
    if (builtin) return builtin;
    try {
      const cats = await invoke('get_cats');
      return Array.isArray(cats) ? cats.find((c) => c && c.id === id) ?? null : null;
    } catch {
      return null;
    }
  }

  async function make(id) {
    if (id === STUDIO_CAT) {
      const saved = read(CUSTOM_CAT_THUMB, '');
      if (isPicture(saved)) return saved;
    }
    const skin = await skinOf(id);
    if (!skin) return null;
    const url = await draw({ skin, dimension: '2d' });
    return isPicture(url) ? url : null;
  }

  // The picture of cat `id`, or null while it is being drawn (changed() follows).
  function pictureOf(id) {
    if (typeof id !== 'string' || !id) return null;
    if (pictures.has(id)) return pictures.get(id);
    if (!asked.has(id)) {
      asked.add(id);
      // One drawing at a time, on the one hidden stage.
      queue = queue.then(() => make(id)).then((url) => {
        if (url) {
          pictures.set(id, url);
          changed();
        }
      }, (e) => console.warn('[Pimbrel] cat picture:', e)).finally(() => dispose().catch(() => {}));
    }
    return null;
  }

  // A cat whose look changed (the studio saved it) is drawn again.
  function forget(id) {
    pictures.delete(id);
    asked.delete(id);
  }

  return { pictureOf, forget };
}
