// An in-memory stand-in for window.__KORBI__ used by unit tests: commands are
// answered by handlers registered per command name, events are delivered
// synchronously to listeners, and every call is recorded.
import type { KorbiEvent, KorbiShell } from '@/bridge/korbi'

export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>

export interface FakeShell extends KorbiShell {
  calls: { cmd: string; args: Record<string, unknown> }[]
  emitted: { target: string | null; event: string; payload: unknown }[]
  handle(cmd: string, handler: Handler): FakeShell
  /** Delivers a native event to this page's listeners. */
  dispatch(event: string, payload?: unknown): void
  listenerCount(event: string): number
  callsOf(cmd: string): Record<string, unknown>[]
}

export function createFakeShell(label = 'main'): FakeShell {
  const handlers = new Map<string, Handler>()
  const listeners = new Map<string, Set<(e: KorbiEvent) => void>>()
  const fake: FakeShell = {
    label,
    calls: [],
    emitted: [],
    handle(cmd, handler) {
      handlers.set(cmd, handler)
      return fake
    },
    async invoke(cmd, args = {}) {
      fake.calls.push({ cmd, args })
      const h = handlers.get(cmd)
      if (!h) throw `unknown command ${cmd}`
      return await h(args)
    },
    listen(event, handler) {
      let set = listeners.get(event)
      if (!set) listeners.set(event, (set = new Set()))
      const wrapped = (e: KorbiEvent) => handler(e)
      set.add(wrapped)
      return () => {
        set!.delete(wrapped)
      }
    },
    emit(event, payload) {
      fake.emitted.push({ target: null, event, payload })
      fake.dispatch(event, payload)
    },
    emitTo(target, event, payload) {
      fake.emitted.push({ target, event, payload })
      if (target === label) fake.dispatch(event, payload)
    },
    dispatch(event, payload) {
      for (const h of [...(listeners.get(event) ?? [])]) h({ event, payload })
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0
    },
    callsOf(cmd) {
      return fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args)
    },
  }
  return fake
}
