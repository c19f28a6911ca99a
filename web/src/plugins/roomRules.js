// The room planner's rules: the room record in metres (its presets and the furniture types), the
// footprint of a turned piece, and the checks of the door swing, overlaps and walkways with the
// summary they make. No page here: the planner's view and its picture build on these.

export const TOL = 0.015; // metres: drawn edges that meet within this do not overlap
export const TOUCH = 0.06; // a gap this small is two pieces standing together, not a walkway
export const NARROW = 0.55; // a walkway below this is narrow; exactly this is not
export const FACING = 0.2; // two pieces face each other when they share this much on the other axis
export const ITEMS_MAX = 60;
export const ROOM_MIN = 1.5;
export const ROOM_MAX = 12;
export const CAT_SIZE = 0.45;
export const WALLS = Object.freeze(['top', 'bottom', 'left', 'right']);
export const WALL_NAMES = Object.freeze({ left: '左墙', right: '右墙', top: '上墙', bottom: '下墙' });

// type -> name, width, depth (metres) and its drawing colour.
export const TYPES = Object.freeze({
  bed15: { name: '1.5m 双人床', w: 1.5, h: 2, color: '#e9c9a6' },
  bed18: { name: '1.8m 大床', w: 1.8, h: 2, color: '#e9c9a6' },
  nightstand: { name: '床头柜', w: 0.45, h: 0.45, color: '#c9a27a' },
  wardrobe: { name: '衣柜', w: 1.5, h: 0.6, color: '#b58a62' },
  desk12: { name: '书桌', w: 1.2, h: 0.6, color: '#d6b48c' },
  desk14: { name: '1.4m 书桌', w: 1.4, h: 0.6, color: '#d6b48c' },
  chair: { name: '椅子', w: 0.6, h: 0.6, color: '#9fb7a0' },
  cattree: { name: '猫爬架', w: 0.6, h: 0.6, color: '#e3b26b' },
  sofa: { name: '小沙发', w: 1.5, h: 0.8, color: '#a9b8d1' },
  litter: { name: '猫砂盆', w: 0.5, h: 0.4, color: '#cfd6c4' },
});
const isBed = (t) => t === 'bed15' || t === 'bed18';
const isDesk = (t) => t === 'desk12' || t === 'desk14';

// Pieces that stand together by design: no walkway is wanted between them.
export function naturalPair(a, b) {
  const pair = (x, y) => (x === 'chair' && isDesk(y)) || (isBed(x) && y === 'nightstand');
  return pair(a.type, b.type) || pair(b.type, a.type);
}

const item = (id, type, x, y, rot = 0, size = null) => ({
  id, type, name: TYPES[type].name, x, y, w: size?.[0] ?? TYPES[type].w, h: size?.[1] ?? TYPES[type].h, rot,
});

