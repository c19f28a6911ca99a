// The pet page's input road: native input (zuno-input), the cursor feed (zuno-cursor), clicks and
// drags the native watcher saw while clicks pass through, and the page's own pointer handling on the
// cat canvas (tap, drag, double click, context menu, clicks on the drawn keyboard) and hover fade.
import { keyForVk, panForKey } from '../cat/layouts.js';

const DRAG_SLOP = 6;
const HOLD_MS = 320;
const TAP_GAP_MS = 140;

export class InputRoad {
  // page: the PetPage. The road is the page's input controller, so it keeps the page: it reads the live
  // engine, settings, privacy, peek edge and overlays (tail picker, notes, treat, first-run pill) and
  // drives the window's hover, fade, drag, peek and menu; an object of just those would restate the
  // page. The shell ({ inShell, invoke, invokeQuietly }) and the sound engine come on their own.
  constructor(page, { shell, sound }) {
    this.page = page;
    this.shell = shell;
    this.sound = sound;
    this.hasNativeCursor = false; // the native cursor feed has spoken: the page's own pointer no longer stands in
    this.trackpadPoints = [];
    this.heldPageKey = null;
    this.autoRelease = 0;
    this.lastPageKeyClick = -1e9;
    this.lastMouseMove = 0;
    this.lastRealInput = 0;
    this.prevDrag = null;
    this.lastDragSend = 0;
    this.lastTap = -1e9;
    this.press = null;
    this.dragRunning = false;
    this.nativeDrag = false;
    this.altOverride = false;
    this.fade = { faded: false, wanted: false, timer: 0 };
    this.lastCursorAt = -1e9;
    this.insideBefore = false;
    this.overCatBefore = false;
    this.lastGlobalMove = 0;
    this.lastPagePointer = null;
  }
  // While the 2.5D renderer draws, the cat's input goes to it.
  get engine() { return this.page.renderer === '2.5d' ? this.page.zarudu.input : this.page.engine; }
  get s() { return this.page.settings; }
  now() { return performance.now(); }
  layoutId() { return this.s.keyboardLayout; }
  notifyRealInput() { this.lastRealInput = this.now(); this.page.onRealUserInput?.(); }
  locked() { return this.s.clickThroughLocked === true && !this.altOverride; }

  // ----- zuno-input -----
  dispatch(ev) {
    if (!ev || typeof ev !== 'object') return;
    const e = this.engine;
    const p = this.page;
    switch (ev.kind) {
      case 'keyDown': {
        this.notifyRealInput();
        if (p.tailPicker?.open) {
          // Picking tail keys: a key press chooses that key (or takes it back) and does nothing else.
          if (ev.repeat !== true) { p.onboarding?.onKey(false); p.tailPicker.toggleVk(ev.vk); }
          break;
        }
        // While fishing, keys earn casts and the cat leaves them alone.
        if (p.fishing?.onGlobalKey(ev, p.doc?.hasFocus?.() === true)) break;
        if (p.cafe?.onGlobalKey(ev)) break;
        if (ev.repeat !== true) p.onUserKey?.();
        // The pet window rarely has the keyboard focus: Escape ends treat feeding from anywhere.
        if (ev.vk === 27 && p.treat?.active) { p.treat.end(); break; }
        if (ev.repeat !== true && this.s.typingSoundEnabled) this.sound.playKeyDown(ev.vk, this.panFor(ev.vk));
        e?.onKeyDown(ev.vk, ev.repeat === true);
        break;
      }
      case 'keyUp':
        if (this.s.typingSoundEnabled && !p.tailPicker?.open) this.sound.playKeyUp(ev.vk, this.panFor(ev.vk));
        e?.onKeyUp(ev.vk);
        break;
      case 'trackpad':
        this.trackpadPoints = Array.isArray(ev.points) ? ev.points : [];
        e?.onTrackpad(this.trackpadPoints);
        break;
      case 'mouseMove': this.onNativeMouseMove(ev); break;
      case 'mouseDown': {
        this.notifyRealInput();
        p.fishing?.onGlobalMouseDown();
        p.cafe?.onGlobalMouseDown();
        if (ev.button === 'left' && this.lastPagePointer && e?.hitTestKeyAtClientPoint(this.lastPagePointer.x, this.lastPagePointer.y)) break;
        this.sound.playMouseDown(ev.button);
        e?.onMouseDown(ev.button, ev.point);
        break;
      }
      case 'mouseUp': {
        if (ev.button === 'left') {
          // A release anywhere stops squeezing, also one the page itself did not see.
          p.treat?.release();
          if (this.press) this.finishPress(null);
          if (this.heldPageKey && !this.autoRelease) { this.releasePageKey(); break; }
        }
        this.sound.playMouseUp(ev.button);
        e?.onMouseUp(ev.button);
        break;
      }
      case 'mouseWheel': this.notifyRealInput(); e?.onMouseWheel(ev.delta); break;
      case 'privacyTyping': e?.onPrivacyTyping(); break;
      default: break;
    }
  }
  panFor(vk) {
    const key = keyForVk(this.layoutId(), vk);
    return panForKey(this.layoutId(), key, this.s.keyboardOrientation);
  }
  onNativeMouseMove(ev) {
    const t = this.now();
    this.lastGlobalMove = t;
    if (t - this.lastRealInput >= 180) this.notifyRealInput();
    const e = this.engine;
    if (this.dragRunning || this.nativeDrag) {
      const hasPx = Number.isFinite(ev.x) && Number.isFinite(ev.y);
      const cur = hasPx ? { x: ev.x, y: ev.y, px: true } : { x: Number(ev.nx), y: Number(ev.ny), px: false };
      if (this.prevDrag && this.prevDrag.px === cur.px) {
        const vx = cur.px ? (cur.x - this.prevDrag.x) / 28 : (cur.x - this.prevDrag.x) * 68;
        const vy = cur.px ? (cur.y - this.prevDrag.y) / 28 : (cur.y - this.prevDrag.y) * 40;
        e?.updateDragVelocity(vx, vy);
        if (!this.page.privacy && t - this.lastDragSend >= 45) {
          this.lastDragSend = t;
          this.page.sendInteraction({ kind: 'drag', active: true, vx, vy });
        }
      }
      this.prevDrag = cur;
    }
    e?.onGlobalMouseMove(ev.nx, ev.ny);
  }

