// An esbuild plugin for workers started from text: `import source from 'pdf-worker-source'`
// gives the PDF worker's script, bundled with its libraries into one classic script, as a string.
// A blob worker from that text needs no file of its own and no fetch at run time.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';

const webDir = path.dirname(fileURLToPath(import.meta.url));
export const WORKER_SOURCES = { 'pdf-worker-source': 'src/plugins/pdf/pdfWorker.js' };

export function workerSourcePlugin({ target = ['chrome109', 'safari16'], minify = true } = {}) {
  return {
    name: 'worker-source',
    setup(build) {
      const filter = new RegExp(`^(${Object.keys(WORKER_SOURCES).join('|')})$`);
      build.onResolve({ filter }, (args) => ({ path: args.path, namespace: 'worker-source' }));
      build.onLoad({ filter: /.*/, namespace: 'worker-source' }, async (args) => {
        const entry = path.join(webDir, WORKER_SOURCES[args.path]);
        const out = await esbuild.build({
          absWorkingDir: webDir, entryPoints: [entry], bundle: true, write: false, format: 'iife',
          target, minify, legalComments: 'none', charset: 'utf8', metafile: true, logLevel: 'warning',
        });
        return {
          contents: `export default ${JSON.stringify(out.outputFiles[0].text)};`,
          loader: 'js',
          watchFiles: Object.keys(out.metafile.inputs).map((f) => path.join(webDir, f)),
        };
      });
    },
  };
}
