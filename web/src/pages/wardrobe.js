// The wardrobe window's page: its style, theme and texts, then the wardrobe (web/src/wardrobe).
import './wardrobe.css';
import { startPageLocale } from '../runtime/i18n.js';
import { applyTheme, readThemePref } from '../runtime/theme.js';
import { startWardrobe } from '../wardrobe/wardrobePage.js';

applyTheme(readThemePref());
startPageLocale().catch((e) => console.warn('[Pimbrel] locale:', e));
startWardrobe().catch((e) => console.error('[Pimbrel] wardrobe start failed:', e));
