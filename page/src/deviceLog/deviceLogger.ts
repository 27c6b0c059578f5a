// The device traffic logger of a window. While capture is on it keeps a
// timestamped entry of every piece of text the device sends and every frame
// written to it, switches the device's own log output with the "debug"
// command, counts the capture time, and saves the entries: every ten minutes
// (and early, when the list reaches its bound) into the device-log folder,
// when another device is found (under the name of the one before), before
// the application ends, and on request into a file the user picks.
//
// Only the main window talks to the device. While the log window exists the
// main window's logger hands every piece of traffic, with the time it saw
// it, to the log window's logger, which has its device operations carried
// out by the main window; the whole log moves between the windows when the
// log window opens and when it closes (logWindowSync.ts).
import { shallowReactive } from 'vue'
import { WINDOW_LABEL } from '@/constants'
import { getErrorMessage, isRecord } from '@/utils/common'
import { logger } from '@/utils/logger'
import { saveToFile, type SaveDialogOptions } from '@/bridge/saveFile'
import {
  ENTRY_TYPE,
  deviceLogFileName,
  entryMessage,
  entryTime,
  formatCaptureTime,
  maskForLog,
  numberedFileName,
} from './format'
import { isWindowRequestMessage, windowRequest, type WindowReply, type WindowRequestMessage } from './windowRequest'
import type { WindowBus } from './windowBus'

export interface LogEntry {
  id: number
  message: string
}

export interface SendOptions {
  type?: number
}

/** The log as it moves between the windows. */
export interface DeviceLogState {
  data: LogEntry[]
  isLock: boolean
  logTime: string
  isCaptureLog: boolean
  captureLogTime: string
  captureLogTimeLimit: number
  captureSecond: number
  /** When the capture running now began (ms since the epoch); 0 when none runs. */
  captureStart: number
  debugLogMessage: string
  searchMessage: string
  searchSum: number
  searchCurIndex: number
  dataId: number
}

/** What the main window's logger does on the device. */
export interface LoggerDevice {
  devInfo(): Record<string, unknown>
  write(text: string): Promise<unknown>
  /** Runs a request facade operation by name (only those named in INVOKABLE_OPERATIONS). */
  invoke(type: string, args: unknown): Promise<unknown>
  /** Writes the capture command ("debug" with ON or OFF and the time limit); gives the write result. */
  sendDebugCommand(value: { a: string; b: number }): Promise<unknown>
}

export interface LoggerFiles {
  /** The device-log folder. */
  logFolder(): Promise<string>
  join(dir: string, name: string): Promise<string>
  exists(path: string): Promise<boolean>
  writeText(path: string, text: string): Promise<unknown>
  saveDialog(options: SaveDialogOptions): Promise<string | null>
}

/** Where a failed save was going: a file the user picked, or the device-log folder. */
export type SaveTarget = 'file' | 'folder'

export interface LoggerDeps {
  bus: WindowBus
  device: LoggerDevice
  files: LoggerFiles
  warn(text: string): void
  /** Tells the user that a save failed, and why. */
  saveFailed(target: SaveTarget, reason: string): void
  now?: () => Date
}

export const AUTO_SAVE_INTERVAL = 600000
export const TICK_INTERVAL = 1000
/** The list's bound: reaching it saves the entries early (nothing is dropped). */
export const MAX_LOG_ENTRIES = 5000
/** Bound on the characters kept, so the whole log still moves between the windows in one answer. */
export const MAX_LOG_CHARS = 4_000_000
export const SYNC_TIMEOUT = 5000
export const REQUEST_TIMEOUT = 30000
/**
 * How long the main window waits for the log window to write its log before
 * the application ends: less than the shell waits for an answer to a close.
 */
export const EXIT_SAVE_TIMEOUT = 8000
/** At most one "Log data sent" record in this time. */
export const SENT_LOG_INTERVAL = 10000

/** The request facade operations the log window may have run in the main window. */
export const INVOKABLE_OPERATIONS = ['isConnected', 'getInstanceType', 'write'] as const

export const INVOKE_EVENT = 'device_logger'
export const SYNC_EVENT = `${INVOKE_EVENT}_request_sync`
export const SYNC_RESPONSE_EVENT = `${SYNC_EVENT}_response`

