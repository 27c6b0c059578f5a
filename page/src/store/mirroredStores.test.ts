// Every store of the page as two windows see it: a change in one reaches the
// other, derived values follow there, and a store that belongs to its window
// stays apart.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp } from 'vue'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { setShell } from '@/bridge/korbi'
import { createFakeShell } from '@/testing/fakeShell'
import { createChannelHub, type ChannelHub } from '@/testing/channelHub'
import { createMirrorPlugin } from './mirror'
import { useCommonStore } from './common'
import { useErrorLogStore } from './errorLog'
import { DEFAULT_CUSTOMIZED_VERSION, useCustomizedVersionStore } from './customizedVersion'
import { useConfigStore } from '@/services/config'
import { useDeviceStore, useDeviceDataStore } from '@/device'
import { useSocketStore } from '@/remote/socketStore'
import { useUpdaterStore } from '@/updater/store'
import { useMcuUpgradeStore } from '@/mcu/store'

let hub: ChannelHub

function windowPinia(): Pinia {
  const p = createPinia()
  p.use(createMirrorPlugin({ channel: (n) => hub.open(n) }))
  createApp({}).use(p)
  return p
}

/** Runs `fn` with the window's store instance active, as that window's page would. */
function inWindow<T>(p: Pinia, fn: () => T): T {
  setActivePinia(p)
  return fn()
}

const settle = () => vi.advanceTimersByTimeAsync(5)

beforeEach(() => {
  vi.useFakeTimers()
  sessionStorage.clear()
  hub = createChannelHub()
  setShell(createFakeShell().handle('plugin:log|log', () => null))
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  setShell(null)
})

describe('mirrored stores between two windows', () => {
  it.each([
    ['common', useCommonStore, () => useCommonStore().setMenu('video'), () => expect(useCommonStore().menu).toBe('video')],
    [
      'config',
      useConfigStore,
      () => useConfigStore().changeLocale('zh-cn'),
      () => expect([useConfigStore().locale, useConfigStore().config.locale]).toEqual(['zh-cn', 'zh-cn']),
    ],
    [
      'errorLog',
      useErrorLogStore,
      () => useErrorLogStore().update({ imei: '8612', paramVersion: 'KY7M2227', content: 'save failed' }),
      () => {
        const s = useErrorLogStore()
        expect(s.errorRecord).toEqual({ imei: '8612', paramVersion: 'KY7M2227', content: 'save failed', count: 1 })
        expect([s.hasError, s.count]).toEqual([true, 1]) // derived in this window from the mirrored state
      },
    ],
    [
      'device',
      useDeviceStore,
      () => {
        const s = useDeviceStore()
        s.setDevInfo({ b: '8612', e: 'KZ7E2227', f: '1', portName: '/dev/ttyUSB0' })
        s.setDevStatus('connected')
      },
      () => {
        const s = useDeviceStore()
        expect(s.devInfo).toMatchObject({ e: 'KZ7E2227', portName: '/dev/ttyUSB0' })
        expect([s.devStatus, s.hasAuth, s.connect, s.portName]).toEqual(['connected', true, true, '/dev/ttyUSB0'])
        expect(useCommonStore().theme).toBe('green')
      },
    ],
    [
      'deviceData',
      useDeviceDataStore,
      () => {
        const s = useDeviceDataStore()
        s.updateParam({ heart: { a: '60', str: '60' }, aipas: { adas: [{ a: '1' }, { a: '0' }] } })
        s.setParam('aipas.adas[1].a', '1')
        s.setLoading(true)
      },
      () => {
        const s = useDeviceDataStore()
        expect(s.getParam('aipas.adas[1].a')).toBe('1')
        expect(s.getParam('heart.a', { isRaw: true })).toBe('60')
        expect(s.loading).toBe(true)
      },
    ],
    [
      'socket',
      useSocketStore,
      () => {
        const s = useSocketStore()
        s.setLoginType('device')
        s.setImei('861234567890123')
        s.setConnectionInfo('10.0.0.7', 7001)
        s.addSearchHistory({ imei: '861234567890123' })
      },
      () => {
        const s = useSocketStore()
        expect([s.loginType, s.imei, s.host, s.port]).toEqual(['device', '861234567890123', '10.0.0.7', 7001])
        expect(s.getSearchHistory()).toEqual([{ imei: '861234567890123' }])
      },
    ],
    [
      'updater',
      useUpdaterStore,
      () => useUpdaterStore().setUpdaterInfo({ version: '2.1.0' }),
      () => expect([useUpdaterStore().available, useUpdaterStore().updateInfo]).toEqual(['2.1.0', { version: '2.1.0' }]),
    ],
    [
      'mcuUpgrade',
      useMcuUpgradeStore,
      () => {
        const s = useMcuUpgradeStore()
        s.setUpgradeStatus('ready')
        s.setDeviceInfo({ a: 'MCU-A', str: 'one' })
        s.setDeviceInfo({ a: 'MCU-B', str: 'two' })
      },
      () => {
        const s = useMcuUpgradeStore()
        expect([s.upgradeStatus, s.deviceInfo, s.previousDeviceInfo]).toEqual(['ready', { a: 'MCU-B', str: 'two' }, { a: 'MCU-A', str: 'one' }])
        expect([s.isConnected, s.isDeviceChanged]).toEqual([true, true]) // derived in this window from the mirrored state
      },
    ],
  ] as [string, () => unknown, () => void, () => void][])('%s: a change in the main window reaches the log window', async (_id, use, change, check) => {
    const main = windowPinia()
    const logs = windowPinia()
    // Both windows use the store (and the common store, which reads the device store).
    for (const p of [main, logs]) inWindow(p, () => (use(), useCommonStore()))
    await settle()
    inWindow(main, change)
    await settle()
    inWindow(logs, check)
  })
})

