import { afterEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { ElSelect, ElTimePicker } from 'element-plus'
import { feature } from '@/featureHooks'
import ParamInput from './fields/ParamInput.vue'
import ParamInputNumber from './fields/ParamInputNumber.vue'
import ParamSelect from './fields/ParamSelect.vue'
import ParamSwitch from './fields/ParamSwitch.vue'
import ParamButtonSelect from './fields/ParamButtonSelect.vue'
import ParamButton from './fields/ParamButton.vue'
import ParamText from './fields/ParamText.vue'
import ParamTimeZone from './fields/ParamTimeZone.vue'
import ParamDatePicker from './fields/ParamDatePicker.vue'
import ParamTimePicker from './fields/ParamTimePicker.vue'
import { boundForDisplay, boundInput } from './fields/numberBounds'
import { timeZoneOptions } from './fields/timeZones'
import ParamTcp from './fields/ParamTcp.vue'
import ParamReint from './fields/ParamReint.vue'
import ParamTable from './fields/ParamTable.vue'
import { protocol } from '@/device'
import { chooseOption, clearPicker, freshPage, mountSettled, settle, spyLog, typeInPicker } from './testing'

vi.setConfig({ testTimeout: 60_000 })

let wrapper: VueWrapper<any> | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})
async function field(component: any, props: Record<string, unknown>, params: Record<string, unknown> = {}, info = {}) {
  wrapper?.unmount()
  const store = await freshPage(params, info)
  wrapper = await mountSettled(component, props)
  return { w: wrapper, store }
}

async function type(w: VueWrapper<any>, text: string) {
  const input = w.find('input')
  await input.setValue(text)
  await input.trigger('change')
  await input.trigger('blur')
  await settle()
}

describe('ParamInput', () => {
  it('converts units both ways: shows minutes of stored seconds, stores seconds of typed minutes', async () => {
    const hooks = { preread: [{ type: 'second2minute' }], prechange: [{ type: 'minute2second' }] }
    const { w, store } = await field(ParamInput, { valueKey: 'sleep.a', hooks }, { sleep: { a: '120' } })
    expect((w.find('input').element as HTMLInputElement).value).toBe('2')
    await type(w, '3')
    expect(store.getParam('sleep.a')).toBe('180')
    expect((w.find('input').element as HTMLInputElement).value).toBe('3')
  })

  it('stores the typed text trimmed; leaving an untouched or empty field stores nothing', async () => {
    const { w, store } = await field(ParamInput, { valueKey: 'apn.a' }, { apn: { a: 'old' } })
    const set = vi.spyOn(store, 'setParam')
    await w.find('input').trigger('blur')
    await settle()
    expect(set).not.toHaveBeenCalled()
    await type(w, ' 42 ')
    expect(store.getParam('apn.a')).toBe('42')

    const second = await field(ParamInput, { valueKey: 'apn.b' }, { apn: {} })
    const set2 = vi.spyOn(second.store, 'setParam')
    await second.w.find('input').trigger('blur')
    await settle()
    expect(set2).not.toHaveBeenCalled()
  })

  it.each([
    ['1', true],
    ['2', true],
    [1, true],
    ['3', false],
    [undefined, false],
  ])('checkDisabled include ["1","2"] over reint.a = %j: disabled %s', async (value, disabled) => {
    const hooks = { checkDisabled: [{ type: 'include', value: ['1', '2'], valueKey: 'reint.a' }] }
    const { w } = await field(ParamInput, { valueKey: 'reint.b', hooks }, { reint: { a: value } })
    expect(w.find('input').attributes('disabled') !== undefined).toBe(disabled)
  })

  it('keeps the validator result for the row: an error, then cleared by a valid edit; none without validators', async () => {
    const hooks = { validate: [{ type: 'checkEmailValidate', params: [{ isRequired: false, message: 'Please enter the correct email format' }] }] }
    const { w, store } = await field(ParamInput, { valueKey: 'fotaid.a', hooks }, { fotaid: { a: '' } })
    await type(w, 'not-an-address')
    expect(store.getValidateResult('fotaid.a')).toMatchObject({ validateStatus: 'error', error: 'Please enter the correct email format' })
    await type(w, 'user@example.com')
    expect(store.getValidateResult('fotaid.a')).toMatchObject({ validateStatus: 'success', error: '' })

    const plain = await field(ParamInput, { valueKey: 'apn.a' }, { apn: { a: '' } })
    await type(plain.w, 'internet')
    expect(plain.store.getValidateResult('apn.a')).toEqual({ error: '', validateStatus: '' })
  })

  it('logs which field changed, never its value', async () => {
    const debug = spyLog('debug')
    const { w } = await field(ParamInput, { valueKey: 'apn.c' }, { apn: { c: '' } })
    await type(w, 'SecretPass99')
    const logged = JSON.stringify(debug.mock.calls)
    expect(logged).toContain('apn.c')
    expect(logged).not.toContain('SecretPass99')
  })
})

