// The toolbox as the companion panel holds it: the plugin host wired to the panel's toasts,
// tones, usage events, progression and navigation, the built-in chunks of this build, and the
// toolbox list. The panel calls listView()/pluginView() from its render and start() once.
import './toolbox.css';
import { createPluginHost } from './pluginHost.js';
import { createToolboxView } from './toolboxView.js';
import { BUILTIN_CATS } from '../../pet/catNameTag.js';
import { setPresence, setDesktopMail } from '../../pet/petNotesStore.js';
import { createSoloRewards } from '../../pet/soloRewards.js';
import { dropFileMime } from '../../pet/dropzone.js';
import { readJson, remove } from '../../runtime/storage.js';
import { PENDING_DROP_JOB } from '../../runtime/storageKeys.js';
import { errorText } from './pluginHost.js';

// Ids this build has a chunk for; each loads on first use.
export const BUILTIN_CHUNKS = Object.freeze({
  'focus-timer': () => import('../../plugins/focusTimer.js'),
  'lunch-wheel': () => import('../../plugins/lunchWheel.js'),
  'workday-money-drawer': () => import('../../plugins/moneyDrawer.js'),
  'travel-frog': () => import('../../plugins/travelFrog.js'),
  'cat-habit-rpg': () => import('../../plugins/habitBook.js'),
  'warm-card-studio': () => import('../../plugins/cardStudio.js'),
  'warm-receipt-maker': () => import('../../plugins/receiptMaker.js'),
  'room-layout-sim': () => import('../../plugins/roomPlanner.js'),
  'cat-image-studio': () => import('../../plugins/imageStudio.js'),
});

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
  chunks = BUILTIN_CHUNKS, loadPoster = () => import('../../poster/posterGenerator.js'),
}) {
  const solo = createSoloRewards({ emit: (event, box) => emit(event, box) });
  function awardPoints(pluginId, points, reason) {
    const n = Math.max(0, Math.min(POINTS_MAX, Math.round(Number(points) || 0)));
    if (!n) return 0;
    const got = progression?.addPoints?.(n) ?? { earned: 0 };
    try {
      solo.onToolPoints(pluginId, reason);
    } catch (e) {
      console.warn('[Pimbrel] solo rewards:', e);
    }
    const text = String(reason ?? '').trim();
    if (text) toast(`${text} · 互动值 +${n}`);
    return got.earned;
  }

  function petContext() {
    const s = settings();
    const breed = typeof s.catBreed === 'string' && s.catBreed ? s.catBreed : 'ragdoll';
    return {
      breed,
      breedName: BUILTIN_CATS.find((c) => c.id === breed)?.name ?? '定制小猫',
      petName: '托芙娜',
      petId: '',
      collarColor: typeof s.collarColor === 'string' ? s.collarColor : 'none',
      friendNames: [],
      friendPeers: [],
      soundMuted: s.soundMuted === true || s.soundEnabled === false,
      isStorePackaged: host.snapshot().isStorePackaged,
    };
  }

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
      // The friends service is not in this build: no postcards go out or come in.
      sendCoopPostcard: async () => null,
      fetchCoopPostcards: async () => [],
    },
    onChange: () => { view?.invalidate(); rerender(); },
    openView: (id) => { view?.invalidate(); openPlugin(id); },
    backToToolbox: () => go('toolbox'),
    viewOf: currentView,
  });
  view = createToolboxView({ host, invoke, inShell, toast, track, go, rerender, openPlugin: (id) => { track('plugin_open', { pluginId: id }); view.invalidate(); openPlugin(id); } });

  // Files dropped on the pet for a tool: the event, or the job the drop zone left in storage when
  // the panel was not open yet. Each job is taken once.
  let lastJob = '';
  async function receiveDrop(job) {
    if (!job || typeof job !== 'object' || typeof job.pluginId !== 'string' || !Array.isArray(job.files)) return false;
    const key = `${job.batchId}|${job.createdAt}|${job.actionId}`;
    if (key === lastJob) return false;
    lastJob = key;
    remove(PENDING_DROP_JOB);
    const id = job.pluginId;
    try {
      if (host.isFaulted(id)) throw new Error(host.faultOf(id));
      if (!host.isEnabled(id) && !(await host.take(id))) return false;
      const plugin = await host.load(id);
      if (!plugin) throw new Error(host.faultOf(id) || `未找到插件模块「${id}」`);
      openPlugin(id);
      const files = [];
      for (const f of job.files) {
        if (!f || typeof f.token !== 'string') continue;
        try {
          const bytes = await invoke('host_dropzone_read_file', { token: f.token });
          files.push(new File([bytes], String(f.name ?? 'file'), { type: dropFileMime(f) }));
        } catch {
          // an unreadable file (gone, grown, its batch cleared) is skipped
        }
      }
      if (files.length && typeof plugin.onDropFiles === 'function') await plugin.onDropFiles(files, String(job.actionId ?? ''), host.ctxFor(id));
      return true;
    } catch (e) {
      toast(`接收拖放文件失败：${errorText(e)}`, true);
      return false;
    }
  }

  async function start() {
    loadPoster().then((m) => { poster = m; }, () => {});
    await Promise.all([view.loadOrder(), host.start()]);
    if (listen) {
      await listen('tovuna-open-plugin-drop', (m) => { void receiveDrop(m?.payload); }).catch(() => {});
    }
    // A job left by an earlier session is not opened out of the blue.
    const pending = readJson(PENDING_DROP_JOB, null);
    if (pending && Math.abs(Date.now() - Number(pending.createdAt)) <= PENDING_JOB_MAX_AGE_MS) void receiveDrop(pending);
    else if (pending) remove(PENDING_DROP_JOB);
    if (listen) {
      await listen('tovuna-open-plugin-view', (m) => {
        const id = m?.payload?.pluginId;
        if (typeof id === 'string' && host.isEnabled(id) && !host.isFaulted(id)) openPlugin(id);
        else go('toolbox');
      }).catch(() => {});
    }
  }

  return { host, view, start, receiveDrop, listView: () => view.listView(), pluginView: (id) => view.pluginView(id) };
}
