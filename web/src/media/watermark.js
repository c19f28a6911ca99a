// The anti-theft watermark drawn over an identity photo or a PDF page: tiled diagonal rows or one
// framed stamp. Plain canvas drawing, so the image worker and the pages draw the same marks.

export const WATERMARK_PRESETS = Object.freeze([
  Object.freeze({ label: '仅办理入职', text: '仅供办理入职使用，他用无效' }),
  Object.freeze({ label: '仅租房使用', text: '仅供租房核验使用，他用无效' }),
  Object.freeze({ label: '个人证件防盗', text: '仅供办理业务使用，他用无效' }),
  Object.freeze({ label: '报销专用', text: '仅供财务报销凭证使用，再次复印无效' }),
]);
export const WATERMARK_TONES = Object.freeze(['gray', 'light', 'red']);
export const WATERMARK_DENSITY = Object.freeze({ dense: 0.8, normal: 0.98, sparse: 1.32 });
const ANGLE = (-28 * Math.PI) / 180;

const two = (n) => String(n).padStart(2, '0');
// Today's date as the watermark and the file names show it: 2026-12-19.
export function todayText(date = new Date()) {
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

// The drawing's settings from loose options: the text (the first preset's when blank), the date
// appended on request, the opacity clamped, the colour of the tone. `solid` draws full-strength
// ink for a layer whose opacity is applied where it is laid (a PDF page).
export function watermarkStyle(options = {}, width = 1000, height = 1000) {
  const mode = options.mode === 'stamp' ? 'stamp' : 'tiled';
  const raw = Number(options.opacity);
  const alpha = options.solid === true ? 1
    : Math.min(0.65, Math.max(0.08, Number.isFinite(raw) ? raw : mode === 'stamp' ? 0.3 : 0.23));
  const tone = WATERMARK_TONES.includes(options.tone) ? options.tone : 'gray';
  const color = tone === 'light' ? `rgba(255, 250, 242, ${options.solid === true ? 1 : Math.min(0.7, alpha + 0.14)})`
    : tone === 'red' ? `rgba(196, 60, 44, ${alpha})` : `rgba(55, 44, 36, ${alpha})`;
  const base = String(options.text ?? '').trim() || WATERMARK_PRESETS[0].text;
  const text = options.withDate ? `${base} · ${options.dateText || todayText()}` : base;
  const size = Math.round(Math.min(48, Math.max(12, Math.min(width, height) * (mode === 'stamp' ? 0.042 : 0.029))));
  const density = WATERMARK_DENSITY[options.density] ?? WATERMARK_DENSITY.normal;
  return { mode, alpha, tone, color, text, size, density };
}

// Draws the watermark over what `ctx` holds (width x height); answers the style it used.
export function drawWatermark(ctx, width, height, options = {}) {
  const s = watermarkStyle(options, width, height);
  ctx.save();
  ctx.font = `600 ${s.size}px "Noto Sans CJK SC", "PingFang SC", "Microsoft YaHei", sans-serif`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillStyle = s.color;
  ctx.strokeStyle = s.color;
  ctx.translate(width / 2, height / 2);
  ctx.rotate(ANGLE);
  const textWidth = ctx.measureText(s.text).width;
  if (s.mode === 'stamp') {
    const padX = s.size * 0.8, padY = s.size * 0.55;
    ctx.lineWidth = Math.max(1.5, s.size * 0.08);
    ctx.strokeRect(-textWidth / 2 - padX, -s.size / 2 - padY, textWidth + 2 * padX, s.size + 2 * padY);
    ctx.fillText(s.text, 0, 0);
  } else {
    // Rows 3.4 text heights apart, every other one shifted half a step, over the whole rotated
    // diagonal so no corner is left bare.
    const rowStep = 3.4 * s.size * s.density;
    const colStep = textWidth + 2.2 * s.size * s.density;
    const reach = Math.hypot(width, height) / 2 + colStep;
    for (let row = 0, y = -reach; y <= reach; row += 1, y += rowStep) {
      const shift = row % 2 ? colStep / 2 : 0;
      for (let x = -reach + shift; x <= reach; x += colStep) ctx.fillText(s.text, x, y);
    }
  }
  ctx.restore();
  return s;
}
