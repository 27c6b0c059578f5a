// The one check of every value before it is written to the device, however it
// entered the forms: typed, read from a parameter file, or kept from a load.
// Each field of the model's pages gets what its input gets when typed into
// (the declared limits, no "*" or "#"), then its validators; the whole value
// of every key is searched for "*" and "#" too, places without a field
// included. Refused fields are marked where they are shown.
import { protocol, useDeviceDataStore } from '@/device'
import { feature } from '@/featureHooks'
import type { ValidationRecord } from '@/featureHooks'
import {
  checkFieldInput,
  FORBIDDEN_CHAR_TEXT,
  FRAME_BREAKERS,
  isNumberText,
  isPendingInput,
  pendingInputPaths,
  type FieldLimits,
} from '@/featureHooks/fieldCheck'
import type { Container, Field } from '@/protocols/format'
import { translate } from '@/i18n/useT'
import { logger } from '@/utils/logger'
import { asText, canShowParam, isRecord, type Rec } from './shared'

/** The parameter layouts, in menu order, whose fields hold values the device is sent. */
const LAYOUTS = ['param', 'alarm', 'ai', 'video'] as const

/** A value the checks refuse. */
export interface RefusedValue {
  /** The value path of the field (or of the place in the value when no field shows it). */
  path: string
  /** The parameter key the value belongs to. */
  key: string
  /** Why, in the window's language. */
  error: string
  /** The field's label in the window's language; '' when it has none. */
  label: string
  /** The menu entry (page) that shows the field; '' when none does. */
  page: string
}

interface PlacedField {
  field: Field
  container: Container
  page: string
}

function keyOf(path: string): string {
  return path.split('.')[0]
}

/** The fields of the pages the model's menu shows (every layout when it has no menu), in menu order. */
function placedFields(): PlacedField[] {
  const def = (protocol.data ?? {}) as Rec
  const menu = Array.isArray(def.menu?.items) ? def.menu.items.map((m: Rec) => m?.id) : null
  const pages = menu ? menu.filter((id: unknown) => (LAYOUTS as readonly unknown[]).includes(id)) : [...LAYOUTS]
  const out: PlacedField[] = []
  for (const page of pages as string[]) {
    const containers = def[page]?.items
    if (!Array.isArray(containers)) continue
    for (const container of containers) {
      if (!isRecord(container) || !Array.isArray(container.items)) continue
      for (const field of container.items) {
        if (isRecord(field) && typeof field.valueKey === 'string' && field.valueKey !== '') {
          out.push({ field: field as Field, container: container as Container, page })
        }
      }
    }
  }
  return out
}

/** The limits an input field checks what is typed into it against. */
function limitsOf(field: Field): FieldLimits {
  const attrs = isRecord(field.contentAttrs) ? field.contentAttrs : {}
  return {
    type: attrs.type,
    min: attrs.min,
    max: attrs.max,
    step: attrs.step,
    maxlength: attrs.maxlength,
    required: attrs.required === true,
    hooks: field.hooks,
  }
}

/** Places in a value whose text (or record key) holds "*" or "#", as value paths. */
function breakerPaths(value: unknown, path: string, out: string[] = []): string[] {
  if (typeof value === 'string') {
    if (FRAME_BREAKERS.test(value)) out.push(path)
  } else if (Array.isArray(value)) {
    value.forEach((v, i) => breakerPaths(v, `${path}.${i}`, out))
  } else if (isRecord(value)) {
    for (const [k, v] of Object.entries(value)) {
      if (FRAME_BREAKERS.test(k)) out.push(`${path}.${k}`)
      else breakerPaths(v, `${path}.${k}`, out)
    }
  }
  return out
}

function within(path: string, parent: string): boolean {
  return path === parent || path.startsWith(parent + '.')
}

function translated(key: unknown, raw = false): string {
  if (typeof key !== 'string' || key === '') return ''
  if (raw) return key
  const text = translate(key)
  // A label without a text shows as its key: say nothing rather than that.
  return text === key ? '' : text
}

/** The field's label; its card's when the field has none (a table, a widget). */
function labelOf({ field, container }: PlacedField): string {
  const own = translated(field.label, isRecord(field.labelAttrs) && field.labelAttrs.labelRaw === true)
  if (own) return own
  const card = isRecord(container.componentAttrs) ? container.componentAttrs : undefined
  return translated(card?.label, card?.labelRaw === true)
}

/** The stored value as the field shows it: its text, trimmed, through the field's preread hooks. */
function shownText(field: Field, stored: unknown): string {
  const value = asText(stored).trim()
  return asText(feature.preread({ value, valueKey: field.valueKey }, field.hooks?.preread)?.value)
}