const REQUEST_KINDS = {
  debug: { success: 'toggle debug success', failure: 'toggle debug error' },
  dev_info: { success: 'get devInfo success', failure: 'get devInfo error' },
  serialport_write: { success: 'write serialport success', failure: 'write serialport error' },
  serialport_invoke: { success: 'invoke serialport success', failure: 'invoke serialport error' },
  save_pending: { success: 'save log success', failure: 'save log error' },
} as const

type RequestKind = keyof typeof REQUEST_KINDS

/** What names a device in its log files; '' for none. */
function deviceKey(info: Record<string, unknown> | null | undefined): string {
  const part = (v: unknown) => (typeof v === 'string' || typeof v === 'number' ? String(v) : '')
  const a = part(info?.a)
  const b = part(info?.b)
  return a || b ? `${a}\u0000${b}` : ''
}

interface HeldSend {
  value: unknown
  options?: SendOptions
  at: Date
}

type Timer = ReturnType<typeof setTimeout>

function stateFields(): (keyof DeviceLogState)[] {
  return [
    'data',
    'isLock',
    'logTime',
    'isCaptureLog',
    'captureLogTime',
    'captureLogTimeLimit',
    'captureSecond',
    'captureStart',
    'debugLogMessage',
    'searchMessage',
    'searchSum',
    'searchCurIndex',
    'dataId',
  ]
}

/** Checks a state that came from the other window; throws a clear error for one that is not a log state. */
export function readLogState(value: unknown): DeviceLogState {
  if (!isRecord(value)) throw new Error('invalid log state: not a record')
  const v = value as Record<string, unknown>
  const num = (k: string, fallback: number) => (typeof v[k] === 'number' && Number.isFinite(v[k]) ? (v[k] as number) : fallback)
  const text = (k: string, fallback: string) => (typeof v[k] === 'string' ? (v[k] as string) : fallback)
  if (!Array.isArray(v.data)) throw new Error('invalid log state: no entry list')
  const data: LogEntry[] = []
  for (const e of v.data) {
    if (!isRecord(e) || typeof e.message !== 'string' || typeof e.id !== 'number') {
      throw new Error('invalid log state: an entry is not {id, message}')
    }
    data.push({ id: e.id, message: e.message })
  }
  const maxId = data.reduce((m, e) => Math.max(m, e.id), 0)
  return {
    data,
    isLock: v.isLock === true,
    logTime: text('logTime', ''),
    isCaptureLog: v.isCaptureLog === true,
    captureLogTime: text('captureLogTime', '00:00'),
    captureLogTimeLimit: num('captureLogTimeLimit', 60),
    captureSecond: Math.max(0, Math.floor(num('captureSecond', 0))),
    captureStart: Math.max(0, num('captureStart', 0)),
    debugLogMessage: text('debugLogMessage', ''),
    searchMessage: text('searchMessage', ''),
    searchSum: num('searchSum', 0),
    searchCurIndex: num('searchCurIndex', 0),
    // The numbering goes on after the entries taken over.
    dataId: Math.max(Math.floor(num('dataId', 0)), maxId + 1),
  }
}

export class DeviceLogger {
  label: string
  isNewWindow = false
  data: LogEntry[] = shallowReactive([])
  dataId = 0
  isLock = false
  readonly MAX_LOG_ENTRIES = MAX_LOG_ENTRIES
  logTime: string
  isCaptureLog = false
  captureSecond = 0
  captureStart = 0
  captureLogTime = '00:00'
  captureLogTimeLimit = 60
  captureLogIntervalTimer: ReturnType<typeof setInterval> | null = null
  autoSaveTimer: Timer | null = null
  debugLogMessage = ''
  searchMessage = ''
  searchSum = 0
  searchCurIndex = 0

  private deps: LoggerDeps
  private chars = 0
  private saving: Promise<void> | null = null
  /** After a failed early save: the next early one waits until the list has grown this far. */
  private earlyRetryAt = 0
  /** Sends held while the log moves between the windows; replayed once it has. */
  private held: HeldSend[] | null = null
  private sentCount = 0
  private sentLoggedAt = -Infinity
  /** Main window: the device whose traffic the log holds (the last one found). */
  private device: Record<string, unknown> | null = null

