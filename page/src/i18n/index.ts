// Message store and the window's internationalisation instance.
import { createI18n, type I18n } from 'vue-i18n'
import { logger } from '@/utils/logger'

export type Messages = Record<string, Record<string, unknown>>
export type TextFileLoader = () => Promise<unknown>

const FALLBACK_LOCALE = 'en'

/** Every text file of the page, by path; each loads when its locale is needed. */
async function builtinTextFiles(): Promise<Record<string, TextFileLoader>> {
  return (await import('./textFiles')).default
}

function localeAndExtension(path: string): { locale: string; ext: string | null } {
  const base = path.slice(path.lastIndexOf('/') + 1)
  const parts = base.split('.')
  if (parts.length === 1) return { locale: parts[0], ext: null }
  return { locale: parts.slice(0, -1).join('.'), ext: parts[parts.length - 1] }
}

async function readRecord(ext: string, load: TextFileLoader): Promise<Record<string, unknown>> {
  const mod = (await load()) as { default?: unknown }
  let record: unknown = mod && 'default' in mod ? mod.default : mod
  if (ext === 'ts' || ext === 'js') {
    if (typeof record !== 'function') throw new Error('text module has no default function')
    record = await (record as () => unknown)()
  }
  if (typeof record !== 'object' || record === null || Array.isArray(record)) throw new Error('text file is not a record')
  return record as Record<string, unknown>
}

/**
 * The locales a text is looked up in for `locale`, in order: the locale, then
 * its name less its last "-" part, repeatedly ("zh-cn", "zh"), then "en".
 */
export function localeChain(locale: string): string[] {
  const chain: string[] = []
  for (let l = locale; l; l = l.includes('-') ? l.slice(0, l.lastIndexOf('-')) : '') chain.push(l)
  if (!chain.includes(FALLBACK_LOCALE)) chain.push(FALLBACK_LOCALE)
  return chain
}

/**
 * Builds the message store from the text files, in path order. Each file's
 * namespaces replace those of the same name loaded before for its locale. A
 * file that cannot be read is logged and skipped; the others still load.
 * With `locales`, only the files of those locales are loaded.
 */
export async function loadMessages(files?: Record<string, TextFileLoader>, locales?: Iterable<string>): Promise<Messages> {
  const messages: Messages = {}
  if (!files) {
    try {
      files = await builtinTextFiles()
    } catch (e) {
      logger.error('get messages error: ', e)
      return messages
    }
  }
  const wanted = locales ? new Set(locales) : null
  const paths = Object.keys(files).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
  for (const path of paths) {
    const { locale, ext } = localeAndExtension(path)
    if (ext !== 'json' && ext !== 'ts' && ext !== 'js') continue
    if (wanted && !wanted.has(locale)) continue
    try {
      const record = await readRecord(ext, files[path])
      messages[locale] = { ...(messages[locale] ?? {}), ...record }
    } catch (e) {
      logger.error('get messages error: ', `${path}: `, e)
    }
  }
  return messages
}

/** What a window's instance was built from, and which locales it holds. */
const sources = new WeakMap<object, { files?: Record<string, TextFileLoader>; loaded: Set<string> }>()

/**
 * The window's internationalisation instance, starting in `locale` (the
 * settings' language, "en" without one). Only the texts of the start
 * locale's lookup chain load now; another language's load when the window
 * switches to it (`loadLocale`).
 */
export async function setupI18n(locale?: unknown, files?: Record<string, TextFileLoader>): Promise<I18n> {
  const start = typeof locale === 'string' && locale ? locale : FALLBACK_LOCALE
  const chain = localeChain(start)
  const messages = await loadMessages(files, chain)
  const i18n = createI18n({
    legacy: false,
    globalInjection: true,
    locale: start,
    fallbackLocale: FALLBACK_LOCALE,
    messages: messages as never,
    missingWarn: false,
    fallbackWarn: false,
    warnHtmlMessage: false,
  }) as unknown as I18n
  sources.set(i18n, { files, loaded: new Set(chain) })
  return i18n
}

/**
 * Loads into `i18n` the texts of `locale`'s lookup chain that it does not
 * hold yet (a switch of the window's language). An instance this module did
 * not build is left as it is.
 */
export async function loadLocale(i18n: I18n, locale: string): Promise<void> {
  const source = sources.get(i18n)
  if (!source) return
  const missing = localeChain(locale).filter((l) => !source.loaded.has(l))
  if (!missing.length) return
  const messages = await loadMessages(source.files, missing)
  const global = i18n.global as unknown as { setLocaleMessage(l: string, m: unknown): void }
  for (const l of missing) {
    source.loaded.add(l)
    if (messages[l]) global.setLocaleMessage(l, messages[l])
  }
}
