// Looks of the pet page's overlays above the cat: agent bubbles, the treat HUD, the first-run
// pill, the tail key picker's bar and the top lane they line up in (topLane.js). Installed once as
// a style element (the pet window's policy allows inline styles).
import { LANE_CSS } from './topLane.js';

const CSS = `${LANE_CSS}
.agent-bubble-stack { position: fixed; left: var(--agent-bubble-centre, 50%); bottom: var(--agent-bubble-bottom, 70%);
  transform: translateX(-50%); display: flex; flex-direction: column; align-items: center; gap: 4px;
  width: max-content; max-width: min(272px, calc(100vw - 8px)); z-index: 20; pointer-events: none; }
.agent-bubble-stack[hidden] { display: none; }
.agent-bubble { box-sizing: border-box; max-width: 100%; padding: 5px 10px 6px; border-radius: 12px;
  background: rgba(255, 255, 255, 0.96); color: #23262f; font: 600 12px/16px system-ui, sans-serif;
  box-shadow: 0 2px 8px rgba(20, 24, 36, 0.22); border: 1.5px solid #c9ced8;
  transition: opacity 180ms ease, transform 180ms ease; }
.agent-bubble[data-tone="working"] { border-color: #6aa0f0; }
.agent-bubble[data-tone="thinking"] { border-color: #a98ae6; }
.agent-bubble[data-tone="waiting"] { border-color: #f0b44c; background: rgba(255, 248, 232, 0.97); }
.agent-bubble[data-tone="done"] { border-color: #5cc18a; }
.agent-bubble[data-tone="error"] { border-color: #e0625a; background: rgba(255, 240, 238, 0.97); }
.agent-bubble.leaving { opacity: 0; transform: translateY(-6px); }
.agent-bubble-text { overflow-wrap: anywhere; display: -webkit-box; -webkit-box-orient: vertical; -webkit-line-clamp: 3;
  overflow: hidden; }
.agent-bubble-meta { margin-top: 2px; font-weight: 500; font-size: 10.5px; line-height: 13px; color: #6b7180; white-space: nowrap;
  overflow: hidden; text-overflow: ellipsis; }
.agent-bubble-meta[hidden] { display: none; }
.treat-hud { position: fixed; left: 50%; top: 8px; transform: translateX(-50%); z-index: 21; box-sizing: border-box;
  width: max-content; max-width: calc(100vw - 12px); display: flex; align-items: center; gap: 6px; padding: 4px 10px;
  border-radius: 13px; background: rgba(20, 22, 30, 0.86); color: #fff; font: 600 11.5px/15px system-ui, sans-serif;
  pointer-events: none; }
.treat-hud-text { overflow-wrap: break-word; min-width: 0; }
.treat-hud[hidden] { display: none; }
.treat-hud-dot { flex: none; width: 8px; height: 8px; border-radius: 50%; }
.treat-hud-bar { flex: none; width: 46px; height: 5px; border-radius: 3px; background: rgba(255, 255, 255, 0.22); overflow: hidden; }
.treat-hud-fill { display: block; height: 100%; border-radius: 3px; }
.onboard-pill { position: fixed; top: 8px; left: 50%; transform: translateX(-50%); z-index: 22; box-sizing: border-box;
  width: max-content; max-width: min(288px, calc(100vw - 8px)); min-height: 64px; padding: 8px 12px; border-radius: 16px;
  background: rgba(24, 26, 36, 0.92); color: #fff; font: 600 12px/16px system-ui, sans-serif; display: flex; flex-direction: column;
  gap: 6px; box-shadow: 0 3px 12px rgba(0, 0, 0, 0.3); }
.onboard-pill[hidden] { display: none; }
.onboard-actions { display: flex; gap: 6px; justify-content: flex-end; flex-wrap: wrap; }
.onboard-btn { font: inherit; font-size: 11px; border: 0; border-radius: 8px; padding: 3px 9px; cursor: pointer;
  background: #f3d27a; color: #2a2418; }
.onboard-btn.onboard-dismiss { background: rgba(255, 255, 255, 0.16); color: #fff; }
.tail-picker-bar { position: absolute; top: 4px; left: 4px; right: 4px; z-index: 23; box-sizing: border-box;
  padding: 6px 26px 6px 8px; border-radius: 13px; background: rgba(24, 26, 36, 0.92); color: #fff;
  font: 600 11px/14px system-ui, sans-serif; display: flex; flex-direction: column; gap: 5px;
  box-shadow: 0 3px 12px rgba(0, 0, 0, 0.3); animation: tail-picker-in 160ms ease-out; }
.tail-picker-bar[hidden] { display: none; }
@keyframes tail-picker-in { from { opacity: 0; transform: translateY(-6px); } to { opacity: 1; transform: none; } }
.tail-picker-hint { overflow-wrap: anywhere; }
.tail-picker-hint[data-error="1"] { color: #ffb4a8; }
.tail-picker-actions { display: flex; gap: 4px; flex-wrap: wrap; }
.tail-picker-bar button { font: inherit; font-size: 10.5px; border: 0; border-radius: 7px; padding: 2px 7px; cursor: pointer;
  background: rgba(255, 255, 255, 0.16); color: #fff; }
.tail-picker-bar button[aria-pressed="true"] { background: #f3d27a; color: #2a2418; }
.tail-picker-bar .tail-picker-done { background: #7cc6a0; color: #10261b; }
.tail-picker-bar .tail-picker-done:disabled { opacity: 0.6; cursor: default; }
.tail-picker-bar.compact { padding: 4px 24px 4px 6px; gap: 3px; font-size: 10px; line-height: 13px; }
.tail-picker-bar.compact .tail-picker-hint { white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.tail-picker-bar.compact button { font-size: 11px; padding: 1px 7px; min-width: 22px; }
.tail-picker-bar .tail-picker-close { position: absolute; top: 4px; right: 4px; width: 20px; height: 20px; padding: 0;
  border-radius: 50%; font-size: 14px; line-height: 20px; }
`;

export function installOverlayStyles(doc) {
  if (doc.getElementById('pet-overlay-styles')) return;
  const el = doc.createElement('style');
  el.id = 'pet-overlay-styles';
  el.textContent = CSS;
  doc.head.appendChild(el);
}

// An element over the cat whose clicks are its own: none of them reaches the cat below.
export function makeOverlay(doc, id, className) {
  const el = doc.createElement('div');
  el.id = id;
  el.className = className;
  for (const type of ['mousedown', 'mouseup', 'click', 'dblclick', 'contextmenu', 'pointerdown']) {
    el.addEventListener(type, (ev) => ev.stopPropagation());
  }
  return el;
}
