// Renders the cat cafe's sounds (the rain, purr and fire loops, the sip and the bell) into
// <out>/media/sfx/cafe-<name>.wav. Run by the page build; also usable alone:
// node render-cafe.mjs <out> [--hashes] (the hashes are committed in src/pet/cafe-sounds.json).
import fs from 'node:fs';
import path from 'node:path';
import { createHash } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { CAFE_RATE, CAFE_SOUND_NAMES, renderCafeSound } from './src/pet/sounds/cafeSynth.js';
import { encodeWav } from './src/pet/sounds/synthCore.js';

// Logical path -> bytes.
export function cafeSoundFiles() {
  return new Map(CAFE_SOUND_NAMES.map((n) => [`media/sfx/${n}.wav`, Buffer.from(encodeWav(renderCafeSound(n), CAFE_RATE))]));
}

export function renderCafe(outDir) {
  const files = cafeSoundFiles();
  for (const [n, b] of files) { fs.mkdirSync(path.dirname(path.join(outDir, n)), { recursive: true }); fs.writeFileSync(path.join(outDir, n), b); }
  return [...files.keys()];
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const out = process.argv[2];
  if (!out) { console.error('usage: render-cafe.mjs <out> [--hashes]'); process.exit(2); }
  const names = renderCafe(out);
  if (process.argv.includes('--hashes')) {
    const sums = Object.fromEntries(names.map((n) => [n, createHash('sha256').update(fs.readFileSync(path.join(out, n))).digest('hex')]));
    console.log(JSON.stringify(sums, null, 2));
  } else console.log(names.length, 'cafe sounds');
}
