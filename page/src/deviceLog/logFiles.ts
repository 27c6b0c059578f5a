// The device log's files. Every entry keeps the device whose traffic it
// holds, and a save writes the entries of each device into a file of its own
// in the device-log folder, named after that device. Entries leave the log
// only once their file is written: a write that fails keeps them, still of
// their device, for the next save, and the failure is reported (a message
// that stays and the error record) until a later save has written them.
// Saves run one at a time.
//
// While the application ends, what a device sends after its file was written
// goes into that same file (whatever becomes of the folder meanwhile), and
// the entries the folder cannot take may go into a file the technician
// picks; no file takes the entries of two devices. The last save before the
// end, when nobody can be asked any more, writes what the folder refuses
// into another folder that takes it, and says where in the application log.
import { getErrorMessage, isRecord } from '@/utils/common'
import { logger } from '@/utils/logger'
import type { SaveDialogOptions } from '@/bridge/saveFile'
import { deviceLogFileName, numberedFileName } from './format'

export interface LogEntry {
  id: number
  message: string
}

/** What the logger needs of the file system. */
export interface LoggerFiles {
  /** The device-log folder. */
  logFolder(): Promise<string>
  join(dir: string, name: string): Promise<string>
  exists(path: string): Promise<boolean>
  /** Writes `text` into `path`, replacing what it held. */
  writeText(path: string, text: string): Promise<unknown>
  /** Adds `text` at the end of `path`. */
  appendText(path: string, text: string): Promise<unknown>
  saveDialog(options: SaveDialogOptions): Promise<string | null>
  /**
   * Folders that take a device's entries the device-log folder refused, as
   * the application ends and nobody can be asked, in the order to try them.
   */
  fallbackFolders(): Promise<string[]>
}

/** What a device's log files are named after: `a` and `b` (the IMEI) of its handshake; `e` (its model) for the error record. */
export type DeviceTag = {
  a: string
  b: string
  e: string
}

/** From the entry with id `from` on, the entries are of `device` (null: no device was known). */
export interface DeviceMark {
  from: number
  device: DeviceTag | null
}

/** Entries of one device that could not be written, and why. */
export interface Unsaved {
  device: DeviceTag | null
  count: number
  reason: string
}

/** Tells the technician what could not be written. */
export interface UnsavedReport {
  /** Shows what waits unwritten (replacing what was shown before); it stays until closed. */
  show(unsaved: Unsaved[]): void
  /**
   * Nothing reported waits here any more: closes the message. `written`:
   * the entries were written or given up, so the error record this report
   * wrote goes too; otherwise (the log moved to the other window) it stays.
   */
  close(written: boolean): void
}

const text = (v: unknown) => (typeof v === 'string' || typeof v === 'number' ? String(v) : '')

/** The tag of a device information record; null when it names no device. */
export function deviceTag(info: unknown): DeviceTag | null {
  if (!isRecord(info)) return null
  const tag = { a: text(info.a), b: text(info.b), e: text(info.e) }
  return tag.a || tag.b ? tag : null
}

/** What tells devices apart in file names; '' for none. */
export function deviceKey(device: DeviceTag | null | undefined): string {
  return device ? `${device.a}\u0000${device.b}` : ''
}

export function sameDevice(x: DeviceTag | null | undefined, y: DeviceTag | null | undefined): boolean {
  return deviceKey(x) === deviceKey(y)
}

/** How the technician is told of a device: its handshake values, as its files name it. */
export function deviceLabel(device: DeviceTag | null): string {
  return device ? [device.a, device.b].filter(Boolean).join(' ') : ''
}

/** Device marks from another window: ascending, each a plain tag or none. */
export function readMarks(value: unknown): DeviceMark[] {
  if (!Array.isArray(value)) return []
  const out: DeviceMark[] = []
  for (const m of value) {
    if (!isRecord(m) || typeof m.from !== 'number' || !Number.isFinite(m.from)) continue
    if (out.length > 0 && m.from <= out[out.length - 1].from) continue
    out.push({ from: m.from, device: deviceTag(m.device) })
  }
  return out
}

/** Failures from another window. */
export function readUnsaved(value: unknown): Unsaved[] {
  if (!Array.isArray(value)) return []
  return value
    .filter(isRecord)
    .map((u) => ({
      device: deviceTag(u.device),
      count: typeof u.count === 'number' && Number.isFinite(u.count) ? Math.max(0, Math.floor(u.count)) : 0,
      reason: typeof u.reason === 'string' ? u.reason : '',
    }))
}

/** Chosen files from another window (empty paths left out). */
export function readChosen(value: unknown): ChosenFile[] {
  if (!Array.isArray(value)) return []
  return value
    .filter((c): c is Record<string, unknown> => isRecord(c) && typeof c.path === 'string' && c.path !== '')
    .map((c) => ({ device: deviceTag(c.device), path: c.path as string }))
}

