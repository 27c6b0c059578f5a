// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setShell } from '@/bridge/korbi'
import { checkDevicePassword, command, CommandRegistry } from './codec'
import { loadMessages } from '@/i18n'
import { protocol, ProtocolRegistry } from './protocol'
import { INSTANCE_TYPE, Request, request, type DeviceTransport } from './request'
import { serialDevice } from './serialDevice'
import { logger } from '@/utils/logger'
import { tcpDevice } from './tcpDevice'
import { quietConsole } from '@/testing/console'

// Generous: these tests wait on timers and must hold on a loaded machine.
vi.setConfig({ testTimeout: 30_000 })

beforeEach(async () => {
  quietConsole()
  setActivePinia(createPinia())
  await command.whenReady()
  await protocol.init()
})
afterEach(() => setShell(null))

/** A transport that answers write-until with what the test scripts. */
function fakeTransport(reply: (options: any) => Promise<any> = async () => ({ code: 0, message: 'ok' })) {
  const t = {
    isOpen: true,
    isWriting: false,
    isPaused: false,
    calls: [] as any[],
    open: vi.fn(async () => 'opened'),
    close: vi.fn(async () => undefined),
    listen: vi.fn(async (_cb: any): Promise<() => void> => () => {}),
    onError: vi.fn(async (_cb: any): Promise<() => void> => () => {}),
    write: vi.fn(async () => 3),
    writeUntil: vi.fn(async (o: any) => {
      t.calls.push(o)
      return reply(o)
    }),
    heartbeat: vi.fn(async (_o: any): Promise<() => void> => () => {}),
    pauseHeartbeat() {},
    resumeHeartbeat() {},
    setIsWriting() {},
  }
  return t
}

describe('request facade without a transport', () => {
  it('refuses forwarding with code 3 and answers the queries safely', async () => {
    const r = new Request()
    const refusal = { code: 3, message: 'uninitialized communication instance' }
    await expect(r.open({})).rejects.toEqual(refusal)
    await expect(r.listen(() => {})).rejects.toEqual(refusal)
    await expect(r.send('x')).rejects.toEqual(refusal)
    await expect(r.watch({ onLost: () => {} })).rejects.toEqual(refusal)
    await expect(r.exchange({ id: 'tool' })).rejects.toEqual(refusal)
    await expect(r.scan()).rejects.toEqual(refusal)
    expect([r.isConnected(), r.isWriting(), r.hasInstance(), r.getInstanceType()]).toEqual([false, false, false, 'none'])
    await expect(r.close()).resolves.toBeUndefined()
    expect(() => r.getInstance({ strict: true })).toThrow('Communication instance is not initialized')
    expect(r.getInstance()).toBeNull()
  })

  it('refuses an unknown kind and keeps no transport', async () => {
    const r = new Request()
    r.setInstance(INSTANCE_TYPE.SERIALPORT)
    expect(() => r.setInstance('usb')).toThrow('Invalid instance type provided: usb')
    await expect(r.send('x')).rejects.toMatchObject({ code: 3 })
  })

  it('starts on the serial link, and the TCP link has no scan', async () => {
    expect(request.getInstanceType()).toBe('serialport')
    expect(request.getInstance()).toBe(serialDevice)
    const r = new Request()
    r.setInstance('socket')
    expect(r.getInstance()).toBe(tcpDevice)
    await expect(r.scan()).rejects.toEqual({ code: 4, message: 'scan method not supported' })
    r.clearInstance()
    expect(r.getInstanceType()).toBe('none')
  })
})

describe('exchange', () => {
  it('builds the frame, waits 2000 ms per round and passes options on', async () => {
    const t = fakeTransport()
    const r = new Request({ transports: { serialport: t as unknown as DeviceTransport } })
    r.setInstance('serialport')
    await r.exchange({ id: 'restart', retries: 2 })
    expect(t.calls[0]).toMatchObject({ data: '*restart#*', timeout: 2000, retries: 2 })
    await r.exchange({ id: 'heart', params: { a: '60' }, timeout: 500 })
    expect(t.calls[1]).toMatchObject({ data: '*heart#60*', timeout: 500 })
    await r.exchange({ id: 'x', frame: '*raw#*' })
    expect(t.calls[2].data).toBe('*raw#*')
  })

  it('accepts a reply that arrives over several attempts (mend: the parser sees the whole reply)', async () => {
    const t = fakeTransport(async (o) => {
      expect(o.fn('*resp:OK#hea').code).toBe(4)
      return o.fn('rt:60*')
    })
    const r = new Request({ transports: { serialport: t as unknown as DeviceTransport } })
    r.setInstance('serialport')
    await expect(r.exchange({ id: 'heart', params: { a: '60' } })).resolves.toMatchObject({ code: 0, success: { heart: { a: '60' } } })
  })

  it('refuses a value that would smuggle in another command, sending nothing (safety)', async () => {
    const t = fakeTransport()
    const r = new Request({ transports: { serialport: t as unknown as DeviceTransport } })
    r.setInstance('serialport')
    await expect(r.exchange({ id: 'heart', params: { a: '60#restore#' } })).rejects.toMatchObject({
      code: 1,
      message: expect.stringContaining('"heart.a" holds "#"'),
    })
    expect(t.writeUntil).not.toHaveBeenCalled()
  })
})

