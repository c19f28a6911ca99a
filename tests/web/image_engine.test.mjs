// The image engine's operations in chromium, in its real worker, under the toolbox page's policy:
// presets, caps read from headers, the WebP module path, stitch and grid limits, watermarks and
// the identity-card sheet. Outputs are checked by the system's own decoders (dwebp, identify).
// node --test tests/web/image_engine.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { SHELL_POLICIES, serve, webRequire, webDir } from './lib.mjs';
import { workerSourcePlugin } from '../../web/workerSource.mjs';

const esbuild = webRequire('esbuild');
const { chromium } = webRequire('playwright-core');

let dir, server, browser, page;
before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'image-engine-'));
  fs.writeFileSync(path.join(dir, 'menu.html'), '<!doctype html><meta charset="utf-8"><body><script type="module" src="entry.js"></script></body>');
  await esbuild.build({
    stdin: { contents: `import * as m from ${JSON.stringify(path.join(webDir, 'src/media/imageEngine.js'))}; window.__img = m; document.body.dataset.ready = '1';`, resolveDir: webDir },
    bundle: true, format: 'esm', outfile: path.join(dir, 'entry.js'), logLevel: 'error', plugins: [workerSourcePlugin()],
  });
  fs.mkdirSync(path.join(dir, 'plugins', 'cat-image-studio'), { recursive: true });
  fs.copyFileSync(path.join(webDir, 'node_modules/@jsquash/webp/codec/enc/webp_enc.wasm'), path.join(dir, 'plugins/cat-image-studio/webp_enc.wasm'));
  server = await serve({ '/': dir });
  assert.ok(SHELL_POLICIES.byPath.get('menu.html').includes('wasm-unsafe-eval'));
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  page = await (await browser.newContext()).newPage();
  await page.goto(`${server.origin}/menu.html`);
  await page.waitForFunction(() => document.body.dataset.ready === '1');
  // Page helpers: a deterministic noisy picture, base64 both ways, one engine run.
  await page.evaluate(() => {
    window.picture = async (w, h, { noise = 255, type = 'image/png', fill = null } = {}) => {
      const c = new OffscreenCanvas(w, h); const g = c.getContext('2d');
      if (fill) { g.fillStyle = fill; g.fillRect(0, 0, w, h); } else {
        const img = g.createImageData(w, h);
        let s = 7; const rnd = () => { s = (Math.imul(s, 1103515245) + 12345) >>> 0; return (s >>> 16) / 65536; };
        for (let i = 0; i < img.data.length; i += 4) {
          const x = (i / 4) % w, y = Math.floor(i / 4 / w);
          img.data[i] = (x * 255 / w + rnd() * noise) & 255; img.data[i + 1] = (y * 255 / h + rnd() * noise) & 255;
          img.data[i + 2] = (x ^ y) & 255; img.data[i + 3] = 255;
        }
        g.putImageData(img, 0, 0);
      }
      return new Uint8Array(await (await c.convertToBlob({ type, quality: 0.95 })).arrayBuffer());
    };
    window.b64 = (u) => { let t = ''; for (let i = 0; i < u.length; i += 0x8000) t += String.fromCharCode.apply(null, u.subarray(i, i + 0x8000)); return btoa(t); };
    window.engine = new window.__img.ImageEngine();
    window.run = (op, payload) => window.engine.run(op, { webpWasmUrl: '/plugins/cat-image-studio/webp_enc.wasm', ...payload });
    window.brief = (r) => ({ ...r, results: r.results.map((o) => ({ name: o.name, mime: o.mime, encoder: o.encoder, width: o.width, height: o.height, outputBytes: o.outputBytes,
      reachedTarget: o.reachedTarget, b64: o.outputBytes < 3_000_000 ? window.b64(o.bytes) : '' })) });
  });
});
after(async () => {
  await browser?.close();
  await server?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const decodeWith = (tool, bytes, ext) => {
  const f = path.join(dir, `check-${Math.random().toString(36).slice(2)}.${ext}`);
  fs.writeFileSync(f, bytes);
  try {
    return tool === 'dwebp' ? execFileSync('dwebp', [f, '-o', '/dev/null'], { stdio: 'pipe' }).toString() + 'ok'
      : execFileSync('identify', ['-format', '%m %w %h %[type]', f]).toString();
  } finally { fs.rmSync(f, { force: true }); }
};

test('presets: the four compression presets and the four watermark presets', async () => {
  const r = await page.evaluate(() => ({ presets: window.__img.PRESETS, wm: window.__img.WATERMARK_PRESETS }));
  assert.deepEqual(r.presets, {
    balanced: { label: '均衡画质', quality: 0.78, colors: 192, targetBytes: 0, maxEdge: 0 },
    target200k: { label: '200KB 过审', quality: 0.78, colors: 128, targetBytes: 194 * 1024, maxEdge: 1800 },
    high: { label: '高保真', quality: 0.88, colors: 256, targetBytes: 0, maxEdge: 0 },
    lite: { label: '极轻瘦身', quality: 0.6, colors: 64, targetBytes: 0, maxEdge: 1600 },
  });
  assert.deepEqual(r.wm.map((p) => [p.label, p.text]), [['仅办理入职', '仅供办理入职使用，他用无效'], ['仅租房使用', '仅供租房核验使用，他用无效'],
    ['个人证件防盗', '仅供办理业务使用，他用无效'], ['报销专用', '仅供财务报销凭证使用，再次复印无效']]);
});

test('target200k: a large screenshot lands within 194 KB at 1800 px or less, as WebP through the wasm module and the canvas, and as quantised PNG', async () => {
  const r = await page.evaluate(async () => {
    const shot = await window.picture(2400, 1500, { noise: 40 });
    const out = {};
    for (const [key, format, forceWasmWebp] of [['wasm', 'webp', true], ['native', 'webp', false], ['png', 'png', false], ['jpeg', 'jpeg', false]]) {
      out[key] = window.brief(await window.run('batchCompress', { inputs: [{ id: 'a', name: 'shot.png', bytes: shot.slice() }],
        options: { preset: 'target200k', format }, forceWasmWebp }));
    }
    return out;
  });
  for (const key of ['wasm', 'native', 'png', 'jpeg']) {
    assert.deepEqual(r[key].errors, [], key);
    const o = r[key].results[0];
    assert.equal(o.reachedTarget, true, key);
    assert.ok(o.outputBytes <= 194 * 1024, `${key}: ${o.outputBytes}`);
    assert.ok(Math.max(o.width, o.height) <= 1800, `${key}: ${o.width}x${o.height}`);
  }
  assert.deepEqual([r.wasm.results[0].name, r.wasm.results[0].mime, r.wasm.results[0].encoder], ['shot.webp', 'image/webp', 'wasm']);
  assert.equal(r.native.results[0].encoder, 'canvas', 'chromium writes WebP itself');
  assert.match(decodeWith('dwebp', Buffer.from(r.wasm.results[0].b64, 'base64'), 'webp'), /ok$/);
  assert.match(decodeWith('dwebp', Buffer.from(r.native.results[0].b64, 'base64'), 'webp'), /ok$/);
  // The quantised PNG is a palette image.
  assert.match(decodeWith('identify', Buffer.from(r.png.results[0].b64, 'base64'), 'png'), /^PNG \d+ \d+ Palette/);
  assert.equal(r.jpeg.results[0].name, 'shot.jpg');
});

test('the WebP module: a missing module and a failed fetch say so', async () => {
  const r = await page.evaluate(async () => {
    const small = await window.picture(40, 30);
    const e1 = new window.__img.ImageEngine();
    const none = await e1.run('batchCompress', { inputs: [{ id: 'a', name: 'a.png', bytes: small.slice() }], options: { format: 'webp' }, forceWasmWebp: true });
    const gone = await e1.run('batchCompress', { inputs: [{ id: 'a', name: 'a.png', bytes: small.slice() }], options: { format: 'webp' },
      forceWasmWebp: true, webpWasmUrl: '/plugins/cat-image-studio/missing.wasm' });
    e1.dispose();
    return [none.errors[0]?.message, gone.errors[0]?.message];
  });
  assert.deepEqual(r, ['当前环境缺少离线 WebP 编码模块', '离线 WebP 编码器加载失败 (404)']);
});

test('caps come from the header before decoding: PNG, JPEG, GIF, BMP and the three WebP forms', async () => {
  const r = await page.evaluate(async () => {
    const head = (bytes, at, values) => { const b = new Uint8Array(64); b.set(bytes); const dv = new DataView(b.buffer); for (const [o, v, size, le] of values) (size === 4 ? dv.setUint32(o, v, le) : size === 2 ? dv.setUint16(o, v, le) : b.set([v], o)); return b; };
    const riff = (fourcc) => { const b = new Uint8Array(64); b.set([0x52, 0x49, 0x46, 0x46, 0, 0, 0, 0, 0x57, 0x45, 0x42, 0x50]); b.set([...fourcc].map((c) => c.charCodeAt(0)), 12); return b; };
    const vp8 = riff('VP8 '); new DataView(vp8.buffer).setUint16(26, 12000, true); new DataView(vp8.buffer).setUint16(28, 8000, true);
    const vp8x = riff('VP8X'); vp8x.set([0x0f, 0x27, 0x00], 24); vp8x.set([0x27, 0x23, 0x00], 27);  // 10000 x 9000
    const vp8l = riff('VP8L'); { const w = 10000 - 1, h = 9000 - 1; const bits = w | (h << 14); new DataView(vp8l.buffer).setUint32(21, bits >>> 0, true); }
    const jpeg = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x04, 0, 0, 0xff, 0xc0, 0x00, 0x11, 0x08, 0x23, 0x28, 0x27, 0x10, 0x03, 0, 0, 0, 0, 0, 0, 0, 0]);  // 10000 x 9000
    const inputs = [
      ['p.png', head([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10], 0, [[16, 10000, 4], [20, 9000, 4]])],
      ['g.gif', head([0x47, 0x49, 0x46, 0x38, 0x39, 0x61], 0, [[6, 10000, 2, true], [8, 9000, 2, true]])],
      ['b.bmp', head([0x42, 0x4d], 0, [[18, 10000, 4, true], [22, -9000 >>> 0, 4, true]])],
      ['j.jpg', jpeg], ['v.webp', vp8], ['x.webp', vp8x], ['l.webp', vp8l],
    ].map(([name, bytes], i) => ({ id: String(i), name, bytes }));
    const res = await window.run('batchCompress', { inputs, options: { preset: 'balanced' } });
    return res.errors.map((e) => e.message);
  });
  assert.deepEqual(r, ['「p.png」像素过高（10000×9000），超过安全上限', '「g.gif」像素过高（10000×9000），超过安全上限',
    '「b.bmp」像素过高（10000×9000），超过安全上限', '「j.jpg」像素过高（10000×9000），超过安全上限',
    '「v.webp」像素过高（12000×8000），超过安全上限', '「x.webp」像素过高（10000×9000），超过安全上限', '「l.webp」像素过高（10000×9000），超过安全上限']);
});

