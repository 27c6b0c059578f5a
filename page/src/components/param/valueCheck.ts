// The one check of every value before it is written to the device, however it
// entered the forms: typed, read from a parameter file, or kept from a load.
// Every place of the model's pages — each field, and each cell of the tables
// and widgets on them — gets what its control takes: an input's declared
// limits, a choice among the values offered, a switch's two values, a real
// time; then a field's validators. The whole value of every key is searched
// for what a frame cannot carry ("*", "#", text GBK has no code for), places
// without a field included. Each is judged as the exact text a frame would
// carry: nothing is trimmed first. Refused places are marked where they are
// shown. A value the device itself reported, unchanged since, does not stop a
// save, also as one element of a list (a wake-up time, a pane): writing it
// back changes nothing; outside its limits it is marked as a warning that
// names each such element. A text of the device's own that a frame cannot
// carry back is not refused either while nobody changed its key: the key is
// left unwritten, and its field and every other field and cell of the key
// say so. Once another part of that key was changed, the text is refused at
// its field: the change cannot be written without it, and is never dropped
// in silence. The marks follow the values: a change to a judged key has the
// key judged again at once (see `follow`).
import { frameUncarried, useDeviceDataStore } from '@/device'
import { feature } from '@/featureHooks'
import type { ValidationRecord } from '@/featureHooks'
import {
  checkFieldInput,
  FORBIDDEN_CHAR_TEXT,
  FRAME_BREAKERS,
  isPendingInput,
  numberTextProblem,
  pendingInputPaths,
  uncarriedName,
  type FieldLimits,
  type PendingInput,
} from '@/featureHooks/fieldCheck'
import { translate } from '@/i18n/useT'
import { deepCopy, deleteAt, getAt, getErrorMessage, setAt } from '@/utils/common'
import { logger } from '@/utils/logger'
import { formPlaces, type Place } from './places'
import { pickerValue } from './fields/pickerValue'
import { asText, isRecord, type Rec } from './shared'

/** A value the checks refuse. */
export interface RefusedValue {
  /** The value path of the field or cell (or of the place in the value when none shows it). */
  path: string
  /** The parameter key the value belongs to. */
  key: string
  /** Why, in the window's language. */
  error: string
  /** The field's label (a cell: its column) in the window's language; '' when it has none. */
  label: string
  /** The menu entry (page) that shows it; '' when none does. */
  page: string
  /** The title of its card; '' when it has none. */
  card?: string
  /** A table cell's row. */
  row?: string
}

type Read = (path: string) => unknown

function keyOf(path: string): string {
  return path.split('.')[0]
}

function within(path: string, parent: string): boolean {
  return path === parent || path.startsWith(parent + '.')
}

/** The first character of a text that a frame cannot carry: "*" or "#", or one GBK has no code for. */
function uncarriedChar(text: string): string | undefined {
  return FRAME_BREAKERS.exec(text)?.[0] ?? frameUncarried(text)
}

/** Why a text cannot go into a frame: "*" or "#", or a character GBK cannot carry. */
function uncarried(text: string): string | undefined {
  if (FRAME_BREAKERS.test(text)) return translate(FORBIDDEN_CHAR_TEXT)
  const ch = frameUncarried(text)
  return ch === undefined ? undefined : translate('paramInput.notCarried', { ch: uncarriedName(ch) })
}

interface Uncarried {
  path: string
  error: string
  /** The character at fault, as a message names it. */
  ch: string
}

/**
 * Places in a value whose text (or record key) a frame cannot carry, as value
 * paths with the reason. A record's whole text as read (`str`) is never
 * written, only its fields are: it is not looked at.
 */
function uncarriedPlaces(value: unknown, path: string, out: Uncarried[] = []): Uncarried[] {
  if (typeof value === 'string') {
    const error = uncarried(value)
    if (error) out.push({ path, error, ch: uncarriedName(uncarriedChar(value)!) })
  } else if (Array.isArray(value)) {
    value.forEach((v, i) => uncarriedPlaces(v, `${path}.${i}`, out))
  } else if (isRecord(value)) {
    for (const [k, v] of Object.entries(value)) {
      if (k === 'str') continue
      const error = uncarried(k)
      if (error) out.push({ path: `${path}.${k}`, error, ch: uncarriedName(uncarriedChar(k)!) })
      else uncarriedPlaces(v, `${path}.${k}`, out)
    }
  }
  return out
}

