// Parameter files (".cfg"): the parameter version, the device type, then one
// frame per exported parameter, lines joined by a line feed. Neither
// operation talks to the device. A load takes the frame of each line (text
// around it ignored) for the keys the model lists and says what it left out:
// the lines that give no frame, the keys the model does not know, the
// device's parameters the file does not give, and the values the checks
// refuse.
import { messages, type MessageHandler } from '@/components/message/messages'
import dayjs from 'dayjs'
import { invoke } from '@/bridge/korbi'
import { app } from '@/bridge/shell'
import { saveToFile } from '@/bridge/saveFile'
import { command, protocol, useDeviceStore, useDeviceDataStore } from '@/device'
import { translate } from '@/i18n/useT'
import { admitValues, refusedNames, type RefusedValue } from '@/components/param/valueCheck'
import { useErrorLogStore } from '@/store/errorLog'
import { getErrorMessage } from '@/utils/common'
import { logger } from '@/utils/logger'
import { savedKeys } from './save'
import {
  closeFileMessage,
  closeFileMessages,
  fileRefusedRecord,
  followFileRefused,
  forgetFileMessage,
  keepFileMessage,
  sayFileMessage,
} from './paramFileMessage'
import { closeSaveRefusal } from './saveReport'
import { takeTurn } from './turns'

type Rec = Record<string, any>

const FILTERS = [{ name: 'Data', extensions: ['cfg'] }]

/** Keys a parameter file never holds: device identity and passwords. */
export const NEVER_EXPORTED = ['devid', 'plate', 'pwd', 'login', 'pwdset']

function isRecord(v: unknown): v is Rec {
  return typeof v === 'object' && v !== null && !Array.isArray(v)
}

/** "Conf+YYYYMMDDHHmm+V<version>.cfg"; without a version the "+V" part is left out. */
export function defaultFileName(version: unknown, now: Date = new Date()): string {
  try {
    const stamp = dayjs(now).format('YYYYMMDDHHmm')
    const v = typeof version === 'string' && version !== '' ? `+V${version}` : ''
    return `Conf+${stamp}${v}.cfg`
  } catch {
    return 'data.cfg'
  }
}

function headerValue(v: unknown): string {
  return v === undefined || v === null ? 'undefined' : String(v)
}

/** The file's text from the stores as they are. */
export function buildParamFile(): string {
  const data = useDeviceDataStore()
  const def = protocol.data as Rec
  const exportKeys = isRecord(def?.commands?.export?.valueKeys) ? Object.keys(def.commands.export.valueKeys) : []
  const keys = exportKeys.filter((k) => !NEVER_EXPORTED.includes(k.toLowerCase()))
  const lines = [
    `paramver:${headerValue(data.info?.paramver?.a)}`,
    `DeviceType:${headerValue(useDeviceStore().devInfo?.c)}`,
    ...command.getExportRequest(data.param, keys),
  ]
  return lines.join('\n')
}

/** Why a line of a file gave no parameter. */
export type SkipReason =
  /** No closing "*" after the key's "#". */
  | 'noClose'
  /**
   * Another "*" after the frame's closing one: the value may have held a "*"
   * (which no frame can carry) or the line holds more than one frame; which
   * of them the line meant cannot be told, so it gives nothing.
   */
  | 'cut'
  /** No frame at all ("*key#value*"). */
  | 'noFrame'

export interface SkippedLine {
  /** The line's number in the file, from 1 (the headers are lines 1 and 2). */
  line: number
  /** The key the line names; '' when it names none. */
  key: string
  why: SkipReason
}

/** A line whose frame was read with text before or after it, which was ignored. */
export interface AroundLine {
  line: number
  key: string
}

/** How many lines were left out, and the first few of them to name. */
export interface LeftOut<T> {
  count: number
  first: T[]
}

export interface ParsedParamFile {
  paramver: string | undefined
  deviceType: string | undefined
  /** The value text of each known key, a later line of a key replacing an earlier one. */
  frames: Map<string, string>
  /** Lines that give no frame. */
  skipped: LeftOut<SkippedLine>
  /** Lines of known keys whose frame had text around it, the text ignored. */
  around: LeftOut<AroundLine>
  /** Lines of keys the model does not know (the keys of the first few). */
  unknown: LeftOut<string>
}