  // ----- page-held keys (clicks on the drawn keyboard) -----
  pressPageKey(hit, { auto = false } = {}) {
    this.releasePageKey();
    const t = this.now();
    this.lastPageKeyClick = t;
    this.notifyRealInput();
    this.heldPageKey = hit;
    if (this.s.typingSoundEnabled) this.sound.playKeyDown(hit.vk, this.panFor(hit.vk));
    this.engine?.onKeyDown(hit.vk, false, true);
    if (auto) this.autoRelease = setTimeout(() => { this.autoRelease = 0; this.releasePageKey(); }, 110);
  }
  releasePageKey() {
    clearTimeout(this.autoRelease); this.autoRelease = 0;
    const k = this.heldPageKey; if (!k) return;
    this.heldPageKey = null;
    if (this.s.typingSoundEnabled) this.sound.playKeyUp(k.vk, this.panFor(k.vk));
    this.engine?.onKeyUp(k.vk);
  }
  keyClickBlocked() {
    const p = this.page;
    return p.privacy || p.gamepadShown || this.dragRunning || this.nativeDrag || this.locked();
  }

  // ----- page mouse on the cat canvas -----
  onCanvasMouseDown(ev) {
    if (ev.button !== 0) return;
    const e = this.engine; if (!e) return;
    const picker = this.page.tailPicker;
    if (picker?.open) {
      const hit = e.hitTestKeyAtClientPoint(ev.clientX, ev.clientY);
      if (hit) picker.toggle(hit.id);
      return;
    }
    if (this.locked() || this.dragRunning) return;
    const hit = this.keyClickBlocked() ? null : e.hitTestKeyAtClientPoint(ev.clientX, ev.clientY);
    if (hit && hit.vk != null) {
      this.pressPageKey(hit);
      this.press = { x: ev.clientX, y: ev.clientY, at: this.now(), key: true };
      return;
    }
    const onSpecial = e.hitTestNameTagAtClientPoint(ev.clientX, ev.clientY)
      || ['nose', 'tail'].includes(e.hitTestCatZoneAtClientPoint(ev.clientX, ev.clientY));
    if (!this.shell.inShell && !onSpecial) { this.startWindowDrag(); return; }
    this.press = { x: ev.clientX, y: ev.clientY, at: this.now(), key: false };
    if (this.shell.inShell) {
      clearTimeout(this.holdTimer);
      this.holdTimer = setTimeout(() => { if (this.press && !this.press.key) { this.press = null; this.startWindowDrag(); } }, HOLD_MS);
    }
  }
  onCanvasMouseMove(ev) {
    this.lastPagePointer = { x: ev.clientX, y: ev.clientY };
    if (this.press && Math.hypot(ev.clientX - this.press.x, ev.clientY - this.press.y) >= DRAG_SLOP) {
      clearTimeout(this.holdTimer);
      const wasKey = this.press.key; this.press = null;
      if (wasKey) this.releasePageKey();
      this.startWindowDrag();
      return;
    }
    this.updateKeyHover(ev.clientX, ev.clientY);
    if (!this.hasNativeCursor && this.now() - this.lastCursorAt > 500) {
      const r = this.page.canvas.getBoundingClientRect();
      this.cursor({ relX: (ev.clientX - r.left) / r.width, relY: (ev.clientY - r.top) / r.height, insideWindow: true,
        overCat: Boolean(this.engine?.hitTestCatZoneAtClientPoint(ev.clientX, ev.clientY)), altOverride: ev.altKey === true, hoverFade: false }, true);
    }
  }
  onWindowMouseUp(ev) {
    if (ev.button !== 0) return;
    if (this.press) this.finishPress({ x: ev.clientX, y: ev.clientY });
  }
  finishPress(point) {
    clearTimeout(this.holdTimer);
    const pr = this.press; this.press = null;
    if (!pr) return;
    if (pr.key) { this.releasePageKey(); return; }
    if (this.now() - pr.at <= HOLD_MS) this.tap(point?.x ?? pr.x, point?.y ?? pr.y);
  }
  onCanvasMouseLeave() { this.lastPagePointer = null; this.page.setKeyHover(false); this.page.tailPicker?.setHover(null); }
  updateKeyHover(x, y) {
    const picker = this.page.tailPicker;
    if (picker?.open) {
      const hit = this.engine?.hitTestKeyAtClientPoint(x, y);
      picker.setHover(hit ? hit.id : null);
      this.page.setKeyHover(Boolean(hit));
      return;
    }
    const hit = !this.keyClickBlocked() && this.engine?.hitTestKeyAtClientPoint(x, y);
    this.page.setKeyHover(Boolean(hit));
  }

