// The wardrobe page in chromium against a recorded native side that keeps a wardrobe record:
// tiles and their empty texts, applying a cat, seed, plaza and accessory imports with their
// texts, wearing, clearing and deleting, keep-open around the colour inputs, 3D-only refusals,
// titles that stay text, and the preview outside the shell that stores nothing.
import { assert, assertEqual, runUntil, solidPng, webRequire, GPU_3D_ARGS } from './lib.mjs';

const CATS = [
  { id: 'ragdoll', name: '布偶', builtin: true, furColor: '#f6f0e6', eyeColorTop: '#5aa7e8' },
  { id: 'black', name: '小墨团', builtin: true, furColor: '#1d1b22', eyeColorTop: '#f5c842' },
  // The 3D-only character: never a tile while the wardrobe draws in 2D.
  { id: 'rarov', name: '奶蛙', builtin: true, furColor: '#f8df49', eyeColorTop: '#ffffff' },
];

// A native side with a wardrobe record; `fail` names commands that refuse.
function wardrobeSide({ win7 = false, plazaBaseUrl = 'https://plaza.example.org/skins', fail = {} } = {}) {
  const side = {
    calls: [],
    settings: { catBreed: 'ragdoll', renderMode: '2d', collarColor: 'none', headphoneMode: 'off', catNameTags: {}, zamBoHandover: true },
    wardrobe: { plazaBaseUrl, activeAccessories: { headTop: null, face: null, neck: null, headset: false }, activeAssetSkinId: null, importedSkins: [], importedAccessories: [] },
  };
  const rec = (name, fn) => (args) => {
    side.calls.push([name, args]);
    if (fail[name]) throw new Error(fail[name]);
    return fn(args);
  };
  side.commands = {
    is_win7_ulw_mode: rec('is_win7_ulw_mode', () => win7),
    get_settings: rec('get_settings', () => side.settings),
    get_cats: rec('get_cats', () => [...CATS, ...side.wardrobe.importedSkins.map((s) => ({ ...s.skin, builtin: false }))]),
    get_wardrobe_state: rec('get_wardrobe_state', () => side.wardrobe),
    get_wardrobe_thumbs: rec('get_wardrobe_thumbs', () => ({})),
    save_wardrobe_thumb: rec('save_wardrobe_thumb', () => null),
    delete_wardrobe_thumb_prefix: rec('delete_wardrobe_thumb_prefix', () => null),
    apply_wardrobe_skin: rec('apply_wardrobe_skin', ({ id }) => {
      side.settings = { ...side.settings, catBreed: id };
      return [side.settings, side.wardrobe];
    }),
    import_wardrobe_skin: rec('import_wardrobe_skin', ({ payload }) => {
      const skin = { id: payload.id, shortCode: payload.shortCode, name: payload.title, author: payload.author, dimensions: payload.dimensions, skin: payload.skin, accessories: payload.accessories };
      side.wardrobe = { ...side.wardrobe, importedSkins: [skin, ...side.wardrobe.importedSkins] };
      side.settings = { ...side.settings, catBreed: payload.id };
      return { wardrobe: side.wardrobe, skin };
    }),
    import_wardrobe_accessory: rec('import_wardrobe_accessory', ({ payload }) => {
      const acc = { id: `imp-${payload.accessoryId}`, slot: payload.slot, accessoryId: payload.accessoryId, name: payload.name, color: payload.color, accent: payload.accent, dimension: payload.dimensions.length === 1 ? payload.dimensions[0] : null, hasCommunitySpec: false };
      side.wardrobe = { ...side.wardrobe, importedAccessories: [acc, ...side.wardrobe.importedAccessories] };
      return { wardrobe: side.wardrobe };
    }),
    set_active_wardrobe_accessories: rec('set_active_wardrobe_accessories', ({ accessories, assetSkinId }) => {
      side.wardrobe = { ...side.wardrobe, activeAccessories: accessories, activeAssetSkinId: assetSkinId };
      return side.wardrobe;
    }),
    delete_wardrobe_accessory: rec('delete_wardrobe_accessory', ({ id }) => {
      side.wardrobe = { ...side.wardrobe, importedAccessories: side.wardrobe.importedAccessories.filter((a) => a.id !== id) };
      return side.wardrobe;
    }),
    update_settings: rec('update_settings', ({ patch }) => {
      side.settings = { ...side.settings, ...patch };
      return side.settings;
    }),
    set_wardrobe_keep_open: rec('set_wardrobe_keep_open', () => null),
    open_plaza_url: rec('open_plaza_url', () => null),
    close_wardrobe_window: rec('close_wardrobe_window', () => null),
  };
  side.named = (name) => side.calls.filter(([n]) => n === name).map(([, a]) => a);
  return side;
}

async function openWardrobe(env, side, { label = 'wardrobe', before, context = null } = {}) {
  const h = await env.open('/wardrobe.html', { label: side ? label : null, commands: side?.commands ?? {}, before, context });
  await runUntil(() => h.page.evaluate(() => document.getElementById('wardrobe')?.dataset.ready === '1'), { what: 'the wardrobe ready' });
  return h;
}

const text = (h, sel) => h.page.evaluate((s) => document.querySelector(s)?.textContent ?? null, sel);
const msg = (h) => text(h, '#importMsg');

async function importText(h, code) {
  await h.page.fill('#code', code);
  await h.page.click('#importBtn');
}

async function untilMsg(h, pattern) {
  await runUntil(async () => pattern.test((await msg(h)) ?? ''), { what: `message ${pattern}` });
  return msg(h);
}


// Counts the WebGL contexts the page makes and keeps them, so a test can see how many drawing
// contexts stood behind the thumbnails and whether they were released.
function countContexts(page, { noWebGL = false } = {}) {
  return page.addInitScript((off) => {
    window.__glContexts = [];
    const own = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function getContext(kind, ...rest) {
      if (/^(webgl2?|experimental-webgl)$/.test(kind)) {
        if (off) return null;
        const gl = own.call(this, kind, ...rest);
        if (gl && !window.__glContexts.includes(gl)) window.__glContexts.push(gl);
        return gl;
      }
      return own.call(this, kind, ...rest);
    };
  }, noWebGL);
}

