// The drop zone on the pet: a halo while files are dragged over the cat, a popover for the
// dropped batch with the actions of its kind (image and PDF tools, or stash and cancel), the cat
// nest stash, drop jobs handed to the companion panel, the clipboard screenshot compression
// behind its hotkey, the "presentation over" bubble and the monthly tally of local file work.
// Page main thread; it reaches the pet page only through the few calls in `hooks`.
import { CAT_NEST_STASH, PENDING_DROP_JOB, SAVINGS_LEDGER } from '../runtime/storageKeys.js';
import { readJson, writeJson } from '../runtime/storage.js';
import { makeOverlay } from './overlayStyles.js';
import { joinTopLane } from './topLane.js';

export const HALO_ID = 'tovuna-drop-halo';
export const POPOVER_ID = 'tovuna-drop-popover';
export const BUBBLE_ID = 'tovuna-drop-bubble';
export const STASH_LIMIT = 20;
export const OPEN_PLUGIN_DELAY_MS = 180;
export const NUDGE_AT = 20;
// A drop from the page's own browser: at most this many files are taken, the rest left out.
export const BROWSER_DROP_MAX_FILES = 20;

export const ACTIONS = {
  image: [
    { id: 'target200k', tool: 'cat-image-studio', label: '压进200KB' },
    { id: 'watermark', tool: 'cat-image-studio', label: '证件水印' },
    { id: 'idcardA4', tool: 'cat-image-studio', label: '拼A4' },
  ],
  pdf: [
    { id: 'nup4', tool: 'paper-pdf-workshop', label: '发票4合1' },
    { id: 'merge', tool: 'paper-pdf-workshop', label: '合并PDF' },
    { id: 'split', tool: 'paper-pdf-workshop', label: '拆页' },
  ],
  other: [
    { id: 'stash', tool: null, label: '暂存猫窝' },
    { id: 'cancel', tool: null, label: '取消' },
  ],
};

// A file reference for a file the browser handed over: the kind and extension from its name (and
// its type for pictures and PDFs without one).
export function browserFileRef(file, token) {
  const name = String(file?.name ?? '').slice(0, 255) || 'file';
  const dot = name.lastIndexOf('.');
  let ext = dot > 0 ? name.slice(dot + 1).toLowerCase().slice(0, 12) : '';
  const type = String(file?.type ?? '').toLowerCase();
  if (!ext && type === 'application/pdf') ext = 'pdf';
  if (!ext && /^image\/(png|jpeg|webp|gif|bmp)$/.test(type)) ext = type.slice(6).replace('jpeg', 'jpg');
  const kind = ext === 'pdf' ? 'pdf' : ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp'].includes(ext) ? 'image' : 'other';
  return { token, name, size: Math.max(0, Number(file?.size) || 0), ext, kind };
}

export function sizeText(bytes) {
  const v = Math.max(0, Number(bytes) || 0);
  if (v < 1024) return `${Math.round(v)}B`;
  if (v < 1024 * 1024) return `${Math.round(v / 1024)}KB`;
  return `${(v / (1024 * 1024)).toFixed(1)}MB`;
}

export function batchKind(files) {
  if (!files.length) return 'other';
  if (files.every((f) => f.kind === 'image')) return 'image';
  if (files.every((f) => f.kind === 'pdf')) return 'pdf';
  return 'other';
}

export function summaryText(files) {
  const total = sizeText(files.reduce((n, f) => n + (Number(f.size) || 0), 0));
  const kind = batchKind(files);
  if (kind === 'image') return `已接住 ${files.length} 张图 · ${total}`;
  if (kind === 'pdf') return `已接住 ${files.length} 份 PDF · ${total}`;
  return `已接住 ${files.length} 个文件 · ${total}`;
}

// The stash with the batch's files added; the newest STASH_LIMIT stay.
export function addToStash(stash, files, now) {
  const list = Array.isArray(stash) ? stash.filter((e) => e && typeof e === 'object') : [];
  for (const f of files) list.push({ name: String(f.name ?? ''), size: Number(f.size) || 0, savedAt: now });
  return list.slice(-STASH_LIMIT);
}

export function monthKey(date) {
  return `${String(date.getFullYear()).padStart(4, '0')}-${String(date.getMonth() + 1).padStart(2, '0')}`;
}

const count = (v) => (Number.isFinite(Number(v)) && Number(v) > 0 ? Math.floor(Number(v)) : 0);
function emptyMonth(key) { return { monthKey: key, imageOps: 0, pdfOps: 0, filesProcessed: 0, bytesSaved: 0, nudgeDismissed: false }; }

