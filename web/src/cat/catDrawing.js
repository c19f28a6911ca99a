// The drawn cat on the 2D canvas: body, head, face, ears, arms and tail, and the desk it sits at
// (keyboard, mouse, trackpad, tablet, gamepad, privacy cover). Methods lent to the 2D engine.
import { getLayout } from './layouts.js';
import { t as pageText } from './petLocale.js';
import { KEYCAPS, MICE, RGB_GLOW, ACT_MS, clamp, finite, shade } from './engineShared.js';
import { offscreenCanvas, roundRectPath } from '../runtime/canvas.js';

export const catDrawing = {
  grad(key, make) {
    let g = this.gradients.get(key);
    if (!g) { if (this.gradients.size >= 64) this.gradients.clear(); g = make(); this.gradients.set(key, g); }
    return g;
  },
  caps() {
    const own = this.sprite?.active ? this.sprite.peripherals?.keyboard : null;
    if (own && KEYCAPS[own]) return KEYCAPS[own];
    if (this.layoutId === '65' && this.keyboardTheme) return KEYCAPS[this.keyboardTheme];
    return this.whiteKeyboard ? KEYCAPS.white : KEYCAPS.dark;
  },
  quadPath(ctx, q) { ctx.beginPath(); ctx.moveTo(q[0].x, q[0].y); for (let i = 1; i < 4; i += 1) ctx.lineTo(q[i].x, q[i].y); ctx.closePath(); },
  // The keyboard without pressed keys, drawn once per look into an off-screen canvas.
  drawKeyboard(st) {
    const ctx = this.ctx; const v = this.viewport(); const L = getLayout(this.layoutId);
    const own = this.sprite?.active ? this.sprite.peripherals?.keyboard ?? '' : '';
    const key = `${this.layoutId}|${this.orientation}|${this.whiteKeyboard}|${this.keyboardTheme}|${own}|${v.s.toFixed(3)}|${st.kb.x}`;
    if (!this.kbCache || this.kbCache.key !== key) {
      const pad = 16;
      const corners = [this.kbPoint(-0.6, -0.6, 0), this.kbPoint(L.width + 0.6, -0.6, 0), this.kbPoint(L.width + 0.6, L.rows + 0.6, 0), this.kbPoint(-0.6, L.rows + 0.6, 0)];
      const minX = Math.min(...corners.map((p) => p.x)) - pad; const minY = Math.min(...corners.map((p) => p.y)) - pad;
      const maxX = Math.max(...corners.map((p) => p.x)) + pad; const maxY = Math.max(...corners.map((p) => p.y)) + pad;
      const off = offscreenCanvas(Math.ceil((maxX - minX) * v.s), Math.ceil((maxY - minY) * v.s));
      const o = off.getContext('2d');
      o.setTransform(v.s, 0, 0, v.s, -minX * v.s, -minY * v.s);
      const cc = this.caps();
      // Soft shadow and the case.
      o.fillStyle = 'rgba(20, 18, 24, 0.18)';
      this.quadPath(o, corners.map((p) => ({ x: p.x + 2, y: p.y + 5 }))); o.fill();
      if (cc.glow) this.strokeGlow(o, corners, 5);
      o.fillStyle = cc.body; o.strokeStyle = cc.bodyEdge; o.lineWidth = 1.4;
      this.quadPath(o, corners); o.fill(); o.stroke();
      for (const k of L.keys) this.drawKeyCap(o, k, false, cc);
      this.kbCache = { key, canvas: off, x: minX, y: minY, w: maxX - minX, h: maxY - minY };
    }
    const kc = this.kbCache;
    ctx.drawImage(kc.canvas, kc.x, kc.y + this.state.kbBounce, kc.w, kc.h);
    const cc = this.caps();
    for (const id of this.state.held.keys()) { const k = L.keys.find((x) => x.id === id); if (k) this.drawKeyCap(ctx, k, true, cc); }
    if (this.tailPicker) this.drawTailPickerMarks(L);
  },
  drawKeyCap(o, k, pressed, cc) {
    const q = this.keyQuad(k);
    const top = this.keyQuad(k, 0.17).map((p) => ({ x: p.x, y: p.y - (pressed ? 0 : 1.6) }));
    o.fillStyle = cc.side; this.quadPath(o, q); o.fill();
    o.fillStyle = pressed ? this.look.accentColor : (k.accent === 'mod' ? cc.mod : cc.top);
    this.quadPath(o, top); o.fill();
    if (k.label && !pressed) {
      const c = this.keyCentre(k);
      const size = clamp(7.2 * (getLayout(this.layoutId).width > 16 ? 0.78 : 1) * Math.min(1, k.rowSpan * 1.4), 3.5, 8);
      o.fillStyle = cc.ink; o.font = `600 ${size.toFixed(1)}px system-ui, sans-serif`;
      o.textAlign = 'center'; o.textBaseline = 'middle';
      const label = k.label.length > 4 ? k.label.slice(0, 4) : k.label;
      o.fillText(label, c.x, c.y - 1.4);
    }
  },
  drawPrivacyCover(st, t) {
    const ctx = this.ctx; const L = getLayout(this.layoutId);
    const a = clamp(this.privacyCover, 0, 1);
    const q = [this.kbPoint(-0.4, -0.4), this.kbPoint(L.width + 0.4, -0.4), this.kbPoint(L.width + 0.4, L.rows + 0.4), this.kbPoint(-0.4, L.rows + 0.4)];
    ctx.save(); ctx.globalAlpha *= a;
    ctx.fillStyle = 'rgba(15, 20, 32, 0.74)'; this.quadPath(ctx, q); ctx.fill();
    ctx.lineWidth = 1.4; ctx.strokeStyle = 'rgba(244, 114, 182, 0.45)'; ctx.stroke();
    const c = this.kbPoint(L.width / 2, L.rows / 2);
    ctx.fillStyle = '#fbcfe8'; ctx.font = '700 11.5px system-ui, sans-serif'; ctx.textAlign = 'center'; ctx.textBaseline = 'middle';
    let text = pageText(this.catId === 'pelunar' ? 'privacy.keys_hidden_pelunar' : 'privacy.keys_hidden');
    if (t - this.privacyTypedAt < 350) text += ' • • •';
    ctx.translate(c.x, c.y); ctx.rotate(st.kb.tilt * Math.PI / 180); ctx.fillText(text, 0, 0);
    ctx.restore();
  },
  // A lit finish's underglow: the outline stroked in the glow colours, blurred a little.
  strokeGlow(o, corners, width) {
    const xs = corners.map((p) => p.x);
    const g = o.createLinearGradient(Math.min(...xs), 0, Math.max(...xs), 0);
    RGB_GLOW.forEach((c, i) => g.addColorStop(i / (RGB_GLOW.length - 1), c));
    o.save(); o.strokeStyle = g; o.lineWidth = width; o.globalAlpha = 0.55; o.lineJoin = 'round';
    this.quadPath(o, corners.map((p) => ({ x: p.x, y: p.y + 2 }))); o.stroke(); o.restore();
  },
  drawMouse(st, t) {
    const ctx = this.ctx; const m = this.mousePos(); const s = this.state;
    const white = this.whiteKeyboard;
    const theme = this.sprite?.active ? this.sprite.peripherals : null;
    const own = theme?.mouse ? MICE[theme.mouse] : null;
    ctx.save(); ctx.translate(m.x, m.y); ctx.rotate(-0.12);
    ctx.fillStyle = 'rgba(20, 18, 24, 0.16)'; ctx.beginPath(); ctx.ellipse(2, 5, 17, 23, 0, 0, Math.PI * 2); ctx.fill();
    if (own?.glow) {
      const g = ctx.createLinearGradient(-18, 0, 18, 0);
      RGB_GLOW.forEach((c, i) => g.addColorStop(i / (RGB_GLOW.length - 1), c));
      ctx.save(); ctx.strokeStyle = g; ctx.lineWidth = 4; ctx.globalAlpha = 0.6;
      ctx.beginPath(); ctx.ellipse(0, 2, 18, 24, 0, 0, Math.PI * 2); ctx.stroke(); ctx.restore();
    }
    ctx.fillStyle = own ? own.body : white ? '#f4f4f2' : '#26272b';
    ctx.strokeStyle = own ? own.edge : white ? '#a9adb1' : '#0d0e10'; ctx.lineWidth = 1.3;
    ctx.beginPath(); ctx.ellipse(0, 0, 16, 22, 0, 0, Math.PI * 2); ctx.fill(); ctx.stroke();
    ctx.strokeStyle = own ? own.line : white ? '#c4c7ca' : '#3a3c42';
    ctx.beginPath(); ctx.moveTo(0, -21); ctx.lineTo(0, -5); ctx.moveTo(-15, -5); ctx.quadraticCurveTo(0, -2, 15, -5); ctx.stroke();
    // The character's badge on the mouse's back, below the buttons.
    const badge = theme?.mouseBadgeDataUrl ? this.wornPicture?.(theme.mouseBadgeDataUrl) : null;
    if (badge && badge.width) {
      const k = 14 / Math.max(badge.width, badge.height);
      ctx.drawImage(badge, -badge.width * k / 2, 8 - badge.height * k / 2, badge.width * k, badge.height * k);
    }
    const pressed = (b, x) => { if (s.buttons.has(b)) { ctx.fillStyle = this.look.accentColor; ctx.globalAlpha = 0.55; ctx.beginPath(); ctx.ellipse(x, -13, 6, 7, 0, 0, Math.PI * 2); ctx.fill(); ctx.globalAlpha = 1; } };
    pressed('left', -7); pressed('right', 7);
    ctx.fillStyle = t - s.wheelAt < 260 || s.buttons.has('middle') ? this.look.accentColor : own ? own.wheel : (white ? '#9aa0a6' : '#55585f');
    roundRectPath(ctx, -2, -17, 4, 8, 2); ctx.fill();
    ctx.restore();
  },
  drawTrackpad(st) {
    const ctx = this.ctx; const m = this.mousePos();
    ctx.save(); ctx.translate(m.x, m.y); ctx.rotate(st.kb.tilt * Math.PI / 180);
    ctx.fillStyle = this.whiteKeyboard ? '#e9eaea' : '#2a2b30'; ctx.strokeStyle = this.whiteKeyboard ? '#a9adb1' : '#0d0e10';
    roundRectPath(ctx, -24, -20, 48, 40, 7); ctx.fill(); ctx.stroke(); ctx.restore();
  },
  drawTablet(st) {
    const ctx = this.ctx; const m = st.mouse;
    ctx.save(); ctx.translate(m.x + 4, m.y); ctx.rotate(st.kb.tilt * Math.PI / 180);
    ctx.fillStyle = '#2d2f36'; roundRectPath(ctx, -30, -22, 60, 44, 6); ctx.fill();
    ctx.fillStyle = '#454955'; roundRectPath(ctx, -24, -17, 48, 34, 3); ctx.fill();
    ctx.restore();
  },
  drawGamepad(st) {
    const ctx = this.ctx; const c = { x: st.kb.x, y: st.kb.y - 4 + this.pad.bounce * 2 };
    ctx.save(); ctx.translate(c.x, c.y);
    ctx.fillStyle = '#2f3138'; ctx.strokeStyle = '#121317'; ctx.lineWidth = 1.5;
    ctx.beginPath(); ctx.moveTo(-70, -18); ctx.quadraticCurveTo(0, -30, 70, -18); ctx.quadraticCurveTo(96, 24, 70, 30);
    ctx.quadraticCurveTo(40, 28, 26, 12); ctx.lineTo(-26, 12); ctx.quadraticCurveTo(-40, 28, -70, 30); ctx.quadraticCurveTo(-96, 24, -70, -18);
    ctx.fill(); ctx.stroke();
    const btn = (x, y, bit, col) => { ctx.fillStyle = this.pad.buttons & bit ? '#ffffff' : col; ctx.beginPath(); ctx.arc(x, y, 5, 0, Math.PI * 2); ctx.fill(); };
    btn(52, -2, 8, '#e8c547'); btn(60, 6, 2, '#e0574a'); btn(44, 6, 4, '#4a8fe0'); btn(52, 14, 1, '#5bbf5b');
    ctx.fillStyle = '#1b1c20'; roundRectPath(ctx, -58, 0, 24, 8, 2); ctx.fill(); roundRectPath(ctx, -50, -8, 8, 24, 2); ctx.fill();
    ctx.fillStyle = '#50535c';
    ctx.beginPath(); ctx.arc(-22 + this.pad.lx * 4, 10 + this.pad.ly * 4, 7, 0, Math.PI * 2); ctx.fill();
    ctx.beginPath(); ctx.arc(22 + this.pad.rx * 4, 10 + this.pad.ry * 4, 7, 0, Math.PI * 2); ctx.fill();
    ctx.restore();
  },
  tailCurve(st, t) {
    const s = this.state; const base = { x: st.cx + 52, y: st.base - 16 };
    const cross = t < s.crossUntil;
    const speed = s.act === 'tail' ? 5 : cross ? 9 : 1.3;
    const sway = Math.sin(t / 1000 * speed) * (cross ? 0.5 : 0.25) * (1 - s.sleep * 0.8);
    let tip = { x: base.x + 66 + sway * 26, y: base.y - 92 + Math.abs(sway) * 10 + s.sleep * 60 };
    if (s.sleep > 0.5) tip = { x: base.x + 30 - s.sleep * 80, y: st.base + 4 };
    if (s.tail.reach) tip = { ...s.tail.reach.target };
    if (t - s.tail.pokeAt < 400) tip.y += 10 * Math.sin((t - s.tail.pokeAt) / 40);
    const ctrl = { x: (base.x + tip.x) / 2 + 34, y: Math.min(base.y, tip.y) - 8 };
    const pts = [];
    for (let i = 0; i <= 12; i += 1) {
      const u = i / 12; const a = (1 - u) * (1 - u); const b = 2 * u * (1 - u); const c = u * u;
      pts.push({ x: a * base.x + b * ctrl.x + c * tip.x, y: a * base.y + b * ctrl.y + c * tip.y });
    }
    this.tailPoints = pts;
    return pts;
  },
  drawTail(st, t) {
    if (this.look.tailHidden) { this.tailPoints = []; return; }
    const ctx = this.ctx; const L = this.look; const pts = this.tailCurve(st, t);
    // A skin's own tail picture lies along the live curve: from its root to its tip.
    if (this.customParts?.has('tail') && this.customParts.drawAlong(ctx, 'tail', pts[0], pts[12], 'x', this.agility.slimFactor)) return;
    const w = (L.tailFluffy || L.tailStyle === 'plume' ? 21 : 15) * this.agility.slimFactor;
    ctx.save(); ctx.lineCap = 'round'; ctx.lineJoin = 'round';
    const stroke = (from, to, color, width) => {
      ctx.strokeStyle = color; ctx.lineWidth = width; ctx.beginPath(); ctx.moveTo(pts[from].x, pts[from].y);
      for (let i = from + 1; i <= to; i += 1) ctx.lineTo(pts[i].x, pts[i].y); ctx.stroke();
    };
    if (L.outlineColor) stroke(0, 12, L.outlineColor, w + 3);
    stroke(0, 12, L.tailColor, w);
    if (L.tailStripes || L.tailCalicoBands) for (const i of [3, 6, 9]) stroke(i, i + 1, L.tailCalicoBands ? (i === 6 ? '#ea9446' : L.calicoPatchColor) : L.stripeColor ?? L.tailTipColor, w * 0.98);
    stroke(9, 12, L.tailTipColor, w * (L.tailGradient ? 1.02 : 0.98));
    ctx.restore();
  },
  drawBody(st, t) {
    const ctx = this.ctx; const L = this.look; const s = this.state;
    const chub = this.look.contour.bodyChubbiness * (0.85 + 0.15 * this.agility.slimFactor);
    const lift = s.dragging ? -10 : 0;
    const sq = clamp(s.squash * 0.03, -0.08, 0.08);
    const stretch = s.act === 'stretch' ? Math.sin(Math.PI * clamp(1 - (s.actUntil - t) / ACT_MS.stretch, 0, 1)) * 0.06 : 0;
    const cx = st.cx; const top = st.top + 100 + lift + s.sleep * 6; const bottom = st.base + lift;
    const wTop = 50 * chub * (1 + sq); const wBot = 84 * chub * (1 + sq);
    ctx.save();
    ctx.translate(cx, bottom); ctx.scale(1, 1 - sq + stretch); ctx.translate(-cx, -bottom);
    if (s.dragging) { // hind legs dangle while lifted by the scruff
      ctx.fillStyle = L.furColor;
      for (const dx of [-34, 34]) { roundRectPath(ctx, cx + dx - 11, bottom - 14, 22, 34, 10); ctx.fill(); }
    }
    // A skin's own body picture fills the body's box, inside the same squash and stretch; its hind
    // legs sit along the base.
    const parts = this.customParts;
    if (parts?.has('body') && parts.drawAt(ctx, 'body', cx, (top + bottom) / 2, 0, chub * (1 + sq), (bottom - top + 16) / 144)) {
      if (parts.has('hindLegs')) parts.drawAt(ctx, 'hindLegs', cx, bottom - 6, 0, chub * (1 + sq), 1);
      ctx.restore();
      return;
    }
    ctx.beginPath();
    ctx.moveTo(cx - wTop, top);
    ctx.bezierCurveTo(cx - wTop - 20, top + 40, cx - wBot - 6, bottom - 40, cx - wBot, bottom);
    ctx.quadraticCurveTo(cx, bottom + 10, cx + wBot, bottom);
    ctx.bezierCurveTo(cx + wBot + 6, bottom - 40, cx + wTop + 20, top + 40, cx + wTop, top);
    ctx.quadraticCurveTo(cx, top - 16, cx - wTop, top);
    ctx.closePath();
    ctx.fillStyle = this.grad(`body|${L.furColor}|${L.furSecondaryColor}|${top}`, () => {
      const g = ctx.createLinearGradient(0, top, 0, bottom); g.addColorStop(0, L.furColor); g.addColorStop(1, L.furSecondaryColor); return g;
    });
    ctx.fill();
    if (L.outlineColor) { ctx.strokeStyle = L.outlineColor; ctx.lineWidth = 2; ctx.stroke(); }
    ctx.save(); ctx.clip();
    if (L.flankColor) { ctx.fillStyle = L.flankColor; ctx.beginPath(); ctx.ellipse(cx + wBot * 0.8, bottom - 30, 30, 50, 0, 0, Math.PI * 2); ctx.fill(); }
    if (L.bellyBibColor) { ctx.fillStyle = L.bellyBibColor; ctx.beginPath(); ctx.ellipse(cx, top + 60, wTop * 0.75, 62, 0, 0, Math.PI * 2); ctx.fill(); }
    if (L.calicoPatchColor && L.pattern === 'calico') {
      ctx.fillStyle = L.calicoPatchColor; ctx.beginPath(); ctx.ellipse(cx - wBot * 0.65, bottom - 34, 32, 26, 0.4, 0, Math.PI * 2); ctx.fill();
      ctx.fillStyle = L.maskColor ?? '#ea9446'; ctx.beginPath(); ctx.ellipse(cx + wBot * 0.6, top + 40, 28, 30, -0.3, 0, Math.PI * 2); ctx.fill();
    }
    if (L.stripeColor && L.pattern === 'tabby') {
      ctx.strokeStyle = L.stripeColor; ctx.lineWidth = 6; ctx.lineCap = 'round';
      for (const dy of [30, 56, 82]) for (const side of [-1, 1]) {
        ctx.beginPath(); ctx.moveTo(cx + side * (wTop + dy * 0.3 + 6), top + dy); ctx.quadraticCurveTo(cx + side * (wTop * 0.6), top + dy + 6, cx + side * (wTop * 0.4 + dy * 0.1), top + dy + 14); ctx.stroke();
      }
    }
    if (L.pattern === 'siamese' && L.maskColor) {
      ctx.fillStyle = this.grad(`siam|${L.maskColor}|${bottom}`, () => { const g = ctx.createLinearGradient(0, bottom - 50, 0, bottom); g.addColorStop(0, 'rgba(0,0,0,0)'); g.addColorStop(1, L.maskColor); return g; });
      ctx.fillRect(cx - wBot - 10, bottom - 50, 2 * wBot + 20, 60);
    }
    for (const sp of L.spots) { if (typeof sp.color === 'string') { ctx.fillStyle = sp.color; ctx.beginPath(); ctx.ellipse(cx + finite(sp.x) * wBot, top + finite(sp.y, 0.5) * (bottom - top), clamp(finite(sp.r, 10), 2, 40), clamp(finite(sp.r, 10), 2, 40) * 0.8, 0, 0, Math.PI * 2); ctx.fill(); } }
    ctx.restore();
    ctx.restore();
  },
  headTiltAt(t) {
    const s = this.state;
    let tilt = s.gaze.x * 0.05;
    if (s.act === 'tilt') tilt += 0.16 * Math.sin(Math.PI * clamp(1 - (s.actUntil - t) / ACT_MS.tilt, 0, 1));
    if (s.act === 'doze') tilt += 0.05 * Math.sin(t / 300);
    if (t < s.dizzyUntil) tilt += 0.12 * Math.sin(t / 90);
    return tilt + s.swing * -0.5;
  },
  drawHead(st, t) {
    const ctx = this.ctx; const L = this.look; const C = L.contour; const s = this.state;
    const hp = this.headPoint(); const tilt = this.headTiltAt(t); this.headTilt = tilt;
    const hw = 64 * C.headWidth * (0.92 + 0.08 * this.agility.slimFactor); const hh = 50;
    const cy = hp.y + 4; const cx = hp.x;
    ctx.save(); ctx.translate(cx, cy); ctx.rotate(tilt); ctx.translate(-cx, -cy);
    const cross = t < s.crossUntil;
    this.drawEars(cx, cy, hw, hh, t, cross);
    // A skin's own head picture (its face drawn in it) turns and tilts with the head.
    if (this.customParts?.has('head') && this.customParts.drawAt(ctx, 'head', cx, cy, 0, hw / 64, 1)) { ctx.restore(); return; }
    // Head shape: wider cheeks than crown; the face shapes bend the same outline.
    const jaw = C.faceShape === 'square' ? 0.6 + C.jawSquareness * 0.4 : C.jawSquareness * 0.5;
    const wide = C.faceShape === 'wide' ? 1.1 : 1;
    const fox = C.faceShape === 'fox' ? 14 : 0;
    const oval = C.faceShape === 'oval' ? 6 : 0;
    ctx.beginPath();
    ctx.moveTo(cx, cy - hh - oval);
    ctx.bezierCurveTo(cx + hw * 0.72, cy - hh - oval, cx + hw * wide, cy - hh * 0.35, cx + hw * wide, cy + hh * 0.15);
    ctx.bezierCurveTo(cx + hw * wide, cy + hh * (0.55 + jaw * 0.3), cx + hw * (0.55 + jaw * 0.3), cy + hh + fox * 0.3, cx, cy + hh * 0.92 + fox + oval);
    ctx.bezierCurveTo(cx - hw * (0.55 + jaw * 0.3), cy + hh + fox * 0.3, cx - hw * wide, cy + hh * (0.55 + jaw * 0.3), cx - hw * wide, cy + hh * 0.15);
    ctx.bezierCurveTo(cx - hw * wide, cy - hh * 0.35, cx - hw * 0.72, cy - hh - oval, cx, cy - hh - oval);
    ctx.closePath();
    ctx.fillStyle = this.grad(`head|${L.furColor}|${cy | 0}|${cx | 0}`, () => {
      const g = ctx.createRadialGradient(cx - hw * 0.3, cy - hh * 0.5, 4, cx, cy, hw * 1.2);
      g.addColorStop(0, shade(L.furColor, L.isDarkBase ? 0.12 : 0.25)); g.addColorStop(1, L.furColor); return g;
    });
    ctx.fill();
    if (L.outlineColor) { ctx.strokeStyle = L.outlineColor; ctx.lineWidth = 2; ctx.stroke(); }
    ctx.save(); ctx.clip();
    if (L.maskColor) {
      ctx.fillStyle = this.grad(`mask|${L.maskColor}|${cy | 0}|${cx | 0}`, () => {
        const g = ctx.createRadialGradient(cx, cy + 16, 4, cx, cy + 10, hw * 0.9);
        g.addColorStop(0, L.maskColor); g.addColorStop(0.55, L.maskColor); g.addColorStop(1, 'rgba(0,0,0,0)'); return g;
      });
      ctx.globalAlpha = L.pattern === 'siamese' ? 0.95 : 0.8; ctx.beginPath(); ctx.ellipse(cx, cy + 10, hw * 0.75, hh * 0.85, 0, 0, Math.PI * 2); ctx.fill(); ctx.globalAlpha = 1;
      if (L.pattern === 'calico') { ctx.fillStyle = L.calicoPatchColor; ctx.beginPath(); ctx.ellipse(cx + hw * 0.55, cy - hh * 0.55, hw * 0.45, hh * 0.45, 0, 0, Math.PI * 2); ctx.fill(); }
    }
    if (L.pattern === 'calico' && !L.maskColor) { ctx.fillStyle = L.calicoPatchColor; ctx.beginPath(); ctx.ellipse(cx - hw * 0.55, cy - hh * 0.55, hw * 0.45, hh * 0.45, 0, 0, Math.PI * 2); ctx.fill(); }
    if (L.foreheadBridgeColor) { ctx.fillStyle = L.foreheadBridgeColor; ctx.beginPath(); ctx.moveTo(cx - 10, cy - hh); ctx.lineTo(cx + 10, cy - hh); ctx.lineTo(cx + 4, cy + 6); ctx.lineTo(cx - 4, cy + 6); ctx.fill(); }
    if (L.pattern === 'tabby' && L.stripeColor) {
      ctx.strokeStyle = L.stripeColor; ctx.lineWidth = 4; ctx.lineCap = 'round';
      for (const dx of [-12, 0, 12]) { ctx.beginPath(); ctx.moveTo(cx + dx, cy - hh + 2); ctx.lineTo(cx + dx * 0.7, cy - hh + 20 - Math.abs(dx) * 0.4); ctx.stroke(); }
      for (const side of [-1, 1]) { ctx.beginPath(); ctx.moveTo(cx + side * hw, cy + 4); ctx.lineTo(cx + side * (hw - 16), cy + 8); ctx.stroke(); }
    }
    if (L.bellyBibColor && L.pattern === 'tuxedo') { ctx.fillStyle = L.bellyBibColor; ctx.beginPath(); ctx.ellipse(cx, cy + hh * 0.78, hw * 0.38, hh * 0.42, 0, 0, Math.PI * 2); ctx.fill(); }
    ctx.restore();
    this.drawFace(cx, cy, hw, hh, t, cross);
    ctx.restore();
  },
  drawEars(cx, cy, hw, hh, t, cross) {
    const ctx = this.ctx; const L = this.look; const C = L.contour; const s = this.state;
    if (this.customParts?.has('ears') && this.customParts.drawAt(ctx, 'ears', cx, cy - hh * 0.62 - 22, 0, hw / 64, 1)) return;
    if (C.earShape === 'none') return;
    const scale = C.earScale * ({ small: 0.72, tall: 1.22, wide: 1.05 }[C.earShape] ?? 1);
    const back = cross ? 0.55 : 0;
    const twitch = (s.act === 'ear' || (s.earTwitchAt && t - s.earTwitchAt < 300)) ? 0.18 * Math.sin(t / 30) : 0;
    for (const side of [-1, 1]) {
      const bx = cx + side * hw * 0.58 * C.earSpacing; const by = cy - hh * 0.62;
      const ang = side * (0.32 + C.earTilt * 0.5 + back) + (side > 0 ? twitch : 0);
      const h = 44 * scale; const w = (C.earShape === 'wide' ? 30 : 24) * scale;
      ctx.save(); ctx.translate(bx, by); ctx.rotate(ang);
      const folded = C.earShape === 'folded' || C.earShape === 'floppy';
      ctx.beginPath();
      if (C.earShape === 'round') { ctx.moveTo(-w, 6); ctx.quadraticCurveTo(-w, -h, 0, -h); ctx.quadraticCurveTo(w, -h, w, 6); } else if (folded) {
        ctx.moveTo(-w, 4); ctx.quadraticCurveTo(-w * 0.4, -h * 0.6, w * 0.9, -h * 0.25); ctx.lineTo(w, 6);
      } else { ctx.moveTo(-w, 6); ctx.quadraticCurveTo(-w * 0.45, -h * 0.6, side * 2, -h); ctx.quadraticCurveTo(w * 0.45, -h * 0.6, w, 6); }
      ctx.closePath();
      ctx.fillStyle = L.earOuterColor; ctx.fill();
      if (L.outlineColor) { ctx.strokeStyle = L.outlineColor; ctx.lineWidth = 2; ctx.stroke(); }
      if (L.earTipColor) { ctx.save(); ctx.clip(); ctx.fillStyle = L.earTipColor; ctx.fillRect(-w, -h, 2 * w, h * 0.3); ctx.restore(); }
      if (L.earInnerColor && !folded) {
        ctx.beginPath(); ctx.moveTo(-w * 0.55, 4); ctx.quadraticCurveTo(-w * 0.25, -h * 0.45, side * 1.5, -h * 0.72); ctx.quadraticCurveTo(w * 0.25, -h * 0.45, w * 0.55, 4); ctx.closePath();
        ctx.fillStyle = L.earInnerColor; ctx.fill();
      }
      if (L.earTuftColor) { ctx.strokeStyle = L.earTuftColor; ctx.lineWidth = 1.4; ctx.beginPath(); ctx.moveTo(side * 1.5, -h); ctx.lineTo(side * 3, -h - 8); ctx.stroke(); }
      ctx.restore();
    }
  },
  eyeOpenness(t) {
    const s = this.state;
    let open = 1 - s.blink;
    if (s.act === 'slowBlink') open *= 0.15 + 0.85 * Math.abs(Math.cos(Math.PI * clamp(1 - (s.actUntil - t) / ACT_MS.slowBlink, 0, 1)));
    if (s.act === 'doze') open *= 0.35 + 0.25 * Math.sin(t / 500);
    if (s.act === 'yawn') open *= 0.3;
    open *= 1 - clamp(s.sleep * 1.2, 0, 1);
    return clamp(open * (1 - this.look.contour.eyeSquint * 0.6), 0, 1);
  },
  drawFace(cx, cy, hw, hh, t, cross) {
    const ctx = this.ctx; const L = this.look; const C = L.contour; const s = this.state;
    const happy = t < s.happyUntil || s.pet > 0.25 || s.chin > 0.25;
    const dizzy = t < s.dizzyUntil; const boop = t < s.boopUntil;
    const ex = 23 * C.eyeSpacing * C.headWidth; const ey = cy - 4 + C.eyeOffsetY * 7;
    const rx = 10.5 * C.eyeScale; const ry = 12 * C.eyeScale * C.eyeAspect;
    const open = happy ? 0 : this.eyeOpenness(t);
    // Odd eyes keep their colours with the lids closed: each closed-eye stroke takes its eye's colour.
    const oddEyes = String(L.eyeColorTop).toLowerCase() !== String(L.rightEyeColorTop).toLowerCase();
    for (const side of [-1, 1]) {
      const x = cx + side * ex; const top = side < 0 ? L.eyeColorTop : L.rightEyeColorTop; const bot = side < 0 ? L.eyeColorBottom : L.rightEyeColorBottom;
      ctx.save(); ctx.translate(x, ey); ctx.rotate(side * C.eyeTilt * 0.5);
      if (happy || open < 0.12 || dizzy) {
        ctx.strokeStyle = oddEyes ? top : L.squintColor; ctx.lineWidth = 3; ctx.lineCap = 'round'; ctx.beginPath();
        if (dizzy) { for (let a = 0; a < 9; a += 1) { const r = 1 + a * 0.9; const ang = a * 1.1 + t / 120; ctx.lineTo(Math.cos(ang) * r, Math.sin(ang) * r); } } else if (happy) { ctx.moveTo(-rx, 2); ctx.quadraticCurveTo(0, -ry * 0.8, rx, 2); } else { ctx.moveTo(-rx, 0); ctx.quadraticCurveTo(0, ry * 0.5, rx, 0); }
        ctx.stroke();
        if (L.squintGlowColor && !oddEyes) { ctx.strokeStyle = L.squintGlowColor; ctx.lineWidth = 1; ctx.stroke(); }
      } else {
        ctx.scale(1, Math.max(0.08, open));
        ctx.beginPath(); ctx.ellipse(0, 0, rx, ry, 0, 0, Math.PI * 2);
        ctx.fillStyle = this.grad(`eye|${top}|${bot}|${ry.toFixed(1)}`, () => { const g = ctx.createLinearGradient(0, -ry, 0, ry); g.addColorStop(0, top); g.addColorStop(1, bot); return g; });
        ctx.fill();
        if (L.eyeRimColor) { ctx.strokeStyle = L.eyeRimColor; ctx.lineWidth = L.eyeEyeliner ? 2.4 : 1.3; ctx.stroke(); }
        let px = s.gaze.x * rx * 0.35; const py = s.gaze.y * ry * 0.25;
        if (boop) px = -side * rx * 0.42;
        const pw = (C.pupilShape === 'slit' ? 2.6 : C.pupilShape === 'dot' ? 3.4 : C.pupilShape === 'round' ? 6.4 : 5.2) * C.pupilScale * (cross ? 0.6 : 1);
        const ph = (C.pupilShape === 'round' || C.pupilShape === 'dot' ? pw : ry * 0.72) * (C.pupilShape === 'dot' ? 1 : 1);
        ctx.fillStyle = L.pupilColor; ctx.beginPath(); ctx.ellipse(px, py, pw, Math.min(ph, ry * 0.85), 0, 0, Math.PI * 2); ctx.fill();
        const style = this.agility.catchlightAlways && L.eyeCatchlightStyle === 'none' ? 'single' : L.eyeCatchlightStyle;
        ctx.fillStyle = 'rgba(255, 255, 255, 0.92)';
        if (style === 'single' || style === 'double') { ctx.beginPath(); ctx.arc(px - rx * 0.3, py - ry * 0.35, 2.6, 0, Math.PI * 2); ctx.fill(); }
        if (style === 'double') { ctx.beginPath(); ctx.arc(px + rx * 0.25, py + ry * 0.25, 1.3, 0, Math.PI * 2); ctx.fill(); }
        if (style === 'star') { ctx.save(); ctx.translate(px - rx * 0.25, py - ry * 0.3); ctx.beginPath(); for (let i = 0; i < 8; i += 1) { const r = i % 2 ? 1.1 : 3; const a = i * Math.PI / 4; ctx.lineTo(Math.cos(a) * r, Math.sin(a) * r); } ctx.fill(); ctx.restore(); }
      }
      ctx.restore();
      if (C.eyebrowStyle !== 'none' || cross) {
        ctx.strokeStyle = L.eyebrowColor; ctx.lineWidth = C.eyebrowStyle === 'thick' ? 3.4 : 2; ctx.lineCap = 'round';
        const slope = cross || C.eyebrowStyle === 'angry' ? 5 : C.eyebrowStyle === 'worried' ? -4 : 0;
        ctx.beginPath(); ctx.moveTo(x - side * rx, ey - ry - 6 - slope * 0); ctx.lineTo(x + side * rx * 0.4, ey - ry - 6 + slope * (side < 0 ? 1 : 1) * 0.8); ctx.stroke();
      }
    }
    // Blush.
    if (L.blushColor && (happy || C.blushAlways)) {
      ctx.fillStyle = L.blushColor; ctx.globalAlpha = 0.45;
      for (const side of [-1, 1]) { ctx.beginPath(); ctx.ellipse(cx + side * (ex + 12), ey + 16, 9 * C.blushScale, 5 * C.blushScale, 0, 0, Math.PI * 2); ctx.fill(); }
      ctx.globalAlpha = 1;
    }
    // Nose, mouth, whiskers.
    const ny = cy + 10 + C.noseOffsetY * 5;
    if (C.noseShape !== 'none' && L.noseColor) {
      const ns = C.noseScale * ({ small: 0.7, wide: 1.25, round: 1 }[C.noseShape] ?? 1);
      ctx.fillStyle = L.noseColor; ctx.beginPath();
      if (C.noseShape === 'round') ctx.ellipse(cx, ny, 4 * ns, 3.2 * ns, 0, 0, Math.PI * 2);
      else { ctx.moveTo(cx - 5 * ns, ny - 2.5 * ns); ctx.quadraticCurveTo(cx, ny - 4 * ns, cx + 5 * ns, ny - 2.5 * ns); ctx.quadraticCurveTo(cx + 1, ny + 3 * ns, cx, ny + 3.2 * ns); ctx.quadraticCurveTo(cx - 1, ny + 3 * ns, cx - 5 * ns, ny - 2.5 * ns); }
      ctx.fill();
    }
    const my = ny + 6 + C.mouthOffsetY * 5; const ms = C.mouthScale;
    const mouthColor = L.mouthColor ?? 'rgba(230, 226, 220, 0.6)';
    ctx.strokeStyle = mouthColor; ctx.lineWidth = 1.6; ctx.lineCap = 'round';
    const yawning = s.act === 'yawn' || (t > s.sneezeAt - 200 && t < s.sneezeAt);
    if (yawning) {
      const k = s.act === 'yawn' ? Math.sin(Math.PI * clamp(1 - (s.actUntil - t) / ACT_MS.yawn, 0, 1)) : 0.6;
      ctx.fillStyle = '#7a3440'; ctx.beginPath(); ctx.ellipse(cx, my + 5 * k, 6 * ms, 8 * k * ms + 1, 0, 0, Math.PI * 2); ctx.fill();
    } else if (C.mouthShape !== 'none') {
      ctx.beginPath();
      if (C.mouthShape === 'flat' || cross) { ctx.moveTo(cx - 6 * ms, my + 1); ctx.lineTo(cx + 6 * ms, my + 1); } else if (C.mouthShape === 'smile') { ctx.moveTo(cx - 7 * ms, my); ctx.quadraticCurveTo(cx, my + 7 * ms, cx + 7 * ms, my); } else {
        ctx.moveTo(cx - 8 * ms, my); ctx.quadraticCurveTo(cx - 4 * ms, my + 5 * ms, cx, my); ctx.quadraticCurveTo(cx + 4 * ms, my + 5 * ms, cx + 8 * ms, my);
      }
      ctx.stroke();
      if (C.mouthShape === 'blep') { ctx.fillStyle = '#f08ca0'; ctx.beginPath(); ctx.ellipse(cx + 2, my + 4, 3, 3.5, 0, 0, Math.PI * 2); ctx.fill(); }
    }
    const wl = C.whiskerLength;
    if (wl > 0.01) {
      ctx.strokeStyle = L.whiskerColor; ctx.lineWidth = 1.1;
      // The whiskers never touch: one path strokes all six.
      ctx.beginPath();
      for (const side of [-1, 1]) for (const k of [-1, 0, 1]) {
        ctx.moveTo(cx + side * 16, ny + 4 + k * 3.5); ctx.lineTo(cx + side * (16 + 30 * wl), ny + 1 + k * 7);
      }
      ctx.stroke();
    }
  },
  drawArms(st, t) {
    const ctx = this.ctx; const L = this.look; const s = this.state;
    const lift = s.dragging ? -10 : 0;
    const slim = this.agility.slimFactor;
    for (const side of ['left', 'right']) {
      const p = s.paws[side];
      const sign = side === 'left' ? -1 : 1;
      const shoulder = { x: st.cx + sign * 40 * slim, y: st.top + 148 + lift };
      let paw = { x: p.x, y: p.y + p.poke * 3 };
      if (s.dragging) paw = { x: shoulder.x + sign * 6, y: shoulder.y + 54 };
      if (this.gamepad) paw = { x: st.kb.x + sign * 46, y: st.kb.y + 2 + p.poke * 3 };
      if (s.act === 'knead' && !p.keyId) paw.y -= Math.max(0, Math.sin(t / 180 + (side === 'left' ? 0 : Math.PI))) * 6;
      if (s.act === 'groom' && side === 'right' && !p.keyId) { const hp = this.headPoint(); paw = { x: hp.x + 18, y: hp.y + 30 + Math.sin(t / 120) * 4 }; }
      const other = s.paws[side === 'left' ? 'right' : 'left'];
      if (other.poke > 0.5 && !p.keyId && !p.onMouse) paw.y -= 3; // the idle paw curls up a little
      for (const m of s.smears) if (side === (m.side ?? side)) { ctx.globalAlpha = 0.18 * (1 - (t - m.at) / 140); ctx.fillStyle = L.pawColor; ctx.beginPath(); ctx.ellipse(m.x, m.y, 12, 8, 0, 0, Math.PI * 2); ctx.fill(); ctx.globalAlpha = 1; }
      const w = 22 * slim;
      // A skin's own arm picture runs from the shoulder to the paw wherever the paw goes.
      if (this.customParts?.has(`${side}Arm`) && this.customParts.drawAlong(ctx, `${side}Arm`, shoulder, paw, 'y', slim)) continue;
      ctx.lineCap = 'round';
      if (L.outlineColor || L.pawOutlineColor) { ctx.strokeStyle = L.pawOutlineColor ?? L.outlineColor; ctx.lineWidth = w + 3; ctx.beginPath(); ctx.moveTo(shoulder.x, shoulder.y); ctx.lineTo(paw.x, paw.y); ctx.stroke(); }
      ctx.strokeStyle = L.armColor; ctx.lineWidth = w; ctx.beginPath(); ctx.moveTo(shoulder.x, shoulder.y); ctx.lineTo(paw.x, paw.y); ctx.stroke();
      if (L.armCreaseColor) { ctx.strokeStyle = L.armCreaseColor; ctx.lineWidth = 1.2; ctx.beginPath(); ctx.moveTo(shoulder.x + sign * w * 0.3, shoulder.y + 10); ctx.lineTo(paw.x + sign * w * 0.3, paw.y - 6); ctx.stroke(); }
      ctx.fillStyle = L.pawColor; ctx.beginPath(); ctx.ellipse(paw.x, paw.y, 13 * slim, 10 * (1 - p.poke * 0.15), 0, 0, Math.PI * 2); ctx.fill();
      if (L.pawOutlineColor) { ctx.strokeStyle = L.pawOutlineColor; ctx.lineWidth = 1.4; ctx.stroke(); }
      ctx.strokeStyle = L.legLineColor; ctx.lineWidth = 1.1;
      // The toe lines never touch: one path strokes all three.
      ctx.beginPath();
      for (const dx of [-4, 0, 4]) { ctx.moveTo(paw.x + dx, paw.y + 2); ctx.lineTo(paw.x + dx, paw.y + 7); }
      ctx.stroke();
    }
  },
  drawPeekPaws(st) {
    const ctx = this.ctx; const L = this.look; const side = this.peekSide();
    const x = side === 'left' ? 8 : st.w - 8;
    ctx.save(); ctx.globalAlpha = clamp((this.peek - 0.22) * 2, 0, 1); ctx.fillStyle = L.pawColor;
    for (const y of [st.base - 40, st.base + 10]) { ctx.beginPath(); ctx.ellipse(x, y, 10, 13, 0, 0, Math.PI * 2); ctx.fill(); if (L.pawOutlineColor) { ctx.strokeStyle = L.pawOutlineColor; ctx.lineWidth = 1.4; ctx.stroke(); } }
    ctx.restore();
  },
};
