// A skin plaza on the loopback address for the wardrobe's end-to-end cases (the plaza's development
// form): answers six skin codes (two bringing their own part pictures, for the 2D and the 3D cat, one a primitive-built 3D
// character, two compressed glTF characters), 404 for the rest, and logs each request's path to
// stdout. Usage: node plaza_server.mjs [codes.json]  (prints "port <n>" first); codes.json maps more
// codes to the answers to give for them.
import fs from 'node:fs';
import http from 'node:http';
import zlib from 'node:zlib';
import { boxFigure, humanoid, dataUrl } from '../web/fixtures/glb_fixtures.mjs';

// A w x h PNG of one colour, as a data URL.
function png(w, h, rgb) {
  const row = Buffer.alloc(1 + w * 4);
  for (let x = 0; x < w; x += 1) row.set([...rgb, 255], 1 + x * 4);
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4); crc.writeUInt32BE(zlib.crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13); ihdr.writeUInt32BE(w, 0); ihdr.writeUInt32BE(h, 4); ihdr.set([8, 6, 0, 0, 0], 8);
  const file = Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(Array.from({ length: h }, () => row)))), chunk('IEND', Buffer.alloc(0))]);
  return `data:image/png;base64,${file.toString('base64')}`;
}

const SKIN = {
  ok: true,
  item: { title: '广场测试小猫', author: '@e2e', shortCode: 'ZQ2D-E2EPLZ', skin: { furColor: '#c98a3c', eyeColorTop: '#3a7bd5', pattern: 'tabby' },
    accessories: { headTop: 'chef-hat', face: null, neck: null } },
};

// Its head a magenta picture, its body a green one: what the desktop cat shows in their place.
const PARTS = {
  ok: true,
  item: { title: '拼图测试小猫', author: '@e2e', shortCode: 'ZQ2D-E2EPRT', skin: { furColor: '#c98a3c', pattern: 'solid' },
    customParts2D: { head: { croppedDataUrl: png(100, 64, [255, 0, 255]) }, body: { croppedDataUrl: png(100, 96, [0, 200, 0]) } } },
};

// The 3D cat with a magenta head picture, a green body picture and blue ears.
const PARTS_3D = {
  ok: true,
  item: { title: '立体拼图小猫', author: '@e2e', shortCode: 'ZQ3D-E2EP3D', skin: { furColor: '#c98a3c', pattern: 'solid' },
    customParts3D: { head: { croppedDataUrl: png(100, 64, [255, 0, 255]) }, body: { croppedDataUrl: png(100, 96, [0, 200, 0]) },
      ears: { croppedDataUrl: png(112, 52, [0, 60, 255]) } } },
};

// A magenta box body with a green head, built from primitives.
const PROCEDURAL = {
  ok: true,
  item: { title: '积木小人', author: '@e2e', shortCode: 'ZQ3D-E2EPRC', characterKind: 'procedural_3d', skin: { furColor: '#17161c' },
    procedural3d: { primitives: [
      { shape: 'roundedBox', mount: 'body', pos: [0, 0.6, 0], scale: [0.9, 1.1, 0.6], color: '#ff00ff' },
      { shape: 'sphere', mount: 'head', pos: [0, 1.45, 0.05], scale: [0.42, 0.36, 0.38], color: '#00d000' },
    ] } },
};
// An orange box figure, its geometry compressed with the meshopt extension.
const GLB = {
  ok: true,
  item: { title: '模型小人', author: '@e2e', shortCode: 'ZQ3D-E2EGLB', characterKind: 'glb_3d', skin: { furColor: '#17161c' },
    glb3d: { assetId: 'e2e-box-meshopt', dataUrl: dataUrl(await boxFigure({ meshoptEncode: true, size: [0.7, 1.4, 0.5] })) } },
};
// A compressed humanoid model with long arms (white) and blue hands that reach the keys.
const ARMS = {
  ok: true,
  item: { title: '长臂小人', author: '@e2e', shortCode: 'ZQ3D-E2EARM', characterKind: 'glb_3d', skin: { furColor: '#17161c' },
    glb3d: { assetId: 'e2e-humanoid-meshopt', dataUrl: dataUrl(await humanoid({ limbs: true, meshoptEncode: true })) } },
};
const CODES = { 'ZQ3D-E2EPRC': PROCEDURAL, 'ZQ3D-E2EGLB': GLB, 'ZQ3D-E2EP3D': PARTS_3D, 'ZQ3D-E2EARM': ARMS,
  ...(process.argv[2] ? JSON.parse(fs.readFileSync(process.argv[2], 'utf8')) : {}) };

const server = http.createServer((req, res) => {
  console.log(`request ${req.method} ${req.url}`);
  const code = /^\/api\/skins\/code\/([A-Z0-9-]+)$/.exec(req.url)?.[1];
  if (code && CODES[code]) {
    res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
    res.end(JSON.stringify(CODES[code]));
    return;
  }
  if (req.url === '/api/skins/code/ZQ2D-E2EPRT') {
    res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
    res.end(JSON.stringify(PARTS));
    return;
  }
  if (req.url === '/api/skins/code/ZQ2D-E2EPLZ') {
    res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
    res.end(JSON.stringify(SKIN));
    return;
  }
  res.writeHead(404, { 'access-control-allow-origin': '*' });
  res.end();
});
server.listen(0, '127.0.0.1', () => console.log(`port ${server.address().port}`));
process.on('SIGTERM', () => server.close(() => process.exit(0)));
