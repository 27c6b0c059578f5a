import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { command, protocol, Request, useDeviceStore } from '@/device'
import { FakeRelayTransport, fakeRelayApi, remoteTestRouter } from '@/testing/fakeRelay'
import { useConnectionFlow } from './connectionFlow'
import { useMainConnection } from './connection'
import { useSocketStore } from './socketStore'

const IMEI = '861234567890123'

function quiet() {
  for (const m of ['log', 'debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {})
}

async function setup(answers?: Parameters<typeof fakeRelayApi>[0]) {
  const transport = new FakeRelayTransport()
  const request = new Request({ instance: transport, transports: { socket: transport } })
  const api = fakeRelayApi(answers)
  const router = remoteTestRouter()
  await router.push('/socket-velantor/search')
  const alerts = { shown: [] as string[], warning: vi.fn(), error: vi.fn() }
  alerts.warning.mockImplementation(async (m: string) => void alerts.shown.push(`warning: ${m}`))
  alerts.error.mockImplementation(async (m: string) => void alerts.shown.push(`error: ${m}`))
  const flow = useConnectionFlow({ request, api, router, alerts })
  return { transport, request, api, router, alerts, flow }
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
})

describe('connect by IMEI', () => {
  it('names the relay, greets it with the IMEI alone, handshakes and opens the main view', async () => {
    const { transport, api, router, alerts, flow } = await setup()
    await flow.handleConnect(`  ${IMEI} `)
    expect(api.ops('askCommunicate')).toEqual([{ imei: IMEI }])
    expect(transport.opens).toEqual([{ host: '127.0.0.1', port: 9100 }])
    expect(transport.writes[0]).toBe(IMEI)
    expect(transport.frames[0]).toBe('*shake#*')
    const socket = useSocketStore()
    expect([socket.imei, socket.host, socket.port]).toEqual([IMEI, '127.0.0.1', 9100])
    expect(useDeviceStore().devInfo.e).toBe('KY7M2227')
    expect(router.currentRoute.value.path).toBe('/socket-velantor/main')
    expect(alerts.shown).toEqual([])
    expect(flow.loading.value).toBe(false)
    expect(api.ops('closeCommunicate')).toEqual([])
  })

  it.each([
    {
      name: 'a relay answer without port',
      answers: [{ code: 200, data: { ip: '127.0.0.1' } }],
      alert: 'error: Failed to get connection info: incomplete response data',
      released: false,
      opens: 0,
    },
    {
      name: 'a platform error',
      answers: [{ reject: { code: 500, msg: '设备不在线' } }],
      alert: 'error: 设备不在线',
      released: false,
      opens: 0,
    },
    {
      name: 'three refused TCP tries',
      failOpens: 3,
      alert: 'error: Failed to connect to TCP server after 2 retries',
      released: true,
      opens: 3,
      closes: 0,
    },
    {
      name: 'a device that never answers the handshake',
      reply: null,
      alert: 'error: The device is waking up. Please try again later.',
      released: true,
      opens: 1,
      closes: 1,
    },
    {
      name: 'a handshake without model code',
      reply: '*resp:shake#shake:X,861234567890123*',
      alert: 'error: The device is waking up. Please try again later.',
      released: true,
      opens: 1,
      closes: 1,
    },
    {
      name: 'a model without definition',
      reply: '*resp:shake#shake:a,861234567890123,T,1,ZZ9Z9999,0,OFF*',
      alert: `error: Sorry, device (IMEI: ${IMEI}) does not support Orvanel.`,
      released: true,
      opens: 1,
      closes: 1,
    },
  ])('$name: alert, release and cleanup', async (c) => {
    vi.useFakeTimers()
    const { transport, api, router, alerts, flow } = await setup(c.answers)
    if (c.failOpens) transport.failOpens = c.failOpens
    if (c.reply !== undefined) transport.reply = c.reply
    const done = flow.handleConnect(IMEI)
    await vi.advanceTimersByTimeAsync(8000)
    await done
    expect(alerts.shown).toEqual([c.alert])
    expect(transport.opens).toHaveLength(c.opens)
    expect(api.ops('closeCommunicate')).toEqual(c.released ? [{ imei: IMEI, port: 9100 }] : [])
    if (c.closes !== undefined) expect(transport.closes).toBe(c.closes)
    const socket = useSocketStore()
    expect([socket.imei, socket.host, socket.port]).toEqual(['', '', 0])
    expect(router.currentRoute.value.path).toBe('/socket-velantor/search')
    expect(flow.loading.value).toBe(false)
  })

  it('an expired login warns, then opens the login view; nothing is released', async () => {
    const { api, router, alerts, flow } = await setup([{ reject: { code: 401, msg: '认证失败' } }])
    await flow.handleConnect(IMEI)
    expect(alerts.shown).toEqual(['warning: socket.search.loginExpired'])
    expect(router.currentRoute.value.path).toBe('/socket-velantor/login')
    expect(api.ops('closeCommunicate')).toEqual([])
  })

  it('keeps loading while the failure alert is open, and clears it once closed', async () => {
    const { transport, alerts, flow } = await setup()
    transport.failOpens = 3
    let close!: () => void
    alerts.error.mockImplementation(() => new Promise<void>((r) => (close = r)))
    vi.useFakeTimers()
    const done = flow.handleConnect(IMEI)
    await vi.advanceTimersByTimeAsync(3000)
    expect(alerts.error).toHaveBeenCalledTimes(1)
    expect(flow.loading.value).toBe(true)
    close()
    await done
    expect(flow.loading.value).toBe(false)
  })

  it('a greeting that cannot be written closes that try; the next try opens a new connection 1000 ms later', async () => {
    vi.useFakeTimers()
    const { transport, router, flow } = await setup()
    transport.failWrites = 1
    const done = flow.handleConnect(IMEI)
    await vi.advanceTimersByTimeAsync(999)
    expect(transport.opens).toHaveLength(1)
    expect(transport.closes).toBe(1)
    await vi.advanceTimersByTimeAsync(1)
    await done
    expect(transport.opens).toHaveLength(2)
    expect(transport.writes).toEqual([IMEI])
    expect(router.currentRoute.value.path).toBe('/socket-velantor/main')
  })

  it('a connection that completes after the user left the remote mode is released, not shown', async () => {
    const { transport, api, router, alerts, flow } = await setup()
    let answer!: () => void
    const slow = api.askCommunicate
    api.askCommunicate = async <T>(p: Record<string, unknown> = {}) => {
      await new Promise<void>((r) => (answer = r))
      return slow<T>(p)
    }
    const done = flow.handleConnect(IMEI)
    await Promise.resolve()
    await router.push('/velantor')
    answer()
    await done
    expect(router.currentRoute.value.path).toBe('/velantor')
    expect(api.ops('closeCommunicate')).toEqual([{ imei: IMEI, port: 9100 }])
    expect(transport.closes).toBe(1)
    expect(useSocketStore().imei).toBe('')
    expect(alerts.shown).toEqual([])
  })
})

describe('direct connect and the single steps', () => {
  it.each([
    ['', '127.0.0.1', 9100, 'warning: socket.search.imeiRequired'],
    [IMEI, '', 9100, 'error: socket.search.ipPortRequired'],
    [IMEI, '127.0.0.1', 0, 'error: socket.search.ipPortRequired'],
  ])('refuses imei %j ip %j port %j', async (imei, ip, port, alert) => {
    const { transport, alerts, flow } = await setup()
    await flow.handleDirectConnect(ip, port, imei)
    expect(alerts.shown).toEqual([alert])
    expect(transport.opens).toEqual([])
  })

  it('connects directly with the relay of the device login', async () => {
    const { transport, api, router, flow } = await setup()
    await flow.handleDirectConnect('127.0.0.1', 9200, IMEI)
    expect(api.ops('askCommunicate')).toEqual([])
    expect(transport.opens).toEqual([{ host: '127.0.0.1', port: 9200 }])
    expect(router.currentRoute.value.path).toBe('/socket-velantor/main')
  })

  it('an aborted signal stops the TCP step and the handshake before anything is sent', async () => {
    const transport = new FakeRelayTransport()
    const request = new Request({ instance: transport })
    const steps = useMainConnection({ request, api: fakeRelayApi() })
    const aborted = AbortSignal.abort()
    await expect(steps.connectToTcpServer('127.0.0.1', 1, IMEI, 2, aborted)).rejects.toThrow('TCP connection aborted')
    await expect(steps.performHandshake(aborted)).rejects.toThrow('Device handshake aborted.')
    expect(transport.opens).toEqual([])
    expect(transport.frames).toEqual([])
  })

  it('an abort during the handshake ends it as aborted', async () => {
    const transport = new FakeRelayTransport()
    transport.isOpen = true
    transport.reply = null
    const steps = useMainConnection({ request: new Request({ instance: transport }), api: fakeRelayApi() })
    const c = new AbortController()
    const p = steps.performHandshake(c.signal)
    await Promise.resolve()
    await Promise.resolve()
    c.abort()
    await expect(p).rejects.toThrow('Device handshake aborted.')
  })
})
