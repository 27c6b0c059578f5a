// The page's side of the shell's updater service: a check gives an update
// object with its download, install and close.
import { invoke, listen, type UnlistenFn } from './korbi'

export interface DownloadEvent {
  event: 'Started' | 'Progress' | 'Finished'
  data: { contentLength?: number | null; chunkLength?: number }
}

export interface CheckOptions {
  proxy?: string
  timeout?: number
}

interface CheckAnswer {
  rid: number
  available: boolean
  currentVersion: string
  version: string
  date: string
  body: string
  rawJson: Record<string, unknown>
}

interface DownloadPayload {
  rid: number
  attempt: number
  event: DownloadEvent['event']
  data: DownloadEvent['data']
}

let nextAttempt = 1

/**
 * Why the shell refused instead of failing on the network: "disabled" (this
 * build carries no release key, so it never checks) or "verify" (the package
 * is not genuine: a new attempt would fetch the same). null for any other error.
 */
export function updaterRefusal(error: unknown): 'disabled' | 'verify' | null {
  if (!error || typeof error !== 'object') return null
  const kind = (error as { kind?: unknown }).kind
  return kind === 'disabled' || kind === 'verify' ? kind : null
}

/** One update found by the shell; holds the shell's handle until closed. */
export class Update {
  readonly available: boolean
  readonly currentVersion: string
  readonly version: string
  readonly date: string
  readonly body: string
  readonly rawJson: Record<string, unknown>
  private readonly rid: number
  private closed = false

  constructor(answer: CheckAnswer) {
    this.rid = answer.rid
    this.available = answer.available
    this.currentVersion = answer.currentVersion
    this.version = answer.version
    this.date = answer.date
    this.body = answer.body
    this.rawJson = answer.rawJson
  }

  /**
   * Downloads the package and has its signature checked; `onEvent` gets
   * "Started", "Progress" and, once the package is verified, "Finished".
   */
  async download(onEvent?: (e: DownloadEvent) => void, options: { timeout?: number } = {}): Promise<void> {
    const attempt = nextAttempt++
    let finished = false
    const deliver = (e: DownloadEvent) => {
      if (finished) return
      if (e.event === 'Finished') finished = true
      onEvent?.(e)
    }
    let unlisten: UnlistenFn | undefined
    try {
      unlisten = await listen<DownloadPayload>('updater://download', ({ payload }) => {
        if (!payload || payload.rid !== this.rid || payload.attempt !== attempt) return
        deliver({ event: payload.event, data: payload.data ?? {} })
      })
      const args: Record<string, unknown> = { rid: this.rid, attempt }
      if (options.timeout !== undefined) args.timeout = options.timeout
      await invoke('plugin:updater|download', args)
      // The answer may overtake the last event.
      deliver({ event: 'Finished', data: {} })
    } finally {
      unlisten?.()
    }
  }

  /** Installs the downloaded package in place of the running executable. */
  async install(): Promise<void> {
    await invoke('plugin:updater|install', { rid: this.rid })
  }

  /** Releases the update and its downloaded package (cancels its download). */
  async close(): Promise<void> {
    if (this.closed) return
    this.closed = true
    await invoke('plugin:resources|close', { rid: this.rid })
  }
}

/** Asks the shell for a newer version: an update, or null when there is none. */
export async function check(options: CheckOptions = {}): Promise<Update | null> {
  const answer = await invoke<CheckAnswer | null>('plugin:updater|check', { ...options })
  if (!answer || typeof answer !== 'object' || typeof answer.rid !== 'number') return null
  return new Update(answer)
}
