// Text to the clipboard for every page.

// The selection copy: the text in a hidden box, selected and copied. The way left where the
// asynchronous clipboard is refused (a page of a custom scheme may not count as a secure context).
// Whether the engine says it copied.
export function selectionCopy(text, doc = document) {
  const box = doc.createElement('textarea');
  box.value = text;
  box.setAttribute('readonly', '');
  box.style.cssText = 'position:fixed;left:-9999px;top:0;opacity:0';
  doc.body.append(box);
  box.select();
  let copied = false;
  try { copied = doc.execCommand('copy'); } catch { copied = false; }
  box.remove();
  return copied;
}

// The asynchronous clipboard first, the selection copy where it refuses; throws the clipboard's
// own error when both fail.
export async function copyText(clipboard, text) {
  try {
    if (!clipboard?.writeText) throw new Error('no clipboard');
    await clipboard.writeText(text);
  } catch (first) {
    if (!selectionCopy(text)) throw first;
  }
}
