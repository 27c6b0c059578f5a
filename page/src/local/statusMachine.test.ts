import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, watch } from 'vue'
import { getActivePinia } from 'pinia'
import { createMemoryHistory, createRouter, RouterView, type Router } from 'vue-router'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import {
  SerialPortApi,
  protocol,
  request,
  serialDevice,
  DEVICE_STATUS,
  useDeviceStore,
  useDeviceDataStore,
} from '@/device'
import * as resultTips from '@/components/dialog/openResultTip'
import GlobalDialog from '@/components/dialog/GlobalDialog.vue'
import { useGlobalDialog, type GlobalDialogExposed } from '@/components/dialog/useGlobalDialog'
import { useCommonStore } from '@/store/common'
import { useErrorLogStore } from '@/store/errorLog'
import * as dialogs from './dialogs'
import { confirmFormat, formatDisk, resetFormat } from './format'
import * as restartModule from './restart'
import * as saveModule from './save'
import { pwdset } from './pwdset'
import { readas, resetReadasDialog } from '@/featureHooks/common/ai'
import type { HookContext } from '@/featureHooks/engine'
import { useDeviceStatusHandler } from './useDeviceStatusHandler'
import { workflowSetup, workflowTeardown } from './testing'

const DEVICE = { a: 'V1', b: '861234567890123', c: 'T', d: '1', e: 'KY7M2227', f: '0', g: 'OFF', portName: '/dev/pts/9' }

let router: Router
let wrapper: VueWrapper
let scanResults: unknown[]
let heartbeat: ((event: string, ...v: unknown[]) => void) | undefined
let portError: ((payload: unknown) => void) | undefined
let received: ((text: unknown) => void) | undefined
let loginDialogs: number
let notSupported: string[]
let restored: (() => void | Promise<void>) | undefined

const Frame = defineComponent({
  setup() {
    useDeviceStatusHandler()
    return () => h(RouterView)
  },
})
const Child = defineComponent({ render: () => h('div') })

async function start(path: string, status = '') {
  useDeviceStore().setDevStatus(status as never)
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      {
        path: '/velantor',
        component: Frame,
        children: ['search', 'main', 'login'].map((p) => ({ path: p, component: Child })),
      },
      { path: '/mcu', component: Child },
    ],
  })
  await router.push(path)
  wrapper = mount(defineComponent({ render: () => h(RouterView) }), { global: { plugins: [router, getActivePinia()!] } })
  await settle()
}

/** Lets the handlers run their steps (scans are answered at once). */
async function settle(ms = 0) {
  await flushPromises()
  if (ms) await vi.advanceTimersByTimeAsync(ms)
  for (let i = 0; i < 5; i++) await flushPromises()
}

beforeEach(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  await workflowSetup({ version: 'KY7M2227' })
  vi.spyOn(protocol, 'getAvailable').mockReturnValue(['ky7m2227'])
  scanResults = []
  // Each scan takes the next result; with none left it waits until aborted.
  vi.spyOn(request, 'scan').mockImplementation((options) => {
    if (scanResults.length) return Promise.resolve(scanResults.shift())
    return new Promise((resolve) => options?.signal?.addEventListener('abort', () => resolve(null)))
  })
  vi.spyOn(request, 'open').mockResolvedValue(undefined)
  vi.spyOn(request, 'setVersion').mockResolvedValue(undefined)
  vi.spyOn(request, 'close').mockResolvedValue(undefined)
  vi.spyOn(request, 'isConnected').mockReturnValue(false)
  // The workflow puts the serial device in place: its listeners are the link's.
  vi.spyOn(serialDevice, 'listen').mockImplementation(async (cb) => {
    received = cb as never
    return () => {}
  })
  vi.spyOn(serialDevice, 'onError').mockImplementation(async (cb) => {
    portError = cb
    return () => {}
  })
  vi.spyOn(serialDevice, 'heartbeat').mockImplementation(async (o) => {
    heartbeat = o?.callback as never
    return () => {}
  })
  vi.spyOn(SerialPortApi, 'closeAll').mockResolvedValue(undefined)
  notSupported = []
  vi.spyOn(dialogs, 'openNotSupported').mockImplementation((text) => void notSupported.push(text))
  vi.spyOn(dialogs, 'closeNotSupported').mockImplementation(() => void notSupported.push('closed'))
  vi.spyOn(resultTips, 'hideResultTips').mockImplementation(() => {})
  loginDialogs = 0
  vi.spyOn(dialogs, 'openLoginDialog').mockImplementation(() => void (loginDialogs += 1))
  restored = undefined
  vi.spyOn(restartModule, 'onRestored').mockImplementation((fn) => {
    restored = fn
    return () => {}
  })
  vi.useFakeTimers()
})

