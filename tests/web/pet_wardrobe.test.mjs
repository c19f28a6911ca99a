// What the desktop cat wears, on the pet page in chromium: the wardrobe's accessories, the headset
// flag, the collar giving way to a neck accessory, characters' slots, and the program's own head
// wear (crown, knitted hat, sunglasses, moon, travel hat) with its conflicts; each head-wear item
// draws inside the head's box only. node --test tests/web/pet_wardrobe.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PetHarness } from './pet_harness.mjs';
import { solidPng } from './lib.mjs';
import { resolveWorn, headTopChanged } from '../../web/src/pet/wornSet.js';

let h;
before(async () => { h = await new PetHarness().start(); });
after(async () => { await h?.stop(); });

const WORN = (over = {}) => ({ headTop: null, face: null, neck: null, headset: false, ...over });
const wardrobe = (active) => ({ plazaBaseUrl: '', activeAccessories: active, activeAssetSkinId: null, importedSkins: [], importedAccessories: [] });
const engineState = (page) => page.evaluate(() => {
  const e = globalThis.__petPage.engine;
  return { worn: e.worn ?? null, special: e.specialWear ?? {}, headphones: e.headphones, tag: e.nameTag };
});

// The canvas drawn at one fixed moment with the loop stopped, so two pictures differ only by what
// was changed between them. Returns the logical box of the pixels that differ from `base`.
async function still(page, change) {
  return page.evaluate(async (changeSrc) => {
    const e = globalThis.__petPage.engine; const c = e.canvas; const ctx = c.getContext('2d');
    e.stop();
    const T = 123456;
    e.render(T);
    const a = ctx.getImageData(0, 0, c.width, c.height).data;
    // eslint-disable-next-line no-new-func
    new Function('e', changeSrc)(e);
    e.stop();
    e.render(T);
    const b = ctx.getImageData(0, 0, c.width, c.height).data;
    const v = e.viewport();
    let x0 = Infinity; let y0 = Infinity; let x1 = -Infinity; let y1 = -Infinity; let n = 0;
    for (let i = 0; i < a.length; i += 4) {
      if (Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]) + Math.abs(a[i + 3] - b[i + 3]) < 8) continue;
      const px = (i / 4) % c.width; const py = Math.floor(i / 4 / c.width);
      const lx = (px - v.ox) / v.s; const ly = (py - v.oy) / v.s;
      n += 1; x0 = Math.min(x0, lx); y0 = Math.min(y0, ly); x1 = Math.max(x1, lx); y1 = Math.max(y1, ly);
    }
    const hp = e.headPoint();
    return { n, box: { x0, y0, x1, y1 }, head: hp };
  }, change);
}

test('what is resolved: slots per character, crown and knitted hat over a head-top item, characters wear nothing', () => {
  const active = WORN({ headTop: 'witch-hat', headTopColor: '#112233', face: 'round-glasses', neck: 'red-bowtie', headset: true });
  const cat = resolveWorn({ catId: 'black', active });
  assert.deepEqual([cat.worn.headTop, cat.worn.face, cat.worn.neck, cat.worn.headset, cat.neckReplacesCollar], ['witch-hat', 'round-glasses', 'red-bowtie', true, true]);
  const rarov = resolveWorn({ catId: 'rarov', active });
  assert.deepEqual([rarov.worn.headTop, rarov.worn.face, rarov.worn.neck, rarov.worn.headset, rarov.neckReplacesCollar], ['witch-hat', 'round-glasses', null, false, false]);
  assert.equal(resolveWorn({ catId: 'pelunar', active }).worn.face, null);
  assert.equal(resolveWorn({ catId: 'black', active, crown: true }).worn.headTop, null);
  assert.equal(resolveWorn({ catId: 'black', active, knittedHat: true }).worn.headTop, null);
  assert.equal(resolveWorn({ catId: 'black', active, crown: true }).worn.face, 'round-glasses');
  const sprite = resolveWorn({ catId: 'x', importedSkin: { id: 'x', hasSprite2D: true }, active });
  assert.deepEqual([sprite.worn.headTop, sprite.characterSkin], [null, true]);
  // A custom neck picture replaces the collar too.
  assert.equal(resolveWorn({ catId: 'black', active: WORN({ customSlotMeta: { neck: { id: 'p' } } }) }).neckReplacesCollar, true);
  assert.equal(headTopChanged(WORN(), WORN({ headTop: 'beret' })), true);
  assert.equal(headTopChanged(WORN({ headTop: 'beret' }), WORN({ headTop: 'beret', face: 'pixel-shades' })), false);
  assert.equal(headTopChanged(WORN({ headTop: 'beret' }), WORN()), false);
});

