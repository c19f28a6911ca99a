// Uploads prepared in chromium with a real canvas: a 4000 x 3000 photo becomes a 384 x 288 PNG,
// white removal clears 239 and keeps 238, and refused files never reach the decoder.
// node --test tests/web/wardrobe_uploads.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');
const require = createRequire(path.join(web, 'package.json'));
const esbuild = require('esbuild');
const { chromium } = require('playwright-core');

let dir; let server; let browser; let page;
before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wardrobe-uploads-'));
  await esbuild.build({ stdin: { contents: `import * as m from ${JSON.stringify(path.join(web, 'src/wardrobe/accessories.js'))}; window.__acc = m;`, resolveDir: web },
    bundle: true, format: 'esm', outfile: path.join(dir, 'acc.js'), logLevel: 'error' });
  fs.writeFileSync(path.join(dir, 'index.html'), '<!doctype html><script type="module" src="acc.js"></script>');
  server = http.createServer((q, r) => {
    const f = path.join(dir, new URL(q.url, 'http://x').pathname);
    if (!fs.existsSync(f) || fs.statSync(f).isDirectory()) { r.writeHead(404); r.end(); return; }
    r.writeHead(200, { 'content-type': f.endsWith('.js') ? 'text/javascript' : 'text/html' }); r.end(fs.readFileSync(f));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium' });
  page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
  await page.waitForFunction(() => window.__acc);
});
after(async () => { await browser?.close(); server?.close(); fs.rmSync(dir, { recursive: true, force: true }); });

test('a 4000 x 3000 photo becomes a 384 x 288 PNG; white removal clears 239 and keeps 238', async () => {
  const r = await page.evaluate(async () => {
    const photo = document.createElement('canvas');
    photo.width = 4000; photo.height = 3000;
    const g = photo.getContext('2d');
    g.fillStyle = 'rgb(239, 239, 239)'; g.fillRect(0, 0, 2000, 3000);
    g.fillStyle = 'rgb(238, 238, 238)'; g.fillRect(2000, 0, 2000, 3000);
    const blob = await new Promise((ok) => photo.toBlob(ok, 'image/png'));
    const file = new File([blob], 'photo.png', { type: 'image/png' });
    const read = async (url) => {
      const img = new Image(); img.src = url; await img.decode();
      const c = document.createElement('canvas'); c.width = img.width; c.height = img.height;
      const x = c.getContext('2d'); x.drawImage(img, 0, 0);
      return { w: img.width, h: img.height, left: Array.from(x.getImageData(50, 100, 1, 1).data), right: Array.from(x.getImageData(330, 100, 1, 1).data) };
    };
    const kept = await window.__acc.prepareUpload(file, false);
    const cut = await window.__acc.prepareUpload(file, true);
    return { kept: { ...kept, dataUrl: kept.dataUrl.slice(0, 22), px: await read(kept.dataUrl) }, cut: await read(cut.dataUrl) };
  });
  assert.equal(r.kept.ok, true);
  assert.equal(r.kept.dataUrl, 'data:image/png;base64,');
  assert.deepEqual([r.kept.width, r.kept.height, r.kept.px.w, r.kept.px.h], [384, 288, 384, 288]);
  assert.equal(r.kept.px.left[3], 255);
  assert.equal(r.cut.left[3], 0, '239 cleared');
  assert.deepEqual(r.cut.right, [238, 238, 238, 255], '238 kept');
});

test('an SVG named .png and a picture over 5 MiB are refused before decoding', async () => {
  const r = await page.evaluate(async () => {
    const svg = new File(['<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>'], 'cat.png', { type: 'image/png' });
    const big = new Uint8Array(5 * 1024 * 1024 + 1); big.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    return [await window.__acc.prepareUpload(svg), await window.__acc.prepareUpload(new File([big], 'big.png'))];
  });
  assert.deepEqual(r, [{ ok: false, error: '仅支持 PNG / WebP / JPEG 图片格式' }, { ok: false, error: '图片大小不能超过 5 MB' }]);
});
