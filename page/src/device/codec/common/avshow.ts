// AV screen display: the channel of each pane, pane 1 first, joined by "+".
import { entryKeys, isRecord, textOf } from '../commandUtils'
import type { CommandCodec, FieldRecord } from '../types'

/**
 * Panes 1 to `len`, a pane never chosen (absent) written empty, so that the
 * device shows the layout the screen shows; without a usable `len`, every
 * entry in pane order.
 */
function request(value: unknown): string {
  if (!isRecord(value)) return 'avshow#'
  const given = value.len !== undefined && value.len !== null && value.len !== ''
  const len = Math.trunc(Number(value.len))
  if (!given || !Number.isFinite(len)) return `avshow#${entryKeys(value, ['str', 'len']).map((k) => textOf(value[k])).join('+')}`
  const panes = Array.from({ length: Math.max(0, len) }, (_, i) => textOf(value[i + 1]))
  return `avshow#${panes.join('+')}`
}

function parse(value: string): FieldRecord {
  const parts = value.split('+')
  const out: FieldRecord = { str: value, len: parts.length }
  parts.forEach((p, i) => (out[i + 1] = p))
  return out
}

export default (): CommandCodec => ({ id: 'avshow', description: '设置AV屏展示', request, exportRequest: request, parse })