// Each preset starts with nothing in the way; the 22 m² one is ours beyond its first pieces.
export const PRESETS = Object.freeze([
  {
    id: 'compact9', label: '9㎡ 紧凑次卧', roomW: 3.0, roomH: 3.0,
    door: { wall: 'bottom', offsetM: 0.25, widthM: 0.85, swingDir: 'left' }, window: { wall: 'top', offsetM: 0.4, widthM: 1.2 },
    items: [item('bed', 'bed15', 1.0, 0, 90), item('desk', 'desk12', 1.8, 2.4, 90, [0.6, 1.2]), item('chair', 'chair', 2.1, 1.5), item('tree', 'cattree', 0.4, 0)],
    cat: { x: 0.6, y: 1.6 },
  },
  {
    id: 'std14', label: '14㎡ 标准主卧', roomW: 4.2, roomH: 3.4,
    door: { wall: 'bottom', offsetM: 0.3, widthM: 0.85, swingDir: 'left' }, window: { wall: 'top', offsetM: 1.5, widthM: 1.5 },
    items: [item('bed', 'bed15', 1.2, 0), item('stand', 'nightstand', 0.75, 0), item('wardrobe', 'wardrobe', 3.6, 0, 0, [0.6, 1.5]),
      item('desk', 'desk12', 3.0, 2.8), item('chair', 'chair', 3.3, 2.2), item('tree', 'cattree', 0, 1.2)],
    cat: { x: 2.0, y: 2.5 },
  },
  {
    id: 'studio22', label: '22㎡ 独居一居室', roomW: 5.5, roomH: 4.0,
    door: { wall: 'left', offsetM: 2.9, widthM: 0.85, swingDir: 'left' }, window: { wall: 'top', offsetM: 2.5, widthM: 1.8 },
    items: [item('bed', 'bed18', 2.4, 0), item('stand', 'nightstand', 4.2, 0), item('wardrobe', 'wardrobe', 0, 0),
      item('sofa', 'sofa', 2.0, 3.2), item('desk', 'desk14', 4.9, 2.3, 90), item('chair', 'chair', 4.3, 2.7),
      item('tree', 'cattree', 0, 1.3), item('litter', 'litter', 0.9, 3.6)],
    cat: { x: 1.6, y: 2.0 },
  },
].map((p) => Object.freeze(p)));

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const num = (v, lo, hi, fallback) => {
  const n = Number(v);
  return Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : fallback;
};
// Centimetre steps: what the user types and drags in, and what keeps float noise out of the checks.
export const snap = (m) => Math.round(m * 100) / 100;
const cut = (t, n) => [...String(t ?? '')].slice(0, n).join('');

// A piece turned a quarter either way stands with its width and depth swapped.
export function footprint(it) {
  const turned = it.rot === 90 || it.rot === 270;
  return { x: it.x, y: it.y, w: turned ? it.h : it.w, h: turned ? it.w : it.h };
}

export function wallLength(room, wall) {
  return wall === 'top' || wall === 'bottom' ? room.roomW : room.roomH;
}

export function presetRoom(id, breed = 'ragdoll') {
  const p = PRESETS.find((x) => x.id === id) ?? PRESETS[0];
  return {
    roomW: p.roomW, roomH: p.roomH, door: { ...p.door }, window: { ...p.window },
    items: p.items.map((it) => ({ ...it })), cat: { visible: true, breed, x: p.cat.x, y: p.cat.y },
  };
}

function normalizeOpening(o, room, fallback, widthLo, widthHi) {
  const s = isObject(o) ? o : {};
  const wall = WALLS.includes(s.wall) ? s.wall : fallback.wall;
  const len = wallLength(room, wall);
  const widthM = snap(num(s.widthM, widthLo, Math.min(widthHi, len), fallback.widthM));
  return { wall, offsetM: snap(num(s.offsetM, 0, Math.max(0, len - widthM), Math.min(fallback.offsetM, len - widthM))), widthM };
}

// A room as stored: sizes clamped, at most 60 pieces, each kept inside the walls.
export function normalizeRoom(v, breed = 'ragdoll') {
  const base = presetRoom('compact9', breed);
  const s = isObject(v) ? v : {};
  const room = { roomW: snap(num(s.roomW, ROOM_MIN, ROOM_MAX, base.roomW)), roomH: snap(num(s.roomH, ROOM_MIN, ROOM_MAX, base.roomH)) };
  room.door = { ...normalizeOpening(s.door, room, base.door, 0.6, 1.2), swingDir: s.door?.swingDir === 'right' ? 'right' : 'left' };
  room.window = normalizeOpening(s.window, room, base.window, 0.3, 4);
  const items = (Array.isArray(s.items) ? s.items : base.items).filter((it) => isObject(it) && Object.hasOwn(TYPES, it.type)).slice(0, ITEMS_MAX);
  const seen = new Set();
  room.items = items.map((it, i) => {
    const T = TYPES[it.type];
    let id = typeof it.id === 'string' && /^[\w-]{1,40}$/.test(it.id) ? it.id : `i${i}`;
    while (seen.has(id)) id = `${id}_${i}`;
    seen.add(id);
    const out = {
      id, type: it.type, name: cut(String(it.name ?? '').trim(), 12) || T.name,
      w: snap(num(it.w, 0.2, 4, T.w)), h: snap(num(it.h, 0.2, 4, T.h)), rot: [0, 90, 180, 270].includes(it.rot) ? it.rot : 0, x: 0, y: 0,
    };
    return place(out, room, num(it.x, -100, 100, 0), num(it.y, -100, 100, 0));
  });
  const cat = isObject(s.cat) ? s.cat : base.cat;
  room.cat = {
    visible: cat.visible !== false, breed: typeof cat.breed === 'string' && /^[a-z0-9-]{1,40}$/.test(cat.breed) ? cat.breed : breed,
    x: snap(num(cat.x, 0, Math.max(0, room.roomW - CAT_SIZE), 0)), y: snap(num(cat.y, 0, Math.max(0, room.roomH - CAT_SIZE), 0)),
  };
  return room;
}

