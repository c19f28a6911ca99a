// PimbrelEngine3D: the cat as a lit 3D model seated behind a 3D keyboard. The cat's state, input,
// idle schedule and reactions are EngineCore's, as in the 2D engine; this engine composes the 3D
// pose from that state through its springs, paces its own loop and draws with WebGL 2.
import * as THREE from 'three';
import { EngineCore } from '../cat/engineCore.js';
import { getLayout } from '../cat/layouts.js';
import { now, lendMethods } from '../cat/engineShared.js';
import { overlayDrawing } from '../cat/overlays.js';
import { CatBody3D, KEY_LIGHT, FILL_LIGHT } from './body3d.js';
import { Desk3D } from './desk3d.js';
import { Spring, Spring3, CAMERA, cameraPlacement, orbitPosition, pacing3D, pixelRatio3D, approach, clamp, smoothstep } from './follow.js';
import { rightAccentFor } from './palette.js';
import { Knitter } from './knitting.js';
import { meshoptReady } from './models.js';
import { HeadWear3D } from './headWear3d.js';
import { NeckWear3D } from './neckWear3d.js';
import { BOARD_POSITION } from './deskLayout.js';
import { RAROV_DISPOSE_AFTER_MS } from './rarovRig.js';
import { HandoverDirector, filmEligible, filmFps, filmScale, prepareFilm } from './handoverFilm.js';
import { AtlasCache, webLoader, HANDOVER_YOWL } from './handoverAtlas.js';
import { workerDecoder } from './atlasDecoder.js';
import { FILM } from './handoverStory.js';

// Context attempts, in order, until one works.
export const WEBGL_ATTEMPTS = Object.freeze([
  { name: 'webgl2 aa', attrs: { antialias: true, alpha: true, depth: true, stencil: false, premultipliedAlpha: true, powerPreference: 'low-power' } },
  { name: 'webgl2', attrs: { antialias: false, alpha: true, depth: true, stencil: false, premultipliedAlpha: true, powerPreference: 'low-power' } },
  { name: 'webgl2 alpha', attrs: { alpha: true } },
]);

export function createWebGLContext(canvas, attempts = WEBGL_ATTEMPTS) {
  const reasons = [];
  for (const attempt of attempts) {
    try {
      const gl = canvas.getContext('webgl2', attempt.attrs);
      if (gl && !gl.isContextLost()) return { gl, attempt };
      reasons.push(`${attempt.name}: ${gl ? 'context lost' : 'no context'}`);
    } catch (e) {
      reasons.push(`${attempt.name}: ${e?.message ?? e}`);
    }
  }
  throw new Error(`WebGL unavailable (${reasons.slice(0, 6).join('; ')})`);
}

// A context of the other kind (with or without antialiasing) is made this long after GPU saving
// started or ended, so a game flickering in front does not make one each time.
export const CONTEXT_SWAP_DELAY_MS = 1000;

const DEEP_SLEEP_MS = 30000;
const BREATH_FADE_MS = 2000;
// The tiers in which a frame that would repeat the picture is not drawn.
const QUIET_TIERS = new Set(['idle', 'idle-game', 'asleep', 'asleep-250', 'asleep-500']);
// Snapshots for skills: the size is clamped as the skill request clamps it.
export function snapshotSize(width, height) {
  const w = Number.isFinite(Number(width)) && Number(width) > 0 ? Number(width) : 960;
  const h = Number.isFinite(Number(height)) && Number(height) > 0 ? Number(height) : 640;
  return { width: Math.round(clamp(w, 320, 1440)), height: Math.round(clamp(h, 240, 1080)) };
}

// The tail's point follower (Hz, damping), as the paws'; the tip rests this far over its target's
// surface (cat-local units: about the tail's radius).
const TAIL_AIM_SPRING = [9, 0.8];
const TAIL_TIP_LIFT = 0.07;
const SPRINGS = {
  shift: [0, 1.85, 0.72], hunch: [0, 1.75, 0.78], squash: [0, 2.3, 0.54], yaw: [0, 2.8, 0.72], pitch: [-0.04, 2.6, 0.7], roll: [0, 2.4, 0.62],
  gazeX: [0, 9.2, 0.94], gazeY: [0, 9.2, 0.94], ears: [0, 5.2, 0.36], tail: [0, 7.6, 0.42], azimuth: [0, 4.2, 0.86], elevation: [24.5, 4.2, 0.86],
  pawLX: [0, 9, 0.8], pawLY: [0, 9, 0.8], pawLZ: [0, 9, 0.8], pawRX: [0, 9, 0.8], pawRY: [0, 9, 0.8], pawRZ: [0, 9, 0.8],
};

// A short signature of an imported character's specification: kind, id, size and both ends.
function characterSignature(entry) {
  let text;
  try { text = JSON.stringify(entry.spec ?? null); } catch { return null; }
  if (!text || text === 'null') return null;
  return [entry.kind, entry.id, text.length, text.slice(0, 64), text.slice(-64)].join('|');
}

// The head's pose while treats are held out: d is the pouch's tip from the mouth (stage units, y up).
export function treatHeadPose(treat) {
  const m = treat.mouth();
  const cx = Math.tanh(1.35 * (treat.tip.x - m.x) / 100); const cy = Math.tanh(1.45 * (m.y - treat.tip.y) / 100);
  const lick = treat.lickPhase ?? 0;
  if (treat.phase === 'licking') {
    return { yaw: clamp(0.16 * cx, -0.22, 0.22), pitch: 0.06 + 0.068 * Math.sin(lick), roll: 0.09 * Math.sin(lick / 2), gx: clamp(0.6 * cx, -0.6, 0.6), gy: -0.35 };
  }
  if (treat.phase === 'afterglow') return { yaw: 0.11 * Math.sin(lick / 2), pitch: -0.05, roll: 0.12 * Math.sin(0.45 * lick), gx: 0, gy: 0 };
  return { yaw: clamp(0.34 * cx, -0.38, 0.38), pitch: clamp(-0.04 - 0.22 * cy, -0.28, 0.2), roll: clamp(0.16 * cx, -0.2, 0.2),
    gx: clamp(1.02 * cx, -1, 1), gy: clamp(0.95 * cy, -1, 1) };
}

export class PimbrelEngine3D extends EngineCore {
  constructor(canvas, options = {}) {
    super(canvas, { ...options, webgl: true });
    const { gl, attempt } = createWebGLContext(canvas);
    this.gl = gl;
    this.api = 'webgl2';
    this.antialias = attempt.attrs.antialias === true;
    // Whether this machine gives antialiased contexts at all: only then is one dropped under GPU
    // saving and made again after it.
    this.antialiasAvailable = this.antialias;
    this.freshContext = null; this.contextSwapTimer = 0; this.contextSwaps = 0;
    this.stageHost = options.stageHost ?? null;
    // The page's sound engine (getExternalSfxVolume, playVoice), for the characters' voices.
    this.sound = options.sound ?? null;
    this.rarov = null; this.rarovLoading = null; this.rarovDrop = 0; this.deskByCharacter = false;
    this.renderer = makeRenderer(canvas, gl, this.antialias);
    const dbg = gl.getExtension('WEBGL_debug_renderer_info');
    this.glVersion = String(gl.getParameter(gl.VERSION));
    this.glRenderer = String(dbg ? gl.getParameter(dbg.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER));
    console.info(`[Pimbrel-3D] initialized: api=${this.api} aa=${this.antialias} rev=${THREE.REVISION} version=${this.glVersion} renderer=${this.glRenderer}`);
    this.contextLost = false;
    this.onContextLost = null;
    this.onLost = (e) => { e.preventDefault(); this.contextLost = true; this.stop(); this.onContextLost?.(); };
    canvas.addEventListener('webglcontextlost', this.onLost);
    this.scene = new THREE.Scene();
    this.camera = new THREE.PerspectiveCamera(CAMERA.fov, CAMERA.aspect, CAMERA.near, CAMERA.far);
    const key = new THREE.DirectionalLight(0xffffff, 2.2); key.position.set(...KEY_LIGHT);
    const fill = new THREE.DirectionalLight(0xdfe8ff, 0.7); fill.position.set(...FILL_LIGHT);
    this.catLights = [new THREE.HemisphereLight(0xf4f2ee, 0x4a4640, 1.1), key, fill];
    this.scene.add(...this.catLights);
    this.catRoot = new THREE.Group();
    this.catRoot.position.set(0.02, 0, -0.02); this.catRoot.scale.setScalar(0.9);
    this.body = new CatBody3D();
    this.catRoot.add(this.body.group);
    this.contact = new THREE.Mesh(new THREE.CircleGeometry(0.95, 40), new THREE.MeshBasicMaterial({ color: 0x000000, transparent: true, opacity: 0.22, depthWrite: false }));
    this.contact.rotation.x = -Math.PI / 2; this.contact.position.y = 0.003; this.contact.scale.set(1, 0.7, 1);
    this.catRoot.add(this.contact);
    this.desk = new Desk3D();
    this.scene.add(this.catRoot, this.desk.group);
    this.springs = Object.fromEntries(Object.entries(SPRINGS).map(([k, [x, hz, z]]) => [k, new Spring(x, hz, z)]));
    this.tailAim = new Spring3(0, 0, 0, ...TAIL_AIM_SPRING); this.tailAimTarget = null;
    this.excitement = 0;
    this.cameraKey = null;
    this.pace = { tier: 'busy', interval: 0, timer: false, freeze: false };
    this.skipped = 0; this.pictureKey = null; this.drawnKey = null; this.pictureDirty = true;
    this.deepSleepSince = null;
    this.raycaster = new THREE.Raycaster();
    this.worn = null; this.specialWear = null;
    this.onKnittingChange = null;
    this.knitter = new Knitter({ emit: (snap, reason) => this.onKnittingChange?.(snap, reason) });
    this.knitPhase = 0;
    this.wear = new HeadWear3D();
    this.neck = new NeckWear3D();
    this.body.setRecord({ id: this.catId, builtin: true });
    this.wear.attach(this.body); this.neck.attach(this.body);
    this.neck.setTag(this.nameTag);
    this.desk.rebuildBoard(this.layoutId, this.orientation, this.whiteKeyboard);
    this.resize();
  }

