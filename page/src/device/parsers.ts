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

/**
 * Reads received text into the frames it completes, each once: a frame is
 * the text from one "*" to the next, both stars included; text before the
 * first star and empty frames ("**") are none. The text after the last star
 * waits for the rest of its frame. A frame longer than `limit` characters is
 * dropped (its start is lost, as the accumulating parsers lose their oldest
 * text), and what follows its closing star is read on.
 *
 * A parser that reads frame by frame (from one star to the next) gets from
 * the frames what it gets from the whole text, however the text was cut into
 * chunks, and never reads the same text twice.
 */
export class FrameReader {
  /** The open frame: "" when none, else its opening star and what followed. */
  private tail = ''

  constructor(private readonly limit = RECEIVE_BUFFER_LIMIT) {}

  /** The frames `chunk` completes, in order, each as "*...*". */
  push(chunk: unknown): string[] {
    const text = typeof chunk === 'string' ? chunk : String(chunk ?? '')
    const frames: string[] = []
    let from = 0
    for (let star = text.indexOf('*'); star >= 0; star = text.indexOf('*', from)) {
      if (this.tail !== '') {
        const frame = this.tail + text.slice(from, star + 1)
        if (frame.length > 2 && frame.length <= this.limit) frames.push(frame)
      }
      this.tail = '*'
      from = star + 1
    }
    if (this.tail !== '') {
      this.tail += text.slice(from)
      if (this.tail.length >= this.limit) this.tail = '' // past the limit once closed
    }
    return frames
  }
}
