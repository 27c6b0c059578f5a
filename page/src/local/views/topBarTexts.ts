// The top bar's texts in every language the page speaks, so that a button or
// the link state can keep the room of its longest text whichever language
// is shown: switching the language, or the link, moves nothing.
const BY_LANGUAGE = import.meta.glob<Record<string, string>>('@/lang/common/*.json', { eager: true, import: 'topBar' })

/** Every language's text of `key` ("topBar.<name>"), the ones missing left out. */
export function everyText(key: string): string[] {
  const name = key.startsWith('topBar.') ? key.slice('topBar.'.length) : key
  const out = new Set<string>()
  for (const texts of Object.values(BY_LANGUAGE)) {
    const text = texts?.[name]
    if (typeof text === 'string' && text !== '') out.add(text)
  }
  return [...out]
}
