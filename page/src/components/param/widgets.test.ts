import { afterEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { ElTimePicker } from 'element-plus'
import { feature } from '@/featureHooks'
import AlarmClock from './widgets/AlarmClock.vue'
import AlarmModeSelect from './widgets/AlarmModeSelect.vue'
import DynamicAiAlarmTable from './widgets/DynamicAiAlarmTable.vue'
import Kx7n2229AiPas from './widgets/Kx7n2229AiPas.vue'
import Kx7d2227AiPas from './widgets/Kx7d2227AiPas.vue'
import AiAlarmTable from './widgets/AiAlarmTable.vue'
import VideoChannelTable from './widgets/VideoChannelTable.vue'
import VideoAVShow from './widgets/VideoAVShow.vue'
import { clearPicker, freshPage, mountSettled, settle, typeInPicker } from './testing'

vi.setConfig({ testTimeout: 60_000 })

let wrapper: VueWrapper<any> | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
})
async function widget(component: any, props: Record<string, unknown>, params: Record<string, unknown> = {}) {
  wrapper?.unmount()
  const store = await freshPage(params)
  wrapper = await mountSettled(component, props)
  return { w: wrapper, store }
}

describe('alarm clock', () => {
  const pickers = (w: VueWrapper<any>) => w.findAllComponents(ElTimePicker)
  const shown = (w: VueWrapper<any>) => pickers(w).map((p) => p.props('modelValue') ?? '')

  it.each([
    ['', ['']],
    ['07:30+12:00', ['07:30', '12:00']],
    ['07:30++18:45', ['07:30', '', '18:45']],
    ['01:00+02:00+03:00+04:00+05:00', ['01:00', '02:00', '03:00', '04:00', '05:00']],
  ])('stored %j shows the rows %j', async (stored, rows) => {
    const { w } = await widget(AlarmClock, { valueKey: 'workmode.c', label: 'param.workmode.c.label' }, { workmode: { c: stored } })
    expect(shown(w)).toEqual(rows)
    expect(w.find('.alarm-clock-add').attributes('disabled') !== undefined).toBe(rows.length >= 4)
    expect(w.findAll('.alarm-clock-label').at(-1)!.text()).toBe(`param.workmode.c.label ${rows.length}`)
  })

  it('adds rows up to four and joins every row, empty ones included, on each change', async () => {
    const { w, store } = await widget(AlarmClock, { valueKey: 'workmode.c' }, { workmode: { c: '07:30' } })
    const add = w.find('.alarm-clock-add')
    await add.trigger('click')
    await add.trigger('click')
    expect(store.getParam('workmode.c')).toBe('07:30')
    await typeInPicker(pickers(w)[2], '18:45')
    expect(store.getParam('workmode.c')).toBe('07:30++18:45')
    await add.trigger('click')
    await add.trigger('click')
    expect(pickers(w).length).toBe(4)
    expect(add.attributes('disabled')).toBeDefined()
  })

  it('a reload fills the rows again without removing any; the next change joins them all', async () => {
    const { w, store } = await widget(AlarmClock, { valueKey: 'workmode.c' }, { workmode: { c: '07:30+08:00+09:30' } })
    store.setParam('workmode.c', '09:00')
    await settle()
    expect(shown(w)).toEqual(['09:00', '', ''])
    expect(store.getParam('workmode.c')).toBe('09:00')
    await typeInPicker(pickers(w)[1], '11:00')
    expect(store.getParam('workmode.c')).toBe('09:00+11:00+')
    await clearPicker(pickers(w)[0])
    await clearPicker(pickers(w)[1])
    expect(store.getParam('workmode.c')).toBe('++')
  })

  it('a time the picker cannot show is shown as the text stored, in place of an empty picker, until it is cleared', async () => {
    const { w, store } = await widget(AlarmClock, { valueKey: 'workmode.c' }, { workmode: { c: '24:00+7:5+08:00' } })
    const rows = () => w.findAll('.alarm-clock-row').map((r) => (r.find('.alarm-clock-kept').exists() ? r.find('.alarm-clock-kept').text() : 'picker'))
    expect(rows()).toEqual(['24:00', '7:5', 'picker'])
    expect(shown(w)).toEqual(['08:00'])
    // Clearing alarm clock 2 keeps the others as they are, and gives it a picker.
    await w.findAll('.alarm-clock-row')[1].find('.alarm-clock-clear').trigger('click')
    expect(store.getParam('workmode.c')).toBe('24:00++08:00')
    await settle()
    expect(rows()).toEqual(['24:00', 'picker', 'picker'])
    await typeInPicker(pickers(w)[0], '06:15')
    expect(store.getParam('workmode.c')).toBe('24:00+06:15+08:00')
  })

  it('clearing the only row stores the empty text', async () => {
    const { w, store } = await widget(AlarmClock, { valueKey: 'reint.c' }, { reint: { c: '06:00' } })
    await clearPicker(pickers(w)[0])
    expect(store.getParam('reint.c')).toBe('')
  })
})