afterEach(() => {
  wrapper?.unmount()
  host?.unmount()
  host = undefined
  useGlobalDialog().globalDialogRef.value = null
  dialogs.resetDialogs()
  resultTips.resetResultTipSlots()
  resetFormat()
  resetReadasDialog()
  vi.useRealTimers()
  workflowTeardown()
})

let host: VueWrapper | undefined

/** The window's dialog host, with the real dialogs of the workflow on it. */
function mountDialogHost(): GlobalDialogExposed {
  const { globalDialogRef } = useGlobalDialog()
  host = mount(defineComponent({ setup: () => () => h(GlobalDialog, { ref: (el) => (globalDialogRef.value = el as never) }) }), {
    global: { plugins: [getActivePinia()!] },
  })
  return globalDialogRef.value!
}

/** The dialogs on screen: name, what they say, and the mark of a previous link's outcome. */
function shownDialogs(dialogHost: GlobalDialogExposed): string[] {
  const out: string[] = []
  for (const [key, rec] of (dialogHost as unknown as { dialogMap: Map<symbol, { attrs: Record<string, unknown> }> }).dialogMap) {
    const { visible, message, caption, earlier } = rec.attrs
    if (!visible) continue
    const mark = caption ?? (earlier ? 'earlier' : '')
    out.push([key.description, message ?? '', mark].filter(Boolean).join(' '))
  }
  return out.sort()
}

describe('finding a device', () => {
  it('a device without a password: found, init, then connected on the main view', async () => {
    scanResults.push({ ...DEVICE })
    await start('/velantor/search', '')
    expect(useDeviceStore().devStatus).toBe(DEVICE_STATUS.CONNECTED)
    expect(router.currentRoute.value.path).toBe('/velantor/main')
    expect(request.open).toHaveBeenCalledWith(expect.objectContaining({ portName: '/dev/pts/9' }))
    expect(request.setVersion).toHaveBeenCalledWith('KY7M2227')
    expect(useDeviceStore().devInfo).toMatchObject({ e: 'KY7M2227' })
    expect(heartbeat).toBeTypeOf('function')
  })

  it.each([
    ['without a model code', { ...DEVICE, e: undefined }, 'message.search.notSupport'],
    ['of a model the page does not know', { ...DEVICE, e: 'XX1', str: 'V1,8612,T,1,XX1' }, 'message.search.notSupport (XX1)'],
  ])('a device %s is reported once, naming its model, while the search goes on', async (_what, device, text) => {
    scanResults.push(device, device)
    await start('/velantor/search', '')
    expect(notSupported).toEqual([text])
    expect(useDeviceStore().devStatus).toBe(DEVICE_STATUS.SEARCH_TIMEOUT)
    // nobody answers the message: the search runs again all the same
    await settle(3000)
    expect(request.scan).toHaveBeenCalledTimes(2)
    expect(notSupported).toEqual([text])
    expect(request.open).not.toHaveBeenCalled()
    // a supported device in its place: the message goes
    scanResults.push({ ...DEVICE })
    await settle(3000)
    expect(notSupported).toEqual([text, 'closed'])
    expect(useDeviceStore().devStatus).toBe(DEVICE_STATUS.CONNECTED)
  })

  it('a port that cannot be opened sends the machine back to search', async () => {
    scanResults.push({ ...DEVICE })
    vi.mocked(request.open).mockRejectedValueOnce(new Error('打开串口失败: busy'))
    await start('/velantor/search', '')
    expect(request.scan).toHaveBeenCalledTimes(2)
    expect(useDeviceStore().devStatus).toBe(DEVICE_STATUS.SEARCH)
  })

  it.each([
    ['/velantor/search', '/velantor/login', 0],
    ['/velantor/main', '/velantor/main', 1],
  ])('a device that needs a password, found on %s, leads to %s (login dialogs: %i)', async (from, to, shown) => {
    // on the main view: the page was reloaded there, the device is the one before
    if (from === '/velantor/main') useDeviceStore().setDevInfo({ ...DEVICE, f: '1' })
    scanResults.push({ ...DEVICE, f: '1' })
    await start(from, '')
    expect(router.currentRoute.value.path).toBe(to)
    expect(loginDialogs).toBe(shown)
    expect(useDeviceStore().devStatus).toBe(DEVICE_STATUS.INIT)
  })

  it('the selected page stays for the same model and goes back to info for another', async () => {
    const common = useCommonStore()
    scanResults.push({ ...DEVICE })
    await start('/velantor/main', '')
    common.setMenu('logs')
    // lost and found again: same model
    portError?.({ code: 1 })
    scanResults.push({ ...DEVICE })
    await settle()
    expect(useDeviceStore().devStatus).toBe(DEVICE_STATUS.CONNECTED)
    expect(common.menu).toBe('logs')
    portError?.({ code: 1 })
    scanResults.push({ ...DEVICE, e: 'KY7M2227X' })
    vi.mocked(protocol.getAvailable).mockReturnValue(['ky7m2227', 'ky7m2227x'])
    await settle()
    expect(common.menu).toBe('info')
  })
})

