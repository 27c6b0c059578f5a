// The frame codec: builds request and export frames from the command codecs
// that apply to the connected model, and parses everything the device sends.
import { logger } from '@/utils/logger'
import { getErrorMessage } from '@/utils/common'
import { protocol } from '@/device/protocol'
import { useDeviceStore } from '@/device/deviceStore'
import { maskFrame } from '@/device/util'
import { isRecord, parseParamValue, splitFields } from './commandUtils'
import type { CommandCodec, CommonRequestOptions, FieldRecord, KeyOption } from './types'

export type { CommandCodec, FieldRecord, KeyOption } from './types'
export { defaultRequestBuilder, parseParamValue } from './commandUtils'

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

export interface CameraPicture {
  a: number
  b: number
  c: number
  d: number[]
  currentLength: number
  isComplete: boolean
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

/** The codec registry could not be started (or has not been yet). */
export class CodecRegistryError extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'CodecRegistryError'
  }
}

type ModuleLoader = () => Promise<unknown>

/**
 * The codec modules built into the page, all in one chunk: loading it is one
 * request, made when the registry starts.
 */
async function builtinModules(): Promise<Record<string, ModuleLoader>> {
  const table = (await import('./modules')).default
  return Object.fromEntries(Object.entries(table).map(([path, factory]) => [path, async () => factory]))
}

const defaultSession: SessionSource = {
  hasAuth: () => {
    try {
      return useDeviceStore().hasAuth
    } catch {
      return false // no store instance (before the page has started)
    }
  },
  password: () => {
    try {
      return useDeviceStore().password
    } catch {
      return ''
    }
  },
}

/** Finds the first "*" or "#" in the texts of a value; gives its path and the character. */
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
const RESP_BYTES = [42, 114, 101, 115, 112, 58] // "*resp:"

/** Bytes as text, one byte to one character. */
function byteText(bytes: ArrayLike<number>): string {
  let out = ''
  for (let i = 0; i < bytes.length; i += 8192) {
    out += String.fromCharCode(...Array.from(Array.prototype.slice.call(bytes, i, i + 8192) as number[]))
  }
  return out
}

function leadingNumber(bytes: number[]): number {
  const m = /^\s*(\d+)/.exec(byteText(bytes))
  return m ? Number(m[1]) : NaN
}

export class CommandRegistry {
  _commands: Record<string, Record<string, CommandCodec>> = {}
  _data: Record<string, CommandCodec> = {}
  _version = ''
  private modules: () => Record<string, ModuleLoader> | Promise<Record<string, ModuleLoader>>
  private session: SessionSource
  private definition: () => unknown
  private starting: Promise<Record<string, Record<string, CommandCodec>>> | null = null
  private startError: unknown = null
  private started = false

  constructor(
    options: {
      modules?: () => Record<string, ModuleLoader> | Promise<Record<string, ModuleLoader>>
      session?: SessionSource
      /** The current model definition (the protocol registry's by default). */
      definition?: () => unknown
    } = {},
  ) {
    this.modules = options.modules ?? builtinModules
    this.session = options.session ?? defaultSession
    this.definition = options.definition ?? (() => protocol.data)
  }

  get data(): Record<string, CommandCodec> {
    return this._data
  }
  get commands(): Record<string, Record<string, CommandCodec>> {
    return this._commands
  }
  get version(): string {
    return this._version
  }
  /** Whether the codecs are registered. */
  get ready(): boolean {
    return this.started
  }

  setSession(session: SessionSource): void {
    this.session = session
  }

  /** Loads and registers every codec module; all or nothing. */
  init(): Promise<Record<string, Record<string, CommandCodec>>> {
    this.starting = (async () => {
      let entries: [string, ModuleLoader][] = []
      let factories: unknown[]
      try {
        entries = Object.entries(await this.modules())
        factories = await Promise.all(entries.map(([, load]) => load()))
      } catch (e) {
        this.startError = e
        logger.error('Failed to register command codecs:', e)
        throw new CodecRegistryError(`Command codecs could not be loaded: ${getErrorMessage(e)}`)
      }
      const all: Record<string, Record<string, CommandCodec>> = {}
      const pairs: [string, CommandCodec][] = []
      try {
        entries.forEach(([path, ], i) => {
          const parts = path.split('/')
          const folder = parts[parts.length - 2].toLowerCase()
          const factory = factories[i]
          if (typeof factory !== 'function') throw new Error(`${path} gives no codec`)
          const codec = factory() as CommandCodec
          if (!codec || typeof codec.id !== 'string') throw new Error(`${path} gives a codec without id`)
          ;(all[folder] ??= {})[codec.id] = codec
          pairs.push([folder, codec])
        })
      } catch (e) {
        this.startError = e
        logger.error('Failed to register command codecs:', e)
        throw new CodecRegistryError(`Command codecs could not be loaded: ${getErrorMessage(e)}`)
      }
      this._commands = all
      logger.debug('globModules: ', pairs.map(([f, c]) => `${f}/${c.id}`), this._commands)
      this._data = this._commands.common ?? {}
      if (this._version) this.setVersion(this._version)
      logger.debug('command instance: ', this._data)
      this.started = true
      this.startError = null
      return this._commands
    })()
    return this.starting
  }

