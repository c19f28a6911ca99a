// Pages against the commands the program really has: every command a page calls is either in the
// native catalogue (src/commands/catalogue.cpp) or on the short list below of commands this build
// does not have yet, each with the way its feature steps back. Then the pet page in chromium, on a
// native side that answers exactly the catalogue's commands and refuses the rest the way the
// program does ("command <name> not found"): nothing breaks, nothing is logged, and an absent
// command is asked at most once however often its feature comes round.
// node --test tests/web/pet_absent_commands.test.mjs
import fs from 'node:fs';
import path from 'node:path';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PetHarness, web } from './pet_harness.mjs';

const root = path.resolve(web, '..');

// Commands the pages call that the program does not bind yet, and how each feature steps back.
const ABSENT = {
  is_win7_ulw_mode: 'wardrobe: a refused call reads as false (the 2D-only compatibility mode is off)',
};

export function boundCommands() {
  const text = fs.readFileSync(path.join(root, 'src/commands/catalogue.cpp'), 'utf8');
  return new Set([...text.matchAll(/\{"([a-z0-9_]+)",\s*(?:sync|background),/g)].map((m) => m[1]));
}

function jsFiles(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((d) => {
    const p = path.join(dir, d.name);
    return d.isDirectory() ? jsFiles(p) : d.name.endsWith('.js') ? [p] : [];
  });
}

// Every command name the pages' sources pass to a call: invoke('x'), invokeQuietly('x'), the boot's
// q('x', fallback), and the lists of names mapped onto invokeQuietly.
export function invokedCommands() {
  const found = new Map();
  const add = (name, file) => { if (!found.has(name)) found.set(name, new Set()); found.get(name).add(path.relative(root, file)); };
  for (const file of jsFiles(path.join(web, 'src'))) {
    const text = fs.readFileSync(file, 'utf8');
    for (const m of text.matchAll(/\b(?:invoke|invokeQuietly|q)\(\s*['"`]([a-z][a-z0-9_]*)['"`]/g)) add(m[1], file);
    for (const m of text.matchAll(/\[((?:\s*'[a-z0-9_]+'\s*,?)+)\]\s*\.map\(\(?(\w+)\)?\s*=>\s*[\w.]*invoke\w*\(\s*\2\b/g)) {
      for (const n of m[1].matchAll(/'([a-z0-9_]+)'/g)) add(n[1], file);
    }
  }
  return found;
}

test('every command a page calls is bound, or listed as absent with how its feature steps back', () => {
  const bound = boundCommands();
  assert.ok(bound.size >= 60 && bound.has('get_settings') && bound.has('quit_app'), `catalogue read: ${bound.size} commands`);
  const invoked = invokedCommands();
  assert.ok(invoked.has('get_settings') && invoked.has('get_game_active'), 'the scan sees plain calls and mapped lists');
  const unlisted = [...invoked].filter(([name]) => !bound.has(name) && !ABSENT[name]).map(([name, files]) => `${name} (${[...files]})`);
  assert.deepEqual(unlisted, [], 'called by a page but neither bound nor listed as absent');
  // A listed command that got bound meanwhile is only reported: its row can go.
  const nowBound = Object.keys(ABSENT).filter((n) => bound.has(n));
  if (nowBound.length) console.log(`# bound now, no longer absent: ${nowBound.join(', ')}`);
});

let h;
before(async () => { h = await new PetHarness().start(); });
after(async () => { await h?.stop(); });

// The page on a native side that has exactly the catalogue's commands: null for each bound one
// without a reply of its own, "command <name> not found" for everything else.
async function openOnCatalogue(options = {}) {
  const bound = boundCommands();
  const replies = Object.fromEntries([...bound].map((n) => [n, null]));
  const p = await h.open({ ...options, replies: { ...replies, ...(options.replies ?? {}) } });
  p.console = [];
  // The test server has no locale files or media: their 404s are not the page's doing.
  p.page.on('console', (m) => {
    if ((m.type() === 'error' || m.type() === 'warning') && !m.text().startsWith('Failed to load resource')) p.console.push(m.text());
  });
  return p;
}
const bridgeCalls = (p, cmd) => p.invokes(cmd).then((list) => list.length);

test('absent commands: asked at most once each while their features come round, nothing logged or broken', async () => {
  const bag = JSON.stringify({ treatBag: { chicken: 2, salmon: 0, lobster: 0 } });
  const p = await openOnCatalogue({ clock: true, storage: { tovuna_onboard_v1: 'done', pimbrel_fishing_v1: bag },
    replies: { get_settings: { scale: 1, catBreed: 'ragdoll', language: 'en-US', keyboardLayout: '65', soundEnabled: false } } });
  // A sign-in reported by the friends service: breed and mood pushes become due.
  await p.play('tovuna-social-summary', { signedIn: true });
  await p.run(20);
  const breeds = ['black', 'calico', 'tuxedo', 'siamese', 'orange-tabby', 'ragdoll'];
  for (const [i, catBreed] of breeds.entries()) {
    // Each refusal comes back before the next event: what is counted is asking again.
    await p.play('zuno-settings', { scale: 1, catBreed, language: 'en-US', keyboardLayout: '65', soundEnabled: false });
    await p.run(20);
    for (let k = 0; k < 8; k += 1) await p.play('zuno-input', { kind: 'keyDown', vk: 65 + k, repeat: false });
    await p.run(50000 + i);
  }
  assert.ok((await bridgeCalls(p, 'social_rpc')) >= 1, 'the sign-in made a push due');
  // A treat fed to the end: the bag loses one even though the native copy cannot be updated.
  await p.play('zuno-treat-feed', { action: 'start', flavor: 'chicken' });
  await p.run(100);
  const m = await p.page.evaluate(() => {
    const e = globalThis.__petPage.engine; const q = e.treatScene.mouth(); return e.logicalToCssPoint(q.x, q.y);
  });
  await p.page.mouse.move(m.x, m.y);
  await p.page.mouse.down();
  await p.run(5000);
  await p.page.mouse.up();
  await p.run(3000);
  const rec = await p.page.evaluate(() => JSON.parse(localStorage.getItem('pimbrel_fishing_v1')));
  assert.equal(rec.treatBag.chicken, 1, 'one treat left the bag');
  await p.play('zuno-treat-feed', { action: 'start', flavor: 'chicken' });
  await p.page.mouse.move(m.x, m.y);
  await p.page.mouse.down();
  await p.run(5000);
  await p.page.mouse.up();
  await p.run(3000);
  // A listed command bound since answers like any other and may be asked as often as its feature wants.
  const bound = boundCommands();
  const counts = {};
  for (const name of Object.keys(ABSENT).filter((n) => !bound.has(n))) counts[name] = await bridgeCalls(p, name);
  const often = Object.entries(counts).filter(([, n]) => n > 1);
  assert.deepEqual(often, [], `absent commands reached the bridge more than once: ${JSON.stringify(counts)}`);
  assert.deepEqual(p.errors, [], 'no page errors');
  assert.deepEqual(p.console, [], 'nothing logged');
  // What the page shows for the absent features: no permission step, the greeting was closed before.
  assert.equal(await p.page.evaluate(() => globalThis.__petPage.onboarding.step), null);
  await p.close();
});

test('first-run pill: a refused input-status poll is not taken for a granted permission', async () => {
  // A platform that needs the permission (the command bound); after the first answer the polls
  // are refused.
  const p = await openOnCatalogue({ clock: true, storage: {},
    replies: { get_macos_input_status: { supported: true, inputMonitoring: false } } });
  await p.run(50);
  await p.page.evaluate(() => { window.__handlers.get_macos_input_status = () => { throw new Error('input status unavailable'); }; });
  assert.equal(await p.page.evaluate(() => globalThis.__petPage.onboarding.step), 'permission');
  await p.run(6500);
  assert.ok((await bridgeCalls(p, 'get_macos_input_status')) >= 3, 'it keeps asking');
  assert.equal(await p.page.evaluate(() => globalThis.__petPage.onboarding.step), 'permission',
    'a refusal does not announce that the keys got through');
  // Granted at last: the pill moves on.
  await p.page.evaluate(() => { window.__handlers.get_macos_input_status = () => ({ supported: true, inputMonitoring: true }); });
  await p.run(2100);
  assert.equal(await p.page.evaluate(() => globalThis.__petPage.onboarding.step), 'typed');
  await p.close();
});
