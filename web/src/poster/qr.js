// QR Code symbols (ISO/IEC 18004) for the links the posters carry: byte mode, error correction
// level M, versions 1 to 10. The smallest version that holds the UTF-8 text is used; a text
// beyond version 10 is refused, never cut, since a cut link would open the wrong page. Of the
// eight masks the one with the lowest penalty by the standard's four rules is chosen.

export const MAX_VERSION = 10;

// Level M per version: [blocks in group 1, data codewords each, blocks in group 2, data each,
// error-correction codewords per block].
const BLOCKS_M = [
  null,
  [1, 16, 0, 0, 10], [1, 28, 0, 0, 16], [1, 44, 0, 0, 26], [2, 32, 0, 0, 18], [2, 43, 0, 0, 24],
  [4, 27, 0, 0, 16], [4, 31, 0, 0, 18], [2, 38, 2, 39, 22], [3, 36, 2, 37, 22], [4, 43, 1, 44, 26],
];
const ALIGNMENT = [
  null, [], [6, 18], [6, 22], [6, 26], [6, 30], [6, 34], [6, 22, 38], [6, 24, 42], [6, 26, 46], [6, 28, 50],
];
const LEVEL_M_BITS = 0b00;

export class QrTooLongError extends Error {
  constructor(bytes) {
    super(`the text is ${bytes} bytes, more than a version ${MAX_VERSION} symbol holds (${capacity(MAX_VERSION)})`);
    this.name = 'QrTooLongError';
    this.bytes = bytes;
  }
}

const dataCodewords = (v) => {
  const [b1, d1, b2, d2] = BLOCKS_M[v];
  return b1 * d1 + b2 * d2;
};
const countBits = (v) => (v <= 9 ? 8 : 16);

// Bytes of text a version holds in byte mode at level M.
export function capacity(version) {
  return Math.floor((dataCodewords(version) * 8 - 4 - countBits(version)) / 8);
}

export function versionFor(byteLength) {
  for (let v = 1; v <= MAX_VERSION; v += 1) if (byteLength <= capacity(v)) return v;
  return 0;
}

// ---- Reed-Solomon over GF(256) with the polynomial x^8 + x^4 + x^3 + x^2 + 1 ----------------

const EXP = new Uint8Array(512);
const LOG = new Uint8Array(256);
{
  let x = 1;
  for (let i = 0; i < 255; i += 1) {
    EXP[i] = x;
    LOG[x] = i;
    x <<= 1;
    if (x & 0x100) x ^= 0x11d;
  }
  for (let i = 255; i < 512; i += 1) EXP[i] = EXP[i - 255];
}
const mul = (a, b) => (a && b ? EXP[LOG[a] + LOG[b]] : 0);

const generators = new Map();
function generator(degree) {
  let g = generators.get(degree);
  if (g) return g;
  g = [1];
  for (let i = 0; i < degree; i += 1) {
    const next = new Array(g.length + 1).fill(0);
    for (let j = 0; j < g.length; j += 1) {
      next[j] ^= g[j];
      next[j + 1] ^= mul(g[j], EXP[i]);
    }
    g = next;
  }
  generators.set(degree, g);
  return g;
}

function remainder(data, degree) {
  const g = generator(degree);
  const r = new Array(degree).fill(0);
  for (const byte of data) {
    const factor = byte ^ r[0];
    r.shift();
    r.push(0);
    for (let i = 0; i < degree; i += 1) r[i] ^= mul(g[i + 1], factor);
  }
  return r;
}

// ---- codewords ---------------------------------------------------------------------------

function codewords(bytes, v) {
  const bits = [];
  const put = (value, n) => {
    for (let i = n - 1; i >= 0; i -= 1) bits.push((value >>> i) & 1);
  };
  put(0b0100, 4);
  put(bytes.length, countBits(v));
  for (const b of bytes) put(b, 8);
  const total = dataCodewords(v) * 8;
  put(0, Math.min(4, total - bits.length));
  while (bits.length % 8) bits.push(0);
  const data = [];
  for (let i = 0; i < bits.length; i += 8) data.push(bits.slice(i, i + 8).reduce((a, b) => (a << 1) | b, 0));
  for (let pad = 0xec; data.length < dataCodewords(v); pad ^= 0xec ^ 0x11) data.push(pad);

  const [b1, d1, b2, d2, ec] = BLOCKS_M[v];
  const blocks = [];
  let at = 0;
  for (let i = 0; i < b1 + b2; i += 1) {
    const n = i < b1 ? d1 : d2;
    const block = data.slice(at, at + n);
    at += n;
    blocks.push({ data: block, ec: remainder(block, ec) });
  }
  const out = [];
  for (let i = 0; i < Math.max(d1, d2); i += 1) for (const b of blocks) if (i < b.data.length) out.push(b.data[i]);
  for (let i = 0; i < ec; i += 1) for (const b of blocks) out.push(b.ec[i]);
  return out;
}

