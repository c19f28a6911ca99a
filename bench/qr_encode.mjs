// QR encoding of a 213-byte link (version 10, level M) with the full mask search: our encoder
// beside the reference encoder, in node and in Debian's chromium. Prints one line per engine
// and encoder with the median and 95th percentile of one encoding over several rounds.
// Usage: node bench/qr_encode.mjs [--rounds N]
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { performance } from 'node:perf_hooks';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../web');
const require = createRequire(path.join(web, 'package.json'));
const at = process.argv.indexOf('--rounds');
const ROUNDS = at > 0 ? Number(process.argv[at + 1]) : 200;
const TEXT = ('https://invite.example/i/' + 'Q7XK2M9P'.repeat(30)).slice(0, 213);

// The same loop runs in both engines: it gets the encoders and a clock, answers timings in ms.
const LOOP = `(encoders, now, rounds, text) => {
  const out = {};
  for (const [name, encode] of Object.entries(encoders)) {
    for (let i = 0; i < 20; i += 1) encode(text);
    const times = [];
    for (let i = 0; i < rounds; i += 1) { const t = now(); encode(text); times.push(now() - t); }
    times.sort((a, b) => a - b);
    out[name] = { median: times[Math.floor(rounds / 2)], p95: times[Math.floor(rounds * 0.95)] };
  }
  return out;
}`;

const ENTRY = `
import { encodeQr } from ${JSON.stringify(path.join(web, 'src/poster/qr.js'))};
import reference from 'qrcode-generator';
// the bench text is ASCII, so the reference's one-byte-per-character reading gives the same bytes
window.encoders = {
  ours: (t) => encodeQr(t),
  reference: (t) => { const q = reference(0, 'M'); q.addData(t, 'Byte'); q.make(); return q; },
};
`;

const print = (engine, result) => {
  for (const [name, r] of Object.entries(result)) {
    console.log(`${engine.padEnd(9)} ${name.padEnd(10)} median ${r.median.toFixed(3)} ms   p95 ${r.p95.toFixed(3)} ms   (${ROUNDS} rounds, 213 bytes, version 10)`);
  }
};

const { encodeQr } = await import(path.join(web, 'src/poster/qr.js'));
const reference = require('qrcode-generator');
if (encodeQr(TEXT).version !== 10) throw new Error('the bench text must need version 10');
const nodeEncoders = {
  ours: (t) => encodeQr(t),
  reference: (t) => { const q = reference(0, 'M'); q.addData(t, 'Byte'); q.make(); return q; },
};
// eslint-disable-next-line no-eval
print('node', eval(LOOP)(nodeEncoders, () => performance.now(), ROUNDS, TEXT));

const esbuild = require('esbuild');
const { chromium } = require('playwright-core');
const bundle = await esbuild.build({ stdin: { contents: ENTRY, resolveDir: web }, bundle: true, format: 'iife', write: false, logLevel: 'warning' });
const browser = await chromium.launch({ executablePath: process.env.PIMBREL_CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox'] });
try {
  const page = await browser.newPage();
  page.on('pageerror', (e) => console.error('[bench] page error:', e.message));
  await page.setContent('<!doctype html><html><body></body></html>');
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  const result = await page.evaluate(([loop, rounds, text]) => {
    // eslint-disable-next-line no-eval
    return eval(loop)(window.encoders, () => performance.now(), rounds, text);
  }, [LOOP, ROUNDS, TEXT]);
  print('chromium', result);
} finally {
  await browser.close();
}
