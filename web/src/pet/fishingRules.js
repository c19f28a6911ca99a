// The fishing game's rules, shared by the 2D and 3D controllers: the progress record (normalised
// and merged), the catch table, the line's phases, the reeling bar's physics and what a landing
// gives. Pure apart from the random source and the clock each game is handed (tests seed both).

export const KEYS_PER_CAST = 500;
// rarity3d: the rarity the 3D game gives it, where it differs.
export const CATCHES = [
  { id: 'drumstick', rarity: 'common', chance: 0.5, lucky: 0.36, difficulty: 26, behaviour: 'smooth', treat: 'chicken' },
  { id: 'salmon', rarity: 'rare', rarity3d: 'uncommon', chance: 0.35, lucky: 0.42, difficulty: 44, behaviour: 'mixed', treat: 'salmon' },
  { id: 'lobster', rarity: 'epic', chance: 0.14, lucky: 0.2, difficulty: 62, behaviour: 'dart', treat: 'lobster' },
  { id: 'crown', rarity: 'legendary', chance: 0.01, lucky: 0.02, difficulty: 72, behaviour: 'legend', treat: null },
];
const FLAVORS = ['chicken', 'salmon', 'lobster'];
const DEX = ['drumstick', 'salmon', 'lobster', 'crown'];

const count = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);
const bool = (v) => v === true;

export function defaultRecord() {
  return { active: false, ruleMode: 'casual', playMode: 'companion', reelMode: 'bar', sceneId: 'boat', typingCountEnabled: false,
    keysPerCast: KEYS_PER_CAST, typingProgress: 0, typingTotalKeys: 0, fishingCasts: 5, caughtCount: 0, perfectCount: 0,
    luckyCastsLeft: 0, ingredients: { chicken: 0, salmon: 0, lobster: 0 }, treatBag: { chicken: 2, salmon: 2, lobster: 2 },
    crownUnlocked: false, wearCrown: false, goldRodUnlocked: false, useGoldRod: false,
    dexCounts: { drumstick: 0, salmon: 0, lobster: 0, crown: 0 } };
}

function ruleModeOf(v) {
  const m = typeof v === 'string' ? v.trim() : '';
  return m === 'focus' || m === 'anti_slack' || m === 'anti-slack' ? 'focus' : 'casual';
}

// A stored record made whole: counts floored and clamped, modes fallen back, the legacy
// ingredients folded into the bag, never active. Keys it does not know are kept.
export function normalizeRecord(raw) {
  const r = raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {};
  const out = { ...r, ...defaultRecord() };
  for (const k of Object.keys(r)) if (!(k in defaultRecord())) out[k] = r[k];
  out.ruleMode = ruleModeOf(r.ruleMode);
  out.typingCountEnabled = out.ruleMode === 'focus';
  out.playMode = r.playMode === 'manual' ? 'manual' : 'companion';
  out.typingProgress = Math.min(KEYS_PER_CAST - 1, count(r.typingProgress));
  out.typingTotalKeys = count(r.typingTotalKeys);
  out.fishingCasts = 'fishingCasts' in r ? count(r.fishingCasts) : 5;
  out.caughtCount = count(r.caughtCount);
  out.perfectCount = count(r.perfectCount);
  out.luckyCastsLeft = count(r.luckyCastsLeft);
  const bag = r.treatBag && typeof r.treatBag === 'object' ? r.treatBag : null;
  const ing = r.ingredients && typeof r.ingredients === 'object' ? r.ingredients : {};
  out.treatBag = { ...(bag ?? {}) };
  for (const f of FLAVORS) out.treatBag[f] = (bag ? count(bag[f]) : 2) + count(ing[f]);
  out.ingredients = { chicken: 0, salmon: 0, lobster: 0 };
  const dex = r.dexCounts && typeof r.dexCounts === 'object' ? r.dexCounts : {};
  out.dexCounts = { ...dex };
  for (const k of DEX) out.dexCounts[k] = count(dex[k]);
  out.crownUnlocked = bool(r.crownUnlocked) || out.dexCounts.crown > 0;
  out.goldRodUnlocked = bool(r.goldRodUnlocked) || out.crownUnlocked;
  out.wearCrown = out.crownUnlocked && bool(r.wearCrown);
  out.useGoldRod = out.goldRodUnlocked && r.useGoldRod !== false;
  return out;
}

export function hasProgress(r) {
  if (!r) return false;
  return count(r.caughtCount) > 0 || count(r.perfectCount) > 0 || count(r.typingTotalKeys) > 0 || count(r.typingProgress) > 0
    || bool(r.crownUnlocked) || bool(r.goldRodUnlocked) || Object.values(r.dexCounts ?? {}).some((v) => count(v) > 0);
}

