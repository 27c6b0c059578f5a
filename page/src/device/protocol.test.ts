// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { ProtocolRegistry, startProtocolRegistry, type DefinitionTable } from './protocol'
import { checkDefinition } from '@/protocols/format'
import { logger } from '@/utils/logger'
import { quietConsole } from '@/testing/console'

beforeEach(quietConsole)

function deferred<T>() {
  let resolve!: (v: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

describe('protocol registry', () => {
  it('lists the carried definitions without loading them', async () => {
    const reg = new ProtocolRegistry()
    await reg.init()
    expect(reg.available).toContain('ky7m2227')
    expect(reg.available).toEqual([...reg.available].sort())
    expect(reg.available.every((k) => k === k.toLowerCase())).toBe(true)
    expect([...reg.protocols.values()].every((v) => v === null)).toBe(true)
    expect(reg.data).toEqual({})
    expect(reg.version).toBe('')
  })

  it('switches case-insensitively, from a fresh copy every time', async () => {
    const load = vi.fn(async () => ({ version: 'KX7D2227', commands: { save: { valueKeys: { heart: { len: 1 } } } } }))
    const reg = new ProtocolRegistry({ './protocols/KX7D2227.json': load })
    await reg.init()
    const first = await reg.setVersion('KX7D2227')
    expect(reg.version).toBe('kx7d2227')
    expect(reg.data.version).toBe('KX7D2227')
    ;(first as any).commands.save.valueKeys.heart.len = 99
    await reg.setVersion('kx7d2227')
    expect((reg.data as any).commands.save.valueKeys.heart.len).toBe(1)
    expect(load).toHaveBeenCalledTimes(1)
  })

  it('refuses unknown models and keeps the current one', async () => {
    const reg = new ProtocolRegistry({ './protocols/A1.json': async () => ({ version: 'A1' }) })
    await reg.init()
    await reg.setVersion('A1')
    await expect(reg.setVersion('Zz9')).rejects.toThrow('协议版本 Zz9 不存在')
    expect(reg.version).toBe('a1')
    await expect(reg.loadProtocol('b2')).rejects.toThrow('加载协议版本 b2 失败')
  })

  it('never caches a definition without version and tries again each time', async () => {
    const error = vi.spyOn(logger, 'error')
    const load = vi.fn(async () => ({ info: {} }))
    const reg = new ProtocolRegistry({ './protocols/NOVER.json': load })
    await reg.init()
    await expect(reg.setVersion('NOVER')).rejects.toThrow('加载协议版本 nover 失败')
    await expect(reg.setVersion('NOVER')).rejects.toThrow('加载协议版本 nover 失败')
    expect(load).toHaveBeenCalledTimes(2)
    expect(reg.protocols.get('nover')).toBeNull()
    expect(error).toHaveBeenCalledWith('加载协议版本 nover 失败:', expect.objectContaining({ message: '协议文件 NOVER.json 缺少version字段' }))
  })

  it('ends overlapping switches on the one called last', async () => {
    const slow = deferred<unknown>()
    const fast = deferred<unknown>()
    const reg = new ProtocolRegistry({
      './protocols/SLOW.json': () => slow.promise,
      './protocols/FAST.json': () => fast.promise,
    })
    await reg.init()
    const a = reg.setVersion('SLOW')
    const b = reg.setVersion('FAST')
    fast.resolve({ version: 'FAST' })
    await b
    slow.resolve({ version: 'SLOW' })
    // The earlier switch changes nothing and ends with the definition in force.
    await expect(a).resolves.toMatchObject({ version: 'FAST' })
    expect(reg.version).toBe('fast')
    // The loaded definition stays cached for a later switch.
    await reg.setVersion('SLOW')
    expect(reg.version).toBe('slow')
  })

  it('logs a failed start and stays empty', async () => {
    const error = vi.spyOn(logger, 'error')
    const table = new Proxy({} as DefinitionTable, {
      ownKeys: () => {
        throw new Error('no table')
      },
    })
    const reg = new ProtocolRegistry(table)
    await startProtocolRegistry(reg)
    expect(error).toHaveBeenCalledWith('初始化协议失败:', expect.any(Error))
    expect(error).toHaveBeenCalledWith('协议初始化失败:', expect.objectContaining({ message: '初始化协议失败' }))
    expect(reg.available).toEqual([])
  })
})

describe('carried definitions', () => {
  const files = import.meta.glob('@/protocols/*.json', { eager: true, import: 'default' }) as Record<string, any>

  it.each(Object.keys(files))('%s follows the format', (path) => {
    const code = /([^/]+)\.json$/.exec(path)![1]
    expect(checkDefinition(files[path], code)).toEqual([])
  })

  it('KY7M2227 is the driver-card model of the catalogue', () => {
    const def = Object.entries(files).find(([p]) => p.endsWith('/KY7M2227.json'))![1]
    expect(def.$schema).toBe('../protocol.schema.json')
    expect(def.param).toBeUndefined()
    expect(def.menu.items.map((i: any) => i.id)).toEqual(['info', 'logs'])
    expect(def.topBar.items.map((i: any) => i.value)).toEqual(['loadDevice', 'saveFile', 'loadFile', 'restart', 'restore'])
    expect(def.commands.load).toEqual({ commands: [{ command: 'system', type: 'info' }], options: { pollInterval: 2000 } })
    expect(def.commands.save.valueKeys).toEqual({ drivercard: { len: 5 } })
    expect(def.commands.export.valueKeys).toEqual({ drivercard: { len: 5 } })
    expect(def.commands.restart).toBeUndefined()
    expect(def.restore).toEqual({ type: 3 })
    const entries = def.info.items[0].items
    expect(def.info.items).toHaveLength(1)
    expect(entries).toHaveLength(12)
    expect(entries[2]).toEqual({ id: 'ky7m2227-avatar', type: 'avatar', attrs: { class: 'row-span-3' } })
    expect(entries[0].hooks.preread).toEqual([{ type: 'getDeviceType' }])
    expect(def.url.sms).toMatch(/\/#\/loginv2\/help\/ProtocolDocument\?protocol=KY7K2227$/)
    expect(checkDefinition({ ...def, topBar: { items: [{ value: 'fly' }] } })).toEqual(['unknown top bar action fly'])
  })
})
