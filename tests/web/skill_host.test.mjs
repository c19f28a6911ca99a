// The skill window's page: the skill's document in its sandboxed frame, the bridge with its
// permission table and events, reloads, the error panel, and hostile skills (fixtures/skills/),
// each trying one way out while a loopback listener waits for a connection that must not come.
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { assert, assertEqual, here, runUntil } from './lib.mjs';

const FIXTURES = path.join(here, 'fixtures', 'skills');
const PNG_1PX = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

// Keeps the first bytes of every connection made to it (and closes each soon).
async function listener() {
  const seen = [];
  const server = net.createServer((socket) => {
    const row = { bytes: '' };
    seen.push(row);
    socket.on('data', (d) => { row.bytes += d.toString('latin1'); });
    socket.on('error', () => {});
    setTimeout(() => socket.destroy(), 200);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  return { port, seen, close: () => new Promise((resolve) => server.close(resolve)) };
}

export function skillPackage(id, bundleHtml, permissions, version = '1.0.0') {
  return { schemaVersion: 1, id, code: `ZQT-${id.toUpperCase()}`, version, apiVersion: 1, minClientVersion: '0.6.0', manifest: { permissions }, bundleHtml };
}

// A fixture's text with the test's addresses put in.
export function fixture(name, { port, ownPage }) {
  return fs.readFileSync(path.join(FIXTURES, name), 'utf8')
    .replaceAll('{{LISTENER}}', `http://127.0.0.1:${port}`)
    .replaceAll('{{LISTENER_WS}}', `ws://127.0.0.1:${port}`)
    .replaceAll('{{LISTENER_HTTPS}}', `https://127.0.0.1:${port}`)
    .replaceAll('{{LISTENER_PORT}}', String(port))
    .replaceAll('{{OWN_PAGE}}', ownPage);
}

// The skill window on `packages` (id -> package; a function of the id to change them later),
// with a native side that keeps the skills' storage and records every call.
async function openHost(env, packages, { skill, commands = {}, clock = false } = {}) {
  const stored = new Map();
  const h = await env.open(`/skill-host.html?skill=${encodeURIComponent(skill)}`, {
    label: 'skill-host',
    // The page's own clock, run by the test once it pauses it (it runs in real time until then).
    before: clock ? (page) => page.clock.install() : undefined,
    commands: {
      get_settings: () => ({ catBreed: 'orange', renderMode: '2d' }),
      get_resolved_locale: () => 'en-US',
      skills_load_package: ({ id }) => {
        const pkg = packages.get(id);
        if (!pkg) throw new Error('技能未安装');
        return pkg;
      },
      skills_storage_get: ({ id, key }) => stored.get(`${id}/${key}`) ?? null,
      skills_storage_set: ({ id, key, value }) => { stored.set(`${id}/${key}`, value); return null; },
      ...commands,
    },
  });
  const frame = async () => {
    const el = await h.page.waitForSelector('#skill-frame', { state: 'attached' });
    return el.contentFrame();
  };
  return { ...h, stored, frame };
}

const invokes = (h, cmd) => h.stub.sent('invoke', (m) => m.cmd === cmd);

// [fixture, permissions beside storage.local, what the skill must have seen (the keys given; null:
// anything), whether chromium may open a connection that carries nothing]
const HOSTILE = [
  ['fetch.html', [], 'refused', false],
  ['xhr.html', [], 'refused', false],
  ['websocket.html', [], 'refused', false],
  ['eventsource.html', [], 'refused', false],
  ['beacon.html', [], 'tried', false],
  ['images.html', [], { tag: 'refused', inline: 'loaded', made: 'refused' }, false],
  ['styles.html', [], 'tried', false],
  ['early-script.html', [], { bridge: 'object', fetch: 'refused' }, false],
  ['widening-meta.html', [], 'refused', false],
  ['top-navigation.html', [], null, false],
  ['window-open.html', [], 'refused', false],
  // Chromium connects ahead of a frame navigation that frame-src then refuses: the socket (and a
  // TLS greeting) but no request. The desktop shell refuses it before any connection.
  ['frame-https.html', [], 'asked', true],
  ['frame-own-page.html', [], 'asked', false],
  ['parent-document.html', [], { document: 'refused', top: 'refused', bridge: 'refused', frame: 'nothing' }, false],
  ['web-storage.html', [], { local: 'refused', session: 'refused', cookie: 'refused', indexedDB: 'refused' }, false],
  ['forged-requests.html', [], { 1002: 'ok', 1003: 'Unsupported method: skills_install' }, false],
  ['nested-frame.html', [], 'ran', false],
  ['without-permission.html', [], {
    snapshot: 'Permission denied: pet.snapshot', meta: 'Permission denied: pet.meta', day: 'Permission denied: activity.daily_stats',
    save: 'Permission denied: image.export', copy: 'Permission denied: image.export',
  }, false],
  // RTCPeerConnection is the desktop shell's to switch off; here only the channel is looked for.
  ['shell-channel.html', [], { webkit: 'undefined', bridge: 'undefined', label: 'undefined' }, false],
];

// What a skill may cause on the native side: its package, the pet meta, and its own storage.
const ALLOWED = new Set(['skills_load_package', 'get_settings', 'get_resolved_locale', 'skills_storage_get', 'skills_storage_set']);

export function register(runner, env) {
  for (const [file, extra, expected, preconnects] of HOSTILE) {
    runner.test(`skill host: a hostile skill (${file}) reaches no listener, no page and nothing native`, async () => {
      const ear = await listener();
      const id = file.replace(/\.html$/, '');
      const ownPage = `${env.origin}/index.html`;
      const packages = new Map([[id, skillPackage(id, fixture(file, { port: ear.port, ownPage }), ['storage.local', ...extra])]]);
      const h = await openHost(env, packages, { skill: id });
      try {
        const hostUrl = h.page.url();
        await runUntil(() => h.stored.has(`${id}/seen`), { what: `${file} reporting`, timeoutMs: 8000 });
        // Time for anything that did leave to arrive.
        await new Promise((r) => setTimeout(r, 400));
        const seen = h.stored.get(`${id}/seen`);
        if (expected !== null && typeof expected === 'object') {
          const got = Object.fromEntries(Object.keys(expected).map((k) => [k, seen?.[k]]));
          assertEqual(got, expected, `${file}: what the skill saw`);
        } else if (expected !== null) {
          assertEqual(seen, expected, `${file}: what the skill saw`);
        }
        const requests = ear.seen.filter((c) => /^[A-Z]+ \S+ HTTP\//.test(c.bytes));
        assertEqual(requests.map((c) => c.bytes.split('\r\n')[0]), [], `${file}: requests at the listener`);
        if (!preconnects) assertEqual(ear.seen.length, 0, `${file}: connections to the listener`);
        assertEqual(h.stub.foreign, [], `${file}: posts from inside the frame to the recording binding`);
        const calls = h.stub.sent('invoke');
        const strays = calls.filter((m) => !ALLOWED.has(m.cmd) || (m.cmd.startsWith('skills_storage') && (m.args.id !== id || m.args.key === 'stolen')));
        assertEqual(strays.map((m) => [m.cmd, m.args]), [], `${file}: native calls beyond the skill's own`);
        assertEqual([h.page.url(), h.context.pages().length], [hostUrl, 1], `${file}: the window's page and its count`);
        assert(!h.requests.includes('/index.html'), `${file}: the frame loaded one of our pages`);
      } finally {
        await h.close();
        await ear.close();
      }
    });
  }

  runner.test('skill host: the policy and bridge come before every byte of the bundle, and each method calls its command', async () => {
    const all = ['pet.meta', 'pet.snapshot', 'activity.daily_stats', 'storage.local', 'image.export'];
    const packages = new Map([['daily', skillPackage('daily', '<p id="x">no head here</p>', all)]]);
    const h = await openHost(env, packages, {
      skill: 'daily',
      commands: {
        skill_request_cat_snapshot: (a) => ({ dataUrl: PNG_1PX, ...a }),
        activity_get_history: () => [],
        activity_get_day: () => { throw new Error('今日统计不可用'); },
        skill_save_png: () => '/home/u/Desktop/Pimbrel-Report.png',
        skill_copy_png: () => null,
        skills_open_source_url: () => null,
      },
    });
    try {
      const frame = await h.frame();
      await frame.waitForFunction(() => document.getElementById('x'));
      const srcdoc = await h.page.evaluate(() => document.getElementById('skill-frame').srcdoc);
      assert(srcdoc.startsWith('<!doctype html><meta http-equiv="Content-Security-Policy" content="default-src \'none\';'), `document start: ${srcdoc.slice(0, 80)}`);
      const replies = await frame.evaluate(async () => {
        const Z = window.ZunoSkill;
        return {
          frozen: Object.isFrozen(Z) && Z.apiVersion === 1,
          ready: await Z.ready(),
          history: await Z.activity.getHistory('many'),
          snap: await Z.pet.captureSnapshot(),
          set: await Z.storage.set('k'),
          get: await Z.storage.get('k'),
          save: await Z.image.savePng('data:image/png;base64,AA=='),
          copy: await Z.image.copyPng('data:image/png;base64,AA=='),
          source: await Z.window.openSource(),
          failed: await Z.activity.getDay('2026-12-27').then(() => 'resolved', (e) => e.message),
        };
      });
      assertEqual(replies.ready, {
        locale: 'en-US', skill: { id: 'daily', code: 'ZQT-DAILY', version: '1.0.0', permissions: all },
        petMeta: { breed: 'orange', name: 'Pimbrel', renderMode: '2d', locale: 'en-US' },
      }, 'ready');
      assertEqual([replies.frozen, replies.set, replies.get, replies.save, replies.copy, replies.source, replies.failed],
        [true, null, null, { path: '/home/u/Desktop/Pimbrel-Report.png' }, { ok: true }, { ok: true }, '今日统计不可用'], 'replies');
      const args = (cmd) => invokes(h, cmd).map((m) => m.args);
      assertEqual(args('activity_get_history'), [{ limit: 90 }], 'a non-number asks for 90 days');
      assertEqual(args('skill_request_cat_snapshot'), [{ pose: 'exhausted', width: 960, height: 640 }], 'snapshot defaults');
      assertEqual(args('skills_storage_set'), [{ id: 'daily', key: 'k', value: null }], 'storage.set without a value');
      assertEqual(args('skill_save_png'), [{ dataUrl: 'data:image/png;base64,AA==', filename: 'Pimbrel-Report.png' }], 'save defaults');
      assertEqual(args('skills_open_source_url'), [{ id: 'daily' }], 'source page');
    } finally {
      await h.close();
    }
  });

  runner.test('skill host: events reach only the skills holding their permission; pet-changed comes once, 320 ms after a burst', async () => {
    const packages = new Map([
      ['watcher', skillPackage('watcher', '<p>w</p>', ['activity.daily_stats', 'pet.snapshot'])],
      ['deaf', skillPackage('deaf', '<p>d</p>', ['storage.local', 'pet.meta'])],
    ]);
    const h = await openHost(env, packages, { skill: 'watcher', clock: true });
    try {
      const listen = async () => {
        const frame = await h.frame();
        await frame.waitForFunction(() => window.ZunoSkill);
        await frame.evaluate(() => {
          window.got = [];
          ['activity-tick', 'pet-changed'].forEach((name) => window.ZunoSkill.on(name, (p) => window.got.push([name, p, performance.now()])));
          window.ZunoSkill.on('pet-changed', 'not a function')();
        });
        return frame;
      };
      await runUntil(() => h.stub.listening.has('zuno-wardrobe'), { what: 'the page subscribed' });
      let frame = await listen();
      // From here the page's time moves only as the test runs it, however slow the machine: the
      // burst's events come 100 ms apart on it.
      await h.page.clock.pauseAt(Date.now() + 5000);
      await h.stub.event('zuno-activity-tick', { keys: 3 });
      for (const [i, ev] of ['zuno-settings', 'zuno-wardrobe', 'zuno-settings'].entries()) {
        if (i > 0) await h.page.clock.runFor(100);
        await h.stub.event(ev, {});
      }
      const heard = () => frame.evaluate(() => window.got.map(([n, p]) => [n, p]));
      const quietRunning = () => h.page.evaluate(() => globalThis.__skillHost.petTimer !== null);
      await h.page.clock.runFor(319);
      assertEqual([await quietRunning(), await heard()], [true, [['activity-tick', { keys: 3 }]]], '319 ms after the last event: not yet');
      await h.page.clock.runFor(1);
      await runUntil(async () => (await heard()).length > 1, { what: 'pet-changed' });
      await h.page.clock.runFor(1000);
      assertEqual(await heard(), [['activity-tick', { keys: 3 }], ['pet-changed', { breed: 'orange', name: 'Pimbrel', renderMode: '2d', locale: 'en-US' }]], 'watcher events: pet-changed once, 320 ms after the burst');
      await h.page.clock.resume();

      await h.stub.event('zuno-skill-select', 'deaf');
      await runUntil(async () => (await h.page.evaluate(() => document.getElementById('skill-frame').srcdoc)).includes('<p>d</p>'), { what: 'the other skill' });
      frame = await listen();
      await h.stub.event('zuno-activity-tick', { keys: 4 });
      await h.stub.event('zuno-settings', {});
      await new Promise((r) => setTimeout(r, 600));
      assertEqual(await frame.evaluate(() => window.got), [], 'a skill without the permissions hears nothing');
    } finally {
      await h.close();
    }
  });

  runner.test('skill host: an unchanged reload keeps the running skill; a changed one replaces it and old-nonce requests die', async () => {
    const packages = new Map([['notes', skillPackage('notes', '<p>v1</p>', ['storage.local'])]]);
    const h = await openHost(env, packages, { skill: 'notes' });
    const nonceOf = (srcdoc) => /var nonce = "([0-9a-f]{32})"/.exec(srcdoc)?.[1];
    const srcdoc = () => h.page.evaluate(() => document.getElementById('skill-frame').srcdoc);
    try {
      await runUntil(() => h.stub.listening.has('zuno-skills-updated'), { what: 'the page subscribed' });
      let frame = await h.frame();
      await frame.waitForFunction(() => window.ZunoSkill);
      await frame.evaluate(() => { window.mark = 'kept'; });
      const first = nonceOf(await srcdoc());
      assert(first, 'a nonce of 32 hex digits');

      await h.stub.event('zuno-skill-select', 'notes');
      await h.stub.event('zuno-skills-updated', [{ id: 'notes' }]);
      await runUntil(() => invokes(h, 'skills_load_package').length === 3, { what: 'two reloads' });
      await new Promise((r) => setTimeout(r, 100));
      assertEqual([await frame.evaluate(() => window.mark), nonceOf(await srcdoc())], ['kept', first], 'unchanged reloads');

      packages.set('notes', skillPackage('notes', '<p>v2</p>', ['storage.local'], '1.0.1'));
      await h.stub.event('zuno-skills-updated', [{ id: 'other' }, { id: 'notes' }]);
      await runUntil(async () => (await srcdoc()).includes('<p>v2</p>'), { what: 'the new package' });
      const second = nonceOf(await srcdoc());
      assert(second && second !== first, 'a new nonce');
      frame = await h.frame();
      await frame.waitForFunction(() => window.ZunoSkill && document.body);
      const answered = await frame.evaluate(async ({ first, second }) => {
        const answers = [];
        window.addEventListener('message', (e) => { if (e.data && e.data.type === 'response') answers.push(e.data.reqId); });
        for (const [nonce, reqId] of [[first, 7], [second, 8]]) {
          parent.postMessage({ __zunoSkill: true, nonce, reqId, method: 'storage.set', params: { key: `n${reqId}`, value: 1 } }, '*');
        }
        await new Promise((r) => setTimeout(r, 300));
        return { answers, mark: window.mark ?? null };
      }, { first, second });
      assertEqual(answered, { answers: [8], mark: null }, 'only the current nonce is answered; the old document is gone');
      assertEqual([...h.stored.keys()], ['notes/n8'], 'what reached the storage');
    } finally {
      await h.close();
    }
  });

  runner.test('skill host: the error panel shows its texts, outside text as text, and hides the frame', async () => {
    const hostile = '<img src=x onerror="window.hit=1">';
    for (const [skill, message] of [['', '未指定技能 ID'], ['gone', '技能未安装'], [hostile, `读取本地技能包失败: ${hostile}`]]) {
      const h = await openHost(env, new Map(), {
        skill,
        commands: { skills_load_package: ({ id }) => { throw new Error(id === 'gone' ? '技能未安装' : `读取本地技能包失败: ${id}`); } },
      });
      try {
        await runUntil(() => h.page.evaluate(() => !document.getElementById('skill-error').hidden), { what: `the error for "${skill}"` });
        const got = await h.page.evaluate(() => ({
          heading: document.querySelector('#skill-error h1').textContent,
          message: document.getElementById('skill-error-message').textContent,
          frameHidden: document.getElementById('skill-frame').hidden,
          images: document.images.length,
          hit: window.hit ?? null,
        }));
        assertEqual(got, { heading: '无法加载技能', message, frameHidden: true, images: 0, hit: null }, `error for "${skill}"`);
      } finally {
        await h.close();
      }
    }
  });
}
