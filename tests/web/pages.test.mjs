// Each built page loads cleanly under the shell's policy; the pet page's shell draws its
// placeholder on a transparent page and round-trips a command and an event.
import fs from 'node:fs';
import path from 'node:path';
import { PAGE_POLICY, SHELL_POLICIES, assert, assertEqual, runUntil, serve } from './lib.mjs';

// The smallest valid module: the magic number and version 1.
const EMPTY_WASM = [0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00];

// [page, window label or null for a plain browser]
const PAGES = [
  ['/index.html', 'main'],
  ['/menu.html', 'menu'],
  ['/wardrobe.html', 'wardrobe'],
  ['/cat-studio.html', 'cat-studio'],
  ['/obs.html?live=1', 'live'],
  ['/obs.html', null],
  ['/skill-host.html?skill=workday', 'skill-host'],
  ['/clipboard-worker.html', 'clipboard-worker'],
];

const COMMANDS = {
  get_app_version: () => '0.6.3',
  get_settings: () => ({ language: 'en-US' }),
  get_resolved_locale: () => 'en-US',
};

export function register(runner, env) {
  runner.test('pages: every page loads without errors, refused requests or policy violations', async () => {
    const failures = [];
    for (const [url, label] of PAGES) {
      const h = await env.open(url, {
        label,
        commands: COMMANDS,
        before: (page) => page.addInitScript(() => {
          document.addEventListener('securitypolicyviolation', (e) => console.error(`policy violation: ${e.effectiveDirective} ${e.blockedURI}`));
        }),
      });
      try {
        await h.page.waitForLoadState('load');
        // The entry has run once the document carries its attributes.
        await runUntil(() => h.page.evaluate(() => Object.keys(document.documentElement.dataset).length > 0 || document.documentElement.hasAttribute('data-tovuna-theme')), { what: `${url} ran` });
        await h.page.waitForLoadState('networkidle');
        // A page may log a command the recorded native side does not know; anything else counts.
        const problems = h.problems.filter((p) => !/^console error: .*command \S+ not found/.test(p));
        if (problems.length) failures.push({ url, label, problems });
      } finally {
        await h.close();
      }
    }
    assertEqual(failures, [], 'pages with problems');
  });

  runner.test('pages: the pet page draws on a transparent page and answers the ping', async () => {
    const h = await env.open('/index.html', { label: 'main', commands: COMMANDS });
    try {
      await runUntil(() => h.page.evaluate(() => document.documentElement.dataset.pimbrelReady === '1'), { what: 'the page ready' });
      assertEqual(await h.page.evaluate(() => document.documentElement.dataset.pimbrelVersion), '0.6.3', 'version from the native side');
      assert(h.stub.sent('invoke', (m) => m.cmd === 'get_app_version').length >= 1, 'the version was asked for');

      assert(await h.stub.event('pimbrel-shell-ping', { n: 7 }), 'the page listens for the ping');
      await runUntil(() => h.stub.sent('emit', (m) => m.event === 'pimbrel-shell-pong').length === 1, { what: 'the pong' });
      const pong = h.stub.sent('emit', (m) => m.event === 'pimbrel-shell-pong')[0];
      assertEqual(pong.payload, { version: '0.6.3', pingId: 1, payload: { n: 7 } }, 'pong');

      // The window is see-through except for the drawing.
      await h.page.setViewportSize({ width: 420, height: 440 });
      const shot = await h.page.screenshot({ omitBackground: true });
      const alpha = await h.page.evaluate(async (b64) => {
        const img = new Image();
        img.src = `data:image/png;base64,${b64}`;
        await img.decode();
        const c = new OffscreenCanvas(img.width, img.height);
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        const at = (x, y) => g.getImageData(x, y, 1, 1).data[3];
        let drawn = 0;
        for (let y = 0; y < img.height; y += 4) for (let x = 0; x < img.width; x += 4) drawn = Math.max(drawn, at(x, y));
        return { corner: at(4, 4), farCorner: at(415, 435), drawn };
      }, shot.toString('base64'));
      assertEqual([alpha.corner, alpha.farCorner], [0, 0], 'corners transparent');
      assert(alpha.drawn > 200, `something opaque is drawn (highest alpha ${alpha.drawn})`);
    } finally {
      await h.close();
    }
  });

  // The 2.5D renderer's scripts stay on the server until its choice turns it on: then they are
  // fetched once and it draws; a failed fetch says so and leaves the cat on its other renderer.
  runner.test('pages: the pet page fetches the 2.5D renderer only when it is turned on', async () => {
    const CHUNK = /^\/assets\/zarudu25d-[^/]+\.js$/;
    const ZARUDU_KEY = 'tovuna_zarudu25d_v2';
    const state = (h) => h.page.evaluate(() => {
      const page = globalThis.__petPage; const z = page.zarudu;
      return { booted: page.booted === true, renderer: page.renderer, loaded: Boolean(z), paints: z?.paints ?? 0,
        canvases: document.querySelectorAll('#pet-canvas-25d').length,
        resources: performance.getEntriesByType('resource').filter((r) => /\/zarudu25d-/.test(r.name)).length };
    });
    for (const [what, failing] of [['served', false], ['refused', true]]) {
      const h = await env.open('/index.html', { label: 'main', commands: COMMANDS,
        before: failing ? (page) => page.route(/\/assets\/zarudu25d-/, (r) => r.fulfill({ status: 404, body: '' })) : undefined });
      try {
        await runUntil(async () => (await state(h)).booted, { what: `${what}: the pet page booted` });
        await h.page.waitForLoadState('networkidle');
        const resting = await state(h);
        assertEqual([resting.loaded, resting.canvases, resting.resources, h.requests.filter((p) => CHUNK.test(p)).length],
          [false, 0, 0, 0], `${what}: a resting 2D cat has not fetched the 2.5D renderer`);
        const logs = [];
        h.page.on('console', (m) => logs.push(m.text()));
        assert(await h.stub.event('tovuna-zarudu-config', { enabled: true, skinId: 'calico' }), 'the page listens for the 2.5D choice');
        if (!failing) {
          const on = await runUntil(async () => { const s = await state(h); return s.renderer === '2.5d' && s.paints > 2 ? s : null; },
            { timeoutMs: 10000, what: 'the 2.5D cat drawn' });
          assertEqual([on.canvases, h.requests.filter((p) => CHUNK.test(p)).length], [1, 1], `${what}: one canvas, the chunk fetched once`);
          // Off and on again: the loaded renderer is used again, nothing is fetched twice.
          await h.stub.event('tovuna-zarudu-config', { enabled: false });
          await runUntil(async () => (await state(h)).renderer !== '2.5d', { what: 'the 2.5D cat off' });
          await h.stub.event('tovuna-zarudu-config', { enabled: true, skinId: 'black' });
          await runUntil(async () => (await state(h)).renderer === '2.5d', { what: 'the 2.5D cat on again' });
          assertEqual(h.requests.filter((p) => CHUNK.test(p)).length, 1, `${what}: fetched once`);
          assertEqual(JSON.parse(await h.page.evaluate((k) => localStorage.getItem(k), ZARUDU_KEY)).skinId, 'black', 'the choice kept');
          assertEqual(h.problems.filter((p) => !/^console error: .*command \S+ not found/.test(p)), [], 'page problems');
        } else {
          await runUntil(() => logs.some((l) => l.includes('the 2.5D renderer is unavailable')), { what: 'the failed load logged' });
          const off = await state(h);
          assertEqual([off.loaded, off.canvases, off.renderer !== '2.5d' && off.renderer !== 'none'], [false, 0, true],
            `${what}: the cat stays on its other renderer (${off.renderer})`);
        }
      } finally {
        await h.close();
      }
    }
  });

  // The in-page menu stands in for the menu window where that cannot open: its script stays on the
  // server until the first time it is shown, is fetched once, and a failed fetch is logged while
  // the cat goes on.
  runner.test('pages: the pet page fetches the in-page menu only when it is first shown', async () => {
    const CHUNK = /^\/assets\/petMenu-[^/]+\.js$/;
    const fetched = (h) => h.requests.filter((p) => CHUNK.test(p)).length;
    const state = (h) => h.page.evaluate(() => {
      const m = document.getElementById('pet-menu');
      return { booted: globalThis.__petPage?.booted === true, menu: m ? !m.hidden : null, frames: globalThis.__petPage?.engine?.getPacing?.().frames ?? 0 };
    });
    for (const [what, failing] of [['served', false], ['refused', true]]) {
      const h = await env.open('/index.html', { label: 'main', commands: COMMANDS,
        before: failing ? (page) => page.route(/\/assets\/petMenu-/, (r) => r.fulfill({ status: 404, body: '' })) : undefined });
      try {
        await runUntil(async () => (await state(h)).booted, { what: `${what}: the pet page booted` });
        await h.page.waitForLoadState('networkidle');
        assertEqual([(await state(h)).menu, fetched(h)], [null, 0], `${what}: a resting cat has not fetched the in-page menu`);
        const logs = [];
        h.page.on('console', (m) => logs.push(m.text()));
        // A right click on the cat asks for the menu; the menu window cannot open here (no such command).
        const cat = await h.page.evaluate(() => { const r = document.getElementById('pet-canvas').getBoundingClientRect();
          return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
        const rightClick = () => h.page.mouse.click(cat.x, cat.y, { button: 'right' });
        await rightClick();
        if (!failing) {
          await runUntil(async () => (await state(h)).menu === true, { timeoutMs: 10000, what: 'the in-page menu shown' });
          await h.page.keyboard.press('Escape');
          await runUntil(async () => (await state(h)).menu === false, { what: 'the in-page menu closed' });
          await rightClick();
          await runUntil(async () => (await state(h)).menu === true, { what: 'the in-page menu shown again' });
          assertEqual(fetched(h), 1, `${what}: fetched once`);
        } else {
          await runUntil(() => logs.some((l) => l.includes('the in-page menu is unavailable')), { what: 'the failed load logged' });
          const before = (await state(h)).frames;
          await h.page.mouse.click(100, 150);
          await runUntil(async () => (await state(h)).frames > before, { what: 'the cat goes on drawing' });
          assertEqual((await state(h)).menu, null, `${what}: no menu`);
        }
        // The refused fetch itself is the one problem a refused run may show.
        const refusal = (p) => failing && (/petMenu-/.test(p) || /status of 404/.test(p));
        assertEqual(h.problems.filter((p) => !/^console error: .*command \S+ not found/.test(p) && !refusal(p)), [], 'page problems');
      } finally {
        await h.close();
      }
    }
  });

  runner.test('pages: the overlay page loads the page library only inside the shell', async () => {
    for (const label of ['live', null]) {
      const h = await env.open('/obs.html?live=1', { label, commands: COMMANDS });
      try {
        await runUntil(() => h.page.evaluate(() => document.documentElement.dataset.pimbrelShell !== undefined), { what: 'the overlay page' });
        const shell = await h.page.evaluate(() => document.documentElement.dataset.pimbrelShell);
        await h.page.waitForLoadState('networkidle');
        const coreFetched = h.requests.some((p) => /^\/assets\/core-/.test(p));
        assertEqual([shell, coreFetched], label ? ['1', true] : ['0', false], `label ${label}`);
        // In the shell the live window boots the pet, which may ask for commands this stub lacks.
        assertEqual(h.problems.filter((p) => !/^console error: .*command \S+ not found/.test(p)), [], 'page problems');
      } finally {
        await h.close();
      }
    }
  });

  runner.test('pages: the skill host shows its load failure as text, never as markup', async () => {
    const id = '<img src=x onerror="window.hit=1">';
    const h = await env.open(`/skill-host.html?skill=${encodeURIComponent(id)}`, {
      label: 'skill-host', commands: { skills_load_package: (a) => { throw new Error(`技能未安装: ${a.id}`); } },
    });
    try {
      await runUntil(() => h.page.evaluate(() => !document.getElementById('skill-error').hidden), { what: 'the skill page' });
      const got = await h.page.evaluate(() => ({
        text: document.getElementById('skill-error-message').textContent, images: document.images.length, title: document.title,
      }));
      assertEqual(got, { text: `技能未安装: ${id}`, images: 0, title: 'Pimbrel Skill' }, 'skill page');
    } finally {
      await h.close();
    }
  });

  runner.test('pages: each response carries its own policy, and only the toolbox, pet, overlay and wardrobe pages and the PDF worker compile WebAssembly', async () => {
    const h = await env.open('/menu.html', { label: 'menu', commands: COMMANDS });
    try {
      const headerOf = async (url) => (await h.page.request.get(env.origin + url)).headers()['content-security-policy'] ?? null;
      const menuPolicy = SHELL_POLICIES.byPath.get('menu.html');
      assert(/script-src 'self' 'wasm-unsafe-eval';/.test(menuPolicy), `the toolbox page's row allows WebAssembly: ${menuPolicy}`);
      assert(!PAGE_POLICY.includes('wasm-unsafe-eval'), 'the default policy does not');
      const petPolicy = SHELL_POLICIES.byPath.get('index.html');
      assert(/script-src 'self' 'wasm-unsafe-eval';/.test(petPolicy) && !petPolicy.includes("'unsafe-eval'"),
        `the pet page's row allows WebAssembly and no eval: ${petPolicy}`);
      assertEqual(SHELL_POLICIES.byPath.get('obs.html'), petPolicy, 'the overlay page as the pet page');
      assertEqual(SHELL_POLICIES.byPath.get('wardrobe.html'), petPolicy, 'the wardrobe (its 3D thumbnails) as the pet page');
      const seen = {};
      for (const url of ['/index.html', '/obs.html', '/menu.html', '/wardrobe.html', '/cat-studio.html', '/__pimbrel/bridge.js']) seen[url] = await headerOf(url);
      assertEqual(seen, {
        '/index.html': petPolicy, '/obs.html': petPolicy, '/menu.html': menuPolicy, '/wardrobe.html': petPolicy,
        '/cat-studio.html': PAGE_POLICY, '/__pimbrel/bridge.js': null,
      }, 'policy per response');

      const compiles = (page) => page.evaluate((bytes) => WebAssembly.compile(new Uint8Array(bytes)).then(() => 'compiled', (e) => e.name), EMPTY_WASM);
      assertEqual(await compiles(h.page), 'compiled', 'WebAssembly in menu.html');
      const pet = await env.open('/index.html', { label: 'main', commands: COMMANDS });
      try {
        assertEqual(await compiles(pet.page), 'compiled', 'WebAssembly in index.html');
      } finally {
        await pet.close();
      }
      const studio = await env.open('/cat-studio.html', { label: 'cat-studio', commands: COMMANDS });
      try {
        assertEqual(await compiles(studio.page), 'CompileError', 'WebAssembly in cat-studio.html');
      } finally {
        await studio.close();
      }
    } finally {
      await h.close();
    }

    // A worker loaded from its URL runs under its own response's policy, not its page's: the PDF
    // reader's worker compiles WebAssembly from a page that may not.
    const root = fs.mkdtempSync(path.join(env.work, 'worker-policy-'));
    const workerDir = path.join(root, 'plugins', 'paper-pdf-workshop');
    fs.mkdirSync(workerDir, { recursive: true });
    fs.writeFileSync(path.join(workerDir, 'pdf.worker.min.mjs'),
      `WebAssembly.compile(new Uint8Array(${JSON.stringify(EMPTY_WASM)})).then(() => postMessage('compiled'), (e) => postMessage(e.name));`);
    fs.writeFileSync(path.join(root, 'page.html'), '<!doctype html><script type="module" src="page.js"></script>');
    fs.writeFileSync(path.join(root, 'page.js'), `
      const worker = new Worker('plugins/paper-pdf-workshop/pdf.worker.min.mjs', { type: 'module' });
      worker.onmessage = (e) => { document.title = 'worker:' + e.data; };
      worker.onerror = (e) => { document.title = 'worker-error:' + e.message; };
      WebAssembly.compile(new Uint8Array(${JSON.stringify(EMPTY_WASM)})).then(() => { document.body.dataset.page = 'compiled'; }, (e) => { document.body.dataset.page = e.name; });
    `);
    const server = await serve({ '/': root });
    const context = await env.browser.newContext();
    try {
      const page = await context.newPage();
      await page.goto(`${server.origin}/page.html`);
      await runUntil(async () => (await page.title()).startsWith('worker') && (await page.evaluate(() => document.body.dataset.page)), { what: 'the worker and the page tried' });
      assertEqual([await page.title(), await page.evaluate(() => document.body.dataset.page)], ['worker:compiled', 'CompileError'], '[worker, page]');
    } finally {
      await context.close();
      await server.close();
    }
  });
}
