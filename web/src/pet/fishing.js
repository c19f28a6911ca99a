// The pet page's side of fishing: the progress record (web storage plus the native copy, merged at
// boot), the commands from the tray and the menus, when the game may start, typing that earns
// casts, the crown and hat rules, and unloading the game 8 s after it stops. The game itself is
// the controller of the renderer that draws the cat (2D or 3D), loaded on first use; a renderer
// switch while fishing stops the game and starts it again on the new renderer. Page main thread only.
import { FISHING } from '../runtime/storageKeys.js';
import { readJson, writeJson } from '../runtime/storage.js';
import { countKey, mergeRecords, normalizeRecord } from './fishingRules.js';

export const SYNC_DEBOUNCE_MS = 300;
export const UNLOAD_MS = 8000;
export const SECOND_TRIM_MS = 1800;
const MODIFIER_VKS = new Set([16, 17, 18, 91, 92, 93, 160, 161, 162, 163, 164, 165, 20]);

export class FishingHost {
  constructor(page, { load2D = () => import('./fishing2d.js'), load3D = () => import('./fishing3d.js'), timers = globalThis } = {}) {
    this.page = page;
    this.load2D = load2D;
    this.load3D = load3D;
    this.variant = null;
    this.starting = null;
    this.generation = 0;
    this.syncsInFlight = 0;
    this.timers = timers;
    this.controller = null;
    this.running = false;
    this.syncTimer = null;
    this.unloadTimer = null;
    this.trimTimer = null;
  }
  get active() { return this.running && this.controller?.isActive() === true; }
  // On the stage or still loaded (the bubbles keep their hat room until it goes).
  get present() { return this.running || this.controller !== null; }

  // ----- the record -----
  // The game's record while it runs, else the page's newest copy (the treat feeding's or the
  // local store's), normalised.
  record() {
    if (this.running && this.controller) return this.controller.getSnapshot();
    return normalizeRecord(this.page.fishingRecord ?? readJson(FISHING, null));
  }
  // Boot: a local record takes the native one merged into it; without one the native copy,
  // normalised. Both copies are written at once.
  bootMerge(native) {
    const local = readJson(FISHING, null);
    const nativeRecord = native && typeof native === 'object' ? native : null;
    const hasLocal = local && typeof local === 'object';
    const merged = hasLocal ? (nativeRecord ? mergeRecords(local, nativeRecord) : normalizeRecord(local)) : normalizeRecord(nativeRecord);
    writeJson(FISHING, merged);
    if (this.page.inShell) this.sync(merged);
    return merged;
  }
  // The native copy is sent; until its answer comes, the native side's echoes are of older copies.
  sync(snapshot) {
    this.syncsInFlight += 1;
    Promise.resolve(this.page.invokeQuietly('sync_fishing_state', { snapshot })).finally(() => { this.syncsInFlight -= 1; });
  }
  // Kept locally at once; sent to the native side at once for what matters, else 300 ms later.
  save(record, important = false) {
    const r = normalizeRecord(record);
    this.page.fishingRecord = r;
    this.controller?.applySnapshotFromStore?.(r);
    writeJson(FISHING, r);
    if (!this.page.inShell) return;
    this.timers.clearTimeout(this.syncTimer);
    this.syncTimer = null;
    const send = () => { this.syncTimer = null; this.sync(this.page.fishingRecord); };
    if (important) send(); else this.syncTimer = this.timers.setTimeout(send, SYNC_DEBOUNCE_MS);
  }
  // The native side's copy after a sync from anywhere: its bag and counters are the newest, unless
  // a copy of this page's is still on its way there (the echo is of an older one: a cast given
  // back at a stop would be taken again), or the game is running or starting on its own record.
  onNativeState(value) {
    if (!value || typeof value !== 'object' || this.running || this.starting || this.syncsInFlight > 0 || this.syncTimer) return;
    const merged = mergeRecords(this.record(), value);
    this.page.fishingRecord = merged;
    writeJson(FISHING, merged);
  }