describe('another device, a restore, a view without a device', () => {
  it('another model that needs a password: the password page, nothing of the previous device left', async () => {
    scanResults.push({ ...DEVICE })
    await start('/velantor/main', '')
    useDeviceDataStore().updateParam({ apn: { a: 'old' } })
    useDeviceDataStore().updateInfo({ swver: { a: 'old' } })
    const errors = useErrorLogStore()
    errors.update({ content: 'Save Device: apn', count: 1 })
    errors.update({ content: 'Load file: refused: apn', count: 1, operation: 'loadFile' })
    errors.update({ content: 'The device log could not be saved', count: 1, operation: 'saveLog' })
    vi.mocked(resultTips.hideResultTips).mockClear()
    const closeReport = vi.spyOn(saveModule, 'closeSaveReport')
    portError?.({ code: 1 })
    vi.mocked(protocol.getAvailable).mockReturnValue(['ky7m2227', 'kx7d2227'])
    scanResults.push({ ...DEVICE, e: 'KX7D2227', b: '869999999999999', f: '1' })
    await settle()
    expect(router.currentRoute.value.path).toBe('/velantor/login')
    expect(loginDialogs).toBe(0)
    expect(useDeviceDataStore().param).toEqual({})
    expect(useDeviceDataStore().info).toEqual({})
    // The device log's entries still wait to be written: their record stays.
    expect(errors.records.map((r) => r.content)).toEqual(['The device log could not be saved'])
    expect(resultTips.hideResultTips).toHaveBeenCalled()
    expect(closeReport).toHaveBeenCalled()
  })

  it('the same device back: the dialog over its pages, its values kept until the new load', async () => {
    useDeviceStore().setDevInfo({ ...DEVICE, f: '1' })
    scanResults.push({ ...DEVICE, f: '1' })
    await start('/velantor/main', '')
    expect(loginDialogs).toBe(1)
    useDeviceStore().setDevStatus(DEVICE_STATUS.CONNECTED)
    await settle()
    useDeviceDataStore().updateParam({ apn: { a: 'kept' } })
    const errors = useErrorLogStore()
    errors.update({ content: 'The device log could not be saved', count: 1, operation: 'saveLog' })
    errors.update({ content: 'Save Device: apn', count: 1, operation: 'saveDevice' })
    const closeReport = vi.spyOn(saveModule, 'closeSaveReport')
    portError?.({ code: 1 })
    scanResults.push({ ...DEVICE, f: '1' })
    await settle()
    expect(router.currentRoute.value.path).toBe('/velantor/main')
    expect(loginDialogs).toBe(2)
    expect(useDeviceDataStore().param).toEqual({ apn: { a: 'kept' } })
    // What the last save said stays over the same device's pages, in its message and its record.
    expect(closeReport).not.toHaveBeenCalled()
    expect(errors.records.map((r) => r.content)).toEqual(['Save Device: apn', 'The device log could not be saved'])
  })

  it('a factory reset of a device with a password: the password page, no password, no values', async () => {
    useDeviceStore().setDevInfo({ ...DEVICE, f: '1' })
    scanResults.push({ ...DEVICE, f: '1' })
    await start('/velantor/main', '')
    expect(router.currentRoute.value.path).toBe('/velantor/main')
    useDeviceStore().setDevStatus(DEVICE_STATUS.CONNECTED)
    useDeviceStore().setPassword('123456')
    useDeviceDataStore().updateParam({ apn: { a: 'before' } })
    await settle()
    await restored?.()
    await settle()
    expect(router.currentRoute.value.path).toBe('/velantor/login')
    expect(useDeviceStore().password).toBe('')
    expect(useDeviceDataStore().param).toEqual({})
  })

  it('a factory reset of a device without a password changes nothing here', async () => {
    scanResults.push({ ...DEVICE })
    await start('/velantor/main', '')
    await restored?.()
    await settle()
    expect(router.currentRoute.value.path).toBe('/velantor/main')
    expect(useDeviceStore().devStatus).toBe(DEVICE_STATUS.CONNECTED)
  })

  it.each([
    ['the main view without a device (back from the firmware upgrade)', '/velantor/main', 'exit'],
    ['the password page', '/velantor/login', 'login'],
  ])('%s: the workflow starts again at the search page', async (_what, path, status) => {
    await start(path, status)
    expect(router.currentRoute.value.path).toBe('/velantor/search')
    expect(request.scan).toHaveBeenCalled()
  })
})

