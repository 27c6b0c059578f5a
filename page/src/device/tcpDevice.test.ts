// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setShell } from '@/bridge/korbi'
import { TcpClientApi } from './link/tcp'
import { command } from './codec'
import { Request } from './request'
import { TcpDevice } from './tcpDevice'
import { logger } from '@/utils/logger'
import { decodeGbk } from '@/utils/codec'
import { FakeDevice, tcpWorld, type TcpWorld } from '@/testing/fakeDevice'
import { quietConsole } from '@/testing/console'

let world: TcpWorld

// Generous: these tests wait on timers and must hold on a loaded machine.
vi.setConfig({ testTimeout: 30_000 })

beforeEach(async () => {
  quietConsole()
  setActivePinia(createPinia())
  await command.whenReady()
  command.setVersion('ky7m2227')
})
afterEach(() => {
  setShell(null)
  vi.useRealTimers()
})

async function fresh(device?: FakeDevice): Promise<TcpDevice> {
  world = tcpWorld(device)
  setShell(world.shell)
  const client = new TcpClientApi()
  await client.initialize()
  return new TcpDevice({}, client)
}

describe('TCP device', () => {
  it('opens with the defaults laid under the given address and keeps them', async () => {
    const dev = await fresh()
    await dev.open({ host: 'relay.example', port: 9000 })
    expect(world.created).toMatchObject({ host: 'relay.example', port: 9000, connect_timeout: 5000, read_timeout: 30000 })
    expect(dev.isOpen).toBe(true)
    await dev.close()
    expect(dev.isOpen).toBe(false)
    await dev.open()
    expect(world.created).toMatchObject({ host: 'relay.example', port: 9000 })
    expect(dev.getConfig().host).toBe('relay.example')
  })

  it('cleans up after a failed open and refuses use before open', async () => {
    const dev = await fresh()
    await expect(dev.close()).rejects.toThrow('TCP client not created')
    await expect(dev.listen(() => {})).rejects.toThrow('tcp client is not connected')
    await expect(dev.write('x')).rejects.toThrow('TCP client is not connected')
    world.refuseConnect = true
    await expect(dev.open({ host: 'h', port: 1 })).rejects.toThrow('Failed to connect: Connection refused')
    expect(world.created).toBeNull()
    world.refuseConnect = false
    await dev.open({ host: 'h', port: 2 })
    expect(dev.isOpen).toBe(true)
  })

  it('writes GBK and reads replies split inside characters', async () => {
    const dev = await fresh(new FakeDevice({ splitAt: [10, 36, 37], delay: 5 }))
    await dev.open({ host: 'h', port: 1 })
    expect(await dev.write('*中文#*')).toBe(7)
    expect(world.sent[0]).toEqual([42, 0xd6, 0xd0, 0xce, 0xc4, 35, 42])
    const r = new Request({ transports: { socket: dev as any } })
    r.setInstance('socket')
    const chunks: string[] = []
    const stop = await dev.listen((t) => chunks.push(String(t)), true)
    // A limit of the test's own: the protocol's 2 s could run out on a loaded machine.
    const res = await r.exchange({ id: 'shake', timeout: 20_000 })
    stop()
    expect(res).toMatchObject({ code: 0, success: { shake: { c: '司机卡终端' } } })
    expect(chunks.join('')).toContain('司机卡终端')
    expect(decodeGbk(world.sent.at(-1)!)).toBe('*shake#*')
  })

  it('keeps the heartbeat paused while a multi-frame write runs', async () => {
    vi.useFakeTimers()
    const dev = await fresh()
    dev.pauseHeartbeat()
    expect(dev.isPaused).toBe(true)
    await vi.advanceTimersByTimeAsync(3000)
    expect(dev.isPaused).toBe(false)
    dev.setIsWriting(true)
    dev.pauseHeartbeat()
    await vi.advanceTimersByTimeAsync(5000)
    dev.resumeHeartbeat()
    expect(dev.isPaused).toBe(true)
    dev.setIsWriting(false)
    dev.resumeHeartbeat()
    expect(dev.isPaused).toBe(false)
  })

  it('reports a lost link to the error callback and masks frames in its logs', async () => {
    const debug = vi.spyOn(logger, 'debug')
    const dev = await fresh()
    await dev.open({ host: 'h', port: 1 })
    const reasons: unknown[] = []
    const remove = await dev.onError((r) => reasons.push(r))
    world.shell.dispatch('socket://error', { error: 'reset by peer' })
    world.shell.dispatch('socket://close', { close: false })
    expect(reasons).toEqual(['reset by peer', 'close'])
    remove()
    world.shell.dispatch('socket://close', { close: false })
    expect(reasons).toHaveLength(2)
    await dev.open({ host: 'h', port: 1 })
    await dev.write('*pwd#secret#tool#*')
    const logged = JSON.stringify(debug.mock.calls)
    expect(logged).not.toContain('secret')
    expect(logged).toContain('pwd#<masked>#tool#')
  })
})