describe('ParamInputNumber bounds', () => {
  it.each([
    [undefined, 3, 60, 3],
    ['75', 3, 60, 60],
    ['abc', 3, 60, 3],
    ['10', 3, 60, '10'],
    ['10', undefined, undefined, '10'],
  ])('stored %j with min %j, max %j shows %j', (stored, min, max, shown) => {
    expect(boundForDisplay(stored, min, max)).toBe(shown)
  })

  it.each([
    ['', 3, 60, 3],
    [null, 3, 60, 3],
    [75, 3, 60, 60],
    [1, 3, 60, 3],
    [30, 3, 60, 30],
    ['x', undefined, undefined, 0],
    ['', undefined, undefined, 0],
  ])('input %j with min %j, max %j stores %j', (input, min, max, stored) => {
    expect(boundInput(input, min, max)).toBe(stored)
  })

  it('writes the bounded number through the edit path', async () => {
    const { w, store } = await field(ParamInputNumber, { valueKey: 'spd.a', min: 3, max: 60 }, { spd: {} })
    expect((w.find('input').element as HTMLInputElement).value).toBe('3')
    w.findComponent({ name: 'ElInputNumber' }).vm.$emit('input', 75)
    await settle()
    expect(store.getParam('spd.a')).toBe(60)
  })
})

describe('ParamSelect', () => {
  it('stores what the prechange chain makes of the choice and shows it; clearing stores no value', async () => {
    const hooks = { prechange: [{ type: 'correctNumberRange', params: [{ min: 0, max: 10 }] }] }
    const options = [{ label: 'a', value: '5' }, { label: 'b', value: '50' }]
    const { w, store } = await field(ParamSelect, { valueKey: 'vol.a', options, hooks }, { vol: { a: '5' } })
    await chooseOption(w, 'b')
    expect(store.getParam('vol.a')).toBe('10')
    expect(w.findComponent(ElSelect).props('modelValue')).toBe('10')

    const plain = await field(ParamSelect, { valueKey: 'vol.b', options }, { vol: { b: '5' } })
    plain.w.findComponent(ElSelect).vm.$emit('change', '')
    await settle()
    expect(plain.store.getParam('vol.b')).toBeUndefined()
    expect(plain.store.getParam('vol')).toHaveProperty('b')
  })
})

describe('ParamSwitch', () => {
  it.each([
    { params: { gps: { a: '1' } }, stored: '1', on: true, writes: false },
    { params: { gps: { a: '0' } }, stored: '0', on: false, writes: false },
    { params: { gps: {} }, stored: '0', on: false, writes: true },
    { params: { gps: { a: 'x' } }, stored: '0', on: false, writes: true },
    // A group the device never reported gets nothing: a save must not send it.
    { params: {}, stored: undefined, on: false, writes: false },
  ])('over $params: stores $stored when made, on $on', async ({ params, stored, on, writes }) => {
    const { w, store } = await field(ParamSwitch, { valueKey: 'gps.a', activeValue: '1', inactiveValue: '0' }, params)
    expect(store.getParam('gps.a')).toBe(stored)
    expect(w.find('.el-switch').classes().includes('is-checked')).toBe(on)
    if (!writes) expect(store.getParam('gps')).toEqual((params as any).gps)
  })

  it('writes the on and off values of either spelling on each toggle', async () => {
    const { w, store } = await field(ParamSwitch, { valueKey: 'led.a', 'active-value': 'on', 'inactive-value': 'off' }, { led: { a: 'off' } })
    await w.find('.el-switch').trigger('click')
    await settle()
    expect(store.getParam('led.a')).toBe('on')
    await w.find('.el-switch').trigger('click')
    await settle()
    expect(store.getParam('led.a')).toBe('off')
  })
})

