// The batched exchange of the load and the save: many frames written in
// batches, the device's replies read as they come, one time limit once the
// batching has ended. What the frames ask and what the replies mean stay
// with the load and the save.
import { command } from './codec'
import { FrameReader, RECEIVE_BUFFER_LIMIT } from './parsers'
import { request } from './request'
import type { Received } from './transport'

// Batches: frames appended without a separator, at most `numLimit` per write
// and `lenLimit` characters, except that a batch always takes its first frame.

export interface Batch {
  text: string
  count: number
  /** Position of the next frame after this batch. */
  next: number
}

export function takeBatch(frames: readonly string[], start: number, numLimit: number, lenLimit: number): Batch {
  let text = ''
  let count = 0
  let i = start
  while (i < frames.length && count < Math.max(1, numLimit)) {
    const frame = frames[i]
    if (count > 0 && text.length + frame.length > lenLimit) break
    text += frame
    i += 1
    count += 1
  }
  return { text, count, next: i }
}

/** Waits `ms`, or less when the signal is raised. */
export function pause(ms: number, signal?: AbortSignal | null): Promise<void> {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve()
    const done = () => {
      clearTimeout(timer)
      signal?.removeEventListener('abort', done)
      resolve()
    }
    const timer = setTimeout(done, ms)
    signal?.addEventListener('abort', done, { once: true })
  })
}

/** What the exchange needs of the link (the request facade's). */
export interface ExchangeLink {
  isConnected(): boolean
  listen(callback: (chunk: Received) => void, decode?: boolean): Promise<() => void>
  send(data: string): Promise<unknown>
}

export interface BatchedExchangeOptions {
  timeout: number
  /** From the start of one write to the start of the next. */
  interval: number
  numLimit: number
  lenLimit: number
  signal?: AbortSignal | null
  /**
   * When set, the exchange looks every `timeLimitStep` ms, counted from its
   * start, whether the batching has ended: the time limit starts at the
   * first look after it. Otherwise it starts when the batching ends.
   */
  timeLimitStep?: number
  /** When set, the link is looked at this often; a closed one calls `linkLost`. */
  linkCheckStep?: number
  link?: ExchangeLink
}

/**
 * The caller's part of the exchange; the steps that end it call `settle`.
 * Chunks, the time limit, an abort and a lost link come only while the
 * exchange is on; a failure is told even after its end (a write that was
 * under way), so that it is logged.
 */
export interface BatchedExchangeSteps {
  /** The frames to write, built once the codecs are ready. */
  frames(): string[]
  /** The listener is in place and nothing is written yet. */
  started?(): void
  /** A chunk has arrived, with the frames it completes (each frame comes once). */
  received(frames: string[], chunk: Received): void
  /** Before each write; a failure stops the batching as a failed write does. */
  beforeWrite?(batch: Batch, total: number): void
  afterWrite?(batch: Batch): void
  /** Getting the codecs, the frames or the listener failed, or `started` did: nothing was written. */
  setupFailed(error: unknown): void
  /** A write failed: the batching stops, the time limit still follows. */
  writeFailed(error: unknown, position: number, total: number): void
  /** The time limit has passed. */
  timeLimit(): void
  aborted(): void
  linkLost?(): void
}

type Ending<T> = (resolve: (value: T) => void, reject: (reason: unknown) => void) => void

/**
 * One run of frames written in batches and the replies to them. The run
 * ends once, through `settle`: the listener, the timers and the abort
 * listener go first, then the caller's ending resolves or rejects the
 * promise; later chunks, timers, aborts and endings find it over.
 */
export class BatchedExchange<T> {
  private readonly state = {
    /** Removal of the receive listener; absent once removed. */
    listener: undefined as (() => void) | undefined,
    isResolve: false,
    isWrited: false,
    allData: '',
    index: 0,
    /** The timer of the time limit (and of the looks before it). */
    timeoutHandle: undefined as ReturnType<typeof setTimeout> | undefined,
    linkWatch: undefined as ReturnType<typeof setInterval> | undefined,
  }
  private readonly reader = new FrameReader()
  private readonly link: ExchangeLink
  private resolve: (value: T) => void = () => undefined
  private reject: (reason: unknown) => void = () => undefined
  private readonly onAbort = () => this.steps.aborted()

