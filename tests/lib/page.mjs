// The page's own TypeScript, bundled for node with the page's resolution
// ('@' is page/src), so integration tests run the page's code against the
// native programs.
//
//   const link = await bundlePage('tests/device/nodeEntry.ts');  // path inside page/
//   link.setShell(harness.shell());
//
// An entry module re-exports what the tests use. Needs page/node_modules
// (requires('page') in env.mjs).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import { pageDir } from './env.mjs';

/** Bundles `entry` (relative to page/) into one ES module and imports it. */
export async function bundlePage(entry) {
  const require = createRequire(path.join(pageDir, 'package.json'));
  const { build } = await import(pathToFileURL(require.resolve('vite')).href);
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-bundle-'));
  try {
    await build({
      configFile: false,
      root: pageDir,
      logLevel: 'error',
      resolve: { alias: { '@': path.join(pageDir, 'src') } },
      define: {
        __VUE_OPTIONS_API__: 'true',
        __VUE_PROD_DEVTOOLS__: 'false',
        __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
      },
      ssr: { noExternal: true },
      build: {
        ssr: path.join(pageDir, entry),
        outDir,
        emptyOutDir: true,
        minify: false,
        rollupOptions: { output: { format: 'es', entryFileNames: 'bundle.mjs', inlineDynamicImports: true } },
      },
    });
    return await import(pathToFileURL(path.join(outDir, 'bundle.mjs')).href);
  } finally {
    fs.rmSync(outDir, { recursive: true, force: true });
  }
}