// Local and native at boot: the side with progress wins (else the native one); counters and unlocks
// take the most of both; the bag, progress, casts and lucky casts come from the winner.
export function mergeRecords(local, native) {
  const l = normalizeRecord(local); const n = normalizeRecord(native);
  const localWins = hasProgress(l) && !hasProgress(n);
  const win = localWins ? l : n; const other = localWins ? n : l;
  const out = { ...other, ...win };
  for (const k of ['typingTotalKeys', 'caughtCount', 'perfectCount']) out[k] = Math.max(l[k], n[k]);
  out.dexCounts = { ...other.dexCounts, ...win.dexCounts };
  for (const k of Object.keys(out.dexCounts)) out.dexCounts[k] = Math.max(count(l.dexCounts[k]), count(n.dexCounts[k]));
  out.crownUnlocked = l.crownUnlocked || n.crownUnlocked;
  out.goldRodUnlocked = l.goldRodUnlocked || n.goldRodUnlocked || out.crownUnlocked;
  out.wearCrown = out.crownUnlocked && (win.crownUnlocked ? win.wearCrown : other.wearCrown);
  out.useGoldRod = out.goldRodUnlocked && (win.goldRodUnlocked ? win.useGoldRod : other.useGoldRod);
  return normalizeRecord(out);
}

// Which catch bites: from the chance column, or the lucky one while lucky casts remain.
export function drawCatch(random, lucky) {
  let x = random();
  for (const c of CATCHES) {
    const p = lucky ? c.lucky : c.chance;
    if (x < p) return c;
    x -= p;
  }
  return CATCHES[0];
}
export const catchById = (id) => CATCHES.find((c) => c.id === id) ?? null;
// A catch's rarity in the 2D or the 3D game ("common", "uncommon", "rare", "epic", "legendary").
export function rarityOf(id, variant = '2d') {
  const c = catchById(id);
  return c ? (variant === '3d' && c.rarity3d) || c.rarity : null;
}

// Seconds until a bite: casual 10..15, focus 6..10, times 0.8 while lucky casts remain.
export function waitSeconds(random, ruleMode, lucky) {
  const [lo, hi] = ruleMode === 'focus' ? [6, 10] : [10, 15];
  return (lo + (hi - lo) * random()) * (lucky ? 0.8 : 1);
}
export const JIG = { minGap: 0.72, perCast: 3, cut: 1.3, keep: 1.8 };
// A jig at time t: whether it counts, and the remaining wait after it.
export function jig(line, t) {
  if (line.jigs >= JIG.perCast || t - line.lastJig < JIG.minGap) return false;
  line.jigs += 1; line.lastJig = t;
  if (line.biteAt - t > JIG.keep) line.biteAt -= JIG.cut;
  return true;
}
export function biteWindow(catchId, playMode, variant = '2d') {
  if (catchId === 'crown') return 4.5;
  if (playMode === 'companion') return 3.2;
  return variant === '3d' ? 2.2 : 2.3;
}
export const AUTO_REEL_SECONDS = 1.25;
export const CHARGE_RATE = 1.18;
// The casting power while held for `held` seconds: 0.05..1 and back, at 1.18 per second.
export function chargePower(held) {
  const span = 0.95; const x = (held * CHARGE_RATE) % (2 * span);
  return 0.05 + (x <= span ? x : 2 * span - x);
}

// ---- the reeling bar ----
export const BAR = { height: 0.27, goldHeight: 0.4, rise: 2.75, fall: -2.15, damping: 1.85, minV: -1.45, maxV: 1.5,
  tolerance: 0.028, grace: 0.65, start: 0.26 };
