// The overlay page: the pet alone on a transparent or chroma-key stage, for streaming software.
// Source mode (a browser source fed by the overlay server) reads the token the server wrote into
// the page and follows the server's event stream; live mode (the program's "live" window) talks
// to the native side like the pet page and adds a small toolbar for the streamer. The cat is
// drawn by the pet page's engine, with sound off.
import { PetPage } from '../pet/boot.js';
import { normalizePageSettings, catListFrom } from '../pet/petSettings.js';
import { invoke } from '../runtime/core.js';
import { getCurrentWindow } from '../runtime/window.js';
import { readQuery, overlaySettings, backgroundFor, anchorPoint, anchorName, reloadDelay, RELOAD_KEY, CHROMA } from './query.js';

const EMPTY_WARDROBE = () => ({ plazaBaseUrl: '', activeAccessories: {}, activeAssetSkinId: null, importedSkins: [],
  importedAccessories: [] });

export class OverlayPage {
  constructor(doc = document, search = location.search) {
    this.doc = doc;
    this.q = readQuery(search);
    this.pet = new PetPage(doc);
    this.pet.rawSettings = {};  // the overlay's own defaults until the real record arrives
    this.pet.tagOverride = { name: this.q.nametag, material: this.q.tagmat };  // the query's tag name and material
    this.applied = 0;
    this.streamState = 'none';
    this.chromaChange = 0;
    // Every change of settings, cats or wardrobe ends in the pet page's apply(); the overlay's
    // query overrides and its own stage follow each time.
    const baseApply = this.pet.apply.bind(this.pet);
    this.pet.apply = () => {
      this.pet.settings = normalizePageSettings(overlaySettings(this.pet.rawSettings, this.q));
      baseApply();
      this.decorate();
    };
  }

  decorate() {
    const s = this.pet.settings;
    const d = this.doc;
    const bg = backgroundFor(this.q, this.pet.rawSettings);
    d.documentElement.style.background = bg;
    d.body.style.background = bg;
    d.documentElement.dataset.obsBackground = bg;
    const anchor = this.q.anchor ?? anchorName(s.obsEyeAnchor) ?? 'center';
    this.pet.engine?.setScreenGazeAnchor?.(anchorPoint(anchor));
    this.pet.engine?.setSantaHatVisible?.(this.q.hat);
    this.applied += 1;
    d.documentElement.dataset.obsCat = this.pet.shownCat()?.id ?? s.catBreed;
  }

  layoutStage() {
    const d = this.doc;
    const stage = d.getElementById('pet-stage');
    if (!stage) return;
    const portrait = this.aspect === '9x16';
    d.documentElement.dataset.obsAspect = this.aspect;
    Object.assign(stage.style, { inset: 'auto', left: '50%', top: '50%', transform: 'translate(-50%, -50%)',
      width: portrait ? 'min(100vw, calc(100vh * 9 / 16))' : 'min(100vw, calc(100vh * 16 / 9))',
      height: portrait ? 'min(100vh, calc(100vw * 16 / 9))' : 'min(100vh, calc(100vw * 9 / 16))' });
    this.pet.engine?.resize?.();
  }

  setWatermark(on) {
    this.watermark = on;
    let badge = this.doc.getElementById('obs-badge');
    if (!badge) {
      badge = this.doc.createElement('div');
      badge.id = 'obs-badge';
      badge.textContent = 'Tovuna';
      Object.assign(badge.style, { position: 'fixed', right: '10px', bottom: '8px', font: '600 11px system-ui, sans-serif',
        color: 'rgba(255,255,255,0.42)', letterSpacing: '0.08em', pointerEvents: 'none', zIndex: '5' });
      this.doc.body.appendChild(badge);
    }
    badge.style.display = on ? 'block' : 'none';
  }

  async boot() {
    this.aspect = this.q.aspect;
    this.pet.mount();
    this.pet.sound.setEnabled(false);
    this.pet.sound.setTypingSoundEnabled(false);
    this.layoutStage();
    this.setWatermark(this.q.watermark);
    if (this.q.live) this.setUpLiveChrome();
    this.pet.apply();
    this.pet.attachPageHandlers();
    if (this.q.live && this.pet.inShell) {
      try {
        await this.pet.boot();
      } catch (e) {
        console.warn('[Pimbrel Live]', e);
      }
    } else {
      this.openStream();
    }
    this.layoutStage();
    this.doc.defaultView?.addEventListener('resize', () => this.layoutStage());
  }

