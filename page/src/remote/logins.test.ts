import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setShell } from '@/bridge/korbi'
import { createFakeShell, type FakeShell } from '@/testing/fakeShell'
import { installFakeSecrets, type FakeSecrets } from '@/testing/fakeSecrets'
import { remoteTestRouter } from '@/testing/fakeRelay'
import { useDeviceStore } from '@/device'
import { credentialsKey, decodeEntry } from './credentials'
import { handleLogout, useAccountLogin, useDeviceLogin } from './logins'
import { useSocketStore } from './socketStore'

let shell: FakeShell
let secrets: FakeSecrets

beforeEach(() => {
  for (const m of ['log', 'debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {})
  localStorage.clear()
  sessionStorage.clear()
  setActivePinia(createPinia())
  shell = createFakeShell().handle('plugin:log|log', () => null)
  secrets = installFakeSecrets(shell)
  setShell(shell)
})
afterEach(() => setShell(null))

const logText = () => shell.callsOf('plugin:log|log').map((a) => String(a.message)).join('\n')

function toasts() {
  const shown: string[] = []
  return {
    shown,
    success: (m: string) => void shown.push(`success: ${m}`),
    warning: (m: string) => void shown.push(`warning: ${m}`),
    error: (m: string) => void shown.push(`error: ${m}`),
  }
}

async function flush() {
  for (let i = 0; i < 5; i++) await Promise.resolve()
}

describe('account login', () => {
  it.each([
    ['with a token', { code: 200, token: 'T0K3N-secret' }, 'T0K3N-secret'],
    ['without a token', { code: 200 }, ''],
  ])('%s: stores what came, remembers the login and opens the search view', async (_n, answer, token) => {
    const router = remoteTestRouter()
    await router.push('/socket-velantor/login')
    const t = toasts()
    const api = { login: vi.fn(async () => answer), devLogin: vi.fn() }
    const login = useAccountLogin({ router, toasts: t, api: api as never })
    const filled: string[] = []
    await login.onShow((u, p) => filled.push(u, p))
    expect(useDeviceStore().devStatus).toBe('login')
    expect(filled).toEqual([])
    expect(await login.onLogin('ops', 'pw-123')).toBe(true)
    await flush()
    expect(api.login).toHaveBeenCalledWith({ username: 'ops', password: 'pw-123' })
    const socket = useSocketStore()
    expect([socket.token, socket.loginType]).toEqual([token, 'account'])
    expect(router.currentRoute.value.path).toBe('/socket-velantor/search')
    expect(decodeEntry(localStorage.getItem(credentialsKey('account'))!).username).toBe('ops')
    expect(secrets.items.get(credentialsKey('account'))).toBe('pw-123')
    expect(logText()).not.toMatch(/T0K3N|pw-123/)
    // The next form fills both fields.
    setActivePinia(createPinia())
    const again: string[] = []
    await useAccountLogin({ router, toasts: t, api: api as never }).onShow((u, p) => again.push(u, p))
    expect(again).toEqual(['ops', 'pw-123'])
  })

  it('a refused login shows the platform text and stays on the form', async () => {
    const router = remoteTestRouter()
    await router.push('/socket-velantor/login')
    const t = toasts()
    const api = { login: vi.fn(async () => Promise.reject({ code: 500, msg: '用户不存在/密码错误' })), devLogin: vi.fn() }
    expect(await useAccountLogin({ router, toasts: t, api: api as never }).onLogin('ops', 'bad')).toBe(false)
    expect(t.shown).toEqual(['error: 用户不存在/密码错误'])
    expect(router.currentRoute.value.path).toBe('/socket-velantor/login')
    expect(localStorage.getItem(credentialsKey('account'))).toBeNull()
    expect(useSocketStore().token).toBe('')
  })
})

describe('device login', () => {
  const full = { code: 200, token: 'DEV-T0K3N', ip: '127.0.0.1', port: 9300, imei: '861234567890123' }

  it('connects directly with the relay of the answer, the connection reported around it', async () => {
    const t = toasts()
    const api = { login: vi.fn(), devLogin: vi.fn(async () => full) }
    const direct = vi.fn(async () => {})
    const statuses: boolean[] = []
    const login = useDeviceLogin(direct, { toasts: t, api: api as never })
    await login.onConnect('DEV-1', '89860012345678901234', (s) => statuses.push(s))
    expect(api.devLogin).toHaveBeenCalledWith({ deviceId: 'DEV-1', iccId: '89860012345678901234' })
    expect(direct).toHaveBeenCalledWith('127.0.0.1', 9300, '861234567890123')
    expect(statuses).toEqual([true, false])
    const socket = useSocketStore()
    expect([socket.token, socket.loginType]).toEqual(['DEV-T0K3N', 'device'])
    expect(secrets.items.get(credentialsKey('device'))).toBe('89860012345678901234')
    expect(logText()).not.toMatch(/DEV-T0K3N|89860012345678901234/)
  })

  it('an answer without port keeps token and login, and says the answer is incomplete', async () => {
    const t = toasts()
    const { port: _port, ...partial } = full
    const api = { login: vi.fn(), devLogin: vi.fn(async () => partial) }
    const direct = vi.fn(async () => {})
    const statuses: boolean[] = []
    await useDeviceLogin(direct, { toasts: t, api: api as never }).onConnect('DEV-1', 'ICC', (s) => statuses.push(s))
    expect(direct).not.toHaveBeenCalled()
    expect(t.shown).toEqual(['error: socket.login.incompleteResponse'])
    expect(statuses).toEqual([true, false])
    expect(useSocketStore().loginType).toBe('device')
    expect(decodeEntry(localStorage.getItem(credentialsKey('device'))!).username).toBe('DEV-1')
  })

  it('a refused device login reports nothing running and shows the platform text', async () => {
    const t = toasts()
    const api = { login: vi.fn(), devLogin: vi.fn(async () => Promise.reject({ flag: 4010, msg: '登录超时!' })) }
    const statuses: boolean[] = []
    await useDeviceLogin(vi.fn(), { toasts: t, api: api as never }).onConnect('D', 'I', (s) => statuses.push(s))
    expect(statuses).toEqual([])
    expect(t.shown).toEqual(['error: 登录超时!'])
  })
})

describe('logout and the remote state', () => {
  it('logout drops the token only; remembered logins and recent searches stay', async () => {
    const router = remoteTestRouter()
    await router.push('/socket-velantor/search')
    const socket = useSocketStore()
    socket.setToken('t')
    socket.addSearchHistory({ devId: 'D1', imei: '1' })
    localStorage.setItem(credentialsKey('account'), 'x')
    const t = toasts()
    await handleLogout({ router, toasts: t })
    expect(socket.token).toBe('')
    expect(sessionStorage.getItem('socket-token')).toBe('')
    expect(t.shown).toEqual(['success: socket.search.logoutSuccess'])
    expect(router.currentRoute.value.path).toBe('/socket-velantor/login')
    expect(socket.searchHistory).toHaveLength(1)
    expect(localStorage.getItem(credentialsKey('account'))).toBe('x')
  })

  it('recent searches keep one copy of a row, at the end, and the last three rows', () => {
    const socket = useSocketStore()
    for (const imei of ['1', '2', '3', '1', '4']) socket.addSearchHistory({ devId: `D${imei}`, imei, extra: { n: imei } })
    expect(socket.getSearchHistory().map((r) => r.imei)).toEqual(['3', '1', '4'])
    expect(JSON.parse(localStorage.getItem('socket-search-history')!)[2]).toEqual({ devId: 'D4', imei: '4', extra: { n: '4' } })
  })

  it('fields are read back from web storage: numbers and lists in their stored forms', () => {
    sessionStorage.setItem('socket-port', '9100')
    sessionStorage.setItem('socket-login-type', 'device')
    localStorage.setItem('socket-search-history', '[{"devId":"D","imei":"9"}]')
    const socket = useSocketStore()
    expect([socket.port, socket.loginType, socket.token, socket.searchHistory]).toEqual([
      9100,
      'device',
      '',
      [{ devId: 'D', imei: '9' }],
    ])
    socket.setImei('861')
    socket.setConnectionInfo('h', 8000)
    expect(sessionStorage.getItem('socket-port')).toBe('8000')
    socket.clearConnectionInfo()
    expect([sessionStorage.getItem('socket-imei'), sessionStorage.getItem('socket-port')]).toEqual(['', '0'])
  })
})
