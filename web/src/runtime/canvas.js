// Canvas helpers every page draws with.

// An off-screen picture drawn once and then stamped (a canvas element where there is no
// OffscreenCanvas). Text is one use: an engine keeps a glyph set for every transform text is filled
// under, so text that swings, tilts or pops is drawn flat into one of these and the picture is drawn
// under the transform instead.
export function offscreenCanvas(w, h) {
  return typeof OffscreenCanvas === 'function' ? new OffscreenCanvas(w, h)
    : Object.assign(document.createElement('canvas'), { width: w, height: h });
}

// A rounded rectangle's path; the radius is held to half the shorter side.
export function roundRectPath(ctx, x, y, w, h, r) {
  const rr = Math.min(r, w / 2, h / 2);
  ctx.beginPath();
  ctx.moveTo(x + rr, y);
  ctx.arcTo(x + w, y, x + w, y + h, rr);
  ctx.arcTo(x + w, y + h, x, y + h, rr);
  ctx.arcTo(x, y + h, x, y, rr);
  ctx.arcTo(x, y, x + w, y, rr);
  ctx.closePath();
}
