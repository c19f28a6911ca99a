// The skill window: one installed skill in a sandboxed frame (scripts only, an opaque origin, no
// network by policy). The skill reaches nothing but its bridge; every call arrives here as a
// message from the frame's own window with the current document's nonce, is checked against the
// permissions its manifest declares and is carried out by the native commands (which check the
// running skill again).
import './skillHost.css';
import { invoke, isInShell } from '../runtime/core.js';
import { listen } from '../runtime/event.js';
import { METHOD_PERMISSION, buildSkillDocument, manifestPermissions, newNonce, petMeta } from './skillDocument.js';

const PET_CHANGED_QUIET_MS = 320;

export class SkillHost {
  constructor(doc = document) {
    this.doc = doc;
    this.id = '';
    this.permissions = new Set();
    this.nonce = '';
    this.pkg = null;
    this.locale = 'zh-CN';
    this.meta = petMeta(null, this.locale);
    this.petTimer = null;
    this.frame = doc.getElementById('skill-frame');
    this.error = doc.getElementById('skill-error');
    this.errorText = doc.getElementById('skill-error-message');
    doc.defaultView.addEventListener('message', (e) => this.onMessage(e));
  }

  showError(message) {
    this.errorText.textContent = String(message);  // outside text: never as markup
    this.error.hidden = false;
    this.frame.hidden = true;
  }

  showFrame() {
    this.error.hidden = true;
    this.frame.hidden = false;
  }

  async refreshMeta() {
    const [settings, locale] = await Promise.all([invoke('get_settings').catch(() => null), invoke('get_resolved_locale').catch(() => null)]);
    if (typeof locale === 'string' && locale) this.locale = locale;
    this.meta = petMeta(settings, this.locale);
    return this.meta;
  }

  async load(idText, reload = false) {
    const id = typeof idText === 'string' ? idText.trim() : '';
    // The skill asked for, as the page's mark (tests and the shell's probes read it).
    this.doc.documentElement.dataset.pimbrelSkill = id;
    if (!id) { this.showError('未指定技能 ID'); return; }
    try {
      this.showFrame();
      await this.refreshMeta();
      const pkg = await invoke('skills_load_package', { id });
      const cur = this.pkg;
      if (reload && cur && cur.id === pkg.id && cur.version === pkg.version && cur.bundleHtml === pkg.bundleHtml) return;
      this.pkg = pkg;
      this.id = pkg.id;
      this.permissions = manifestPermissions(pkg);
      this.nonce = newNonce();
      this.frame.srcdoc = buildSkillDocument(pkg.bundleHtml, this.nonce);
    } catch (e) {
      this.showError(typeof e === 'string' ? e : (e && e.message) || String(e));
    }
  }

  post(message) {
    const target = this.frame.contentWindow;
    if (!this.nonce || !target) return;
    target.postMessage({ __zunoSkillHost: true, nonce: this.nonce, ...message }, '*');
  }

  sendEvent(event, payload, permission) {
    if (this.permissions.has(permission)) this.post({ type: 'event', event, payload });
  }

  onMessage(e) {
    const m = e.data;
    if (!this.nonce || e.source !== this.frame.contentWindow) return;
    if (!m || typeof m !== 'object' || m.__zunoSkill !== true || m.nonce !== this.nonce || typeof m.reqId !== 'number') return;
    const nonce = this.nonce;
    const method = String(m.method);
    const params = m.params && typeof m.params === 'object' ? m.params : {};
    this.run(method, params).then(
      (result) => { if (nonce === this.nonce) this.post({ type: 'response', reqId: m.reqId, ok: true, result }); },
      (err) => {
        const error = typeof err === 'string' ? err : (err && err.message) || String(err);
        if (nonce === this.nonce) this.post({ type: 'response', reqId: m.reqId, ok: false, error });
      },
    );
  }

  async run(method, p) {
    if (!Object.hasOwn(METHOD_PERMISSION, method)) throw new Error(`Unsupported method: ${method}`);
    const need = METHOD_PERMISSION[method];
    if (need && !this.permissions.has(need)) throw new Error(`Permission denied: ${need}`);
    const text = (v, fallback) => (typeof v === 'string' ? v : fallback);
    switch (method) {
      case 'ready': {
        const petMetaNow = await this.refreshMeta();
        const pkg = this.pkg;
        return { locale: this.locale, skill: pkg ? { id: pkg.id, code: pkg.code, version: pkg.version, permissions: [...this.permissions] } : null, petMeta: petMetaNow };
      }
      case 'pet.getMeta': return this.refreshMeta();
      case 'pet.captureSnapshot': {
        const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? Math.round(v) : d);
        return invoke('skill_request_cat_snapshot', { pose: text(p.pose, 'exhausted'), width: num(p.width, 960), height: num(p.height, 640) });
      }
      case 'activity.getDay': return invoke('activity_get_day', { date: typeof p.date === 'string' && p.date ? p.date : null });
      case 'activity.getHistory': return invoke('activity_get_history', { limit: typeof p.days === 'number' && Number.isFinite(p.days) ? Math.round(p.days) : 90 });
      case 'activity.clockOut': return invoke('activity_clock_out');
      case 'activity.clearClockOut': return invoke('activity_clear_clock_out');
      case 'activity.getWorkdayConfig': return invoke('activity_get_workday_config');
      case 'activity.setWorkdayConfig': return invoke('activity_set_workday_config', { config: p.config });
      case 'storage.get': return invoke('skills_storage_get', { id: this.id, key: text(p.key, '') });
      case 'storage.set':
        await invoke('skills_storage_set', { id: this.id, key: text(p.key, ''), value: p.value === undefined ? null : p.value });
        return null;
      case 'image.savePng':
        return { path: await invoke('skill_save_png', { dataUrl: text(p.dataUrl, ''), filename: text(p.filename, 'Pimbrel-Report.png') }) };
      case 'image.copyPng':
        await invoke('skill_copy_png', { dataUrl: text(p.dataUrl, '') });
        return { ok: true };
      case 'window.openSource':
        await invoke('skills_open_source_url', { id: this.id });
        return { ok: true };
      default: throw new Error(`Unsupported method: ${method}`);
    }
  }

  petChangedSoon() {
    clearTimeout(this.petTimer);
    this.petTimer = setTimeout(async () => {
      this.petTimer = null;
      const meta = await this.refreshMeta();
      this.sendEvent('pet-changed', meta, 'pet.snapshot');
    }, PET_CHANGED_QUIET_MS);
  }

  async start(query = this.doc.defaultView.location.search) {
    const first = this.load(new URLSearchParams(query).get('skill') ?? '');
    if (isInShell()) {
      await listen('zuno-skill-select', ({ payload }) => {
        if (typeof payload === 'string' && payload.trim()) this.load(payload, payload.trim().toLowerCase() === this.id);
      });
      await listen('zuno-skills-updated', ({ payload }) => {
        if (this.id && Array.isArray(payload) && payload.some((s) => s && s.id === this.id)) this.load(this.id, true);
      });
      await listen('zuno-activity-tick', ({ payload }) => this.sendEvent('activity-tick', payload, 'activity.daily_stats'));
      await listen('zuno-settings', () => this.petChangedSoon());
      await listen('zuno-wardrobe', () => this.petChangedSoon());
    }
    await first;
  }
}

if (typeof document !== 'undefined' && document.getElementById('skill-frame')) {
  const host = new SkillHost(document);
  globalThis.__skillHost = host;
  host.start();
}
