// Texts of the device traffic log: entry messages, the capture counter and
// the names of log files.
import dayjs from 'dayjs'
import { maskFrameWith } from '@/device'

/** What the log shows instead of a password or a login value. */
export const LOG_MASK = '******'

export const ENTRY_TIME_FORMAT = 'YYYY-MM-DD HH:mm:ss.SSS'
export const FILE_TIME_FORMAT = 'YYYYMMDDHHmmss'

export const ENTRY_TYPE = { READ: 1, WRITE: 2 } as const

/** The traffic text as the log keeps it: the password item and login values masked. */
export function maskForLog(value: unknown): string {
  const text = typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value)
  // Traffic handed over from the other window was masked there already: a
  // value that is the mask stays one mask, not a second one beside it.
  return maskFrameWith(text, LOG_MASK).replace(/((?:pwd|login|pwdset)[#:])(?:\*{6})+/gi, `$1${LOG_MASK}`)
}

// Entries come by the hundred a second (a firmware upgrade logs every frame):
// the date and time down to the second are formatted once a second.
let formattedSecond = NaN
let secondText = ''

export function entryTime(at: Date | number): string {
  const ms = typeof at === 'number' ? at : at.getTime()
  if (!Number.isFinite(ms)) return dayjs(at).format(ENTRY_TIME_FORMAT)
  const second = Math.floor(ms / 1000)
  if (second !== formattedSecond) {
    secondText = dayjs(second * 1000).format('YYYY-MM-DD HH:mm:ss')
    formattedSecond = second
  }
  return `${secondText}.${String(ms - second * 1000).padStart(3, '0')}`
}

/** "read:" for type 1 (or none), "write:" for any other, a line feed, the time, " --> " and the text. */
export function entryMessage(value: string, type: unknown, time: string): string {
  const kind = type === undefined || type === null || type === ENTRY_TYPE.READ ? 'read:' : 'write:'
  return `${kind}\n${time} --> ${value}`
}

/** Elapsed capture time: mm:ss, or hh:mm:ss from one hour on; at least two digits a part. */
export function formatCaptureTime(totalSeconds: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(totalSeconds) ? totalSeconds : 0))
  const hours = Math.floor(s / 3600)
  const minutes = Math.floor((s % 3600) / 60)
  const seconds = s % 60
  const pad = (n: number) => String(n).padStart(2, '0')
  return hours > 0 ? `${pad(hours)}:${pad(minutes)}:${pad(seconds)}` : `${pad(minutes)}:${pad(seconds)}`
}

// Characters that have no place in one plain file name on any system:
// separators, the ones Windows reserves, control characters.
// eslint-disable-next-line no-control-regex
const UNSAFE_NAME_CHARS = /[\u0000-\u001f\u007f/\\:*?"<>|]+/g
const MAX_NAME_PART = 64

/**
 * A text the device supplies, made fit to stand inside a file name: unsafe
 * characters become "_", leading and trailing dots and blanks go, and the
 * result is cut to a sane length. Never a path, never "." or "..".
 */
export function cleanNamePart(value: unknown): string {
  if (value === undefined || value === null) return ''
  let text = typeof value === 'string' ? value : typeof value === 'number' ? String(value) : ''
  text = text.replace(UNSAFE_NAME_CHARS, '_').replace(/\s+/g, ' ')
  text = text.replace(/^[\s.]+|[\s.]+$/g, '')
  if (text.length > MAX_NAME_PART) text = text.slice(0, MAX_NAME_PART).replace(/[\s.]+$/g, '')
  return /^_*$/.test(text) ? '' : text
}

/** Device log file: the time, then "_" and `a`, then "_" and `b` (each left out when empty), then ".log". */
export function deviceLogFileName(devInfo: Record<string, unknown> | null | undefined, at: Date | number): string {
  let name = dayjs(at).format(FILE_TIME_FORMAT)
  for (const key of ['a', 'b']) {
    const part = cleanNamePart(devInfo?.[key])
    if (part) name += `_${part}`
  }
  return `${name}.log`
}

/** Upgrade log file: device type, IMEI and parameter version ("unknown" when empty), the time, ".log". */
export function upgradeLogFileName(info: Record<string, unknown> | null | undefined, at: Date | number): string {
  const part = (key: string) => cleanNamePart(info?.[key]) || 'unknown'
  return `${part('a')}_${part('e')}_${part('f')}_${dayjs(at).format(FILE_TIME_FORMAT)}.log`
}

/** The same name with a counter before the extension, for a name already taken. */
export function numberedFileName(name: string, n: number): string {
  const dot = name.lastIndexOf('.')
  return dot > 0 ? `${name.slice(0, dot)}_${n}${name.slice(dot)}` : `${name}_${n}`
}