  // ----- commands -----
  onCommand(cmd) {
    if (!cmd || typeof cmd !== 'object') return;
    const p = this.page;
    switch (cmd.action) {
      case 'start': this.start(); break;
      case 'stop': this.stop(); break;
      case 'summon-test': this.start({ summon: typeof cmd.catchId === 'string' ? cmd.catchId : 'drumstick' }); break;
      case 'feed-treat': this.stop(); p.treat.start(cmd.flavor ?? p.settings.treatFlavor); break;
      case 'exchange-treat': this.change((r) => {
        const f = cmd.flavor;
        if (r.ingredients?.[f] > 0) { r.ingredients[f] -= 1; r.treatBag[f] = (r.treatBag[f] ?? 0) + 1; }
      }); break;
      case 'set-rule-mode': this.change((r) => { r.ruleMode = cmd.mode === 'focus' ? 'focus' : 'casual'; }); break;
      case 'set-typing-count': this.change((r) => { r.ruleMode = cmd.enabled === false ? 'casual' : 'focus'; }); break;
      case 'set-play-mode': this.change((r) => { r.playMode = cmd.mode === 'manual' ? 'manual' : 'companion'; }); break;
      case 'set-reel-mode': case 'set-scene': break;
      case 'toggle-crown': this.setWearCrown(cmd.wear === true); break;
      case 'toggle-gold-rod': this.change((r) => { r.useGoldRod = r.goldRodUnlocked && cmd.use === true; }); break;
      default: break;
    }
  }
  change(fn) {
    const r = { ...this.record(), treatBag: { ...this.record().treatBag }, ingredients: { ...this.record().ingredients } };
    fn(r);
    r.typingCountEnabled = r.ruleMode === 'focus';
    this.save(r, true);
  }
  setWearCrown(wear) {
    const r = this.record();
    const on = r.crownUnlocked && wear === true;
    if (on && this.page.knitting?.record.wearSantaHat) this.page.knitting.setWearHat(false);
    this.change((x) => { x.wearCrown = on; });
    this.applyCrown();
  }
  // A head-top accessory put on from the wardrobe takes the crown off.
  takeCrownOff() { if (this.record().wearCrown) this.setWearCrown(false); }
  applyCrown() {
    this.page.readHeadWear?.();
    this.page.apply?.();
  }

