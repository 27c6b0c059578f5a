import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, defineComponent, h } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory } from 'vue-router'
import { flushPromises, mount } from '@vue/test-utils'
import { ElMessageBox } from 'element-plus'
import { setShell } from '@/bridge/korbi'
import { createFakeShell, type FakeShell } from '@/testing/fakeShell'
import { createAppRouter } from '@/router'
import { SerialPortApi } from '@/device'
import { useSocketStore } from '@/remote/socketStore'
import { askBeforeExit, beforeExit } from '@/bridge/shell'
import { createDeviceLogger, setDeviceLogger } from '@/deviceLog'
import { createFakeWindows } from '@/testing/windowPair'
import { EXIT_REQUESTED, closeWindow, listenForEndRequests } from './useTitleBar'
import McuFirmwareBtn from './McuFirmwareBtn.vue'
import VelantorSwitchBtn from './VelantorSwitchBtn.vue'
import UpdateBtn from './UpdateBtn.vue'
import ExitCountdownBtn from './ExitCountdownBtn.vue'

// Generous: navigations load the workflow's views, slow on a loaded machine.
vi.setConfig({ testTimeout: 30_000 })

let shell: FakeShell
let windows: string[]

// Navigation loads the route's view on first use: on a loaded machine that
// can take a while, so waits for a route have a limit of their own.
const ROUTE = { timeout: 20_000, interval: 20 }

function makeShell(label: string) {
  windows = ['main', 'logs']
  return createFakeShell(label)
    .handle('plugin:log|log', () => null)
    .handle('plugin:window|get_all_windows', () => windows)
    .handle('plugin:window|close', () => null)
    .handle('plugin:window|destroy', () => null)
    .handle('plugin:process|exit', () => null)
    .handle('plugin:serialport|open', () => null)
    .handle('plugin:serialport|read', () => null)
    .handle('plugin:serialport|close_all', () => null)
    .handle('get_portable_flag', () => false)
}

beforeEach(() => {
  const pinia = createPinia()
  createApp({}).use(pinia)
  setActivePinia(pinia)
})
afterEach(() => {
  setShell(null)
  vi.useRealTimers()
})

describe('closing windows', () => {
  it('main window, cancelled: stays open and logs the refusal', async () => {
    shell = makeShell('main')
    setShell(shell)
    vi.spyOn(ElMessageBox, 'confirm').mockRejectedValue('cancel')
    await closeWindow()
    expect(shell.callsOf('plugin:process|exit')).toHaveLength(0)
    const errors = shell.callsOf('plugin:log|log').filter((r) => r.level === 5)
    expect(String(errors[0].message)).toBe('"close window error: ""cancel"')
  })

  it('main window, confirmed: every serial port is closed before the process ends with 0', async () => {
    shell = makeShell('main')
    setShell(shell)
    const port = new SerialPortApi({ path: 'COM1', baudRate: 9600 })
    await port.open()
    vi.spyOn(ElMessageBox, 'confirm').mockResolvedValue('confirm' as never)
    await closeWindow()
    const cmds = shell.calls.map((c) => c.cmd)
    const closeAll = cmds.indexOf('plugin:serialport|close_all')
    expect(closeAll).toBeGreaterThanOrEqual(0)
    expect(closeAll).toBeLessThan(cmds.indexOf('plugin:process|exit'))
    expect(shell.callsOf('plugin:process|exit')).toEqual([{ code: 0 }])
    expect(port.isOpen).toBe(false)
  })

  it('main window, confirmed with a device log to write: the confirmation says so, and it is written before the process ends', async () => {
    shell = makeShell('main')
    setShell(shell)
    const logger = createDeviceLogger('main', { bus: createFakeWindows(['main']).bus('main') })
    logger.isCaptureLog = true
    logger.send('captured')
    setDeviceLogger(logger)
    const steps: string[] = []
    shell.handle('plugin:serialport|close_all', () => void steps.push('ports closed'))
    shell.handle('plugin:process|exit', () => void steps.push('exit'))
    const stop = beforeExit(async () => void steps.push('log written'))
    const confirm = vi.spyOn(ElMessageBox, 'confirm').mockResolvedValue('confirm' as never)
    try {
      await closeWindow()
      expect(confirm.mock.calls[0][0]).toBe('topBar.closeConfirmLog')
      expect(steps).toEqual(['ports closed', 'log written', 'exit'])
      // Nothing captured: the plain question.
      logger.clear()
      logger.isCaptureLog = false
      await closeWindow()
      expect(confirm.mock.calls[1][0]).toBe('topBar.closeConfirm')
    } finally {
      stop()
      setDeviceLogger(null)
    }
  })

  it('main window, confirmed, but what must be settled first keeps it running: the ports stay open, the process goes on', async () => {
    shell = makeShell('main')
    setShell(shell)
    vi.spyOn(ElMessageBox, 'confirm').mockResolvedValue('confirm' as never)
    const steps: string[] = []
    const stopTask = beforeExit(async () => void steps.push('exit task'))
    let answer = false
    const stopQuestion = askBeforeExit(async () => {
      steps.push('asked')
      return answer
    })
    try {
      await closeWindow()
      expect(steps).toEqual(['asked'])
      expect(shell.callsOf('plugin:serialport|close_all')).toHaveLength(0)
      expect(shell.callsOf('plugin:process|exit')).toHaveLength(0)
      // Settled: asked once, then the ports, the work before the end, the end.
      answer = true
      shell.handle('plugin:serialport|close_all', () => void steps.push('ports closed'))
      shell.handle('plugin:process|exit', () => void steps.push('exit'))
      await closeWindow()
      expect(steps).toEqual(['asked', 'asked', 'ports closed', 'exit task', 'exit'])
    } finally {
      stopTask()
      stopQuestion()
    }
  })

  it('the system asks the application to end: as a confirmed close, but nothing is asked', async () => {
    shell = makeShell('main')
    setShell(shell)
    const steps: string[] = []
    shell.handle('plugin:serialport|close_all', () => void steps.push('ports closed'))
    shell.handle('plugin:process|exit', () => void steps.push('exit'))
    const stopTask = beforeExit(async () => void steps.push('log written'))
    const stopQuestion = askBeforeExit(async () => {
      steps.push('asked')
      return false
    })
    const confirm = vi.spyOn(ElMessageBox, 'confirm')
    const stop = await listenForEndRequests()
    try {
      shell.dispatch(EXIT_REQUESTED, { signal: 'SIGTERM' })
      await vi.waitFor(() => expect(steps).toEqual(['ports closed', 'log written', 'exit']))
      expect(confirm).not.toHaveBeenCalled()
    } finally {
      stop()
      stopTask()
      stopQuestion()
    }
  })

  it('log window: closed while the main window exists, destroyed after it has gone', async () => {
    shell = makeShell('logs')
    setShell(shell)
    await closeWindow()
    expect(shell.calls.map((c) => c.cmd)).toContain('plugin:window|close')
    windows = ['logs']
    await closeWindow()
    expect(shell.calls.map((c) => c.cmd)).toContain('plugin:window|destroy')
  })
})

