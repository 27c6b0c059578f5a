import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, defineComponent, h, nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises, mount } from '@vue/test-utils'
import { setShell } from '@/bridge/korbi'
import { createFakeShell, type FakeShell } from '@/testing/fakeShell'
import { configService } from '@/services/config'
import { useDeviceStore } from '@/device'
import { useUpdaterStore, UPDATE_INFO_KEY } from './store'
import { useUpdater, pendingUpdate, resetUpdaterForTests } from './useUpdater'
import { useUpdateDialog, STALL_LIMIT, INSTALL_DELAY } from './useUpdateDialog'
import UpdateHost from './UpdateHost.vue'
import UpdateBtn from '@/components/titleBar/UpdateBtn.vue'

const tips = vi.hoisted(() => ({ calls: [] as any[] }))
vi.mock('./dialogs', () => ({
  openUpdaterResultTip: (args: any) => tips.calls.push(args),
}))
vi.mock('@/components/dialog/openResultTip', () => ({
  openResultTip: () => {},
}))

const UPDATE = {
  rid: 7,
  available: true,
  currentVersion: '1.0.0',
  version: '1.2.0',
  date: '2026-05-01',
  body: '<p>Fixes</p>',
  rawJson: { version: '1.2.0' },
}

interface Download {
  args: Record<string, any>
  resolve: (v?: unknown) => void
  reject: (e: unknown) => void
}

let shell: FakeShell
let downloads: Download[]
let checkAnswer: unknown
let installResult: () => unknown

function makeShell(label = 'main') {
  downloads = []
  checkAnswer = UPDATE
  installResult = () => null
  return createFakeShell(label)
    .handle('plugin:log|log', () => null)
    .handle('get_portable_flag', () => false)
    .handle('plugin:updater|check', () => {
      if (checkAnswer instanceof Error) throw checkAnswer.message
      if (checkAnswer && typeof checkAnswer === 'object' && 'kind' in checkAnswer) throw checkAnswer
      return checkAnswer
    })
    .handle('plugin:resources|close', () => null)
    .handle(
      'plugin:updater|download',
      (args) => new Promise((resolve, reject) => downloads.push({ args, resolve, reject })),
    )
    .handle('plugin:updater|install', () => installResult())
    .handle('plugin:serialport|close_all', () => null)
    .handle('plugin:process|restart', () => null)
}

/** Sends a download event of the latest attempt, as the shell does. */
function event(name: string, data: Record<string, unknown> = {}, d = downloads[downloads.length - 1]) {
  shell.dispatch('updater://download', { rid: d.args.rid, attempt: d.args.attempt, event: name, data })
}

function logged(level: number): string[] {
  return shell.callsOf('plugin:log|log').filter((r) => r.level === level).map((r) => String(r.message))
}

let pinia: ReturnType<typeof createPinia>