describe('ParamButtonSelect', () => {
  const options = [{ label: 'options.a', value: 'a' }, { label: 'options.b', value: 'b' }, { label: 'options.c', value: 'c' }]
  const buttons = (w: VueWrapper<any>) => w.findAll('.param-option')

  it.each([
    { clearable: true, stored: 'b', click: 1, result: null },
    { clearable: false, stored: 'b', click: 1, result: 'b' },
    { clearable: true, stored: 'b', click: 0, result: 'a' },
  ])('clearable $clearable, clicking option $click over $stored stores $result', async ({ clearable, stored, click, result }) => {
    const { w, store } = await field(ParamButtonSelect, { valueKey: 'm.a', options, clearable }, { m: { a: stored } })
    expect(buttons(w)[1].classes()).toContain('active-item')
    await buttons(w)[click].trigger('click')
    expect(store.getParam('m.a')).toBe(result)
  })

  it('with several choices marks every chosen option and hands the clicked option to prechange', async () => {
    const seen: unknown[] = []
    ;(feature as any)._data.probe = (ctx: any) => {
      seen.push({ key: ctx.key, value: ctx.value })
      return { ...ctx, value: ['a'] }
    }
    const hooks = { preread: [{ type: 'probeList' }], prechange: [{ type: 'probe' }] }
    ;(feature as any)._data.probeList = (ctx: any) => ({ ...ctx, value: ['a', 'b'], disableValues: ['c'] })
    const { w, store } = await field(ParamButtonSelect, { valueKey: 'aisup', options, isMulti: true, clearable: true, hooks }, { aisup: { a: 'adas' } })
    expect(buttons(w).map((b) => b.classes().includes('active-item'))).toEqual([true, true, false])
    expect(buttons(w)[2].classes()).toContain('disabled-item')
    await buttons(w)[0].trigger('click')
    expect(seen).toEqual([{ key: 'a', value: null }])
    expect(store.getParam('aisup')).toEqual(['a'])
    delete (feature as any)._data.probe
    delete (feature as any)._data.probeList
  })

  it('takes its choices from a stored list, labels as they stand', async () => {
    const { w } = await field(ParamButtonSelect, { valueKey: 'camsup.a.v', optionsType: { valueKey: 'camsup.a.options' } }, { camsup: { a: { v: '1080P', options: ['720P', '1080P'] } } })
    expect(buttons(w).map((b) => b.text())).toEqual(['720P', '1080P'])
    expect(buttons(w)[1].classes()).toContain('active-item')
  })
})

describe('ParamButton and ParamText', () => {
  it('a button without a label reads "button" and runs its postclick chain once with no value', async () => {
    const calls: unknown[] = []
    ;(feature as any)._data.clickProbe = (ctx: any) => (calls.push(ctx), ctx)
    const { w } = await field(ParamButton, { valueKey: 'readas.a', hooks: { postclick: [{ type: 'clickProbe' }] } })
    expect(w.text()).toBe('button')
    await w.find('button').trigger('click')
    expect(calls).toEqual([{ value: null, valueKey: 'readas.a' }])
    delete (feature as any)._data.clickProbe
  })

  it.each([
    { props: { value: ' ', valueKey: 'gnss.a' }, shown: ' ' },
    { props: { valueKey: 'gnss.a', options: [{ label: 'opt.V', value: 'V' }, { label: 'opt.A', value: 'A' }] }, shown: 'opt.A' },
    { props: { valueKey: 'gnss.a', options: [{ label: 'opt.V', value: 'V' }] }, shown: 'A' },
    { props: { valueKey: 'type.a', slice: '0,4' }, shown: 'KX7D' },
    { props: { valueKey: 'missing.a' }, shown: '--' },
    { props: { valueKey: 'missing.a', defaultValue: '', prefix: '<', suffix: '>' }, shown: '<>' },
  ])('text $props shows "$shown"', async ({ props, shown }) => {
    const { w } = await field(ParamText, props, {}, { gnss: { a: 'A' }, type: { a: 'KX7D2227' } })
    expect(w.find('.param-text').element.textContent).toBe(shown)
  })
})

