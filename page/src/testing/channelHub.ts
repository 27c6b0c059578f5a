// Broadcast channels between simulated windows inside one test: a message
// reaches every other channel of the same name, asynchronously, as in a browser.
import type { ChannelLike } from '@/store/mirror'

export interface ChannelHub {
  open(name: string): ChannelLike
  sent: { name: string; data: unknown }[]
}

export function createChannelHub(): ChannelHub {
  const byName = new Map<string, Set<ChannelLike>>()
  const hub: ChannelHub = {
    sent: [],
    open(name) {
      let set = byName.get(name)
      if (!set) byName.set(name, (set = new Set()))
      const ch: ChannelLike = {
        onmessage: null,
        postMessage(data) {
          hub.sent.push({ name, data })
          const copy = data === undefined ? undefined : structuredClone(data)
          for (const other of set!) {
            if (other === ch) continue
            setTimeout(() => other.onmessage?.({ data: copy }), 0)
          }
        },
        close() {
          set!.delete(ch)
        },
      }
      set.add(ch)
      return ch
    },
  }
  return hub
}