// Moves a piece to (x, y), kept inside the walls (a piece larger than the room sits at its corner).
export function place(it, room, x, y) {
  const f = footprint(it);
  it.x = snap(Math.min(Math.max(0, x), Math.max(0, room.roomW - f.w)));
  it.y = snap(Math.min(Math.max(0, y), Math.max(0, room.roomH - f.h)));
  return it;
}

// Turns a piece a quarter clockwise about its centre, then keeps it inside the walls.
export function rotate(it, room) {
  const before = footprint(it);
  it.rot = (it.rot + 90) % 360;
  const after = footprint(it);
  return place(it, room, before.x + (before.w - after.w) / 2, before.y + (before.h - after.h) / 2);
}

const mm = (m) => Math.round(m * 1000) / 1000;
const overlapLen = (a0, a1, b0, b1) => mm(Math.min(a1, b1) - Math.max(a0, b0));

// The door's hinge and the square its leaf sweeps (a quarter circle of the door's width).
export function doorSwing(room) {
  const { wall, offsetM, widthM: r, swingDir } = room.door;
  const along = swingDir === 'right' ? offsetM + r : offsetM;
  const lo = offsetM;
  switch (wall) {
    case 'top': return { hinge: { x: along, y: 0 }, r, box: { x: lo, y: 0, w: r, h: r } };
    case 'bottom': return { hinge: { x: along, y: room.roomH }, r, box: { x: lo, y: room.roomH - r, w: r, h: r } };
    case 'left': return { hinge: { x: 0, y: along }, r, box: { x: 0, y: lo, w: r, h: r } };
    default: return { hinge: { x: room.roomW, y: along }, r, box: { x: room.roomW - r, y: lo, w: r, h: r } };
  }
}

function distanceToRect(p, f) {
  const dx = Math.max(f.x - p.x, 0, p.x - (f.x + f.w));
  const dy = Math.max(f.y - p.y, 0, p.y - (f.y + f.h));
  return Math.hypot(dx, dy);
}

const intersects = (a, b) => overlapLen(a.x, a.x + a.w, b.x, b.x + b.w) > TOL && overlapLen(a.y, a.y + a.h, b.y, b.y + b.h) > TOL;

// The gap between two pieces that face each other along one axis, or null.
export function facingGap(fa, fb) {
  if (overlapLen(fa.y, fa.y + fa.h, fb.y, fb.y + fb.h) >= FACING) {
    const gap = mm(Math.max(fb.x - (fa.x + fa.w), fa.x - (fb.x + fb.w)));
    if (gap > 0) return gap;
  }
  if (overlapLen(fa.x, fa.x + fa.w, fb.x, fb.x + fb.w) >= FACING) {
    const gap = mm(Math.max(fb.y - (fa.y + fa.h), fa.y - (fb.y + fb.h)));
    if (gap > 0) return gap;
  }
  return null;
}

const isWalkway = (gap) => gap !== null && gap > TOUCH && gap < NARROW;
const cm = (m) => Math.round(m * 100);