describe('losing the device', () => {
  it('a port error and a heartbeat timeout of one loss make one disconnect; the password goes', async () => {
    scanResults.push({ ...DEVICE })
    await start('/velantor/main', '')
    useDeviceStore().setPassword('123456')
    const seen: string[] = []
    watch(() => useDeviceStore().devStatus, (s) => void seen.push(s), { flush: 'sync' })
    portError?.({ code: 1, message: 'gone' })
    heartbeat?.('result', { code: 1, message: 'heartbeat timeout' })
    await settle()
    expect(seen).toEqual([DEVICE_STATUS.DISCONNECT, DEVICE_STATUS.SEARCH])
    expect(useDeviceStore().password).toBe('')
    expect(useDeviceStore().devStatus).toBe(DEVICE_STATUS.SEARCH)
    // the main view stays while the search runs behind it
    expect(router.currentRoute.value.path).toBe('/velantor/main')
  })

  it('a heartbeat failure right after a busy page is forgiven when the device has answered meanwhile', async () => {
    scanResults.push({ ...DEVICE })
    await start('/velantor/main', '')
    vi.mocked(request.close).mockClear()
    heartbeat?.('result', { code: 1, message: 'heartbeat timeout' })
    received?.('*resp:OK#tool:OK*') // delivered after the late watchdog
    await settle(300)
    expect(useDeviceStore().devStatus).toBe(DEVICE_STATUS.CONNECTED)
    expect(request.close).not.toHaveBeenCalled()
    heartbeat?.('result', { code: 1, message: 'heartbeat timeout' })
    await settle(300)
    expect(useDeviceStore().devStatus).toBe(DEVICE_STATUS.SEARCH)
  })

  it('a loss on the password page goes back to the search page', async () => {
    scanResults.push({ ...DEVICE, f: '1' })
    await start('/velantor/search', '')
    expect(router.currentRoute.value.path).toBe('/velantor/login')
    useDeviceStore().setDevStatus(DEVICE_STATUS.LOGIN)
    await settle()
    heartbeat?.('result', { code: 1, message: 'heartbeat timeout' })
    await settle(300)
    expect(router.currentRoute.value.path).toBe('/velantor/search')
  })

  it('a reload on the main view while connected closes the ports and searches again in place', async () => {
    useDeviceStore().setDevInfo({ ...DEVICE })
    scanResults.push({ ...DEVICE })
    await start('/velantor/main', DEVICE_STATUS.CONNECTED)
    expect(SerialPortApi.closeAll).toHaveBeenCalled()
    expect(useDeviceStore().devStatus).toBe(DEVICE_STATUS.CONNECTED)
    expect(router.currentRoute.value.path).toBe('/velantor/main')
  })
})