  constructor(
    private readonly options: BatchedExchangeOptions,
    private readonly steps: BatchedExchangeSteps,
  ) {
    this.link = options.link ?? request
  }

  /** The exchange has ended (result or failure); every later event is ignored. */
  get isResolve(): boolean {
    return this.state.isResolve
  }

  /** The batching has ended (every frame written, or a write failed). */
  get isWrited(): boolean {
    return this.state.isWrited
  }

  /** All text received since the exchange began (its newest RECEIVE_BUFFER_LIMIT characters). */
  get allData(): string {
    return this.state.allData
  }

  /** Position of the next frame to put into a batch. */
  get index(): number {
    return this.state.index
  }

  /** Ends the exchange, once; false when it had ended already. */
  settle(ending: Ending<T>): boolean {
    const state = this.state
    if (state.isResolve) return false
    state.isResolve = true
    state.listener?.()
    state.listener = undefined
    clearTimeout(state.timeoutHandle)
    clearInterval(state.linkWatch)
    this.options.signal?.removeEventListener('abort', this.onAbort)
    ending(this.resolve, this.reject)
    return true
  }

  run(): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      this.resolve = resolve
      this.reject = reject
      void this.go()
    })
  }

  private onChunk = (chunk: Received) => {
    const state = this.state
    if (state.isResolve) return
    const text = typeof chunk === 'string' ? chunk : String(chunk ?? '')
    state.allData += text
    if (state.allData.length > RECEIVE_BUFFER_LIMIT) state.allData = state.allData.slice(state.allData.length - RECEIVE_BUFFER_LIMIT)
    this.steps.received(this.reader.push(text), chunk)
  }

  private startTimeLimit(): void {
    if (this.state.isResolve) return
    this.state.timeoutHandle = setTimeout(() => {
      if (!this.state.isResolve) this.steps.timeLimit()
    }, this.options.timeout)
  }

  /** Looks every step whether the batching has ended, then starts the time limit. */
  private watchBatching(step: number): void {
    this.state.timeoutHandle = setTimeout(() => {
      if (this.state.isResolve) return
      if (this.state.isWrited) this.startTimeLimit()
      else this.watchBatching(step)
    }, step)
  }

  private async go(): Promise<void> {
    const { signal, interval, numLimit, lenLimit, timeLimitStep, linkCheckStep } = this.options
    const state = this.state
    let frames: string[]
    try {
      if (signal?.aborted) return this.onAbort()
      signal?.addEventListener('abort', this.onAbort, { once: true })
      if (timeLimitStep !== undefined) this.watchBatching(timeLimitStep)
      if (linkCheckStep !== undefined) {
        state.linkWatch = setInterval(() => {
          if (!state.isResolve && !this.link.isConnected()) this.steps.linkLost?.()
        }, linkCheckStep)
      }
      await command.whenReady()
      frames = this.steps.frames()
      const stop = await this.link.listen(this.onChunk, true)
      if (state.isResolve) return stop()
      state.listener = stop
      this.steps.started?.()
    } catch (e) {
      this.steps.setupFailed(e)
      return
    }
    try {
      while (state.index < frames.length && !state.isResolve) {
        const batch = takeBatch(frames, state.index, numLimit, lenLimit)
        const began = Date.now()
        this.steps.beforeWrite?.(batch, frames.length)
        await this.link.send(batch.text)
        this.steps.afterWrite?.(batch)
        state.index = batch.next
        // `interval` from the start of this write to the next: the time the
        // write itself took is not added to every gap.
        await pause(Math.max(0, began + interval - Date.now()), signal)
      }
    } catch (e) {
      this.steps.writeFailed(e, state.index, frames.length)
    }
    state.isWrited = true
    // With nothing to write, the exchange still waits for the first chunk or the time limit.
    if (timeLimitStep === undefined) this.startTimeLimit()
  }
}
