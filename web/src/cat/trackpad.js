// The trackpad on the cat's desk: the fingers' contacts steer a pointer on the pad and a click
// marks a ring where it stands. Without contacts the last native point (the last contact, or the
// global pointer) holds for a moment, then the pointer over the window; the wheel nudges the pointer
// up or down for a while. Points are shares of the pad (x across, y toward the user); times in ms.
// Pure: the engines feed it and draw what it answers.

export const TRACKPAD = Object.freeze({
  maxContacts: 16, ringMs: 800, holdMs: 450, windowMs: 4000, windowMin: 0.06, windowMax: 0.94,
  nudgeMax: 0.36, nudgeStep: 0.12, nudgeTauMs: 260, nudgeMs: 1400, maxRings: 4,
});

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// A point as {x, y} or [x, y] with finite numbers, clamped to the pad; anything else is null.
export function padPoint(p) {
  const x = Array.isArray(p) ? p[0] : p?.x; const y = Array.isArray(p) ? p[1] : p?.y;
  if (typeof x !== 'number' || typeof y !== 'number' || !Number.isFinite(x) || !Number.isFinite(y)) return null;
  return { x: clamp(x, 0, 1), y: clamp(y, 0, 1) };
}

// How large a click's ring is and how strongly it shows, at a share 0..1 of its life: it widens
// as it fades.
export function ringLook(age) {
  const a = clamp(age, 0, 1);
  return { scale: 0.8 + 0.8 * a, alpha: 1 - a };
}

export class TrackpadModel {
  constructor() {
    this.contacts = []; this.contactAt = -Infinity; this.nativePoint = null; this.nativeAt = -Infinity;
    this.windowPoint = null; this.windowAt = -Infinity;
    this.nudge = 0; this.nudgedAt = -Infinity; this.rings = [];
  }

  // The fingers now on the pad (none once they lift); at most 16 are kept, in the order given.
  setContacts(points, t) {
    const list = Array.isArray(points) ? points.map(padPoint).filter(Boolean).slice(0, TRACKPAD.maxContacts) : [];
    // A lift: the fingers were at their last point until now.
    if (!list.length && this.touching(t)) this.nativeAt = t;
    this.contacts = list;
    if (!list.length) return;
    this.contactAt = t;
    this.setNativePoint(list.reduce((s, p) => s + p.x, 0) / list.length, list.reduce((s, p) => s + p.y, 0) / list.length, t);
  }
  // A point the native side reported (the global pointer, or the fingers' middle).
  setNativePoint(x, y, t) {
    const p = padPoint([x, y]);
    if (!p) return;
    this.nativePoint = p; this.nativeAt = t;
  }
  // The pointer over the pet window, as shares of the window.
  setWindowPointer(x, y, t) {
    const p = padPoint([x, y]);
    if (!p) return;
    this.windowPoint = { x: clamp(p.x, TRACKPAD.windowMin, TRACKPAD.windowMax), y: clamp(p.y, TRACKPAD.windowMin, TRACKPAD.windowMax) };
    this.windowAt = t;
  }
  // Scrolling up (a positive delta) nudges the pointer up, down nudges it down.
  wheel(delta, t) {
    const d = Number(delta);
    if (!Number.isFinite(d) || d === 0) return;
    this.nudge = clamp(this.nudgeAt(t) - Math.sign(d) * TRACKPAD.nudgeStep, -TRACKPAD.nudgeMax, TRACKPAD.nudgeMax);
    this.nudgedAt = t;
  }
  nudgeAt(t) {
    const age = t - this.nudgedAt;
    return age >= 0 && age < TRACKPAD.nudgeMs ? this.nudge * Math.exp(-age / TRACKPAD.nudgeTauMs) : 0;
  }
  // Fingers count as on the pad until they lift, or 450 ms after their last report when the lift
  // never comes.
  touching(t) { return this.contacts.length > 0 && t - this.contactAt < TRACKPAD.holdMs; }
  shownContacts(t) { return this.touching(t) ? this.contacts : []; }

  // Where the pointer stands on the pad now, or null when nothing places it.
  pointer(t) {
    let base = null;
    if (this.nativePoint && t - this.nativeAt < TRACKPAD.holdMs) base = this.nativePoint;
    else if (this.windowPoint && t - this.windowAt < TRACKPAD.windowMs) base = this.windowPoint;
    const n = this.nudgeAt(t);
    if (!base && n === 0) return null;
    const p = base ?? { x: 0.5, y: 0.5 };
    return { x: p.x, y: clamp(p.y + n, 0, 1) };
  }

  // A click: a ring where the pointer stands (the pad's middle without one), for 800 ms.
  click(t) {
    const p = this.pointer(t) ?? { x: 0.5, y: 0.5 };
    this.rings.push({ x: p.x, y: p.y, at: t });
    while (this.rings.length > TRACKPAD.maxRings) this.rings.shift();
  }
  // The rings still showing, each with its look.
  marks(t) {
    this.rings = this.rings.filter((r) => t - r.at < TRACKPAD.ringMs);
    return this.rings.map((r) => ({ x: r.x, y: r.y, ...ringLook((t - r.at) / TRACKPAD.ringMs) }));
  }
  // Whether anything on the pad is still changing with time.
  changing(t) {
    return this.touching(t) || this.rings.some((r) => t - r.at < TRACKPAD.ringMs) || this.nudgeAt(t) !== 0
      || (this.nativePoint !== null && t - this.nativeAt < TRACKPAD.holdMs) || (this.windowPoint !== null && t - this.windowAt < TRACKPAD.windowMs);
  }
}
