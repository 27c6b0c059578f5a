// Validators: each judges the field's value and puts a validation record into
// the context. Messages are shown as they stand.
import { useDeviceDataStore } from '@/device'
import type { HookContext, ValidationRecord } from '../engine'
import { exactNumber, isBlank, textOf } from '../numbers'

type Options = Record<string, any> | undefined

const ok = (context: HookContext): HookContext => ({ ...context, value: { error: '', validateStatus: 'success' } satisfies ValidationRecord })
const fail = (context: HookContext, error: string): HookContext => ({
  ...context,
  value: { error, validateStatus: 'error' } satisfies ValidationRecord,
})

const EMAIL = /^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}$/

export function checkEmailValidate(context: HookContext, options?: Options): HookContext {
  return EMAIL.test(textOf(context.value)) ? ok(context) : fail(context, options?.message || 'Please enter the correct email format')
}

export function checkTextLengthValidate(context: HookContext, options?: Options): HookContext {
  const min = options?.min ?? 0
  const max = options?.max
  if (context.value === undefined || context.value === null) return ok(context)
  const length = Array.from(String(context.value)).length
  const bounded = max !== undefined && max !== null
  if (Number(min) === 0 && !bounded) return ok(context)
  if (Number(min) === 0) return length > Number(max) ? fail(context, `The max length is ${max}`) : ok(context)
  if (!bounded) return length < Number(min) ? fail(context, `The min length is ${min}`) : ok(context)
  return length > Number(max) || length < Number(min) ? fail(context, `Length should be ${min} to ${max}`) : ok(context)
}

export function checkTextNumberValidate(context: HookContext, options?: Options): HookContext {
  return /^[0-9]+$/.test(textOf(context.value)) ? ok(context) : fail(context, options?.message || 'The value must be number')
}

export function checkInputLimitWithCondition(context: HookContext, options?: Options): HookContext {
  const limits = textOf(options?.limits)
  if (limits === '') return ok(context)
  const value = textOf(context.value)
  return [...limits].some((ch) => value.includes(ch)) ? fail(context, options?.message || `Limit input ${limits}`) : ok(context)
}

/** A plate may not hold the frame's separators. */
export function checkInputPlate(context: HookContext): HookContext {
  return checkInputLimitWithCondition(context, { limits: '#*' })
}

export function checkRequiredValidate(context: HookContext, options?: Options): HookContext {
  const v = context.value
  return v === undefined || v === null || v === ''
    ? fail(context, options?.message || 'This field is required')
    : ok(context)
}

export function checkAvshowValidate(context: HookContext, options?: Options): HookContext {
  const record = typeof context.value === 'object' && context.value !== null ? (context.value as Record<string, unknown>) : {}
  const len = exactNumber(record.len)
  if (!(len > 0)) return fail(context, 'Scenes must be greater than 0')
  let filled = 0
  for (const [name, v] of Object.entries(record)) {
    if (name === 'len' || isBlank(v)) continue
    if (exactNumber(name) <= len) filled++
  }
  return filled >= len ? ok(context) : fail(context, options?.message || 'Please fill in all scenes')
}

function workmode(): Record<string, unknown> {
  const wm = useDeviceDataStore().getParam('workmode')
  return typeof wm === 'object' && wm !== null ? (wm as Record<string, unknown>) : {}
}

/** In mode "1" the repetition (c) and the alarm clock (d) are set together or not at all. */
export function checkKz7bWorkmode(context: HookContext, options?: Options): HookContext {
  const wm = workmode()
  if (textOf(wm.a) !== '1') return ok(context)
  const store = useDeviceDataStore()
  const c = wm.c
  const d = wm.d
  if (options?.key === 'c') {
    if (isBlank(d)) store.setValidateResult('workmode.d', { error: '', validateStatus: 'success' })
    else if (isBlank(c)) return fail(context, 'Please set the repetition method')
  } else if (options?.key === 'd') {
    if (isBlank(c)) store.setValidateResult('workmode.c', { error: '', validateStatus: 'success' })
    else if (isBlank(d)) return fail(context, 'Please set the alarm clock')
  }
  return ok(context)
}

const DIVISORS_OF_DAY = [0, 1, 2, 3, 4, 6, 8, 12, 24]

/** Mode "1": upload interval (s) and working duration (min); mode "2": start time and GPS interval (h). */
export function checkHz7cWorkmode(context: HookContext, options?: Options): HookContext {
  const wm = workmode()
  const mode = textOf(wm.a)
  const key = options?.key
  const v = key === 'b' || key === 'c' ? wm[key] : undefined
  if (key === 'b' && mode === '1') {
    if (isBlank(v)) return fail(context, 'Upload interval is required')
    const n = exactNumber(v)
    if (Number.isNaN(n) || n < 10 || n > 43200) return fail(context, 'Range: 10-43200s')
  } else if (key === 'b' && mode === '2') {
    if (isBlank(v)) return fail(context, 'Start time of the interval is required')
  } else if (key === 'c' && mode === '1') {
    if (isBlank(v)) return fail(context, 'Working duration is required')
    const n = exactNumber(v)
    if (Number.isNaN(n) || n < 5 || n > 43200) return fail(context, 'Range: 5-43200m')
    const b = exactNumber(wm.b)
    if (!Number.isNaN(b) && n <= b / 60) return fail(context, 'Duration must exceed interval')
  } else if (key === 'c' && mode === '2') {
    if (isBlank(v)) return fail(context, 'Interval of enable GPS is required')
    const n = exactNumber(v)
    if (Number.isNaN(n) || (n !== 0 && (n < 1 || n > 1440))) return fail(context, 'Range: 0/1~1440h')
    if (!DIVISORS_OF_DAY.includes(n) && n % 24 !== 0) return fail(context, 'Must be divisor or multiple of 24h')
  }
  return ok(context)
}

export default {
  checkAvshowValidate,
  checkEmailValidate,
  checkHz7cWorkmode,
  checkInputLimitWithCondition,
  checkInputPlate,
  checkKz7bWorkmode,
  checkRequiredValidate,
  checkTextLengthValidate,
  checkTextNumberValidate,
}
