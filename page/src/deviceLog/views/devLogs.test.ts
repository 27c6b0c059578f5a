import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { setShell } from '@/bridge/korbi'
import { setupI18n } from '@/i18n'
import { setActiveI18n } from '@/i18n/useT'
import { createFakeShell } from '@/testing/fakeShell'
import { createFakeWindows } from '@/testing/windowPair'
import { DeviceLogger } from '@/deviceLog/deviceLogger'
import { createDeviceLogger, setDeviceLogger, type LoggerDeps } from '@/deviceLog'
import { messages } from '@/components/message/messages'
import { request, setDeviceLogSink, type DeviceTransport } from '@/device'
import DevLogs from './DevLogs.vue'

let log: DeviceLogger
let written: string[]
let failWrite = false
let wrapper: VueWrapper | null = null
let savedInstance: DeviceTransport | null

beforeEach(() => {
  for (const m of ['log', 'debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {})
  setShell(createFakeShell().handle('plugin:log|log', () => null))
  setActivePinia(createPinia())
  // The list renders what fits its box: give every box a size.
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(400)
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(800)
  vi.useFakeTimers({ now: new Date(2024, 2, 5, 6, 7, 8), shouldAdvanceTime: false })
  written = []
  failWrite = false
  log = new DeviceLogger({
    label: 'main',
    deps: {
      bus: createFakeWindows(['main']).bus('main'),
      warn: () => undefined,
      saveFailed: () => undefined,
      report: { show: () => undefined, close: () => undefined },
      askUnsaved: async () => 'keep',
      fileTaken: () => undefined,
      device: {
        devInfo: () => ({}),
        // As in the application: the device module's send writes the text
        // and records it in the window's device log.
        write: async (t) => {
          if (failWrite) throw new Error('port closed')
          return request.send(t)
        },
        invoke: async () => null,
        sendDebugCommand: async ({ a }) => {
          log.send(`*debug#${a},60*`, { type: 2 })
          return 1
        },
      },
      files: {
        logFolder: async () => '/l',
        join: async (d, n) => `${d}/${n}`,
        exists: async () => false,
        writeText: async () => null,
        appendText: async () => null,
        saveDialog: async () => null,
        fallbackFolders: async () => [],
      },
    },
  })
  setDeviceLogger(log)
  setDeviceLogSink(log)
  savedInstance = request.instance
  request.instance = {
    write: async (t: string) => {
      written.push(t)
      return t.length
    },
  } as unknown as DeviceTransport
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  request.instance = savedInstance
  setDeviceLogSink(null)
  setDeviceLogger(null)
  vi.useRealTimers()
  setShell(null)
})

async function settle(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms)
  await flushPromises()
  await nextTick()
}

async function mountLogs() {
  const i18n = await setupI18n('en')
  wrapper = mount(DevLogs, { global: { plugins: [i18n] }, attachTo: document.body })
  await settle(600)
  return wrapper
}

const counter = (w: VueWrapper) => w.find('.match-counter').text()
const button = (w: VueWrapper, cls: string) => w.find(`.${cls}`)

describe('the log view', () => {
  it('drives capture from its button and shows the running counter', async () => {
    const w = await mountLogs()
    expect(button(w, 'capture-button').text()).toContain('Capture log')
    expect(counter(w)).toBe('0/0')
    expect(button(w, 'prev-match').attributes('disabled')).toBeDefined()
    expect(button(w, 'next-match').attributes('disabled')).toBeDefined()
    await button(w, 'capture-button').trigger('click')
    await settle(7000)
    expect(button(w, 'capture-button').text()).toBe('STOP(00:07)')
    expect(w.find('.logs-time').text()).toBe('Logs time: 2024-03-05 06:07:08.600')
  })

  it('shows entries as text and counts search matches; clean resets the counter, not the search', async () => {
    const w = await mountLogs()
    log.isCaptureLog = true
    log.send('<b>not bold</b> & more')
    log.send('plain DEBUG debug')
    await settle(600)
    const html = w.find('.virtual-log-list').html()
    expect(html).toContain('&lt;b&gt;not bold&lt;/b&gt; &amp; more')
    expect(w.find('.virtual-log-list b').exists()).toBe(false)

    log.setSearchMessage('debug')
    await settle(600)
    expect(counter(w)).toBe('1/2')
    expect(w.find('.highlight-current').text()).toBe('DEBUG')
    await button(w, 'next-match').trigger('click')
    await settle()
    expect(counter(w)).toBe('2/2')
    await button(w, 'next-match').trigger('click')
    await settle()
    expect(counter(w)).toBe('1/2')

    await button(w, 'clean-button').trigger('click')
    await settle(600)
    expect(counter(w)).toBe('0/0')
    expect(log.data).toHaveLength(0)
    expect(log.searchMessage).toBe('debug')
  })

  it('sends typed text only while capturing, one write entry for it, and empties the box; a failed write keeps it', async () => {
    const w = await mountLogs()
    log.setDebugLogMessage('AT+VER')
    await settle()
    expect(button(w, 'send-button').attributes('disabled')).toBeDefined()
    log.isCaptureLog = true
    await settle()
    failWrite = true
    await button(w, 'send-button').trigger('click')
    await settle()
    expect(log.debugLogMessage).toBe('AT+VER')
    expect(log.data).toHaveLength(0)
    failWrite = false
    await button(w, 'send-button').trigger('click')
    await settle()
    expect(written).toEqual(['AT+VER'])
    expect(log.debugLogMessage).toBe('')
    expect(log.data.map((e) => e.message.split('\n')[0])).toEqual(['write:'])
    expect(log.data[0].message.endsWith('--> AT+VER')).toBe(true)
    // With the device password in it: still one entry, masked.
    log.setDebugLogMessage('*pwd#123456#getinfo#status*')
    await settle()
    await button(w, 'send-button').trigger('click')
    await settle()
    expect(written).toEqual(['AT+VER', '*pwd#123456#getinfo#status*'])
    expect(log.data.map((e) => e.message.replace(/\n.* --> /, ' '))).toEqual(['write: AT+VER', 'write: *pwd#******#getinfo#status*'])
  })

  it('a Save to file that cannot write shows an error with the reason', async () => {
    const shown = vi.spyOn(messages, 'error').mockImplementation((() => ({ close() {} })) as never)
    const deps = (log as unknown as { deps: LoggerDeps }).deps
    const reason = 'failed to write /no/such/folder/x.log: No such file or directory (os error 2)'
    const failing = createDeviceLogger('main', {
      bus: deps.bus,
      device: deps.device,
      files: {
        ...deps.files,
        saveDialog: async () => '/no/such/folder/x.log',
        writeText: async () => {
          throw { kind: 'Io', message: reason }
        },
      },
    })
    setDeviceLogger(failing)
    setActiveI18n(await setupI18n('en'))
    try {
      const w = await mountLogs()
      failing.isCaptureLog = true
      failing.send('captured')
      await button(w, 'save-button').trigger('click')
      await vi.waitFor(() => expect(shown).toHaveBeenCalledTimes(1))
      expect(shown.mock.calls[0][0]).toBe(`The device log could not be saved: ${reason}`)
    } finally {
      setActiveI18n(null)
    }
  })

  it('keeps search, lock and debug text when shown again', async () => {
    let w = await mountLogs()
    log.setSearchMessage('abc')
    await button(w, 'lock-button').trigger('click')
    log.setDebugLogMessage('half typed')
    w.unmount()
    wrapper = null
    w = await mountLogs()
    expect(button(w, 'lock-button').text()).toBe('Unlock')
    expect((w.find('.search-box input').element as HTMLInputElement).value).toBe('abc')
    expect((w.find('.debug-text textarea').element as HTMLTextAreaElement).value).toBe('half typed')
  })
})
