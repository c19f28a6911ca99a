// The note card's draw-and-encode in Debian's chromium (playwright-core), or with --bundle <file>
// only the bench page bundled for the program's web view (toolbox_bench.py card mode).
// Usage: node bench/toolbox_card.mjs [--runs 20] | node bench/toolbox_card.mjs --bundle <out.js>
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const webRequire = createRequire(path.join(here, '..', 'web', 'package.json'));
const arg = (name) => { const at = process.argv.indexOf(name); return at >= 0 ? process.argv[at + 1] : undefined; };

async function bundle() {
  const esbuild = webRequire('esbuild');
  const out = await esbuild.build({
    entryPoints: [path.join(here, 'toolbox_card_page.js')], bundle: true, format: 'iife', target: ['chrome109', 'safari16'],
    write: false, logLevel: 'warning', charset: 'utf8',
  });
  return out.outputFiles[0].text;
}

const code = await bundle();
if (arg('--bundle')) {
  fs.writeFileSync(arg('--bundle'), code);
} else {
  const { chromium } = webRequire('playwright-core');
  const browser = await chromium.launch({ executablePath: process.env.PIMBREL_CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox'] });
  try {
    const page = await browser.newPage();
    await page.setContent('<!doctype html><meta charset="utf-8"><body></body>');
    await page.addScriptTag({ content: code });
    const r = await page.evaluate((runs) => window.__cardBench(runs), Number(arg('--runs') ?? 20));
    console.log(`card ${JSON.stringify(r)}`);
  } finally {
    await browser.close();
  }
}