describe('leaving the workflow', () => {
  it('clears the session, the data and the error record, closes the ports; a scan ending late sets nothing', async () => {
    await start('/velantor/search', '')
    expect(request.scan).toHaveBeenCalledTimes(1)
    const device = useDeviceStore()
    device.setDevInfo({ ...DEVICE })
    device.setPassword('123456')
    useDeviceDataStore().updateParam({ apn: { a: '1' } })
    useErrorLogStore().update({ content: 'x' })
    vi.mocked(SerialPortApi.closeAll).mockClear()
    await router.push('/mcu')
    await settle(5000)
    expect(device.devStatus).toBe(DEVICE_STATUS.EXIT)
    expect([device.devInfo, device.oldDevInfo, device.password]).toEqual([{}, {}, ''])
    expect(useDeviceDataStore().param).toEqual({})
    expect(useErrorLogStore().errorRecord).toBeNull()
    expect(SerialPortApi.closeAll).toHaveBeenCalled()
  })

  it('a lost link reported after the exit is ignored', async () => {
    scanResults.push({ ...DEVICE })
    await start('/velantor/main', '')
    await router.push('/mcu')
    await settle()
    vi.mocked(request.close).mockClear()
    portError?.({ code: 1 })
    await settle()
    expect(request.close).not.toHaveBeenCalled()
    expect(useDeviceStore().devStatus).toBe(DEVICE_STATUS.EXIT)
  })
})

