// What was read from the device and what the user is editing.
import { ref } from 'vue'
import { defineStore } from 'pinia'
import { deepCopy, deleteAt, getAt, isRecord, pathSteps, setAt } from '@/utils/common'

type Rec = Record<string, any>
export type Path = string | string[]

export interface UpdateOptions {
  isClear?: boolean
}

/** A deep copy of the old record with the given record's top-level keys laid over it. */
function merged(old: Rec, given: Rec | null | undefined): Rec {
  const out = deepCopy(old)
  for (const [k, v] of Object.entries(given ?? {})) out[k] = deepCopy(v)
  return out
}

/** A place of a device's reply that holds nothing: the reply does not carry it. */
function carries(v: unknown): boolean {
  return !(v === undefined || v === null || v === '' || (Array.isArray(v) && v.length === 0))
}

/**
 * A stored value with a device's acknowledgement of it laid over it. The
 * acknowledgement replaces what it carries and never removes what it does not
 * carry: an echo without the lists of allowed values (or without a place the
 * reply left empty) keeps the stored ones.
 */
export function mergeAcknowledged(stored: unknown, ack: unknown): unknown {
  if (!carries(ack)) return stored === undefined || stored === null ? deepCopy(ack) : deepCopy(stored)
  if (isRecord(stored) && isRecord(ack)) {
    const out = deepCopy(stored) as Rec
    for (const [k, v] of Object.entries(ack)) out[k] = mergeAcknowledged(stored[k], v)
    return out
  }
  return deepCopy(ack)
}

/** A field's mark while a value it refused waits to be mended (the refused text kept in `input`). */
function isPending(v: unknown): boolean {
  return isRecord(v) && v.validateStatus === 'error' && typeof v.input === 'string'
}

/** Takes away the marks of refused values waiting at a place and below it. */
function dropPending(tree: Rec, path: Path): void {
  const here = getAt(tree, path)
  if (isPending(here)) {
    setAt(tree, path, undefined)
    return
  }
  if (!isRecord(here)) return
  const base = Array.isArray(path) ? path : path.split('.')
  for (const k of Object.keys(here)) dropPending(tree, [...base, k])
}

export const useDeviceDataStore = defineStore('deviceData', () => {
  const info = ref<Rec>({})
  const dy = ref<Rec>({})
  const command = ref<Rec>({})
  const param = ref<Rec>({})
  const rawParam = ref<Rec>({})
  // What the device itself reported (its last load, and what it acknowledged
  // since): a value equal to it was not changed by anybody since.
  const reported = ref<Rec>({})
  // What the controls filled in by themselves where nobody had changed the
  // device's values (a channel it did not report, a switch's off value over
  // none): per key, the value path and the value filled in. Part of the
  // report while the place still holds it, until the key is reported again.
  const filled = ref<Record<string, Record<string, unknown>>>({})
  const saveResult = ref<Rec>({})
  const validateResult = ref<Rec>({})
  const loading = ref(false)
  const commandLoadingKey = ref<string | null>(null)
  // How many times the data was cleared: a read begun before a clearing (the
  // workflow left, another device attached) must not fill the stores again.
  const clearings = ref(0)

  const update = (target: typeof info) => (record: Rec, options: UpdateOptions = {}) => {
    target.value = options.isClear ? deepCopy(record ?? {}) : merged(target.value, record)
  }

  function updateReported(record: Rec, options: UpdateOptions = {}) {
    update(reported)(record, options)
    if (options.isClear) filled.value = {}
    else for (const key of Object.keys(record ?? {})) delete filled.value[key]
  }

  /**
   * What the device reported at a path, with what the controls filled in
   * there by themselves laid over it wherever the forms still hold it.
   */
  function getReported(path: Path) {
    const steps = pathSteps(path)
    const fills = filled.value[steps[0]]
    if (!fills) return getAt(reported.value, steps)
    const key: Rec = { [steps[0]]: deepCopy(reported.value[steps[0]]) }
    for (const [place, value] of Object.entries(fills)) {
      if (JSON.stringify(getAt(param.value, place)) === JSON.stringify(value)) setAt(key, place, deepCopy(value))
    }
    return getAt(key, steps)
  }

  /**
   * Stores a value a control fills in by itself as it is shown (not a hand's
   * nor a file's). Where the place still held what the device reported (or,
   * like the device, nothing), the value is taken as reported: nobody
   * changed the key by it. Elsewhere it is a change like any other.
   */
  function fillParam(path: Path, value: unknown) {
    const steps = pathSteps(path)
    const key = steps[0]
    const untouched = isRecord(reported.value[key]) && JSON.stringify(getAt(param.value, steps)) === JSON.stringify(getReported(steps))
    setParam(steps, value)
    if (untouched) filled.value[key] = { ...filled.value[key], [steps.join('.')]: deepCopy(value) }
  }

  function getParam(path: Path, options: { isRaw?: boolean; defaultValue?: unknown } = {}) {
    const v = getAt(options.isRaw ? rawParam.value : param.value, path)
    return v === undefined ? options.defaultValue : v
  }

  /** Stores a value; a refused value waiting at that place is gone with the one it replaces. */
  function setParam(path: Path, value: unknown) {
    setAt(param.value, path, value)
    dropPending(validateResult.value, path)
  }

  /** A dotted path, or a list of them. */
  function deleteParam(paths: string | string[]) {
    const list = Array.isArray(paths) ? paths : [paths]
    const next = deepCopy(param.value)
    for (const p of list) deleteAt(next, p)
    param.value = next
  }

  function updateParam(record: Rec | null | undefined, options: { isClear?: boolean; isRaw?: boolean } = {}) {
    const isRaw = options.isRaw ?? true
    saveResult.value = {}
    if (options.isClear) {
      param.value = deepCopy(record ?? {})
      if (isRaw) rawParam.value = deepCopy(record ?? {})
      return
    }
    param.value = merged(param.value, record)
    if (isRaw) rawParam.value = deepCopy(record ?? {})
  }

  function setSaveResult(key: string, value: unknown) {
    saveResult.value[key] = value
  }

  function setValidateResult(path: Path, value: unknown) {
    setAt(validateResult.value, path, value)
  }

  function clearDeviceData() {
    clearings.value += 1
    info.value = {}
    dy.value = {}
    command.value = {}
    param.value = {}
    rawParam.value = {}
    reported.value = {}
    filled.value = {}
    saveResult.value = {}
    validateResult.value = {}
    loading.value = false
    commandLoadingKey.value = null
  }

  return {
    info,
    dy,
    command,
    param,
    rawParam,
    reported,
    filled,
    saveResult,
    validateResult,
    loading,
    clearings,
    commandLoadingKey,
    getInfo: (path: Path) => getAt(info.value, path),
    getDy: (path: Path) => getAt(dy.value, path),
    getCommand: (path: Path) => getAt(command.value, path),
    updateInfo: update(info),
    updateDy: update(dy),
    updateCommand: update(command),
    getParam,
    setParam,
    fillParam,
    getReported,
    /** What the device reported: its load (replacing, with `isClear`), or the parameters it acknowledged. */
    updateReported,
    deleteParam,
    updateParam,
    setSaveResult,
    updateSaveResult: update(saveResult),
    setLoading: (flag: boolean) => {
      loading.value = flag
    },
    getValidateResult: (path: Path) => getAt(validateResult.value, path),
    setValidateResult,
    updateValidateResult: update(validateResult),
    setCommandLoadingKey: (key: string | null) => {
      commandLoadingKey.value = key
    },
    clearDeviceData,
  }
})

export { isRecord }
