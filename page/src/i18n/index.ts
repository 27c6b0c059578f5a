// Message store and the window's internationalisation instance.
import { createI18n, type I18n } from 'vue-i18n'
import { logger } from '@/utils/logger'

export type Messages = Record<string, Record<string, unknown>>
export type TextFileLoader = () => Promise<unknown>

/**
 * Every text file of the page (lang/<group>/<locale>.json, or a module of the
 * same name whose default export resolves to the record), all in one chunk:
 * loading it is one request.
 */
async function builtinTextFiles(): Promise<Record<string, TextFileLoader>> {
  const table = (await import('./textFiles')).default
  return Object.fromEntries(Object.entries(table).map(([path, mod]) => [path, async () => mod]))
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
 * Builds the message store from the text files, in path order. Each file's
 * namespaces replace those of the same name loaded before for its locale. A
 * file that cannot be read is logged and skipped; the others still load.
 */
export async function loadMessages(files?: Record<string, TextFileLoader>): Promise<Messages> {
  const messages: Messages = {}
  if (!files) {
    try {
      files = await builtinTextFiles()
    } catch (e) {
      logger.error('get messages error: ', e)
      return messages
    }
  }
  const paths = Object.keys(files).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
  for (const path of paths) {
    const { locale, ext } = localeAndExtension(path)
    if (ext !== 'json' && ext !== 'ts' && ext !== 'js') continue
    try {
      const record = await readRecord(ext, files[path])
      messages[locale] = { ...(messages[locale] ?? {}), ...record }
    } catch (e) {
      logger.error('get messages error: ', `${path}: `, e)
    }
  }
  return messages
}

export async function setupI18n(locale?: unknown, files?: Record<string, TextFileLoader>): Promise<I18n> {
  const messages = await loadMessages(files)
  const start = typeof locale === 'string' && locale ? locale : 'en'
  return createI18n({
    legacy: false,
    globalInjection: true,
    locale: start,
    fallbackLocale: 'en',
    messages: messages as never,
    missingWarn: false,
    fallbackWarn: false,
    warnHtmlMessage: false,
  }) as unknown as I18n
}
