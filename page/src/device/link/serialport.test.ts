// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setShell } from '@/bridge/korbi'
import { createFakeShell, type FakeShell } from '@/testing/fakeShell'
import { encodeGbk } from '@/utils/codec'
import { portEventId, SerialPortApi } from './serialport'

let shell: FakeShell

function serialShell(): FakeShell {
  const s = createFakeShell()
  const open = new Set<string>()
  s.handle('plugin:serialport|open', ({ path }) => {
    open.add(String(path))
    return null
  })
    .handle('plugin:serialport|read', () => null)
    .handle('plugin:serialport|close', ({ path }) => {
      open.delete(String(path))
      return null
    })
    .handle('plugin:serialport|close_all', () => {
      open.clear()
      return null
    })
    .handle('plugin:serialport|force_close', ({ path }) => {
      open.delete(String(path))
      return null
    })
    .handle('plugin:serialport|write', ({ value }) => new TextEncoder().encode(String(value)).length)
    .handle('plugin:serialport|write_binary', ({ value }) => (value as number[]).length)
  return s
}

beforeEach(() => {
  shell = serialShell()
  setShell(shell)
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'debug').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  setShell(null)
  vi.useRealTimers()
})

const READ = 'plugin-serialport-read-_dev_ttyUSB0'
const ERR = 'plugin-serialport-error-_dev_ttyUSB0'

async function opened(extra: Record<string, unknown> = {}) {
  const c = new SerialPortApi({ path: '/dev/ttyUSB0', baudRate: 115200, ...extra })
  await c.open()
  return c
}

