// The page's own window. Sizes and positions are logical pixels unless a call says otherwise;
// queries answer in physical pixels, as the native side reports them.
import { isInShell, currentLabel } from './core.js';

function op(name, args) {
  if (!isInShell()) return Promise.reject('not running in the desktop shell');
  try {
    return Promise.resolve(window.__PIMBREL__.window(name, args));
  } catch (e) {
    return Promise.reject(typeof e === 'string' ? e : (e && e.message) || String(e));
  }
}

const point = (a, b) => (typeof a === 'object' && a !== null ? a : { x: a, y: b });
const extent = (a, b) => (typeof a === 'object' && a !== null ? a : { width: a, height: b });
const withUnit = (args, unit) => (unit === 'physical' ? { ...args, unit } : args);

class CurrentWindow {
  get label() {
    return currentLabel();
  }
  show() { return op('show'); }
  hide() { return op('hide'); }
  close() { return op('close'); }
  isVisible() { return op('isVisible'); }
  innerSize() { return op('innerSize'); }
  outerSize() { return op('outerSize'); }
  innerPosition() { return op('innerPosition'); }
  outerPosition() { return op('outerPosition'); }
  scaleFactor() { return op('scaleFactor'); }
  // setPosition({x, y}) or setPosition(x, y); a last argument "physical" takes device pixels.
  setPosition(a, b, unit) {
    const p = point(a, b);
    return op('setPosition', withUnit({ x: p.x, y: p.y }, typeof a === 'object' ? b : unit));
  }
  setSize(a, b, unit) {
    const s = extent(a, b);
    return op('setSize', withUnit({ width: s.width, height: s.height }, typeof a === 'object' ? b : unit));
  }
  setAlwaysOnTop(onTop) { return op('setAlwaysOnTop', { onTop: Boolean(onTop) }); }
  setIgnoreCursorEvents(ignore) { return op('setIgnoreCursorEvents', { ignore: Boolean(ignore) }); }
  startDragging() { return op('startDragging'); }
  // direction: "North", "South", "East", "West", "NorthWest", "NorthEast", "SouthWest", "SouthEast".
  startResizeDragging(direction) { return op('startResizeDragging', { direction }); }
}

let current = null;
export function getCurrentWindow() {
  current ??= new CurrentWindow();
  return current;
}