/**
 * Whether the value at a path is what the device itself reported there: a
 * value nobody changed since the device's last report (or acknowledgement).
 */
function asReported(path: string): boolean {
  const data = useDeviceDataStore()
  const reported = data.getReported(path)
  return reported !== undefined && sameValue(data.getParam(path), reported)
}

/** Why the device's own text at a place cannot be written back as it was read. */
function notSentBack(place: Uncarried): string {
  return translate('paramInput.notSentBack', { ch: place.ch })
}

/**
 * Whether anything in a key's value differs from what the device reported
 * for it: a change somebody (or a file) made since the device's last report.
 * What a control filled in by itself as it was shown is no change.
 */
function keyChanged(key: string): boolean {
  const data = useDeviceDataStore()
  return !sameValue(data.getParam(key), data.getReported(key))
}

/**
 * Why the device's own text at a place is refused once another part of its
 * key was changed: nothing of the key can be written while it holds that
 * character. A place nobody can edit (an alarm's name) says how to go on.
 */
function changedBeside(place: Uncarried, readonly: boolean): string {
  return translate(readonly ? 'paramInput.notSentBackFixed' : 'paramInput.notSentBackChanged', { ch: place.ch })
}

/**
 * What the other places of a key say of the device's own text that a frame
 * cannot carry back, held at another place of it. Key untouched: the save
 * leaves just this key unwritten. Key changed: the text is refused at its
 * place, so nothing at all is saved until it is mended there, or, where
 * nobody can edit it, until the changes are undone.
 */
function heldBeside(keyChanged: boolean, readonly: boolean): string {
  if (!keyChanged) return 'paramInput.notSentBackBeside'
  return readonly ? 'paramInput.notSentBackHeldFixed' : 'paramInput.notSentBackHeld'
}

/**
 * The first place of a key's value holding the device's own text that a
 * frame cannot carry back, nobody having changed it, with the reason: a save
 * leaves that key unwritten. Nothing when the key holds no such text.
 */
export function keptUnsendable(key: string): { path: string; error: string } | undefined {
  const place = uncarriedPlaces(useDeviceDataStore().getParam(key), key).find((p) => asReported(p.path))
  return place ? { path: place.path, error: notSentBack(place) } : undefined
}

/** The first place in a key's value that a frame cannot carry, with the reason; nothing when it carries it all. */
export function uncarriedIn(value: unknown, key: string): { path: string; error: string } | undefined {
  return uncarriedPlaces(value, key)[0]
}

/** The limits an input checks what is typed into it against. */
function limitsOf(place: Place): FieldLimits {
  const attrs = place.contentAttrs
  return {
    type: place.type === 'input-number' ? 'number' : attrs.type,
    min: attrs.min,
    max: attrs.max,
    step: attrs.step,
    maxlength: attrs.maxlength,
    required: attrs.required === true,
    hooks: place.hooks,
  }
}

/** The stored value as the control shows it: through the place's preread hooks. */
function shownValue(place: Place, stored: unknown): unknown {
  const hooks = place.hooks?.preread
  if (!Array.isArray(hooks) || hooks.length === 0) return stored
  return feature.preread({ value: stored, valueKey: place.path }, hooks)?.value
}

const TIME_FORMAT = 'HH:mm'
const MAX_CLOCKS = 4

/** What is wrong with a value for its control: the whole of it, or one element of a list. */
interface Problem {
  error: string
  /** The element at fault: its place in the list. */
  index?: number
  /** The list holds more elements than the control takes: how many. */
  count?: number
}

/** A value's elements, for a control that edits a list (the wake-up times, a multiple choice); nothing for others. */
function elementsOf(place: Place, value: unknown): string[] | undefined {
  if (place.type === 'alarm-clock') return asText(value).split('+')
  return Array.isArray(value) ? value.map(asText) : undefined
}

