import { describe, expect, it } from 'vitest'
import { takeBatch } from './batchedExchange'

describe('batching', () => {
  it.each([
    // frames, numLimit, lenLimit, expected batches (frame counts)
    [[16, 16, 16, 16], 3, 40, [2, 2]],
    [[16, 16, 16], 1, 300, [1, 1, 1]],
    [[50, 10, 10], 3, 40, [1, 2]], // an over-long frame goes out alone
    [[10, 50, 10], 3, 40, [1, 1, 1]],
    [[10, 10, 10, 10], 0, 300, [1, 1, 1, 1]], // never fewer than one frame per write
  ])('frames %j with numLimit %i and lenLimit %i go out as %j', (lengths, numLimit, lenLimit, expected) => {
    const frames = lengths.map((n, i) => String(i).repeat(n))
    const counts: number[] = []
    for (let i = 0; i < frames.length; ) {
      const b = takeBatch(frames, i, numLimit, lenLimit)
      counts.push(b.count)
      expect(b.text).toBe(frames.slice(i, b.next).join(''))
      i = b.next
    }
    expect(counts).toEqual(expected)
  })

})
