// The cat cafe on the 3D cat: DesktopCafeController puts a counter, the cup being brewed and the
// three-cup tray in the 3D engine's scene (the keyboard put away), a beret and an apron on the cat,
// and moves them from the engine's external render hook; its top bar and banner are DOM over the
// window, and its clicks (a tray cup to drink, the cat to purr, the counter to hurry, the cup being
// brewed to draw its latte art) land on a layer over the stage while it runs. The camera takes the
// cafe view (CAFE_VIEW) while it runs. The cups counter opens the drinks menu (cafeMenu.js); the
// ambient loop, the bell and the sips are CafeAudio's. The rules are CafeBrew's. The cups' tops
// wear their latte art (the drink's own pattern, or what the user drew in the studio) as a
// texture. Every geometry, material and texture made here is freed on dispose. Page main thread only.
import * as THREE from 'three';
import { CafeBrew, drinkById, AMBIENT_MODES, COUNTER_CLICK_S, CAT_CLICK_S, CAT_PURR, SNAPSHOT_MIN_MS, TRAY_SLOTS, normalizeCafe } from './cafeRules.js';
import { ART_SIZE, LatteSurface } from './latteArt.js';
import { LatteStudio } from './latteStudio.js';
import { CafeAudio } from './cafeAudio.js';
import { buildDrinkMenu } from './cafeMenu.js';

const PHASE_LABELS = { grinding: '磨豆中', pouring: '手冲中', serving: '出品啦' };
const AMBIENT_LABELS = { off: '🔇 静音', rain: '🌧️ 细雨', purr: '🐱 呼噜', fire: '🔥 壁炉' };
const TRAY_AT = [[0.95, 0.62, 0.75], [1.25, 0.62, 0.75], [1.55, 0.62, 0.75]];
const BREW_AT = [-0.55, 0.62, 0.85];
// The camera's cafe view: a little higher and farther out than at the desk, looking at the middle
// of the counter so the brewing cup and the tray both show.
export const CAFE_VIEW = Object.freeze({ anchor: [0.45, 0.74, 0.55], elevation: 17, scale: 0.86 });
// A click this close to the cup being brewed (CSS px of its projected top) opens the studio.
const BREW_CUP_PICK_PX = 34;
// A stored art image larger than this (either side) is not drawn.
const STORED_ART_MAX_PX = 512;

