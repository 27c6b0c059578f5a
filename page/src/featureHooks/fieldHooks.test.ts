import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useDeviceDataStore, useDeviceStore, command, request, type DeviceTransport } from '@/device'
import * as hooks from '@/featureHooks/common/common'
import { openResultTip } from '@/components/dialog/openResultTip'
import { quietConsole } from '@/testing/console'

vi.mock('@/components/dialog/openResultTip', () => ({ openResultTip: vi.fn() }))

beforeEach(() => {
  quietConsole()
  sessionStorage.clear()
  setActivePinia(createPinia())
  vi.mocked(openResultTip).mockClear()
})

const run = (hook: (...a: any[]) => any, value: unknown, ...params: unknown[]) => hook({ value, valueKey: 'x.a' }, ...params)?.value

describe('display conversions', () => {
  it.each([
    ['extendString', { prefix: 'GMT' }, '+8', 'GMT+8'],
    ['extendString', { prefix: 'GMT' }, '', ''],
    ['extendString', { suffix: 's' }, undefined, ''],
    ['extendString', { suffix: '°C' }, '0', '0°C'],
    ['splitExtenString', { separator: ',', suffix: '°C' }, '25,30', '25°C,30°C'],
    ['splitExtenString', { separator: ',', suffix: ' V' }, '3.7,,4.1', '3.7 V,,4.1 V'],
    ['splitExtenString', { separator: ',', suffix: '°C' }, undefined, ''],
    ['splitExtenString', undefined, 'a b', 'a b'],
  ] as const)('%s %j of %j gives %j', (name, options, value, out) => {
    expect(run(hooks[name], value, options)).toBe(out)
  })

  it.each([
    ['second2minute', '600', '10'],
    ['second2minute', '90', '1.5'],
    ['second2minute', '100', '1.6666666666666667'],
    ['second2minute', '', ''],
    ['second2minute', undefined, ''],
    ['minute2second', '10', '600'],
    ['minute2second', '1.5', '900'],
    ['minute2second', 'abc', ''],
    ['km2m', '1.5', 1500],
    ['m2km', '1500', 1.5],
    ['m2km', '', 0],
    ['m2km', 'x', NaN],
  ] as const)('%s of %j gives %j', (name, value, out) => {
    expect(run(hooks[name], value)).toStrictEqual(out)
  })

  it('getDeviceType shows the handshake device type whatever the value', () => {
    expect(run(hooks.getDeviceType, 'KY7M2227')).toBe('')
    useDeviceStore().setDevInfo({ c: '司机卡终端' })
    expect(run(hooks.getDeviceType, 'KY7M2227')).toBe('司机卡终端')
  })

  it('slice cuts lists and texts, negatives from the end', () => {
    expect(run(hooks.slice, 'abcdef', { start: 1, end: -1 })).toEqual(['b', 'c', 'd', 'e'])
    expect(run(hooks.slice, [1, 2, 3], {})).toEqual([1, 2, 3])
    expect(run(hooks.slice, undefined, { start: 1 })).toEqual([])
  })

  it('never changes the context it was given', () => {
    const ctx = Object.freeze({ value: ' 12 ', valueKey: 'x.a' })
    expect(hooks.correctNumberRange(ctx, { min: 0 })).toEqual({ value: '12', valueKey: 'x.a' })
  })
})

describe('correctNumberRange', () => {
  it.each([
    [{ min: 60, max: 65535 }, '30', '60'],
    [{ min: 60, max: 65535 }, '70000', '65535'],
    [{ min: 60, max: 65535 }, '100.50', '100.5'],
    [{ min: 60, max: 65535 }, 'abc', ''],
    [{ min: 60, max: 65535 }, '', ''],
    [{ min: 60, max: 65535 }, 'Infinity', ''],
    [{ include: [0], min: 3.4, max: 4.1 }, '0', '0'],
    [{ include: [0], min: 3.4, max: 4.1 }, '2', '3.4'],
    [{ include: [0], min: 3.4, max: 4.1 }, '5', '4.1'],
    [{}, ' 12 ', '12'],
    [{}, '007', '7'],
    [{}, '1e3', '1000'],
    [{}, '0x10', '16'],
    [{}, '   ', '0'],
    [{}, 42, '42'],
    [undefined, undefined, ''],
  ] as const)('%j: %j gives %j', (options, value, out) => {
    expect(run(hooks.correctNumberRange, value, options)).toBe(out)
  })
})