// ---- the matrix --------------------------------------------------------------------------

const MASKS = [
  (r, c) => (r + c) % 2 === 0,
  (r) => r % 2 === 0,
  (r, c) => c % 3 === 0,
  (r, c) => (r + c) % 3 === 0,
  (r, c) => (Math.floor(r / 2) + Math.floor(c / 3)) % 2 === 0,
  (r, c) => ((r * c) % 2) + ((r * c) % 3) === 0,
  (r, c) => (((r * c) % 2) + ((r * c) % 3)) % 2 === 0,
  (r, c) => (((r + c) % 2) + ((r * c) % 3)) % 2 === 0,
];

function bch(value, poly, polyBits) {
  let v = value << (polyBits - 1);
  for (let i = 31 - Math.clz32(v); i >= polyBits - 1; i -= 1) if ((v >>> i) & 1) v ^= poly << (i - polyBits + 1);
  return (value << (polyBits - 1)) | v;
}
export const formatBits = (mask) => bch((LEVEL_M_BITS << 3) | mask, 0x537, 11) ^ 0x5412;
const versionBits = (v) => bch(v, 0x1f25, 13);

class Matrix {
  constructor(size) {
    this.size = size;
    this.dark = new Uint8Array(size * size);
    this.fixed = new Uint8Array(size * size);
  }
  set(r, c, on, fixed = true) {
    if (r < 0 || c < 0 || r >= this.size || c >= this.size) return;
    this.dark[r * this.size + c] = on ? 1 : 0;
    if (fixed) this.fixed[r * this.size + c] = 1;
  }
  get(r, c) {
    return this.dark[r * this.size + c] === 1;
  }
}

function drawFunctionPatterns(m, v) {
  const n = m.size;
  for (const [r0, c0] of [[0, 0], [0, n - 7], [n - 7, 0]]) {
    for (let r = -1; r <= 7; r += 1) {
      for (let c = -1; c <= 7; c += 1) {
        const ring = Math.max(Math.abs(r - 3), Math.abs(c - 3));
        m.set(r0 + r, c0 + c, ring !== 2 && ring !== 4);
      }
    }
  }
  for (let i = 8; i < n - 8; i += 1) {
    m.set(6, i, i % 2 === 0);
    m.set(i, 6, i % 2 === 0);
  }
  const centres = ALIGNMENT[v];
  for (const r of centres) {
    for (const c of centres) {
      if ((r === 6 && c === 6) || (r === 6 && c === n - 7) || (r === n - 7 && c === 6)) continue;
      for (let dr = -2; dr <= 2; dr += 1) {
        for (let dc = -2; dc <= 2; dc += 1) m.set(r + dr, c + dc, Math.max(Math.abs(dr), Math.abs(dc)) !== 1);
      }
    }
  }
  placeFormat(m, 0); // reserves the format areas; rewritten once the mask is known
  m.set(n - 8, 8, true); // the dark module
  if (v >= 7) {
    const bits = versionBits(v);
    for (let i = 0; i < 18; i += 1) {
      const on = ((bits >>> i) & 1) === 1;
      const a = Math.floor(i / 3);
      const b = (i % 3) + n - 11;
      m.set(a, b, on);
      m.set(b, a, on);
    }
  }
}

function placeFormat(m, mask) {
  const n = m.size;
  const bits = formatBits(mask);
  const bit = (i) => ((bits >>> i) & 1) === 1;
  // first copy around the top-left finder, second split beside the other two
  for (let i = 0; i <= 5; i += 1) m.set(i, 8, bit(i));
  m.set(7, 8, bit(6));
  m.set(8, 8, bit(7));
  m.set(8, 7, bit(8));
  for (let i = 9; i < 15; i += 1) m.set(8, 14 - i, bit(i));
  for (let i = 0; i < 8; i += 1) m.set(8, n - 1 - i, bit(i));
  for (let i = 8; i < 15; i += 1) m.set(n - 15 + i, 8, bit(i));
  m.set(n - 8, 8, true);
}

