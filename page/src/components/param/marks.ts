// The marks the checks leave at a field or a cell: a refused value's message
// ("error", which stops a save) or a warning about a value the device
// reported outside the field's limits, or about its text that cannot be sent
// back ("warning", which does not).
import { isRecord } from './shared'

export interface Mark {
  status: 'error' | 'warning'
  text: string
}

/** The mark a validation record shows; nothing for a record without one (or a tree of a widget's cells). */
export function markOf(v: unknown): Mark | undefined {
  if (!isRecord(v)) return undefined
  if (v.validateStatus !== 'error' && v.validateStatus !== 'warning') return undefined
  return { status: v.validateStatus, text: typeof v.error === 'string' ? v.error : '' }
}
