import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { setShell } from '@/bridge/korbi'
import { setupI18n } from '@/i18n'
import { createFakeShell, type FakeShell } from '@/testing/fakeShell'
import { MCU_UPGRADE_STATUS as S, UPGRADE_FLOW_STATUS } from '@/mcu/constants'
import { resetUpgradeData, setUpgradeFileData, setUpgradeFlowStatus, useMcuLog, type UpgradeData } from '@/mcu/shared'
import { useMcuUpgradeStoreHook } from '@/mcu/store'
import McuUpgradeView from '@/mcu/views/McuUpgradeView.vue'
import { routes } from '@/router/routes'
import type { RouteRecordRaw } from 'vue-router'
import { DEVICE_STATUS, useDeviceStore } from '@/device'

let shell: FakeShell
let data: UpgradeData
let wrapper: VueWrapper | null = null

beforeEach(() => {
  for (const m of ['log', 'debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {})
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(400)
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(800)
  sessionStorage.clear()
  setActivePinia(createPinia())
  shell = createFakeShell().handle('plugin:log|log', () => null)
  setShell(shell)
  data = resetUpgradeData()
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  setShell(null)
})

async function settle() {
  for (let i = 0; i < 3; i++) {
    await flushPromises()
    await nextTick()
  }
}

async function mountView() {
  const i18n = await setupI18n('en')
  wrapper = mount(McuUpgradeView, { global: { plugins: [i18n] }, attachTo: document.body })
  await settle()
  return wrapper
}

describe('MCU upgrade views', () => {
  it('show the device with dashes for what it did not report', async () => {
    const store = useMcuUpgradeStoreHook()
    store.setDeviceInfo({ a: 'TRK', e: '861234567890123' })
    const w = await mountView()
    const value = (k: string) => w.find(`[data-row="${k}"] .row-value`).text()
    expect(['a', 'e', 'd', 'c', 'f', 'b'].map(value)).toEqual(['TRK', '861234567890123', '--', '-', '--', '--'])
    expect(w.find('[data-row="e"] .copy-button').exists()).toBe(true)
    expect(w.find('[data-row="d"] .copy-button').exists()).toBe(false)
    expect(w.find('.connection-state').text()).toBe('Disconnected')
  })

  it('enable Start only when ready with a file of at least one byte, and Stop while a transfer runs', async () => {
    const store = useMcuUpgradeStoreHook()
    const w = await mountView()
    const button = () => w.find('.start-stop')
    const table: [string, Uint8Array | null, string, boolean, string][] = [
      [S.SEARCH, new Uint8Array([1]), UPGRADE_FLOW_STATUS.IDLE, false, 'Start Upgrade'],
      [S.CONNECTED, new Uint8Array([1]), UPGRADE_FLOW_STATUS.IDLE, false, 'Start Upgrade'],
      [S.READY, null, UPGRADE_FLOW_STATUS.IDLE, false, 'Start Upgrade'],
      [S.READY, new Uint8Array(), UPGRADE_FLOW_STATUS.IDLE, false, 'Start Upgrade'],
      [S.READY, new Uint8Array([1]), UPGRADE_FLOW_STATUS.IDLE, true, 'Start Upgrade'],
      [S.UPGRADING, new Uint8Array([1]), UPGRADE_FLOW_STATUS.TRANSFERRING, true, 'Stop'],
      [S.DISCONNECT, new Uint8Array([1]), UPGRADE_FLOW_STATUS.TRANSFERRING, false, 'Stop'],
      [S.RESTARTING, null, UPGRADE_FLOW_STATUS.RESTARTING, true, 'Stop'],
    ]
    for (const [status, file, flow, enabled, label] of table) {
      store.setUpgradeStatus(status)
      setUpgradeFileData(file, data)
      setUpgradeFlowStatus(flow as never, data)
      await settle()
      const what = `${status} ${file?.length ?? 'none'} ${flow}`
      expect(button().attributes('disabled') === undefined, what).toBe(enabled)
      expect(button().text(), what).toBe(label)
      // Load from: only while no transfer runs.
      expect(w.find('.select-file').attributes('disabled') === undefined, what).toBe(flow === UPGRADE_FLOW_STATUS.IDLE)
    }
  })

  it('record the upgrade log only while printing, and save it under the device name', async () => {
    const store = useMcuUpgradeStoreHook()
    store.setDeviceInfo({ a: 'TRK', f: 'P3' })
    shell.handle('plugin:dialog|save', () => '/chosen/upgrade.log').handle('plugin:fs|write_text_file', () => null)
    const w = await mountView()
    expect(w.find('.save-log').attributes('disabled')).toBeDefined()
    const log = useMcuLog(data)
    log.add('*MCUTool*')
    data.isOpenLog = false
    const logTime = data.logTime
    log.add('not recorded', 'read')
    expect(data.logTime).toBe(logTime)
    data.isOpenLog = true
    log.add('*resp:OK#MCUTool:OK*', 'read')
    await settle()
    await w.find('.save-log').trigger('click')
    await settle()
    const [options] = shell.callsOf('plugin:dialog|save')
    expect(options.defaultPath).toMatch(/^TRK_unknown_P3_\d{14}\.log$/)
    expect(options.filters).toEqual([{ name: 'Log Files', extensions: ['log'] }])
    const [written] = shell.callsOf('plugin:fs|write_text_file')
    expect(String(written.data).split('\n')).toEqual([
      'write:',
      expect.stringMatching(/ --> \*MCUTool\*$/),
      'read:',
      expect.stringMatching(/ --> \*resp:OK#MCUTool:OK\*$/),
    ])
    expect(data.logs).toHaveLength(2)
  })

  it("show the serial workflow's search view on the mode's search page, searching throughout", async () => {
    const route = (parent: string, name: string) =>
      routes.find((r) => r.name === parent)!.children!.find((c) => c.name === name)! as RouteRecordRaw
    const view = async (r: RouteRecordRaw) => ((await (r.component as () => Promise<{ default: unknown }>)()) as { default: never }).default
    const search = await view(route('mcu', 'mcu-search'))
    expect(search).toBe(await view(route('velantor', 'velantor-search')))

    shell.handle('get_exe_path', () => '/opt/velantor/velantor')
    const i18n = await setupI18n('en')
    wrapper = mount(search, { global: { plugins: [i18n] }, attachTo: document.body })
    await settle()
    expect(useDeviceStore().devStatus).toBe(DEVICE_STATUS.SEARCH)
    expect(wrapper.find('.connect-init').exists()).toBe(true)
    expect(wrapper.text()).not.toMatch(/Unable to connect\?|velantor\/velantor/)
  })
})
