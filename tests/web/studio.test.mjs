// The cat studio page in chromium against a recorded native side: a save's calls in their order,
// a locked crown try-on taken off and named, the close 680 ms or 1200 ms later, a failed settings
// write shown as a failed save, and a pasted recipe.
import { assert, assertEqual, runUntil } from './lib.mjs';

function studioSide({ failSettings = null } = {}) {
  const side = { calls: [], settings: { catBreed: 'ragdoll', collarColor: 'none', alwaysOnTop: true } };
  const rec = (name, fn) => (args) => { side.calls.push([name, args]); return fn(args); };
  side.commands = {
    get_settings: rec('get_settings', () => side.settings),
    get_cats: rec('get_cats', () => [{ id: 'ragdoll', name: '布偶', builtin: true, furColor: '#f6f0e6', eyeColorTop: '#5aa7e8' }]),
    get_wardrobe_state: rec('get_wardrobe_state', () => ({ activeAccessories: { headTop: null, face: null, neck: null, headset: false }, importedSkins: [], importedAccessories: [] })),
    social_status: rec('social_status', () => ({ signedIn: false })),
    import_wardrobe_skin: rec('import_wardrobe_skin', () => ({ wardrobe: {}, skin: {} })),
    update_settings: rec('update_settings', ({ patch }) => {
      if (failSettings) throw new Error(failSettings);
      side.settings = { ...side.settings, ...patch };
      return side.settings;
    }),
    social_rpc: rec('social_rpc', () => null),
    close_cat_studio_window: rec('close_cat_studio_window', () => null),
    track_usage_events: rec('track_usage_events', () => null),
  };
  side.names = () => side.calls.map(([n]) => n).filter((n) => !['get_cats', 'get_wardrobe_state', 'social_status', 'track_usage_events'].includes(n));
  side.named = (name) => side.calls.filter(([n]) => n === name).map(([, a]) => a);
  return side;
}

// Notes how much of the preview is drawn at the moment the page says its first frame is drawn.
function watchFirstFrame() {
  const wrap = (webkit) => {
    const handler = webkit?.messageHandlers?.pimbrel;
    if (!handler || handler.__watched) return;
    const post = handler.postMessage;
    handler.postMessage = (text) => {
      if (String(text).includes('"tovuna-studio-first-frame"')) {
        const c = document.getElementById('preview');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let ink = 0;
        for (let i = 3; i < d.length; i += 4) if (d[i] > 200) ink += 1;
        (window.__firstFrames ??= []).push({ ink: ink / (c.width * c.height), fur: document.getElementById('furColor').value });
      }
      return post(text);
    };
    handler.__watched = true;
  };
  if (window.webkit) wrap(window.webkit);
  else {
    let kept;
    Object.defineProperty(window, 'webkit', { configurable: true, get: () => kept, set: (v) => { kept = v; wrap(v); } });
  }
}

async function openStudio(env, side, { paused = false } = {}) {
  const h = await env.open('/cat-studio.html', { label: 'cat-studio', commands: side.commands, before: async (page) => {
    await page.clock.install();
    await page.addInitScript(watchFirstFrame);
  } });
  await runUntil(() => h.page.evaluate(() => document.getElementById('studio')?.dataset.ready === '1'), { what: 'the studio ready' });
  // The installed clock runs in real time until paused; paused, only the test moves it, so a
  // loaded machine's slow steps cannot spend the close delay a test measures.
  if (paused) {
    const at = await h.page.evaluate(() => Date.now());
    await h.page.clock.pauseAt(at + 1000);
  }
  return h;
}

const msg = (h) => h.page.evaluate(() => document.getElementById('msg').textContent);

