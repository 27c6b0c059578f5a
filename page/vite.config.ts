/// <reference types="vitest/config" />
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath, URL } from 'node:url'

// The page is served by the native shell from a custom scheme (korbi://localhost/),
// so every asset reference is relative.
export default defineConfig({
  base: './',
  plugins: [vue()],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2020',
    chunkSizeWarningLimit: 4096,
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.{test,spec}.ts', 'tests/**/*.{test,spec}.ts'],
    restoreMocks: true,
    // A test never waits in real time on a protocol's time limit (fake timers
    // or explicit limits do); these limits only keep a test from failing on a
    // loaded machine, where loading modules alone can take seconds.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
})