// The ledger read back with the current month in it.
export function normalizeLedger(raw, date) {
  const key = monthKey(date);
  const months = {};
  if (raw && typeof raw === 'object' && raw.months && typeof raw.months === 'object') {
    for (const [k, m] of Object.entries(raw.months)) {
      if (!/^\d{4}-\d{2}$/.test(k) || !m || typeof m !== 'object') continue;
      months[k] = { monthKey: k, imageOps: count(m.imageOps), pdfOps: count(m.pdfOps), filesProcessed: count(m.filesProcessed),
        bytesSaved: count(m.bytesSaved), nudgeDismissed: m.nudgeDismissed === true };
    }
  }
  months[key] ??= emptyMonth(key);
  return { version: 1, months };
}

// Adds one job to the month; `nudge`: this job took the month's total to NUDGE_AT.
export function recordLedgerJob(raw, date, { kind, files = 1, bytesSaved = 0 }) {
  const ledger = normalizeLedger(raw, date);
  const m = ledger.months[monthKey(date)];
  const before = m.imageOps + m.pdfOps;
  if (kind === 'pdf') m.pdfOps += 1; else m.imageOps += 1;
  m.filesProcessed += count(files) || 1;
  m.bytesSaved += count(bytesSaved);
  const after = m.imageOps + m.pdfOps;
  return { ledger, nudge: before < NUDGE_AT && after >= NUDGE_AT && !m.nudgeDismissed };
}

export function minutesSavedEstimate(month) {
  if (!month) return 0;
  return Math.min(998, 3 * count(month.imageOps) + 5 * count(month.pdfOps));
}

// The type a plugin reads a dropped file as.
export function dropFileMime(file) {
  if (file.kind === 'pdf' || file.ext === 'pdf') return 'application/pdf';
  if (file.ext === 'jpg' || file.ext === 'jpeg') return 'image/jpeg';
  if (file.ext === 'webp') return 'image/webp';
  return 'image/png';
}

// The hot-update commands as the pet page uses them: each answers null when the program refuses
// it or does not have it, so a build or version without hot update never stops the page.
export function hotUpdateCalls(invoke) {
  const quiet = (call) => Promise.resolve().then(call).then((v) => v ?? null, () => null);
  return {
    confirmHealthy: () => quiet(() => invoke('hot_update_confirm_healthy', {})),
    status: () => quiet(() => invoke('hot_update_status', {})),
    applyNow: () => quiet(() => invoke('hot_update_apply_now', {})),
    contentPack: () => quiet(() => invoke('hot_update_get_content_pack', {})),
  };
}

export class DropZone {
  // hooks: { invoke(cmd, args) (rejects on failure), listen(event, fn), emit(event, payload),
  //          openPlugin(tool, job), playSound(name), makeHappy(), runClipboardJob() (a report,
  //          clipboardJob.js), now() }
  constructor(doc, hooks) {
    this.doc = doc;
    this.hooks = hooks;
    this.batch = null;
    this.halo = null;
    this.popover = null;
    this.bubble = null;
    this.bubbleTimer = 0;
    this.compressing = false;
    this.memoryFiles = new Map();  // token -> the File of a browser drop (read when a tool asks)
    this.dropCount = 0;
    this.hotUpdate = hotUpdateCalls((cmd, args) => hooks.invoke(cmd, args));
  }
  now() { return this.hooks.now ? this.hooks.now() : Date.now(); }

  async start() {
    await this.hooks.listen('tovuna-host-drop-hover', (p) => this.setHover(p?.active === true, p));
    await this.hooks.listen('tovuna-host-drop-files', (b) => this.showBatch(b));
    await this.hooks.listen('tovuna-clipboard-compress-trigger', () => { this.compressClipboard(); });
    await this.hooks.listen('tovuna-presentation-returned', () => this.say('投屏结束，我回来陪你啦', 1800));
    // The page came up: the web version it runs from is confirmed healthy (no answer is fine).
    void this.hotUpdate.confirmHealthy();
    this.listenEscape();
  }

