// Which engine draws the cat, and the switch between the 2D engine and the lazily loaded 3D one.
// The outgoing canvas stays on screen until the incoming engine has drawn its first frame; the swap
// is made in that frame's task, so the window never shows an empty stage, and a 3D engine that
// cannot be made never hides the 2D cat. The 2D canvas stays the page's pointer surface: while 3D
// draws it is shrunk to 1 x 1 (transparent) and the 3D canvas under it takes no pointer.
import { normalizeKnitting, mergeKnitting } from '../cat3d/knitting.js';

export const RELEASE_3D_MS = 8000;
export const RELEASE_2D_MS = 12000;
export const RETRY_AFTER_LOSS_MS = 300;
export const KNIT_SAVE_MS = 15000;

export class RendererSwitch {
  // page: the pet page (engine2d, engine, canvas, failed3D, apply(), ensureEngine(), invokeQuietly,
  // displayAsleep, doc); load3D: () => import of the 3D engine module.
  constructor(page, { load3D = () => import('../cat3d/engine3d.js'), timers = globalThis } = {}) {
    this.page = page;
    this.load3D = load3D;
    this.timers = timers;
    this.engine3d = null;
    this.canvas3d = null;
    this.creating = null;
    this.active = 'none';
    this.release2D = 0; this.release3D = 0; this.retry = 0;
    this.swapping = null;
  }

  // Wanted 3D or not, as the page decided it; runs on every apply.
  choose(want3d) {
    // After a lost context 3D waits for the retry.
    if (want3d && !this.retry) this.to3D(); else this.to2D();
  }

  to2D() {
    const page = this.page;
    this.timers.clearTimeout(this.release2D); this.release2D = 0;
    const e2 = page.ensureEngine();
    if (!e2) return;
    if (this.active === '2d' && page.engine === e2) { if (!e2.running) e2.start(); return; }
    const e3 = this.engine3d;
    const wasShowing3D = this.active === '3d' && e3 && !e3.isContextLost();
    e3?.setThinkingMode?.(false);
    page.engine = e2;
    this.active = '2d';
    const c = page.canvas;
    if (c.width <= 1 || c.height <= 1) e2.resize();
    const swap = () => {
      if (this.active !== '2d') return;
      if (this.canvas3d) this.canvas3d.style.visibility = 'hidden';
      this.engine3d?.stop();
      // The bubbles stand on the 2D cat's head again.
      if (wasShowing3D) page.headroom?.schedule?.();
    };
    if (wasShowing3D) e2.afterNextRender.push(swap); else swap();
    e2.start();
    this.scheduleRelease3D();
  }

  to3D() {
    const page = this.page;
    this.timers.clearTimeout(this.release3D); this.release3D = 0;
    if (this.engine3d?.isContextLost()) this.drop3D();
    const e3 = this.engine3d;
    if (!e3) {
      // The 2D cat draws until the 3D one is ready (or for good when it cannot be made).
      const e2 = page.ensureEngine();
      if (e2 && page.engine !== e2) page.engine = e2;
      if (e2 && !e2.running) { e2.start(); this.active = '2d'; }
      this.create();
      return;
    }
    if (this.active === '3d' && page.engine === e3) { if (!e3.running && !page.displayAsleep) e3.start(); return; }
    page.engine = e3;
    this.active = '3d';
    e3.resize();
    const e2 = page.engine2d;
    const swap = () => {
      if (this.active !== '3d') return;
      this.canvas3d.style.visibility = 'visible';
      if (e2) {
        e2.stop();
        e2.releaseCachedResources?.();
        page.canvas.width = 1; page.canvas.height = 1;
      }
      // The bubbles stand on the head now drawn.
      page.headroom?.schedule?.();
    };
    e3.afterNextRender.push(swap);
    if (e2?.onAfterRender && !e3.onAfterRender) e3.onAfterRender = e2.onAfterRender;
    if (!page.displayAsleep) e3.start(); else swap();
    this.scheduleRelease2D();
  }

  // The 3D engine once it draws the cat: waits for a creation in flight; null when 3D is not shown.
  async whenShown3D() {
    if (this.creating) await this.creating;
    const e3 = this.engine3d;
    return this.active === '3d' && e3 && !e3.isContextLost() ? e3 : null;
  }

