// The 2.5D cat's skin document: every validation message in its order, resolving (palette
// fallbacks, clamps, the legacy skull space), the clean export and the app version it needs, and
// the built-in skins. node --test tests/web/zarudu_spec.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import zlib from 'node:zlib';
import * as S from '../../web/src/zarudu/spec.js';

// A real PNG of w x h (grey pixels), base64.
function png(w, h) {
  const crcTable = Array.from({ length: 256 }, (_, n) => { let c = n; for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1; return c >>> 0; });
  const crc = (buf) => { let c = 0xffffffff; for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const c = Buffer.alloc(4); c.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, c]);
  };
  const ihdr = Buffer.alloc(13); ihdr.writeUInt32BE(w, 0); ihdr.writeUInt32BE(h, 4); ihdr[8] = 8; ihdr[9] = 0;
  const rows = Buffer.alloc((w + 1) * h, 0x80); for (let y = 0; y < h; y += 1) rows[y * (w + 1)] = 0;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0))]).toString('base64');
}
const PNG = png(4, 4);
const base = (more = {}) => ({ formatVersion: 1, name: '小猫', palette: { body: '#222222', stripes: '#111111' }, ...more });
const region = (more = {}) => ({ space: 'head', fill: '#FFFFFF', anchors: [{ x: 0, y: 0 }, { x: 10, y: 0 }, { x: 0, y: 10 }], ...more });
const mark = (more = {}) => ({ space: 'body', kind: 'stroke', points: [[0, 0], [5, 5]], ...more });

