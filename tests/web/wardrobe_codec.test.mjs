// The wardrobe's share codes: seeds, export codes, accessory codes, the caps on strangers' input
// and which asset addresses may be fetched. node --test tests/web/wardrobe_codec.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import zlib from 'node:zlib';
import http from 'node:http';
import {
  resolveSkinCode, resolveAccessoryCode, encodeExportCode, decodeExportCode, inflateRawCapped, plazaBase,
  assetUrl, normalizePackage, isColor, BUILTIN_PLAZA_BASE, CAPS, bytesToBase64Url, accessoryThumbKey, catThumbKey,
} from '../../web/src/wardrobe/codec.js';

const BASE = 'https://plaza.example.org/skins';
// A plaza that is never reached: every request fails as when offline.
const offline = async () => { throw new TypeError('network down'); };

test('seed codes resolve offline, narrowed to the dimension the prefix names', async () => {
  const witch = await resolveSkinCode('zq-witch1', BASE, { fetchImpl: offline });
  assert.equal(witch.ok, true);
  assert.equal(witch.source, 'seed');
  assert.equal(witch.pkg.shortCode, 'ZQ3D-WITCH1');
  assert.deepEqual(witch.pkg.dimensions, ['3d']);
  assert.equal(witch.pkg.id, 'midnight-witch-zuno-3d');
  assert.equal(witch.pkg.accessories.headTop, 'witch-hat');

  const flat = await resolveSkinCode('ZQ2D-WITCH1', BASE, { fetchImpl: offline });
  assert.equal(flat.pkg.id, 'midnight-witch-zuno-2d');
  assert.equal(flat.pkg.shortCode, 'ZQ2D-WITCH1');
  assert.deepEqual(flat.pkg.dimensions, ['2d']);

  // The angel is 3D only.
  const angel = await resolveSkinCode('ZQ2D-ANGL88', BASE, { fetchImpl: offline });
  assert.equal(angel.ok, false);
  assert.match(angel.error, /^未找到导出码「ZQ2D-ANGL88」/);
  assert.ok(angel.error.includes(`（${BASE}）`));
  // A 2D-only seed asked for without a prefix dimension is 2D.
  const sprout = await resolveSkinCode('ZQ-SPROUT', BASE, { fetchImpl: offline });
  assert.deepEqual(sprout.pkg.dimensions, ['2d']);
  assert.equal((await resolveSkinCode('   ', BASE)).error, '请先粘贴导出码或领养码');
});

test('export codes round-trip compressed (ZQAT1) and plain (ZQAT0), and bare JSON is a package', async () => {
  const { pkg } = await resolveSkinCode('ZQ-RGD202', BASE, { fetchImpl: offline });
  pkg.accessories.customSticker = { dataUrl: 'data:image/png;base64,AAAA' };
  pkg.customParts2D = { head: { croppedDataUrl: 'data:image/png;base64,AAAA' } };
  for (const compress of [true, false]) {
    const code = await encodeExportCode(pkg, { compress });
    assert.ok(code.startsWith(compress ? 'ZQAT1-' : 'ZQAT0-'), code.slice(0, 8));
    const back = await decodeExportCode(code);
    assert.equal(back.id, pkg.id);
    assert.equal(back.skin.furColor, pkg.skin.furColor);
    assert.equal(back.accessories.headTop, 'beret');
    // Uploaded pictures and custom parts never travel in a code.
    assert.equal(back.accessories.customSticker, undefined);
    assert.equal(back.customParts2D, undefined);
  }
  const bare = await resolveSkinCode(JSON.stringify({ title: '小白', skin: { furColor: '#ffffff' } }), BASE);
  assert.equal(bare.source, 'offline');
  assert.equal(bare.pkg.title, '小白');
  assert.equal(bare.pkg.id, 'plaza-zq-custom');
  assert.equal(bare.pkg.author, '社区创作者');
});

