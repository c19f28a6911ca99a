// The bubble that tells the user the knitted hat is theirs: shown while the hat is unlocked and its
// bubble not dismissed, and nothing else owns the moment (privacy, treat feeding, fishing, the
// cafe, the tail picker). Its close button marks it dismissed in the knitting record. Clicks on it
// never reach the cat. Page main thread only.
import { t as pageText } from '../cat/petLocale.js';

export const HAT_BUBBLE_ID = 'tovuna-knit-hat-bubble';

// Whether the bubble shows for this knitting record and page state.
export function hatBubbleWanted(record, { privacy, treat, fishing, cafe, tailPicker }) {
  return record?.santaHatUnlocked === true && record.santaHatBubbleDismissed !== true && !privacy && !treat && !fishing && !cafe && !tailPicker;
}

export class HatBubble {
  // hooks: record() (the knitting record), state() ({privacy, treat, fishing, cafe, tailPicker}),
  // dismiss() (saves the record with the bubble dismissed), onChanged().
  constructor(doc, hooks) { this.doc = doc; this.hooks = hooks; this.el = null; }
  build() {
    if (this.el) return this.el;
    const d = this.doc;
    const el = d.createElement('div'); el.id = HAT_BUBBLE_ID; el.hidden = true;
    Object.assign(el.style, { display: 'none', gap: '6px', alignItems: 'center', padding: '6px 10px', borderRadius: '14px',
      background: 'rgba(255, 250, 240, 0.96)', color: '#5a3a1e', font: '600 12px system-ui, sans-serif', boxShadow: '0 2px 10px rgba(0,0,0,0.18)' });
    const text = d.createElement('span'); text.className = 'hat-bubble-text';
    const close = d.createElement('button'); close.type = 'button'; close.className = 'hat-bubble-close'; close.textContent = '✕';
    Object.assign(close.style, { font: 'inherit', border: '0', background: 'transparent', cursor: 'pointer', color: 'inherit' });
    close.addEventListener('click', (e) => { e.stopPropagation(); this.hooks.dismiss(); this.render(); });
    for (const type of ['mousedown', 'mouseup', 'click', 'dblclick', 'contextmenu']) el.addEventListener(type, (e) => e.stopPropagation());
    el.append(text, close);
    this.el = el;
    return el;
  }
  render() {
    const want = hatBubbleWanted(this.hooks.record(), this.hooks.state());
    if (!want && !this.el) return;
    const el = this.build();
    if (want) {
      el.querySelector('.hat-bubble-text').textContent = pageText('knitting.unlock_bubble');
      el.querySelector('.hat-bubble-close').title = pageText('knitting.close_title');
    }
    if (el.hidden === !want) return;
    el.hidden = !want;
    el.style.display = want ? 'flex' : 'none';
    this.hooks.onChanged();
  }
}
