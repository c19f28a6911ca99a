// The 2.5D cat: seated behind a keyboard in a fixed 360 x 320 scene, its head turning in pseudo-3D,
// drawn from a resolved skin (spec.js). The rig is fixed; the state is plain numbers the caller
// steps (see the pet page's 2.5D bridge). Drawing goes to any 2D canvas context.
import { parseHexColor, rgbaToCss, resolveSkin, EYE_THEMES, PART_TEXTURES } from './spec.js';

export const RIG = Object.freeze({
  width: 360, height: 320, seat: Object.freeze({ x: 184, y: 226 }), yawPerUnit: 0.5, pitchPerUnit: 0.36, maxYaw: 1, headShift: 7.5,
  dome: Object.freeze({ rx: 46, ry: 40, depth: 29.6 }), planeDepth: 27.5, lieSquash: 0.42, squashWiden: 0.55, lieWiden: 0.03,
  pawRest: Object.freeze({ left: Object.freeze({ x: 164, y: 235 }), right: Object.freeze({ x: 204, y: 235 }) }),
  hindFoot: Object.freeze({ x: 214, y: 234 }), mouse: Object.freeze({ x: 78, y: 258 }),
  builds: Object.freeze({ standard: Object.freeze({ headLift: 0, tailWidth: 11, cheek: 1, neck: 1, hip: 1, waist: 1 }),
    sleek: Object.freeze({ headLift: -3, tailWidth: 9.5, cheek: 0.92, neck: 0.9, hip: 0.9, waist: 0.88 }) }),
  // The drawn keyboard: a 10 x 3 grid from (84, 220), 252 wide and 86 high, its far edge narrower.
  keyboard: Object.freeze({ x: 84, y: 220, w: 252, h: 86, farInset: 18 }),
  clickLine: 214,
});
export const KEY_ROWS = Object.freeze([
  ['Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P'],
  ['A', 'S', 'D', 'F', 'G', 'H', 'J', 'K', 'L', 'Enter'],
  ['Z', 'X', 'C', 'V', 'Space', 'B', 'N', 'M', ',', 'Backspace'],
]);
export const KB_COLORS = Object.freeze({
  classicMilk: { deck: '#EDE6DA', key: '#FBF8F2', edge: '#C9C0B1', text: '#7A7166', lit: '#FFD966' },
  retroCream: { deck: '#D8CBB0', key: '#F1E6CE', edge: '#A99A7C', text: '#6A5C45', lit: '#F59E5B' },
  midnightHacker: { deck: '#1D2027', key: '#2B2F39', edge: '#0F1116', text: '#7CF29A', lit: '#7CF29A' },
});

export function createDefaultState() {
  return {
    t: 0, yaw: 0, pitch: 0, yawV: 0, pitchV: 0, targetYaw: 0, targetPitch: 0, bodyTilt: 0, bodyTiltV: 0, headTilt: 0, headTiltV: 0,
    gazeX: 0, gazeY: 0, gazeVX: 0, gazeVY: 0, headPet: 0, bodyPet: 0, hunt: 0, shake: 0,
    mood: null, moodUntil: 0, caps: new Map(), held: new Set(), lastKeyAt: -1e9, lastMouseAt: -1e9, lastActivity: 0, rightMouse: false,
    mode: 'idle', sleepiness: 0, blink: 0, blinkPhase: null, blinkAt: 3000, earTwitch: 0, earTwitchAt: 4000,
    tailPhase: 0, tailFlick: 0, tailHover: 0, pawLeft: 0, pawRight: 0, typingSide: 0, dragging: false, dragVx: 0,
  };
}

// The cap a keyboard event lights, by its code (letters, Enter, Space, Backspace, comma), or null.
export function mapKeyboardEventToCap(ev) {
  const code = String(ev?.code ?? ''); const key = String(ev?.key ?? '');
  if (/^Key[A-Z]$/.test(code)) return code.slice(3);
  if (code === 'Enter' || code === 'NumpadEnter') return 'Enter';
  if (code === 'Space' || key === ' ') return 'Space';
  if (code === 'Backspace') return 'Backspace';
  if (code === 'Comma') return ',';
  if (/^[a-z]$/i.test(key)) return key.toUpperCase();
  return null;
}
export function capPosition(cap) {
  for (let r = 0; r < KEY_ROWS.length; r += 1) {
    const c = KEY_ROWS[r].indexOf(cap);
    if (c >= 0) return { row: r, col: c };
  }
  return null;
}
// A point of the keyboard's quad for (u, v) in 0..1 (v = 0 the far edge).
export function screenQuadPoint(u, v) {
  const k = RIG.keyboard;
  const inset = k.farInset * (1 - v);
  return { x: k.x + inset + u * (k.w - 2 * inset), y: k.y + v * k.h };
}
export function keyCenter(cap) {
  const p = capPosition(cap);
  return p ? screenQuadPoint((p.col + 0.5) / 10, (p.row + 0.5) / 3) : null;
}

