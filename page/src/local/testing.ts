// A device link for the workflow's unit tests: it records every write, lets
// the test deliver text as the device would, and runs the real write-until
// over itself. Optionally it answers frames like a small device.
import { vi } from 'vitest'
import { createApp } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import {
  runWriteUntil,
  command,
  protocol,
  request,
  INSTANCE_TYPE,
  type LinkAdapter,
  type WriteUntilOptions,
  type DeviceTransport,
} from '@/device'
import type { ModelDefinition } from '@/protocols/format'
import { resetTurns } from './turns'
import { closeSaveReport } from './saveReport'

export interface Written {
  text: string
  at: number
}

export interface FakeLink extends DeviceTransport {
  written: Written[]
  isOpen: boolean
  deliver(text: string): void
  listenerCount(): number
  /** Makes the next writes fail. */
  failWrites: boolean
  /** Frames (without asterisks) of everything written. */
  frames(): string[]
  /** Answers given to frames as they are written (set by the test). */
  answer: ((frame: string) => string | string[] | null | undefined) | null
  answerDelay: number
}

export function createFakeLink(): FakeLink {
  const listeners = new Set<(text: string) => void>()
  const link: FakeLink = {
    written: [],
    isOpen: true,
    isWriting: false,
    isPaused: false,
    failWrites: false,
    answer: null,
    answerDelay: 0,
    open: vi.fn(async () => undefined),
    close: vi.fn(async () => {
      link.isOpen = false
      listeners.clear()
    }),
    async listen(cb) {
      listeners.add(cb)
      return () => listeners.delete(cb)
    },
    onError: vi.fn(async () => () => {}),
    async write(data: unknown) {
      if (link.failWrites) throw new Error('write failed')
      const text = String(data)
      link.written.push({ text, at: Date.now() })
      const reply = link.answer
      if (reply) {
        const out: string[] = []
        for (const m of text.matchAll(/\*([^*]*)\*/g)) {
          const r = reply(m[1])
          if (r) out.push(...(Array.isArray(r) ? r : [r]))
        }
        if (out.length) setTimeout(() => link.deliver(out.join('')), link.answerDelay)
      }
      return text.length
    },
    writeUntil(options: WriteUntilOptions) {
      const adapter: LinkAdapter = {
        isReady: () => link.isOpen,
        subscribe: async (_label, onChunk) => {
          const cb = (t: string) => onChunk(t)
          listeners.add(cb)
          return () => listeners.delete(cb)
        },
        write: async (data) => (await link.write(typeof data === 'string' ? data : new TextDecoder().decode(Uint8Array.from(data as number[])))) as number,
        texts: { notReady: 'not open', lost: 'closed', heartbeatNotReady: 'closed' },
        reportSetupFailure: false,
      }
      return runWriteUntil(adapter, { ...options, encoding: 'utf-8' })
    },
    heartbeat: vi.fn(async () => () => {}),
    pauseHeartbeat: vi.fn(),
    resumeHeartbeat: vi.fn(),
    setIsWriting: vi.fn((flag: boolean) => {
      link.isWriting = flag
    }),
    deliver(text: string) {
      for (const l of [...listeners]) l(text)
    },
    listenerCount: () => listeners.size,
    frames: () => link.written.flatMap((w) => [...w.text.matchAll(/\*([^*]*)\*/g)].map((m) => m[1])),
  }
  return link
}

/** Stores, codecs and a model definition in force; the link becomes the request facade's transport. */
export async function workflowSetup(definition: Partial<ModelDefinition> & Record<string, unknown>): Promise<FakeLink> {
  sessionStorage.clear()
  const pinia = createPinia()
  createApp({}).use(pinia)
  setActivePinia(pinia)
  await command.whenReady()
  command.setVersion(String(definition.version ?? 'test'))
  ;(protocol as unknown as { _data: unknown })._data = definition
  const link = createFakeLink()
  request.instance = link
  return link
}

export function workflowTeardown(): void {
  resetTurns()
  // (a save's refusal of the test before no longer follows its values)
  closeSaveReport()
  ;(protocol as unknown as { _data: unknown })._data = {}
  request.setInstance(INSTANCE_TYPE.SERIALPORT)
}

/** Replies like a device for getinfo groups ("*getinfo:<g>#<body>*") and resp items. */
export function deviceAnswers(groups: Record<string, string>, items: Record<string, string | null> = {}) {
  return (frame: string): string | string[] | null => {
    const parts = frame.split('#')
    let i = parts[0].toLowerCase() === 'pwd' ? 2 : 0
    const out: string[] = []
    const resp: string[] = []
    for (; i < parts.length; i += 2) {
      const key = parts[i].toLowerCase()
      const value = parts[i + 1] ?? ''
      if (key === 'getinfo') {
        if (value in groups) out.push(`*getinfo:${value}${groups[value] ? '#' + groups[value] : ''}*`)
      } else if (key in items) {
        const v = items[key]
        if (v !== null) resp.push(`${key}:${v}`)
      } else {
        resp.push(`${key}:${value}`)
      }
    }
    if (resp.length) out.push(`*resp:OK#${resp.join('#')}*`)
    return out
  }
}
