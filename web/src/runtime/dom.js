// The pages' one element builder: makeElement(doc, tag, props, ...children) and h(tag, props,
// ...children) in this page's document. Props: className (or class), text (the text content),
// dataset, style (CSS text), on<event> listeners, `true` for an empty attribute; undefined, null
// and false leave a prop out. Children are nodes or plain text, arrays flattened, null, undefined
// and false skipped.
export function makeElement(doc, tag, props = {}, ...children) {
  const el = doc.createElement(tag);
  for (const [k, v] of Object.entries(props ?? {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k.startsWith('on') && typeof v === 'function') el.addEventListener(k.slice(2).toLowerCase(), v);
    else if (k === 'className' || k === 'class') el.className = v;
    else if (k === 'text') el.textContent = v;
    else if (k === 'dataset') Object.assign(el.dataset, v);
    else if (k === 'style') el.style.cssText = v;
    else if (v === true) el.setAttribute(k, '');
    else el.setAttribute(k, String(v));
  }
  for (const c of children.flat()) {
    if (c === null || c === undefined || c === false) continue;
    el.append(c instanceof Node ? c : doc.createTextNode(String(c)));
  }
  return el;
}

export const h = (tag, props, ...children) => makeElement(document, tag, props, ...children);
