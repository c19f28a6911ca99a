// In Debian's chromium, bundled from the sources: the invite postcard (same bytes every time, a
// QR code that decodes to the link, the refusal of a too long link), copy-or-download on a real
// clipboard and a real download with the 4 s revoke on Playwright's clock, the rewards view and
// the panel tones rendered offline. node --test tests/web/poster.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../../web');
const require = createRequire(path.join(web, 'package.json'));
const esbuild = require('esbuild');
const { chromium } = require('playwright-core');
const jsQR = require('jsqr');

const ENTRY = `
import * as poster from ${JSON.stringify(path.join(web, 'src/poster/posterGenerator.js'))};
import * as progression from ${JSON.stringify(path.join(web, 'src/runtime/progression.js'))};
import * as rewards from ${JSON.stringify(path.join(web, 'src/panel/rewards.js'))};
import * as tones from ${JSON.stringify(path.join(web, 'src/runtime/tones.js'))};
window.kit = { poster, progression, rewards, tones };
document.documentElement.dataset.ready = '1';
`;
const HTML = '<!doctype html><html><head><meta charset="utf-8"></head><body><div id="view"></div><script type="module" src="kit.js"></script></body></html>';

let dir; let server; let origin; let browser;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pimbrel-poster-'));
  await esbuild.build({ stdin: { contents: ENTRY, resolveDir: web }, bundle: true, format: 'esm', outfile: path.join(dir, 'kit.js'),
    target: ['chrome109'], logLevel: 'warning' });
  fs.writeFileSync(path.join(dir, 'index.html'), HTML);
  server = http.createServer((req, res) => {
    const file = path.join(dir, req.url === '/' ? 'index.html' : path.basename(req.url));
    if (!fs.existsSync(file)) { res.writeHead(404).end(); return; }
    res.writeHead(200, { 'content-type': file.endsWith('.js') ? 'text/javascript' : 'text/html' }).end(fs.readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch({ executablePath: process.env.PIMBREL_CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox'] });
});

after(async () => {
  await browser?.close();
  await new Promise((r) => server?.close(r));
  fs.rmSync(dir, { recursive: true, force: true });
});

async function open({ permissions = [], clock = false } = {}) {
  const context = await browser.newContext({ acceptDownloads: true });
  if (permissions.length) await context.grantPermissions(permissions, { origin });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  if (clock) await page.clock.install();
  await page.goto(origin + '/');
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  // Installed but not paused, the fake clock runs in real time: on a loaded machine a slow step
  // would spend the revoke delay the test measures. Time moves only when the test runs it.
  if (clock) await page.clock.pauseAt(new Date(await page.evaluate(() => Date.now()) + 1000));
  return { page, context, problems };
}

const LINK = 'https://invite.example/i/Q7XK2M9P?b=orange-tabby&n=%E6%89%98%E8%8A%99%E5%A8%9C#via=poster';

test('the invite postcard: same bytes each time, 900 × 1200, its QR code opens the link', async () => {
  const { page, context, problems } = await open();
  try {
    const got = await page.evaluate(async (link) => {
      const card = { cat: { breedName: '橘猫', petName: '小橘<img src=x onerror=alert(1)>', moodText: '✨ 摸鱼中', collarColor: 'blue', headphones: true },
        inviteUrl: link, petId: 'TV-8K2Q' };
      const a = await window.kit.poster.invitePostcard(card);
      const b = await window.kit.poster.invitePostcard(card);
      const bytes = async (blob) => Array.from(new Uint8Array(await blob.arrayBuffer()));
      const [ab, bb] = [await bytes(a), await bytes(b)];
      const bitmap = await createImageBitmap(a);
      const c = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = c.getContext('2d');
      ctx.drawImage(bitmap, 0, 0);
      const qr = ctx.getImageData(594, 864, 200, 200);
      const grain = window.kit.poster.grainDots();
      return { type: a.type, same: ab.length === bb.length && ab.every((v, i) => v === bb[i]), w: bitmap.width, h: bitmap.height,
        qr: Array.from(qr.data), grain: [grain.length, grain[0], grain[419]] };
    }, LINK);
    assert.equal(got.type, 'image/png');
    assert.equal(got.same, true, 'two postcards of one invite are the same bytes');
    assert.deepEqual([got.w, got.h], [900, 1200]);
    assert.equal(got.grain[0], 420);
    const found = jsQR(Uint8ClampedArray.from(got.qr), 200, 200);
    assert.equal(found?.data, LINK);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a link longer than the largest symbol holds fails the postcard with 海报生成失败', async () => {
  const { page, context } = await open();
  try {
    const got = await page.evaluate(async (link) => {
      try {
        await window.kit.poster.invitePostcard({ cat: {}, inviteUrl: link, petId: 'X' });
        return 'made';
      } catch (e) {
        return e.message;
      }
    }, `https://invite.example/i/${'x'.repeat(200)}`);
    assert.equal(got, '海报生成失败');
  } finally {
    await context.close();
  }
});

test('copyOrDownload: onto the clipboard when it takes images, else a download revoked after 4 s', async () => {
  const granted = await open({ permissions: ['clipboard-read', 'clipboard-write'] });
  try {
    const got = await granted.page.evaluate(async () => {
      const blob = await window.kit.poster.invitePostcard({ cat: {}, inviteUrl: 'https://invite.example/i/A', petId: 'A' });
      const how = await window.kit.poster.copyOrDownload(blob, 'tovuna-invite-1.png');
      const items = await navigator.clipboard.read();
      const png = await items[0].getType('image/png');
      return { how, types: items[0].types, size: png.size, original: blob.size };
    });
    assert.equal(got.how, 'copied');
    assert.deepEqual(got.types, ['image/png']);
    assert.ok(got.size > 1000);
  } finally {
    await granted.context.close();
  }

  const refused = await open({ clock: true });
  try {
    const { page } = refused;
    await page.evaluate(() => {
      Object.defineProperty(navigator, 'clipboard', { value: { write: () => Promise.reject(new DOMException('denied', 'NotAllowedError')) } });
      const made = [];
      const create = URL.createObjectURL.bind(URL);
      URL.createObjectURL = (b) => { const u = create(b); made.push(u); return u; };
      window.__made = made;
    });
    const download = page.waitForEvent('download');
    const how = await page.evaluate(async () => {
      const blob = await window.kit.poster.invitePostcard({ cat: {}, inviteUrl: 'https://invite.example/i/B', petId: 'B' });
      return window.kit.poster.copyOrDownload(blob, 'tovuna-invite-2.png');
    });
    assert.equal(how, 'downloaded');
    const file = await download;
    assert.equal(file.suggestedFilename(), 'tovuna-invite-2.png');
    const saved = fs.readFileSync(await file.path());
    assert.deepEqual([...saved.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    const alive = () => page.evaluate(() => fetch(window.__made[0]).then(() => true, () => false));
    await page.clock.runFor(3900);
    assert.equal(await alive(), true, 'still there before 4 s');
    await page.clock.runFor(200);
    assert.equal(await alive(), false, 'released after 4 s');
  } finally {
    await refused.context.close();
  }
});

test('rewards view: tracks and counts, wearables wait for the pet, keyboard and breed put to use, a refused save re-reads', async () => {
  const { page, context, problems } = await open();
  try {
    const got = await page.evaluate(async () => {
      const { progression, rewards } = window.kit;
      localStorage.setItem('tovuna_v040_progression_v1', JSON.stringify({ score: 400, maxFriendsSeen: 1 }));
      const p = progression.createProgression();
      p.award('normal');
      const toasts = []; const navs = []; const calls = []; const saved = [];
      const invoke = async (cmd, args) => {
        calls.push([cmd, args]);
        if (cmd === 'update_settings') throw 'disk full';
        if (cmd === 'get_settings') return { catBreed: 'ragdoll', soundEnabled: true };
        throw `command ${cmd} not found`;
      };
      const view = document.getElementById('view');
      // With the friends service: the invite rewards lead to the add view.
      rewards.renderRewardsView(view, { progression: p, settings: { catBreed: 'ragdoll' }, features: { friends: true }, toast: (t) => toasts.push(t),
        invoke, navigate: (v) => navs.push(v), onSettingsSaved: (s) => saved.push(s) });
      const row = (id) => view.querySelector(`[data-reward="${id}"] .reward-action`);
      const state = (id) => [row(id).textContent, row(id).disabled];
      const before = {
        title: view.querySelector('.rewards-title').textContent,
        current: [...view.querySelectorAll('.reward-track-current')].map((e) => e.textContent),
        headphones: state('headphones'), sunglasses: state('sunglasses'), crown: state('crown'),
        kb: state('kb_matcha'), stamp: state('gold_stamp'), sakura: state('breed_sakura_mochi'),
      };
      row('kb_matcha').click();
      row('crown').click();
      row('breed_sakura_mochi').click();
      await new Promise((r) => setTimeout(r, 50));
      return { before, toasts, navs, calls, saved, theme: p.snapshot().equipped.keyboardTheme };
    });
    assert.equal(got.before.title, '成长奖励 5 / 9');
    assert.deepEqual(got.before.current, ['当前历史最高好友数：1 位 · 每多一位搭子解锁更多',
      '当前累计互动值：402 分（今日常规 2/60 · 反击/同频加成 0/40）']);
    assert.deepEqual(got.before.headphones, ['去使用 ›', true], 'the pet cannot wear it yet');
    assert.deepEqual(got.before.sunglasses, ['去使用 ›', true]);
    assert.deepEqual(got.before.crown, ['去解锁 ›', false]);
    assert.deepEqual(got.before.kb, ['去使用 ›', false]);
    assert.deepEqual(got.before.stamp, ['去解锁 ›', false]);
    assert.deepEqual(got.before.sakura, ['去使用 ›', false]);
    assert.equal(got.theme, 'matcha');
    assert.deepEqual(got.navs, ['cats', 'add'], 'the keyboard goes back to the cats, the locked crown to the add view');
    assert.deepEqual(got.calls.map((c) => c[0]), ['update_settings', 'get_settings']);
    assert.equal(got.calls[0][1].patch.catBreed, 'sakura-mochi');
    assert.deepEqual(got.toasts, ['已生效！看看桌面小猫的新造型～', '保存失败：disk full']);
    assert.deepEqual(got.saved, [{ catBreed: 'ragdoll', soundEnabled: true }]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('tones: the page\'s own audio context is suspended a second after the last chime ends, and wakes for the next', async () => {
  const { page, context } = await open();
  try {
    const got = await page.evaluate(async () => {
      const calls = [];
      const node = () => ({ connect() {}, start() {}, stop() {}, frequency: { setValueAtTime() {} }, gain: { setValueAtTime() {}, linearRampToValueAtTime() {}, exponentialRampToValueAtTime() {} } });
      window.AudioContext = class {
        constructor() { this.state = 'running'; this.destination = {}; this.t0 = performance.now(); }
        get currentTime() { return (performance.now() - this.t0) / 1000; }
        createOscillator() { return node(); }
        createGain() { return node(); }
        suspend() { calls.push('suspend'); this.state = 'suspended'; return Promise.resolve(); }
        resume() { calls.push('resume'); this.state = 'running'; return Promise.resolve(); }
      };
      const { tones } = window.kit;
      const wait = (ms) => new Promise((r) => setTimeout(r, ms));
      tones.playTone('unlock');
      await wait(600);
      tones.playTone('boop'); // a second chime before the first one's pause: the pause moves on
      await wait(900);
      const during = [...calls];
      await wait(900);
      const after = [...calls];
      tones.playTone('bell');
      return { during, after, again: [...calls] };
    });
    assert.deepEqual(got.during, [], 'still running within a second of the last note');
    assert.deepEqual(got.after, ['suspend'], 'suspended once, after the last chime');
    assert.deepEqual(got.again, ['suspend', 'resume'], 'woken for the next chime');
  } finally {
    await context.close();
  }
});

test('tones: the notes sound 65 ms apart and fade; nothing while muted', async () => {
  const { page, context } = await open();
  try {
    const got = await page.evaluate(async () => {
      const { tones } = window.kit;
      const render = async (name) => {
        const ctx = new OfflineAudioContext(1, 48000 * 0.6, 48000);
        const n = tones.playTone(name, { context: ctx, at: 0 });
        const data = (await ctx.startRendering()).getChannelData(0);
        const peak = (from, to) => { let m = 0; for (let i = Math.floor(from * 48000); i < to * 48000; i += 1) m = Math.max(m, Math.abs(data[i])); return m; };
        return { n, early: peak(0, 0.004), first: peak(0.01, 0.03), late: peak(0.5, 0.6) };
      };
      const unlock = await render('unlock');
      const boop = await render('boop');
      tones.setTonesMuted(true);
      const muted = await render('unlock');
      tones.setTonesMuted(false);
      return { unlock, boop, muted, mute: [tones.tonesMuteFor({ soundEnabled: true, soundMuted: false }), tones.tonesMuteFor({ soundEnabled: false }), tones.tonesMuteFor({ soundMuted: true })] };
    });
    assert.equal(got.unlock.n, 4);
    assert.equal(got.boop.n, 2);
    assert.ok(got.unlock.early < 0.02, 'each note rises from near silence');
    assert.ok(got.unlock.first > 0.05, `the first note sounds (${got.unlock.first})`);
    assert.ok(got.unlock.late < 0.002, 'all faded by the end');
    assert.deepEqual([got.muted.n, got.muted.first], [0, 0]);
    assert.deepEqual(got.mute, [false, true, true]);
  } finally {
    await context.close();
  }
});
