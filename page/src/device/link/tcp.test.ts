// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setShell } from '@/bridge/korbi'
import { createFakeShell, type FakeShell } from '@/testing/fakeShell'
import { encodeGbk } from '@/utils/codec'
import { TcpClientApi, TcpClientState } from './tcp'

// A small model of the native service: one client, coded answers.
function tcpShell() {
  const s = createFakeShell()
  const svc = { client: null as null | { state: string; config: Record<string, unknown> } }
  const ok = (data: unknown = null) => ({ code: 0, message: 'ok', data })
  const refuse = (code: number, message: string) => {
    throw { code, message, data: null }
  }
  s.handle('plugin:socket|get_tcp_client_status', () =>
    ok(
      svc.client
        ? { exists: true, state: svc.client.state, server_address: null, reconnect_count: 0, config: svc.client.config }
        : { exists: false, state: 'disconnected', server_address: null, reconnect_count: 0, config: null },
    ),
  )
    .handle('plugin:socket|create_tcp_client', ({ payload }) => {
      const p = payload as Record<string, unknown>
      if (!p.host) return { code: 400, message: 'Host cannot be empty', data: null }
      svc.client = { state: 'disconnected', config: { ...p, auto_reconnect: false, reconnect_interval: 0, max_reconnect_attempts: 0 } }
      return ok('tcp_client')
    })
    .handle('plugin:socket|connect_tcp_client', () => {
      if (!svc.client) return refuse(404, 'No TCP client found. Please create a client first.')
      if (svc.client.state === 'closed') return refuse(409, 'Invalid state')
      svc.client.state = 'connected'
      return ok()
    })
    .handle('plugin:socket|disconnect_tcp_client', () => {
      if (!svc.client) return refuse(404, 'No TCP client found.')
      svc.client.state = 'closed'
      return ok()
    })
    .handle('plugin:socket|emit_tcp_client', ({ data }) => {
      if ((data as number[]).length === 0) return { code: 400, message: 'Data cannot be empty', data: null }
      if (svc.client?.state !== 'connected') return refuse(409, 'Not connected')
      return ok()
    })
    .handle('plugin:socket|destroy_tcp_client', () => {
      svc.client = null
      return ok()
    })
  return { shell: s, svc }
}

let shell: FakeShell
let svc: ReturnType<typeof tcpShell>['svc']

beforeEach(() => {
  ;({ shell, svc } = tcpShell())
  setShell(shell)
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  setShell(null)
  vi.useRealTimers()
})

async function fresh(config = {}) {
  const c = new TcpClientApi(config)
  await c.initialize()
  await vi.waitFor(() => expect(shell.callsOf('plugin:socket|get_tcp_client_status').length).toBeGreaterThan(0), { timeout: 10_000 })
  return c
}

async function connected() {
  const c = await fresh()
  await c.create({ host: '10.0.0.1', port: 9000 })
  await c.connect()
  return c
}

