// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setShell } from '@/bridge/korbi'
import { EXIT_REQUESTED, processCtl } from '@/bridge/shell'
import { createFakeShell } from '@/testing/fakeShell'
import { createFakeWindows, type FakeWindows } from '@/testing/windowPair'
import {
  AUTO_SAVE_INTERVAL,
  DeviceLogger,
  EXIT_SAVE_TIMEOUT,
  SYNC_RESPONSE_EVENT,
  SYNC_TIMEOUT,
  TAKE_BACK_LIMIT,
  type LoggerDeps,
  type UnsavedChoice,
} from './deviceLogger'
import { LogWindowSync } from './logWindowSync'
import { entryTime } from './format'

/** What happened, in order: files written and the process's end. */
let order: string[] = []
/** What the page wrote into the application log. */
let logged: string[] = []
const syncs: LogWindowSync[] = []

beforeEach(() => {
  for (const m of ['log', 'debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {})
  order = []
  logged = []
  setShell(
    createFakeShell()
      .handle('plugin:log|log', (args) => void logged.push(String((args as { message?: unknown }).message)))
      .handle('plugin:process|exit', () => void order.push('exit')),
  )
  vi.useFakeTimers({ now: new Date(2024, 2, 5, 6, 7, 8, 9) })
})
afterEach(() => {
  for (const sync of syncs.splice(0)) sync.stop()
  vi.useRealTimers()
  setShell(null)
})

const DEVICE_SAYS = 'test://device-says'
const text = (log: DeviceLogger) => log.data.map((e) => e.message.split(' --> ')[1])

/** How many times each of `lines` stands as a whole entry in the written files. */
function timesWritten(files: Map<string, string>, lines: string[]): Record<string, number> {
  const saved = [...files.values()].join('')
  return Object.fromEntries(lines.map((line) => [line, saved.split(`--> ${line}\n`).length - 1]))
}

/**
 * A main window with its device, and a log window that can be opened beside
 * it. `writeMs`: how long a file write takes.
 */
async function twoWindows(options: { writeMs?: number } = {}) {
  const windows: FakeWindows = createFakeWindows(['main'])
  const writing = () => (options.writeMs ? new Promise((done) => setTimeout(done, options.writeMs)) : undefined)
  const device = {
    connected: true,
    frames: [] as string[],
    written: [] as string[],
    info: { a: 'V1', b: '861234567890123' } as Record<string, unknown>,
  }
  const files = new Map<string, string>()
  const reports: string[] = []
  const choices: UnsavedChoice[] = []
  const picks: (string | null)[] = []
  const asked: string[] = []
  let blocked = false
  const loggers: Record<string, DeviceLogger> = {}
  const deps = (label: string): LoggerDeps => ({
    bus: windows.bus(label),
    warn: () => undefined,
    saveFailed: () => undefined,
    report: {
      show: (unsaved) => void reports.push(`${label} show ${unsaved.map((u) => `${u.device?.b}:${u.count}`).join(',')}`),
      close: (written) => void reports.push(`${label} close ${written}`),
    },
    askUnsaved: async () => choices.shift() ?? 'keep',
    fileTaken: (path, owner) => void reports.push(`${label} taken ${path} ${owner?.b}`),
    device: {
      devInfo: () => device.info,
      write: async (t) => {
        if (!device.connected) throw new Error('port closed')
        device.written.push(t)
        return t.length
      },
      invoke: async (type) => (type === 'isConnected' ? device.connected : type),
      sendDebugCommand: async ({ a, b }) => {
        loggers.main.send(`*debug#${a},${b}*`, { type: 2 })
        if (!device.connected) throw new Error('port closed')
        device.frames.push(`${a},${b}`)
        return 1
      },
    },
    files: {
      logFolder: async () => '/logs/device',
      join: async (d, n) => `${d}/${n}`,
      exists: async (p) => files.has(p),
      writeText: async (p, t) => {
        await writing()
        if (blocked && p.startsWith('/logs/device/')) throw new Error(`failed to write ${p}: Not a directory`)
        files.set(p, t)
        order.push(`write ${label} ${windows.labels().join(',')}`)
        return null
      },
      appendText: async (p, t) => {
        await writing()
        if (blocked && p.startsWith('/logs/device/')) throw new Error(`failed to write ${p}: Not a directory`)
        files.set(p, (files.get(p) ?? '') + t)
        order.push(`append ${label}`)
        return null
      },
      saveDialog: async (o) => {
        asked.push(`${label} ${o.defaultPath}`)
        return picks.shift() ?? null
      },
      // The logs folder beside the device-log folder.
      fallbackFolders: async () => ['/logs'],
    },
  })
  const main = (loggers.main = new DeviceLogger({ label: 'main', deps: deps('main') }))
  const mainSync = new LogWindowSync(main, windows.bus('main'))
  syncs.push(mainSync)
  await mainSync.start()
  // What the device says reaches the main page as its events do: a page
  // that stands still gets it once it goes on, in order with the others.
  await windows.bus('main').listen<string>(DEVICE_SAYS, ({ payload }) => main.send(payload))
  const port = windows.bus('port')
  let logs: DeviceLogger | null = null
  let logsSync: LogWindowSync | null = null
  /** Opens the log window; its page starts and takes the main window's log over (and switches capture on there). */
  const openLogWindow = async (options: { takeOver?: boolean; capture?: boolean } = {}) => {
    windows.open('logs')
    logs = loggers.logs = new DeviceLogger({ label: 'logs', deps: deps('logs') })
    logsSync = new LogWindowSync(logs, windows.bus('logs'))
    syncs.push(logsSync)
    await logsSync.start()
    await vi.advanceTimersByTimeAsync(0)
    if (options.takeOver !== false) {
      const done = logsSync.takeOver()
      await vi.advanceTimersByTimeAsync(50)
      await done
    }
    if (options.capture) {
      const on = logs.captureLog()
      await vi.advanceTimersByTimeAsync(10)
      await on
    }
    return logs
  }
  return {
    windows,
    device,
    files,
    reports,
    choices,
    picks,
    asked,
    /** The device sends `text` (a line read from the port). */
    says: (text: string) => void port.emitTo('main', DEVICE_SAYS, text),
    /** Makes the device-log folder refuse every write (a file elsewhere still takes them). */
    block: (on: boolean) => (blocked = on),
    main,
    mainSync,
    openLogWindow,
    get logs() {
      return logs!
    },
    get logsSync() {
      return logsSync!
    },
  }
}

describe('the log moves to the log window and back', () => {
  it('opening takes the whole log over with capture running; traffic then goes to the log window', async () => {
    const w = await twoWindows()
    await w.main.captureLog()
    w.main.send('a')
    w.main.send('b')
    await vi.advanceTimersByTimeAsync(5000)
    const logs = await w.openLogWindow()
    expect(text(logs).slice(0, 3)).toEqual(['*debug#ON,60*', 'a', 'b'])
    // The device was told again; the ON frame went to the window now holding the log.
    expect(w.device.frames).toEqual(['ON,60', 'ON,60'])
    expect(text(logs)[3]).toBe('*debug#ON,60*')
    expect(logs.isCaptureLog).toBe(true)
    expect(logs.captureSecond).toBe(5)
    expect(w.main.autoSaveTimer).toBeNull()
    expect(logs.autoSaveTimer).not.toBeNull()
    w.main.send('after')
    await vi.advanceTimersByTimeAsync(1000)
    expect(text(logs).at(-1)).toBe('after')
    expect(text(w.main)).not.toContain('after')
    expect(logs.captureLogTime).toBe('00:06')
  })

  it('opening with capture off sends the OFF command; without a device nothing else changes', async () => {
    const w = await twoWindows()
    w.device.connected = false
    const logs = await w.openLogWindow()
    await vi.advanceTimersByTimeAsync(100)
    expect(logs.isCaptureLog).toBe(false)
    expect(logs.captureLogTime).toBe('00:00')
    expect(w.device.frames).toEqual([])
    // The refused OFF frame reached the log window, which does not capture.
    expect(logs.data).toHaveLength(0)
  })

  it('keeps traffic that reaches the log window before the log it takes over', async () => {
    const w = await twoWindows()
    await w.main.captureLog()
    w.main.send('old')
    // The log window's page is up, but has not asked for the log yet: the
    // main window keeps recording.
    const logs = await w.openLogWindow({ takeOver: false })
    w.main.send('while loading')
    // A piece handed over once the state is answered overtakes the answer.
    w.windows.delay.set(SYNC_RESPONSE_EVENT, 20)
    const done = w.logsSync.takeOver()
    await vi.advanceTimersByTimeAsync(5)
    expect(w.main.isNewWindow).toBe(true)
    w.main.send('overtaking')
    await vi.advanceTimersByTimeAsync(100)
    await done
    const got = text(logs)
    expect(got.slice(0, 3)).toEqual(['*debug#ON,60*', 'old', 'while loading'])
    expect(got).toContain('overtaking')
    expect(got.indexOf('overtaking')).toBeGreaterThan(2)
  })

  it.each([
    ['a search typed in the log window before the log came stays, counted over the entries taken over', 'BETA', { searchMessage: 'BETA', searchSum: 3, searchCurIndex: 0 }],
    ['a log window with no search typed takes the main window\'s with its counters', '', { searchMessage: 'alpha', searchSum: 1, searchCurIndex: 0 }],
  ])('%s', async (_, typed, expected) => {
    const w = await twoWindows()
    await w.main.captureLog()
    w.main.send('alpha')
    w.main.send('beta beta')
    w.main.send('Beta')
    // As the main window's list counts its search.
    w.main.setSearchMessage('alpha')
    w.main.setSearchSum(1)
    w.main.setSearchCurIndex(0)
    const logs = await w.openLogWindow({ takeOver: false })
    // Typed while the log window waits for the log: nothing of it matches yet.
    logs.setSearchMessage(typed)
    logs.setSearchSum(0)
    logs.setSearchCurIndex(-1)
    const done = w.logsSync.takeOver()
    await vi.advanceTimersByTimeAsync(50)
    await done
    expect(text(logs).slice(0, 4)).toEqual(['*debug#ON,60*', 'alpha', 'beta beta', 'Beta'])
    expect({ searchMessage: logs.searchMessage, searchSum: logs.searchSum, searchCurIndex: logs.searchCurIndex }).toEqual(expected)
  })

  it('closing hands the log back, search, lock, debug text and counter included', async () => {
    const w = await twoWindows()
    await w.main.captureLog()
    // The main window's own search, from before: the log window's is newer.
    w.main.setSearchMessage('before')
    const logs = await w.openLogWindow()
    expect(logs.searchMessage).toBe('before')
    w.main.send('in the log window')
    logs.setSearchMessage('window')
    logs.isLock = true
    logs.setDebugLogMessage('typed')
    await vi.advanceTimersByTimeAsync(3000)
    const expected = logs.state()
    // Traffic while the log travels back stays with the main window.
    w.windows.delay.set(SYNC_RESPONSE_EVENT, 20)
    w.windows.requestClose('logs')
    await vi.advanceTimersByTimeAsync(5)
    w.main.send('while closing')
    await vi.advanceTimersByTimeAsync(100)
    expect(w.windows.labels()).toEqual(['main'])
    expect(text(w.main).slice(0, expected.data.length)).toEqual(expected.data.map((e) => e.message.split(' --> ')[1]))
    expect(w.main.searchMessage).toBe('window')
    expect(w.main.isLock).toBe(true)
    expect(w.main.debugLogMessage).toBe('typed')
    expect(w.main.captureSecond).toBe(expected.captureSecond)
    expect(w.main.isCaptureLog).toBe(true)
    expect(w.main.isNewWindow).toBe(false)
    expect(w.main.autoSaveTimer).not.toBeNull()
    expect(text(w.main)).toContain('while closing')
    w.main.send('back home')
    expect(text(w.main).at(-1)).toBe('back home')
  })

  it('a failed hand-back keeps the log window open with its log, the traffic staying in the main window; the next close brings both together', async () => {
    const w = await twoWindows()
    await w.main.captureLog()
    const logs = await w.openLogWindow()
    w.main.send('kept')
    w.windows.swallow.add(SYNC_RESPONSE_EVENT)
    w.windows.requestClose('logs')
    await vi.advanceTimersByTimeAsync(100)
    w.main.send('while asking')
    await vi.advanceTimersByTimeAsync(5000)
    expect(w.windows.labels()).toContain('logs')
    // The log window keeps what it holds; the traffic stays here from now on.
    w.main.send('still there')
    await vi.advanceTimersByTimeAsync(10)
    expect(text(logs)).toContain('kept')
    expect(text(logs)).not.toContain('still there')
    const own = () => text(w.main).filter((t) => !t.startsWith('*debug'))
    expect(own()).toEqual(['while asking', 'still there'])
    w.windows.swallow.delete(SYNC_RESPONSE_EVENT)
    w.windows.requestClose('logs')
    await vi.advanceTimersByTimeAsync(100)
    expect(w.windows.labels()).toEqual(['main'])
    expect(own()).toEqual(['kept', 'while asking', 'still there'])
    expect(new Set(w.main.data.map((e) => e.id)).size).toBe(w.main.data.length)
  })

  it('the application ends while the log comes back: what the main window held meanwhile is written too', async () => {
    const w = await twoWindows()
    await w.main.captureLog()
    await w.openLogWindow()
    w.main.send('there')
    await vi.advanceTimersByTimeAsync(10)
    w.windows.delay.set(SYNC_RESPONSE_EVENT, 2000)
    w.windows.requestClose('logs')
    await vi.advanceTimersByTimeAsync(100)
    w.main.send('held')
    const exit = processCtl.exit(0)
    await vi.advanceTimersByTimeAsync(EXIT_SAVE_TIMEOUT)
    await exit
    expect(timesWritten(w.files, ['there', 'held'])).toEqual({ there: 1, held: 1 })
  })

  it('a log window that did not answer hands its log back as the application ends, and keeps no copy to write again if it runs on', async () => {
    const w = await twoWindows()
    await w.main.captureLog()
    const logs = await w.openLogWindow()
    w.main.send('kept')
    await vi.advanceTimersByTimeAsync(10)
    w.windows.swallow.add(SYNC_RESPONSE_EVENT)
    w.windows.requestClose('logs')
    await vi.advanceTimersByTimeAsync(SYNC_TIMEOUT + 100)
    w.main.send('own')
    w.windows.swallow.delete(SYNC_RESPONSE_EVENT)
    // An exit begins: both parts are written by the main window, once.
    const left = w.main.flushForExit()
    await vi.advanceTimersByTimeAsync(100)
    expect(await left).toEqual([])
    expect(logs.data).toEqual([])
    // The application runs on after all: the log window's saves write nothing again.
    await vi.advanceTimersByTimeAsync(AUTO_SAVE_INTERVAL + 1000)
    expect(timesWritten(w.files, ['kept', 'own'])).toEqual({ kept: 1, own: 1 })
  })

  it('a log window that stays but cannot be reached keeps its log; the traffic stays in the main window, and the end writes both once', async () => {
    const w = await twoWindows()
    await w.openLogWindow({ capture: true })
    w.main.send('before')
    await vi.advanceTimersByTimeAsync(10)
    w.windows.unreachable.add('logs')
    w.main.send('not lost')
    await vi.advanceTimersByTimeAsync(10)
    w.windows.unreachable.delete('logs')
    w.main.send('after')
    await vi.advanceTimersByTimeAsync(10)
    expect(text(w.main)).toEqual(expect.arrayContaining(['not lost', 'after']))
    expect(w.main.isCaptureLog).toBe(true)
    const exit = processCtl.exit(0)
    await vi.advanceTimersByTimeAsync(100)
    await exit
    expect(timesWritten(w.files, ['before', 'not lost', 'after'])).toEqual({ before: 1, 'not lost': 1, after: 1 })
  })

  it('the log window ends itself when the main window is gone, once it has written the log it holds', async () => {
    const w = await twoWindows()
    await w.main.captureLog()
    await w.openLogWindow()
    w.main.send('last words')
    await vi.advanceTimersByTimeAsync(10)
    // Gone unanswered, its page standing still: the shell closed it after its limit.
    w.windows.stall('main')
    w.windows.destroy('main')
    await vi.advanceTimersByTimeAsync(10)
    expect(w.windows.labels()).toEqual([])
    expect(order).toEqual(['write logs logs'])
    expect([...w.files.values()].join('')).toContain('--> last words')
  })

  it('asked to close while the main page stands still: the log window writes its log itself and closes; nothing is written twice, and the capture goes on', async () => {
    const w = await twoWindows()
    // Switched on in the log window.
    const logs = await w.openLogWindow({ capture: true })
    expect(w.main.isCaptureLog).toBe(false)
    w.main.send('last words')
    await vi.advanceTimersByTimeAsync(10)
    w.windows.stall('main')
    w.windows.requestClose('logs')
    await vi.advanceTimersByTimeAsync(TAKE_BACK_LIMIT - 100)
    // Waiting for the main window to take it back.
    expect(w.windows.labels()).toEqual(['main', 'logs'])
    expect(order).toEqual([])
    await vi.advanceTimersByTimeAsync(200)
    expect(w.windows.labels()).toEqual(['main'])
    expect(order).toEqual(['write logs main,logs'])
    expect(text(logs)).toEqual([])
    // The main page goes on: it takes nothing back, and records what comes from now on itself.
    w.windows.resume('main')
    await vi.advanceTimersByTimeAsync(SYNC_TIMEOUT + 100)
    expect(w.main.isCaptureLog).toBe(true)
    expect(w.device.frames.at(-1)).toMatch(/^ON,/)
    w.main.send('after')
    const exit = processCtl.exit(0)
    await vi.advanceTimersByTimeAsync(100)
    await exit
    const saved = [...w.files.values()].join('')
    expect(saved.split('--> last words').length - 1).toBe(1)
    expect(saved).toContain('--> after')
  })

  it('traffic the main window cannot hand to a log window gone meanwhile stays with it, the capture going on', async () => {
    const w = await twoWindows()
    await w.openLogWindow({ capture: true })
    // Gone, and the main window not told yet.
    w.windows.destroy('logs')
    w.main.send('not lost')
    await vi.advanceTimersByTimeAsync(10)
    expect(text(w.main)).toContain('not lost')
    expect(w.main.isNewWindow).toBe(false)
    expect(w.main.isCaptureLog).toBe(true)
  })

  it('a main page that takes the log back in time closes the log window as before', async () => {
    const w = await twoWindows()
    await w.main.captureLog()
    await w.openLogWindow()
    w.main.send('kept')
    await vi.advanceTimersByTimeAsync(10)
    // Slow, not standing still.
    w.windows.delay.set(SYNC_RESPONSE_EVENT, TAKE_BACK_LIMIT - 500)
    w.windows.requestClose('logs')
    await vi.advanceTimersByTimeAsync(TAKE_BACK_LIMIT + 1000)
    expect(w.windows.labels()).toEqual(['main'])
    expect(order).toEqual([])
    expect(text(w.main)).toContain('kept')
  })
})

describe('the main page goes on at any moment of the log window closing alone', () => {
  // The log window waits TAKE_BACK_LIMIT for the main page, then writes its
  // log (each file write taking WRITE_MS) and closes (taking CLOSE_MS).
  const WRITE_MS = 300
  const CLOSE_MS = 300
  const LINE_MS = 300
  // `answerMs`: how long the log window's answer takes to send.
  it.each([
    ['before the log window stops waiting', TAKE_BACK_LIMIT - 100, 0],
    ['as it stops waiting while its answer is on its way', TAKE_BACK_LIMIT - 50, 200],
    ['as it stops waiting', TAKE_BACK_LIMIT, 0],
    ['while it writes its log', TAKE_BACK_LIMIT + WRITE_MS / 2, 0],
    ['while it closes', TAKE_BACK_LIMIT + WRITE_MS + CLOSE_MS / 2, 0],
    ['once it is gone', TAKE_BACK_LIMIT + WRITE_MS + CLOSE_MS + 500, 0],
  ])('%s: every line the device sent is written, once', async (_, goesOn, answerMs) => {
    const w = await twoWindows({ writeMs: WRITE_MS })
    w.windows.closing.set('logs', CLOSE_MS)
    let sent = 0
    const line = () => w.says(`line ${++sent}`)
    const lines = async (ms: number) => {
      for (let t = 0; t < ms; t += LINE_MS) {
        line()
        await vi.advanceTimersByTimeAsync(Math.min(LINE_MS, ms - t))
      }
    }
    await w.main.captureLog()
    await lines(1000)
    await w.openLogWindow()
    w.windows.slowSend.set(SYNC_RESPONSE_EVENT, answerMs)
    await lines(1000)
    w.windows.stall('main')
    await lines(1000)
    w.windows.requestClose('logs')
    await lines(goesOn)
    w.windows.resume('main')
    // The application ends soon after, whatever the main window still waits for.
    await lines(1000)
    expect(w.windows.labels()).toEqual(['main'])
    const exit = processCtl.exit(0)
    await vi.advanceTimersByTimeAsync(EXIT_SAVE_TIMEOUT + 1000)
    await exit
    const written = [...w.files.values()].join('\n')
    const numbers = [...written.matchAll(/--> line (\d+)$/gm)].map((m) => Number(m[1])).sort((a, b) => a - b)
    expect(numbers).toEqual(Array.from({ length: sent }, (_, i) => i + 1))
  })
})

describe('requests from the log window', () => {
  it('are carried out by the main window', async () => {
    const w = await twoWindows()
    const logs = await w.openLogWindow()
    const run = async <T>(p: Promise<T>) => {
      await vi.advanceTimersByTimeAsync(10)
      return p
    }
    expect(await run(logs.getDevInfo())).toEqual({ a: 'V1', b: '861234567890123' })
    expect(await run(logs.writeSerialport('raw text'))).toBe(8)
    expect(w.device.written).toEqual(['raw text'])
    expect(await run(logs.invokeSerialport({ type: 'isConnected' }))).toBe(true)
    const refused = logs.invokeSerialport({ type: 'close' }).catch((e) => e)
    expect(await run(refused)).toMatchObject({ code: 1, message: 'invoke serialport error' })
    w.device.connected = false
    const failed = logs.writeSerialport('x').catch((e) => e)
    expect(await run(failed)).toMatchObject({ code: 1, message: 'write serialport error', data: 'port closed' })
  })

  it('end only with their own answer, or with "invoke timeout"', async () => {
    const w = await twoWindows()
    const logs = await w.openLogWindow()
    w.windows.swallow.add('device_logger_dev_info')
    let outcome: unknown = 'pending'
    logs.getDevInfo().then(
      (v) => (outcome = v),
      (e) => (outcome = e),
    )
    await vi.advanceTimersByTimeAsync(10)
    const request = w.windows.sent.find((s) => s.event === 'device_logger' && (s.payload as any)?.payload?.type === 'dev_info')
    const id = (request!.payload as { id: string }).id
    const mainBus = w.windows.bus('main')
    // A foreign answer on the same event does not end the request.
    await mainBus.emitTo('logs', 'device_logger_dev_info', { code: 0, message: 'x', data: { a: 'wrong' }, id: 'someone-else' })
    await vi.advanceTimersByTimeAsync(10)
    expect(outcome).toBe('pending')
    await vi.advanceTimersByTimeAsync(30_000)
    expect(outcome).toEqual({ code: 1, message: 'invoke timeout' })
    // The late answer changes nothing.
    w.windows.swallow.clear()
    await mainBus.emitTo('logs', 'device_logger_dev_info', { code: 0, message: 'late', data: {}, id })
    await vi.advanceTimersByTimeAsync(10)
    expect(outcome).toEqual({ code: 1, message: 'invoke timeout' })
  })

  it('a capture switch in the log window that times out ends with capture off', async () => {
    const w = await twoWindows()
    const logs = await w.openLogWindow()
    w.windows.swallow.add('device_logger_debug')
    const done = logs.captureLog()
    await vi.advanceTimersByTimeAsync(30_000)
    await done
    expect(logs.isCaptureLog).toBe(false)
    expect(logs.captureLogTime).toBe('00:00')
  })

  it('ignores kinds it does not know and asks from anywhere but the log window', async () => {
    const w = await twoWindows()
    await w.openLogWindow()
    const before = w.windows.sent.length
    const logsBus = w.windows.bus('logs')
    await logsBus.emitTo('main', 'device_logger', { id: 'r1', source: 'logs', target: 'main', event: 'x', payload: { type: 'format_disk' } })
    await logsBus.emitTo('main', 'device_logger', { id: 'r2', source: 'main', target: 'main', event: 'y', payload: { type: 'dev_info' } })
    await vi.advanceTimersByTimeAsync(10)
    expect(w.windows.sent.slice(before).filter((s) => s.target === 'logs')).toEqual([])
  })
})

describe('times and files', () => {
  it('the log window keeps the time the main window saw each piece, however late it gets it', async () => {
    const w = await twoWindows()
    await w.main.captureLog()
    const logs = await w.openLogWindow()
    // The log window stands still for a minute: what the main window hands
    // over reaches it all at once when it goes on.
    w.windows.delay.set('device_logger', 61_000)
    const t = Date.now()
    w.main.send('*getinfo#system*', { type: 2 })
    await vi.advanceTimersByTimeAsync(1500)
    w.main.send('*resp:OK*')
    await vi.advanceTimersByTimeAsync(30_000)
    w.main.send('*load#all*', { type: 2 })
    await vi.advanceTimersByTimeAsync(61_000)
    const late = logs.data.slice(-3).map((e) => e.message)
    expect(late).toEqual([
      `write:\n${entryTime(t)} --> *getinfo#system*`,
      `read:\n${entryTime(t + 1500)} --> *resp:OK*`,
      `write:\n${entryTime(t + 31_500)} --> *load#all*`,
    ])
    expect(logs.logTime).toBe(entryTime(t + 31_500))
  })

  it('another device found: the log window writes what it holds under the previous device first', async () => {
    const w = await twoWindows()
    await w.main.captureLog()
    const logs = await w.openLogWindow()
    w.main.send('old device')
    w.device.info = { a: 'V9', b: '869999999999999' }
    w.main.send('new device')
    await vi.advanceTimersByTimeAsync(100)
    const names = [...w.files.keys()]
    expect(names).toHaveLength(1)
    expect(names[0]).toMatch(/_V1_861234567890123\.log$/)
    expect(w.files.get(names[0])).toContain('--> old device')
    expect(w.files.get(names[0])).not.toContain('new device')
    expect(text(logs)).toEqual(['new device'])
  })
})

describe('the application ends', () => {
  it.each([
    ['the window manager closes the main window', 'main'],
    ['the window manager closes the main window', 'logs'],
    ['the page quits', 'main'],
    ['the page quits', 'logs'],
  ])('%s: the log the %s window holds is written first', async (way, holder) => {
    const w = await twoWindows()
    await w.main.captureLog()
    if (holder === 'logs') await w.openLogWindow()
    w.main.send('last words')
    await vi.advanceTimersByTimeAsync(10)
    if (way === 'the page quits') {
      const exit = processCtl.exit(0)
      await vi.advanceTimersByTimeAsync(100)
      await exit
      expect(order).toEqual([`write ${holder} ${holder === 'logs' ? 'main,logs' : 'main'}`, 'exit'])
    } else {
      w.windows.requestClose('main')
      await vi.advanceTimersByTimeAsync(100)
      expect(order).toEqual([`write ${holder} ${holder === 'logs' ? 'main,logs' : 'main'}`])
      expect(w.windows.labels()).toEqual([])
    }
    const saved = [...w.files.values()]
    expect(saved).toHaveLength(1)
    expect(saved[0]).toContain('--> last words')
  })

  it('a termination signal the main page cannot answer: the log window writes the log it holds, then ends the application', async () => {
    const w = await twoWindows()
    await w.main.captureLog()
    await w.openLogWindow()
    w.main.send('last words')
    await vi.advanceTimersByTimeAsync(10)
    // The main window's page is gone (with what it did before an exit): the shell asks the log window.
    w.mainSync.stop()
    w.windows.unreachable.add('main')
    await w.windows.bus('shell').emitTo('logs', EXIT_REQUESTED, { signal: 'SIGTERM' })
    await vi.advanceTimersByTimeAsync(100)
    expect(order).toEqual(['write logs main,logs', 'exit'])
    const saved = [...w.files.values()]
    expect(saved).toHaveLength(1)
    expect(saved[0]).toContain('--> last words')
  })

  it('a log window that does not answer keeps the application from ending only for a while, and the application log says what is lost', async () => {
    const w = await twoWindows()
    await w.main.captureLog()
    await w.openLogWindow()
    w.windows.swallow.add('device_logger')
    const exit = processCtl.exit(0)
    await vi.advanceTimersByTimeAsync(10_000)
    await exit
    expect(order).toEqual(['exit'])
    expect(logged).toContainEqual(
      expect.stringContaining(`the log window did not answer within ${EXIT_SAVE_TIMEOUT} ms: the device log it holds is not written and is lost`),
    )
  })
})

describe('a device-log folder that cannot be written', () => {
  it('each entry keeps its device across the moves of the log and the failed saves', async () => {
    const w = await twoWindows()
    await w.main.captureLog()
    w.main.send('first device, main window')
    await w.openLogWindow()
    w.block(true)
    // Another device while the log window holds the log: its save at the change fails there.
    w.device.info = { a: 'V9', b: '869999999999999' }
    w.main.send('second device, log window')
    await vi.advanceTimersByTimeAsync(100)
    expect(w.files.size).toBe(0)
    expect(w.reports.at(-1)).toMatch(/^logs show 861234567890123:\d+$/)
    // Closed: the main window takes the log back, with what could not be written.
    w.windows.requestClose('logs')
    await vi.advanceTimersByTimeAsync(100)
    expect(w.windows.labels()).toEqual(['main'])
    expect(w.reports.slice(-2)).toEqual(['logs close false', expect.stringMatching(/^main show 861234567890123:\d+$/)])
    // The folder takes files again: the next automatic save writes each device's own.
    w.block(false)
    await vi.advanceTimersByTimeAsync(600_000)
    const byDevice = (b: string) => [...w.files].filter(([name]) => name.endsWith(`_${b}.log`)).map(([, t]) => t)
    expect(byDevice('861234567890123')).toHaveLength(1)
    expect(byDevice('861234567890123')[0]).toContain('--> first device, main window')
    expect(byDevice('861234567890123')[0]).not.toContain('second device')
    expect(byDevice('869999999999999')).toHaveLength(1)
    expect(byDevice('869999999999999')[0]).toContain('--> second device, log window')
    expect(byDevice('869999999999999')[0]).not.toContain('first device')
    expect(w.reports.at(-1)).toBe('main close true')
  })

  it.each([
    ['main', 'the window manager', ['save'], ['/picked/a.log']],
    ['logs', 'the window manager', ['save'], ['/picked/a.log']],
    ['main', 'the page', ['save'], ['/picked/a.log']],
    ['logs', 'the page', ['save'], ['/picked/a.log']],
    ['main', 'the window manager', ['save', 'save'], [null, '/picked/a.log']],
    ['logs', 'the window manager', ['discard'], []],
  ] as const)(
    'the %s window holding the log, %s ends the application: asked, answered %j with files %j',
    async (holder, who, answers, picks) => {
      const w = await twoWindows()
      await w.main.captureLog()
      if (holder === 'logs') await w.openLogWindow()
      w.main.send('last words')
      await vi.advanceTimersByTimeAsync(10)
      w.block(true)
      w.choices.push(...answers)
      w.picks.push(...picks)
      if (who === 'the page') {
        const exit = processCtl.exit(0)
        await vi.advanceTimersByTimeAsync(100)
        await exit
      } else {
        w.windows.requestClose('main')
        await vi.advanceTimersByTimeAsync(100)
        // The main window stays while the technician decides; the process then ends.
        expect(w.windows.labels()).toContain('main')
      }
      expect(w.choices).toEqual([])
      expect(order.at(-1)).toBe('exit')
      // A cancelled dialog asks again; each dialog offers the device's own file name.
      expect(w.asked).toEqual(picks.map(() => 'main 20240305060708_V1_861234567890123.log'))
      const written = w.files.get('/picked/a.log')
      if (answers.at(-1) === 'save') {
        expect(written).toContain('--> last words')
        expect(written?.split(/\n(?=(?:read|write):\n)/).every((e) => /^(read|write):\n/.test(e))).toBe(true)
      } else {
        expect(written).toBeUndefined()
      }
      expect([...w.files.keys()].filter((n) => n.startsWith('/logs/'))).toEqual([])
    },
  )

  it.each(['main', 'logs'])(
    'the %s window holding the log: a file picked for another device\'s entries already is asked for again',
    async (holder) => {
      const w = await twoWindows()
      await w.main.captureLog()
      if (holder === 'logs') await w.openLogWindow()
      w.block(true)
      w.main.send('first device')
      w.device.info = { a: 'V9', b: '869999999999999' }
      w.main.send('second device')
      await vi.advanceTimersByTimeAsync(100)
      w.choices.push('save')
      w.picks.push('/picked/a.log', '/picked/a.log', '/picked/b.log')
      w.windows.requestClose('main')
      await vi.advanceTimersByTimeAsync(100)
      expect(order.at(-1)).toBe('exit')
      expect(w.asked).toEqual([
        'main 20240305060708_V1_861234567890123.log',
        'main 20240305060708_V9_869999999999999.log',
        'main 20240305060708_V9_869999999999999.log',
      ])
      expect(w.reports).toContain('main taken /picked/a.log 861234567890123')
      const a = w.files.get('/picked/a.log')
      const b = w.files.get('/picked/b.log')
      expect(a).toContain('--> first device')
      expect(a).not.toContain('second device')
      expect(b).toContain('--> second device')
      expect(b).not.toContain('first device')
    },
  )

  it.each(['main', 'logs'])(
    'ended without a question (a termination signal), the %s window holding the log: what the folder refuses goes into the logs folder',
    async (holder) => {
      const w = await twoWindows()
      await w.main.captureLog()
      if (holder === 'logs') await w.openLogWindow()
      w.main.send('last words')
      await vi.advanceTimersByTimeAsync(10)
      w.block(true)
      w.choices.push('keep')
      const exit = processCtl.exit(0, { asked: true })
      await vi.advanceTimersByTimeAsync(100)
      await exit
      // Nothing was asked.
      expect(w.choices).toEqual(['keep'])
      expect(order).toEqual([`write ${holder} ${holder === 'logs' ? 'main,logs' : 'main'}`, 'exit'])
      const written = [...w.files].filter(([p]) => !p.startsWith('/logs/device/'))
      expect(written.map(([p]) => p)).toEqual(['/logs/20240305060708_V1_861234567890123.log'])
      expect(written[0][1]).toContain('--> last words')
    },
  )

  it('closing the question keeps the application running, capture and log as they were; a folder that takes files again ends it quietly', async () => {
    const w = await twoWindows()
    await w.main.captureLog()
    w.main.send('kept')
    w.block(true)
    w.choices.push('keep')
    w.windows.requestClose('main')
    await vi.advanceTimersByTimeAsync(100)
    expect(w.choices).toEqual([])
    expect(order).not.toContain('exit')
    expect(w.windows.labels()).toEqual(['main'])
    expect(w.main.isCaptureLog).toBe(true)
    expect(text(w.main)).toContain('kept')
    // Saves go on as before: a new file, not one of the exit.
    w.block(false)
    w.main.send('later')
    w.windows.requestClose('main')
    await vi.advanceTimersByTimeAsync(100)
    expect(w.windows.labels()).toEqual([])
    const saved = [...w.files.values()]
    expect(saved).toHaveLength(1)
    expect(saved[0]).toContain('--> kept')
    expect(saved[0]).toContain('--> later')
  })
})