describe('time zone, date and time', () => {
  it('offers the 97 offsets from -12:0 to +12:0 in order', () => {
    const list = timeZoneOptions()
    expect(list.length).toBe(97)
    expect([list[0].value, list[47].value, list[48].value, list[96].value]).toEqual(['-12:0', '-0:15', '+0:0', '+12:0'])
    expect(list.find((o) => o.value === '+5:30')!.labelKey).toBe('timeZone.gmt+05:30')
    expect(new Set(list.map((o) => o.value)).size).toBe(97)
  })

  it('a stored offset selects its option and a choice is stored as it is', async () => {
    const { w, store } = await field(ParamTimeZone, { valueKey: 'gmt.a' }, { gmt: { a: '+8:0' } })
    expect(w.findComponent(ElSelect).props('modelValue')).toBe('+8:0')
    await chooseOption(w, 'timeZone.gmt-03:30')
    expect(store.getParam('gmt.a')).toBe('-3:30')
  })

  it('the date picker stores a typed date in its format and the empty text when cleared, validating both', async () => {
    const checked: unknown[] = []
    ;(feature as any)._data.dateProbe = (ctx: any) => (checked.push(ctx.value), { ...ctx, value: { error: '', validateStatus: 'success' } })
    const hooks = { validate: [{ type: 'dateProbe', params: [{ isRequired: true }] }] }
    const { w, store } = await field(ParamDatePicker, { valueKey: 'date.a', valueFormat: 'YYYYMMDD', hooks }, { date: { a: '20240101' } })
    expect((w.find('input').element as HTMLInputElement).value).toBe('2024-01-01')
    await typeInPicker(w, '2025-03-15')
    expect(store.getParam('date.a')).toBe('20250315')
    expect((w.find('input').element as HTMLInputElement).value).toBe('2025-03-15')
    await clearPicker(w)
    expect(store.getParam('date.a')).toBe('')
    expect(checked).toEqual(['20250315', ''])
    delete (feature as any)._data.dateProbe
  })

  it.each([
    ['07:05', '07:05'],
    ['7:5', undefined],
    ['1', undefined],
    ['25:00', undefined],
  ])('the time picker shows a stored %j as %j', async (stored, shown) => {
    const { w, store } = await field(ParamTimePicker, { valueKey: 'workmode.b', 'value-format': 'HH:mm' }, { workmode: { b: stored } })
    expect(w.findComponent(ElTimePicker).props('modelValue') || undefined).toBe(shown)
    expect(store.getParam('workmode.b')).toBe(stored)
  })

  it('the time picker stores a typed HH:mm and shows it; cleared, it leaves nothing', async () => {
    const { w, store } = await field(ParamTimePicker, { valueKey: 'workmode.c', 'value-format': 'HH:mm' }, { workmode: { c: '08:00' } })
    await typeInPicker(w, '07:05')
    expect(store.getParam('workmode.c')).toBe('07:05')
    expect((w.find('input').element as HTMLInputElement).value).toBe('07:05')
    await clearPicker(w)
    expect(store.getParam('workmode.c')).toBeUndefined()
  })
})

describe('server, report-interval and table lists', () => {
  afterEach(() => {
    ;(protocol as any)._data = {}
  })

  it.each([
    [{ tcp1: { a: 'h1' } }, ['1', '2', '3', '5', '6', '7']],
    [Object.fromEntries([1, 2, 3, 4, 5, 6, 7].map((n) => [`tcp${n}`, { a: `h${n}` }])), ['1', '2', '3', '4', '5', '6', '7']],
  ])('KX762227 servers over %j are %j', async (params, numbers) => {
    ;(protocol as any)._data = { version: 'KX762227' }
    const { w } = await field(ParamTcp, { subContentAttrs: [{ id: 'host', label: 'param.tcp.a.label', valueKey: 'a' }] }, params)
    expect(w.findAll('.text-nowrap').map((l) => l.text().match(/\((\d+)\)$/)![1])).toEqual(numbers)
    expect((w.find('input').element as HTMLInputElement).value).toBe('h1')
  })

  it('report intervals in numeric order; a typed number is stored as a number', async () => {
    const reint = { str: 'raw', '2': { '1': 'x', '2': '5' }, '10': { '1': 'y', '2': '6' }, '1': { '1': 'z', '2': '7' } }
    const subs = [
      { id: 'h', label: 'param.reint.label', valueKey: '1' },
      { id: 'v', label: 'param.reint.b.label', valueKey: '2' },
    ]
    const { w, store } = await field(ParamReint, { subContentAttrs: subs }, { reint })
    expect(w.findAll('.text-nowrap').filter((l) => /\(\d+\)$/.test(l.text())).map((l) => l.text())).toEqual([
      'param.reint.label(1)',
      'param.reint.label(2)',
      'param.reint.label(10)',
    ])
    w.findAllComponents({ name: 'ElInputNumber' })[1].vm.$emit('input', 30)
    expect(store.getParam('reint.2.2')).toBe(30)
  })

  it('a table shows a field component per cell; a cell of an unknown type stays empty', async () => {
    const columns = [{ prop: 'name', attrs: { prop: 'name', label: 'col.name' } }, { prop: 'odd', attrs: { prop: 'odd', label: 'col.odd' } }]
    const data = [{ name: { type: 'input', valueKey: 'tbl.a' }, odd: { type: 'no-such-type' } }]
    const { w } = await field(ParamTable, { columns, data }, { tbl: { a: 'cell' } })
    expect(w.findAll('.el-table__header th').map((h) => h.text())).toEqual(['col.name', 'col.odd'])
    const cells = w.findAll('.el-table__body td')
    expect((cells[0].find('input').element as HTMLInputElement).value).toBe('cell')
    expect(cells[1].find('input').exists()).toBe(false)
  })
})
