// The batched exchange of the load and the save: frames appended without a
// separator, at most `numLimit` per write and `lenLimit` characters, except
// that a batch always takes its first frame.

export interface Batch {
  text: string
  count: number
  /** Position of the next frame after this batch. */
  next: number
}

export function takeBatch(frames: readonly string[], start: number, numLimit: number, lenLimit: number): Batch {
  let text = ''
  let count = 0
  let i = start
  while (i < frames.length && count < Math.max(1, numLimit)) {
    const frame = frames[i]
    if (count > 0 && text.length + frame.length > lenLimit) break
    text += frame
    i += 1
    count += 1
  }
  return { text, count, next: i }
}

/** Waits `ms`, or less when the signal is raised. */
export function pause(ms: number, signal?: AbortSignal | null): Promise<void> {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve()
    const done = () => {
      clearTimeout(timer)
      signal?.removeEventListener('abort', done)
      resolve()
    }
    const timer = setTimeout(done, ms)
    signal?.addEventListener('abort', done, { once: true })
  })
}
