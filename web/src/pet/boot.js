// The pet page: boots, keeps the settings, cats and wardrobe it was given, chooses the renderer,
// applies every settings record and wires the native events to the cat. One instance per page.
import { isInShell, invoke } from '../runtime/core.js';
import { listen, emit } from '../runtime/event.js';
import { track, platformFromUserAgent, noteFriendsSummary } from '../runtime/telemetry.js';
import { getCurrentWindow } from '../runtime/window.js';
import { PimbrelEngine } from '../cat/engine.js';
import { keyboardThemeFor } from '../cat/engineShared.js';
import { SoundEngine } from './sound.js';
import { InputRoad, isSwallowedPageKey } from './inputRoad.js';
import { fallbackSettings, normalizePageSettings, catListFrom, wantsHeadphones, wantsTablet, wantsGamepad,
  wants3D } from './petSettings.js';
import { BUILTIN_CATS, isCharacter, resolveNameTag, isChineseUi } from '../cat/catNameTag.js';
import { t as petText } from '../cat/petLocale.js';
import { AgentBubbles } from './bubbles.js';
import { BubbleHeadroom, headWearKind } from './headroom.js';
import { applyPetInteraction } from './interactions.js';
import { TreatFeeding } from './treat.js';
import { FishingHost } from './fishing.js';
import { CafeHost } from './cafe.js';
import { KnittingRecord } from './knittingRecord.js';
import { OnboardingPill } from './onboarding.js';
import { TailPicker } from './tailPicker.js';
import { HitBoxReporter } from './hitBoxes.js';
import { ActivityTimer } from './activity.js';
import { installOverlayStyles } from './overlayStyles.js';
import { joinTopLane } from './topLane.js';
import { SkinAssetCache } from './skinAssets.js';
import { resolveWorn, headTopChanged, customParts3DFor } from './wornSet.js';
import { ShareCodeRepair } from './shareRepair.js';
import { readJson, readText, writeJson, writeText } from '../runtime/storage.js';
import { PENDING_ROOM_PEER, PROGRESSION, SOCIAL_DND, SOLO_REWARDS, TRAVEL_OPEN_ALBUM } from '../runtime/storageKeys.js';
import { SOLO_CHANGED_EVENT, equippedOf } from './soloRewards.js';
import { DropZone } from './dropzone.js';
import { ClipboardJobs } from './clipboardJob.js';
import { markAutostartNudgeEligible } from '../runtime/autostartNudge.js';
import { PetNotesHost } from './petNotes.js';
import { RendererSwitch } from './renderers.js';
import { PetToasts, LOCK_TOAST_START_MS, LOCK_TOAST_CHANGE_MS, UNLOCK_TOAST_MS } from './toasts.js';
import { HatBubble } from './hatBubble.js';
import { FriendVisits } from './friendVisits.js';
import { postcardMail } from './friendVisitRules.js';
import { setDesktopMail } from './petNotesStore.js';
import { createProgression } from '../runtime/progression.js';
import { ReminderPill } from './reminderPill.js';
import { readZaruduConfig, normalizeZaruduConfig, ZARUDU_KEY } from './zaruduConfig.js';
import { Win7Presenter } from './win7Presenter.js';

const EMPTY_WARDROBE = () => ({ plazaBaseUrl: '', activeAccessories: {}, activeAssetSkinId: null, importedSkins: [],
  importedAccessories: [] });
// The pet page's first frame of the cat is drawn (the native side brings the window into sight).
export const FIRST_FRAME_EVENT = 'tovuna-pet-first-frame';
// A preview of the opacity lasts this long after the last one, unless the slider is still held.
export const OPACITY_PREVIEW_MS = 220;
const BREEDS_FOR_PROFILE = ['ragdoll', 'black', 'calico', 'orange-tabby', 'tuxedo', 'siamese', 'golden-chinchilla', 'sakura-mochi'];