  isContextLost() { return this.contextLost || this.gl.isContextLost(); }

  // ----- antialiasing under GPU saving -----
  // Antialiasing is a property of the WebGL context: while GPU saving holds the cat moves to a
  // context without it, and back to an antialiased one when saving ends. The new context is made
  // on a canvas of its own, hidden under the shown one, where its programs are compiled and one
  // frame is drawn (uploading the textures) while the shown context keeps drawing; the next frame
  // is drawn with it, and in that task it is shown and the old canvas and context go, so the
  // window never shows an empty frame.
  wantsAntialias() { return this.antialiasAvailable && !this.gpuSaving(); }
  scheduleContextSwap() {
    clearTimeout(this.contextSwapTimer);
    this.contextSwapTimer = setTimeout(() => { this.contextSwapTimer = 0; this.prepareContextSwap(); }, CONTEXT_SWAP_DELAY_MS);
  }
  prepareContextSwap() {
    if (this.disposed || this.isContextLost()) return;
    const want = this.wantsAntialias();
    const job = this.freshContext;
    // A context being made for the other kind is dropped; one of the wanted kind goes on.
    if (job) { if (job.antialias === want) return; this.dropFreshContext(); }
    if (want === this.antialias) return;
    const old = this.canvas;
    const canvas = old.ownerDocument.createElement('canvas');
    canvas.className = old.className; canvas.style.cssText = old.style.cssText; canvas.style.visibility = 'hidden';
    old.parentElement?.insertBefore(canvas, old);
    let made;
    try {
      made = createWebGLContext(canvas, want ? WEBGL_ATTEMPTS : WEBGL_ATTEMPTS.filter((a) => a.attrs.antialias !== true));
    } catch (e) {
      canvas.remove();
      console.warn('[Pimbrel-3D] no second context:', e?.message ?? e);
      return;
    }
    const antialias = made.attempt.attrs.antialias === true;
    if (antialias !== want) {
      // The machine no longer gives an antialiased context: the one in use stays.
      made.gl.getExtension('WEBGL_lose_context')?.loseContext(); canvas.remove();
      this.antialiasAvailable = false;
      return;
    }
    const renderer = makeRenderer(canvas, made.gl, antialias);
    renderer.setPixelRatio(this.dpr);
    renderer.setSize(this.cssW, this.cssH, false);
    const fresh = { canvas, gl: made.gl, renderer, antialias, ready: false, warmed: false };
    this.freshContext = fresh;
    renderer.compileAsync(this.scene, this.camera).catch(() => { /* compiled at its first frame instead */ }).then(() => {
      if (this.freshContext !== fresh) return;
      fresh.ready = true;
      this.wake('action');
    });
  }
  dropFreshContext() {
    const f = this.freshContext;
    if (!f) return;
    this.freshContext = null;
    f.renderer.dispose();
    try { f.renderer.forceContextLoss(); } catch { /* already lost */ }
    f.canvas.remove();
  }
  // In a drawn frame: the first frame of a compiled context is drawn on its hidden canvas; the
  // next one takes it.
  stepContextSwap() {
    const f = this.freshContext;
    if (!f?.ready) return;
    if (f.gl.isContextLost() || f.antialias !== this.wantsAntialias()) { this.dropFreshContext(); this.prepareContextSwap(); return; }
    if (!f.warmed) { f.warmed = true; this.placeCamera(); f.renderer.render(this.scene, this.camera); this.wake('action'); return; }
    this.freshContext = null;
    this.adopted = { canvas: this.canvas, renderer: this.renderer };
    this.canvas.removeEventListener('webglcontextlost', this.onLost);
    f.canvas.addEventListener('webglcontextlost', this.onLost);
    this.canvas = f.canvas; this.gl = f.gl; this.renderer = f.renderer; this.antialias = f.antialias;
  }
  // After the frame drawn with the new context: it shows, the old one goes.
  finishContextSwap() {
    const old = this.adopted;
    if (!old) return;
    this.adopted = null;
    const c = this.canvas;
    c.style.opacity = old.canvas.style.opacity; c.style.visibility = old.canvas.style.visibility;
    c.id = old.canvas.id; old.canvas.removeAttribute('id');
    old.canvas.remove();
    old.renderer.dispose();
    try { old.renderer.forceContextLoss(); } catch { /* already lost */ }
    this.contextSwaps += 1;
    console.info(`[Pimbrel-3D] context replaced: aa=${this.antialias} gpuSaving=${this.gpuSaving()}`);
    this.onCanvasReplaced?.(c, old.canvas);
    // Saving may have changed again meanwhile.
    if (this.wantsAntialias() !== this.antialias) this.scheduleContextSwap();
  }

  // Shader programs compiled and textures uploaded before the first frame is shown.
  async prepare() {
    this.placeCamera();
    // The compressed-geometry decoder the 3D characters' models need, compiled meanwhile.
    this.meshopt = 'pending';
    meshoptReady().then(() => { this.meshopt = 'ready'; }, () => { this.meshopt = 'failed'; });
    try { await this.renderer.compileAsync(this.scene, this.camera); } catch { /* compiled at the first frame instead */ }
  }

  // ----- appearance and desk -----
  // At once; a film under way ends without showing its cat.
  setCatAppearance(id, record) {
    this.handover?.drop();
    this.applyCatAppearance(id, record);
  }
  applyCatAppearance(id, record) {
    super.setCatAppearance(id, record);
    this.catRecord = record && typeof record === 'object' ? record : { id, builtin: true };
    const r = record && typeof record === 'object' ? record : { id: this.catId, builtin: true };
    if (this.body.setRecord(r)) { this.wear.attach(this.body); this.neck.attach(this.body); this.neck.setTag(this.nameTag); this.partsStage?.rebind(); }
    this.lookFrame = this.frames;
    const p = this.body.palette;
    this.neck.setHeadphones(this.headphones, p.accent);
    this.desk.setAccentColors(p.accent, p.accentRight ?? rightAccentFor(p.accent));
    this.syncCharacter();
    this.wake('ambient');
  }

