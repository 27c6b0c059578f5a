import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useDeviceDataStore, command, request, type DeviceTransport } from '@/device'
import { feature } from '@/featureHooks'
import * as check from '@/featureHooks/common/checkValidate'
import * as ai from '@/featureHooks/common/ai'
import { openResultTip } from '@/components/dialog/openResultTip'
import { useGlobalDialog } from '@/components/dialog/useGlobalDialog'
import { quietConsole } from '@/testing/console'
import en from '@/lang/common/en.json'

vi.mock('@/components/dialog/openResultTip', () => ({ openResultTip: vi.fn() }))

beforeEach(() => {
  quietConsole()
  sessionStorage.clear()
  setActivePinia(createPinia())
  vi.mocked(openResultTip).mockClear()
})

const error = (message: string) => ({ error: message, validateStatus: 'error' })
const success = { error: '', validateStatus: 'success' }

describe('validators through prevalidate', () => {
  const devid = [
    { type: 'checkTextLengthValidate', params: [{ isRequired: true, min: 6, max: 20 }] },
    { type: 'checkTextNumberValidate' },
  ]
  const email = [{ type: 'checkEmailValidate', params: [{ isRequired: false, message: 'Please enter the correct email format' }] }]

  it.each([
    [devid, '12345', error('Length should be 6 to 20')],
    [devid, '1'.repeat(21), error('Length should be 6 to 20')],
    [devid, '', error('Length should be 6 to 20')],
    [devid, '12345678a', error('The value must be number')],
    [devid, '12345678', success],
    [email, '', success],
    [email, 'fit@example', error('Please enter the correct email format')],
    [email, 'fit.ter+1@mail.example.com', success],
    [email, 'a@b.c', error('Please enter the correct email format')],
    [[{ type: 'checkInputPlate' }], 'AB*123', error('Limit input #*')],
    [[{ type: 'checkInputPlate' }], 'AB#123', error('Limit input #*')],
    [[{ type: 'checkInputPlate' }], '粤B12345', success],
  ])('%#: %j', (list, value, out) => {
    expect(feature.prevalidate({ value, valueKey: 'f.a' }, list)?.value).toEqual(out)
  })
})

describe('validators on their own', () => {
  const v = (hook: (...a: any[]) => any, value: unknown, options?: unknown) => hook({ value, valueKey: 'f.a' }, options).value

  it('length messages for each kind of bound; an absent value passes', () => {
    expect(v(check.checkTextLengthValidate, 'abc', {})).toEqual(success)
    expect(v(check.checkTextLengthValidate, 'abcdef', { max: 5 })).toEqual(error('The max length is 5'))
    expect(v(check.checkTextLengthValidate, 'ab', { min: 3 })).toEqual(error('The min length is 3'))
    expect(v(check.checkTextLengthValidate, '', { min: 3 })).toEqual(error('The min length is 3'))
    expect(v(check.checkTextLengthValidate, undefined, { min: 3 })).toEqual(success)
    expect(v(check.checkTextLengthValidate, '中文字', { min: 1, max: 3 })).toEqual(success)
  })

  it('custom messages replace the validators own', () => {
    expect(v(check.checkTextNumberValidate, '1.5', { message: 'Digits only' })).toEqual(error('Digits only'))
    expect(v(check.checkEmailValidate, 'x', { message: 'Mail?' })).toEqual(error('Mail?'))
    expect(v(check.checkInputLimitWithCondition, 'a,b', { limits: ',' })).toEqual(error('Limit input ,'))
    expect(v(check.checkInputLimitWithCondition, 'a,b', {})).toEqual(success)
    expect(v(check.checkRequiredValidate, '', undefined)).toEqual(error('This field is required'))
    expect(v(check.checkRequiredValidate, '0', undefined)).toEqual(success)
  })

  it.each([
    [{ len: '0' }, error('Scenes must be greater than 0')],
    [{ len: '2', 1: '3', 2: '' }, error('Please fill in all scenes')],
    [{ len: '2', 1: '3', 3: '1' }, error('Please fill in all scenes')],
    [{ len: '2', 1: '3', 2: '1' }, success],
    // The count as it would be written.
    [{ len: ' 2', 1: '3', 2: '1' }, error('Scenes must be greater than 0')],
  ])('audio-video scenes %j', (value, out) => {
    expect(v(check.checkAvshowValidate, value)).toEqual(out)
  })
})

