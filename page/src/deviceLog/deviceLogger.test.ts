// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setShell } from '@/bridge/korbi'
import { createFakeShell, type FakeShell } from '@/testing/fakeShell'
import { createFakeWindows, type FakeWindows } from '@/testing/windowPair'
import { DeviceLogger, MAX_LOG_ENTRIES, type LoggerDeps } from './deviceLogger'
import type { Unsaved } from './logFiles'
import { cleanNamePart, deviceLogFileName, formatCaptureTime, maskForLog, upgradeLogFileName } from './format'

// 2024-03-05 06:07:08.009 local time
const T0 = new Date(2024, 2, 5, 6, 7, 8, 9)

let shell: FakeShell

beforeEach(() => {
  for (const m of ['log', 'debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {})
  shell = createFakeShell().handle('plugin:log|log', () => null)
  setShell(shell)
  vi.useFakeTimers({ now: T0 })
})
afterEach(() => {
  vi.useRealTimers()
  setShell(null)
})

/** The device behind the main window, and the files the logger writes. */
function world(windows: FakeWindows = createFakeWindows(['main'])) {
  const written: string[] = []
  const files = new Map<string, string>()
  const warnings: string[] = []
  const failures: string[] = []
  // What the technician is shown of entries the folder could not take (null: nothing).
  const report = { shown: null as Unsaved[] | null, closed: [] as boolean[] }
  const device = {
    connected: true,
    devInfo: { a: 'V1', b: '861234567890123', e: 'KY7M2227' } as Record<string, unknown>,
    frames: [] as string[],
  }
  let writeFailure: unknown = null
  let dialogAnswer: string | null = '/picked/file.log'
  const dialogs: unknown[] = []
  const loggers: Record<string, DeviceLogger> = {}
  const deps = (label: string): LoggerDeps => ({
    bus: windows.bus(label),
    now: () => new Date(),
    warn: (t) => void warnings.push(t),
    saveFailed: (reason) => void failures.push(reason),
    report: {
      show: (unsaved) => void (report.shown = unsaved),
      close: (written) => {
        report.shown = null
        report.closed.push(written)
      },
    },
    askUnsaved: async () => 'keep',
    fileTaken: (path) => void warnings.push(`taken: ${path}`),
    device: {
      devInfo: () => device.devInfo,
      write: async (text) => {
        if (!device.connected) throw new Error('Impossible to write to /dev/ttyUSB0')
        written.push(text)
        return text.length
      },
      invoke: async (type, args) => (type === 'isConnected' ? device.connected : { type, args }),
      sendDebugCommand: async ({ a, b }) => {
        const frame = `*pwd#123456#debug#${a},${b}*`
        loggers.main.send(frame, { type: 2 })
        if (!device.connected) throw new Error('Impossible to write to /dev/ttyUSB0')
        device.frames.push(`debug#${a},${b}`)
        return frame.length
      },
    },
    files: {
      logFolder: async () => '/app/logs/device',
      join: async (dir, name) => `${dir}/${name}`,
      exists: async (path) => files.has(path),
      writeText: async (path, text) => {
        if (writeFailure) throw writeFailure
        files.set(path, text)
        return null
      },
      appendText: async (path, text) => {
        if (writeFailure) throw writeFailure
        files.set(path, (files.get(path) ?? '') + text)
        return null
      },
      saveDialog: async (options) => {
        dialogs.push(options)
        return dialogAnswer
      },
      fallbackFolders: async () => [],
    },
  })
  const make = (label: string) => (loggers[label] = new DeviceLogger({ label, deps: deps(label) }))
  return {
    windows,
    device,
    written,
    files,
    warnings,
    failures,
    report,
    dialogs,
    loggers,
    make,
    failWrites: (e: unknown) => (writeFailure = e),
    answerDialog: (path: string | null) => (dialogAnswer = path),
  }
}

describe('entries, counter and file names', () => {
  it('formats entries by type and masks the password', async () => {
    const w = world()
    const log = w.make('main')
    log.isCaptureLog = true
    const cases: [unknown, { type?: number } | undefined, string][] = [
      ['*resp:OK#tool:OK*', undefined, 'read:'],
      ['text\r\nwith lines', { type: 1 }, 'read:'],
      ['*restart#*', { type: 2 }, 'write:'],
      ['*restart#*', { type: 3 }, 'write:'],
      ['*pwd#123456#pwdset#654321*', { type: 2 }, 'write:'],
    ]
    for (const [value, options] of cases) log.send(value, options)
    expect(log.data.map((e) => e.id)).toEqual([0, 1, 2, 3, 4])
    log.data.forEach((entry, i) => {
      expect(entry.message.startsWith(`${cases[i][2]}\n2024-03-05 06:07:08.009 --> `)).toBe(true)
    })
    expect(log.data[1].message.endsWith('--> text\r\nwith lines')).toBe(true)
    expect(log.data[4].message).toContain('*pwd#******#pwdset#*******')
    expect(log.data[4].message).not.toContain('123456')
    expect(log.logTime).toBe('2024-03-05 06:07:08.009')
  })

  it('masks once: a text masked already, as handed over from the other window, keeps one mask', () => {
    const cases: [string, string][] = [
      ['*pwd#123456#getinfo#system*', '*pwd#******#getinfo#system*'],
      ['*pwd#*', '*pwd#*******'],
      ['*pwd#123456#login#654321*', '*pwd#******#login#******'.concat('*')],
      ['*login:secret#x:1*', '*login:******#x:1*'],
      ['*login:OK*', '*login:OK*'],
    ]
    for (const [raw, masked] of cases) {
      expect(maskForLog(raw)).toBe(masked)
      expect(maskForLog(maskForLog(raw))).toBe(masked)
      expect(maskForLog(maskForLog(maskForLog(raw)))).toBe(masked)
    }
  })

  it('counts capture time in minutes and seconds, with hours from one hour on', () => {
    const table: [number, string][] = [
      [0, '00:00'],
      [7, '00:07'],
      [59, '00:59'],
      [60, '01:00'],
      [3599, '59:59'],
      [3600, '01:00:00'],
      [90061, '25:01:01'],
    ]
    for (const [s, text] of table) expect(formatCaptureTime(s), String(s)).toBe(text)
  })

  it('names files from the time and the device values, each value one plain name part', () => {
    const at = new Date(2024, 2, 5, 6, 7, 8)
    const table: [Record<string, unknown> | null, string][] = [
      [{ a: 'V1', b: '861234567890123' }, '20240305060708_V1_861234567890123.log'],
      [{ a: '', b: '861234567890123' }, '20240305060708_861234567890123.log'],
      [{ a: 'V1' }, '20240305060708_V1.log'],
      [null, '20240305060708.log'],
      [{ a: '../../etc/passwd', b: 'x' }, '20240305060708__.._etc_passwd_x.log'],
      [{ a: '..', b: '/' }, '20240305060708.log'],
      [{ a: 'C:\\dev\\x', b: 'a*b?c|d' }, '20240305060708_C_dev_x_a_b_c_d.log'],
      [{ a: 'x'.repeat(300) }, `20240305060708_${'x'.repeat(64)}.log`],
    ]
    for (const [info, name] of table) {
      const made = deviceLogFileName(info, at)
      expect(made, JSON.stringify(info)).toBe(name)
      expect(made).not.toMatch(/[/\\]/)
    }
    expect(cleanNamePart('../../etc/passwd')).toBe('_.._etc_passwd')
    expect(upgradeLogFileName({ a: 'TRK', e: '', f: '1.2' }, at)).toBe('TRK_unknown_1.2_20240305060708.log')
    expect(upgradeLogFileName(undefined, at)).toBe('unknown_unknown_unknown_20240305060708.log')
  })
})

describe('capture', () => {
  it('switches the device log on with the first entry the ON frame, counts, and switches off without an entry', async () => {
    const w = world()
    const log = w.make('main')
    log.send('before capture')
    expect(log.data).toHaveLength(0)
    await log.captureLog()
    expect(log.isCaptureLog).toBe(true)
    expect(w.device.frames).toEqual(['debug#ON,60'])
    expect(log.data[0].message).toMatch(/^write:\n.* --> \*pwd#\*\*\*\*\*\*#debug#ON,60\*$/)
    await vi.advanceTimersByTimeAsync(7000)
    expect(log.captureLogTime).toBe('00:07')
    await vi.advanceTimersByTimeAsync(3600_000)
    expect(log.captureLogTime).toBe('01:00:07')
    expect(log.isCaptureLog).toBe(true) // the limit only travels to the device
    await log.captureLog()
    expect(w.device.frames).toEqual(['debug#ON,60', 'debug#OFF,60'])
    // Six automatic saves took the entries; the OFF frame is not recorded.
    expect(w.files.size).toBe(6)
    expect(log.data).toHaveLength(0)
    expect([...w.files.values()].join('\n')).not.toContain('OFF')
  })

  it('ends with capture off when the device cannot be told, keeping the ON entry', async () => {
    const w = world()
    w.device.connected = false
    const log = w.make('main')
    await log.captureLog()
    expect(log.isCaptureLog).toBe(false)
    expect(log.captureLogTime).toBe('00:00')
    expect(log.autoSaveTimer).toBeNull()
    expect(log.captureLogIntervalTimer).toBeNull()
    expect(log.data).toHaveLength(1)
    expect(log.data[0].message).toContain('debug#ON,60')
    // Switching on again starts from zero.
    w.device.connected = true
    await log.captureLog()
    await vi.advanceTimersByTimeAsync(2000)
    expect(log.captureLogTime).toBe('00:02')
  })

  it('counts the time capture has really run, also across a stretch in which no timer ran', async () => {
    const w = world()
    const log = w.make('main')
    await log.captureLog({ isCaptureLog: true })
    await vi.advanceTimersByTimeAsync(5000)
    expect(log.captureLogTime).toBe('00:05')
    // The window's process stood still for 61 s: the clock went on, its timers did not.
    vi.setSystemTime(Date.now() + 61_000)
    await vi.advanceTimersByTimeAsync(1000)
    expect(log.captureLogTime).toBe('01:07')
    expect(log.captureSecond).toBe(67)
  })

  it('clearing keeps capture and numbers the next entry 1', async () => {
    const w = world()
    const log = w.make('main')
    await log.captureLog({ isCaptureLog: true })
    log.send('a')
    log.clear()
    expect(log.data).toHaveLength(0)
    log.send('b')
    expect(log.data.map((e) => e.id)).toEqual([1])
    expect(log.isCaptureLog).toBe(true)
    expect(log.autoSaveTimer).not.toBeNull()
  })
})

describe('saving', () => {
  it('saves every ten minutes into a new file, taking the saved entries out', async () => {
    const w = world()
    const log = w.make('main')
    await log.captureLog({ isCaptureLog: true })
    log.send('one')
    log.send('two')
    await vi.advanceTimersByTimeAsync(600_000)
    const first = [...w.files.entries()]
    expect(first).toHaveLength(1)
    expect(first[0][0]).toBe('/app/logs/device/20240305061708_V1_861234567890123.log')
    const lines = first[0][1].split('\n')
    expect(lines.filter((l) => /^(read|write):$/.test(l))).toHaveLength(3)
    expect(first[0][1].endsWith('--> two')).toBe(true)
    expect(log.data).toHaveLength(0)
    // The next save is armed, and an empty list still writes its (empty) file.
    await vi.advanceTimersByTimeAsync(600_000)
    expect(w.files.size).toBe(2)
    expect([...w.files.values()][1]).toBe('')
  })

  it('keeps the entries when the write fails, and never replaces an earlier file', async () => {
    const w = world()
    const log = w.make('main')
    await log.captureLog({ isCaptureLog: true })
    log.send('kept')
    w.failWrites(new Error('disk full'))
    await vi.advanceTimersByTimeAsync(600_000)
    expect(log.data.map((e) => e.message.split(' --> ')[1])).toEqual(['*pwd#******#debug#ON,60*', 'kept'])
    expect(log.autoSaveTimer).not.toBeNull()
    w.failWrites(null)
    await log.autoSave()
    await log.autoSave() // the same second: a numbered file, not the first one replaced
    const names = [...w.files.keys()]
    expect(names).toEqual([
      '/app/logs/device/20240305061708_V1_861234567890123.log',
      '/app/logs/device/20240305061708_V1_861234567890123_2.log',
    ])
    expect(w.files.get(names[0])).toContain('kept')
  })

  it('keeps what arrives while a file is written for the next file', async () => {
    const w = world()
    const log = w.make('main')
    await log.captureLog({ isCaptureLog: true })
    log.send('first')
    const files = (log as unknown as { deps: LoggerDeps }).deps.files
    const plain = files.writeText
    files.writeText = async (p, t) => {
      log.send('during')
      return plain(p, t)
    }
    await log.autoSave()
    expect(log.data.map((e) => e.message.split(' --> ')[1])).toEqual(['during'])
    expect([...w.files.values()][0]).not.toContain('during')
  })

  it('saves early when the list reaches its bound and drops nothing', async () => {
    const w = world()
    const log = w.make('main')
    await log.captureLog({ isCaptureLog: true })
    for (let i = 1; i < MAX_LOG_ENTRIES + 10; i++) log.send(`entry ${i}`)
    await vi.advanceTimersByTimeAsync(0)
    const text = [...w.files.values()].join('\n')
    const saved = text.split('\n').filter((l) => l.includes(' --> entry ')).length
    expect(saved + log.data.length).toBe(MAX_LOG_ENTRIES + 9)
    expect(log.data.length).toBeLessThan(MAX_LOG_ENTRIES)
  })

  it('leaves no automatic save armed when capture goes off while one is written', async () => {
    const w = world()
    const log = w.make('main')
    await log.captureLog({ isCaptureLog: true })
    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    const files = (log as unknown as { deps: LoggerDeps }).deps.files
    const plain = files.writeText
    files.writeText = async (p, t) => {
      await gate
      return plain(p, t)
    }
    await vi.advanceTimersByTimeAsync(600_000)
    await log.captureLog({ isCaptureLog: false })
    release()
    await vi.advanceTimersByTimeAsync(0)
    expect(log.autoSaveTimer).toBeNull()
  })

  it('a save that fails says why, by hand and automatic; a save that works stays silent', async () => {
    const w = world()
    const log = w.make('main')
    await log.captureLog({ isCaptureLog: true })
    log.send('x')
    const reason = 'failed to write /no/such/folder/file.log: No such file or directory'
    w.answerDialog('/no/such/folder/file.log')
    w.failWrites(new Error(reason))
    await log.save()
    expect(w.failures).toEqual([reason])
    await vi.advanceTimersByTimeAsync(600_000)
    expect(w.report.shown).toEqual([{ device: { a: 'V1', b: '861234567890123', e: 'KY7M2227' }, count: 2, reason }])
    // A refused dialog is a failure too; the entries all stay.
    const files = (log as unknown as { deps: LoggerDeps }).deps.files
    files.saveDialog = async () => {
      throw { kind: 'Io', message: 'no display for the dialog' }
    }
    await log.save()
    expect(w.failures.at(-1)).toEqual('no display for the dialog')
    expect(log.data).toHaveLength(2)
    w.failWrites(null)
    files.saveDialog = async () => '/picked/file.log'
    await log.save()
    expect(w.report.shown).not.toBeNull()
    await log.autoSave()
    // Written now: what was shown closes, with its error record.
    expect(w.report.shown).toBeNull()
    expect(w.report.closed).toEqual([true])
    expect(w.failures).toHaveLength(2)
    expect(w.warnings).toEqual([])
  })

  it('saves by hand into the chosen file and keeps the list; an empty list only warns', async () => {
    const w = world()
    const log = w.make('main')
    await log.save()
    expect(w.warnings).toEqual(['No log data to save.'])
    expect(w.dialogs).toHaveLength(0)
    await log.captureLog({ isCaptureLog: true })
    log.send('x')
    w.answerDialog(null)
    await log.save()
    expect(w.files.size).toBe(0)
    w.answerDialog('/picked/file.log')
    await log.save()
    expect(w.dialogs[0]).toEqual({
      defaultPath: '20240305060708_V1_861234567890123.log',
      filters: [{ name: 'log', extensions: ['log'] }],
      title: 'Save log',
    })
    expect(w.files.get('/picked/file.log')?.split('\n')).toHaveLength(4)
    expect(log.data).toHaveLength(2)
  })
})

describe('another device', () => {
  const body = (text: string | undefined) => text?.split('\n').filter((l) => l.includes(' --> ')).map((l) => l.split(' --> ')[1])

  it('writes what was captured so far under the previous device before the first entry of the next', async () => {
    const w = world()
    const log = w.make('main')
    await log.captureLog({ isCaptureLog: true })
    log.send('first device')
    await vi.advanceTimersByTimeAsync(60_000)
    // The link was lost; the search found another device.
    w.device.devInfo = {}
    log.send('search')
    w.device.devInfo = { a: 'V9', b: '869999999999999', e: 'KX7D2227' }
    log.send('next device')
    await vi.advanceTimersByTimeAsync(0)
    expect([...w.files.keys()]).toEqual(['/app/logs/device/20240305060808_V1_861234567890123.log'])
    expect(body([...w.files.values()][0])).toEqual(['*pwd#******#debug#ON,60*', 'first device', 'search'])
    expect(log.data.map((e) => e.message.split(' --> ')[1])).toEqual(['next device'])
    await vi.advanceTimersByTimeAsync(600_000)
    const names = [...w.files.keys()]
    expect(names[1]).toBe('/app/logs/device/20240305061708_V9_869999999999999.log')
    expect(body(w.files.get(names[1]))).toEqual(['next device'])
  })

  it('a save that fails at the change keeps the previous device\'s entries for its own file', async () => {
    const w = world()
    const log = w.make('main')
    await log.captureLog({ isCaptureLog: true })
    log.send('first device')
    w.failWrites(new Error('EACCES: logs/device is not a folder'))
    w.device.devInfo = { a: 'V9', b: '869999999999999', e: 'KX7D2227' }
    log.send('next device')
    await vi.advanceTimersByTimeAsync(0)
    expect(w.files.size).toBe(0)
    log.send('next device again')
    // The folder can be written again: the next save writes each device's file.
    w.failWrites(null)
    await vi.advanceTimersByTimeAsync(600_000)
    const byName = Object.fromEntries([...w.files].map(([name, text]) => [name.split('_').slice(1).join('_'), body(text)]))
    expect(byName).toEqual({
      'V1_861234567890123.log': ['*pwd#******#debug#ON,60*', 'first device'],
      'V9_869999999999999.log': ['next device', 'next device again'],
    })
    expect(log.data).toHaveLength(0)
  })

  it('the same device found again, or another while capture is off, writes nothing early', async () => {
    const w = world()
    const log = w.make('main')
    await log.captureLog({ isCaptureLog: true })
    log.send('one')
    w.device.devInfo = { ...w.device.devInfo, portName: '/dev/ttyUSB1', f: '1' }
    log.send('same device again')
    await log.captureLog({ isCaptureLog: false })
    w.device.devInfo = { a: 'V9', b: '869999999999999' }
    log.send('another, not captured')
    await vi.advanceTimersByTimeAsync(0)
    expect(w.files.size).toBe(0)
    expect(log.data).toHaveLength(3)
  })

  it('waits for a save under way, then writes the rest of the previous device\'s entries', async () => {
    const w = world()
    const log = w.make('main')
    await log.captureLog({ isCaptureLog: true })
    log.send('early')
    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    const files = (log as unknown as { deps: LoggerDeps }).deps.files
    const plain = files.writeText
    files.writeText = async (p, t) => {
      await gate
      return plain(p, t)
    }
    const running = log.autoSave()
    await vi.advanceTimersByTimeAsync(0)
    log.send('late')
    w.device.devInfo = { a: 'V9', b: '869999999999999' }
    log.send('next device')
    release()
    await running
    await vi.advanceTimersByTimeAsync(0)
    const written = [...w.files.entries()]
    expect(written.map(([name]) => name.split('_').slice(1).join('_'))).toEqual(['V1_861234567890123.log', 'V1_861234567890123_2.log'])
    expect(body(written[0][1])).toEqual(['*pwd#******#debug#ON,60*', 'early'])
    expect(body(written[1][1])).toEqual(['late'])
    expect(log.data.map((e) => e.message.split(' --> ')[1])).toEqual(['next device'])
  })
})

describe('before the application ends', () => {
  it('writes the entries not yet saved as an automatic save does, the ones of a save under way included', async () => {
    const w = world()
    const log = w.make('main')
    await log.captureLog({ isCaptureLog: true })
    log.send('one')
    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    const files = (log as unknown as { deps: LoggerDeps }).deps.files
    const plain = files.writeText
    files.writeText = async (p, t) => {
      await gate
      return plain(p, t)
    }
    void log.autoSave()
    await vi.advanceTimersByTimeAsync(0)
    log.send('two')
    const done = log.saveBeforeExit()
    release()
    await done
    const texts = [...w.files.values()]
    expect(texts).toHaveLength(2)
    expect(texts[0]).toContain('--> one')
    expect(texts[1]).toMatch(/^read:\n2024-03-05 06:07:08\.009 --> two$/)
    expect(log.data).toHaveLength(0)
    // Entries kept after capture went off are written too.
    log.send('three')
    await log.captureLog({ isCaptureLog: false })
    await log.saveBeforeExit()
    expect([...w.files.values()].at(-1)).toContain('--> three')
    // With nothing captured, nothing is written.
    const idle = world()
    await idle.make('main').saveBeforeExit()
    expect(idle.files.size).toBe(0)
  })
})
