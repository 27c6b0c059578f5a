import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, defineComponent, h, watch } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, createRouter, RouterView, type Router } from 'vue-router'
import { getActivePinia } from 'pinia'
import { BaseAlertBox } from '@/components/dialog/BaseAlertBox'
import { useGlobalDialog } from '@/components/dialog/useGlobalDialog'
import { SCAN_TIMING } from '@/device'
import { MCU_UPGRADE_STATUS as S, UPGRADE_FLOW_STATUS } from '@/mcu/constants'
import { scanTimeoutSetting, useMcuUpgradeHook } from '@/mcu/machine'
import { mcuUpgradeProvider, provideData, resetUpgradeData, setUpgradeFlowStatus } from '@/mcu/shared'
import { useMcuUpgradeStoreHook } from '@/mcu/store'
import { useConfigStore } from '@/services/config'
import { closeMcuWorld, mcuWorld, type McuWorld } from './fakeMcu'

const saved = { ...SCAN_TIMING }
let w: McuWorld
let router: Router
let wrapper: VueWrapper | null
let statuses: string[]
let dialogs: { name: string; attrs: Record<string, any> }[]
let alerts: unknown[]

async function start(stored?: string) {
  vi.useFakeTimers()
  Object.assign(SCAN_TIMING, { probeInterval: 100, probeTimeout: 400, openRetryWait: 10 })
  w = await mcuWorld({ open: false })
  if (stored) sessionStorage.setItem('mcuUpgradeStatus', stored)
  resetUpgradeData()
  dialogs = []
  alerts = []
  useGlobalDialog().globalDialogRef.value = {
    open: (name: string, options: { attrs?: Record<string, any> } = {}) => {
      dialogs.push({ name, attrs: options.attrs ?? {} })
      return { name: Symbol(name), close: () => undefined, get: () => undefined, update: () => undefined }
    },
    close: () => undefined,
    update: () => undefined,
  } as never
  vi.spyOn(BaseAlertBox, 'error').mockImplementation(async (text) => (alerts.push(text), { action: 'confirm' }))
  vi.spyOn(BaseAlertBox, 'success').mockImplementation(async () => ({ action: 'confirm' }))
  const stub = defineComponent({ render: () => h('div') })
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/mcu/search', component: stub },
      { path: '/mcu/main', component: stub },
      { path: '/velantor', component: stub },
    ],
  })
  await router.push('/mcu/search?return=/velantor/main')
  const store = useMcuUpgradeStoreHook()
  statuses = []
  watch(
    () => store.upgradeStatus,
    (s) => void statuses.push(s),
    { flush: 'sync' },
  )
  const host = defineComponent({
    setup() {
      mcuUpgradeProvider()
      useMcuUpgradeHook()
      return () => h(RouterView)
    },
  })
  const pinia = getActivePinia()!
  createApp({}).use(pinia)
  wrapper = mount(host, { global: { plugins: [router, pinia] } })
  return store
}

beforeEach(() => {
  wrapper = null
})
afterEach(async () => {
  wrapper?.unmount()
  Object.assign(SCAN_TIMING, saved)
  useGlobalDialog().globalDialogRef.value = null
  await closeMcuWorld()
  vi.useRealTimers()
})

