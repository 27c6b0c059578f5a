// Every command codec module of the page, in one chunk that is loaded when
// the registry starts: one request instead of one per module.
export default import.meta.glob(['./*/*.ts', '!./**/*.test.ts', '!./**/*.spec.ts'], {
  eager: true,
  import: 'default',
}) as Record<string, unknown>
