// Building blocks of the default item and of value splitting.
import type { FieldRecord, KeyOption } from './types'

import { isRecord } from '@/utils/common'

export { isRecord }

/** Name of the n-th field (0 → "a"); the 27th is the character after "z". */
export function fieldName(index: number): string {
  return String.fromCharCode(97 + index)
}

/** Text form of a value as it goes into a frame; absent values are empty. */
export function textOf(v: unknown): string {
  if (v === undefined || v === null) return ''
  if (typeof v === 'string') return v
  return String(v)
}

/** Keys that are whole numbers, ascending ("2" before "10"), then the others in their order. */
export function entryKeys(value: Record<string, unknown>, skip: string[] = ['str']): string[] {
  const keys = Object.keys(value).filter((k) => !skip.includes(k))
  const numeric = keys.filter((k) => /^\d+$/.test(k)).sort((x, y) => Number(x) - Number(y))
  const other = keys.filter((k) => !/^\d+$/.test(k))
  return [...numeric, ...other]
}

/** Splits a value into a field record; further separators split each part again. */
export function parseParamValue(options: { value?: string; separators?: string[] } = {}): FieldRecord {
  const value = options.value ?? ''
  const separators = options.separators ?? []
  const rec: FieldRecord = { str: value }
  if (separators.length === 0) return rec
  const [first, ...rest] = separators
  value.split(first).forEach((part, i) => {
    rec[fieldName(i)] = rest.length > 0 ? parseParamValue({ value: part, separators: rest }) : part
  })
  return rec
}

/** The default field record of a reply value: the comma split with `str`. */
export function splitFields(value: string): FieldRecord {
  return parseParamValue({ value, separators: [','] })
}

export interface DefaultRequestOptions {
  item: unknown
  key?: string
  separators?: string[]
  keyOption?: KeyOption
}

/**
 * The default item: the key, "#" and the letter fields joined by ",", padded,
 * cut and forced by the key option. A text item is written alone; anything
 * that is neither a record nor a text gives the empty text.
 */
export function defaultRequestBuilder(options: DefaultRequestOptions): string {
  const separators = options.separators ?? [',']
  const keyOption = options.keyOption ?? {}
  if (separators.length === 0) return ''
  let item = options.item
  if (item === null) item = {}
  if (typeof item === 'string') return item
  if (!isRecord(item)) return ''

  const len = typeof keyOption.len === 'number' ? keyOption.len : undefined
  const merged: Record<string, unknown> = {}
  if (len !== undefined) for (let i = 0; i < len; i++) merged[fieldName(i)] = ''
  Object.assign(merged, item)
  if (isRecord(keyOption.mustVal)) Object.assign(merged, keyOption.mustVal)
  delete merged.str

  // Order by the first character only; equal first characters keep their order.
  const keys = Object.keys(merged)
    .map((k, i) => ({ k, i }))
    .sort((x, y) => x.k.charCodeAt(0) - y.k.charCodeAt(0) || x.i - y.i)
    .map((e) => e.k)
  const kept = len !== undefined ? keys.slice(0, len) : keys
  const rest = separators.slice(1)
  const body = kept
    .map((k) => {
      const v = merged[k]
      if (isRecord(v)) return defaultRequestBuilder({ item: v, separators: rest })
      return textOf(v)
    })
    .join(separators[0])
  return options.key !== undefined ? `${options.key}#${body}` : body
}
