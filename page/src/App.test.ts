import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia } from 'pinia'
import { createMemoryHistory } from 'vue-router'
import { flushPromises } from '@vue/test-utils'
import { setShell } from '@/bridge/korbi'
import { createFakeShell, type FakeShell } from '@/testing/fakeShell'
import { createAppRouter } from '@/router'
import { configService, useConfigStore } from '@/services/config'
import { logger } from '@/utils/logger'
import { startPage } from './startup/bootstrap'
import App from './App.vue'

// Generous: navigations load the workflow's views, slow on a loaded machine.
vi.setConfig({ testTimeout: 30_000 })

let shell: FakeShell
let file: Map<string, unknown>

function hostShell(label = 'main') {
  file = new Map()
  return createFakeShell(label)
    .handle('get_config_path', () => '/opt/velantor/config.json')
    .handle('get_exe_path', () => '/opt/velantor/velantor')
    .handle('get_portable_flag', () => false)
    .handle('plugin:store|load', () => null)
    .handle('plugin:store|entries', () => [...file.entries()])
    .handle('plugin:store|set', ({ key, value }) => {
      file.set(String(key), value)
      return null
    })
    .handle('plugin:log|log', () => null)
    .handle('plugin:os|platform', () => 'linux')
    .handle('plugin:app|name', () => 'Velantor')
    .handle('plugin:app|version', () => '1.0.0')
    .handle('plugin:fs|exists', () => false)
    .handle('plugin:fs|mkdir', () => null)
    .handle('save_data_to_encrypted_file', () => null)
}

async function start(path?: string) {
  const history = createMemoryHistory()
  if (path) history.replace(path)
  const router = createAppRouter(history)
  const el = document.createElement('div')
  document.body.appendChild(el)
  const store = createPinia()
  const app = await startPage({ root: App, store, router, mountOn: el })
  await router.isReady()
  await vi.waitFor(async () => {
    await flushPromises()
    expect(el.querySelector('.title-bar, .search-view') || el.textContent?.includes('Not Found')).toBeTruthy()
  }, { timeout: 10_000 })
  await flushPromises()
  return { app, router, el, store }
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.stubGlobal('fetch', vi.fn(async () => ({ ok: false, status: 404, statusText: 'Not Found', json: async () => ({}) })))
  configService._config = {}
  configService.store = undefined
})
afterEach(() => {
  setShell(null)
  vi.unstubAllGlobals()
  document.body.innerHTML = ''
})

describe('page start-up', () => {
  it('lands on the search page, searching, with the title', async () => {
    shell = hostShell()
    setShell(shell)
    const { router, el, app } = await start()
    expect(router.currentRoute.value.path).toBe('/velantor/search')
    await vi.waitFor(() => expect(el.querySelector('.search-view .connect-init')).toBeTruthy(), { timeout: 10_000 })
    await vi.waitFor(() => expect(el.querySelector('.title-text')?.textContent).toBe('Velantor V1.0.0'), { timeout: 10_000 })
    // defaults were written to the settings file at start
    expect(file.size).toBe(12)
    app.unmount()
  })

  it('still mounts when the settings cannot be loaded, logging "初始化失败" once', async () => {
    shell = hostShell()
    shell.handle('get_config_path', () => {
      throw 'resource directory not found'
    })
    setShell(shell)
    const { router, app } = await start()
    expect(router.currentRoute.value.path).toBe('/velantor/search')
    const failures = shell.callsOf('plugin:log|log').filter((r) => String(r.message).includes('初始化失败'))
    expect(failures).toHaveLength(1)
    app.unmount()
  })

  it('takes the console mode and the language from the settings file', async () => {
    shell = hostShell()
    setShell(shell)
    file.set('attachConsole', 2)
    file.set('locale', 'zh-cn')
    logger.isConsole = false
    const { el, app } = await start()
    expect(logger.isConsole).toBe(true)
    await vi.waitFor(() => expect(el.textContent).toContain('请用数据线将设备连接到您的电脑'), { timeout: 10_000 })
    logger.isConsole = false
    app.unmount()
  })

  it('switches its texts when the language changes, and keeps the new language in the settings file', async () => {
    shell = hostShell()
    setShell(shell)
    const { el, app, store } = await start()
    const minimize = () => el.querySelector('.title-bar .window-minimize')?.getAttribute('title')
    expect(minimize()).toBe('minimize')
    useConfigStore(store).changeLocale('zh-cn')
    await vi.waitFor(() => expect(minimize()).toBe('最小化'), { timeout: 10_000 })
    expect(el.textContent).toContain('请用数据线将设备连接到您的电脑')
    await vi.waitFor(() => expect(file.get('locale')).toBe('zh-cn'), { timeout: 10_000 })
    useConfigStore(store).changeLocale('en')
    await vi.waitFor(() => expect(minimize()).toBe('minimize'), { timeout: 10_000 })
    await vi.waitFor(() => expect(file.get('locale')).toBe('en'), { timeout: 10_000 })
    app.unmount()
  })

  it.each([
    ['/velantor', '/velantor/search'],
    ['/mcu', '/mcu/search'],
    ['/socket-velantor', '/socket-velantor/login'],
    ['/log', '/log'],
  ])('%s shows %s', async (from, to) => {
    shell = hostShell(from === '/log' ? 'logs' : 'main')
    setShell(shell)
    const { router, app } = await start(from)
    expect(router.currentRoute.value.path).toBe(to)
    app.unmount()
  })

  it.each(['/nowhere', '/velantor/nothing'])('an unknown path %s shows "Not Found"', async (path) => {
    shell = hostShell()
    setShell(shell)
    const { el, app } = await start(path)
    await vi.waitFor(() => expect(el.textContent).toContain('Not Found'), { timeout: 10_000 })
    app.unmount()
  })
})
