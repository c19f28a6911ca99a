// Builds the pages into one folder: node build.mjs --out <dist>
//
//   <page>.html                the seven pages, each naming its hashed entry and its style sheet
//   assets/<name>-<hash>.js    entries, shared chunks and on-demand chunks (locale tables), ESM
//   assets/<name>-<hash>.css   one style sheet per page
//   __pimbrel/bridge.js        the bridge the desktop shell injects into every window (unhashed)
//   media/sfx/<name>.wav       the pet's typing, mouse and purr samples, synthesised here
//   media/toolbox/<name>.webp  the toolbox's icons and pictures, drawn here and encoded by cwebp
//   media/pelunar/notail_<state>.webp  pelunar's four body sprites, drawn here and encoded by cwebp
//   media/rarov/…              the rarov character: rigged model, eye textures, iris outlines (render-rarov.mjs)
//   media/handover/…           the hand-over film's sprite atlases, lossless WebP and JSON (render-handover.mjs)
//   media/sfx/cafe-<name>.wav  the cat cafe's ambient loops, sip and bell (render-cafe.mjs)
//   plugins/<id>/<file>        files the built-in tools load by address (PLUGIN_FILES)
//   anything under public/     copied as it is
//
// The output depends only on the sources: the same tree builds the same bytes, with no network.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { renderSamples } from './render-samples.mjs';
import { renderArt } from './render-art.mjs';
import { renderPelunar } from './render-pelunar.mjs';
import { renderRarov } from './render-rarov.mjs';
import { renderHandover } from './render-handover.mjs';
import { renderCafe } from './render-cafe.mjs';
import { workerSourcePlugin } from './workerSource.mjs';

const webDir = path.dirname(fileURLToPath(import.meta.url));

// Page, entry module; the entry's file name is the chunk name.
export const PAGES = [
  ['index.html', 'src/pages/main.js'],
  ['menu.html', 'src/pages/menu.js'],
  ['wardrobe.html', 'src/pages/wardrobe.js'],
  ['cat-studio.html', 'src/pages/catStudio.js'],
  ['obs.html', 'src/pages/obs.js'],
  ['skill-host.html', 'src/pages/skillHost.js'],
  ['clipboard-worker.html', 'src/pages/clipboardWorker.js'],
];

// Browsers the pages run in: the desktop shell's engine and the streaming software's.
const TARGET = ['chrome109', 'safari16'];

// Files served under plugins/<id>/ to the built-in tools, taken as they are from the pinned
// packages: [served path, path under node_modules]. The image workshop's WebP encoder is the plain
// (non-SIMD) build, the one its glue loads; the PDF workshop's renderer, its worker (a module
// worker loads it by address) and the character maps of Chinese fonts.
export const PLUGIN_FILES = [
  ['plugins/cat-image-studio/webp_enc.wasm', '@jsquash/webp/codec/enc/webp_enc.wasm'],
  ['plugins/paper-pdf-workshop/pdf.min.mjs', 'pdfjs-dist/build/pdf.min.mjs'],
  ['plugins/paper-pdf-workshop/pdf.worker.min.mjs', 'pdfjs-dist/build/pdf.worker.min.mjs'],
  ...['Adobe-GB1-UCS2', 'GBK-EUC-H', 'GBK2K-H', 'UniGB-UCS2-H', 'UniGB-UTF16-H'].map((name) =>
    [`plugins/paper-pdf-workshop/cmaps/${name}.bcmap`, `pdfjs-dist/cmaps/${name}.bcmap`]),
];
const MARKER = '.pimbrel-dist';

function fail(message) {
  console.error(`[pimbrel] web build: ${message}`);
  process.exit(1);
}

function outDirFromArgs(argv) {
  const at = argv.indexOf('--out');
  if (at < 0 || !argv[at + 1]) fail('usage: node build.mjs --out <dist>');
  return path.resolve(argv[at + 1]);
}

// The folder is emptied before each build so that no chunk of an earlier build is embedded;
// only a folder this script made (or an empty one) is ever emptied.
function prepareOutDir(out) {
  if (fs.existsSync(out)) {
    const entries = fs.readdirSync(out).filter((n) => n !== '.stamp');
    if (entries.length && !entries.includes(MARKER)) fail(`${out} holds files this build did not write; refusing to empty it`);
    for (const name of entries) fs.rmSync(path.join(out, name), { recursive: true, force: true });
  }
  fs.mkdirSync(out, { recursive: true });
  fs.writeFileSync(path.join(out, MARKER), '');
}

function copyPluginFiles(out) {
  for (const [to, from] of PLUGIN_FILES) {
    const src = path.join(webDir, 'node_modules', from);
    if (!fs.existsSync(src)) fail(`node_modules/${from} is missing: run npm ci in web/`);
    fs.mkdirSync(path.dirname(path.join(out, to)), { recursive: true });
    fs.copyFileSync(src, path.join(out, to));
  }
}