// Every check of a room: door, overlaps, walkways between pieces and to the walls, in that order,
// with the summary the view and the picture show.
export function checkRoom(room) {
  const errors = [];
  const warnings = [];
  const conflicts = new Set();
  const fp = room.items.map(footprint);
  const gaps = [];
  const swing = doorSwing(room);
  let doorBlocked = false;
  room.items.forEach((it, i) => {
    if (intersects(fp[i], swing.box) && distanceToRect(swing.hinge, fp[i]) < swing.r - TOL) {
      errors.push({ kind: 'door', ids: [it.id], text: `注意：${it.name}挡住开门啦` });
      conflicts.add(it.id);
      doorBlocked = true;
    }
  });
  for (let i = 0; i < room.items.length; i += 1) {
    for (let j = i + 1; j < room.items.length; j += 1) {
      const a = room.items[i];
      const b = room.items[j];
      if (intersects(fp[i], fp[j])) {
        errors.push({ kind: 'overlap', ids: [a.id, b.id], text: `注意：${a.name}与${b.name}摆放重叠了` });
        conflicts.add(a.id).add(b.id);
        continue;
      }
      const gap = facingGap(fp[i], fp[j]);
      if (gap === null || gap <= TOUCH || naturalPair(a, b)) continue;
      gaps.push(gap);
      if (isWalkway(gap)) {
        warnings.push({ kind: 'walkway', ids: [a.id, b.id], gap, text: `${a.name}与${b.name}过道仅 ${cm(gap)}cm，偏窄` });
        conflicts.add(a.id).add(b.id);
      }
    }
  }
  room.items.forEach((it, i) => {
    if (!isBed(it.type) && it.type !== 'wardrobe') return;
    const f = fp[i];
    const toWall = { left: mm(f.x), right: mm(room.roomW - f.x - f.w), top: mm(f.y), bottom: mm(room.roomH - f.y - f.h) };
    for (const wall of ['left', 'right', 'top', 'bottom']) {
      const gap = toWall[wall];
      if (gap <= TOUCH) continue;
      if (isBed(it.type) && standBetween(room, fp, f, wall)) continue;
      gaps.push(gap);
      if (isWalkway(gap)) {
        warnings.push({ kind: 'wall', ids: [it.id], gap, text: `${it.name}距${WALL_NAMES[wall]}仅 ${cm(gap)}cm，过道偏窄` });
        conflicts.add(it.id);
      }
    }
  });
  const area = mm(room.roomW * room.roomH);
  const used = mm(fp.reduce((a, f) => a + f.w * f.h, 0));
  const problems = [...errors, ...warnings];
  return {
    errors, warnings, conflicts, doorBlocked,
    doorLabel: doorBlocked ? '开门受阻' : '开门区',
    area, used, freeShare: area > 0 ? Math.max(0, Math.round((1 - used / area) * 100)) : 0,
    narrowestCm: gaps.length ? cm(Math.min(...gaps)) : null,
    ok: problems.length === 0,
    headline: problems.length ? problems[0].text : '放得下 · 开门零阻挡，过道宽敞',
  };
}

// A night stand beside the bed on the side of `wall` (between them): that side needs no walkway.
function standBetween(room, fp, bed, wall) {
  return room.items.some((it, i) => {
    if (it.type !== 'nightstand') return false;
    const s = fp[i];
    const sharesY = overlapLen(s.y, s.y + s.h, bed.y, bed.y + bed.h) > TOL;
    const sharesX = overlapLen(s.x, s.x + s.w, bed.x, bed.x + bed.w) > TOL;
    if (wall === 'left') return sharesY && s.x + s.w <= bed.x + TOL;
    if (wall === 'right') return sharesY && s.x >= bed.x + bed.w - TOL;
    if (wall === 'top') return sharesX && s.y + s.h <= bed.y + TOL;
    return sharesX && s.y >= bed.y + bed.h - TOL;
  });
}

// The picture's size: portrait when the room is clearly deeper than wide.
export const planSize = (room) => (room.roomH > room.roomW * 1.08 ? { w: 900, h: 1200 } : { w: 1200, h: 900 });
