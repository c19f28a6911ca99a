// Where the toolbox's plugin state lives: the program's plugin registry (five commands and the
// `tovuna-plugins-updated` event) when it answers, else a record in web storage of the same shape
// (outside the desktop shell, and in builds whose registry has not landed yet). Both answer the
// same snapshot after every change.
import { PLUGINS_PREVIEW_STATE } from '../../runtime/storageKeys.js';
import { readJson, remove, writeJson } from '../../runtime/storage.js';

const REASON_MAX = 240;
const BLANK_REASON = '插件运行异常，已自动隔离保护桌面主猫';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const idList = (v) => (Array.isArray(v) ? [...new Set(v.filter((x) => typeof x === 'string' && x))] : []);

export function emptySnapshot() {
  return { isStorePackaged: false, otaPluginsAllowed: true, enabled: [], installedOta: {}, faulted: {}, remoteCatalog: [], catalogVersion: null };
}

// Any answer or stored record, read leniently into the snapshot's shape.
export function normalizeSnapshot(value) {
  const s = emptySnapshot();
  if (!isObject(value)) return s;
  s.isStorePackaged = value.isStorePackaged === true;
  s.otaPluginsAllowed = value.otaPluginsAllowed !== false && !s.isStorePackaged;
  s.enabled = idList(value.enabled);
  if (isObject(value.installedOta)) {
    for (const [id, rec] of Object.entries(value.installedOta)) if (isObject(rec)) s.installedOta[id] = { ...rec };
  }
  if (isObject(value.faulted)) {
    for (const [id, reason] of Object.entries(value.faulted)) s.faulted[id] = typeof reason === 'string' ? reason : BLANK_REASON;
  }
  s.remoteCatalog = Array.isArray(value.remoteCatalog) ? value.remoteCatalog.filter(isObject) : [];
  s.catalogVersion = value.catalogVersion ?? null;
  return s;
}

export function nativeSource(invoke, first) {
  const call = async (name, args) => normalizeSnapshot(await invoke(name, args));
  return {
    kind: 'native',
    first: normalizeSnapshot(first),
    read: () => call('plugin_list_state'),
    enable: (pluginId) => call('plugin_enable', { pluginId }),
    disable: (pluginId) => call('plugin_disable', { pluginId, purgeFiles: true }),
    reportFault: (pluginId, reason) => call('plugin_report_fault', { pluginId, reason }),
    clearFault: (pluginId) => call('plugin_clear_fault', { pluginId }),
  };
}

export function localSource({ read = () => readJson(PLUGINS_PREVIEW_STATE, null), write = (v) => writeJson(PLUGINS_PREVIEW_STATE, v) } = {}) {
  // Each change re-reads the record, so two panels (or a reload) never work on a stale copy.
  const change = async (fn) => {
    const s = normalizeSnapshot(read());
    fn(s);
    if (write(s) === false) throw new Error('本机存储已满，道具状态未能保存');
    return s;
  };
  return {
    kind: 'local',
    first: normalizeSnapshot(read()),
    read: async () => normalizeSnapshot(read()),
    enable: (id) => change((s) => {
      if (!s.enabled.includes(id)) s.enabled.push(id);
      delete s.faulted[id];
    }),
    disable: (id) => change((s) => {
      s.enabled = s.enabled.filter((x) => x !== id);
      delete s.faulted[id];
      delete s.installedOta[id];
    }),
    reportFault: (id, reason) => change((s) => {
      const text = String(reason ?? '').trim();
      s.faulted[id] = text ? [...text].slice(0, REASON_MAX).join('') : BLANK_REASON;
    }),
    clearFault: (id) => change((s) => { delete s.faulted[id]; }),
  };
}

// Tools taken while the program's registry did not answer sit in the local record: each is taken
// (and a quarantine carried over) in the registry once, then the record goes, so that a tool put
// away later does not come back from it. A record that could not be carried over whole stays for
// the next start.
export async function adoptLocalRecord(invoke, snap, { read = () => readJson(PLUGINS_PREVIEW_STATE, null), drop = () => remove(PLUGINS_PREVIEW_STATE) } = {}) {
  const stored = read();
  if (!isObject(stored)) return snap;
  const local = normalizeSnapshot(stored);
  let current = snap;
  let whole = true;
  for (const id of local.enabled) {
    try {
      if (!normalizeSnapshot(current).enabled.includes(id)) current = await invoke('plugin_enable', { pluginId: id });
      if (Object.prototype.hasOwnProperty.call(local.faulted, id) && !(id in normalizeSnapshot(current).faulted)) {
        current = await invoke('plugin_report_fault', { pluginId: id, reason: local.faulted[id] });
      }
    } catch {
      whole = false;
    }
  }
  if (whole) drop();
  return current;
}

// The registry when `plugin_list_state` answers; an unknown command or any failure: the local record.
export async function chooseStateSource(invoke, inShell) {
  if (inShell) {
    try {
      const snap = await invoke('plugin_list_state');
      if (isObject(snap)) return nativeSource(invoke, await adoptLocalRecord(invoke, snap));
    } catch {
      // not bound in this build, or it failed: the local record below
    }
  }
  return localSource();
}
