// The page build: the same sources give the same bytes, and everything a page or chunk names
// is in the output.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { assert, assertEqual, webDir } from './lib.mjs';

function listFiles(root) {
  const out = [];
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, e.name);
      if (e.isDirectory()) walk(full);
      else out.push(path.relative(root, full).split(path.sep).join('/'));
    }
  };
  walk(root);
  return out.sort();
}

const build = (out) => execFileSync(process.execPath, [path.join(webDir, 'build.mjs'), '--out', out], { cwd: webDir, stdio: 'pipe' });

export function register(runner, env) {
  runner.test('build: two builds of the same tree are byte for byte the same', async () => {
    const a = path.join(env.work, 'build-a');
    const b = path.join(env.work, 'build-b');
    build(a);
    build(b);
    const files = listFiles(a);
    assertEqual(listFiles(b), files, 'file lists');
    const differ = files.filter((f) => !fs.readFileSync(path.join(a, f)).equals(fs.readFileSync(path.join(b, f))));
    assertEqual(differ, [], 'files that differ');
    // A rebuild into a used folder leaves no file of the earlier build behind.
    fs.writeFileSync(path.join(a, 'assets', 'stale-AAAAAAAA.js'), '');
    build(a);
    assertEqual(listFiles(a), files, 'after a rebuild');
    // A folder that this build did not make is never emptied.
    const foreign = path.join(env.work, 'foreign');
    fs.mkdirSync(foreign);
    fs.writeFileSync(path.join(foreign, 'keep.txt'), 'mine');
    let refused = false;
    try { build(foreign); } catch { refused = true; }
    assert(refused && fs.existsSync(path.join(foreign, 'keep.txt')), 'a foreign folder is left alone');
  });

  // The object that carries the pages is rebuilt only when the generated source changes (the
  // compiler does not see the files it pulls in), so any change of bytes must change that source.
  runner.test('embed: a file changed in place, same name and size, changes the generated source', async () => {
    const dist = path.join(env.work, 'embed-dist');
    const out = path.join(env.work, 'embed-out');
    fs.mkdirSync(path.join(dist, '__pimbrel'), { recursive: true });
    const embed = () => {
      execFileSync(process.execPath, [path.join(webDir, '..', 'scripts', 'embed-assets.mjs'), dist, out], { stdio: 'pipe' });
      return fs.readFileSync(path.join(out, 'embedded_assets.cpp'), 'utf8');
    };
    fs.writeFileSync(path.join(dist, '__pimbrel', 'bridge.js'), 'const wait = 100;');
    fs.writeFileSync(path.join(dist, 'index.html'), '<p>cat</p>');
    const first = embed();
    assertEqual(embed(), first, 'the same bytes give the same source');
    fs.writeFileSync(path.join(dist, '__pimbrel', 'bridge.js'), 'const wait = 250;');
    const second = embed();
    assert(second !== first, 'a same-size change of the bridge leaves the source as it was: the old bytes stay embedded');
  });

  runner.test('build: pages name hashed entries that exist, and every chunk import resolves', async () => {
    const files = new Set(listFiles(env.dist));
    const pages = ['index.html', 'menu.html', 'wardrobe.html', 'cat-studio.html', 'obs.html', 'skill-host.html', 'clipboard-worker.html'];
    const entries = { 'index.html': 'main', 'menu.html': 'menu', 'wardrobe.html': 'wardrobe', 'cat-studio.html': 'catStudio', 'obs.html': 'obs', 'skill-host.html': 'skillHost', 'clipboard-worker.html': 'clipboardWorker' };
    const missing = [];
    for (const page of pages) {
      assert(files.has(page), `${page} built`);
      const html = fs.readFileSync(path.join(env.dist, page), 'utf8');
      const entry = /<script type="module" src="([^"]+)"><\/script>/.exec(html)?.[1];
      assert(new RegExp(`^assets/${entries[page]}-[A-Z0-9]{8}\\.js$`).test(entry ?? ''), `${page} entry ${entry}`);
      for (const [, ref] of html.matchAll(/(?:src|href)="([^"]+)"/g)) if (!files.has(ref)) missing.push(`${page} -> ${ref}`);
    }
    for (const f of files) {
      if (!f.endsWith('.js') || f.startsWith('__pimbrel/')) continue;
      assert(/^assets\/[A-Za-z0-9-]+-[A-Z0-9]{8}\.js$/.test(f), `hashed chunk name: ${f}`);
      const text = fs.readFileSync(path.join(env.dist, f), 'utf8');
      for (const [, ref] of text.matchAll(/(?:from|import)\s*\(?\s*"(\.\/[^"]+)"/g)) {
        const target = path.posix.join(path.posix.dirname(f), ref);
        if (!files.has(target)) missing.push(`${f} -> ${ref}`);
      }
    }
    for (const tag of ['zh-CN', 'zh-TW', 'ja-JP', 'ko-KR', 'es-ES', 'pt-BR', 'ru-RU', 'de-DE']) {
      if (![...files].some((f) => new RegExp(`^assets/${tag}-[A-Z0-9]{8}\\.js$`).test(f))) missing.push(`locale chunk ${tag}`);
    }
    assert(files.has('__pimbrel/bridge.js'), 'the bridge');
    assertEqual(missing, [], 'names that resolve to nothing');
  });

  // The cat's first frame waits for no module fetched on demand: the 2D engine comes with the pet
  // page's entry, through static imports only.
  runner.test('build: the pet page\'s 2D engine is in the modules its entry loads at once', async () => {
    const html = fs.readFileSync(path.join(env.dist, 'index.html'), 'utf8');
    const entry = /<script type="module" src="([^"]+)"><\/script>/.exec(html)?.[1];
    const seen = new Set();
    const visit = (f) => {
      if (seen.has(f)) return;
      seen.add(f);
      const text = fs.readFileSync(path.join(env.dist, f), 'utf8');
      // Static imports only ("from" or a bare import of a module); import("...") is on demand.
      for (const [, ref] of text.matchAll(/(?:from\s*|import\s*)"(\.\/[^"]+)"/g)) visit(path.posix.join(path.posix.dirname(f), ref));
    };
    visit(entry);
    // A method of the engine's own (property names survive minifying).
    const holding = [...seen].filter((f) => fs.readFileSync(path.join(env.dist, f), 'utf8').includes('smallStageFactor'));
    assert(holding.length > 0, `the engine is in the entry's static modules ${[...seen].join(', ')}`);
  });
}