  constructor(options: { label?: string; deps: LoggerDeps }) {
    this.label = options.label ?? WINDOW_LABEL.MAIN
    this.deps = options.deps
    this.logTime = entryTime(this.now()).slice(0, 19)
    // The log window holds what reaches it before it has taken the main
    // window's log over.
    if (this.label === WINDOW_LABEL.LOGS) this.held = []
    // Every field is observable: the views follow each change at once.
    return shallowReactive(this)
  }

  get isMain(): boolean {
    return this.label === WINDOW_LABEL.MAIN
  }

  /** Whether ending the application now writes a device log: capture is on, entries wait, or the log window holds the log. */
  get writesOnExit(): boolean {
    return this.isCaptureLog || this.data.length > 0 || (this.isMain && this.isNewWindow)
  }

  get invokeEvent(): string {
    return INVOKE_EVENT
  }

  /** The label of the other window. */
  get peer(): string {
    return this.isMain ? WINDOW_LABEL.LOGS : WINDOW_LABEL.MAIN
  }

  private now(): Date {
    return this.deps.now?.() ?? new Date()
  }

  // ---- recording ------------------------------------------------------------

  /**
   * Reports one piece of traffic: type 1 (or none) received from the device,
   * any other written to it. `at`: when the main window saw it (now, unless
   * it was handed over from there).
   */
  send(value: unknown, options?: SendOptions, at: Date = this.now()): void {
    try {
      if (this.isMain) this.followDevice()
      if (this.held) {
        this.held.push({ value, options, at })
        return
      }
      if (this.isMain && this.isNewWindow) {
        this.handOver(value, options, at)
        return
      }
      this.record(value, options, at)
    } catch (e) {
      logger.error('Error logging data:', e)
    }
  }

  private handOver(value: unknown, options: SendOptions | undefined, at: Date): void {
    const payload: Record<string, unknown> = { type: 'send', value: maskForLog(value), at: at.getTime() }
    if (options !== undefined) payload.options = options
    this.emit(payload).then(
      () => this.noteSent(),
      (e) => logger.error('Error sending log data:', e),
    )
  }

  /**
   * Main window: when the device is another one than the device the log
   * holds traffic of, the entries so far are written under the previous
   * device's name first, here or by the log window that holds the log.
   */
  private followDevice(): void {
    const info = this.deps.device.devInfo()
    const key = deviceKey(info)
    if (!key) return
    const before = this.device
    if (before && deviceKey(before) === key) return
    this.device = { ...info }
    if (!before) return
    if (this.isNewWindow) {
      this.emit({ type: 'device_changed', device: before }).catch((e) => logger.error('Error sending the device change:', e))
    } else {
      this.anotherDevice(before)
    }
  }

  /** Another device was found: what was captured so far is written under `previous`'s name. */
  private anotherDevice(previous: Record<string, unknown>): void {
    if (!this.isCaptureLog || this.data.length === 0) return
    logger.info('Another device found: saving the log of the previous one')
    void this.saveEntries([...this.data], previous).catch(() => undefined)
  }

  /**
   * Writes `entries` (those of them still in the list once a save under way
   * has ended) as an automatic save does.
   */
  private async saveEntries(entries: LogEntry[], device?: Record<string, unknown>): Promise<void> {
    while (this.saving) await this.saving.catch(() => undefined)
    const left = new Set(this.data)
    const rest = entries.filter((e) => left.has(e))
    if (rest.length === 0) return
    await this.autoSave({ entries: rest, device })
  }

  private noteSent(): void {
    this.sentCount += 1
    const t = this.now().getTime()
    if (t - this.sentLoggedAt < SENT_LOG_INTERVAL) return
    logger.info('Log data sent', this.sentCount)
    this.sentCount = 0
    this.sentLoggedAt = t
  }

  private record(value: unknown, options: SendOptions | undefined, at: Date): void {
    if (!this.isCaptureLog) return
    this.logTime = entryTime(at)
    const message = entryMessage(maskForLog(value), options?.type ?? ENTRY_TYPE.READ, this.logTime)
    this.data.push({ id: this.dataId, message })
    this.dataId += 1
    this.chars += message.length
    if ((this.data.length >= MAX_LOG_ENTRIES || this.chars >= MAX_LOG_CHARS) && this.data.length >= this.earlyRetryAt) {
      void this.autoSave({ early: true })
    }
  }

