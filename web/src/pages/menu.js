// The companion panel's page in the "menu" window.
import './menu.css';
import { startPageLocale } from '../runtime/i18n.js';
import { followTheme } from '../runtime/theme.js';
import { isInShell } from '../runtime/core.js';
import { createProgression } from '../runtime/progression.js';
import { createCompanionPanel } from '../panel/companionPanel.js';

const root = document.getElementById('panel');
if (root) {
  let progression = null;
  try {
    progression = createProgression();
  } catch (e) {
    console.warn('[Pimbrel] progression:', e);
  }
  const panel = createCompanionPanel(root, { progression });
  // The page's handle, as the pet page has one: the panel, and the picture chunk (loaded on first
  // use, as the invite postcard loads it).
  window.__menuPage = { panel, poster: () => import('../poster/posterGenerator.js') };
  if (isInShell()) panel.start().catch((e) => console.warn('[Pimbrel] panel:', e));
  else panel.render();
}
// After the frame exists, so its language-marked texts are filled in too.
followTheme().catch((e) => console.warn('[Pimbrel] theme:', e));
startPageLocale().catch((e) => console.warn('[Pimbrel] locale:', e));