export function newReel(c, gold) {
  const d = c.difficulty / 100;
  const crown = c.id === 'crown';
  return { catchId: c.id, behaviour: c.behaviour, d, barPos: 0, barV: 0, barH: gold ? BAR.goldHeight : BAR.height,
    fishPos: 0.5, fishV: 0, target: 0.5, retargetIn: 0.6, progress: BAR.start, outside: 0, perfect: true,
    force: (2.1 + 3.8 * d) * (crown ? 0.94 : 1), top: (0.3 + 0.54 * d) * (crown ? 0.98 : 1), crown };
}
function retarget(r, random) {
  const b = r.behaviour;
  if (b === 'smooth') { r.target = clamp01(r.fishPos + (random() - 0.5) * 0.3); r.retargetIn = 0.9 + random() * 0.65; return; }
  if (b === 'mixed') {
    const big = random() < 0.68;
    r.target = clamp01(r.fishPos + (random() - 0.5) * (big ? 0.7 : 0.3)); r.retargetIn = 0.9 + random() * 0.65; return;
  }
  if (b === 'dart') {
    if (random() < 0.62) {
      const jump = 0.26 + random() * 0.2; const toward = r.fishPos > 0.5 ? -1 : 1;
      r.target = clamp01(r.fishPos + toward * jump);
    } else r.target = clamp01(r.fishPos + (random() - 0.5) * 0.3);
    r.retargetIn = 0.7 + random() * 0.6; return;
  }
  const bands = [0.15, 0.5, 0.85];
  r.target = bands[Math.floor(random() * 3) % 3]; r.retargetIn = 0.8 + random() * 0.7;
}
const clamp01 = (x) => Math.min(1, Math.max(0, x));
// One step of dt seconds; held: the player holds the bar up. Gives 'landed', 'escaped' or null.
export function stepReel(r, dt, held, random) {
  r.barV += (held ? BAR.rise : BAR.fall) * dt;
  r.barV -= r.barV * Math.min(1, BAR.damping * dt);
  r.barV = Math.min(BAR.maxV, Math.max(BAR.minV, r.barV));
  r.barPos += r.barV * dt;
  const maxPos = 1 - r.barH;
  if (r.barPos < 0) { r.barPos = 0; r.barV = -r.barV * 0.25; }
  if (r.barPos > maxPos) { r.barPos = maxPos; r.barV = -r.barV * 0.25; }
  r.retargetIn -= dt;
  if (r.retargetIn <= 0) retarget(r, random);
  const toward = r.target - r.fishPos;
  r.fishV += toward * r.force * dt;
  r.fishV -= r.fishV * Math.min(1, 2.4 * dt);
  r.fishV = Math.min(r.top, Math.max(-r.top, r.fishV));
  r.fishPos = clamp01(r.fishPos + r.fishV * dt);
  const inside = r.fishPos >= r.barPos - BAR.tolerance && r.fishPos <= r.barPos + r.barH + BAR.tolerance;
  if (inside) { r.progress += 0.215 * (1 - 0.22 * r.d) * dt; r.outside = 0; } else {
    r.progress -= (r.crown ? 0.15 : 0.135 + 0.055 * r.d) * dt;
    r.outside += dt;
    if (r.outside > BAR.grace) r.perfect = false;
  }
  if (r.progress >= 1) { r.progress = 1; return 'landed'; }
  if (r.progress <= 0) { r.progress = 0; return 'escaped'; }
  return null;
}

// What a landed catch gives the record (changed in place): the dex, the counts, the bag, a lucky
// cast used; the crown unlocks crown and golden rod and adds 20 casts. Gives what was added.
export function land(record, catchId, { perfect, power }) {
  const c = catchById(catchId);
  record.dexCounts[catchId] = count(record.dexCounts[catchId]) + 1;
  record.caughtCount += 1;
  if (perfect) record.perfectCount += 1;
  let treats = 0;
  if (c?.treat) {
    treats = perfect && power >= 0.92 ? 2 : 1;
    record.treatBag[c.treat] = count(record.treatBag[c.treat]) + treats;
  }
  if (record.luckyCastsLeft > 0) record.luckyCastsLeft -= 1;
  let firstCrown = false;
  if (catchId === 'crown') {
    firstCrown = !record.crownUnlocked;
    record.crownUnlocked = true; record.goldRodUnlocked = true; record.useGoldRod = true;
    record.fishingCasts += 20;
  }
  return { treats, firstCrown };
}

// Typing toward casts (focus rule only): each 500 keys make one cast. Gives the casts earned.
export function countKey(record) {
  if (record.ruleMode !== 'focus') return 0;
  record.typingTotalKeys += 1;
  record.typingProgress += 1;
  let earned = 0;
  while (record.typingProgress >= KEYS_PER_CAST) { record.typingProgress -= KEYS_PER_CAST; record.fishingCasts += 1; earned += 1; }
  return earned;
}
// A cast can start: always in the casual rule, with a cast left in the focus rule.
export const canCast = (record) => record.ruleMode !== 'focus' || record.fishingCasts > 0;
// Casting uses a cast in the focus rule only; gives whether one was taken.
export function takeCast(record) {
  if (record.ruleMode !== 'focus') return false;
  record.fishingCasts = Math.max(0, record.fishingCasts - 1);
  return true;
}
export const RESULT = { banner: 3.5, crownBanner: 4.5, phase: 3.2, crownPhase: 6.2, gapCatch: 0.9, gapCrown: 1.5, gapEscape: 0.65 };

// A small seeded random source (tests and replays).
export function seededRandom(seed = 1) {
  let s = seed >>> 0 || 1;
  return () => { s ^= s << 13; s >>>= 0; s ^= s >>> 17; s ^= s << 5; s >>>= 0; return s / 4294967296; };
}