describe('alarm mode', () => {
  it.each([
    [undefined, ['1', '2', '3', '4'], 'options.alarmMode.1'],
    [1, ['1', '2', '3', '4'], 'options.alarmMode.1'],
    [2, ['1', '2'], 'options.alarmMode.1'],
    [3, ['0', '1', '2', '3'], 'rq79_options.alarmMode.0'],
  ])('optionType %j offers %j', async (optionType, values, firstLabel) => {
    const { w, store } = await widget(AlarmModeSelect, { valueKey: 'overspeed.b', optionType, class: 'w-full grid grid-cols-2 gap-2' }, { overspeed: { b: '9' } })
    const opts = w.findAll('.param-option')
    expect(opts.map((o) => o.text())).toEqual(values.map((v) => (optionType === 3 ? `rq79_options.alarmMode.${v}` : `options.alarmMode.${v}`)))
    expect(opts[0].text()).toBe(firstLabel)
    expect(w.findAll('.active-item').length).toBe(0)
    expect(store.getParam('overspeed.b')).toBe('9')
    await opts[1].trigger('click')
    expect(store.getParam('overspeed.b')).toBe(values[1])
  })
})

describe('AI alarm tables', () => {
  const aipas = {
    adas: {
      '10': { '1': 'PCW', '2': '1', '3': '0', '4': '30', '5': '2', '6': '3', '7': '60', '8': '4' },
      '2': { '1': 'LDW', '2': '0' },
      '1': { '2': '1' },
    },
  }
  const rows = (w: VueWrapper<any>) => w.findAll('.el-table__body tr')
  const cell = (w: VueWrapper<any>, row: number, col: number) => rows(w)[row].findAll('td')[col]

  it('lists the alarms by number, with missing fields empty and a missing name as "--"', async () => {
    const { w } = await widget(DynamicAiAlarmTable, { aipasType: 'adas', rowType: 1 }, { aipas })
    expect(rows(w).length).toBe(3)
    expect(rows(w).map((r) => r.find('.param-text').text())).toEqual(['--', 'LDW', 'PCW'])
    expect(w.findAll('.el-table__header th').map((h) => h.text())).toEqual(
      ['b', 'c', 'e', 'd', 'f', 'g', 'h', 'i'].map((c) => `options.aipas.label.${c}`),
    )
    expect((cell(w, 1, 2).find('input').element as HTMLInputElement).value).toBe('')
  })

  it.each([
    ['', ''],
    ['007', '7'],
  ])('a number cell given %j stores %j', async (typed, stored) => {
    const { w, store } = await widget(DynamicAiAlarmTable, { aipasType: 'adas' }, { aipas })
    const input = cell(w, 2, 2).find('input')
    await input.setValue(typed)
    await input.trigger('change')
    expect(store.getParam('aipas.adas.10.4')).toBe(stored)
  })

  it.each([
    ['-5', 'paramInput.min'],
    ['abc', 'paramInput.notNumber'],
    ['2.5', 'paramInput.wholeNumber'],
  ])('a number cell given %j keeps its value and says why in the cell', async (typed, message) => {
    const { w, store } = await widget(DynamicAiAlarmTable, { aipasType: 'adas' }, { aipas })
    const input = cell(w, 2, 2).find('input')
    await input.setValue(typed)
    await input.trigger('change')
    await settle()
    expect(store.getParam('aipas.adas.10.4')).toBe('30')
    expect(cell(w, 2, 2).find('.param-input-error').text()).toBe(message)
  })

  it('row type 2 offers the reported sensitivities, nothing without them', async () => {
    const withList = await widget(DynamicAiAlarmTable, { aipasType: 'adas', rowType: 2 }, { aipas, stvtenum: { str: 'low,mid,high' } })
    const select = withList.w.findAllComponents({ name: 'ParamSelect' })[0]
    expect((select.props('options') as any[]).map((o) => o.value)).toEqual(['low', 'mid', 'high'])
    const without = await widget(DynamicAiAlarmTable, { aipasType: 'adas', rowType: 2 }, { aipas })
    expect(without.w.findAllComponents({ name: 'ParamSelect' })[0].props('options')).toEqual([])
  })

  it('no group record: no rows', async () => {
    const { w } = await widget(DynamicAiAlarmTable, { aipasType: 'dms' }, { aipas })
    expect(rows(w).length).toBe(0)
  })

  it('KX7N2229 bounds both intervals to 9999 and moves the upload choice to field 7', async () => {
    const { w, store } = await widget(Kx7n2229AiPas, { aipasType: 'adas', rowType: 2 }, { aipas })
    expect(w.findAll('.el-table__header th').map((h) => h.text().split('.').pop())).toEqual(['b', 'c', 'e', 'd', 'f', 'g', 'i', 'h'])
    const voice = cell(w, 2, 6).find('input')
    await voice.setValue('12000')
    await voice.trigger('change')
    expect(store.getParam('aipas.adas.10.8')).toBe('4')
    expect(store.getValidateResult('aipas.adas.10.8')).toMatchObject({ validateStatus: 'error', error: 'paramInput.range' })
    await voice.setValue('9999')
    await voice.trigger('change')
    expect(store.getParam('aipas.adas.10.8')).toBe('9999')
    await cell(w, 2, 7).findAll('.param-option')[1].trigger('click')
    expect(store.getParam('aipas.adas.10.7')).toBe('2')
  })

  it('KX7D2227 has seven columns and no upper bound on the upload interval', async () => {
    const { w, store } = await widget(Kx7d2227AiPas, { aipasType: 'adas', rowType: 2 }, { aipas })
    expect(w.findAll('.el-table__header th').map((h) => h.text())).toEqual(
      ['b', 'c', 'e', 'd', 'f', 'g', 'h'].map((c) => `kx7n2229.options.aipas.label.${c}`),
    )
    const interval = cell(w, 2, 5).find('input')
    await interval.setValue('12000')
    await interval.trigger('change')
    expect(store.getParam('aipas.adas.10.6')).toBe('12000')
  })

  it('the fixed table shows the 14 DMS alarms whatever the store holds, and creates fields on the first edit', async () => {
    const { w, store } = await widget(AiAlarmTable, { type: 'dms' }, {})
    expect(rows(w).length).toBe(14)
    expect(rows(w)[13].find('.param-text').text()).toBe('kx76_options.aipas.alarm.dms.14')
    await cell(w, 4, 1).find('.el-switch').trigger('click')
    expect(store.getParam('aipas.dms.5.1')).toBe('1')
    expect(store.getParam('aipas.dms.6')).toBeUndefined()
  })
})