  // ----- the hand-over film -----
  // A change of cat with the film when both cats are eligible and nothing interrupts; else at once.
  transitionToSkin(next, previous = this.catRecord) {
    const record = next && typeof next === 'object' ? next : null;
    if (!record) return false;
    const s = this.state;
    const interrupted = this.privacy || Boolean(this.treatScene?.active) || this.peekEdge !== 'none' || this.peekPreview !== 'none' || this.peek > 0.05 || s.dragging
      || Boolean(this.externalHook) || this.embedded || this.isContextLost();
    if (!interrupted && this.director().transition(record, previous, (a, b) => filmEligible(a, b, this.viewAngles()))) { this.wake('action'); return true; }
    this.setCatAppearance(record.id, record);
    return false;
  }
  // A drag, a peek, privacy or a game's scene taking the stage ends the film; the new cat shows.
  setDragging(on, vx = 0) { if (on) this.cancelHandover(); super.setDragging(on, vx); }
  setPeekEdge(edge) { const was = this.peekEdge; super.setPeekEdge(edge); if (this.peekEdge !== was) this.cancelHandover(); }
  setPeekPreview(edge) { const was = this.peekPreview; super.setPeekPreview(edge); if (this.peekPreview !== was) this.cancelHandover(); }
  setPrivacyMode(on) { if (on) this.cancelHandover(); super.setPrivacyMode(on); }
  cancelHandover() { const took = this.handover?.cancel() ?? false; if (took) this.wake('action'); return took; }
  isHandoverActive() { return this.handover?.isActive() === true; }
  onDesktopStageCancelled(stageId) { return this.handover?.onStageCancelled(stageId) ?? false; }
  viewAngles() { return { azimuth: this.springs.azimuth.x * (1 - this.peek), elevation: this.springs.elevation.x }; }
  director() {
    if (this.handover) return this.handover;
    // The sheets decode in a worker, so the warm-up's first draws are copies, not decodes.
    this.filmDecoder ??= workerDecoder();
    this.filmCache ??= new AtlasCache(webLoader(undefined, undefined, this.filmDecoder));
    this.filmStats = { longestSliceMs: 0, painted: 0, paintMs: 0 };
    const makeCanvas = (w, h) => {
      if (typeof OffscreenCanvas === 'function') return new OffscreenCanvas(Math.max(1, w), Math.max(1, h));
      const c = document.createElement('canvas'); c.width = Math.max(1, w); c.height = Math.max(1, h); return c;
    };
    this.handover = new HandoverDirector({
      now: () => performance.now(), nowUs: () => (performance.timeOrigin + performance.now()) * 1000, timers: globalThis, stage: this.stageHost,
      prepare: (from, to, isCancelled) => {
        this.sound?.preloadVoice?.(HANDOVER_YOWL);
        return prepareFilm({ cache: this.filmCache, from, to, collar: this.nameTag?.collarEnabled ? this.nameTag.collarColor : null, headphones: this.headphones === true,
          isCancelled, makeCanvas, clock: () => performance.now(), nextFrame: () => new Promise((ok) => requestAnimationFrame(() => ok())), stats: this.filmStats });
      },
      show: (record) => { this.applyCatAppearance(record.id, record); this.wake('action'); },
      play: (film) => this.startFilmPlane(film),
      stop: () => this.stopFilmPlane(),
      yowl: () => { const v = this.sound?.getExternalSfxVolume?.() ?? 0; this.sound?.playVoice?.(HANDOVER_YOWL, v); },
      deepSleep: () => this.onDeepSleep?.(),
      log: (text) => console.warn(text),
    });
    return this.handover;
  }
  // The film's canvas on a plane standing on the seat, tilted back by the camera's elevation; the
  // seated cat is hidden meanwhile.
  startFilmPlane(film) {
    // World units per canvas unit: the seated sprite stands as tall as the 3D cat.
    const perUnit = 1.62 / 185;
    const dist = this.cameraDistance || 6;
    const pxPerWorld = this.cssH / (2 * dist * Math.tan((this.camera.fov / 2) * Math.PI / 180));
    const scale = filmScale(FILM.width * perUnit * pxPerWorld * this.dpr);
    const canvas = document.createElement('canvas');
    canvas.width = Math.round(FILM.width * scale); canvas.height = Math.round(FILM.height * scale);
    const texture = new THREE.CanvasTexture(canvas);
    texture.colorSpace = THREE.SRGBColorSpace; texture.minFilter = THREE.LinearFilter; texture.generateMipmaps = false;
    const geometry = new THREE.PlaneGeometry(FILM.width * perUnit, FILM.height * perUnit);
    geometry.translate((FILM.width / 2 - FILM.origin[0]) * perUnit, (FILM.origin[1] - FILM.height / 2) * perUnit, 0);
    const material = new THREE.MeshBasicMaterial({ map: texture, transparent: true, depthWrite: false, alphaTest: 0.02, toneMapped: false });
    const mesh = new THREE.Mesh(geometry, material);
    const pivot = new THREE.Group();
    pivot.position.copy(this.catRoot.position).add(new THREE.Vector3(0, 0, 0.12));
    pivot.rotation.x = -(this.springs.elevation.x * Math.PI) / 180;
    pivot.add(mesh);
    this.scene.add(pivot);
    this.filmPlane = { film, canvas, ctx: canvas.getContext('2d'), texture, geometry, material, pivot, scale, paintedAt: -1e9 };
    this.wake('action');
  }
  stopFilmPlane() {
    const p = this.filmPlane;
    if (!p) return;
    this.filmPlane = null;
    this.scene.remove(p.pivot);
    p.geometry.dispose(); p.material.dispose(); p.texture.dispose();
    p.canvas.width = 1; p.canvas.height = 1;
    this.wake('action');
  }
  // One step of the film per drawn frame: painted at its own rate, the texture sent when painted.
  filmFrame() {
    const p = this.filmPlane;
    const t = this.handover?.tick();
    if (!p || t == null) return false;
    const at = performance.now();
    if (at - p.paintedAt >= 1000 / filmFps({ fpsCap: this.fpsCap, gameActive: this.gameActive }) - 2) {
      p.paintedAt = at;
      try {
        p.film.painter.paint(p.ctx, t, p.scale);
        p.texture.needsUpdate = true;
        this.filmStats.painted += 1; this.filmStats.paintMs += performance.now() - at;
      } catch (e) {
        console.warn('[Pimbrel] CastHandover frame paint failed:', e?.message ?? e);
        this.handover.cancel();
        return false;
      }
    }
    p.film.time = t;
    return true;
  }

  // ----- the rarov character -----
  // Loaded on first show (the procedural cat draws until it is ready); dropped 25 s after another
  // cat is shown.
  syncCharacter() {
    clearTimeout(this.rarovDrop); this.rarovDrop = 0;
    if (this.catId === 'rarov') {
      if (!this.rarov && !this.rarovLoading) {
        this.rarovLoading = import('./rarov3d.js').then((m) => {
          if (this.disposed) return;
          this.rarov = new m.RarovCharacter3D(this);
          this.catRoot.add(this.rarov.group);
          this.syncCharacter();
        }).catch((e) => console.warn('[Pimbrel-3D] failed to lazy-load rarov character:', e?.message ?? e)).finally(() => { this.rarovLoading = null; });
      }
      this.rarov?.setVisible(true);
    } else if (this.rarov) {
      this.rarov.setVisible(false);
      this.rarovDrop = setTimeout(() => { this.rarovDrop = 0; if (this.catId !== 'rarov') { this.rarov?.dispose(); this.rarov = null; } }, RAROV_DISPOSE_AFTER_MS);
    }
    this.wake('action');
  }
  // An imported 3D character {kind ("procedural_3d" or "glb_3d"), spec, id}, or null for none. The
  // same specification (by its signature) is not built again.
  setImportedCharacter3D(entry) {
    const sig = entry && typeof entry === 'object' ? characterSignature(entry) : null;
    if (sig === this.plazaSig) return;
    this.plazaSig = sig;
    this.plazaToken = (this.plazaToken ?? 0) + 1;
    this.plaza?.dispose(); this.plaza = null;
    this.wake('action');
    if (!sig) return;
    const token = this.plazaToken;
    import('./plaza3d.js').then((m) => {
      if (this.disposed || token !== this.plazaToken) return;
      const a = m.createPlazaCharacter(this, entry.kind, entry.spec, typeof entry.id === 'string' ? entry.id : 'plaza');
      if (!a) return;
      this.plaza = a; this.catRoot.add(a.group); a.setVisible(true); a.preload();
    }).catch((e) => console.warn('[Pimbrel-3D] failed to lazy-load Plaza 3D character:', e?.message ?? e));
  }
  // The character drawn instead of the cat, when there is one and it is ready.
  shownCharacter() {
    if (this.rarov?.visible && this.rarov.ready) return this.rarov;
    return this.plaza?.visible && this.plaza.ready ? this.plaza : null;
  }
  onCharacterReady(ch) { ch.group.visible = ch.visible; this.wake('action'); }
  async warmUp() { try { await this.renderer.compileAsync(this.scene, this.camera); } catch { /* compiled at the first frame instead */ } }
  characterFrame(dt) {
    const s = this.state;
    const knit = this.knitter.amount;
    const paw = (side, sign) => {
      const p = s.paws[side];
      if (p.keyId && this.desk.getKeyById(p.keyId)) return { mode: 'key', world: this.desk.keyTopWorld(p.keyId), down: s.held.has(p.keyId), sign };
      // Knitting: the paws' places are the needles' grips.
      const grip = knit > 0.04 ? this.knitPaws?.[side === 'left' ? 0 : 1] : null;
      if (grip) return { mode: 'knit', world: this.catRoot.localToWorld(grip.clone()), down: false, sign };
      // The mouse hand's place is the mouse top.
      if (side === 'left') return { mode: 'mouse', world: this.desk.mouseTopWorld(), down: false, sign };
      return { mode: 'rest', world: null, down: false, sign };
    };
    return { dt, peek: this.peek, privacy: this.privacyCover ?? (this.privacy ? 1 : 0), sleep: s.sleep, blink: s.blink,
      lookX: s.gaze.x, lookY: s.gaze.y, paws: { left: paw('left', -1), right: paw('right', 1) }, buttons: s.buttons,
      mouseActive: s.buttons.size > 0 || now() - s.mouseAt < 1350, thinking: Boolean(this.thinking), tailActive: Boolean(s.tail.reach),
      knit: { amount: knit, phase: this.knitPhase } };
  }
  // The desk back at the cat's place once a character stops placing it.
  restoreDesk() {
    if (!this.deskByCharacter) return;
    this.deskByCharacter = false;
    this.desk.group.scale.setScalar(1); this.desk.group.position.set(0, 0, 0);
    this.desk.board.position.set(...BOARD_POSITION);
    this.desk.placeDevices();
  }
  onKeyDown(vk, repeat = false, fromPage = false, synthetic = false) {
    super.onKeyDown(vk, repeat, fromPage, synthetic);
    const ch = this.shownCharacter();
    if (!ch || repeat) return;
    const frame = this.characterFrame(0.016);
    const key = this.desk.resolveKey(vk);
    if (!key) { if (frame.privacy > 0.08) ch.onKeyDown(null, 'right', frame); return; }
    const side = this.state.held.get(key.id)?.by === 'left' ? 'left' : 'right';
    ch.onKeyDown(this.desk.keyTopWorld(key.id), side, frame);
    this.wake('action');
  }
  applyTap(zone) {
    const ch = this.shownCharacter();
    if (!ch) { super.applyTap(zone); return; }
    this.wakeCat('abrupt');
    ch.onTapZone(zone, this.characterFrame(0.016));
    this.wake('action');
  }
  setKeyboardConfig(layout, orientation, white) {
    super.setKeyboardConfig(layout, orientation, white);
    if (this.desk?.rebuildBoard(this.layoutId, this.orientation, this.whiteKeyboard)) this.cameraKey = null;
  }
  setTrackpad(on) { super.setTrackpad(on); this.desk?.setTrackpad(on); this.cameraKey = null; }
  setTabletActive(on) { super.setTabletActive(on); this.desk?.setTabletActive(on); this.cameraKey = null; }
  setGamepadActive(on) { super.setGamepadActive(on); this.desk?.setGamepadActive(on); this.cameraKey = null; }
  onGamepadState(snap) { super.onGamepadState(snap); this.desk?.setGamepadState(snap); }
  setRenderScale(s) { super.setRenderScale(s); this.cameraKey = null; }
  gpuSaving() { return this.gameActive === true && this.fpsCap !== 60; }
  // A change of the GPU-saving state sizes the drawing buffer again.
  // A change of the GPU-saving state sizes the drawing buffer again, and a context of the other
  // kind is made.
  setGameActive(on) { const was = this.gpuSaving(); super.setGameActive(on); if (was !== this.gpuSaving()) this.gpuSavingChanged(); }
  setFpsCap(cap) { const was = this.gpuSaving(); super.setFpsCap(cap); if (was !== this.gpuSaving()) this.gpuSavingChanged(); }
  gpuSavingChanged() {
    if (!this.renderer) return;
    this.resize();
    if (this.antialiasAvailable) this.scheduleContextSwap();
  }
  onGlobalMouseMove(nx, ny) { super.onGlobalMouseMove(nx, ny); this.desk?.setMouseNormalized(nx, ny); }
  onMouseWheel(d) { super.onMouseWheel(d); this.desk?.pulseScrollWheel(d); }
  // What only the 2D engine draws: worn pictures, the sprite character, custom part pictures and
  // key cap themes are kept for the record (the page reads them back) and not drawn in 3D.
  // The worn set; the accessory stage the page attaches (accessoryStage) models it on the cat.
  setWornAccessories(worn) { this.worn = worn ?? null; this.accessoryStage?.apply(this.worn); }
  setSoloWearable() {}
  hasWornDrawing() { return false; }
  setMechanical65Theme(theme) { this.keyboardTheme = theme; }
  setPlazaSprite2D() {}
  setCustomParts2D() { this.customParts = null; }
  // A skin's part pictures (part -> data URL) painted on the cat, or null for its coat. The stage
  // that paints them is fetched the first time a skin brings any.
  setCustomParts3D(pictures) {
    const any = pictures != null && typeof pictures === 'object' && Object.values(pictures).some((u) => typeof u === 'string');
    this.partsWanted = any ? pictures : null;
    if (this.partsStage) { this.partsStage.apply(this.partsWanted); return; }
    if (!any || this.partsLoad) return;
    this.partsLoad = import('./customParts3d.js').then((m) => {
      if (this.disposed) return;
      this.partsStage = new m.CustomParts3DStage(this);
      this.partsStage.apply(this.partsWanted);
    }).catch((e) => { this.partsLoad = null; console.warn('[Pimbrel-3D] custom parts unavailable:', e?.message ?? e); });
  }