describe('work-mode checks', () => {
  const hz7c = (key: string, workmode: Record<string, string>) => {
    useDeviceDataStore().updateParam({ workmode })
    return check.checkHz7cWorkmode({ value: workmode[key], valueKey: `workmode.${key}` }, { key, isRequired: true }).value
  }

  it.each([
    ['c', { a: '1', b: '600', c: '10' }, 'Duration must exceed interval'],
    ['c', { a: '1', b: '600', c: '11' }, ''],
    ['c', { a: '1', b: '', c: '5' }, ''],
    ['c', { a: '1', b: '600', c: '' }, 'Working duration is required'],
    ['c', { a: '1', b: '600', c: '4' }, 'Range: 5-43200m'],
    ['b', { a: '1', b: '9', c: '' }, 'Range: 10-43200s'],
    ['b', { a: '1', b: '', c: '' }, 'Upload interval is required'],
    ['b', { a: '2', b: '', c: '' }, 'Start time of the interval is required'],
    ['b', { a: '2', b: '08:00', c: '' }, ''],
    ['c', { a: '2', b: '08:00', c: '5' }, 'Must be divisor or multiple of 24h'],
    ['c', { a: '2', b: '08:00', c: '48' }, ''],
    ['c', { a: '2', b: '08:00', c: '0' }, ''],
    ['c', { a: '2', b: '08:00', c: '1441' }, 'Range: 0/1~1440h'],
    ['c', { a: '2', b: '08:00', c: '' }, 'Interval of enable GPS is required'],
    ['a', { a: '1', b: '', c: '' }, ''],
    ['c', { a: '3', b: '', c: '' }, ''],
    // Judged as written: spaces make no number.
    ['b', { a: '1', b: '600 ', c: '' }, 'Range: 10-43200s'],
    ['c', { a: '1', b: '600', c: ' 11' }, 'Range: 5-43200m'],
    ['c', { a: '2', b: '08:00', c: '48 ' }, 'Range: 0/1~1440h'],
  ])('HZ7C2227 %s of %j: %j', (key, workmode, message) => {
    expect(hz7c(key, workmode)).toEqual(message ? error(message) : success)
  })

  it('KZ7B2227 wants repetition and alarm clock together in mode 1, and clears the partner error', () => {
    const store = useDeviceDataStore()
    const kz7b = (key: string) => check.checkKz7bWorkmode({ value: store.getParam(`workmode.${key}`), valueKey: `workmode.${key}` }, { key, isRequired: true }).value

    store.updateParam({ workmode: { a: '1', b: '60', c: '1', d: '' } })
    expect(kz7b('d')).toEqual(error('Please set the alarm clock'))
    expect(kz7b('c')).toEqual(success)
    store.updateParam({ workmode: { a: '1', b: '60', c: '', d: '08:00' } })
    expect(kz7b('c')).toEqual(error('Please set the repetition method'))

    store.setValidateResult('workmode.d', error('Please set the alarm clock'))
    store.updateParam({ workmode: { a: '1', b: '60', c: '', d: '' } })
    expect([kz7b('c'), kz7b('d')]).toEqual([success, success])
    expect(store.getValidateResult('workmode.d')).toEqual(success)
    store.updateParam({ workmode: { a: '2', c: '1', d: '' } })
    expect(kz7b('d')).toEqual(success)
  })
})

describe('AI capability hooks', () => {
  const stored = (record: Record<string, string>) => useDeviceDataStore().updateParam({ aisup: record })
  const get = (hook: (...a: any[]) => any, options: object) =>
    hook({ value: useDeviceDataStore().getParam('aisup'), valueKey: 'aisup' }, options)
  const click = (hook: (...a: any[]) => any, key: string, options: object, clear = false) =>
    hook({ value: clear ? undefined : key, key, valueKey: 'aisup' }, options).value

  it('shows the channels that carry a function', () => {
    stored({ str: 'adas,dms+bsd,', a: 'adas', b: 'DMS+bsd', c: '' })
    expect(get(ai.getAisup, { id: 'dms' }).value).toBe('b')
    expect(get(ai.getAisup, { id: 'bsd', isMulti: true }).value).toEqual(['b'])
    expect(get(ai.getAisup, { id: 'adas', isMulti: true }).value).toEqual(['a'])
    expect(get(ai.getAisup, { id: 'none' }).value).toBe('')
    expect(get(ai.getAisup, {}).value).toBe('')
  })

  it('moves a single-channel function to the clicked channel on a copy of the record', () => {
    stored({ a: 'adas', b: 'dms', c: '' })
    const before = useDeviceDataStore().getParam('aisup')
    expect(click(ai.setAisup, 'b', { id: 'adas' })).toEqual({ a: '', b: 'dms+adas', c: '' })
    // Nothing changes in the store until the field writes the value back.
    expect(useDeviceDataStore().getParam('aisup')).toEqual(before)
  })

  it('keeps a full multi-channel function as it is and lets chOnly exchange or refuse', () => {
    stored({ a: 'adas', b: '', c: 'dms', d: '' })
    const limited = { id: 'dms', isMulti: true, max: 1, chOnly: true, exchange: true }
    expect(click(ai.setAisup, 'd', limited)).toEqual({ a: 'adas', b: '', c: 'dms', d: '' })
    expect(click(ai.setAisup, 'a', { id: 'bsd', isMulti: true, max: 2, chOnly: true, exchange: true })).toEqual({ a: 'bsd', b: '', c: 'dms', d: '' })
    expect(click(ai.setAisup, 'a', { id: 'bsd', isMulti: true, chOnly: true })).toEqual({ a: 'adas', b: '', c: 'dms', d: '' })
    expect(click(ai.setAisup, 'b', { id: 'bsd', isMulti: true })).toEqual({ a: 'adas', b: 'bsd', c: 'dms', d: '' })
  })

  it('clears the function from the clicked channel only', () => {
    stored({ a: 'adas+dms', b: 'dms' })
    expect(click(ai.setAisup, 'a', { id: 'dms', isMulti: true }, true)).toEqual({ a: 'adas', b: 'dms' })
  })

  it('kl7p: swaps functions between channels and disables channels once the maximum is reached', () => {
    stored({ a: 'adas', b: 'dms', c: '' })
    expect(click(ai.setKl7pAisup, 'b', { id: 'adas', max: 1, chOnly: true })).toEqual({ a: 'dms', b: 'adas', c: '' })
    stored({ a: 'adas', b: 'dms', c: 'bsd', d: 'bsd', e: 'bsd', f: 'bsd', g: '', h: '' })
    const options = { id: 'bsd', isMulti: true, max: 4, options: ['c', 'd', 'e', 'f', 'g', 'h'] }
    expect(get(ai.getKl7pAisup, options)).toMatchObject({ value: ['c', 'd', 'e', 'f'], disableValues: ['g', 'h'] })
    stored({ a: 'adas', c: 'bsd' })
    expect(get(ai.getKl7pAisup, options).disableValues).toEqual([])
    expect(get(ai.getKl7pAisup, { id: 'adas' })).toMatchObject({ value: 'a', disableValues: [] })
  })
})

