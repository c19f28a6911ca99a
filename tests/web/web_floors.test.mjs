// The pages' floor check (scripts/check-web-floors.mjs) on a small planted tree: every import form
// is read, comments are not, and a crossing, a pair of folders importing each other and a folder
// off the list are each reported. node --test tests/web/web_floors.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { checkTree, importsOf } from '../../scripts/check-web-floors.mjs';

test('import forms: static, multi-line, re-export, side effect, dynamic, worker address; comments and strings skipped', () => {
  const code = [
    "import { a,",
    "  b } from './one.js';",
    "import two from \"../two.js\";",
    "import './style.css';",
    "export { c } from '../three.js';",
    "export * as d from './four.js';",
    "const w = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });",
    "const later = () => import('../five.js?worker-source');",
    "// import { gone } from '../commented.js';",
    "/* import('../blocked.js') */ const url = 'https://x.test/import(\"../nope.js\")'; const re = /\\/\\/ import '..\\/re.js'/;",
    "const load = (u) => import(u);",
  ].join('\n');
  assert.deepEqual(importsOf(code),
    ['./one.js', '../two.js', './style.css', '../three.js', './four.js', './worker.js', '../five.js?worker-source']);
});

test('a planted tree: crossings, folders that import each other and a folder off the list are reported', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'web-floors-'));
  const files = {
    'pages/main.js': "import { boot } from '../pet/boot.js';\nimport { t } from '../runtime/i18n.js';",
    'pet/boot.js': "import { draw } from '../cat/engine.js';\nimport { x } from '../plugins/kit.js';\nimport { y } from '../panel/model.js';",
    'plugins/kit.js': "export const x = () => import('../pet/boot.js');",
    'cat/engine.js': "import { t } from '../runtime/i18n.js';\n// import '../pages/main.js';\nimport lib from 'some-package';",
    'runtime/i18n.js': "import english from '../../locales/en-US.json';\nimport { z } from '../shelf/z.js';",
    'panel/model.js': 'export const y = 1;',
    'shelf/z.js': 'export const z = 1;',
  };
  try {
    for (const [f, code] of Object.entries(files)) {
      fs.mkdirSync(path.join(dir, path.dirname(f)), { recursive: true });
      fs.writeFileSync(path.join(dir, f), code);
    }
    assert.deepEqual(checkTree(dir), [
      "pet/boot.js:3 imports ../panel/model.js (floor 'panel' is above 'pet')",
      "runtime/i18n.js:2 imports ../shelf/z.js ('shelf' is not on the floor list)",
      "shelf/z.js: folder 'shelf' is not on the floor list",
      "folders 'pet' and 'plugins' import each other (pet/boot.js:2; plugins/kit.js:1)",
    ]);
    fs.writeFileSync(path.join(dir, 'pet/boot.js'), "import { draw } from '../cat/engine.js';");
    fs.writeFileSync(path.join(dir, 'runtime/i18n.js'), "import english from '../../locales/en-US.json';");
    fs.rmSync(path.join(dir, 'shelf'), { recursive: true });
    assert.deepEqual(checkTree(dir), []);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
