// An esbuild plugin for the pages' workers started from memory (the image engine's and the PDF
// workshop's): `import text from './x.js?worker-source'` bundles x.js and its imports on their own
// (one ES module, no shared chunks) and hands the module its code as a string. A worker started
// from that text as a module worker needs no file of its own and no fetch at run time.
import path from 'node:path';
import * as esbuild from 'esbuild';

const SUFFIX = '?worker-source';

export function workerSourcePlugin() {
  return {
    name: 'worker-source',
    setup(build) {
      build.onResolve({ filter: /\?worker-source$/ }, (args) => ({
        path: path.resolve(args.resolveDir, args.path.slice(0, -SUFFIX.length)),
        namespace: 'worker-source',
      }));
      build.onLoad({ filter: /.*/, namespace: 'worker-source' }, async (args) => {
        const o = build.initialOptions;
        const cwd = o.absWorkingDir ?? process.cwd();
        const result = await esbuild.build({
          absWorkingDir: cwd, entryPoints: [args.path], bundle: true, write: false, format: 'esm', target: o.target, minify: o.minify,
          legalComments: 'none', charset: 'utf8', metafile: true, logLevel: 'warning',
        });
        return {
          contents: result.outputFiles[0].text,
          loader: 'text',
          watchFiles: Object.keys(result.metafile.inputs).map((f) => path.resolve(cwd, f)),
        };
      });
    },
  };
}