beforeEach(() => {
  pinia = createPinia()
  createApp({}).use(pinia)
  setActivePinia(pinia)
  localStorage.clear()
  tips.calls = []
  resetUpdaterForTests()
  shell = makeShell()
  setShell(shell)
  vi.spyOn(configService, 'get').mockResolvedValue('')
})
afterEach(() => {
  setShell(null)
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('updater store', () => {
  it('keeps the last check in local storage and derives the version and the notes', async () => {
    localStorage.setItem(UPDATE_INFO_KEY, JSON.stringify({ version: '1.1.0', body: '<b>old</b>' }))
    const store = useUpdaterStore()
    expect(store.available).toBe('1.1.0')
    expect(store.latestVersion).toBe('1.1.0')
    expect(store.body).toBe('<h1 class="updater-content-title">message.updater.title</h1><b>old</b>')
    store.setUpdaterInfo({})
    expect(store.available).toBe('')
    expect(localStorage.getItem(UPDATE_INFO_KEY)).toBe('{}')
  })

  it('reads damaged storage as no update', () => {
    localStorage.setItem(UPDATE_INFO_KEY, '{not json')
    expect(useUpdaterStore().updateInfo).toEqual({})
  })
})

describe('useUpdater', () => {
  it('checks with the proxy only when one is set, and stores the public fields', async () => {
    vi.spyOn(configService, 'get').mockResolvedValue('10.0.0.1:3128')
    const found = await useUpdater().check()
    expect(found?.version).toBe('1.2.0')
    expect(shell.callsOf('plugin:updater|check')).toEqual([{ proxy: '10.0.0.1:3128' }])
    expect(useUpdaterStore().updateInfo).toEqual({
      available: true,
      currentVersion: '1.0.0',
      version: '1.2.0',
      date: '2026-05-01',
      body: '<p>Fixes</p>',
      rawJson: { version: '1.2.0' },
    })

    vi.spyOn(configService, 'get').mockResolvedValue('')
    checkAnswer = null
    expect(await useUpdater().check()).toBeNull()
    expect(shell.callsOf('plugin:updater|check')[1]).toEqual({})
    // The earlier update was released before the new check.
    expect(shell.callsOf('plugin:resources|close')).toEqual([{ rid: 7 }])
    expect(useUpdaterStore().updateInfo).toEqual({})
    expect(logged(3).some((m) => m.includes('no update version'))).toBe(true)
  })

  it('a failing check keeps what the last check found', async () => {
    await useUpdater().check()
    checkAnswer = new Error('network down')
    await expect(useUpdater().check()).rejects.toBe('network down')
    expect(useUpdaterStore().available).toBe('1.2.0')
  })

  it('download and install do nothing without a pending update', async () => {
    await useUpdater().download(() => {})
    await useUpdater().install()
    expect(shell.callsOf('plugin:updater|download')).toHaveLength(0)
    expect(shell.callsOf('plugin:updater|install')).toHaveLength(0)
  })

  it("a download hears only its own attempt's events and finishes once", async () => {
    await useUpdater().check()
    const seen: string[] = []
    const done = useUpdater().download((e) => seen.push(e.event), 1234)
    await flushPromises()
    const d = downloads[0]
    expect(d.args).toMatchObject({ rid: 7, timeout: 1234 })
    shell.dispatch('updater://download', { rid: 7, attempt: d.args.attempt + 1, event: 'Started', data: {} })
    shell.dispatch('updater://download', { rid: 8, attempt: d.args.attempt, event: 'Started', data: {} })
    event('Started', { contentLength: 10 })
    event('Finished')
    d.resolve(null)
    await done
    expect(seen).toEqual(['Started', 'Finished'])
    expect(shell.listenerCount('updater://download')).toBe(0)
  })
})

/** The dialog's logic with a pending update, on fake timers. */
async function dialogWithUpdate() {
  vi.useFakeTimers()
  await useUpdater().check()
  return useUpdateDialog()
}

describe('download attempts', () => {
  it('shows progress and installs when the package is verified: exit, close ports, wait, install, restart', async () => {
    const dialog = await dialogWithUpdate()
    void dialog.updateNow(0)
    await flushPromises()
    expect(dialog.loading.value).toBe(true)
    expect(dialog.downloadInfo.status).toBe(0)
    event('Started', { contentLength: 1000 })
    expect(dialog.downloadInfo.status).toBe(1)
    event('Progress', { chunkLength: 250 })
    event('Progress', { chunkLength: 83 })
    expect(dialog.downloadInfo.status).toBe(2)
    expect(dialog.downloadProgress.value).toBe(33.3)
    event('Finished')
    downloads[0].resolve(null)
    await flushPromises()
    expect(useDeviceStore().devStatus).toBe('exit')
    expect(shell.callsOf('plugin:serialport|close_all')).toHaveLength(1)
    expect(shell.callsOf('plugin:updater|install')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(INSTALL_DELAY)
    await flushPromises()
    const cmds = shell.calls.map((c) => c.cmd)
    expect(cmds.indexOf('plugin:updater|install')).toBeGreaterThan(cmds.indexOf('plugin:serialport|close_all'))
    expect(cmds.indexOf('plugin:process|restart')).toBeGreaterThan(cmds.indexOf('plugin:updater|install'))
    expect(dialog.loading.value).toBe(false)
    expect(tips.calls).toHaveLength(0)
  })

  it('a size that is not announced keeps the progress at 0', async () => {
    const dialog = await dialogWithUpdate()
    void dialog.updateNow(0)
    await flushPromises()
    event('Started', {})
    event('Progress', { chunkLength: 500 })
    expect(dialog.downloadInfo.status).toBe(2)
    expect(dialog.downloadProgress.value).toBe(0)
  })

  it('stalls and failures are retried twice, then the tip offers "Try again" for three more', async () => {
    const dialog = await dialogWithUpdate()
    void dialog.updateNow(0)
    await flushPromises()
    event('Started', { contentLength: 100 })
    // First attempt: 10 s without an event.
    await vi.advanceTimersByTimeAsync(STALL_LIMIT - 1)
    expect(downloads).toHaveLength(1)
    event('Progress', { chunkLength: 1 }) // re-arms the limit
    await vi.advanceTimersByTimeAsync(STALL_LIMIT - 1)
    expect(downloads).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    await flushPromises()
    expect(downloads).toHaveLength(2)
    expect(dialog.downloadInfo.status).toBe(1) // the retry shows progress at once
    // Second attempt: the shell's download rejects.
    downloads[1].reject('connection reset')
    await flushPromises()
    expect(logged(5).some((m) => m.includes('updater error'))).toBe(true)
    expect(downloads).toHaveLength(3)
    // Third attempt stalls: the series ends.
    await vi.advanceTimersByTimeAsync(STALL_LIMIT)
    await flushPromises()
    expect(downloads).toHaveLength(3)
    expect(dialog.downloadInfo.status).toBe(0)
    expect(dialog.loading.value).toBe(false)
    expect(tips.calls).toHaveLength(1)
    const tip = tips.calls[0]
    expect(tip.type).toBe(1)
    expect(tip.options).toMatchObject({ message: 'updater.downloadFailed', confirmText: 'updater.tryAgain', width: 350 })
    // Events of the abandoned attempts change nothing.
    event('Progress', { chunkLength: 5 }, downloads[0])
    expect(dialog.downloadInfo.received).toBe(0)

    tip.options.confirmCallback()
    await flushPromises()
    expect(downloads).toHaveLength(4)
    expect(dialog.downloadInfo.status).toBe(1)
    for (let i = 0; i < 3; i++) {
      await vi.advanceTimersByTimeAsync(STALL_LIMIT)
      await flushPromises()
    }
    expect(downloads).toHaveLength(6)
    expect(tips.calls).toHaveLength(2)
  })

  it('closing the tip after a stall releases the update and checks again', async () => {
    const dialog = await dialogWithUpdate()
    void dialog.updateNow(0)
    for (let i = 0; i < 3; i++) {
      await vi.advanceTimersByTimeAsync(STALL_LIMIT)
      await flushPromises()
    }
    expect(tips.calls).toHaveLength(1)
    tips.calls[0].options.cancelCallback()
    await flushPromises()
    expect(shell.callsOf('plugin:resources|close')).toEqual([{ rid: 7 }])
    expect(shell.callsOf('plugin:updater|check')).toHaveLength(2)
    expect(pendingUpdate()).not.toBeNull()
  })

  it('closing the dialog mid-download aborts silently: no retry, no tip, no install', async () => {
    const dialog = await dialogWithUpdate()
    void dialog.updateNow(0)
    await flushPromises()
    event('Started', { contentLength: 100 })
    dialog.onClosed()
    await flushPromises()
    expect(shell.callsOf('plugin:resources|close')).toEqual([{ rid: 7 }])
    expect(dialog.downloadInfo.status).toBe(0)
    event('Finished')
    await vi.advanceTimersByTimeAsync(STALL_LIMIT * 2)
    downloads[0].reject('the download was cancelled')
    await flushPromises()
    expect(downloads).toHaveLength(1)
    expect(tips.calls).toHaveLength(0)
    expect(shell.callsOf('plugin:updater|install')).toHaveLength(0)
    expect(logged(3).some((m) => m.includes('signal aborted'))).toBe(true)
  })

  it('a package that is not genuine is not retried: the tip says it could not be verified', async () => {
    const dialog = await dialogWithUpdate()
    void dialog.updateNow(0)
    await flushPromises()
    event('Started', { contentLength: 100 })
    downloads[0].reject({ kind: 'verify', message: 'the update package is not genuine: the signature does not match the package' })
    await flushPromises()
    await vi.advanceTimersByTimeAsync(STALL_LIMIT * 2)
    await flushPromises()
    expect(downloads).toHaveLength(1)
    expect(tips.calls).toHaveLength(1)
    expect(tips.calls[0]).toMatchObject({ type: 1, options: { type: 1, message: 'updater.verifyFailed' } })
    expect(tips.calls[0].options.message).not.toBe('updater.downloadFailed')
    expect(dialog.downloadInfo.status).toBe(0)
    expect(dialog.loading.value).toBe(false)
    expect(shell.callsOf('plugin:updater|install')).toHaveLength(0)
    // A later failure of the network is retried as before: the counter starts afresh.
    void dialog.updateNow(0)
    await flushPromises()
    downloads[1].reject('connection reset')
    await flushPromises()
    expect(downloads).toHaveLength(3)
  })

  it.each([
    ['cancel', 0],
    ['disk full', 1],
  ])('an install error %j shows %i tips', async (error, count) => {
    installResult = () => {
      throw error
    }
    const dialog = await dialogWithUpdate()
    void dialog.updateNow(0)
    await flushPromises()
    event('Finished')
    await vi.advanceTimersByTimeAsync(INSTALL_DELAY)
    await flushPromises()
    expect(logged(5).some((m) => m.includes('install error'))).toBe(true)
    expect(tips.calls).toHaveLength(count)
    if (count) expect(tips.calls[0].options).toMatchObject({ type: 1, message: 'updater.installFailed' })
    expect(shell.callsOf('plugin:process|restart')).toHaveLength(0)
  })
  // The notes' sanitising is checked in the real web view (tests/e2e/updater.test.mjs):
  // DOMPurify does not work on the test DOM.
})

describe('automatic check', () => {
  const Root = defineComponent({ render: () => h(UpdateHost) })

  it.each([
    ['main', false, 1],
    ['main', true, 0],
    ['logs', false, 0],
  ])('window %s, portable %s: %i checks', async (label, portable, checks) => {
    shell = makeShell(label)
    shell.handle('get_portable_flag', () => portable)
    setShell(shell)
    const wrapper = mount(Root, { attachTo: document.body, global: { plugins: [pinia] } })
    await flushPromises()
    expect(shell.callsOf('plugin:updater|check')).toHaveLength(checks)
    expect(useUpdaterStore().visible).toBe(checks === 1)
    // The dialog is made only when there is an update to show.
    const dialog = () => wrapper.findComponent({ name: 'UpdateDialog' }).exists()
    if (checks) await vi.waitFor(() => expect(dialog()).toBe(true), { timeout: 10_000 })
    else expect(dialog()).toBe(false)
  })

  it('a build that does not check says so at start only in the log, at info level', async () => {
    checkAnswer = { kind: 'disabled', message: 'this build does not check for updates' }
    mount(Root, { attachTo: document.body, global: { plugins: [pinia] } })
    await flushPromises()
    expect(useUpdaterStore().visible).toBe(false)
    expect(logged(3).some((m) => m.includes('check update disabled'))).toBe(true)
    expect(logged(5)).toEqual([])
  })

  it('a failing check is logged and shows nothing', async () => {
    checkAnswer = new Error('offline')
    mount(Root, { attachTo: document.body, global: { plugins: [pinia] } })
    await flushPromises()
    await nextTick()
    expect(useUpdaterStore().visible).toBe(false)
    expect(logged(5).some((m) => m.includes('check update error'))).toBe(true)
  })
})

describe('"Check for updates"', () => {
  async function clickCheck() {
    const wrapper = mount(UpdateBtn, { attachTo: document.body, global: { plugins: [pinia] } })
    await flushPromises()
    await wrapper.find('button').trigger('click')
    await flushPromises()
    return wrapper
  }

  it.each([
    ['a build without a release key', { kind: 'disabled', message: 'this build does not check for updates' }, 'updater.checkDisabled'],
    ['no newer version', null, 'updater.latestVersionMessage'],
  ])('%s: the tip says which', async (_name, answer, message) => {
    checkAnswer = answer
    await clickCheck()
    expect(tips.calls).toHaveLength(1)
    expect(tips.calls[0]).toMatchObject({ type: 3, options: { type: 3, message } })
    expect(useUpdaterStore().visible).toBe(false)
  })
})
