// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { FeatureEngine, FeatureEngineError, feature, type HookContext } from '@/featureHooks'
import { logger } from '@/utils/logger'
import { quietConsole } from '@/testing/console'

beforeEach(quietConsole)

type Rec = Record<string, any>

/** An engine over hook modules of the test's own and a definition and store it holds. */
function engineWith(hooks: Rec, state: { def?: Rec; params?: Rec } = {}) {
  const params: Rec = state.params ?? {}
  const results: Rec = {}
  const box = { def: state.def ?? {} }
  const engine = new FeatureEngine({
    modules: { './common/test.ts': { default: hooks } },
    sources: {
      definition: () => box.def,
      getParam: (k) => params[k],
      setValidateResult: (k, v) => {
        results[k] = v
      },
    },
  })
  return { engine, params, results, box }
}

const add = (suffix: string) => (c: HookContext) => ({ ...c, value: `${c.value}${suffix}` })
const err = (message: string) => (c: HookContext) => ({ ...c, value: { error: message, validateStatus: 'error' } })
const pass = (c: HookContext) => ({ ...c, value: { error: '', validateStatus: 'success' } })

describe('feature engine chains', () => {
  it('returns the very context without a list, and nothing after an unknown hook, with a warning naming both', () => {
    const warn = vi.spyOn(logger, 'warn')
    const { engine } = engineWith({ a: add('a') }, { def: { version: 'KX7D2227' } })
    const ctx = { value: 'x', valueKey: 'k.a' }
    expect(engine.preread(ctx, undefined)).toBe(ctx)
    expect(engine.prechange(ctx, [{ type: 'nosuch' }])).toBeUndefined()
    expect(warn).toHaveBeenCalledWith(expect.stringMatching(/prechange hook "nosuch".*KX7D2227/))
  })

  it('skips a throwing hook, logs it once and goes on; passes params as further arguments', () => {
    const error = vi.spyOn(logger, 'error')
    const seen: unknown[] = []
    const { engine } = engineWith({
      a: add('1'),
      boom: () => {
        throw new Error('bad params')
      },
      args: (c: HookContext, ...params: unknown[]) => {
        seen.push(params)
        return { ...c, value: `${c.value}3` }
      },
    })
    const out = engine.postchange({ value: '', valueKey: 'x' }, [
      { type: 'a' },
      { type: 'boom' },
      { type: 'args', params: [{ min: 1 }, 'two'] },
    ])
    expect(out?.value).toBe('13')
    expect(seen).toEqual([[{ min: 1 }, 'two']])
    expect(error).toHaveBeenCalledTimes(1)
    expect(error).toHaveBeenCalledWith('postchange hook [boom] error', expect.any(Error))
  })

  it('gives the incoming context back when the list is malformed', () => {
    const error = vi.spyOn(logger, 'error')
    const { engine } = engineWith({ a: add('1') })
    const ctx = { value: 'v' }
    expect(engine.preread(ctx, 'not a list' as never)).toBe(ctx)
    expect(error).toHaveBeenCalledWith('preread error', expect.any(TypeError))
  })

  it('looks hooks up at each call: a model folder overrides common hooks only for that model', () => {
    const engine = new FeatureEngine({
      modules: {
        './common/x.ts': { default: { show: add('-common'), other: add('-other') } },
        './kx7d2227/x.ts': { default: { show: add('-kx7d') } },
      },
      sources: { definition: () => ({}), getParam: () => undefined, setValidateResult: () => {} },
    })
    const list = [{ type: 'show' }, { type: 'other' }]
    expect(engine.preread({ value: 'v' }, list)?.value).toBe('v-common-other')
    engine.setVersion('KX7D2227')
    expect(engine._version).toBe('kx7d2227')
    expect(engine.preread({ value: 'v' }, list)?.value).toBe('v-kx7d-other')
    engine.setVersion('KY7M2227')
    expect(engine.preread({ value: 'v' }, list)?.value).toBe('v-common-other')
  })
})

describe('prevalidate', () => {
  const { engine } = engineWith({
    checkTextLengthValidate: (c: HookContext) =>
      String(c.value ?? '').length < 6 ? err('Length should be 6 to 20')(c) : pass(c),
    checkTextNumberValidate: (c: HookContext) => (/^\d+$/.test(String(c.value)) ? pass(c) : err('The value must be number')(c)),
    never: vi.fn(pass),
  })
  const devid = [
    { type: 'checkTextLengthValidate', params: [{ isRequired: true, min: 6, max: 20 }] },
    { type: 'checkTextNumberValidate' },
  ]

  it.each([
    ['', 'error', 'Length should be 6 to 20'],
    ['12345678', 'success', ''],
    ['12345a', 'error', 'The value must be number'],
  ])('device id %j gives %s', (value, status, message) => {
    expect(engine.prevalidate({ value, valueKey: 'devid.a' }, devid)?.value).toEqual({ error: message, validateStatus: status })
  })

  it('passes empty values without calling a validator that is not required ("0" is not empty)', () => {
    const { engine: e, } = engineWith({ never: vi.fn(err('called')) })
    for (const value of [undefined, null, '', 0, false, NaN]) {
      expect(e.prevalidate({ value }, [{ type: 'never', params: [{ isRequired: false }] }])?.value).toEqual({
        error: '',
        validateStatus: 'success',
      })
    }
    expect(e.prevalidate({ value: '0' }, [{ type: 'never' }])?.value).toEqual({ error: 'called', validateStatus: 'error' })
  })

  it('keeps an absent or empty list a no-op, and an unknown validator counts as passed', () => {
    const ctx = { value: 'abc' }
    expect(engine.prevalidate(ctx, undefined)).toBe(ctx)
    expect(engine.prevalidate(ctx, [])).toBe(ctx)
    expect(engine.prevalidate(ctx, [{ type: 'missing' }])).toBeUndefined()
  })
})