test('the headset flag puts headphones on; a neck accessory hides the collar tag; rarov ignores the neck', async () => {
  const p = await h.open({ settings: { collarColor: 'red' }, replies: { get_wardrobe_state: wardrobe(WORN({ headset: true })) } });
  try {
    let s = await engineState(p.page);
    assert.equal(s.headphones, true);
    assert.equal(s.tag.collarEnabled, true);
    await p.play('zuno-wardrobe', wardrobe(WORN({ neck: 'red-bowtie' })));
    s = await engineState(p.page);
    assert.equal(s.headphones, false);
    assert.equal(s.worn.neck, 'red-bowtie');
    assert.equal(s.tag.enabled, false);
    assert.equal(s.tag.collarEnabled, false);
    await p.play('zuno-settings', { ...(await p.page.evaluate(() => globalThis.__petPage.rawSettings)), catBreed: 'rarov', collarColor: 'red' });
    s = await engineState(p.page);
    assert.equal(s.worn.neck, null);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('the crown hides a witch hat and gives it back; a newly worn head-top takes the crown off; away shows the travel hat', async () => {
  const progression = JSON.stringify({ equipped: { crown: true, sunglasses: false, headphones: false } });
  const p = await h.open({
    storage: { tovuna_onboard_v1: 'done', tovuna_v040_progression_v1: progression },
    replies: { get_wardrobe_state: wardrobe(WORN({ headTop: 'witch-hat' })) },
  });
  try {
    let s = await engineState(p.page);
    assert.equal(s.special.crown, true);
    assert.equal(s.worn.headTop, null, 'the crown hides the witch hat');
    await p.page.evaluate(() => {
      localStorage.setItem('tovuna_v040_progression_v1', JSON.stringify({ equipped: { crown: false } }));
    });
    await p.play('tovuna-progression-updated', { at: 1 });
    s = await engineState(p.page);
    assert.equal(s.worn.headTop, 'witch-hat', 'taking the crown off shows the hat again');
    await p.page.evaluate((v) => localStorage.setItem('tovuna_v040_progression_v1', v), progression);
    await p.play('tovuna-progression-updated', { at: 2 });
    assert.equal((await engineState(p.page)).worn.headTop, null);
    await p.play('zuno-wardrobe', wardrobe(WORN({ headTop: 'beret' })));
    s = await engineState(p.page);
    assert.equal(s.special.crown, false, 'a new head-top takes the crown off');
    assert.equal(s.worn.headTop, 'beret');
    const away = await still(p.page, 'e.setPresenceAway(true);');
    assert.ok(away.n > 200, `travel hat drawn (${away.n} pixels)`);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('each head-wear item changes only pixels of the head box', async () => {
  const p = await h.open();
  try {
    const rows = [
      ['witch hat', "e.setWornAccessories({ headTop: 'witch-hat' });"],
      ['beret', "e.setWornAccessories({ headTop: 'beret', headTopColor: '#3366cc' });"],
      ['sprout', "e.setWornAccessories({ headTop: 'sprout' });"],
      ['straw hat', "e.setWornAccessories({ headTop: 'straw-hat' });"],
      ['fish clip', "e.setWornAccessories({ headTop: 'fish-clip' });"],
      ['chef hat', "e.setWornAccessories({ headTop: 'chef-hat' });"],
      ['bucket hat', "e.setWornAccessories({ headTop: 'bucket-hat' });"],
      ['pixel shades', "e.setWornAccessories({ face: 'pixel-shades' });"],
      ['round glasses', "e.setWornAccessories({ face: 'round-glasses' });"],
      ['heart blush', "e.setWornAccessories({ face: 'heart-blush' });"],
      ['crown', 'e.setCrownVisible(true);'],
      ['knitted hat', 'e.setSantaHatVisible(true);'],
      ['sunglasses', 'e.setSunglassesVisible(true);'],
      ['moon', 'e.setDndMoonVisible(true);'],
      ['travel hat', 'e.setPresenceAway(true);'],
    ];
    for (const [name, change] of rows) {
      const reset = 'e.setWornAccessories(null); e.setCrownVisible(false); e.setSantaHatVisible(false); e.setSunglassesVisible(false); e.setDndMoonVisible(false); e.setPresenceAway(false);';
      await p.page.evaluate((src) => new Function('e', src)(globalThis.__petPage.engine), reset);
      const d = await still(p.page, change);
      assert.ok(d.n > 40, `${name}: drawn (${d.n} pixels)`);
      const { x0, y0, x1, y1 } = d.box; const hp = d.head;
      assert.ok(x0 >= hp.x - 100 && x1 <= hp.x + 100 && y0 >= hp.y - 135 && y1 <= hp.y + 45,
        `${name}: changed ${JSON.stringify(d.box)} outside the head box around ${JSON.stringify(hp)}`);
    }
    // The neck item sits at the collar, below the head box's chin line.
    const neck = await still(p.page, "e.setWornAccessories(null); e.setWornAccessories({ neck: 'red-bowtie' });");
    assert.ok(neck.n > 40 && neck.box.y0 > neck.head.y + 30, `neck at ${JSON.stringify(neck.box)}`);
    // A transform moves the hat: scale 3 is drawn as 1.8.
    const big = await still(p.page, "e.setWornAccessories({ headTop: 'beret', transforms: { headTop: { scale: 3 } } });");
    const capped = await still(p.page, "e.setWornAccessories({ headTop: 'beret', transforms: { headTop: { scale: 1.8 } } });");
    assert.equal(capped.n, 0, 'scale 3 and 1.8 draw the same picture');
    assert.ok(big.n > 0);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a share-code skin imported without its pictures is asked of the plaza once and imported again', async () => {
  const { needsShareCodeRepair } = await import('../../web/src/pet/shareRepair.js');
  const broken = { id: 'plaza-zq2d-abcd12-2d', shortCode: 'ZQ2D-ABCD12', skin: { furColor: '#17161C' } };
  assert.equal(needsShareCodeRepair(broken), true);
  assert.equal(needsShareCodeRepair({ ...broken, hasSprite2D: true }), false);
  assert.equal(needsShareCodeRepair({ ...broken, shortCode: 'ZQ-ABCD12' }), false);
  assert.equal(needsShareCodeRepair({ ...broken, shortCode: 'ZQ2D-ABC' }), false);
  assert.equal(needsShareCodeRepair({ ...broken, skin: { furColor: '#000000' } }), false);

  const state = { plazaBaseUrl: 'https://plaza.example.org/skins', activeAccessories: WORN(), activeAssetSkinId: null, importedSkins: [broken], importedAccessories: [] };
  const page = await h.browser.newPage({ viewport: { width: 420, height: 440 } });
  const asked = [];
  await page.route('https://plaza.example.org/**', (route) => {
    asked.push(new URL(route.request().url()).pathname);
    route.fulfill({ status: 200, contentType: 'application/json', headers: { 'access-control-allow-origin': '*' },
      body: JSON.stringify({ ok: true, item: { shortCode: 'ZQ2D-ABCD12', title: '像素猫', skin: { furColor: '#17161c' }, sprite2d: { layers: { body: { dataUrl: 'data:image/png;base64,iVBORw0KGgo=' } } } } }) });
  });
  await page.addInitScript(() => localStorage.setItem('tovuna_onboard_v1', 'done'));
  const seed = { get_settings: { scale: 1, catBreed: broken.id, language: 'en-US' }, get_cats: [{ ...broken.skin, id: broken.id, name: '像素猫', builtin: false }],
    get_app_version: '0.6.3', get_resolved_locale: 'en-US', get_wardrobe_state: state, get_wardrobe_skin_assets: {}, import_wardrobe_skin: { wardrobe: state } };
  try {
    await page.goto(`${h.base}#${encodeURIComponent(JSON.stringify(seed))}`);
    await page.waitForFunction(() => globalThis.__petPage?.booted === true);
    await page.waitForFunction(() => window.__sent.some((m) => m.cmd === 'import_wardrobe_skin'), null, { timeout: 8000 });
    await page.evaluate(() => { window.__play('zuno-wardrobe', JSON.parse(JSON.stringify(globalThis.__petPage.wardrobe))); });
    await page.waitForTimeout(300);
    const imports = await page.evaluate(() => window.__sent.filter((m) => m.cmd === 'import_wardrobe_skin').map((m) => m.args.payload));
    assert.equal(imports.length, 1, 'once per page load');
    assert.equal(imports[0].id, broken.id);
    assert.equal(imports[0].sprite2d.layers.body.dataUrl, 'data:image/png;base64,iVBORw0KGgo=');
    assert.deepEqual(asked, ['/skins/api/skins/code/ZQ2D-ABCD12']);
  } finally {
    await page.close();
  }
});

test('an uploaded head-top picture from its source skin and a community sticker are drawn; the crown hides the picture', async () => {
  const red = solidPng(40, 30, [255, 0, 0]);
  const blue = solidPng(30, 30, [0, 0, 255]);
  const active = WORN({ customSlotMeta: { headTop: { id: 'up-1', sourceSkinId: 'skin-a' } }, communitySlotMeta: { face: { id: 'community:moon' } } });
  const p = await h.open({ replies: {
    get_wardrobe_state: wardrobe(active),
    get_wardrobe_skin_assets: { customSlotAccessories: { headTop: { dataUrl: red } } },
    get_wardrobe_accessory_spec: { slot: 'face', mode: 'sticker_2d', sticker: { dataUrl: blue } },
  } });
  try {
    await p.page.waitForFunction(() => globalThis.__petPage.engine.worn?.images?.face, null, { timeout: 5000 });
    const s = await engineState(p.page);
    assert.equal(s.worn.images.headTop, red);
    assert.equal(s.worn.images.face, blue);
    await p.page.waitForTimeout(200);
    const colours = await p.page.evaluate(() => {
      const e = globalThis.__petPage.engine; e.stop(); e.render(5000);
      const c = e.canvas; const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let red = 0; let blue = 0;
      for (let i = 0; i < d.length; i += 4) {
        if (d[i] > 240 && d[i + 1] < 20 && d[i + 2] < 20) red += 1;
        if (d[i] < 20 && d[i + 1] < 20 && d[i + 2] > 240) blue += 1;
      }
      return { red, blue };
    });
    assert.ok(colours.red > 300 && colours.blue > 200, JSON.stringify(colours));
    await p.page.evaluate(() => { localStorage.setItem('tovuna_v040_progression_v1', JSON.stringify({ equipped: { crown: true } })); });
    await p.play('tovuna-progression-updated', { at: 1 });
    assert.equal((await engineState(p.page)).worn.images.headTop, undefined, 'the crown hides the uploaded hat');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('the rewards the progression has equipped are worn: sunglasses and headphones go on and come off with it', async () => {
  const equip = (eq) => JSON.stringify({ equipped: { crown: false, sunglasses: false, headphones: false, ...eq } });
  const p = await h.open({ storage: { tovuna_onboard_v1: 'done', tovuna_v040_progression_v1: equip({ sunglasses: true, headphones: true }) },
    replies: { get_wardrobe_state: wardrobe(WORN()) } });
  try {
    let s = await engineState(p.page);
    assert.deepEqual([s.special.sunglasses, s.headphones], [true, true]);
    // The pixels of the head change when the reward sunglasses come off.
    const off = await still(p.page, 'e.setSunglassesVisible(false);');
    assert.ok(off.n > 100, `sunglasses drawn (${off.n} pixels)`);
    await p.page.evaluate((v) => localStorage.setItem('tovuna_v040_progression_v1', v), equip({}));
    await p.play('tovuna-progression-updated', { at: 1 });
    s = await engineState(p.page);
    assert.deepEqual([s.special.sunglasses, s.headphones], [false, false], 'taken off with the progression');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

// An uploaded headset picture is worn in place of the engine's own headphones, 96 wide over the ears.
test('an uploaded headset picture is drawn over the head instead of the engine\'s headphones', async () => {
  const green = solidPng(48, 24, [0, 220, 0]);
  const active = WORN({ headset: true, customSlotMeta: { headset: { id: 'up-h', sourceSkinId: 'skin-h' } } });
  const p = await h.open({ replies: {
    get_wardrobe_state: wardrobe(active),
    get_wardrobe_skin_assets: { customSlotAccessories: { headset: { dataUrl: green } } },
  } });
  try {
    await p.page.waitForFunction(() => globalThis.__petPage.engine.worn?.images?.headset, null, { timeout: 5000 });
    assert.equal((await engineState(p.page)).headphones, false, 'the picture, not the drawn headphones');
    await p.page.waitForTimeout(200);
    const box = await p.page.evaluate(() => {
      const e = globalThis.__petPage.engine; e.stop(); e.render(5000);
      const c = e.canvas; const v = e.viewport(); const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let x0 = Infinity; let x1 = -Infinity; let y = 0; let n = 0;
      for (let i = 0; i < d.length; i += 4) {
        if (!(d[i] < 30 && d[i + 1] > 200 && d[i + 2] < 30)) continue;
        const lx = ((i / 4) % c.width - v.ox) / v.s; const ly = (Math.floor(i / 4 / c.width) - v.oy) / v.s;
        x0 = Math.min(x0, lx); x1 = Math.max(x1, lx); y += ly; n += 1;
      }
      return { width: x1 - x0, y: n ? y / n : null, head: e.headPoint(), n };
    });
    assert.ok(box.n > 300 && Math.abs(box.width - 96) < 6, JSON.stringify(box));
    assert.ok(Math.abs(box.y - (box.head.y + 4 - 18)) < 8, `over the ears: ${JSON.stringify(box)}`);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

// A community sticker is drawn at its own scale of the slot's width and moved by its own offsets
// (60 pixels a unit), on top of the slot's place.
test('a community sticker on the face takes its own scale and offsets (table)', async () => {
  const green = solidPng(40, 20, [0, 220, 0]);
  const rows = [
    { transform: undefined, width: 46, dx: 0, dy: 0 },
    { transform: { scale: 0.5 }, width: 23, dx: 0, dy: 0 },
    { transform: { scale: 1.5, x: 0.5, y: 0.5 }, width: 69, dx: 30, dy: -30 },
  ];
  for (const row of rows) {
    const active = WORN({ communitySlotMeta: { face: { id: 'community:leaf' } } });
    const p = await h.open({ replies: {
      get_wardrobe_state: wardrobe(active),
      get_wardrobe_accessory_spec: { slot: 'face', mode: 'sticker_2d', sticker: { dataUrl: green }, ...(row.transform ? { transform: row.transform } : {}) },
    } });
    try {
      await p.page.waitForFunction(() => globalThis.__petPage.engine.worn?.images?.face, null, { timeout: 5000 });
      await p.page.waitForTimeout(200);
      const box = await p.page.evaluate(() => {
        const e = globalThis.__petPage.engine; e.stop(); e.render(5000);
        const c = e.canvas; const v = e.viewport(); const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let x0 = Infinity; let x1 = -Infinity; let x = 0; let y = 0; let n = 0;
        for (let i = 0; i < d.length; i += 4) {
          if (!(d[i] < 30 && d[i + 1] > 200 && d[i + 2] < 30)) continue;
          const lx = ((i / 4) % c.width - v.ox) / v.s; const ly = (Math.floor(i / 4 / c.width) - v.oy) / v.s;
          x0 = Math.min(x0, lx); x1 = Math.max(x1, lx); x += lx; y += ly; n += 1;
        }
        return { width: x1 - x0, x: n ? x / n : null, y: n ? y / n : null, head: e.headPoint(), n };
      });
      const what = `${JSON.stringify(row)} ${JSON.stringify(box)}`;
      assert.ok(box.n > 50 && Math.abs(box.width - row.width) < 4, what);
      assert.ok(Math.abs(box.x - (box.head.x + row.dx)) < 6 && Math.abs(box.y - (box.head.y + 4 + row.dy)) < 6, what);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  }
});

// A wardrobe change that wears a picture of a skin not fetched yet: the picture goes on when the
// skin's assets arrive, with no other event after them.
test('an uploaded picture worn by a wardrobe change is drawn once its skin\'s assets arrive', async () => {
  const red = solidPng(40, 30, [255, 0, 0]);
  const p = await h.open({ replies: {
    get_wardrobe_state: wardrobe(WORN()),
    get_wardrobe_skin_assets: { customSlotAccessories: { headTop: { dataUrl: red } } },
  } });
  try {
    await p.page.waitForTimeout(300);
    assert.equal((await engineState(p.page)).worn?.images?.headTop, undefined, 'nothing worn at first');
    await p.play('zuno-wardrobe', wardrobe(WORN({ customSlotMeta: { headTop: { id: 'up-late', sourceSkinId: 'skin-late' } } })));
    await p.page.waitForFunction(() => globalThis.__petPage.engine.worn?.images?.headTop, null, { timeout: 5000 });
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
