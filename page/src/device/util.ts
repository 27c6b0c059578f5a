// Small helpers of the device link.
import { toRaw } from 'vue'

export function isRecord(v: unknown): v is Record<string, any> {
  return typeof v === 'object' && v !== null && !Array.isArray(v)
}

/** A deep copy of plain data (records, lists, values); reactive wrappers are looked through. */
export function deepCopy<T>(value: T): T {
  const raw = (typeof value === 'object' && value !== null ? toRaw(value) : value) as unknown
  if (Array.isArray(raw)) return raw.map((v) => deepCopy(v)) as T
  if (isRecord(raw)) {
    const out: Record<string, unknown> = {}
    for (const k of Object.keys(raw)) out[k] = deepCopy(raw[k])
    return out as T
  }
  return raw as T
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

/** Steps of a dotted value path; "a[0].b" and "a.0.b" are the same path. */
export function pathSteps(path: string | string[]): string[] {
  if (Array.isArray(path)) return path
  return path
    .replace(/\[(\w+)\]/g, '.$1')
    .split('.')
    .filter((s) => s !== '')
}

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

export function deleteAt(target: Record<string, any>, path: string | string[]): void {
  const steps = pathSteps(path)
  if (steps.length === 0) return
  const parent = steps.length === 1 ? target : getAt(target, steps.slice(0, -1))
  if (typeof parent === 'object' && parent !== null) delete (parent as Record<string, unknown>)[steps[steps.length - 1]]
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

const MASK = '<masked>'

/**
 * Masks what a frame must not show in a log: the password item's value and
 * the values of the "login" and "pwdset" items (in requests "key#value", in
 * replies "key:value" unless the value is just "OK" or "error").
 */
export function maskFrame(text: string): string {
  if (typeof text !== 'string') return text
  return text
    .replace(/(^|[*#])(pwd#)[^#*]*/gi, `$1$2${MASK}`)
    .replace(/(^|[*#])((?:login|pwdset)#)[^#*]*/gi, `$1$2${MASK}`)
    .replace(/(^|[*#])((?:login|pwdset):)([^#*]*)/gi, (all, lead, key, value: string) =>
      /^(ok|error)$/i.test(value) ? all : `${lead}${key}${MASK}`,
    )
}
