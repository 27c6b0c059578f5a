// The frame codec: builds request and export frames from the command codecs
// of the connected model, and parses everything the device sends.
import { logger } from '@/utils/logger'
import { getErrorMessage } from '@/utils/common'
import { maskFrame } from '../util'
import { isRecord, parseParamValue, splitFields } from './commandUtils'
import type { CommandCodec, CommonRequestOptions, FieldRecord, KeyOption } from './types'

/** The codecs that apply to the connected model, by item key. */
export type CodecTable = Record<string, CommandCodec>

export const PARSE_CODE = {
  SUCCESS: 0,
  EXCEPTION: 1,
  ERROR_ITEM: 2,
  VALUE_MISMATCH: 3,
  NOT_FOUND: 4,
  INCOMPLETE: 5,
} as const

export interface ParseResult {
  code: number
  message: string
  success: Record<string, FieldRecord>
  fail: Record<string, FieldRecord>
  origin: unknown
  data?: Record<string, FieldRecord>
}

/** What the frame builder needs of the device session. */
export interface SessionSource {
  hasAuth(): boolean
  password(): string | null | undefined
}

/** A value the frame cannot carry: refused instead of sent. */
export class FrameValueError extends Error {
  /**
   * Where in the value the refused character sits, as a dotted value path
   * (such as "tcp1.a"); absent when no single place is to blame.
   */
  readonly path?: string

  constructor(message: string, path?: string) {
    super(message)
    this.name = 'FrameValueError'
    if (path) this.path = path
  }
}

/** Text key of the refusal of a device password that a frame cannot carry. */
export const PASSWORD_REFUSED_TEXT = 'deviceLink.passwordForbiddenChar'

/**
 * Checks a device password before the session keeps it: a password that holds
 * "*" or "#" would make every later frame impossible to build. Gives the text
 * key of the refusal, or null when the password can be used.
 */
