import { afterEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { feature } from '@/featureHooks'
import { useDeviceStore, protocol } from '@/device'
import { useErrorLogStore } from '@/store/errorLog'
import { useCustomizedVersionStore } from '@/store/customizedVersion'
import DeviceInfoList from '@/components/deviceInfo/DeviceInfoList.vue'
import StatusBar from '@/components/statusBar/StatusBar.vue'
import { shownInfoText, tcpEntries } from '@/components/deviceInfo/infoValue'
import { commandLayout } from '@/local/pages/commandLayout'
import Command from '@/local/pages/Command.vue'
import AlarmParam from '@/local/pages/AlarmParam.vue'
import ParamCard from './ParamCard.vue'
import { freshPage, mountSettled, quietMessages, settle } from './testing'

vi.setConfig({ testTimeout: 60_000 })

let wrapper: VueWrapper<any> | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  ;(protocol as any)._data = {}
})
const t = (k: string) => `T(${k})`

describe('information values', () => {
  it.each([
    ['', {}, '--'],
    [',,', { valueKey: 'apn.str' }, '--'],
    [',a,', { valueKey: 'apn.str' }, ',a,'],
    [',,', { valueKey: 'other.str' }, ',,'],
    ['0', {}, '0'],
    ['A', { options: [{ label: 'fix', value: 'A' }] }, 'T(fix)'],
    ['X', { options: [{ label: 'fix', value: 'A' }], suffix: '!' }, 'X!'],
    ['12.1,12.3', { suffix: ' V' }, '12.1,12.3 V'],
  ])('%j with %j shows %j', (raw, opts, shown) => {
    expect(shownInfoText(raw, { ...opts, t })).toBe(shown)
  })

  it.each([
    ['', 0],
    ['+++', 0],
    ['1,a.example,9000,online', 1],
    ['1,h,1,on+2,h,2,off+3,h,3,on+4,h,4,on+5,h,5,off', 5],
  ])('connection list %j has %i entries', (value, n) => {
    expect(tcpEntries(value).length).toBe(n)
  })
})

describe('information page', () => {
  const layout = {
    attrs: { class: 'gap-4' },
    items: [
      {
        id: 'sys',
        type: 'common',
        label: 'info.card.a.label',
        contentClassName: 'grid grid-cols-4 gap-2',
        items: [
          { id: 'gnss', type: 'text', label: 'info.gnss.a.label', valueKey: 'gnss.a', isCopy: true, options: [{ label: 'fix.A', value: 'A' }], color: { A: '#67C23A', default: '#111' } },
          { id: 'type', type: 'text', label: 'param.deviceType.label', valueKey: 'paramver.str', isCopy: true, hooks: { preread: [{ type: 'typeProbe' }] } },
          { id: 'gsens', type: 'text', label: 'info.gsens.label', valueKey: 'gsens.str', color: { OK: '#67C23A', FALSE: '#F56C6C' } },
          { id: 'tcp', type: 'tcp', label: 'info.online.a.label', valueKey: 'online.str', color: { online: '#43CF7C' }, attrs: { class: 'col-span-2' } },
          { id: 'avatar', type: 'avatar', slice: '0,4' },
        ],
      },
    ],
  }

  async function page(info: Record<string, unknown>, dy: Record<string, unknown> = {}) {
    const store = await freshPage({}, info)
    store.updateDy(dy, { isClear: true })
    useDeviceStore().setDevInfo({ c: 'KX7D2227', e: 'KX7D2227' })
    ;(feature as any)._data.typeProbe = (ctx: any) => ({ ...ctx, value: 'From handshake' })
    wrapper = await mountSettled(DeviceInfoList, layout)
    return wrapper
  }

  it('shows captions and values, copies the shown caption, and colours by value', async () => {
    const copied: string[] = []
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (s: string) => void copied.push(s) }, configurable: true })
    const { success } = quietMessages()
    const w = await page({ gnss: { a: 'A' }, gsens: { str: 'MAYBE' }, online: { str: '1,a.example,9000,online+2,b,1,off+3,c,2,online' } })
    const values = w.findAll('.info-value')
    expect(values[0].text()).toBe('fix.A')
    expect(values[0].attributes('style')).toContain('color: #67C23A')
    expect(values[1].text()).toBe('From handshake')
    expect(values[2].attributes('style')).toContain('color: #000')
    expect(w.findAll('.tcp-entry').map((e) => e.text())).toEqual(['Tcp1:a.example,9000', 'Tcp2:b,1', 'Tcp3:c,2'])
    expect(w.findAll('.info-copy').length).toBe(1)
    await w.find('.info-copy').trigger('click')
    await settle()
    expect(copied).toEqual(['fix.A'])
    expect(success).toHaveBeenLastCalledWith('message.copy.success')
    expect(w.find('.device-name').text()).toBe('KX7D')
    delete (feature as any)._data.typeProbe
  })

  it('adds one card per dynamic group, names and keys untranslated, device text shown as text', async () => {
    const w = await page({}, { 'Group <b>1</b>': { 'key.a': '<img src=x>', empty: '' }, Empty: {} })
    const titles = w.findAll('.info-card-title').map((c) => c.text())
    expect(titles).toEqual(['info.card.a.label', 'Group <b>1</b>', 'Empty'])
    const dynamic = w.findAll('.info-card')[1]
    expect(dynamic.findAll('.info-caption').map((c) => c.text())).toEqual(['key.a', 'empty'])
    expect(dynamic.findAll('.info-value').map((c) => c.text())).toEqual(['<img src=x>', '--'])
    expect(w.find('img').exists()).toBe(false)
    expect(w.find('.tcp-entry').exists()).toBe(false)
    expect(w.findAll('.info-value')[3].text()).toBe('--')
  })

  it.each([
    [{ charge: { a: '1' }, bat: { b: '87.9' } }, '87%', true],
    [{ charge: { a: '0' } }, '--', false],
  ])('battery of %j reads %j', async (info, percent, charging) => {
    const w = await page(info)
    expect(w.find('.battery-body').text()).toBe(percent)
    expect(w.find('.charging-tag').exists()).toBe(charging)
    expect(w.find('.gnss-icon').exists()).toBe(false)
  })
})