describe('video channel table', () => {
  const ch1 = { '1': { v: 'Front' }, '2': { v: '512', options: ['256', '512'] }, '3': { v: '1024', options: ['1024', '2048'] } }
  const names = (w: VueWrapper<any>) => w.findAll('.el-table__body tr').map((r) => r.find('.param-text').text())

  it('creates the channels the store lacks from channel 1 and shows one row per channel', async () => {
    const { w, store } = await widget(VideoChannelTable, {}, { chnnum: { a: '4' }, videop: { str: 'x', '1': ch1, '2': { '1': { v: 'Rear' }, '2': { v: '256', options: ['256'] }, '3': { v: '', options: [] } } } })
    expect(names(w)).toEqual(['Front', 'Rear', 'CH3', 'CH4'])
    expect(store.getParam('videop.4')).toEqual({ '1': { v: 'CH4' }, '2': ch1['2'], '3': ch1['3'] })
    expect(store.getParam('videop.2.2.v')).toBe('256')
  })

  it('without videop (a parameter file without video settings) makes up no channel: no row, nothing to save', async () => {
    const { w, store } = await widget(VideoChannelTable, {}, { chnnum: { a: '2' } })
    expect(names(w)).toEqual([])
    expect(store.getParam('videop')).toBeUndefined()
  })

  it('raising the channel count adds rows at once; lowering hides them and keeps their records', async () => {
    const { w, store } = await widget(VideoChannelTable, {}, { chnnum: { a: '4' }, videop: { '1': ch1 } })
    store.setParam('chnnum.a', '6')
    await settle()
    expect(names(w)).toEqual(['Front', 'CH2', 'CH3', 'CH4', 'CH5', 'CH6'])
    store.setParam('chnnum.a', '4')
    await settle()
    expect(names(w).length).toBe(4)
    expect(store.getParam('videop.6.1.v')).toBe('CH6')
  })

  it('three fixed rows of two columns whatever the channel count', async () => {
    const { w } = await widget(VideoChannelTable, { columnType: 2, lengthType: 'fixed', fixedLength: 3 }, { chnnum: { a: '8' }, videop: { '1': ch1 } })
    expect(names(w).length).toBe(3)
    expect(w.findAll('.el-table__header th').map((h) => h.text())).toEqual(['options.videop.label.columnType2.a', 'options.videop.label.columnType2.b'])
  })
})