export interface LogFilesDeps {
  files: LoggerFiles
  report: UnsavedReport
  now(): Date
  /** The log's entries now, oldest first. */
  entries(): LogEntry[]
  /** Takes entries out of the log (written, or given up). */
  remove(entries: LogEntry[]): void
  /** The device now: names the (empty) file of a save without entries. */
  currentDevice(): Promise<DeviceTag | null>
}

export interface DeviceEntries {
  device: DeviceTag | null
  entries: LogEntry[]
}

/** A device's entries into the file the technician chose. */
export interface ChosenFile {
  device: DeviceTag | null
  path: string
}

export interface SaveOptions {
  /** Nobody can be asked any more: what the folder refuses goes into a folder of `fallbackFolders`. */
  elsewhere?: boolean
}

/** While the application ends: the file a device's entries go to, and that device. */
interface ExitFile {
  path: string
  device: DeviceTag | null
}

export class LogFiles {
  /** Ascending by `from`: which device the entries belong to. */
  private marks: DeviceMark[] = []
  /** Devices whose entries could not be written, by device key. */
  private failed = new Map<string, Unsaved>()
  /** Whether a failure is shown (so that its end closes it). */
  private shown = false
  /** While the application ends: the file each device's entries went to, by device key. */
  private exitFiles: Map<string, ExitFile> | null = null
  /** The save under way: true when it wrote every entry it took. */
  private saving: Promise<boolean> | null = null

  constructor(private readonly deps: LogFilesDeps) {}

  // ---- saves of the log ----------------------------------------------------

  /**
   * An automatic save: writes `entries` (default: the whole log) into the
   * device-log folder and takes the ones written out of the log. Entries
   * recorded meanwhile stay for the next save. A save asked for while one
   * runs is that one. True when every entry taken was written; never fails.
   */
  save(entries?: LogEntry[], options: SaveOptions = {}): Promise<boolean> {
    if (this.saving) return this.saving
    const run = async () => {
      try {
        const taken = entries ?? [...this.deps.entries()]
        const current = taken.length === 0 ? await this.deps.currentDevice() : null
        const written = await this.saveToFolder(taken, current, options)
        this.deps.remove(written)
        // Entries cleaned from the log meanwhile are nobody's failure.
        this.forgetGone(this.deps.entries())
        return written.length === taken.length
      } catch (e) {
        logger.error('saveLog', getErrorMessage(e))
        return false
      }
    }
    const saving = run().finally(() => {
      this.saving = null
    })
    this.saving = saving
    return saving
  }

  /** Once the save under way has ended, writes those of `entries` still in the log. */
  async saveOf(entries: LogEntry[]): Promise<void> {
    await this.idle()
    const left = new Set(this.deps.entries())
    const rest = entries.filter((e) => left.has(e))
    if (rest.length > 0) await this.save(rest)
  }

  /** Writes every entry not yet saved, those of a save under way included; nothing when there are none. */
  async savePending(options: SaveOptions = {}): Promise<void> {
    await this.idle()
    if (this.deps.entries().length > 0) await this.save(undefined, options)
  }

  /**
   * The application is about to end: writes every entry not yet saved; what
   * comes later of a device joins its file. Gives what could not be written.
   */
  async flush(options: SaveOptions = {}): Promise<Unsaved[]> {
    this.beginExit()
    await this.savePending(options)
    return this.unsaved(this.deps.entries())
  }

  /** The application ends: the entries the folder refused go into the files chosen for their devices. Gives what is still not written. */
  async saveChosen(chosen: ChosenFile[]): Promise<Unsaved[]> {
    await this.idle()
    this.deps.remove(await this.saveToChosen([...this.deps.entries()], chosen))
    return this.unsaved(this.deps.entries())
  }

  /** The application ends: the entries the folder refused are given up. Gives how many. */
  async discardUnsaved(): Promise<number> {
    await this.idle()
    const devices = this.unsaved(this.deps.entries()).map((u) => u.device)
    const gone = this.byDevice(this.deps.entries())
      .filter((g) => devices.some((d) => sameDevice(d, g.device)))
      .flatMap((g) => g.entries)
    this.deps.remove(gone)
    this.discard(devices)
    return gone.length
  }

  private async idle(): Promise<void> {
    while (this.saving) await this.saving
  }

  // ---- which device --------------------------------------------------------

  /** The entries from `id` on are of `device`. */
  attribute(id: number, device: DeviceTag | null): void {
    const last = this.marks[this.marks.length - 1]
    if (last && sameDevice(last.device, device)) return
    if (last && last.from >= id) this.marks.pop()
    this.marks.push({ from: id, device })
  }