export class DesktopCafeController {
  // options: doc, engine, record, hooks {onExitRequested, onDragWindowRequested, isSoundMuted,
  // getSoundVolume, isPrivacyActive, onSnapshotChange(snapshot, record), purr(level, ms) (the
  // page's purr, for a click on the cat), now() (ms), date() (Date)}.
  constructor({ doc, engine, record, hooks = {} }) {
    this.doc = doc; this.engine = engine; this.hooks = hooks;
    this.now = hooks.now ?? (() => performance.now());
    this.date = hooks.date ?? (() => new Date());
    this.brew = new CafeBrew(normalizeCafe(record));
    this.active = false; this.parts = null; this.ui = null; this.banner = null; this.snapAt = -1e9; this.menuOpen = false;
    this.audio = new CafeAudio({ volume: () => hooks.getSoundVolume?.(), muted: () => hooks.isSoundMuted?.() === true, AudioContextClass: hooks.AudioContextClass });
    this.studio = null; this.artTextures = new Map(); this.patternTextures = new Map();
  }
  isActive() { return this.active; }
  start() {
    if (this.active) return;
    this.active = true;
    this.brew.start(this.date());
    this.attachEngine();
    this.buildUi();
    // The scene shows the tray and the cup as they stand from the first frame drawn.
    this.paint();
    this.audio.preload(['bell', 'sip']);
    this.audio.setAmbient(this.brew.record.ambientMode);
    this.render(true);
  }
  stop() {
    if (!this.active) return;
    this.closeLatteStudio();
    this.active = false;
    this.menuOpen = false;
    this.audio.close();
    this.detachEngine();
    this.ui?.remove(); this.ui = null;
    this.emit(true);
  }
  dispose() {
    this.stop();
    if (!this.parts) return;
    const seen = new Set();
    this.parts.all.forEach((o) => o.traverse((n) => {
      for (const thing of [n.geometry, ...(Array.isArray(n.material) ? n.material : [n.material])]) if (thing && !seen.has(thing)) { seen.add(thing); thing.dispose(); }
    }));
    this.parts.blank.dispose();
    for (const t of [...this.artTextures.values(), ...this.patternTextures.values()]) t.texture.dispose();
    this.artTextures.clear(); this.patternTextures.clear();
    this.parts = null;
  }
  getSnapshot() {
    const b = this.brew; const r = b.record;
    return { active: this.active, phase: b.sipping ? 'sipping' : b.phase, progress: Number(b.progress().toFixed(4)), currentDrink: b.drinkId,
      sippingDrink: b.sipping?.drinkId ?? null, trayCount: r.traySlots.filter(Boolean).length, traySlots: [...r.traySlots], todayCups: r.todayCups,
      totalCups: r.totalCups, unlockedCount: Object.keys(r.drinkCounts).length, selectedDrinkId: r.selectedDrinkId, ambientMode: r.ambientMode,
      banner: this.banner?.text ?? null, studioOpen: this.studio?.open === true, customArt: Boolean(b.art), trayArt: b.trayArt.map(Boolean), menuOpen: this.menuOpen };
  }
  onTypingActivity() { if (this.active) { this.brew.onTypingKey(this.date()); this.after(); } }
  syncAudioSettings() { if (this.active) this.audio.sync(); }
  setMenuOpen(open) {
    this.menuOpen = open === true && this.active;
    const m = this.uiParts?.menu; if (!m) return;
    if (this.menuOpen) m.refresh();
    m.style.display = this.menuOpen ? 'block' : 'none';
  }
  // The menu's choice: "auto" or a drink (a brew still grinding switches to it); kept in the record.
  chooseDrink(id) {
    if (!this.brew.choose(id)) return false;
    this.setMenuOpen(false);
    this.paint();
    this.render(true);
    return true;
  }
  // The latte-art studio for the cup being brewed (only while it brews); the brew waits while it is
  // open. `drink` (an id or a drink) must be that cup's, when given. True when the studio is open.
  openInteractiveLatteStudio(drink) {
    const b = this.brew;
    if (this.studio?.open) return true;
    const id = typeof drink === 'string' ? drink : drink?.id;
    if (!this.active || !this.ui || !b.isBrewing() || (id && id !== b.drinkId)) return false;
    b.pause();
    this.studio = new LatteStudio({ doc: this.doc, parent: this.ui, drink: b.drink, art: b.art,
      onServe: (art) => { this.studio = null; b.resume(); b.serveNow(art); this.after(); this.render(true); },
      onClose: (art) => { this.studio = null; b.art = art; b.resume(); this.render(true); } });
    this.render(true);
    return true;
  }
  // Closes the studio as its ✕ would (the art painted so far stays on the cup); false when none was open.
  closeLatteStudio() {
    if (!this.studio?.open) return false;
    this.studio.finish(false);
    return true;
  }

  // ----- the engine -----
  attachEngine() {
    const e = this.engine;
    if (!e?.scene || e.disposed) return;
    if (!this.parts) this.parts = buildScene();
    e.scene.add(this.parts.group);
    e.body?.head?.add(this.parts.beret);
    e.body?.group?.add(this.parts.apron);
    this.deskWasVisible = e.desk?.group ? e.desk.group.visible : null;
    if (e.desk?.group) e.desk.group.visible = false;
    e.setSceneView?.(CAFE_VIEW);
    // Behind the open studio the scene stands still: it is drawn at the slow scene rate.
    e.setExternalRenderHook?.((dt) => this.frame(dt), { movesFast: () => !this.studio?.open });
  }
  detachEngine() {
    const e = this.engine;
    if (!e || e.disposed || !this.parts) return;
    e.setExternalRenderHook?.(null);
    e.setSceneView?.(null);
    e.scene?.remove(this.parts.group);
    this.parts.beret.parent?.remove(this.parts.beret);
    this.parts.apron.parent?.remove(this.parts.apron);
    if (e.desk?.group && this.deskWasVisible !== null) e.desk.group.visible = this.deskWasVisible;
    e.wake?.('action');
  }