  // ----- geometry -----
  resize() {
    const c = this.canvas;
    const box = c.getBoundingClientRect?.() ?? { width: 0, height: 0 };
    let w = box.width; let h = box.height;
    if (!(w > 1 && h > 1)) { const p = c.parentElement?.getBoundingClientRect?.(); w = p?.width; h = p?.height; }
    if (!(w > 1 && h > 1)) { w = globalThis.innerWidth; h = globalThis.innerHeight; }
    if (!(w > 1 && h > 1)) { w = 420; h = 440; }
    this.cssW = w; this.cssH = h;
    this.dpr = pixelRatio3D({ devicePixelRatio: globalThis.devicePixelRatio, gameActive: this.gameActive, fpsCap: this.fpsCap });
    if (!this.renderer) return;
    this.renderer.setPixelRatio(this.dpr);
    this.renderer.setSize(w, h, false);
    this.freshContext?.renderer.setPixelRatio(this.dpr);
    this.freshContext?.renderer.setSize(w, h, false);
    this.cameraKey = null;
    this.wake('ambient');
  }
  // The share of the window the cat takes, as the 2D engine sizes its stage: the window is sized
  // for the cat at the settings' scale, so the camera frames the cat to fill it.
  effectiveScale(frameW = this.cssW) {
    const st = this.getLogicalSize();
    const fit = Math.min(frameW / st.width, this.cssH / st.height);
    return fit > 0 ? Math.min(1, this.renderScale / fit) : 1;
  }
  // While the window is widened for the film the canvas is wider than the stage: the camera frames
  // the stage's width and the extra width shows more of the scene to the right.
  frameWidth() {
    const stage = this.canvas.parentElement?.getBoundingClientRect?.()?.width;
    return stage > 1 && stage < this.cssW - 1 ? stage : this.cssW;
  }
  // A scene's own camera (the cafe's): {anchor, elevation (degrees), scale (times the render
  // scale)}, facing the cat straight on; null gives the desk's camera back.
  setSceneView(view) {
    this.sceneView = view && Array.isArray(view.anchor) ? { anchor: view.anchor.slice(0, 3).map(Number), elevation: clamp(Number(view.elevation) || CAMERA.elevation, 0, 60),
      scale: clamp(Number(view.scale) || 1, 0.3, 1.5) } : null;
    this.cameraKey = null;
    // Placed now, so what the scene projects through the camera is right before the next frame.
    this.placeCamera();
    this.wake('action');
  }
  placeCamera() {
    const frameW = this.frameWidth();
    const aspect = frameW / Math.max(1, this.cssH);
    const view = this.sceneView ?? null;
    const scale = this.effectiveScale(frameW) * (view?.scale ?? 1);
    const az = view ? 0 : this.springs.azimuth.x * (1 - this.peek); const el = view ? view.elevation : this.springs.elevation.x;
    const anchor = view?.anchor ?? CAMERA.anchor;
    const key = [this.layoutId, this.tablet, this.trackpad, this.gamepad, aspect.toFixed(4), scale.toFixed(4), az.toFixed(3), el.toFixed(3), frameW, this.cssW, anchor.join(',')].join('|');
    if (key === this.cameraKey) return;
    this.cameraKey = key;
    const { distance, widen } = cameraPlacement({ layout: this.layoutId, aspect, renderScale: scale, tablet: this.tablet, trackpad: this.trackpad, gamepad: this.gamepad });
    this.camera.aspect = aspect;
    this.camera.position.set(...orbitPosition(distance, el, az, anchor));
    this.camera.lookAt(...anchor);
    if (frameW < this.cssW) this.camera.setViewOffset(frameW, this.cssH, 0, 0, this.cssW, this.cssH);
    else this.camera.clearViewOffset();
    this.camera.updateProjectionMatrix();
    if (widen) {
      this.camera.projectionMatrix.elements[8] += widen;
      this.camera.projectionMatrixInverse.copy(this.camera.projectionMatrix).invert();
    }
    this.cameraDistance = distance;
  }

  // ----- loop -----
  busy(t) {
    const s = this.state;
    return t - s.lastInput < 3000 || t - s.mouseAt < 2800 || this.isMoving(t) || this.isAmbientBusy(t)
      || this.desk.active.size > 0 || this.desk.gamepadMoving() || (Boolean(this.externalHook) && this.externalHookMovesFast()) || (this.springsMoving && !this.knitter.active)
      || (this.knitter.amount > 0.02 && this.knitter.amount < 0.9) || Boolean(this.shownCharacter()?.isAnimating()) || Boolean(this.filmPlane)
      || this.handover?.coalesce != null;
  }
  pacingInputs(t) {
    const sleep = this.state.sleep;
    return { busy: this.busy(t), gameActive: this.gameActive, fpsCap: this.fpsCap, asleep: sleep > 0.96,
      deepSleepMs: this.deepSleepSince == null ? 0 : t - this.deepSleepSince, knitting: this.knitter.active && this.knitter.amount >= 0.9,
      knitSessionMs: this.knitter.sessionSeconds * 1000, embedded: this.embedded, timeScaled: this.knitter.timeScale > 1, filmPreparing: this.handover?.state === 'pending',
      freezable: this.allowDeepSleepFreeze && !this.externalHook && !this.thinking && this.quietForHibernation(),
      slowScene: Boolean(this.externalHook) };
  }
  getPacing() {
    const p = pacing3D(this.pacingInputs(now()));
    return { tier: p.tier, interval: p.interval, hibernating: this.hibernating, frames: this.frames, paints: this.paints, sleep: this.state.sleep };
  }
  tick(ts) {
    const t = now();
    if (this.lastRawFrame) {
      const d = ts - this.lastRawFrame;
      if (d >= 2.5 && d <= 25) this.frameMs += (d - this.frameMs) * 0.25;
    }
    this.lastRawFrame = ts;
    if (this.isContextLost()) return;
    if (this.state.sleep > 0.96) { if (this.deepSleepSince == null) this.deepSleepSince = t; } else this.deepSleepSince = null;
    const pace = pacing3D(this.pacingInputs(t));
    const since = t - this.lastRender;
    const early = this.afterTimer ? 8 : 2;
    this.afterTimer = false;
    if (this.lastRender && since < pace.interval - early) { this.schedule(pace.interval - since); return; }
    const dt = clamp(this.lastRender ? since : 16.7, 1, 50) / 1000;
    // The time that really passed (the step above is clamped for the motion), up to a quarter
    // second: knitted seconds are seconds at every pace.
    this.elapsed = this.lastRender ? Math.min(250, Math.max(1, since)) / 1000 : dt;
    this.lastRender = t;
    this.pace = pace;
    this.lastTier = pace.tier.startsWith('asleep') ? 'sleep' : pace.tier;
    this.update(dt, t);
    this.compose(dt, t);
    const same = this.repeatsPicture(pace);
    if (same) this.skipped += 1;
    else { this.render(t); this.drawnKey = this.pictureKey; this.pictureDirty = false; }
    this.frames += 1;
    // The hit mask reads the drawing buffer of a frame just drawn; after a skipped one the last
    // reading stands.
    this.inFrame = !same;
    try { this.onAfterRender?.(); if (this.afterNextRender.length) for (const fn of this.afterNextRender.splice(0)) fn(); } finally { this.inFrame = false; }
    if (this.state.sleep > 0.96 && this.deepSleepArmed) { this.deepSleepArmed = false; this.onDeepSleep?.(); }
    if (this.state.sleep < 0.2) this.deepSleepArmed = true;
    if (pace.freeze) { this.hibernating = true; this.onDeepSleep?.(); return; }
    const next = pacing3D(this.pacingInputs(now()));
    this.schedule(next.timer ? next.interval : 0);
  }