  /** Starts holding the traffic reported here (the log is about to move). */
  private hold(): void {
    if (!this.held) this.held = []
  }

  /** Ends holding: the held traffic is recorded here, or handed to the log window. */
  private release(): void {
    const held = this.held
    this.held = null
    if (!held) return
    for (const h of held) {
      try {
        if (this.isMain && this.isNewWindow) this.handOver(h.value, h.options, h.at)
        else this.record(h.value, h.options, h.at)
      } catch (e) {
        logger.error('Error logging data:', e)
      }
    }
  }

  // ---- capture --------------------------------------------------------------

  /** Switches capture (toggles without a state) and sends the capture command; never fails. */
  async captureLog(options: { isCaptureLog?: boolean; captureSecond?: number; captureStart?: number } = {}): Promise<void> {
    try {
      this.isCaptureLog = typeof options.isCaptureLog === 'boolean' ? options.isCaptureLog : !this.isCaptureLog
      if (this.isCaptureLog) {
        this.setAutoSaveTimer()
        if (typeof options.captureSecond === 'number' && Number.isFinite(options.captureSecond)) {
          this.captureSecond = Math.max(0, Math.floor(options.captureSecond))
        }
        // The counter follows the clock from the capture's start, not the
        // timer's ticks, which stop while the window's process stands still.
        const now = this.now().getTime()
        const start = options.captureStart
        this.captureStart =
          typeof start === 'number' && Number.isFinite(start) && start > 0 && start <= now ? start : now - this.captureSecond * 1000
        this.captureSecond = Math.max(this.captureSecond, this.elapsedSeconds())
        this.captureLogTime = formatCaptureTime(this.captureSecond)
        this.stopTicker()
        this.captureLogIntervalTimer = setInterval(() => this.formatCaptureLogTime(), TICK_INTERVAL)
      } else {
        this.clearCaptureLog()
      }
      const result = await this.toggleDebugLog(this.isCaptureLog)
      logger.info('debug log response', result)
    } catch (e) {
      logger.error('debug log error', e)
      this.clearCaptureLog()
    }
  }

  /** Capture off in this window, without a device command. */
  clearCaptureLog(): void {
    this.stopTicker()
    this.cancelAutoSaveTimer()
    this.captureLogTime = '00:00'
    this.isCaptureLog = false
    this.captureSecond = 0
    this.captureStart = 0
  }

  private stopTicker(): void {
    if (this.captureLogIntervalTimer !== null) clearInterval(this.captureLogIntervalTimer)
    this.captureLogIntervalTimer = null
  }

  /** Sends the capture command for the state (the current one when none is given). */
  async toggleDebugLog(state: boolean = this.isCaptureLog): Promise<unknown> {
    if (this.isMain) {
      return this.deps.device.sendDebugCommand({ a: state ? 'ON' : 'OFF', b: this.captureLogTimeLimit })
    }
    return this.requestMain('debug', state)
  }

  private elapsedSeconds(): number {
    return Math.max(0, Math.floor((this.now().getTime() - this.captureStart) / 1000))
  }

  /** One tick of the elapsed counter: the whole seconds since the capture began. */
  formatCaptureLogTime(): void {
    this.captureSecond = this.captureStart > 0 ? this.elapsedSeconds() : this.captureSecond + 1
    this.captureLogTime = formatCaptureTime(this.captureSecond)
  }

  // ---- saving ---------------------------------------------------------------

  setAutoSaveTimer(): void {
    this.cancelAutoSaveTimer()
    this.autoSaveTimer = setTimeout(() => {
      this.autoSaveTimer = null
      this.autoSave()
        .catch(() => undefined)
        .finally(() => {
          if (this.isCaptureLog && this.autoSaveTimer === null) this.setAutoSaveTimer()
        })
    }, AUTO_SAVE_INTERVAL)
  }

  cancelAutoSaveTimer(): void {
    if (this.autoSaveTimer !== null) clearTimeout(this.autoSaveTimer)
    this.autoSaveTimer = null
  }

