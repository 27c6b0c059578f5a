// The page's shared helpers, one home for all: result records and error
// texts, waits and unique keys, plain-data helpers (records, copies, value
// paths).

/** Result record of the link helpers and of reply parsers. */
export interface CodedResult<T = unknown> {
  code: number
  message: string
  data?: T
}

// ---- waits and keys ---------------------------------------------------------

/** Waits `ms` milliseconds; a raised signal ends the wait at once (without failing). */
export function sleep(ms: number, signal?: AbortSignal | null): Promise<void> {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve()
    const timer = setTimeout(done, ms)
    function done() {
      clearTimeout(timer)
      signal?.removeEventListener('abort', done)
      resolve()
    }
    signal?.addEventListener('abort', done, { once: true })
  })
}

/** Calls `fn` `wait` ms after the last call; every call starts the wait again. */
export function debounce(fn: () => void, wait: number): (() => void) & { cancel(): void } {
  let timer: ReturnType<typeof setTimeout> | undefined
  const run = () => {
    clearTimeout(timer)
    timer = setTimeout(() => {
      timer = undefined
      fn()
    }, wait)
  }
  return Object.assign(run, { cancel: () => clearTimeout(timer) })
}

let keySeq = 0
/** A key that is unique for the life of the page. */
export function uniqueKey(prefix = 'k'): string {
  keySeq += 1
  return `${prefix}-${Date.now().toString(36)}-${keySeq}`
}

/**
 * Keeps `unlisten` in `registry` under a fresh key and returns the function
 * that stops listening: it does so once, and forgets the entry.
 */
export function trackUnlisten(registry: Map<string, () => void>, kind: string, unlisten: () => void): () => void {
  const key = uniqueKey(kind)
  let removed = false
  const remove = () => {
    registry.delete(key)
    if (removed) return
    removed = true
    unlisten()
  }
  registry.set(key, remove)
  return remove
}

// ---- errors -----------------------------------------------------------------

/** A record: an object that is not a list. */
export function isRecord(v: unknown): v is Record<string, any> {
  return typeof v === 'object' && v !== null && !Array.isArray(v)
}

/** Turns any failure value (error, text, coded record, refusal) into a text. */
export function getErrorMessage(err: unknown): string {
  if (err instanceof Error) {
    if (err.message) return err.message
    if (err.name) return err.name
    return 'An error occurred'
  }
  if (typeof err === 'string') return err
  if (isRecord(err)) {
    const data = err.data
    if (isRecord(data) && typeof data.msg === 'string' && data.msg !== '') return data.msg
    if (typeof err.message === 'string') return err.message
    if (typeof err.msg === 'string') return err.msg
  }
  let text: string
  try {
    text = isRecord(err) || Array.isArray(err) ? JSON.stringify(err) : String(err)
  } catch {
    text = String(err)
  }
  return `Unknown error: ${text}`
}

/** Makes any failure value into a coded record (code 1 unless it carries one). */
export function toCodedResult(err: unknown): CodedResult {
  if (isRecord(err) && !(err instanceof Error)) {
    const rec = { ...err } as unknown as CodedResult & Record<string, unknown>
    if (typeof rec.code !== 'number') rec.code = 1
    if (typeof rec.message !== 'string') rec.message = getErrorMessage(err)
    return rec
  }
  if (err instanceof Error) return { code: 1, message: err.message }
  if (typeof err === 'string') return { code: 1, message: err }
  return { code: 1, message: getErrorMessage(err) }
}

// ---- plain data ---------------------------------------------------------------

/**
 * A deep copy of plain data. Every entry of a record is kept, an entry that
 * holds undefined included: a stored record never loses a field by being
 * copied (a device record numbers its positions, and an empty one still
 * holds its place). Functions and symbols are left out, a value with its own
 * JSON form (a date) is copied as that form, as JSON would. Reactive wrappers
 * are read through.
 */
export function deepCopy<T>(value: T): T {
  return copyValue(value, new Set()) as T
}

function copyValue(value: unknown, path: Set<object>): unknown {
  if (value === null || typeof value !== 'object') {
    return typeof value === 'function' || typeof value === 'symbol' ? undefined : value
  }
  const json = (value as { toJSON?: unknown }).toJSON
  if (typeof json === 'function') return copyValue(json.call(value), path)
  if (path.has(value)) throw new TypeError('deepCopy: the value refers to itself')
  path.add(value)
  try {
    if (Array.isArray(value)) return value.map((v) => copyValue(v, path))
    const out: Record<string, unknown> = {}
    for (const [k, v] of Object.entries(value)) {
      if (typeof v === 'function' || typeof v === 'symbol') continue
      out[k] = copyValue(v, path)
    }
    return out
  } finally {
    path.delete(value)
  }
}

/** Freezes a value and everything in it; gives the value. */
export function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value)
    for (const v of Object.values(value as object)) deepFreeze(v)
  }
  return value
}

/** A deep copy that cannot be changed. */
export function readonlyCopy<T>(value: T): Readonly<T> {
  return deepFreeze(deepCopy(value))
}

export function deepEqual(x: unknown, y: unknown): boolean {
  if (x === y) return true
  if (typeof x !== 'object' || typeof y !== 'object' || x === null || y === null) return false
  if (Array.isArray(x) !== Array.isArray(y)) return false
  const kx = Object.keys(x as object)
  const ky = Object.keys(y as object)
  if (kx.length !== ky.length) return false
  return kx.every((k) => deepEqual((x as any)[k], (y as any)[k]))
}

// ---- value paths ----------------------------------------------------------------

/** Steps of a dotted value path; "a[0].b" and "a.0.b" are the same path. */
export function pathSteps(path: string | string[]): string[] {
  if (Array.isArray(path)) return path
  return path
    .replace(/\[(\w+)\]/g, '.$1')
    .split('.')
    .filter((s) => s !== '')
}

/** The value at a path; absent when a step is missing. */
export function getAt(target: unknown, path: string | string[]): unknown {
  let cur: unknown = target
  for (const step of pathSteps(path)) {
    if (typeof cur !== 'object' || cur === null) return undefined
    cur = (cur as Record<string, unknown>)[step]
  }
  return cur
}

/** Sets a value; a missing level is created as a record, an existing record or list is kept. */
export function setAt(target: Record<string, any>, path: string | string[], value: unknown): void {
  const steps = pathSteps(path)
  if (steps.length === 0) return
  let cur: Record<string, any> = target
  for (const step of steps.slice(0, -1)) {
    const next = cur[step]
    if (typeof next !== 'object' || next === null) cur[step] = {}
    cur = cur[step]
  }
  cur[steps[steps.length - 1]] = value
}

/** Removes the entry at a path; a missing one is no failure. */
export function deleteAt(target: Record<string, any>, path: string | string[]): void {
  const steps = pathSteps(path)
  if (steps.length === 0) return
  const parent = steps.length === 1 ? target : getAt(target, steps.slice(0, -1))
  if (typeof parent === 'object' && parent !== null) delete (parent as Record<string, unknown>)[steps[steps.length - 1]]
}
