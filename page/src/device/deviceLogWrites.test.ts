// A frame a user operation writes reaches the device log exactly once,
// whichever transport carries it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setShell } from '@/bridge/korbi'
import { TcpClientApi } from './link/tcp'
import { command } from './codec'
import { setDeviceLogSink } from './deviceLog'
import { useDeviceStore } from './deviceStore'
import { request, type DeviceTransport } from './request'
import { SerialDevice } from './serialDevice'
import { TcpDevice } from './tcpDevice'
import * as ai from '@/featureHooks/common/ai'
import { openResultTip } from '@/components/dialog/openResultTip'
import { useGlobalDialog } from '@/components/dialog/useGlobalDialog'
import { FakeDevice, serialWorld, tcpWorld, usbPort } from '@/testing/fakeDevice'
import { quietConsole } from '@/testing/console'

vi.mock('@/components/dialog/openResultTip', () => ({ openResultTip: vi.fn() }))

// Generous: these tests wait on the fake device's timers and must hold on a loaded machine.
vi.setConfig({ testTimeout: 30_000 })

let saved: DeviceTransport | null
let entries: [string, 1 | 2 | undefined][]
const host = { open: vi.fn(() => ({ name: Symbol('ReadasTip') })), update: vi.fn(), close: vi.fn() }

beforeEach(async () => {
  quietConsole()
  sessionStorage.clear()
  setActivePinia(createPinia())
  await command.whenReady()
  command.setVersion('ky7m2227')
  saved = request.instance
  entries = []
  setDeviceLogSink({ send: (text, options) => void entries.push([text, options?.type]) })
  ai.resetReadasDialog()
  host.open.mockClear()
  useGlobalDialog().globalDialogRef.value = host as never
  vi.mocked(openResultTip).mockClear()
})
afterEach(() => {
  request.instance = saved
  useGlobalDialog().globalDialogRef.value = null
  setDeviceLogSink(null)
  setShell(null)
})

async function overTcp(): Promise<TcpDevice> {
  const world = tcpWorld(new FakeDevice())
  setShell(world.shell)
  const client = new TcpClientApi()
  await client.initialize()
  const dev = new TcpDevice({}, client)
  await dev.open({ host: 'relay.example', port: 9000 })
  return dev
}

async function overSerial(): Promise<SerialDevice> {
  const world = serialWorld([usbPort('/dev/ttyUSB0')], { '/dev/ttyUSB0': new FakeDevice() })
  setShell(world.shell)
  const dev = new SerialDevice({ encoding: 'gbk', timeout: 100 })
  await dev.open({ portName: '/dev/ttyUSB0' })
  return dev
}

/** The AI factory reset as the button runs it: the hook, then the confirmation. */
async function restoreAi(): Promise<void> {
  ai.readas({ value: null, valueKey: 'readas.a' })
  ;(host.open.mock.calls[0] as any[])[1].attrs.confirmCallback()
  await vi.waitFor(() => expect(openResultTip).toHaveBeenCalled(), { timeout: 20_000 })
}

const writes = () => entries.filter(([, type]) => type === 2).map(([text]) => text)

describe('device log of written frames', () => {
  it.each([
    ['the remote (TCP) transport', overTcp],
    ['the serial transport', overSerial],
  ])('an AI restore over %s is logged once', async (_name, open) => {
    useDeviceStore().setDevInfo({ e: 'KY7M2227', f: '0' })
    request.instance = (await open()) as unknown as DeviceTransport
    await restoreAi()
    expect(writes()).toEqual(['*readas#*'])
    await request.close()
  })

  it.each([
    ['TCP', overTcp],
    ['serial', overSerial],
  ])('a one-frame exchange and a written frame over %s are logged once each, the password masked', async (_name, open) => {
    useDeviceStore().setDevInfo({ e: 'KY7M2227', f: '1' })
    useDeviceStore().setPassword('123456')
    request.instance = (await open()) as unknown as DeviceTransport
    await request.exchange({ id: 'readas', timeout: 20_000 })
    await request.send(command.getRequest({ debug: { a: 'ON', b: 60 } }))
    expect(writes()).toEqual(['*pwd#<masked>#readas#*', '*pwd#<masked>#debug#ON,60*'])
    await request.close()
  })
})