  // ----- each drawn frame -----
  frame(dt) {
    if (!this.active) return;
    this.brew.step(Math.min(0.25, Math.max(0, dt)), this.date());
    this.after();
    this.paint();
  }
  // The scene as the rules stand: the cup being brewed (its fill and steam), the tray, the beret.
  paint() {
    const s = this.parts; if (!s) return;
    const b = this.brew;
    const drink = drinkById(b.sipping?.drinkId ?? b.drinkId);
    s.beret.visible = !this.hooks.isPrivacyActive?.();
    s.brewCup.visible = b.phase !== 'waiting' && !b.sipping;
    s.fill.scale.y = Math.max(0.02, b.progress());
    const foamed = b.phase === 'frothing' || b.phase === 'serving';
    if (drink) {
      const brewing = drinkById(b.drinkId);
      if (brewing) this.dressCup(s.brewCup, brewing, foamed ? brewing.foam : brewing.liquid, b.art ?? (foamed ? 'pattern' : null));
      s.steam.visible = b.phase === 'pouring' || b.phase === 'frothing';
    }
    s.steam.position.y = 0.95 + 0.05 * Math.sin(this.now() / 300);
    b.record.traySlots.forEach((id, i) => {
      const cup = s.tray[i]; cup.visible = Boolean(id) && b.sipping?.slot !== i;
      if (id) this.dressCup(cup, drinkById(id), drinkById(id).foam, b.trayArt[i] ?? 'pattern');
    });
    s.sipCup.visible = Boolean(b.sipping);
    if (b.sipping) { const d = drinkById(b.sipping.drinkId); this.dressCup(s.sipCup, d, d.foam, b.trayArt[b.sipping.slot] ?? 'pattern'); }
    this.placeLens();
    this.pruneArtTextures();
  }
  // A cup's fill colour and its top: the art given ("pattern": the drink's own, if it has one;
  // null: none), as a texture over the top.
  dressCup(cup, drink, color, art) {
    const { fill, cap } = cup.userData;
    fill.material[0].color.set(color);
    const tex = art === 'pattern' ? this.patternTexture(drink) : art ? this.artTexture(art) : null;
    if (cap.map !== (tex ?? this.parts.blank)) cap.map = tex ?? this.parts.blank;
    cap.color.set(tex ? '#ffffff' : color);
  }
  patternTexture(drink) {
    if (!drink?.art) return null;
    let entry = this.patternTextures.get(drink.id);
    if (!entry) {
      const surface = new LatteSurface(ART_SIZE / 2); surface.reset(drink); surface.drawPattern(drink.art);
      entry = { texture: surfaceTexture(this.doc, surface) };
      this.patternTextures.set(drink.id, entry);
    }
    return entry.texture;
  }
  // The texture of a cup's own art: its canvas, or the stored image drawn into one once it loaded
  // (an image larger than 512 px is refused).
  artTexture(art) {
    let entry = this.artTextures.get(art);
    if (entry) return entry.texture;
    if (!art.canvas && art.stored && !art.loading) {
      art.loading = true;
      const img = new (this.doc.defaultView ?? globalThis).Image();
      img.onload = () => {
        if (!(img.naturalWidth > 0 && img.naturalWidth <= STORED_ART_MAX_PX && img.naturalHeight > 0 && img.naturalHeight <= STORED_ART_MAX_PX)) return;
        const c = this.doc.createElement('canvas'); c.width = ART_SIZE; c.height = ART_SIZE;
        c.getContext('2d')?.drawImage(img, 0, 0, ART_SIZE, ART_SIZE);
        art.canvas = c;
        this.engine?.wake?.('action');
      };
      img.src = art.stored;
    }
    if (!art.canvas) return null;
    const texture = new THREE.CanvasTexture(art.canvas); texture.colorSpace = THREE.SRGBColorSpace;
    entry = { texture };
    this.artTextures.set(art, entry);
    return texture;
  }
  // Textures of art no cup carries any more are freed.
  pruneArtTextures() {
    if (this.artTextures.size === 0) return;
    const b = this.brew; const held = new Set([b.art, ...b.trayArt]);
    for (const [art, entry] of this.artTextures) if (!held.has(art)) { entry.texture.dispose(); this.artTextures.delete(art); }
  }
  // The magnifier over the cup being brewed, while it brews and the studio is closed.
  placeLens() {
    const lens = this.uiParts?.lens; if (!lens) return;
    const p = this.brewing() ? this.brewCupPoint() : null;
    lens.style.display = p ? 'block' : 'none';
    if (p) { lens.style.left = `${Math.round(p.x + 10)}px`; lens.style.top = `${Math.round(p.y - 34)}px`; }
  }
  brewing() { return this.brew.isBrewing() && !this.studio?.open; }
  // After the rules moved: banners, the top bar, and the snapshot.
  after() {
    for (const ev of this.brew.events()) {
      const d = drinkById(ev.drinkId);
      if (ev.kind === 'served' && d) { this.say(`叮咚~ ${d.emoji} ${d.name}${d.art ? ` · ${d.artName}拉花` : ''}（已放右边）`, 4600); this.audio.play('bell'); }
      else if (ev.kind === 'sip') this.audio.play('sip');
      else if (ev.kind === 'full') this.say('☕ 右边已摆满 3 杯啦~ 点击任意一杯请小猫喝！', 4800);
    }
    if (this.banner && this.now() > this.banner.until) this.banner = null;
    this.render(false);
  }
  say(text, ms) { this.banner = { text, until: this.now() + ms }; }
  emit(force) {
    const t = this.now();
    if (!force && t - this.snapAt < SNAPSHOT_MIN_MS) return;
    this.snapAt = t;
    this.hooks.onSnapshotChange?.(this.getSnapshot(), this.brew.record);
  }