describe('custom command page', () => {
  it('builds one card per group and one button per command, keyed by group and name', () => {
    const l = commandLayout({ Engine: 'start,stop', 'Door:x': 'a:b', Empty: '' }, 'Engine:stop', 'KX7D2227')
    expect(l.items.map((c) => c.id)).toEqual(['KX7D2227-Engine', 'KX7D2227-Door:x', 'KX7D2227-Empty'])
    const [start, stop] = l.items[0].items
    expect([start.valueKey, stop.valueKey]).toEqual(['Engine:start', 'Engine:stop'])
    expect(start.contentAttrs).toMatchObject({ disabled: true, loading: false, label: 'start', labelRaw: true })
    expect(stop.contentAttrs).toMatchObject({ disabled: false, loading: true })
    expect(l.items[1].items[0].valueKey).toBe('Door:x:a:b')
    expect(l.items[2].items.map((b) => b.valueKey)).toEqual(['Empty:'])
    expect(commandLayout({}, null, 'X').items).toEqual([])
  })

  it('renders the groups untranslated and runs the command hook with the clicked key', async () => {
    const store = await freshPage()
    const clicked: unknown[] = []
    ;(feature as any)._data.orderCommand = (ctx: any) => (clicked.push(ctx.valueKey), ctx)
    store.updateCommand({ 'Lights <i>': 'on,off', Other: 'on' }, { isClear: true })
    wrapper = await mountSettled(Command)
    expect(wrapper.findAll('.param-card-label').map((n) => n.text())).toEqual(['Lights <i>', 'Other'])
    const buttons = wrapper.findAll('button.param-btn')
    expect(buttons.map((b) => b.text())).toEqual(['on', 'off', 'on'])
    await buttons[2].trigger('click')
    expect(clicked).toEqual(['Other:on'])
    store.setCommandLoadingKey('Other:on')
    await settle()
    const after = wrapper.findAll('button.param-btn')
    expect(after.map((b) => b.attributes('disabled') !== undefined)).toEqual([true, true, true])
    expect(after[2].classes()).toContain('is-loading')
    delete (feature as any)._data.orderCommand
  })
})

describe('card slot', () => {
  // Cards flow as whole inline blocks through the columns; one that spans
  // every column must stay a block, or the span is lost.
  it.each([
    [undefined, false],
    [{ columnSpan: 'all' }, true],
    [{ 'column-span': 'all' }, true],
    ['column-span: all', true],
    [{ columnSpan: 'none' }, false],
  ])('style %j spans: %j', async (style, spans) => {
    await freshPage()
    wrapper = await mountSettled(ParamCard, { type: 'base', label: 'x', style })
    expect(wrapper.find('.param-card-slot').classes().includes('param-card-span')).toBe(spans)
  })
})

describe('status bar and pages', () => {
  it.each([
    [true, { sms: '', product: 'https://docs.example/v3docs/' }, true],
    [true, { sms: '', product: '' }, false],
    [false, { sms: 'https://docs.example/#/sms', product: '' }, false],
    [undefined, { sms: 'https://docs.example/#/sms', product: '' }, false],
  ])('links shown: urlShow %j with %j gives %j', async (visible, url, shown) => {
    await freshPage()
    const branding = useCustomizedVersionStore()
    // The store loads the branding file when made; let that finish first.
    await vi.waitFor(() => expect(branding.isLoading).toBe(false), { timeout: 10_000 })
    ;(branding as any).customizedVersion = { ...branding.customizedVersion, urlShow: visible === undefined ? undefined : { visible } }
    expect(branding.customizedVersion.urlShow?.visible).toBe(visible)
    ;(protocol as any)._data = { version: 'X', url }
    wrapper = await mountSettled(StatusBar)
    expect(wrapper.find('.url-show').exists()).toBe(shown)
  })

  it('the error button follows the record', async () => {
    await freshPage()
    wrapper = await mountSettled(StatusBar)
    expect(wrapper.find('.error-log-button').exists()).toBe(false)
    useErrorLogStore().update({ content: 'Save Device: apn', count: 3 })
    await settle()
    expect(wrapper.find('.error-log-button').text()).toBe('3')
    useErrorLogStore().update({ content: 'x' })
    await settle()
    expect(wrapper.find('.error-log-button').text()).toBe('1')
  })

  it('a page whose layout the model lacks shows the status bar alone, and follows a model change', async () => {
    await freshPage({ sos: { a: '1' } })
    ;(protocol as any)._data = { version: 'A' }
    wrapper = await mountSettled(AlarmParam)
    expect(wrapper.find('.param-list').exists()).toBe(false)
    expect(wrapper.find('.status-bar').exists()).toBe(true)
    ;(protocol as any)._data = {
      version: 'B',
      alarm: { attrs: {}, items: [{ id: 'c', componentAttrs: { type: 'base', label: 'container.sos.label' }, items: [{ id: 'i', type: 'text', label: 'x', contentAttrs: { value: 'v' } }] }] },
    }
    await settle()
    expect(wrapper.find('.param-card-label').text()).toBe('container.sos.label')
  })
})