/** How many skipped lines and unknown keys an outcome names; the rest are counted. */
export const NAMED = 5

/** A key as an outcome names it: a long one cut short. */
function named(key: string): string {
  return key.length > 32 ? `${key.slice(0, 32)}…` : key
}

/** Name and value of a header line: the text before the first ":" and between the first and second. */
function header(line: string | undefined): [string, string | undefined] {
  if (line === undefined) return ['', undefined]
  const parts = line.split(':')
  return [parts[0], parts.length > 1 ? parts[1] : undefined]
}

/**
 * What one frame line gives: a key and its value, or why it gives none. The
 * frame starts at the line's first "*"; the key runs to the next "#", the
 * value from there to the next "*", which closes the frame. Text before and
 * after the frame is ignored (`around` says there was some; spaces do not
 * count). A value may hold "#" (the checks refuse it at its field) but no
 * "*": another "*" after the closing one leaves the line unread, as the value
 * it meant cannot be told from the text that follows.
 */
function readFrame(line: string): { key: string; value?: string; around?: boolean; why?: SkipReason } {
  const start = line.indexOf('*')
  if (start < 0) return { key: '', why: 'noFrame' }
  const hash = line.indexOf('#', start + 1)
  if (hash < 0) return { key: '', why: 'noFrame' }
  const key = line.slice(start + 1, hash)
  if (key === '' || key.includes('*')) return { key: '', why: 'noFrame' }
  const close = line.indexOf('*', hash + 1)
  if (close < 0) return { key, why: 'noClose' }
  const after = line.slice(close + 1)
  if (after.includes('*')) return { key, why: 'cut' }
  const around = line.slice(0, start).trim() !== '' || after.trim() !== ''
  return { key, value: line.slice(hash + 1, close), around }
}

/**
 * Reads a file's text line by line (LF or CRLF): the header values of the
 * first two lines, then one frame a line. Only the values of keys `known`
 * accepts are kept; lines that give no frame, keys it does not accept and
 * frames read with text around them are counted, the first few kept to be
 * named. Blank lines say nothing.
 */
export function readParamFile(text: string, known: (key: string) => boolean = () => true): ParsedParamFile {
  const headers: Rec = {}
  const frames = new Map<string, string>()
  const skipped: LeftOut<SkippedLine> = { count: 0, first: [] }
  const around: LeftOut<AroundLine> = { count: 0, first: [] }
  const unknown: LeftOut<string> = { count: 0, first: [] }
  let number = 0
  for (let at = 0; at <= text.length; ) {
    const end = text.indexOf('\n', at)
    const stop = end < 0 ? text.length : end
    let line = text.slice(at, stop)
    at = stop + 1
    number += 1
    if (line.endsWith('\r')) line = line.slice(0, -1)
    if (number <= 2) {
      const [name, value] = header(line)
      if (!(name in headers)) headers[name] = value
      continue
    }
    if (line.trim() === '') continue
    const frame = readFrame(line)
    const { key, value, why } = frame
    if (why !== undefined || value === undefined) {
      skipped.count += 1
      if (skipped.first.length < NAMED) skipped.first.push({ line: number, key: named(key), why: why ?? 'noFrame' })
    } else if (!known(key)) {
      unknown.count += 1
      if (unknown.first.length < NAMED) unknown.first.push(named(key))
    } else {
      frames.set(key, value)
      if (frame.around) {
        around.count += 1
        if (around.first.length < NAMED) around.first.push({ line: number, key: named(key) })
      }
    }
  }
  return { paramver: headers.paramver, deviceType: headers.DeviceType, frames, skipped, around, unknown }
}

/** The keys the model's definition lists: those a save writes and those a file holds. */
export function modelKeys(): Set<string> {
  const def = protocol.data as Rec
  const out = new Set<string>()
  for (const kind of ['save', 'export']) {
    const keys = def?.commands?.[kind]?.valueKeys
    if (isRecord(keys)) for (const key of Object.keys(keys)) out.add(key)
  }
  return out
}

/** The keys a parameter file holds: the model's exported keys but the device identity and passwords. */
function fileKeys(): string[] {
  const keys = (protocol.data as Rec)?.commands?.export?.valueKeys
  return isRecord(keys) ? Object.keys(keys).filter((k) => !NEVER_EXPORTED.includes(k.toLowerCase())) : []
}