export function triggerKeyTap(state, skin, cap) {
  const c = typeof cap === 'string' && capPosition(cap) ? cap : 'Space';
  state.caps.set(c, 1);
  state.lastKeyAt = state.t; state.lastActivity = state.t;
  const p = capPosition(c);
  state.typingSide = p && p.col >= 5 ? 1 : -1;
  if (state.typingSide < 0) state.pawLeft = 1; else state.pawRight = 1;
  return c;
}
export function triggerMouseClick(state, skin, isRight) {
  state.lastMouseAt = state.t; state.lastActivity = state.t; state.rightMouse = Boolean(isRight);
  state.pawRight = 1;
}

// ----- geometry of the parts (part space -> canvas) -----
function headCenter(skin, state) {
  const b = RIG.builds[skin.shape.build] ?? RIG.builds.standard;
  const squash = state.mode === 'sleep' ? state.sleepiness * 10 : 0;
  return { x: RIG.seat.x + state.yaw * RIG.headShift, y: RIG.seat.y - 142 + b.headLift + state.pitch * 6 + squash };
}
// A head point after the turn: the dome's surface (or the plane's) rotated by yaw and pitch.
export function projectHead(x, y, skin, state) {
  const s = skin.shape.headScale;
  const c = headCenter(skin, state);
  const yaw = state.yaw * RIG.yawPerUnit; const pitch = state.pitch * RIG.pitchPerUnit;
  let z;
  if (skin.headSurface === 'plane') z = RIG.planeDepth;
  else {
    const e = 1 - (x / RIG.dome.rx) ** 2 - (y / RIG.dome.ry) ** 2;
    z = RIG.dome.depth * Math.sqrt(Math.max(0, e));
  }
  const x1 = x * Math.cos(yaw) + z * Math.sin(yaw);
  const y1 = y * Math.cos(pitch) + z * Math.sin(pitch) * 0.6;
  return { x: c.x + x1 * s + state.headTilt * y * 0.05, y: c.y + y1 * s };
}
function bodyFrame(skin, state) {
  const w = skin.shape.bodyWidth * (1 + (state.mode === 'sleep' ? RIG.lieWiden * state.sleepiness : 0));
  return (x, y) => ({ x: RIG.seat.x + x * w + state.bodyTilt * y * -0.08, y: RIG.seat.y + y });
}
// A limb space (x along the limb from its root, y across it) laid from a root to a tip.
function limbFrame(root, tip, length, width = 1) {
  const dx = tip.x - root.x; const dy = tip.y - root.y; const d = Math.hypot(dx, dy) || 1;
  const ux = dx / d; const uy = dy / d; const k = d / length;
  return (x, y) => ({ x: root.x + ux * x * k - uy * y * width, y: root.y + uy * x * k + ux * y * width });
}
function earFrame(skin, state, side) {
  const sp = skin.shape.earSpacing; const size = skin.shape.earSize * 0.24;
  const base = projectHead(side * 27 * sp, -30, skin, state);
  const tilt = side * (0.28 + state.earTwitch * 0.3 * (side > 0 ? 1 : 0));
  return (x, y) => {
    const lx = x * size * skin.shape.earBaseWidth; const ly = y * size * (0.6 + 0.4 * skin.shape.earPointiness);
    return { x: base.x + lx * Math.cos(tilt) - ly * Math.sin(tilt), y: base.y + lx * Math.sin(tilt) + ly * Math.cos(tilt) };
  };
}
function pawPoint(state, side) {
  const rest = side < 0 ? RIG.pawRest.left : RIG.pawRest.right;
  const lift = (side < 0 ? state.pawLeft : state.pawRight) * 7;
  if (side > 0 && state.t - state.lastMouseAt < 340) return { x: RIG.mouse.x + 8, y: RIG.mouse.y - 4 - lift };
  return { x: rest.x, y: rest.y - lift };
}
// Every space's mapping to the canvas for this frame.
export function spaceFrames(skin, state) {
  const sh = skin.shape;
  const body = bodyFrame(skin, state);
  const shoulder = (side) => body(side * 30 * sh.armSpacing, -96 + sh.armRootY);
  const armLen = 122 / sh.armLength;
  const hip = body(44 + sh.hindLegRootX, -8 + sh.hindLegRootY);
  const tailRoot = body(56, -6 + sh.tailRootY);
  const sway = Math.sin(state.tailPhase) * 0.35 + state.tailFlick * 0.6;
  const tailTip = { x: tailRoot.x + Math.cos(-0.5 + sway) * 92 * sh.tailLength, y: tailRoot.y + Math.sin(-0.5 + sway) * 92 * sh.tailLength - 20 };
  return {
    head: (x, y) => projectHead(x, y, skin, state), skull: (x, y) => projectHead(x, y, skin, state), body,
    leftEar: earFrame(skin, state, -1), rightEar: earFrame(skin, state, 1),
    leftArm: limbFrame(shoulder(-1), pawPoint(state, -1), armLen), rightArm: limbFrame(shoulder(1), pawPoint(state, 1), armLen),
    hindLeg: limbFrame(hip, { x: RIG.hindFoot.x + 6 * (1 - sh.hindLegReach), y: RIG.hindFoot.y }, 122 / sh.hindLegReach, sh.hindLegWidth),
    tail: limbFrame(tailRoot, tailTip, 114, sh.tailThickness),
  };
}
export function mapPointToCanvas(space, x, y, skin, state) { return spaceFrames(skin, state)[space]?.(x, y) ?? null; }
// The part-space point under a canvas point (for the editor), by a few steps of inverse search.
export function mapCanvasToSpace(space, cx, cy, skin, state) {
  const f = spaceFrames(skin, state)[space];
  if (!f) return null;
  let x = 0; let y = 0;
  for (let i = 0; i < 24; i += 1) {
    const p = f(x, y); const px = f(x + 1, y); const py = f(x, y + 1);
    const a = px.x - p.x; const b = py.x - p.x; const c = px.y - p.y; const d = py.y - p.y;
    const det = a * d - b * c || 1e-9;
    const ex = cx - p.x; const ey = cy - p.y;
    x += (d * ex - b * ey) / det; y += (-c * ex + a * ey) / det;
  }
  return { x, y };
}

