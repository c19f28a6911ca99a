// Renders the pet page's typing, mouse and purr samples into <out>/media/sfx/<name>.wav.
// Run by the page build; also usable alone: node render-samples.mjs <out>
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { SAMPLE_NAMES, renderSample, encodeWav } from './src/pet/sounds/synthCore.js';

export function renderSamples(outDir) {
  const dir = path.join(outDir, 'media', 'sfx');
  fs.mkdirSync(dir, { recursive: true });
  for (const name of SAMPLE_NAMES) fs.writeFileSync(path.join(dir, `${name}.wav`), encodeWav(renderSample(name)));
  return SAMPLE_NAMES.map((n) => `media/sfx/${n}.wav`);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const out = process.argv[2];
  if (!out) { console.error('usage: render-samples.mjs <out>'); process.exit(2); }
  console.log(renderSamples(out).length, 'samples');
}
