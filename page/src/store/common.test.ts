import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick } from 'vue'
import { createPinia, defineStore, setActivePinia } from 'pinia'
import { ref } from 'vue'
import { themeOf, useCommonStore } from './common'
import { applyTheme, deriveColor } from '@/startup/useTheme'
import { createMirrorPlugin } from './mirror'
import { createChannelHub } from '@/testing/channelHub'

const useDeviceStore = defineStore('device', () => {
  const devInfo = ref<Record<string, unknown>>({})
  return { devInfo }
})

beforeEach(() => {
  sessionStorage.clear()
  const pinia = createPinia()
  createApp({}).use(pinia)
  setActivePinia(pinia)
})

describe('theme', () => {
  it.each([
    [undefined, 'blue'],
    ['', 'blue'],
    ['KZ7E2227', 'green'],
    ['rz7e2229', 'green'],
    ['XY7E', 'blue'],
  ])('model code %s gives %s', (code, theme) => {
    expect(themeOf(code)).toBe(theme)
  })

  it('follows the device store', async () => {
    const common = useCommonStore()
    expect(common.theme).toBe('blue')
    const device = useDeviceStore()
    device.devInfo = { e: 'KZ7E2227' }
    await nextTick()
    expect(common.theme).toBe('green')
    device.devInfo = {}
    expect(common.theme).toBe('blue')
  })

  it('sets the primary colour variables', () => {
    const root = document.createElement('div')
    applyTheme('green', root)
    expect(root.style.getPropertyValue('--el-color-primary')).toBe('#1DB354')
    expect(root.style.getPropertyValue('--el-color-primary-light-5')).toBe('#2cff7e')
    applyTheme('blue', root)
    expect(root.style.getPropertyValue('--el-color-primary-light-9')).toBe('#1e7fff')
    expect(root.style.getPropertyValue('--el-color-primary-dark-2')).toBe('#1350d3')
    const blue = [1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => deriveColor('#1043b0', n * 10))
    expect(blue).toEqual(['#124ac2', '#1350d3', '#1557e5', '#165ef6', '#1865ff', '#1a6bff', '#1b72ff', '#1d79ff', '#1e7fff'])
  })
})

describe('common store menu', () => {
  it('writes the default into a fresh session storage and keeps changes there', () => {
    const common = useCommonStore()
    expect(sessionStorage.getItem('menu')).toBe('info')
    common.setMenu('param')
    expect(sessionStorage.getItem('menu')).toBe('param')
  })

  it('reads the menu back after a reload', () => {
    sessionStorage.setItem('menu', 'alarm')
    expect(useCommonStore().menu).toBe('alarm')
  })

  it('a change in one window reaches the other window and its session storage', async () => {
    vi.useFakeTimers()
    const hub = createChannelHub()
    const make = () => {
      const p = createPinia()
      p.use(createMirrorPlugin({ channel: (n) => hub.open(n) }))
      createApp({}).use(p)
      setActivePinia(p)
      return useCommonStore()
    }
    const main = make()
    const logs = make()
    await vi.advanceTimersByTimeAsync(5)
    main.setMenu('video')
    await vi.advanceTimersByTimeAsync(5)
    expect(logs.menu).toBe('video')
    expect(sessionStorage.getItem('menu')).toBe('video')
    vi.useRealTimers()
  })

  it('a device set in one window gives the other window its theme', async () => {
    vi.useFakeTimers()
    const hub = createChannelHub()
    // Each window uses only its common store (as its theme does), never the device store itself.
    const window = () => {
      const p = createPinia()
      p.use(createMirrorPlugin({ channel: (n) => hub.open(n) }))
      createApp({}).use(p)
      setActivePinia(p)
      return { common: useCommonStore(), pinia: p }
    }
    const main = window()
    const logs = window()
    await vi.advanceTimersByTimeAsync(5)
    setActivePinia(main.pinia)
    useDeviceStore().devInfo = { e: 'KZ7E2227' }
    await vi.advanceTimersByTimeAsync(5)
    expect(logs.common.theme).toBe('green')
    vi.useRealTimers()
  })
})
