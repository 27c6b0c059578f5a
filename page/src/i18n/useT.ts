import { useI18n } from 'vue-i18n'
import type { I18n } from 'vue-i18n'
import { logger } from '@/utils/logger'
import { loadLocale } from './index'

let active: I18n | null = null

/** Remembers the window's language instance for code outside views. */
export function setActiveI18n(i18n: I18n | null): void {
  active = i18n
}

let switches = 0

/**
 * Switches the window's texts to another language while the page runs (the
 * language instance was created with the settings' language at start-up),
 * once that language's texts are loaded. Of switches that overlap, the last
 * one asked for holds. Without a language instance there is nothing to switch.
 */
export async function setLocale(locale: string): Promise<void> {
  const i18n = active
  if (!i18n) return
  const mine = ++switches
  try {
    await loadLocale(i18n, locale)
  } catch (e) {
    // The texts missing show by the fallback chain; the switch still happens.
    logger.error('get messages error: ', locale, e)
  }
  if (mine !== switches || active !== i18n) return
  const global = i18n.global as unknown as { locale: string | { value: string } }
  if (typeof global.locale === 'string') global.locale = locale
  else global.locale.value = locale
}

/**
 * Translates outside views, filling the text's named places from `named`;
 * a key shows as itself without a language instance.
 */
export function translate(key: string, named?: Record<string, unknown>): string {
  if (!active) return key
  const t = (active.global as unknown as { t: (k: string, n?: Record<string, unknown>) => string }).t
  return named ? t(key, named) : t(key)
}

/**
 * The translate function for a view. Without an installed language instance
 * (its set-up failed) every key shows as itself.
 */
export function useT(): (key: string) => string {
  try {
    const { t } = useI18n()
    return (key: string) => t(key)
  } catch {
    return translate
  }
}
