// Texts the cat engine draws itself. The page hands over the runtime's translator once the locale
// is loaded; until then (and for keys a table lacks) the English text is drawn.
const ENGLISH = {
  'privacy.keys_hidden': 'Keys hidden',
  'privacy.keys_hidden_pelunar': 'Keys hidden, bubbles only',
  'toast.locked_windows': 'Click-through locked: hold Alt to interact with the cat',
  'toast.locked_macos': 'Click-through locked: hold Option to interact with the cat',
  'toast.unlocked': 'Click-through unlocked',
  'menu.treat_feed_empty': 'Out of treats: go fishing for more',
  'menu.treat_feed_cats_only': 'Only cats can have treats',
  'toast.unlock': 'Unlock',
  'fishing.bar_exit': 'Exit',
  'fishing.bar_casts_casual_title': 'Casual rule: casts are unlimited',
  'fishing.bar_casts_title': 'Every {keys} keys you type earn a cast',
  'fishing.notice_no_casts_typing': 'No casts left: {rem} more keys for the next one',
  'fishing.notice_no_casts_hint': 'No casts left: type {keys} keys to earn one',
  'fishing.escape_missed_bite': 'It got away: the bite was missed',
  'fishing.escape_banner': 'It got away',
  'fishing.quality_legend': 'Legendary',
  'fishing.quality_gold': 'Perfect',
  'fishing.quality_fresh': 'Fresh',
  'fishing.crown_choice_first': 'The crown is yours, with a golden rod and {casts} casts',
  'fishing.crown_choice_repeat': 'Another crown: {casts} more casts',
  'fishing.crown_wear_now': 'Wear it now',
  'fishing.crown_keep_bag': 'Keep it in the bag',
  'fishing.cast_earned': '+1 cast',
  'fishing.catch_drumstick': 'Drumstick',
  'fishing.catch_salmon': 'Salmon',
  'fishing.catch_lobster': 'Lobster',
  'fishing.catch_crown': 'Crown',
};
let translate = null;
const changed = new Set();

export function setTranslator(fn) { translate = typeof fn === 'function' ? fn : null; }

// Texts already in the page were looked up in the old language: whoever put them there re-reads
// them when the page's language changes. Gives the function that stops listening.
export function onTextsChanged(fn) { changed.add(fn); return () => changed.delete(fn); }
export function textsChanged() {
  for (const fn of [...changed]) { try { fn(); } catch (e) { console.error(e); } }
}

export function t(key, params) {
  let text;
  try { text = translate?.(key, params); } catch { text = undefined; }
  if (typeof text === 'string' && text && text !== key) return text;
  return ENGLISH[key] ?? key;
}
