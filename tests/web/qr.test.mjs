// The QR encoder against a reference encoder (qrcode-generator) and a decoder (jsQR): version
// boundaries of byte mode at level M, UTF-8, the refusal past version 10, bit-for-bit symbols on
// the same mask, and the mask chosen by the standard's penalty. node --test tests/web/qr.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { encodeQr, capacity, QrTooLongError, formatBits } from '../../web/src/poster/qr.js';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');
const require = createRequire(path.join(web, 'package.json'));
const reference = require('qrcode-generator');
const jsQR = require('jsqr');
// The reference reads strings as one byte per character unless told to use UTF-8.
reference.stringToBytes = reference.stringToBytesFuncs['UTF-8'];

const link = (bytes) => {
  const head = 'https://invite.example/i/';
  return (head + 'k7Qz'.repeat(Math.ceil(bytes / 4))).slice(0, bytes);
};

function referenceSymbol(text) {
  const q = reference(0, 'M');
  q.addData(text, 'Byte');
  q.make();
  return q;
}

// The mask a finished symbol carries, read back from its first format copy.
function maskOf(isDark) {
  let bits = 0;
  for (let i = 0; i <= 5; i += 1) bits |= (isDark(i, 8) ? 1 : 0) << i;
  bits |= (isDark(7, 8) ? 1 : 0) << 6;
  bits |= (isDark(8, 8) ? 1 : 0) << 7;
  bits |= (isDark(8, 7) ? 1 : 0) << 8;
  for (let i = 9; i < 15; i += 1) bits |= (isDark(8, 14 - i) ? 1 : 0) << i;
  for (let m = 0; m < 8; m += 1) if (formatBits(m) === bits) return m;
  return -1;
}

function decode(symbol, scale = 4) {
  const cells = symbol.size + 8;
  const w = cells * scale;
  const rgba = new Uint8ClampedArray(w * w * 4).fill(255);
  for (let r = 0; r < symbol.size; r += 1) {
    for (let c = 0; c < symbol.size; c += 1) {
      if (!symbol.isDark(r, c)) continue;
      for (let y = 0; y < scale; y += 1) {
        for (let x = 0; x < scale; x += 1) {
          const at = (((r + 4) * scale + y) * w + (c + 4) * scale + x) * 4;
          rgba[at] = rgba[at + 1] = rgba[at + 2] = 0;
        }
      }
    }
  }
  const found = jsQR(rgba, w, w, { inversionAttempts: 'dontInvert' });
  return found ? { text: found.data, bytes: Buffer.from(found.binaryData), version: found.version } : null;
}

// The standard's four penalty rules, written out plainly here as a check on the encoder's choice.
function standardPenalty(symbol) {
  const n = symbol.size;
  const at = (r, c) => (r >= 0 && c >= 0 && r < n && c < n && symbol.isDark(r, c) ? 1 : 0);
  const lines = [];
  for (let i = 0; i < n; i += 1) {
    lines.push(Array.from({ length: n }, (_, j) => at(i, j)));
    lines.push(Array.from({ length: n }, (_, j) => at(j, i)));
  }
  let score = 0;
  for (const line of lines) {
    for (const m of line.join('').matchAll(/0{5,}|1{5,}/g)) score += 3 + m[0].length - 5;
    const padded = `0000${line.join('')}0000`;
    for (const pattern of ['00001011101', '10111010000']) {
      for (let i = padded.indexOf(pattern); i >= 0; i = padded.indexOf(pattern, i + 1)) score += 40;
    }
  }
  let dark = 0;
  for (let r = 0; r < n; r += 1) {
    for (let c = 0; c < n; c += 1) {
      dark += at(r, c);
      if (r < n - 1 && c < n - 1) {
        const s = at(r, c) + at(r, c + 1) + at(r + 1, c) + at(r + 1, c + 1);
        if (s === 0 || s === 4) score += 3;
      }
    }
  }
  return score + Math.floor(Math.abs((dark * 100) / (n * n) - 50) / 5) * 10;
}

