// Several outputs saved as one ZIP file: stored entries (the pictures are compressed already),
// UTF-8 names flagged as such, the DOS time of now and a CRC-32 per entry. Names are cleaned of
// what file systems refuse and a repeated name gets "_1", "_2"… before its extension. No ZIP64:
// at most 65,535 entries and 4 GiB, refused beyond.

export const ZIP_EMPTY = 'ZIP 打包条目不能为空';
export const ZIP_TOO_MANY = 'ZIP 打包条目过多（最多 65535 个）';
export const ZIP_TOO_LARGE = 'ZIP 打包内容超过 4 GB 上限';
export const MAX_ENTRIES = 65535;
const UTF8_FLAG = 0x0800;
const VERSION = 20;

let table = null;
function crcTable() {
  if (table) return table;
  table = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
}

export function crc32(bytes) {
  const t = crcTable();
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i += 1) c = t[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// Backslash, colon, asterisk, question mark, quotes, angle brackets, bar and control characters
// become "_"; leading slashes go; `slash` true also replaces "/" (a download name has no folders).
export function cleanName(name, { slash = false, fallback = 'output' } = {}) {
  let s = String(name ?? '').replace(/[\\:*?"<>|\u0000-\u001f\u007f]/g, '_');
  if (slash) s = s.replace(/\//g, '_');
  s = s.replace(/^\/+/, '');
  return s || fallback;
}

function uniqueNames(names) {
  const seen = new Set();
  return names.map((n) => {
    if (!seen.has(n)) { seen.add(n); return n; }
    const dot = n.lastIndexOf('.');
    const base = dot > 0 ? n.slice(0, dot) : n;
    const ext = dot > 0 ? n.slice(dot) : '';
    for (let i = 1; ; i += 1) {
      const next = `${base}_${i}${ext}`;
      if (!seen.has(next)) { seen.add(next); return next; }
    }
  });
}

function dosTime(date) {
  const time = (date.getHours() << 11) | (date.getMinutes() << 5) | Math.floor(date.getSeconds() / 2);
  const day = ((Math.max(1980, date.getFullYear()) - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate();
  return { time, day };
}

// entries: [{name, bytes (Uint8Array)}] -> the ZIP file's bytes.
export function buildZip(entries, { now = new Date() } = {}) {
  if (!Array.isArray(entries) || entries.length === 0) throw new Error(ZIP_EMPTY);
  if (entries.length > MAX_ENTRIES) throw new Error(ZIP_TOO_MANY);
  const enc = new TextEncoder();
  const names = uniqueNames(entries.map((e) => cleanName(e.name, { fallback: 'file' })));
  const { time, day } = dosTime(now);
  const parts = [];
  const central = [];
  let offset = 0;
  entries.forEach((e, i) => {
    const data = e.bytes instanceof Uint8Array ? e.bytes : new Uint8Array(e.bytes ?? []);
    const name = enc.encode(names[i]);
    const crc = crc32(data);
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, VERSION, true);
    local.setUint16(6, UTF8_FLAG, true);
    local.setUint16(8, 0, true); // stored
    local.setUint16(10, time, true);
    local.setUint16(12, day, true);
    local.setUint32(14, crc, true);
    local.setUint32(18, data.length, true);
    local.setUint32(22, data.length, true);
    local.setUint16(26, name.length, true);
    local.setUint16(28, 0, true);
    const head = new DataView(new ArrayBuffer(46));
    head.setUint32(0, 0x02014b50, true);
    head.setUint16(4, VERSION, true);
    head.setUint16(6, VERSION, true);
    head.setUint16(8, UTF8_FLAG, true);
    head.setUint16(10, 0, true);
    head.setUint16(12, time, true);
    head.setUint16(14, day, true);
    head.setUint32(16, crc, true);
    head.setUint32(20, data.length, true);
    head.setUint32(24, data.length, true);
    head.setUint16(28, name.length, true);
    head.setUint32(42, offset, true);
    parts.push(new Uint8Array(local.buffer), name, data);
    central.push(new Uint8Array(head.buffer), name);
    offset += 30 + name.length + data.length;
    if (offset > 0xffffffff) throw new Error(ZIP_TOO_LARGE);
  });
  const centralSize = central.reduce((n, p) => n + p.length, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, entries.length, true);
  end.setUint16(10, entries.length, true);
  end.setUint32(12, centralSize, true);
  end.setUint32(16, offset, true);
  const all = [...parts, ...central, new Uint8Array(end.buffer)];
  const out = new Uint8Array(all.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of all) { out.set(p, at); at += p.length; }
  return out;
}
