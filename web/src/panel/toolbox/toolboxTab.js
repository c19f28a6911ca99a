// The toolbox as the companion panel holds it: the plugin host wired to the panel's toasts,
// tones, usage events, progression and navigation, the built-in chunks of this build, and the
// toolbox list. The panel calls listView()/pluginView() from its render and start() once.
import './toolbox.css';
import { createPluginHost } from './pluginHost.js';
import { createToolboxView } from './toolboxView.js';
import { BUILTIN_CATS } from '../../cat/catNameTag.js';
import { setPresence, setDesktopMail } from '../../pet/petNotesStore.js';
import { createSoloRewards } from '../../pet/soloRewards.js';
import { dropFileMime, recordLedgerJob } from '../../pet/dropzone.js';
import { PENDING_DROP_JOB, SAVINGS_LEDGER } from '../../runtime/storageKeys.js';
import { readJson, remove, writeJson } from '../../runtime/storage.js';
import { createCoopPostcards } from '../coopPostcards.js';

// Ids this build has a chunk for; each loads on first use.
export const BUILTIN_CHUNKS = Object.freeze({
  'travel-frog': () => import('../../plugins/travelFrog.js'),
  'workday-money-drawer': () => import('../../plugins/moneyDrawer.js'),
  'cat-habit-rpg': () => import('../../plugins/habitBook.js'),
  'lunch-wheel': () => import('../../plugins/lunchWheel.js'),
  'cat-image-studio': () => import('../../plugins/imageStudio.js'),
  'paper-pdf-workshop': () => import('../../plugins/paperPdfWorkshop.js'),
  'warm-receipt-maker': () => import('../../plugins/receiptMaker.js'),
  'warm-card-studio': () => import('../../plugins/cardStudio.js'),
  'room-layout-sim': () => import('../../plugins/roomPlanner.js'),
  'focus-timer': () => import('../../plugins/focusTimer.js'),
});

// The file workshops' jobs count in the month's tally of local file work.
const LEDGER_KIND = Object.freeze({ 'cat-image-studio': 'image', 'paper-pdf-workshop': 'pdf' });

export const POINTS_MAX = 20;
export const PENDING_JOB_MAX_AGE_MS = 120_000;

const PORTRAIT_COLORS = {
  ragdoll: ['#f6efe6', '#8a6a52'], calico: ['#f4e2c8', '#c9773a'], black: ['#3a3432', '#1d1a19'], 'orange-tabby': ['#f2b46b', '#c66f25'],
  siamese: ['#efe2cf', '#6b5344'], 'golden-chinchilla': ['#f1d49a', '#b98a3c'], 'sakura-mochi': ['#fbe3ea', '#e58aa6'],
};

// A round portrait of a known breed; anything else draws the default cat (the id never reaches
// the markup).
export function catPortraitHtml(breed, size = 40, bell = false) {
  const id = BUILTIN_CATS.some((c) => c.id === breed) ? breed : 'ragdoll';
  const [fur, ear] = PORTRAIT_COLORS[id] ?? PORTRAIT_COLORS.ragdoll;
  const px = Math.max(16, Math.min(240, Math.round(Number(size) || 40)));
  return `<span class="cat-portrait" data-breed="${id}" style="display:inline-block;position:relative;width:${px}px;height:${px}px;border-radius:50%;background:${fur};box-shadow:inset 0 -${Math.round(px / 6)}px 0 ${ear}33">`
    + `<span style="position:absolute;left:28%;top:42%;width:10%;height:10%;border-radius:50%;background:#2b2420"></span>`
    + `<span style="position:absolute;right:28%;top:42%;width:10%;height:10%;border-radius:50%;background:#2b2420"></span>`
    + (bell ? `<span style="position:absolute;left:44%;bottom:6%;width:12%;height:12%;border-radius:50%;background:#e8b93c"></span>` : '')
    + '</span>';
}