describe('validateAll', () => {
  const container = (items: Rec[]) => ({ id: 'c', componentAttrs: { type: 'base', label: '' }, items })
  const checked = (valueKey: string, validate: Rec[] = [{ type: 'check' }]) => ({ id: valueKey, type: 'input', valueKey, hooks: { validate } })
  const check = (c: HookContext) => (c.value === 'bad' ? err(`bad ${c.valueKey}`)(c) : pass(c))

  it('stops at the first failure, leaving the fields after it as they were', async () => {
    const { engine, results } = engineWith(
      { check },
      {
        def: { param: { items: [container([checked('a.a'), checked('b.a')])] }, video: { items: [container([checked('c.a')])] } },
        params: { 'a.a': 'fine', 'b.a': 'bad', 'c.a': 'bad' },
      },
    )
    results['c.a'] = 'old'
    await expect(engine.validateAll()).resolves.toBe(true)
    expect(results).toEqual({
      'a.a': { error: '', validateStatus: 'success' },
      'b.a': { error: 'bad b.a', validateStatus: 'error' },
      'c.a': 'old',
    })
  })

  it('walks param, video and ai in that order; empty lists and the other layouts never fail', async () => {
    const order: string[] = []
    const { engine, results } = engineWith(
      { check: (c: HookContext) => (order.push(String(c.valueKey)), pass(c)) },
      {
        def: {
          ai: { items: [container([checked('ai.a')])] },
          alarm: { items: [container([checked('alarm.a')])] },
          param: { items: [container([checked('p.a'), checked('empty.a', []), { id: 'n', type: 'text', valueKey: 'n.a' }])] },
          video: { items: [container([checked('v.a')])] },
        },
        params: { 'ai.a': 'x', 'alarm.a': 'bad', 'p.a': 'x', 'v.a': 'x', 'empty.a': 'bad' },
      },
    )
    await expect(engine.validateAll()).resolves.toBe(false)
    expect(order).toEqual(['p.a', 'v.a', 'ai.a'])
    expect(Object.keys(results)).toEqual(['p.a', 'empty.a', 'v.a', 'ai.a'])
    expect(results['empty.a']).toBeUndefined()
  })

  it('refuses to pass when the hooks could not be loaded, and waits for a load in progress', async () => {
    const error = vi.spyOn(logger, 'error')
    const sources = { definition: () => ({}), getParam: () => undefined, setValidateResult: () => {} }
    const broken = new FeatureEngine({ loaders: { './common/x.ts': () => Promise.reject(new Error('no module')) }, sources })
    await expect(broken.validateAll()).rejects.toBeInstanceOf(FeatureEngineError)
    await expect(broken.init()).rejects.toThrow('Field hooks could not be loaded: no module')
    await expect(broken.validateAll()).rejects.toThrow('no module')
    expect(error).toHaveBeenCalledWith('Failed to load the field hooks:', expect.any(Error))

    let release!: (m: unknown) => void
    const slow = new FeatureEngine({ loaders: { './common/x.ts': () => new Promise((r) => (release = r)) }, sources })
    void slow.init()
    const pending = slow.validateAll()
    release({ default: { check } })
    await expect(pending).resolves.toBe(false)
    expect(slow.ready).toBe(true)
  })
})

describe('the page engine', () => {
  it('holds the 30 hooks of the three common modules from the start', () => {
    expect(feature.ready).toBe(true)
    expect(Object.keys(feature._feature)).toEqual(['common'])
    expect(Object.keys(feature._data).sort()).toEqual(
      [
        'changeCommonValue', 'clear', 'clearValidateError', 'correctNumberRange', 'correctNumberRangeWithCondition',
        'extendString', 'getDeviceType', 'km2m', 'm2km', 'minute2second', 'orderCommand', 'resetValue', 'second2minute',
        'setDefaultValue', 'slice', 'splitExtenString',
        'checkAvshowValidate', 'checkEmailValidate', 'checkHz7cWorkmode', 'checkInputLimitWithCondition', 'checkInputPlate',
        'checkKz7bWorkmode', 'checkRequiredValidate', 'checkTextLengthValidate', 'checkTextNumberValidate',
        'getAisup', 'getKl7pAisup', 'readas', 'setAisup', 'setKl7pAisup',
      ].sort(),
    )
  })
})
