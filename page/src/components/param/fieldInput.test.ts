// A value an input field cannot take is refused at the field, with its
// message, and nothing is stored or saved until it is mended.
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { messages } from '@/components/message/messages'
import { request, protocol, type DeviceTransport } from '@/device'
import { feature } from '@/featureHooks'
import { checkFieldInput } from '@/featureHooks/fieldCheck'
import { saveDevice } from '@/local/save'
import ParamInput from './fields/ParamInput.vue'
import kz74 from '@/protocols/KZ742227.json'
import kx7d from '@/protocols/KX7D2227.json'
import en from '@/lang/param-input/en.json'
import zh from '@/lang/param-input/zh-cn.json'
import { freshPage, mountSettled, settle } from './testing'

vi.setConfig({ testTimeout: 60_000 })

let wrapper: VueWrapper<any> | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

async function field(props: Record<string, unknown>, params: Record<string, unknown>) {
  wrapper?.unmount()
  const store = await freshPage(params)
  wrapper = await mountSettled(ParamInput, props)
  return { w: wrapper, store }
}

async function type(w: VueWrapper<any>, text: string) {
  const input = w.find('input')
  await input.setValue(text)
  await input.trigger('change')
  await input.trigger('blur')
  await settle()
}

const shown = (w: VueWrapper<any>) => (w.find('input').element as HTMLInputElement).value

/** The item of a generated definition bound to a value path, as the renderer hands it to its field. */
function itemOf(def: any, valueKey: string, idSuffix = ''): Record<string, unknown> {
  for (const layout of ['param', 'alarm', 'video', 'ai']) {
    for (const c of def[layout]?.items ?? []) {
      for (const item of c.items ?? []) {
        if (item.valueKey === valueKey && String(item.id).endsWith(idSuffix)) {
          return { ...item.contentAttrs, valueKey, hooks: item.hooks }
        }
      }
    }
  }
  throw new Error(`no item ${valueKey}`)
}

const speed = { type: 'number', min: 0, max: 255, hooks: { prechange: [{ type: 'correctNumberRange', params: [{ min: 0, max: 255 }] }] } }
const battery = {
  type: 'number',
  min: 3.4,
  max: 4.1,
  step: 0.1,
  hooks: { prechange: [{ type: 'correctNumberRange', params: [{ min: 3.4, max: 4.1, include: [0] }] }] },
}
const reportInterval = {
  type: 'number',
  min: 1,
  max: 1440,
  hooks: {
    prechange: [
      {
        type: 'correctNumberRangeWithCondition',
        params: [
          { condition: [{ type: 'include', value: ['1'], valueKey: 'reint.a' }], range: { min: 1, max: 5 } },
          { condition: [{ type: 'include', value: ['2'], valueKey: 'reint.a' }], range: { min: 5, max: 60 } },
        ],
      },
    ],
  },
}

