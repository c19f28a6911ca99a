// The capture shared by the 2D and 3D thumbnail renderers: the figure found by its opaque pixels,
// set centred into a square with a margin and encoded as WebP (or whatever the webview gives for
// WebP: PNG in some engines).
const SIDE = 160;

// The box of pixels with alpha above 14 (every second pixel), padded by 2; null when empty.
export function figureBox(data, w, h) {
  let x0 = w; let y0 = h; let x1 = -1; let y1 = -1;
  for (let y = 0; y < h; y += 2) {
    for (let x = 0; x < w; x += 2) {
      if (data[(y * w + x) * 4 + 3] > 14) {
        if (x < x0) x0 = x;
        if (y < y0) y0 = y;
        if (x > x1) x1 = x;
        if (y > y1) y1 = y;
      }
    }
  }
  if (x1 < 0) return null;
  x0 = Math.max(0, x0 - 2); y0 = Math.max(0, y0 - 2);
  x1 = Math.min(w, x1 + 3); y1 = Math.min(h, y1 + 3);
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

function encode(canvas) {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      if (!blob) { reject(new Error('encoding failed')); return; }
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(blob);
    }, 'image/webp', 0.84);
  });
}

export async function captureSquare(source, margin, side = SIDE) {
  const ctx = source.getContext('2d');
  const box = figureBox(ctx.getImageData(0, 0, source.width, source.height).data, source.width, source.height);
  if (!box) throw new Error('nothing drawn');
  const out = document.createElement('canvas');
  out.width = side;
  out.height = side;
  const room = side * (1 - 2 * margin);
  const k = Math.min(room / box.w, room / box.h);
  const w = box.w * k; const h = box.h * k;
  out.getContext('2d').drawImage(source, box.x, box.y, box.w, box.h, (side - w) / 2, (side - h) / 2, w, h);
  return encode(out);
}

