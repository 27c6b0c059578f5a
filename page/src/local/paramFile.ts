// Parameter files (".cfg"): the parameter version, the device type, then one
// frame per exported parameter, lines joined by a line feed. Neither
// operation talks to the device.
import { messages } from '@/components/message/messages'
import dayjs from 'dayjs'
import { invoke } from '@/bridge/korbi'
import { app } from '@/bridge/shell'
import { saveToFile } from '@/bridge/saveFile'
import { command, protocol, useDeviceStore, useDeviceDataStore } from '@/device'
import { translate } from '@/i18n/useT'
import { checkValues, refusedNames } from '@/components/param/valueCheck'
import { getErrorMessage } from '@/utils/common'
import { logger } from '@/utils/logger'
import { savedKeys } from './save'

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

export interface ParsedParamFile {
  paramver: string | undefined
  deviceType: string | undefined
  /** The frame lines (third line on), carriage returns removed. */
  body: string
}

/** Name and value of a header line: the text before the first ":" and between the first and second. */
function header(line: string | undefined): [string, string | undefined] {
  if (line === undefined) return ['', undefined]
  const parts = line.split(':')
  return [parts[0], parts.length > 1 ? parts[1] : undefined]
}

/** A file's value that would add commands to a frame. */
export class ParamFileValueError extends Error {
  readonly key: string
  readonly ch: string
  constructor(key: string, ch: string) {
    super(`The value of "${key}" in the file holds "${ch}", which a device frame cannot carry`)
    this.name = 'ParamFileValueError'
    this.key = key
    this.ch = ch
  }
}

/**
 * Splits a file's text into its header values and frame lines. Line ends may
 * be LF or CRLF. A frame whose value holds "#" is refused: it would
 * put commands of its own into the frame that saves it.
 */
export function readParamFile(text: string): ParsedParamFile {
  const lines = text.split('\n').map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l))
  const values: Rec = {}
  for (const line of lines.slice(0, 2)) {
    const [name, value] = header(line)
    if (!(name in values)) values[name] = value
  }
  const body = lines.slice(2)
  for (const line of body) {
    // The frame the import reads: from the first "*" to the next "#" the key,
    // then the value up to the next "*"; the rest of the line is ignored.
    const start = line.indexOf('*')
    if (start < 0) continue
    const hash = line.indexOf('#', start + 1)
    if (hash < 0) continue
    const end = line.indexOf('*', hash + 1)
    if (end < 0) continue
    const key = line.slice(start + 1, hash)
    const value = line.slice(hash + 1, end)
    const bad = /[*#]/.exec(value)
    if (bad) throw new ParamFileValueError(key, bad[0])
  }
  return { paramver: values.paramver, deviceType: values.DeviceType, body: body.join('\n') }
}

/** Parameter records of the file's frames; keys the file may not set are left out. */
export function parseParamRecords(body: string): Rec | null {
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

export async function saveFile(): Promise<void> {
  let version: unknown
  try {
    version = await app.version()
  } catch {
    version = undefined
  }
  const name = defaultFileName(version)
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
  try {
    const bytes = await invoke<number[]>('plugin:fs|read_file', { path })
    const text = new TextDecoder('utf-8').decode(new Uint8Array(bytes ?? []))
    let file: ParsedParamFile
    try {
      file = readParamFile(text)
    } catch (e) {
      if (!(e instanceof ParamFileValueError)) throw e
      logger.error('readLog', e.message)
      messages.error(translate('message.loadFile.valueNotCarried', { key: e.key, ch: e.ch }))
      return
    }
    const data = useDeviceDataStore()
    const known = data.info?.paramver?.a
    const mine = typeof known === 'string' ? known : undefined
    if (file.paramver !== mine) {
      messages.error(translate('message.loadFile.paramverNoMatch'))
      return
    }
    const records = parseParamRecords(file.body)
    if (!records) {
      messages.error(translate('message.loadFile.failed'))
      return
    }
    data.updateParam(records, { isClear: true })
    // The file's values replace the form's: what was typed and refused before
    // goes with them, and the file's own values are checked at once, as
    // typed ones are. Refused ones stay, marked, for the user to mend; a save
    // writes nothing until they are.
    data.updateValidateResult({}, { isClear: true })
    const refused = await checkValues(savedKeys())
    if (refused.length > 0) {
      messages.warning({
        message: translate('message.loadFile.refused', { count: refused.length, fields: refusedNames(refused) }),
        duration: 0,
        showClose: true,
      })
      return
    }
    messages.success(translate('message.loadFile.success'))
  } catch (e) {
    logger.error('readLog', getErrorMessage(e))
    messages.error(translate('message.loadFile.failed'))
  }
}
