// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { setShell } from '@/bridge/korbi'
import { createFakeShell, type FakeShell } from '@/testing/fakeShell'
import { ConfigService, createDefaultConfig, initConfigService, useConfigStore, useConfigSync } from './config'

// A key-value store file kept in memory, in the shell's command shapes.
function storeShell(initial: Record<string, unknown> = {}) {
  const file = new Map<string, unknown>(Object.entries(initial))
  const shell = createFakeShell()
    .handle('get_config_path', () => '/opt/velantor/config.json')
    .handle('plugin:store|load', () => null)
    .handle('plugin:store|entries', () => [...file.entries()])
    .handle('plugin:store|get', ({ key }) => [file.has(String(key)), file.get(String(key)) ?? null])
    .handle('plugin:store|set', ({ key, value }) => {
      file.set(String(key), value)
      return null
    })
    .handle('plugin:store|delete', ({ key }) => file.delete(String(key)))
    .handle('plugin:store|clear', () => {
      file.clear()
      return null
    })
    .handle('plugin:log|log', () => null)
  return { shell, file }
}

let shell: FakeShell
let file: Map<string, unknown>

function start(initial: Record<string, unknown> = {}) {
  ;({ shell, file } = storeShell(initial))
  setShell(shell)
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => setShell(null))

const flush = () => new Promise((r) => setTimeout(r, 0))

describe('ConfigService', () => {
  it('fills an empty file with all twelve top-level defaults', async () => {
    start()
    const svc = new ConfigService()
    const rec = await initConfigService(svc)
    await flush()
    expect(Object.keys(rec)).toHaveLength(12)
    expect(Object.fromEntries(file)).toEqual(createDefaultConfig())
    expect(shell.callsOf('plugin:store|load')).toEqual([{ path: 'config.json' }])
  })

  it('does not complete a group that is present', async () => {
    start({ loadOption: { apply: true, timeout: 8000 } })
    const svc = new ConfigService()
    await svc.init('/x/config.json')
    await flush()
    expect(svc.config.loadOption).toEqual({ apply: true, timeout: 8000 })
    expect(file.get('loadOption')).toEqual({ apply: true, timeout: 8000 })
  })

  it('keeps a stored null in the file while the record gets the default', async () => {
    start({ proxy: null })
    const svc = new ConfigService()
    await svc.init('/x/config.json')
    await flush()
    expect(file.get('proxy')).toBeNull()
    expect(await svc.get('proxy')).toBeNull()
    expect(svc.config.proxy).toBe('')
    await svc.set('proxy', null)
    expect(file.get('proxy')).toBeNull()
    expect(svc.config.proxy).toBe('')
  })

  it('puts a deleted key back at the next in-memory update', async () => {
    start()
    const svc = new ConfigService()
    await svc.init('/x/config.json')
    await flush()
    expect(await svc.delete('proxy')).toBe(true)
    expect(file.has('proxy')).toBe(false)
    expect('proxy' in svc.config).toBe(false)
    await svc.setConfig('baudRate', 9600)
    expect(svc.config.proxy).toBe('')
    expect(file.get('proxy')).toBe('')
  })

  it('refuses use before init and init without a path', async () => {
    start()
    const svc = new ConfigService()
    await expect(svc.get('proxy')).rejects.toThrow('store is not initialized')
    await expect(svc.init()).rejects.toThrow('path is required')
    expect(console.error).toHaveBeenCalledWith('Store初始化失败 - 路径: undefined', expect.any(Error))
  })

  it('writes a whole record with set and merges it', async () => {
    start()
    const svc = new ConfigService()
    await svc.init('/x/config.json')
    const results = await svc.set({ baudRate: 9600, locale: 'zh-cn' })
    expect(results).toHaveLength(2)
    expect(svc.config.baudRate).toBe(9600)
    expect(file.get('locale')).toBe('zh-cn')
  })
})

describe('config store and sync', () => {
  beforeEach(() => {
    const pinia = createPinia()
    createApp({}).use(pinia)
    setActivePinia(pinia)
  })

  it('the first init writes nothing; a replaced record is written back', async () => {
    start({ locale: 'zh-cn', baudRate: 9600 })
    const svc = new ConfigService()
    await svc.init('/x/config.json')
    await flush()
    const setsBefore = shell.callsOf('plugin:store|set').length
    const store = useConfigSync(svc)
    await nextTick()
    await flush()
    expect(store.locale).toBe('zh-cn')
    expect(shell.callsOf('plugin:store|set').length).toBe(setsBefore)

    // As when the other window's copy arrives through the mirroring.
    store.config = { ...svc.config, baudRate: 57600 }
    await nextTick()
    await flush()
    expect(file.get('baudRate')).toBe(57600)
    expect(svc.config.baudRate).toBe(57600)
  })

  it('reads and writes dotted paths', () => {
    const store = useConfigStore()
    store.init(createDefaultConfig())
    store.set('loadOption.apply', true)
    store.set('new.group.key', 1)
    expect(store.get('loadOption.apply')).toBe(true)
    expect(store.get('new.group.key')).toBe(1)
    store.update({ saveOption: { timeout: 1 } })
    expect(store.get('saveOption.interval')).toBe(100)
    expect(store.get('saveOption.timeout')).toBe(1)
    expect(store.getPlatformUrl()).toMatch(/^https:/)
    store.init({})
    expect(store.locale).toBe('en')
    expect(store.getPlatformUrl()).toBe('')
  })
})
