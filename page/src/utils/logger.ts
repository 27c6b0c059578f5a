// The page logger: every record goes to the application log through the
// shell's logging service; optionally echoed to the developer console.
import { format as prettyFormat } from 'pretty-format'
import { invoke, listen } from '@/bridge/korbi'

type ConsoleMethod = 'trace' | 'debug' | 'log' | 'info' | 'warn' | 'error'

const LEVELS = {
  trace: { console: 'trace', level: 1, fail: 'Error in Logger.trace: ' },
  debug: { console: 'debug', level: 2, fail: 'Error in Logger.debug: ' },
  info: { console: 'log', level: 3, fail: 'Error in Logger.info: ' },
  warn: { console: 'warn', level: 4, fail: 'Error in Logger.warn: ' },
  error: { console: 'error', level: 5, fail: 'Error in Logger.error: ' },
} as const

type Method = keyof typeof LEVELS

// Matches terminal control sequences (colours) in native log lines.
// eslint-disable-next-line no-control-regex
const ANSI_PATTERN = /[\u001b\u009b][[()#;?]*(?:[0-9]{1,4}(?:;[0-9]{0,4})*)?[0-9A-ORZcf-nqry=><]/g

export function stripAnsi(text: string): string {
  return text.replace(ANSI_PATTERN, '')
}

/** What a record shows instead of a secret. */
export const SECRET_MASK = '******'

// Keys whose values are secrets: passwords (the device's too), tokens, SIM card
// numbers, credentials.
const SECRET_KEY = /passw(or)?d|^pwd|pwd$|token|secret|iccid|authori[sz]ation|cookie|credential/i
// The user part of an address: "scheme://user:pass@" or "user:pass@host".
const URL_USERINFO = /([a-z][a-z0-9+.-]*:\/\/)[^\s/?#@]+@/gi
const BARE_USERINFO = /(^|[\s"'=(,;[{])[^\s/?#@:"']+:[^\s/?#@"']+@(?=[\w[])/g

/** A text with the credentials of any address in it masked. */
export function maskText(text: string): string {
  return text.replace(URL_USERINFO, `$1${SECRET_MASK}@`).replace(BARE_USERINFO, `$1${SECRET_MASK}@`)
}

function isEmpty(v: unknown): boolean {
  return v === undefined || v === null || v === ''
}

/**
 * A copy of a value fit for the log: values under secret keys masked (an
 * empty one stays as it is, to show that it is missing), credentials in
 * addresses masked; the value itself is never changed. Plain values, dates,
 * functions and other objects without entries pass as they are.
 */
export function maskSecrets(value: unknown, seen: Map<object, unknown> = new Map()): unknown {
  if (typeof value === 'string') return maskText(value)
  if (typeof value !== 'object' || value === null) return value
  if (seen.has(value)) return seen.get(value)
  const secret = (key: unknown, v: unknown) => (typeof key === 'string' && SECRET_KEY.test(key) && !isEmpty(v) ? SECRET_MASK : maskSecrets(v, seen))
  const v = value as Record<string | symbol, unknown>
  if (typeof v.toJSON === 'function' && !(value instanceof Date)) {
    const json = (v.toJSON as () => unknown)()
    if (json !== value) {
      const copy = maskSecrets(json, seen)
      seen.set(value, copy)
      return copy
    }
  }
  if (value instanceof Error) {
    const copy = new Error(maskText(value.message))
    copy.name = value.name
    seen.set(value, copy)
    return copy
  }
  if (value instanceof Date || value instanceof RegExp || value instanceof WeakMap || value instanceof WeakSet || ArrayBuffer.isView(value)) {
    return value
  }
  if (Array.isArray(value) || Object.prototype.toString.call(value) === '[object Arguments]') {
    const list = value as unknown[]
    const copy: unknown[] = new Array(list.length)
    seen.set(value, copy)
    Array.prototype.forEach.call(list, (item, i) => (copy[i] = maskSecrets(item, seen)))
    return copy
  }
  if (value instanceof Map) {
    const copy = new Map()
    seen.set(value, copy)
    for (const [k, item] of value) copy.set(maskSecrets(k, seen), secret(k, item))
    return copy
  }
  if (value instanceof Set) {
    const copy = new Set()
    seen.set(value, copy)
    for (const item of value) copy.add(maskSecrets(item, seen))
    return copy
  }
  const copy: Record<string | symbol, unknown> = {}
  seen.set(value, copy)
  for (const key of Object.keys(value)) copy[key] = secret(key, v[key])
  for (const sym of Object.getOwnPropertySymbols(value)) {
    if (Object.prototype.propertyIsEnumerable.call(value, sym)) copy[sym] = maskSecrets(v[sym], seen)
  }
  return copy
}

export class Logger {
  isConsole: boolean
  private nativeStream = false

  constructor(options: { isConsole?: boolean } = {}) {
    this.isConsole = options.isConsole ?? false
  }

  format(...values: unknown[]): string {
    return values
      .map((v) => {
        try {
          return prettyFormat(maskSecrets(v), { highlight: true, callToJSON: true, min: true })
        } catch {
          return maskText(String(v))
        }
      })
      .join('')
  }

  printToConsole(method: ConsoleMethod, values: unknown[]): void {
    if (!this.isConsole) return
    // eslint-disable-next-line no-console
    console[method](...values)
  }

  attachConsole(mode?: number): void {
    if (mode === 1) {
      this.isConsole = false
      this.subscribeNativeStream()
    } else if (mode === 2) {
      this.isConsole = true
    }
  }

  private subscribeNativeStream(): void {
    if (this.nativeStream) return
    this.nativeStream = true
    listen<{ level: number; message: string }>('log://log', ({ payload }) => {
      const message = stripAnsi(String(payload?.message ?? ''))
      /* eslint-disable no-console */
      switch (payload?.level) {
        case 1:
          console.log(message)
          break
        case 2:
          console.debug(message)
          break
        case 3:
          console.info(message)
          break
        case 4:
          console.warn(message)
          break
        case 5:
          console.error(message)
          break
        default:
          throw new Error(`unknown log level ${payload?.level}`)
      }
      /* eslint-enable no-console */
    }).catch(() => {
      this.nativeStream = false
    })
  }

  private write(method: Method, values: unknown[]): void {
    const spec = LEVELS[method]
    let level: number = spec.level
    let message: string
    try {
      this.printToConsole(spec.console, values)
      message = this.format(...values)
    } catch (e) {
      level = 5
      // The failure's text form: for an error, its name, ": " and its message.
      message = spec.fail + String(e)
    }
    try {
      invoke('plugin:log|log', { level, message, location: `Logger.${method}` }).catch(() => {})
    } catch {
      // no shell: the record is dropped
    }
  }

  trace(...values: unknown[]): void {
    this.write('trace', values)
  }
  debug(...values: unknown[]): void {
    this.write('debug', values)
  }
  /** The same operation as `info` in every respect. */
  log(...values: unknown[]): void {
    this.write('info', values)
  }
  info(...values: unknown[]): void {
    this.write('info', values)
  }
  warn(...values: unknown[]): void {
    this.write('warn', values)
  }
  error(...values: unknown[]): void {
    this.write('error', values)
  }
}

/** The window's logger. */
export const logger = new Logger({ isConsole: false })
