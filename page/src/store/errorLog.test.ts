import { beforeEach, describe, expect, it } from 'vitest'
import { createApp, ref } from 'vue'
import { createPinia, defineStore, setActivePinia } from 'pinia'
import { mount } from '@vue/test-utils'
import { useErrorLogStore } from './errorLog'
import { setupI18n } from '@/i18n'
import { setActiveI18n } from '@/i18n/useT'
import ErrorLogCard from '@/components/statusBar/ErrorLogCard.vue'

const useDeviceStore = defineStore('device', () => ({ devInfo: ref<Record<string, unknown>>({}) }))

beforeEach(() => {
  const pinia = createPinia()
  createApp({}).use(pinia)
  setActivePinia(pinia)
})

describe('error log store', () => {
  it('replaces the record: a load with two missing groups, then a save with one failed key', () => {
    const s = useErrorLogStore()
    s.update({ content: 'Load device: gnss, apn', count: 2 })
    expect(s.count).toBe(2)
    s.update({ content: 'Save Device: apn', count: 1 })
    expect(s.count).toBe(1)
    expect(s.errorRecord?.content).toBe('Save Device: apn')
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

  it('clears on nothing or an empty record, and on clear', () => {
    const s = useErrorLogStore()
    for (const clearWith of [undefined, null, {}]) {
      s.update({ content: 'restart failed' })
      expect(s.hasError).toBe(true)
      s.update(clearWith as never)
      expect(s.hasError).toBe(false)
      expect(s.count).toBe(0)
    }
    s.update({ content: 'z' })
    s.clear()
    expect(s.errorRecord).toBeNull()
  })

  it('the card shows the record or the empty text', async () => {
    const w = mount(ErrorLogCard)
    expect(w.find('.error-log-empty').text()).toBe('error-log.noErrorRecords')
    useErrorLogStore().update({ content: 'Save Device: apn', imei: '1', paramVersion: 'P' })
    await w.vm.$nextTick()
    expect(w.find('.record-imei').text()).toBe('1')
    expect(w.find('.record-content').text()).toBe('Save Device: apn')
  })
})
