#!/usr/bin/env node
// The pages' floor check, the twin of check-floors.sh: reads every import of the modules under
// web/src (static `import … from` and `export … from` lines, side-effect imports, `import('…')` with
// a literal and `new URL('…', import.meta.url)`) and prints each one that reaches a folder above
// the importing file's own floor, and each pair of folders that import each other (on one floor
// or not). Exits 1 when there is any. Packages and files outside web/src (the locale tables) are
// not floors. Usage: check-web-floors.mjs [web/src folder]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// Floors, top to bottom (folders on one line are the same floor and may import each other, one way).
export const FLOORS = [
  'pages',
  'obs panel',
  'pet plugins studio wardrobe friends skills',
  'media cat cat3d zarudu',
  'runtime bridge poster art styles',
];

const rank = new Map(FLOORS.flatMap((line, i) => line.split(' ').map((f) => [f, i])));

// The code with its comments dropped and each string literal (quotes, template text) replaced by
// a numbered placeholder "#n", with the literals' texts: an import is read only where the code
// names it, never from a comment or from text such as 'https://…/import("…")'.
export function tokens(code) {
  let text = '';
  const strings = [];
  let i = 0;
  let last = ''; // the last significant character before a '/', to tell a regex from a division
  while (i < code.length) {
    const c = code[i];
    const next = code[i + 1];
    if (c === '/' && next === '/') {
      while (i < code.length && code[i] !== '\n') i++;
    } else if (c === '/' && next === '*') {
      const end = code.indexOf('*/', i + 2);
      const stop = end < 0 ? code.length : end + 2;
      text += code.slice(i, stop).replace(/[^\n]/g, ' ');
      i = stop;
    } else if (c === '"' || c === "'" || c === '`') {
      let j = i + 1;
      while (j < code.length && code[j] !== c) j += code[j] === '\\' ? 2 : 1;
      text += `"#${strings.length}"` + code.slice(i, j + 1).replace(/[^\n]/g, '').trimEnd();
      strings.push({ value: code.slice(i + 1, j), line: code.slice(0, i).split('\n').length });
      i = j + 1;
      last = c;
    } else if (c === '/' && (last === '' || /[(,=:[!&|?{};+\-*%<>~^]/.test(last))) {
      let j = i + 1;
      let inClass = false;
      while (j < code.length && code[j] !== '\n' && (inClass || code[j] !== '/')) {
        if (code[j] === '\\') j++;
        else if (code[j] === '[') inClass = true;
        else if (code[j] === ']') inClass = false;
        j++;
      }
      text += '/re/';
      i = j + 1;
      last = '/';
    } else {
      text += c;
      if (!/\s/.test(c)) last = c;
      i++;
    }
  }
  return { text, strings };
}

const IMPORT_FORMS = [
  /(?:^|[;}\n])\s*import\s+(?:[\w$*{}\s,]+?\s+from\s*)?"#(\d+)"/g,
  /(?:^|[;}\n])\s*export\s+(?:\*(?:\s+as\s+[\w$]+)?|\{[^}]*\})\s*from\s*"#(\d+)"/g,
  /\bimport\s*\(\s*"#(\d+)"\s*\)/g,
  /\bnew\s+URL\s*\(\s*"#(\d+)"\s*,\s*import\.meta\.url\s*\)/g,
];

// Every module address a file's code names, in order of appearance, with its line.
export function importLines(code) {
  const { text, strings } = tokens(code);
  const found = IMPORT_FORMS.flatMap((form) => [...text.matchAll(form)].map((m) => strings[Number(m[1])]));
  return found.sort((a, b) => a.line - b.line).map((s) => ({ spec: s.value, line: s.line }));
}

export const importsOf = (code) => importLines(code).map((i) => i.spec);

function walk(dir, base = dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1)).flatMap((e) => {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) return walk(full, base);
    return /\.m?js$/.test(e.name) ? [path.relative(base, full).split(path.sep).join('/')] : [];
  });
}

// The problems in one web/src tree: crossings, unknown folders and folders importing each other.
export function checkTree(srcDir) {
  const problems = [];
  const edges = new Map(); // "a b" -> first import seen from folder a into folder b
  for (const file of walk(srcDir)) {
    const top = file.split('/')[0];
    if (top === file) { problems.push(`${file}: a module directly in web/src stands on no floor`); continue; }
    const own = rank.get(top);
    if (own === undefined) { problems.push(`${file}: folder '${top}' is not on the floor list`); continue; }
    const code = fs.readFileSync(path.join(srcDir, file), 'utf8');
    for (const { spec, line } of importLines(code)) {
      if (!spec.startsWith('./') && !spec.startsWith('../')) continue; // a package
      const target = path.posix.normalize(path.posix.join(path.posix.dirname(file), spec.replace(/\?.*$/, '')));
      if (target.startsWith('../')) continue; // outside web/src: data such as the locale tables
      const dir = target.split('/')[0];
      if (dir === top) continue;
      const where = `${file}:${line}`;
      const other = rank.get(dir);
      if (dir === target || other === undefined) { problems.push(`${where} imports ${spec} ('${dir}' is not on the floor list)`); continue; }
      if (other < own) problems.push(`${where} imports ${spec} (floor '${dir}' is above '${top}')`);
      if (!edges.has(`${top} ${dir}`)) edges.set(`${top} ${dir}`, where);
    }
  }
  for (const [key, where] of edges) {
    const [a, b] = key.split(' ');
    if (a < b && edges.has(`${b} ${a}`)) problems.push(`folders '${a}' and '${b}' import each other (${where}; ${edges.get(`${b} ${a}`)})`);
  }
  return problems;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const srcDir = path.resolve(process.argv[2] ?? path.join(here, '../web/src'));
  const problems = checkTree(srcDir);
  for (const p of problems) console.log(p);
  process.exit(problems.length ? 1 : 0);
}