export function createToolboxTab({
  invoke, inShell, listen, emit, track, toast, playTone, progression, settings, go, openPlugin, currentView, rerender,
  compressClipboard = null, onPoints = () => {}, chunks = BUILTIN_CHUNKS, loadPoster = () => import('../../poster/posterGenerator.js'),
  friends = () => null,
}) {
  const solo = createSoloRewards({ emit: (event, box) => emit(event, box) });
  // `job` ({files, bytesSaved}) lets a workshop say how much its job did; the ledger counts the
  // job here and nowhere else.
  function awardPoints(pluginId, points, reason, job) {
    const n = Math.max(0, Math.min(POINTS_MAX, Math.round(Number(points) || 0)));
    if (!n) return 0;
    const got = progression?.addPoints?.(n) ?? { earned: 0 };
    onPoints();
    if (LEDGER_KIND[pluginId]) {
      const { ledger } = recordLedgerJob(readJson(SAVINGS_LEDGER, null), new Date(), { kind: LEDGER_KIND[pluginId], files: job?.files, bytesSaved: job?.bytesSaved });
      writeJson(SAVINGS_LEDGER, ledger);
    }
    try {
      solo.onToolPoints(pluginId, reason);
    } catch (e) {
      console.warn('[Pimbrel] solo rewards:', e);
    }
    const text = String(reason ?? '').trim();
    if (text) toast(`${text} · 互动值 +${n}`);
    return got.earned;
  }

  // The friends tab, when this build has one: the cat's name and id there and the friends (with
  // the user's aliases) the tools may name.
  const friendPeers = () => friends()?.peers() ?? [];
  function petContext() {
    const s = settings();
    const breed = typeof s.catBreed === 'string' && s.catBreed ? s.catBreed : 'ragdoll';
    const tab = friends();
    const peers = friendPeers();
    return {
      breed,
      breedName: BUILTIN_CATS.find((c) => c.id === breed)?.name ?? '定制小猫',
      petName: tab?.profileName() || '托芙娜',
      petId: tab?.petId() ?? '',
      collarColor: typeof s.collarColor === 'string' ? s.collarColor : 'none',
      friendNames: peers.map((p) => p.name),
      friendPeers: peers,
      soundMuted: s.soundMuted === true || s.soundEnabled === false,
      isStorePackaged: host.snapshot().isStorePackaged,
    };
  }

  const coop = createCoopPostcards({
    invoke, friends: friendPeers,
    me: () => { const c = petContext(); return { id: c.petId, name: c.petName, breed: c.breed }; },
  });
  let view = null;
  let poster = null;
  const host = createPluginHost({
    invoke, inShell, listen, emit, chunks, toast, track, awardPoints, petContext,
    playSound: (kind) => playTone(kind === 'unlock' || kind === 'boop' ? kind : kind || 'bell'),
    // The picture chunk is in memory before the first click: the clipboard write must start in it.
    copyOrDownloadBlob: (blob, filename) => (poster ? poster.copyOrDownload(blob, filename) : loadPoster().then((m) => m.copyOrDownload(blob, filename))),
    renderCatPortrait: catPortraitHtml,
    pet: {
      setPresence: (note, id) => setPresence(note, { emit, pluginId: id }),
      setDesktopMail: (mail, id) => setDesktopMail(mail, { emit, pluginId: id }),
      // Without the friends service in this build no postcards go out or come in.
      sendCoopPostcard: (peerId, kind, payload) => (friends() ? coop.send(peerId, kind, payload) : Promise.resolve(null)),
      fetchCoopPostcards: () => (friends()?.signedIn() ? coop.fetch() : Promise.resolve([])),
    },
    onChange: () => { view?.invalidate(); rerender(); },
    openView: (id) => { view?.invalidate(); openPlugin(id); },
    backToToolbox: () => go('toolbox'),
    viewOf: currentView,
  });
  view = createToolboxView({ host, invoke, inShell, toast, track, go, rerender, compressClipboard, openPlugin: (id) => { track('plugin_open', { pluginId: id }); view.invalidate(); openPlugin(id); } });

  // A dropped file as a file object: its bytes come from the program's drop store by token.
  async function readDropped(ref) {
    const bytes = await invoke('host_dropzone_read_file', { token: String(ref?.token ?? '') });
    return new File([bytes instanceof ArrayBuffer || ArrayBuffer.isView(bytes) ? bytes : new Uint8Array(0)], String(ref?.name ?? 'file'), { type: dropFileMime(ref ?? {}) });
  }
  // The job arrives as an event and is also left in storage (the panel may open only now); each
  // job is taken once. A job is one choice of action on one batch, so the same batch dropped
  // again for another action is a new job.
  const takenJobs = new Set();
  function takeDrop(job) {
    if (!job || typeof job !== 'object' || typeof job.pluginId !== 'string') return null;
    const key = `${job.batchId}|${job.createdAt}|${job.actionId}`;
    const stored = readJson(PENDING_DROP_JOB, null);
    if (stored && stored.batchId === job.batchId) remove(PENDING_DROP_JOB);
    if (takenJobs.has(key)) return null;
    takenJobs.add(key);
    return host.receiveDrop(job, readDropped);
  }

  async function start() {
    loadPoster().then((m) => { poster = m; }, () => {});
    await Promise.all([view.loadOrder(), host.start()]);
    // A job left by an earlier session is not opened out of the blue.
    const left = readJson(PENDING_DROP_JOB, null);
    if (left && Math.abs(Date.now() - Number(left.createdAt)) <= PENDING_JOB_MAX_AGE_MS) void takeDrop(left);
    else if (left) remove(PENDING_DROP_JOB);
    if (listen) {
      await listen('tovuna-open-plugin-drop', (m) => { void takeDrop(m?.payload); }).catch(() => {});
      await listen('tovuna-open-plugin-view', (m) => {
        const id = m?.payload?.pluginId;
        if (typeof id === 'string' && host.isEnabled(id) && !host.isFaulted(id)) openPlugin(id);
        else go('toolbox');
      }).catch(() => {});
    }
  }

  return { host, view, start, takeDrop, listView: () => view.listView(), pluginView: (id) => view.pluginView(id) };
}