/** What is wrong with a place's value, exactly as it is written, for the control that edits it. */
function kindProblems(place: Place, stored: unknown): Problem[] {
  const attrs = place.contentAttrs
  const whole = (error: string | undefined): Problem[] => (error === undefined ? [] : [{ error }])
  switch (place.type) {
    case 'input':
    case 'input-number': {
      const limits = limitsOf(place)
      const text = asText(stored)
      // A converting field (minutes shown, seconds stored) must hold a number too.
      const form = limits.type === 'number' ? numberTextProblem(text) : undefined
      if (form) return whole(translate(form.key, form.params))
      const problem = checkFieldInput(asText(shownValue(place, text)), limits)
      return whole(problem ? translate(problem.key, problem.params) : undefined)
    }
    case 'select':
    case 'button-select':
    case 'alarm-mode-select':
    case 'timezone': {
      const choices = place.choices
      if (!choices || choices.length === 0) return []
      const shown = shownValue(place, stored)
      const out: Problem[] = []
      ;(Array.isArray(shown) ? shown : [shown]).forEach((v, i) => {
        const text = asText(v)
        if (text === '' || choices.includes(text)) return
        const error = translate('paramInput.notChoice', { value: text, choices: choices.filter((c) => c !== '').join(', ') })
        out.push(Array.isArray(shown) ? { error, index: i } : { error })
      })
      return out
    }
    case 'switch': {
      const on = asText(attrs.activeValue ?? '1')
      const off = asText(attrs.inactiveValue ?? '0')
      const text = asText(shownValue(place, stored))
      return whole(text === '' || text === on || text === off ? undefined : translate('paramInput.notSwitch', { value: text, on, off }))
    }
    case 'time':
    case 'date-picker': {
      const format = asText(attrs.valueFormat) || (place.type === 'time' ? TIME_FORMAT : 'YYYY-MM-DD')
      const text = asText(stored)
      return whole(text === '' || pickerValue(text, format) ? undefined : translate('paramInput.notTime', { value: text, format }))
    }
    case 'alarm-clock': {
      const entries = asText(stored).split('+')
      const out: Problem[] = []
      if (entries.length > MAX_CLOCKS) {
        out.push({ error: translate('paramInput.tooManyClocks', { max: MAX_CLOCKS, count: entries.length }), count: entries.length })
      }
      entries.forEach((e, index) => {
        if (e !== '' && !pickerValue(e, TIME_FORMAT)) out.push({ error: translate('paramInput.notTime', { value: e, format: TIME_FORMAT }), index })
      })
      return out
    }
    default:
      return []
  }
}

/**
 * Whether a problem lies in what the device reported, unchanged: the whole
 * value as reported; an element as reported at the same place of the list;
 * a count of elements no larger than the device's own.
 */
function deviceOwn(place: Place, problem: Problem, now: unknown, reported: unknown): boolean {
  if (reported === undefined) return false
  if (sameValue(now, reported)) return true
  const mine = elementsOf(place, now)
  const theirs = elementsOf(place, reported)
  if (!mine || !theirs) return false
  if (problem.index !== undefined) return problem.index < theirs.length && mine[problem.index] === theirs[problem.index]
  if (problem.count !== undefined) return problem.count <= theirs.length
  return false
}

interface Verdict {
  /** Why the value is refused: what the technician or a file put there and the control does not take. */
  error?: string
  /** A warning about what the device reported and the place keeps: each element named. */
  warning?: string
  /** The record to keep at the place (its validators' result when they ran). */
  record?: ValidationRecord
}

/**
 * What is wrong with one place's value; nothing when it passes. `keyChanged`:
 * another part of the place's key was changed since the device reported it.
 */
