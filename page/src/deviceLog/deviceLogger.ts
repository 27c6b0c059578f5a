// The device traffic logger of a window. While capture is on it keeps a
// timestamped entry of every piece of text the device sends and every frame
// written to it, with the device it came from, switches the device's own log
// output with the "debug" command, counts the capture time, and saves the
// entries: every ten minutes (and early, when the list reaches its bound)
// into the device-log folder, one file per device (logFiles.ts), when
// another device is found, before the application ends, and on request into
// a file the user picks.
//
// Only the main window talks to the device. While the log window exists the
// main window's logger hands every piece of traffic, with the time it saw
// it, to the log window's logger, which has its device operations carried
// out by the main window; the whole log moves between the windows when the
// log window opens and when it closes (logWindowSync.ts).
//
// Every piece handed over is numbered, and the main window keeps it until
// the log window has said it took it (now and then, with the log it hands
// back, or as it leaves). A log window that writes its log for the last time
// and goes says which piece it took last and takes none after it: the main
// window records the rest. A log window that does not answer when the log is
// to come back keeps what it holds, and the traffic stays in the main window
// from then on: each writes its own, until the log comes back.
import { shallowReactive } from 'vue'
import { WINDOW_LABEL } from '@/constants'
import { getErrorMessage, isRecord } from '@/utils/common'
import { logger } from '@/utils/logger'
import { saveToFile } from '@/bridge/saveFile'
import { ENTRY_TYPE, deviceLogFileName, entryMessage, entryTime, formatCaptureTime, maskForLog } from './format'
import {
  LogFiles,
  deviceTag,
  readChosen,
  readMarks,
  readUnsaved,
  sameDevice,
  type ChosenFile,
  type DeviceMark,
  type DeviceTag,
  type LogEntry,
  type LoggerFiles,
  type SaveOptions,
  type Unsaved,
  type UnsavedReport,
} from './logFiles'
import { findOccurrences } from './logSearch'
import { INVOKE_TIMEOUT, isWindowRequestMessage, windowRequest, type WindowReply, type WindowRequestMessage } from './windowRequest'
import type { WindowBus } from './windowBus'

export type { LogEntry, LoggerFiles } from './logFiles'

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
  /** Which device each entry came from (ascending by entry id). */
  entryDevices: DeviceMark[]
  /** The device of the traffic now. */
  device: DeviceTag | null
  /** Entries that could not be written, and why. */
  unsaved: Unsaved[]
  /** Log window: the last piece of the main window's traffic it took. */
  took: number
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

/** What the technician does with entries that cannot be written when the application ends. */
export type UnsavedChoice = 'save' | 'discard' | 'keep'

export interface LoggerDeps {
  bus: WindowBus
  device: LoggerDevice
  files: LoggerFiles
  warn(text: string): void
  /** Tells the user that a save into a file they picked failed, and why. */
  saveFailed(reason: string): void
  /** Tells the user which entries the device-log folder could not take, until they are written. */
  report: UnsavedReport
  /** Asks what to do with the entries that cannot be written, as the application ends. */
  askUnsaved(unsaved: Unsaved[]): Promise<UnsavedChoice>
  /** Tells the user that the file picked for a device's entries takes another device's (`owner`) already. */
  fileTaken(path: string, owner: DeviceTag | null): void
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
/**
 * How long the log window, asked to close, waits for the main window to take
 * its log back before it writes the log itself and closes: well within the
 * time the shell gives a close request, so that the writing is done before.
 */
export const TAKE_BACK_LIMIT = 4000
/** At most one "Log data sent" record in this time. */
export const SENT_LOG_INTERVAL = 10000
/** How long the log window waits before it tells the main window which pieces it took (after a new one). */
export const TOOK_INTERVAL = 1000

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
  exit_unsaved: { success: 'save log success', failure: 'save log error' },
} as const

type RequestKind = keyof typeof REQUEST_KINDS

interface HeldSend {
  value: unknown
  options?: SendOptions
  at: Date
  device: DeviceTag | null
}

/** A piece of traffic meant for the log window, kept until it says it took it. */
interface HandedSend extends HeldSend {
  seq: number
  /** False: it never reached the log window. */
  sent: boolean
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
    'entryDevices',
    'device',
    'unsaved',
    'took',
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
    entryDevices: readMarks(v.entryDevices),
    device: deviceTag(v.device),
    unsaved: readUnsaved(v.unsaved),
    took: Math.max(0, Math.floor(num('took', 0))),
  }
}