  // One creation at a time.
  create() {
    if (this.creating) return this.creating;
    const page = this.page;
    this.creating = (async () => {
      const mod = await this.load3D();
      const canvas = this.canvas3d ?? this.makeCanvas();
      const parent = canvas.parentElement?.getBoundingClientRect?.();
      if (canvas.width < 2 || canvas.height < 2) { canvas.width = Math.round(parent?.width || 420); canvas.height = Math.round(parent?.height || 440); }
      const engine = new mod.PimbrelEngine3D(canvas, { stageHost: page.stageHost ?? null, sound: page.sound ?? null });
      if (engine.isContextLost()) { engine.dispose(); throw new Error('WebGL context lost immediately after creation'); }
      engine.onInteractionSync = (payload) => page.sendInteraction?.(payload);
      engine.onDeepSleep = () => page.invokeQuietly?.('trim_idle_memory', {});
      engine.onContextLost = () => this.onContextLost();
      // A context of the other kind (GPU saving) comes with a canvas of its own.
      engine.onCanvasReplaced = (c) => { if (this.engine3d === engine) this.canvas3d = c; };
      // The accessory stage (the page hands it in) hangs the worn set on the 3D cat; without it
      // the cat goes bare.
      try {
        const AccessoryStage3D = await page.parts?.loadAccessoryStage3D?.();
        if (AccessoryStage3D) {
          engine.accessoryStage = new AccessoryStage3D(engine);
          engine.accessoryStage.apply(engine.worn);
        }
      } catch (e) { console.warn('[Pimbrel-3D] accessory stage unavailable:', e?.message ?? e); }
      if (page.knitting) {
        engine.setKnittingState(page.knitting.record);
        engine.onKnittingChange = (snapshot, reason) => this.saveKnitting(snapshot, reason);
        // A change from elsewhere (another window, the native side, the fishing crown taking the
        // hat off, a closed bubble) reaches the engine's record, merged with what it knitted since.
        this.unlistenKnitting?.();
        this.unlistenKnitting = page.knitting.onChange((record) => {
          if (this.engine3d === engine) engine.setKnittingState(mergeKnitting(engine.getKnittingSnapshot(), record));
        });
      }
      await engine.prepare();
      return engine;
    })().then((engine) => {
      this.creating = null;
      this.engine3d = engine;
      // Configured through the page's apply, which comes back here and swaps.
      page.engine = engine;
      page.appliedCatKey = null;
      page.apply();
    }, (e) => {
      this.creating = null;
      console.warn('[Pimbrel-3D] unavailable, falling back to 2D mode:', e?.message ?? e);
      page.failed3D = true;
      page.apply();
    });
    return this.creating;
  }

  // The engine's knitting snapshots into the page's record: progress at most every 15 s, a start,
  // stop, hat or unlock at once (an unlock also wears the hat); what is held back is saved when
  // the engine goes.
  saveKnitting(snapshot, reason) {
    const record = normalizeKnitting(snapshot);
    const t = performance.now();
    if (reason === 'progress' && t - (this.knitSavedAt ?? -1e9) < KNIT_SAVE_MS) { this.unsavedKnitting = record; return; }
    this.knitSavedAt = t;
    this.unsavedKnitting = null;
    this.page.knitting.save(mergeKnitting(this.page.knitting.record, record));
  }

  makeCanvas() {
    const page = this.page; const d = page.doc;
    const c = d.createElement('canvas');
    c.id = 'pet-canvas-3d'; c.className = 'pet-canvas pet-canvas-3d';
    Object.assign(c.style, { position: 'absolute', inset: '0', width: '100%', height: '100%', pointerEvents: 'none', visibility: 'hidden',
      opacity: page.canvas?.style.opacity ?? '1' });
    page.canvas.parentElement.insertBefore(c, page.canvas);
    this.canvas3d = c;
    return c;
  }

  setOpacity(value) { if (this.canvas3d) this.canvas3d.style.opacity = String(value); }

  // A lost context: the 2D cat at once, 3D again 300 ms later when still wanted.
  onContextLost() {
    const page = this.page;
    this.drop3D();
    this.timers.clearTimeout(this.retry);
    this.retry = this.timers.setTimeout(() => { this.retry = 0; page.apply(); }, RETRY_AFTER_LOSS_MS);
    const e2 = page.ensureEngine();
    if (e2) {
      page.engine = e2; this.active = '2d';
      e2.resize(); e2.start();
      page.appliedCatKey = null;
      page.apply();
    }
  }

  // The 3D engine and its canvas go; a fresh hidden canvas takes the canvas's place.
  drop3D() {
    const e3 = this.engine3d;
    if (!e3) return;
    this.engine3d = null;
    if (this.page.engine === e3) this.page.engine = this.page.engine2d ?? null;
    this.unlistenKnitting?.(); this.unlistenKnitting = null;
    this.page.cafe?.onEngineGone(e3);
    if (this.unsavedKnitting) { const r = this.unsavedKnitting; this.unsavedKnitting = null; this.page.knitting?.save(mergeKnitting(this.page.knitting.record, r)); }
    try { e3.dispose(); } catch { /* its context is gone already */ }
    const old = this.canvas3d;
    this.canvas3d = null;
    if (old) { const fresh = this.makeCanvas(); fresh.style.opacity = old.style.opacity; old.remove(); }
  }

  scheduleRelease3D() {
    if (!this.engine3d || this.release3D) return;
    this.release3D = this.timers.setTimeout(() => {
      this.release3D = 0;
      if (this.active !== '3d' && this.engine3d && !this.page.wants3DNow?.()) {
        this.drop3D();
        this.page.invokeQuietly?.('trim_idle_memory', {});
      }
    }, RELEASE_3D_MS);
  }

  scheduleRelease2D() {
    if (this.release2D || !this.page.engine2d) return;
    this.release2D = this.timers.setTimeout(() => {
      this.release2D = 0;
      const e2 = this.page.engine2d;
      if (this.active === '3d' && e2) {
        Object.assign(e2, { onInteractionSync: null, onDeepSleep: null, onPurr: null, onAfterRender: null });
        e2.stop();
        e2.releaseCachedResources?.();
        this.page.canvas.width = 1; this.page.canvas.height = 1;
        this.page.engine2d = null;
        this.page.invokeQuietly?.('trim_idle_memory', {});
      }
    }, RELEASE_2D_MS);
  }
}
