// A relay connection for unit tests of the remote workflow: a device
// transport whose opens, greeting writes and handshake replies the test
// scripts, and whose events (data, error, close, heartbeat results) the test
// sends; plus a platform that answers the relay request and release.
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import type { HeartbeatOptions, WriteUntilOptions, DeviceTransport, Received } from '@/device'
import type { CodedResult } from '@/utils/common'

export const SHAKE_REPLY = '*resp:shake#shake:KY7M2227,861234567890123,TRACKER,1.0,KY7M2227,0,OFF*'

export class FakeRelayTransport implements DeviceTransport {
  isOpen = false
  isWriting = false
  isPaused = false
  opens: unknown[] = []
  writes: unknown[] = []
  frames: string[] = []
  closes = 0
  /** Opens that fail before one works. */
  failOpens = 0
  /** Greeting writes that fail. */
  failWrites = 0
  /** The device's answer to the handshake; null: silence. */
  reply: string | null = SHAKE_REPLY
  dataListeners = new Set<(d: Received) => void>()
  errorListener: ((reason: unknown) => void) | null = null
  heartbeats = new Set<(event: string, ...values: unknown[]) => void>()

  async open(settings?: unknown) {
    this.opens.push(settings)
    if (this.failOpens > 0) {
      this.failOpens -= 1
      throw new Error('connect ECONNREFUSED')
    }
    this.isOpen = true
  }
  async close() {
    this.closes += 1
    this.isOpen = false
    this.heartbeats.clear()
  }
  async listen(callback: (chunk: Received) => void) {
    this.dataListeners.add(callback)
    return () => void this.dataListeners.delete(callback)
  }
  async onError(callback: (reason: unknown) => void) {
    this.errorListener = callback
    return () => {
      if (this.errorListener === callback) this.errorListener = null
    }
  }
  async write(data: unknown) {
    if (!this.isOpen) throw new Error('TCP client is not connected')
    if (this.failWrites > 0) {
      this.failWrites -= 1
      throw new Error('broken pipe')
    }
    this.writes.push(data)
    return 1
  }
  writeUntil(options: WriteUntilOptions): Promise<CodedResult> {
    return new Promise((resolve, reject) => {
      if (!this.isOpen) return reject({ code: 1, message: 'TCP连接未建立' })
      const frame = typeof options.data === 'function' ? options.data() : options.data
      this.frames.push(String(frame))
      const signal = options.signal
      const timer = setTimeout(() => reject({ code: 1, message: 'Function execution timeout' }), options.timeout ?? 5000)
      signal?.addEventListener('abort', () => {
        clearTimeout(timer)
        reject(new Error('Aborted'))
      })
      if (this.reply !== null) {
        const result = options.fn?.(this.reply) as CodedResult | undefined
        if (result?.code === 0) {
          clearTimeout(timer)
          resolve(result)
        }
      }
    })
  }
  async heartbeat(options: HeartbeatOptions) {
    const cb = options.callback ?? (() => undefined)
    this.heartbeats.add(cb)
    return () => void this.heartbeats.delete(cb)
  }
  pauseHeartbeat() {}
  resumeHeartbeat() {}
  setIsWriting() {}

  /** The relay drops: the client reports its close. */
  drop() {
    this.isOpen = false
    this.errorListener?.('close')
  }
  /** The device sends text. */
  deliver(text: string) {
    for (const cb of [...this.dataListeners]) cb(text)
  }
  heartbeatResult(rec: CodedResult) {
    for (const cb of [...this.heartbeats]) cb('result', rec)
  }
}

export interface PlatformCall {
  op: 'askCommunicate' | 'closeCommunicate'
  params: Record<string, unknown>
}

/** The relay request and release; `answers` are taken in turn, the last one repeats. */
export function fakeRelayApi(answers: (Record<string, unknown> | { reject: unknown })[] = []) {
  const calls: PlatformCall[] = []
  let relay: Record<string, unknown> = { code: 200, data: { ip: '127.0.0.1', port: 9100 } }
  const api = {
    calls,
    answers,
    setRelay(next: Record<string, unknown>) {
      relay = next
    },
    askCommunicate: async <T>(params: Record<string, unknown> = {}): Promise<T> => {
      calls.push({ op: 'askCommunicate', params })
      const a = answers.length > 1 ? answers.shift() : (answers[0] ?? relay)
      if (a && 'reject' in a) throw a.reject
      return a as T
    },
    closeCommunicate: async <T>(params: Record<string, unknown> = {}): Promise<T> => {
      calls.push({ op: 'closeCommunicate', params })
      return { code: 200 } as T
    },
    ops: (op: PlatformCall['op']) => calls.filter((c) => c.op === op).map((c) => c.params),
  }
  return api
}

/** A router with the remote and local routes, each an empty view. */
export function remoteTestRouter(): Router {
  const view = (name: string) => defineComponent({ name, render: () => h('div', name) })
  return createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/velantor', component: view('Local') },
      {
        path: '/socket-velantor',
        component: defineComponent({ render: () => h('div') }),
        children: [
          { path: 'login', component: view('SocketLogin') },
          { path: 'search', component: view('SocketSearch') },
          { path: 'main', component: view('SocketMain') },
        ],
      },
    ],
  })
}