test('stitch: two at least, the widest width, gap and padding, the 16384 side cap, horizontal heights', async () => {
  const r = await page.evaluate(async () => {
    const a = await window.picture(300, 200), b = await window.picture(600, 100);
    const one = await window.run('stitch', { inputs: [{ id: 'a', name: 'a.png', bytes: a.slice() }] }).then(() => 'ok', (e) => e.message);
    const v = window.brief(await window.run('stitch', { inputs: [{ id: 'a', name: 'a.png', bytes: a.slice() }, { id: 'b', name: 'b.png', bytes: b.slice() }],
      options: { gap: 10, padding: 20 } }));
    const hz = window.brief(await window.run('stitch', { inputs: [{ id: 'a', name: 'a.png', bytes: a.slice() }, { id: 'b', name: 'b.png', bytes: b.slice() }],
      options: { direction: 'horizontal', gap: 999, format: 'png', background: 'transparent' } }));
    const tall = await window.picture(100, 2000, { fill: '#8090a0' });
    const many = window.brief(await window.run('stitch', { inputs: Array.from({ length: 10 }, (_, i) => ({ id: String(i), name: `t${i}.png`, bytes: tall.slice() })) }));
    return { one, v: v.results[0], hz: hz.results[0], many: many.results[0] };
  });
  assert.equal(r.one, '请至少放入 2 张图片后再拼接长图');
  // 600 wide: 300x200 becomes 600x400; 400 + 10 + 100 + 2 x 20.
  assert.deepEqual([r.v.name, r.v.mime, r.v.width, r.v.height], ['tovuna-stitch-vertical.jpg', 'image/jpeg', 640, 550]);
  // Heights to 200: 300x200 stays, 600x100 becomes 1200x200; the gap is capped at 64.
  assert.deepEqual([r.hz.name, r.hz.width, r.hz.height], ['tovuna-stitch-horizontal.png', 300 + 64 + 1200, 200]);
  assert.match(decodeWith('identify', Buffer.from(r.hz.b64, 'base64'), 'png'), /^PNG 1564 200/);
  // Ten 100x2000 pictures: 20000 tall, scaled into 16384.
  assert.equal(r.many.height, 16384);
  assert.equal(r.many.width, Math.floor(100 * (16384 / 20000)));
});