// Outlines of the parts in their own spaces.
function partOutline(part, skin) {
  const sh = skin.shape; const b = RIG.builds[sh.build] ?? RIG.builds.standard;
  const ellipse = (cx, cy, rx, ry, n = 28) => Array.from({ length: n }, (_, i) => [cx + rx * Math.cos((i / n) * Math.PI * 2), cy + ry * Math.sin((i / n) * Math.PI * 2)]);
  switch (part) {
    case 'head': {
      const cheek = sh.cheekFullness * b.cheek;
      return ellipse(0, 0, RIG.dome.rx * cheek * 1.06, RIG.dome.ry * 1.02, 36);
    }
    case 'body': {
      const w = 40 * b.waist; const hip = 52 * b.hip; const neck = 24 * sh.neckWidth * b.neck;
      return [[-neck, -132], [neck, -132], [w, -90], [hip, -20], [hip * 0.9, 12], [0, 24], [-hip * 0.9, 12], [-hip, -20], [-w, -90]];
    }
    case 'ear': return [[-55, 20], [0, -120], [55, 20]];
    case 'earInner': return [[-32, 10], [0, -84], [32, 10]];
    case 'limb': return [[0, -13], [110, -11], [122, 0], [110, 11], [0, 13]];
    case 'tail': return [[0, -b.tailWidth / 11 * 10], [100, -8], [114, 0], [100, 8], [0, b.tailWidth / 11 * 10]];
    default: return [];
  }
}
function fillPath(ctx, pts, frame, style) {
  if (!pts.length) return;
  ctx.beginPath();
  pts.forEach(([x, y], i) => { const p = frame(x, y); if (i) ctx.lineTo(p.x, p.y); else ctx.moveTo(p.x, p.y); });
  ctx.closePath();
  ctx.fillStyle = style; ctx.fill();
}
const css = (hex, alpha = 1) => rgbaToCss(parseHexColor(hex) ?? { r: 22, g: 22, b: 24, a: 1 }, alpha);
const shade = (hex, k) => { const c = parseHexColor(hex) ?? { r: 22, g: 22, b: 24, a: 1 }; return rgbaToCss({ r: c.r * k, g: c.g * k, b: c.b * k, a: c.a }); };

