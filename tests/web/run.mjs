// Runs the page suites against a built page folder: node run.mjs --dist <dist> [--filter <text>]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { NativeStub, Runner, here, serve, webRequire } from './lib.mjs';
import * as bridgeSuite from './bridge.test.mjs';
import * as localeSuite from './locale.test.mjs';
import * as themeSuite from './theme.test.mjs';
import * as storageSuite from './storage.test.mjs';
import * as pagesSuite from './pages.test.mjs';
import * as buildSuite from './build.test.mjs';
import * as panelSuite from './panel.test.mjs';
import * as panelUpdatesSuite from './panel_updates.test.mjs';
import * as panelFriendsSuite from './panel_friends.test.mjs';
import * as wardrobeSuite from './wardrobe.test.mjs';
import * as studioSuite from './studio.test.mjs';
import * as toolboxSuite from './toolbox.test.mjs';
import * as pdfWorkshopSuite from './pdf_workshop.test.mjs';
import * as imageStudioSuite from './image_studio.test.mjs';
import * as clipboardWorkerSuite from './clipboard_worker.test.mjs';
import * as skillHostSuite from './skill_host.test.mjs';
import * as servedPagesSuite from './served_pages.test.mjs';

const CHROMIUM = process.env.PIMBREL_CHROMIUM || '/usr/bin/chromium';

function arg(name) {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : undefined;
}

async function buildHarness(out) {
  const esbuild = webRequire('esbuild');
  await esbuild.build({
    entryPoints: [path.join(here, 'fixtures', 'harness.js')],
    outfile: path.join(out, 'harness.js'),
    bundle: true,
    format: 'esm',
    target: ['chrome109'],
    logLevel: 'warning',
  });
  fs.copyFileSync(path.join(here, 'fixtures', 'harness.html'), path.join(out, 'harness.html'));
}

async function main() {
  const dist = path.resolve(arg('--dist') ?? '');
  if (!fs.existsSync(path.join(dist, 'index.html'))) {
    console.log(`[web-tests] no built pages in ${dist}`);
    console.log('SUITE-RESULT 0 1');
    process.exit(1);
  }
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'pimbrel-web-'));
  const harnessDir = path.join(work, 'harness');
  fs.mkdirSync(harnessDir);
  let browser = null;
  let server = null;
  let result = { passed: 0, failed: 1 };
  try {
    await buildHarness(harnessDir);
    server = await serve({ '/__test/': harnessDir, '/': dist });
    const { chromium } = webRequire('playwright-core');
    browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox'] });
    const bridgeSource = fs.readFileSync(path.join(dist, '__pimbrel', 'bridge.js'), 'utf8');

    // Opens `url` (relative to the server) in a fresh profile. With a label, a recorded native
    // side plays the shell for it; without one the page runs as in a plain browser.
    const open = async (url, { label = null, commands = {}, context: reuse = null, before } = {}) => {
      const context = reuse ?? (await browser.newContext());
      const page = await context.newPage();
      const problems = [];
      const requests = [];
      page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
      page.on('console', (m) => {
        if (m.type() === 'error') problems.push(`console error: ${m.text()}`);
      });
      page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`));
      page.on('request', (r) => requests.push(new URL(r.url()).pathname));
      page.on('response', (r) => {
        if (r.status() >= 400) problems.push(`HTTP ${r.status()} for ${r.url()}`);
      });
      const stub = label ? await new NativeStub(label, commands).attach(page, bridgeSource) : null;
      if (before) await before(page);
      await page.goto(server.origin + url);
      return { page, stub, problems, requests, context, close: () => (reuse ? page.close() : context.close()) };
    };

    const env = { browser, origin: server.origin, dist, open, work };
    const runner = new Runner();
    for (const suite of [bridgeSuite, localeSuite, themeSuite, storageSuite, pagesSuite, buildSuite, panelSuite, panelUpdatesSuite, panelFriendsSuite, wardrobeSuite, studioSuite, toolboxSuite, imageStudioSuite, pdfWorkshopSuite, clipboardWorkerSuite, skillHostSuite, servedPagesSuite]) suite.register(runner, env);
    result = await runner.run({ filter: arg('--filter') });
  } catch (e) {
    console.log(`not ok - suite setup\n    ${e && e.stack ? e.stack : e}`);
    result = { passed: result.passed, failed: result.failed || 1 };
  } finally {
    await browser?.close().catch(() => {});
    await server?.close().catch(() => {});
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log(`SUITE-RESULT ${result.passed} ${result.failed}`);
  process.exit(result.failed ? 1 : 0);
}

main();