test('level-M byte capacity: each boundary fits its version, one more byte needs the next', () => {
  const boundaries = [14, 26, 42, 62, 84, 106, 122, 152, 180, 213];
  boundaries.forEach((bytes, i) => {
    const version = i + 1;
    assert.equal(capacity(version), bytes, `capacity of version ${version}`);
    const at = encodeQr(link(bytes));
    assert.equal(at.version, version, `${bytes} bytes`);
    assert.equal(at.size, version * 4 + 17);
    const decoded = decode(at);
    assert.equal(decoded?.text, link(bytes), `${bytes} bytes decode`);
    assert.equal(decoded.version, version);
    if (version < 10) {
      const over = encodeQr(link(bytes + 1));
      assert.equal(over.version, version + 1, `${bytes + 1} bytes`);
      assert.equal(decode(over)?.text, link(bytes + 1), `${bytes + 1} bytes decode`);
    }
  });
});

test('beyond version 10 the text is refused, never cut', () => {
  for (const text of [link(214), link(400), '猫'.repeat(72)]) {
    assert.throws(() => encodeQr(text), (e) => e instanceof QrTooLongError && e.bytes === Buffer.byteLength(text));
  }
  assert.equal(encodeQr('猫'.repeat(71)).version, 10, '71 three-byte characters are 213 bytes');
});

test('multibyte UTF-8 is counted in bytes and decodes to the same text', () => {
  const rows = [
    ['ASCII', 'https://invite.example/i/ABC?n=Momo', 3],
    ['Chinese name', 'https://invite.example/i/ABC?n=托芙娜小橘', null],
    ['emoji', 'https://invite.example/i/🐱🐟?n=🐾', null],
    ['14 bytes of two-byte letters', 'éééééééééééééé'.slice(0, 7), 1],
    ['five three-byte characters (15 bytes)', '猫猫猫猫猫', 2],
  ];
  for (const [what, text, version] of rows) {
    const s = encodeQr(text);
    if (version) assert.equal(s.version, version, what);
    const d = decode(s);
    assert.ok(d, `${what}: decodes`);
    assert.deepEqual(d.bytes, Buffer.from(text, 'utf8'), `${what}: bytes`);
  }
});

test('a 120-character invite link takes version 7', () => {
  const url = link(120);
  assert.equal(url.length, 120);
  const s = encodeQr(url);
  assert.equal(s.version, 7);
  assert.equal(decode(s).text, url);
});

test('on the mask the reference chose, the symbol is the reference symbol module for module', () => {
  const texts = ['a', 'hello', link(14), link(15), link(42), link(62), link(85), link(120), link(153), link(181), link(213), 'https://invite.example/托芙娜'];
  for (const text of texts) {
    const ref = referenceSymbol(text);
    const mask = maskOf((r, c) => ref.isDark(r, c));
    assert.ok(mask >= 0, `${text.length}: the reference's format is readable`);
    const ours = encodeQr(text, { mask });
    assert.equal(ours.size, ref.getModuleCount());
    const differing = [];
    for (let r = 0; r < ours.size; r += 1) for (let c = 0; c < ours.size; c += 1) if (ours.isDark(r, c) !== ref.isDark(r, c)) differing.push([r, c]);
    assert.deepEqual(differing, [], `${text.length} bytes on mask ${mask}`);
  }
});

test('the chosen mask has the lowest penalty by the standard rules, and the symbol says which', () => {
  for (const text of ['a', link(26), link(63), link(107), link(122), link(180), link(213)]) {
    const chosen = encodeQr(text);
    assert.equal(maskOf(chosen.isDark), chosen.mask);
    const scores = [0, 1, 2, 3, 4, 5, 6, 7].map((m) => standardPenalty(encodeQr(text, { mask: m })));
    assert.equal(scores[chosen.mask], Math.min(...scores), `${text.length} bytes: penalties ${scores}`);
    assert.equal(scores.indexOf(Math.min(...scores)), chosen.mask, 'ties go to the lower mask');
  }
});