test('grid: 3 x 3 cover tiles named by index, 2 x 2 contain, the side at least cells x 64 and at most 3000', async () => {
  const r = await page.evaluate(async () => {
    const photo = await window.picture(300, 200, { type: 'image/jpeg' });
    const nine = window.brief(await window.run('grid', { inputs: [{ id: 'p', name: 'cat.jpg', bytes: photo.slice() }] }));
    const four = window.brief(await window.run('grid', { inputs: [{ id: 'p', name: 'cat.jpg', bytes: photo.slice() }], options: { size: 2, fit: 'contain', format: 'png' } }));
    const tiny = window.brief(await window.run('grid', { inputs: [{ id: 't', name: 'dot.png', bytes: await window.picture(20, 30) }] }));
    const big = window.brief(await window.run('grid', { inputs: [{ id: 'b', name: 'big.png', bytes: await window.picture(4000, 3500, { fill: '#c0a080' }) }], options: { size: 2 } }));
    return { nine: nine.results.map((o) => [o.name, o.width]), four: four.results.map((o) => [o.name, o.width, o.mime]), tiny: tiny.results[0].width, big: big.results[0].width };
  });
  assert.deepEqual(r.nine, Array.from({ length: 9 }, (_, i) => [`cat_0${i + 1}.jpg`, Math.floor(200 / 3)]));
  assert.deepEqual(r.four, Array.from({ length: 4 }, (_, i) => [`cat_0${i + 1}.png`, 150, 'image/png']));
  assert.equal(r.tiny, 64, 'a 20 px crop grows to 3 x 64');
  assert.equal(r.big, 1500, 'the side is capped at 3000');
});