describe('model switch', () => {
  it('switches protocol, codecs and features together and completes once the definition is in force', async () => {
    const features = { setVersion: vi.fn() }
    const r = new Request()
    r.setFeatureRegistry(features)
    await r.setVersion('KY7M2227')
    expect(protocol.version).toBe('ky7m2227')
    expect(protocol.data.version).toBe('KY7M2227')
    expect(command.version).toBe('ky7m2227')
    expect(features.setVersion).toHaveBeenCalledWith('KY7M2227')
    await expect(r.setVersion('NOPE1234')).rejects.toThrow('协议版本 NOPE1234 不存在')
    expect(protocol.version).toBe('ky7m2227')
  })

  it('ends overlapping switches on the latest', async () => {
    const r = new Request()
    const first = r.setVersion('KY7M2227')
    const second = r.setVersion('ky7m2227')
    await expect(first).resolves.toBeUndefined()
    await expect(second).resolves.toBeUndefined()
  })
})

describe('overlapping and failing model switches (awaitable switch, our mend)', () => {
  function deferred() {
    let resolve!: (v: unknown) => void
    let reject!: (e: unknown) => void
    const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)))
    return { promise, resolve, reject }
  }

  async function world() {
    const loads: Record<string, ReturnType<typeof deferred>> = { A1: deferred(), B2: deferred(), C3: deferred() }
    const reg = new ProtocolRegistry(
      Object.fromEntries(Object.entries(loads).map(([code, d]) => [`./protocols/${code}.json`, () => d.promise])),
    )
    await reg.init()
    const codecs = new CommandRegistry()
    await codecs.init()
    const features = { setVersion: vi.fn() }
    const r = new Request({ registries: { protocol: reg, command: codecs } })
    r.setFeatureRegistry(features)
    return { loads, reg, codecs, features, r }
  }

  it('resolves a superseded switch once the latest is in force, and the same model twice', async () => {
    const { loads, reg, codecs, r } = await world()
    const order: string[] = []
    const a = r.setVersion('A1').then(() => order.push(`a in force: ${reg.version}`))
    const b = r.setVersion('B2').then(() => order.push(`b in force: ${reg.version}`))
    const b2 = r.setVersion('b2').then(() => order.push(`b2 in force: ${reg.version}`))
    loads.A1.resolve({ version: 'A1' })
    await Promise.resolve()
    expect(order).toEqual([]) // A1 is loaded, but a later switch is still on its way
    loads.B2.resolve({ version: 'B2' })
    await Promise.all([a, b, b2])
    expect(order.sort()).toEqual(['a in force: b2', 'b in force: b2', 'b2 in force: b2'])
    expect(codecs.version).toBe('b2')
  })

  it('leaves codecs, hooks and definition on the previous model when the load fails', async () => {
    const { loads, reg, codecs, features, r } = await world()
    const error = vi.spyOn(logger, 'error')
    loads.A1.resolve({ version: 'A1' })
    await r.setVersion('A1')
    const failing = r.setVersion('B2')
    expect(codecs.version).toBe('b2') // codecs switch at once
    loads.B2.reject(new Error('chunk gone'))
    await expect(failing).rejects.toThrow('加载协议版本 b2 失败')
    expect([reg.version, codecs.version]).toEqual(['a1', 'a1'])
    expect(features.setVersion).toHaveBeenLastCalledWith('a1')
    expect(error).toHaveBeenCalledWith('Failed to switch to model B2:', '加载协议版本 b2 失败')

    // A superseded switch ends with the latest one's failure; nothing is left half switched.
    const earlier = r.setVersion('A1')
    const latest = r.setVersion('NOPE')
    await expect(latest).rejects.toThrow('协议版本 NOPE 不存在')
    await expect(earlier).rejects.toThrow('协议版本 NOPE 不存在')
    expect([reg.version, codecs.version]).toEqual(['a1', 'a1'])
  })

  it('never leaves a failure unhandled when nobody waits for the switch', async () => {
    const { loads, r } = await world()
    const unhandled: unknown[] = []
    const note = (e: unknown) => unhandled.push(e)
    process.on('unhandledRejection', note)
    try {
      void r.setVersion('A1')
      void r.setVersion('NOPE')
      loads.A1.reject(new Error('gone'))
      await new Promise((resolve) => setTimeout(resolve, 20))
      expect(unhandled).toEqual([])
    } finally {
      process.off('unhandledRejection', note)
    }
  })
})