/**
 * What is wrong with one field's value; nothing when it passes. The record
 * to keep at the field comes with it (its validators' result when they ran).
 */
function checkField(placed: PlacedField, read: (path: string) => unknown): { error?: string; record?: ValidationRecord } {
  const { field } = placed
  const path = field.valueKey as string
  const stored = read(path)
  if (breakerPaths(stored, path).length > 0) return { error: translate(FORBIDDEN_CHAR_TEXT) }
  // A field the page does not show cannot be mended there; its limits may
  // even depend on the fields that hide it.
  if (field.type === 'input' && canShowParam(field.dependentRequired, read)) {
    const limits = limitsOf(field)
    const raw = asText(stored).trim()
    // A converting field (minutes shown, seconds stored) must hold a number too.
    if (limits.type === 'number' && raw !== '' && !isNumberText(raw)) return { error: translate('paramInput.notNumber') }
    const problem = checkFieldInput(shownText(field, stored), limits)
    if (problem) return { error: translate(problem.key, problem.params) }
  }
  const validators = field.hooks?.validate
  if (validators === undefined || validators === null) return {}
  const result = feature.prevalidate({ value: stored, valueKey: path }, validators)
  const record = isRecord(result?.value) && 'validateStatus' in result.value ? (result.value as ValidationRecord) : undefined
  if (record?.validateStatus === 'error') return { error: record.error || translate('message.save.validateFail'), record }
  return { record }
}

/**
 * Checks every value of `keys` in the parameter record, marks each refused
 * field (a field still holding a refused typed text keeps its own mark) and
 * takes the marks of values that now pass away. Gives the refused values,
 * one per field, in page order, then places no field shows. Fails when the
 * field hooks could not be loaded: nothing passes unchecked.
 */
export async function checkValues(keys: Iterable<string>): Promise<RefusedValue[]> {
  await feature.whenReady()
  const data = useDeviceDataStore()
  const wanted = new Set(keys)
  const read = (path: string) => data.getParam(path)
  const refused: RefusedValue[] = []
  const fields = placedFields().filter((p) => wanted.has(keyOf(p.field.valueKey as string)))
  // A value path may have several fields (one per mode, the others hidden):
  // each is checked, the first refusal decides.
  const byPath = new Map<string, PlacedField[]>()
  for (const placed of fields) {
    const path = placed.field.valueKey as string
    byPath.set(path, [...(byPath.get(path) ?? []), placed])
  }
  const shown = (p: PlacedField) => canShowParam(p.field.dependentRequired, read)
  for (const [path, all] of byPath) {
    // The fields the page shows first: their limits, and their labels, are the ones the user sees.
    const group = [...all.filter(shown), ...all.filter((p) => !shown(p))]
    const pending = data.getValidateResult(path)
    if (isPendingInput(pending)) {
      refused.push({ path, key: keyOf(path), error: pending.error, label: labelOf(group[0]), page: group[0].page })
      continue
    }
    let mark: ValidationRecord | undefined
    let culprit: PlacedField | undefined
    for (const placed of group) {
      const { error, record } = checkField(placed, read)
      if (error !== undefined) {
        mark = { error, validateStatus: 'error' }
        culprit = placed
        break
      }
      mark = record ?? mark
    }
    data.setValidateResult(path, mark)
    if (culprit && mark) refused.push({ path, key: keyOf(path), error: mark.error, label: labelOf(culprit), page: culprit.page })
  }
  // A typed text refused by a field no page of the model lists (a field of
  // its own, a widget's) blocks the save all the same.
  for (const path of pendingInputPaths(data.validateResult)) {
    if (!wanted.has(keyOf(path)) || refused.some((r) => r.path === path)) continue
    const pending = data.getValidateResult(path) as { error: string }
    refused.push({ path, key: keyOf(path), error: pending.error, label: '', page: '' })
  }
  // Places of a key that no field shows still go into its frame.
  for (const key of wanted) {
    for (const place of breakerPaths(data.getParam(key), key)) {
      if (refused.some((r) => within(place, r.path))) continue
      refused.push({ path: place, key, error: translate(FORBIDDEN_CHAR_TEXT), label: '', page: '' })
    }
  }
  if (refused.length > 0) logger.warn('Values refused:', refused.map((r) => r.path).join(', '))
  return refused
}

/**
 * How a message names the refused values: "label (page)" each, in the
 * window's language; the value path where no field shows the value.
 */
export function refusedNames(refused: RefusedValue[]): string {
  const names: string[] = []
  for (const r of refused) {
    const label = r.label || r.path
    const name = r.page ? `${label} (${translate(`menu.${r.page}`)})` : label
    if (!names.includes(name)) names.push(name)
  }
  return names.join(', ')
}