  // ----- source mode -----
  openStream() {
    const meta = this.doc.querySelector('meta[name="zuno-obs-token"]');
    const token = meta?.getAttribute('content')?.trim() ?? '';
    const ES = this.doc.defaultView?.EventSource;
    if (!token || typeof ES !== 'function') { this.streamState = 'off'; return; }
    const stream = new ES(`/obs/events?token=${encodeURIComponent(token)}`);
    this.stream = stream;
    this.streamState = 'connecting';
    const on = (name, fn) => stream.addEventListener(name, (ev) => {
      let data;
      try { data = JSON.parse(ev.data); } catch { return; }
      try { fn(data); } catch (e) { console.error(`[Pimbrel OBS] ${name}:`, e); }
    });
    const p = this.pet;
    on('state', (st) => {
      this.streamState = 'open';
      if (!st || typeof st !== 'object') return;
      if (st.settings && typeof st.settings === 'object') p.rawSettings = st.settings;
      if (Array.isArray(st.cats) && st.cats.length) p.cats = catListFrom(st.cats);
      if (st.wardrobe && typeof st.wardrobe === 'object') p.wardrobe = { ...EMPTY_WARDROBE(), ...st.wardrobe };
      if (typeof st.resolvedLocale === 'string') p.resolvedLocale = st.resolvedLocale;
      p.gameActive = st.gameActive === true; p.tabletActive = st.tabletActive === true; p.gamepadActive = st.gamepadActive === true;
      p.setPrivacy(st.privacy === true);
      p.apply();
    });
    on('settings', (s) => { if (s && typeof s === 'object') { p.rawSettings = s; p.apply(); } });
    on('cats', (list) => { if (Array.isArray(list) && list.length) { p.cats = catListFrom(list); p.apply(); } });
    on('wardrobe', (w) => { if (w && typeof w === 'object') { p.wardrobe = { ...EMPTY_WARDROBE(), ...w }; p.apply(); } });
    on('privacy', (v) => p.setPrivacy(v === true));
    on('gameActive', (g) => { p.gameActive = g === true || g?.active === true; p.gpuEco = g?.gpuEco === true; p.apply(); });
    on('tabletActive', (t) => { p.tabletActive = t === true || t?.active === true; p.apply(); });
    on('gamepad', (snap) => p.onGamepad(snap));
    on('input', (ev) => p.road.dispatch(ev));
    on('petInteraction', (i) => p.onRemoteInteraction(i));
    // The agents' bubbles through the pet page's own module: texts capped and set as text.
    on('agentEvent', (ev) => p.bubbles.handleEvent(ev));
    stream.addEventListener('error', () => {
      if (stream.readyState !== 2) return;  // the browser reconnects by itself
      this.streamState = 'closed';
      this.scheduleReload();
    });
  }

  scheduleReload() {
    const w = this.doc.defaultView;
    let last = NaN;
    try { last = Number(w.sessionStorage.getItem(RELOAD_KEY)); } catch { /* no storage */ }
    const delay = reloadDelay(last, Date.now());
    this.reloadDelay = delay;
    setTimeout(() => {
      try { w.sessionStorage.setItem(RELOAD_KEY, String(Date.now())); } catch { /* no storage */ }
      w.location.reload();
    }, delay);
  }

  // ----- live mode -----
  setUpLiveChrome() {
    const d = this.doc;
    d.title = '托芙娜 Tovuna · 直播采集源';
    const bar = d.createElement('div');
    bar.id = 'live-toolbar';
    Object.assign(bar.style, { position: 'fixed', left: '6px', top: '6px', display: 'flex', gap: '4px', alignItems: 'center',
      padding: '3px 6px', borderRadius: '8px', background: 'rgba(20,22,30,0.72)', color: '#fff',
      font: '600 11px system-ui, sans-serif', zIndex: '20' });
    const button = (text, title, fn) => {
      const b = d.createElement('button');
      b.type = 'button'; b.textContent = text; if (title) b.title = title;
      Object.assign(b.style, { font: 'inherit', border: '0', borderRadius: '5px', padding: '2px 6px', cursor: 'pointer' });
      b.addEventListener('click', (e) => { e.stopPropagation(); fn(b); });
      bar.appendChild(b);
      return b;
    };
    const handle = d.createElement('span'); handle.textContent = '⋮⋮'; handle.title = '拖动窗口'; bar.appendChild(handle);
    const label = d.createElement('span'); label.textContent = '托芙娜 直播源'; bar.appendChild(label);
    const aspectLabel = () => (this.aspect === '9x16' ? '9:16 竖屏' : '16:9 横屏');
    button(aspectLabel(), '切换横屏 16:9 / 竖屏 9:16 布局', (b) => {
      this.aspect = this.aspect === '9x16' ? '16x9' : '9x16'; b.textContent = aspectLabel(); this.layoutStage();
    });
    button('角标', '开关右下角极淡品牌角标', () => this.setWatermark(!this.watermark));
    for (const [key, text] of [['blue', '蓝幕 #0047FF'], ['green', '绿幕 #00B140'], ['magenta', '品红幕 #FF00FF']]) {
      const b = button('', text, () => this.chooseChroma(key));
      Object.assign(b.style, { width: '16px', height: '16px', padding: '0', background: CHROMA[key] });
    }
    button('✕', '关闭直播采集窗口', () => this.closeLive());
    d.body.appendChild(bar);
    d.addEventListener('contextmenu', (e) => e.preventDefault());
    d.addEventListener('mousedown', (e) => {
      if (e.button !== 0 || e.target.closest?.('button')) return;
      getCurrentWindow().startDragging().catch(() => {});
    });
  }

  async chooseChroma(key) {
    const mine = ++this.chromaChange;
    this.q.bg = key;  // shown at once
    this.pet.apply();
    try {
      // Only the colour: what others changed meanwhile stays as the program holds it.
      const saved = await invoke('update_settings', { patch: { liveChromaColor: key } });
      if (mine !== this.chromaChange) return;
      if (saved && typeof saved === 'object') { this.pet.rawSettings = saved; this.pet.apply(); }
    } catch (e) {
      console.error('[Pimbrel Live] Failed to persist chroma color:', e);
    }
  }

  async closeLive() {
    try { await invoke('close_live_capture_window', {}); } catch { try { await getCurrentWindow().close(); } catch { /* gone */ } }
  }
}

export async function bootOverlayPage() {
  const page = new OverlayPage();
  globalThis.__obsPage = page;
  await page.boot();
  return page;
}