test('validation: each rule answers its own message, the first broken rule wins', () => {
  const cases = [
    [[], '皮肤文件最外层必须是 JSON 对象'],
    [base({ formatVersion: 0 }), 'formatVersion 必须是正整数'],
    [base({ formatVersion: 1.5 }), 'formatVersion 必须是正整数'],
    [base({ formatVersion: 3 }), '这个皮肤使用了更新的格式（formatVersion 3），请刷新工坊页面'],
    [base({ minAppVersion: '1.5.x' }), 'minAppVersion 必须是形如 "1.5.3" 的版本号'],
    [base({ name: '   ' }), '皮肤名称 name 不能为空'],
    [base({ name: '猫'.repeat(41) }), '皮肤名称不能超过 40 字'],
    [base({ author: 7 }), 'author 必须是字符串'],
    [base({ palette: undefined }), '缺少 palette 调色板'],
    [base({ palette: { body: 'black' } }), 'palette.body 必须是 #RRGGBB 或 #RRGGBBAA'],
    [base({ palette: { body: '#000000', nose: '#12345' } }), 'palette.nose 颜色格式无效 (#12345)'],
    [base({ shape: { build: 'round' } }), 'shape.build 必须是 standard 或 sleek'],
    [base({ shape: { earSize: '1' } }), 'shape.earSize 必须是数字'],
    [base({ idleLegs: 'paws' }), 'idleLegs 必须是 legs 或 chest'],
    [base({ headSurface: 'cube' }), 'headSurface 必须是 dome 或 plane'],
    [base({ regions: {} }), 'regions 必须是数组'],
    [base({ regions: Array(65).fill(region()) }), 'regions 最多 64 个分区'],
    [base({ regions: [region(), region({ space: 'wing' })] }), 'regions[1].space 无效'],
    [base({ regions: [region({ fill: 'red' })] }), 'regions[0].fill 颜色无效'],
    [base({ regions: [region({ anchors: [{ x: 0, y: 0 }] })] }), 'regions[0].anchors 需要 2-128 个锚点'],
    [base({ regions: [region({ anchors: [{ x: 0, y: 0 }, { x: 1 }] })] }), 'regions[0].anchors[1] 缺少 x/y'],
    [base({ marks: 'x' }), 'marks 必须是数组'],
    [base({ marks: Array(1025).fill(mark()) }), 'marks 最多 1024 条'],
    [base({ marks: [mark({ space: 'skull2' })] }), 'marks[0].space 无效'],
    [base({ marks: [mark({ kind: 'dot' })] }), 'marks[0].kind 无效'],
    [base({ marks: [mark({ color: '#GG0000' })] }), 'marks[0].color 无效'],
    [base({ palette: { body: '#000000' }, marks: [mark()] }), 'marks[0] 缺少 color 且无 palette.stripes'],
    [base({ marks: [mark({ kind: 'polygon' })] }), 'marks[0].points 数量无效'],
    [base({ decorations: {} }), 'decorations 必须是数组'],
    [base({ decorations: Array(9).fill({ png: PNG, anchor: 'face' }) }), 'decorations 最多 8 个贴纸'],
    [base({ decorations: [3] }), 'decorations[0] 必须是对象'],
    [base({ decorations: [{ png: 'aGVsbG8=', anchor: 'face' }] }), 'decorations[0].png 必须是 base64 编码的 PNG'],
    [base({ decorations: [{ png: 'A'.repeat(1400000), anchor: 'face' }] }), 'decorations[0].png 超过 1 MB'],
    [base({ decorations: [{ png: png(1025, 1), anchor: 'face' }] }), 'decorations[0].png 尺寸超过 1024×1024'],
    [base({ decorations: [{ png: PNG, anchor: 'paw' }] }), 'decorations[0].anchor 必须是 headTop / face / neck / tailTip 之一'],
    [base({ decorations: [{ png: PNG, anchor: 'face', scale: '2' }] }), 'decorations[0].scale 必须是数字'],
    [base({ partTextures: [] }), 'partTextures 必须是对象'],
    [base({ partTextures: { head: 'bm90IGEgcG5n' } }), 'partTextures.head 必须是 base64 编码的 PNG'],
    [base({ partTextures: { head: 'A'.repeat(700000) } }), 'partTextures.head 超过 512 KB'],
    [base({ partTextures: { head: png(513, 2) } }), 'partTextures.head 尺寸超过 512×512'],
    [base({ partTextureOptions: true }), 'partTextureOptions 必须是对象'],
    [base({ partTextureOptions: { hideDefaultNose: 1 } }), 'partTextureOptions.hideDefaultNose 必须是布尔值'],
  ];
  for (const [raw, message] of cases) assert.deepEqual(S.validateRawSkin(raw), { ok: false, error: message }, message);
  // A PNG whose last chunk is cut, or whose CRC is wrong, is no PNG.
  const bytes = Buffer.from(PNG, 'base64');
  const flipped = Buffer.from(bytes); flipped[20] ^= 1;
  for (const bad of [bytes.subarray(0, bytes.length - 4), flipped]) {
    assert.equal(S.validateRawSkin(base({ partTextures: { head: bad.toString('base64') } })).error, 'partTextures.head 必须是 base64 编码的 PNG');
  }
  assert.deepEqual(S.validateRawSkin(base({ partTextures: { head: `data:image/png;base64,${PNG.slice(0, 10)}\n${PNG.slice(10)}` },
    decorations: [{ png: PNG, anchor: 'tailTip' }], regions: [region({ _hidden: true, space: 'nowhere' })] })), { ok: true, error: null });
});

test('documents over 16 MiB are refused before parsing; a BOM is skipped', () => {
  assert.equal(S.parseSkinText(' '.repeat(S.MAX_DOCUMENT_BYTES + 1)).ok, false);
  assert.match(S.parseSkinText(' '.repeat(S.MAX_DOCUMENT_BYTES + 1)).error, /16 MB/);
  assert.equal(S.parseSkinText(`\uFEFF${JSON.stringify(base())}`).ok, true);
  assert.equal(S.parseSkinText('{').ok, false);
});