  /**
   * Writes the entries into a new file of the device-log folder, then takes
   * them out of the list. The entries leave the list only once their file is
   * written: a failure keeps them for the next save, and says why. Entries
   * recorded while the file is written stay for the next one. `entries`:
   * only those (default: the whole list); `device`: the device the file is
   * named after (default: the current one).
   */
  autoSave(options: { early?: boolean; entries?: LogEntry[]; device?: Record<string, unknown> } = {}): Promise<void> {
    if (this.saving) return this.saving
    const run = async () => {
      try {
        const { files } = this.deps
        const folder = await files.logFolder()
        const info = options.device ?? (await this.getDevInfo())
        const taken = options.entries ?? [...this.data]
        const path = await this.freePath(folder, deviceLogFileName(info, this.now()))
        const result = await files.writeText(path, taken.map((e) => e.message).join('\n'))
        this.removeEntries(taken)
        this.earlyRetryAt = 0
        logger.info('saveLog success', result ?? path)
      } catch (e) {
        const reason = getErrorMessage(e)
        logger.error('saveLog', reason)
        // An early save tries again once the list has grown by another bound.
        if (options.early) this.earlyRetryAt = this.data.length + MAX_LOG_ENTRIES
        this.deps.saveFailed('folder', reason)
        throw e
      }
    }
    const saving = run().finally(() => {
      this.saving = null
    })
    this.saving = saving
    saving.catch(() => undefined)
    return saving
  }

  /** `name` in `folder`, numbered when a file of that name exists (saves never replace each other). */
  private async freePath(folder: string, name: string): Promise<string> {
    const { files } = this.deps
    let path = await files.join(folder, name)
    for (let n = 2; n < 1000 && (await files.exists(path)); n++) path = await files.join(folder, numberedFileName(name, n))
    return path
  }

  private removeEntries(taken: LogEntry[]): void {
    if (taken.length === 0) return
    const gone = new Set(taken)
    const rest = this.data.filter((e) => !gone.has(e))
    this.data.splice(0, this.data.length, ...rest)
    this.chars = rest.reduce((n, e) => n + e.message.length, 0)
  }

  /** Saves all entries into a file the user picks; the entries stay. */
  async save(): Promise<void> {
    if (this.data.length === 0) {
      this.deps.warn('No log data to save.')
      return
    }
    try {
      const info = await this.getDevInfo()
      const text = this.data.map((e) => e.message).join('\n')
      const files = this.deps.files
      const saved = await saveToFile(
        { defaultPath: deviceLogFileName(info, this.now()), filters: [{ name: 'log', extensions: ['log'] }], title: 'Save log' },
        text,
        // The log is text.
        { saveDialog: (options) => files.saveDialog(options), write: (path, content) => files.writeText(path, content as string) },
      )
      if (!saved) {
        logger.debug('saveLog', 'No file path')
        return
      }
      logger.info('saveLog success', saved.result ?? saved.path)
    } catch (e) {
      const reason = getErrorMessage(e)
      logger.error('saveLog', reason)
      this.deps.saveFailed('file', reason)
    }
  }

  /**
   * Before the application ends: the entries not yet saved are written as an
   * automatic save writes them, by the window that holds the log. Never fails.
   */
  async saveBeforeExit(): Promise<void> {
    try {
      if (this.isMain && this.isNewWindow) {
        await windowRequest(this.deps.bus, {
          event: INVOKE_EVENT,
          responseEvent: `${INVOKE_EVENT}_save_pending`,
          payload: { type: 'save_pending' },
          target: WINDOW_LABEL.LOGS,
          timeout: EXIT_SAVE_TIMEOUT,
        })
        return
      }
      await this.savePending()
    } catch (e) {
      logger.error('saveLog before exit', getErrorMessage(e))
    }
  }

  /** Writes every entry not yet saved, those of a save under way included; nothing when there are none. */
  private async savePending(): Promise<void> {
    while (this.saving) await this.saving.catch(() => undefined)
    if (this.data.length > 0) await this.autoSave()
  }

  clear(): void {
    this.data.splice(0, this.data.length)
    this.dataId = 1
    this.chars = 0
    this.earlyRetryAt = 0
  }

  // ---- the device -----------------------------------------------------------

  async getDevInfo(): Promise<Record<string, unknown>> {
    if (this.isMain) return { ...(this.deps.device.devInfo() ?? {}) }
    const data = await this.requestMain('dev_info')
    return isRecord(data) ? data : {}
  }

  writeSerialport(text?: string): Promise<unknown> {
    if (this.isMain) return this.deps.device.write(text ?? '')
    return this.requestMain('serialport_write', text ?? '')
  }