describe('TcpClientApi', () => {
  it('adopts a client the service already holds', async () => {
    svc.client = {
      state: 'connected',
      config: { host: '1.2.3.4', port: 77, connect_timeout: 100, read_timeout: 200, auto_reconnect: false, reconnect_interval: 0, max_reconnect_attempts: 0 },
    }
    const c = await fresh()
    await vi.waitFor(() => expect(c.isClientCreated()).toBe(true), { timeout: 10_000 })
    expect(c.state).toBe(TcpClientState.Connected)
    expect(c.getConfig()).toEqual({ host: '1.2.3.4', port: 77, connectTimeout: 100, readTimeout: 200, autoReconnect: false, reconnectInterval: 0, maxReconnectAttempts: 0 })
  })

  it('a status answer from before a create or destroy does not undo it', async () => {
    // The service answers the start-up status query late, as on a busy machine.
    const late: (() => void)[] = []
    const status = { exists: false, state: 'disconnected', server_address: null, reconnect_count: 0, config: null }
    shell.handle('plugin:socket|get_tcp_client_status', () => {
      const answer = { code: 0, message: 'ok', data: { ...status } }
      return new Promise((resolve) => late.push(() => resolve(answer)))
    })
    const c = new TcpClientApi()
    const started = c.initialize()
    await vi.waitFor(() => expect(late).toHaveLength(1))
    await c.create({ host: '10.0.0.1', port: 9000 })
    await c.connect()
    late.shift()!()
    await started
    await new Promise((r) => setTimeout(r, 0))
    expect(c.isClientCreated()).toBe(true)
    expect(c.state).toBe(TcpClientState.Connected)
    expect(await c.write('x')).toBe(1)
  })

  it('creates with defaults merged under the service names', async () => {
    const c = await fresh()
    await c.create({ host: '10.0.0.1', port: 9000 })
    expect(shell.callsOf('plugin:socket|create_tcp_client')).toEqual([
      { payload: { host: '10.0.0.1', port: 9000, connect_timeout: 5000, read_timeout: 30000, auto_reconnect: true, reconnect_interval: 3000, max_reconnect_attempts: 5 } },
    ])
    expect(c.getConfig().host).toBe('10.0.0.1')
    expect(c.state).toBe(TcpClientState.Disconnected)
  })

  it('treats an answer with a code other than 0 as a failure', async () => {
    const c = await fresh()
    await expect(c.create({ host: '' })).rejects.toEqual({ code: 400, message: 'Host cannot be empty', data: null })
    expect(c.isClientCreated()).toBe(false)
    await c.create({ host: '10.0.0.1', port: 1 })
    await c.connect()
    const cb = vi.fn()
    await expect(c.write('', { callback: cb })).rejects.toThrow('Failed to write data: Error: Failed to emit data: Data cannot be empty')
    expect(cb).toHaveBeenCalledWith('error', expect.any(Error), '')
  })

  it('replaces a created client that is not connected, keeps a connected one (mend: a disconnected service client cannot connect again)', async () => {
    const c = await fresh()
    await c.create({ host: '10.0.0.1', port: 1 })
    await c.create({ host: '10.0.0.2', port: 2 })
    expect(shell.callsOf('plugin:socket|create_tcp_client')).toHaveLength(2)
    await c.connect()
    await c.create({ host: '10.0.0.3', port: 3 })
    expect(shell.callsOf('plugin:socket|create_tcp_client')).toHaveLength(2)
    await expect(c.create({}, { strict: true })).rejects.toThrow('TCP client already created')
    // after a disconnect the closed client is replaced on the next create, and connects again
    await c.disconnect()
    await c.create({ host: '10.0.0.4', port: 4 })
    await c.connect()
    expect(c.state).toBe(TcpClientState.Connected)
  })

  it('refuses operations on a client that was not created', async () => {
    const c = await fresh()
    await expect(c.connect()).rejects.toThrow('TCP client not created. Call create() first.')
    await expect(c.disconnect()).rejects.toThrow('TCP client not created')
    await expect(c.emit([1])).rejects.toThrow('TCP client not created')
    await expect(c.listen('data', () => {})).rejects.toThrow('TCP client not created')
    await expect(c.destroy({ strict: true })).rejects.toThrow('TCP client not created, cannot destroy')
    await expect(c.write('x')).rejects.toThrow('Failed to write data: Error: TCP client not created')
  })

  it('reports a refused connect with the service message', async () => {
    const c = await fresh()
    await c.create({ host: '10.0.0.1', port: 1 })
    svc.client = null
    await expect(c.connect()).rejects.toThrow('Failed to connect: No TCP client found. Please create a client first.')
    expect(c.state).toBe(TcpClientState.Disconnected)
  })

  it('writes text as UTF-8 bytes', async () => {
    const c = await connected()
    expect(await c.write('abc')).toBe(3)
    expect(shell.callsOf('plugin:socket|emit_tcp_client').at(-1)).toEqual({ data: [97, 98, 99] })
  })

  it('follows state events only for subscribed kinds', async () => {
    const c = await connected()
    shell.dispatch('socket://close', { close: false })
    expect(c.state).toBe(TcpClientState.Connected)
    const off = await c.enableAutoStateSync()
    shell.dispatch('socket://close', { close: false })
    expect(c.state).toBe(TcpClientState.Disconnected)
    shell.dispatch('socket://connect', null)
    expect(c.state).toBe(TcpClientState.Connected)
    off()
    expect(c.eventListeners.size).toBe(0)
  })

  it('destroy ends every subscription first, heartbeats\u2019 included, and they report silence until cancelled', async () => {
    vi.useFakeTimers()
    const c = await connected()
    const cb = vi.fn()
    const cancel = await c.heartbeat({ message: 'p', interval: 100, timeout: 1000, callback: cb })
    await c.listen('destroyed', cb)
    await c.destroy()
    expect(c.state).toBe(TcpClientState.Closed)
    expect(c.isClientCreated()).toBe(false)
    expect(shell.listenerCount('socket://data')).toBe(0)
    expect(shell.listenerCount('socket://destroyed')).toBe(0)
    cb.mockClear()
    await vi.advanceTimersByTimeAsync(1000)
    expect(cb).toHaveBeenCalledWith('result', { code: 1, message: 'heartbeat timeout', data: null })
    cancel()
    cb.mockClear()
    await vi.advanceTimersByTimeAsync(5000)
    expect(cb).not.toHaveBeenCalled()
    await expect(c.listen('data', () => {})).rejects.toThrow('TCP client not created')
  })

  it('disconnect leaves heartbeats running so that they report the lost link (the remote workflow relies on it)', async () => {
    vi.useFakeTimers()
    const c = await connected()
    const cb = vi.fn()
    await c.heartbeat({ message: 'p', interval: 100, timeout: 1000, callback: cb })
    await c.disconnect()
    cb.mockClear()
    const emits = shell.callsOf('plugin:socket|emit_tcp_client').length
    await vi.advanceTimersByTimeAsync(250)
    const lost = { code: 2, message: 'heartbeat error, TCP client is not connected: 10.0.0.1:9000' }
    expect(cb).toHaveBeenCalledWith('result', lost)
    expect(shell.callsOf('plugin:socket|emit_tcp_client').length).toBe(emits) // nothing is sent meanwhile
    expect(c.heartBeatTimer.size).toBe(1)
    c.clearHeartbeat()
    cb.mockClear()
    await vi.advanceTimersByTimeAsync(5000)
    expect(cb).not.toHaveBeenCalled()
  })

  it('writeUntil decodes data events with one streaming decoder, so split GBK characters are not garbled (mend)', async () => {
    vi.useFakeTimers()
    const c = await connected()
    const seen: string[] = []
    const p = c.writeUntil({
      data: encodeGbk('*getinfo*'),
      encoding: 'gbk',
      accumulate: true,
      fn: (t: string) => (seen.push(t), t.endsWith('版本*') ? { code: 0, message: 'ok' } : { code: 1, message: 'wait' }),
    })
    await vi.advanceTimersByTimeAsync(10)
    const reply = Array.from(encodeGbk('*resp:版本*'))
    shell.dispatch('socket://data', { data: reply.slice(0, 8) })
    shell.dispatch('socket://data', { data: reply.slice(8) })
    await vi.advanceTimersByTimeAsync(600)
    await expect(p).resolves.toEqual({ code: 0, message: 'ok' })
    expect(seen.join('')).not.toContain('\ufffd')
    expect(shell.callsOf('plugin:socket|emit_tcp_client')[0]).toEqual({ data: Array.from(encodeGbk('*getinfo*')) })
  })

  it('writeUntil and heartbeat refuse a link that is not connected', async () => {
    const c = await fresh({ host: 'h', port: 1 })
    const cb = vi.fn()
    await expect(c.writeUntil({ data: 'x', callback: cb })).rejects.toEqual({ code: 1, message: 'TCP连接未建立，无法执行 writeUntil 操作: h:1' })
    await expect(c.heartbeat({ message: 'x' })).rejects.toEqual({ code: 2, message: 'heartbeat error, TCP client is not connected: h:1' })
    const c2 = await connected()
    await expect(c2.writeUntil({ data: 'x', encoding: 'nope', callback: cb })).rejects.toMatchObject({ code: 1 })
    expect(cb).toHaveBeenCalledTimes(2)
  })

  it('getStatus fails with the refusal text', async () => {
    const c = await fresh()
    shell.handle('plugin:socket|get_tcp_client_status', () => {
      throw 'not allowed'
    })
    await expect(c.getStatus()).rejects.toThrow('Failed to get status: not allowed')
    await c.syncStatus()
    expect(c.isClientCreated()).toBe(false)
  })
})
