// Mirrors every store's state between the application's windows over one
// broadcast channel per store id. Each change sends the whole state with a
// time stamp; a window applies only a state newer than the last one it sent
// or applied, so the latest state wins everywhere.
//
// A store whose state belongs to its window alone says so with the store
// option `mirror: false` (the branding store: each window runs its own load,
// and one window's failure must not overwrite the other's result).
import { onScopeDispose, watch } from 'vue'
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
}

export interface MirrorOptions {
  channel?: (name: string) => ChannelLike
  now?: () => number
}

function isStateMessage(data: unknown): data is StateMessage {
  return typeof data === 'object' && data !== null && typeof (data as StateMessage).timestamp === 'number'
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
    // JSON of the state last sent or applied: a change that leads back to it
    // (such as the apply itself) is not sent on.
    let lastJson = JSON.stringify(pick(store.$state))

    function pick(state: Record<string, unknown>): Record<string, unknown> {
      const out: Record<string, unknown> = {}
      for (const k of keys) out[k] = state[k]
      return out
    }

    channel.onmessage = (ev) => {
      const data = ev.data
      if (!isStateMessage(data)) {
        // A state request from a window whose store was just created.
        channel.postMessage({ timestamp: last, state: deepCopy(pick(store.$state)) })
        return
      }
      if (data.timestamp <= last) return
      last = data.timestamp
      const incoming = data.state ?? {}
      store.$patch((state: Record<string, unknown>) => {
        for (const k of keys) state[k] = deepCopy(incoming[k])
      })
      lastJson = JSON.stringify(pick(store.$state))
    }

    watch(
      () => store.$state,
      () => {
        const json = JSON.stringify(pick(store.$state))
        if (json === lastJson) return
        lastJson = json
        // Strictly increasing, so two changes within one millisecond both count.
        last = Math.max(now(), last + 1)
        channel.postMessage({ timestamp: last, state: JSON.parse(json) })
      },
      { deep: true },
    )

    // The plugin runs in the store's own scope: disposing of the store stops
    // the watcher above and closes the channel here.
    onScopeDispose(() => {
      channel.onmessage = null
      channel.close()
    })

    channel.postMessage(undefined)
  }
}
