// The pet window's page: boots the cat (web/src/pet) and keeps the native round trip check: it
// asks for the program's version and answers the ping event.
import './main.css';
import { invoke, isInShell } from '../runtime/core.js';
import { emit, listen } from '../runtime/event.js';
import { locales, startPageLocale, t } from '../runtime/i18n.js';
import { followTheme } from '../runtime/theme.js';
import { bootPetPage } from '../pet/boot.js';
import { petParts } from './petParts.js';
import { setTranslator, textsChanged } from '../cat/petLocale.js';

export const PING_EVENT = 'pimbrel-shell-ping';
export const PONG_EVENT = 'pimbrel-shell-pong';

const root = document.documentElement;

async function start() {
  setTranslator(t);
  locales.onChanged(textsChanged);
  bootPetPage(petParts).then((page) => { if (page.engine) root.dataset.pimbrelDrawn = '1'; })
    .catch((e) => console.error('[Pimbrel] pet page boot failed:', e));
  followTheme().catch((e) => console.warn('[Pimbrel] theme:', e));
  startPageLocale().catch((e) => console.warn('[Pimbrel] locale:', e));
  if (!isInShell()) return;

  let version = null;
  try {
    version = await invoke('get_app_version');
    if (typeof version === 'string') root.dataset.pimbrelVersion = version;
  } catch (e) {
    console.warn('[Pimbrel] get_app_version failed:', e);
  }
  await listen(PING_EVENT, ({ id, payload }) => {
    emit(PONG_EVENT, { version, pingId: id, payload });
  });
  root.dataset.pimbrelReady = '1';
}

start();
