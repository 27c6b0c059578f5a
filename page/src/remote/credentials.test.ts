import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { setShell } from '@/bridge/korbi'
import { createFakeShell, type FakeShell } from '@/testing/fakeShell'
import { installFakeSecrets, type FakeSecrets } from '@/testing/fakeSecrets'
import { credentialsKey, decodeEntry, encodeEntry, useSavedCredentials } from './credentials'

let shell: FakeShell
let secrets: FakeSecrets
const KEY = credentialsKey('account')

beforeEach(() => {
  localStorage.clear()
  shell = createFakeShell().handle('plugin:log|log', () => null)
  secrets = installFakeSecrets(shell)
  setShell(shell)
})
afterEach(() => setShell(null))

const logText = () => shell.callsOf('plugin:log|log').map((a) => String(a.message)).join('\n')
const writes = () => shell.callsOf('plugin:secrets|set').length

describe('remembered credentials', () => {
  it('keeps the user name in web storage and the password only in the secret store', async () => {
    const a = useSavedCredentials('account')
    expect(await a.loadSavedCredentials()).toBeNull()
    await a.saveCredentials({ username: 'fleet-ops', password: 'Pa55-wörd' })
    const stored = localStorage.getItem(KEY)!
    expect(decodeEntry(stored)).toEqual({ username: 'fleet-ops', password: undefined })
    expect(JSON.stringify({ ...localStorage })).not.toContain('Pa55')
    expect(secrets.items.get(KEY)).toBe('Pa55-wörd')

    // A later start reads both; the device login's entry is apart.
    expect(await useSavedCredentials('account').loadSavedCredentials()).toEqual({ username: 'fleet-ops', password: 'Pa55-wörd' })
    expect(await useSavedCredentials('device').loadSavedCredentials()).toBeNull()
    expect(logText()).not.toContain('Pa55')
  })

  it('writes nothing for the values last loaded, and a changed value writes the new record', async () => {
    localStorage.setItem(KEY, encodeEntry({ username: 'u' }))
    secrets.items.set(KEY, 'p')
    const a = useSavedCredentials('account')
    await a.loadSavedCredentials()
    localStorage.setItem('probe', '1')
    await a.saveCredentials({ username: 'u', password: 'p' })
    expect(writes()).toBe(0)
    await a.saveCredentials({ username: 'u', password: 'p2' })
    expect(secrets.items.get(KEY)).toBe('p2')
    await a.saveCredentials({ username: 'u2', password: 'p2' })
    expect(decodeEntry(localStorage.getItem(KEY)!).username).toBe('u2')
    expect(writes()).toBe(2)
  })

  it('moves the password of an entry of the older form into the secret store when it is read', async () => {
    localStorage.setItem(credentialsKey('device'), encodeEntry({ username: 'DEV-1', password: '8986001234567890123' }))
    const d = useSavedCredentials('device')
    expect(await d.loadSavedCredentials()).toEqual({ username: 'DEV-1', password: '8986001234567890123' })
    expect(secrets.items.get(credentialsKey('device'))).toBe('8986001234567890123')
    expect(decodeEntry(localStorage.getItem(credentialsKey('device'))!)).toEqual({ username: 'DEV-1', password: undefined })
    // Logging in with the same values afterwards writes nothing more.
    await d.saveCredentials({ username: 'DEV-1', password: '8986001234567890123' })
    expect(writes()).toBe(1)
    expect(logText()).not.toContain('8986001234567890123')
  })

  it.each([
    ['not Base64', '%%%'],
    ['not JSON', btoa('{user')],
    ['no user name', encodeEntry({ password: 'x' } as unknown as Record<string, string>)],
    ['a password that is no text', btoa('{"username":"u","password":5}')],
  ])('removes an entry that cannot be decoded (%s)', async (_case, text) => {
    localStorage.setItem(KEY, text)
    expect(await useSavedCredentials('account').loadSavedCredentials()).toBeNull()
    expect(localStorage.getItem(KEY)).toBeNull()
    expect(logText()).toContain('读取保存的account登录凭据失败:')
  })

  it('without a secret store remembers the user name alone, warns, and never fails', async () => {
    secrets.unavailable = true
    const a = useSavedCredentials('account')
    await a.saveCredentials({ username: 'u', password: 'secret-1' })
    expect(decodeEntry(localStorage.getItem(KEY)!)).toEqual({ username: 'u', password: undefined })
    expect(await useSavedCredentials('account').loadSavedCredentials()).toEqual({ username: 'u', password: '' })
    // An old entry still loses its clear password.
    localStorage.setItem(KEY, encodeEntry({ username: 'u', password: 'secret-2' }))
    expect(await useSavedCredentials('account').loadSavedCredentials()).toEqual({ username: 'u', password: 'secret-2' })
    expect(localStorage.getItem(KEY)).toBe(encodeEntry({ username: 'u' }))
    const levels = shell.callsOf('plugin:log|log').map((c) => c.level)
    expect(levels).toContain(4)
    expect(logText()).toContain('password is not remembered')
    expect(logText()).not.toMatch(/secret-[12]/)
  })
})