export class PetPage {
  // `parts` are what the page assembling the window hands in from folders beside this one.
  constructor(doc = document, parts = {}) {
    this.parts = parts;
    this.doc = doc;
    this.inShell = isInShell();
    this.shell = { inShell: this.inShell, invoke: (c, a) => this.invoke(c, a), invokeQuietly: (c, a, f) => this.invokeQuietly(c, a, f) };
    this.settings = normalizePageSettings(fallbackSettings());
    this.rawSettings = fallbackSettings();
    this.cats = [...BUILTIN_CATS];
    this.wardrobe = EMPTY_WARDROBE();
    // Head wear the program puts on: one crown state whoever asks, the knitted hat, the reward
    // sunglasses, the moon of do-not-disturb and the travel hat while away.
    this.headWear = { crown: false, knittedHat: false, sunglasses: false, moon: false, away: false };
    this.readHeadWear();
    this.shareRepair = new ShareCodeRepair({ invoke: (c, a) => this.invoke(c, a), plazaBase: () => this.wardrobe.plazaBaseUrl,
      resolveSkinCode: parts.resolveSkinCode });
    // The engine drawing the cat (engine2d or the 3D engine of the renderer switch).
    this.engine = null;
    this.engine2d = null;
    // The hand-over film's window stage, handed to the 3D engine.
    this.stageHost = { begin: (id) => this.beginHandoverStage(id), end: (id) => this.invoke('end_handover_stage', { stageId: id }),
      onSettled: () => this.handoverStageSettled() };
    this.renderers = new RendererSwitch(this);
    this.sound = new SoundEngine();
    this.road = new InputRoad(this, { shell: this.shell, sound: this.sound });
    this.privacy = false;
    this.displayAsleep = false;
    this.gameActive = false; this.gpuEco = false; this.tabletActive = false; this.gamepadActive = false;
    this.gameSeen = false; this.gpuSeen = false; this.tabletSeen = false; this.gamepadSeen = false;
    this.failed3D = false;
    this.peekEdge = 'none';
    this.changeCounter = 0;
    this.lastBreedPushed = null;
    this.lastInteraction = { pet: 0, dragVel: 0 };
    this.renderer = 'none';
    this.version = '';
    this.resolvedLocale = '';
    this.unlisteners = [];
    this.bubbles = new AgentBubbles({ engine: () => this.engine, sound: this.sound, typingBlocked: () => this.gameBlocksTyping(),
      onChanged: () => this.onAgentBubblesChanged() });
    this.headroom = new BubbleHeadroom(this);
    this.treat = new TreatFeeding(this);
    this.fishing = new FishingHost(this);
    this.cafe = new CafeHost(this);
    this.knitting = new KnittingRecord(this);
    this.knitting.onChange(() => { this.readHeadWear(); this.apply(); });
    this.hatBubble = new HatBubble(doc, {
      record: () => this.knitting.record,
      state: () => ({ privacy: this.privacy, treat: this.treat.active, fishing: this.fishing.active, cafe: this.cafe.active, tailPicker: this.tailPicker.open === true }),
      dismiss: () => this.knitting.save({ ...this.knitting.record, santaHatBubbleDismissed: true }),
      onChanged: () => this.onOverlayChanged(),
    });
    this.onboarding = new OnboardingPill(this);
    // Friends' visits: the friend bubble, the unread badge and the guest cat. The progression
    // record is shared with the panel (missed visits, aliases, points for counters).
    let progression = null;
    try { progression = createProgression(); } catch (e) { console.warn('[Pimbrel] progression:', e); }
    this.visits = new FriendVisits(doc, {
      invoke: (c, a) => this.invoke(c, a), emit: (event, payload) => emit(event, payload), progression,
      // The cat that answers a visit: the 2.5D one while it draws.
      engine: () => (this.renderer === '2.5d' ? this.zarudu : this.engine),
      privacy: () => this.privacy, myBreed: () => this.settings.catBreed, track: (name, props) => track(name, props),
      writePendingPeer: (peer) => writeJson(PENDING_ROOM_PEER, peer),
      // A friend's postcard leaves mail for the travel backpack and asks it to open its album
      // (the flag is read when the panel shows the tool); the bubble's button opens it now.
      onPostcard: ({ kind, name, body, preview }) => {
        if (preview) return;
        setDesktopMail(postcardMail(kind, name, body), { emit, pluginId: 'travel-frog' });
        writeText(TRAVEL_OPEN_ALBUM, '1');
      },
      openAlbum: () => {
        writeText(TRAVEL_OPEN_ALBUM, '1');
        this.invokeQuietly('open_companion_panel', { tab: 'plugin:travel-frog', peerId: null, pinned: true });
      },
      onChanged: () => this.onOverlayChanged(),
      guestMoved: () => this.hitBoxes?.report(),
      sound: {
        keyDown: (vk) => { if (this.settings.typingSoundEnabled) this.sound.playKeyDown(vk); },
        keyUp: (vk) => { if (this.settings.typingSoundEnabled) this.sound.playKeyUp(vk); },
        chime: (kind) => { if (this.settings.soundMuted !== true) (kind === 'boop' ? this.sound.playBoopSneeze() : this.sound.playUnlockChime()); },
        purr: (tone, level, ms) => { this.sound.setPurrIntensity(level, tone); setTimeout(() => this.sound.setPurrIntensity(0, tone), ms); },
      },
    });
    this.visits.setDnd(readText(SOCIAL_DND) === '1');
    progression?.onChange?.(() => this.visits.onProgressionChanged());
    // Another page (the panel) changed the shared record: the badge counts its missed visits.
    (doc.defaultView ?? globalThis).addEventListener?.('storage', (e) => { if (e.key === PROGRESSION || e.key === null) { this.visits.onProgressionChanged(); this.onFocusRunMaybeChanged(); } });
    this.tailPicker = new TailPicker(this);
    this.notes = new PetNotesHost(this, { emit, listen });
    this.hitBoxes = new HitBoxReporter({ doc, shell: this.shell, canvas: () => this.canvas,
      engine: () => (this.renderer === '2.5d' ? this.zarudu : this.engine),
      drawnBoxes: () => { const b = this.visits.guestBox(); return b ? [b] : []; } });
    this.activity = new ActivityTimer(this.shell, { hooks: {
      progression,
      notice: (text, [label, tab], ms) => this.visits.notice(text, [label, `open_tab:${tab}`], ms),
      pomodoroDone: () => {
        if (this.settings.soundMuted !== true) this.sound.playUnlockChime();
        this.engine?.triggerStretchDemo?.();
        this.onFocusRunMaybeChanged();
      },
    } });
    this.adminStatus = { supported: false, elevated: false };
    // The in-page menu stands in for the menu window only where that cannot open: its module is
    // loaded the first time it is shown (loadMenu), and kept.
    this.menu = null;
    this.reminder = new ReminderPill(doc, { invoke: (c, a) => this.invoke(c, a), onChanged: () => this.onOverlayChanged(),
      locale: () => this.doc.documentElement.lang || undefined });
    this.clipboardJobs = new ClipboardJobs({ invoke: (cmd, args) => this.invoke(cmd, args), listen: (event, fn) => this.on(event, fn) });
    this.dropzone = new DropZone(doc, {
      invoke: (cmd, args) => this.invoke(cmd, args),
      listen: (event, fn) => this.on(event, fn),
      emit: (event, payload) => emit(event, payload),
      openPlugin: (tool) => this.invokeQuietly('open_companion_panel', { tab: `plugin:${tool}`, peerId: null, pinned: true }),
      playSound: (name) => (name === 'bell' ? this.sound.playUnlockChime() : this.sound.playBoopSneeze()),
      makeHappy: () => this.engine?.triggerHappyDemo?.(1500),
      runClipboardJob: () => this.clipboardJobs.run(),
      markAutostartEligible: () => markAutostartNudgeEligible(),
    });
    this.skinAssets = new SkinAssetCache({
      fetch: (id) => (this.inShell ? this.invoke('get_wardrobe_skin_assets', { id }) : Promise.reject(new Error('no shell'))),
      context: () => ({ shownCatId: this.shownCat()?.id ?? this.settings.catBreed, wardrobe: this.wardrobe }),
      // What the cat wears is resolved from these records too: the whole dress is applied again.
      onChanged: () => this.apply(),
    });
  }
  invoke(cmd, args) { return invoke(cmd, args); }
  async invokeQuietly(cmd, args = {}, fallback = null) {
    if (!this.inShell) return fallback;
    try { return await this.invoke(cmd, args); } catch { return fallback; }
  }

  // ----- DOM -----
  mount() {
    const d = this.doc;
    let stage = d.getElementById('pet-stage');
    if (!stage) {
      stage = d.createElement('div'); stage.id = 'pet-stage';
      // Absolute, not fixed: the page never scrolls, so both place it the same, but the engine gives
      // a fixed box a layer of its own and composites it over the page's on every frame, which
      // about doubled the compositor's share of a resting frame.
      Object.assign(stage.style, { position: 'absolute', inset: '0', overflow: 'hidden', background: 'transparent' });
      d.body.appendChild(stage);
    }
    let canvas = d.getElementById('pet-canvas');
    if (!canvas) {
      canvas = d.createElement('canvas'); canvas.id = 'pet-canvas'; canvas.className = 'pet-canvas';
      Object.assign(canvas.style, { position: 'absolute', inset: '0', width: '100%', height: '100%' });
      stage.appendChild(canvas);
    }
    d.querySelectorAll('canvas:not(#pet-canvas)').forEach((c) => { if (c.id === 'pet') c.remove(); });
    d.documentElement.style.background = 'transparent';
    d.body.style.background = 'transparent'; d.body.style.margin = '0';
    this.canvas = canvas;
    this.toast = d.getElementById('pet-toast') ?? d.createElement('div');
    this.toast.id = 'pet-toast';
    // Its place is the top lane's, with the other pills.
    Object.assign(this.toast.style, { padding: '6px 10px',
      borderRadius: '10px', background: 'rgba(20, 22, 30, 0.86)', color: '#fff', font: '600 12px system-ui, sans-serif',
      display: 'none', gap: '8px', alignItems: 'center', maxWidth: 'calc(100vw - 16px)', boxSizing: 'border-box' });
    installOverlayStyles(d);
    joinTopLane(d, this.toast);
    this.toasts = new PetToasts(this.toast, d, {
      // In the program the window grows to make room for the line (a top overlay, at least 320 px
      // wide): only a page that cannot grow shows the narrow forms.
      inShell: this.inShell, invoke: (c, a) => this.invoke(c, a), width: () => (this.inShell ? Math.max(320, this.windowSize().width) : this.windowSize().width),
      mac: () => this.isMac(), onChanged: () => this.onOverlayChanged(), unlock: () => this.changeSettings({ clickThroughLocked: false }),
      onMenuHint: () => { if (this.menu?.open) this.menu.render(); },
    });
    this.bubbles.mount(d);
    this.visits.mount(stage, { append: (el) => joinTopLane(d, el) });
    stage.addEventListener('mousemove', (e) => this.visits.pointerMove(e.clientX, e.clientY));
    stage.addEventListener('mousedown', (e) => { if (e.button === 0 && this.visits.clickAt(e.clientX, e.clientY)) e.stopPropagation(); }, true);
    this.headroom.layoutStage();
    this.mountZarudu(stage);
  }
  // The 2.5D renderer: only its stored choice is read at start. Its scripts are fetched, its canvas
  // made and its curated skins fetched the first time the choice turns it on, so a page that never
  // draws it never parses them.
  mountZarudu(stage) {
    this.zaruduStage = stage;
    this.zaruduPlace = stage.appendChild(this.doc.createComment('2.5D canvas'));
    this.zaruduConfig = readZaruduConfig((this.doc.defaultView ?? globalThis).localStorage);
  }
  // Loaded once; a failed load or canvas leaves it absent for the page's life (the other
  // renderers go on).
  loadZarudu() {
    this.zaruduLoad ??= import('./zarudu25d.js').then(({ Zarudu25D }) => {
      const z = new Zarudu25D(this.doc, this.zaruduStage, { visible: () => this.doc.visibilityState !== 'hidden',
        onPurr: (level) => this.sound.setPurrIntensity(level), onFrame: () => this.zaruduFrame() });
      // Its canvas takes the place kept for it in the stage's order.
      this.zaruduPlace.replaceWith(z.canvas);
      z.applyConfig(this.zaruduConfig);
      z.loadCurated();
      this.zarudu = z;
    }).catch((e) => {
      this.zarudu = null;
      console.warn('[Pimbrel] the 2.5D renderer is unavailable:', e);
    });
    return this.zaruduLoad;
  }
  zaruduFrame() { this.zaruduDrawn = true; }
  wants25D() { return !this.win7 && this.zaruduConfig?.enabled === true && Boolean(this.zarudu); }
  // Another page's choice of the 2.5D renderer: kept, applied (the renderer loaded first when it
  // is turned on), and the renderer chosen again. The native copy is written at once; web storage
  // reaches the disk when the engine likes, and a choice made just before a quit would come back
  // undone.
  async onZaruduConfig(raw) {
    if (!raw || typeof raw !== 'object') return;
    const config = normalizeZaruduConfig(raw);
    this.keepZaruduLocally(config);
    if (this.inShell) this.invokeQuietly('save_zarudu_config', { config });
    this.zaruduConfig = config;
    if (config.enabled) await this.loadZarudu();
    // A later choice may have come while it loaded: the latest one holds.
    this.zarudu?.applyConfig(this.zaruduConfig);
    this.apply();
  }
  keepZaruduLocally(config) {
    try { (this.doc.defaultView ?? globalThis).localStorage.setItem(ZARUDU_KEY, JSON.stringify(config)); } catch { /* kept for this page's life */ }
  }
  // At boot: the native copy decides; without one (kept only in web storage so far) the stored
  // choice becomes the native copy.
  adoptStoredZarudu(stored) {
    if (stored && typeof stored === 'object') {
      const config = normalizeZaruduConfig(stored);
      if (JSON.stringify(config) !== JSON.stringify(this.zaruduConfig)) {
        this.keepZaruduLocally(config);
        this.zaruduConfig = config;
      }
      return;
    }
    let kept = null;
    try { kept = (this.doc.defaultView ?? globalThis).localStorage.getItem(ZARUDU_KEY); } catch { kept = null; }
    if (kept !== null) this.invokeQuietly('save_zarudu_config', { config: this.zaruduConfig });
  }
  // The 2D engine, made on first use.
  ensureEngine() {
    if (this.engine2d) return this.engine2d;
    try {
      const e = new PimbrelEngine(this.canvas);
      e.onInteractionSync = (payload) => this.sendInteraction(payload);
      e.onDeepSleep = () => this.invokeQuietly('trim_idle_memory', {});
      e.onPurr = (level, tone) => this.sound.setPurrIntensity(level, tone);
      this.engine2d = e;
      if (!this.engine) this.engine = e;
    } catch (e) {
      console.error('Failed to lazy-load 2D engine:', e);
      this.engine2d = null;
    }
    return this.engine2d;
  }