test('watermark: tiled and stamp marks change the picture in the tone asked for; the identity sheet is a white A4 with both sides', async () => {
  const r = await page.evaluate(async () => {
    const white = await window.picture(800, 600, { fill: '#ffffff' });
    const marked = await window.run('batchWatermark', { inputs: [{ id: 'w', name: 'id.png', bytes: white.slice() }],
      options: { watermark: { text: '仅供测试', tone: 'red', mode: 'tiled', withDate: true, dateText: '2026-12-19' }, format: 'png' } });
    const stamp = await window.run('batchWatermark', { inputs: [{ id: 'w', name: 'id.png', bytes: white.slice() }], options: { watermark: { mode: 'stamp' }, format: 'png' } });
    const inked = async (bytes) => {
      const bmp = await createImageBitmap(new Blob([bytes])); const c = new OffscreenCanvas(bmp.width, bmp.height); const g = c.getContext('2d'); g.drawImage(bmp, 0, 0);
      const d = g.getImageData(0, 0, bmp.width, bmp.height).data; let n = 0, red = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i + 1] < 245) { n += 1; if (d[i] > d[i + 1] + 20) red += 1; }
      // Marks in each quarter: the tiles cover the corners too.
      const q = [[0, 0], [1, 0], [0, 1], [1, 1]].map(([qx, qy]) => { let m = 0; for (let y = qy * 300; y < qy * 300 + 300; y += 2) for (let x = qx * 400; x < qx * 400 + 400; x += 2) if (d[(y * 800 + x) * 4 + 1] < 245) m += 1; return m; });
      return { n, red, q };
    };
    const front = await window.picture(856, 540, { type: 'image/jpeg' }), back = await window.picture(856, 540, { fill: '#204060', type: 'image/jpeg' });
    const none = await window.run('idCardA4', { inputs: [] }).then(() => 'ok', (e) => e.message);
    const sheet = window.brief(await window.run('idCardA4', { inputs: [{ id: 'f', name: 'front.jpg', bytes: front }, { id: 'b', name: 'back.jpg', bytes: back }],
      options: { watermark: { text: '仅供办理业务使用，他用无效' }, limit200k: true } }));
    return { tiled: await inked(marked.results[0].bytes), name: marked.results[0].name, stamp: await inked(stamp.results[0].bytes),
      style: window.__img.watermarkStyle({ text: ' ', opacity: 5, tone: 'light', withDate: true, dateText: '2026-12-19' }, 2000, 3000), none, sheet: sheet.results[0] };
  });
  assert.equal(r.name, 'id_watermark.png');
  assert.ok(r.tiled.n > 2000 && r.tiled.red > r.tiled.n * 0.5, JSON.stringify(r.tiled));
  assert.ok(r.tiled.q.every((m) => m > 50), `every quarter marked: ${r.tiled.q}`);
  assert.ok(r.stamp.n > 300 && r.stamp.n < r.tiled.n, JSON.stringify(r.stamp));
  assert.deepEqual(r.style, { mode: 'tiled', alpha: 0.65, tone: 'light', color: 'rgba(255, 250, 242, 0.7)', text: '仅供办理入职使用，他用无效 · 2026-12-19', size: 48, density: 0.98 });
  assert.equal(r.none, '请先放入证件正面和反面照片');
  assert.deepEqual([r.sheet.name, r.sheet.mime, r.sheet.width, r.sheet.height], ['tovuna-证件正反A4.jpg', 'image/jpeg', 1240, 1754]);
  assert.ok(r.sheet.outputBytes <= 194 * 1024, String(r.sheet.outputBytes));
  assert.match(decodeWith('identify', Buffer.from(r.sheet.b64, 'base64'), 'jpg'), /^JPEG 1240 1754/);
});