/** The last piece a log window that refused to hand its log back says it took; undefined for any other failure. */
function tookOf(e: unknown): number | undefined {
  const data = isRecord(e) && isRecord(e.data) ? e.data : undefined
  return data && typeof data.took === 'number' && Number.isFinite(data.took) ? data.took : undefined
}

function timedOut(e: unknown): boolean {
  return isRecord(e) && e.code === INVOKE_TIMEOUT.code && e.message === INVOKE_TIMEOUT.message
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
  /** The files the entries are written into, and which device each entry came from. */
  private files: LogFiles
  private chars = 0
  /** After a failed early save: the next early one waits until the list has grown this far. */
  private earlyRetryAt = 0
  /** Sends held while the log moves between the windows; replayed once it has. */
  private held: HeldSend[] | null = null
  private sentCount = 0
  private sentLoggedAt = -Infinity
  /**
   * The device of the traffic: in the main window the last one found (the
   * search between two devices belongs to the one before); in the log window
   * the one the main window named with the latest traffic.
   */
  private device: DeviceTag | null = null
  /** Main window: the log window did not answer the last request to write its log. */
  private holderSilent = false
  /** Main window: how many log windows have gone. */
  private peersGone = 0
  /** Main window: taking the log back from the log window. */
  private takingBack = false
  /** Main window: the take-back under way. */
  private takingBackNow: Promise<void> | null = null
  /** Main window: the capture of the log window that holds the log, as this window last knew it. */
  private peerCapture = { on: false, start: 0 }
  /** Main window: the capture went on here for the log window that holds the log (or held it). */
  private captureCarried = false
  /** Main window: traffic meant for the log window that it has not said it took, in order. */
  private handed: HandedSend[] = []
  /**
   * Main window: the number of the last piece meant for the log window. It
   * starts from the clock, so that the pieces of a main page loaded again
   * come after those of the page before.
   */
  private lastSeq = Date.now()
  /**
   * Main window: the log window holds a log, but the traffic stays here (it
   * did not answer when the log was to come back, or could not be reached
   * while it stays): each window writes its own until the log comes back.
   */
  private ownPart = false
  /** Main window: a piece could not be handed over; the traffic waits with the handed pieces until it is known whether the log window is gone. */
  private unreached = false
  /** Log window: how many times it has handed its log to the main window. */
  handedBack = 0
  /** Log window: the hand-back of its log on its way to the main window. */
  private handingBack: Promise<void> | null = null
  /** Log window: it writes its log itself and closes; the main window takes nothing back any more. */
  private leaving = false
  /** Log window: it has written its log for the last time and takes no traffic any more. */
  private shut = false
  /** Log window: the last piece of the main window's traffic it took. */
  took = 0
  private tookTimer: Timer | null = null

  constructor(options: { label?: string; deps: LoggerDeps }) {
    this.label = options.label ?? WINDOW_LABEL.MAIN
    this.deps = options.deps
    this.files = new LogFiles({
      files: options.deps.files,
      report: options.deps.report,
      now: () => this.now(),
      entries: () => this.data,
      remove: (entries) => this.removeEntries(entries),
      currentDevice: async () => deviceTag(await this.getDevInfo()),
    })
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
   * it was handed over from there); `device`: the device it came from (the
   * one of this window's traffic, unless the main window named it).
   */
  send(value: unknown, options?: SendOptions, at: Date = this.now(), device?: DeviceTag | null): void {
    try {
      if (this.isMain) this.followDevice()
      else if (device) this.device = device
      const from = device === undefined ? this.device : device
      if (this.held) {
        this.held.push({ value, options, at, device: from })
        return
      }
      this.route({ value, options, at, device: from })
    } catch (e) {
      logger.error('Error logging data:', e)
    }
  }

  /** Main window: the log window holds the whole log and takes the traffic. */
  private get peerHoldsAll(): boolean {
    return this.isMain && this.isNewWindow && !this.ownPart
  }

  /** Records a piece here, or hands it to the log window that holds the log. */
  private route(h: HeldSend): void {
    if (this.peerHoldsAll) this.handOver(h)
    else this.record(h.value, h.options, h.at, h.device)
  }

  private handOver(h: HeldSend): void {
    const piece: HandedSend = { ...h, seq: ++this.lastSeq, sent: !this.unreached }
    this.handed.push(piece)
    if (!piece.sent) return
    const payload: Record<string, unknown> = { type: 'send', value: maskForLog(h.value), at: h.at.getTime(), device: h.device, seq: piece.seq }
    if (h.options !== undefined) payload.options = h.options
    this.emit(payload).then(
      () => this.noteSent(),
      (e) => {
        // The log window is gone (or cannot be reached): the piece stays here.
        logger.error('Error sending log data: recorded in this window', e)
        piece.sent = false
        this.unreachable()
      },
    )
  }

  /**
   * Main window: a piece did not reach the log window. Gone, it is followed
   * by its end (peerGone), and after what it said as it left: that decides
   * what becomes of the pieces it was handed, the traffic waiting with them
   * meanwhile. Still there, it keeps what it holds and took, and the traffic
   * stays here.
   */
  private unreachable(): void {
    if (this.unreached || !this.peerHoldsAll) return
    this.unreached = true
    const decide = (there: boolean) => {
      if (this.unreached && there) this.keepOwnPart()
    }
    this.deps.bus.windowLabels().then(
      (labels) => decide(labels.includes(WINDOW_LABEL.LOGS)),
      () => decide(true),
    )
  }

  /** Main window: the log window keeps the log it holds; the traffic stays here from now on. */
  private keepOwnPart(): void {
    this.unreached = false
    this.ownPart = true
    this.carryCaptureHere('The log window did not hand the log back: it keeps the log it holds, and the capture goes on in this window as it was there')
    this.recordHanded((h) => !h.sent)
  }

  /** Main window: records here (in order) the pieces meant for the log window that `which` picks. */
  private recordHanded(which: (h: HandedSend) => boolean): void {
    const rest: HandedSend[] = []
    for (const h of this.handed.splice(0)) {
      if (!which(h)) {
        rest.push(h)
        continue
      }
      try {
        this.record(h.value, h.options, h.at, h.device)
      } catch (e) {
        logger.error('Error logging data:', e)
      }
    }
    this.handed.push(...rest)
  }

  /**
   * Main window: the log window says it took every piece up to `seq`; `last`:
   * it writes its log for the last time and takes nothing more, so the rest,
   * and the traffic from now on, are recorded here.
   */
  private peerTook(seq: number, last: boolean): void {
    const taken = (h: HandedSend) => h.sent && h.seq <= seq
    this.handed.splice(0, this.handed.length, ...this.handed.filter((h) => !taken(h)))
    if (!last) return
    this.peersGone += 1
    const holding = this.isNewWindow || this.takingBack
    this.isNewWindow = false
    this.ownPart = false
    this.unreached = false
    if (holding) this.carryCaptureHere()
    this.recordHanded(() => true)
    this.endTakeBack()
  }

  /**
   * Main window: a take-back under way can no longer bring anything (the
   * log window went, or leaves): the traffic it held is recorded here now,
   * not once the request has timed out (the application may end before).
   */
  private endTakeBack(): void {
    if (this.takingBack) this.release()
  }

  /** Main window: the capture goes on here as it was in the log window (once for each log window). */
  private carryCaptureHere(why = 'The log window went without handing the log back: the capture goes on in this window as it was there'): void {
    if (this.captureCarried) return
    this.captureCarried = true
    logger.warn(why)
    void this.captureLog({ isCaptureLog: this.peerCapture.on, captureStart: this.peerCapture.start })
  }

  /** Log window: tells the main window, a while after a new piece came, which pieces it took. */
  private sayTook(): void {
    if (this.tookTimer !== null) return
    this.tookTimer = setTimeout(() => {
      this.tookTimer = null
      if (this.shut) return
      this.emit({ type: 'took', seq: this.took }).catch(() => undefined)
    }, TOOK_INTERVAL)
  }

  /** Main window: the device of the traffic is the one found last. */
  private followDevice(): void {
    const found = deviceTag(this.deps.device.devInfo())
    if (found && !sameDevice(found, this.device)) this.device = found
  }

  /** Another device's traffic comes: what was captured so far is written first, each device's into its own file. */
  private anotherDevice(): void {
    logger.info('Another device found: saving the log of the previous one')
    void this.files.saveOf([...this.data])
  }

  private noteSent(): void {
    this.sentCount += 1
    const t = this.now().getTime()
    if (t - this.sentLoggedAt < SENT_LOG_INTERVAL) return
    logger.info('Log data sent', this.sentCount)
    this.sentCount = 0
    this.sentLoggedAt = t
  }

  private record(value: unknown, options: SendOptions | undefined, at: Date, device: DeviceTag | null): void {
    if (!this.isCaptureLog) return
    const before = this.files.lastDevice()
    if (device && before && !sameDevice(device, before) && this.data.length > 0) this.anotherDevice()
    this.logTime = entryTime(at)
    this.append(entryMessage(maskForLog(value), options?.type ?? ENTRY_TYPE.READ, this.logTime), device)
  }

  /** Adds an entry of `device` to the list; saves early once the list reaches its bound. */
  private append(message: string, device: DeviceTag | null): void {
    this.data.push({ id: this.dataId, message })
    this.files.attribute(this.dataId, device)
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
        this.route(h)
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
   * Writes the entries into the device-log folder, each device's into a new
   * file named after it, and takes the entries written out of the list; a
   * write that fails keeps its entries, with their device, for the next save
   * (logFiles.ts). `entries`: only those (default: the whole list). Never
   * fails.
   */
  async autoSave(options: { early?: boolean; entries?: LogEntry[] } = {}): Promise<void> {
    const all = await this.files.save(options.entries)
    // An early save that failed tries again once the list has grown by another bound.
    if (all) this.earlyRetryAt = 0
    else if (options.early) this.earlyRetryAt = this.data.length + MAX_LOG_ENTRIES
  }

  private removeEntries(taken: LogEntry[]): void {
    if (taken.length === 0) return
    const gone = new Set(taken)
    const rest = this.data.filter((e) => !gone.has(e))
    this.data.splice(0, this.data.length, ...rest)
    this.chars = rest.reduce((n, e) => n + e.message.length, 0)
    this.files.prune(rest)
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
      this.tellSaveFailed(e)
    }
  }

  /**
   * Asks where to save the entries of `device` that cannot be written into
   * the folder (the application ends); null when the dialog was cancelled.
   */
  async pickFile(device: DeviceTag | null): Promise<string | null> {
    try {
      const path = await this.deps.files.saveDialog({
        defaultPath: deviceLogFileName(device, this.now()),
        filters: [{ name: 'log', extensions: ['log'] }],
        title: 'Save log',
      })
      return typeof path === 'string' && path !== '' ? path : null
    } catch (e) {
      this.tellSaveFailed(e)
      return null
    }
  }

  /** Tells the user that a save failed, and why. */
  tellSaveFailed(e: unknown): void {
    const reason = getErrorMessage(e)
    logger.error('saveLog', reason)
    this.deps.saveFailed(reason)
  }

  /** Asks the technician what to do with the entries that cannot be written. */
  askUnsaved(unsaved: Unsaved[]): Promise<UnsavedChoice> {
    return this.deps.askUnsaved(unsaved)
  }

  /** Tells the technician that `path` takes the entries of another device (`owner`) already. */
  tellFileTaken(path: string, owner: DeviceTag | null): void {
    logger.warn('saveLog: the file chosen takes the log of another device already', path, owner)
    this.deps.fileTaken(path, owner)
  }

  /**
   * Before the application ends, when nobody can be asked any more: the
   * entries not yet saved are written as an automatic save writes them, by
   * the window that holds the log; what the folder refuses goes elsewhere
   * (logFiles.ts), and what cannot be written anywhere is said in the
   * application log. Never fails.
   */
  async saveBeforeExit(): Promise<void> {
    try {
      // A log window that just now did not answer is not waited for twice.
      if (this.peerHoldsAll && this.holderSilent) {
        logger.error(`saveLog before exit: ${holderLost(INVOKE_TIMEOUT)}`)
        return
      }
      const left = await this.flushForExit({ elsewhere: true })
      if (left.length > 0) logger.error('saveLog before exit: entries not written', left)
    } catch (e) {
      logger.error('saveLog before exit', this.exitFailure(e))
    }
  }

  /**
   * Why writing the log before the end failed, for the application log: where
   * the log window holds the log and did not write it, that what it holds is
   * lost.
   */
  exitFailure(e: unknown): string {
    return this.peerHoldsAll ? holderLost(e) : getErrorMessage(e)
  }

  /**
   * The application is about to end: writes every entry not yet saved (by
   * the window that holds the log); what comes later of a device joins its
   * file. Gives the entries that could not be written.
   */
  async flushForExit(options: SaveOptions = {}): Promise<Unsaved[]> {
    // The traffic a take-back under way still holds is written too, once it has ended.
    if (this.held) await this.takingBackNow?.catch(() => undefined)
    if (this.isMain && this.isNewWindow && this.ownPart) {
      // Each window holds a part: the log window's comes back first, and
      // this window writes both; one that does not answer keeps its own.
      await this.takeBack(EXIT_SAVE_TIMEOUT).catch((e) => logger.error(`saveLog before exit: ${holderLost(e)}`))
    }
    if (this.peerHoldsAll) {
      try {
        const reply = await windowRequest(this.deps.bus, {
          event: INVOKE_EVENT,
          responseEvent: `${INVOKE_EVENT}_save_pending`,
          payload: { type: 'save_pending', options },
          target: WINDOW_LABEL.LOGS,
          timeout: EXIT_SAVE_TIMEOUT,
        })
        this.holderSilent = false
        return readUnsaved(reply.data)
      } catch (e) {
        this.holderSilent = true
        throw e
      }
    }
    return this.files.flush(options)
  }

  /**
   * The application ends; the entries the folder could not take go into the
   * files the technician chose, one per device (by the window that holds the
   * log). Gives the entries still not written.
   */
  saveUnsavedTo(chosen: ChosenFile[]): Promise<Unsaved[]> {
    return this.onExit({ do: 'save', chosen }, () => this.files.saveChosen(chosen))
  }

  /** The application ends; the technician gives up the entries that cannot be written. */
  discardUnsaved(): Promise<Unsaved[]> {
    return this.onExit({ do: 'discard' }, async () => {
      logger.warn('saveLog: entries given up as the application ends', await this.files.discardUnsaved())
      return []
    })
  }

  /** The application does not end after all: saves go on as before. */
  async keepRunning(): Promise<void> {
    await this.onExit({ do: 'keep' }, async () => {
      this.files.endExit()
      return []
    })
  }

  /** Runs a step of the exit here, or in the log window when that holds the log. */
  private async onExit(options: Record<string, unknown>, here: () => Promise<Unsaved[]>): Promise<Unsaved[]> {
    if (!this.peerHoldsAll) return here()
    const reply = await windowRequest(this.deps.bus, {
      event: INVOKE_EVENT,
      responseEvent: `${INVOKE_EVENT}_exit_unsaved`,
      payload: { type: 'exit_unsaved', options },
      target: WINDOW_LABEL.LOGS,
      timeout: REQUEST_TIMEOUT,
    })
    return readUnsaved(reply.data)
  }

  /** The log window carries out the main window's step of the exit. */
  private exitStep(options: unknown): Promise<Unsaved[]> {
    const step = isRecord(options) ? options.do : undefined
    if (step === 'save') return this.saveUnsavedTo(readChosen(isRecord(options) ? options.chosen : undefined))
    if (step === 'discard') return this.discardUnsaved()
    if (step === 'keep') return this.keepRunning().then(() => [])
    return Promise.reject(new Error(`unknown exit step: ${String(step)}`))
  }

  clear(): void {
    this.data.splice(0, this.data.length)
    this.dataId = 1
    this.chars = 0
    this.earlyRetryAt = 0
    this.files.clear()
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
      // Traffic from the main window only reaches the log window, and only
      // until it has written its log for the last time: the main window
      // records what it did not say it took.
      if (this.isMain || this.shut) return
      if (typeof payload.seq === 'number' && payload.seq > this.took) this.took = payload.seq
      const at = typeof payload.at === 'number' && Number.isFinite(payload.at) ? new Date(payload.at) : undefined
      const device = 'device' in payload ? deviceTag(payload.device) : undefined
      this.send(payload.value, isRecord(payload.options) ? (payload.options as SendOptions) : undefined, at, device)
      this.sayTook()
      return
    }
    if (kind === 'took') {
      // Only the log window says so, and only the main window listens.
      if (this.isMain && typeof payload.seq === 'number') this.peerTook(payload.seq, payload.last === true)
      return
    }
    if (kind === 'taken') {
      // The main window has the log this window handed back (an answer it
      // waited for, not one that came too late): this window holds none.
      if (!this.isMain) this.givenBack()
      return
    }
    if (!isWindowRequestMessage(payload) || payload.target !== this.label) return
    if (!this.isMain) {
      // The main window asks the log window only to write its log as the application ends.
      if (payload.source !== WINDOW_LABEL.MAIN) return
      if (kind === 'save_pending') {
        const options = this.optionsOf(payload)
        await this.answer(payload, 'save_pending', () => this.flushForExit({ elsewhere: isRecord(options) && options.elsewhere === true }))
      }
      else if (kind === 'exit_unsaved') await this.answer(payload, 'exit_unsaved', () => this.exitStep(this.optionsOf(payload)))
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
    const on = this.optionsOf(message) === true
    if (on !== this.peerCapture.on) this.peerCapture = { on, start: on ? this.now().getTime() : 0 }
    return this.answer(message, 'debug', () => this.toggleDebugLog(on))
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
    for (const k of stateFields()) {
      if (k === 'data') out[k] = this.data.map((e) => ({ id: e.id, message: e.message }))
      else if (k === 'entryDevices') out[k] = this.files.exportMarks()
      else if (k === 'unsaved') out[k] = this.files.exportUnsaved()
      else if (k === 'device') out[k] = this.device && { ...this.device }
      else out[k] = this[k]
    }
    return out as unknown as DeviceLogState
  }

  /** Answers the other window's state request. */
  async responseSyncData(source: string, event: string, id?: string): Promise<void> {
    if (source !== this.peer) return
    if (this.leaving) {
      // Written here already, or being written: taken back it would be
      // written twice. What it took comes before this request: it writes it.
      await this.deps.bus
        .emitTo(source, event, { code: 1, message: 'the log window writes its log itself and closes', data: { took: this.took }, id })
        .catch((e) => logger.error(`emit ${event} to ${source} error:`, e))
      return
    }
    if (this.isMain) {
      // The log window holds the log from now on: its own automatic save
      // takes over, and the traffic goes to it.
      this.cancelAutoSaveTimer()
      this.isNewWindow = true
      this.ownPart = false
      this.unreached = false
      this.captureCarried = false
      this.peerCapture = { on: this.isCaptureLog, start: this.captureStart }
    }
    const run = this.handLogOver(source, event, id)
    if (!this.isMain) this.handingBack = run
    try {
      await run
    } finally {
      if (this.handingBack === run) this.handingBack = null
    }
  }

  private async handLogOver(source: string, event: string, id?: string): Promise<void> {
    try {
      await this.deps.bus.emitTo(source, event, { code: 0, message: 'handle success', data: this.state(), id })
      // What could not be written is reported by the window that holds the log.
      this.files.handedOver()
      // The entries are the log window's now: a copy kept here would be
      // written a second time once the capture goes on here without them.
      if (this.isMain) this.removeEntries([...this.data])
      if (!this.isMain) this.handedBack += 1
    } catch (e) {
      logger.error(`emit ${event} to ${source} error:`, e)
    }
  }

  /** Log window: once no hand-back of its log is on its way (it then went back, or stays here). */
  async handBackSettled(): Promise<void> {
    while (this.handingBack) await this.handingBack
  }

  /** Takes the other window's log over. */
  async requestSync(timeout = SYNC_TIMEOUT): Promise<void> {
    const reply = await windowRequest(this.deps.bus, {
      event: SYNC_EVENT,
      responseEvent: SYNC_RESPONSE_EVENT,
      target: this.peer,
      timeout,
    })
    await this.syncData(reply.data)
  }

  /**
   * Takes a log state over: the entries replace the list, then the capture
   * state applies here. In the main window, the entries it recorded itself
   * while the log window kept its own follow those taken back.
   */
  async syncData(value: unknown): Promise<void> {
    const state = readLogState(value)
    const own = this.isMain && this.ownPart ? this.files.tagged(this.data) : []
    const ownUnsaved = own.length > 0 ? this.files.exportUnsaved() : []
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
    this.takeSearch(state)
    this.files.load(state.entryDevices, [...state.unsaved, ...ownUnsaved])
    for (const e of own) this.append(e.message, e.device)
    // The main window knows the device itself.
    if (!this.isMain && state.device) this.device = state.device
    if (this.isMain) {
      this.ownPart = false
      this.unreached = false
      this.peerTook(state.took, false)
    }
    await this.captureLog({ isCaptureLog: state.isCaptureLog, captureSecond: state.captureSecond, captureStart: state.captureStart })
    // What it was meant to get and did not take stays here, after its log.
    if (this.isMain) this.recordHanded(() => true)
    logger.info('sync devlogger info')
  }

  /**
   * The search of a log taken over. A search already typed in the log window
   * (while it waited for the log) is the technician's latest: it stays, its
   * counters counted again over the entries taken over, the current match
   * kept where it can be. Otherwise, and always in the main window (the log
   * window's search is newer than the one it left), the state's applies.
   */
  private takeSearch(state: DeviceLogState): void {
    if (this.isMain || this.searchMessage === '') {
      this.searchMessage = state.searchMessage
      this.searchSum = state.searchSum
      this.searchCurIndex = state.searchCurIndex
      return
    }
    const total = this.data.reduce((n, e) => n + findOccurrences(e.message, this.searchMessage).length, 0)
    this.searchSum = total
    this.searchCurIndex = total > 0 ? Math.min(Math.max(this.searchCurIndex, 0), total - 1) : -1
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
   * reported meanwhile is held and recorded after it, also when taking it
   * back fails (see the catch): then the traffic stays here.
   */
  takeBack(timeout = SYNC_TIMEOUT): Promise<void> {
    const run = this.takeBackOnce(timeout).finally(() => {
      if (this.takingBackNow === run) this.takingBackNow = null
    })
    this.takingBackNow = run
    return run
  }

  private async takeBackOnce(timeout: number): Promise<void> {
    this.hold()
    this.isNewWindow = false
    this.takingBack = true
    const gone = this.peersGone
    try {
      await this.requestSync(timeout)
      // It keeps no copy: one kept would be written again.
      this.emit({ type: 'taken' }).catch(() => undefined)
    } catch (e) {
      // Unless the log window went meanwhile (it closed by itself): one
      // that writes its log itself and goes keeps what it took, and the
      // rest stays here; one that does not answer keeps the log it holds,
      // and the traffic stays here; one that cannot be reached is gone or
      // stays (unreachable).
      if (this.peersGone === gone) {
        const took = tookOf(e)
        this.isNewWindow = true
        if (took !== undefined) this.peerTook(took, true)
        else if (timedOut(e)) this.keepOwnPart()
        else this.unreachable()
      }
      throw e
    } finally {
      this.takingBack = false
      this.release()
    }
  }

  /** Log window: the main window took the log back; nothing of it stays here to be written again. */
  private givenBack(): void {
    this.removeEntries([...this.data])
    this.clearCaptureLog()
  }

  /**
   * Log window, asked to close while the main window does not take its log
   * back (its page stands still): writes the log itself, as before the end,
   * and gives the main window nothing any more.
   */
  async saveBeforeLeaving(): Promise<void> {
    this.leaving = true
    // Traffic that reaches this window while it writes is written too.
    let recorded: number
    do {
      recorded = this.dataId
      await this.saveBeforeExit()
    } while (this.dataId !== recorded)
    // From here on it takes nothing: the main window records what comes after the last piece it took.
    this.shut = true
    await this.emit({ type: 'took', seq: this.took, last: true }).catch((e) => logger.error('tell the main window what this window took error', e))
  }

  /**
   * The log window is gone: traffic stays here again. When it went without
   * handing the log back (it wrote the log itself while this page stood
   * still), the capture goes on here as it was there.
   */
  peerGone(): void {
    this.peersGone += 1
    const alone = this.isMain && (this.isNewWindow || this.takingBack)
    this.isNewWindow = false
    this.ownPart = false
    this.unreached = false
    if (!this.isMain) return
    if (alone) this.carryCaptureHere()
    // What it was meant to get and did not say it took (it said so as it left, if it could).
    this.recordHanded(() => true)
    this.endTakeBack()
  }
}

/** The main window's word for the application log when the log window did not write the log it holds. */
function holderLost(e: unknown): string {
  const why =
    isRecord(e) && e.code === INVOKE_TIMEOUT.code && e.message === INVOKE_TIMEOUT.message
      ? `the log window did not answer within ${EXIT_SAVE_TIMEOUT} ms`
      : `the log window could not write its log (${getErrorMessage(e)})`
  return `${why}: the device log it holds is not written and is lost`
}
