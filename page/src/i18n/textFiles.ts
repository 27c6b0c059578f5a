// Every text file of the page, each loaded on demand: lang/<group>/<locale>.json
// records, and the modules of the same name whose default export resolves to
// the record. The build puts all files of one locale in one chunk (see
// vite.config.ts), so loading a language is one request.
export default {
  ...import.meta.glob('../lang/**/*.json'),
  ...import.meta.glob(['../lang/**/*.ts', '!../lang/**/*.test.ts', '!../lang/**/*.d.ts']),
} as Record<string, () => Promise<unknown>>
