// Request-and-reply machinery shared by the serial-port and TCP clients:
// write-until (write a frame, parse what comes back until accepted), the
// heartbeat, and the general retry helpers under them.
import type { UnlistenFn } from '@/bridge/korbi'
import { createStreamDecoder } from '@/utils/codec'
import { getErrorMessage, toCodedResult, uniqueKey, type CodedResult } from '@/utils/common'

export type { CodedResult }
export type Signal = AbortSignal | null | undefined
export type Bytes = number[]
export type Payload = string | Uint8Array | number[]
export type Notify = (event: string, ...values: unknown[]) => void

function isRaised(signals: Signal[]): boolean {
  return signals.some((s) => !!s && s.aborted)
}

function wait(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

/**
 * Settles as the first operation settles. The first present signal is watched:
 * raising it fails the race at once with "Aborted" (the operations go on).
 */
export function raceWithAbort<T>(operations: Promise<T>[], signals: Signal[] = []): Promise<T> {
  const watched = signals.find((s) => !!s) ?? null
  return new Promise<T>((resolve, reject) => {
    let settled = false
    const onAbort = () => finish(() => reject(new Error('Aborted')))
    const finish = (fn: () => void) => {
      if (settled) return
      settled = true
      watched?.removeEventListener('abort', onAbort)
      fn()
    }
    // A signal raised before the race began is never heard.
    watched?.addEventListener('abort', onAbort, { once: true })
    for (const op of operations) {
      Promise.resolve(op).then(
        (v) => finish(() => resolve(v)),
        (e) => finish(() => reject(e)),
      )
    }
  })
}

/** Runs the attempt until it succeeds; stops retrying once any signal is raised. */
export async function retryUntilSuccess<T>(
  attempt: () => Promise<T> | T,
  interval: number,
  signals: Signal[] = [],
): Promise<T> {
  for (;;) {
    try {
      return await attempt()
    } catch (e) {
      if (isRaised(signals)) throw e
      await wait(interval)
      if (isRaised(signals)) throw e
    }
  }
}

export interface RetryOptions {
  retries?: number
  interval?: number
  timeout?: number
  signals?: Signal | Signal[]
}

/** Retries an attempt within cycles of `timeout` ms, up to `retries` cycles. */
export async function retryWithTimeout<T>(attempt: () => Promise<T> | T, options: RetryOptions = {}): Promise<T> {
  const retries = Math.max(1, options.retries ?? 1)
  const interval = options.interval ?? 500
  const timeout = options.timeout ?? 5000
  const raw = options.signals
  const signals: Signal[] = raw == null ? [] : Array.isArray(raw) ? raw : [raw]

  for (let left = retries; ; left--) {
    const cycle = new AbortController()
    let timer: ReturnType<typeof setTimeout> | undefined
    const timed = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        cycle.abort()
        reject({ code: 1, message: 'Function execution timeout' } satisfies CodedResult)
      }, timeout)
    })
    const loop = retryUntilSuccess(attempt, interval, [...signals, cycle.signal])
    try {
      const value = await raceWithAbort([loop, timed], signals)
      return value
    } catch (e) {
      if (isRaised(signals)) throw e
      await wait(interval)
      if (left <= 1) throw e
    } finally {
      clearTimeout(timer)
      cycle.abort() // the loop of this cycle stops at its next check
      loop.catch(() => {})
      timed.catch(() => {})
    }
  }
}

/** What write-until and heartbeat need of a client. */
export interface LinkAdapter {
  isReady(): boolean
  /** Subscribes to received chunks: raw byte lists when `decodeLabel` is null, else text from one streaming decoder. */
  subscribe(decodeLabel: string | null, onChunk: (value: string | Bytes) => void): Promise<UnlistenFn>
  write(data: Payload, options?: { callback?: Notify }): Promise<number>
  texts: { notReady: string; lost: string; heartbeatNotReady: string }
  /** TCP also reports a decoder set-up failure to the callback. */
  reportSetupFailure: boolean
}

export type Parser = (received: any) => CodedResult | Promise<CodedResult>

export interface WriteUntilOptions {
  data?: Payload | (() => Payload | null | undefined) | null
  encoding?: string
  fn?: Parser
  interval?: number
  repeat?: boolean
  retries?: number
  signal?: AbortSignal
  timeout?: number
  callback?: Notify
  /**
   * When true the parser gets everything received since the frame was first
   * written, on every attempt, so a reply split across two attempts is still
   * seen whole. When false (the default) it gets only what arrived since the
   * previous attempt.
   */
  accumulate?: boolean
}

function payloadLength(p: Payload | null | undefined): number {
  if (p == null) return 0
  return p.length
}

const acceptAll: Parser = () => ({ code: 0, message: 'success' })