test('a damaged or hostile export code is refused: corrupt data, a deflate bomb, no fur colour', async () => {
  const corrupt = 'ZQAT1-' + 'q'.repeat(40);
  const r = await resolveSkinCode(corrupt, BASE, { fetchImpl: offline });
  assert.equal(r.ok, false);
  assert.ok(r.error.startsWith(`未找到导出码「${corrupt.slice(0, 18)}」`), r.error);

  // 64 MiB of spaces inside a JSON text deflate to a few dozen KiB; inflating stops at the cap.
  const bomb = zlib.deflateRawSync(Buffer.concat([Buffer.from('{"skin":{"furColor":"#fff"},"x":"'), Buffer.alloc(64 << 20, 32), Buffer.from('"}')]));
  assert.ok(bomb.length < CAPS.pasted);
  await assert.rejects(inflateRawCapped(new Uint8Array(bomb), CAPS.inflated), /too large/);
  assert.equal(await decodeExportCode('ZQAT1-' + bytesToBase64Url(new Uint8Array(bomb))), null);

  const noFur = 'ZQAT0-' + bytesToBase64Url(new TextEncoder().encode(JSON.stringify({ title: 'x', skin: { eyeColorTop: '#fff' } })));
  assert.equal(await decodeExportCode(noFur), null);
  // Colours that fail the rule never reach a canvas: the field is dropped.
  const pkg = normalizePackage({ skin: { furColor: '#123', eyeColorTop: 'url(javascript:x)', maskColor: 'rgb(1, 2, 3)' }, title: 'a'.repeat(50) });
  assert.equal(pkg.skin.eyeColorTop, undefined);
  assert.equal(pkg.skin.maskColor, 'rgb(1, 2, 3)');
  assert.equal(Array.from(pkg.title).length, 32);
  assert.equal(await decodeExportCode('x'.repeat(CAPS.pasted + 1)), null);
});

test('colour rule rows', () => {
  for (const ok of ['#fff', '#A1B2C3', 'rgb(1,2,3)', 'rgba(10, 20, 30, 0.5)']) assert.ok(isColor(ok), ok);
  for (const bad of ['', '#ffff', 'red', 'rgb(1,2)', '#fff;background:url(x)', null, 12]) assert.ok(!isColor(bad), String(bad));
});

test('accessory codes: the table by code and by id, ZQA1 with its failures', async () => {
  const witch = await resolveAccessoryCode('zqa-witch', BASE, { fetchImpl: offline });
  assert.deepEqual(witch.payload, { slot: 'headTop', accessoryId: 'witch-hat', name: '星夜小巫师帽', color: '#2d214a', accent: '#f5c842', dimensions: ['3d', '2d'] });
  const straw = await resolveAccessoryCode('ZQA-straw-hat', BASE, { fetchImpl: offline });
  assert.equal(straw.payload.accessoryId, 'straw-hat');
  assert.equal(straw.payload.name, '夏日海风草帽');

  const b64 = (o) => 'ZQA1-' + bytesToBase64Url(new TextEncoder().encode(JSON.stringify(o)));
  const ok = await resolveAccessoryCode(b64({ slot: 'neck', id: 'red-bowtie', color: '#00ff00', transform: { scale: 3, x: 0.2 } }), BASE);
  assert.equal(ok.payload.accessoryId, 'red-bowtie');
  assert.equal(ok.payload.color, '#00ff00');
  assert.equal(ok.payload.name, '绅士丝绒蝴蝶领结');
  assert.deepEqual(ok.payload.transform, { x: 0.2, y: 0, scale: 1.8 });
  assert.equal((await resolveAccessoryCode(b64({ slot: 'tail', id: 'x' }), BASE)).error, '饰品码槽位无效');
  assert.equal((await resolveAccessoryCode(b64({ slot: 'face' }), BASE)).error, '饰品码缺少饰品 ID');
  assert.equal((await resolveAccessoryCode('ZQA1-%%%not base64', BASE)).error, 'ZQA1 饰品码解析失败，请确认已完整复制');
  assert.equal(await resolveAccessoryCode('ZQ-WITCH1', BASE), null);
});

