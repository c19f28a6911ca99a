// Imported plaza sprite characters for the 2D engine: a character made of layer images (body, eyes,
// face states, paws) that the engine animates instead of drawing the procedural cat. The layers come
// from share codes that anyone can write, so everything is read defensively: only the named layers,
// only data: and https: images, every number clamped. Single-threaded, like the engine.

// The only layers a character may have, in drawing order of the body.
export const BODY_LAYERS = ['tail', 'base', 'eyes'];
export const FACE_LAYERS = ['privacy', 'sleep', 'happy', 'blink'];
export const PAW_LAYERS = ['leftPaw', 'leftPawMouse', 'leftPawDown', 'rightPaw', 'rightPawDown'];
export const LAYER_NAMES = [...BODY_LAYERS, ...FACE_LAYERS, 'overlay', ...PAW_LAYERS];

// One layer image at most this many characters of data URL (a few MiB of PNG).
export const MAX_LAYER_URL_CHARS = 8 << 20;
const TAIL_SWING_DEG = 9;
const TAP_MS = 650;

const num = (v, lo, hi, dflt) => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : dflt;
};
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// The image address of a layer, or null: an inline image, or an image over https. Anything else
// (javascript:, blob:, file:, plain http, relative paths) never reaches an Image.
export function layerSource(layer) {
  if (!layer || typeof layer !== 'object') return null;
  const data = layer.dataUrl;
  if (typeof data === 'string' && data.length <= MAX_LAYER_URL_CHARS && /^data:image\/[a-z0-9.+-]+[;,]/i.test(data)) {
    return { kind: 'data', src: data };
  }
  const url = layer.url;
  if (typeof url === 'string' && url.length <= 4096) {
    try {
      const u = new URL(url);
      if (u.protocol === 'https:') return { kind: 'remote', src: u.href };
    } catch { /* not a URL */ }
  }
  return null;
}

// The desk a character brings along: a keyboard and a mouse finish the engine draws, and a small
// picture on the mouse. Unknown finishes and pictures that are not inline images are left out.
export const PERIPHERAL_KEYBOARDS = Object.freeze(['foundation_rgb']);
export const PERIPHERAL_MICE = Object.freeze(['milktea_rgb']);
const BADGE_URL_MAX = 512 * 1024;
export function normalizePeripheralTheme(theme) {
  if (!theme || typeof theme !== 'object') return null;
  const keyboard = PERIPHERAL_KEYBOARDS.includes(theme.keyboard) ? theme.keyboard : null;
  const mouse = PERIPHERAL_MICE.includes(theme.mouse) ? theme.mouse : null;
  const badge = theme.mouseBadgeDataUrl;
  const mouseBadgeDataUrl = typeof badge === 'string' && badge.length <= BADGE_URL_MAX && /^data:image\/(png|jpeg|webp);base64,/i.test(badge) ? badge : null;
  return keyboard || mouse || mouseBadgeDataUrl ? { keyboard, mouse, mouseBadgeDataUrl } : null;
}

// The character as the engine draws it, or null when it has no usable layer.
export function normalizePlazaSprite(desc) {
  if (!desc || typeof desc !== 'object' || !desc.layers || typeof desc.layers !== 'object' || Array.isArray(desc.layers)) return null;
  const layers = {};
  for (const name of LAYER_NAMES) {
    if (!Object.hasOwn(desc.layers, name)) continue;
    const l = desc.layers[name];
    const source = layerSource(l);
    if (!source) continue;
    layers[name] = {
      ...source,
      assetId: typeof l.assetId === 'string' ? l.assetId.slice(0, 200) : '',
      x: num(l.x, -4, 4, 0), y: num(l.y, -4, 4, 0), scale: num(l.scale, 0.05, 4, 1),
      pivotX: num(l.pivotX, -2, 3, 0.5), pivotY: num(l.pivotY, -2, 3, 0.5),
      restDeg: num(l.restDeg, -180, 180, 0), tapDeg: num(l.tapDeg, -180, 180, 0),
    };
  }
  if (!Object.keys(layers).length) return null;
  const m = desc.mouse && typeof desc.mouse === 'object' ? desc.mouse : {};
  return {
    layers,
    breathAmp: num(desc.breathAmp, 0, 0.2, 0.025),
    showKeyboard: desc.showZunoKeyboard !== false,
    mouse: { reachX: num(m.reachX, -0.35, 0.35, 0), reachY: num(m.reachY, -0.25, 0.25, 0), tiltDeg: num(m.tiltDeg, -45, 45, 16) },
    peripheralTheme: normalizePeripheralTheme(desc.peripheralTheme),
    // The anime chibi variant (with a "base" layer) is drawn as a character of its own (pelunarChibi.js).
    animeChibi: desc.animeChibi?.enabled === true && Boolean(layers.base),
  };
}