describe('correctNumberRangeWithCondition', () => {
  const byMode = [
    { condition: [{ type: 'include', value: ['1'], valueKey: 'workmode.a' }], range: { min: 30, max: 65535 } },
    { condition: [{ type: 'include', value: ['2'], valueKey: 'workmode.a' }], range: { min: 1, max: 65535 } },
  ]
  it.each([
    ['2', '0', '1'],
    ['1', '0', '30'],
    ['1', '70000', '65535'],
    ['2', 'x', ''],
    ['3', '500', '0'],
  ])('mode %s: %j gives %j', (mode, value, out) => {
    useDeviceDataStore().updateParam({ workmode: { a: mode } })
    expect(run(hooks.correctNumberRangeWithCondition, value, ...byMode)).toBe(out)
  })

  it('takes a bound from another field', () => {
    const rule = { condition: [{ type: 'maxEqualValueKey', valueKey: 'chnnum.b' }], range: { min: 1 } }
    useDeviceDataStore().updateParam({ chnnum: { b: '4' } })
    expect([run(hooks.correctNumberRangeWithCondition, '9', rule), run(hooks.correctNumberRangeWithCondition, '0', rule), run(hooks.correctNumberRangeWithCondition, '', rule)]).toEqual(['4', '1', '1'])
    useDeviceDataStore().updateParam({ chnnum: { b: '' } })
    expect(run(hooks.correctNumberRangeWithCondition, '3', rule)).toBe('0')
    useDeviceDataStore().updateParam({}, { isClear: true })
    // No value in the other field: no upper bound at all.
    expect(run(hooks.correctNumberRangeWithCondition, '300', rule)).toBe('300')
  })
})

describe('mode selectors', () => {
  const rules = [
    { condition: [{ type: 'include', value: ['1'], valueKey: 'workmode.a' }], default: '30', valueKey: 'workmode.b', type: 1 },
    { condition: [{ type: 'exclude', value: ['2'], valueKey: 'workmode.a' }], default: '10', valueKey: 'workmode.c' },
  ]

  it('setDefaultValue writes defaults, or the device values when the device reported the chosen mode', () => {
    const store = useDeviceDataStore()
    store.updateParam({ workmode: { a: '2', b: '600', c: '' } })
    const ctx = { value: '1', valueKey: 'workmode.a' }
    expect(hooks.setDefaultValue(ctx, rules)).toBe(ctx)
    expect(store.getParam('workmode')).toMatchObject({ b: '30', c: '10' })

    store.updateParam({ workmode: { a: '1', b: '600', c: '' } })
    hooks.setDefaultValue(ctx, rules)
    expect(store.getParam('workmode')).toMatchObject({ b: '600', c: '10' })

    store.updateParam({ workmode: { a: '1', b: '600', c: '5' } })
    hooks.setDefaultValue({ value: '2', valueKey: 'workmode.a' }, rules)
    expect(store.getParam('workmode')).toMatchObject({ b: '600', c: '5' })
    // The raw values stay as the device reported them.
    expect(store.getParam('workmode.b', { isRaw: true })).toBe('600')
  })

  it('setDefaultValue in preread shows the fixed default and writes nothing', () => {
    const out = hooks.setDefaultValue({ value: undefined, valueKey: 'vres' }, [{ condition: [{ type: 'default' }], default: ['1080P'] }])
    expect(out.value).toEqual(['1080P'])
    expect(useDeviceDataStore().param).toEqual({})
  })

  it('clear, resetValue and clearValidateError reach other fields through the store', () => {
    const store = useDeviceDataStore()
    store.updateParam({ workmode: { a: '1', b: '60', c: '1', d: '08:00' } })
    store.setValidateResult('workmode.c', { error: 'x', validateStatus: 'error' })
    const ctx = { value: '5', valueKey: 'workmode.b' }
    expect(hooks.clear(ctx, ['workmode.c', 'workmode.d'])).toBe(ctx)
    expect(store.getParam('workmode')).toMatchObject({ c: '', d: '' })
    hooks.resetValue({ value: '', valueKey: 'workmode.c' }, { type: 1, list: [{ valueKey: 'workmode.b', value: '0' }] })
    expect(store.getParam('workmode.b')).toBe('60')
    hooks.resetValue({ value: '2', valueKey: 'workmode.c' }, { type: 1, list: [{ valueKey: 'workmode.b', value: '0' }, { valueKey: 'workmode.d' }] })
    expect(store.getParam('workmode')).toMatchObject({ b: '0', d: '' })
    hooks.clearValidateError(ctx, ['workmode.c'])
    expect(store.getValidateResult('workmode.c')).toBeUndefined()
  })

  it('changeCommonValue empties the other slots that showed the chosen channel', () => {
    const store = useDeviceDataStore()
    store.updateParam({ avshow: { str: '2+1+2+3+2', len: 2, 1: '2', 2: '1', 3: '2', 4: '3', 5: '2' } })
    hooks.changeCommonValue({ value: '2', valueKey: 'avshow.3' }, { key: 'avshow' })
    expect(store.getParam('avshow')).toEqual({ str: '2+1+2+3+2', len: 2, 1: '', 2: '1', 3: '2', 4: '3', 5: '' })
  })
})