test('unknown accessory codes ask the plaza: not found after 404s, a network problem otherwise, a community sticker when found', async () => {
  const server = http.createServer((req, res) => {
    if (req.url === '/api/v1/accessories/code/ZQA-MOON') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ ok: true, item: { id: 'moon pin!', name: '月亮别针', spec: { slot: 'headTop', mode: 'sticker_2d', sticker: { dataUrl: 'data:image/png;base64,iVBORw0KGgo=' } } } }));
      return;
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  try {
    const moon = await resolveAccessoryCode('ZQA-MOON', base);
    assert.equal(moon.payload.accessoryId, 'community:moon-pin-');
    assert.equal(moon.payload.communitySpec.mode, 'sticker_2d');
    assert.deepEqual(moon.payload.dimensions, ['3d', '2d']);
    assert.equal((await resolveAccessoryCode('ZQA-NOPE', base)).error, '未找到饰品码「ZQA-NOPE」，请确认已在皮肤广场饰品库复制最新饰品码');
  } finally {
    await new Promise((r) => server.close(r));
  }
  assert.equal((await resolveAccessoryCode('ZQA-NOPE', BASE, { fetchImpl: offline })).error, '无法连接皮肤广场拉取饰品「ZQA-NOPE」，请检查网络后重试');
});

test('the plaza base: the development address on 5179 and an empty base mean the built-in plaza', () => {
  const rows = [
    ['', BUILTIN_PLAZA_BASE],
    ['  ', BUILTIN_PLAZA_BASE],
    ['http://127.0.0.1:5179', BUILTIN_PLAZA_BASE],
    ['http://localhost:5179/', BUILTIN_PLAZA_BASE],
    ['https://plaza.example.org/skins///', 'https://plaza.example.org/skins'],
    ['http://127.0.0.1:40111', 'http://127.0.0.1:40111'],
    ['http://plaza.example.org', BUILTIN_PLAZA_BASE],
    ['javascript:alert(1)', BUILTIN_PLAZA_BASE],
  ];
  for (const [given, want] of rows) assert.equal(plazaBase(given), want, given);
});

test('asset addresses: what may be fetched and what never is', () => {
  const rows = [
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['https://cdn.example.org/a.png', 'https://cdn.example.org/a.png'],
    ['/files/a.png', 'https://plaza.example.org/files/a.png'],
    ['asset_42-x', 'https://plaza.example.org/api/v1/assets/asset_42-x'],
    ['http://cdn.example.org/a.png', null],
    ['http://127.0.0.1:27520/api/agent', null],
    ['https://127.0.0.1:27520/x', null],
    ['https://192.168.1.2/x', null],
    ['https://user:pw@cdn.example.org/x', null],
    ['javascript:alert(1)', null],
    ['//evil.example/x', null],
    ['file:///etc/passwd', null],
  ];
  for (const [given, want] of rows) assert.equal(assetUrl(given, BASE), want, given);
  // The plaza itself on loopback (its development form) is reached; other loopback ports are not.
  assert.equal(assetUrl('/a.png', 'http://127.0.0.1:40111'), 'http://127.0.0.1:40111/a.png');
  assert.equal(assetUrl('http://127.0.0.1:27520/x', 'http://127.0.0.1:40111'), null);
});

test('thumbnail keys are lower-case, limited to their alphabet and 96 characters', () => {
  assert.equal(accessoryThumbKey('witch-hat', '#2D214A', ''), 'acc-3d-witch-hat-2d214a-def');
  assert.equal(catThumbKey('2d', 'Plaza-ZQ2D-Witch1/..'), 'cat-2d-plaza-zq2d-witch1');
  assert.equal(catThumbKey('3d', 'x'.repeat(200)).length, 96);
});
