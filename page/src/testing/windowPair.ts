// Windows of the application inside one test: each has a window bus; events
// sent to a window reach its listeners asynchronously (copied, as over the
// shell), the window list follows `open` and `destroy`, and a guarded close
// waits for the guarding window's answer as the shell does.
import type { KorbiEvent } from '@/bridge/korbi'
import type { WindowBus } from '@/deviceLog/windowBus'

type Listener = (e: KorbiEvent) => void

export interface FakeWindows {
  bus(label: string): WindowBus
  open(label: string): void
  /** Asks to close a window as its close button would. */
  requestClose(label: string): void
  destroy(label: string): void
  labels(): string[]
  /** Events sent, in order. */
  sent: { target: string; event: string; payload: unknown }[]
  /** Makes every emit to `label` fail (a window that cannot be reached). */
  unreachable: Set<string>
  /** Drops events of these names silently (an answer that never comes). */
  swallow: Set<string>
  /** Delivers events of these names this many ms late (events overtaking each other). */
  delay: Map<string, number>
  /** A window that closes itself takes this many ms to go (its page stays meanwhile). */
  closing: Map<string, number>
  /** Sending events of these names takes this many ms (the sender waits; the event is delivered then). */
  slowSend: Map<string, number>
  /** The page of window `label` stands still: events to it wait until it goes on (`resume`). */
  stall(label: string): void
  resume(label: string): void
}

export function createFakeWindows(initial: string[] = ['main', 'logs']): FakeWindows {
  const listeners = new Map<string, Map<string, Set<Listener>>>()
  const open = new Set<string>(initial)
  const guards = new Map<string, Set<string>>() // target -> holders
  const pending = new Map<string, number>()
  const stalled = new Map<string, (() => void)[]>()
  let nextId = 1

  const deliver = (target: string, event: string, payload: unknown) => {
    const waiting = stalled.get(target)
    if (waiting) {
      waiting.push(() => deliver(target, event, payload))
      return
    }
    const set = listeners.get(target)?.get(event)
    if (!set) return
    const copy = payload === undefined ? undefined : structuredClone(payload)
    for (const h of [...set]) h({ event, payload: copy })
  }
  const broadcast = (event: string, payload: unknown) => {
    for (const label of open) setTimeout(() => deliver(label, event, payload), 0)
  }

  const windows: FakeWindows = {
    sent: [],
    unreachable: new Set(),
    swallow: new Set(),
    delay: new Map(),
    closing: new Map(),
    slowSend: new Map(),
    bus(label) {
      if (!listeners.has(label)) listeners.set(label, new Map())
      const own = listeners.get(label)!
      return {
        label,
        async emitTo(target, event, payload) {
          const slow = windows.slowSend.get(event) ?? 0
          if (slow > 0) await new Promise((done) => setTimeout(done, slow))
          if (windows.unreachable.has(target)) throw new Error(`window ${target} unreachable`)
          // As the shell does: a window that is not there takes nothing.
          if (!open.has(target)) throw new Error(`window not found: ${target}`)
          windows.sent.push({ target, event, payload })
          if (windows.swallow.has(event)) return
          setTimeout(() => deliver(target, event, payload), windows.delay.get(event) ?? 0)
        },
        async listen(event, handler) {
          let set = own.get(event)
          if (!set) own.set(event, (set = new Set()))
          const h = handler as Listener
          set.add(h)
          return () => void set!.delete(h)
        },
        async windowLabels() {
          return [...open]
        },
        async destroySelf() {
          const ms = windows.closing.get(label) ?? 0
          if (ms > 0) await new Promise((done) => setTimeout(done, ms))
          windows.destroy(label)
        },
        async guardClose(target, on) {
          let set = guards.get(target)
          if (!set) guards.set(target, (set = new Set()))
          if (on) set.add(label)
          else set.delete(label)
        },
        async answerClose(target, id, close) {
          if (pending.get(target) !== id) return false
          pending.delete(target)
          if (close) windows.destroy(target)
          return true
        },
      }
    },
    open(label) {
      open.add(label)
      broadcast('korbi://window-created', { label })
    },
    requestClose(label) {
      if (!(guards.get(label)?.size ?? 0)) {
        broadcast('korbi://close-requested', { label })
        windows.destroy(label)
        return
      }
      if (pending.has(label)) return
      const id = nextId++
      pending.set(label, id)
      broadcast('korbi://close-requested', { label, id })
    },
    destroy(label) {
      if (!open.delete(label)) return
      pending.delete(label)
      guards.delete(label)
      for (const set of guards.values()) set.delete(label)
      listeners.delete(label)
      broadcast('korbi://destroyed', { label })
    },
    labels: () => [...open],
    stall(label) {
      if (!stalled.has(label)) stalled.set(label, [])
    },
    resume(label) {
      const waiting = stalled.get(label) ?? []
      stalled.delete(label)
      for (const go of waiting) setTimeout(go, 0)
    },
  }
  return windows
}
