// The automatic loads and the background poll of a main view, and the
// password forms.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { getActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { messages } from '@/components/message/messages'
import { DEVICE_STATUS, useDeviceStore, useDeviceDataStore } from '@/device'
import { useCommonStore } from '@/store/common'
import { useErrorLogStore } from '@/store/errorLog'
import LoginView from '@/local/views/LoginView.vue'
import LoginDialog from '@/local/dialogs/LoginDialog.vue'
import { useLoadPoll } from './useLoadPoll'
import { loadDevice } from './load'
import { deviceAnswers, workflowSetup, workflowTeardown, type FakeLink } from './testing'

const MODEL = {
  version: 'KY7M2227',
  commands: {
    load: {
      commands: [
        { command: 'system', type: 'info' },
        { command: 'param', type: 'param' },
      ],
      options: { pollInterval: 2000 },
    },
  },
}

let link: FakeLink
let wrapper: VueWrapper | undefined

beforeEach(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  link = await workflowSetup(MODEL)
  link.answer = deviceAnswers({ system: 'temp:36', param: 'apn:cmnet' }, { login: null })
  vi.spyOn(messages, 'success').mockImplementation((() => {}) as never)
  vi.spyOn(messages, 'error').mockImplementation((() => {}) as never)
  vi.useFakeTimers()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
  workflowTeardown()
})

function mountView() {
  wrapper = mount(
    defineComponent({
      setup() {
        useLoadPoll()
        return () => h('div')
      },
    }),
    { global: { plugins: [getActivePinia()!] } },
  )
}

/** Groups asked for since the last call. */
function asked(): string[] {
  const out = link.frames().map((f) => f.replace('getinfo#', ''))
  link.written = []
  return out
}

describe('load and poll of a main view', () => {
  it('mounted while connected: one load with parameters, then light loads every pollInterval', async () => {
    useDeviceStore().setDevStatus(DEVICE_STATUS.CONNECTED)
    mountView()
    await vi.advanceTimersByTimeAsync(300)
    expect(asked()).toEqual(['system', 'param'])
    expect(messages.success).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(2000)
    expect(asked()).toEqual(['system'])
    await vi.advanceTimersByTimeAsync(2100)
    expect(asked()).toEqual(['system'])
    expect(messages.success).toHaveBeenCalledTimes(1)
  })

  it('every entry into connected gets a full load that replaces unsaved edits', async () => {
    useDeviceStore().setDevStatus(DEVICE_STATUS.SEARCH)
    mountView()
    await vi.advanceTimersByTimeAsync(5000)
    expect(asked()).toEqual([])
    useDeviceDataStore().updateParam({ apn: { str: 'edited' }, gone: { str: '1' } }, { isClear: true })
    useDeviceStore().setDevStatus(DEVICE_STATUS.CONNECTED)
    await vi.advanceTimersByTimeAsync(300)
    expect(asked()).toEqual(['system', 'param'])
    expect(useDeviceDataStore().param).toEqual({ apn: { str: 'cmnet', a: 'cmnet' } })
  })

  it('a user operation aborts the running step and pauses the poll until pollInterval after it ends', async () => {
    useDeviceStore().setDevStatus(DEVICE_STATUS.CONNECTED)
    link.answerDelay = 400
    mountView()
    await vi.advanceTimersByTimeAsync(700)
    asked()
    await vi.advanceTimersByTimeAsync(2050) // a poll step is under way
    expect(asked()).toEqual(['system'])
    let ended = 0
    const user = loadDevice({ tips: true, isClear: true }).then(() => (ended = Date.now()))
    await vi.advanceTimersByTimeAsync(700)
    await user
    expect(asked()).toEqual(['system', 'param'])
    await vi.advanceTimersByTimeAsync(ended + 1950 - Date.now())
    expect(asked()).toEqual([])
    await vi.advanceTimersByTimeAsync(100)
    expect(asked()).toEqual(['system'])
  })

  it('no step runs while the device is away, and none after the view is gone', async () => {
    useDeviceStore().setDevStatus(DEVICE_STATUS.CONNECTED)
    mountView()
    await vi.advanceTimersByTimeAsync(300)
    asked()
    useDeviceStore().setDevStatus(DEVICE_STATUS.SEARCH)
    await vi.advanceTimersByTimeAsync(4500)
    expect(asked()).toEqual([])
    wrapper!.unmount()
    wrapper = undefined
    useDeviceStore().setDevStatus(DEVICE_STATUS.CONNECTED)
    await vi.advanceTimersByTimeAsync(5000)
    expect(asked()).toEqual([])
  })
})

