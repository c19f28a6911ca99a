// What the cat wears on the 2D canvas: collar, bell, name tag and headphones. Methods lent to the 2D
// engine; each is drawn over the head and body, under the arms.
import { TAG_MATERIALS, TAG_STRAPS, TAG_SIZES, fitTagFont } from './catNameTag.js';
import { roundRectPath } from './engineShared.js';

export const accessoryDrawing = {
  drawCollar(st) {
    const ctx = this.ctx; const tag = this.nameTag; const hp = this.headPoint();
    const y = hp.y + 48; const cx = hp.x;
    const strap = TAG_STRAPS[tag.strap] ?? TAG_STRAPS.red;
    ctx.save();
    if (strap.beads) {
      for (let i = 0; i < strap.beads; i += 1) { const a = Math.PI * (0.1 + 0.8 * i / (strap.beads - 1)); ctx.fillStyle = strap.color; ctx.beginPath(); ctx.arc(cx - Math.cos(a) * 40, y + Math.sin(a) * 8 - 4, 2.3, 0, Math.PI * 2); ctx.fill(); ctx.fillStyle = strap.highlight; ctx.beginPath(); ctx.arc(cx - Math.cos(a) * 40 - 0.7, y + Math.sin(a) * 8 - 4.7, 0.8, 0, Math.PI * 2); ctx.fill(); }
    } else {
      ctx.strokeStyle = strap.edge; ctx.lineWidth = 8; ctx.lineCap = 'round';
      ctx.beginPath(); ctx.moveTo(cx - 42, y - 6); ctx.quadraticCurveTo(cx, y + 10, cx + 42, y - 6); ctx.stroke();
      ctx.strokeStyle = strap.color; ctx.lineWidth = 6; ctx.stroke();
    }
    if (tag.withBell && !tag.enabled) this.drawBell(cx, y + 6);
    if (tag.enabled) {
      const mat = TAG_MATERIALS[tag.material] ?? TAG_MATERIALS.silver; const k = TAG_SIZES[tag.size] ?? 1;
      const w = 50 * k; const h = 26 * k;
      ctx.save(); ctx.translate(cx, y + 4); ctx.rotate(this.tagSwing.a);
      if (tag.withBell) { ctx.save(); ctx.rotate(this.tagSwing.bell - this.tagSwing.a); this.drawBell(-w * 0.42, 4); ctx.restore(); }
      ctx.fillStyle = mat.ring; ctx.beginPath(); ctx.arc(0, 2, 3.4, 0, Math.PI * 2); ctx.fill();
      roundRectPath(ctx, -w / 2, 5, w, h, h / 2);
      const g = ctx.createLinearGradient(0, 5, 0, 5 + h); g.addColorStop(0, mat.base[0]); g.addColorStop(0.5, mat.base[1]); g.addColorStop(1, mat.base[2]);
      ctx.fillStyle = g; ctx.fill(); ctx.strokeStyle = mat.border; ctx.lineWidth = 1.2; ctx.stroke();
      ctx.save(); ctx.clip();
      if (mat.grain === 'brushed') { ctx.strokeStyle = 'rgba(255,255,255,0.16)'; ctx.lineWidth = 0.5; for (let yy = 7; yy < 5 + h; yy += 2.5) { ctx.beginPath(); ctx.moveTo(-w / 2, yy); ctx.lineTo(w / 2, yy); ctx.stroke(); } } else { ctx.fillStyle = 'rgba(255,255,255,0.35)'; ctx.beginPath(); ctx.ellipse(-w * 0.18, 9, w * 0.28, 3, 0, 0, Math.PI * 2); ctx.fill(); }
      if (this.tagSwing.glint > 0) { const gx = -w / 2 + (1 - this.tagSwing.glint) * w * 1.4; ctx.fillStyle = 'rgba(255,255,255,0.55)'; ctx.beginPath(); ctx.moveTo(gx, 5); ctx.lineTo(gx + 7, 5); ctx.lineTo(gx - 3, 5 + h); ctx.lineTo(gx - 10, 5 + h); ctx.fill(); }
      ctx.restore();
      const text = tag.name || 'Zuno';
      const size = fitTagFont(ctx, text, { size: 13 * k, minSize: 6, maxWidth: w - 10, fontStyle: tag.fontStyle });
      ctx.textAlign = 'center'; ctx.textBaseline = 'middle'; ctx.lineJoin = 'round';
      ctx.strokeStyle = mat.outline; ctx.lineWidth = 2; ctx.strokeText(text, 0, 5 + h / 2 + 0.5);
      ctx.fillStyle = mat.text; ctx.fillText(text, 0, 5 + h / 2 + 0.5);
      if (tag.fontStyle === 'serif' || tag.fontStyle === 'hand') { ctx.strokeStyle = mat.text; ctx.lineWidth = 0.3; ctx.strokeText(text, 0, 5 + h / 2 + 0.5); }
      void size;
      ctx.restore();
      this.tagRect = { x: cx - w / 2 - 4, y: y + 4, w: w + 8, h: h + 8 };
    }
    ctx.restore();
  },
  drawBell(x, y) {
    const ctx = this.ctx;
    ctx.fillStyle = '#e9c350'; ctx.strokeStyle = '#a8842a'; ctx.lineWidth = 1;
    ctx.beginPath(); ctx.arc(x, y, 5.2, 0, Math.PI * 2); ctx.fill(); ctx.stroke();
    ctx.beginPath(); ctx.moveTo(x - 4, y + 1); ctx.lineTo(x + 4, y + 1); ctx.stroke();
  },
  drawHeadphones() {
    const ctx = this.ctx; const hp = this.headPoint(); const C = this.look.contour; const hw = 64 * C.headWidth;
    ctx.save(); ctx.translate(hp.x, hp.y + 4); ctx.rotate(this.headTilt ?? 0);
    ctx.strokeStyle = '#2b2d34'; ctx.lineWidth = 6; ctx.beginPath(); ctx.arc(0, 4, hw * 0.95, Math.PI * 1.08, Math.PI * 1.92); ctx.stroke();
    ctx.fillStyle = this.look.accentColor; ctx.strokeStyle = '#2b2d34'; ctx.lineWidth = 2;
    for (const side of [-1, 1]) { roundRectPath(ctx, side * hw * 0.96 - 9, -8, 18, 30, 7); ctx.fill(); ctx.stroke(); }
    ctx.restore();
  },
};