// The skin's painted layers of one space, clipped to its part.
function drawLayers(ctx, skin, frames, space, clip) {
  const frame = frames[space];
  const regions = skin.regions.filter((r) => r.space === space || (space === 'head' && r.space === 'skull'));
  const marks = skin.marks.filter((m) => m.space === space || (space === 'head' && m.space === 'skull'));
  const texture = skin.images?.textures?.[space];
  if (!regions.length && !marks.length && !texture) return;
  ctx.save();
  if (clip) {
    ctx.beginPath();
    clip.forEach(([x, y], i) => { const p = frame(x, y); if (i) ctx.lineTo(p.x, p.y); else ctx.moveTo(p.x, p.y); });
    ctx.closePath(); ctx.clip();
  }
  if (texture && PART_TEXTURES[space]) {
    const [, x0, y0, x1, y1] = PART_TEXTURES[space];
    const a = frame(x0, y0); const b = frame(x1, y1);
    ctx.drawImage(texture, Math.min(a.x, b.x), Math.min(a.y, b.y), Math.abs(b.x - a.x), Math.abs(b.y - a.y));
  }
  for (const r of regions) fillPath(ctx, r.points, frame, rgbaToCss(r.fill));
  for (const m of marks) {
    ctx.beginPath();
    m.points.forEach(([x, y], i) => { const p = frame(x, y); if (i) ctx.lineTo(p.x, p.y); else ctx.moveTo(p.x, p.y); });
    if (m.kind === 'polygon') { ctx.closePath(); ctx.fillStyle = rgbaToCss(m.color); ctx.fill(); continue; }
    ctx.lineCap = 'round'; ctx.lineJoin = 'round';
    ctx.strokeStyle = rgbaToCss(m.color, m.brush === 'round' ? 1 : 1 - m.softness * 0.5);
    ctx.lineWidth = m.width;
    if (m.brush !== 'round') { ctx.shadowColor = rgbaToCss(m.color); ctx.shadowBlur = m.width * m.softness * 2; }
    ctx.stroke();
    ctx.shadowBlur = 0;
  }
  ctx.restore();
}

function drawKeyboard(ctx, state, theme) {
  const kb = KB_COLORS[theme] ?? KB_COLORS.classicMilk;
  const q = [screenQuadPoint(0, 0), screenQuadPoint(1, 0), screenQuadPoint(1, 1), screenQuadPoint(0, 1)];
  ctx.beginPath(); q.forEach((p, i) => (i ? ctx.lineTo(p.x, p.y) : ctx.moveTo(p.x, p.y))); ctx.closePath();
  ctx.fillStyle = kb.deck; ctx.fill(); ctx.strokeStyle = kb.edge; ctx.lineWidth = 1.5; ctx.stroke();
  for (let r = 0; r < 3; r += 1) {
    for (let c = 0; c < 10; c += 1) {
      const cap = KEY_ROWS[r][c];
      const a = screenQuadPoint((c + 0.1) / 10, (r + 0.14) / 3); const b = screenQuadPoint((c + 0.9) / 10, (r + 0.86) / 3);
      const lit = state.caps.get(cap) ?? 0;
      ctx.fillStyle = kb.key; ctx.fillRect(a.x, a.y, b.x - a.x, b.y - a.y);
      if (lit > 0) { ctx.fillStyle = rgbaToCss(parseHexColor(kb.lit), lit * 0.85); ctx.fillRect(a.x, a.y, b.x - a.x, b.y - a.y); }
      ctx.strokeStyle = kb.edge; ctx.lineWidth = 0.8; ctx.strokeRect(a.x, a.y, b.x - a.x, b.y - a.y);
    }
  }
  ctx.fillStyle = kb.deck; ctx.strokeStyle = kb.edge;
  ctx.beginPath(); ctx.ellipse(RIG.mouse.x, RIG.mouse.y, 15, 21, 0, 0, Math.PI * 2); ctx.fill(); ctx.stroke();
  if (state.t - state.lastMouseAt < 160) { ctx.fillStyle = rgbaToCss(parseHexColor(kb.lit), 0.6); ctx.beginPath(); ctx.ellipse(RIG.mouse.x, RIG.mouse.y - 9, 10, 8, 0, 0, Math.PI * 2); ctx.fill(); }
}

