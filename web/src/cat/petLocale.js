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
  'fishing.bar_exit': 'Stop Fishing',
  'fishing.bar_casts_casual_title': 'Casual mode: fish as you like',
  'fishing.bar_casts_title': 'One cast for every {keys} keys typed',
  'fishing.notice_no_casts_typing': 'No casts left: type {rem} more keys for the next one',
  'fishing.notice_no_casts_hint': 'Every {keys} keys typed earn one cast',
  'fishing.escape_missed_bite': 'You missed the bite and the fish got away',
  'fishing.escape_banner': 'Got away',
  'fishing.quality_legend': 'Legend',
  'fishing.quality_gold': 'Gold',
  'fishing.quality_fresh': 'Fresh',
  'fishing.crown_choice_first': 'Your first one, after {casts} casts. Wear it now?',
  'fishing.crown_choice_repeat': 'Another crown ({casts} casts): wear it or keep it in the bag?',
  'fishing.crown_wear_now': 'Wear It Now',
  'fishing.crown_keep_bag': 'Keep in Bag',
  'fishing.toast_earned_cast_short': 'Cast +1 ({count})',
  'fishing.catch_drumstick_short': 'Drumstick',
  'fishing.catch_salmon_short': 'Salmon',
  'fishing.catch_lobster_short': 'Lobster',
  'fishing.catch_crown_short': 'Crown',
  'fishing.rarity_common': 'Common',
  'fishing.rarity_uncommon': 'Uncommon',
  'fishing.rarity_rare': 'Rare',
  'fishing.rarity_epic': 'Epic',
  'fishing.rarity_legendary': 'Legendary',
  'fishing.toast_lucky_buff': 'Lucky streak! The next {count} casts find better catches',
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