describe('input faults refused at the field', () => {
  it.each([
    ['a fraction in a whole-number field', 'overspeed.a', speed, '80.7', 'paramInput.wholeNumber'],
    ['a value above the range, not clamped', 'overspeed.a', speed, '999', 'paramInput.range'],
    ['a value below the range', 'overspeed.a', speed, '-1', 'paramInput.range'],
    ['letters in a number field, not emptied', 'overspeed.a', speed, '8O', 'paramInput.notNumber'],
    ['an exponent in a number field', 'overspeed.a', speed, '1e2', 'paramInput.notNumber'],
    ['a range that depends on the mode field', 'reint.b', reportInterval, '30', 'paramInput.range'],
    ['a text longer than its limit, not cut', 'apn.a', { maxlength: 5 }, 'internet', 'paramInput.tooLong'],
    ['a length counted in characters', 'apn.a', { maxlength: 3 }, '中文字符', 'paramInput.tooLong'],
    ['an emptied server address', 'tcp1.a', { maxlength: 50, required: true }, '', 'paramInput.required'],
    ['an emptied server port', 'tcp1.b', { ...speed, min: 1, max: 65535, required: true }, '  ', 'paramInput.required'],
    ['a "*" in a text, which would end the frame', 'apn.a', { maxlength: 50 }, 'cm*net', 'paramInput.forbiddenChar'],
    ['a "#" in a text, which would start another item', 'apn.a', { maxlength: 50 }, 'us#er', 'paramInput.forbiddenChar'],
    ['a "#" in a number field', 'overspeed.a', speed, '8#', 'paramInput.notNumber'],
    ['a character the device\'s encoding cannot carry', 'apn.a', { maxlength: 50 }, 'us😀er', 'paramInput.notCarried'],
    ['a space after a port', 'tcp1.b', { ...speed, min: 1, max: 65535 }, '7804 ', 'paramInput.spacedNumber'],
    ['a space before a number', 'overspeed.a', speed, ' 80', 'paramInput.spacedNumber'],
  ])('%s', async (_name, valueKey, attrs, typed, message) => {
    const before = { overspeed: { a: '60' }, reint: { a: '1', b: '3' }, apn: { a: 'cmnet' }, tcp1: { a: 'gps.example', b: '9000' } }
    const { w, store } = await field({ valueKey, ...attrs }, before)
    const stored = store.getParam(valueKey)
    await type(w, typed)
    // Nothing stored, the typed text still shown, the reason kept at the field.
    expect(store.getParam(valueKey)).toBe(stored)
    expect(shown(w)).toBe(message === 'paramInput.spacedNumber' ? typed : typed.trim())
    expect(store.getValidateResult(valueKey)).toMatchObject({ validateStatus: 'error', error: message })
    // Outside a form row (a table cell) the field shows the message itself.
    expect(w.find('.param-input-error').text()).toBe(message)
  })

  it.each([
    ['a whole number in range', 'overspeed.a', speed, '80', '80'],
    ['a fraction where the step has one', 'lowv.a', battery, '3.75', '3.75'],
    ['a value the range hook accepts beside the range', 'lowv.a', battery, '0', '0'],
    ['the mode range when it allows the value', 'reint.b', reportInterval, '5', '5'],
    ['an emptied field the device does not need', 'overspeed.a', speed, '', ''],
    ['a text at its limit', 'apn.a', { maxlength: 5 }, 'abcde', 'abcde'],
    ['Chinese text, which the device\'s encoding carries', 'apn.a', { maxlength: 5 }, '移动网络', '移动网络'],
    ['a text typed with spaces around it, as shown: without them', 'apn.a', { maxlength: 50 }, '  cmnet ', 'cmnet'],
  ])('stores %s', async (_name, valueKey, attrs, typed, stored) => {
    const { w, store } = await field({ valueKey, ...attrs }, { overspeed: { a: '60' }, lowv: { a: '3.6' }, reint: { a: '1' }, apn: { a: 'x' } })
    await type(w, typed)
    expect(store.getParam(valueKey)).toBe(stored)
    expect((store.getValidateResult(valueKey) as any)?.validateStatus).not.toBe('error')
    expect(w.find('.param-input-error').exists()).toBe(false)
  })

  it('shows the device\'s own text as it is written, spaces and all, and leaves it so when the field is only visited', async () => {
    const { w, store } = await field({ valueKey: 'tcp1.a', maxlength: 50 }, { tcp1: { a: ' gps.example ', b: '9000' } })
    expect(shown(w)).toBe(' gps.example ')
    await w.find('input').trigger('focus')
    await w.find('input').trigger('blur')
    await settle()
    expect(store.getParam('tcp1.a')).toBe(' gps.example ')
    await type(w, ' gps2.example ')
    expect(store.getParam('tcp1.a')).toBe('gps2.example')
    expect(shown(w)).toBe('gps2.example')
  })

  it('hands the control no limit of its own: the browser neither cuts a text nor empties a number', async () => {
    const { w } = await field({ valueKey: 'overspeed.a', ...speed, maxlength: 3 }, { overspeed: { a: '60' } })
    const input = w.find('input')
    expect(input.attributes('type')).toBe('text')
    expect(input.attributes('inputmode')).toBe('decimal')
    expect(input.attributes('maxlength')).toBeUndefined()
  })

  it('shows a refused text put at it from outside while it is shown (a parameter file loaded)', async () => {
    const { w, store } = await field({ valueKey: 'tcp1.b', ...speed, min: 1, max: 65535 }, { tcp1: { a: 'gps.example', b: '9000' } })
    expect(shown(w)).toBe('9000')
    store.setValidateResult('tcp1.b', { error: 'No spaces before or after a number', validateStatus: 'error', input: '7804 ' })
    await settle()
    expect(shown(w)).toBe('7804 ')
    expect(w.find('.param-input-error').text()).toBe('No spaces before or after a number')
    expect(store.getParam('tcp1.b')).toBe('9000')
  })

  it('keeps the refused text until it is mended, across a remount; a new read drops it', async () => {
    const { w, store } = await field({ valueKey: 'overspeed.a', ...speed }, { overspeed: { a: '60' } })
    await type(w, '999')
    // Leaving the page and coming back shows what was typed, still refused.
    w.unmount()
    wrapper = await mountSettled(ParamInput, { valueKey: 'overspeed.a', ...speed })
    expect(shown(wrapper)).toBe('999')
    expect(store.getValidateResult('overspeed.a')).toMatchObject({ validateStatus: 'error' })
    await type(wrapper, '120')
    expect(store.getParam('overspeed.a')).toBe('120')
    expect((store.getValidateResult('overspeed.a') as any)?.validateStatus).not.toBe('error')

    await type(wrapper, 'abc')
    // A read from the device empties the validation results: the field shows the stored value again.
    store.updateValidateResult({}, { isClear: true })
    await settle()
    expect(shown(wrapper)).toBe('120')
  })
})