async function mountOn(path: string, view: object, label = 'main') {
  shell = makeShell(label)
  setShell(shell)
  const router = createAppRouter(createMemoryHistory())
  await router.push(path)
  const w = mount(
    defineComponent({ setup: () => () => h('div', [h(view)]) }),
    { global: { plugins: [router] } },
  )
  await flushPromises()
  return { w, router }
}

describe('navigation buttons', () => {
  it('firmware button goes to /mcu with the return path and back again', async () => {
    const { w, router } = await mountOn('/velantor/main', McuFirmwareBtn)
    await w.find('.mcu-button').trigger('click')
    await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe('/mcu/search?return=/velantor/main'), ROUTE)
    await flushPromises()
    expect(w.text()).toContain('mcu.common.exit')
    await w.find('.mcu-button').trigger('click')
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/velantor/main'), ROUTE)
  })

  it('on /mcu-upgrade both buttons show: exit to /velantor, and the remote switch', async () => {
    const { w, router } = await mountOn('/mcu-upgrade', defineComponent({ setup: () => () => h('div', [h(McuFirmwareBtn), h(VelantorSwitchBtn)]) }))
    expect(w.find('.mcu-button').exists()).toBe(true)
    expect(w.find('.switch-button').text()).toContain('titleBar.velantorSwitch.cloudVelantor')
    await w.find('.mcu-button').trigger('click')
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/velantor/search'), ROUTE)
  })

  it('the switch leads from the remote mode back to serial', async () => {
    const { w, router } = await mountOn('/socket-velantor/login', VelantorSwitchBtn)
    expect(w.find('.switch-button').text()).toContain('titleBar.velantorSwitch.velantor')
    await w.find('.switch-button').trigger('click')
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/velantor/search'), ROUTE)
  })
})

describe('exit countdown', () => {
  it.each([
    ['account', '/socket-velantor/search'],
    ['device', '/socket-velantor/login'],
  ])('after ten minutes on the remote main view (%s login) goes to %s', async (loginType, target) => {
    vi.useFakeTimers()
    useSocketStore().setLoginType(loginType as 'account')
    const { w, router } = await mountOn('/socket-velantor/main', ExitCountdownBtn)
    expect(w.text()).toContain('10')
    await vi.advanceTimersByTimeAsync(599_000)
    expect(router.currentRoute.value.path).toBe('/socket-velantor/main')
    expect(w.findAll('.font-mono').map((e) => e.text())).toEqual(['00', '01'])
    await vi.advanceTimersByTimeAsync(1000)
    vi.useRealTimers()
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe(target), ROUTE)
  })
})

describe('update button', () => {
  it.each([
    ['main', false, true],
    ['main', true, false],
    ['logs', false, false],
  ])('window %s, portable %s: shown %s', async (label, portable, shown) => {
    shell = makeShell(label)
    shell.handle('get_portable_flag', () => portable)
    setShell(shell)
    const w = mount(UpdateBtn)
    await flushPromises()
    expect(w.find('.update-button').exists()).toBe(shown)
  })
})