function checkPlace(place: Place, read: Read, reported: Read, keyChanged: boolean): Verdict {
  const stored = read(place.path)
  const bad = uncarriedPlaces(stored, place.path)
  const changed = bad.find((b) => !asReported(b.path))
  if (changed) return { error: changed.error }
  // The device's own text cannot go back with a change beside it.
  if (bad.length > 0 && keyChanged) return { error: changedBeside(bad[0], place.readonly === true) }
  // The device's own text a frame cannot carry back: left unwritten, not refused.
  const unsent = bad.length > 0 ? notSentBack(bad[0]) : undefined
  // (said once: the control's own refusal of that character is the same)
  const problems = kindProblems(place, stored).filter((p) => !bad.some((b) => b.error === p.error))
  const validators = place.field?.hooks?.validate
  let record: ValidationRecord | undefined
  if (validators !== undefined && validators !== null && problems.length === 0) {
    const result = feature.prevalidate({ value: stored, valueKey: place.path }, validators)
    record = isRecord(result?.value) && 'validateStatus' in result.value ? (result.value as ValidationRecord) : undefined
    if (record?.validateStatus === 'error') problems.push({ error: record.error || translate('message.save.validateFail') })
  }
  const before = reported(place.path)
  const refused = problems.filter((p) => !deviceOwn(place, p, stored, before))
  if (refused.length > 0) return { error: refused.map((p) => p.error).join('; '), record }
  const warnings = problems.length > 0 ? [translate('paramInput.deviceValue', { reason: problems.map((p) => p.error).join('; ') })] : []
  if (unsent) warnings.unshift(unsent)
  return warnings.length > 0 ? { warning: warnings.join(' '), record } : { record }
}

function sameValue(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b)
}

function refusal(place: Place, error: string): RefusedValue {
  const out: RefusedValue = { path: place.path, key: keyOf(place.path), error, label: place.label, page: place.page, card: place.card }
  if (place.row !== undefined) out.row = place.row
  return out
}

/** The place nearest to a path no place edits (the most steps in common, of the same key): where to look for it. */
function nearest(path: string, places: Place[]): Place | undefined {
  const steps = path.split('.')
  let best: Place | undefined
  let bestCommon = 0
  for (const place of places) {
    const other = place.path.split('.')
    let common = 0
    while (common < steps.length && common < other.length && steps[common] === other[common]) common++
    if (common > bestCommon) {
      best = place
      bestCommon = common
    }
  }
  return best
}

/** A refused place inside a value that no field or cell edits: named by its path, on the page and card nearest to it. */
function unplacedRefusal(path: string, error: string, places: Place[]): RefusedValue {
  const near = nearest(path, places)
  return { path, key: keyOf(path), error, label: '', page: near?.page ?? '', card: near?.card ?? '' }
}

/** The place that shows a value path: the place of that path, else the one whose value holds it. */
function placeOf(path: string, places: Place[]): Place | undefined {
  return places.find((p) => p.path === path) ?? places.find((p) => within(path, p.path))
}

/**
 * Checks every value of `keys` in the parameter record at once, marks each
 * refused place (a place still holding a refused text keeps its own mark),
 * warns at values the device reported outside their limits (and at its text
 * that cannot be sent back, and at every other place of its key), and takes
 * the marks of values that now pass away. Gives the refused values, one per
 * place, in page order, then places no field shows.
 */
