// The pet page's one stacking rule for what shows along the window's top edge. Every pill, note
// and card there joins one lane, centred under the top edge, in the order of TOP_LANE (first on
// top) with a small gap, so none is drawn over another whatever else is up; the agent and friend
// bubbles sit under the lane, over the cat's head (the headroom places them below its lowest
// pill), and the tail picker's bar, a mode of its own, stays over all of it. Page main thread only.

export const LANE_ID = 'pet-top-lane';

// Top to bottom. The treat pill comes first: it is the one instruction for what the user is doing
// with the pointer right now, so it is readable whatever else shows.
export const TOP_LANE = Object.freeze([
  'tovuna-treat-hud',
  'tovuna-drop-popover', 'tovuna-drop-bubble', 'tovuna-drop-hover-hint',
  'pet-toast', 'tovuna-friend-bubble', 'tovuna-knit-hat-bubble',
  'tovuna-onboard-pill',
  'tovuna-gift-pill', 'tovuna-workday-pill', 'tovuna-return-pill', 'tovuna-corner-pin',
  'tovuna-away-note', 'tovuna-pet-mail', 'tovuna-plugin-notice',
]);

// The lane's looks: its members give up their own places (they were each written for the top
// centre) and keep their own looks. Absolute, not fixed: the page never scrolls, and the engine
// would give a fixed box a layer of its own, composited over the cat on every frame.
export const LANE_CSS = `
#${LANE_ID} { position: absolute; top: 8px; left: 4px; right: 4px; display: flex; flex-direction: column; align-items: center;
  gap: 4px; z-index: 22; pointer-events: none; }
#${LANE_ID} > * { position: relative !important; inset: auto !important; transform: none !important; margin: 0 !important;
  z-index: auto !important; pointer-events: auto; flex: none; }
#${LANE_ID} > .treat-hud { pointer-events: none; }
`;

export function rankOf(id) {
  const i = TOP_LANE.indexOf(id);
  return i < 0 ? TOP_LANE.length : i;
}

// The lane of this document, made on first use.
export function topLane(doc) {
  let lane = doc.getElementById(LANE_ID);
  if (!lane) {
    lane = doc.createElement('div');
    lane.id = LANE_ID;
    doc.body.appendChild(lane);
  }
  return lane;
}

// Puts `el` into the lane at its rank; answers el.
export function joinTopLane(doc, el) {
  el.style.order = String(rankOf(el.id));
  const lane = topLane(doc);
  if (el.parentNode !== lane) lane.appendChild(el);
  return el;
}
