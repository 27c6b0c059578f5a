import { useI18n } from 'vue-i18n'
import type { I18n } from 'vue-i18n'

let active: I18n | null = null

/** Remembers the window's language instance for code outside views. */
export function setActiveI18n(i18n: I18n | null): void {
  active = i18n
}

/**
 * Switches the window's texts to another language while the page runs (the
 * language instance was created with the settings' language at start-up).
 * Without a language instance there is nothing to switch.
 */
export function setLocale(locale: string): void {
  const global = active?.global as unknown as { locale: string | { value: string } } | undefined
  if (!global) return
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