function drawFace(ctx, skin, state, eyeTheme, eyeScale) {
  const p = skin.palette; const head = (x, y) => projectHead(x, y, skin, state);
  const theme = EYE_THEMES[eyeTheme] ?? EYE_THEMES.neonChartreuse;
  const themeColor = { r: theme[0], g: theme[1], b: theme[2], a: 1 };
  const opts = skin.partTextureOptions ?? {};
  const closed = state.mode === 'sleep' ? Math.min(1, state.sleepiness) : state.blink;
  for (const side of [-1, 1]) {
    const c = head(side * 17 + state.gazeX * 3, -2 + state.gazeY * 2);
    const rx = 8.5 * eyeScale * skin.shape.headScale; const ry = Math.max(0.6, 9 * eyeScale * (1 - closed) * skin.shape.headScale);
    const iris = parseHexColor(side < 0 ? p.irisLeft : p.irisRight) ?? themeColor;
    const tex = skin.images?.textures?.[side < 0 ? 'leftIris' : 'rightIris'];
    ctx.save(); ctx.beginPath(); ctx.ellipse(c.x, c.y, rx, ry, 0, 0, Math.PI * 2);
    if (closed > 0.85) { ctx.strokeStyle = rgbaToCss(p.creaseColor); ctx.lineWidth = 1.6; ctx.stroke(); ctx.restore(); continue; }
    ctx.fillStyle = rgbaToCss(iris); ctx.fill(); ctx.clip();
    if (tex) ctx.drawImage(tex, c.x - rx, c.y - ry, rx * 2, ry * 2);
    if (!opts.hideDefaultPupil) {
      ctx.fillStyle = css(side < 0 ? p.pupilLeft : p.pupilRight);
      ctx.beginPath(); ctx.ellipse(c.x + state.gazeX * 1.5, c.y, rx * 0.34, ry * 0.86, 0, 0, Math.PI * 2); ctx.fill();
      ctx.fillStyle = 'rgba(255, 255, 255, 0.85)'; ctx.beginPath(); ctx.arc(c.x - rx * 0.3, c.y - ry * 0.35, 1.6, 0, Math.PI * 2); ctx.fill();
    }
    ctx.restore();
  }
  const nose = head(0, 14);
  if (!opts.hideDefaultNose && p.nose) { ctx.fillStyle = css(p.nose); ctx.beginPath(); ctx.moveTo(nose.x - 4, nose.y - 2); ctx.lineTo(nose.x + 4, nose.y - 2); ctx.lineTo(nose.x, nose.y + 3); ctx.closePath(); ctx.fill(); }
  if (!opts.hideDefaultMouth) {
    ctx.strokeStyle = p.mouth ? css(p.mouth) : rgbaToCss(p.creaseColor); ctx.lineWidth = 1.3; ctx.beginPath();
    const m = head(0, 18); const l = head(-6, 22); const r = head(6, 22);
    const happy = state.mood === 'happy';
    ctx.moveTo(l.x, l.y); ctx.quadraticCurveTo(m.x - 2, m.y + (happy ? 6 : 3), m.x, m.y); ctx.quadraticCurveTo(m.x + 2, m.y + (happy ? 6 : 3), r.x, r.y); ctx.stroke();
  }
  ctx.strokeStyle = rgbaToCss(p.whiskersColor); ctx.lineWidth = 0.9;
  for (const side of [-1, 1]) {
    for (const k of [0, 1, 2]) {
      const a = head(side * 22, 14 + k * 3); const b = head(side * 44, 10 + k * 6);
      ctx.beginPath(); ctx.moveTo(a.x, a.y); ctx.lineTo(b.x + side * 14, b.y); ctx.stroke();
    }
  }
}

