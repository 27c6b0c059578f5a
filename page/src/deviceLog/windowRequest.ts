// One request from this window to another over window events, answered on
// an event of its own. Every request carries an id that its answer repeats:
// an answer with another id (a late answer to an earlier request, or one
// meant for someone else) is ignored.
import { isRecord } from '@/utils/common'
import type { WindowBus } from './windowBus'

export interface WindowRequestMessage {
  id: string
  source: string
  payload?: unknown
  event: string
  target: string
}

export interface WindowReply {
  code: number
  message: string
  data?: unknown
  /** The id of the request answered. */
  id?: string
}

export interface WindowRequestOptions {
  event: string
  responseEvent?: string
  payload?: unknown
  target?: string
  /** Milliseconds; 0: no limit. */
  timeout?: number
}

export const INVOKE_TIMEOUT: WindowReply = { code: 1, message: 'invoke timeout' }

let counter = 0

function newRequestId(label: string): string {
  counter += 1
  return `${label}-${Date.now().toString(36)}-${counter}-${Math.random().toString(36).slice(2, 8)}`
}

function codeOf(e: unknown): number {
  return isRecord(e) && typeof e.code === 'number' ? e.code : 1
}

function messageOf(e: unknown): string | null {
  if (e instanceof Error) return e.message || null
  if (typeof e === 'string') return e || null
  if (isRecord(e) && typeof e.message === 'string' && e.message) return e.message
  return null
}

/**
 * Sends `event` with a request message to window `target` and waits for the
 * answer on `responseEvent` (or `event`). Resolves the answer whose `code` is
 * 0; fails with an answer of another code, with {code 1, "invoke timeout"}
 * when none came in time, or with a record saying why it could not be sent.
 */
export function windowRequest(bus: WindowBus, options: WindowRequestOptions): Promise<WindowReply> {
  const answerEvent = options.responseEvent ?? options.event
  const target = options.target ?? 'main'
  const timeout = options.timeout ?? 30000
  const id = newRequestId(bus.label)
  return new Promise<WindowReply>((resolve, reject) => {
    let done = false
    let timer: ReturnType<typeof setTimeout> | undefined
    let unlisten: (() => void) | null = null
    const finish = (ok: boolean, value: WindowReply) => {
      if (done) return
      done = true
      if (timer !== undefined) clearTimeout(timer)
      unlisten?.()
      unlisten = null
      if (ok) resolve(value)
      else reject(value)
    }
    if (timeout !== 0) timer = setTimeout(() => finish(false, { ...INVOKE_TIMEOUT }), timeout)
    const message: WindowRequestMessage = { id, source: bus.label, event: answerEvent, target }
    if (options.payload !== undefined) message.payload = options.payload
    bus
      .listen<unknown>(answerEvent, ({ payload }) => {
        if (!isRecord(payload) || payload.id !== id) return
        const reply = payload as unknown as WindowReply
        finish(reply.code === 0, reply)
      })
      .then(
        (stop) => {
          if (done) {
            stop()
            return
          }
          unlisten = stop
          return bus.emitTo(target, options.event, message).catch((e: unknown) => {
            finish(false, {
              code: codeOf(e),
              message: `emit ${options.event} to ${target} error: ${messageOf(e) ?? 'Unknown error!'}`,
            })
          })
        },
        (e: unknown) =>
          finish(false, {
            code: codeOf(e),
            message: `emit ${options.event} to ${target} error: ${messageOf(e) ?? 'Unknown error!'}`,
          }),
      )
      .catch((e: unknown) => finish(false, { code: codeOf(e), message: messageOf(e) ?? 'Unknown invoke error!' }))
  })
}

/** Whether a value is a request message of these windows. */
export function isWindowRequestMessage(value: unknown): value is WindowRequestMessage {
  return (
    isRecord(value) &&
    typeof value.id === 'string' &&
    typeof value.source === 'string' &&
    typeof value.event === 'string' &&
    typeof value.target === 'string'
  )
}
