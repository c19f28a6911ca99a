// The pet page's side of the cat cafe: the commands (cafe-start, cafe-stop, cafe-toggle of the
// fishing command), when the cafe may run (the 3D cat only: not for special or imported
// characters, nor after 3D failed), the switch to 3D it asks for, the stored record, typing that
// speeds the brew, the occupied stage on the native side and the state sent to the other pages.
// The scene itself is the controller of cafe3d.js, loaded on first use. Page main thread only.
import { emit } from '../runtime/event.js';
import { getCurrentWindow } from '../runtime/window.js';
import { readText, writeJson } from '../runtime/storage.js';
import { CAFE_ACTIVE, DESKTOP_CAFE } from '../runtime/storageKeys.js';
import { isCharacter } from '../cat/catNameTag.js';
import { parseCafeRecord } from './cafeRules.js';

const MODIFIER_VKS = new Set([16, 17, 18, 91, 92, 93, 160, 161, 162, 163, 164, 165, 20]);
export const CAFE_STATE_EVENT = 'zuno-cafe-state';

export class CafeHost {
  constructor(page, { load = () => import('./cafe3d.js'), storage = globalThis.localStorage } = {}) {
    this.page = page; this.load = load; this.storage = storage;
    this.controller = null; this.pending = false; this.generation = 0; this.purrTimer = 0;
    try { storage?.setItem(CAFE_ACTIVE, '0'); } catch { /* kept for this page's life */ }
  }
  get active() { return this.controller?.isActive() === true; }
  // The stored record; text over the cap or unreadable is kept aside (under its key with
  // ".corrupt", the first such text only) and a fresh record starts.
  record() {
    const text = readText(DESKTOP_CAFE, null);
    const { record, damaged } = parseCafeRecord(text);
    if (damaged) {
      const aside = `${DESKTOP_CAFE}.corrupt`;
      try { if (this.storage?.getItem(aside) === null) this.storage.setItem(aside, text); } catch { /* storage full: the record is replaced anyway */ }
      console.warn(`[Pimbrel-Cafe] the unreadable cafe record was kept as ${aside}`);
    }
    return record;
  }
  onCommand(action) {
    if (action === 'cafe-start') this.start();
    else if (action === 'cafe-stop') this.stop();
    else if (action === 'cafe-toggle') { if (this.active || this.pending) this.stop(); else this.start(); }
  }
  // Why the cafe cannot open for the shown cat now, or null.
  refusal() {
    const p = this.page;
    const id = p.shownCat?.()?.id ?? p.settings?.catBreed;
    if (isCharacter(id)) return 'special character';
    if ((p.wardrobe?.importedSkins ?? []).some((k) => k && k.id === id)) return 'imported character';
    if (p.failed3D) return '3D unavailable';
    if (p.win7 === true) return 'layered window mode';
    return null;
  }
  async start() {
    const p = this.page;
    if (this.active || this.pending) return this.active;
    const refused = this.refusal();
    if (refused || p.privacy) { console.info(`[Pimbrel-Cafe] not started: ${refused ?? 'privacy'}`); return false; }
    const mine = ++this.generation;
    p.fishing?.stop(); p.treat?.end(); p.cancelHandover?.();
    this.pending = true;
    p.apply();
    let mod;
    try {
      [mod] = await Promise.all([this.load(), p.renderers?.whenShown3D?.()]);
    } catch (e) {
      console.error('[Pimbrel-Cafe] failed to load desktop cafe module:', e);
      return this.abandon(mine);
    }
    const engine = await p.renderers?.whenShown3D?.();
    if (mine !== this.generation || !engine || p.privacy) return this.abandon(mine);
    if (this.controller && this.controller.engine !== engine) { this.controller.dispose(); this.controller = null; }
    this.controller ??= new mod.DesktopCafeController({ doc: p.doc, engine, record: this.record(), hooks: {
      onExitRequested: () => this.stop(),
      onDragWindowRequested: () => p.startNativeWindowDrag?.(),
      isPrivacyActive: () => p.privacy === true,
      isSoundMuted: () => p.settings?.soundMuted === true,
      getSoundVolume: () => this.soundVolume(),
      onSnapshotChange: (snapshot, record) => this.onSnapshot(snapshot, record),
      purr: (level, ms) => this.purr(level, ms),
    } });
    this.pending = false;
    this.controller.start();
    this.setFlag(true);
    if (p.inShell) {
      getCurrentWindow().show().catch(() => {});
      p.invokeQuietly('set_fishing_active', { active: true });
    }
    this.broadcast();
    p.onOverlayChanged?.();
    return true;
  }
  abandon(mine) {
    if (mine === this.generation) { this.pending = false; this.page.apply(); }
    return false;
  }
  stop() {
    const p = this.page;
    this.generation += 1;
    const was = this.active;
    if (this.pending) { this.pending = false; p.apply(); }
    if (!was) return;
    this.controller.stop();
    if (this.purrTimer) this.purr(0, 0);
    writeJson(DESKTOP_CAFE, this.controller.brew.record);
    this.setFlag(false);
    if (p.inShell && !p.fishing?.active) p.invokeQuietly('set_fishing_active', { active: false });
    this.broadcast();
    // Back to the renderer the settings ask for (2D when the render mode is "2d").
    p.apply();
    p.onOverlayChanged?.();
  }
  closeLatteStudio() { return this.controller?.closeLatteStudio() === true; }
  // The engine went away: the scene goes with it.
  onEngineGone(engine) {
    if (this.controller?.engine !== engine) return;
    this.stop();
    this.controller?.dispose(); this.controller = null;
  }
  // The record is stored when it changed (the rules replace it on every change), not on every
  // snapshot.
  onSnapshot(snapshot, record) {
    const before = this.lastCups;
    if (record !== this.written) { writeJson(DESKTOP_CAFE, record); this.written = record; }
    if (snapshot.todayCups !== before) this.broadcast(snapshot.todayCups);
  }
  broadcast(todayCups = this.controller?.brew.record.todayCups ?? this.record().todayCups) {
    this.lastCups = todayCups;
    if (this.page.inShell) emit(CAFE_STATE_EVENT, { active: this.active, todayCups }).catch?.(() => {});
  }
  // The cafe's volume: the page's effect volume (0 while sounds are off or muted); undefined, so
  // the cafe's default, when the settings give no volume.
  soundVolume() {
    const p = this.page;
    const v = p.sound?.getExternalSfxVolume?.();
    if (!Number.isFinite(v)) return undefined;
    return v === 0 || (p.settings?.soundVolume !== undefined && p.settings?.soundVolume !== null) ? v : undefined;
  }
  // A click on the cat purrs through the page's sound engine (its purr loop, so only with sounds
  // on, at the page's volume, nothing while muted) for `ms`, then fades; a click meanwhile holds
  // the purr on from then. Level 0 ends it at once.
  purr(level, ms) {
    const s = this.page.sound;
    clearTimeout(this.purrTimer); this.purrTimer = 0;
    if (!s) return;
    s.setPurrIntensity(level, 'normal');
    if (level > 0) this.purrTimer = setTimeout(() => { this.purrTimer = 0; s.setPurrIntensity(0, 'normal'); }, ms);
  }
  // The page's sound settings changed: the cafe's sounds follow.
  syncAudio() { this.controller?.syncAudioSettings(); }
  setFlag(on) { try { this.storage?.setItem(CAFE_ACTIVE, on ? '1' : '0'); } catch { /* kept for this page's life */ } }
  // A key typed anywhere hurries the brew (not repeats, not modifiers, not under privacy); the cat
  // leaves keys alone while the cafe runs.
  onGlobalKey(ev) {
    if (!this.active) return false;
    if (ev.repeat !== true && !MODIFIER_VKS.has(ev.vk) && !this.page.privacy) this.controller.onTypingActivity();
    return true;
  }
  onGlobalMouseDown() { if (this.active && !this.page.privacy) this.controller.onTypingActivity(); }
}