// The picture of a tile's image: its size, the share of opaque pixels and their mean brightness.
function tilePicture(h, selector) {
  return h.page.evaluate(async (sel) => {
    const img = document.querySelector(sel);
    if (!img?.src) return null;
    const pic = new Image();
    pic.src = img.src;
    await pic.decode();
    const c = document.createElement('canvas');
    c.width = pic.naturalWidth; c.height = pic.naturalHeight;
    const ctx = c.getContext('2d');
    ctx.drawImage(pic, 0, 0);
    const d = ctx.getImageData(0, 0, c.width, c.height).data;
    let opaque = 0; let light = 0; let green = 0; let magenta = 0; let blue = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i + 3] > 200) {
        opaque += 1; light += (d[i] + d[i + 1] + d[i + 2]) / 3;
        if (d[i + 1] > d[i] + 40 && d[i + 1] > d[i + 2] + 40) green += 1;
        if (d[i] > d[i + 1] + 60 && d[i + 2] > d[i + 1] + 60) magenta += 1;
        if (d[i + 2] > d[i] + 60 && d[i + 2] > d[i + 1] + 60) blue += 1;
      }
    }
    const of = (k) => (opaque ? k / opaque : 0);
    return { width: c.width, height: c.height, type: img.src.slice(5, img.src.indexOf(';')), opaque: opaque / (c.width * c.height), light: of(light),
      green: of(green), magenta: of(magenta), blue: of(blue) };
  }, selector);
}

// The page's problems while it draws 3D thumbnails. Chromium at times reports the rarov model's
// request as aborted although the whole model arrives and is drawn (no load failure is logged and
// its thumbnail is stored); that report alone is not a problem of the page.
const problems3D = (h) => h.problems.filter((p) => !/^request failed: \S+\/media\/rarov\/rarov\.glb net::ERR_ABORTED$/.test(p));

// Adopted skins and accessories of both dimensions.
function dressedSide(options) {
  const side = wardrobeSide(options);
  side.wardrobe = {
    ...side.wardrobe,
    importedSkins: [
      { id: 'angel-hetero-white-3d', shortCode: 'ZQ3D-ANGL88', name: '异瞳天使白猫', author: 'a', dimensions: ['3d'], skin: { id: 'angel-hetero-white-3d', name: '异瞳天使白猫', furColor: '#f4f4f8', eyeColorTop: '#4aa3ff' }, accessories: { headTop: 'halo', face: null, neck: null, headset: false } },
      { id: 'sprout-cow-cat-2d', shortCode: 'ZQ2D-SPROUT', name: '发芽奶牛小咪', author: 'b', dimensions: ['2d'], skin: { id: 'sprout-cow-cat-2d', name: '发芽奶牛小咪', furColor: '#fafafa', eyeColorTop: '#333333' }, accessories: { headTop: 'sprout', face: null, neck: null, headset: false } },
    ],
    importedAccessories: [
      { id: 'imp-halo', slot: 'headTop', accessoryId: 'halo', name: '浮空天使光环', color: '#ffe066', accent: '#fff6c2', dimension: '3d', hasCommunitySpec: false },
      { id: 'imp-red-bowtie', slot: 'neck', accessoryId: 'red-bowtie', name: '绅士丝绒蝴蝶领结', color: '#d93b48', accent: '#f5c842', dimension: null, hasCommunitySpec: false },
    ],
  };
  return side;
}