test('resolving: palette fallbacks in order, dark and light derived colours, clamps, skull moved to the head', () => {
  const p = S.resolveSkin(base({ palette: { body: '#101010', points: '#303030', iris: '#AABBCC' } })).palette;
  assert.deepEqual([p.legs, p.paws, p.hindLeg, p.hindPaw, p.earOuter, p.tail, p.irisLeft, p.irisRight, p.pointsMid],
    ['#101010', '#303030', '#101010', '#303030', '#303030', '#303030', '#AABBCC', '#AABBCC', '#202020']);
  assert.equal(p.dark, true);
  assert.deepEqual(p.whiskersColor, { r: 0.88 * 255, g: 0.9 * 255, b: 0.92 * 255, a: 0.68 });
  const light = S.resolveSkin(base({ palette: { body: '#F0F0F0' } })).palette;
  assert.deepEqual([light.dark, light.legs, light.paws, light.creaseColor.a], [false, '#F0F0F0', '#F0F0F0', 0.6]);
  assert.equal(S.resolveSkin({ palette: {} }).palette.body, '#161618');
  assert.equal(S.resolveSkin(base({ name: ' ' })).name, '未命名皮肤');
  // Above the editor's range, within the file's: kept; beyond the file's: clamped.
  const shape = S.resolveSkin(base({ shape: { earSpacing: 1.45, tailRootY: -99, build: 'sleek' } })).shape;
  assert.deepEqual([shape.earSpacing, shape.tailRootY, shape.build, shape.bodyWidth], [1.45, -30, 'sleek', 1]);
  const skin = S.resolveSkin(base({ regions: [{ space: 'skull', anchors: [{ x: 60, y: 0, outX: 60, outY: 10 }, { x: 10, y: 5 }] }],
    marks: [mark({ space: 'skull', color: '#112233', alpha: 0.5 })], decorations: [{ png: PNG, anchor: 'paw' }, { png: PNG, anchor: 'neck' }] }));
  const [a0, a1] = skin.regions[0].anchors;
  assert.equal(skin.regions[0].space, 'head');
  assert.ok(Math.abs(a0.x - 68.37) < 0.01 && a0.y === 0 && Math.abs(a0.outY - 11.39) < 0.01, JSON.stringify(a0));
  assert.deepEqual(a1, { x: 10, y: 5 });
  assert.deepEqual(skin.regions[0].fill, { r: 255, g: 255, b: 255, a: 1 });
  assert.equal(skin.regions[0].points.length, 2 * S.FLATTEN_STEPS);
  assert.deepEqual([skin.marks[0].space, skin.marks[0].color.a, skin.marks[0].brush, skin.marks[0].softness], ['head', 0.5, 'round', 0.65]);
  assert.deepEqual(skin.decorations.map((d) => d.anchor), ['neck']);
  assert.equal(S.countSkullItems(base({ regions: [region({ space: 'skull' })], marks: [mark({ space: 'skull' })] })), 2);
});

test('export: defaults left out, numbers to two decimals, the version the content needs', () => {
  const out = S.sanitizeForExport({ formatVersion: 1, name: '', palette: { body: '#aabbcc', nose: '#00000000', mouth: 'bad' },
    shape: { bodyWidth: 1.003, headScale: 1.1234 }, renderStyle: 'standard', idleLegs: 'chest',
    regions: [{ space: 'body', fill: 'nope', alpha: 0.9999, anchors: [{ x: 1.234, y: 2, inX: 1.26, inY: 2 }, { x: 3, y: 4, outX: 9, outY: 4 }] }],
    marks: [{ space: 'tail', kind: 'stroke', points: [[0, 0], [1, 1]] }, { space: 'tail', kind: 'stroke', brush: 'soft', width: 3, points: [[0, 0], [1, 1]] }] }, 'data:image/png;base64,QUJD');
  assert.deepEqual(out, {
    formatVersion: 1, name: '我的小猫', minAppVersion: '1.4.8', palette: { body: '#AABBCC' }, shape: { build: 'standard', headScale: 1.12 }, idleLegs: 'chest',
    regions: [{ space: 'body', fill: '#FAF6EE', anchors: [{ x: 1.23, y: 2 }, { x: 3, y: 4, outX: 9, outY: 4 }] }],
    marks: [{ space: 'tail', kind: 'stroke', color: '#3A3A3A', points: [[0, 0], [1, 1]], width: 2.2 },
      { space: 'tail', kind: 'stroke', color: '#3A3A3A', points: [[0, 0], [1, 1]], width: 3, brush: 'soft', softness: 0.65 }],
    preview: 'QUJD',
  });
  // 300 marks validate, and export as version 2 for 1.5.3.
  const many = base({ marks: Array.from({ length: 300 }, () => mark()) });
  assert.equal(S.validateRawSkin(many).ok, true);
  const e = S.sanitizeForExport(many);
  assert.deepEqual([e.formatVersion, e.minAppVersion, Object.keys(e).slice(0, 3)], [2, '1.5.3', ['formatVersion', 'name', 'minAppVersion']]);
  assert.equal(S.validateRawSkin(e).ok, true);
  assert.equal(S.sanitizeForExport(base()).minAppVersion, undefined);
});

