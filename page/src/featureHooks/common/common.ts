// Field hooks every model may name: conversions between what the device stores
// and what the user sees, number ranges, dependent fields of a mode, and the
// custom command button.
import { useDeviceDataStore, useDeviceStore, request, command } from '@/device'
import { openResultTip } from '@/components/dialog/openResultTip'
import { logger } from '@/utils/logger'
import type { Condition } from '@/protocols/format'
import type { HookContext } from '../engine'
import { isBlank, numberText, readNumber, textOf } from '../numbers'

type Options = Record<string, any> | undefined

export interface RangeRule {
  condition?: Condition[]
  range?: { min?: number | string; max?: number | string }
  valueKey?: string
}

interface DefaultRule {
  condition?: Condition[]
  default?: unknown
  valueKey?: string
}

const with_ = (context: HookContext, value: unknown): HookContext => ({ ...context, value })

const given = (v: unknown): boolean => v !== undefined && v !== null && v !== ''

/** How long a custom command may take before it counts as failed. */
export const ORDER_COMMAND_TIMEOUT = 30000

export function extendString(context: HookContext, options?: Options): HookContext {
  const { prefix = '', suffix = '' } = options ?? {}
  const v = context.value
  return with_(context, isBlank(v) ? '' : `${prefix}${v}${suffix}`)
}

export function splitExtenString(context: HookContext, options?: Options): HookContext {
  const { separator = ' ', prefix = '', suffix = '' } = options ?? {}
  const v = context.value
  if (isBlank(v)) return with_(context, '')
  const parts = String(v)
    .split(separator)
    .map((part) => (part === '' ? '' : `${prefix}${part}${suffix}`))
  return with_(context, parts.join(separator))
}

export function getDeviceType(context: HookContext): HookContext {
  return with_(context, textOf(useDeviceStore().devInfo?.c))
}

function digits(v: unknown): string {
  return textOf(v).replace(/[^0-9]/g, '')
}

export function second2minute(context: HookContext): HookContext {
  const d = digits(context.value)
  return with_(context, d === '' ? '' : numberText(Number(d) / 60))
}

export function minute2second(context: HookContext): HookContext {
  const d = digits(context.value)
  return with_(context, d === '' ? '' : numberText(Number(d) * 60))
}

export function m2km(context: HookContext): HookContext {
  return with_(context, readNumber(context.value) / 1000)
}

export function km2m(context: HookContext): HookContext {
  return with_(context, readNumber(context.value) * 1000)
}

export function correctNumberRange(context: HookContext, options?: Options): HookContext {
  const { min, max, include = [] } = options ?? {}
  if (context.value === '') return with_(context, '')
  const n = readNumber(context.value)
  if (!Number.isFinite(n)) return with_(context, '')
  if (Array.isArray(include) && include.some((x) => readNumber(x) === n)) return with_(context, numberText(n))
  if (given(min) && n < readNumber(min)) return with_(context, String(min))
  if (given(max) && n > readNumber(max)) return with_(context, String(max))
  return with_(context, numberText(n))
}

/**
 * The bounds a list of conditional range rules gives at the moment: the
 * first rule with a met condition chooses the range; a bound taken from
 * another field replaces that rule's. Nothing means no bound.
 */
export function conditionalRange(rules: RangeRule[]): { lower: unknown; upper: unknown } {
  const store = useDeviceDataStore()
  let selected: RangeRule | undefined
  let lowerTaken = false
  let upperTaken = false
  let lower: unknown
  let upper: unknown
  for (const rule of rules) {
    let met = false
    for (const cond of rule?.condition ?? []) {
      const stored = store.getParam(cond.valueKey ?? '')
      switch (cond.type) {
        case 'include':
          if ((cond.value ?? []).includes(textOf(stored))) met = true
          break
        case 'maxEqualValueKey':
          upperTaken = true
          upper = stored === undefined || stored === null ? undefined : String(stored)
          met = true
          break
        case 'minEqualValueKey':
          lowerTaken = true
          lower = stored === undefined || stored === null ? undefined : String(stored)
          met = true
          break
        default:
          break
      }
    }
    if (met && !selected) selected = rule
  }
  if (!lowerTaken) lower = selected?.range?.min ?? 0
  if (!upperTaken) upper = selected?.range?.max ?? 0
  // A bound taken from a field that holds the empty text is 0.
  const bound = (b: unknown) => (b === undefined || b === null ? b : b === '' ? '0' : String(b))
  return { lower: bound(lower), upper: bound(upper) }
}

export function correctNumberRangeWithCondition(context: HookContext, ...rules: RangeRule[]): HookContext {
  const n = readNumber(context.value)
  const { lower, upper } = conditionalRange(rules)
  if (!Number.isFinite(n)) return with_(context, '')
  if (lower !== undefined && lower !== null && n < readNumber(lower)) return with_(context, String(lower))
  if (upper !== undefined && upper !== null && n > readNumber(upper)) return with_(context, String(upper))
  return with_(context, numberText(n))
}

