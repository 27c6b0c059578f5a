/** Result record of the link helpers and of reply parsers. */
export interface CodedResult<T = unknown> {
  code: number
  message: string
  data?: T
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms))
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

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v)
}

/** Turns any failure value (error, text, coded record) into a text. */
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

/** Dotted-path write into a record, creating records along the way. */
export function setPath(target: Record<string, unknown>, path: string, value: unknown): void {
  const parts = path.split('.')
  let cur: Record<string, unknown> = target
  for (let i = 0; i < parts.length - 1; i++) {
    const next = cur[parts[i]]
    if (!isRecord(next)) cur[parts[i]] = {}
    cur = cur[parts[i]] as Record<string, unknown>
  }
  cur[parts[parts.length - 1]] = value
}

export function getPath(target: unknown, path: string): unknown {
  let cur: unknown = target
  for (const part of path.split('.')) {
    if (!isRecord(cur) && !Array.isArray(cur)) return undefined
    cur = (cur as Record<string, unknown>)[part]
  }
  return cur
}

export { isRecord }