describe('a save while a field holds a refused value', () => {
  it('writes nothing and says the form did not pass', async () => {
    const { w, store } = await field({ valueKey: 'tcp1.a', maxlength: 50, required: true }, { tcp1: { a: 'gps.example', b: '9000' } })
    const model = protocol.data
    ;(protocol as unknown as { _data: unknown })._data = { version: 'TEST', commands: { save: { valueKeys: { tcp1: { len: 2 } } } } }
    await type(w, '')
    expect(store.getParam('tcp1.a')).toBe('gps.example')
    expect(await feature.validateAll()).toBe(true)

    const write = vi.fn(async () => 0)
    const saved = request.instance
    request.instance = { isOpen: true, write, writeUntil: write, listen: vi.fn(async () => () => {}) } as unknown as DeviceTransport
    const error = vi.spyOn(messages, 'error').mockImplementation((() => ({ close() {} })) as never)
    try {
      await saveDevice()
      expect(write).not.toHaveBeenCalled()
      expect(error).toHaveBeenCalledWith(expect.objectContaining({ message: 'message.save.refused' }))
    } finally {
      ;(protocol as unknown as { _data: unknown })._data = model
      request.instance = saved
      error.mockRestore()
    }

    await type(w, 'gps2.example')
    expect(store.getParam('tcp1.a')).toBe('gps2.example')
    expect(await feature.validateAll()).toBe(false)
  })
})

describe('limits taken from the generated definitions', () => {
  it('the first server address and port are required; the other servers are not', () => {
    const address = itemOf(kx7d, 'tcp1.a')
    expect(checkFieldInput('', address as any)).toEqual({ key: 'paramInput.required' })
    expect(checkFieldInput('', itemOf(kx7d, 'tcp1.b') as any)).toEqual({ key: 'paramInput.required' })
    expect(checkFieldInput('', itemOf(kx7d, 'tcp2.a') as any)).toBeUndefined()
    expect(checkFieldInput('x'.repeat(51), address as any)).toMatchObject({ key: 'paramInput.tooLong', params: { max: 50, length: 51 } })
  })

  it('an interval typed in minutes is stored in seconds over its whole range', async () => {
    const item = itemOf(kz74, 'workmode.b')
    const { w, store } = await field(item, { workmode: { a: '1', b: '600' } })
    expect(shown(w)).toBe('10')
    await type(w, '30')
    expect(store.getParam('workmode.b')).toBe('1800')
    await type(w, '1440')
    expect(store.getParam('workmode.b')).toBe('86400')
    await type(w, '1.5')
    expect(store.getParam('workmode.b')).toBe('86400')
    expect(store.getValidateResult('workmode.b')).toMatchObject({ error: 'paramInput.wholeNumber' })
  })

  it('every message has English and Chinese words with the same placeholders', () => {
    const keys = Object.keys(en.paramInput)
    expect(Object.keys(zh.paramInput).sort()).toEqual([...keys].sort())
    for (const k of keys) {
      const holes = (s: string) => (s.match(/\{\w+\}/g) ?? []).sort()
      expect(holes((zh.paramInput as any)[k]), k).toEqual(holes((en.paramInput as any)[k]))
    }
  })
})
