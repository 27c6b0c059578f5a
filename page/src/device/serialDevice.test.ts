import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setShell } from '@/bridge/korbi'
import { command } from './codec'
import { setDeviceLogSink } from './deviceLog'
import { useDeviceStore } from './deviceStore'
import { Request } from './request'
import { SCAN_TIMING, SerialDevice } from './serialDevice'
import { setSettingsReader } from './settings'
import { decodeGbk } from '@/utils/codec'
import { logger } from '@/utils/logger'
import { FakeDevice, serialWorld, usbPort, type SerialWorld } from '@/testing/fakeDevice'
import { quietConsole } from '@/testing/console'

const saved = { ...SCAN_TIMING }
let settings: Record<string, unknown>

beforeEach(async () => {
  quietConsole()
  sessionStorage.clear()
  setActivePinia(createPinia())
  settings = {}
  setSettingsReader(() => settings)
  await command.whenReady()
  command.setVersion('ky7m2227')
  // The scan's own timing (probes every 500 ms, 2 s per port) on the page's
  // fake clock: nothing waits in real time, however loaded the machine.
  vi.useFakeTimers()
})
afterEach(() => {
  vi.useRealTimers()
  Object.assign(SCAN_TIMING, saved)
  setShell(null)
  setSettingsReader(null)
  setDeviceLogSink(null)
})

function start(world: SerialWorld) {
  setShell(world.shell)
  return new SerialDevice({ encoding: 'gbk', timeout: 100 })
}

/** Moves the fake clock on until `p` settles (at most `limitMs` of fake time). */
async function run<T>(p: Promise<T>, limitMs = 300_000): Promise<T> {
  let settled = false
  p.then(
    () => (settled = true),
    () => (settled = true),
  )
  for (let t = 0; !settled && t < limitMs; t += 50) await vi.advanceTimersByTimeAsync(50)
  return p
}

/** Moves the fake clock on until `check` passes (at most `limitMs` of fake time). */
async function until(check: () => void, limitMs = 60_000): Promise<void> {
  for (let t = 0; ; t += 50) {
    try {
      check()
      return
    } catch (e) {
      if (t >= limitMs) throw e
    }
    await vi.advanceTimersByTimeAsync(50)
  }
}

const texts = (world: SerialWorld, path: string) => world.writes.filter((w) => w.path === path).map((w) => decodeGbk(w.bytes))