function holds(list: unknown, value: unknown): boolean {
  return Array.isArray(list) && list.includes(value)
}

export function setDefaultValue(context: HookContext, rules?: DefaultRule[]): HookContext {
  const store = useDeviceDataStore()
  const value = context.value
  const same = store.getParam(context.valueKey ?? '', { isRaw: true }) === value
  let fixed: unknown
  for (const rule of Array.isArray(rules) ? rules : []) {
    let met = false
    for (const cond of rule?.condition ?? []) {
      if (cond.type === 'include' && holds(cond.value, value)) met = true
      else if (cond.type === 'exclude' && !holds(cond.value, value)) met = true
      else if (cond.type === 'default') fixed = rule.default
    }
    if (!met || !rule.valueKey) continue
    let next = rule.default
    if (same) {
      const raw = store.getParam(rule.valueKey, { isRaw: true })
      if (!isBlank(raw)) next = raw
    }
    store.setParam(rule.valueKey, next)
  }
  return isBlank(fixed) ? context : with_(context, fixed)
}

export function clear(context: HookContext, paths?: string[]): HookContext {
  const store = useDeviceDataStore()
  for (const path of Array.isArray(paths) ? paths : []) store.setParam(path, '')
  return context
}

export function resetValue(context: HookContext, options?: Options): HookContext {
  const { type = 1, list = [] } = options ?? {}
  if (Number(type) === 1 && !isBlank(context.value)) {
    const store = useDeviceDataStore()
    for (const entry of Array.isArray(list) ? list : []) {
      if (entry?.valueKey) store.setParam(entry.valueKey, entry.value ?? '')
    }
  }
  return context
}

export function changeCommonValue(context: HookContext, options?: Options): HookContext {
  const { key, defaultValue = '' } = options ?? {}
  if (!key) return context
  const store = useDeviceDataStore()
  const own = textOf(context.valueKey).slice(textOf(context.valueKey).lastIndexOf('.') + 1)
  const record = store.getParam(key)
  if (typeof record !== 'object' || record === null) return context
  for (const name of Object.keys(record)) {
    if (name === 'str' || name === 'len' || name === own) continue
    if ((record as Record<string, unknown>)[name] === context.value) store.setParam(`${key}.${name}`, defaultValue)
  }
  return context
}

export function clearValidateError(context: HookContext, paths?: string[]): HookContext {
  const store = useDeviceDataStore()
  for (const path of Array.isArray(paths) ? paths : []) store.setValidateResult(path, undefined)
  return context
}

export function slice(context: HookContext, options?: Options): HookContext {
  const { start = 0, end } = options ?? {}
  const v = context.value
  const list: unknown[] = Array.isArray(v) ? v : typeof v === 'string' ? [...v] : []
  return with_(context, list.slice(Math.trunc(Number(start)), end === undefined ? undefined : Math.trunc(Number(end))))
}

/**
 * Runs one custom command ("<group>:<command>" in the context's `valueKey`)
 * and reports its outcome in a result tip; returns at once.
 */
export function orderCommand(context: HookContext): HookContext | undefined {
  if (!useDeviceStore().connect) {
    openResultTip({ type: 1, options: { type: 1, message: 'message.action.lostConnect' } })
    return undefined
  }
  const store = useDeviceDataStore()
  const key = textOf(context.valueKey)
  const name = key.split(':')[1] ?? ''
  store.setCommandLoadingKey(key)
  void (async () => {
    const stop = new AbortController()
    const timer = setTimeout(() => stop.abort(), ORDER_COMMAND_TIMEOUT)
    let ok = false
    try {
      // An error answer ends the exchange at once; anything else keeps it
      // waiting until the limit.
      const result = await request.exchange({
        id: 'tcmd',
        params: { a: `<${key}>` },
        timeout: ORDER_COMMAND_TIMEOUT,
        signal: stop.signal,
        fn: (text) => {
          const parsed = command.parseResponse({ data: text, id: 'tcmd' })
          if (parsed.code === 2) stop.abort()
          return parsed
        },
      })
      ok = result?.code === 0
    } catch (e) {
      logger.error(`Custom command ${key} failed:`, e)
    } finally {
      clearTimeout(timer)
    }
    openResultTip({ type: 2, options: { type: ok ? 2 : 1, isRaw: true, message: `${name}:${ok ? 'OK' : 'Fail'}` } })
    store.setCommandLoadingKey(null)
  })()
  return { ...context }
}

export default {
  changeCommonValue,
  clear,
  clearValidateError,
  correctNumberRange,
  correctNumberRangeWithCondition,
  extendString,
  getDeviceType,
  km2m,
  m2km,
  minute2second,
  orderCommand,
  resetValue,
  second2minute,
  setDefaultValue,
  slice,
  splitExtenString,
}
