// What both device transports do to frames: text goes out GBK-encoded, bytes
// as they are; heartbeats send GBK while their "write" reports keep the text.
import type { HeartbeatOptions, Notify, Payload } from './link/helpers'
import { encodeGbk, gbkUncarried } from '@/utils/codec'

export type Bytes = Uint8Array | number[]

/**
 * The first character of a text that a frame cannot carry (the frames are
 * GBK: an emoji, a replacement character); undefined when it carries it all.
 */
export function frameUncarried(text: string): string | undefined {
  return gbkUncarried(text)
}

/** A frame as bytes for the link: text (absent: empty) as GBK, bytes as given, a function's result likewise at each call. */
export function gbkPayload(data: unknown): Bytes | (() => Bytes) {
  if (typeof data === 'function') {
    return () => {
      const d = data()
      return typeof d === 'string' ? encodeGbk(d) : ((d as Bytes | null | undefined) ?? new Uint8Array())
    }
  }
  if (data == null) return encodeGbk('')
  if (typeof data === 'string') return encodeGbk(data)
  return data as Bytes
}

/**
 * Makes heartbeat frames go out as GBK bytes while the caller's "write"
 * events still carry the frame text.
 */
export function gbkHeartbeat(options: HeartbeatOptions): HeartbeatOptions {
  const message = options.message
  let lastText: string | null = null
  const encode = (m: Payload | null | undefined): Payload | null | undefined => {
    if (typeof m !== 'string') {
      lastText = null
      return m
    }
    lastText = m
    return m === '' ? m : encodeGbk(m)
  }
  const callback: Notify | undefined = options.callback
    ? (event, ...values) => {
        if (event === 'write' && lastText !== null) options.callback!(event, lastText, ...values.slice(1))
        else options.callback!(event, ...values)
      }
    : undefined
  return {
    ...options,
    message: typeof message === 'function' ? () => encode(message()) : encode(message),
    callback,
  }
}