export function checkDevicePassword(password: unknown): string | null {
  return typeof password === 'string' && /[*#]/.test(password) ? PASSWORD_REFUSED_TEXT : null
}

/**
 * Finds the first "*" or "#" in the texts of a value; gives its path and the
 * character. A record's whole text as read (`str`) is never written, only its
 * fields are, so it is not looked at.
 */
function findFrameBreaker(value: unknown, path: string, breakers: RegExp): { path: string; ch: string } | null {
  if (typeof value === 'string') {
    const m = breakers.exec(value)
    return m ? { path, ch: m[0] } : null
  }
  if (Array.isArray(value)) {
    for (let i = 0; i < value.length; i++) {
      const hit = findFrameBreaker(value[i], `${path}[${i}]`, breakers)
      if (hit) return hit
    }
    return null
  }
  if (isRecord(value)) {
    for (const [k, v] of Object.entries(value)) {
      if (k === 'str') continue
      const keyHit = breakers.exec(k)
      if (keyHit) return { path: `${path}.${k}`, ch: keyHit[0] }
      const hit = findFrameBreaker(v, `${path}.${k}`, breakers)
      if (hit) return hit
    }
  }
  return null
}

/** Parsed items as they may appear in a log: the password items' values hidden. */
function hideSecrets(items: Record<string, FieldRecord>): Record<string, FieldRecord> {
  const out: Record<string, FieldRecord> = { ...items }
  for (const key of ['login', 'pwdset', 'pwd']) {
    const str = out[key]?.str
    if (out[key] && !/^(ok|error)$/i.test(String(str ?? ''))) out[key] = { str: '<masked>' }
  }
  return out
}

function refuse(hit: { path: string; ch: string }): never {
  throw new FrameValueError(
    `Cannot build the frame: the value of "${hit.path}" holds "${hit.ch}", which the device protocol cannot carry`,
    hit.path.replace(/\[(\d+)\]/g, '.$1'),
  )
}

/** A value of the handshake item alone. */
function isHandshake(value: unknown): boolean {
  if (!isRecord(value)) return false
  const keys = Object.keys(value)
  return keys.length === 1 && keys[0].toLowerCase() === 'shake'
}

function isAbsent(v: unknown): v is null | undefined {
  return v === undefined || v === null
}

function itemOf(text: string): { key: string; value: string } {
  const i = text.indexOf(':')
  return i < 0 ? { key: text.toLowerCase(), value: '' } : { key: text.slice(0, i).toLowerCase(), value: text.slice(i + 1) }
}

// The closing "*" of a frame is only looked at, not taken: a frame that
// follows directly ("*a#1*b#2*") may use it as its opening one.
const RESP_FRAME = /\*resp:\w*#([^*]+)(?=\*)/gi
const STAR_FRAME = /\*([^*]+)(?=\*)/g
const INFO_FRAME = /\*([^*]*getinfo:[^*]*)(?=\*)/gi

/** What a request frame is built with besides its value. */
export interface RequestContext {
  codecs: CodecTable
  /** The session, when the frame carries the password item. */
  session: SessionSource | null
  /** How the model definition encodes a parameter in a saved frame. */
  keyOption(key: string): KeyOption | undefined
}

/**
 * The request frame. Refuses values that would break the frame.
 *
 * The handshake (a frame of the `shake` item alone) never carries the
 * session password: the port scan sends it to every port it probes. When
 * the device needs the password item, the handshake carries it empty.
 */
export function buildRequest(value: unknown, { codecs, session, keyOption }: RequestContext): string {
  let auth = ''
  if (session && isHandshake(value)) {
    auth = 'pwd##'
  } else if (session) {
    const pw = session.password()
    if (typeof pw === 'string') {
      const hit = findFrameBreaker(pw, 'pwd', /[*#]/)
      if (hit) refuse(hit)
    }
    auth = `pwd#${isAbsent(pw) ? ',' : pw}#`
  }
  let body: string
  if (isRecord(value)) {
    const hit = findFrameBreaker(value, 'value', /[*#]/)
    if (hit) refuse({ path: hit.path.replace(/^value\./, ''), ch: hit.ch })
    body = Object.keys(value)
      .map((key) => {
        const codec = codecs[key]
        if (codec?.request) {
          const item = codec.request(value[key])
          if (!isAbsent(item)) return item
        }
        const common = codecs._common
        if (!common?.request) return ''
        const opts: CommonRequestOptions = { item: value[key], key, keyOption: keyOption(key) }
        return common.request(opts) ?? ''
      })
      .join('#')
  } else {
    // A ready body: "#" separates its items, only "*" would break it.
    body = isAbsent(value) ? '' : String(value)
    const hit = findFrameBreaker(body, 'frame', /\*/)
    if (hit) refuse(hit)
  }
  if (body === '') throw new FrameValueError('Cannot build the frame: it would carry no command')
  return `*${auth}${body}*`
}

/** One frame per exported key, in the value's key order, without the password item. */
export function buildExportFrames(
  value: unknown,
  keys: string[] | null | undefined,
  codecs: CodecTable,
  keyOption: (key: string) => KeyOption | undefined,
): string[] {
  if (!isRecord(value)) return []
  const frames: string[] = []
  for (const key of Object.keys(value)) {
    if (!keys || !keys.includes(key)) continue
    const hit = findFrameBreaker(value[key], key, /[*#]/)
    if (hit) refuse(hit)
    const codec = codecs[key]
    let item = codec?.exportRequest?.(value[key])
    if (isAbsent(item)) item = codec?.request?.(value[key])
    if (isAbsent(item)) {
      item = codecs._common?.exportRequest?.({ item: value[key], key, keyOption: keyOption(key) })
    }
    frames.push(`*${(item ?? '').replace(/pwd#[^#]*#/g, '')}*`)
  }
  return frames
}

/** One item's value as a record: its codec's parse, else split into fields. */
function fieldOf(codecs: CodecTable, key: string, value: string, separators?: string[]): FieldRecord {
  const parsed = codecs[key]?.parse?.(value)
  if (!isAbsent(parsed)) return parsed
  return separators ? parseParamValue({ value, separators }) : splitFields(value)
}

/** The device's answers ("*resp:...#...*", or any "*...*" frames) to a request. */
export function parseResponse(codecs: CodecTable, options: {
  data?: string
  id?: string
  idValue?: string
  description?: string
  extractMode?: 'resp' | 'star'
}): ParseResult {
  const data = options.data ?? ''
  const description = options.description ?? ''
  try {
    const contents: string[] = []
    const pattern = options.extractMode === 'star' ? STAR_FRAME : RESP_FRAME
    for (const m of data.matchAll(pattern)) {
      if (/getinfo:/i.test(m[0])) continue
      contents.push(m[1])
    }
    if (contents.length > 0) logger.debug('matches: ', contents.map(maskFrame), maskFrame(data))
    const success: Record<string, FieldRecord> = {}
    const fail: Record<string, FieldRecord> = {}
    for (const content of contents) {
      for (const part of content.split('#')) {
        const { key, value } = itemOf(part)
        const rec = fieldOf(codecs, key, value)
        if (value.toLowerCase() === 'error') fail[key] = rec
        else success[key] = rec
      }
    }
    logger.debug('parseObj: ', hideSecrets(success), hideSecrets(fail))
    const id = options.id
    if (id && success[id]) {
      if (options.idValue && options.idValue !== success[id].str) {
        const message = `${description}响应值不匹配`
        logger.debug(message, options.idValue, hideSecrets(success))
        return { code: 3, message, success, fail, origin: data }
      }
      return { code: 0, message: `${description || '解析'}成功`, success, fail, origin: data }
    }
    if (Object.keys(fail).length === 0) {
      const message = `${description}未找到响应消息`
      logger.debug(message, hideSecrets(success), hideSecrets(fail))
      return { code: 4, message, success, fail, origin: data }
    }
    const message = `${description}存在错误响应`
    logger.debug(message, hideSecrets(fail))
    return { code: 2, message, success, fail, origin: data }
  } catch (e) {
    logger.debug(`${description}解析失败`, e)
    return { code: 1, message: `${description}${getErrorMessage(e)}`, success: {}, fail: {}, origin: data }
  }
}

/** The information groups ("getinfo:...") the device reports. */
export function parseInfo(codecs: CodecTable, options: { data?: string }): Record<string, Record<string, any>> {
  const data = options.data ?? ''
  try {
    const result: Record<string, Record<string, any>> = {}
    const separators = codecs.getinfo?.separator ?? {}
    for (const m of data.matchAll(INFO_FRAME)) {
      const inner = m[1]
      const text = inner.slice(inner.toLowerCase().lastIndexOf('getinfo:'))
      const lower = text.toLowerCase()
      const isCommand = lower.includes('getinfo:tcmd')
      const isDynamic = !isCommand && lower.includes('getinfo:diykv')
      const group: Record<string, any> = {}
      for (const part of text.split('#')) {
        const partLower = part.toLowerCase()
        if (isCommand && !partLower.includes('getinfo:tcmd')) {
          Object.assign(group, dynamicData(part))
          continue
        }
        if (isDynamic && !partLower.includes('getinfo:diykv')) {
          const i = part.indexOf(':')
          const name = i < 0 ? part : part.slice(0, i)
          group[name] = dynamicData(i < 0 ? '' : part.slice(i + 1))
          continue
        }
        const { key, value } = itemOf(part)
        group[key] = fieldOf(codecs, key, value, separators[key] ?? [','])
      }
      const name = String(group.getinfo?.str ?? '').toLowerCase()
      result[name] = group
    }
    return result
  } catch (e) {
    logger.debug('getinfo 解析失败', e)
    return {}
  }
}

/** `quiet`: no debug records of the parse (for a caller that parses many requests a second). */
export function parseDeviceRequest(codecs: CodecTable, options: { data?: string; id?: string; idValue?: string; description?: string; quiet?: boolean }): ParseResult {
  const data = options.data ?? ''
  const description = options.description ?? ''
  const verbose = !options.quiet
  try {
    if (verbose && data) logger.debug('receive device request: ', { ...options, data: maskFrame(data) })
    const contents: string[] = []
    for (const m of data.matchAll(STAR_FRAME)) {
      if (!/getinfo:/i.test(m[1])) contents.push(m[1])
    }
    if (verbose && contents.length > 0) logger.debug('device request matches: ', contents.map(maskFrame))
    const requests: Record<string, FieldRecord> = {}
    for (const content of contents) {
      const i = content.indexOf('#')
      if (i < 0) continue
      const cmd = content.slice(0, i).toLowerCase()
      requests[cmd] = fieldOf(codecs, cmd, content.slice(i + 1))
    }
    if (verbose) logger.debug('device request parseObj: ', hideSecrets(requests))
    const id = options.id
    const ok = (): ParseResult => ({
      code: 0,
      message: `${description || '设备请求解析'}成功`,
      success: requests,
      fail: {},
      origin: data,
      data: requests,
    })
    if (id && requests[id]) {
      if (options.idValue && options.idValue !== requests[id].str) {
        return { code: 3, message: `${description}设备请求值不匹配`, success: requests, fail: {}, origin: data }
      }
      return ok()
    }
    if (Object.keys(requests).length === 0) {
      return { code: 4, message: `${description || '设备请求'}未找到有效指令`, success: requests, fail: {}, origin: data }
    }
    return ok()
  } catch (e) {
    logger.debug(`${description || '设备请求'}解析失败`, e)
    return { code: 1, message: `${description || '设备请求'}${getErrorMessage(e)}`, success: {}, fail: {}, origin: data }
  }
}

/** The frames of a parameter file, one a line. */
export function parseImport(codecs: CodecTable, options: { data?: string } = {}): {
  code: number
  message: string
  data: Record<string, FieldRecord>
  origin?: unknown
} {
  const data = options.data ?? ''
  try {
    const out: Record<string, FieldRecord> = {}
    for (const line of data.split('\n')) {
      const m = /\*([^#]+)#([^*]*)\*/.exec(line)
      if (!m) continue
      const [, key, value] = m
      const codec = codecs[key]
      const rec = codec?.importParse?.(value) ?? codec?.parse?.(value)
      out[key] = isAbsent(rec) ? splitFields(value) : rec
    }
    return { code: 0, message: '解析成功', data: out }
  } catch (e) {
    logger.debug('解析失败', e)
    return { code: 1, message: getErrorMessage(e), data: {}, origin: data }
  }
}

/** The "<name:value>" pairs of a text. */
export function dynamicData(text: string): Record<string, string> {
  const out: Record<string, string> = {}
  for (const m of String(text).matchAll(/<([^:>]+):([^>]*)>/g)) out[m[1].trim()] = m[2].trim()
  return out
}