describe('port scan', () => {
  it('finds the device on a USB port and gives its record with the port', async () => {
    const world = serialWorld(
      [usbPort('/dev/ttyUSB0', 0, 0), usbPort('/dev/ttyUSB1'), { port_name: '/dev/pts/3', port_type: 'Unknown' }],
      { '/dev/ttyUSB1': new FakeDevice(), '/dev/ttyUSB0': new FakeDevice(), '/dev/pts/3': new FakeDevice() },
    )
    const dev = start(world)
    const found = await run(dev.scan())
    expect(found).toEqual({
      a: 'V1',
      b: '861234567890123',
      c: '司机卡终端',
      d: '1.0',
      e: 'KY7M2227',
      f: '0',
      g: 'OFF',
      str: 'V1,861234567890123,司机卡终端,1.0,KY7M2227,0,OFF',
      portName: '/dev/ttyUSB1',
    })
    // Only USB ports with both identities are probed; all ports are closed at the start and the end.
    expect(texts(world, '/dev/ttyUSB0')).toEqual([])
    expect(texts(world, '/dev/pts/3')).toEqual([])
    expect(texts(world, '/dev/ttyUSB1')[0]).toBe('*shake#*')
    expect(world.shell.callsOf('plugin:serialport|close_all')).toHaveLength(2)
    expect(world.open.size).toBe(0)
  })

  it('never sends the session password to the ports it probes (mend)', async () => {
    // After a lost link the device record (f "1") and the password are still held.
    settings.allPortScan = true
    const store = useDeviceStore()
    store.setDevInfo({ e: 'KY7M2227', f: '1' })
    store.setPassword('secret-pw')
    const world = serialWorld(
      [{ port_name: '/dev/ttyS0', port_type: 'Unknown' }, usbPort('/dev/ttyUSB1')],
      { '/dev/ttyUSB1': new FakeDevice({ shake: ['V1', 'IMEI', 'T', '1', 'KY7M2227', '1', 'OFF'] }) },
    )
    const found = await run(start(world).scan())
    expect(found?.portName).toBe('/dev/ttyUSB1')
    const sent = world.writes.map((w) => decodeGbk(w.bytes))
    expect(sent.length).toBeGreaterThan(1)
    for (const frame of sent) expect(frame).toBe('*pwd##shake#*')
  })

  it.each([
    ['slow', 1000, false],
    ['never answered', null, true],
  ])('reports the device once its probes have closed their ports (close %s)', async (_name, closeDelay, warned) => {
    {
      const warn = vi.spyOn(logger, 'warn')
      const world = serialWorld([usbPort('/dev/ttyUSB0'), usbPort('/dev/ttyUSB1')], { '/dev/ttyUSB1': new FakeDevice() })
      const events: string[] = []
      world.shell.handle('plugin:serialport|close', async ({ path }) => {
        if (closeDelay === null && path === '/dev/ttyUSB0') await new Promise(() => {})
        await new Promise((resolve) => setTimeout(resolve, closeDelay ?? 0))
        events.push(`closed ${path}`)
        return null
      })
      const scan = start(world)
        .scan()
        .then((found) => {
          events.push('found')
          return found
        })
      await vi.advanceTimersByTimeAsync(SCAN_TIMING.closeWait + 5000)
      expect((await scan)?.portName).toBe('/dev/ttyUSB1')
      // The winner's close reached the service before the caller could open the port again.
      expect(events.indexOf('closed /dev/ttyUSB1')).toBeGreaterThanOrEqual(0)
      expect(events.indexOf('closed /dev/ttyUSB1')).toBeLessThan(events.indexOf('found'))
      if (!warned) expect(events.indexOf('closed /dev/ttyUSB0')).toBeLessThan(events.indexOf('found'))
      expect(warn.mock.calls.some((c) => String(c[0]).includes('still closing'))).toBe(warned)
    }
  })

  it('probes every port when allPortScan is on', async () => {
    settings.allPortScan = true
    const world = serialWorld([{ port_name: '/dev/pts/7', port_type: 'Unknown' }], { '/dev/pts/7': new FakeDevice() })
    const found = await run(start(world).scan())
    expect(found?.portName).toBe('/dev/pts/7')
  })

  it('reads a handshake reply split inside a Chinese character and across attempts', async () => {
    // "司" is cut between its two bytes; the second half comes after the next probe attempt.
    const device = new FakeDevice({ splitAt: [36], delay: 300 }) // halves at 300 and 600 ms: probe attempts at 0, 500 and 1000
    const world = serialWorld([usbPort('COM3')], { COM3: device })
    const found = await run(start(world).scan())
    expect(found?.c).toBe('司机卡终端')
  })

  it('runs at most ten probes at a time and takes the port that answers', async () => {
    const ports = Array.from({ length: 25 }, (_, i) => usbPort(`/dev/ttyUSB${i}`))
    const world = serialWorld(ports, { '/dev/ttyUSB16': new FakeDevice() })
    const found = await run(start(world).scan())
    expect(found?.portName).toBe('/dev/ttyUSB16')
    expect(world.maxOpen).toBeLessThanOrEqual(10)
    // Ports 10 to 19 started together when the first ten gave up; once the
    // 17th had answered, no further probe was started.
    for (let i = 20; i < 25; i++) expect(texts(world, `/dev/ttyUSB${i}`)).toEqual([])
  })

  it('stops with the caller\u2019s signal and closes every port', async () => {
    const info = vi.spyOn(logger, 'info')
    const world = serialWorld([usbPort('/dev/ttyUSB0')], { '/dev/ttyUSB0': new FakeDevice({ silent: true }) })
    const dev = start(world)
    const stop = new AbortController()
    setTimeout(() => stop.abort(), 1200)
    await expect(run(dev.scan({ signal: stop.signal }))).resolves.toBeNull()
    expect(info).toHaveBeenCalledWith('Global signal aborted, stopping scan')
    expect(world.open.size).toBe(0)
  })

  it('logs progress every 20 passes when there is nothing to probe', async () => {
    const info = vi.spyOn(logger, 'info')
    const world = serialWorld([])
    const dev = start(world)
    const stop = new AbortController()
    const done = dev.scan({ signal: stop.signal })
    // A pass with nothing to probe ends at once; 200 ms pass the passes.
    await until(() => expect(info).toHaveBeenCalledWith('Scan progress: 20/36000 rounds completed'), 10_000)
    stop.abort()
    await run(done)
    // A new top-level scan counts from 0 again.
    expect(dev.scanOptions.count).toBeGreaterThanOrEqual(20)
    const again = new AbortController()
    again.abort()
    await run(dev.scan({ signal: again.signal }))
    expect(dev.scanOptions.count).toBe(0)
  })
})