export function register(runner, env) {
  runner.test('studio: says once that its first frame is drawn, with the cat being edited on the preview and its fur in the swatch', async () => {
    const side = studioSide();
    const h = await openStudio(env, side);
    try {
      await runUntil(() => h.page.evaluate(() => (window.__firstFrames ?? []).length > 0), { what: 'the first frame told' });
      await h.page.waitForTimeout(300);
      const told = await h.page.evaluate(() => window.__firstFrames);
      assertEqual(told.length, 1, 'told once');
      assert(told[0].ink > 0.1, `the cat is on the preview when told: ${JSON.stringify(told[0])}`);
      assertEqual(told[0].fur, '#f6f0e6', 'the swatch holds the fur of the cat being edited');
      // Where a card went is said in the studio's own line.
      await h.stub.event('tovuna-host-file-saved', { ok: true, path: '/home/u/下载/tovuna-cat-card.png', folder: '/home/u/下载', name: 'tovuna-cat-card.png', shown: '~/下载/tovuna-cat-card.png', error: '' });
      await runUntil(async () => (await msg(h)) === '已保存到 ~/下载/tovuna-cat-card.png', { what: 'the saved line' });
    } finally {
      await h.close();
    }
  });

  runner.test('studio: a save imports, then writes the settings, emits, and closes 1200 ms later naming the locked crown it took off', async () => {
    const side = studioSide();
    const h = await openStudio(env, side, { paused: true });
    try {
      await h.page.click('.pills button[data-group="hat"][data-id="crown"]');
      assertEqual(await h.page.evaluate(() => document.getElementById('note').textContent), '试戴预览中 · 摸鱼金皇冠（邀 5 位搭子解锁）', 'locked note');
      await h.page.fill('#name', '团子');
      await h.page.click('#save');
      await runUntil(async () => (await msg(h)).startsWith('已换上桌面'), { what: 'saved' });
      assertEqual(await msg(h), '已换上桌面！未解锁的「摸鱼金皇冠」已自动收起', 'message');
      const names = side.names().filter((n) => n !== 'social_rpc');
      assertEqual(names.slice(names.indexOf('import_wardrobe_skin')), ['import_wardrobe_skin', 'update_settings'], 'calls in order');
      const { payload } = side.named('import_wardrobe_skin')[0];
      assertEqual([payload.id, payload.title, payload.preferredMode, payload.dimensions, payload.skin.id, payload.accessories.headTop], ['tovuna-custom-cat', '团子', '2d', ['2d'], 'tovuna-custom-cat-2d', null], 'payload');
      assertEqual(Object.keys(side.named('update_settings')[0].patch), ['catBreed', 'collarColor'], 'only the desk cat and its collar');
      assertEqual(side.named('update_settings')[0].patch.catBreed, 'tovuna-custom-cat-2d', 'desk cat');
      const emitted = h.stub.sent('emit').map((m) => m.event);
      assert(emitted.includes('tovuna-custom-cat-saved') && emitted.includes('tovuna-progression-updated'), `emitted ${emitted}`);
      const stored = await h.page.evaluate(() => JSON.parse(localStorage.getItem('tovuna_v040_progression_v1') || '{}').equipped?.crown);
      assertEqual(stored, false, 'the locked crown is not equipped');
      await h.page.clock.runFor(1100);
      assertEqual(side.named('close_cat_studio_window').length, 0, 'not closed at 1100 ms');
      await h.page.clock.runFor(150);
      await runUntil(() => side.named('close_cat_studio_window').length === 1, { what: 'closed' });
    } finally {
      await h.close();
    }
  });

  runner.test('studio: without locked try-ons it closes 680 ms after the save; a failed settings write is a failed save', async () => {
    const side = studioSide();
    const h = await openStudio(env, side, { paused: true });
    try {
      await h.page.click('#save');
      await runUntil(async () => (await msg(h)).endsWith('快去看看吧！'), { what: 'saved' });
      assertEqual(await msg(h), '「我的专属小猫」已换上桌面，快去看看吧！', 'message');
      await h.page.clock.runFor(600);
      assertEqual(side.named('close_cat_studio_window').length, 0, 'not yet');
      await h.page.clock.runFor(100);
      await runUntil(() => side.named('close_cat_studio_window').length === 1, { what: 'closed at 680 ms' });
    } finally {
      await h.close();
    }
    const failing = studioSide({ failSettings: 'settings file is read-only' });
    const f = await openStudio(env, failing, { paused: true });
    try {
      await f.page.click('#save');
      await runUntil(async () => (await msg(f)).startsWith('保存失败'), { what: 'failure' });
      assertEqual(await msg(f), '保存失败：settings file is read-only', 'failure text');
      assertEqual(await f.page.evaluate(() => document.getElementById('save').disabled), false, 'button back');
      assertEqual(f.stub.sent('emit').filter((m) => m.event === 'tovuna-custom-cat-saved').length, 0, 'nothing announced');
      await f.page.clock.runFor(1500);
      assertEqual(failing.named('close_cat_studio_window').length, 0, 'stays open');
    } finally {
      await f.close();
    }
  });

  runner.test('studio: a recipe pasted in a chat message applies; a bad one says so', async () => {
    const side = studioSide();
    const h = await openStudio(env, side);
    try {
      await h.page.click('.pills button[data-group="pattern"][data-id="tabby"]');
      await h.page.click('.pills button[data-group="hat"][data-id="beret"]');
      const code = await h.page.evaluate(async () => {
        document.getElementById('copyRecipe').click();
        await new Promise((r) => setTimeout(r, 50));
        return document.getElementById('recipe').value;
      });
      assert(code.startsWith('TOVUNA-CAT-') || (await msg(h)).startsWith('猫猫配方码已复制'), `code ${code}`);
      await h.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.origin });
      const recipe = code || await h.page.evaluate(() => navigator.clipboard.readText());
      await h.page.click('#reset');
      await h.page.fill('#recipe', `看看我的猫\n${recipe.slice(0, 20)}\n${recipe.slice(20)}\n好看吗`);
      await h.page.click('#applyRecipe');
      const on = await h.page.evaluate(() => [...document.querySelectorAll('.pills button.on')].map((b) => `${b.dataset.group}:${b.dataset.id}`));
      assert(on.includes('pattern:tabby') && on.includes('hat:beret'), `applied ${on}`);
      await h.page.fill('#recipe', 'TOVUNA-CAT-bad');
      await h.page.click('#applyRecipe');
      assertEqual(await msg(h), '配方码格式不对哦，请粘贴完整的 TOVUNA-CAT-... 配方码', 'bad recipe');
    } finally {
      await h.close();
    }
  });
}
