// Helpers shared by the form renderer and its field components: condition
// tests, the attribute allow-list, stored values as text, tips records.
import { camelize } from 'vue'
import type { Condition } from '@/protocols/format'
import { isRecord } from '@/utils/common'

export type Rec = Record<string, any>

// The page's one record test, named here too for the field components.
export { isRecord }

/** A stored value as the text a control shows: nothing is the empty text, a number its decimal text. */
export function asText(v: unknown): string {
  if (v === undefined || v === null) return ''
  if (typeof v === 'string') return v
  if (typeof v === 'number' || typeof v === 'boolean' || typeof v === 'bigint') return String(v)
  return ''
}

/** A stored value trimmed when it is text; other values as they are. */
export function trimmed(v: unknown): unknown {
  return typeof v === 'string' ? v.trim() : v
}

/**
 * One condition of `dependentRequired` or `checkDisabled`: "include" holds when
 * its list contains the current value, "exclude" when it does not; any other
 * type never holds. Values are compared as texts in `checkDisabled` (`asText`
 * true) and exactly in `dependentRequired`.
 */
export function conditionHolds(cond: Condition | null | undefined, current: unknown, asTextValue = false): boolean {
  if (!cond || !Array.isArray(cond.value)) return cond?.type === 'exclude'
  const v = asTextValue ? asText(current) : current
  if (cond.type === 'include') return cond.value.includes(v as string)
  if (cond.type === 'exclude') return !cond.value.includes(v as string)
  return false
}

/** A row with `dependentRequired`: shown when the list is absent or empty or one condition holds. */
export function canShowParam(list: Condition[] | null | undefined, read: (path: string) => unknown): boolean {
  if (!Array.isArray(list) || list.length === 0) return true
  return list.some((c) => conditionHolds(c, c?.valueKey ? read(c.valueKey) : undefined))
}

// Attributes a definition may hand on to an element or a control of the UI
// library. Everything else (event handlers, DOM properties such as innerHTML,
// raw-HTML switches of tooltips) is dropped.
const ALLOWED = new Set([
  'class',
  'style',
  'type',
  'size',
  'min',
  'max',
  'maxlength',
  'minlength',
  'step',
  'placeholder',
  'clearable',
  'filterable',
  'disabled',
  'readonly',
  'loading',
  'plain',
  'round',
  'link',
  'text',
  'width',
  'height',
  'maxHeight',
  'format',
  'valueFormat',
  'activeValue',
  'inactiveValue',
  'rows',
  'showWordLimit',
  'labelPosition',
  'labelWidth',
  'border',
  'stripe',
  'title',
])

/** The allowed attributes of a record, with both spellings (`max-width`, `maxWidth`) accepted. */
export function allowAttrs(rec: unknown, extra: readonly string[] = []): Rec {
  const out: Rec = {}
  if (!isRecord(rec)) return out
  for (const [rawKey, value] of Object.entries(rec)) {
    const key = camelize(rawKey)
    if (!ALLOWED.has(key) && !extra.includes(key)) continue
    if (key === 'style') {
      const style = safeStyle(value)
      if (style !== undefined) out.style = style
      continue
    }
    if (key === 'class') {
      if (typeof value === 'string' || Array.isArray(value)) out.class = value
      continue
    }
    if (typeof value === 'function') continue
    out[key] = value
  }
  return out
}

/** A style record or text; values that could fetch or run anything (url(), expression()) are dropped. */
export function safeStyle(value: unknown): Rec | string | undefined {
  const unsafe = (v: unknown) => typeof v === 'string' && /url\s*\(|expression\s*\(|javascript:/i.test(v)
  if (typeof value === 'string') return unsafe(value) ? undefined : value
  if (!isRecord(value)) return undefined
  const out: Rec = {}
  for (const [k, v] of Object.entries(value)) {
    if ((typeof v === 'string' || typeof v === 'number') && !unsafe(v)) out[k] = v
  }
  return out
}

/** The record minus the keys a component declares itself. */
export function without(rec: Rec, keys: readonly string[]): Rec {
  const out: Rec = {}
  for (const [k, v] of Object.entries(rec)) if (!keys.includes(camelize(k))) out[k] = v
  return out
}

export interface TipsRecord {
  title?: string
  content?: string
  disabled?: boolean
  width?: string | number
  trigger?: string
  placement?: string
}

/** The keys of a tips record that reach a popover; texts are translated by the caller. */
export function popoverOptions(tips: unknown): { width: string | number; trigger: any; placement?: any } {
  const t = isRecord(tips) ? tips : {}
  const trigger = ['hover', 'click', 'focus', 'contextmenu'].includes(t.trigger) ? t.trigger : 'hover'
  const width = typeof t.width === 'string' || typeof t.width === 'number' ? t.width : '340px'
  return typeof t.placement === 'string' ? { width, trigger, placement: t.placement } : { width, trigger }
}

/** Translates a text key; an empty or missing key gives the empty text. */
export function tr(t: (k: string) => string, key: unknown): string {
  if (typeof key !== 'string' || key === '') return ''
  return t(key)
}

/** The first segment of a value path: its parameter group. */
export function groupOf(valueKey: unknown): string {
  return typeof valueKey === 'string' ? (valueKey.split('.')[0] ?? '') : ''
}