  // ----- the game -----
  // Refused during privacy. The game goes on the 3D cat when 3D is wanted (once its engine is
  // shown), else on the 2D one.
  async start({ summon = null, resume = false } = {}) {
    const p = this.page;
    if (p.privacy) { p.invokeQuietly('set_fishing_active', { active: false }); return false; }
    if (!resume) {
      p.cafe?.stop();
      p.treat?.end();
      p.tailPicker?.close();
      if (p.peekEdge && p.peekEdge !== 'none') p.setPeekEdge('none');
    }
    this.timers.clearTimeout(this.unloadTimer); this.unloadTimer = null;
    this.timers.clearTimeout(this.trimTimer); this.trimTimer = null;
    if (this.running) { if (summon) this.controller?.triggerBite(summon); return true; }
    if (summon) this.summon = summon;
    if (this.starting) return this.starting;
    const mine = ++this.generation;
    this.starting = this.launch(mine).finally(() => { if (this.generation === mine) this.starting = null; });
    return this.starting;
  }
  // Which renderer draws the cat now: '3d' with its engine, else '2d' with the 2D one.
  target() {
    const r = this.page.renderers;
    if (r?.active === '3d' && r.engine3d && !r.engine3d.isContextLost?.()) return { variant: '3d', engine: r.engine3d };
    return { variant: '2d', engine: this.page.ensureEngine?.() ?? this.page.engine };
  }
  async launch(mine) {
    const p = this.page;
    if (p.wants3DNow?.() === true) await p.renderers?.whenShown3D?.();
    for (let tries = 0; tries < 3; tries += 1) {
      if (mine !== this.generation || p.privacy) return false;
      const { variant, engine } = this.target();
      let mod;
      try {
        mod = await (variant === '3d' ? this.load3D() : this.load2D());
      } catch (e) {
        console.error(`[Pimbrel-Fishing] failed to load ${variant === '3d' ? '3D' : '2D'} fishing module:`, e);
        p.invokeQuietly('set_fishing_active', { active: false });
        return false;
      }
      if (mine !== this.generation || p.privacy) return false;
      // The renderer changed while the module loaded: once more for the one now drawing.
      const now = this.target();
      if (now.variant !== variant || now.engine !== engine) continue;
      this.begin(mod, variant, engine);
      return true;
    }
    return false;
  }
  begin(mod, variant, engine) {
    const p = this.page;
    if (this.controller && (this.variant !== variant || this.controller.engine !== engine)) { this.controller.dispose(); this.controller = null; }
    if (!this.controller) {
      const Controller = variant === '3d' ? mod.DesktopFishingController : mod.DesktopFishingController2D;
      this.controller = new Controller({ doc: p.doc, engine, record: this.record(), hooks: {
        sound: p.sound,
        onSnapshotChange: (r, important) => this.save(r, important),
        onExitRequested: () => this.stop(),
        onDragWindowRequested: () => p.startNativeWindowDrag?.(),
        onWearCrownChange: (wear) => this.setWearCrown(wear),
        onStartTreatFeeding: (flavor) => { this.stop(); p.treat.start(flavor); },
      } });
      this.variant = variant;
    } else this.controller.applySnapshotFromStore(this.record());
    this.running = true;
    this.applyCrown();
    this.controller.start();
    p.invokeQuietly('set_fishing_active', { active: true });
    this.save(this.controller.getSnapshot(), true);
    const summon = this.summon; this.summon = null;
    if (summon) this.controller.triggerBite(summon);
  }
  // The renderer was chosen again: a game running on another renderer than the one now drawing
  // stops there (a cast still out, even one with a bite or on the reel, comes back) and starts
  // again here.
  onRendererChanged() {
    if (!this.running || this.starting || !this.controller) return;
    const now = this.target();
    if (now.variant === this.variant && now.engine === this.controller.engine) return;
    const c = this.controller;
    this.running = false;
    c.stop({ moving: true });
    this.save(c.getSnapshot(), true);
    c.dispose();
    this.controller = null;
    this.start({ resume: true });
  }
  stop() {
    this.generation += 1;
    this.starting = null;
    this.summon = null;
    if (!this.running) return;
    this.running = false;
    this.controller?.stop();
    const p = this.page;
    p.invokeQuietly('set_fishing_active', { active: false });
    if (this.controller) this.save(this.controller.getSnapshot(), true);
    this.timers.clearTimeout(this.unloadTimer);
    this.unloadTimer = this.timers.setTimeout(() => this.unload(), UNLOAD_MS);
  }
  // The game's objects go 8 s after it stopped; memory is trimmed then and once more a little later.
  unload() {
    this.unloadTimer = null;
    if (this.running) return;
    this.controller?.dispose();
    this.controller = null;
    // The bubbles stop treating the cat as wearing a hat.
    this.applyCrown();
    this.page.invokeQuietly('trim_idle_memory', { force: true });
    this.trimTimer = this.timers.setTimeout(() => { this.trimTimer = null; this.page.invokeQuietly('trim_idle_memory', { force: true }); }, SECOND_TRIM_MS);
  }
  // Privacy and treat feeding pause the game.
  setPaused(on) { this.controller?.setPaused(on); }
  onDisplaySleep() { this.controller?.onDisplaySleep(); }

  // A key typed anywhere (the native input). Gives true when fishing took it (the cat ignores it).
  onGlobalKey(ev, pageHasFocus = false) {
    if (!this.active) return false;
    if (ev.repeat !== true && !MODIFIER_VKS.has(ev.vk) && !this.page.privacy) {
      const gameKey = ev.vk === 27 || ev.vk === 32 || ev.vk === 38 || ev.vk === 87;
      if (!(pageHasFocus && gameKey)) this.countTyping();
    }
    return true;
  }
  onGlobalMouseDown() {
    if (!this.active || this.page.privacy) return false;
    this.countTyping();
    return false;
  }
  countTyping() {
    const r = this.record();
    const earned = countKey(r);
    this.save(r, earned > 0);
    if (earned > 0) this.controller?.notifyEarnedCast(earned);
  }
}
