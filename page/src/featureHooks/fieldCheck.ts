// What a typed value must be before an input field stores it: the limits its
// definition declares (a number field's range, whether it takes fractions, a
// text's length, a value the device needs). A value that breaks one is not
// stored: its message stays at the field, with the typed text, until the value
// is mended, and a save is refused meanwhile.
import { frameUncarried } from '@/device'
import { translate } from '@/i18n/useT'
import type { HookCall, Hooks } from '@/protocols/format'
import { isRecord } from '@/utils/common'
import { conditionalRange, type RangeRule } from './common/common'
import { readNumber } from './numbers'

/** The declared limits of an input field (its `contentAttrs` and `hooks`). */
export interface FieldLimits {
  type?: unknown
  min?: unknown
  max?: unknown
  step?: unknown
  maxlength?: unknown
  required?: unknown
  hooks?: Hooks
}

/** Why a typed value is refused: a text key of the `paramInput` texts and its values. */
export interface FieldProblem {
  key: string
  params?: Record<string, string | number>
}

/** A field's validation record while a refused value waits to be mended. */
export interface PendingInput {
  error: string
  validateStatus: 'error'
  /** The text the user typed, kept so the field shows it again. */
  input: string
}

const NUMBER = /^[+-]?(\d+\.?\d*|\.\d+)$/

/** The characters a device frame cannot carry in a value. */
export const FRAME_BREAKERS = /[*#]/

/** Text key of the refusal of a value that holds "*" or "#". */
export const FORBIDDEN_CHAR_TEXT = 'paramInput.forbiddenChar'

function given(v: unknown): boolean {
  return v !== undefined && v !== null && v !== ''
}

function finite(v: unknown): number | undefined {
  if (!given(v)) return undefined
  const n = readNumber(v)
  return Number.isFinite(n) ? n : undefined
}

/** A field takes fractions only when its step or one of its bounds has one. */
function takesFractions(limits: FieldLimits): boolean {
  return [limits.step, limits.min, limits.max].some((v) => {
    const n = finite(v)
    return n !== undefined && !Number.isInteger(n)
  })
}

function rangeCalls(hooks: Hooks | undefined, type: string): HookCall[] {
  const list = hooks?.prechange
  return Array.isArray(list) ? list.filter((c) => c?.type === type) : []
}

/** Numbers the range hooks accept outside the range (such as 0 for "off"). */
function exceptions(hooks: Hooks | undefined): number[] {
  const out: number[] = []
  for (const call of rangeCalls(hooks, 'correctNumberRange')) {
    const options = call.params?.[0]
    if (isRecord(options) && Array.isArray(options.include)) {
      for (const x of options.include) {
        const n = finite(x)
        if (n !== undefined) out.push(n)
      }
    }
  }
  return out
}

/** The field's range now: the declared bounds, narrowed by ranges that depend on other fields. */
function currentRange(limits: FieldLimits): { min?: number; max?: number } {
  let min = finite(limits.min)
  let max = finite(limits.max)
  for (const call of rangeCalls(limits.hooks, 'correctNumberRangeWithCondition')) {
    const rules = (Array.isArray(call.params) ? call.params : []) as RangeRule[]
    const { lower, upper } = conditionalRange(rules)
    const lo = finite(lower)
    const hi = finite(upper)
    if (lo !== undefined) min = min === undefined ? lo : Math.max(min, lo)
    if (hi !== undefined) max = max === undefined ? hi : Math.min(max, hi)
  }
  return { min, max }
}

/**
 * Checks a text, exactly as it would be written, against the field's
 * declared limits; nothing when it may be stored. Spaces around it are
 * refused, not trimmed away: the device would get them.
 */
export function checkFieldInput(text: string, limits: FieldLimits): FieldProblem | undefined {
  if (text === '') return limits.required === true ? { key: 'paramInput.required' } : undefined
  if (text.trim() !== text) return { key: limits.type === 'number' ? 'paramInput.spacedNumber' : 'paramInput.spacedText' }
  if (limits.type === 'number') {
    if (!NUMBER.test(text)) return { key: 'paramInput.notNumber' }
    const n = Number(text)
    if (!Number.isInteger(n) && !takesFractions(limits)) return { key: 'paramInput.wholeNumber' }
    if (exceptions(limits.hooks).includes(n)) return undefined
    const { min, max } = currentRange(limits)
    const below = min !== undefined && n < min
    const above = max !== undefined && n > max
    if (below || above) {
      if (min !== undefined && max !== undefined) return { key: 'paramInput.range', params: { min, max } }
      return below ? { key: 'paramInput.min', params: { min: min! } } : { key: 'paramInput.max', params: { max: max! } }
    }
    return undefined
  }
  // The device's frames use "*" and "#" as separators: no text may carry them.
  if (FRAME_BREAKERS.test(text)) return { key: FORBIDDEN_CHAR_TEXT }
  // Nor a character their encoding (GBK) has no code for.
  const ch = frameUncarried(text)
  if (ch !== undefined) return { key: 'paramInput.notCarried', params: { ch: uncarriedName(ch) } }
  const maxlength = finite(limits.maxlength)
  const length = Array.from(text).length
  if (maxlength !== undefined && length > maxlength) {
    return { key: 'paramInput.tooLong', params: { max: maxlength, length } }
  }
  return undefined
}

/**
 * How a message names a character a frame cannot carry, so that it can be
 * told and found: with its code point ("😀 (U+1F600)"); the replacement
 * character, which stands where a byte of the device's text (or a file's)
 * could not be read, as such.
 */
export function uncarriedName(ch: string): string {
  const point = ch.codePointAt(0) ?? 0
  if (point === 0xfffd) return translate('paramInput.unreadableChar')
  return translate('paramInput.charCode', { ch, code: point.toString(16).toUpperCase().padStart(4, '0') })
}

/**
 * Why a stored text is no number a number field takes (signs and a decimal
 * point; no exponent, no "Infinity", no spaces around it); nothing when it is
 * one or empty.
 */
export function numberTextProblem(text: string): FieldProblem | undefined {
  if (text === '') return undefined
  if (text.trim() !== text) return { key: 'paramInput.spacedNumber' }
  return NUMBER.test(text) ? undefined : { key: 'paramInput.notNumber' }
}

export function isPendingInput(v: unknown): v is PendingInput {
  return isRecord(v) && v.validateStatus === 'error' && typeof v.input === 'string'
}

/** The value paths of a validation tree whose fields hold a refused value. */
export function pendingInputPaths(tree: unknown, prefix = ''): string[] {
  if (!isRecord(tree)) return []
  if (isPendingInput(tree)) return [prefix]
  const out: string[] = []
  for (const [k, v] of Object.entries(tree)) out.push(...pendingInputPaths(v, prefix ? `${prefix}.${k}` : k))
  return out
}