  // A frame of a quiet tier (idle or asleep) whose picture would be the one on screen: the same
  // pose to the device pixel, nothing else drawn over it, nothing on the desk or the cat moving by
  // itself, and no change since (every change wakes the loop).
  repeatsPicture(pace) {
    return QUIET_TIERS.has(pace.tier) && !this.pictureDirty && this.pictureKey != null && this.pictureKey === this.drawnKey
      && !this.deskMoving && !this.accessoryMoving && !this.overlayShows() && !this.shownCharacter() && !this.externalHook
      && !(this.knitter.amount > 0) && !this.filmPlane && this.handover?.coalesce == null && !this.isContextLost();
  }
  wake(kind) { this.pictureDirty = true; super.wake(kind); }
  // Deep in sleep (the 250 and 500 ms tiers) the cat lies as still as the 2D one: its breath fades
  // out over 2 s, after which every frame repeats the picture and none is drawn. 0 awake .. 1 still.
  deepRest(t) {
    const since = this.deepSleepSince;
    return since == null ? 0 : clamp((t - since - DEEP_SLEEP_MS) / BREATH_FADE_MS, 0, 1);
  }
  // Device pixels per scene unit at the anchor's distance.
  pixelsPerUnit() {
    const d = this.cameraDistance;
    return d > 0 ? this.canvas.height / (2 * d * Math.tan((CAMERA.fov / 2) * Math.PI / 180)) : 0;
  }

  // ----- knitting -----
  update(dt, t) {
    super.update(dt, t);
    const s = this.state;
    const interrupted = this.privacy || Boolean(this.externalHook) || this.thinking || s.dragging || t < s.dizzyUntil || this.peekEdge !== 'none'
      || t < s.boopUntil || t < s.chinUntil || s.pet > 0.05 || Boolean(this.treatScene?.active) || s.held.size > 0 || this.trackpadTouched(t);
    // Fingers on the trackpad are input: idleness counts from when they were last seen.
    const idleMs = t - Math.max(s.lastInput, this.trackpadModel.contactAt);
    const knitting = this.knitter.step({ t, dt, elapsed: this.elapsed ?? dt, idleMs, awake: s.sleep < 0.05 || this.knitter.active, interrupted,
      displayAwake: !this.displaySleeping, embedded: this.embedded, allowed: this.knitAllowed() });
    // The cat stays awake over its needles and plays no vignette meanwhile.
    if (knitting) { s.sleep = Math.max(0, s.sleep - dt * 2.6); s.act = null; s.nextActAt = t + 3000; }
    if (knitting || this.knitter.amount > 0) this.knitPhase += dt * 5;
  }
  // Trackpad contacts (the points of the fingers on it; none once they lift), kept by the shared
  // trackpad model: a contact whose lift never came is over 450 ms after its last report.
  onTrackpad(points) { super.onTrackpad(points); }
  trackpadTouched(t) { return this.trackpadModel.touching(t); }
  // The cat knits, and so does rarov unless its laugh or palm stance holds its hands; imported
  // characters do not.
  knitAllowed() {
    const ch = this.shownCharacter();
    return !ch || (ch === this.rarov && !ch.isActionBlockingKnit());
  }
  setKnittingState(partial) { this.knitter.setState(partial); this.wake('ambient'); }
  setKnittingEnabled(on) { this.knitter.setEnabled(on); this.wake('ambient'); }
  setKnittingTimeScale(k) { this.knitter.setTimeScale(k); this.wake('ambient'); }
  setKnittingProgress(p) { this.knitter.setProgress(p); this.wake('ambient'); }
  startKnittingDemo() { this.knitter.start(now()); this.wake('action'); }
  stopKnitting() { this.knitter.stop('stop', now()); this.wake('action'); }
  getKnittingSnapshot() { return this.knitter.snapshot(); }
  setSantaHatVisible(show) { this.wear.setHat(show === true); this.wake('ambient'); }
  setCrownVisible(show) { this.wear.setCrown(show === true); this.wake('ambient'); }