describe('SerialPortApi basics', () => {
  it('names its events after the port identifier', () => {
    expect(portEventId('COM3')).toBe('COM3')
    expect(portEventId('/dev/tty.usb-1:a_b')).toBe('_dev_tty_usb_1_a_b')
    const c = new SerialPortApi({ path: 'COM3', baudRate: 9600 })
    expect(c.readEvent).toBe('plugin-serialport-read-COM3')
    expect(c.errorEvent).toBe('plugin-serialport-error-COM3')
  })

  it('opens with its line settings, starts the reader and refuses bad settings', async () => {
    await expect(new SerialPortApi({ baudRate: 9600 }).open()).rejects.toBe('Incorrect path')
    await expect(new SerialPortApi({ path: 'COM1', baudRate: 0 }).open()).rejects.toBe('Incorrect baudrate')
    expect(shell.calls).toHaveLength(0)

    const c = await opened()
    expect(shell.callsOf('plugin:serialport|open')).toEqual([
      { path: '/dev/ttyUSB0', baudRate: 115200, dataBits: 'Eight', flowControl: 'None', parity: 'None', stopBits: 'Two', dtr: false, timeout: 200 },
    ])
    expect(shell.callsOf('plugin:serialport|read')).toEqual([{ path: '/dev/ttyUSB0', timeout: 200 }])
    expect(c.isOpen).toBe(true)
    await c.open()
    expect(shell.callsOf('plugin:serialport|open')).toHaveLength(1)
  })

  it('sends nothing to close a client that was never opened', async () => {
    await new SerialPortApi({ path: 'COM1', baudRate: 1 }).close()
    expect(shell.calls).toHaveLength(0)
  })

  it('writes text with write and bytes with write_binary, and refuses writing when closed', async () => {
    const closed = new SerialPortApi({ path: 'COM9', baudRate: 1 })
    const cb = vi.fn()
    await expect(closed.write('x', { callback: cb })).rejects.toThrow('Impossible to write to COM9')
    expect(cb).toHaveBeenCalledWith('error', expect.any(Error), 'x')

    const c = await opened()
    expect(await c.write('abc')).toBe(3)
    expect(await c.write([1, 2])).toBe(2)
    expect(await c.write(new Uint8Array())).toBe(0)
    expect(shell.callsOf('plugin:serialport|write')).toEqual([{ value: 'abc', path: '/dev/ttyUSB0' }])
    expect(shell.callsOf('plugin:serialport|write_binary')).toEqual([
      { value: [1, 2], path: '/dev/ttyUSB0' },
      { value: [], path: '/dev/ttyUSB0' },
    ])
  })

  it('decodes each subscription with its own streaming decoder, so a GBK character split across chunks is not garbled (mend)', async () => {
    const c = await opened({ encoding: 'gbk' })
    const texts: string[] = []
    const raw: number[][] = []
    await c.listen((t) => texts.push(t))
    await c.listen((b) => raw.push(b), false)
    const bytes = Array.from(encodeGbk('设备'))
    shell.dispatch(READ, bytes.slice(0, 3))
    shell.dispatch(READ, bytes.slice(3))
    expect(texts.join('')).toBe('设备')
    expect(texts.join('')).not.toContain('\ufffd')
    expect(raw).toEqual([bytes.slice(0, 3), bytes.slice(3)])
  })

  it('keeps a subscription alive when its callback throws', async () => {
    const c = await opened()
    const seen: string[] = []
    await c.listen((t) => {
      seen.push(t)
      if (seen.length === 1) throw new Error('callback failed')
    })
    shell.dispatch(READ, [0x61])
    shell.dispatch(READ, [0x62])
    expect(seen).toEqual(['a', 'b'])
  })

  it('closes itself on the port error event, ending its subscriptions', async () => {
    const c = await opened()
    await c.listen(() => {})
    expect(shell.listenerCount(READ)).toBe(1)
    shell.dispatch(ERR, { code: 1, message: 'Device disconnected: gone' })
    await vi.waitFor(() => expect(c.isOpen).toBe(false), { timeout: 10_000 })
    expect(shell.listenerCount(READ)).toBe(0)
    expect(shell.listenerCount(ERR)).toBe(0)
    expect(shell.callsOf('plugin:serialport|close')).toEqual([{ path: '/dev/ttyUSB0' }])
  })

  it('reopens on change only when it was open, keeping values for empty fields', async () => {
    const closed = new SerialPortApi({ path: 'COM1', baudRate: 9600 })
    await closed.change({ path: 'COM2', baudRate: 0 })
    expect([closed.portName, closed.baudRate]).toEqual(['COM2', 9600])
    expect(shell.calls).toHaveLength(0)

    const c = await opened()
    await c.change({ path: '/dev/ttyUSB1', baudRate: 9600 })
    expect(shell.calls.map((x) => x.cmd)).toEqual([
      'plugin:serialport|open',
      'plugin:serialport|read',
      'plugin:serialport|close',
      'plugin:serialport|open',
      'plugin:serialport|read',
    ])
    expect(c.isOpen).toBe(true)
    await c.close()
    await c.setPath('')
    expect(c.portName).toBe('')
    await expect(c.open()).rejects.toBe('Incorrect path')
  })

  it.each([
    ['closeAll', () => SerialPortApi.closeAll()],
    ['forceClose', () => SerialPortApi.forceClose('/dev/ttyUSB0')],
  ])('after %s the clients of the closed port know it is closed, so their next open really opens it (mend)', async (_name, run) => {
    const c = await opened()
    const other = new SerialPortApi({ path: '/dev/ttyUSB7', baudRate: 9600 })
    await other.open()
    await c.listen(() => {})
    const cancel = vi.fn()
    c.heartBeatTimer.set('h', cancel)
    await run()
    expect(c.isOpen).toBe(false)
    expect(shell.listenerCount(READ)).toBe(0)
    expect(cancel).toHaveBeenCalled()
    // A fresh open really opens the port again.
    await c.open()
    expect(shell.callsOf('plugin:serialport|open').filter((a) => a.path === '/dev/ttyUSB0')).toHaveLength(2)
    if (_name === 'forceClose') expect(other.isOpen).toBe(true)
  })

  it('keeps clients open when close_all fails', async () => {
    const c = await opened()
    shell.handle('plugin:serialport|close_all', () => {
      throw 'Failed to cancel serial port reading data: busy'
    })
    await expect(SerialPortApi.closeAll()).rejects.toMatch(/Failed to cancel/)
    expect(c.isOpen).toBe(true)
  })
})