function checkNow(keys: Iterable<string>, quiet = false): RefusedValue[] {
  const data = useDeviceDataStore()
  const wanted = new Set(keys)
  follow(data, wanted)
  const read: Read = (path) => data.getParam(path)
  const reported: Read = (path) => data.getReported(path)
  const refused: RefusedValue[] = []
  // Per key: whether it was changed, and the first place of the device's own
  // text a frame cannot carry back.
  const changed = new Map<string, boolean>()
  const changedKey = (key: string): boolean => {
    if (!changed.has(key)) changed.set(key, keyChanged(key))
    return changed.get(key)!
  }
  const held = new Map<string, Uncarried | undefined>()
  const heldIn = (key: string): Uncarried | undefined => {
    if (!held.has(key)) held.set(key, uncarriedPlaces(data.getParam(key), key).find((p) => asReported(p.path)))
    return held.get(key)
  }
  // A value path may have several places (a field per mode, the others
  // hidden): the ones the page shows decide, first refusal first; when none
  // is shown, the value is refused only when none of them takes it.
  const byPath = new Map<string, Place[]>()
  const places = formPlaces(read)
  for (const place of places) {
    if (!wanted.has(keyOf(place.path))) continue
    byPath.set(place.path, [...(byPath.get(place.path) ?? []), place])
  }
  for (const [path, all] of byPath) {
    const shown = all.filter((p) => p.shown)
    const group = shown.length > 0 ? shown : all
    const pending = data.getValidateResult(path)
    if (isPendingInput(pending)) {
      refused.push(refusal(group[0], pending.error))
      continue
    }
    const key = keyOf(path)
    const verdicts = group.map((place) => ({ place, ...checkPlace(place, read, reported, changedKey(key)) }))
    const failed =
      shown.length > 0
        ? verdicts.find((v) => v.error !== undefined)
        : verdicts.every((v) => v.error !== undefined)
          ? verdicts[0]
          : undefined
    let mark: Rec | undefined = verdicts.filter((v) => v.error === undefined && v.record).at(-1)?.record
    if (failed?.error !== undefined) {
      mark = { error: failed.error, validateStatus: 'error' }
      refused.push(refusal(failed.place, failed.error))
    } else {
      const warned = verdicts.find((v) => v.error === undefined && v.warning !== undefined)
      const warnings = warned?.warning === undefined ? [] : [warned.warning]
      // Another place of the key holds the device's text that cannot be sent back: said here too.
      const holder = heldIn(key)
      if (holder && uncarriedPlaces(read(path), path).length === 0) {
        const at = placeOf(holder.path, places)
        const name = at ? refusal(at, '') : unplacedRefusal(holder.path, '', places)
        warnings.push(translate(heldBeside(changedKey(key), !at || at.readonly === true), { field: nameFrom(name, group[0]), ch: holder.ch }))
      }
      if (warnings.length > 0) mark = { error: warnings.join(' '), validateStatus: 'warning' }
    }
    data.setValidateResult(path, mark)
  }
  // A typed text refused by a field no page of the model lists (a field of
  // its own, a widget's) blocks the save all the same.
  for (const path of pendingInputPaths(data.validateResult)) {
    if (!wanted.has(keyOf(path)) || refused.some((r) => r.path === path)) continue
    const pending = data.getValidateResult(path) as PendingInput
    refused.push(unplacedRefusal(path, pending.error, places))
  }
  // Places of a key that no field shows still go into its frame (the
  // device's own text there leaves its key unwritten instead, unless the key
  // was changed: then nobody can mend it here).
  for (const key of wanted) {
    for (const place of uncarriedPlaces(data.getParam(key), key)) {
      if (refused.some((r) => within(place.path, r.path))) continue
      if (!asReported(place.path)) refused.push(unplacedRefusal(place.path, place.error, places))
      else if (changedKey(key)) refused.push(unplacedRefusal(place.path, changedBeside(place, true), places))
    }
  }
  if (refused.length > 0 && !quiet) logger.warn('Values refused:', refused.map((r) => r.path).join(', '))
  for (const judged of [...judgements]) {
    try {
      judged(wanted, refused)
    } catch (e) {
      logger.warn('Following refused values failed:', getErrorMessage(e))
    }
  }
  return refused
}

/** Told of every judgement: the keys judged and the values refused among them. */
type Judged = (keys: ReadonlySet<string>, refused: readonly RefusedValue[]) => void
const judgements = new Set<Judged>()

/**
 * Follows values the checks refused until the forms no longer hold any of
 * them: each was judged again since (its field edited, its key changed) and
 * passed, and no field keeps text refused as it was typed in its place. Then
 * calls `mended`, once. A value refused again at a later judgement waits
 * again, as does one whose field refuses a text typed into it. Until then,
 * `left` is told the values the forms still hold each time they change (a
 * message about them names those alone). Gives the function that stops
 * following (without calling either).
 */