describe('MCU status machine', () => {
  it('scans with the MCU handshake, opens the port and gets ready on /mcu/main', async () => {
    const store = await start(S.SEARCH)
    await vi.advanceTimersByTimeAsync(3000)
    // A stored search is scanned at once, without a change of status.
    expect(statuses.slice(0, 3)).toEqual([S.FOUND, S.CONNECTED, S.READY])
    expect(router.currentRoute.value.fullPath).toBe('/mcu/main?return=/velantor/main')
    expect(store.deviceInfo).toMatchObject({
      a: 'TRK',
      b: 'V2.1',
      c: 'STM32',
      d: 'DEV01',
      e: '861234567890123',
      f: 'P3',
      portName: '/dev/ttyUSB0',
    })
    expect(w.mcu.framesOf('MCUShake').length).toBeGreaterThan(0)
    // The heartbeat runs, and nothing the page wrote carries a password item.
    expect(w.mcu.framesOf('MCUTool').length).toBeGreaterThan(2)
    expect(w.mcu.received.some((f) => f.toLowerCase().startsWith('pwd#'))).toBe(false)
  })

  it('replaces any other stored status by search', async () => {
    await start(S.READY)
    await vi.advanceTimersByTimeAsync(3000)
    expect(statuses.slice(0, 4)).toEqual([S.SEARCH, S.FOUND, S.CONNECTED, S.READY])
  })

  it('loses the link after 3 s of silence, says so during an upgrade, and finds the device again on /mcu/main', async () => {
    const store = await start()
    await vi.advanceTimersByTimeAsync(3000)
    expect(store.upgradeStatus).toBe(S.READY)
    store.setUpgradeStatus(S.UPGRADING)
    setUpgradeFlowStatus(UPGRADE_FLOW_STATUS.TRANSFERRING)
    await vi.advanceTimersByTimeAsync(100)
    statuses.length = 0
    w.mcu.silent = true
    await vi.advanceTimersByTimeAsync(3500)
    expect(statuses.slice(0, 2)).toEqual([S.DISCONNECT, S.SEARCH])
    expect(alerts).toEqual(['mcu.upgrade.message.deviceDisconnected'])
    // Off the search page a scan that runs out of time starts again, without a dialog.
    await vi.advanceTimersByTimeAsync(25_000)
    expect(dialogs).toEqual([])
    expect(router.currentRoute.value.path).toBe('/mcu/main')
    expect(store.isConnected).toBe(false)
    w.mcu.silent = false
    await vi.advanceTimersByTimeAsync(12_000)
    expect(store.upgradeStatus).toBe(S.READY)
    // The transfer's flow outlives the lost link.
    expect(provideData().upgradeFlowStatus).toBe(UPGRADE_FLOW_STATUS.TRANSFERRING)
  })

  it('on the search page a scan out of time asks; Close leaves for /velantor', async () => {
    const store = await start()
    w.mcu.silent = true
    await vi.advanceTimersByTimeAsync(10_500)
    expect(dialogs.map((d) => d.name)).toEqual(['McuScanTimeout'])
    expect(store.upgradeStatus).toBe(S.SEARCH)
    dialogs[0].attrs.callback('rescan')
    await vi.advanceTimersByTimeAsync(10_500)
    expect(dialogs.map((d) => d.name)).toEqual(['McuScanTimeout', 'McuScanTimeout'])
    dialogs[1].attrs.callback('back')
    await vi.advanceTimersByTimeAsync(100)
    expect(router.currentRoute.value.path).toBe('/velantor')
    expect(store.upgradeStatus).toBe(S.EXIT)
  })

  it('leaving while a scan runs aborts it and leaves the status at exit', async () => {
    const store = await start()
    w.mcu.silent = true
    await vi.advanceTimersByTimeAsync(1000)
    wrapper!.unmount()
    wrapper = null
    await vi.advanceTimersByTimeAsync(20_000)
    expect(store.upgradeStatus).toBe(S.EXIT)
    expect(statuses).not.toContain(S.SEARCH_TIMEOUT)
    expect(dialogs).toEqual([])
  })

  it('takes the scan time limit from the settings, 10 s when missing or 0', async () => {
    await start(S.EXIT)
    wrapper!.unmount()
    wrapper = null
    const config = useConfigStore()
    const table: [unknown, number][] = [
      [undefined, 10000],
      [{ scanTimeout: 0 }, 10000],
      [{ scanTimeout: 2500 }, 2500],
      [{ scanTimeout: 'x' }, 10000],
    ]
    for (const [value, ms] of table) {
      config.init(value === undefined ? {} : { mcuUpgrade: value })
      expect(scanTimeoutSetting(), JSON.stringify(value)).toBe(ms)
    }
  })
})