test('required version: the highest feature used', () => {
  const cases = [
    [base(), '1.4.0'], [base({ renderStyle: 'douni' }), '1.4.1'], [base({ typingStyle: 'standard' }), '1.4.1'],
    [base({ renderStyle: 'dazed' }), '1.4.4'], [base({ renderStyle: 'beagle' }), '1.5.0'], [base({ shape: { neckWidth: 1.2 } }), '1.4.4'],
    [base({ shape: { earSpacing: 1.1 } }), '1.4.5'], [base({ shape: { hindLegReach: 1.2 } }), '1.4.6'], [base({ shape: { neckWidth: 1.002 } }), '1.4.0'],
    [base({ regions: [region({ space: 'leftArm' })] }), '1.4.4'], [base({ marks: [mark({ space: 'hindLeg' })] }), '1.4.5'],
    [base({ palette: { body: '#222222', headBody: '#222222' } }), '1.4.0'], [base({ palette: { body: '#222222', headBody: '#333333' } }), '1.4.5'],
    [base({ partGradients: { body: { from: '#000000', to: '#FFFFFF' } } }), '1.4.5'],
    [base({ partGradients: { body: { from: '#000000', to: '#FFFFFF', stop: 0.3 } } }), '1.4.6'],
    [base({ marks: [mark({ brush: 'airbrush' })] }), '1.4.8'], [base({ partTextureOptions: { hideDefaultPupil: true } }), '1.6.0'],
  ];
  for (const [raw, version] of cases) assert.equal(S.requiredAppVersion(raw).version, version, JSON.stringify(raw));
  assert.equal(S.requiredAppVersion(base({ renderStyle: 'naimi' })).webOnly, true);
  assert.deepEqual([S.compareVersions('1.10.0', '1.9.9'), S.compareVersions('1.4', '1.4.0'), S.compareVersions('1.4.1', '1.5')], [1, 0, -1]);
});

test('geometry and mirroring: outlines, sides, the tail never mirrored, paired parts swap', () => {
  const square = [[0, 0], [10, 0], [10, 10], [0, 10]];
  assert.deepEqual([S.pointInPolygon(5, 5, square), S.pointInPolygon(15, 5, square)], [true, false]);
  assert.deepEqual(S.splitSides([[-1, 0], [0, 0], [2, 1]]), { left: [[-1, 0]], right: [[0, 0], [2, 1]] });
  assert.equal(S.mirrorRegion(region({ space: 'tail' })), null);
  assert.equal(S.mirrorMark(mark({ space: 'leftEar', points: [[3, 4], [5, 6]] })).space, 'rightEar');
  const m = S.mirrorRegion(region({ anchors: [{ x: 1, y: 0, outX: 2, outY: 1 }, { x: 5, y: 5 }] }));
  assert.deepEqual(m.anchors, [{ x: -5, y: 5 }, { x: -1, y: 0, inX: -2, inY: 1 }]);
  assert.deepEqual(S.flattenRegion([{ x: 0, y: 0 }, { x: 16, y: 0 }], 4).slice(0, 3).map((p) => p.map((v) => Math.round(v * 100) / 100)), [[0, 0], [2.5, 0], [8, 0]]);
});

test('built-in skins: nine valid templates; the curated list replaces by id, adds, skips the excluded entry and invalid skins', () => {
  assert.deepEqual(S.BUILTIN_SKINS.map((b) => b.id), Object.keys(S.OFFICIAL_TEMPLATES));
  for (const [id, raw] of Object.entries(S.OFFICIAL_TEMPLATES)) assert.equal(S.validateRawSkin(raw).ok, true, id);
  const list = S.builtinSkinList([
    { id: 'black', labelZh: '新黑', eyeTheme: 'iceCyan', skin: base({ name: '新黑' }) },
    { id: 'xiao-douni', labelZh: 'x', skin: base() }, { id: 'broken', skin: { name: 'x' } }, { id: 'extra', labelZh: '多', skin: base() },
  ]);
  assert.deepEqual(list.map((s) => s.id), [...Object.keys(S.OFFICIAL_TEMPLATES), 'extra']);
  assert.deepEqual([list[0].label, list[0].eyeTheme, list[0].kbTheme, list[0].skin.name], ['新黑', 'iceCyan', 'classicMilk', '新黑']);
});