  /** `entries` (ascending by id) with the device of each. */
  tagged(entries: LogEntry[]): { message: string; device: DeviceTag | null }[] {
    return this.byDevice(entries)
      .flatMap((g) => g.entries.map((e) => ({ e, device: g.device })))
      .sort((x, y) => x.e.id - y.e.id)
      .map(({ e, device }) => ({ message: e.message, device }))
  }

  /** The device of the newest entry; undefined before the first. */
  lastDevice(): DeviceTag | null | undefined {
    return this.marks[this.marks.length - 1]?.device
  }

  /**
   * `entries` (ascending by id, as the list holds them) grouped by device,
   * each group in list order, the groups in the order of their first entry.
   */
  byDevice(entries: LogEntry[]): DeviceEntries[] {
    const groups = new Map<string, DeviceEntries>()
    let m = -1
    for (const e of entries) {
      while (m + 1 < this.marks.length && this.marks[m + 1].from <= e.id) m += 1
      const device = m >= 0 ? this.marks[m].device : null
      const key = deviceKey(device)
      let group = groups.get(key)
      if (!group) groups.set(key, (group = { device, entries: [] }))
      group.entries.push(e)
    }
    return [...groups.values()]
  }

  /** The marks that still name a device of `entries`, the newest kept always. */
  prune(entries: LogEntry[]): void {
    if (this.marks.length < 2) return
    const first = entries[0]?.id ?? Infinity
    let keep = 0
    while (keep + 1 < this.marks.length && this.marks[keep + 1].from <= first) keep += 1
    if (keep > 0) this.marks.splice(0, keep)
  }

  /** The log is emptied: no entry, no failure. */
  clear(): void {
    this.marks = []
    this.forgetFailures()
  }

  // ---- between the windows -------------------------------------------------

  exportMarks(): DeviceMark[] {
    return this.marks.map((m) => ({ from: m.from, device: m.device && { ...m.device } }))
  }

  exportUnsaved(): Unsaved[] {
    return [...this.failed.values()].map((u) => ({ ...u, device: u.device && { ...u.device } }))
  }

  /** Takes over the other window's log: its marks and its failures, shown here from now on. */
  load(marks: DeviceMark[], unsaved: Unsaved[]): void {
    this.marks = marks
    this.failed = new Map(unsaved.map((u) => [deviceKey(u.device), u]))
    if (this.failed.size > 0) {
      this.deps.report.show([...this.failed.values()])
      this.shown = true
    } else if (this.shown) {
      this.deps.report.close(false)
      this.shown = false
    }
  }

  /** The log went to the other window: its failures are reported there. */
  handedOver(): void {
    this.failed.clear()
    if (this.shown) this.deps.report.close(false)
    this.shown = false
  }

  // ---- writing -------------------------------------------------------------

  /**
   * Writes each device's entries into a file of its own in the device-log
   * folder. Gives the entries written; the others stay, reported, for the
   * next save. An empty list writes one empty file, named after `current`.
   */
  async saveToFolder(entries: LogEntry[], current: DeviceTag | null = null, options: SaveOptions = {}): Promise<LogEntry[]> {
    const groups = entries.length > 0 ? this.byDevice(entries) : [{ device: current, entries: [] }]
    // Only a save that begins once the exit has begun makes the files that take what comes later.
    const exit = this.exitFiles
    const written: LogEntry[] = []
    let folder: Promise<string> | null = null
    for (const group of groups) {
      try {
        // A device with a file of the exit adds to it, whatever the folder's state.
        let path = exit?.get(deviceKey(group.device))?.path
        if (!path) {
          folder ??= this.deps.files.logFolder()
          path = await this.freePath(await folder, deviceLogFileName(group.device, this.deps.now()))
        }
        await this.writeGroup(group, path, exit)
        written.push(...group.entries)
      } catch (e) {
        if (options.elsewhere && (await this.writeElsewhere(group, e, exit))) written.push(...group.entries)
        else this.failure(group, e)
      }
    }
    this.report()
    return written
  }

  /**
   * Nobody can be asked: a device's entries the folder refused (`why`) go
   * into the first fallback folder that takes them, and the application log
   * says where. False when none does (the failure is then reported as ever).
   */
  private async writeElsewhere(group: DeviceEntries, why: unknown, exit: Map<string, ExitFile> | null): Promise<boolean> {
    const who = deviceLabel(group.device) || 'no device'
    const reasons = [getErrorMessage(why)]
    let folders: string[] = []
    try {
      folders = await this.deps.files.fallbackFolders()
    } catch (e) {
      reasons.push(getErrorMessage(e))
    }
    for (const folder of folders) {
      try {
        const path = await this.freePath(folder, deviceLogFileName(group.device, this.deps.now()))
        await this.writeGroup(group, path, exit)
        logger.warn(`saveLog: the log folder could not take the device log of ${who} (${reasons[0]}); ${group.entries.length} entries written into ${path}`)
        return true
      } catch (e) {
        reasons.push(getErrorMessage(e))
      }
    }
    logger.error(`saveLog: ${group.entries.length} entries of ${who} could not be written anywhere: ${reasons.join('; ')}`)
    return false
  }

