// What the 2D engine draws over the cat: key bubbles, mouse badges, particles (z, hearts, dust), the
// thinking dots and the tail key picker's marks. Methods lent to the 2D engine.
import { BUBBLE_LEFT, BADGES, clamp } from './engineShared.js';
import { offscreenCanvas, roundRectPath } from '../runtime/canvas.js';

const BUBBLE_FONT = '700 12px system-ui, sans-serif';
export const BUBBLE_LABELS_KEPT = 48;

export const overlayDrawing = {
  // Three thought dots rising beside the head, one after another.
  drawThinking(t) {
    const ctx = this.ctx; const hp = this.headPoint();
    for (let i = 0; i < 3; i += 1) {
      const k = ((t / 900) + i / 3) % 1;
      ctx.globalAlpha = 0.35 + 0.65 * Math.sin(Math.PI * k);
      ctx.fillStyle = '#f4f4f6'; ctx.strokeStyle = 'rgba(40, 44, 56, 0.55)'; ctx.lineWidth = 1.5;
      ctx.beginPath(); ctx.arc(hp.x + 54 + i * 13, hp.y - 44 - i * 12, 3.5 + i * 2, 0, Math.PI * 2); ctx.fill(); ctx.stroke();
    }
    ctx.globalAlpha = 1;
  },
  drawTailPickerMarks(L) {
    const ctx = this.ctx; const tp = this.tailPicker;
    ctx.save();
    for (const k of L.keys) {
      const chosen = tp.selection.has(k.id); const hovered = tp.hover === k.id;
      if (!chosen && !hovered) continue;
      const top = this.keyQuad(k, 0.17).map((p) => ({ x: p.x, y: p.y - 1.6 }));
      this.quadPath(ctx, top);
      if (chosen) { ctx.globalAlpha = 0.62; ctx.fillStyle = this.look.accentColor; ctx.fill(); ctx.globalAlpha = 1; }
      if (hovered) { ctx.lineWidth = 1.6; ctx.strokeStyle = chosen ? '#ffffff' : this.look.accentColor; ctx.stroke(); }
    }
    ctx.restore();
  },
  drawParticles() {
    const ctx = this.ctx;
    const zs = [];
    for (const p of this.state.particles) {
      if (p.kind === 'z') { zs.push(p); continue; }
      ctx.globalAlpha = clamp(p.life / p.max, 0, 1);
      if (p.kind === 'heart') {
        ctx.fillStyle = '#f0587a'; ctx.beginPath(); ctx.moveTo(p.x, p.y + 4); ctx.bezierCurveTo(p.x - 8, p.y - 3, p.x - 3, p.y - 8, p.x, p.y - 3); ctx.bezierCurveTo(p.x + 3, p.y - 8, p.x + 8, p.y - 3, p.x, p.y + 4); ctx.fill();
      } else { ctx.fillStyle = 'rgba(160, 150, 140, 0.6)'; ctx.beginPath(); ctx.arc(p.x, p.y, 3, 0, Math.PI * 2); ctx.fill(); }
    }
    ctx.globalAlpha = 1;
    if (zs.length) {
      const v = this.viewport();
      ctx.save(); ctx.setTransform(1, 0, 0, 1, 0, 0); this.drawZs(zs.map((p) => this.zPlacement(p, v))); ctx.restore();
    }
  },
  // A sleeping z is one glyph in one colour at the stage's scale: it is set once into a small
  // off-screen picture and stamped at whole canvas pixels, which is cheaper than laying out text in
  // every frame and gives each z a box that is exactly what it covers.
  zSprite(scale) {
    const colour = this.look.isDarkBase ? '#d8dcf0' : '#6b7398';
    const z = this.zCache;
    if (z && z.scale === scale && z.colour === colour) return z;
    const px = 14 * scale; const font = `700 ${px}px system-ui, sans-serif`;
    let m = null;
    try { const probe = offscreenCanvas(1, 1).getContext('2d'); probe.font = font; m = probe.measureText('z'); } catch { m = null; }
    const fin = (n, d) => (Number.isFinite(n) ? n : d);
    // Two pixels round the glyph's ink for its soft edges.
    const left = Math.ceil(Math.max(0, fin(m?.actualBoundingBoxLeft, 0))) + 2;
    const right = Math.ceil(fin(m?.actualBoundingBoxRight, px * 0.6)) + 2;
    const up = Math.ceil(fin(m?.actualBoundingBoxAscent, px * 0.8)) + 2;
    const down = Math.ceil(Math.max(0, fin(m?.actualBoundingBoxDescent, px * 0.1))) + 2;
    const canvas = offscreenCanvas(Math.max(1, left + right), Math.max(1, up + down));
    const o = canvas.getContext('2d');
    o.font = font; o.fillStyle = colour; o.fillText('z', left, up);
    this.zCache = { scale, colour, canvas, ox: left, oy: up, width: canvas.width, height: canvas.height };
    return this.zCache;
  },
  // Where one z goes on the canvas (its picture's top-left corner in canvas pixels) and how strong.
  zPlacement(p, v) {
    const sprite = this.zSprite(v.s);
    return { sprite, x: Math.round(p.x * v.s + v.ox) - sprite.ox, y: Math.round(p.y * v.s + v.oy) - sprite.oy,
      alpha: clamp(p.life / p.max, 0, 1) };
  },
  // The z's at their placements, with the canvas transform at identity.
  drawZs(zs) {
    const ctx = this.ctx;
    for (const z of zs) { ctx.globalAlpha = z.alpha; ctx.drawImage(z.sprite.canvas, z.x, z.y); }
    ctx.globalAlpha = 1;
  },
  // The row's anchor in stage units: x near the keyboard's middle, y where a new bubble starts. An
  // engine that draws its keyboard elsewhere gives its own (bubbleAnchor).
  bubbleLayout(st, anchor = this.bubbleAnchor?.() ?? { x: st.kb.x, y: 292 }) {
    const b = this.state.bubbles;
    const widths = b.map((x) => (x.isSpace ? 40 : Math.max(25, 7.5 * [...x.text].length + 14)));
    const total = widths.reduce((a, w) => a + w, 0) + Math.max(0, b.length - 1) * 3.5;
    let left = anchor.x + 12 - total / 2;
    left = clamp(left, BUBBLE_LEFT[this.layoutId], Math.max(BUBBLE_LEFT[this.layoutId], st.w - 82 - total));
    const out = [];
    for (let i = 0; i < b.length; i += 1) { out.push({ x: left, w: widths[i] }); left += widths[i] + 3.5; }
    return out;
  },
  // A key bubble's text, drawn once per text and device scale into a small canvas of its own and
  // then drawn as an image under the bubble's tilt and pop. Text filled straight under those
  // transforms made the canvas's glyph rasteriser build a new set of glyphs for every tilt and pop
  // scale (each bubble has its own tilt), and the web process kept about 1 MiB more heap for each
  // burst of typing. The newest BUBBLE_LABELS_KEPT labels are kept.
  bubbleLabel(text, s) {
    const labels = this.bubbleLabels ?? (this.bubbleLabels = new Map());
    const key = `${s.toFixed(3)}|${text}`;
    let label = labels.get(key);
    if (label) { labels.delete(key); labels.set(key, label); return label; }
    const canvas = offscreenCanvas(1, 1); let o = canvas.getContext('2d');
    if (!o) return null;
    o.font = BUBBLE_FONT;
    // Whole device pixels, with room for the bold glyphs' overhang; the logical size follows.
    const pw = Math.max(1, Math.ceil((o.measureText(text).width + 4) * s)); const ph = Math.max(1, Math.ceil(18 * s));
    canvas.width = pw; canvas.height = ph; o = canvas.getContext('2d');
    o.setTransform(s, 0, 0, s, 0, 0);
    o.font = BUBBLE_FONT; o.textAlign = 'center'; o.textBaseline = 'middle'; o.fillStyle = '#1e2025';
    o.fillText(text, pw / s / 2, ph / s / 2);
    label = { canvas, w: pw / s, h: ph / s };
    labels.set(key, label);
    if (labels.size > BUBBLE_LABELS_KEPT) labels.delete(labels.keys().next().value);
    return label;
  },
  drawBubbles(st, t) {
    const anchor = this.bubbleAnchor?.() ?? { x: st.kb.x, y: 292 };
    const ctx = this.ctx; const lay = this.bubbleLayout(st, anchor);
    // Device pixels per stage unit, read once a frame and only while a bubble shows.
    let s = 0;
    this.state.bubbles.forEach((b, i) => {
      if (!s) { const m = ctx.getTransform(); s = Math.hypot(m.a, m.b) || 1; }
      const age = (t - b.born) / 940;
      const pop = age < 0.11 ? 0.62 + 0.38 * (age / 0.11) : 1;
      const alpha = age > 0.72 ? clamp(1 - (age - 0.72) / 0.28, 0, 1) : 1;
      const y = anchor.y - 34 * Math.min(1, age * 1.6);
      const { x, w } = lay[i]; const h = 24;
      ctx.save(); ctx.globalAlpha = alpha; ctx.translate(x + w / 2, y); ctx.rotate(b.tilt * Math.PI / 180); ctx.scale(pop, pop);
      ctx.fillStyle = '#c8cac6'; roundRectPath(ctx, -w / 2, -h / 2 + 3, w, h, 6); ctx.fill();
      ctx.fillStyle = '#ffffff'; roundRectPath(ctx, -w / 2, -h / 2, w, h - 1, 6); ctx.fill();
      ctx.fillStyle = '#1e2025'; ctx.strokeStyle = '#1e2025';
      if (b.isSpace) { ctx.lineWidth = 1.6; ctx.beginPath(); ctx.moveTo(-10, -3); ctx.lineTo(-10, 3); ctx.lineTo(10, 3); ctx.lineTo(10, -3); ctx.stroke(); } else {
        const label = this.bubbleLabel(b.text, s);
        if (label) ctx.drawImage(label.canvas, -label.w / 2, -label.h / 2, label.w, label.h);
      }
      ctx.restore();
    });
  },
  drawBadges(st, t) {
    const ctx = this.ctx; const m = this.badgeAnchor?.() ?? this.mousePos();
    this.state.badges.forEach((b, i) => {
      const age = (t - b.born) / 560; const [text, color] = BADGES[b.button];
      ctx.save(); ctx.globalAlpha = clamp(1.4 - age * 1.4, 0, 1);
      ctx.translate(m.x + 6, m.y - 36 - i * 18 - age * 10);
      ctx.fillStyle = color; roundRectPath(ctx, -16, -8, 32, 16, 8); ctx.fill();
      ctx.fillStyle = '#ffffff'; ctx.font = '700 9px system-ui, sans-serif'; ctx.textAlign = 'center'; ctx.textBaseline = 'middle'; ctx.fillText(text, 0, 0.5);
      ctx.restore();
    });
  },
};