describe('writeUntil over the serial client', () => {
  beforeEach(() => vi.useFakeTimers())

  it('without a parser writes once and succeeds', async () => {
    const c = await opened()
    await expect(c.writeUntil({ data: '*shake*' })).resolves.toEqual({ code: 0, message: 'success' })
    expect(shell.callsOf('plugin:serialport|write')).toHaveLength(1)
    expect(shell.listenerCount(READ)).toBe(0)
  })

  it('fails at once on a closed port', async () => {
    const c = new SerialPortApi({ path: '/dev/ttyUSB0', baudRate: 1 })
    const cb = vi.fn()
    await expect(c.writeUntil({ data: 'x', callback: cb })).rejects.toEqual({
      code: 1,
      message: '串口未打开，无法执行 writeUntil 操作: /dev/ttyUSB0',
    })
    expect(cb).toHaveBeenCalledWith('error', expect.objectContaining({ code: 1 }))
  })

  it('times out about timeout + interval after the start on a silent device, writing once', async () => {
    const c = await opened()
    const start = Date.now()
    const fn = vi.fn(() => ({ code: 4, message: 'no reply', extra: 1 }))
    const p = c.writeUntil({ data: [1, 2, 3], fn }).catch((e) => ({ e, at: Date.now() - start }))
    await vi.advanceTimersByTimeAsync(6000)
    const { e, at } = (await p) as { e: unknown; at: number }
    expect(e).toEqual({ code: 1, message: 'Function execution timeout' })
    expect(at).toBe(5500)
    expect(shell.callsOf('plugin:serialport|write_binary')).toHaveLength(1)
    expect(fn.mock.calls.length).toBeGreaterThanOrEqual(10)
  })

  it('repeats the frame before every check with repeat', async () => {
    const c = await opened()
    const p = c.writeUntil({ data: 'x', fn: () => ({ code: 1, message: 'no' }), repeat: true, timeout: 2000 }).catch(() => {})
    await vi.advanceTimersByTimeAsync(3000)
    await p
    // attempts at 0, 500, 1000 and 1500 ms; the limit ends the cycle at 2000 ms
    expect(shell.callsOf('plugin:serialport|write').length).toBe(4)
  })

  it('passes only new data per attempt by default; with accumulate a split reply is seen whole (our option, so no reply is missed)', async () => {
    const whole = (t: string) => (t.includes('*resp:ok*') ? { code: 0, message: 'ok', data: t } : { code: 1, message: 'partial' })
    for (const accumulate of [false, true]) {
      const c = await opened({ encoding: 'gbk' })
      const seen: string[] = []
      const p = c
        .writeUntil({
          data: 'q',
          encoding: 'gbk',
          accumulate,
          timeout: 1800,
          fn: (t: string) => {
            seen.push(t)
            return whole(t)
          },
        })
        .then(
          (r) => r,
          (e) => e,
        )
      await vi.advanceTimersByTimeAsync(100)
      shell.dispatch(READ, Array.from(encodeGbk('*resp:')))
      await vi.advanceTimersByTimeAsync(500)
      shell.dispatch(READ, Array.from(encodeGbk('ok*')))
      await vi.advanceTimersByTimeAsync(3000)
      const r = (await p) as { code: number }
      if (accumulate) {
        expect(r.code).toBe(0)
        expect(seen.at(-1)).toBe('*resp:ok*')
      } else {
        expect(r).toEqual({ code: 1, message: 'Function execution timeout' })
        expect(seen).toContain('*resp:')
        expect(seen).toContain('ok*')
      }
      await c.close()
    }
  })

  it('ends with "Aborted" when the caller raises its signal, even between attempts', async () => {
    const c = await opened()
    const ctl = new AbortController()
    const p = c.writeUntil({ data: 'x', fn: () => ({ code: 1, message: 'no' }), signal: ctl.signal }).catch((e) => e)
    await vi.advanceTimersByTimeAsync(700)
    const calls = shell.calls.length
    ctl.abort()
    await vi.advanceTimersByTimeAsync(0)
    expect(await p).toEqual({ code: 1, message: 'Aborted' })
    await vi.advanceTimersByTimeAsync(2000)
    expect(shell.calls.length).toBe(calls)
  })

  it('ends when the port closes: "Aborted" without a caller signal, the lost-link text with one', async () => {
    for (const withSignal of [false, true]) {
      const c = await opened()
      const signal = withSignal ? new AbortController().signal : undefined
      const p = c.writeUntil({ data: 'x', fn: () => ({ code: 1, message: 'no' }), signal }).catch((e) => e)
      await vi.advanceTimersByTimeAsync(100)
      await c.close()
      await vi.advanceTimersByTimeAsync(600)
      expect(await p).toEqual({
        code: 1,
        message: withSignal ? '串口已关闭，停止 writeUntil 操作: /dev/ttyUSB0' : 'Aborted',
      })
    }
  })

  it('with a signal raised before the call runs one attempt and keeps the parser record', async () => {
    const c = await opened()
    const ctl = new AbortController()
    ctl.abort()
    const fn = vi.fn(() => ({ code: 4, message: 'refused', extra: 'x' }))
    await expect(c.writeUntil({ data: 'x', fn, signal: ctl.signal })).rejects.toEqual({ code: 4, message: 'refused', extra: 'x' })
    expect(fn).toHaveBeenCalledTimes(1)
  })

  it('writes once across several cycles without repeat', async () => {
    const c = await opened()
    const p = c.writeUntil({ data: 'x', fn: () => ({ code: 1, message: 'no' }), retries: 2, timeout: 1000 }).catch((e) => e)
    await vi.advanceTimersByTimeAsync(5000)
    expect(await p).toEqual({ code: 1, message: 'Function execution timeout' })
    expect(shell.callsOf('plugin:serialport|write')).toHaveLength(1)
  })
})