  // ----- top bar and clicks -----
  phaseLabel() {
    const b = this.brew;
    if (b.sipping) { const d = drinkById(b.sipping.drinkId); return `${d.emoji} ${d.name} · 品尝中`; }
    if (b.phase === 'waiting') return '☕ 已满3杯 · 点右边喝';
    if (this.studio?.open) return '🎨拉花中';
    if (b.phase === 'frothing') return b.drink?.art || b.art ? '🎨拉花中' : '打奶泡';
    return PHASE_LABELS[b.phase] ?? '';
  }
  buildUi() {
    const d = this.doc;
    const ui = d.createElement('div'); ui.id = 'cafe-layer';
    Object.assign(ui.style, { position: 'fixed', inset: '0', zIndex: '40', font: '600 12px system-ui, sans-serif' });
    const bar = d.createElement('div'); bar.id = 'cafe-bar';
    // The buttons on one line and the phase label on its own below them, whatever the pet's size:
    // labels stay whole (a narrow bar once broke every label into a column of characters) and the
    // phase label gives up what does not fit.
    Object.assign(bar.style, { position: 'absolute', left: '6px', right: '6px', top: '6px', display: 'flex', flexWrap: 'wrap', gap: '2px 4px',
      alignItems: 'center', justifyContent: 'space-between', padding: '4px 6px', borderRadius: '10px', background: 'rgba(62, 39, 24, 0.88)',
      color: '#fff3e0', whiteSpace: 'nowrap' });
    const button = (id, text, title, fn) => {
      const b = d.createElement('button'); b.id = id; b.textContent = text; if (title) b.title = title;
      Object.assign(b.style, { border: '0', borderRadius: '8px', padding: '2px 5px', background: 'rgba(255,255,255,0.14)', color: 'inherit', font: 'inherit',
        cursor: 'pointer', flexShrink: '0', whiteSpace: 'nowrap' });
      b.addEventListener('mousedown', (e) => e.stopPropagation());
      b.addEventListener('click', (e) => { e.stopPropagation(); fn(); });
      return b;
    };
    const handle = button('cafe-drag', '✥', '拖动咖啡厅位置', () => {});
    handle.addEventListener('mousedown', () => this.hooks.onDragWindowRequested?.());
    const phase = d.createElement('span'); phase.id = 'cafe-phase';
    Object.assign(phase.style, { order: '1', flex: '1 0 100%', minWidth: '0', overflow: 'hidden', textOverflow: 'ellipsis', textAlign: 'center' });
    const latte = button('cafe-latte', '🎨 拉花', '给这杯画拉花', () => this.openInteractiveLatteStudio());
    const cups = button('cafe-cups', '', '饮品单', () => this.setMenuOpen(!this.menuOpen));
    const ambient = button('cafe-ambient', '', null, () => this.cycleAmbient());
    const exit = button('cafe-exit', '✕', '退出咖啡厅，回到桌面打字', () => this.hooks.onExitRequested?.());
    bar.append(handle, phase, latte, cups, ambient, exit);
    const banner = d.createElement('div'); banner.id = 'cafe-banner';
    Object.assign(banner.style, { position: 'absolute', left: '8px', right: '8px', top: '58px', textAlign: 'center', padding: '4px 8px', borderRadius: '10px',
      background: 'rgba(255, 248, 235, 0.94)', color: '#5a3a22', display: 'none' });
    const lens = button('cafe-latte-lens', '🔍', '给这杯画拉花', () => this.openInteractiveLatteStudio());
    Object.assign(lens.style, { position: 'absolute', display: 'none', padding: '1px 3px', background: 'rgba(255, 248, 235, 0.85)', borderRadius: '50%' });
    const menu = buildDrinkMenu(d, { record: () => this.brew.record, onChoose: (id) => this.chooseDrink(id) });
    ui.append(bar, banner, lens, menu);
    ui.addEventListener('mousedown', (e) => { if (e.button === 0) { e.stopPropagation(); this.click(e.clientX, e.clientY); } });
    d.body.appendChild(ui);
    this.ui = ui; this.uiParts = { phase, cups, ambient, banner, latte, lens, menu };
  }
  // Texts are written only when they change: this runs every frame, and a button whose text node
  // is replaced between the press and the release gets no click in the shell's web engine.
  render(force) {
    if (this.ui) {
      const u = this.uiParts; const r = this.brew.record;
      const put = (el, text) => { if (el.textContent !== text) el.textContent = text; };
      const phase = this.phaseLabel();
      put(u.phase, phase);
      if (u.phase.title !== phase) u.phase.title = phase;  // the whole label where the bar cuts it short
      put(u.cups, `☕ ${r.todayCups}杯`);
      put(u.ambient, AMBIENT_LABELS[r.ambientMode]);
      const shown = this.banner ? 'block' : 'none';
      if (u.banner.style.display !== shown) u.banner.style.display = shown;
      put(u.banner, this.banner?.text ?? '');
      const off = !this.brewing();
      if (u.latte.disabled !== off) { u.latte.disabled = off; u.latte.style.opacity = off ? '0.45' : '1'; }
    }
    this.emit(force);
  }
  cycleAmbient() {
    const r = this.brew.record;
    this.brew.record = { ...r, ambientMode: AMBIENT_MODES[(AMBIENT_MODES.indexOf(r.ambientMode) + 1) % AMBIENT_MODES.length] };
    this.audio.setAmbient(this.brew.record.ambientMode);
    this.render(true);
  }
  // A cup on the tray (within 42 px of where it shows) starts sipping it; the cat's part of the
  // window makes it purr and hurries the brew 0.8 s; the counter hurries it 1 s.
  click(x, y) {
    if (this.menuOpen) { this.setMenuOpen(false); return; }
    const b = this.brew; const date = this.date();
    const slot = this.trayCupAt(x, y);
    if (slot >= 0) { b.sip(slot); this.render(true); return; }
    if (b.phase === 'waiting') { this.say('☕ 吧台已摆满 3 杯啦~ 点击右边任意一杯请小猫喝！', 4800); this.render(true); return; }
    const cupAt = this.brewing() ? this.brewCupPoint() : null;
    if (cupAt && Math.hypot(cupAt.x - x, cupAt.y - y) <= BREW_CUP_PICK_PX) { this.openInteractiveLatteStudio(); return; }
    const h = this.doc.defaultView?.innerHeight ?? 440;
    b.boost(y < h * 0.55 ? CAT_CLICK_S : COUNTER_CLICK_S, date);
    if (y < h * 0.55) { this.engine?.triggerHappyDemo?.(900); this.hooks.purr?.(CAT_PURR.level, CAT_PURR.ms); }
    this.after();
  }
  // Projected places of the tray cups, in client pixels.
  trayPoints() {
    if (!this.engine?.camera || !this.parts) return [];
    this.engine.scene.updateMatrixWorld();
    return this.parts.tray.map((cup) => this.clientPoint(cup.getWorldPosition(new THREE.Vector3()).add(new THREE.Vector3(0, 0.12, 0))));
  }
  // The projected top of the cup being brewed, in client pixels (null before the scene is up).
  brewCupPoint() {
    if (!this.engine?.camera || !this.parts) return null;
    const cup = this.parts.brewCup; cup.updateWorldMatrix(true, false);
    return this.clientPoint(cup.localToWorld(new THREE.Vector3(0, 0.2, 0)));
  }
  clientPoint(world) {
    const e = this.engine;
    const r = e.canvas.getBoundingClientRect?.() ?? { left: 0, top: 0, width: e.cssW, height: e.cssH };
    const p = world.project(e.camera);
    return { x: r.left + (p.x + 1) / 2 * r.width, y: r.top + (1 - p.y) / 2 * r.height };
  }
  trayCupAt(x, y) {
    const pts = this.trayPoints();
    let best = -1; let bestD = 42;
    pts.forEach((p, i) => { const dd = Math.hypot(p.x - x, p.y - y); if (this.brew.record.traySlots[i] && dd <= bestD) { best = i; bestD = dd; } });
    return best;
  }
}

