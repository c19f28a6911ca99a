// The wardrobe page in chromium against a recorded native side that keeps a wardrobe record:
// tiles and their empty texts, applying a cat, seed, plaza and accessory imports with their
// texts, wearing, clearing and deleting, keep-open around the colour inputs, 3D-only refusals,
// titles that stay text, and the preview outside the shell that stores nothing.
import { assert, assertEqual, runUntil } from './lib.mjs';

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

async function openWardrobe(env, side, { label = 'wardrobe', before } = {}) {
  const h = await env.open('/wardrobe.html', { label: side ? label : null, commands: side?.commands ?? {}, before });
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

export function register(runner, env) {
  runner.test('wardrobe: cat tiles, the empty texts, a click applies the cat', async () => {
    const side = wardrobeSide();
    const h = await openWardrobe(env, side);
    try {
      assertEqual(await h.page.locator('#builtinGrid .tile').count(), 2, 'built-in tiles');
      assertEqual(await h.page.locator('#builtinGrid .tile[data-id="rarov"]').count(), 0, 'no 3D-only character in 2D');
      assertEqual(await text(h, '#adoptedEmpty'), '暂无 2D 导入猫咪，复制 ZQ2D- 导出码粘贴到上方即可换装~', 'empty adopted');
      assert(await h.page.locator('#dimSwitch').isHidden(), 'no 3D in this build: the switch is hidden');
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
