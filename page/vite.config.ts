/// <reference types="vitest/config" />
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import ElementPlus from 'unplugin-element-plus/vite'
import { fileURLToPath, URL } from 'node:url'
import { availableParallelism } from 'node:os'

// The page is served by the native shell from a custom scheme (korbi://localhost/),
// so every asset reference is relative.
export default defineConfig({
  base: './',
  // Each `import { ElX } from 'element-plus'` brings that component's style
  // along, in the chunk of the module that imports it.
  plugins: [vue(), ElementPlus({})],
  resolve: {
    alias: [
      { find: '@', replacement: fileURLToPath(new URL('./src', import.meta.url)) },
      // pretty-format's ES entry re-exports its CommonJS build through a
      // default import, which the bundler resolves to the format function
      // itself (the module says it is an ES module): every named export came
      // out undefined and the page logger wrote "[object Object]". The
      // CommonJS build itself is converted with its named exports intact.
      { find: /^pretty-format$/, replacement: fileURLToPath(new URL('./node_modules/pretty-format/build/index.js', import.meta.url)) },
    ],
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2020',
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      // The page reaches the device module only through its index, which the
      // first screen's code imports too (for the device store, say). The
      // module's files do nothing on import but define what they export, so
      // the bundle takes from them only what each chunk uses: the device link
      // itself stays in the chunks loaded alongside the start-up.
      treeshake: { moduleSideEffects: (id: string) => !id.includes('/src/device/') },
      output: {
        // The text files of one language (lang/<group>/<locale>.json or .ts)
        // make one chunk: a window loads its own language's texts with one
        // request, another language's when it switches.
        manualChunks(id) {
          const text = /\/src\/lang\/[^/]+\/([^/]+)\.(?:json|ts)$/.exec(id)
          return text ? `texts-${text[1]}` : undefined
        },
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    setupFiles: ['src/testing/domSetup.ts'],
    // A worker per core: the main process only hands out the files (the
    // default leaves a core to it, one worker of two on two cores).
    maxWorkers: availableParallelism(),
    // Worker threads, not processes: the same isolation of each file, at a
    // tenth less processor time than forked workers.
    pool: 'threads',
    minWorkers: 1,
    restoreMocks: true,
    // The UI kit and the framework bundled once for every file, not loaded
    // module by module in each: collecting the files takes half the time.
    deps: { optimizer: { web: { enabled: true, include: ['element-plus', 'vue', 'pinia', 'vue-i18n', 'dayjs', '@element-plus/icons-vue'] } } },
    // Component styles mean nothing to the tests (and node cannot import them).
    alias: [{ find: /^element-plus\/es\/components\/[^/]+\/style\/css$/, replacement: fileURLToPath(new URL('./src/testing/noStyle.ts', import.meta.url)) }],
    // A test never waits in real time on a protocol's time limit (fake timers
    // or explicit limits do); these limits only keep a test from failing on a
    // loaded machine, where loading modules alone can take seconds.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
})