// Two descriptions with the same signature show the same images: the sorted layer names with
// their asset id and the data length (inline images) or the address (remote ones).
export function spriteSignature(sprite) {
  if (!sprite) return '';
  return Object.keys(sprite.layers).sort()
    .map((name) => { const l = sprite.layers[name]; return `${name}|${l.assetId}|${l.kind === 'data' ? l.src.length : l.src}`; })
    .join('\n');
}

// Which of the two key paws' layers shows: pressing a key, on the mouse (left only), or at rest.
export function pawLayerFor(side, paw, available) {
  const has = (n) => available.has(n);
  if (side === 'left') {
    if (paw.onMouse && !paw.keyId && has('leftPawMouse')) return 'leftPawMouse';
    if ((paw.keyId || paw.poke > 0.35) && has('leftPawDown')) return 'leftPawDown';
    return has('leftPaw') ? 'leftPaw' : null;
  }
  if ((paw.keyId || paw.poke > 0.35) && has('rightPawDown')) return 'rightPawDown';
  return has('rightPaw') ? 'rightPaw' : null;
}

// The one face state drawn over the eyes, by priority.
export function faceStateFor({ privacy, sleep, pet, blink }) {
  if (privacy) return 'privacy';
  if (sleep > 0.45) return 'sleep';
  if (pet > 0.25) return 'happy';
  if (blink > 0.45) return 'blink';
  return null;
}

export class PlazaSprite2D {
  constructor(engine) {
    this.engine = engine;
    this.sprite = null;
    this.signature = '';
    this.images = new Map(); // layer name -> loaded image
    this.generation = 0;
    this.tapAt = -1e9;
    this.lastCharacter = null;
  }
  get active() { return this.sprite != null; }
  // The desk finish of the shown character ({keyboard, mouse, mouseBadgeDataUrl}), or null.
  get peripherals() { return this.sprite?.peripheralTheme ?? null; }
  // A new description keeps the loaded images when its signature is the same; otherwise every
  // image goes and the new layers load. Late loads of a replaced description are dropped.
  setCharacter(desc) {
    this.lastCharacter = desc ?? null;
    const next = normalizePlazaSprite(desc);
    const sig = spriteSignature(next);
    this.sprite = next;
    if (sig === this.signature) return;
    this.signature = sig;
    this.images.clear();
    const gen = ++this.generation;
    if (!next) return;
    for (const [name, layer] of Object.entries(next.layers)) {
      if (typeof Image !== 'function') break;
      const img = new Image();
      if (layer.kind === 'remote') img.crossOrigin = 'anonymous';
      img.decoding = 'async';
      img.onload = () => {
        if (gen !== this.generation || !(img.naturalWidth > 0 && img.naturalHeight > 0)) return;
        this.images.set(name, img);
        this.engine.wake('action');
      };
      img.onerror = () => {}; // the character draws without the missing layer
      img.src = layer.src;
    }
  }
  // Drops the images; the next restore loads them again from the last description.
  release() { this.images.clear(); this.signature = ''; this.generation += 1; }
  restore() { if (this.lastCharacter && !this.signature) this.setCharacter(this.lastCharacter); }
  noteTap(t) { this.tapAt = t; }
  loadedLayers() { return [...this.images.keys()]; }

  // The box the layers are placed in: a square of the cat's height standing on the cat's base.
  box(st, size) { return { cx: st.cx, cy: st.top + size / 2, size }; }

  drawLayer(ctx, name, box, { dx = 0, dy = 0, extraDeg = 0 } = {}) {
    const img = this.images.get(name); const l = this.sprite.layers[name];
    if (!img || !l) return;
    const k = box.size / Math.max(img.naturalWidth, img.naturalHeight) * l.scale;
    const w = img.naturalWidth * k; const h = img.naturalHeight * k;
    const x = box.cx + l.x * box.size / 2 - w / 2 + dx; const y = box.cy + l.y * box.size / 2 - h / 2 + dy;
    const tap = clamp(1 - (performance.now() - this.tapAt) / TAP_MS, 0, 1);
    const deg = l.restDeg + l.tapDeg * Math.sin(Math.PI * tap) + extraDeg;
    if (Math.abs(deg) < 1e-3) { ctx.drawImage(img, x, y, w, h); return; }
    const px = x + l.pivotX * w; const py = y + l.pivotY * h;
    ctx.save(); ctx.translate(px, py); ctx.rotate(deg * Math.PI / 180); ctx.translate(-px, -py);
    ctx.drawImage(img, x, y, w, h);
    ctx.restore();
  }

