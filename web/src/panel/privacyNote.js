// The trust strip's privacy line: while the accessibility bus's switch is off, password fields in
// browsers, Electron and Qt programs cannot be seen, so the overlay stream shows that a key was
// pressed there but not which one. The button turns the switch on, and only when clicked; it says
// what that changes for the whole desktop.
import { failureText } from '../runtime/core.js';
import { h } from '../runtime/dom.js';

export const PRIVACY_NOTE_TEXT = '浏览器、Electron 和 Qt 程序里的密码框要打开系统无障碍开关才认得出；'
  + '没打开时，这些程序在前台时直播画面只显示“有按键”，不显示按了哪个键。';
export const SWITCH_BUTTON_TEXT = '打开无障碍开关';
export const SWITCH_EFFECT_TEXT = '打开后，浏览器等程序会把界面交给系统无障碍总线（读屏软件也能读到），'
  + '可能稍多占一点内存和 CPU；已开着的浏览器要重开一次才生效。';
export const SWITCH_ON_TEXT = '无障碍开关已打开：浏览器里的密码框也能认出来了（已开着的浏览器重开一次即可）。';

// coverage: the answer of `get_privacy_coverage`. The element is hidden unless the bus is there
// and its switch is off.
export function createPrivacyNote({ invoke, toast }) {
  const text = h('span', { className: 'privacy-note-text' }, PRIVACY_NOTE_TEXT);
  const button = h('button', { id: 'a11y-switch', type: 'button', title: SWITCH_EFFECT_TEXT }, SWITCH_BUTTON_TEXT);
  const effect = h('span', { className: 'privacy-note-effect muted' }, SWITCH_EFFECT_TEXT);
  const el = h('div', { id: 'privacy-note', className: 'muted', hidden: true }, text, ' ', button, h('br'), effect);

  function show(coverage) {
    const off = coverage?.accessibilityBus === true && coverage?.accessibilitySwitch === false;
    el.hidden = !off;
  }
  button.addEventListener('click', async () => {
    button.disabled = true;
    try {
      show(await invoke('enable_accessibility_switch'));
      toast(SWITCH_ON_TEXT, false);
    } catch (e) {
      button.disabled = false;
      toast(failureText('无障碍开关没打开', e), true);
    }
  });
  async function refresh() {
    try {
      show(await invoke('get_privacy_coverage'));
    } catch {
      el.hidden = true;
    }
  }
  return { el, refresh };
}