  // A tap (at most one per 140 ms): the name tag calls the cat by name, a cat zone runs the tap.
  tap(x, y) {
    const t = this.now(); const e = this.engine;
    if (!e || t - this.lastTap < TAP_GAP_MS) return null;
    this.lastTap = t;
    if (e.hitTestNameTagAtClientPoint(x, y)) {
      e.callCatByName();
      if (!this.page.privacy) this.page.sendInteraction({ kind: 'callName' });
      return 'callName';
    }
    const zone = e.onCatTapAtClientPoint(x, y);
    if (zone && !this.page.privacy) this.page.sendInteraction({ kind: 'tap', zone });
    return zone;
  }

  // ----- window drag -----
  async startWindowDrag() {
    if (this.dragRunning) return;
    const p = this.page; const e = this.engine;
    this.dragRunning = true;
    this.dragStartedAt = this.now();
    this.releasePageKey(); p.setKeyHover(false);
    p.setDraggingClass(true);
    e?.setPeekPreview('none');
    if (e && e.getPeekEdge() !== 'none') e.setPeekEdge('none');
    e?.setDragging(true);
    p.sendInteraction({ kind: 'drag', active: true });
    let pageSetDragging = false;
    try {
      if (this.shell.inShell) {
        let native = false;
        try { native = (await this.shell.invoke('start_pet_drag')) === true; } catch { native = false; }
        if (!native) {
          if (p.peekEdge !== 'none') await this.shell.invokeQuietly('set_peek_edge', { edge: 'none' });
          await this.shell.invokeQuietly('set_dragging', { dragging: true }); pageSetDragging = true;
          await p.startNativeWindowDrag();
          await this.shell.invokeQuietly('wait_linux_drag_end');
        }
      }
    } finally {
      this.dragRunning = false; this.prevDrag = null;
      p.setDraggingClass(false);
      e?.setDragging(false); e?.onMouseUp('left');
      p.sendInteraction({ kind: 'drag', active: false });
      if (pageSetDragging) await this.shell.invokeQuietly('set_dragging', { dragging: false });
      if (this.shell.inShell) {
        let edge = 'none';
        try { edge = await this.shell.invoke('sync_peek_edge_after_drag'); } catch { edge = 'none'; }
        p.setPeekEdge(edge === 'left' || edge === 'right' ? edge : 'none');
        await this.shell.invokeQuietly('save_window_pos');
      }
    }
  }
  onNativeDrag(active) {
    const p = this.page; const e = this.engine;
    if (active === true) {
      this.nativeDrag = true; this.endHoverFade(true); this.releasePageKey(); p.setDraggingClass(true);
      e?.setPeekPreview('none'); p.setPeekEdge('none', { local: true }); e?.setDragging(true);
      p.sendInteraction({ kind: 'drag', active: true });
    } else if (active === false && !this.dragRunning) {
      this.nativeDrag = false; this.prevDrag = null; p.setDraggingClass(false); e?.setDragging(false); e?.onMouseUp('left');
      p.sendInteraction({ kind: 'drag', active: false });
    }
  }
  onNativeTap(payload) {
    if (!payload || this.dragRunning || this.nativeDrag || this.locked() || this.page.tailPicker?.open) return;
    const x = Number(payload.clientX); const y = Number(payload.clientY);
    if (!Number.isFinite(x) || !Number.isFinite(y)) return;
    setTimeout(() => {
      if (this.dragRunning || this.nativeDrag || this.locked() || this.page.tailPicker?.open) return;
      if (this.now() - this.lastPageKeyClick < 380) return;
      if (this.page.notes?.takeTap(x, y)) return;
      const hit = !this.keyClickBlocked() && this.engine?.hitTestKeyAtClientPoint(x, y);
      if (hit && hit.vk != null) { this.pressPageKey(hit, { auto: true }); return; }
      this.tap(x, y);
    }, 32);
  }
  onDoubleClick(ev) {
    if (ev.button !== 0 || this.dragRunning || this.locked() || this.page.tailPicker?.open) return;
    if (this.now() - (this.dragStartedAt ?? -1e9) < 450) return;
    const p = this.page;
    if (p.peekEdge !== 'none') {
      this.shell.invokeQuietly('set_peek_edge', { edge: 'none' });
      setTimeout(() => p.openMenu({ x: ev.clientX, y: ev.clientY }), 160);
    } else p.openMenu({ x: ev.clientX, y: ev.clientY });
  }
  onContextMenu(ev) {
    ev.preventDefault();
    this.page.tailPicker?.close();
    if (this.locked()) return;
    this.page.openMenu({ x: ev.clientX, y: ev.clientY });
  }

