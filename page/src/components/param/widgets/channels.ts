// Channel counts and the rows and columns of the channel widgets, shared by
// the widgets that draw them and the check of the values they hold.
import { isRecord, type Rec } from '../shared'

/** Most channels a widget offers, whatever count the device reports. */
export const MAX_CHANNELS = 64

/** A channel count from a stored value: a whole number of zero or more (capped), else the fallback. */
export function channelCount(value: unknown, fallback: number): number {
  if (value === undefined || value === null || value === '') return fallback
  const n = Number(value)
  return Number.isInteger(n) && n >= 0 ? Math.min(n, MAX_CHANNELS) : fallback
}

type Read = (path: string) => unknown

/** The channel numbers of the `videop` records there are. */
export function videoChannels(read: Read): number[] {
  const v = read('videop')
  if (!isRecord(v)) return []
  return Object.keys(v)
    .filter((k) => k !== 'str' && isRecord(v[k]) && Number.isInteger(Number(k)) && Number(k) > 0)
    .map(Number)
    .sort((a, b) => a - b)
}

/**
 * How many rows the video channel table shows: `fixedLength` when its
 * `lengthType` is "fixed", one per channel record with "videop", else the
 * channel count "chnnum.a" (1 when absent).
 */
export function videoRowCount(attrs: Rec, read: Read): number {
  const lengthType = attrs.lengthType ?? 'chnnum'
  if (lengthType === 'fixed') return channelCount(attrs.fixedLength ?? 1, 1)
  if (lengthType === 'videop') return Math.max(1, videoChannels(read).length)
  return channelCount(read('chnnum.a'), 1)
}

/** The channels whose data rates a save sends: the rows shown, and the records kept beyond them. */
export function videoChannelRows(attrs: Rec, read: Read): number[] {
  const rows = new Set(Array.from({ length: videoRowCount(attrs, read) }, (_, i) => i + 1))
  for (const c of videoChannels(read)) rows.add(c)
  return [...rows].sort((a, b) => a - b)
}

/** The video table's columns: the name, then the field of each data rate (one or two). */
export function videoColumns(columnType: unknown): { col: string; field?: string; title: string }[] {
  const type = Number(columnType ?? 1) === 2 ? 2 : 1
  const cols = type === 2 ? ['a', 'b'] : ['a', 'b', 'c']
  const fields: Record<string, string | undefined> = { a: undefined, b: '2', c: '3' }
  return cols.map((col) => ({ col, field: fields[col], title: `options.videop.label.columnType${type}.${col}` }))
}

/** The channels an IO card offers: "chnnum.a" with `chnnumType` "chnnum" (8 when absent), else its `chnnum`. */
export function ioChannelCount(cardAttrs: unknown, read: Read): number {
  const attrs = isRecord(cardAttrs) ? cardAttrs : {}
  if (attrs.chnnumType === 'chnnum') return channelCount(read('chnnum.a'), 8)
  return channelCount(attrs.chnnum, 0)
}

/** The channels the AV screen's panes offer: "chnnum.a" with `type` "chnnum" (8 when absent), else its `chnnum`. */
export function avChannelCount(attrs: Rec, read: Read): number {
  return attrs.type === 'chnnum' ? channelCount(read('chnnum.a'), 8) : channelCount(attrs.chnnum, 0)
}

/** Panes the AV screen shows when its stored count is unusable: the four-pane layout. */
const DEFAULT_PANES = 4

/**
 * How many panes the AV screen shows for a stored count: the count when it is
 * a whole number from 1 to MAX_CHANNELS (a device's count that no layout
 * offers included: it is shown as reported, with the check's warning), else
 * four.
 */
export function avPaneCount(len: unknown): number {
  if (len === undefined || len === null || len === '') return DEFAULT_PANES
  const n = Number(len)
  return Number.isInteger(n) && n >= 1 && n <= MAX_CHANNELS ? n : DEFAULT_PANES
}
