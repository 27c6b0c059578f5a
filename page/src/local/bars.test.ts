// The menu bar, the top bar and the action dispatcher.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { getActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { flushPromises, mount } from '@vue/test-utils'
import { setShell } from '@/bridge/korbi'
import { createFakeShell, type FakeShell } from '@/testing/fakeShell'
import * as resultTip from '@/components/dialog/openResultTip'
import { DEVICE_STATUS, useDeviceStore, useDeviceDataStore } from '@/device'
import { useCommonStore } from '@/store/common'
import MenuBar from '@/local/views/MenuBar.vue'
import TopBar from '@/local/views/TopBar.vue'
import { allowedIds, visibleEntries } from './menu'
import { useTopBarActions } from './actions'
import * as paramFile from './paramFile'
import { takeTurn } from './turns'
import { workflowSetup, workflowTeardown } from './testing'

let shell: FakeShell
let windows: string[]

beforeEach(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  await workflowSetup({ version: 'TEST', menu: { items: [{ id: 'info' }, { id: 'logs' }] }, topBar: { items: [{ value: 'loadDevice' }, { value: 'saveFile' }] } })
  windows = ['main']
  shell = createFakeShell()
    .handle('plugin:log|log', () => null)
    .handle('plugin:window|get_all_windows', () => windows)
    .handle('create_log_window', () => void (windows = ['main', 'logs']))
  setShell(shell)
})

afterEach(() => {
  setShell(null)
  workflowTeardown()
})

describe('menu entries', () => {
  const ids = (def: unknown, g: string, showLogs = true) => visibleEntries(allowedIds(def, { g }), showLogs).map((e) => e.id)
  it.each([
    ['a model listing info and logs', { menu: { items: [{ id: 'logs' }, { id: 'info' }] } }, 'OFF', ['info', 'logs']],
    ['the same model on a device offering commands', { menu: { items: [{ id: 'info' }, { id: 'logs' }] } }, 'ON', ['info', 'command', 'logs']],
    ['no model data', {}, 'OFF', ['info', 'param', 'logs']],
    ['no model data, device offering commands', {}, 'ON', ['command']],
    ['every page, in the menu order', { menu: { items: ['logs', 'command', 'camera', 'alarm', 'video', 'ai', 'param', 'info'].map((id) => ({ id })) } }, 'OFF', ['info', 'param', 'ai', 'video', 'alarm', 'camera', 'command', 'logs']],
  ])('%s', (_what, def, g, expected) => {
    expect(ids(def, g)).toEqual(expected)
  })

  it('the logs entry hides while the log window is open', () => {
    expect(ids({}, 'OFF', false)).toEqual(['info', 'param'])
  })
})

async function mountBar(component: object) {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] })
  await router.push('/velantor/main')
  const w = mount(defineComponent({ render: () => h(component) }), { attachTo: document.body, global: { plugins: [router, getActivePinia()!] } })
  await flushPromises()
  return w
}

describe('menu bar', () => {
  it('selects the first entry on mount; the separate log window hides "logs" and selects info; its end brings "logs" back', async () => {
    const common = useCommonStore()
    common.setMenu('logs')
    const w = await mountBar(MenuBar)
    expect(common.menu).toBe('info')
    expect(w.findAll('.menu-entry').map((e) => e.text())).toEqual(['menu.info', 'menu.logs'])
    common.setMenu('logs')
    await w.find('.menu-logs').trigger('contextmenu')
    await flushPromises()
    ;(document.querySelector('.separate-log') as HTMLElement).click()
    await flushPromises()
    expect(common.menu).toBe('info')
    expect(w.findAll('.menu-entry').map((e) => e.text())).toEqual(['menu.info'])
    common.setMenu('info')
    shell.dispatch('korbi://destroyed', { label: 'logs' })
    await nextTick()
    expect(w.findAll('.menu-entry').map((e) => e.text())).toEqual(['menu.info', 'menu.logs'])
    expect(common.menu).toBe('info')
    w.unmount()
  })

  it('mounted while the log window exists, it hides "logs" and brings that window forward', async () => {
    windows = ['main', 'logs']
    const w = await mountBar(MenuBar)
    expect(w.findAll('.menu-entry').map((e) => e.text())).toEqual(['menu.info'])
    expect(shell.callsOf('create_log_window')).toHaveLength(1)
    w.unmount()
  })
})

describe('top bar and actions', () => {
  it('shows the model buttons in order, all disabled while an operation runs; the link state', async () => {
    const w = await mountBar(TopBar)
    expect(w.findAll('.top-bar-action .shown').map((b) => b.text())).toEqual(['topBar.readDevice', 'topBar.saveFile'])
    // Each label keeps the room of its longest text in any language, hidden.
    expect(w.find('.action-loadDevice').findAll('.room').map((r) => r.text())).toEqual(expect.arrayContaining(['Load from device', '从设备读取']))
    expect(w.find('.link-state-text').text()).toBe('topBar.disconnect')
    useDeviceDataStore().setLoading(true)
    useDeviceStore().setDevStatus(DEVICE_STATUS.CONNECTED)
    await nextTick()
    expect(w.findAll('.top-bar-action').every((b) => b.attributes('disabled') !== undefined)).toBe(true)
    expect(w.find('.link-state-text').text()).toBe('topBar.connect')
    w.unmount()
  })

  it('is busy from the click on Save on, also while the save waits for the values a file is putting into the forms', async () => {
    const w = await mountBar(TopBar)
    const disabled = () => w.findAll('.top-bar-action').map((b) => b.attributes('disabled') !== undefined)
    const endFile = await takeTurn('loadFile')
    await nextTick()
    expect(disabled()).toEqual([false, false])
    const save = takeTurn('save')
    await nextTick()
    expect(disabled()).toEqual([true, true])
    endFile()
    ;(await save)()
    await nextTick()
    expect(disabled()).toEqual([false, false])
    w.unmount()
  })

  it('refuses device actions without a device and runs file actions all the same', async () => {
    const tips: unknown[] = []
    vi.spyOn(resultTip, 'openResultTip').mockImplementation((a) => void tips.push(a?.options))
    const saveFile = vi.spyOn(paramFile, 'saveFile').mockResolvedValue()
    const { onAction } = useTopBarActions()
    for (const id of ['loadDevice', 'saveDevice', 'restart', 'restore', 'fdisk']) await onAction({ id })
    expect(tips).toEqual(Array(5).fill({ type: 1, message: 'message.action.lostConnect' }))
    await onAction({ id: 'saveFile' })
    await onAction({ id: 'unknown' })
    expect(saveFile).toHaveBeenCalledTimes(1)
    expect(useDeviceDataStore().loading).toBe(false)
  })
})