test('an unknown operation is refused by its name', async () => {
  const r = await page.evaluate(async () => {
    const e = new window.__img.ImageEngine();
    const unknown = await e.run('rotate', {}).then(() => 'ok', (x) => x.message);
    e.dispose();
    return unknown;
  });
  assert.equal(r, '未知操作 rotate');
});

test('engine: unreachable target gives the smallest, a kept format not smaller gives the input, caps and names', async () => {
  const res = await page.evaluate(async () => {
    const bytes = await window.picture(600, 400);
    const engine = new window.__img.ImageEngine();
    const tiny = await (async () => { const c = new OffscreenCanvas(2, 2); c.getContext('2d'); const b = await c.convertToBlob({ type: 'image/png' }); return new Uint8Array(await b.arrayBuffer()); })();
    const bigHeader = new Uint8Array(64); bigHeader.set([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10]);
    new DataView(bigHeader.buffer).setUint32(16, 10000); new DataView(bigHeader.buffer).setUint32(20, 9000);
    const huge = new Uint8Array(50 * 1024 * 1024 + 1); huge.set([0xff, 0xd8, 0xff]);
    const r = await engine.run('batchCompress', { inputs: [
      { id: 'a', name: 'shot.png', bytes: bytes.slice() },
      { id: 'b', name: 'tiny.png', bytes: tiny },
    ], options: { preset: 'target200k', targetBytes: 200 } });
    const kept = await engine.run('batchCompress', { inputs: [{ id: 'b', name: 'tiny.png', bytes: tiny }], options: { preset: 'balanced' } });
    const bad = await engine.run('batchCompress', { inputs: [{ id: 'e', name: 'empty.png', bytes: new Uint8Array(0) },
      { id: 'f', name: 'note.txt', bytes: new TextEncoder().encode('hello there') }, { id: 'g', name: 'wide.png', bytes: bigHeader },
      { id: 'h', name: 'huge.jpg', bytes: huge }, { id: 'i', bytes: Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, 1, 2, 3, 4]) }] });
    engine.dispose();
    return { a: r.results[0] && { name: r.results[0].name, reached: r.results[0].reachedTarget, w: r.results[0].width, out: r.results[0].outputBytes },
      inputBytes: bytes.length, tinyLen: tiny.length,
      kept: { name: kept.results[0].name, same: kept.results[0].outputBytes === tiny.length },
      errors: bad.errors.map((e) => e.message), names: bad.errors.map((e) => e.name) };
  });
  assert.equal(res.a.reached, false);
  assert.equal(res.a.w, Math.round(600 * 0.34), 'the smallest is the last scale');
  assert.equal(res.a.name, 'shot_compressed.png');
  assert.deepEqual(res.kept, { name: 'tiny_compressed.png', same: true });
  assert.deepEqual(res.errors, ['「empty.png」文件为空，无法处理', '「note.txt」已损坏或不是支持的常见图片格式（支持 PNG / JPG / WebP）',
    '「wide.png」像素过高（10000×9000），超过安全上限', '「huge.jpg」超过 50 MB 单图安全上限，请先裁小后再试', '图片解码失败，文件可能已损坏或截断']);
  assert.equal(res.names[4], '第 5 张', 'a nameless input is named by its place');
});