  // ----- pose -----
  compose(dt, t) {
    const ch = this.shownCharacter();
    if (ch?.syncDeskTransform(0, this.peek)) this.deskByCharacter = true; else this.restoreDesk();
    this.body.group.visible = !ch; this.contact.visible = !ch;
    for (const l of this.catLights) l.visible = !ch;
    const s = this.state; const sp = this.springs; const v = 1 - clamp(this.peek, 0, 1);
    const recent = s.recentKeys.filter((k) => t - k < 1000).length;
    this.excitement += (Math.min(1, recent / 7.5) - this.excitement) * (1 - Math.exp(-7.5 * dt));
    const asleep = s.sleep > 0.5;
    // Held out treats take the pointer: no paw goes to the mouse meanwhile.
    const mousing = !this.privacy && !asleep && !this.treatScene?.active && (s.buttons.size > 0 || t - s.mouseAt < 1350);
    const typing = t - s.lastKeyAt < 650 || s.held.size > 0;
    // The latest pressed paw and the key under it.
    const pawsOnKeys = ['left', 'right'].map((side) => s.paws[side]).filter((p) => p.keyId);
    const latest = pawsOnKeys.sort((a, b) => b.at - a.at)[0] ?? null;
    const latestKey = latest ? this.desk.getKeyById(latest.keyId) : null;
    const keyX = latestKey ? this.desk.keyTopWorld(latestKey.id).x : 0;
    const atten = this.smallStageFactor();
    // Body bend.
    let shift = 0;
    if (this.peek > 0.05) shift = 0;
    else if (this.gamepad && t - this.pad.liveAt < 1200) shift = clamp(this.pad.lx * 0.15, -0.18, 0.18);
    else if (mousing) shift = -0.3;
    else if (latestKey) shift = clamp((keyX - 0.14) * 0.15, -0.22, 0.22) * atten;
    else if (this.tailReachAmount() > 0.1) shift = 0.08 * this.tailReachAmount() * atten;
    let hunch;
    if (this.peek > 0.05) hunch = 0;
    else if (this.gamepad && t - this.pad.liveAt < 1200) hunch = 0.08 + 0.07 * this.excitement;
    else if (typing) hunch = 0.09 + 0.08 * this.excitement;
    else hunch = (mousing ? 0.04 : 0) - (s.pet > 0.05 ? 0.05 : 0);
    const shiftX = sp.shift.update(dt, shift * v) * v;
    const shiftZ = sp.hunch.update(dt, hunch * v) * v;
    const squash = sp.squash.update(dt, (0.2 * s.sleep + (s.pet > 0.05 ? 0.06 : 0)) * v) + Math.sin(2 * t / 1000) * 0.014 * (1 - this.deepRest(t));
    const swell = 0.095 * s.sleep * v;
    // Head.
    let yaw = 0; let pitch = -0.03; let roll = 0; let gx = 0; let gy = 0;
    const g = s.gaze;
    const treat = this.treatScene?.active ? this.treatScene : null;
    // The pad in use: input now or within 2.2 s; then the paws hold it where the rig says.
    const padLive = this.gamepad && t - this.pad.liveAt < 2200;
    const pad = this.gamepad ? this.desk.gamepadLimbTargets() : null;
    // A scene's own pose (the fishing cat watching its line), unless privacy or treats come first.
    const scenePose = this.externalPose && !this.privacy && !treat ? this.externalPose(t) : null;
    if (this.privacy) { pitch = 0.09 + (0.05 - 0.09) * this.peek; roll = 0.05 * v; }
    else if (treat) ({ yaw, pitch, roll, gx, gy } = treatHeadPose(treat));
    else if (scenePose?.head) ({ yaw, pitch, roll, gx, gy } = scenePose.head);
    else if (asleep) { pitch = 0.16; roll = 0.08; }
    else if (s.chin > 0.2) { pitch = -0.22 * s.chin; roll = 0.11 * Math.sin(t / 1000 * 3.6) * s.chin; }
    else if (s.pet > 0.05) { pitch = -0.1; roll = 0.14 * Math.sin(t / 1000 * 4.5); }
    else if (padLive) {
      const px = this.pad.lx; const py = this.pad.ly;
      yaw = clamp(0.16 * px, -0.2, 0.2); pitch = 0.05 - 0.06 * py; roll = clamp(0.11 * px, -0.14, 0.14);
      gx = clamp(0.62 * px, -0.72, 0.72); gy = clamp(-0.34 + 0.22 * py, -0.68, 0.25);
    }
    else if (t - s.mouseAt < 2500) { yaw = g.x * 0.2; pitch = -0.04 - 0.14 * g.y; roll = g.x * 0.05; gx = g.x; gy = g.y; }
    else if (latestKey) { const kx = clamp((keyX - 0.12) * 0.42, -1, 1); yaw = 0.18 * kx * atten; pitch = 0.04; roll = 0.07 * kx * atten; gx = 0.68 * kx; gy = -0.52; }
    if (s.act === 'tilt' || s.act === 'look') { const e = 1; roll += s.act === 'tilt' ? 0.19 * e : 0; yaw += s.act === 'look' ? 0.22 * e * Math.sign(g.x || 1) : 0; }
    if (this.thinking) { roll += 0.11; pitch -= 0.08; yaw -= 0.1; gx = -0.4; gy = 0.38; }
    const knit = this.knitter.amount; const ph = this.knitPhase;
    if (knit > 0) {
      pitch += (0.155 + 0.024 * Math.sin(ph) - pitch) * knit; roll += (0.055 * Math.sin(ph / 2) - roll) * knit;
      yaw += (0.045 * Math.sin(ph / 4) - yaw) * knit; gx += (0.14 * Math.sin(ph / 2) - gx) * knit; gy += (-0.62 - gy) * knit;
    }
    const head = { yaw: sp.yaw.update(dt, yaw), pitch: sp.pitch.update(dt, pitch), roll: sp.roll.update(dt, roll) };
    // A scene's slow sway is laid over the springs, as the tail's own: it goes on at the scene's
    // pace and keeps no spring settling, so a quiet scene is drawn at its slow rate.
    const sway = scenePose?.head?.sway;
    if (sway) for (const k of ['yaw', 'pitch', 'roll']) head[k] += sway[k] ?? 0;
    const gaze = [sp.gazeX.update(dt, gx), sp.gazeY.update(dt, gy)];
    const lids = Math.max(s.sleep > 0.02 ? smoothstep(0, 0.8, s.sleep) : 0, s.blink, t < s.happyUntil ? 0.7 : 0);
    // Paws: on their keys, the mouse or at rest (cat-local, through the springs).
    const paws = [];
    ['left', 'right'].forEach((side, i) => {
      const p = s.paws[side]; const sign = i === 0 ? -1 : 1;
      let target;
      if (scenePose?.paws?.[i]) target = this.catRoot.worldToLocal(scenePose.paws[i].clone());
      else if (pad) target = this.catRoot.worldToLocal((i === 0 ? pad.dpadPaw : pad.facePaw).clone());
      else if (p.keyId && this.desk.getKeyById(p.keyId)) target = this.catRoot.worldToLocal(this.desk.pawKeyTopWorld(p.keyId, sign));
      else if (i === 0 && mousing && !this.gamepad) target = this.catRoot.worldToLocal(this.desk.mouseTopWorld());
      else target = this.body.restPaw(sign);
      if (knit > 0) target.lerp(new THREE.Vector3(sign * 0.17, 0.74 + 0.035 * Math.sin(ph + (i ? Math.PI : 0)), 0.62), knit);
      // On the pad the rig lifts the paws itself.
      if (!pad) target.y += Math.sin(clamp(p.poke, 0, 1) * Math.PI) * 0.08;
      const k = i === 0 ? ['pawLX', 'pawLY', 'pawLZ'] : ['pawRX', 'pawRY', 'pawRZ'];
      paws.push(new THREE.Vector3(sp[k[0]].update(dt, target.x), sp[k[1]].update(dt, target.y), sp[k[2]].update(dt, target.z)));
    });
    this.tailGoal = this.tailTargetWorld(pad);
    const tailReach = this.followTail(dt, this.tailGoal, v);
    // The tail sways on its own while it is free, less the further it reaches.
    const tail = Math.sin(t / 1000 * 1.4) * 0.06 * (1 - s.sleep) * (1 - clamp(tailReach.amount, 0, 1));
    const ears = sp.ears.update(dt, t - (s.earTwitchAt ?? -1e9) < 300 ? 1 : 0);
    this.body.pose({ bend: { shiftX, shiftZ, squash, swell }, head, lids, gaze, paws, tailSway: tail, earFlick: ears, tailReach });
    this.wear.pose({ knit, phase: ph, paws, progress: this.knitter.snapshot().progress });
    this.knitPaws = knit > 0 ? paws : null;
    this.neck.pose({ shiftX, shiftZ, squash, swell }, head, this.tagSwing.a);
    sp.azimuth.update(dt, 0); sp.elevation.update(dt, 24.5);
    // Keys follow what is held.
    for (const k of this.desk.keys) this.desk.setKeyDown(k.id, s.held.has(k.id) && !this.privacy);
    const tp = this.trackpadModel;
    const padView = this.trackpad ? { contacts: tp.shownContacts(t), pointer: tp.pointer(t), marks: tp.marks(t) } : null;
    // The pen is in use while the paw holds it (the cat is mousing); otherwise it goes to rest.
    this.deskMoving = this.desk.update(dt, { left: s.buttons.has('left'), right: s.buttons.has('right'), privacy: this.privacyCover, t: t / 1000, penInUse: mousing, pad: padView })
      || (this.trackpad && tp.nudgeAt(t) !== 0);
    // Springs still settling keep the loop busy (the tail's own sway is no spring: it goes on at
    // any pace and keeps nothing busy).
    const settling = (q) => Math.abs(q.v) > 1e-3 || Math.abs(q.x - q.target) > 1e-3;
    this.springsMoving = Object.values(sp).some(settling) || (tailReach.amount !== 0 && this.tailAim.axes.some(settling));
    // What this frame shows, to whole device pixels at the cat's size on the canvas (each value
    // times the length it moves a part by): in the quiet tiers a frame whose picture would be the
    // one on screen is not drawn.
    const px = this.pixelsPerUnit();
    const q = (x, len) => Math.round(x * len * px);
    this.pictureKey = px > 0 ? [q(shiftX, 1.8), q(shiftZ, 1.8), q(squash, 1.8), q(swell, 1.8), q(head.yaw, 0.5), q(head.pitch, 0.5), q(head.roll, 0.5),
      q(gaze[0], 0.05), q(gaze[1], 0.05), q(lids, 0.1), q(tail, 1), q(tailReach.amount, 1.5), q(ears, 0.3), q(this.tagSwing.a, 0.2),
      ...(tailReach.amount !== 0 ? this.tailAim.value.map((x) => q(x, 1)) : []),
      ...paws.flatMap((p) => [q(p.x, 1), q(p.y, 1), q(p.z, 1)]), this.cameraKey, this.privacyCover > 0.01 ? q(this.privacyCover, 1) : 0].join(',') : null;
    if (ch?.updateFishingPose) {
      const pose = this.externalCharacterPose?.() ?? null;
      ch.updateFishingPose(pose ? { ...pose, privacy: Boolean(this.privacy) } : null);
    }
    ch?.update(this.characterFrame(dt));
    this.accessoryMoving = this.accessoryStage?.update(dt, { character: ch, fit: ch?.getAccessoryFit?.() ?? null }) === true;
    if (this.filmPlane) {
      const playing = this.filmFrame();
      this.body.group.visible = !playing && !ch; this.contact.visible = !playing && !ch;
    }
    this.externalHook?.(dt);
  }

  // Where the tail reaches now (world), or null while it is free: the pad's tail target while the
  // pad is on the desk, else the key the tail is tapping (its clamped place within the tail's
  // reach).
  tailTargetWorld(pad) {
    if (pad) return pad.tailActive ? pad.tail : null;
    const reach = this.state.tail.reach;
    return reach && !this.privacy && this.desk.getKeyById(reach.keyId) ? this.desk.tailKeyTopWorld(reach.keyId) : null;
  }
  // The tail's followers: the reach amount (the tail recoil spring: out to 1 while there is a
  // target, back to 0 when the tail is free, overshooting both ways) and the point it reaches for
  // (cat-local, a paw's follower; it starts on a new target when the tail was free, and keeps the
  // last one while the tail springs back). Returns {amount, target} for the body.
  followTail(dt, world, v = 1) {
    const sp = this.springs;
    if (world) {
      const local = this.catRoot.worldToLocal(world.clone());
      local.y += TAIL_TIP_LIFT;
      const at = [local.x, local.y, local.z];
      if (Math.abs(sp.tail.x) < 0.02 && Math.abs(sp.tail.v) < 0.5) this.tailAim.set(at);
      this.tailAimTarget = at;
    }
    const amount = sp.tail.update(dt, world ? v : 0);
    const aim = this.tailAim.update(dt, this.tailAimTarget ?? this.tailAim.value);
    return { amount, target: this.tailAimTarget ? new THREE.Vector3(...aim) : null };
  }
  tailReachAmount() { return Math.max(0, this.springs.tail.x); }

  render(t) {
    if (this.isContextLost()) return;
    this.stepContextSwap();
    this.placeCamera();
    this.renderer.render(this.scene, this.camera);
    this.drawOverlay(t ?? now());
    this.paints += 1;
    this.finishContextSwap();
  }

