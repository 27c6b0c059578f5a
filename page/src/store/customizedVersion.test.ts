// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { setShell } from '@/bridge/korbi'
import { createFakeShell, type FakeShell } from '@/testing/fakeShell'
import { DEFAULT_CUSTOMIZED_VERSION, safeLink, safeLogo, useCustomizedVersionStore } from './customizedVersion'

const LOCAL = '/opt/velantor/resources/customized-version.dat'
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='

interface Env {
  served?: unknown | { status: number; statusText: string }
  local?: unknown // record, or 'corrupt'
  saveFails?: boolean
  exeFails?: boolean
}

let shell: FakeShell
let files: Map<string, number[]>
let dirs: Set<string>

function setup(env: Env) {
  files = new Map()
  dirs = new Set(['/opt/velantor'])
  if (env.local !== undefined) {
    dirs.add('/opt/velantor/resources')
    files.set(LOCAL, env.local === 'corrupt' ? [1, 2, 3] : Array.from(new TextEncoder().encode(JSON.stringify(env.local))))
  }
  shell = createFakeShell()
    .handle('plugin:log|log', () => null)
    .handle('get_exe_path', () => {
      if (env.exeFails) throw 'Failed to get executable path'
      return '/opt/velantor/velantor'
    })
    .handle('plugin:fs|exists', ({ path }) => files.has(String(path)) || dirs.has(String(path)))
    .handle('plugin:fs|mkdir', ({ path }) => {
      dirs.add(String(path))
      return null
    })
    .handle('get_encrypted_file', ({ filePath }) => {
      const data = files.get(String(filePath))
      if (!data) throw `File not found or is not a file at resolved path: ${filePath}`
      if (data.length === 3) throw 'file decrypt failed'
      return data
    })
    .handle('save_data_to_encrypted_file', ({ data, filePath }) => {
      if (env.saveFails) throw 'Failed to write encrypted data to file: disk full'
      if (!dirs.has('/opt/velantor/resources')) throw 'no directory'
      files.set(String(filePath), data as number[])
      return null
    })
  setShell(shell)
  const served = env.served
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => {
      if (served && typeof served === 'object' && 'status' in (served as object)) {
        const s = served as { status: number; statusText: string }
        return { ok: false, status: s.status, statusText: s.statusText, json: async () => ({}) }
      }
      return { ok: true, status: 200, statusText: 'OK', json: async () => served }
    }),
  )
  const pinia = createPinia()
  createApp({}).use(pinia)
  setActivePinia(pinia)
}

const rec = (version: string, timestamp: number, extra: Record<string, unknown> = {}) => ({ version, timestamp, ...extra })
const saved = () => {
  const d = files.get(LOCAL)
  return d ? JSON.parse(new TextDecoder().decode(Uint8Array.from(d))) : undefined
}
// the logger renders a text in double quotes
const logLines = () => shell.callsOf('plugin:log|log').map((a) => String(a.message).replace(/^"|"$/g, ''))

async function load(env: Env) {
  setup(env)
  const store = useCustomizedVersionStore()
  await vi.waitFor(() => expect(store.isLoading).toBe(false), { timeout: 10_000 })
  await store.loadCustomizedVersion()
  return store
}

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}))
afterEach(() => {
  setShell(null)
  vi.unstubAllGlobals()
})