export async function runWriteUntil(link: LinkAdapter, options: WriteUntilOptions = {}): Promise<CodedResult> {
  const callback = options.callback
  if (!link.isReady()) {
    const rec: CodedResult = { code: 1, message: link.texts.notReady }
    callback?.('error', rec)
    throw rec
  }
  const fn = options.fn ?? acceptAll
  const interval = options.interval ?? 500
  const timeout = options.timeout ?? 5000
  const retries = options.retries ?? 1
  const repeat = options.repeat ?? false
  const accumulate = options.accumulate ?? false
  const lostLink = new AbortController()

  const encoding = options.encoding || null
  if (encoding) {
    try {
      createStreamDecoder(encoding)
    } catch (e) {
      const rec: CodedResult = { code: 1, message: getErrorMessage(e) }
      if (link.reportSetupFailure) callback?.('error', rec)
      throw rec
    }
  }

  let text = ''
  let bytes: Bytes = []
  const unlisten = await link.subscribe(encoding, (chunk) => {
    if (typeof chunk === 'string') text += chunk
    else for (const b of chunk) bytes.push(b)
  })
  const current = () => (encoding ? text : bytes.slice())
  const take = () => {
    if (accumulate) return current()
    if (encoding) {
      const t = text
      text = ''
      return t
    }
    const b = bytes
    bytes = []
    return b
  }

  let firstWrite = true
  const attempt = async (): Promise<CodedResult> => {
    if (!link.isReady()) {
      lostLink.abort()
      throw { code: 1, message: link.texts.lost } satisfies CodedResult
    }
    const data = typeof options.data === 'function' ? options.data() : options.data
    if (data != null && payloadLength(data) > 0 && (repeat || firstWrite)) {
      if (firstWrite && accumulate) {
        text = ''
        bytes = []
      }
      firstWrite = false
      await link.write(data)
      callback?.('write', data, current())
    }
    const rec = await fn(take())
    if (rec && rec.code === 0) return rec
    throw rec
  }

  const signals: Signal[] = options.signal ? [options.signal, lostLink.signal] : [lostLink.signal]
  try {
    return await retryWithTimeout(attempt, { retries, interval, timeout, signals })
  } catch (e) {
    callback?.('error', e, current())
    throw toCodedResult(e)
  } finally {
    unlisten()
  }
}

export interface HeartbeatOptions {
  message?: Payload | (() => Payload | null | undefined) | null
  interval?: number
  timeout?: number
  /** Serial: any truthy value switches decoding on. TCP: the encoding's label ("" for raw bytes). */
  encoding?: string | boolean
  fn?: (value: string | Bytes) => CodedResult | Promise<CodedResult>
  pause?: () => boolean
  callback?: Notify
  signal?: AbortSignal
}

export function defaultLivenessCheck(value: string | Bytes): CodedResult {
  return value && value.length > 0
    ? { code: 0, message: 'Heartbeat success', data: value }
    : { code: 1, message: 'Heartbeat failed', data: value }
}

export async function runHeartbeat(
  link: LinkAdapter,
  options: HeartbeatOptions,
  decodeLabel: string | null,
  registry: Map<string, () => void>,
  onCancel?: () => void,
): Promise<() => void> {
  const internal = new AbortController()
  const callback = options.callback
  const signal = options.signal
  const stopped = () => internal.signal.aborted || !!signal?.aborted
  const interval = options.interval ?? 500
  const timeout = options.timeout ?? 3000

  if (!link.isReady()) {
    const rec: CodedResult = { code: 2, message: link.texts.heartbeatNotReady }
    callback?.('error', rec)
    throw rec
  }

  let sendTimer: ReturnType<typeof setTimeout> | undefined
  let watchdog: ReturnType<typeof setTimeout> | undefined
  const arm = () => {
    clearTimeout(watchdog)
    if (stopped()) return
    watchdog = setTimeout(() => {
      if (stopped()) return
      callback?.('result', { code: 1, message: 'heartbeat timeout', data: null })
      arm()
    }, timeout)
  }

  const unlisten = await link.subscribe(decodeLabel, async (value) => {
    if (stopped()) return
    try {
      const rec = options.fn ? await options.fn(value) : defaultLivenessCheck(value)
      if (rec && rec.code === 0 && !stopped()) {
        callback?.('result', rec)
        arm()
      }
    } catch (e) {
      callback?.('error', e)
    }
  })

  let ended = false
  const endAll = () => {
    clearTimeout(sendTimer)
    clearTimeout(watchdog)
    if (!ended) {
      ended = true
      try {
        unlisten()
      } catch {
        /* already gone */
      }
    }
  }
  internal.signal.addEventListener('abort', endAll, { once: true })
  signal?.addEventListener('abort', endAll, { once: true })

  const step = async () => {
    if (stopped()) return
    try {
      if (!link.isReady()) {
        const rec: CodedResult = { code: 2, message: link.texts.heartbeatNotReady }
        callback?.('error', rec)
        callback?.('result', rec)
      } else if (!(options.pause && options.pause())) {
        const msg = typeof options.message === 'function' ? options.message() : options.message
        if (msg != null && payloadLength(msg) > 0) {
          await link.write(msg, {
            callback: (event, ...values) => {
              if (event === 'write' || event === 'error') callback?.(event, ...values)
            },
          })
        }
      }
    } catch (e) {
      callback?.('error', e)
    }
    if (!stopped()) sendTimer = setTimeout(step, interval)
  }

  const key = uniqueKey('heartbeat')
  const cancel = () => {
    internal.abort()
    endAll()
    // The caller's signal may outlive many heartbeats: leave nothing on it.
    signal?.removeEventListener('abort', endAll)
    registry.delete(key)
    onCancel?.()
  }
  registry.set(key, cancel)
  if (signal?.aborted) endAll()
  void step()
  arm()
  return cancel
}

/** Cancels every heartbeat kept in a client's registry. */
export function clearHeartbeats(registry: Map<string, () => void>): void {
  for (const cancel of [...registry.values()]) cancel()
}
