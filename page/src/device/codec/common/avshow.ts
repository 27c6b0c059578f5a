// AV screen display: the layout entries joined by "+", `len` of them.
import { entryKeys, isRecord, textOf } from '../commandUtils'
import type { CommandCodec, FieldRecord } from '../types'

function request(value: unknown): string {
  if (!isRecord(value)) return 'avshow#'
  let keys = entryKeys(value, ['str', 'len'])
  const len = Number(value.len)
  if (value.len !== undefined && value.len !== null && Number.isFinite(len)) keys = keys.slice(0, len)
  return `avshow#${keys.map((k) => textOf(value[k])).join('+')}`
}

function parse(value: string): FieldRecord {
  const parts = value.split('+')
  const out: FieldRecord = { str: value, len: parts.length }
  parts.forEach((p, i) => (out[i + 1] = p))
  return out
}

export default (): CommandCodec => ({ id: 'avshow', description: '设置AV屏展示', request, exportRequest: request, parse })
