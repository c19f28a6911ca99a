// Screenshots of every built-in look and every keyboard layout of the 2D cat, for checking by
// eye, into one folder (and a contact sheet of each set when ImageMagick's montage is present).
// Usage: node bench/pet_looks.mjs [output folder, default ./pet-looks]
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { PetHarness } from '../tests/web/pet_harness.mjs';

const out = path.resolve(process.argv[2] ?? 'pet-looks');
fs.mkdirSync(out, { recursive: true });
const LOOKS = ['black', 'ragdoll', 'orange-tabby', 'calico', 'tuxedo', 'siamese', 'golden-chinchilla', 'sakura-mochi', 'pelunar', 'rarov'];
const LAYOUTS = [['65', 420, 440], ['macbook', 420, 440], ['98', 480, 450], ['108', 540, 456]];
const SCALE = 0.6;

const h = await new PetHarness().start();
const shots = { looks: [], layouts: [] };
try {
  for (const cat of LOOKS) {
    const p = await h.open({ settings: { catBreed: cat, scale: SCALE }, viewport: { width: 252, height: 264 } });
    await p.page.waitForTimeout(300);
    const file = path.join(out, `look-${cat}.png`);
    await p.page.screenshot({ path: file });
    shots.looks.push(file);
    await p.close();
  }
  for (const [layout, w, hh] of LAYOUTS) {
    const p = await h.open({ settings: { catBreed: 'orange-tabby', keyboardLayout: layout, scale: SCALE },
      viewport: { width: Math.round(w * SCALE), height: Math.round(hh * SCALE) } });
    await p.page.waitForTimeout(300);
    const file = path.join(out, `layout-${layout}.png`);
    await p.page.screenshot({ path: file });
    shots.layouts.push(file);
    await p.close();
  }
} finally {
  await h.stop();
}
for (const [name, files] of Object.entries(shots)) {
  try {
    execFileSync('montage', [...files, '-tile', `${Math.min(files.length, 5)}x`, '-geometry', '+2+2', '-background', '#777',
      path.join(out, `${name}.png`)]);
  } catch { /* the single shots are there */ }
}
console.log(`${shots.looks.length + shots.layouts.length} screenshots in ${out}`);