  /**
   * Waits for the codecs to be registered (starting the registration when
   * nobody has); fails clearly when they could not be.
   */
  async whenReady(): Promise<void> {
    if (this.started) return
    if (!this.starting) this.init().catch(() => undefined)
    try {
      await this.starting
    } catch (e) {
      throw e instanceof CodecRegistryError ? e : new CodecRegistryError(getErrorMessage(e))
    }
  }

  private assertReady(): void {
    if (this.started) return
    if (this.startError !== null) {
      throw new CodecRegistryError(`Command codecs could not be loaded: ${getErrorMessage(this.startError)}`)
    }
    throw new CodecRegistryError('Command codecs are not registered yet')
  }

  setVersion(code: string): Record<string, CommandCodec> {
    const key = String(code).toLowerCase()
    this._version = key
    this._data = { ...(this._commands.common ?? {}), ...(this._commands[key] ?? {}) }
    return this._data
  }

  private keyOption(kind: 'save' | 'export', key: string): KeyOption | undefined {
    const def = this.definition() as any
    return def?.commands?.[kind]?.valueKeys?.[key]
  }

  /**
   * The request frame. Refuses values that would break the frame.
   *
   * The handshake (a frame of the `shake` item alone) never carries the
   * session password: the port scan sends it to every port it probes. When
   * the device needs the password item, the handshake carries it empty.
   */
  getRequest(value: unknown, options: { hasAuth?: boolean } = {}): string {
    this.assertReady()
    const withAuth = (options.hasAuth ?? true) && this.session.hasAuth()
    let auth = ''
    if (withAuth && isHandshake(value)) {
      auth = 'pwd##'
    } else if (withAuth) {
      const pw = this.session.password()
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
          const codec = this._data[key]
          if (codec?.request) {
            const item = codec.request(value[key])
            if (!isAbsent(item)) return item
          }
          const common = this._data._common
          if (!common?.request) return ''
          const opts: CommonRequestOptions = { item: value[key], key, keyOption: this.keyOption('save', key) }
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
  getExportRequest(value: unknown, keys?: string[] | null): string[] {
    this.assertReady()
    if (!isRecord(value)) return []
    const frames: string[] = []
    for (const key of Object.keys(value)) {
      if (!keys || !keys.includes(key)) continue
      const hit = findFrameBreaker(value[key], key, /[*#]/)
      if (hit) refuse(hit)
      const codec = this._data[key]
      let item = codec?.exportRequest?.(value[key])
      if (isAbsent(item)) item = codec?.request?.(value[key])
      if (isAbsent(item)) {
        item = this._data._common?.exportRequest?.({ item: value[key], key, keyOption: this.keyOption('export', key) })
      }
      frames.push(`*${(item ?? '').replace(/pwd#[^#]*#/g, '')}*`)
    }
    return frames
  }

  private record(key: string, value: string, separators?: string[]): FieldRecord {
    const parsed = this._data[key]?.parse?.(value)
    if (!isAbsent(parsed)) return parsed
    return separators ? parseParamValue({ value, separators }) : splitFields(value)
  }

  parseResponse(options: {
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
          const rec = this.record(key, value)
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

  parseInfo(options: { data?: string }): Record<string, Record<string, any>> {
    const data = options.data ?? ''
    try {
      const result: Record<string, Record<string, any>> = {}
      const separators = this._data.getinfo?.separator ?? {}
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
            Object.assign(group, this.getDynamicData(part))
            continue
          }
          if (isDynamic && !partLower.includes('getinfo:diykv')) {
            const i = part.indexOf(':')
            const name = i < 0 ? part : part.slice(0, i)
            group[name] = this.getDynamicData(i < 0 ? '' : part.slice(i + 1))
            continue
          }
          const { key, value } = itemOf(part)
          group[key] = this.record(key, value, separators[key] ?? [','])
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
  parseDeviceRequest(options: { data?: string; id?: string; idValue?: string; description?: string; quiet?: boolean }): ParseResult {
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
        requests[cmd] = this.record(cmd, content.slice(i + 1))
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

  parseCameraImageResponse(options: { data?: number[] | Uint8Array; description?: string; channel?: number }): ParseResult {
    const bytes = options.data ?? []
    const description = options.description ?? ''
    try {
      const success: Record<string, any> = {}
      const fail: Record<string, FieldRecord> = {}
      const n = bytes.length
      for (let start = 0; start + RESP_BYTES.length <= n; start++) {
        let match = true
        for (let k = 0; k < RESP_BYTES.length; k++) {
          if (bytes[start + k] !== RESP_BYTES[k]) {
            match = false
            break
          }
        }
        if (!match) continue
        const from = start + RESP_BYTES.length
        let end = -1
        for (let k = from; k < n; k++) {
          if (bytes[k] === 42) {
            end = k
            break
          }
        }
        if (end < 0) continue
        let pos = from
        while (pos < end && bytes[pos] !== 35) pos++
        while (pos < end) {
          let colon = -1
          for (let k = pos + 1; k < end; k++) {
            if (bytes[k] === 58) {
              colon = k
              break
            }
          }
          if (colon < 0) break
          let valueEnd = end
          for (let k = colon + 1; k < end; k++) {
            if (bytes[k] === 35) {
              valueEnd = k
              break
            }
          }
          const key = byteText(bytes.slice(pos + 1, colon)).toLowerCase()
          const value = Array.from(bytes.slice(colon + 1, valueEnd))
          pos = valueEnd
          if (value.length === 5 && byteText(value).toLowerCase() === 'error') {
            fail[key] = { str: 'error' }
            continue
          }
          if (key !== 'camerapic') {
            success[key] = { str: byteText(value) }
            continue
          }
          const commas: number[] = []
          for (let k = 0; k < value.length && commas.length < 3; k++) if (value[k] === 44) commas.push(k)
          if (commas.length < 3) continue
          const channel = leadingNumber(value.slice(0, commas[0]))
          if (options.channel !== undefined && channel !== options.channel) continue
          const picture = value.slice(commas[2] + 1)
          const pics: Record<string, CameraPicture> = (success.camerapic ??= {})
          const held = pics[channel]
          if (held) {
            for (const b of picture) held.d.push(b)
            held.currentLength = held.d.length
            held.isComplete = held.currentLength >= held.b
          } else {
            const announced = leadingNumber(value.slice(commas[0] + 1, commas[1]))
            pics[channel] = {
              a: channel,
              b: announced,
              c: leadingNumber(value.slice(commas[1] + 1, commas[2])),
              d: picture,
              currentLength: picture.length,
              isComplete: picture.length >= announced,
            }
          }
        }
      }
      const pics = success.camerapic as Record<string, CameraPicture> | undefined
      if (pics && Object.values(pics).every((p) => p.isComplete)) {
        return { code: 0, message: `${description || '解析'}成功`, success, fail, origin: bytes }
      }
      if (Object.keys(fail).length === 0) {
        return { code: 5, message: `${description}数据接收未完成`, success, fail, origin: bytes }
      }
      logger.debug(`${description}存在错误响应`, fail)
      return { code: 2, message: `${description}存在错误响应`, success, fail, origin: bytes }
    } catch (e) {
      logger.debug(`${description}解析失败`, e)
      return { code: 1, message: `${description}${getErrorMessage(e)}`, success: {}, fail: {}, origin: bytes }
    }
  }

  parseImportResponse(options: { data?: string } = {}): {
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
        const codec = this._data[key]
        const rec = codec?.importParse?.(value) ?? codec?.parse?.(value)
        out[key] = isAbsent(rec) ? splitFields(value) : rec
      }
      return { code: 0, message: '解析成功', data: out }
    } catch (e) {
      logger.debug('解析失败', e)
      return { code: 1, message: getErrorMessage(e), data: {}, origin: data }
    }
  }

  parseParamValue(options: { value?: string; separators?: string[] } = {}): FieldRecord {
    return parseParamValue(options)
  }

  getDynamicData(text: string): Record<string, string> {
    const out: Record<string, string> = {}
    for (const m of String(text).matchAll(/<([^:>]+):([^>]*)>/g)) out[m[1].trim()] = m[2].trim()
    return out
  }
}

/** The window's frame codec. */
export const command = new CommandRegistry()

/** Starts the codec registry at page load; a failure is logged and requests fail clearly. */
export function startCommandRegistry(registry: CommandRegistry = command): Promise<void> {
  return registry.init().then(
    () => undefined,
    () => undefined, // logged by init; whenReady() reports it to every request
  )
}