describe('branding load', () => {
  it('first start: the served record becomes active and is saved locally', async () => {
    const store = await load({ served: rec('common', 5) })
    expect(store.customizedVersion).toMatchObject(rec('common', 5))
    expect(saved()).toEqual(rec('common', 5))
    expect(store.error).toBeNull()
    expect(Object.isFrozen(store.customizedVersion)).toBe(true)
    expect(logLines().some((l) => l.includes('[customizedVersion] Applying config (Version: common, Timestamp: 5). Reason: Local file not found'))).toBe(true)
  })

  it.each([
    ['local custom survives the common build', rec('common', 9), rec('acme', 1), 'acme', false],
    ['custom build replaces another local', rec('acme', 1), rec('other', 99), 'acme', true],
    ['same version, server newer', rec('acme', 10), rec('acme', 5), 10, true],
    ['same version, local newer', rec('acme', 5), rec('acme', 10), 10, false],
    ['same version and time', rec('acme', 5, { tag: 'server' }), rec('acme', 5, { tag: 'local' }), 'local', false],
  ])('%s', async (_name, served, local, expected, rewritten) => {
    const store = await load({ served, local })
    const active = store.customizedVersion as Record<string, unknown>
    if (typeof expected === 'number') expect(active.timestamp).toBe(expected)
    else if (expected === 'local') expect(active.tag).toBe('local')
    else expect(active.version).toBe(expected)
    expect(saved()).toEqual(rewritten ? served : local)
  })

  it('a local copy lacking a timestamp is replaced by the served record', async () => {
    const store = await load({ served: rec('common', 5), local: { version: 'acme' } })
    expect(store.customizedVersion.version).toBe('common')
    expect(saved()).toEqual(rec('common', 5))
  })

  it('falls back to the local copy when the served record is missing', async () => {
    const store = await load({ served: { status: 404, statusText: 'Not Found' }, local: rec('acme', 3) })
    expect(store.customizedVersion.version).toBe('acme')
    expect(store.error).toBeNull()
    expect(logLines()).toContain('[customizedVersion] Error during primary loading attempt: Failed to fetch customized-version.json from server: Not Found (status: 404)')
  })

  it('uses the built-in record and reports why when nothing is usable', async () => {
    const store = await load({ served: { broken: true }, local: 'corrupt' })
    expect(store.customizedVersion).toBe(DEFAULT_CUSTOMIZED_VERSION)
    expect(store.error).toBe('[customizedVersion] Failed to load configuration. Using default. Error: Invalid server JSON structure received..')
    expect(store.isLoading).toBe(false)
  })

  it('ends its loading state when the local path cannot be resolved', async () => {
    const store = await load({ served: rec('common', 1), exeFails: true })
    expect(store.isLoading).toBe(false)
    expect(store.customizedVersion).toBe(DEFAULT_CUSTOMIZED_VERSION)
    expect(store.error).toContain('Failed to get executable path')
  })

  it('keeps the applied record when saving fails', async () => {
    const store = await load({ served: rec('acme', 1), saveFails: true })
    expect(store.customizedVersion.version).toBe('acme')
    expect(logLines().some((l) => l.startsWith('[customizedVersion] Failed to save config to'))).toBe(true)
  })
})

describe('branding validation', () => {
  it.each([
    [PNG, PNG],
    ['data:image/jpeg;base64,/9j/4AAQ', ''],
    ['data:image/png;base64,PHN2Zz4=', ''], // svg text, not a PNG
    ['data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=', 'data:image/svg+xml;base64,PHN2Zz48L3N2Zz4='],
    ['data:image/svg+xml,<svg onload="alert(1)"/>', ''],
    ['data:image/svg+xml;base64,PHN2Zz4"onerror=', ''],
    ['data:image/png;base64,iVBORw0KGgo"onerror=', ''],
    ['javascript:alert(1)', ''],
    ['https://example.com/logo.png', ''],
    [undefined, ''],
  ])('logo %s is shown only as a PNG or SVG data address (safety: branding files are outside input)', (input, expected) => {
    expect(safeLogo(input)).toBe(expected)
  })

  it.each([
    ['https://fota.orvanel.example/path', 'https://fota.orvanel.example/path'],
    ['http://a.example', 'http://a.example/'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['smb://host/share', null],
    ['not a url', null],
    ['', null],
  ])('link %s is opened only as http or https (safety: branding files are outside input)', (input, expected) => {
    expect(safeLink(input)).toBe(expected)
  })
})

describe('the records this build ships', () => {
  it('the served record carries our logo, and a newer issue than the old served logo', async () => {
    const { readFileSync } = await import('node:fs')
    const url = await import('node:url')
    const file = url.fileURLToPath(new url.URL('../../public/customized-version.json', import.meta.url))
    const served = JSON.parse(readFileSync(file, 'utf8'))
    expect(served.version).toBe('common')
    expect(served.logo.data).toBe(DEFAULT_CUSTOMIZED_VERSION.logo?.data)
    expect(safeLogo(served.logo.data)).toBe(served.logo.data)
    // A local copy of the placeholder's issue gives way to it.
    expect(served.timestamp).toBeGreaterThan(1749783679083)
  })
})