  // One frame: body, accessories, desk, foreground paws, then effects and bubbles.
  render(ctx, st, t, size) {
    const e = this.engine; const s = e.state; const sp = this.sprite;
    const lift = s.dragging ? -10 : 0;
    const box = this.box(st, size);
    box.cy += lift + s.bob * 3;
    const catTransform = () => {
      if (e.peek > 0.01) { const { dx, rot, pivot } = e.peekTransform(); ctx.translate(dx, 0); ctx.translate(pivot.x, pivot.y); ctx.rotate(rot); ctx.translate(-pivot.x, -pivot.y); }
      if (s.dragging || Math.abs(s.swing) > 0.01) { ctx.translate(st.cx, st.top); ctx.rotate(s.swing); ctx.translate(-st.cx, -st.top); }
    };
    // Body: breathing and the key squash stretch it from its feet.
    ctx.save();
    catTransform();
    const breath = sp.breathAmp * Math.sin(t / 1000 * Math.PI * 2 / (s.sleep > 0.5 ? 4.2 : 3.2));
    const squash = clamp(s.squash * 0.03, -0.08, 0.08);
    const feet = box.cy + size / 2;
    ctx.save();
    ctx.translate(box.cx, feet); ctx.scale(1 + squash * 0.5, 1 + breath - squash); ctx.translate(-box.cx, -feet);
    const tailSwing = TAIL_SWING_DEG * Math.sin(t / 1000 * (t < s.crossUntil ? 9 : 1.6)) * (1 - s.sleep * 0.7);
    this.drawLayer(ctx, 'tail', box, { extraDeg: tailSwing });
    this.drawLayer(ctx, 'base', box);
    const face = faceStateFor({ privacy: e.privacy, sleep: s.sleep, pet: Math.max(s.pet, s.chin), blink: s.blink });
    const faceShown = face && this.images.has(face);
    if (!faceShown) this.drawLayer(ctx, 'eyes', box, { dx: s.gaze.x * size * 0.035, dy: s.gaze.y * size * 0.025 });
    if (faceShown) this.drawLayer(ctx, face, box);
    this.drawLayer(ctx, 'overlay', box);
    ctx.restore();
    ctx.restore();
    // Desk: the engine's own keyboard and mouse unless the character brings its own.
    const deskAlpha = 1 - clamp(e.peek, 0, 1);
    if (deskAlpha > 0.01 && !e.fishingHook) {
      ctx.save(); ctx.globalAlpha = deskAlpha; ctx.translate(0, e.peek * 18);
      if (e.gamepad) e.drawGamepad(st);
      else if (sp.showKeyboard) {
        if (e.tablet) e.drawTablet(st); else if (e.trackpad) e.drawTrackpad(st); else if (e.mouseVisible) e.drawMouse(st, t);
        e.drawKeyboard(st);
      }
      if (!e.gamepad && e.privacyCover > 0.08) e.drawPrivacyCover(st, t);
      ctx.restore();
    }
    // Foreground paws, over the keyboard, following the engine's paws.
    if (!e.fishingHook) {
      ctx.save();
      catTransform();
      const available = new Set(this.images.keys());
      for (const side of ['left', 'right']) {
        const p = s.paws[side];
        const name = pawLayerFor(side, p, available);
        if (!name) continue;
        if (name === 'leftPawMouse') {
          this.drawLayer(ctx, name, box, { dx: sp.mouse.reachX * size + s.mouseOff.x, dy: sp.mouse.reachY * size + s.mouseOff.y + p.poke * 2,
            extraDeg: sp.mouse.tiltDeg });
        } else {
          const rest = e.restPaw(side);
          const dx = clamp(p.x - rest.x, -size * 0.6, size * 0.6); const dy = clamp(p.y - rest.y + p.poke * 3, -size * 0.4, size * 0.4);
          this.drawLayer(ctx, name, box, { dx, dy: dy - lift - s.bob * 3 });
        }
      }
      ctx.restore();
    }
    if (e.peek > 0.22) e.drawPeekPaws(st);
    if (e.treatScene?.active) e.treatScene.draw(ctx);
    if (e.thinking && !e.privacy) e.drawThinking(t);
    e.drawParticles();
    if (!e.privacy && !e.gamepad && !e.fishingHook && e.peek < 0.4) { e.drawBubbles(st, t); e.drawBadges(st, t); }
  }
}
