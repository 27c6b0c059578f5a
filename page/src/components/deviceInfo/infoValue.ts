// How the information page turns a stored value into the text it shows.
import { isRecord } from '@/components/param/shared'

/** A stored value as text: a record gives its whole text (`str`). */
export function infoText(v: unknown): string {
  if (v === undefined || v === null) return ''
  if (typeof v === 'string') return v
  if (typeof v === 'number' || typeof v === 'boolean') return String(v)
  if (isRecord(v) && typeof v.str === 'string') return v.str
  return ''
}

export interface InfoOption {
  label?: string
  value?: unknown
}

/**
 * The shown text: "--" for an empty value and for an APN whose three fields
 * are empty; else the caption of the first option equal to the value (the
 * value itself when none is), then the suffix.
 */
export function shownInfoText(
  raw: string,
  options: { valueKey?: string; options?: InfoOption[]; suffix?: string; t: (k: string) => string },
): string {
  if (raw === '') return '--'
  if (options.valueKey === 'apn.str' && raw === ',,') return '--'
  const list = Array.isArray(options.options) ? options.options : []
  let body = raw
  if (list.length > 0) {
    const hit = list.find((o) => isRecord(o) && o.value === raw)
    if (hit) body = typeof hit.label === 'string' && hit.label !== '' ? options.t(hit.label) : ''
  }
  return `${body}${options.suffix ?? ''}`
}

/** The colour of a value: its entry in the map, else the map's default, else black. */
export function infoColour(map: unknown, raw: string): string {
  if (!isRecord(map) || Object.keys(map).length === 0) return '#000'
  const c = map[raw] ?? map.default
  return typeof c === 'string' ? c : '#000'
}

export interface TcpEntry {
  label: string
  state: string
  record: string
}

/** Server connections: records joined by "+", each index, host, port and state joined by ",". */
export function tcpEntries(value: string): TcpEntry[] {
  return value
    .split('+')
    .filter((r) => r !== '')
    .map((record) => {
      const [index = '', host = '', port = '', state = ''] = record.split(',')
      return { label: `Tcp${index}:${host},${port}`, state, record }
    })
}
