// Decodes the film's atlas sheets away from the page's thread: the bytes of a sheet in, a bitmap
// out whose pixels are already decoded (drawn once onto a canvas of the worker's own), so the
// page's first draw of it is a copy instead of a decode.
self.onmessage = async (ev) => {
  const { id, op, payload } = ev.data || {};
  try {
    if (op !== 'decode') throw new Error(`unknown operation ${op}`);
    const bitmap = await createImageBitmap(new Blob([payload.bytes], { type: payload.type || 'image/webp' }));
    let out = bitmap;
    if (typeof OffscreenCanvas === 'function') {
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      canvas.getContext('2d').drawImage(bitmap, 0, 0);
      bitmap.close();
      out = canvas.transferToImageBitmap();
    }
    self.postMessage({ id, type: 'result', result: { bitmap: out, offscreen: out !== bitmap } }, [out]);
  } catch (e) {
    self.postMessage({ id, type: 'error', message: String(e?.message || e) });
  }
};