describe('readas', () => {
  let saved: DeviceTransport | null
  const host = { open: vi.fn(() => ({ name: Symbol('ReadasTip') })), update: vi.fn(), close: vi.fn() }
  beforeEach(async () => {
    await command.whenReady()
    saved = request.instance
    ai.resetReadasDialog()
    host.open.mockClear()
    host.update.mockClear()
    useGlobalDialog().globalDialogRef.value = host as never
  })
  afterEach(() => {
    request.instance = saved
    useGlobalDialog().globalDialogRef.value = null
    vi.useRealTimers()
  })

  const transport = (reply: (o: any) => Promise<any>) => {
    const calls: any[] = []
    request.instance = { isOpen: true, writeUntil: vi.fn(async (o: any) => (calls.push(o), reply(o))) } as unknown as DeviceTransport
    return calls
  }

  it('sends nothing until confirmed, then reports success and clears the busy mark', async () => {
    const calls = transport(async (o) => o.fn('*resp:OK#readas:OK*'))
    const ctx = { value: null, valueKey: 'readas.a' }
    expect(ai.readas(ctx)).toEqual(ctx)
    expect(calls).toHaveLength(0)
    const attrs = (host.open.mock.calls[0] as any[])[1].attrs
    expect((host.open.mock.calls[0] as any[])[0]).toBe('ReadasTip')
    expect(attrs).toMatchObject({ class: 'base-dialog', width: 425, visible: true, showClose: false, closeOnClickModal: false })
    attrs.confirmCallback()
    expect(useDeviceDataStore().loading).toBe(true)
    await vi.waitFor(() => expect(openResultTip).toHaveBeenCalled())
    expect(calls[0]).toMatchObject({ data: '*readas#*', timeout: 2000 })
    expect(openResultTip).toHaveBeenCalledWith({ type: 1, options: { type: 2, message: 'message.readas.success' } })
    expect(useDeviceDataStore().loading).toBe(false)

    ai.readas(ctx)
    expect(host.open).toHaveBeenCalledTimes(1)
    expect(host.update).toHaveBeenCalledWith(expect.any(Symbol), 'attrs', expect.objectContaining({ visible: true }))
  })

  it('warns before it restores and reports in the English texts the dialog and tips show', () => {
    expect(en.message.restore.title).toBe('Sensitive operation')
    expect(en.message.readas).toEqual({
      confirm: 'It will restore the AI settings to factory settings. This operation is irreversible, please proceed with caution.',
      failed: 'Restore failed.',
      success: 'Restore success.',
    })
  })

  it('reports a failure when the device does not answer in 2 seconds', async () => {
    vi.useFakeTimers()
    transport((o) => new Promise((_, reject) => setTimeout(() => reject({ code: 1, message: 'Function execution timeout' }), o.timeout)))
    ai.readas({ value: null, valueKey: 'readas.a' })
    ;(host.open.mock.calls[0] as any[])[1].attrs.confirmCallback()
    await vi.advanceTimersByTimeAsync(1999)
    expect(openResultTip).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(openResultTip).toHaveBeenCalledWith({ type: 1, options: { type: 1, message: 'message.readas.failed' } })
    expect(useDeviceDataStore().loading).toBe(false)
  })
})
