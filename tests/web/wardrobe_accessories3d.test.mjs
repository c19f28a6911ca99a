// The 3D accessory stage without a page: a worn set is rebuilt only when it changed, community
// primitives of unknown shape become spheres, and a character's fit takes the head-top and face
// groups (no fit: they come off).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../../web');
const THREE = await import(path.join(web, 'node_modules/three/build/three.module.js'));
const { AccessoryStage3D, accessoryMeshes, wornSignature } = await import(path.join(web, 'src/wardrobe/accessories3d.js'));
const { CATALOG } = await import(path.join(web, 'src/wardrobe/accessories.js'));

function engine() {
  const group = new THREE.Group(); group.name = 'cat';
  const head = new THREE.Group(); head.name = 'head'; head.position.y = 1.56; group.add(head);
  return { body: { group, head }, wakes: 0, wake() { this.wakes += 1; } };
}
const meshes = (o) => { const out = []; o.traverse((m) => { if (m.isMesh) out.push(m); }); return out; };

test('a worn set is rebuilt only when its signature changes', () => {
  const e = engine(); const stage = new AccessoryStage3D(e);
  const worn = { headTop: 'witch-hat', headTopColor: '#112233', face: 'round-glasses', neck: 'red-bowtie', headset: false };
  assert.equal(stage.apply(worn), true);
  assert.equal(stage.apply({ ...worn }), false, 'the same set again');
  assert.equal(stage.rebuilds, 1);
  for (const change of [{ headTopColor: '#445566' }, { face: null }, { headset: true }, { transforms: { headTop: { x: 0.2, y: 0, scale: 1 } } },
  ]) {
    assert.equal(stage.apply({ ...worn, ...change }), true, JSON.stringify(change));
  }
  assert.equal(stage.rebuilds, 5);
  assert.notEqual(wornSignature({ ...worn, images: { neck: 'data:image/png;base64,AAAA' } }), wornSignature({ ...worn, images: { neck: 'data:image/png;base64,AAAB' } }));
  assert.notEqual(wornSignature({ ...worn, community: { headTop: { id: 'a', spec: { mode: 'procedural_3d', procedural3d: { primitives: [{}] } } } } }),
    wornSignature({ ...worn, community: { headTop: { id: 'a', spec: { mode: 'procedural_3d', procedural3d: { primitives: [{}, {}] } } } } }));
  // Every 3D accessory of the catalog is modelled; the 2D-only ones are not.
  for (const item of CATALOG) assert.equal(Boolean(accessoryMeshes(item.id)), item.dimensions.includes('3d'), item.id);
  // The colour of a recolourable hat is the wearer's choice.
  stage.apply({ headTop: 'witch-hat', headTopColor: '#112233' });
  stage.update(0.016);
  const colours = meshes(stage.groups.headTop).map((m) => `#${m.material.color.getHexString()}`);
  assert.ok(colours.includes(`#${new THREE.Color('#112233').getHexString()}`), colours.join(' '));
  stage.dispose();
});

test('community primitives: unknown shapes are spheres, at most 128, numbers clamped', () => {
  const prims = [{ shape: 'teapot', pos: [0, 0.1, 0], scale: [0.1, 0.1, 0.1] }, { shape: 'box', scale: [99, -1, 'x'], color: 'nope' },
    ...Array.from({ length: 200 }, () => ({ shape: 'cone' }))];
  const g = accessoryMeshes({ mode: 'procedural_3d', procedural3d: { primitives: prims } });
  const ms = meshes(g);
  assert.equal(ms.length, 128);
  assert.equal(ms[0].geometry.type, 'SphereGeometry');
  assert.equal(ms[1].geometry.type, 'BoxGeometry');
  assert.deepEqual(ms[1].scale.toArray(), [2, 0.005, 0.2]);
  assert.equal(`#${ms[1].material.color.getHexString()}`, `#${new THREE.Color('#f5c842').getHexString()}`);
});

test('the groups sit on the cat\'s head and neck; a character\'s fit takes head top and face, no fit takes them off', () => {
  const e = engine(); const stage = new AccessoryStage3D(e);
  stage.apply({ headTop: 'halo', face: 'pixel-shades', neck: 'red-bowtie', headset: true });
  stage.update(0.016);
  assert.deepEqual([stage.groups.headTop.parent, stage.groups.face.parent, stage.groups.headset.parent, stage.groups.neck.parent],
    [e.body.head, e.body.head, e.body.head, e.body.group]);
  const fit = { headTop: new THREE.Object3D(), face: new THREE.Object3D() };
  stage.update(0.016, { character: {}, fit });
  assert.equal(stage.groups.headTop.parent, fit.headTop);
  assert.equal(stage.groups.face.parent, fit.face);
  assert.deepEqual([stage.groups.headset.parent, stage.groups.neck.parent], [null, null], 'a character wears only head top and face');
  stage.update(0.016, { character: {}, fit: null });
  assert.deepEqual([stage.groups.headTop.parent, stage.groups.face.parent], [null, null]);
  stage.update(0.016);
  assert.equal(stage.groups.headTop.parent, e.body.head, 'back on the cat');
  // The halo floats.
  const ys = [0.2, 0.5].map((t) => { stage.update(t); return stage.parts.headTop.position.y; });
  assert.notEqual(ys[0], ys[1]);
  assert.ok(Math.max(...ys.map(Math.abs)) <= 0.028 + 1e-9);
});