function drawDecorations(ctx, skin, frames) {
  const images = skin.images?.decorations ?? [];
  skin.decorations.forEach((d, i) => {
    const img = images[i];
    if (!img) return;
    const at = d.anchor === 'headTop' ? frames.head(0, -44) : d.anchor === 'face' ? frames.head(0, 6) : d.anchor === 'neck' ? frames.body(0, -128)
      : frames.tail(114, 0);
    const w = d.width * d.scale * 0.25; const h = d.height * d.scale * 0.25;
    ctx.save(); ctx.translate(at.x + d.offsetX, at.y + d.offsetY); ctx.rotate((d.rotation * Math.PI) / 180);
    ctx.drawImage(img, -w / 2, -h / 2, w, h); ctx.restore();
  });
}

// The whole scene. options: {kbTheme, eyeTheme, whiteOutline, eyeScale}.
export function drawScene(ctx, skin, state, options = {}) {
  const p = skin.palette; const frames = spaceFrames(skin, state);
  ctx.clearRect(0, 0, RIG.width, RIG.height);
  ctx.save();
  if (options.whiteOutline) { ctx.shadowColor = 'rgba(255, 255, 255, 0.9)'; ctx.shadowBlur = 3; }
  const grad = (space, fallback, frame, y0, y1) => {
    const g = skin.partGradients[space];
    if (!g) return fallback;
    const a = frame(0, y0); const b = frame(0, y1);
    const lg = ctx.createLinearGradient(a.x, a.y, b.x, b.y);
    lg.addColorStop(0, css(g.from)); lg.addColorStop(g.stop, css(g.from)); lg.addColorStop(1, css(g.to));
    return lg;
  };
  const tailOutline = partOutline('tail', skin);
  fillPath(ctx, tailOutline, frames.tail, grad('tail', css(p.tail), frames.tail, 0, 0));
  if (p.tailTip) fillPath(ctx, tailOutline.map(([x, y]) => [Math.max(x, 84), y]), frames.tail, css(p.tailTip));
  drawLayers(ctx, skin, frames, 'tail', tailOutline);
  const limb = partOutline('limb', skin);
  fillPath(ctx, limb, frames.hindLeg, css(p.hindLeg));
  drawLayers(ctx, skin, frames, 'hindLeg', limb);
  const bodyOutline = partOutline('body', skin);
  fillPath(ctx, bodyOutline, frames.body, grad('body', css(p.body), frames.body, -132, 24));
  if (p.belly) fillPath(ctx, [[-22, -110], [22, -110], [28, -30], [0, 10], [-28, -30]], frames.body, css(p.belly));
  if (skin.idleLegs === 'legs') for (const side of [-1, 1]) fillPath(ctx, [[side * 10, -40], [side * 30, -40], [side * 30, 8], [side * 10, 8]], frames.body, css(p.legs));
  drawLayers(ctx, skin, frames, 'body', bodyOutline);
  for (const space of ['leftEar', 'rightEar']) {
    fillPath(ctx, partOutline('ear', skin), frames[space], css(p.earOuter));
    if (p.earInner) fillPath(ctx, partOutline('earInner', skin), frames[space], css(p.earInner));
    drawLayers(ctx, skin, frames, space, partOutline('ear', skin));
  }
  const headOutline = partOutline('head', skin);
  fillPath(ctx, headOutline, frames.head, grad('head', css(p.headBody), frames.head, -40, 40));
  drawLayers(ctx, skin, frames, 'head', headOutline);
  ctx.restore();
  drawFace(ctx, skin, state, options.eyeTheme, options.eyeScale ?? 1);
  drawKeyboard(ctx, state, options.kbTheme);
  for (const space of ['leftArm', 'rightArm']) {
    fillPath(ctx, limb, frames[space], grad(space, css(p.legs), frames[space], 0, 0));
    drawLayers(ctx, skin, frames, space, limb);
    const paw = frames[space](118, 0);
    ctx.fillStyle = css(p.paws); ctx.beginPath(); ctx.ellipse(paw.x, paw.y, 9, 6.5, 0, 0, Math.PI * 2); ctx.fill();
    if (p.pawPads) { ctx.fillStyle = css(p.pawPads); ctx.beginPath(); ctx.arc(paw.x, paw.y + 1, 2.2, 0, Math.PI * 2); ctx.fill(); }
  }
  drawDecorations(ctx, skin, frames);
  if (p.outline) {
    ctx.strokeStyle = css(p.outline); ctx.lineWidth = 1.2;
    ctx.beginPath(); headOutline.forEach(([x, y], i) => { const q = frames.head(x, y); if (i) ctx.lineTo(q.x, q.y); else ctx.moveTo(q.x, q.y); }); ctx.closePath(); ctx.stroke();
  }
}