  invokeSerialport(options: { type: string; args?: unknown }): Promise<unknown> {
    if (this.isMain) {
      const type = options?.type
      if (!(INVOKABLE_OPERATIONS as readonly string[]).includes(type)) {
        return Promise.reject(new Error(`Operation not allowed from the log window: ${String(type)}`))
      }
      return this.deps.device.invoke(type, options.args)
    }
    return this.requestMain('serialport_invoke', options)
  }

  private async requestMain(kind: RequestKind, options?: unknown): Promise<unknown> {
    const payload: Record<string, unknown> = { type: kind }
    if (kind !== 'dev_info') payload.options = options
    const reply = await windowRequest(this.deps.bus, {
      event: INVOKE_EVENT,
      responseEvent: `${INVOKE_EVENT}_${kind}`,
      payload,
      target: WINDOW_LABEL.MAIN,
      timeout: REQUEST_TIMEOUT,
    })
    return reply.data
  }

  setDebugLogMessage(value: string): void {
    this.debugLogMessage = value
  }
  setSearchMessage(value: string): void {
    this.searchMessage = value
  }
  setSearchSum(value: number): void {
    this.searchSum = value
  }
  setSearchCurIndex(value: number): void {
    this.searchCurIndex = value
  }

  // ---- between the windows --------------------------------------------------

  /** Emits `device_logger` to the other window. */
  emit(payload: unknown): Promise<void> {
    return this.deps.bus.emitTo(this.peer, INVOKE_EVENT, payload)
  }

  /** Listens for this window's requests; gives the function that stops listening. */
  async handle(): Promise<() => void> {
    const { bus } = this.deps
    const stops: (() => void)[] = []
    try {
      stops.push(
        await bus.listen<unknown>(INVOKE_EVENT, ({ payload }) => {
          void this.onInvokeEvent(payload)
        }),
      )
      stops.push(
        await bus.listen<unknown>(SYNC_EVENT, ({ payload }) => {
          if (!isWindowRequestMessage(payload) || payload.target !== this.label) return
          void this.responseSyncData(payload.source, payload.event, payload.id)
        }),
      )
    } catch (e) {
      for (const stop of stops) stop()
      throw e
    }
    return () => {
      for (const stop of stops) stop()
    }
  }

  private async onInvokeEvent(payload: unknown): Promise<void> {
    if (!isRecord(payload)) return
    const kind = typeof payload.type === 'string' ? payload.type : isRecord(payload.payload) ? payload.payload.type : undefined
    if (kind === 'send') {
      // Traffic from the main window only reaches the log window.
      if (this.isMain) return
      const at = typeof payload.at === 'number' && Number.isFinite(payload.at) ? new Date(payload.at) : undefined
      this.send(payload.value, isRecord(payload.options) ? (payload.options as SendOptions) : undefined, at)
      return
    }
    if (kind === 'device_changed') {
      if (!this.isMain && isRecord(payload.device)) this.anotherDevice(payload.device)
      return
    }
    if (!isWindowRequestMessage(payload) || payload.target !== this.label) return
    if (!this.isMain) {
      // The main window asks the log window only to write its log before the application ends.
      if (payload.source === WINDOW_LABEL.MAIN && kind === 'save_pending') {
        await this.answer(payload, 'save_pending', () => this.savePending())
      }
      return
    }
    // Everything else only the log window asks, and only the main window answers.
    if (payload.source !== WINDOW_LABEL.LOGS) return
    if (kind === 'debug') await this.responseToggleDebug(payload)
    else if (kind === 'dev_info') await this.responseGetDevInfo(payload)
    else if (kind === 'serialport_write') await this.responseWriteSerialport(payload)
    else if (kind === 'serialport_invoke') await this.responseInvokeSerialport(payload)
  }

  private async answer(message: WindowRequestMessage, kind: RequestKind, run: () => Promise<unknown>): Promise<void> {
    let reply: WindowReply
    try {
      const data = await run()
      reply = { code: 0, message: REQUEST_KINDS[kind].success, data, id: message.id }
    } catch (e) {
      reply = { code: 1, message: REQUEST_KINDS[kind].failure, data: getErrorMessage(e), id: message.id }
    }
    try {
      await this.deps.bus.emitTo(message.source, message.event, reply)
    } catch (e) {
      logger.error(`emit ${message.event} to ${message.source} error:`, e)
    }
  }