test('engine: a worker crash rejects every pending run and the next run starts a new worker', async () => {
  const res = await page.evaluate(async () => {
    const Engine = window.__img.ImageEngine;
    // A real worker that dies on its first message.
    class Crashing extends Worker { constructor() { super(URL.createObjectURL(new Blob(['onmessage = () => { throw new Error("boom"); };']))); } }
    const engine = new Engine({ WorkerImpl: Crashing });
    const runs = [engine.run('batchCompress', { inputs: [] }), engine.run('batchCompress', { inputs: [] })];
    const settled = await Promise.allSettled(runs);
    const again = new Engine();
    const ok = await again.run('batchCompress', { inputs: [] });
    const pending = again.run('batchCompress', { inputs: [] });
    again.dispose();
    const cancelled = await pending.then(() => 'resolved', (e) => e.message);
    return { settled: settled.map((s) => s.status + ' ' + (s.reason?.message ?? '')), worker: engine.worker, ok, cancelled };
  });
  assert.equal(res.settled.length, 2);
  for (const s of res.settled) assert.match(s, /^rejected .*boom|^rejected 后台工作线程发生异常/);
  assert.equal(res.worker, null);
  assert.deepEqual(res.ok, { results: [], errors: [], totalOriginal: 0, totalOutput: 0, savedBytes: 0, savedPercent: 0 });
  assert.equal(res.cancelled, '处理已取消');
});
