import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { command, protocol, Request, DEVICE_STATUS, useDeviceStore, setDeviceLogSink } from '@/device'

/** The grace a late heartbeat gets (the local mode's rule). */
const HEARTBEAT_GRACE_MS = 300
import { FakeRelayTransport, fakeRelayApi, remoteTestRouter } from '@/testing/fakeRelay'
import { createRelayStatusHandler } from './statusHandler'
import { useSocketReconnect, waitWithAbort } from './reconnect'
import { useSocketStore } from './socketStore'
import { tieToLink } from '@/components/dialog/linkTies'

const IMEI = '861234567890123'

function quiet() {
  for (const m of ['log', 'debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {})
}

beforeEach(async () => {
  quiet()
  setActivePinia(createPinia())
  sessionStorage.clear()
  await command.whenReady()
  await protocol.init()
})
afterEach(() => {
  vi.useRealTimers()
  setDeviceLogSink(null)
})

describe('waitWithAbort', () => {
  it('waits, fails at once when aborted before or during the wait', async () => {
    vi.useFakeTimers()
    let done = false
    const plain = waitWithAbort(2000).then(() => (done = true))
    await vi.advanceTimersByTimeAsync(1999)
    expect(done).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    await plain
    await expect(waitWithAbort(10, AbortSignal.abort())).rejects.toThrow('aborted')
    const c = new AbortController()
    const p = waitWithAbort(60000, c.signal)
    c.abort()
    await expect(p).rejects.toThrow('aborted')
    expect(vi.getTimerCount()).toBe(0)
  })
})

describe('the reconnection loop', () => {
  function loop(answers?: Parameters<typeof fakeRelayApi>[0]) {
    const transport = new FakeRelayTransport()
    const api = fakeRelayApi(answers)
    const r = useSocketReconnect({ request: new Request({ instance: transport }), api })
    return { transport, api, r }
  }

  it('tries every 2000 ms after a failure until one succeeds, releasing each failed relay', async () => {
    vi.useFakeTimers()
    const { transport, api, r } = loop()
    transport.failOpens = 6 // two whole attempts of three TCP tries
    const c = new AbortController()
    let ok = false
    const p = r.handleReconnect(IMEI, c.signal).then(() => (ok = true))
    // Attempt 1: tries at 0, 1000, 2000; then the pause of 2000 ms.
    await vi.advanceTimersByTimeAsync(3999)
    expect(transport.opens).toHaveLength(3)
    await vi.advanceTimersByTimeAsync(1)
    expect(transport.opens).toHaveLength(4)
    await vi.advanceTimersByTimeAsync(8000)
    await p
    expect(ok).toBe(true)
    expect(api.ops('askCommunicate')).toHaveLength(3)
    expect(api.ops('closeCommunicate')).toEqual([
      { imei: IMEI, port: 9100 },
      { imei: IMEI, port: 9100 },
    ])
    expect(useSocketStore().port).toBe(9100)
  })

  it.each([
    ['an expired login ends it at once with that record', [{ reject: { code: 401, msg: 'x' } }], { code: 401, msg: 'x' }],
    ['a limit of attempts ends it with the last failure', [{ reject: { code: 500, msg: 'offline' } }], 'Reconnection failed after 2 attempts: offline'],
  ])('%s', async (_n, answers, expected) => {
    vi.useFakeTimers()
    const { api, r } = loop(answers)
    const p = r.handleReconnect(IMEI, new AbortController().signal, 2000, 2).catch((e) => e)
    await vi.advanceTimersByTimeAsync(5000)
    const e = await p
    if (typeof expected === 'string') expect(e.message).toBe(expected)
    else expect(e).toEqual(expected)
    expect(api.ops('askCommunicate')).toHaveLength(typeof expected === 'string' ? 2 : 1)
  })

  it('refuses a blank IMEI, and an abort during the pause ends it at once', async () => {
    vi.useFakeTimers()
    const { transport, r } = loop()
    await expect(r.handleReconnect('  ', new AbortController().signal)).rejects.toThrow('IMEI is required for reconnection')
    transport.failOpens = 100
    const c = new AbortController()
    const p = r.handleReconnect(IMEI, c.signal).catch((e) => e)
    await vi.advanceTimersByTimeAsync(2500)
    c.abort()
    const e = await p
    expect(String(e.message)).toContain('aborted')
    const opened = transport.opens.length
    await vi.advanceTimersByTimeAsync(10000)
    expect(transport.opens.length).toBe(opened)
  })
})

describe('the remote main view status handler', () => {
  async function connected() {
    const transport = new FakeRelayTransport()
    transport.isOpen = true
    const request = new Request({ instance: transport, transports: { socket: transport } })
    const api = fakeRelayApi()
    const router = remoteTestRouter()
    await router.push('/socket-velantor/main')
    const device = useDeviceStore()
    const socket = useSocketStore()
    device.setDevInfo({ a: 'KY7M2227', b: IMEI, e: 'KY7M2227' })
    socket.setImei(IMEI)
    socket.setConnectionInfo('127.0.0.1', 9100)
    const handler = createRelayStatusHandler({ request, link: request, api, router })
    // What the view's watch does.
    const statuses: string[] = []
    device.$subscribe(() => {
      if (statuses[statuses.length - 1] !== device.devStatus) {
        const prev = statuses[statuses.length - 1] ?? ''
        statuses.push(device.devStatus)
        void handler.onStatusChange(device.devStatus, prev)
      }
    }, { flush: 'sync' })
    const entries: [string, number | undefined][] = []
    setDeviceLogSink({ send: (text, o) => void entries.push([text, o?.type]) })
    return { transport, request, api, router, device, socket, handler, statuses, entries }
  }

  it('without an open connection sends the user to the search view', async () => {
    const { transport, router, device, handler } = await connected()
    transport.isOpen = false
    await handler.mount()
    expect(device.devStatus).toBe(DEVICE_STATUS.SEARCH)
    expect(router.currentRoute.value.path).toBe('/socket-velantor/search')
  })

  it('mounting starts listeners and reaches connected; traffic goes to the device log', async () => {
    const { transport, device, handler, statuses, entries } = await connected()
    await handler.mount()
    await vi.waitFor(() => expect(device.devStatus).toBe(DEVICE_STATUS.CONNECTED), { timeout: 10_000 })
    expect(statuses).toEqual(['init', 'connected'])
    expect(handler.listenerNames()).toEqual(['watch'])
    for (const l of transport.dataListeners) l('*resp:tool#tool:ok*')
    for (const cb of transport.heartbeats) cb('write', '*tool#*')
    expect(entries).toEqual([
      ['*resp:tool#tool:ok*', 1],
      ['*tool#*', 2],
    ])
  })

  it('a close event and heartbeat failures start one reconnection, which ends connected again', async () => {
    vi.useFakeTimers()
    const { transport, api, device, handler, statuses } = await connected()
    await handler.mount()
    await vi.waitFor(() => expect(device.devStatus).toBe(DEVICE_STATUS.CONNECTED), { timeout: 10_000 })
    transport.failOpens = 3
    const heartbeat = [...transport.heartbeats][0]
    transport.drop()
    heartbeat('result', { code: 1, message: 'heartbeat timeout' })
    heartbeat('result', { code: 1, message: 'heartbeat timeout' })
    await vi.advanceTimersByTimeAsync(0)
    expect(statuses.slice(2)).toEqual(['disconnect', 'search'])
    expect(handler.listenerNames()).toEqual([])
    expect(api.ops('askCommunicate')).toHaveLength(1)
    // First attempt: three refused tries, a pause, then the second attempt works.
    await vi.advanceTimersByTimeAsync(6000)
    expect(api.ops('askCommunicate')).toHaveLength(2)
    await vi.waitFor(() => expect(device.devStatus).toBe(DEVICE_STATUS.CONNECTED), { timeout: 10_000 })
    expect(statuses.slice(4)).toEqual(['init', 'connected'])
    expect(handler.listenerNames()).toEqual(['watch'])
  })

  it('a new relay link closes what was asked of the one before (a confirmation left open)', async () => {
    vi.useFakeTimers()
    const { transport, device, handler, statuses } = await connected()
    await handler.mount()
    await vi.waitFor(() => expect(device.devStatus).toBe(DEVICE_STATUS.CONNECTED), { timeout: 10_000 })
    const closed = vi.fn()
    tieToLink(closed)
    transport.drop()
    const heartbeat = [...transport.heartbeats][0]
    heartbeat('result', { code: 1, message: 'heartbeat timeout' })
    heartbeat('result', { code: 1, message: 'heartbeat timeout' })
    await vi.advanceTimersByTimeAsync(6000)
    await vi.waitFor(() => expect(statuses.slice(2)).toEqual(['disconnect', 'search', 'init', 'connected']), { timeout: 10_000 })
    expect(closed).toHaveBeenCalledTimes(1)
  })

  it('a heartbeat late under load is forgiven when the device answered meanwhile; silence loses the link', async () => {
    vi.useFakeTimers()
    const { transport, api, device, handler, statuses } = await connected()
    await handler.mount()
    await vi.waitFor(() => expect(device.devStatus).toBe(DEVICE_STATUS.CONNECTED), { timeout: 10_000 })
    // The page was busy: the watchdog fired before the answers that came
    // meanwhile were delivered; they follow right after it.
    transport.heartbeatResult({ code: 1, message: 'heartbeat timeout' })
    transport.deliver('*resp:OK#tool:OK*')
    await vi.advanceTimersByTimeAsync(1000)
    expect(device.devStatus).toBe(DEVICE_STATUS.CONNECTED)
    expect(api.ops('askCommunicate')).toHaveLength(0)
    // Nothing received after a failure: the link is lost once the grace is over.
    transport.heartbeatResult({ code: 1, message: 'heartbeat timeout' })
    await vi.advanceTimersByTimeAsync(HEARTBEAT_GRACE_MS - 1)
    expect(device.devStatus).toBe(DEVICE_STATUS.CONNECTED)
    await vi.advanceTimersByTimeAsync(1)
    expect(statuses.slice(2, 4)).toEqual(['disconnect', 'search'])
  })

  it('an expired login during reconnection opens the login view without an alert', async () => {
    vi.useFakeTimers()
    const { transport, api, router, device, handler } = await connected()
    await handler.mount()
    await vi.waitFor(() => expect(device.devStatus).toBe(DEVICE_STATUS.CONNECTED), { timeout: 10_000 })
    api.answers.push({ reject: { code: 401, msg: 'expired' } })
    transport.drop()
    await vi.advanceTimersByTimeAsync(10)
    expect(router.currentRoute.value.path).toBe('/socket-velantor/login')
  })

  it('leaving while a reconnection waits ends it, releases the port and closes the connection', async () => {
    vi.useFakeTimers()
    const { transport, api, router, device, socket, handler } = await connected()
    await handler.mount()
    await vi.waitFor(() => expect(device.devStatus).toBe(DEVICE_STATUS.CONNECTED), { timeout: 10_000 })
    transport.failOpens = 1000
    transport.drop()
    await vi.advanceTimersByTimeAsync(3500) // inside the pause after the first attempt
    // The failed attempt released its relay and forgot it; the device is still ours.
    socket.setImei(IMEI)
    socket.setConnectionInfo('127.0.0.1', 9100)
    const before = api.calls.length
    const closes = transport.closes
    await handler.cleanup()
    expect(api.calls.slice(before)).toEqual([{ op: 'closeCommunicate', params: { imei: IMEI, port: 9100 } }])
    expect(transport.closes).toBe(closes + 1)
    expect([socket.imei, socket.host, socket.port]).toEqual(['', '', 0])
    expect(device.devStatus).toBe(DEVICE_STATUS.EXIT)
    expect(device.devInfo).toEqual({})
    await vi.advanceTimersByTimeAsync(20000)
    expect(api.calls.length).toBe(before + 1)
    expect(router.currentRoute.value.path).toBe('/socket-velantor/main')
  })
})