describe('a load under way when the main view is left', () => {
  it.each([
    ['mounted while connected', () => useDeviceStore().setDevStatus(DEVICE_STATUS.CONNECTED), () => {}],
    ['connected after the mount', () => {}, () => useDeviceStore().setDevStatus(DEVICE_STATUS.CONNECTED)],
  ])('%s: ends with the view; nothing of it reaches the stores or the user afterwards', async (_, before, after) => {
    // The parameters never answer: the load waits for its time limit.
    link.answer = deviceAnswers({ system: 'temp:36' }, { login: null })
    vi.spyOn(messages, 'warning').mockImplementation((() => {}) as never)
    before()
    mountView()
    after()
    await vi.advanceTimersByTimeAsync(300)
    expect(asked()).toEqual(['system', 'param'])
    // The workflow is left: its stores are cleared and the view goes.
    wrapper!.unmount()
    wrapper = undefined
    useDeviceDataStore().clearDeviceData()
    useErrorLogStore().clear()
    await vi.advanceTimersByTimeAsync(10_000)
    const data = useDeviceDataStore()
    expect([data.info, data.param, data.loading]).toEqual([{}, {}, false])
    expect(useErrorLogStore().errorRecord).toBeNull()
    expect(messages.warning).not.toHaveBeenCalled()
    expect(messages.error).not.toHaveBeenCalled()
  })
})

describe('password forms', () => {
  async function mountForm(component: object, props: Record<string, unknown> = {}) {
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] })
    await router.push('/velantor/login')
    const w = mount(component, { props, global: { plugins: [router, getActivePinia()!] } })
    await flushPromises()
    return { w, router }
  }

  it('the page: empty or unsendable refused without a frame, a wrong password keeps the form, the right one connects', async () => {
    useDeviceStore().setDevInfo({ e: 'KY7M2227', f: '1' })
    link.answer = (frame) => (frame.includes('login#123456') ? '*resp:OK#login:OK*' : '*resp:OK#login:error*')
    useCommonStore().setMenu('logs')
    const { w, router } = await mountForm(LoginView)
    expect(useDeviceStore().devStatus).toBe(DEVICE_STATUS.LOGIN)
    await w.find('.login-confirm').trigger('click')
    expect(messages.error).toHaveBeenLastCalledWith('message.login.pawdNull')
    await w.find('input').setValue('12*#34')
    await w.find('.login-confirm').trigger('click')
    expect(messages.error).toHaveBeenLastCalledWith('deviceLink.passwordForbiddenChar')
    expect(link.written).toEqual([])
    await w.find('input').setValue('000000')
    await w.find('.login-confirm').trigger('click')
    await vi.advanceTimersByTimeAsync(2600)
    expect(messages.error).toHaveBeenLastCalledWith('message.login.failed')
    expect((w.find('input').element as HTMLInputElement).value).toBe('000000')
    expect(link.frames()).toEqual(['pwd##login#000000'])
    await w.find('input').setValue('123456')
    await w.find('input').trigger('keyup', { key: 'Enter' })
    await vi.advanceTimersByTimeAsync(600)
    await flushPromises()
    expect(useDeviceStore().password).toBe('123456')
    expect(useDeviceStore().devStatus).toBe(DEVICE_STATUS.CONNECTED)
    expect(useCommonStore().menu).toBe('info')
    expect(router.currentRoute.value.path).toBe('/velantor/main')
    w.unmount()
  })

  it('the dialog: the right password hides it and keeps the menu; a lost link hides it too', async () => {
    useDeviceStore().setDevInfo({ e: 'KY7M2227', f: '1' })
    useDeviceStore().setDevStatus(DEVICE_STATUS.INIT)
    link.answer = () => '*resp:OK#login:OK*'
    useCommonStore().setMenu('logs')
    const update = vi.fn()
    const { w } = await mountForm(LoginDialog, { attrs: { visible: true }, update })
    await w.find('input').setValue('123456')
    await w.find('.login-confirm').trigger('click')
    await vi.advanceTimersByTimeAsync(600)
    await flushPromises()
    expect(update).toHaveBeenCalledWith('attrs.visible', false)
    expect(useDeviceStore().devStatus).toBe(DEVICE_STATUS.CONNECTED)
    expect(useCommonStore().menu).toBe('logs')
    update.mockClear()
    useDeviceStore().setDevStatus(DEVICE_STATUS.DISCONNECT)
    await flushPromises()
    expect(update).toHaveBeenCalledWith('attrs.visible', false)
    w.unmount()
  })
})
