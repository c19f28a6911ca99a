// The ZIP writer the tools save several pictures with, checked by other readers: unzip -t,
// python's zipfile, and zlib's CRC-32. node --test tests/web/zip_writer.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { execFileSync } from 'node:child_process';
import { MAX_ENTRIES, ZIP_EMPTY, ZIP_TOO_MANY, buildZip, cleanName, crc32 } from '../../web/src/runtime/zipWriter.js';

const bytes = (text) => new TextEncoder().encode(text);

test('CRC-32 agrees with zlib on empty, short and long inputs', () => {
  const big = new Uint8Array(200_003).map((_, i) => (i * 7919) & 0xff);
  for (const data of [new Uint8Array(0), bytes('a'), bytes('暖纸知识卡片'), big]) assert.equal(crc32(data), zlib.crc32(data));
});

test('names: cleaned, leading slashes gone, repeats get _1 and _2 before the extension', () => {
  assert.equal(cleanName('a\\b:c*d?e"f<g>h|i\u0001.png'), 'a_b_c_d_e_f_g_h_i_.png');
  assert.equal(cleanName('//cards/p1.png'), 'cards/p1.png');
  assert.equal(cleanName('a/b.png', { slash: true }), 'a_b.png');
  assert.equal(cleanName(''), 'output');
  const zip = buildZip([{ name: '卡片.png', bytes: bytes('1') }, { name: '卡片.png', bytes: bytes('2') }, { name: '卡片.png', bytes: bytes('3') }, { name: 'x', bytes: bytes('4') }, { name: 'x', bytes: bytes('5') }]);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zip-'));
  const file = path.join(dir, 'a.zip');
  fs.writeFileSync(file, zip);
  const listed = execFileSync('python3', ['-c', 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); print("\\n".join(i.filename for i in z.infolist()))', file]).toString().trim().split('\n');
  assert.deepEqual(listed, ['卡片.png', '卡片_1.png', '卡片_2.png', 'x', 'x_1']);
  fs.rmSync(dir, { recursive: true, force: true });
});

test('a set of pictures passes unzip -t and reads back byte for byte in python, UTF-8 flagged, stored, dated now', () => {
  const pages = Array.from({ length: 7 }, (_, i) => ({ name: `tovuna-卡片-第${i + 1}页.png`, bytes: new Uint8Array(5000 + i * 31).map((_, j) => (j * (i + 3)) & 0xff) }));
  const now = new Date('2026-12-16T14:37:22');
  const zip = buildZip(pages, { now });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zip-'));
  const file = path.join(dir, 'set.zip');
  fs.writeFileSync(file, zip);
  const test = execFileSync('unzip', ['-t', file]).toString();
  assert.match(test, /No errors detected/);
  const info = JSON.parse(execFileSync('python3', ['-c', `
import sys, zipfile, json, hashlib
z = zipfile.ZipFile(sys.argv[1])
print(json.dumps([[i.filename, i.flag_bits & 0x800, i.compress_type, list(i.date_time), hashlib.sha256(z.read(i)).hexdigest()] for i in z.infolist()]))
`, file]).toString());
  const sha = sha256Hex;
  assert.deepEqual(info.map((r) => r[0]), pages.map((p) => p.name));
  assert.ok(info.every((r) => r[1] === 0x800 && r[2] === 0), 'UTF-8 names, stored');
  assert.deepEqual(info[0][3], [2026, 12, 16, 14, 37, 22]);
  assert.deepEqual(info.map((r) => r[4]), pages.map((p) => sha(p.bytes)));
  fs.rmSync(dir, { recursive: true, force: true });
});

function sha256Hex(b) {
  return execFileSync('python3', ['-c', 'import sys,hashlib; print(hashlib.sha256(sys.stdin.buffer.read()).hexdigest())'], { input: Buffer.from(b) }).toString().trim();
}

test('an empty list and more than 65,535 entries are refused', () => {
  assert.throws(() => buildZip([]), new RegExp(ZIP_EMPTY));
  assert.throws(() => buildZip(null), new RegExp(ZIP_EMPTY));
  const many = Array.from({ length: MAX_ENTRIES + 1 }, (_, i) => ({ name: `f${i}`, bytes: new Uint8Array(0) }));
  assert.throws(() => buildZip(many), /最多 65535/);
  assert.equal(ZIP_TOO_MANY.includes('65535'), true);
  assert.equal(buildZip(many.slice(0, MAX_ENTRIES)).length > 0, true, 'exactly 65,535 is fine');
});
