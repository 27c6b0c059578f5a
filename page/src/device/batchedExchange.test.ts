// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { command } from './codec'
import { BatchedExchange, takeBatch, type BatchedExchangeOptions, type BatchedExchangeSteps, type ExchangeLink } from './batchedExchange'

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

interface TestLink extends ExchangeLink {
  open: boolean
  written: { text: string; at: number }[]
  listeners: Set<(chunk: string) => void>
  /** Time a write takes. */
  writeMs: number
  /** Time the listener takes to be in place. */
  listenMs: number
  failWrites: boolean
  failListen: boolean
  deliver(text: string): void
}

function testLink(): TestLink {
  const link: TestLink = {
    open: true,
    written: [],
    listeners: new Set(),
    writeMs: 0,
    listenMs: 0,
    failWrites: false,
    failListen: false,
    isConnected: () => link.open,
    async listen(cb) {
      if (link.listenMs > 0) await new Promise((r) => setTimeout(r, link.listenMs))
      if (link.failListen) throw new Error('no events')
      const l = (t: string) => cb(t)
      link.listeners.add(l)
      return () => link.listeners.delete(l)
    },
    async send(text) {
      const at = Date.now()
      if (link.writeMs > 0) await new Promise((r) => setTimeout(r, link.writeMs))
      if (link.failWrites) throw new Error('write failed')
      link.written.push({ text, at })
      return text.length
    },
    deliver: (text) => link.listeners.forEach((l) => l(text)),
  }
  return link
}

const FRAMES = ['*a#1*', '*b#2*', '*c#3*', '*d#4*', '*e#5*']

let link: TestLink
let calls: string[]

/** An exchange whose steps record what happened; `steps` replaces some of them. */
function exchange(options: Partial<BatchedExchangeOptions> = {}, steps: Partial<BatchedExchangeSteps> = {}) {
  const ex: BatchedExchange<string> = new BatchedExchange<string>(
    { timeout: 1000, interval: 100, numLimit: 2, lenLimit: 100, link, ...options },
    {
      frames: () => FRAMES,
      started: () => calls.push('started'),
      received: (frames) => calls.push(`received ${frames.join('')}`),
      setupFailed: (e) => calls.push(`setupFailed ${(e as Error).message}`),
      writeFailed: (e, position, total) => calls.push(`writeFailed ${(e as Error).message} ${position}/${total}`),
      timeLimit: () => ex.settle((resolve) => resolve('time limit')),
      aborted: () => ex.settle((_, reject) => reject('aborted')),
      linkLost: () => ex.settle((resolve) => resolve('link lost')),
      ...steps,
    },
  )
  const start = Date.now()
  let end = -1
  const done = ex.run().finally(() => (end = Date.now() - start))
  done.catch(() => {})
  return { ex, done, start, ended: () => end }
}

beforeEach(async () => {
  await command.whenReady()
  link = testLink()
  calls = []
  vi.useFakeTimers()
})

afterEach(() => {
  vi.useRealTimers()
})

describe('the exchange', () => {
  it.each([
    // write time, time-limit step, end
    [0, undefined, 1300],
    [30, undefined, 1300], // the interval counts from the start of a write
    [0, 200, 1400], // the batching ends at 300, the next look is at 400
  ])('writes batches 100 ms apart (a write taking %i ms), then the time limit (step %s) ends it at %i', async (writeMs, timeLimitStep, end) => {
    link.writeMs = writeMs
    const run = exchange({ timeLimitStep })
    await vi.advanceTimersByTimeAsync(3000)
    await expect(run.done).resolves.toBe('time limit')
    expect(run.ended()).toBe(end)
    expect(link.written.map((w) => [w.text, w.at - run.start])).toEqual([
      ['*a#1**b#2*', 0],
      ['*c#3**d#4*', 100],
      ['*e#5*', 200],
    ])
    expect(calls).toEqual(['started'])
  })

  it('ends once: nothing reaches the steps after the end, the listener and timers are gone, the batching stops', async () => {
    const endings: string[] = []
    const run = exchange(
      { linkCheckStep: 50 },
      {
        received: (frames) => {
          calls.push(`received ${frames.join('')}`)
          if (frames.length > 0) run.ex.settle((resolve) => (endings.push('first'), resolve('answered')))
        },
      },
    )
    await vi.advanceTimersByTimeAsync(10)
    link.deliver('*resp:OK#a:')
    link.deliver('1**resp:OK#b:2*')
    await expect(run.done).resolves.toBe('answered')
    expect(run.ex.isResolve).toBe(true)
    expect(run.ex.settle(() => endings.push('second'))).toBe(false)
    link.deliver('*resp:OK#c:3*')
    link.open = false
    await vi.advanceTimersByTimeAsync(5000)
    expect(endings).toEqual(['first'])
    expect(calls).toEqual(['started', 'received ', 'received *resp:OK#a:1**resp:OK#b:2*'])
    expect(link.written).toHaveLength(1)
    expect(link.listeners.size).toBe(0)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('an abort ends it, also before the listener is in place: the listener is then taken away at once', async () => {
    const controller = new AbortController()
    link.listenMs = 50
    const run = exchange({ signal: controller.signal })
    await vi.advanceTimersByTimeAsync(10)
    controller.abort()
    await expect(run.done).rejects.toBe('aborted')
    await vi.advanceTimersByTimeAsync(5000)
    expect(link.listeners.size).toBe(0)
    expect(link.written).toEqual([])
    expect(calls).toEqual([])

    const early = new AbortController()
    early.abort()
    await expect(exchange({ signal: early.signal }).done).rejects.toBe('aborted')
  })

  it('a failed set-up writes nothing; a failed write stops the batching and the time limit still follows', async () => {
    link.failListen = true
    const broken = exchange({}, { setupFailed: (e) => broken.ex.settle((_, reject) => reject(e)) })
    await expect(broken.done).rejects.toThrow('no events')
    expect(link.written).toEqual([])

    link.failListen = false
    const run = exchange()
    await vi.advanceTimersByTimeAsync(50)
    link.failWrites = true
    await vi.advanceTimersByTimeAsync(3000)
    await expect(run.done).resolves.toBe('time limit')
    expect(run.ended()).toBe(1100)
    expect(calls).toEqual(['started', 'writeFailed write failed 2/5'])
  })

  it('a closed link is seen at the next look', async () => {
    const run = exchange({ linkCheckStep: 200 })
    await vi.advanceTimersByTimeAsync(250)
    link.open = false
    await vi.advanceTimersByTimeAsync(1000)
    await expect(run.done).resolves.toBe('link lost')
    expect(run.ended()).toBe(400)
  })
})