export function register(runner, env) {
  runner.test('wardrobe: cat tiles, the empty texts, a click applies the cat', async () => {
    const side = wardrobeSide();
    const h = await openWardrobe(env, side);
    try {
      assertEqual(await h.page.locator('#builtinGrid .tile').count(), 2, 'built-in tiles');
      assertEqual(await h.page.locator('#builtinGrid .tile[data-id="rarov"]').count(), 0, 'no 3D-only character in 2D');
      assertEqual(await text(h, '#adoptedEmpty'), '暂无 2D 导入猫咪，复制 ZQ2D- 导出码粘贴到上方即可换装~', 'empty adopted');
      assert(await h.page.locator('#dimSwitch').isVisible(), 'the 2D/3D switch shows');
      await h.page.click('#builtinGrid .tile[data-id="black"]');
      await runUntil(() => side.named('apply_wardrobe_skin').length === 1, { what: 'apply' });
      assertEqual(side.named('apply_wardrobe_skin')[0], { id: 'black' }, 'apply args');
      await runUntil(async () => (await h.page.getAttribute('#builtinGrid .tile[data-id="black"]', 'class')).includes('on'), { what: 'tile selected' });
      await h.page.click('[data-tab="accessories"]');
      assertEqual(await text(h, '#accEmpty'), '暂无 2D 导入饰品，导入带有饰品的 2D 皮肤后会自动收录在这里，可自由叠戴、修改或删除。', 'empty accessories');
      assertEqual(h.problems, [], 'page problems');
    } finally {
      await h.close();
    }
  });

  runner.test('wardrobe: a seed code imports the 2D variant and shows its tile; an empty box and an unknown code say so', async () => {
    const side = wardrobeSide();
    const h = await openWardrobe(env, side);
    try {
      await importText(h, '');
      assertEqual(await msg(h), '请先粘贴皮肤码（ZQ2D-/ZQ3D-）或饰品码（ZQA-）', 'empty text');
      await h.page.route('**/api/skins/code/**', (route) => route.abort());
      await importText(h, 'zq2d-witch1');
      assertEqual(await untilMsg(h, /^✓/), '✓ 已导入并换装「星夜小巫师黑猫」（ZQ2D-WITCH1）', 'seed import');
      const [{ payload }] = side.named('import_wardrobe_skin');
      assertEqual([payload.id, payload.shortCode, payload.dimensions, payload.accessories.headTop], ['midnight-witch-zuno-2d', 'ZQ2D-WITCH1', ['2d'], 'witch-hat'], 'payload');
      await runUntil(() => h.page.locator('#adoptedGrid .tile[data-id="midnight-witch-zuno-2d"]').count(), { what: 'adopted tile' });
      assert(await h.page.locator('#adoptedEmpty').isHidden(), 'empty text hidden');
      await importText(h, 'ZQ2D-ANGL88');
      assert((await untilMsg(h, /^未找到/)).startsWith('未找到导出码「ZQ2D-ANGL88」'), 'angel 2D not found');
    } finally {
      await h.close();
    }
  });

  runner.test('wardrobe: a plaza code is fetched with no credentials and its assets made local', async () => {
    const side = wardrobeSide({ plazaBaseUrl: `${env.origin}/plaza` });
    const h = await openWardrobe(env, side);
    const seen = [];
    try {
      await h.page.route('**/plaza/api/skins/code/**', (route) => {
        seen.push(route.request().url());
        route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true, item: { title: '<img src=x onerror=alert(1)>', shortCode: 'ZQ2D-PLZ123', skin: { furColor: '#aa8844', eyeColorTop: 'javascript:1' }, sprite2d: { layers: { body: { url: '/plaza/files/body.png' }, head: { url: 'http://127.0.0.1:27520/x' } } } } }) });
      });
      await h.page.route('**/plaza/files/body.png', (route) => route.fulfill({ status: 200, contentType: 'image/png', body: Buffer.from([0x89, 0x50, 0x4e, 0x47]) }));
      await importText(h, 'zq2d-plz123');
      await untilMsg(h, /^✓/);
      assertEqual(seen, [`${env.origin}/plaza/api/skins/code/ZQ2D-PLZ123`], 'asked in upper case');
      const [{ payload }] = side.named('import_wardrobe_skin');
      assertEqual(payload.sprite2d.layers.body.url, 'data:image/png;base64,iVBORw==', 'asset made local');
      assertEqual(payload.sprite2d.layers.head.url, 'http://127.0.0.1:27520/x', 'a loopback address is kept, never fetched');
      assertEqual(payload.skin.eyeColorTop, undefined, 'a bad colour is dropped');
      assert(!h.requests.some((p) => p === '/x'), 'the agent port was not called');
      // The title from a stranger stays text.
      await runUntil(() => h.page.locator('#adoptedGrid .tile').count(), { what: 'tile' });
      assertEqual(await text(h, '#adoptedGrid .tile .title'), '<img src=x onerror=alert(1)>', 'title as text');
      assertEqual(await h.page.locator('#adoptedGrid img[src="x"]').count(), 0, 'no element from the title');
    } finally {
      await h.close();
    }
  });

  runner.test('wardrobe: accessory codes import and wear; 3D-only is kept for later; wearing, clearing all, deleting and its failure', async () => {
    const side = wardrobeSide({ fail: {} });
    const h = await openWardrobe(env, side);
    try {
      await importText(h, 'ZQA-BOWTIE');
      assertEqual(await untilMsg(h, /^✓/), '✓ 已导入并佩戴「绅士丝绒蝴蝶领结」', 'bowtie');
      assertEqual(side.named('import_wardrobe_accessory')[0].equip, true, 'equip');
      await importText(h, 'ZQA-HALO');
      assertEqual(await untilMsg(h, /浮空/), '✓ 已收录「浮空天使光环」（仅支持 3D 模式，切换后可佩戴）', 'halo');
      assertEqual(side.named('import_wardrobe_accessory')[1].equip, false, 'not worn in 2D');
      await h.page.click('[data-tab="accessories"]');
      assertEqual(await h.page.locator('#accGrid .tile').count(), 1, 'only the 2D accessory is listed');
      await h.page.click('#accGrid .tile[data-id="imp-red-bowtie"]');
      await runUntil(() => side.named('set_active_wardrobe_accessories').length === 1, { what: 'wear' });
      const worn = side.named('set_active_wardrobe_accessories')[0];
      assertEqual([worn.accessories.neck, worn.accessories.neckColor, worn.persistToSkin], ['red-bowtie', '#d93b48', true], 'worn');
      await runUntil(async () => (await h.page.getAttribute('#accGrid .tile', 'data-worn')) === '1', { what: 'shown worn' });
      await h.page.click('#accGrid .tile[data-id="imp-red-bowtie"]');
      await runUntil(() => side.named('set_active_wardrobe_accessories').length === 2, { what: 'take off' });
      assertEqual(side.named('set_active_wardrobe_accessories')[1].accessories.neck, null, 'taken off');
      await h.page.click('#clearAll');
      await runUntil(() => side.named('set_active_wardrobe_accessories').length === 3, { what: 'clear all' });
      assertEqual(side.named('set_active_wardrobe_accessories')[2].accessories, { headTop: null, face: null, neck: null, headset: false }, 'empty set');
      side.commands.delete_wardrobe_accessory = () => { throw new Error('disk full'); };
      h.stub.on('delete_wardrobe_accessory', side.commands.delete_wardrobe_accessory);
      await h.page.click('#accGrid .tile .delete');
      assertEqual(await untilMsg(h, /^删除失败/), '删除失败：disk full', 'delete failure');
      assertEqual(await h.page.locator('#accGrid .tile').count(), 1, 'still listed');
    } finally {
      await h.close();
    }
  });

  // Two quick clicks before the program answers the first: the second set holds both; answered
  // in the other order, the older reply does not take the second accessory off again; a refused
  // set shows what the program holds.
  runner.test('wardrobe: quick clicks wear both accessories whatever order the replies come in', async () => {
    const side = wardrobeSide();
    const h = await openWardrobe(env, side);
    try {
      await importText(h, 'ZQA-BOWTIE');
      await untilMsg(h, /^✓ 已导入并佩戴「绅士丝绒蝴蝶领结」/);
      await importText(h, 'ZQA-GLASSES');
      await untilMsg(h, /^✓ 已导入并佩戴「学霸金丝圆框眼镜」/);
      await h.page.click('[data-tab="accessories"]');
      await h.page.click('#clearAll');
      await runUntil(() => side.named('set_active_wardrobe_accessories').length === 1, { what: 'cleared' });
      const worn = (id) => h.page.getAttribute(`#accGrid .tile[data-id="${id}"]`, 'data-worn');
      const sent = () => h.stub.heldCalls.filter((m) => m.cmd === 'set_active_wardrobe_accessories');
      for (const order of [[0, 1], [1, 0]]) {
        h.stub.hold();
        await h.page.click('#accGrid .tile[data-id="imp-round-glasses"]');
        await h.page.click('#accGrid .tile[data-id="imp-red-bowtie"]');
        await runUntil(() => sent().length === 2, { what: 'two sets on their way' });
        const second = sent()[1].args.accessories;
        assertEqual([second.face, second.neck], ['round-glasses', 'red-bowtie'], `the second set holds both (${order})`);
        // The two sets answered in `order`, after everything else held meanwhile (thumbnails).
        const held = h.stub.heldCalls.map((m, i) => [m.cmd, i]);
        const sets = held.filter(([cmd]) => cmd === 'set_active_wardrobe_accessories').map(([, i]) => i);
        await h.stub.release([...held.map(([, i]) => i).filter((i) => !sets.includes(i)), ...order.map((k) => sets[k])]);
        await runUntil(async () => (await worn('imp-round-glasses')) === '1' && (await worn('imp-red-bowtie')) === '1',
          { what: `both shown worn (${order})` });
        assertEqual([side.wardrobe.activeAccessories.face, side.wardrobe.activeAccessories.neck],
          order[1] === 1 ? ['round-glasses', 'red-bowtie'] : ['round-glasses', null], 'what the program holds');
        await h.page.click('#clearAll');
        await runUntil(async () => (await worn('imp-red-bowtie')) !== '1', { what: 'cleared again' });
      }
      h.stub.on('set_active_wardrobe_accessories', () => { throw new Error('disk full'); });
      await h.page.click('#accGrid .tile[data-id="imp-red-bowtie"]');
      assertEqual(await untilMsg(h, /^换装失败/), '换装失败：disk full', 'refused');
      await runUntil(async () => (await worn('imp-red-bowtie')) !== '1', { what: 'the refused set is taken back' });
    } finally {
      await h.close();
    }
  });

  // Uploaded and community accessories show their own pictures, drawn into 128 x 128 and kept.
  runner.test('wardrobe: an uploaded accessory and a community sticker show their pictures on their tiles, stored once drawn', async () => {
    const side = wardrobeSide();
    side.wardrobe = {
      ...side.wardrobe,
      importedAccessories: [
        { id: 'up-1', slot: 'headTop', accessoryId: 'up-1', name: '我的帽子', hasCustomImage: true, sourceSkinId: 'skin-a', dimension: null },
        { id: 'community:moon', slot: 'face', accessoryId: 'community:moon', name: '月亮贴纸', hasCommunitySpec: true, communityMode: 'sticker_2d', dimension: null },
      ],
    };
    // A one-pixel picture stands for each upload.
    const pixel = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
    side.commands.get_wardrobe_skin_assets = (args) => { side.calls.push(['get_wardrobe_skin_assets', args]); return { customSlotAccessories: { headTop: { dataUrl: pixel } } }; };
    side.commands.get_wardrobe_accessory_spec = (args) => { side.calls.push(['get_wardrobe_accessory_spec', args]); return { slot: 'face', mode: 'sticker_2d', sticker: { dataUrl: pixel } }; };
    const h = await openWardrobe(env, side);
    try {
      await h.page.click('[data-tab="accessories"]');
      await runUntil(async () => (await h.page.locator('#accGrid .tile img').count()) === 2, { what: 'both tiles show a picture' });
      const saved = side.named('save_wardrobe_thumb').map((a) => a.key).filter((k) => k.startsWith('acc-')).sort();
      assertEqual(saved, ['acc-3d-communitymoon-def-def', 'acc-custom-up-1'], 'stored once each under their keys');
      assertEqual(side.named('get_wardrobe_skin_assets').map((a) => a.id), ['skin-a'], 'the upload read from its source skin');
      const sizes = await h.page.$$eval('#accGrid .tile img', (els) => Promise.all(els.map((el) => el.decode().then(() => [el.naturalWidth, el.naturalHeight]))));
      assertEqual(sizes, [[128, 128], [128, 128]], 'drawn into 128 x 128');
      assertEqual(await h.page.locator('#accGrid .fallback').count(), 0, 'no mark left');
    } finally {
      await h.close();
    }
  });

  // Cat tiles are drawn dressed as the desktop cat is: each row's colour is on its own thumbnail,
  // and none of them on a skin that wears nothing.
  runner.test('wardrobe: cat thumbnails show kept accessories, uploaded pictures, part pictures, sprite layers, stickers and community stickers (table)', async () => {
    const C = { green: [0, 192, 0], magenta: [255, 0, 255], blue: [0, 0, 255], orange: [255, 128, 0], cyan: [0, 255, 255], yellow: [255, 255, 0] };
    const empty = { headTop: null, face: null, neck: null, headset: false };
    const adopted = (id, over = {}, accessories = empty) => ({ id, shortCode: `ZQ2D-${id.toUpperCase()}`, name: id, author: 'x', dimensions: ['2d'], importedAt: 1,
      skin: { id, name: id, furColor: '#d9d2c8', eyeColorTop: '#6b8f3a' }, accessories, ...over });
    const assets = {
      'skin-pic': { customSlotAccessories: { headTop: { dataUrl: solidPng(40, 30, C.magenta) } } },
      'skin-parts': { customParts2D: { body: { croppedDataUrl: solidPng(74, 72, C.blue) } } },
      'skin-sprite': { sprite2d: { layers: { base: { dataUrl: solidPng(60, 60, C.orange) } } } },
      'skin-sticker': { customSticker: { dataUrl: solidPng(30, 30, C.cyan), x: 0, y: 0, scale: 1, rotationDeg: 0 } },
    };
    const rows = [
      { key: 'cat-2d-black', colour: 'green', what: 'the set kept for a built-in cat' },
      { key: 'cat-2d-ragdoll', colour: 'magenta', what: "the shown cat's uploaded picture from its source skin" },
      { key: 'cat-2d-skin-parts', colour: 'blue', what: 'a skin’s part pictures' },
      { key: 'cat-2d-skin-sprite', colour: 'orange', what: 'sprite layers' },
      { key: 'cat-2d-skin-sticker', colour: 'cyan', what: 'the sticker' },
      { key: 'cat-2d-skin-comm', colour: 'yellow', what: 'a community sticker' },
    ];
    const side = wardrobeSide();
    side.wardrobe = {
      ...side.wardrobe,
      activeAccessories: { ...empty, customSlotMeta: { headTop: { id: 'up-m', sourceSkinId: 'skin-pic' } } },
      skinAccessories: { '2d:black': { ...empty, headTop: 'witch-hat', headTopColor: '#00c000', headTopAccent: '#00c000' } },
      importedSkins: [
        adopted('skin-parts', { hasCustomParts2D: true }),
        adopted('skin-sprite', { hasSprite2D: true, characterKind: 'sprite_2d' }),
        adopted('skin-sticker'),
        adopted('skin-comm', {}, { ...empty, communitySlotMeta: { face: { id: 'community:star' } } }),
        adopted('skin-plain'),
      ],
    };
    side.commands.get_wardrobe_skin_assets = ({ id }) => { side.calls.push(['get_wardrobe_skin_assets', { id }]); if (!assets[id]) throw new Error('no assets'); return assets[id]; };
    side.commands.get_wardrobe_accessory_spec = ({ id }) => ({ slot: 'face', mode: 'sticker_2d', sticker: { dataUrl: solidPng(30, 30, C.yellow) }, id });
    const h = await openWardrobe(env, side);
    try {
      const keys = [...rows.map((r) => r.key), 'cat-2d-skin-plain'];
      await runUntil(() => keys.every((k) => side.named('save_wardrobe_thumb').some((a) => a.key === k)), { timeoutMs: 20000, what: 'every cat tile drawn and stored' });
      const saved = Object.fromEntries(side.named('save_wardrobe_thumb').map((a) => [a.key, a.dataUrl]));
      const counts = await h.page.evaluate(async ({ saved, colours }) => {
        const out = {};
        for (const [key, url] of Object.entries(saved)) {
          const img = new Image(); img.src = url; await img.decode();
          const c = document.createElement('canvas'); c.width = img.naturalWidth; c.height = img.naturalHeight;
          const g = c.getContext('2d'); g.drawImage(img, 0, 0);
          const d = g.getImageData(0, 0, c.width, c.height).data;
          out[key] = {};
          for (const [name, [r, gr, b]] of Object.entries(colours)) {
            let n = 0;
            for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 200 && Math.abs(d[i] - r) < 50 && Math.abs(d[i + 1] - gr) < 50 && Math.abs(d[i + 2] - b) < 50) n += 1;
            out[key][name] = n;
          }
        }
        return out;
      }, { saved, colours: C });
      for (const row of rows) assert(counts[row.key][row.colour] > 30, `${row.what}: ${row.key} ${JSON.stringify(counts[row.key])}`);
      for (const name of Object.keys(C)) assert(counts['cat-2d-skin-plain'][name] < 5, `a plain skin shows no ${name}: ${JSON.stringify(counts['cat-2d-skin-plain'])}`);
      assertEqual(await h.page.locator('#adoptedGrid .tile .fallback').count(), 0, 'every adopted tile shows its picture');
      assertEqual(h.problems, [], 'page problems');
    } finally {
      await h.close();
    }
  });

  // The upload control: the picture is checked and prepared, then the shown cat is imported wearing
  // it; pictures it already wears travel along; a refused file never reaches the program.
  runner.test('wardrobe: uploading a picture puts it on the chosen slot of the shown cat; a disguised SVG is refused; characters get no upload (table)', async () => {
    const redOnWhite = async (h) => Buffer.from(await h.page.evaluate(() => {
      const c = document.createElement('canvas'); c.width = 8; c.height = 8;
      const g = c.getContext('2d'); g.fillStyle = '#ffffff'; g.fillRect(0, 0, 8, 8); g.fillStyle = '#ff0000'; g.fillRect(2, 2, 4, 4);
      return c.toDataURL('image/png').split(',')[1];
    }), 'base64');
    const pixelsOf = (h, url) => h.page.evaluate(async (u) => {
      const img = new Image(); img.src = u; await img.decode();
      const c = document.createElement('canvas'); c.width = img.naturalWidth; c.height = img.naturalHeight;
      const g = c.getContext('2d'); g.drawImage(img, 0, 0);
      return { corner: [...g.getImageData(0, 0, 1, 1).data], middle: [...g.getImageData(4, 4, 1, 1).data] };
    }, url);
    const magenta = solidPng(10, 10, [255, 0, 255]);
    const parts = { body: { croppedDataUrl: solidPng(10, 10, [0, 0, 255]) } };
    const rows = [
      { what: 'a built-in cat gets a head-top picture, white cleared, its old face picture kept', cat: 'ragdoll', slot: 'headTop', white: true, name: 'red-hat.png',
        active: { headTop: 'beret', face: null, neck: null, headset: false, customSlotMeta: { face: { id: 'up-f', name: '旧脸', sourceSkinId: 'skin-pic' } } },
        said: '✓ 已上传并佩戴「red-hat」' },
      { what: 'an adopted skin keeps its code and parts and takes a sticker', cat: 'skin-parts', slot: 'sticker', white: false, name: 'star.png',
        active: { headTop: null, face: null, neck: null, headset: false }, said: '✓ 已上传并佩戴「star」' },
      { what: 'an SVG named .png is refused by its first bytes', cat: 'ragdoll', slot: 'face', white: false, name: 'trick.png', svg: true,
        active: { headTop: null, face: null, neck: null, headset: false }, said: '仅支持 PNG / WebP / JPEG 图片格式' },
    ];
    for (const row of rows) {
      const side = wardrobeSide();
      side.settings = { ...side.settings, catBreed: row.cat };
      side.wardrobe = { ...side.wardrobe, activeAccessories: row.active,
        importedSkins: [{ id: 'skin-parts', shortCode: 'ZQ2D-PARTS', name: '零件猫', author: 'a', dimensions: ['2d'], hasCustomParts2D: true, importedAt: 1,
          skin: { id: 'skin-parts', name: '零件猫', furColor: '#d9d2c8' }, accessories: row.active }] };
      side.commands.get_wardrobe_skin_assets = ({ id }) => {
        side.calls.push(['get_wardrobe_skin_assets', { id }]);
        if (id === 'skin-pic') return { customSlotAccessories: { face: { dataUrl: magenta } } };
        if (id === 'skin-parts') return { customParts2D: parts };
        throw new Error('no assets');
      };
      const h = await openWardrobe(env, side);
      try {
        await h.page.click('[data-tab="accessories"]');
        await h.page.selectOption('#uploadSlot', row.slot);
        if (row.white) await h.page.check('#uploadWhite');
        const buffer = row.svg ? Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"/>') : await redOnWhite(h);
        await h.page.setInputFiles('#uploadFile', { name: row.name, mimeType: 'image/png', buffer });
        await runUntil(async () => (await text(h, '#uploadMsg')) === row.said, { what: `${row.what}: ${row.said}` });
        const imports = side.named('import_wardrobe_skin');
        if (row.svg) { assertEqual(imports.length, 0, `${row.what}: nothing imported`); continue; }
        assertEqual(imports.length, 1, `${row.what}: one import`);
        const pkg = imports[0].payload;
        const a = pkg.accessories;
        if (row.cat === 'ragdoll') {
          assert(/^ragdoll-u[0-9a-z]+$/.test(pkg.id) && pkg.shortCode === '', `${row.what}: a new local copy ${pkg.id} ${pkg.shortCode}`);
          assertEqual([a.headTop, a.customSlotAccessories.face.dataUrl, a.customSlotAccessories.face.sourceSkinId], [null, magenta, 'skin-pic'], `${row.what}: slot cleared, old picture along`);
          const px = await pixelsOf(h, a.customSlotAccessories.headTop.dataUrl);
          assertEqual([px.corner[3], px.middle], [0, [255, 0, 0, 255]], `${row.what}: white cleared, red kept`);
          assertEqual(a.customSlotAccessories.headTop.name, 'red-hat', `${row.what}: named after the file`);
        } else {
          assertEqual([pkg.id, pkg.shortCode, pkg.customParts2D], ['skin-parts', 'ZQ2D-PARTS', parts], `${row.what}: same skin, parts carried`);
          const px = await pixelsOf(h, a.customSticker.dataUrl);
          assertEqual([px.corner, a.customSticker.scale], [[255, 255, 255, 255], 1], `${row.what}: white kept without the box ticked`);
        }
        assertEqual(h.problems, [], 'page problems');
      } finally {
        await h.close();
      }
    }
    // A sprite character wears nothing from the wardrobe: no upload is offered.
    const side = wardrobeSide();
    side.settings = { ...side.settings, catBreed: 'skin-sprite' };
    side.wardrobe = { ...side.wardrobe, importedSkins: [{ id: 'skin-sprite', shortCode: 'ZQ2D-SPR', name: '贴图', author: 'a', dimensions: ['2d'], hasSprite2D: true, characterKind: 'sprite_2d', importedAt: 1, skin: { id: 'skin-sprite', name: '贴图', furColor: '#d9d2c8' }, accessories: null }] };
    const h = await openWardrobe(env, side);
    try {
      await h.page.click('[data-tab="accessories"]');
      assert(await h.page.locator('#uploadBox').isHidden(), 'no upload for a sprite character');
    } finally {
      await h.close();
    }
  });

  runner.test('wardrobe: in the compatibility mode a 3D-only accessory code is refused before any native call', async () => {
    const side = wardrobeSide({ win7: true });
    const h = await openWardrobe(env, side);
    try {
      await importText(h, 'ZQA-HALO');
      assertEqual(await untilMsg(h, /3D 专属/), '「浮空天使光环」为 3D 专属饰品，Windows 7 兼容模式仅支持 2D 渲染（可导入 2D 贴纸或通用饰品）', 'refusal');
      assertEqual(side.named('import_wardrobe_accessory').length, 0, 'no import call');
    } finally {
      await h.close();
    }
  });

  runner.test('wardrobe: the colour inputs keep the window open until their value is committed; settings controls send only what they change', async () => {
    const side = wardrobeSide();
    side.wardrobe.activeAccessories = { headTop: 'witch-hat', headTopColor: '#2d214a', face: null, neck: null, headset: false };
    const h = await openWardrobe(env, side);
    try {
      await h.page.click('[data-tab="accessories"]');
      await h.page.dispatchEvent('#headTopColor', 'pointerdown');
      await runUntil(() => side.named('set_wardrobe_keep_open').length >= 1, { what: 'keep open' });
      assertEqual(side.named('set_wardrobe_keep_open')[0], { keep: true }, 'held');
      await h.page.evaluate(() => {
        const i = document.getElementById('headTopColor');
        i.value = '#336699';
        i.dispatchEvent(new Event('change', { bubbles: true }));
      });
      await runUntil(() => side.named('set_wardrobe_keep_open').some((a) => a.keep === false), { what: 'released' });
      await runUntil(() => side.named('set_active_wardrobe_accessories').length === 1, { what: 'recoloured' });
      assertEqual(side.named('set_active_wardrobe_accessories')[0].accessories.headTopColor, '#336699', 'new colour');
      await h.page.selectOption('#collar', 'blue');
      await runUntil(() => side.named('update_settings').length === 1, { what: 'collar saved' });
      const patch = side.named('update_settings')[0].patch;
      assertEqual(patch, { collarColor: 'blue' }, 'only the collar');
      await h.page.fill('#tagName', '团子');
      await h.page.press('#tagName', 'Tab');
      await runUntil(() => side.named('update_settings').length === 2, { what: 'tag saved' });
      assertEqual(side.named('update_settings')[1].patch.catNameTags.ragdoll.name, '团子', 'tag name');
      await h.page.click('#plaza');
      await runUntil(() => side.named('open_plaza_url').length === 1, { what: 'plaza opened' });
      assertEqual(side.named('open_plaza_url')[0], { url: 'https://plaza.example.org/skins/' }, 'plaza url');
    } finally {
      await h.close();
    }
  });

  // WebGL 2 on the processor: the thumbnails in 3D come from one shared drawing context.
  const gpuBrowser = () => webRequire('playwright-core').chromium.launch({ executablePath: process.env.PIMBREL_CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox', ...GPU_3D_ARGS] });

  runner.test('wardrobe 3D: the switch lists 3D skins and draws 3D cat and accessory thumbnails through one WebGL context, released when idle', async () => {
    const side = dressedSide();
    // A community accessory built from primitives: a green ring and a sphere.
    side.wardrobe.importedAccessories.push({ id: 'community:ring', slot: 'headTop', accessoryId: 'community:ring', name: '绿环', hasCommunitySpec: true, communityMode: 'procedural_3d', dimension: null });
    side.commands.get_wardrobe_accessory_spec = ({ id }) => ({ id, slot: 'headTop', mode: 'procedural_3d', procedural3d: { primitives: [
      { shape: 'torus', color: '#22c044', pos: [0, 0.1, 0], scale: [0.6, 0.6, 0.6] }, { shape: 'sphere', color: '#22c044', pos: [0, 0.35, 0], scale: [0.12, 0.12, 0.12] }] } });
    const gpu = await gpuBrowser();
    const h = await openWardrobe(env, side, { before: (page) => countContexts(page), context: await gpu.newContext() });
    try {
      assertEqual(await h.page.locator('#adoptedGrid .tile').count(), 1, 'in 2D only the 2D skin');
      await h.page.click('#dimSwitch [data-dim="3d"]');
      await runUntil(() => side.named('update_settings').length === 1, { what: 'switch saved' });
      assertEqual(side.named('update_settings')[0].patch, { renderMode: '3d' }, 'only the render mode is written');
      await runUntil(async () => (await text(h, '#adoptedTitle')) === '我的领养 · 3D', { what: '3D lists' });
      assertEqual(await h.page.$$eval('#adoptedGrid .tile', (ts) => ts.map((t) => t.dataset.id)), ['angel-hetero-white-3d'], 'the 3D-only skin, not the 2D one');
      assertEqual(await h.page.$$eval('#builtinGrid .tile', (ts) => ts.map((t) => t.dataset.id)), ['ragdoll', 'black', 'rarov'], 'the 3D-only character in 3D');
      const saved = () => side.named('save_wardrobe_thumb').map((a) => a.key);
      await runUntil(() => ['cat-3d-ragdoll', 'cat-3d-black', 'cat-3d-rarov', 'cat-3d-angel-hetero-white-3d'].every((k) => saved().includes(k)), { what: '3D cat thumbnails', timeoutMs: 60000 });
      const ragdoll = await tilePicture(h, '#builtinGrid .tile[data-id="ragdoll"] img');
      const black = await tilePicture(h, '#builtinGrid .tile[data-id="black"] img');
      assertEqual([ragdoll.width, ragdoll.height, black.width, black.height], [160, 160, 160, 160], 'thumbnail size');
      assert(ragdoll.opaque > 0.25 && black.opaque > 0.25, `the cat fills its square (${ragdoll.opaque}, ${black.opaque})`);
      assert(ragdoll.light > black.light + 60, `the ragdoll is drawn light and the black cat dark (${ragdoll.light} vs ${black.light})`);
      await h.page.click('[data-tab="accessories"]');
      assertEqual(await h.page.$$eval('#accGrid .tile', (ts) => ts.map((t) => t.dataset.id)), ['imp-halo', 'imp-red-bowtie', 'community:ring'], 'the 3D-only accessories in 3D');
      await runUntil(() => ['acc-3d-halo-ffe066-fff6c2', 'acc-3d-red-bowtie-d93b48-f5c842', 'acc-3d-communityring-def-def'].every((k) => saved().includes(k)), { what: '3D accessory thumbnails', timeoutMs: 30000 });
      await runUntil(() => h.page.locator('#accGrid .tile[data-id="community:ring"] img[data-key]').count(), { what: 'the community model on its tile' });
      const ring = await tilePicture(h, '#accGrid .tile[data-id="community:ring"] img');
      assert(ring.green > 0.5, `the community model drawn in its own green (${ring.green})`);
      await runUntil(() => h.page.locator('#accGrid .tile[data-id="imp-red-bowtie"] img[data-key]').count(), { what: 'bow tie picture on its tile' });
      const bowtie = await tilePicture(h, '#accGrid .tile[data-id="imp-red-bowtie"] img');
      assertEqual([bowtie.width, bowtie.height], [160, 160], 'accessory thumbnail size');
      assert(bowtie.opaque > 0.1 && bowtie.opaque < 0.95, `the bow tie on a transparent ground (${bowtie.opaque})`);
      // One drawing context for all of them, given back once the queue ran empty.
      const gl = () => h.page.evaluate(() => window.__glContexts.map((c) => c.isContextLost()));
      assertEqual((await gl()).length, 1, 'one WebGL context for every thumbnail');
      await runUntil(async () => (await gl()).every(Boolean), { what: 'the context released when idle' });
      // A 3D skin chosen in 3D: the program is told, and the render mode stays 3D.
      await h.page.click('[data-tab="presets"]');
      await h.page.click('#adoptedGrid .tile[data-id="angel-hetero-white-3d"]');
      await runUntil(() => side.named('apply_wardrobe_skin').length === 1, { what: 'apply' });
      assertEqual(side.named('apply_wardrobe_skin')[0], { id: 'angel-hetero-white-3d' }, 'apply args');
      assertEqual(side.settings.renderMode, '3d', 'still 3D');
      assertEqual(problems3D(h), [], 'page problems');
    } finally {
      await h.close();
      await gpu.close();
    }
  });

  // What the pet shows for an adopted skin, its tile shows too: an imported character built from
  // primitives stands in for the cat, and part pictures are painted on the 3D cat.
  runner.test('wardrobe 3D: an adopted character and a skin with part pictures get 3D thumbnails of what the pet shows (table)', async () => {
    const side = wardrobeSide();
    side.settings.renderMode = '3d';
    const magenta = solidPng(48, 48, [255, 0, 255]);
    const blue = solidPng(48, 48, [0, 0, 255]);
    const rows = [
      { id: 'plaza-blocks', skin: { id: 'plaza-blocks', name: '积木小人', shortCode: 'ZQ3D-BLOCKS', author: 'x', characterKind: 'procedural_3d', hasProcedural3D: true, dimensions: ['3d'], skin: { id: 'plaza-blocks', name: '积木小人', furColor: '#17161c' } },
        assets: { procedural3d: { primitives: [{ shape: 'roundedBox', mount: 'body', pos: [0, 0.6, 0], scale: [0.9, 1.1, 0.6], color: '#ff00ff' }, { shape: 'sphere', mount: 'head', pos: [0, 1.45, 0.05], scale: [0.42, 0.36, 0.38], color: '#ff00ff' }] } },
        looks: (pic) => pic.magenta > 0.5, what: 'the magenta figure, not the near-black cat' },
      { id: 'parts-skin', skin: { id: 'parts-skin', name: '涂装猫', shortCode: 'ZQ3D-PARTS', author: 'x', hasCustomParts3D: true, dimensions: ['3d'], skin: { id: 'parts-skin', name: '涂装猫', furColor: '#d9d2c8' } },
        assets: { customParts3D: { head: { croppedDataUrl: magenta }, body: { croppedDataUrl: blue } } },
        looks: (pic) => pic.magenta > 0.1 && pic.blue > 0.1, what: 'a magenta head and a blue body' },
    ];
    side.wardrobe = { ...side.wardrobe, importedSkins: rows.map((r) => ({ ...r.skin, accessories: { headTop: null, face: null, neck: null, headset: false } })) };
    side.commands.get_wardrobe_skin_assets = ({ id }) => rows.find((r) => r.id === id)?.assets ?? null;
    const gpu = await gpuBrowser();
    const h = await openWardrobe(env, side, { context: await gpu.newContext() });
    try {
      const saved = () => side.named('save_wardrobe_thumb').map((a) => a.key);
      await runUntil(() => rows.every((r) => saved().includes(`cat-3d-${r.id}`)), { what: 'the adopted skins drawn', timeoutMs: 60000 });
      for (const r of rows) {
        await runUntil(() => h.page.locator(`#adoptedGrid .tile[data-id="${r.id}"] img`).count(), { what: `${r.id} picture on its tile` });
        const pic = await tilePicture(h, `#adoptedGrid .tile[data-id="${r.id}"] img`);
        assert(pic.width === 160 && r.looks(pic), `${r.id}: ${r.what} (${JSON.stringify(pic)})`);
      }
      assertEqual(problems3D(h), [], 'page problems');
    } finally {
      await h.close();
      await gpu.close();
    }
  });

  runner.test('wardrobe 3D: without WebGL the 3D tiles show 2D pictures, say so once, and store none as 3D', async () => {
    const side = dressedSide();
    side.settings.renderMode = '3d';
    const logs = [];
    const h = await openWardrobe(env, side, { before: (page) => { page.on('console', (m) => logs.push(m.text())); return countContexts(page, { noWebGL: true }); } });
    try {
      await runUntil(() => h.page.locator('#builtinGrid .tile[data-id="ragdoll"] img').count(), { what: 'a picture on the tile', timeoutMs: 30000 });
      await runUntil(() => h.page.locator('#builtinGrid .tile[data-id="black"] img').count(), { what: 'a picture on the black tile', timeoutMs: 30000 });
      const black = await tilePicture(h, '#builtinGrid .tile[data-id="black"] img');
      assert(black.opaque > 0.2 && black.light < 110, `the 2D black cat stands in (${black.opaque}, ${black.light})`);
      assertEqual(logs.filter((l) => l.includes('wardrobe 3D thumbnails unavailable')).length, 1, 'one log line for the missing WebGL');
      assert(logs.some((l) => l.includes('wardrobe thumbnail cat-3d-ragdoll drawn in 2D')), 'the stand-in is logged');
      assertEqual(side.named('save_wardrobe_thumb').filter((a) => a.key.startsWith('cat-3d-')), [], 'no 2D picture stored as a 3D one');
      await h.page.click('[data-tab="accessories"]');
      await runUntil(() => h.page.locator('#accGrid .tile[data-id="imp-red-bowtie"] img').count(), { what: 'the flat bow tie' });
      assertEqual(h.problems, [], 'page problems');
    } finally {
      await h.close();
    }
  });

  runner.test('wardrobe 3D: a render mode changed elsewhere while the wardrobe is open is not undone by its own writes', async () => {
    const side = dressedSide();
    side.settings.renderMode = '3d';
    const h = await openWardrobe(env, side, { before: (page) => countContexts(page, { noWebGL: true }) });
    try {
      assertEqual(await text(h, '#adoptedTitle'), '我的领养 · 3D', 'opened in 3D');
      // The collar's save is slow; meanwhile the pet's own menu switches to 2D and the program
      // tells every window. The late answer (the record before that switch) must not win.
      let answer;
      h.stub.on('update_settings', ({ patch }) => {
        side.calls.push(['update_settings', { patch }]);
        const before = { ...side.settings, ...patch };
        return new Promise((ok) => { answer = () => ok(before); });
      });
      await h.page.click('[data-tab="accessories"]');
      await h.page.selectOption('#collar', 'red');
      await runUntil(() => typeof answer === 'function', { what: 'collar save under way' });
      side.settings = { ...side.settings, renderMode: '2d', collarColor: 'red' };
      await h.stub.event('zuno-settings', side.settings);
      answer();
      await runUntil(async () => (await text(h, '#adoptedTitle')) === '我的领养 · 2D', { what: 'the wardrobe follows to 2D' });
      await h.page.waitForTimeout(200);
      assertEqual(await text(h, '#adoptedTitle'), '我的领养 · 2D', 'the late answer did not bring 3D back');
      assertEqual(await h.page.getAttribute('#dimSwitch [data-dim="2d"]', 'class'), 'on', 'the switch shows 2D');
      // Choosing a cat now keeps the mode the other window chose.
      h.stub.on('update_settings', side.commands.update_settings);
      await h.page.click('[data-tab="presets"]');
      await h.page.click('#builtinGrid .tile[data-id="black"]');
      await runUntil(() => side.named('apply_wardrobe_skin').length === 1, { what: 'apply' });
      await h.page.waitForTimeout(200);
      assertEqual(side.named('update_settings').map((a) => a.patch), [{ collarColor: 'red' }], 'no render mode written back');
      assertEqual(side.settings.renderMode, '2d', 'still 2D');
      // Back in 3D, another window switches to 2D and the wardrobe's tile is clicked before the
      // news arrives: the apply's answer already says 2D, and the 3D tile does not undo it.
      side.settings = { ...side.settings, renderMode: '3d' };
      await h.stub.event('zuno-settings', side.settings);
      await runUntil(async () => (await text(h, '#adoptedTitle')) === '我的领养 · 3D', { what: 'back in 3D' });
      side.settings = { ...side.settings, renderMode: '2d' };
      await h.page.click('#builtinGrid .tile[data-id="ragdoll"]');
      await runUntil(() => side.named('apply_wardrobe_skin').length === 2, { what: 'second apply' });
      await h.page.waitForTimeout(200);
      assertEqual(side.named('update_settings').map((a) => a.patch), [{ collarColor: 'red' }], 'the 3D tile wrote no render mode over the switch');
      assertEqual(side.settings.renderMode, '2d', 'the other window\'s 2D stands');
    } finally {
      await h.close();
    }
  });

  runner.test('wardrobe: outside the shell codes resolve into the page only and nothing is stored', async () => {
    const h = await openWardrobe(env, null);
    try {
      await importText(h, 'ZQ-SPROUT');
      assertEqual(await untilMsg(h, /^✓/), '✓ 已导入并换装「发芽奶牛小咪」（ZQ2D-SPROUT）', 'preview import');
      await runUntil(() => h.page.locator('#adoptedGrid .tile').count(), { what: 'preview tile' });
      assertEqual(await h.page.evaluate(() => [localStorage.length, sessionStorage.length]), [0, 0], 'nothing stored');
    } finally {
      await h.close();
    }
  });
}
