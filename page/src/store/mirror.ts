// Mirrors every store's state between the application's windows over one
// broadcast channel per store id. Each change sends the whole state with a
// time stamp; a window applies only a state newer than the last one it sent
// or applied, so the latest state wins everywhere.
//
// Mirroring costs a serialisation of the state on every change, so a window
// mirrors a store only while another window has the same store: a window
// whose store is created says "hello" on the channel and the others answer
// with their state (and start mirroring it); a window that goes away (its
// page is hidden for good, or the store is disposed) says "bye", and a window
// left alone stops serialising until the next hello. Changes made while
// alone count as made when mirroring starts again.
//
// A store whose state belongs to its window alone says so with the store
// option `mirror: false` (the branding store: each window runs its own load,
// and one window's failure must not overwrite the other's result).
import { onScopeDispose, watch, type WatchStopHandle } from 'vue'
import type { PiniaPluginContext } from 'pinia'
import { deepCopy } from '@/utils/common'

export interface ChannelLike {
  postMessage(message: unknown): void
  onmessage: ((ev: { data: unknown }) => void) | null
  close(): void
}

export interface StateMessage {
  timestamp: number
  state: Record<string, unknown>
  /** The sending window (absent from an older sender). */
  from?: string
}

/** A window's store arrived ("hello", the others answer with their state) or left ("bye"). */
export interface PresenceMessage {
  presence: 'hello' | 'bye'
  from: string
}

export interface MirrorOptions {
  channel?: (name: string) => ChannelLike
  now?: () => number
  /** Calls `fn` when the window goes away for good (default: the page's `pagehide`). */
  onLeave?: (fn: () => void) => void
  /** This window's name on the channels (default: a random one). */
  id?: string
}

function isStateMessage(data: unknown): data is StateMessage {
  return typeof data === 'object' && data !== null && typeof (data as StateMessage).timestamp === 'number'
}

function isPresence(data: unknown): data is PresenceMessage {
  const p = data as PresenceMessage
  return typeof data === 'object' && data !== null && (p.presence === 'hello' || p.presence === 'bye') && typeof p.from === 'string'
}

function defaultOnLeave(fn: () => void): void {
  if (typeof window === 'undefined') return
  window.addEventListener('pagehide', (e) => {
    // A page kept in the back/forward cache may come back; ours never does.
    if (!(e as PageTransitionEvent).persisted) fn()
  })
}

declare module 'pinia' {
  // eslint-disable-next-line @typescript-eslint/no-unused-vars
  export interface DefineStoreOptionsBase<S, Store> {
    /** Mirror this store's state between the windows (default true). */
    mirror?: boolean
  }
}

export function createMirrorPlugin(options: MirrorOptions = {}) {
  const open =
    options.channel ?? ((name: string) => new BroadcastChannel(name) as unknown as ChannelLike)
  const now = options.now ?? (() => Date.now())
  const self = options.id ?? `w${Math.random().toString(36).slice(2)}${Date.now().toString(36)}`
  const leaving = new Set<() => void>()
  ;(options.onLeave ?? defaultOnLeave)(() => {
    for (const fn of [...leaving]) fn()
  })

  return ({ store, options: storeOptions }: PiniaPluginContext): void => {
    if (storeOptions.mirror === false) return
    let channel: ChannelLike
    try {
      channel = open(store.$id)
    } catch (e) {
      console.error('store mirroring unavailable for', store.$id, e)
      return
    }
    const keys = Object.keys(store.$state)
    // Time of the last state this window sent or applied (ms since the epoch).
    let last = 0
    // JSON of the state last sent, applied or left alone with: a change that
    // leads back to it (such as the apply itself) is not sent on, and a state
    // that differs from it when mirroring starts has changed meanwhile.
    let lastJson = JSON.stringify(pick(store.$state))
    // The other windows that have this store; unnamed senders count as one.
    const peers = new Set<string>()
    let stopWatch: WatchStopHandle | null = null
    let closed = false

    function pick(state: Record<string, unknown>): Record<string, unknown> {
      const out: Record<string, unknown> = {}
      for (const k of keys) out[k] = state[k]
      return out
    }

    const stamp = () => (last = Math.max(now(), last + 1))
    const snapshot = (): StateMessage => ({ timestamp: last, state: deepCopy(pick(store.$state)), from: self })

    function startMirroring() {
      if (stopWatch) return
      const json = JSON.stringify(pick(store.$state))
      if (json !== lastJson) {
        // Changed while alone: as new as now.
        lastJson = json
        stamp()
      }
      stopWatch = watch(
        () => store.$state,
        () => {
          const json = JSON.stringify(pick(store.$state))
          if (json === lastJson) return
          lastJson = json
          // Strictly increasing, so two changes within one millisecond both count.
          stamp()
          channel.postMessage({ timestamp: last, state: JSON.parse(json), from: self })
        },
        { deep: true },
      )
    }

    function stopMirroring() {
      stopWatch?.()
      stopWatch = null
    }

    /** Counts a window in; true when it is the first one (mirroring has just started). */
    function addPeer(id: string): boolean {
      const first = peers.size === 0
      peers.add(id)
      if (first) startMirroring()
      return first
    }

    channel.onmessage = (ev) => {
      const data = ev.data
      if (isPresence(data)) {
        if (data.from === self) return
        if (data.presence === 'bye') {
          peers.delete(data.from)
          if (peers.size === 0) stopMirroring()
          return
        }
        addPeer(data.from)
        channel.postMessage(snapshot())
        return
      }
      if (!isStateMessage(data)) {
        // A state request from a window that names itself not.
        addPeer('')
        channel.postMessage(snapshot())
        return
      }
      if (data.from === self) return
      const started = addPeer(data.from ?? '')
      if (data.timestamp <= last) {
        // Our state is newer: a window that has only now met ours gets it
        // (on a tie, ours is made the newer, so that both end alike).
        if (started && last > 0) {
          if (data.timestamp === last) stamp()
          channel.postMessage(snapshot())
        }
        return
      }
      last = data.timestamp
      const incoming = data.state ?? {}
      store.$patch((state: Record<string, unknown>) => {
        for (const k of keys) state[k] = deepCopy(incoming[k])
      })
      lastJson = JSON.stringify(pick(store.$state))
    }

    function leave() {
      if (closed) return
      closed = true
      leaving.delete(leave)
      stopMirroring()
      channel.onmessage = null
      try {
        channel.postMessage({ presence: 'bye', from: self } satisfies PresenceMessage)
      } catch {
        /* the channel is gone already */
      }
      channel.close()
    }
    leaving.add(leave)

    // The plugin runs in the store's own scope: disposing of the store stops
    // the mirroring and closes the channel.
    onScopeDispose(leave)

    channel.postMessage({ presence: 'hello', from: self } satisfies PresenceMessage)
  }
}