/** Parameter records of the file's frames; keys the file may not set are left out. */
export function parseParamRecords(frames: Map<string, string>): Rec | null {
  const body = [...frames].map(([key, value]) => `*${key}#${value}*`).join('\n')
  const res = command.parseImportResponse({ data: body })
  if (res.code !== 0) return null
  const out: Rec = {}
  for (const [key, value] of Object.entries(res.data)) {
    if (NEVER_EXPORTED.includes(key.toLowerCase())) {
      logger.warn('read data file: skipped key', key)
      continue
    }
    out[key] = value
  }
  return out
}

/** Names, joined; past `NAMED` of them, how many more. */
function namesOf(names: string[], count: number): string {
  const list = names.slice(0, NAMED).join(translate('message.loadFile.listSeparator'))
  return count > NAMED ? translate('message.loadFile.more', { names: list, count: count - NAMED }) : list
}

const LINE_TEXT: Record<SkipReason, string> = {
  noClose: 'message.loadFile.lineNoClose',
  cut: 'message.loadFile.lineCut',
  noFrame: 'message.loadFile.lineNoFrame',
}

/** What a load left out of the forms: the file's skipped lines and unknown keys, the device's parameters it did not give. */
function leftOutParts(file: ParsedParamFile, missing: string[]): string[] {
  const parts: string[] = []
  if (file.skipped.count > 0) {
    const lines = file.skipped.first.map((s) => translate(LINE_TEXT[s.why], { line: s.line, key: s.key }))
    parts.push(translate('message.loadFile.skippedLines', { count: file.skipped.count, lines: namesOf(lines, file.skipped.count) }))
  }
  if (file.unknown.count > 0) {
    parts.push(translate('message.loadFile.unknownKeys', { count: file.unknown.count, keys: namesOf(file.unknown.first, file.unknown.count) }))
  }
  if (missing.length > 0) {
    parts.push(translate('message.loadFile.missing', { count: missing.length, keys: namesOf(missing, missing.length) }))
  }
  return parts
}

/** The lines whose frame had text around it, which was ignored; '' without any. */
function aroundPart(file: ParsedParamFile): string {
  if (file.around.count === 0) return ''
  const lines = file.around.first.map((a) => translate('message.loadFile.lineAround', { line: a.line, key: a.key }))
  return translate('message.loadFile.textAround', { count: file.around.count, lines: namesOf(lines, file.around.count) })
}

/** Shows a file's outcome, kept until closed (or until the forms no longer hold the file's values). */
function tell(show: typeof messages.warning, message: string): MessageHandler | undefined {
  let handler: MessageHandler | undefined = undefined
  handler = show({ message, duration: 0, showClose: true, onClose: () => forgetFileMessage(handler) })
  keepFileMessage(handler)
  return handler
}

export async function saveFile(): Promise<void> {
  let version: unknown
  try {
    version = await app.version()
  } catch {
    version = undefined
  }
  const name = defaultFileName(version)
  // The file holds the forms' values once a load putting values there is done.
  const endTurn = await takeTurn('saveFile')
  try {
    const saved = await saveToFile({ title: translate('common.saveFile'), defaultPath: name, filters: FILTERS }, () =>
      new TextEncoder().encode(buildParamFile()),
    )
    if (!saved) {
      logger.info('saveFile cancel')
      return
    }
    messages.success(translate('message.saveFile.success'))
  } catch (e) {
    logger.error('saveFile error: ', e)
  } finally {
    endTurn()
  }
}