  listenEscape() {
    this.doc.defaultView?.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && this.batch) { e.preventDefault(); this.cancel(); }
    }, true);
  }

  // Outside the desktop program the page takes drags from its own browser: the same halo while
  // files hover, the same popover once they land. With no panel to hand them to, only the actions
  // that need none are offered (hooks.toolsReachable false).
  attachBrowserDrops() {
    const w = this.doc.defaultView;
    if (!w) return;
    const carriesFiles = (e) => [...(e.dataTransfer?.types ?? [])].includes('Files');
    this.listenEscape();
    w.addEventListener('dragover', (e) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'copy';
      if (!this.halo || this.halo.style.display !== 'block') this.setHover(true);
    });
    w.addEventListener('dragleave', (e) => { if (!e.relatedTarget) this.setHover(false); });
    w.addEventListener('drop', (e) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      this.setHover(false);
      this.takeBrowserFiles([...(e.dataTransfer.files ?? [])]);
    });
  }

  takeBrowserFiles(list) {
    const files = list.slice(0, BROWSER_DROP_MAX_FILES);
    if (!files.length) return;
    this.dropCount += 1;
    const batchId = `mem-${this.now()}-${this.dropCount}`;
    const refs = files.map((f, i) => {
      const ref = browserFileRef(f, `${batchId}-${i}`);
      this.memoryFiles.set(ref.token, f);
      return ref;
    });
    this.showBatch({ batchId, files: refs });
  }

  setHover(on) {
    if (!this.halo) {
      const el = makeOverlay(this.doc, HALO_ID, 'drop-halo');
      Object.assign(el.style, { position: 'fixed', inset: '6px', borderRadius: '50%', pointerEvents: 'none', display: 'none',
        boxShadow: '0 0 24px 8px rgba(255, 196, 120, 0.75), inset 0 0 24px 6px rgba(255, 220, 160, 0.55)' });
      const hint = this.doc.createElement('div');
      hint.className = 'drop-hint';
      hint.textContent = '松手交给小猫';
      Object.assign(hint.style, { position: 'absolute', left: '50%', bottom: '12%', transform: 'translateX(-50%)',
        background: 'rgba(255, 250, 242, 0.94)', color: '#5a4636', borderRadius: '10px', padding: '3px 10px',
        font: '600 12px system-ui, sans-serif', whiteSpace: 'nowrap' });
      el.appendChild(hint);
      this.doc.body.appendChild(el);
      this.halo = el;
    }
    this.halo.style.display = on ? 'block' : 'none';
    this.hooks.onHover?.(on);
  }

  showBatch(batch) {
    if (!batch || !Array.isArray(batch.files) || !batch.files.length) return;
    const files = batch.files.filter((f) => f && typeof f.token === 'string');
    if (!files.length) return;
    if (this.batch && this.batch.batchId !== batch.batchId) this.clearNative(this.batch.batchId);
    this.batch = { batchId: String(batch.batchId ?? ''), files };
    this.setHover(false);
    this.renderPopover();
    this.hooks.playSound?.('boop');
  }

  renderPopover() {
    const d = this.doc;
    if (!this.popover) {
      const el = makeOverlay(d, POPOVER_ID, 'drop-popover');
      // Its place is the top lane's.
      Object.assign(el.style, {
        background: 'rgba(255, 250, 242, 0.97)', color: '#4a3a2c', borderRadius: '14px', padding: '8px 10px',
        boxShadow: '0 6px 18px rgba(60, 40, 20, 0.25)', font: '13px system-ui, sans-serif', width: 'max-content',
        maxWidth: 'calc(100vw - 8px)', boxSizing: 'border-box' });
      joinTopLane(d, el);
      this.popover = el;
    }
    const el = this.popover;
    el.textContent = '';
    const head = d.createElement('div');
    Object.assign(head.style, { display: 'flex', alignItems: 'center', gap: '8px', marginBottom: '6px' });
    const summary = d.createElement('span');
    summary.className = 'drop-summary';
    summary.style.whiteSpace = 'nowrap';
    summary.textContent = summaryText(this.batch.files);  // names and sizes come from outside: text only
    const close = d.createElement('button');
    close.type = 'button'; close.className = 'drop-close'; close.textContent = '×'; close.title = '关闭';
    Object.assign(close.style, { marginLeft: 'auto', border: '0', background: 'transparent', cursor: 'pointer', font: 'inherit' });
    close.addEventListener('click', () => this.cancel());
    head.append(summary, close);
    const row = d.createElement('div');
    Object.assign(row.style, { display: 'flex', gap: '6px', flexWrap: 'wrap' });
    const actions = this.hooks.toolsReachable === false ? ACTIONS.other : ACTIONS[batchKind(this.batch.files)];
    actions.forEach((a, i) => {
      const b = d.createElement('button');
      b.type = 'button'; b.className = `drop-action${i === 0 ? ' primary' : ''}`; b.dataset.action = a.id; b.textContent = a.label;
      Object.assign(b.style, { border: '0', borderRadius: '9px', padding: '4px 10px', cursor: 'pointer', font: '600 12px system-ui, sans-serif',
        background: i === 0 ? '#e8894a' : '#f1e4d3', color: i === 0 ? '#fff' : '#4a3a2c' });
      b.addEventListener('click', () => this.act(a.id));
      row.appendChild(b);
    });
    el.append(head, row);
    el.style.display = 'block';
  }

  hidePopover() { if (this.popover) this.popover.style.display = 'none'; }
  get popoverOpen() { return !!this.batch; }

  clearNative(batchId) {
    if (batchId.startsWith('mem-')) {
      for (const token of this.memoryFiles.keys()) if (token.startsWith(`${batchId}-`)) this.memoryFiles.delete(token);
      return;
    }
    this.hooks.invoke('host_dropzone_clear_batch', { batchId }).catch(() => {});
  }

  cancel() {
    if (!this.batch) return;
    const id = this.batch.batchId;
    this.batch = null;
    this.hidePopover();
    this.clearNative(id);
  }

  act(actionId) {
    if (!this.batch) return;
    if (actionId === 'cancel') { this.cancel(); return; }
    if (actionId === 'stash') { this.stash(); return; }
    const action = Object.values(ACTIONS).flat().find((a) => a.id === actionId && a.tool);
    if (!action) return;
    const job = { batchId: this.batch.batchId, pluginId: action.tool, actionId, files: this.batch.files, createdAt: this.now() };
    writeJson(PENDING_DROP_JOB, job);
    this.batch = null;
    this.hidePopover();
    this.hooks.openPlugin?.(action.tool, job);
    // The panel's plugin view listens once it is open: the job follows a moment later.
    setTimeout(() => { this.hooks.emit?.('tovuna-open-plugin-drop', job); }, OPEN_PLUGIN_DELAY_MS);
  }

  stash() {
    const files = this.batch.files;
    const id = this.batch.batchId;
    const list = addToStash(readJson(CAT_NEST_STASH, []), files, this.now());
    writeJson(CAT_NEST_STASH, list);
    this.batch = null;
    this.hidePopover();
    this.clearNative(id);
    this.hooks.playSound?.('bell');
    this.say(`已暂存猫窝（共 ${list.length} 条记录）`, 2600);
  }

  // A transient bubble over the cat.
  say(text, ms) {
    const d = this.doc;
    if (!this.bubble) {
      const el = makeOverlay(d, BUBBLE_ID, 'drop-bubble');
      Object.assign(el.style, {
        background: 'rgba(255, 250, 242, 0.96)', color: '#4a3a2c', borderRadius: '12px', padding: '5px 12px',
        boxShadow: '0 4px 14px rgba(60, 40, 20, 0.22)', font: '600 12px system-ui, sans-serif', maxWidth: '90vw', display: 'none' });
      joinTopLane(d, el);
      this.bubble = el;
    }
    this.bubble.textContent = text;
    this.bubble.style.display = 'block';
    clearTimeout(this.bubbleTimer);
    this.bubbleTimer = setTimeout(() => { this.bubble.style.display = 'none'; }, ms);
  }

  // Bytes of a dropped file for a plugin: from memory for a browser drop, else from the program.
  async readFile(file) {
    const mem = this.memoryFiles.get(file.token);
    const bytes = mem ? new Uint8Array(await mem.arrayBuffer())
      : new Uint8Array(await this.hooks.invoke('host_dropzone_read_file', { token: file.token }));
    return new Blob([bytes], { type: dropFileMime(file) });
  }

  recordJob(job) {
    const { ledger, nudge } = recordLedgerJob(readJson(SAVINGS_LEDGER, null), new Date(this.now()), job);
    writeJson(SAVINGS_LEDGER, ledger);
    return nudge;
  }

  // One at a time; a second call while one runs answers "busy". The run itself is the clipboard
  // worker's (clipboardJob.js); the pet says how it went.
  async compressClipboard() {
    if (this.compressing) return 'busy';
    this.compressing = true;
    try {
      const report = await this.hooks.runClipboardJob();
      if (report?.outcome === 'empty') { this.say('剪贴板图片压图未产出结果，请重试', 3000); return 'empty'; }
      if (report?.outcome !== 'done') throw new Error(String(report?.message ?? ''));
      const before = Number(report.before) || 0;
      const after = Number(report.after) || 0;
      this.recordJob({ kind: 'image', files: 1, bytesSaved: Math.max(0, before - after) });
      this.hooks.markAutostartEligible?.();
      this.hooks.playSound?.('bell');
      this.hooks.makeHappy?.();
      this.say(`剪贴板图已压小：${sizeText(before)} → ${sizeText(after)}，直接粘贴！`, 4200);
      return 'done';
    } catch (e) {
      const message = String(e?.message ?? e ?? '');
      if (message.includes('password_field_protected')) return 'private';
      if (message.includes('no_image')) { this.say('剪贴板里还没有图片哦，先截张图再按快捷键', 2800); return 'no_image'; }
      this.say(`剪贴板压图失败：${message.slice(0, 48)}`, 3200);
      return 'failed';
    } finally {
      this.compressing = false;
    }
  }
}