describe('orderCommand', () => {
  function transport(reply: (o: any) => Promise<any>) {
    const t: Partial<DeviceTransport> & { calls: any[] } = {
      calls: [],
      isOpen: true,
      writeUntil: vi.fn(async (o: any) => {
        t.calls.push(o)
        return reply(o)
      }),
    }
    return t
  }
  let saved: DeviceTransport | null
  beforeEach(async () => {
    await command.whenReady()
    saved = request.instance
  })
  afterEach(() => {
    request.instance = saved
    vi.useRealTimers()
  })

  it('tells the user the device is lost and sends nothing while not connected', () => {
    const t = transport(async () => ({ code: 0 }))
    request.instance = t as DeviceTransport
    expect(hooks.orderCommand({ value: null, valueKey: 'Lamp:on' })).toBeUndefined()
    expect(openResultTip).toHaveBeenCalledWith({ type: 1, options: { type: 1, message: 'message.action.lostConnect' } })
    expect(t.calls).toHaveLength(0)
  })

  it('marks the button busy, sends tcmd and reports OK or Fail by the answer', async () => {
    useDeviceStore().setDevStatus('connected')
    const data = useDeviceDataStore()
    for (const [answer, shown] of [
      ['*resp:OK#tcmd:OK*', 'on:OK'],
      ['*resp:OK#tcmd:error*', 'on:Fail'],
    ]) {
      vi.mocked(openResultTip).mockClear()
      let done!: () => void
      const finished = new Promise<void>((r) => (done = r))
      const t = transport(async (o) => {
        const r = o.fn(answer)
        if (r.code === 2) expect(o.signal.aborted).toBe(true)
        done()
        if (r.code !== 0) throw r
        return r
      })
      request.instance = t as DeviceTransport
      const ctx = { value: null, valueKey: 'Lamp:on' }
      expect(hooks.orderCommand(ctx)).toEqual(ctx)
      expect(data.commandLoadingKey).toBe('Lamp:on')
      await finished
      await vi.waitFor(() => expect(openResultTip).toHaveBeenCalled())
      expect(t.calls[0].data).toBe('*tcmd#<Lamp:on>*')
      expect(t.calls[0].timeout).toBe(30000)
      expect(openResultTip).toHaveBeenCalledWith({ type: 2, options: { type: shown.endsWith('OK') ? 2 : 1, isRaw: true, message: shown } })
      expect(data.commandLoadingKey).toBeNull()
    }
  })

  it('gives up after 30 seconds without an answer', async () => {
    vi.useFakeTimers()
    useDeviceStore().setDevStatus('connected')
    const t = transport(
      (o) =>
        new Promise((_, reject) => o.signal.addEventListener('abort', () => reject({ code: 1, message: 'Aborted' }))),
    )
    request.instance = t as DeviceTransport
    hooks.orderCommand({ value: null, valueKey: 'Door:open' })
    await vi.advanceTimersByTimeAsync(29_999)
    expect(openResultTip).not.toHaveBeenCalled()
    expect(useDeviceDataStore().commandLoadingKey).toBe('Door:open')
    await vi.advanceTimersByTimeAsync(1)
    expect(openResultTip).toHaveBeenCalledWith({ type: 2, options: { type: 1, isRaw: true, message: 'open:Fail' } })
    expect(useDeviceDataStore().commandLoadingKey).toBeNull()
  })
})