export function whenMended(
  refused: readonly RefusedValue[],
  mended: () => void,
  left?: (still: RefusedValue[]) => void,
): () => void {
  const paths = [...new Set(refused.map((r) => r.path))]
  const waiting = new Set(paths)
  // (asked of the store in use at the time: asking another would make its
  // pinia the active one)
  const pending = (path: string) => isPendingInput(useDeviceDataStore().getValidateResult(path))
  /** The paths of the values last told as still held. */
  let told = paths.join('\n')
  const tell = () => {
    const still = paths.filter((path) => waiting.has(path) || pending(path))
    const now = still.join('\n')
    if (still.length === 0 || now === told) return
    told = now
    left?.(refused.filter((r) => still.includes(r.path)))
  }
  let unsubscribe: (() => void) | null = null
  const stop = () => {
    judgements.delete(judged)
    unsubscribe?.()
    unsubscribe = null
  }
  const judged: Judged = (keys, now) => {
    let seen = false
    for (const path of paths) {
      if (!keys.has(keyOf(path))) continue
      seen = true
      if (now.some((r) => r.path === path)) waiting.add(path)
      else waiting.delete(path)
    }
    if (!seen) return
    if (waiting.size > 0 || paths.some(pending)) {
      tell()
      return
    }
    stop()
    mended()
  }
  if (paths.length > 0) {
    judgements.add(judged)
    // A text a field refuses as it is typed is marked there, not judged.
    if (left) {
      unsubscribe = useDeviceDataStore().$onAction(({ name, args, after }) => {
        if (name !== 'setValidateResult') return
        const at = Array.isArray(args[0]) ? args[0].join('.') : String(args[0])
        if (!paths.some((path) => within(at, path) || within(path, at))) return
        after(() => {
          try {
            tell()
          } catch (e) {
            logger.warn('Following refused values failed:', getErrorMessage(e))
          }
        })
      }, true)
    }
  }
  return stop
}

type DeviceData = ReturnType<typeof useDeviceDataStore>

interface Following {
  /** The keys the checks judged in this store: a change to one is judged again. */
  judged: Set<string>
  /** The judged keys changed since their last judgement, waiting for the next. */
  changed: Set<string>
}

/** Per store of device data, what its changes are followed with. */
const following = new WeakMap<DeviceData, Following>()

/**
 * The marks follow the values. Once the checks judged a key (the device's
 * load, a file's values going in, a save), every change to it — typed,
 * picked, a row cleared, a layout chosen, the device's text mended, or made
 * by a field's hook — has the key judged again as soon as the change is
 * done, the same way: a warning whose cause went goes with it (the device's
 * value no longer kept, its text no longer holding the key back), one whose
 * cause stays stays (the untouched elements of a list still as reported),
 * and a refusal comes or goes as a save would find it. A text a field
 * refused as it was typed waits there as before. Judged after the change's
 * own handling (its field's validators), in one go for changes made
 * together.
 */
function follow(data: DeviceData, keys: Iterable<string>): void {
  let state = following.get(data)
  if (!state) {
    const own: Following = { judged: new Set(), changed: new Set() }
    following.set(data, own)
    data.$onAction(({ name, args, after }) => {
      if (name === 'clearDeviceData') {
        after(() => {
          own.judged.clear()
          own.changed.clear()
        })
      } else if (name === 'setParam' || name === 'fillParam') {
        const path = args[0] as string | string[]
        after(() => changed(data, own, [Array.isArray(path) ? String(path[0]) : keyOf(path)]))
      } else if (name === 'deleteParam') {
        const paths = args[0] as string | string[]
        after(() => changed(data, own, (Array.isArray(paths) ? paths : [paths]).map(keyOf)))
      }
    }, true)
    state = own
  }
  for (const key of keys) state.judged.add(key)
}

function changed(data: DeviceData, state: Following, keys: string[]): void {
  const waiting = state.changed.size > 0
  for (const key of keys) if (state.judged.has(key)) state.changed.add(key)
  if (waiting || state.changed.size === 0) return
  feature
    .whenReady()
    .then(() => {
      const keys = [...state.changed]
      state.changed.clear()
      // (the store of another page or test since: nothing of it to judge)
      if (keys.length > 0 && useDeviceDataStore() === data) checkNow(keys, true)
    })
    .catch((e) => {
      state.changed.clear()
      logger.warn('The changed values could not be checked:', getErrorMessage(e))
    })
}

