// The toolbox's plugin host: loads plugin modules on demand (built-in chunks, or installed
// signed packages under plugins/<id>/), builds the context each call receives, guards every
// call into a module and quarantines a plugin that throws, runs the one-second tick, and carries
// out the card actions one at a time. Plugins run in the panel's own page, unsandboxed: only
// built-in and signed packages ever reach this loader.
import { chooseStateSource, emptySnapshot, normalizeSnapshot } from './stateSource.js';
import { mergeCatalog } from './catalog.js';
import { pluginKvKey } from '../../runtime/storageKeys.js';
import { readJson, writeJson } from '../../runtime/storage.js';

export const FAULT_PREFIX = Object.freeze({
  load: '加载失败：',
  render: '渲染异常：',
  strip: '状态条异常：',
  tick: '心跳异常：',
  bindStrip: '状态条交互异常：',
});
export const TICK_MS = 1000;
export const NOTICE_MS = 4800;

export const errorText = (e) => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e));

// Outside text into a plugin's HTML.
export function escapeHtml(value) {
  return String(value ?? '').replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

// An installed entry must stay inside its own plugin folder: "/plugins/<id>/<file>" (or the same
// without the leading slash). Anything with a scheme, "//", "..", "\" or NUL, or another id's
// folder, is refused; the answer is the path the page imports.
export function checkEntryPath(id, entryPath) {
  const raw = String(entryPath ?? '');
  const bad = () => new Error(`插件入口路径无效：${raw}`);
  if (!raw || /[\\\0]/.test(raw) || raw.includes('//') || /^[a-z][a-z0-9+.-]*:/i.test(raw)) throw bad();
  const rel = raw.startsWith('/') ? raw.slice(1) : raw;
  const prefix = `plugins/${id}/`;
  if (!rel.startsWith(prefix)) throw bad();
  const rest = rel.slice(prefix.length);
  if (!rest || rest.split('/').some((part) => part === '' || part === '.' || part === '..')) throw bad();
  return `/${rel}`;
}

export function createPluginHost({
  invoke, inShell = true, listen = null, emit = () => {}, chunks = {}, importModule = (url) => import(url),
  toast = () => {}, playSound = () => {}, track = () => {}, awardPoints = () => {}, petContext = () => ({}),
  copyOrDownloadBlob = async () => 'downloaded', renderCatPortrait = () => '', pet = {}, contentPack = () => null,
  onChange = () => {}, openView = () => {}, backToToolbox = () => {}, viewOf = () => ({ view: 'toolbox', plugin: null }),
  setInterval: every = (fn, ms) => setInterval(fn, ms), clearInterval: stopEvery = (t) => clearInterval(t),
  setTimeout: later = (fn, ms) => setTimeout(fn, ms), clearTimeout: stopLater = (t) => clearTimeout(t),
} = {}) {
  let source = null;
  let snapshot = emptySnapshot();
  const loaded = new Map(); // id -> module's default export
  const loading = new Map(); // id -> promise of it
  const timers = new Map(); // id -> Set of cancel functions made through ctx.ui.every/after
  let busyId = null;
  let ticker = null;
  const chunkIds = new Set(Object.keys(chunks));

  const catalog = () => mergeCatalog(snapshot, chunkIds);
  const isEnabled = (id) => snapshot.enabled.includes(id);
  const isFaulted = (id) => Object.prototype.hasOwnProperty.call(snapshot.faulted, id);
  const faultOf = (id) => snapshot.faulted[id] ?? '';
  const isLoaded = (id) => loaded.has(id);
  const allowed = () => snapshot.otaPluginsAllowed && !snapshot.isStorePackaged;

  function replace(next) {
    snapshot = normalizeSnapshot(next);
  }

  function cancelTimers(id) {
    for (const cancel of timers.get(id) ?? []) cancel();
    timers.delete(id);
  }

  function forget(id) {
    loaded.delete(id);
    cancelTimers(id);
  }

  // ---- faults ---------------------------------------------------------------------------------
  const reporting = new Set();
  async function fault(id, reason) {
    forget(id);
    if (reporting.has(id)) return;
    reporting.add(id);
    try {
      try {
        replace(await source.reportFault(id, reason));
      } catch {
        snapshot.faulted = { ...snapshot.faulted, [id]: reason };
      }
      if (!isFaulted(id)) snapshot.faulted = { ...snapshot.faulted, [id]: reason };
      toast(`道具「${id}」出现异常，已自动隔离保护桌面主猫`, true);
      const v = viewOf();
      if (v.view === 'plugin' && v.plugin === id) backToToolbox();
      onChange();
    } finally {
      reporting.delete(id);
    }
  }

  // Runs one call into a module; a throw (or a rejected promise) quarantines the plugin.
  function guarded(id, prefix, fn, { textForm = false } = {}) {
    try {
      const out = fn();
      if (out && typeof out.then === 'function') {
        return out.then(undefined, (e) => {
          void fault(id, prefix + (textForm ? String(e) : errorText(e)));
          return undefined;
        });
      }
      return out;
    } catch (e) {
      void fault(id, prefix + (textForm ? String(e) : errorText(e)));
      return undefined;
    }
  }

  // ---- loading --------------------------------------------------------------------------------
  async function importFor(id) {
    const installed = snapshot.installedOta[id];
    if (allowed() && installed && typeof installed.entryPath === 'string' && installed.entryPath) {
      const url = `${checkEntryPath(id, installed.entryPath)}?v=${encodeURIComponent(String(installed.version ?? ''))}`;
      return importModule(url);
    }
    const chunk = chunks[id];
    if (typeof chunk !== 'function') throw new Error(`未找到插件模块「${id}」`);
    return chunk();
  }

  function load(id) {
    if (isFaulted(id)) return Promise.resolve(null);
    if (loaded.has(id)) return Promise.resolve(loaded.get(id));
    if (loading.has(id)) return loading.get(id);
    const p = (async () => {
      try {
        const mod = await importFor(id);
        const plugin = mod?.default;
        if (!plugin || typeof plugin.renderView !== 'function') throw new Error('插件入口格式无效（缺少 renderView）');
        // An action may have put the plugin away while it loaded.
        if (!isEnabled(id) || isFaulted(id)) return null;
        loaded.set(id, plugin);
        return plugin;
      } catch (e) {
        await fault(id, FAULT_PREFIX.load + errorText(e));
        return null;
      } finally {
        loading.delete(id);
      }
    })();
    loading.set(id, p);
    return p;
  }

  // ---- context --------------------------------------------------------------------------------
  function storageFor(id) {
    return {
      async load(fallback) {
        if (!inShell) {
          const v = readJson(pluginKvKey(id), null);
          return v === null || v === undefined ? fallback : v;
        }
        try {
          const v = await invoke('plugin_kv_get', { pluginId: id });
          return v === null || v === undefined ? fallback : v;
        } catch {
          return fallback;
        }
      },
      // Rejects when the value was not kept: the plugin says so rather than losing it silently.
      async save(value) {
        if (!inShell) {
          if (!writeJson(pluginKvKey(id), value)) throw new Error('本机存储已满');
          return;
        }
        await invoke('plugin_kv_set', { pluginId: id, value });
      },
    };
  }

  function uiFor(id) {
    const own = () => {
      if (!timers.has(id)) timers.set(id, new Set());
      return timers.get(id);
    };
    return {
      requestRerender: () => onChange(),
      openPluginView: (other) => openView(String(other ?? id)),
      goBackToToolbox: () => backToToolbox(),
      escape: escapeHtml,
      // A handler of the plugin's own, guarded like every call into it.
      guard: (fn) => (...args) => guarded(id, FAULT_PREFIX.render, () => fn(...args)),
      every(ms, fn) {
        const handle = every(() => guarded(id, FAULT_PREFIX.render, fn), ms);
        const cancel = () => { stopEvery(handle); own().delete(cancel); };
        own().add(cancel);
        return cancel;
      },
      after(ms, fn) {
        let cancel = null;
        const handle = later(() => { own().delete(cancel); guarded(id, FAULT_PREFIX.render, fn); }, ms);
        cancel = () => { stopLater(handle); own().delete(cancel); };
        own().add(cancel);
        return cancel;
      },
    };
  }

  function ctxFor(id) {
    return {
      pluginId: id,
      pet: {
        getContext: () => ({ ...petContext() }),
        setPresence: (note) => pet.setPresence?.(note, id),
        setDesktopMail: (mail) => pet.setDesktopMail?.(mail, id),
        showToast: (text, isError = false) => toast(String(text ?? ''), Boolean(isError)),
        showDesktopNotice: (text, durationMs = NOTICE_MS) => emit('tovuna-plugin-desktop-notice', { text: String(text ?? ''), durationMs: Number(durationMs) > 0 ? Number(durationMs) : NOTICE_MS }),
        playSound: (kind) => playSound(kind),
        awardPoints: (points, reason = '', job = undefined) => awardPoints(id, points, reason, job),
        copyOrDownloadBlob: (blob, filename) => copyOrDownloadBlob(blob, filename),
        renderCatPortrait: (breed, size = 40, bell = false) => renderCatPortrait(breed, size, bell),
        sendCoopPostcard: async (peerId, kind, payload) => (pet.sendCoopPostcard ? pet.sendCoopPostcard(peerId, kind, payload) : null),
        fetchCoopPostcards: async () => (pet.fetchCoopPostcards ? pet.fetchCoopPostcards() : []),
      },
      storage: storageFor(id),
      content: {
        getPluginData(fallback) {
          const pack = contentPack();
          const data = pack?.pluginData?.[id];
          if (data && typeof data === 'object' && !Array.isArray(data)) return data;
          if (id === 'travel-frog' && Array.isArray(pack?.travelDestinations) && pack.travelDestinations.length) {
            return { destinations: pack.travelDestinations };
          }
          return fallback;
        },
      },
      ui: uiFor(id),
    };
  }

  // ---- calls into modules ---------------------------------------------------------------------
  function renderView(id, container) {
    const plugin = loaded.get(id);
    if (!plugin) return false;
    cancelTimers(id);
    guarded(id, FAULT_PREFIX.render, () => plugin.renderView(container, ctxFor(id)));
    return true;
  }

  // [{id, html}] of the enabled, healthy, loaded plugins that have something to say.
  function strips() {
    const out = [];
    for (const id of snapshot.enabled) {
      const plugin = loaded.get(id);
      if (!plugin || isFaulted(id) || typeof plugin.renderStatusStrip !== 'function') continue;
      const html = guarded(id, FAULT_PREFIX.strip, () => plugin.renderStatusStrip(ctxFor(id)));
      if (typeof html === 'string' && html.trim()) out.push({ id, html });
    }
    return out;
  }

  function bindStrip(id, container) {
    const plugin = loaded.get(id);
    if (!plugin || typeof plugin.bindStatusStrip !== 'function') return false;
    guarded(id, FAULT_PREFIX.bindStrip, () => plugin.bindStatusStrip(container, ctxFor(id)), { textForm: true });
    return true;
  }

  function tick() {
    for (const id of [...snapshot.enabled]) {
      const plugin = loaded.get(id);
      if (!plugin || isFaulted(id) || typeof plugin.onTick !== 'function') continue;
      guarded(id, FAULT_PREFIX.tick, () => plugin.onTick(ctxFor(id)));
    }
  }

  async function loadEnabled() {
    for (const id of [...snapshot.enabled]) if (!isFaulted(id)) await load(id);
  }

  // ---- card actions (one at a time) ------------------------------------------------------------
  async function action(id, fn) {
    if (busyId) return false;
    busyId = id;
    onChange();
    try {
      return await fn();
    } finally {
      busyId = null;
      onChange();
    }
  }

  const take = (id, { upgrade = false } = {}) => action(id, async () => {
    try {
      if (upgrade) forget(id);
      replace(await source.enable(id));
      const plugin = await load(id);
      if (!plugin) throw new Error(faultOf(id) || `未找到插件模块「${id}」`);
      track('plugin_enable', upgrade ? { pluginId: id, upgrade: true } : { pluginId: id });
      playSound('unlock');
      openView(id);
      toast(upgrade ? '道具已升级至新版！' : '道具已领用，立刻试试看吧！');
      return true;
    } catch (e) {
      toast(`${upgrade ? '升级失败' : '领用失败'}：${errorText(e)}`, true);
      return false;
    }
  });

  const putAway = (id) => action(id, async () => {
    const plugin = loaded.get(id);
    if (plugin && typeof plugin.onDisable === 'function') {
      try { await plugin.onDisable(ctxFor(id)); } catch { /* a failing goodbye does not keep the tool */ }
    }
    forget(id);
    try {
      replace(await source.disable(id));
      const v = viewOf();
      if (v.view === 'plugin' && v.plugin === id) backToToolbox();
      track('plugin_disable', { pluginId: id });
      playSound('boop');
      toast('已收起道具，桌面恢复极简清净');
      return true;
    } catch (e) {
      toast(`收起失败：${errorText(e)}`, true);
      return false;
    }
  });

  const recover = (id) => action(id, async () => {
    try {
      replace(await source.clearFault(id));
      toast('已解除隔离，可重新打开试用');
      if (isEnabled(id)) void load(id).then(() => onChange());
      return true;
    } catch {
      return false;
    }
  });

  // Files dropped on the pet for a plugin: enable it if needed, open its view, read the files
  // (an unreadable one is skipped) and hand those that remain to its onDropFiles.
  async function receiveDrop(job, readFile) {
    const id = String(job?.pluginId ?? '');
    try {
      // A tool this build does not list (no chunk, nothing installed) is not switched on for a drop.
      if (!catalog().some((e) => e.id === id)) throw new Error(`未找到插件模块「${id}」`);
      if (!isEnabled(id)) replace(await source.enable(id));
      const plugin = await load(id);
      if (!plugin) throw new Error(faultOf(id) || `未找到插件模块「${id}」`);
      openView(id);
      const files = [];
      for (const ref of Array.isArray(job.files) ? job.files : []) {
        try {
          files.push(await readFile(ref));
        } catch {
          // gone from the drop store or unreadable: the others still go
        }
      }
      if (files.length && typeof plugin.onDropFiles === 'function') await plugin.onDropFiles(files, String(job.actionId ?? ''), ctxFor(id));
      return files.length;
    } catch (e) {
      toast(`接收拖放文件失败：${errorText(e)}`, true);
      return 0;
    }
  }

  function canUpdate(entry) {
    const installed = snapshot.installedOta[entry.id];
    return isEnabled(entry.id) && entry.delivery === 'signed-ota' && Boolean(installed) && String(installed.version ?? '') !== String(entry.version);
  }

  // ---- start ------------------------------------------------------------------------------------
  async function start() {
    source = await chooseStateSource(invoke, inShell);
    replace(source.first);
    if (listen) {
      await listen('tovuna-plugins-updated', async (m) => {
        if (source.kind !== 'native') return;
        replace(m?.payload);
        for (const id of [...loaded.keys()]) if (!isEnabled(id) || isFaulted(id)) forget(id);
        await loadEnabled();
        onChange();
      }).catch(() => {});
    }
    await loadEnabled();
    ticker = every(tick, TICK_MS);
    onChange();
  }

  function stop() {
    if (ticker !== null) stopEvery(ticker);
    ticker = null;
    for (const id of [...timers.keys()]) cancelTimers(id);
  }

  return {
    start, stop, load, tick, strips, bindStrip, renderView, ctxFor, take, putAway, recover, canUpdate, fault, receiveDrop,
    catalog, isEnabled, isFaulted, isLoaded, faultOf, enabledIds: () => [...snapshot.enabled],
    snapshot: () => normalizeSnapshot(snapshot), busy: () => busyId, sourceKind: () => source?.kind ?? null,
    update: (id) => take(id, { upgrade: true }),
  };
}