describe('serial device link', () => {
  it('opens the found port, retries, and reports the last failure', async () => {
    const world = serialWorld([usbPort('/dev/ttyUSB1')])
    const dev = start(world)
    await dev.open({ portName: '/dev/ttyUSB1' })
    expect(dev.isOpen).toBe(true)
    await dev.close()
    await expect(run(dev.open({}))).rejects.toThrow('打开串口失败: Incorrect path')
    await expect(run(dev.open({ portName: '/dev/nothing' }, { retries: 1 }))).rejects.toThrow(
      '打开串口失败: Access serial port /dev/nothing failed: No such file or directory',
    )
    expect(world.shell.callsOf('plugin:serialport|open').filter((a) => a.path === '/dev/nothing')).toHaveLength(2)
  })

  it('sends GBK frames with the password, logs them masked, and pauses the heartbeat', async () => {
    const entries: [string, unknown][] = []
    setDeviceLogSink({ send: (text, options) => entries.push([text, options]) })
    const device = new FakeDevice({ shake: ['V1', 'IMEI', '终端', '1', 'KY7M2227', '1', 'OFF'], password: '密码1' })
    const world = serialWorld([usbPort('/dev/ttyUSB1')], { '/dev/ttyUSB1': device })
    const dev = start(world)
    const store = useDeviceStore()
    store.setDevInfo({ e: 'KY7M2227', f: '1' })
    store.setPassword('密码1')
    await dev.open({ portName: '/dev/ttyUSB1' })
    const req = new Request({ transports: { serialport: dev as any } })
    req.setInstance('serialport')

    const r = await run(req.exchange({ id: 'login', params: { a: '密码1' } }))
    expect(r.code).toBe(0)
    expect(device.received.at(-1)).toBe('pwd#密码1#login#密码1')
    expect(decodeGbk(world.writes.at(-1)!.bytes)).toBe('*pwd#密码1#login#密码1*')
    expect(entries).toEqual([['*pwd#<masked>#login#<masked>*', { type: 2 }]])
    // The write resumed the heartbeat; a plain write pauses it until the debounce.
    expect(dev.isPaused).toBe(false)
    await dev.write('*tool#*')
    expect(dev.isPaused).toBe(true)
    await vi.advanceTimersByTimeAsync(499)
    expect(dev.isPaused).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(dev.isPaused).toBe(false)
  })

  it('sends heartbeat frames as GBK while the write events carry the text', async () => {
    const world = serialWorld([usbPort('/dev/ttyUSB1')], { '/dev/ttyUSB1': new FakeDevice() })
    const dev = start(world)
    await dev.open({ portName: '/dev/ttyUSB1' })
    const req = new Request({ transports: { serialport: dev as any } })
    req.setInstance('serialport')
    const writes: string[] = []
    const lost: unknown[] = []
    const stop = await req.watch({ record: { read: () => {}, write: (f) => void writes.push(f) }, onLost: (l) => void lost.push(l) })
    await vi.advanceTimersByTimeAsync(1200) // beats at 0, 500 and 1000 ms
    expect(writes).toEqual(['*tool#*', '*tool#*', '*tool#*'])
    expect(world.shell.callsOf('plugin:serialport|write')).toHaveLength(0) // never the UTF-8 text command
    await vi.advanceTimersByTimeAsync(4000) // the device answers: past the watchdog, nothing is lost
    expect(lost).toEqual([])
    stop()
  })
})
