// Parsers that see a whole reply even when it arrives across several
// write-until attempts.
import type { CodedResult } from '@/utils/common'

/** Most text a parser keeps from one exchange; older text is dropped first. */
export const RECEIVE_BUFFER_LIMIT = 4 * 1024 * 1024

/**
 * Wraps a parser of text so that it gets everything received since the
 * exchange began (write-until hands each attempt only the new text). The
 * buffer keeps at most `limit` characters, the newest ones.
 */
export function accumulating<R extends CodedResult>(
  parse: (text: string) => R,
  limit = RECEIVE_BUFFER_LIMIT,
): (chunk: unknown) => R {
  let buffer = ''
  return (chunk: unknown) => {
    if (typeof chunk === 'string') buffer += chunk
    else if (chunk != null) buffer += String(chunk)
    if (buffer.length > limit) buffer = buffer.slice(buffer.length - limit)
    return parse(buffer)
  }
}