  // ----- boot -----
  async boot() {
    this.mount();
    const q = (cmd, fallback) => this.invoke(cmd, {}).catch(() => fallback);
    let settings; let cats; let failed = false;
    if (this.inShell) {
      try {
        const [s, c, w, v, loc, admin, win7, zarudu] = await Promise.all([
          this.invoke('get_settings', {}), this.invoke('get_cats', {}), q('get_wardrobe_state', EMPTY_WARDROBE()),
          q('get_app_version', ''), q('get_resolved_locale', ''), q('get_admin_status', { supported: false, elevated: false }),
          q('is_win7_ulw_mode', false), q('get_zarudu_config', undefined),
        ]);
        settings = s; cats = c;
        if (w && typeof w === 'object') this.wardrobe = { ...EMPTY_WARDROBE(), ...w };
        this.version = typeof v === 'string' ? v : '';
        this.resolvedLocale = typeof loc === 'string' ? loc : '';
        if (admin && typeof admin === 'object') this.adminStatus = admin;
        this.win7 = win7 === true;
        // undefined: the native side keeps no copy (the command failed); web storage stays as it is.
        if (zarudu !== undefined) this.adoptStoredZarudu(zarudu);
      } catch (e) {
        failed = true;
        console.error('Failed to load settings or cats:', e);
      }
    } else failed = true;
    if (settings && typeof settings === 'object') this.rawSettings = settings;
    this.settings = normalizePageSettings(this.rawSettings);
    this.cats = catListFrom(cats);
    // The shown character's images are here before the first frame draws it.
    if (this.inShell) await this.skinAssets.sync();
    if (this.version) this.doc.documentElement.dataset.version = `v${this.version}`;
    // A stored 2.5D choice (settled above): its renderer draws the first frame.
    if (this.zaruduConfig.enabled) await this.loadZarudu();
    this.apply();
    this.announceFirstFrame();
    if (failed && !this.inShell) {
      // A plain browser: the cat, its page handlers and the drop zone for the browser's own drags.
      this.attachPageHandlers();
      this.dropzone.hooks.toolsReachable = false;
      this.dropzone.attachBrowserDrops();
      this.booted = true;
      return;
    }
    await this.attachListeners();
    await this.loadProgress();
    this.attachPageHandlers();
    this.hitBoxes.start();
    if (this.win7) await this.startWin7();
    if (this.settings.clickThroughLocked && !this.settings.liveHidePet) this.showLockToast(true, LOCK_TOAST_START_MS);
    else if (this.adminStatus.linuxWaylandInputHint === true) this.toasts.waylandHint();
    this.booted = true;
    this.refreshHatBubble();
    this.invokeQuietly('get_cached_update_info', {}, null).then((info) => this.toasts.onCachedInfo(info));
    this.pushBreedProfile();
    track('app_boot', { platform: platformFromUserAgent(this.doc.defaultView?.navigator?.userAgent) });
    if (this.inShell) this.invokeQuietly('social_status', {}, null).then((s) => noteFriendsSummary(s));
  }
  // The games' progress: the native copies merged into the local ones, both kept and sent back.
  async loadProgress() {
    const [fishing, knitting] = await Promise.all(['get_fishing_state', 'get_knitting_state'].map((c) => this.invokeQuietly(c, {}, null)));
    this.fishing.bootMerge(fishing);
    this.knitting.bootMerge(knitting);
    this.progressReady = true;
    this.readHeadWear(); this.apply();
  }
  // The native side keeps the pet window out of sight until the cat's first frame is drawn, so the
  // screen's first picture of it holds the whole cat. Told once, a frame after that first drawing
  // (the frame is on its way to the screen by then); with no engine at once.
  announceFirstFrame() {
    if (!this.inShell || this.firstFrameTold) return;
    const tell = () => {
      if (this.firstFrameTold) return;
      this.firstFrameTold = true;
      Promise.resolve().then(() => emit(FIRST_FRAME_EVENT, null)).catch(() => {});
    };
    const e = this.engine;
    if (!e) { tell(); return; }
    // Not through onAfterRender: the hit-box reporter takes that hook over once the listeners are
    // attached, and a first frame drawn after that was never told.
    e.afterNextRender.push(() => (this.doc.defaultView ?? globalThis).requestAnimationFrame(tell));
  }
  async on(event, fn) {
    const un = await listen(event, (msg) => { try { fn(msg?.payload); } catch (e) { console.error(`[Pimbrel] ${event}:`, e); } });
    this.unlisteners.push(un);
  }
  async attachListeners() {
    await this.on('zuno-settings', (s) => this.onSettings(s));
    await this.on('zuno-cats', (list) => { if (Array.isArray(list) && list.length) { this.cats = catListFrom(list); this.apply(); } });
    await this.on('zuno-wardrobe', (w) => {
      if (w && typeof w === 'object') {
        // A newly changed head-top accessory takes the crown and the knitted hat off.
        if (headTopChanged(this.wardrobe.activeAccessories, w.activeAccessories)) {
          Object.assign(this.headWear, { crown: false, knittedHat: false });
          this.fishing.takeCrownOff();
        }
        this.wardrobe = { ...EMPTY_WARDROBE(), ...w }; this.skinAssets.onWardrobe(); this.apply();
      }
    });
    await this.on('tovuna-progression-updated', () => { this.readHeadWear(); this.apply(); this.visits.onProgressionChanged(); this.activity.pace(); });
    // The record comes along: the panel's storage write may reach this page's process later.
    await this.on(SOLO_CHANGED_EVENT, (p) => { this.readHeadWear(p?.record); this.apply(); });
    this.doc.defaultView?.addEventListener('storage', (e) => { if (e.key === SOLO_REWARDS) { this.readHeadWear(); this.apply(); } });
    await this.on('tovuna-social-dnd-changed', (p) => { this.headWear.moon = p?.dnd === true; this.visits.setDnd(p?.dnd === true); this.apply(); });
    await this.on('tovuna-friend-interaction', (p) => this.visits.onIncoming(p));
    await this.on('tovuna-social-outgoing', (p) => this.visits.onOutgoing(p));
    // The panel's guide cat previews a visit; a missed one is played again from the room.
    await this.on('tovuna-preview-friend-visit', (p) => this.visits.onIncoming({ kind: 'mischief', sender: '工位搭子', senderId: '__coach__', breed: 'calico', preview: true, ...(p && typeof p === 'object' ? p : {}) }));
    await this.on('tovuna-replay-friend-visit', (p) => this.visits.onIncoming(p && typeof p === 'object' ? { ...p, replayed: true } : null));
    await this.on('zuno-scale-preview', (v) => { const n = Number(v); if (Number.isFinite(n)) this.engine?.setRenderScale(Math.min(1.5, Math.max(0.2, n))); });
    await this.on('zuno-opacity-preview', (v) => this.onOpacityPreview(v));
    await this.on('zuno-update-status', (ev) => this.toasts.onStatus(ev));
    await this.on('zuno-win7-close-menu', () => this.menu?.close());
    await this.on('zuno-open-tail-picker', () => this.tailPicker.show());
    await this.on('zuno-volume-preview', (v) => { if (v && typeof v === 'object') { this.sound.setMasterVolume(v.volume); this.sound.setMuted(v.muted === true); this.cafe.syncAudio(); } });
    this.installGlobalEntryPoints();
    await this.on('zuno-treat-feed', (p) => this.onTreatFeed(p));
    // The menu window opening (from the tray as well) ends treat feeding.
    await this.on('zuno-menu-opened', () => this.treat.end());
    await this.on('zuno-fishing-cmd', (cmd) => {
      if (typeof cmd?.action === 'string' && cmd.action.startsWith('cafe-')) this.cafe.onCommand(cmd.action); else this.fishing.onCommand(cmd);
    });
    await this.on('zuno-fishing-state', (v) => this.fishing.onNativeState(v));
    await this.on('zuno-knitting-state', (v) => this.knitting.take(v));
    await this.on('zuno-input', (ev) => this.road.dispatch(ev));
    await this.on('zuno-handover-stage-cancelled', (p) => {
      if (!this.renderers.engine3d?.onDesktopStageCancelled(p?.stageId)) this.handoverStageSettled();
    });
    await this.on('zuno-bubble-headroom-reset', (epoch) => this.headroom.onReset(epoch));
    await this.on('zuno-bubble-headroom-sync', (log) => this.headroom.onSync(log));
    await this.on('zuno-privacy', (on) => this.setPrivacy(on === true));
    await this.on('zuno-pet-visibility', (shown) => { if (shown === false) this.endTransientModes(); });
    await this.on('zuno-pause-guard', (on) => { if (on === true) this.endTransientModes(); });
    await this.on('zuno-display-sleep', (asleep) => {
      const a = asleep === true; if (a === this.displayAsleep) return;
      this.displayAsleep = a;
      // Every engine hears it, the one not drawing too; the 3D loop stops while the display sleeps
      // and runs again on wake while 3D is still wanted.
      for (const e of new Set([this.engine, this.engine2d, this.renderers.engine3d])) e?.setDisplaySleeping(a);
      this.zarudu?.setDisplaySleeping(a);
      const e3 = this.renderers.engine3d;
      if (e3 && this.renderers.active === '3d') { if (a) e3.stop(); else if (this.wants3DNow()) e3.start(); }
      if (!a) this.sound.onSystemResume(); else this.fishing.onDisplaySleep();
    });
    await this.on('zuno-agent-event', (ev) => this.bubbles.handleEvent(ev));
    await this.on('zuno-pet-interaction', (p) => this.onRemoteInteraction(p));
    await this.on('tovuna-zarudu-config', (c) => this.onZaruduConfig(c));
    await this.on('tovuna-agility-changed', (a) => this.engine?.setAgilityTuning(a));
    await this.on('zuno-capture-cat-snapshot', (req) => this.answerSnapshot(req));
    await this.on('zuno-skill-workday-reminder', (p) => this.reminder.show(p));
    await this.dropzone.start();
    // The pet page is the one page always up: it sends the usage events queued while signed out.
    await this.on('tovuna-social-summary', (s) => { this.activity.onSocialSummary(s); this.visits.onSummary(s); this.pushBreedProfile(); void noteFriendsSummary(s); });
    // The breed goes out once the sign-in state is known, never before.
    this.activity.start().then(() => this.pushBreedProfile(), () => {});
    this.onboarding.start();
    this.notes.start();
    await this.on('zuno-peek-edge', (e) => this.setPeekEdge(e === 'left' || e === 'right' ? e : 'none', { local: true }));
    await this.on('zuno-peek-preview', (e) => this.engine?.setPeekPreview(e === 'left' || e === 'right' ? e : 'none'));
    await this.on('zuno-native-tap', (p) => this.road.onNativeTap(p));
    await this.on('zuno-native-drag', (a) => this.road.onNativeDrag(a));
    await this.on('zuno-game-active', (g) => {
      this.gameSeen = true; this.gameActive = g?.active === true; this.gpuEco = g?.gpuEco === true; this.apply();
      // Only where the program can restart elevated: a game run as administrator hides its keys.
      if (g?.needsAdmin === true && this.adminStatus.supported === true && this.adminStatus.elevated !== true) this.toasts.adminHint();
    });
    await this.on('zuno-tablet-active', (p) => { this.tabletSeen = true; this.tabletActive = p?.active === true; this.apply(); });
    await this.on('zuno-gamepad', (snap) => this.onGamepad(snap));
    const [game, eco, tablet, pad] = await Promise.all(['get_game_active', 'get_gpu_eco_active', 'get_tablet_active', 'get_gamepad_active']
      .map((c) => this.invokeQuietly(c, {}, null)));
    if (!this.gameSeen && game != null) this.gameActive = game === true || game?.active === true;
    if (!this.gpuSeen && eco != null) this.gpuEco = eco === true;
    if (!this.tabletSeen && tablet != null) this.tabletActive = tablet === true || tablet?.active === true;
    if (!this.gamepadSeen && pad != null) this.gamepadActive = pad === true || pad?.active === true;
    this.apply();
    await this.on('zuno-cursor', (info) => {
      if (this.treat.active && info?.insideWindow !== false) this.treat.pointer(Number(info?.relX), Number(info?.relY), undefined, false);
      this.road.cursor(info);
    });
  }
  installGlobalEntryPoints() {
    const w = this.doc.defaultView ?? globalThis;
    w.pimbrelDispatchInput = (ev) => this.road.dispatch(ev);
    w.pimbrelDispatchCursor = (info) => this.road.cursor(info);
    w.pimbrelDispatchGamepad = (snap) => this.onGamepad(snap);
    w.pimbrelDragVelocity = (v) => this.engine?.updateDragVelocity(v?.vx, v?.vy);
  }
  attachPageHandlers() {
    const c = this.canvas; const w = this.doc.defaultView ?? globalThis;
    c.addEventListener('mousedown', (e) => { if (this.menu?.open && e.button === 0) this.menu.close(); this.road.onCanvasMouseDown(e); });
    c.addEventListener('mousemove', (e) => this.road.onCanvasMouseMove(e));
    c.addEventListener('mouseleave', () => this.road.onCanvasMouseLeave());
    c.addEventListener('dblclick', (e) => this.road.onDoubleClick(e));
    c.addEventListener('contextmenu', (e) => this.road.onContextMenu(e));
    w.addEventListener('mouseup', (e) => this.road.onWindowMouseUp(e));
    w.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && this.menu?.open) { this.menu.close(); return; }
      // Escape closes the latte-art studio first, then the cafe.
      if (e.key === 'Escape' && this.cafe.active) { if (!this.cafe.closeLatteStudio()) this.cafe.stop(); return; }
      // The tail picker takes every key: a key chooses, it never scrolls or reloads the page.
      if (this.tailPicker.open || isSwallowedPageKey(e)) { e.preventDefault(); e.stopPropagation(); }
    }, true);
    this.doc.addEventListener('visibilitychange', () => { if (this.doc.visibilityState === 'hidden') this.cancelHandover(); });
    w.addEventListener('resize', () => { this.engine?.resize(); this.headroom.onWindowResize(); this.tailPicker.onWindowResize(); });
    this.attachTreatPointer(w);
    this.installGlobalEntryPoints();
    if (!this.inShell) w.addEventListener('mousemove', (e) => this.road.onNativeMouseMove({ kind: 'mouseMove', nx: e.clientX / w.innerWidth, ny: e.clientY / w.innerHeight }));
  }

  // ----- settings -----
  onSettings(s) {
    if (!s || typeof s !== 'object') return;
    const prevLocked = this.settings.clickThroughLocked;
    if (s.renderMode !== '2d' && this.settings.renderMode === '2d') this.failed3D = false;
    this.rawSettings = s;
    this.settings = normalizePageSettings(s);
    this.apply();
    if (prevLocked !== this.settings.clickThroughLocked) this.showLockToast(this.settings.clickThroughLocked, this.settings.clickThroughLocked ? LOCK_TOAST_CHANGE_MS : UNLOCK_TOAST_MS);
  }
  // A change made on the page: applied at once, then saved as the members it names (the program
  // keeps the rest as it holds them); a reply older than the newest change is ignored.
  async changeSettings(patch) {
    const mine = ++this.changeCounter;
    if (patch?.renderMode === '3d') this.failed3D = false;
    // The 3D-only character does not stay in 2D.
    if (patch?.renderMode === '2d' && (patch.catBreed ?? this.settings.catBreed) === 'rarov') patch = { ...patch, catBreed: 'black' };
    this.rawSettings = { ...this.rawSettings, ...patch };
    this.settings = normalizePageSettings(this.rawSettings);
    this.apply();
    if (!this.inShell) return;
    try {
      const reply = await this.invoke('update_settings', { patch });
      if (mine !== this.changeCounter || !reply || typeof reply !== 'object') return;
      this.rawSettings = reply; this.settings = normalizePageSettings(reply); this.apply();
    } catch { /* the record comes back with zuno-settings */ }
  }
  // Fields another command has stored already: merged and applied here only.
  mergeSettings(patch) {
    this.rawSettings = { ...this.rawSettings, ...(patch && typeof patch === 'object' ? patch : {}) };
    this.settings = normalizePageSettings(this.rawSettings);
    this.apply();
  }
  // A worn community accessory's description (its mode and picture): fetched once, then from memory
  // (null while asked).
  accessorySpec(id) {
    this.accessorySpecs ??= new Map();
    if (this.accessorySpecs.has(id)) return this.accessorySpecs.get(id);
    this.accessorySpecs.set(id, null);
    if (this.inShell) {
      this.invoke('get_wardrobe_accessory_spec', { id }).then((spec) => {
        if (spec && typeof spec === 'object') { this.accessorySpecs.set(id, spec); this.apply(); }
      }, () => {});
    }
    return null;
  }
  // The reward head wear the progression has equipped, and the moon while do-not-disturb is on.
  readHeadWear(soloRecord = null) {
    const eq = readJson(PROGRESSION, null)?.equipped;
    this.equippedKeyboard = eq?.keyboardTheme === 'matcha' ? 'matcha' : 'white';
    // The gift-box rewards put on in the panel's rewards view.
    const solo = equippedOf(soloRecord && typeof soloRecord === 'object' ? soloRecord : readJson(SOLO_REWARDS, null));
    this.soloWear = { wearable: solo.wearable?.id ?? null, keycap: solo.keycap?.id ?? null };
    const fishingCrown = this.fishing?.record().wearCrown === true;
    Object.assign(this.headWear, {
      // The fishing crown worn takes the knitted hat's place (and the other way round).
      crown: eq?.crown === true || fishingCrown, knittedHat: this.knitting?.record.wearSantaHat === true && !fishingCrown,
      sunglasses: eq?.sunglasses === true, headphones: eq?.headphones === true,
      moon: readText(SOCIAL_DND) === '1',
      focusRun: this.activity?.focusRunning() === true,
    });
  }
  // The focus timer (in the panel) started or stopped a run, or this page ended one: the activity
  // timer watches a running one, and the 2D cat wears headphones through a focus run. The panel's
  // write may reach this page's storage after its event, so the storage event asks again.
  onFocusRunMaybeChanged() {
    this.activity?.pace();
    const on = this.activity?.focusRunning() === true;
    if (this.headWear.focusRun === on) return;
    this.headWear.focusRun = on;
    this.apply();
  }
  setAway(on) {
    if (this.headWear.away === on) return;
    this.headWear.away = on;
    this.apply();
  }
  shownCat() {
    const id = this.settings.catBreed;
    return this.cats.find((c) => c.id === id) ?? BUILTIN_CATS.find((c) => c.id === id) ?? null;
  }
  apply() {
    const s = this.settings;
    this.doc.documentElement.lang = s.language && s.language !== 'auto' ? s.language : (this.resolvedLocale || this.doc.documentElement.lang);
    if (!['ctrl', 'locked'].includes(s.hoverFadeMode)) this.road.endHoverFade(true);
    this.applyOpacity();
    this.chooseRenderer();
    const e = this.engine;
    if (e) {
      const cat = this.shownCat(); const id = cat?.id ?? s.catBreed;
      if (this.appliedCatKey !== JSON.stringify(cat ?? id)) {
        // A change between cats in 3D may play the hand-over film (the engine decides whether both
        // cats can be in it); fishing and the tail picker take the stage, so the cat changes at once.
        const prev = this.appliedCat;
        const film = prev && this.appliedCatKey && e === this.renderers.engine3d && this.renderers.active === '3d' && s.zamBoHandover !== false
          && !this.fishing.present && !this.fishing.starting && this.tailPicker?.open !== true && typeof e.transitionToSkin === 'function';
        if (film) e.transitionToSkin(cat ?? { id }, prev); else e.setCatAppearance(id, cat);
        this.appliedCat = cat ?? { id }; this.appliedCatKey = JSON.stringify(cat ?? id);
      }
      const imported = (this.wardrobe.importedSkins ?? []).find((k) => k && k.id === id) ?? null;
      e.setImportedCharacter3D?.(this.importedCharacter3D(id, imported));
      if (this.inShell && imported) this.shareRepair.maybeRepair(imported);
      const hw = this.headWear;
      const dressed = resolveWorn({ catId: id, importedSkin: imported, active: { ...this.wardrobe.activeAccessories, assetSkinId: this.wardrobe.activeAssetSkinId },
        crown: hw.crown, knittedHat: hw.knittedHat, assetsOf: (k) => this.skinAssets.get(k), specOf: (k) => this.accessorySpec(k) });
      // A neck accessory takes the collar's place; an imported character wears no collar at all.
      const noCollar = isCharacter(id) || dressed.neckReplacesCollar || dressed.characterSkin;
      const tag = resolveNameTag({ catId: id, overrides: s.catNameTags, customName: cat?.name, builtin: cat?.builtin === true,
        chinese: isChineseUi(s.language, this.doc), collarColor: noCollar ? 'none' : s.collarColor,
        overrideName: this.tagOverride?.name ?? undefined, overrideMaterial: this.tagOverride?.material ?? undefined });
      e.setNameTag(noCollar ? { ...tag, enabled: false, collarEnabled: false } : tag);
      e.setWornAccessories?.(dressed.worn);
      const headTopAllowed = !isCharacter(id) || id === 'rarov';
      e.setCrownVisible?.(headTopAllowed && hw.crown);
      e.setSantaHatVisible?.(headTopAllowed && hw.knittedHat);
      e.setSunglassesVisible?.(headTopAllowed && hw.sunglasses);
      e.setDndMoonVisible?.(hw.moon);
      e.setPresenceAway?.(headTopAllowed && hw.away);
      e.setSoloWearable?.(isCharacter(id) ? null : this.soloWear.wearable);
      // An uploaded headset picture takes the place of the engine's own headphones.
      e.setHeadphones(!dressed.worn.images?.headset && ((hw.headphones === true || hw.focusRun === true && this.renderer === '2d') && !isCharacter(id) || wantsHeadphones({ catId: id, activeAccessories: this.wardrobe.activeAccessories, headphoneMode: s.headphoneMode,
        gameActive: this.gameActive, gamepadActive: this.gamepadActive })));
      e.setTabletActive(wantsTablet({ catId: id, tabletMode: s.tabletMode, tabletActive: this.tabletActive }));
      this.gamepadShown = wantsGamepad({ gamepadMode: s.gamepadMode, gamepadActive: this.gamepadActive });
      e.setGamepadActive(this.gamepadShown);
      e.setGameActive(this.gameActive || this.gpuEco);
      e.setTrackpad(s.trackpadEnabled === true);
      e.setKeyboardConfig(s.keyboardLayout, s.keyboardOrientation, s.whiteKeyboard !== false);
      const theme = keyboardThemeFor(s.whiteKeyboard !== false, this.equippedKeyboard, this.soloWear.keycap);
      if (theme !== e.keyboardTheme) e.setMechanical65Theme(theme);
      e.setTailKeyConfig(s.tailKeyMode, s.tailKeyIds);
      e.setEyeGazeMode(s.eyeGazeMode);
      e.setFpsCap(s.fpsCap);
      if (!this.scaleSliderDragging) e.setRenderScale(s.scale);
      e.setPrivacyMode(this.privacy);
      e.showKeyBubbles = s.showKeyBubbles !== false;
      this.skinAssets.sync();
      this.applyPlazaSprite();
      this.applyCustomParts();
      // What the cat wears on its head moves the bubble stack.
      const wear = headWearKind({ special: e.specialWear, worn: e.worn, active: this.wardrobe.activeAccessories, fishing: this.fishing.present });
      if (wear !== this.shownHeadWear) { this.shownHeadWear = wear; this.headroom.schedule(); }
    }
    if (this.tailPicker?.open) this.tailPicker.render();
    if (this.menu?.open) this.menu.render();
    this.refreshHatBubble();
    this.sound.setMasterVolume(s.soundVolume);
    this.sound.setMuted(s.soundMuted === true);
    this.sound.setEnabled(s.soundEnabled !== false);
    this.sound.setIdlePurrEnabled(s.idlePurrEnabled === true);
    this.sound.setTypingSoundEnabled(s.typingSoundEnabled !== false);
    this.cafe.syncAudio();
    this.pushBreedProfile();
  }
  // A skill's picture of the cat in the pose asked for, drawn by the engine that shows the cat
  // (the 3D one at the asked size, clamped); a failed drawing answers an empty picture, so the
  // skill hears at once.
  answerSnapshot(req) {
    if (!req || typeof req !== 'object' || typeof req.reqId !== 'number' || !Number.isFinite(req.reqId)) return;
    const pose = ['sleep', 'happy', 'current'].includes(req.pose) ? req.pose : 'exhausted';
    const e3 = this.renderers.active === '3d' ? this.renderers.engine3d : null;
    let dataUrl = '';
    try { dataUrl = (e3 ? e3.capturePoseDataUrl(pose, req.width, req.height) : this.ensureEngine()?.capturePoseDataUrl(pose)) ?? ''; } catch (e) { console.warn('[Pimbrel] snapshot failed:', e); }
    const breed = typeof this.settings.catBreed === 'string' && this.settings.catBreed ? this.settings.catBreed : 'black';
    this.invokeQuietly('skill_deliver_cat_snapshot', { reqId: req.reqId, dataUrl, mode: e3 ? '3d' : '2d', breed });
  }
  wants3DNow() {
    const cat = this.shownCat();
    const imported = (this.wardrobe.importedSkins ?? []).find((k) => k && k.id === cat?.id) ?? null;
    if (this.wants25D()) return false;
    return wants3D({ catId: cat?.id ?? this.settings.catBreed, tailPickerOpen: this.tailPicker?.open === true, win7: this.win7 === true, failed3D: this.failed3D,
      cafe: this.cafe.active || this.cafe.pending, importedSkin: imported, renderMode: this.settings.renderMode });
  }
  chooseRenderer() {
    const before = this.engine;
    if (this.wants25D()) { this.to25D(); return; }
    if (this.renderer === '2.5d') this.from25D();
    this.renderers.choose(this.wants3DNow());
    this.renderer = this.renderers.active;
    // A new engine takes the whole look.
    if (this.engine !== before) this.appliedCatKey = null;
    // A game running on the other renderer moves to this one.
    this.fishing?.onRendererChanged();
  }
  // The shown skin's imported 3D character {kind, spec, id} once its assets are cached, else null.
  importedCharacter3D(id, skin) {
    const kind = skin?.characterKind;
    if (kind !== 'procedural_3d' && kind !== 'glb_3d') return null;
    const record = this.skinAssets.get(id);
    const spec = kind === 'procedural_3d' ? record?.procedural3d : record?.glb3d;
    return spec && typeof spec === 'object' ? { kind, spec, id } : null;
  }
  // 2.5D draws on its own canvas above the 2D one, which stays underneath (cleared) as the pointer
  // surface; neither engine runs meanwhile.
  to25D() {
    const z = this.zarudu;
    if (this.renderer === '2.5d') { if (!z.running) z.start(); return; }
    const r = this.renderers;
    r.engine3d?.stop();
    if (r.canvas3d) r.canvas3d.style.visibility = 'hidden';
    const e2 = this.ensureEngine();
    if (e2) { e2.stop(); this.engine = e2; z.onAfterRender = e2.onAfterRender; }
    this.canvas.classList.add('pet-underlay');
    this.canvas.width = 1; this.canvas.height = 1;
    r.active = 'none';
    this.renderer = '2.5d';
    z.setPrivacyMode(this.privacy);
    z.setDisplaySleeping(this.displayAsleep);
    z.start();
  }
  from25D() {
    this.zarudu.stop();
    this.canvas.classList.remove('pet-underlay');
    this.renderer = 'none';
    this.engine2d?.resize();
    this.appliedCatKey = null;
  }
  // The shown cat's sprite character when its assets are cached, else the drawn cat.
  // The shown skin's own part pictures. Their drawing code is fetched the first time a shown skin
  // has any, then the engine is dressed again.
  applyCustomParts() {
    const e = this.engine;
    if (!e?.setCustomParts2D) return;
    const id = this.shownCat()?.id ?? this.settings.catBreed;
    const skin = (this.wardrobe.importedSkins ?? []).find((k) => k && k.id === id) ?? null;
    if (e.setCustomParts3D) { e.setCustomParts3D(customParts3DFor(id, skin, this.skinAssets.get(id))); return; }
    const record = skin?.hasCustomParts2D === true && !isCharacter(id) ? this.skinAssets.get(id)?.customParts2D : null;
    if (!record) { this.partsKey = null; e.setCustomParts2D(null); return; }
    if (!this.partsModule) {
      this.partsModuleLoad ??= import('./customParts2D.js').then((m) => { this.partsModule = m; this.applyCustomParts(); }, () => {});
      return;
    }
    const pictures = this.partsModule.partPictures(record);
    const key = pictures ? JSON.stringify(Object.entries(pictures).map(([k, v]) => [k, v.length, v.slice(-32)])) : null;
    if (key === this.partsKey && e.customParts) return;
    this.partsKey = key;
    e.setCustomParts2D(pictures ? new this.partsModule.CustomParts2D(pictures, () => e.wake('ambient')) : null);
  }
  applyPlazaSprite() {
    this.engine?.setPlazaSprite2D(this.skinAssets.spriteFor(this.shownCat()?.id ?? this.settings.catBreed));
  }
  // A preview from the slider: the canvases show it (hover fade ends) until 220 ms after the last
  // one, unless the in-page slider is still held.
  onOpacityPreview(v) {
    const n = Number(v); if (!Number.isFinite(n)) return;
    this.road.endHoverFade(true);
    this.previewOpacity = Math.min(1, Math.max(0.2, n));
    this.canvas?.classList.add('opacity-dragging');
    this.applyOpacity();
    clearTimeout(this.opacityPreviewTimer);
    const clear = () => {
      if (this.opacitySliderHeld) { this.opacityPreviewTimer = setTimeout(clear, OPACITY_PREVIEW_MS); return; }
      this.previewOpacity = null;
      this.canvas?.classList.remove('opacity-dragging');
      this.applyOpacity();
    };
    this.opacityPreviewTimer = setTimeout(clear, OPACITY_PREVIEW_MS);
  }
  applyOpacity() {
    const base = this.previewOpacity ?? this.settings.opacity;
    const value = this.road.fade.faded ? Math.min(base, 0.14) : base;
    // The layered window applies the opacity in that mode: its frames stay whole.
    const shown = this.win7 ? 1 : value;
    if (this.canvas) this.canvas.style.opacity = String(shown);
    this.renderers.setOpacity(shown);
  }
  setPrivacy(on) {
    this.privacy = on;
    if (on) this.endTransientModes();
    this.engine?.setPrivacyMode(on);
    this.zarudu?.setPrivacyMode(on);
    this.bubbles.setPrivacyMode(on);
    this.fishing.setPaused(on);
    this.refreshHatBubble();
  }
  // Treat feeding owns the pointer while it runs: the cat is not tapped or dragged meanwhile.
  attachTreatPointer(w) {
    const mine = (e) => { if (!this.treat.active) return false; e.stopPropagation(); return true; };
    w.addEventListener('mousemove', (e) => { if (this.treat.active) this.treat.pointer(e.clientX, e.clientY); }, true);
    w.addEventListener('mousedown', (e) => {
      if (!mine(e)) return;
      e.preventDefault();
      if (e.button === 2) this.treat.end(); else if (e.button === 0) this.treat.pointer(e.clientX, e.clientY, true);
    }, true);
    w.addEventListener('mouseup', (e) => { if (mine(e) && e.button === 0) this.treat.pointer(e.clientX, e.clientY, false); }, true);
    w.addEventListener('contextmenu', (e) => { if (mine(e)) e.preventDefault(); }, true);
    w.addEventListener('keydown', (e) => { if (this.treat.active && e.key === 'Escape') this.treat.end(); }, true);
  }
  // The hand-over stage: a widened window keeps the cat's stage at the base width (so the cat stays
  // where it is) while the 3D canvas spans the whole window for the walk-in.
  async beginHandoverStage(stageId) {
    const g = await this.invoke('begin_handover_stage', { stageId });
    if (g && typeof g === 'object' && Number(g.width) > Number(g.baseWidth) + 2) {
      const root = this.doc.documentElement.style;
      root.setProperty('--pet-stage-w', `${Math.min(this.headroom.stageSize().width, Number(g.baseWidth))}px`);
      root.removeProperty('--bubble-stage-w'); root.removeProperty('--pet-stage-h');
      this.handoverStage = true;
      const c = this.renderers.canvas3d;
      if (c) c.style.width = 'calc(100vw - var(--bubble-pad-left, 0px))';
      const stage = this.doc.getElementById('pet-stage');
      if (stage) stage.style.overflow = 'visible';
      this.engine?.resize();
    }
    return g;
  }
  // Once the window is back to the stage's width (or after 600 ms): the window's shrink reaches
  // the page after the end's answer, and the camera must not frame the wide canvas meanwhile.
  handoverStageSettled(force = false) {
    const w = this.doc.defaultView ?? globalThis;
    const frozen = parseFloat(this.doc.documentElement.style.getPropertyValue('--pet-stage-w'));
    if (Number.isFinite(frozen) && w.innerWidth > frozen + (parseFloat(getComputedStyle(this.doc.documentElement).getPropertyValue('--bubble-pad-left')) || 0) + 2 && !force) {
      if (this.settleWait) return;
      const done = () => { w.removeEventListener('resize', done); clearTimeout(this.settleWait); this.settleWait = 0; this.handoverStageSettled(true); };
      this.settleWait = setTimeout(done, 600);
      w.addEventListener('resize', done);
      return;
    }
    this.doc.documentElement.style.removeProperty('--pet-stage-w');
    const c = this.renderers.canvas3d;
    if (c) c.style.width = '100%';
    const stage = this.doc.getElementById('pet-stage');
    if (stage) stage.style.overflow = 'hidden';
    const was = this.handoverStage;
    this.handoverStage = false;
    if (was) this.engine?.resize();
    this.headroom.schedule();
  }
  cancelHandover() { this.renderers.engine3d?.cancelHandover?.(); }
  // Privacy, a hidden pet and the pause guard end what is only for the moment.
  endTransientModes() { this.cancelHandover(); this.road.releaseTransient(); this.treat.end(); this.tailPicker.close(); this.cafe.stop(); if (!this.privacy) this.fishing.stop(); }
  // Opening the tail picker ends treat feeding; starting treat feeding closes the picker.
  endGameModes() { this.cancelHandover(); this.treat.end(); }
  closeTransientForTreat() { this.cancelHandover(); this.cafe.stop(); this.tailPicker.close(); }
  onTreatFeed(p) {
    if (!p || typeof p !== 'object') return;
    if (p.action === 'start') this.treat.start(p.flavor ?? this.settings.treatFlavor);
    else if (p.action === 'stop') this.treat.end();
  }
  // Game modes in which the cat's paws are busy: agent typing waits.
  gameBlocksTyping() { return this.treat.active || this.fishing.active || this.cafe.active; }
  isCharacter(id) { return isCharacter(id); }
  onAgentBubblesChanged() { this.headroom.schedule(); }
  // The knitted hat's bubble follows the record and what else owns the moment.
  refreshHatBubble() {
    if (!this.booted || !this.inShell) return;
    joinTopLane(this.doc, this.hatBubble.build());
    this.hatBubble.render();
  }
  onOverlayChanged() { this.headroom.schedule(); this.hitBoxes.report(); this.refreshHatBubble(); this.win7Presenter?.syncRects(false); }
  // The layered mode: frames to the layered window after each drawn frame, the controls'
  // rectangles, and the layered window's pointer input played back here.
  async startWin7() {
    const d = this.doc; const w = d.defaultView ?? globalThis;
    this.win7Presenter = new Win7Presenter(d, {
      canvas: () => this.canvas,
      hud: () => {
        const hud = this.fishing.active ? d.getElementById('fishing-scene') : null;
        return hud && hud.style.display !== 'none' ? hud : null;
      },
      treatActive: () => this.treat.active === true,
      post: (bytes, width, height) => w.fetch('/__raw/win7_present_frame', { method: 'POST', body: bytes,
        headers: { 'x-w': String(width), 'x-h': String(height), 'content-type': 'application/octet-stream' } }),
      invoke: (c, a) => this.invoke(c, a),
    });
    const e = this.engine;
    if (e) {
      const before = e.onAfterRender;
      e.onAfterRender = () => { before?.(); this.win7Presenter.present(); };
    }
    this.win7Presenter.start();
    await this.on('zuno-win7-contextmenu', (p) => this.openMenu(p && typeof p === 'object' ? { x: Number(p.x), y: Number(p.y) } : null));
    await this.on('zuno-win7-visibility', (v) => this.win7Presenter.setVisible(v !== false));
    await this.on('zuno-win7-fishing-pointer', (p) => { if (this.fishing.active) this.win7Presenter.replayFishing(p); });
    await this.on('zuno-win7-treat-pointer', (p) => {
      if (!p || typeof p !== 'object' || !this.treat.active) return;
      if (p.kind === 'down') { this.menu?.close(); this.treat.pointer(Number(p.x) || 0, Number(p.y) || 0, true); } else if (p.kind === 'move') this.treat.pointer(Number(p.x) || 0, Number(p.y) || 0);
      else this.treat.release();
    });
  }
  onGamepad(snap) {
    if (!snap || typeof snap !== 'object') return;
    this.gamepadSeen = true;
    const active = snap.active === true;
    if (active !== this.gamepadActive) { this.gamepadActive = active; this.apply(); }
    if (this.gamepadShown) { this.road.notifyRealInput(); this.engine?.onGamepadState(snap); }
  }
  onRemoteInteraction(p) {
    if (!p || typeof p !== 'object' || this.privacy) return;
    if (this.renderer === '2.5d') { this.zarudu.handlePetEvent(p); return; }
    if (!this.engine) return;
    this.lastRemoteInteraction = applyPetInteraction(this.engine, p);
  }
  // Each local interaction goes to the other windows; pets at most every 140 ms, moving drags every 45 ms.
  sendInteraction(payload) {
    if (!this.inShell || this.privacy) return;
    const t = performance.now();
    if (payload.kind === 'pet') { if (t - this.lastInteraction.pet < 140) return; this.lastInteraction.pet = t; }
    if (payload.kind === 'drag' && payload.vx !== undefined) { if (t - this.lastInteraction.dragVel < 45) return; this.lastInteraction.dragVel = t; }
    this.invokeQuietly('broadcast_pet_interaction', { payload, excludeMain: true });
  }
  // Like the mood line, the breed reaches the friends service only for a signed-in user; after a
  // sign-out the next sign-in sends it again.
  pushBreedProfile() {
    const breed = this.settings.catBreed;
    if (!this.activity?.signedIn) { this.lastBreedPushed = null; return; }
    if (!this.inShell || !BREEDS_FOR_PROFILE.includes(breed) || breed === this.lastBreedPushed || !this.booted) return;
    this.lastBreedPushed = breed;
    this.invoke('social_rpc', { operation: 'profile', payload: { breed } }).catch(() => { this.lastBreedPushed = null; });
  }
  setPeekEdge(edge, { local = false } = {}) {
    this.peekEdge = edge;
    this.engine?.setPeekEdge(edge);
    this.headroom.schedule();
    if (!local && this.inShell) this.invokeQuietly('set_peek_edge', { edge });
  }
  async startNativeWindowDrag() { try { await getCurrentWindow().startDragging(); } catch { /* nothing to drag */ } }
  // The menu window beside the cat (told the fishing game's span while it runs, so it avoids the
  // pond); where it cannot open, the menu inside this window at the click point. Treat feeding
  // ends first, and an open in-page menu closes.
  async openMenu(point = null) {
    if (!this.inShell) return false;
    track('panel_open');
    this.treat.end();
    this.menu?.close();
    try {
      // While fishing the pond and its bar are part of the cat's span: the menu avoids them.
      const bounds = this.fishing.active ? this.fishing.controller.getVisualHorizontalBounds() : null;
      await this.invoke('open_context_menu', bounds ? { visualBounds: bounds } : {});
      return true;
    } catch (e) {
      console.warn('[Pimbrel] open_context_menu failed, using the in-page menu:', e);
      const { width, height } = this.windowSize();
      const menu = await this.loadMenu();
      menu?.show(Number.isFinite(point?.x) ? point.x : width / 2, Number.isFinite(point?.y) ? point.y : height / 2);
      return false;
    }
  }
  // The in-page menu, loaded on its first showing and kept; a failed load is logged, leaves the
  // page without it and is tried again at the next showing.
  loadMenu() {
    this.menuLoad ??= import('./petMenu.js').then(({ PetMenu }) => {
      this.menu ??= new PetMenu(this.doc, this.menuHooks());
      return this.menu;
    }, (e) => {
      this.menuLoad = null;
      console.warn('[Pimbrel] the in-page menu is unavailable:', e);
      return null;
    });
    return this.menuLoad;
  }
  menuHooks() {
    const w = this.doc.defaultView ?? globalThis;
    return {
      settings: () => this.settings, cats: () => this.cats, shownCat: () => this.shownCat(),
      change: (patch) => this.changeSettings(patch), merge: (patch) => this.mergeSettings(patch),
      invoke: (c, a) => this.invoke(c, a), win7: () => this.win7 === true, mac: () => this.isMac(),
      admin: () => this.adminStatus, version: () => this.toasts?.version || this.version, updateHint: () => this.toasts?.menuHint,
      onOpenChanged: (open) => { this.invokeQuietly('set_menu_open', { open }); this.onOverlayChanged(); if (open) this.win7Presenter?.syncRects(true); },
      feedTreat: () => this.treat.start(this.settings.treatFlavor), openTailPicker: () => this.tailPicker.show(),
      checkUpdate: () => this.toasts.manualCheck(),
      previewScale: (v) => { this.scaleSliderDragging = true; this.engine?.setRenderScale(Math.min(1.5, Math.max(0.2, v))); },
      endScalePreview: () => { this.scaleSliderDragging = false; },
      previewOpacity: (v, held) => { this.opacitySliderHeld = held; this.onOpacityPreview(v); this.invokeQuietly('preview_opacity', { opacity: v }); },
      previewVolume: (volume, muted) => { this.sound.setMasterVolume(volume); this.sound.setMuted(muted); this.cafe.syncAudio(); },
      clipboard: w.navigator?.clipboard,
    };
  }
  isMac() { return platformFromUserAgent(this.doc.defaultView?.navigator?.userAgent) === 'macos'; }
  windowSize() { const w = this.doc.defaultView ?? globalThis; return { width: w.innerWidth, height: w.innerHeight }; }
  setKeyHover(on) { this.canvas?.classList.toggle('kb-key-hover', on); if (this.canvas) this.canvas.style.cursor = on ? 'pointer' : ''; }
  setPetHover(on) {
    this.canvas?.classList.toggle('pet-hover', on);
    const e = this.engine;
    if (e && e.state.hover !== on) { e.state.hover = on; e.wake('ambient'); }
  }
  setDraggingClass(on) { this.canvas?.classList.toggle('pet-dragging', on); }
  onRealUserInput() { this.bubbles.notifyRealUserInput(); this.visits.userActivity(); }
  onUserKey() { this.onboarding.onKey(false); this.activity.onKey(false); this.notes.countKey(); }
  // The locked toast says how to reach the cat (Alt, Option on macOS), with the Unlock button; a
  // window under 260 px wide shows the icon alone.
  showLockToast(locked, ms) { this.toasts?.lock(locked, ms); }
  // One line over the stage for `ms`; the next one replaces it.
  showToast(text, ms) { this.toasts?.note(text, ms); }
}

export async function bootPetPage(parts = {}) {
  const page = new PetPage(document, parts);
  globalThis.__petPage = page;
  await page.boot();
  return page;
}