  // ----- what is drawn over the cat -----
  // The treat pouch, the thought dots, hearts and z's and the key bubbles are the 2D engine's
  // drawings in stage units: they are painted on a canvas of the drawing buffer's size, under the
  // same stage mapping as the 2D cat's (so the points taken from the 3D head land on it), and laid
  // over the frame as one textured quad. Nothing is painted or uploaded while none shows.
  overlayShows() {
    const s = this.state;
    return Boolean(this.treatScene?.active) || (this.thinking && !this.privacy) || s.particles.length > 0 || this.keyBubblesShow() || this.badgesShow();
  }
  keyBubblesShow() { return this.state.bubbles.length > 0 && this.overDeskShows(); }
  badgesShow() { return this.state.badges.length > 0 && this.overDeskShows(); }
  // Key bubbles and mouse badges are drawn unless privacy, the pad, a game's scene or a deep peek.
  overDeskShows() { return !this.privacy && !this.gamepad && !this.externalHook && this.peek < 0.4; }
  drawOverlay(t) {
    if (!this.overlayShows()) return;
    const c = this.canvas;
    if (!(c.width > 0 && c.height > 0)) return;
    let o = this.overlay;
    if (!o || o.canvas.width !== c.width || o.canvas.height !== c.height) { this.disposeOverlay(); o = this.makeOverlay(c.width, c.height); }
    const ctx = o.ctx;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, c.width, c.height);
    const v = this.viewport();
    ctx.setTransform(v.s, 0, 0, v.s, v.ox, v.oy);
    const own = this.ctx; this.ctx = ctx;
    try {
      if (this.treatScene?.active) this.treatScene.draw(ctx);
      if (this.thinking && !this.privacy) this.drawThinking(t);
      this.drawParticles();
      if (this.keyBubblesShow()) this.drawBubbles(this.stage(), t);
      if (this.badgesShow()) this.drawBadges(this.stage(), t);
    } finally { this.ctx = own; }
    o.texture.needsUpdate = true;
    const r = this.renderer; const auto = r.autoClear;
    r.autoClear = false;
    try { r.render(o.scene, o.camera); } finally { r.autoClear = auto; }
  }
  makeOverlay(w, h) {
    const canvas = document.createElement('canvas'); canvas.width = w; canvas.height = h;
    const texture = new THREE.CanvasTexture(canvas);
    texture.colorSpace = THREE.SRGBColorSpace; texture.generateMipmaps = false; texture.minFilter = THREE.LinearFilter;
    const quad = new THREE.Mesh(new THREE.PlaneGeometry(2, 2), new THREE.MeshBasicMaterial({ map: texture, transparent: true, depthTest: false, depthWrite: false }));
    const scene = new THREE.Scene(); scene.add(quad);
    this.overlay = { canvas, ctx: canvas.getContext('2d'), texture, quad, scene, camera: new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1) };
    return this.overlay;
  }
  disposeOverlay() {
    const o = this.overlay;
    if (!o) return;
    this.overlay = null;
    o.texture.dispose(); o.quad.geometry.dispose(); o.quad.material.dispose();
    o.canvas.width = 0; o.canvas.height = 0;
  }
  dropDrawnPictures() { this.zCache = null; this.bubbleLabels?.clear(); }

  // ----- the 3D head on the stage -----
  // A world point in stage units, through the canvas and the stage mapping the 2D cat is drawn
  // with: what the page and the overlay drawings place from the head (z's, hearts, the treat's
  // mouth, the thought dots) sits on the 3D head.
  worldToStage(p) {
    const q = p.clone().project(this.camera); const c = this.canvas; const v = this.viewport();
    return { x: ((q.x + 1) / 2 * c.width - v.ox) / v.s, y: ((1 - q.y) / 2 * c.height - v.oy) / v.s };
  }
  headPoint() {
    if (!this.body?.head || !this.camera || this.shownCharacter()) return super.headPoint();
    this.body.head.updateWorldMatrix(true, false);
    return this.worldToStage(this.body.head.getWorldPosition(new THREE.Vector3()));
  }
  // The mouth, a little under the nose.
  mouthPoint() {
    if (!this.body?.nose || !this.camera || this.shownCharacter()) return null;
    this.body.head.updateWorldMatrix(true, false);
    const n = this.body.nose.position;
    return this.worldToStage(this.body.head.localToWorld(new THREE.Vector3(n.x, n.y - 0.09, n.z)));
  }
  // Where the key bubbles' row starts: over the middle of the keyboard as drawn, a little above
  // its far edge, as the 2D row stands over its board.
  bubbleAnchor() {
    const b = this.getKeyboardClientBounds();
    if (!(b.width > 0)) return null;
    const p = this.clientToLogical(b.left + b.width / 2, b.top);
    return { x: p.x - 12, y: p.y - 24 };
  }
  // Where the mouse badges rise from: the hand's place on the 3D mouse, trackpad or pen.
  badgeAnchor() { return this.worldToStage(this.desk.mouseTopWorld()); }
  badgeAnchorCss() { return this.worldToCss(this.desk.mouseTopWorld()); }
  // A world point in CSS pixels of the canvas, rounded (for the probe and the tests).
  worldToCss(p) {
    const a = this.worldToStage(p);
    const c = this.logicalToCssPoint(a.x, a.y);
    return [Math.round(c.x), Math.round(c.y)];
  }
  // The tail's reach as the probe and the tests read it: the amount, the target and the tip (world;
  // the target null while the tail is free), the tip's distance from the target, and both in CSS
  // pixels of the canvas, with the tail's centre 80 % along.
  tailReachState() {
    const tip = this.body.tailTipWorld();
    const goal = this.tailGoal ?? null;
    const css = (p) => (p ? this.worldToCss(p) : null);
    const r = (p) => (p ? [p.x, p.y, p.z].map((x) => Number(x.toFixed(4))) : null);
    const bend = this.body.tailBend;
    const mid = bend ? this.body.tail.localToWorld(bend.bent[Math.round((bend.rings - 1) * 0.8)].clone()) : null;
    return { amount: Number(this.springs.tail.x.toFixed(3)), target: r(goal), tip: r(tip), gap: goal && tip ? Number(tip.distanceTo(goal).toFixed(4)) : null,
      targetCss: css(goal), tipCss: css(tip), farCss: css(mid) };
  }
  // Where the key bubbles' row starts, in CSS pixels of the canvas (for the probe).
  bubbleAnchorCss() {
    const a = this.bubbleAnchor();
    if (!a) return null;
    const c = this.logicalToCssPoint(a.x + 12, a.y);
    return [Math.round(c.x), Math.round(c.y)];
  }
  // The head as drawn (head surface, ears and what the head wears, visible parts only), as shares
  // of the canvas box: {left, top, right, bottom, centre}. Null while a character stands in for the
  // cat or nothing is placed yet.
  headBoxShare() {
    if (!this.body?.head || this.shownCharacter() || !(this.cssW > 0 && this.cssH > 0)) return null;
    this.scene.updateMatrixWorld();
    const head = this.body.head; const { radius, top } = this.body.headExtent();
    const box = new THREE.Box3(new THREE.Vector3(-radius, -radius, -radius * 0.82), new THREE.Vector3(radius, top, radius * 0.82));
    const corners = (b) => [0, 1, 2, 3, 4, 5, 6, 7].map((i) => new THREE.Vector3(i & 1 ? b.max.x : b.min.x, i & 2 ? b.max.y : b.min.y, i & 4 ? b.max.z : b.min.z));
    const pts = corners(box).map((p) => head.localToWorld(p));
    const local = new THREE.Box3();
    const visit = (o) => {
      if (!o.visible) return;
      if (o !== head && o.isMesh && o.geometry) {
        if (!o.geometry.boundingBox) o.geometry.computeBoundingBox();
        local.copy(o.geometry.boundingBox);
        for (const p of corners(local)) pts.push(p.applyMatrix4(o.matrixWorld));
      }
      for (const child of o.children) visit(child);
    };
    visit(head);
    const xs = []; const ys = [];
    for (const p of pts) { const q = p.project(this.camera); xs.push((q.x + 1) / 2); ys.push((1 - q.y) / 2); }
    const left = Math.min(...xs); const right = Math.max(...xs);
    return { left, right, top: Math.min(...ys), bottom: Math.max(...ys), centre: (left + right) / 2 };
  }

  // ----- hit tests -----
  rayAt(x, y) {
    const r = this.canvas.getBoundingClientRect?.() ?? { left: 0, top: 0, width: this.cssW, height: this.cssH };
    if (!(r.width > 0 && r.height > 0)) return null;
    const ndc = new THREE.Vector2(((x - r.left) / r.width) * 2 - 1, -((y - r.top) / r.height) * 2 + 1);
    this.raycaster.setFromCamera(ndc, this.camera);
    return this.raycaster;
  }
  hitTestCatZoneAtClientPoint(x, y) {
    const rc = this.rayAt(x, y);
    if (!rc) return null;
    const ch = this.shownCharacter();
    if (ch) { this.scene.updateMatrixWorld(); return ch.hitZone(rc); }
    this.scene.updateMatrixWorld();
    const hits = rc.intersectObjects([this.body.group], true).filter((h) => h.object.visible && h.object.isMesh);
    if (!hits.length) return null;
    const h = hits[0];
    if (h.object === this.body.tail || h.object === this.body.tailCap) return this.peek < 0.55 ? 'tail' : null;
    const p = this.catRoot.worldToLocal(h.point.clone());
    let zone = 'body';
    if (p.y > 1.22) {
      const front = p.z > 0.2;
      if (front && Math.abs(p.x) < 0.17 && p.y > 1.42 && p.y < 1.6) zone = 'nose';
      else if (front && p.y <= 1.42) zone = 'chin';
      else zone = 'head';
    }
    if (this.peek > 0.35 && zone !== 'head' && zone !== 'nose' && zone !== 'chin') return null;
    return zone;
  }
  hitTestKeyAtClientPoint(x, y) {
    if (this.privacy || this.gamepad || this.peek > 0.35 || (this.state.dragging && !this.tailPicker)) return null;
    const rc = this.rayAt(x, y);
    if (!rc) return null;
    const k = this.desk.hitTestKey(rc.ray);
    if (!k) return null;
    const key = getLayout(this.layoutId).keys[k.index];
    return { id: key.id, vk: key.vkCodes[0] ?? null, label: key.label };
  }
  hitTestNameTagAtClientPoint(x, y) {
    if (!this.nameTag.enabled) return false;
    const rc = this.rayAt(x, y);
    if (!rc) return false;
    this.scene.updateMatrixWorld();
    return this.neck.hitsTag(rc.ray);
  }
  // The collar, tag and headphones as the 2D engine keeps them, worn in 3D.
  setNameTag(config) { super.setNameTag(config); this.neck?.setTag(this.nameTag); }
  setHeadphones(on) { super.setHeadphones(on); this.neck?.setHeadphones(this.headphones, this.body.palette.accent); }
  getKeyboardClientBounds() {
    const g = this.desk.geo; const r = this.canvas.getBoundingClientRect?.() ?? { left: 0, top: 0 };
    if (!g) return { left: r.left, top: r.top, width: 0, height: 0 };
    const pts = [[-1, -1], [1, -1], [1, 1], [-1, 1]].map(([a, b]) => this.desk.toWorld([a * g.width / 2, g.boardHeight, b * g.depth / 2]).project(this.camera));
    const xs = pts.map((p) => (p.x + 1) / 2 * this.cssW); const ys = pts.map((p) => (1 - p.y) / 2 * this.cssH);
    return { left: r.left + Math.min(...xs), top: r.top + Math.min(...ys), width: Math.max(...xs) - Math.min(...xs), height: Math.max(...ys) - Math.min(...ys) };
  }

  // The painted pixels for the window's hit mask, read right after a frame was drawn (later the
  // drawing buffer is gone); between frames the last reading serves.
  maskPixels() {
    if (this.inFrame && !this.isContextLost()) {
      const gl = this.gl; const w = gl.drawingBufferWidth; const h = gl.drawingBufferHeight;
      const raw = new Uint8Array(w * h * 4);
      gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, raw);
      const data = new Uint8Array(w * h * 4);
      for (let y = 0; y < h; y += 1) data.set(raw.subarray((h - 1 - y) * w * 4, (h - y) * w * 4), y * w * 4);
      this.lastPixels = { data, width: w, height: h };
    }
    return this.lastPixels ?? null;
  }

  // ----- snapshots -----
  capturePoseDataUrl(pose, width, height) {
    const size = snapshotSize(width, height);
    const s = this.state; const saved = { sleep: s.sleep, happyUntil: s.happyUntil, pet: s.pet };
    const t = now();
    if (pose === 'exhausted' || pose === 'sleep') s.sleep = 1;
    else if (pose === 'happy') { s.sleep = 0; s.happyUntil = t + 1000; s.pet = 0.8; }
    const target = new THREE.WebGLRenderTarget(size.width, size.height, { colorSpace: THREE.SRGBColorSpace, samples: 4 });
    const camera = this.camera.clone(); camera.aspect = size.width / size.height; camera.updateProjectionMatrix();
    let url = '';
    try {
      this.compose(0.5, t);
      this.renderer.setRenderTarget(target);
      this.renderer.clear();
      this.renderer.render(this.scene, camera);
      const raw = new Uint8Array(size.width * size.height * 4);
      this.renderer.readRenderTargetPixels(target, 0, 0, size.width, size.height, raw);
      const out = document.createElement('canvas'); out.width = size.width; out.height = size.height;
      const ctx = out.getContext('2d'); const img = ctx.createImageData(size.width, size.height);
      for (let y = 0; y < size.height; y += 1) img.data.set(raw.subarray((size.height - 1 - y) * size.width * 4, (size.height - y) * size.width * 4), y * size.width * 4);
      ctx.putImageData(img, 0, 0);
      url = out.toDataURL('image/png');
    } catch (e) {
      console.warn('[Pimbrel-3D] snapshot failed:', e);
      url = '';
    } finally {
      this.renderer.setRenderTarget(null);
      target.dispose();
      Object.assign(s, saved);
      this.wake('ambient');
    }
    return url;
  }

  // What the probe and the tests read.
  getDebugState3D() {
    return { renderer: '3d', api: this.api, glRenderer: this.glRenderer, tier: this.pace.tier, interval: this.pace.interval, frames: this.frames,
      antialias: this.antialias, contextSwaps: this.contextSwaps, swapping: this.freshContext ? (this.freshContext.ready ? 'ready' : 'compiling') : null,
      cat: this.catId, lookFrames: this.frames - (this.lookFrame ?? 0), paints: this.paints, skipped: this.skipped, pixelRatio: this.dpr,
      keyBubbles: this.state.bubbles.length, bubbleAt: this.bubbleAnchorCss(), badges: this.state.badges.map((b) => b.button), badgeAt: this.badgeAnchorCss(),
      mouseButtons: { left: Number(this.desk.press.left.toFixed(3)), right: Number(this.desk.press.right.toFixed(3)) },
      deskColours: { hit: `#${this.desk.hit.getHexString()}`, right: `#${this.desk.right.getHexString()}` },
      mouseButtonsAt: { left: this.worldToCss(this.desk.mouseButtonWorld('left')), right: this.worldToCss(this.desk.mouseButtonWorld('right')) },
      trackpadTouched: this.trackpadTouched(now()), tail: this.tailReachState(),
      trackpad: this.trackpad ? { shown: this.desk.trackpad.group.visible, dots: this.desk.trackpad.dots.count, marks: this.desk.trackpad.rings.filter((r) => r.visible).length,
        sunk: Number((-this.desk.trackpad.surface.position.y).toFixed(4)), pointer: this.desk.padView.pointer,
        marksAt: this.desk.trackpad.rings.filter((r) => r.visible).map((r) => this.worldToCss(r.getWorldPosition(r.position.clone()))) } : null,
      tablet: this.desk.tablet.group.visible, stylusAt: this.desk.tablet.group.visible ? this.worldToCss(this.desk.stylusTipWorld()) : null,
      penResting: Number(this.desk.tablet.idle.toFixed(3)),
      pad: { shown: this.desk.gamepad.group.visible, board: this.desk.board.visible, anim: Object.fromEntries(Object.entries(this.desk.gamepad.rig.anim).map(([k, v]) => [k, Number(v.toFixed(3))])),
        facePressed: this.desk.gamepad.group.visible ? this.desk.gamepadLimbTargets().facePressed : false }, head: this.headBoxShare(),
      cameraDistance: this.cameraDistance, keysDown: this.desk.keys.filter((k) => k.depth > 0.002).map((k) => [k.id, Number(k.depth.toFixed(4))]),
      contextLost: this.isContextLost(), meshopt: this.meshopt ?? null,
      knitting: { active: this.knitter.active, amount: Number(this.knitter.amount.toFixed(3)), totalSeconds: this.knitter.record.totalSeconds },
      hat: this.wear.hatShown, crown: this.wear.crownShown,
      collar: this.neck.collar.visible, nameTag: this.neck.tag.visible, headphones: this.neck.headphones.visible, tagFaceDraws: this.neck.faceDraws,
      handover: this.handover ? { state: this.handover.state, films: this.handover.films, time: this.filmPlane?.film.time ?? null, plane: Boolean(this.filmPlane),
        startAt: this.handover.job?.startAt ?? null, refs: this.filmCache.refCount(), atlasBytes: this.filmCache.bytes(), ...this.filmStats,
        decoded: this.filmDecoder ? { ...this.filmDecoder.stats } : null } : null,
      accessories: this.accessoryStage?.debugState() ?? null, customParts: this.partsStage?.debugState() ?? null,
      character: (this.rarov ?? this.plaza)?.debugState() ?? null, imported: this.plaza?.debugState() ?? null };
  }

  // A scene drawn with the cat, its hook called once per drawn frame. It is drawn at the display's
  // rate while movesFast() says so (by default always), else at the slow scene rate.
  // pose(t), when given, may hold the cat in the scene's own pose: {head: {yaw, pitch, roll, gx,
  // gy, sway}, paws: [left, right] world points} (either may be left out), or null for the usual
  // pose; the head's sway ({yaw, pitch, roll}, each optional) is added past the springs.
  // character(), when given, is what a character shown in the cat's place takes its own pose from
  // (its updateFishingPose), each frame while the hook lasts.
  setExternalRenderHook(fn, { movesFast = () => true, pose = null, character = null } = {}) {
    if (typeof fn === 'function') this.cancelHandover();
    this.externalHook = typeof fn === 'function' ? fn : null;
    this.externalHookMovesFast = this.externalHook ? movesFast : () => false;
    this.externalPose = this.externalHook && typeof pose === 'function' ? pose : null;
    this.externalCharacterPose = this.externalHook && typeof character === 'function' ? character : null;
    this.wake('action');
  }
  onExternalResourcesDisposed() {}
  releaseCachedResources() { this.lastPixels = null; this.disposeOverlay(); this.dropDrawnPictures(); }
  dispose() {
    this.stop();
    clearTimeout(this.contextSwapTimer); this.dropFreshContext();
    this.handover?.drop(); this.stopFilmPlane(); this.filmDecoder?.dispose();
    clearTimeout(this.rarovDrop); this.rarov?.dispose(); this.rarov = null;
    this.accessoryStage?.dispose(); this.accessoryStage = null;
    this.partsStage?.dispose(); this.partsStage = null;
    this.plazaToken = (this.plazaToken ?? 0) + 1; this.plaza?.dispose(); this.plaza = null;
    this.canvas.removeEventListener('webglcontextlost', this.onLost);
    this.body.dispose(); this.desk.dispose(); this.wear.dispose(); this.neck.dispose();
    this.contact.geometry.dispose(); this.contact.material.dispose();
    this.disposeOverlay();
    this.renderer.dispose();
    try { this.renderer.forceContextLoss(); } catch { /* already lost */ }
    this.disposed = true;
  }
}

function makeRenderer(canvas, gl, antialias) {
  const r = new THREE.WebGLRenderer({ canvas, context: gl, antialias, alpha: true, premultipliedAlpha: true });
  r.setClearColor(0x000000, 0);
  r.outputColorSpace = THREE.SRGBColorSpace;
  r.localClippingEnabled = true;
  return r;
}

// The 2D engine's drawings over the cat, lent for the overlay.
const { drawThinking, drawParticles, zSprite, zPlacement, drawZs, bubbleLayout, bubbleLabel, drawBubbles, drawBadges } = overlayDrawing;
lendMethods(PimbrelEngine3D, { drawThinking, drawParticles, zSprite, zPlacement, drawZs, bubbleLayout, bubbleLabel, drawBubbles, drawBadges });