  private optionsOf(message: WindowRequestMessage): unknown {
    return isRecord(message.payload) ? message.payload.options : undefined
  }

  responseToggleDebug(message: WindowRequestMessage): Promise<void> {
    return this.answer(message, 'debug', () => this.toggleDebugLog(this.optionsOf(message) === true))
  }

  responseGetDevInfo(message: WindowRequestMessage): Promise<void> {
    return this.answer(message, 'dev_info', () => this.getDevInfo())
  }

  responseWriteSerialport(message: WindowRequestMessage): Promise<void> {
    return this.answer(message, 'serialport_write', () => {
      const text = this.optionsOf(message)
      return this.writeSerialport(typeof text === 'string' ? text : '')
    })
  }

  responseInvokeSerialport(message: WindowRequestMessage): Promise<void> {
    return this.answer(message, 'serialport_invoke', async () => {
      const options = this.optionsOf(message)
      if (!isRecord(options) || typeof options.type !== 'string') throw new Error('invalid invoke request')
      return this.invokeSerialport({ type: options.type, args: options.args })
    })
  }

  /** This window's log as it moves to the other window. */
  state(): DeviceLogState {
    const out = {} as Record<string, unknown>
    for (const k of stateFields()) out[k] = k === 'data' ? this.data.map((e) => ({ id: e.id, message: e.message })) : this[k]
    return out as unknown as DeviceLogState
  }

  /** Answers the other window's state request. */
  async responseSyncData(source: string, event: string, id?: string): Promise<void> {
    if (source !== this.peer) return
    if (this.isMain) {
      // The log window holds the log from now on: its own automatic save
      // takes over, and the traffic goes to it.
      this.cancelAutoSaveTimer()
      this.isNewWindow = true
    }
    try {
      await this.deps.bus.emitTo(source, event, { code: 0, message: 'handle success', data: this.state(), id })
    } catch (e) {
      logger.error(`emit ${event} to ${source} error:`, e)
    }
  }

  /** Takes the other window's log over. */
  async requestSync(): Promise<void> {
    const reply = await windowRequest(this.deps.bus, {
      event: SYNC_EVENT,
      responseEvent: SYNC_RESPONSE_EVENT,
      target: this.peer,
      timeout: SYNC_TIMEOUT,
    })
    await this.syncData(reply.data)
  }

  /** Takes a log state over: the entries replace the list, then the capture state applies here. */
  async syncData(value: unknown): Promise<void> {
    const state = readLogState(value)
    this.data.splice(0, this.data.length, ...state.data)
    this.chars = state.data.reduce((n, e) => n + e.message.length, 0)
    this.earlyRetryAt = 0
    this.dataId = state.dataId
    this.isLock = state.isLock
    this.logTime = state.logTime || this.logTime
    this.captureLogTime = state.captureLogTime
    this.captureLogTimeLimit = state.captureLogTimeLimit
    this.captureSecond = state.captureSecond
    this.debugLogMessage = state.debugLogMessage
    this.searchMessage = state.searchMessage
    this.searchSum = state.searchSum
    this.searchCurIndex = state.searchCurIndex
    await this.captureLog({ isCaptureLog: state.isCaptureLog, captureSecond: state.captureSecond, captureStart: state.captureStart })
    logger.info('sync devlogger info')
  }

  /**
   * The log window's first take-over of the main window's log. Traffic that
   * reached this window meanwhile is recorded after the log taken over.
   */
  async takeOver(): Promise<void> {
    this.hold()
    try {
      await this.requestSync()
    } finally {
      this.release()
    }
  }

  /**
   * The main window takes the log back from the closing log window. Traffic
   * reported meanwhile is held and recorded after it; when taking it back
   * fails, the log window keeps the log and gets the held traffic.
   */
  async takeBack(): Promise<void> {
    this.hold()
    this.isNewWindow = false
    try {
      await this.requestSync()
    } catch (e) {
      this.isNewWindow = true
      throw e
    } finally {
      this.release()
    }
  }

  /** The log window is gone: traffic stays here again. */
  peerGone(): void {
    this.isNewWindow = false
  }
}