describe('a new link and what the previous link showed', () => {
  /** The device connected on the main view, then lost. */
  async function connectedThenLost() {
    scanResults.push({ ...DEVICE })
    await start('/velantor/main', '')
    expect(useDeviceStore().devStatus).toBe(DEVICE_STATUS.CONNECTED)
  }

  it.each([
    ['the same device', { ...DEVICE }, true],
    ['another device', { ...DEVICE, b: '869999999999999' }, false],
  ])('%s back: outcomes stay, marked as the previous link\'s, only for the same device', async (_what, next, same) => {
    vi.mocked(resultTips.hideResultTips).mockRestore()
    const dialogHost = mountDialogHost()
    await connectedThenLost()
    // A restore's outcome in slot 1; a custom command's answer (no outcome) in slot 2.
    resultTips.openResultTip({ type: 1, options: { type: 2, message: 'message.restore.success', outcome: true } })
    resultTips.openResultTip({ type: 2, options: { type: 1, isRaw: true, message: 'Lamp:Fail' } })
    // A format whose command found no link: its outcome is "Format disk failed".
    vi.spyOn(request, 'exchange').mockRejectedValueOnce({ code: 3, message: 'not open' })
    await confirmFormat()
    // The factory-reset confirmation, asked of the link that goes.
    dialogs.openRestoreTip({ message: 'message.restore.confirm', confirmCallback: () => {} })
    const earlier = vi.spyOn(saveModule, 'markSaveReportEarlier')
    const closeReport = vi.spyOn(saveModule, 'closeSaveReport')
    expect(shownDialogs(dialogHost)).toEqual([
      'BaseResultTip Lamp:Fail',
      'BaseResultTip message.restore.success',
      'FdiskFomat message.fdisk.failedSome',
      'RestoreTip message.restore.confirm',
    ])

    portError?.({ code: 1 })
    scanResults.push(next)
    await settle()
    expect(useDeviceStore().devStatus).toBe(DEVICE_STATUS.CONNECTED)
    if (same) {
      expect(shownDialogs(dialogHost)).toEqual([
        'BaseResultTip message.restore.success message.action.earlierLink',
        'FdiskFomat message.fdisk.failedSome earlier',
      ])
      expect(earlier).toHaveBeenCalled()
      expect(closeReport).not.toHaveBeenCalled()
    } else {
      expect(shownDialogs(dialogHost)).toEqual([])
      expect(closeReport).toHaveBeenCalled()
    }
  })

  /** Whether the promise of an operation that asks first is still pending. */
  function pending(p: Promise<unknown>): () => boolean {
    let settled = false
    void p.finally(() => (settled = true))
    return () => !settled
  }

  const hostShows = (name: string) => () => shownDialogs(useGlobalDialog().globalDialogRef.value!).some((d) => d.split(' ')[0] === name)

  // Each asks something of the link it was opened on: the new link closes it
  // unanswered, and nothing is sent.
  it.each<[string, () => () => boolean]>([
    ['the Reboot Device confirmation', () => pending(restartModule.restart())],
    ['the password change confirmation', () => pending(pwdset())],
    ['the Restore Factory confirmation', () => (restartModule.restore(), hostShows('RestoreTip'))],
    ['the Format Disk confirmation', () => (formatDisk(), hostShows('FdiskFomat'))],
    ['the AI reset confirmation', () => (readas({} as HookContext), hostShows('ReadasTip'))],
    ['the save progress', () => (dialogs.openSaveLoading({ type: 1, progress: 40 }), hostShows('SaveLoading'))],
  ])('%s, left open when the link went, closes with the new link to the same device', async (_what, open) => {
    vi.mocked(resultTips.hideResultTips).mockRestore()
    mountDialogHost()
    // The message box's chunk loads on first use; under fake time, loaded here.
    await import('@/components/dialog/feedbackKit')
    await connectedThenLost()
    const exchange = vi.spyOn(request, 'exchange')
    const asks = open()
    await settle()
    expect(asks()).toBe(true)
    portError?.({ code: 1 })
    scanResults.push({ ...DEVICE })
    await settle()
    expect(useDeviceStore().devStatus).toBe(DEVICE_STATUS.CONNECTED)
    expect(asks()).toBe(false)
    expect(exchange).not.toHaveBeenCalled()
  })

  it('a format confirmation left open when the link went closes with the new link', async () => {
    vi.mocked(resultTips.hideResultTips).mockRestore()
    const dialogHost = mountDialogHost()
    await connectedThenLost()
    formatDisk()
    expect(shownDialogs(dialogHost)).toEqual(['FdiskFomat'])
    portError?.({ code: 1 })
    scanResults.push({ ...DEVICE })
    await settle()
    expect(shownDialogs(dialogHost)).toEqual([])
  })
})

describe('a device of an unknown model after a known one', () => {
  it('forgets the known one first: its information, values, error record, save message and pages', async () => {
    scanResults.push({ ...DEVICE })
    await start('/velantor/main', '')
    useDeviceDataStore().updateParam({ apn: { a: 'old' } })
    useDeviceDataStore().updateInfo({ swver: { a: 'old' } })
    useErrorLogStore().update({ content: 'Save Device: apn', count: 1 })
    const closeReport = vi.spyOn(saveModule, 'closeSaveReport')
    notSupported = []
    portError?.({ code: 1 })
    scanResults.push({ ...DEVICE, e: 'ZZ7Q2227', b: '860000000000001', str: 'V1,8600,T,1,ZZ7Q2227' })
    await settle()
    expect(notSupported).toEqual(['message.search.notSupport (ZZ7Q2227)'])
    expect(router.currentRoute.value.path).toBe('/velantor/search')
    expect(useDeviceStore().devInfo).toEqual({})
    expect(useDeviceDataStore().param).toEqual({})
    expect(useDeviceDataStore().info).toEqual({})
    expect(useErrorLogStore().errorRecord).toBeNull()
    expect(closeReport).toHaveBeenCalled()
    expect(request.open).toHaveBeenCalledTimes(1)
    // The known device back later is a new device: its values are read anew.
    scanResults.push({ ...DEVICE, f: '1' })
    await settle(3000)
    expect(router.currentRoute.value.path).toBe('/velantor/login')
  })
})