// "head", "body" or null for a point of the scene.
export function hitTestCat(point, skin, state) {
  const x = Number(point?.x); const y = Number(point?.y);
  if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
  const c = headCenter(skin, state); const s = skin.shape.headScale;
  if (((x - c.x) / (RIG.dome.rx * 1.1 * s * skin.shape.cheekFullness)) ** 2 + ((y - c.y) / (RIG.dome.ry * 1.1 * s)) ** 2 <= 1) return 'head';
  const f = spaceFrames(skin, state).body;
  const poly = partOutline('body', skin).map(([px, py]) => { const q = f(px, py); return [q.x, q.y]; });
  let inside = false;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i, i += 1) {
    const [xi, yi] = poly[i]; const [xj, yj] = poly[j];
    if ((yi > y) !== (yj > y) && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside ? 'body' : null;
}
export function updateTailHover(state, skin, point) {
  const f = spaceFrames(skin, state).tail;
  const near = [0, 30, 60, 90, 114].some((u) => { const q = f(u, 0); return Math.hypot(q.x - point.x, q.y - point.y) < 14; });
  if (near && state.tailHover < 0.5) state.tailFlick = 1;
  state.tailHover = near ? 1 : 0;
  return near;
}

// Tail sway, paw lift and cap fade for a step of dt seconds.
export function stepPhysicsExtras(state, skin, mode, dt) {
  state.tailPhase += dt * (mode === 'sleep' ? 0.6 : mode === 'typing' ? 2.4 : 1.4);
  state.tailFlick = Math.max(0, state.tailFlick - dt * 1.6);
  state.pawLeft = Math.max(0, state.pawLeft - dt * 9);
  state.pawRight = Math.max(0, state.pawRight - dt * 9);
  for (const [cap, v] of state.caps) {
    if (state.held.has(cap)) continue;
    const next = v - dt * 3.8;
    if (next <= 0) state.caps.delete(cap); else state.caps.set(cap, next);
  }
}

// Images for the stickers and part textures, decoded; a picture that does not decode is left out.
async function decode(b64) {
  if (typeof Image === 'undefined') return null;
  const img = new Image();
  img.src = `data:image/png;base64,${b64}`;
  try { await img.decode(); return img; } catch { return null; }
}
export async function preloadDecorations(list) { return Promise.all((list ?? []).map((d) => decode(d.png))); }
export async function preloadPartTextures(textures) {
  const out = {};
  await Promise.all(Object.entries(textures ?? {}).map(async ([k, b64]) => { const img = await decode(b64); if (img) out[k] = img; }));
  return out;
}
// A still of a skin document (as the editor holds it, damaged items and all) in its resting pose,
// as base64 PNG without the data-URL prefix: what the export keeps as its `preview`. Its stickers
// and part textures are decoded first, so the still shows them. options: drawScene's (the
// desktop's white outline and eye scale 1.12 unless told otherwise) and `scale`, the pixels per
// rig unit (1..3, default 1).
export async function renderPreviewBase64(raw, options = {}, doc = globalThis.document) {
  const skin = resolveSkin(raw);
  const [decorations, textures] = await Promise.all([preloadDecorations(skin.decorations), preloadPartTextures(skin.partTextures)]);
  skin.images = { decorations, textures };
  const scale = Number.isFinite(options.scale) ? Math.min(3, Math.max(1, options.scale)) : 1;
  const c = doc.createElement('canvas');
  c.width = Math.round(RIG.width * scale); c.height = Math.round(RIG.height * scale);
  const ctx = c.getContext('2d');
  ctx.scale(scale, scale);
  drawScene(ctx, skin, createDefaultState(), { whiteOutline: true, eyeScale: 1.12, ...options });
  return c.toDataURL('image/png').replace(/^data:image\/png;base64,/, '');
}

export const ZunoRenderer = Object.freeze({
  RIG, KEY_ROWS, createDefaultState, triggerKeyTap, triggerMouseClick, mapKeyboardEventToCap, hitTestCat, updateTailHover, screenQuadPoint,
  keyCenter, stepPhysicsExtras, drawScene, preloadDecorations, preloadPartTextures, mapPointToCanvas, mapCanvasToSpace, renderPreviewBase64,
  projectHead,
});
