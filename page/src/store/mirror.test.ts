// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, defineStore, type Pinia } from 'pinia'
import { createApp, ref } from 'vue'
import { createMirrorPlugin } from './mirror'
import { createChannelHub, type ChannelHub } from '@/testing/channelHub'

const useThing = defineStore('thing', () => {
  const a = ref<number | undefined>(0)
  const b = ref('x')
  return { a, b }
})

let hub: ChannelHub
let clock: number

function windowPinia(onLeave?: (fn: () => void) => void): Pinia {
  const p = createPinia()
  p.use(createMirrorPlugin({ channel: (n) => hub.open(n), now: () => clock, onLeave: onLeave ?? (() => {}) }))
  // plugins apply once the instance is installed in an application
  createApp({}).use(p)
  return p
}

async function settle() {
  await vi.advanceTimersByTimeAsync(5)
}

beforeEach(() => {
  vi.useFakeTimers()
  hub = createChannelHub()
  clock = 1000
})
afterEach(() => vi.useRealTimers())

describe('store mirroring', () => {
  it('sends each change to the other window and does not echo an applied state back', async () => {
    const main = useThing(windowPinia())
    const logs = useThing(windowPinia())
    await settle()
    main.a = 5
    main.b = 'y' // same step of the event loop: one change
    await settle()
    expect([logs.a, logs.b]).toEqual([5, 'y'])
    const states = hub.sent.filter((m) => m.data !== undefined && (m.data as { timestamp: number }).timestamp > 0)
    expect(states).toHaveLength(1)
  })

  it('keeps two changes made within one millisecond', async () => {
    const main = useThing(windowPinia())
    const logs = useThing(windowPinia())
    await settle()
    main.a = 1
    await settle()
    main.a = 2 // the clock has not moved
    await settle()
    expect(logs.a).toBe(2)
    const stamps = hub.sent
      .map((m) => m.data as { timestamp: number } | undefined)
      .filter((d) => d && d.timestamp > 0)
      .map((d) => d!.timestamp)
    expect(stamps).toEqual([1000, 1001])
    // and the other window's own change after applying 1001 is newer still
    logs.b = 'from logs'
    await settle()
    expect(main.b).toBe('from logs')
  })

  it('gives a new window the state of one that changed, but not of one that never did', async () => {
    const main = useThing(windowPinia())
    main.b = 'main state'
    await settle()
    const logs = useThing(windowPinia())
    await settle()
    expect(logs.b).toBe('main state')

    hub = createChannelHub()
    const quiet = useThing(windowPinia())
    expect(quiet.b).toBe('x')
    const fresh = useThing(windowPinia())
    fresh.b = 'own' // must not be overwritten by the quiet window's time-0 answer
    await settle()
    expect(fresh.b).toBe('own')
  })

  it('ignores a state whose time is not newer, and clears keys the message lacks', async () => {
    const p = windowPinia()
    const s = useThing(p)
    const peer = hub.open('thing')
    s.a = 3
    await settle()
    peer.postMessage({ timestamp: 1000, state: { a: 99, b: 'old' } }) // equal time: ignored
    await settle()
    expect(s.a).toBe(3)
    peer.postMessage({ timestamp: 2000, state: { b: 'new' } })
    await settle()
    expect(s.a).toBeUndefined()
    expect(s.b).toBe('new')
  })

  it('closes its channel when the store is disposed', async () => {
    const closed: string[] = []
    const p = createPinia()
    p.use(
      createMirrorPlugin({
        channel: (n) => {
          const ch = hub.open(n)
          const close = ch.close.bind(ch)
          ch.close = () => {
            closed.push(n)
            close()
          }
          return ch
        },
        now: () => clock,
      }),
    )
    createApp({}).use(p)
    const logs = useThing(windowPinia())
    const main = useThing(p)
    await settle()
    main.$dispose()
    expect(closed).toEqual(['thing'])
    logs.a = 7 // the disposed store hears nothing more
    await settle()
    expect(main.a).toBe(0)
  })

  it('serialises nothing while no other window has the store, and mirrors only while one does', async () => {
    const stringify = vi.spyOn(JSON, 'stringify')
    const main = useThing(windowPinia())
    await settle()
    stringify.mockClear()
    main.a = 1
    await settle()
    main.b = 'alone'
    await settle()
    expect(stringify).not.toHaveBeenCalled()
    expect(hub.sent.filter((m) => m.data && 'state' in (m.data as object))).toEqual([])

    // A second window (the log window) arrives: it gets the whole state at once.
    let leaveLogs = () => {}
    const logs = useThing(windowPinia((fn) => (leaveLogs = fn)))
    await settle()
    expect([logs.a, logs.b]).toEqual([1, 'alone'])
    main.a = 2
    await settle()
    expect(logs.a).toBe(2)
    logs.b = 'from logs'
    await settle()
    expect(main.b).toBe('from logs')

    // It goes away: the main window stops serialising, and its changes made
    // alone reach the next window that comes.
    leaveLogs()
    await settle()
    stringify.mockClear()
    main.a = 3
    await settle()
    expect(stringify).not.toHaveBeenCalled()
    clock = 5000
    const again = useThing(windowPinia())
    await settle()
    expect([again.a, again.b]).toEqual([3, 'from logs'])
  })

  it('a new window whose store changed before it met the other keeps the newer state on both', async () => {
    const main = useThing(windowPinia())
    main.b = 'old'
    await settle()
    clock = 2000
    const logs = useThing(windowPinia())
    logs.b = 'newer' // before the main window's answer arrives
    await settle()
    expect([main.b, logs.b]).toEqual(['newer', 'newer'])
  })
})