  /**
   * While the application ends: each device's entries into the file the
   * technician chose for it (replacing what it held); what the device sends
   * later goes there too. Gives the entries written.
   */
  async saveToChosen(entries: LogEntry[], chosen: ChosenFile[]): Promise<LogEntry[]> {
    this.beginExit()
    const written: LogEntry[] = []
    for (const group of this.byDevice(entries)) {
      const choice = chosen.find((c) => sameDevice(c.device, group.device))
      if (!choice) continue
      try {
        const owner = this.exitOwner(choice.path, group.device)
        if (owner !== undefined) throw new Error(`${choice.path} holds the device log of ${deviceLabel(owner) || 'no device'}`)
        // The chosen file is replaced; what comes later is added to it.
        this.exitFiles?.delete(deviceKey(group.device))
        await this.writeGroup(group, choice.path, this.exitFiles)
        written.push(...group.entries)
      } catch (e) {
        this.failure(group, e)
      }
    }
    this.report()
    return written
  }

  /** While the application ends: the other device whose entries went into `path`; undefined when none. */
  exitOwner(path: string, device: DeviceTag | null): DeviceTag | null | undefined {
    for (const [key, file] of this.exitFiles ?? []) if (file.path === path && key !== deviceKey(device)) return file.device
    return undefined
  }

  /** The entries given up: their failures end. */
  discard(devices: (DeviceTag | null)[]): void {
    for (const d of devices) this.failed.delete(deviceKey(d))
    this.report(true)
  }

  /** The failures whose device has entries in `entries`, counted there. */
  unsaved(entries: LogEntry[]): Unsaved[] {
    if (this.failed.size === 0) return []
    const out: Unsaved[] = []
    for (const group of this.byDevice(entries)) {
      const failed = this.failed.get(deviceKey(group.device))
      if (failed) out.push({ ...failed, count: group.entries.length })
    }
    return out
  }

  /** Failures of devices that no longer have entries in `entries` end (the entries went). */
  forgetGone(entries: LogEntry[]): void {
    if (this.failed.size === 0) return
    const left = new Set(this.byDevice(entries).map((g) => deviceKey(g.device)))
    for (const key of [...this.failed.keys()]) if (!left.has(key)) this.failed.delete(key)
    this.report(true)
  }

  /** The application is about to end: each device's later entries join the file its entries go to now. */
  beginExit(): void {
    this.exitFiles ??= new Map()
  }

  /** It does not end after all: the next saves make new files again. */
  endExit(): void {
    this.exitFiles = null
  }

  private forgetFailures(): void {
    this.failed.clear()
    this.report(true)
  }

  private failure(group: DeviceEntries, e: unknown): void {
    const reason = getErrorMessage(e)
    logger.error('saveLog', reason)
    this.failed.set(deviceKey(group.device), { device: group.device, count: group.entries.length, reason })
  }

  /** Shows the failures there are; closes what was shown when there are none. */
  private report(givenUp = false): void {
    if (this.failed.size > 0) {
      this.deps.report.show([...this.failed.values()])
      this.shown = true
    } else if (this.shown) {
      this.deps.report.close(true)
      this.shown = false
      if (!givenUp) logger.info('saveLog: the entries kept after a failed save are written')
    }
  }

  /** Writes a device's entries into `path`; during the exit (`exit`), adds them to that device's file of the exit. */
  private async writeGroup(group: DeviceEntries, path: string, exit: Map<string, ExitFile> | null): Promise<void> {
    const { files } = this.deps
    const key = deviceKey(group.device)
    const body = group.entries.map((e) => e.message).join('\n')
    const adding = exit?.get(key)?.path === path
    if (adding && group.entries.length === 0) return
    const result = adding ? await files.appendText(path, `\n${body}`) : await files.writeText(path, body)
    exit?.set(key, { path, device: group.device })
    this.failed.delete(key)
    logger.info('saveLog success', result ?? path)
  }

  /** `name` in `folder`, numbered when a file of that name exists (saves never replace each other). */
  private async freePath(folder: string, name: string): Promise<string> {
    const { files } = this.deps
    let path = await files.join(folder, name)
    for (let n = 2; n < 1000 && (await files.exists(path)); n++) path = await files.join(folder, numberedFileName(name, n))
    return path
  }
}
