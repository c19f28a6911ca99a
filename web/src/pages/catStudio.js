// The cat studio window's page: its style, theme and texts, then the studio (web/src/studio).
import './catStudio.css';
import { startPageLocale } from '../runtime/i18n.js';
import { followTheme } from '../runtime/theme.js';
import { startStudio } from '../studio/studioPage.js';

followTheme().catch((e) => console.warn('[Pimbrel] theme:', e));
startPageLocale().catch((e) => console.warn('[Pimbrel] locale:', e));
startStudio().catch((e) => console.error('[Pimbrel] studio start failed:', e));
