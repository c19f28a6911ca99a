// What the pet engines share: the stage sizes per keyboard layout, the act timings, the keycap and badge
// colours, and the small geometry and colour helpers both the state and the drawing use.

export const STAGES = {
  65: { w: 420, h: 440, cx: 196, top: 82, base: 308, kb: { x: 214, y: 353, w: 266, h: 74, tilt: 3.4 }, mouse: { x: 54, y: 334 } },
  macbook: { w: 420, h: 440, cx: 196, top: 82, base: 308, kb: { x: 214, y: 353, w: 266, h: 88, tilt: 3.4 }, mouse: { x: 54, y: 334 } },
  98: { w: 480, h: 450, cx: 238, top: 74, base: 300, kb: { x: 254, y: 355, w: 342, h: 96, tilt: 2.8 }, mouse: { x: 50, y: 338 } },
  108: { w: 540, h: 456, cx: 278, top: 66, base: 292, kb: { x: 290, y: 356, w: 398, h: 96, tilt: 2.4 }, mouse: { x: 46, y: 342 } },
};
export const BUBBLE_LEFT = { 65: 126, macbook: 126, 98: 133, 108: 140 };
// Sprite characters sit a little further from the desk: keyboard centre x and mouse base per layout.
export const SPRITE_DESK = { 65: { kbX: 234, mouse: { x: 72, y: 322 } }, macbook: { kbX: 234, mouse: { x: 72, y: 322 } },
  98: { kbX: 264, mouse: { x: 50, y: 338 } }, 108: { kbX: 290, mouse: { x: 54, y: 332 } } };
export const CAT_HEIGHT = 226;
export const KEYCAPS = {
  white: { top: '#f7f7f5', side: '#c2c5c8', ink: '#2b3036', body: '#e3e5e4', bodyEdge: '#a9adb1', mod: '#e2e4e1' },
  dark: { top: '#27282c', side: '#141519', ink: '#f1f1f3', body: '#1c1d21', bodyEdge: '#0b0c0e', mod: '#34363b' },
  matcha: { top: '#e8efd9', side: '#9fb08a', ink: '#3a4a2c', body: '#c9d6b4', bodyEdge: '#8c9b77', mod: '#b8c99a' },
  // The gift-box keycap rewards.
  'biscuit-keys': { top: '#f3dcb8', side: '#c98b4f', ink: '#5a3a1e', body: '#e2c196', bodyEdge: '#a8743e', mod: '#d9a66c' },
  'seasalt-keys': { top: '#eef7fb', side: '#9fd0e6', ink: '#2b5a70', body: '#d3eaf3', bodyEdge: '#7fb3cb', mod: '#bfe2f0' },
  'sakura-keys': { top: '#fdeef2', side: '#f3b7c8', ink: '#7a3850', body: '#f7d6df', bodyEdge: '#d98fa5', mod: '#f3c4d2' },
  'pine-keys': { top: '#4f7a66', side: '#2e5142', ink: '#eaf3ea', body: '#3f6b57', bodyEdge: '#24402f', mod: '#5e8a74' },
  // A character's own desk (a plaza skin's peripheral theme): cream caps on a dark case lit underneath.
  foundation_rgb: { top: '#f3e9db', side: '#cdb99d', ink: '#5a4632', body: '#26232c', bodyEdge: '#120f16', mod: '#e6d5bd', glow: true },
};
// A character's own mouse finishes.
export const MICE = {
  milktea_rgb: { body: '#e9d6c0', edge: '#a4876a', line: '#c9b197', wheel: '#8d6f52', glow: true },
};
// The underglow of lit finishes, round the case.
export const RGB_GLOW = ['#ff5d8f', '#ffb347', '#ffe66d', '#6ee7a8', '#5ec8ff', '#a78bfa'];
// The 65 keyboard's keycaps: the dark finish when the white one is off, else a gift-box keycap set
// when one is put on, else the matcha reward when the progression has it equipped, else white.
export function keyboardThemeFor(whiteKeyboard, equippedTheme, soloKeycap = null) {
  if (whiteKeyboard === false) return 'dark';
  if (soloKeycap && KEYCAPS[soloKeycap]) return soloKeycap;
  return equippedTheme === 'matcha' ? 'matcha' : 'white';
}
export const BADGES = { left: ['LMB', '#e46835'], right: ['RMB', '#e8a846'], middle: ['MMB', '#c67a42'] };
export const GAMEPAD_LEFT = 1 | 2 | 4 | 8 | 32;
export const GAMEPAD_RIGHT = 16 | 64 | 128 | 256 | 512;
export const ACTS_LONG = ['tilt', 'ear', 'slowBlink', 'look', 'tail', 'groom', 'groom', 'stretch', 'knead', 'yawn'];
export const ACTS_SHORT = ['tilt', 'tilt', 'ear', 'slowBlink', 'look', 'tail'];
export const ACT_MS = { tilt: 1900, ear: 460, slowBlink: 1450, look: 2100, tail: 1100, doze: 3500, yawn: 2500,
  stretch: 2700, groom: 3400, knead: 3800 };

export const now = () => performance.now();
export const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
export const finite = (v, d = 0) => (Number.isFinite(v) ? v : d);
export const approach = (cur, target, rate, dt) => cur + (target - cur) * (1 - Math.exp(-rate * dt));
export const rand = (a, b) => a + Math.random() * (b - a);

export function rotateAbout(p, c, rad) {
  const s = Math.sin(rad); const k = Math.cos(rad);
  const dx = p.x - c.x; const dy = p.y - c.y;
  return { x: c.x + dx * k - dy * s, y: c.y + dx * s + dy * k };
}
export function inEllipse(p, c, rx, ry, rad = 0) {
  const q = rotateAbout(p, c, -rad);
  const dx = (q.x - c.x) / rx; const dy = (q.y - c.y) / ry;
  return dx * dx + dy * dy <= 1;
}
export function distToSegment(p, a, b) {
  const vx = b.x - a.x; const vy = b.y - a.y;
  const len = vx * vx + vy * vy || 1;
  const t = clamp(((p.x - a.x) * vx + (p.y - a.y) * vy) / len, 0, 1);
  return Math.hypot(p.x - (a.x + t * vx), p.y - (a.y + t * vy));
}
export function shade(hex, amount) {
  const m = /^#([0-9a-f]{6})$/i.exec(hex || '');
  if (!m) return hex;
  const n = parseInt(m[1], 16);
  const f = (c) => clamp(Math.round(amount < 0 ? c * (1 + amount) : c + (255 - c) * amount), 0, 255);
  return `rgb(${f(n >> 16)}, ${f((n >> 8) & 255)}, ${f(n & 255)})`;
}

// Lends groups of methods (plain objects of methods) to an engine class, as a class's own methods would
// be: one engine draws with them, another can take the same groups or leave them.
export function lendMethods(cls, ...groups) {
  for (const group of groups) {
    for (const [name, d] of Object.entries(Object.getOwnPropertyDescriptors(group))) {
      Object.defineProperty(cls.prototype, name, { ...d, enumerable: false });
    }
  }
}
