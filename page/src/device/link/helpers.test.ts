// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { raceWithAbort, retryUntilSuccess, retryWithTimeout, runHeartbeat, runWriteUntil, type LinkAdapter } from './helpers'
import { getErrorMessage } from '@/utils/common'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('raceWithAbort', () => {
  it('settles with the first operation', async () => {
    await expect(raceWithAbort([new Promise((r) => setTimeout(() => r('slow'), 50)), Promise.resolve('fast')])).resolves.toBe('fast')
  })

  it('fails with "Aborted" when the first present signal is raised, ignoring later ones', async () => {
    const a = new AbortController()
    const b = new AbortController()
    const never = new Promise(() => {})
    const race = raceWithAbort([never], [null, a.signal, b.signal])
    b.abort()
    let settled = false
    race.catch(() => (settled = true))
    await vi.advanceTimersByTimeAsync(10)
    expect(settled).toBe(false)
    a.abort()
    await expect(race).rejects.toThrow('Aborted')
  })

  it('never hears a signal that was raised before it began', async () => {
    const a = new AbortController()
    a.abort()
    await expect(raceWithAbort([Promise.resolve(1)], [a.signal])).resolves.toBe(1)
  })
})

describe('retryUntilSuccess', () => {
  it('retries every interval until the attempt succeeds', async () => {
    let n = 0
    const p = retryUntilSuccess(async () => {
      n += 1
      if (n < 3) throw new Error('not yet')
      return n
    }, 100)
    await vi.advanceTimersByTimeAsync(250)
    await expect(p).resolves.toBe(3)
  })

  it('stops with the last failure once a signal is raised during the wait', async () => {
    const c = new AbortController()
    let n = 0
    const p = retryUntilSuccess(async () => {
      n += 1
      throw `fail ${n}`
    }, 100, [c.signal])
    const result = p.catch((e) => e)
    await vi.advanceTimersByTimeAsync(50)
    c.abort()
    await vi.advanceTimersByTimeAsync(200)
    expect(await result).toBe('fail 1')
    expect(n).toBe(1)
  })
})

describe('retryWithTimeout', () => {
  it('fails with the time-out record one interval after the limit', async () => {
    const start = Date.now()
    const p = retryWithTimeout(() => Promise.reject('no'), { timeout: 1000, interval: 200 })
    const result = p.catch((e) => ({ e, at: Date.now() - start }))
    await vi.advanceTimersByTimeAsync(2000)
    const { e, at } = (await result) as { e: unknown; at: number }
    expect(e).toEqual({ code: 1, message: 'Function execution timeout' })
    expect(at).toBe(1200)
  })

  it('runs further cycles and succeeds in a later one', async () => {
    let n = 0
    vi.setSystemTime(0)
    const p = retryWithTimeout(
      async () => {
        n += 1
        if (Date.now() < 1500) throw 'early'
        return 'ok'
      },
      { timeout: 1000, interval: 200, retries: 2 },
    )
    await vi.advanceTimersByTimeAsync(3000)
    await expect(p).resolves.toBe('ok')
    expect(n).toBeGreaterThan(2)
  })

  it('fails at once with "Aborted" when a caller signal is raised', async () => {
    const c = new AbortController()
    const p = retryWithTimeout(() => Promise.reject('no'), { timeout: 5000, interval: 500, signals: c.signal })
    const result = p.catch((e) => e)
    await vi.advanceTimersByTimeAsync(700)
    c.abort()
    await vi.advanceTimersByTimeAsync(0)
    expect(getErrorMessage(await result)).toBe('Aborted')
  })
})

describe('getErrorMessage', () => {
  it.each([
    ['a text', 'plain', 'plain'],
    ['an error', new Error('boom'), 'boom'],
    ['an error without message', new TypeError(''), 'TypeError'],
    ['a record with empty message', { message: '' }, ''],
    ['data.msg before message', { data: { msg: 'inner' }, message: 'outer' }, 'inner'],
    ['msg only', { msg: 'm' }, 'm'],
    ['a number', 5, 'Unknown error: 5'],
    ['a record without texts', { a: 1 }, 'Unknown error: {"a":1}'],
  ])('%s', (_name, value, expected) => {
    expect(getErrorMessage(value)).toBe(expected)
  })
})

describe('listeners on the caller\u2019s signal', () => {
  /** A signal that counts the abort listeners left on it. */
  function countedSignal() {
    const controller = new AbortController()
    const live = new Set<unknown>()
    const signal = controller.signal
    const add = signal.addEventListener.bind(signal)
    const remove = signal.removeEventListener.bind(signal)
    signal.addEventListener = ((type: string, fn: any, options?: any) => {
      live.add(fn)
      add(type, fn, options)
    }) as typeof signal.addEventListener
    signal.removeEventListener = ((type: string, fn: any, options?: any) => {
      live.delete(fn)
      remove(type, fn, options)
    }) as typeof signal.removeEventListener
    return { signal, live }
  }

  const link: LinkAdapter = {
    isReady: () => true,
    subscribe: async () => () => {},
    write: async () => 1,
    texts: { notReady: 'not ready', lost: 'lost', heartbeatNotReady: 'hb not ready' },
    reportSetupFailure: false,
  }

  it('are all gone once heartbeats and write-untils end, however many ran', async () => {
    const { signal, live } = countedSignal()
    const registry = new Map<string, () => void>()
    for (let i = 0; i < 50; i++) {
      const cancel = await runHeartbeat(link, { message: 'x', signal }, null, registry)
      cancel()
      await runWriteUntil(link, { data: 'x', signal })
    }
    expect(live.size).toBe(0)
    expect(registry.size).toBe(0)
  })
})