describe('AV display', () => {
  const options = [1, 2, 4, 6, 8].map((v) => ({ label: `kl7p.options.scene.${v}`, value: v }))
  const hooks = { postchange: [{ type: 'changeCommonValue', params: [{ key: 'avshow' }] }], validate: [{ type: 'never' }] }
  const panes = (w: VueWrapper<any>) => w.findAllComponents({ name: 'ParamSelect' })

  async function show(params: Record<string, unknown>, props: Record<string, unknown> = {}) {
    vi.useFakeTimers()
    const r = await widget(VideoAVShow, { options, type: 'chnnum', chnnum: 8, hooks, ...props }, params)
    await vi.advanceTimersByTimeAsync(150)
    return r
  }

  it('shows the stored panes; a channel chosen in one pane leaves the others', async () => {
    const { w, store } = await show({ avshow: { str: '3+1+2+4', len: 4, '1': '3', '2': '1', '3': '2', '4': '4' } })
    expect(panes(w).map((p) => p.props('valueKey'))).toEqual(['avshow.1', 'avshow.2', 'avshow.3', 'avshow.4'])
    expect(panes(w)[0].props('hooks')).toEqual({ postchange: hooks.postchange })
    panes(w)[0].findComponent({ name: 'ElSelect' }).vm.$emit('change', '1')
    expect(store.getParam('avshow.1')).toBe('1')
    expect(store.getParam('avshow.2')).toBe('')
  })

  it('choosing six panes stores the count and shows six panes, pane 1 spanning 2 by 2', async () => {
    const { w, store } = await show({ avshow: { len: 4 } })
    await w.findAll('.avshow-option')[3].trigger('click')
    expect(store.getParam('avshow.len')).toBe(6)
    expect(panes(w).length).toBe(6)
    expect(w.findAll('.avshow-pane')[0].attributes('style')).toContain('span 2')
  })

  it.each([
    [{ avshow: { len: 3 } }, 3, 3],
    [{ avshow: { len: 10 } }, 10, 10],
    [{}, 4, 4],
    [{ avshow: { len: 8 } }, 8, 8],
    [{ avshow: { len: 'x' } }, 4, 'x'],
  ])('stored %j shows %i panes and leaves len %j', async (params, count, len) => {
    const { w, store } = await show(params)
    expect(panes(w).length).toBe(count)
    expect(store.getParam('avshow.len')).toBe(len)
  })

  it('a device\'s count no layout offers: its panes as reported, none of the layouts chosen, the warning over them; its channel beyond the count stays', async () => {
    vi.useFakeTimers()
    const params = { chnnum: { a: '2' }, avshow: { str: '3+1+2', len: 3, '1': '3', '2': '1', '3': '2' } }
    const store = await freshPage(params)
    store.updateReported(params, { isClear: true })
    store.setValidateResult('avshow.len', { error: 'Kept as the device reports it', validateStatus: 'warning' })
    wrapper = await mountSettled(VideoAVShow, { options, type: 'chnnum', chnnum: 8, hooks })
    await vi.advanceTimersByTimeAsync(150)
    const w = wrapper
    expect(panes(w).map((p) => p.props('valueKey'))).toEqual(['avshow.1', 'avshow.2', 'avshow.3'])
    expect(w.findAll('.avshow-option.active-item')).toEqual([])
    expect(w.find('.param-cell[data-value-key="avshow.len"] .param-cell-mark').text()).toBe('Kept as the device reports it')
    expect(store.getParam('avshow')).toEqual(params.avshow)
    // A layout chosen: the device's panes stay in it.
    await w.findAll('.avshow-option')[2].trigger('click')
    expect(panes(w).length).toBe(4)
    expect(w.find('.avshow-option.active-item').text()).toBe('kl7p.options.scene.4')
    expect(store.getParam('avshow.1')).toBe('3')
  })

  it('follows the channel count: CH1..CH8 without one; a pane beyond four channels is emptied', async () => {
    const none = await show({ avshow: { len: 4, '1': '6' } }, { options: options.slice(0, 3), hooks: undefined })
    expect((panes(none.w)[0].props('options') as any[]).length).toBe(8)
    expect(none.store.getParam('avshow.1')).toBe('6')
    const four = await show({ chnnum: { a: '4' }, avshow: { len: 4, '1': '6', '2': '2' } }, { options: options.slice(0, 3), hooks: undefined })
    expect((panes(four.w)[0].props('options') as any[]).map((o) => o.label)).toEqual(['CH1', 'CH2', 'CH3', 'CH4'])
    expect(four.store.getParam('avshow.1')).toBe('')
    expect(four.store.getParam('avshow.2')).toBe('2')
  })
})

void feature
