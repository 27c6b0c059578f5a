import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { remoteTestRouter } from '@/testing/fakeRelay'
import { useDeviceSearch, type Suggestion } from './deviceSearch'
import { useSocketStore } from './socketStore'

beforeEach(() => {
  for (const m of ['log', 'debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {})
  localStorage.clear()
  sessionStorage.clear()
  setActivePinia(createPinia())
})

function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)))
  return { promise, resolve, reject }
}

describe('device search suggestions', () => {
  it('lists the recent searches for an empty input without asking the platform; text asks it', async () => {
    const search = vi.fn(async () => ({ code: 200, rows: [{ devId: 'D7', imei: '7', sim: 'x' }] }))
    const s = useDeviceSearch({ search })
    const shown: Suggestion[][] = []
    // No recent searches: an empty input asks with an empty text.
    await s.fetchSuggestions('', (rows) => shown.push(rows))
    expect(search).toHaveBeenLastCalledWith('')
    expect(s.showingHistory.value).toBe(false)
    // Choosing a platform row twice keeps one copy; its own fields stay.
    expect(s.choose(shown[0][0])).toBe('7')
    s.choose(shown[0][0])
    expect(useSocketStore().searchHistory).toEqual([{ devId: 'D7', imei: '7', sim: 'x', value: '7', label: '7', isHistory: false }])

    await s.fetchSuggestions('  ', (rows) => shown.push(rows))
    expect(search).toHaveBeenCalledTimes(1)
    expect(s.showingHistory.value).toBe(true)
    expect(shown[1]).toEqual([{ devId: 'D7', imei: '7', sim: 'x', value: '7', label: '7', isHistory: true }])
    // Choosing a recent row leaves the list as it is.
    s.choose(shown[1][0])
    expect(useSocketStore().searchHistory).toHaveLength(1)

    await s.fetchSuggestions('D', (rows) => shown.push(rows))
    expect(search).toHaveBeenLastCalledWith('D')
    expect(s.showingHistory.value).toBe(false)
  })

  it('shows only the answer to the newest query', async () => {
    const answers = [deferred<any>(), deferred<any>()]
    let i = 0
    const s = useDeviceSearch({ search: () => answers[i++].promise })
    const shown: string[][] = []
    const first = s.fetchSuggestions('86', (rows) => shown.push(rows.map((r) => r.imei)))
    const second = s.fetchSuggestions('861', (rows) => shown.push(rows.map((r) => r.imei)))
    answers[1].resolve({ rows: [{ devId: 'B', imei: '861' }] })
    await second
    answers[0].resolve({ rows: [{ devId: 'A', imei: '86' }] })
    await first
    expect(shown).toEqual([['861']])
  })

  it('an expired login empties the token, opens the login view and warns; other failures only empty the list', async () => {
    const router = remoteTestRouter()
    await router.push('/socket-velantor/search')
    const warn = vi.fn()
    const socket = useSocketStore()
    socket.setToken('t')
    let failure: unknown = { code: 500, msg: 'busy' }
    const s = useDeviceSearch({ search: async () => Promise.reject(failure), router, warn })
    const shown: unknown[] = []
    await s.fetchSuggestions('8', (rows) => shown.push(rows))
    expect([shown, socket.token, warn.mock.calls.length]).toEqual([[[]], 't', 0])
    failure = { code: 401, msg: 'expired' }
    await s.fetchSuggestions('8', (rows) => shown.push(rows))
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/socket-velantor/login'), { timeout: 10_000 })
    expect(socket.token).toBe('')
    expect(warn).toHaveBeenCalledWith('socket.search.loginExpired')
    expect(shown).toEqual([[], []])
  })
})
