// IO-triggered channel enlargement: entries "io,channel" joined by "+".
import { entryKeys, isRecord, textOf } from '../commandUtils'
import type { CommandCodec, FieldRecord } from '../types'

function request(value: unknown): string {
  if (!isRecord(value)) return 'ioshow#'
  const entries = entryKeys(value).map((k) => {
    const e = value[k]
    return isRecord(e) ? `${textOf(e['1'])},${textOf(e['2'])}` : textOf(e)
  })
  return `ioshow#${entries.join('+')}`
}

function parse(value: string): FieldRecord {
  const out: FieldRecord = { str: value }
  value.split('+').forEach((part, i) => {
    const [first, second = ''] = part.split(',')
    out[i + 1] = { 1: first, 2: second }
  })
  return out
}

export default (): CommandCodec => ({ id: 'ioshow', description: 'IO事件触发通道放大处理', request, exportRequest: request, parse })
