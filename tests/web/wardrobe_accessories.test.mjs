// The accessory module's rules: placement transforms, who draws the headphones, the neck at a
// screen edge, the upload checks, the fit to 384 pixels, the white-background cut and the tile
// picture. node --test tests/web/wardrobe_accessories.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CATALOG, catalogItem, slotTransform, isDefaultTransform, useEngineHeadset, neckShown, validateUpload, fitSide,
  clearWhite, UPLOAD_TEXTS, UPLOAD_MAX_BYTES, accessoryThumbSvg,
} from '../../web/src/wardrobe/accessories.js';

test('the catalog names twelve accessories, each with its slot, colours and dimensions', () => {
  assert.equal(CATALOG.length, 12);
  assert.equal(catalogItem('halo').dimensions.join(), '3d');
  assert.equal(catalogItem('red-bowtie').slot, 'neck');
  assert.equal(catalogItem('nope'), null);
});

test('slot transforms are clamped; a transform within 0.005 of the default is the default', () => {
  assert.deepEqual(slotTransform({ transforms: { headTop: { scale: 3, x: -4, y: 0.5 } } }, 'headTop'), { x: -1, y: 0.5, scale: 1.8 });
  assert.deepEqual(slotTransform({ transforms: { face: { scale: 0.1 } } }, 'face'), { x: 0, y: 0, scale: 0.5 });
  assert.deepEqual(slotTransform({}, 'neck'), { x: 0, y: 0, scale: 1 });
  assert.ok(isDefaultTransform({ x: 0.0049, y: -0.0049, scale: 1.0049 }));
  assert.ok(!isDefaultTransform({ x: 0.005, y: 0, scale: 1 }));
  assert.ok(!isDefaultTransform({ x: 0, y: 0, scale: 0.995 }));
});

test('useEngineHeadset rows', () => {
  const rows = [
    [{ headset: true }, undefined, true],
    [{ headset: false }, undefined, false],
    [{}, undefined, false],
    [{ headset: true }, false, false],
    [{ headset: true, customSlotAccessories: { headset: { dataUrl: 'data:image/png;base64,AA' } } }, undefined, false],
    [{ headset: true, customSlotAccessories: { headset: { dataUrl: '' } } }, undefined, true],
    [{ headset: true, transforms: { headset: { scale: 1.2 } } }, undefined, false],
    [{ headset: true, transforms: { headset: { x: 0.001 } } }, undefined, true],
  ];
  for (const [worn, override, want] of rows) assert.equal(useEngineHeadset(worn, override), want, JSON.stringify([worn, override]));
});

test('the neck accessory shows up to 35 % tucked away and hides past it', () => {
  assert.equal(neckShown(0), true);
  assert.equal(neckShown(0.35), true);
  assert.equal(neckShown(0.36), false);
});

const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13];
const JPEG = [0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 0x4a, 0x46, 0x49, 0x46, 0, 1];
const WEBP = [0x52, 0x49, 0x46, 0x46, 1, 2, 3, 4, 0x57, 0x45, 0x42, 0x50];
const file = (bytes, name, type = '') => new File([new Uint8Array(bytes)], name, { type });

test('uploads: size, SVG by name or type, and the first bytes decide', async () => {
  assert.equal(await validateUpload(file(PNG, 'a.png', 'image/png')), null);
  assert.equal(await validateUpload(file(JPEG, 'a.jpg')), null);
  assert.equal(await validateUpload(file(WEBP, 'a.webp')), null);
  // An SVG document named .png passes the name check but not the signature check.
  assert.equal(await validateUpload(file(Array.from(new TextEncoder().encode('<svg xmlns="http://www.w3.org/2000/svg">')), 'cat.png', 'image/png')), UPLOAD_TEXTS.format);
  assert.equal(await validateUpload(file(PNG, 'cat.svg')), UPLOAD_TEXTS.svg);
  assert.equal(await validateUpload(file(PNG, 'cat', 'image/svg+xml')), UPLOAD_TEXTS.svg);
  assert.equal(await validateUpload(file([0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0, 0, 0, 0, 0, 0], 'a.gif')), UPLOAD_TEXTS.format);
  const big = new Uint8Array(UPLOAD_MAX_BYTES + 1);
  big.set(PNG);
  assert.equal(await validateUpload(new File([big], 'big.png')), UPLOAD_TEXTS.tooLarge);
  const exact = new Uint8Array(UPLOAD_MAX_BYTES);
  exact.set(PNG);
  assert.equal(await validateUpload(new File([exact], 'exact.png')), null);
});

test('a 4000 x 3000 photo fits 384 x 288; a small one keeps its size', () => {
  assert.deepEqual(fitSide(4000, 3000), { width: 384, height: 288 });
  assert.deepEqual(fitSide(3000, 4000), { width: 288, height: 384 });
  assert.deepEqual(fitSide(200, 100), { width: 200, height: 100 });
});

test('white removal clears only pixels above 238 in all three channels', () => {
  const px = new Uint8ClampedArray([238, 255, 255, 255, 239, 239, 239, 255, 255, 255, 255, 255, 239, 239, 200, 255]);
  clearWhite(px);
  assert.deepEqual([px[3], px[7], px[11], px[15]], [255, 0, 0, 255]);
});

test('the tile picture uses the worn colours only when they pass the colour rule', () => {
  const svg = accessoryThumbSvg('witch-hat', '#123456', '"/><script>x</script>');
  assert.ok(svg.includes('#123456'));
  assert.ok(!svg.includes('script'));
  assert.ok(svg.includes('#f5c842'));
  assert.equal(accessoryThumbSvg('unknown', '#fff', '#fff'), null);
});