/**
 * Checks every value of `keys` in the parameter record; see `checkNow`.
 * Fails when the field hooks could not be loaded: nothing passes unchecked.
 */
export async function checkValues(keys: Iterable<string>): Promise<RefusedValue[]> {
  await feature.whenReady()
  return checkNow(keys)
}

/**
 * Puts values from outside (a parameter file's) into the forms in place of
 * theirs, checked as typed values are. A refused value does not enter the
 * forms, so nothing is built from it (a refused channel count adds no
 * channels): it waits at its field or cell, marked, with its text, until it
 * is mended, and the forms keep there what they held before; a save writes
 * nothing meanwhile. `keys` gives the keys to check once the values are in
 * (those a save would write). Gives the refused values.
 */
export async function admitValues(record: Rec, keys: () => Iterable<string>): Promise<RefusedValue[]> {
  await feature.whenReady()
  const data = useDeviceDataStore()
  // From here on nothing waits: no watcher sees a refused value in the forms.
  const before = deepCopy(data.param)
  data.updateParam(record, { isClear: true })
  data.updateValidateResult({}, { isClear: true })
  const refused = checkNow(keys())
  for (const r of refused) {
    const text = asText(getAt(data.param, r.path))
    const old = getAt(before, r.path)
    if (old === undefined) deleteAt(data.param, r.path)
    else setAt(data.param, r.path, deepCopy(old))
    data.setValidateResult(r.path, { error: r.error, validateStatus: 'error', input: text } satisfies PendingInput)
  }
  return refused
}

/**
 * How a message names a refused value so that it cannot be mistaken: its
 * page, card, row and label ("Basic Settings › Network › APN user name",
 * "AI Settings › adas › FCW › Minimum speed"), in the window's language; the
 * value path where no field shows the value.
 */
export function refusedName(r: RefusedValue): string {
  const { page, card, rest } = nameParts(r)
  return [page, card, ...rest].filter((p) => p !== '').join(' › ')
}

/** A name's page, card, and the rest (row, label, or the value path where no field shows it). */
function nameParts(r: RefusedValue): { page: string; card: string; rest: string[] } {
  const page = r.page ? translate(`menu.${r.page}`) : ''
  // A card titled as its page, or a field as its card, is said once.
  const card = r.card && r.card !== page ? r.card : ''
  const rest = [r.row ?? '']
  if (r.label !== card) rest.push(r.label)
  if (!r.row && !r.label) rest.push(r.path)
  return { page, card, rest: rest.filter((p) => p !== '') }
}

/** A name as said at another place: without the page, and the card, that place shares with it. */
function nameFrom(r: RefusedValue, from: Place): string {
  const { page, card, rest } = nameParts(r)
  const samePage = r.page === from.page
  const sameCard = samePage && (r.card ?? '') === from.card
  const parts = [samePage ? '' : page, sameCard ? '' : card, ...rest].filter((p) => p !== '')
  return parts.length > 0 ? parts.join(' › ') : refusedName(r)
}

/**
 * How a record names a parameter that failed (a key the device refused, one
 * left unwritten): the field or cell at `field` by page, card, row and label;
 * without it, the key's first field, or the page and card of its table (the
 * cards of its tables); the key itself only where no page shows it.
 */
export function failedName(key: string, field?: string): string {
  const own = formPlaces().filter((p) => keyOf(p.path) === key)
  const places = [...own.filter((p) => p.shown), ...own.filter((p) => !p.shown)]
  const at = field === undefined ? undefined : placeOf(field, places)
  if (at) return refusedName(refusal(at, ''))
  if (places.length === 0) return key
  const cells = places.filter((p) => p.row !== undefined)
  if (cells.length === 0) return refusedName(refusal(places[0], ''))
  const cards = cells.map((p) => {
    const { page, card } = nameParts({ path: p.path, key, error: '', label: '', page: p.page, card: p.card })
    return [page, card].filter((x) => x !== '').join(' › ')
  })
  return [...new Set(cards)].join(', ')
}

/** The names of the refused values, each once, joined for a message. */
export function refusedNames(refused: RefusedValue[]): string {
  return [...new Set(refused.map(refusedName))].join(', ')
}