export async function loadFile(): Promise<void> {
  let path: string | null = null
  try {
    const chosen = await invoke<string | string[] | null>('plugin:dialog|open', { title: 'Load from file', filters: FILTERS })
    path = Array.isArray(chosen) ? (chosen[0] ?? null) : chosen
  } catch (e) {
    logger.error('readLog', e)
    messages.error(translate('message.loadFile.failed'))
    return
  }
  if (!path) {
    logger.info('read data file', 'No file path')
    return
  }
  // The file's values go into the forms in a turn of their own: an operation
  // started meanwhile (a save) waits for them.
  const endTurn = await takeTurn('loadFile')
  try {
    const bytes = await invoke<number[]>('plugin:fs|read_file', { path })
    const text = new TextDecoder('utf-8').decode(new Uint8Array(bytes ?? []))
    const known = modelKeys()
    const file = readParamFile(text, (key) => known.has(key))
    const data = useDeviceDataStore()
    const mine = data.info?.paramver?.a
    if (file.paramver !== (typeof mine === 'string' ? mine : undefined)) {
      messages.error(translate('message.loadFile.paramverNoMatch'))
      return
    }
    const records = parseParamRecords(file.frames)
    if (!records) {
      messages.error(translate('message.loadFile.failed'))
      return
    }
    const loaded = Object.keys(records).length
    if (loaded === 0) {
      // Nothing to load: the forms stay as they are.
      logger.warn('read data file: no parameters', { skipped: file.skipped.count, unknown: file.unknown.count })
      tell(messages.error, [translate('message.loadFile.noParams'), ...leftOutParts(file, [])].join(' '))
      return
    }
    // The device's parameters the file does not give leave the forms with the rest.
    const missing = fileKeys().filter((key) => key in data.param && !(key in records))
    if (file.skipped.count > 0 || file.unknown.count > 0 || missing.length > 0) {
      logger.warn('read data file: left out', {
        skipped: file.skipped.count,
        unknown: file.unknown.count,
        missing: missing.length,
      })
    }
    // The file's values replace the form's: what was typed and refused before
    // goes with them, and the file's own values are checked as they enter,
    // as typed ones are. A refused one waits at its field, marked, for the
    // user to mend, and nothing is built from it meanwhile; a save writes
    // nothing until it is mended.
    // What the device offers (its lists of choices, which no save writes and
    // no file holds) is not one of the forms: it stays.
    const offered = Object.fromEntries(Object.entries(data.param).filter(([key]) => !known.has(key)))
    const refused = await admitValues({ ...offered, ...records }, savedKeys)
    // The messages of the values the forms held go with them, now that the
    // file's are in (a file that could not be admitted leaves them standing,
    // as it leaves the values).
    closeFileMessages()
    closeSaveRefusal()
    // The list of refused values stays in the error record once the message is
    // closed, as the marks stay at the fields. The file's values replaced
    // those of the file before: so does its record (a file whose values all
    // pass leaves none). A record another operation wrote is no file's to
    // clear: a clean file is no failed operation.
    const errorLog = useErrorLogStore()
    if (refused.length > 0) {
      errorLog.update(fileRefusedRecord(refused))
    } else {
      errorLog.clearOf('loadFile')
    }
    const leftOut = leftOutParts(file, missing)
    // Text around a frame is no fault of the file: a load that left nothing
    // out still succeeds, and says which lines had it.
    const around = aroundPart(file)
    if (file.around.count > 0) logger.info('read data file: text around frames ignored', { lines: file.around.count })
    if (leftOut.length === 0 && refused.length === 0) {
      keepFileMessage(messages.success(around ? translate('message.loadFile.successAround', { around }) : translate('message.loadFile.success')))
      return
    }
    // As the refused values are mended by hand, the message names those
    // still refused, where it stands; once they are all mended, it no longer
    // names them: it closes when it told of nothing else, and otherwise says
    // the rest alone, which still holds while the forms hold the file's values.
    if (leftOut.length === 0 && !around) {
      const said = (still: RefusedValue[]) => translate('message.loadFile.refused', { count: still.length, fields: refusedNames(still) })
      const told = tell(messages.warning, said(refused))
      followFileRefused(refused, { left: (still) => sayFileMessage(told, said(still)), mended: () => closeFileMessage(told) })
      return
    }
    const parts = [translate('message.loadFile.loaded', { count: loaded }), ...leftOut]
    if (around) parts.splice(file.skipped.count > 0 ? 2 : 1, 0, around)
    const rest = parts.join(' ')
    if (refused.length === 0) {
      tell(messages.warning, rest)
      return
    }
    const said = (still: RefusedValue[]) => `${rest} ${translate('message.loadFile.refusedSome', { count: still.length, fields: refusedNames(still) })}`
    const told = tell(messages.warning, said(refused))
    followFileRefused(refused, { left: (still) => sayFileMessage(told, said(still)), mended: () => sayFileMessage(told, rest) })
  } catch (e) {
    logger.error('readLog', getErrorMessage(e))
    messages.error(translate('message.loadFile.failed'))
  } finally {
    endTurn()
  }
}