describe('branding stays with its window (our mend: only shared state is mirrored)', () => {
  const served = { version: 'acme', timestamp: 7, logo: { data: '' } }

  function branding(fetchOk: boolean) {
    setShell(
      createFakeShell()
        .handle('plugin:log|log', () => null)
        .handle('get_exe_path', () => (fetchOk ? '/opt/v/velantor' : Promise.reject('no path')))
        .handle('plugin:fs|exists', () => false)
        .handle('plugin:fs|mkdir', () => null)
        .handle('save_data_to_encrypted_file', () => null),
    )
    vi.stubGlobal(
      'fetch',
      vi.fn(async () =>
        fetchOk
          ? { ok: true, status: 200, statusText: 'OK', json: async () => served }
          : { ok: false, status: 500, statusText: 'Server Error', json: async () => ({}) },
      ),
    )
  }

  it('a log window whose load fails leaves the main window its branding and error state', async () => {
    const main = windowPinia()
    branding(true)
    const mainStore = inWindow(main, () => useCustomizedVersionStore())
    await vi.waitFor(() => expect(mainStore.isLoading).toBe(false), { timeout: 10_000 })
    expect(mainStore.customizedVersion.version).toBe('acme')

    const logs = windowPinia()
    branding(false)
    const logStore = inWindow(logs, () => useCustomizedVersionStore())
    await vi.waitFor(() => expect(logStore.isLoading).toBe(false), { timeout: 10_000 })
    await settle()
    expect(logStore.customizedVersion).toBe(DEFAULT_CUSTOMIZED_VERSION)
    expect(logStore.error).toContain('Failed to load configuration')

    expect(mainStore.customizedVersion.version).toBe('acme')
    expect(mainStore.error).toBeNull()
    expect(Object.isFrozen(mainStore.customizedVersion)).toBe(true)
    expect(hub.sent.filter((m) => m.name === 'customizedVersion')).toEqual([])
  })
})
