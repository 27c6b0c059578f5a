import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { setShell } from '@/bridge/korbi'
import { createFakeShell, type FakeShell } from '@/testing/fakeShell'
import { setupI18n } from '@/i18n'
import { setActiveI18n } from '@/i18n/useT'
import { messages } from '@/components/message/messages'
import { useErrorLogStore } from '@/store/errorLog'
import { LogFiles, type DeviceTag, type LogEntry, type Unsaved } from './logFiles'
import { closeUnsaved, showFileTaken, showUnsaved } from './warn'

const A: DeviceTag = { a: 'V2', b: '860000000000042', e: 'KY7M2227' }
const B: DeviceTag = { a: 'B7', b: '869900776655443', e: 'KX7D2227' }

let shell: FakeShell

beforeEach(() => {
  for (const m of ['log', 'debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {})
  shell = createFakeShell().handle('plugin:log|log', () => null)
  setShell(shell)
  vi.useFakeTimers({ now: new Date(2024, 2, 5, 6, 7, 8) })
})
afterEach(() => {
  vi.useRealTimers()
  setShell(null)
})

/**
 * A folder of files, a path of which may refuse writes, and what the
 * technician was shown: `shown` the failures on screen (null: none).
 */
function folder() {
  const files = new Map<string, string>()
  const refused = new Map<string, string>()
  const report = { shown: null as Unsaved[] | null, closes: [] as boolean[] }
  let folderError: Error | null = null
  const refusal = (path: string) => [...refused].find(([part]) => path.includes(part))?.[1]
  const list: LogEntry[] = []
  const log: LogFiles = new LogFiles({
    now: () => new Date(),
    entries: () => list,
    remove: (gone) => {
      list.splice(0, list.length, ...list.filter((e) => !gone.includes(e)))
      log.prune(list)
    },
    currentDevice: async () => B,
    report: {
      show: (unsaved) => void (report.shown = unsaved),
      close: (written) => {
        report.shown = null
        report.closes.push(written)
      },
    },
    files: {
      logFolder: async () => {
        if (folderError) throw folderError
        return '/logs/device'
      },
      join: async (dir, name) => `${dir}/${name}`,
      exists: async (path) => files.has(path),
      writeText: async (path, text) => {
        const why = refusal(path)
        if (why) throw new Error(why)
        files.set(path, text)
        return null
      },
      appendText: async (path, text) => {
        const why = refusal(path)
        if (why) throw new Error(why)
        files.set(path, (files.get(path) ?? '') + text)
        return null
      },
      saveDialog: async () => null,
      fallbackFolders: async () => ['/logs', '/data/velantor/device-logs'],
    },
  })
  let id = 0
  /** Records entries of `device`, as the logger does. */
  const record = (device: DeviceTag | null, ...texts: string[]) => {
    for (const t of texts) {
      list.push({ id, message: t })
      log.attribute(id, device)
      id += 1
    }
  }
  /** An automatic save of the whole list. */
  const save = () => log.save()
  const byName = () => Object.fromEntries([...files].map(([p, t]) => [p.slice('/logs/device/'.length), t.split('\n')]))
  return {
    log,
    files,
    list,
    report,
    record,
    save,
    byName,
    refuse: (part: string, why: string) => refused.set(part, why),
    allow: (part: string) => refused.delete(part),
    failFolder: (e: Error | null) => (folderError = e),
  }
}

describe('a file per device', () => {
  it('writes each device\'s entries into a file named after it, in the order they came', async () => {
    const f = folder()
    f.record(A, 'a1', 'a2')
    f.record(B, 'b1')
    f.record(A, 'a3')
    f.record(null, 'search')
    await f.save()
    expect(f.byName()).toEqual({
      '20240305060708_V2_860000000000042.log': ['a1', 'a2', 'a3'],
      '20240305060708_B7_869900776655443.log': ['b1'],
      '20240305060708.log': ['search'],
    })
    expect(f.list).toEqual([])
    expect(f.report.shown).toBeNull()
  })

  it('a failed write keeps its entries with their device; the next save writes them under that name and ends the report', async () => {
    const f = folder()
    f.record(A, 'a1', 'a2')
    f.refuse('_V2_', 'failed to write: Permission denied')
    f.record(B, 'b1')
    await f.save()
    // B's file is written, A's entries wait.
    expect(Object.keys(f.byName())).toEqual(['20240305060708_B7_869900776655443.log'])
    expect(f.list.map((e) => e.message)).toEqual(['a1', 'a2'])
    expect(f.report.shown).toEqual([{ device: A, count: 2, reason: 'failed to write: Permission denied' }])
    expect(f.log.unsaved(f.list)).toEqual([{ device: A, count: 2, reason: 'failed to write: Permission denied' }])
    // More of both devices meanwhile; then the folder takes everything.
    f.record(B, 'b2')
    f.record(A, 'a3')
    f.allow('_V2_')
    vi.setSystemTime(new Date(2024, 2, 5, 6, 17, 8))
    await f.save()
    expect(f.byName()).toEqual({
      '20240305060708_B7_869900776655443.log': ['b1'],
      '20240305061708_V2_860000000000042.log': ['a1', 'a2', 'a3'],
      '20240305061708_B7_869900776655443.log': ['b2'],
    })
    expect(f.report.shown).toBeNull()
    expect(f.report.closes).toEqual([true])
  })

  it('a folder that cannot be had keeps every device\'s entries, each reported', async () => {
    const f = folder()
    f.record(A, 'a1')
    f.record(B, 'b1', 'b2')
    f.failFolder(new Error('Failed to get log path'))
    await f.save()
    expect(f.files.size).toBe(0)
    expect(f.list).toHaveLength(3)
    expect(f.report.shown).toEqual([
      { device: A, count: 1, reason: 'Failed to get log path' },
      { device: B, count: 2, reason: 'Failed to get log path' },
    ])
    // Entries that go without being written (the log cleaned) end what was reported.
    f.list.splice(0, 1)
    f.log.forgetGone(f.list)
    expect(f.report.shown?.map((u) => u.device)).toEqual([B])
    f.list.splice(0)
    f.log.forgetGone(f.list)
    expect(f.report.shown).toBeNull()
    expect(f.report.closes).toEqual([true])
  })

  it('an empty list writes one empty file named after the device now', async () => {
    const f = folder()
    expect(await f.save()).toBe(true)
    expect(f.byName()).toEqual({ '20240305060708_B7_869900776655443.log': [''] })
  })
})

describe('between the windows', () => {
  it('the devices of the entries and what could not be written move with the log', async () => {
    const from = folder()
    from.record(A, 'a1', 'a2')
    from.record(B, 'b1')
    from.failFolder(new Error('disk full'))
    await from.save()
    const marks = JSON.parse(JSON.stringify(from.log.exportMarks()))
    const unsaved = JSON.parse(JSON.stringify(from.log.exportUnsaved()))
    from.log.handedOver()
    // The message closes where the log was; its error record stays for the one that takes it.
    expect(from.report.closes).toEqual([false])

    const to = folder()
    to.log.load(marks, unsaved)
    expect(to.report.shown).toEqual(unsaved)
    to.list.push(...from.list)
    expect(to.log.byDevice(to.list).map((g) => [g.device?.b, g.entries.map((e) => e.message)])).toEqual([
      [A.b, ['a1', 'a2']],
      [B.b, ['b1']],
    ])
    await to.save()
    expect(Object.keys(to.byName())).toEqual(['20240305060708_V2_860000000000042.log', '20240305060708_B7_869900776655443.log'])
    expect(to.report.closes).toEqual([true])
  })
})

describe('while the application ends', () => {
  it('what a device sends after its file was written joins that file; keeping the application running ends that', async () => {
    const f = folder()
    f.record(A, 'a1')
    f.log.beginExit()
    await f.save()
    f.record(A, 'a2')
    await f.save()
    expect(f.byName()).toEqual({ '20240305060708_V2_860000000000042.log': ['a1', 'a2'] })
    f.log.endExit()
    f.record(A, 'a3')
    await f.save()
    expect(f.byName()['20240305060708_V2_860000000000042_2.log']).toEqual(['a3'])
  })

  it('entries the folder refuses go into the file chosen for their device, replacing it; later ones join it', async () => {
    const f = folder()
    f.files.set('/picked/a.log', 'an older file')
    f.record(A, 'a1')
    f.record(B, 'b1')
    f.refuse('/logs/', 'Not a directory')
    expect((await f.log.flush()).map((u) => [u.device, u.count])).toEqual([
      [A, 1],
      [B, 1],
    ])
    expect(await f.log.saveChosen([{ device: A, path: '/picked/a.log' }])).toEqual([{ device: B, count: 1, reason: 'Not a directory' }])
    expect(f.files.get('/picked/a.log')).toBe('a1')
    expect(f.list.map((e) => e.message)).toEqual(['b1'])
    expect(f.report.shown?.map((u) => u.device)).toEqual([B])
    // A file that cannot be written either: why, for the next question.
    f.refuse('/picked/b', 'Read-only file system')
    expect(await f.log.saveChosen([{ device: B, path: '/picked/b.log' }])).toEqual([{ device: B, count: 1, reason: 'Read-only file system' }])
    // Given up: gone, and nothing is reported any more.
    expect(await f.log.discardUnsaved()).toBe(1)
    expect(f.list).toEqual([])
    expect(f.report.shown).toBeNull()
    // Later entries join the chosen file whatever becomes of the folder.
    f.failFolder(new Error('failed to create /logs/device: Not a directory'))
    f.record(A, 'a2')
    await f.save()
    expect(f.files.get('/picked/a.log')).toBe('a1\na2')
    expect(f.report.shown).toBeNull()
  })

  it('a file chosen for one device\'s entries takes no other device\'s: the other\'s stay, saying why', async () => {
    const f = folder()
    f.record(A, 'a1')
    f.record(B, 'b1')
    f.refuse('/logs/', 'Not a directory')
    await f.log.flush()
    const taken = { device: B, count: 1, reason: '/picked/x.log holds the device log of V2 860000000000042' }
    expect(
      await f.log.saveChosen([
        { device: A, path: '/picked/x.log' },
        { device: B, path: '/picked/x.log' },
      ]),
    ).toEqual([taken])
    // Nor when chosen again later.
    expect(await f.log.saveChosen([{ device: B, path: '/picked/x.log' }])).toEqual([taken])
    expect(f.files.get('/picked/x.log')).toBe('a1')
    expect(f.list.map((e) => e.message)).toEqual(['b1'])
    expect(f.report.shown).toEqual([taken])
    expect(await f.log.saveChosen([{ device: B, path: '/picked/y.log' }])).toEqual([])
    expect(f.files.get('/picked/y.log')).toBe('b1')
  })

  it.each([
    ['the logs folder', [], '/logs/20240305060708_V2_860000000000042.log'],
    ['the data folder', ['/logs/'], '/data/velantor/device-logs/20240305060708_V2_860000000000042.log'],
    ['no folder', ['/logs/', '/data/'], null],
  ])('the last save, with nobody to ask, writes what the log folder refuses into %s and says where', async (_, refusedToo, where) => {
    const f = folder()
    f.refuse('/logs/device/', 'Not a directory')
    for (const part of refusedToo) f.refuse(part, 'Read-only file system')
    f.record(A, 'a1')
    // While the technician can be asked, nothing goes elsewhere.
    expect(await f.log.flush()).toEqual([{ device: A, count: 1, reason: 'Not a directory' }])
    expect(f.files.size).toBe(0)
    f.record(A, 'a2')
    const left = await f.log.flush({ elsewhere: true })
    const said = shell
      .callsOf('plugin:log|log')
      .map((r) => String(r.message))
      .filter((m) => m.includes('saveLog:'))
    if (where) {
      expect(left).toEqual([])
      expect([...f.files]).toEqual([[where, 'a1\na2']])
      expect(f.list).toEqual([])
      expect(f.report.shown).toBeNull()
      expect(said).toContainEqual(expect.stringContaining(`(Not a directory); 2 entries written into ${where}`))
      // What comes after joins that file.
      f.record(A, 'a3')
      await f.save()
      expect(f.files.get(where)).toBe('a1\na2\na3')
    } else {
      expect(left).toEqual([{ device: A, count: 2, reason: 'Not a directory' }])
      expect(f.list).toHaveLength(2)
      expect(f.report.shown).toEqual(left)
      expect(said).toContainEqual(expect.stringContaining('2 entries of V2 860000000000042 could not be written anywhere: Not a directory; Read-only file system'))
    }
  })
})

describe('what the technician is shown', () => {
  beforeEach(async () => {
    const pinia = createPinia()
    createApp({}).use(pinia)
    setActivePinia(pinia)
    setActiveI18n(await setupI18n('en'))
  })
  afterEach(() => setActiveI18n(null))

  it('a message that stays until closed and an error record naming the device of the entries; both go once written', () => {
    const handlers: { close: ReturnType<typeof vi.fn> }[] = []
    const shown = vi.spyOn(messages, 'error').mockImplementation((() => {
      const h = { close: vi.fn() }
      handlers.push(h)
      return h
    }) as never)
    const errors = useErrorLogStore()
    const unsaved: Unsaved[] = [
      { device: A, count: 120, reason: 'failed to write /x/logs/device/a.log: Not a directory' },
      { device: null, count: 3, reason: 'failed to write /x/logs/device/a.log: Not a directory' },
    ]
    showUnsaved(unsaved)
    const text =
      'The device log could not be saved into the log folder: failed to write /x/logs/device/a.log: Not a directory. ' +
      'Entries kept for the next save: V2 860000000000042 (120), no device (3).'
    expect(shown.mock.calls[0][0]).toMatchObject({ message: text, duration: 0, showClose: true })
    expect(errors.errorRecord).toEqual({ imei: A.b, paramVersion: A.e, content: text, count: 2, operation: 'saveLog' })
    // The same again: no second message.
    showUnsaved(unsaved)
    expect(shown).toHaveBeenCalledTimes(1)
    closeUnsaved(true)
    expect(handlers[0].close).toHaveBeenCalled()
    expect(errors.errorRecord).toBeNull()
    // A device operation's record stands beside it, and stays once they are written.
    showUnsaved(unsaved)
    errors.update({ content: 'Save Device: apn', count: 1 })
    expect(errors.records.map((r) => r.content)).toEqual(['Save Device: apn', text])
    closeUnsaved(true)
    expect(errors.records.map((r) => r.content)).toEqual(['Save Device: apn'])
  })

  it('a file another device\'s entries take: the message stays until closed, past the save dialog asked again', () => {
    const shown = vi.spyOn(messages, 'warning').mockImplementation((() => ({ close: vi.fn() })) as never)
    showFileTaken('/picked/a.log', A)
    showFileTaken('/picked/b.log', null)
    expect(shown.mock.calls.map((c) => c[0])).toEqual([
      expect.objectContaining({ message: '/picked/a.log takes the device log of V2 860000000000042 already: choose another file.', duration: 0, showClose: true }),
      expect.objectContaining({ message: '/picked/b.log takes the device log of no device already: choose another file.', duration: 0, showClose: true }),
    ])
  })
})
