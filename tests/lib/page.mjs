// The page's own TypeScript, bundled for node with the page's resolution
// ('@' is page/src), so integration tests run the page's code against the
// native programs.
//
//   const link = await bundlePage('src/device/nodeEntry.ts');  // path inside page/
//   link.setShell(harness.shell());
//
// An entry module re-exports what the tests use. Needs page/node_modules
// (requires('page') in env.mjs).
//
// With $VELANTOR_PAGE_BUNDLES naming a folder (the test command sets one for
// its run), each entry is bundled once there and every later suite of the
// run imports that bundle (a fresh module each time); the page must not
// change meanwhile.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import { pageDir } from './env.mjs';

/** Bundles `entry` (relative to page/) into one ES module and imports it. */
export async function bundlePage(entry) {
  const shared = process.env.VELANTOR_PAGE_BUNDLES;
  if (!shared) return bundleInto(entry, fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-bundle-')), true);
  const kept = path.join(path.resolve(shared), entry.replace(/[^A-Za-z0-9._-]/g, '_') + '.mjs');
  if (!fs.existsSync(kept)) {
    fs.mkdirSync(path.dirname(kept), { recursive: true });
    const outDir = fs.mkdtempSync(path.join(path.dirname(kept), '.bundle-'));
    try {
      await bundleInto(entry, outDir, false);
      fs.renameSync(path.join(outDir, 'bundle.mjs'), kept); // whole, or not at all
    } finally {
      fs.rmSync(outDir, { recursive: true, force: true });
    }
  }
  // A fresh module for every call, as without the shared folder.
  return import(`${pathToFileURL(kept).href}?${++loads}`);
}

let loads = 0;

async function bundleInto(entry, outDir, load) {
  const require = createRequire(path.join(pageDir, 'package.json'));
  const { build } = await import(pathToFileURL(require.resolve('vite')).href);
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
        rollupOptions: {
          // Views are not for node: the features name their dialog views as
          // lazy imports, which stay unresolved here (no window opens them).
          external: (id) => /\.vue$/.test(id),
          output: { format: 'es', entryFileNames: 'bundle.mjs', inlineDynamicImports: true },
        },
      },
    });
    if (load) return await import(pathToFileURL(path.join(outDir, 'bundle.mjs')).href);
  } finally {
    if (load) fs.rmSync(outDir, { recursive: true, force: true });
  }
}