function copyTree(from, to) {
  if (!fs.existsSync(from)) return;
  for (const entry of fs.readdirSync(from, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
    const src = path.join(from, entry.name);
    const dst = path.join(to, entry.name);
    if (entry.isDirectory()) {
      fs.mkdirSync(dst, { recursive: true });
      copyTree(src, dst);
    } else if (entry.isFile()) {
      fs.copyFileSync(src, dst);
    }
  }
}

async function buildModules(out) {
  const result = await esbuild.build({
    absWorkingDir: webDir,
    entryPoints: PAGES.map(([, entry]) => entry),
    outdir: out,
    bundle: true,
    splitting: true,
    format: 'esm',
    target: TARGET,
    minify: true,
    legalComments: 'none',
    charset: 'utf8',
    entryNames: 'assets/[name]-[hash]',
    chunkNames: 'assets/[name]-[hash]',
    assetNames: 'assets/[name]-[hash]',
    loader: { '.json': 'json', '.webp': 'file', '.png': 'file', '.mp3': 'file', '.glb': 'file', '.wasm': 'file' },
    metafile: true,
    plugins: [workerSourcePlugin()],
    logLevel: 'warning',
  });
  return result.metafile;
}

async function buildBridge(out) {
  await esbuild.build({
    absWorkingDir: webDir,
    entryPoints: ['src/bridge/bridge.js'],
    outfile: path.join(out, '__pimbrel', 'bridge.js'),
    bundle: true,
    format: 'iife',
    target: TARGET,
    legalComments: 'none',
    charset: 'utf8',
    logLevel: 'warning',
  });
}

// For each page entry: its output file and its style sheet, as paths relative to the pages.
function entryOutputs(metafile, out) {
  const rel = (p) => path.relative(out, path.resolve(webDir, p)).split(path.sep).join('/');
  const byEntry = new Map();
  for (const [file, info] of Object.entries(metafile.outputs)) {
    if (info.entryPoint && file.endsWith('.js')) byEntry.set(info.entryPoint, file);
  }
  return (entry) => {
    const file = byEntry.get(entry);
    if (!file) fail(`no output for ${entry}`);
    const css = metafile.outputs[file].cssBundle;
    return { script: rel(file), css: css ? rel(css) : null };
  };
}

function writePage(out, page, entry, outputs) {
  const source = fs.readFileSync(path.join(webDir, page), 'utf8');
  const tag = new RegExp(`<script type="module" src="${entry.replaceAll('.', '\\.')}"></script>`);
  if (!tag.test(source)) fail(`${page} must load its entry with <script type="module" src="${entry}"></script>`);
  if (/<script(?![^>]*\bsrc=)[^>]*>/i.test(source)) fail(`${page} has an inline script; the pages' policy refuses them`);
  // NOTE: no module preloads: the desktop shell serves every file with no-store, so the web
  // engine fetched each preloaded chunk a second time for the import (and warned about it).
  const { script, css } = outputs(entry);
  const lines = css ? [`<link rel="stylesheet" href="${css}">`] : [];
  lines.push(`<script type="module" src="${script}"></script>`);
  const indent = /^([ \t]*)<script type="module"/m.exec(source)?.[1] ?? '';
  fs.writeFileSync(path.join(out, page), source.replace(tag, lines.join(`\n${indent}`)));
}

async function main() {
  const out = outDirFromArgs(process.argv);
  prepareOutDir(out);
  const metafile = await buildModules(out);
  await buildBridge(out);
  const outputs = entryOutputs(metafile, out);
  for (const [page, entry] of PAGES) writePage(out, page, entry, outputs);
  copyPluginFiles(out);
  const samples = renderSamples(out);
  const cafe = renderCafe(out);
  // The drawn pictures are kept beside the output folder, which is emptied on every build.
  const art = renderArt(out, { cacheDir: path.join(path.dirname(out), `${path.basename(out)}-art-cache`) });
  const pelunar = renderPelunar(out);
  const rarov = await renderRarov(out, { cacheDir: path.join(path.dirname(out), `${path.basename(out)}-rarov-cache`) });
  const handover = await renderHandover(out, { cacheDir: path.join(path.dirname(out), `${path.basename(out)}-handover-cache`) });
  copyTree(path.join(webDir, 'public'), out);
  const count = Object.keys(metafile.outputs).length + PAGES.length + 1 + samples.length + art.length + pelunar.length + rarov.length + handover.length + cafe.length
    + PLUGIN_FILES.length;
  console.log(`[pimbrel] web build: ${count} files in ${out}`);
}

main().catch((e) => fail(e && e.stack ? e.stack : String(e)));
