// The workday reminder: one pill at the top centre (made once, reused) saying the clock-out time
// and today's key count; it leaves after 14 s or on a click, which opens the skill's window.
import { t as pageText } from '../cat/petLocale.js';
import { joinTopLane } from './topLane.js';

export const PILL_ID = 'tovuna-workday-pill';
export const PILL_MS = 14000;

export function reminderText(p, t = pageText, locale = undefined) {
  const keys = Number.isFinite(Number(p?.totalKeys)) ? Math.max(0, Math.round(Number(p.totalKeys))).toLocaleString(locale) : '0';
  const time = typeof p?.clockOutTime === 'string' ? p.clockOutTime : '';
  return t(p?.autoOpen === true ? 'skills.workday_auto_opened' : 'skills.workday_reminder_toast', { time, keys });
}

export class ReminderPill {
  // hooks: {invoke(cmd, args), onChanged(), locale()}.
  constructor(doc, hooks) { this.doc = doc; this.hooks = hooks; this.el = null; this.timer = 0; this.skillId = null; }
  show(p) {
    if (!p || typeof p !== 'object') return;
    const d = this.doc; const w = d.defaultView ?? globalThis;
    if (!this.el) {
      const el = d.createElement('div');
      el.id = PILL_ID; el.className = 'pet-note workday-pill'; el.setAttribute('role', 'status');
      Object.assign(el.style, { padding: '5px 12px', borderRadius: '999px', background: 'rgba(20, 22, 30, 0.88)', color: '#fff',
        font: '600 12px system-ui, sans-serif', cursor: 'pointer', maxWidth: 'calc(100vw - 16px)', boxSizing: 'border-box' });
      for (const type of ['mousedown', 'mouseup', 'dblclick', 'contextmenu']) el.addEventListener(type, (e) => e.stopPropagation());
      el.addEventListener('click', (e) => { e.stopPropagation(); this.click(); });
      this.el = el;
    }
    joinTopLane(d, this.el);
    this.skillId = typeof p.skillId === 'string' ? p.skillId : null;
    this.el.textContent = reminderText(p, pageText, this.hooks.locale?.());
    this.el.hidden = false;
    w.clearTimeout(this.timer);
    this.timer = w.setTimeout(() => this.hide(), PILL_MS);
    this.hooks.onChanged?.();
  }
  hide() {
    if (!this.el || this.el.hidden) return;
    (this.doc.defaultView ?? globalThis).clearTimeout(this.timer); this.timer = 0;
    this.el.hidden = true;
    this.hooks.onChanged?.();
  }
  click() {
    const id = this.skillId;
    this.hide();
    if (id) this.hooks.invoke('skills_open_window', { id }).catch(() => {});
  }
}
