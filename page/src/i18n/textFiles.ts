// Every text file of the page, in one chunk that start-up loads with one
// request: lang/<group>/<locale>.json records, and the modules of the same
// name whose default export resolves to the record.
export default {
  ...import.meta.glob('../lang/**/*.json', { eager: true }),
  ...import.meta.glob(['../lang/**/*.ts', '!../lang/**/*.test.ts', '!../lang/**/*.d.ts'], { eager: true }),
} as Record<string, unknown>