function placeData(m, words) {
  const n = m.size;
  let i = 0;
  const total = words.length * 8;
  for (let right = n - 1; right >= 1; right -= 2) {
    if (right === 6) right = 5;
    for (let vert = 0; vert < n; vert += 1) {
      for (let j = 0; j < 2; j += 1) {
        const c = right - j;
        const upward = ((right + 1) & 2) === 0;
        const r = upward ? n - 1 - vert : vert;
        if (m.fixed[r * n + c]) continue;
        // remainder bits past the last codeword stay light
        const on = i < total && ((words[i >>> 3] >>> (7 - (i & 7))) & 1) === 1;
        m.set(r, c, on, false);
        i += 1;
      }
    }
  }
}

function applyMask(m, mask) {
  const f = MASKS[mask];
  const n = m.size;
  for (let r = 0; r < n; r += 1) {
    for (let c = 0; c < n; c += 1) if (!m.fixed[r * n + c] && f(r, c)) m.dark[r * n + c] ^= 1;
  }
}

// The standard's penalty: runs of five or more (3 + run − 5), 2×2 blocks of one colour (3 each),
// finder-like 1:1:3:1:1 runs with four light modules on a side (40 each, outside the symbol is
// light), and 10 for every full 5 % the dark share strays from half.
export function penalty(dark, n) {
  const at = (r, c) => (r < 0 || c < 0 || r >= n || c >= n ? 0 : dark[r * n + c]);
  let score = 0;
  const FINDER_A = [0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1];
  const FINDER_B = [1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0];
  for (const horizontal of [true, false]) {
    const cell = horizontal ? (a, b) => at(a, b) : (a, b) => at(b, a);
    for (let a = 0; a < n; a += 1) {
      let run = 1;
      for (let b = 1; b <= n; b += 1) {
        if (b < n && cell(a, b) === cell(a, b - 1)) run += 1;
        else {
          if (run >= 5) score += 3 + run - 5;
          run = 1;
        }
      }
      for (let b = -10; b < n; b += 1) {
        let matchA = true;
        let matchB = true;
        for (let k = 0; k < 11 && (matchA || matchB); k += 1) {
          const v = cell(a, b + k);
          if (v !== FINDER_A[k]) matchA = false;
          if (v !== FINDER_B[k]) matchB = false;
        }
        if (matchA) score += 40;
        if (matchB) score += 40;
      }
    }
  }
  let darkCount = 0;
  for (let r = 0; r < n; r += 1) {
    for (let c = 0; c < n; c += 1) {
      darkCount += dark[r * n + c];
      if (r < n - 1 && c < n - 1) {
        const v = dark[r * n + c];
        if (v === dark[r * n + c + 1] && v === dark[(r + 1) * n + c] && v === dark[(r + 1) * n + c + 1]) score += 3;
      }
    }
  }
  score += Math.floor(Math.abs((darkCount * 100) / (n * n) - 50) / 5) * 10;
  return score;
}

// Encodes `text` (UTF-8). Answers {version, size, mask, dark: Uint8Array of size × size (row by
// row, 1 = dark), isDark(row, col)}; throws QrTooLongError past version 10. `mask` forces one.
export function encodeQr(text, { mask = null } = {}) {
  const bytes = new TextEncoder().encode(String(text));
  const version = versionFor(bytes.length);
  if (!version) throw new QrTooLongError(bytes.length);
  const words = codewords(bytes, version);
  const size = version * 4 + 17;
  const base = new Matrix(size);
  drawFunctionPatterns(base, version);
  placeData(base, words);
  const candidates = mask === null ? [0, 1, 2, 3, 4, 5, 6, 7] : [mask];
  let best = null;
  for (const m of candidates) {
    const trial = new Matrix(size);
    trial.dark.set(base.dark);
    trial.fixed.set(base.fixed);
    applyMask(trial, m);
    placeFormat(trial, m);
    const p = candidates.length > 1 ? penalty(trial.dark, size) : 0;
    if (!best || p < best.penalty) best = { mask: m, penalty: p, dark: trial.dark };
  }
  const dark = best.dark;
  return { version, size, mask: best.mask, dark, isDark: (r, c) => dark[r * size + c] === 1 };
}
