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
          return prettyFormat(v, { highlight: true, callToJSON: true, min: true })
        } catch {
          return String(v)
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