describe('heartbeat over the serial client', () => {
  beforeEach(() => vi.useFakeTimers())

  it('sends every interval and reports silence every timeout until data arrives', async () => {
    const c = await opened()
    const results: unknown[] = []
    const cancel = await c.heartbeat({
      message: 'ping',
      interval: 500,
      timeout: 3000,
      callback: (ev, rec) => ev === 'result' && results.push(rec),
    })
    await vi.advanceTimersByTimeAsync(6100)
    expect(results).toEqual([
      { code: 1, message: 'heartbeat timeout', data: null },
      { code: 1, message: 'heartbeat timeout', data: null },
    ])
    expect(shell.callsOf('plugin:serialport|write').length).toBe(13)
    shell.dispatch(READ, [0x6f, 0x6b])
    await vi.advanceTimersByTimeAsync(0)
    expect(results.at(-1)).toEqual({ code: 0, message: 'Heartbeat success', data: [0x6f, 0x6b] })
    await vi.advanceTimersByTimeAsync(2900)
    expect(results).toHaveLength(3)
    await vi.advanceTimersByTimeAsync(200)
    expect(results).toHaveLength(4)
    cancel()
    const writes = shell.callsOf('plugin:serialport|write').length
    await vi.advanceTimersByTimeAsync(10000)
    expect(shell.callsOf('plugin:serialport|write').length).toBe(writes)
    expect(results).toHaveLength(4)
    expect(shell.listenerCount(READ)).toBe(0)
  })

  it('sends nothing while paused but still reports silence; ignores rejected chunks', async () => {
    const c = await opened()
    const results: { code: number }[] = []
    await c.heartbeat({
      message: 'ping',
      timeout: 1000,
      pause: () => true,
      fn: () => ({ code: 3, message: 'not mine' }),
      callback: (ev, rec) => ev === 'result' && results.push(rec as { code: number }),
    })
    shell.dispatch(READ, [1])
    await vi.advanceTimersByTimeAsync(1000)
    expect(shell.callsOf('plugin:serialport|write')).toHaveLength(0)
    expect(results).toEqual([{ code: 1, message: 'heartbeat timeout', data: null }])
  })

  it('fails with code 2 on a closed port, and close stops every heartbeat', async () => {
    const closed = new SerialPortApi({ path: '/dev/ttyUSB0', baudRate: 1 })
    await expect(closed.heartbeat({ message: 'p' })).rejects.toEqual({
      code: 2,
      message: 'heartbeat error, serial port is closed: /dev/ttyUSB0',
    })
    const c = await opened()
    const cb = vi.fn()
    await c.heartbeat({ message: 'p', timeout: 1000, callback: cb })
    await c.close()
    cb.mockClear()
    await vi.advanceTimersByTimeAsync(5000)
    expect(cb).not.toHaveBeenCalled()
    expect(c.heartBeatTimer.size).toBe(0)
  })

  it('decodes chunks with the client encoding when asked', async () => {
    const c = await opened({ encoding: 'gbk' })
    const seen: unknown[] = []
    await c.heartbeat({ encoding: true, fn: (v) => (seen.push(v), { code: 0, message: 'ok' }) })
    const b = Array.from(encodeGbk('在线'))
    shell.dispatch(READ, b.slice(0, 1))
    shell.dispatch(READ, b.slice(1))
    await vi.advanceTimersByTimeAsync(0)
    expect(seen.join('')).toBe('在线')
    c.clearHeartbeat()
  })
})
