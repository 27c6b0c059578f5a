import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, defineComponent, h, nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises, mount } from '@vue/test-utils'
import { setShell } from '@/bridge/korbi'
import { createFakeShell } from '@/testing/fakeShell'
import { loading } from '@/remote/connectionFlow'
import { useSocketStore } from '@/remote/socketStore'
import LoginCard from './LoginCard.vue'
import SocketSearchView from './SocketSearchView.vue'
import SearchForm from './SearchForm.vue'

const DeviceFormStub = defineComponent({
  name: 'DeviceLoginForm',
  emits: ['connection-status'],
  setup: (_p, { emit }) => () => h('button', { class: 'stub-connect', onClick: () => emit('connection-status', { status: true }) }),
})

let pinia: ReturnType<typeof createPinia>
beforeEach(() => {
  for (const m of ['log', 'debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {})
  sessionStorage.clear()
  pinia = createPinia()
  createApp({}).use(pinia)
  setActivePinia(pinia)
  setShell(createFakeShell().handle('plugin:log|log', () => null))
  loading.value = false
})
afterEach(() => setShell(null))

const global = () => ({
  plugins: [pinia],
  stubs: { AccountLoginForm: true, DeviceLoginForm: DeviceFormStub, SearchUrlShow: true, ElAutocomplete: true },
})

describe('remote views', () => {
  it('the login card opens on the last login type and gives way to the animation while a device login connects', async () => {
    useSocketStore().setLoginType('device')
    const w = mount(LoginCard, { global: global() })
    await flushPromises()
    expect(w.find('.el-tabs__item.is-active').text()).toBe('socket.login.tabs.device')
    expect(w.find('.connecting-animation').exists()).toBe(false)
    await w.find('.stub-connect').trigger('click')
    expect(w.find('.connecting-animation').exists()).toBe(true)
    expect(w.find('.login-card').attributes('style')).toContain('display: none')
    w.findComponent(DeviceFormStub).vm.$emit('connection-status', { status: false })
    await nextTick()
    expect(w.find('.connecting-animation').exists()).toBe(false)
    expect(w.find('.login-card').attributes('style') ?? '').not.toContain('display: none')
  })

  it('the search view resets a stale loading flag, then shows the animation in place of the form while connecting', async () => {
    loading.value = true
    const w = mount(SocketSearchView, { global: global() })
    expect(loading.value).toBe(false)
    expect(w.find('.search-form').exists()).toBe(true)
    loading.value = true
    await nextTick()
    expect(w.find('.search-form').exists()).toBe(false)
    expect(w.find('.connecting-tip').text()).toBe('socket.search.connectingTip')
  })

  it('Connect waits for a text that is not blank; nothing can be pressed while connecting', async () => {
    const w = mount(SearchForm, { global: global() })
    const connect = () => w.find('.search-connect').attributes('disabled') !== undefined
    const logout = () => w.find('.search-logout').attributes('disabled') !== undefined
    expect([connect(), logout()]).toEqual([true, false])
    const input = w.findComponent({ name: 'ElAutocomplete' })
    input.vm.$emit('update:modelValue', '   ')
    await nextTick()
    expect(connect()).toBe(true)
    input.vm.$emit('update:modelValue', 'KY-0042')
    await nextTick()
    expect(connect()).toBe(false)
    loading.value = true
    await nextTick()
    expect([connect(), logout()]).toEqual([true, true])
  })
})