  // ----- zuno-cursor -----
  cursor(info, fromPage = false) {
    if (!info || typeof info !== 'object') return;
    const p = this.page; const e = this.engine; const t = this.now();
    if (!fromPage) { this.lastCursorAt = t; this.hasNativeCursor = true; }
    const altChanged = Boolean(info.altOverride) !== this.altOverride;
    this.altOverride = Boolean(info.altOverride);
    this.requestHoverFade(Boolean(info.hoverFade) && !this.altOverride, this.altOverride);
    const relX = Number(info.relX); const relY = Number(info.relY);
    const inside = info.insideWindow === true;
    if (inside && !this.fade.faded && Number.isFinite(relX) && Number.isFinite(relY)) {
      // The cursor comes in logical pixels of the window, which are the page's CSS pixels.
      this.updateKeyHover(relX, relY);
    } else if (!inside) p.setKeyHover(false);
    const size = p.windowSize();
    const nx = size.width > 0 ? relX / size.width : 0.5; const ny = size.height > 0 ? relY / size.height : 0.5;
    const near = Math.hypot(nx - 0.5, ny - 0.42) <= 0.9;
    const still = t - this.lastGlobalMove >= 1500;
    const gazeOk = this.s.eyeGazeMode === 'window' || still || inside || this.insideBefore || info.overCat || this.overCatBefore
      || this.altOverride || altChanged || near;
    if (gazeOk && e && Number.isFinite(nx) && Number.isFinite(ny)) e.onWindowCursor(nx, ny, info.overCat === true);
    this.insideBefore = inside; this.overCatBefore = info.overCat === true;
    p.setPetHover(info.overCat === true && !this.fade.faded && (this.s.clickThroughLocked !== true || this.altOverride));
  }
  hoverFadeAllowed() {
    const p = this.page;
    return (this.s.hoverFadeMode === 'ctrl' || this.s.hoverFadeMode === 'locked') && !p.privacy && !this.dragRunning
      && !this.nativeDrag;
  }
  requestHoverFade(want, force) {
    const f = this.fade;
    f.wanted = want && this.hoverFadeAllowed();
    if (f.wanted) { clearTimeout(f.timer); f.timer = 0; if (!f.faded) { f.faded = true; this.page.applyOpacity(); } return; }
    if (!f.faded) return;
    if (force) { this.endHoverFade(true); return; }
    if (!f.timer) f.timer = setTimeout(() => { f.timer = 0; if (!f.wanted) this.endHoverFade(true); }, 160);
  }
  endHoverFade() {
    const f = this.fade; clearTimeout(f.timer); f.timer = 0; f.wanted = false;
    if (f.faded) { f.faded = false; this.page.applyOpacity(); }
  }
  // Privacy, a hidden pet and the pause guard release what the page holds.
  releaseTransient() {
    this.endHoverFade(true); this.releasePageKey(); this.page.setKeyHover(false);
  }
}

// Keys the pet window must never act on: reload, print, find, zoom and history navigation.
export function isSwallowedPageKey(ev) {
  const k = String(ev.key || '');
  const mod = ev.ctrlKey || ev.metaKey;
  if (k === 'F5') return true;
  if (mod && ['r', 'R', 'p', 'P', 'f', 'F', 'g', 'G', '+', '-', '=', '0'].includes(k)) return true;
  if (ev.altKey && (k === 'ArrowLeft' || k === 'ArrowRight')) return true;
  return false;
}
