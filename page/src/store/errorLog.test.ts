import { beforeEach, describe, expect, it } from 'vitest'
import { createApp, nextTick, ref } from 'vue'
import { createPinia, defineStore, setActivePinia } from 'pinia'
import { mount } from '@vue/test-utils'
import { useErrorLogStore } from './errorLog'
import { setupI18n } from '@/i18n'
import { setActiveI18n } from '@/i18n/useT'
import ErrorLogButton from '@/components/statusBar/ErrorLogButton.vue'
import ErrorLogDialog from '@/components/statusBar/ErrorLogDialog.vue'

const useDeviceStore = defineStore('device', () => ({ devInfo: ref<Record<string, unknown>>({}) }))

beforeEach(() => {
  const pinia = createPinia()
  createApp({}).use(pinia)
  setActivePinia(pinia)
})

describe('error log store', () => {
  /** A record of each source: a failed device save, a file's refused values, device-log entries not written. */
  function recordOfEach() {
    const s = useErrorLogStore()
    s.update({ content: 'Save Device: apn', count: 1, operation: 'saveDevice' })
    s.update({ content: 'Load file: refused: gmt', count: 2, operation: 'loadFile' })
    s.update({ content: 'The device log could not be saved', count: 3, operation: 'saveLog' })
    return s
  }
  const contents = () => useErrorLogStore().records.map((r) => r.content)

  it('keeps one record per source, the newest first; a record replaces only its own source\'s', () => {
    const s = recordOfEach()
    expect(contents()).toEqual(['The device log could not be saved', 'Load file: refused: gmt', 'Save Device: apn'])
    expect([s.count, s.hasError, s.errorRecord?.content]).toEqual([6, true, 'The device log could not be saved'])
    // Any device operation's failure takes the place of the device's record.
    for (const operation of ['loadDevice', 'restart', 'restore', 'formatDisk', undefined] as const) {
      s.update({ content: `${operation} failed`, count: 1, operation })
      expect(contents()).toEqual([`${operation} failed`, 'The device log could not be saved', 'Load file: refused: gmt'])
    }
    s.update({ content: 'Load file: refused: apn', count: 1, operation: 'loadFile' })
    s.update({ content: 'The device log could not be saved again', count: 1, operation: 'saveLog' })
    expect(contents()).toEqual(['The device log could not be saved again', 'Load file: refused: apn', 'undefined failed'])
  })

  it.each<[string, (s: ReturnType<typeof useErrorLogStore>) => void, string[]]>([
    // A device operation that succeeded: the load, the save and the restarts
    // call update() with nothing; null and an empty record mean the same.
    ['a device operation that succeeded (nothing)', (s) => s.update(), ['The device log could not be saved', 'Load file: refused: gmt']],
    ['a device operation that succeeded (null)', (s) => s.update(null), ['The device log could not be saved', 'Load file: refused: gmt']],
    ['a device operation that succeeded (an empty record)', (s) => s.update({}), ['The device log could not be saved', 'Load file: refused: gmt']],
    ['a file whose values all pass', (s) => s.clearOf('loadFile'), ['The device log could not be saved', 'Save Device: apn']],
    ['a successful load of a new link, which keeps a save\'s record', (s) => s.clearOf('loadDevice'), ['The device log could not be saved', 'Load file: refused: gmt', 'Save Device: apn']],
    ['another device, or the workflow left', (s) => s.forgetDevice(), ['The device log could not be saved']],
    ['the device log written', (s) => s.clearOf('saveLog'), ['Load file: refused: gmt', 'Save Device: apn']],
    ['a clear', (s) => s.clear(), []],
  ])('%s: what stays', (_what, act, left) => {
    const s = recordOfEach()
    act(s)
    expect(contents()).toEqual(left)
    expect(s.count).toBe(s.records.reduce((n, r) => n + r.count, 0))
  })

  it('fills device fields from the session, else "Unknown" in the window\'s language; empty values count as missing', async () => {
    const s = useErrorLogStore()
    try {
      setActiveI18n(await setupI18n('en'))
      s.update({ content: 'x', imei: '', count: 0 })
      expect(s.errorRecord).toEqual({ imei: 'Unknown', paramVersion: 'Unknown', content: 'x', count: 1 })
      setActiveI18n(await setupI18n('zh-cn'))
      s.update({ content: 'x' })
      expect(s.errorRecord).toMatchObject({ imei: '未知', paramVersion: '未知' })
    } finally {
      setActiveI18n(null)
    }
    useDeviceStore().devInfo = { b: '860000000000001', e: 'KZ7E2227' }
    s.update({ content: 'y' })
    expect(s.errorRecord).toMatchObject({ imei: '860000000000001', paramVersion: 'KZ7E2227' })
  }, 30_000)

  it('the status bar\'s button counts every record, and its dialog lists them, the newest first, or the empty text', async () => {
    const button = mount(ErrorLogButton)
    expect(button.find('.error-log-button').exists()).toBe(false)
    const dialog = mount(ErrorLogDialog, { props: { modelValue: true }, attachTo: document.body })
    try {
      await nextTick()
      const shown = () =>
        [...document.querySelectorAll('.error-log-card')].map((c) => [c.querySelector('.record-imei')?.textContent, c.querySelector('.record-content')?.textContent])
      expect(shown()).toEqual([])
      expect(document.querySelector('.error-log-empty')?.textContent).toBe('error-log.noErrorRecords')
      const s = useErrorLogStore()
      s.update({ content: 'Save Device: apn', imei: '1', paramVersion: 'P', operation: 'saveDevice' })
      s.update({ content: 'The device log could not be saved', imei: '2', paramVersion: 'Q', count: 2, operation: 'saveLog' })
      await nextTick()
      expect(button.find('.error-log-button').text()).toBe('3')
      expect(shown()).toEqual([
        ['2', 'The device log could not be saved'],
        ['1', 'Save Device: apn'],
      ])
      expect(document.querySelector('.error-log-empty')).toBeNull()
    } finally {
      dialog.unmount()
    }
  })
})