// The counter, the brewing cup with its fill and steam, three tray cups, the cup being drunk, a
// beret and an apron.
function buildScene() {
  const wood = new THREE.MeshStandardMaterial({ color: '#8a5a3a', roughness: 0.8 });
  const top = new THREE.MeshStandardMaterial({ color: '#e9dcc6', roughness: 0.5 });
  const china = new THREE.MeshStandardMaterial({ color: '#fbfaf6', roughness: 0.35 });
  const blank = new THREE.DataTexture(new Uint8Array([255, 255, 255, 255]), 1, 1); blank.colorSpace = THREE.SRGBColorSpace; blank.needsUpdate = true;
  const group = new THREE.Group(); group.name = 'cafe';
  const counter = new THREE.Mesh(new THREE.BoxGeometry(4.2, 0.6, 0.9), wood); counter.position.set(0.3, 0.3, 0.95);
  const slab = new THREE.Mesh(new THREE.BoxGeometry(4.3, 0.05, 1), top); slab.position.set(0.3, 0.62, 0.95);
  group.add(counter, slab);
  const cup = (fillColor) => {
    const g = new THREE.Group();
    const body = new THREE.Mesh(new THREE.CylinderGeometry(0.11, 0.085, 0.2, 20, 1, true), china); body.position.y = 0.1;
    const base = new THREE.Mesh(new THREE.CircleGeometry(0.085, 20), china); base.rotation.x = -Math.PI / 2; base.position.y = 0.002;
    const handle = new THREE.Mesh(new THREE.TorusGeometry(0.05, 0.014, 8, 16), china); handle.position.set(0.12, 0.11, 0); handle.rotation.y = Math.PI / 2;
    // The fill's side and bottom take its colour; its top (the cylinder's second group) takes the
    // latte art, turned a quarter so the picture's top is the far side and its right the cup's right.
    const side = new THREE.MeshStandardMaterial({ color: fillColor, roughness: 0.6 });
    const cap = new THREE.MeshStandardMaterial({ color: fillColor, roughness: 0.55, map: blank });
    const fill = new THREE.Mesh(new THREE.CylinderGeometry(0.102, 0.088, 0.18, 28), [side, cap, side]);
    fill.geometry.translate(0, 0.09, 0); fill.position.y = 0.01; fill.rotation.y = Math.PI / 2;
    g.add(body, base, handle, fill); g.userData.fill = fill; g.userData.cap = cap;
    return g;
  };
  const brewCup = cup('#8a5a3c'); brewCup.position.set(...BREW_AT); brewCup.scale.setScalar(1.4);
  const steam = new THREE.Mesh(new THREE.SphereGeometry(0.06, 10, 8), new THREE.MeshBasicMaterial({ color: '#ffffff', transparent: true, opacity: 0.5 }));
  steam.position.set(BREW_AT[0], 0.95, BREW_AT[2]);
  const tray = Array.from({ length: TRAY_SLOTS }, (_, i) => { const c = cup('#f4e6d2'); c.position.set(...TRAY_AT[i]); c.visible = false; return c; });
  const trayBoard = new THREE.Mesh(new THREE.BoxGeometry(1.0, 0.03, 0.34), new THREE.MeshStandardMaterial({ color: '#c98a4a', roughness: 0.6 }));
  trayBoard.position.set(1.25, 0.64, 0.75);
  const sipCup = cup('#f4e6d2'); sipCup.position.set(0.22, 0.95, 0.55); sipCup.rotation.z = 0.5; sipCup.visible = false;
  group.add(brewCup, steam, trayBoard, ...tray, sipCup);
  const beretMat = new THREE.MeshStandardMaterial({ color: '#b8323a', roughness: 0.9 });
  const beret = new THREE.Group(); beret.name = 'cafe-beret';
  const crown = new THREE.Mesh(new THREE.SphereGeometry(0.3, 24, 12, 0, Math.PI * 2, 0, Math.PI / 2), beretMat); crown.scale.set(1.15, 0.38, 1);
  const stalk = new THREE.Mesh(new THREE.CylinderGeometry(0.015, 0.02, 0.06, 8), beretMat); stalk.position.y = 0.12;
  beret.add(crown, stalk); beret.position.set(0.05, 0.36, -0.02); beret.rotation.z = -0.2;
  const apronMat = new THREE.MeshStandardMaterial({ color: '#3f6d5a', roughness: 0.85, side: THREE.DoubleSide });
  const apron = new THREE.Mesh(new THREE.PlaneGeometry(0.62, 0.7), apronMat); apron.name = 'cafe-apron'; apron.position.set(0, 0.62, 0.56);
  const fill = brewCup.userData.fill;
  return { group, beret, apron, brewCup, fill, steam, tray, sipCup, blank, all: [group, beret, apron] };
}

function surfaceTexture(doc, surface) {
  const c = doc.createElement('canvas'); c.width = surface.size; c.height = surface.size;
  c.getContext('2d')?.putImageData(new ImageData(surface.data, surface.size, surface.size), 0, 0);
  const texture = new THREE.CanvasTexture(c); texture.colorSpace = THREE.SRGBColorSpace;
  return texture;
}
