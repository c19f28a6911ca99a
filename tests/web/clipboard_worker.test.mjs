// The clipboard worker's page as the program opens it: it reads the clipboard image, writes back
// the compressed one and reports to the program; failures become an error report.
import zlib from 'node:zlib';
import { assert, assertEqual, runUntil } from './lib.mjs';

// A PNG file of a w x h gradient with seeded noise: a screenshot that does not compress well.
function noisyPng(w, h, noise) {
  const raw = Buffer.alloc((w * 3 + 1) * h);
  let s = 7;
  const rnd = () => { s = (Math.imul(s, 1103515245) + 12345) >>> 0; return (s >>> 16) / 65536; };
  for (let y = 0; y < h; y += 1) {
    const row = y * (w * 3 + 1);
    for (let x = 0; x < w; x += 1) {
      raw[row + 1 + x * 3] = (x * 255 / w + rnd() * noise) & 255;
      raw[row + 2 + x * 3] = (y * 255 / h + rnd() * noise) & 255;
      raw[row + 3 + x * 3] = (x ^ y) & 255;
    }
  }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4); crc.writeUInt32BE(zlib.crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0); ihdr.writeUInt32BE(h, 4); ihdr[8] = 8; ihdr[9] = 2;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// Opens the worker page with the clipboard commands given and resolves with its report and what it wrote.
async function runWorker(env, commands) {
  const seen = { written: [], reports: [] };
  const h = await env.open('/clipboard-worker.html', {
    label: 'clipboard-worker',
    commands: {
      clipboard_write_image: (args) => { seen.written.push(args); return null; },
      finish_clipboard_compression: (args) => { seen.reports.push(args.report); return null; },
      ...commands,
    },
  });
  try {
    await runUntil(() => seen.reports.length > 0, { what: 'the worker reported', timeoutMs: 30_000 });
    seen.problems = h.problems;
    seen.outcomeMark = await h.page.evaluate(() => document.documentElement.dataset.pimbrelOutcome);
  } finally {
    await h.close();
  }
  return seen;
}

export function register(runner, env) {
  runner.test('clipboard worker: writes back a smaller PNG within 194 KB and reports the sizes', async () => {
    const png = noisyPng(1400, 900, 24);
    const seen = await runWorker(env, {
      clipboard_read_image: () => ({ mime: 'image/png', dataBase64: png.toString('base64'), originalBytes: png.length }),
    });
    assertEqual(seen.written.length, 1, 'one write');
    const out = Buffer.from(seen.written[0].dataBase64, 'base64');
    assertEqual(seen.written[0].mime, 'image/png', 'kept as PNG');
    assertEqual([...out.subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47], 'a PNG file');
    assert(out.length < png.length && out.length <= 194 * 1024, `${out.length} of ${png.length} bytes`);
    assertEqual(seen.reports, [{ outcome: 'done', before: png.length, after: out.length }], 'the report');
    assertEqual(seen.outcomeMark, 'done', 'the page marks its outcome');
    assertEqual(seen.problems, [], 'no page problems');
  });

  runner.test('clipboard worker: a refused read or write is reported with its message, nothing more is written', async () => {
    const noImage = await runWorker(env, { clipboard_read_image: () => { throw new Error('no_image'); } });
    assertEqual([noImage.reports, noImage.written], [[{ outcome: 'error', message: 'no_image' }], []], 'no image');
    const tiny = noisyPng(40, 30, 255);
    const refused = await runWorker(env, {
      clipboard_read_image: () => ({ mime: 'image/png', dataBase64: tiny.toString('base64'), originalBytes: tiny.length }),
      clipboard_write_image: () => { throw new Error('password_field_protected'); },
    });
    assertEqual(refused.reports, [{ outcome: 'error', message: 'password_field_protected' }], 'a refused write');
  });
}