describe('watch', () => {
  it('passes the configuration heartbeat options to the transport', async () => {
    const t = fakeTransport()
    const r = new Request({ transports: { serialport: t as unknown as DeviceTransport } })
    r.setInstance('serialport')
    await r.watch({ onLost: () => {} })
    const options = (t.heartbeat.mock.calls[0] as any[])[0]
    expect(options.interval).toBeUndefined()
    expect(options.timeout).toBeUndefined()
    expect(options.encoding).toBe('gbk')
    expect(options.pause()).toBe(false)
    expect(options.message()).toBe('*tool#*')
    expect(options.fn('x')).toEqual({ code: 0, message: 'Heartbeat success', data: 'x' })
    expect(options.fn('')).toEqual({ code: 1, message: 'Heartbeat failed', data: '' })

    const bare = { ...fakeTransport(), heartbeat: undefined }
    const r2 = new Request({ transports: { socket: bare as unknown as DeviceTransport } })
    r2.setInstance('socket')
    await expect(r2.watch({ onLost: () => {} })).rejects.toEqual({ code: 4, message: 'Communication instance does not support heartbeat function' })
  })

  it('logs why a beat sends nothing, once per cause', async () => {
    const error = vi.spyOn(logger, 'error')
    const session = { hasAuth: () => true, password: () => 'pa#ss' }
    const codecs = new CommandRegistry({ session })
    await codecs.init()
    const t = fakeTransport()
    const r = new Request({ transports: { serialport: t as unknown as DeviceTransport }, registries: { command: codecs } })
    r.setInstance('serialport')
    await r.watch({ onLost: () => {} })
    const message = (t.heartbeat.mock.calls[0] as any[])[0].message
    expect([message(), message(), message()]).toEqual(['', '', ''])
    const causes = error.mock.calls.filter((c) => String(c[0]).startsWith('Heartbeat sends nothing'))
    expect(causes).toHaveLength(1)
    expect(causes[0][0]).toContain('"pwd" holds "#"')
    expect(JSON.stringify(error.mock.calls)).not.toContain('pa#ss')
    session.password = () => 'pass'
    expect(message()).toBe('*pwd#pass#tool#*')
  })

  /** A watched transport whose data, error and heartbeat events the test sends. */
  async function watched(extra: { record?: { read(t: string): void; write(f: string): void } } = {}) {
    const t = fakeTransport()
    let data: (chunk: unknown) => void = () => {}
    let error: (reason: unknown) => void = () => {}
    let beat: (event: string, ...v: unknown[]) => void = () => {}
    const stopped: string[] = []
    t.listen.mockImplementation(async (cb: (chunk: unknown) => void) => ((data = cb), () => void stopped.push('data')))
    t.onError.mockImplementation(async (cb: (reason: unknown) => void) => ((error = cb), () => void stopped.push('error')))
    t.heartbeat.mockImplementation(async (o: any) => ((beat = o.callback), () => void stopped.push('heartbeat')))
    const r = new Request({ instance: t as unknown as DeviceTransport })
    const lost: unknown[] = []
    const received: string[] = []
    const stop = await r.watch({ onLost: (l) => void lost.push(l), onData: (text) => void received.push(text), ...extra })
    return { t, stop, lost, received, stopped, data: (c: unknown) => data(c), error: (e: unknown) => error(e), beat: (...v: [string, ...unknown[]]) => beat(...v) }
  }

  it('a failed beat counts only when nothing came within the grace time; the loss is told once', async () => {
    vi.useFakeTimers()
    try {
      const w = await watched()
      w.beat('result', { code: 1, message: 'heartbeat timeout' })
      w.data('*resp:OK#tool:OK*') // late, but there
      await vi.advanceTimersByTimeAsync(1000)
      expect(w.lost).toEqual([])
      expect(w.received).toEqual(['*resp:OK#tool:OK*'])
      w.beat('result', { code: 1, message: 'heartbeat timeout' })
      w.beat('result', { code: 2, message: 'heartbeat error, serial port is closed' })
      await vi.advanceTimersByTimeAsync(299)
      expect(w.lost).toEqual([])
      await vi.advanceTimersByTimeAsync(1)
      expect(w.lost).toEqual([{ kind: 'heartbeat', reason: { code: 1, message: 'heartbeat timeout' } }])
      w.error('close')
      expect(w.lost).toHaveLength(1)
      w.stop()
      expect(w.stopped.sort()).toEqual(['data', 'error', 'heartbeat'])
    } finally {
      vi.useRealTimers()
    }
  })

  it('a link failure is lost at once; stopping ends a pending grace; traffic goes to the record', async () => {
    vi.useFakeTimers()
    try {
      const entries: string[] = []
      const w = await watched({ record: { read: (t) => void entries.push(`r ${t}`), write: (f) => void entries.push(`w ${f}`) } })
      w.beat('write', '*tool#*')
      w.data('*resp:OK#tool:OK*')
      expect(entries).toEqual(['w *tool#*', 'r *resp:OK#tool:OK*'])
      w.error({ code: 1, message: 'gone' })
      expect(w.lost).toEqual([{ kind: 'error', reason: { code: 1, message: 'gone' } }])

      const quiet = await watched()
      quiet.beat('result', { code: 1, message: 'heartbeat timeout' })
      quiet.stop()
      await vi.advanceTimersByTimeAsync(1000)
      expect(quiet.lost).toEqual([])
      expect(vi.getTimerCount()).toBe(0)
    } finally {
      vi.useRealTimers()
    }
  })

  it('stops what it set up when the heartbeat cannot start', async () => {
    const t = fakeTransport()
    const stopped: string[] = []
    t.listen.mockImplementation(async () => () => void stopped.push('data'))
    t.onError.mockImplementation(async () => () => void stopped.push('error'))
    t.heartbeat.mockImplementation(async () => {
      throw { code: 2, message: 'heartbeat error, serial port is closed' }
    })
    const r = new Request({ instance: t as unknown as DeviceTransport })
    await expect(r.watch({ onLost: () => {} })).rejects.toMatchObject({ code: 2 })
    expect(stopped.sort()).toEqual(['data', 'error'])
  })

  it.each([
    ['123456', null],
    ['', null],
    ['密码1,+', null],
    ['12*456', 'deviceLink.passwordForbiddenChar'],
    ['#', 'deviceLink.passwordForbiddenChar'],
  ])('checks a device password %j before the session keeps it', async (password, refusal) => {
    expect(checkDevicePassword(password)).toBe(refusal)
    if (refusal) {
      const messages = await loadMessages()
      expect((messages.en as any).deviceLink.passwordForbiddenChar).toMatch(/\*.*#/)
      expect((messages['zh-cn'] as any).deviceLink.passwordForbiddenChar).toMatch(/\*.*#/)
    }
  })

  it('sends nothing rather than an empty frame when the codecs could not start', async () => {
    const broken = new CommandRegistry({ modules: () => ({ './common/x.ts': () => Promise.reject(new Error('gone')) }) })
    await broken.init().catch(() => undefined)
    expect(() => broken.getRequest({ tool: {} })).toThrow(/could not be loaded/)

    // The facade over that registry: the command fails, and the transport
    // never sees a frame.
    vi.spyOn(command, 'whenReady').mockImplementation(() => broken.whenReady())
    vi.spyOn(command, 'getRequest').mockImplementation((...a: Parameters<typeof command.getRequest>) => broken.getRequest(...a))
    const t = fakeTransport()
    const r = new Request({ transports: { serialport: t as unknown as DeviceTransport } })
    r.setInstance('serialport')
    await expect(r.exchange({ id: 'tool' })).rejects.toMatchObject({ code: 1, message: expect.stringMatching(/could not be loaded/) })
    await expect(r.exchange({ id: 'heart', params: { a: '60' } })).rejects.toMatchObject({ code: 1 })
    expect(t.writeUntil).not.toHaveBeenCalled()
    expect(t.write).not.toHaveBeenCalled()
  })
})
