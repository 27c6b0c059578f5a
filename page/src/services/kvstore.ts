// Page-side handle on the shell's key-value store ("plugin:store|"). Every
// change is saved by the shell at once, so no explicit save is needed.
import { invoke, listen, type UnlistenFn } from '@/bridge/korbi'

const CMD = 'plugin:store|'

export interface StoreChange {
  path: string
  key: string
  value?: unknown
  exists?: boolean
}

/** The shell resolves store files beside the executable by file name. */
export function storeFileName(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  return i >= 0 ? path.slice(i + 1) : path
}

export class KvStore {
  private constructor(
    readonly path: string,
    private readonly file: string,
  ) {}

  static async load(path: string): Promise<KvStore> {
    const file = storeFileName(path)
    await invoke(`${CMD}load`, { path: file })
    return new KvStore(path, file)
  }

  /** The stored value, or undefined when the key is absent. */
  async get<T = unknown>(key: string): Promise<T | undefined> {
    const answer = await invoke<[boolean, T]>(`${CMD}get`, { path: this.file, key })
    if (!Array.isArray(answer)) return undefined
    return answer[0] ? answer[1] : undefined
  }

  async has(key: string): Promise<boolean> {
    const answer = await invoke<[boolean, unknown]>(`${CMD}get`, { path: this.file, key })
    return Array.isArray(answer) && answer[0] === true
  }

  async set(key: string, value: unknown): Promise<void> {
    await invoke(`${CMD}set`, { path: this.file, key, value: value === undefined ? null : value })
  }

  async delete(key: string): Promise<boolean> {
    return (await invoke<boolean>(`${CMD}delete`, { path: this.file, key })) === true
  }

  async clear(): Promise<void> {
    await invoke(`${CMD}clear`, { path: this.file })
  }

  /** Back to the store's defaults; this store has none, so it is emptied. */
  async reset(): Promise<void> {
    await this.clear()
  }

  async entries<T = unknown>(): Promise<[string, T][]> {
    const list = await invoke<[string, T][]>(`${CMD}entries`, { path: this.file })
    return Array.isArray(list) ? list : []
  }

  async keys(): Promise<string[]> {
    return (await this.entries()).map(([k]) => k)
  }

  async values<T = unknown>(): Promise<T[]> {
    return (await this.entries<T>()).map(([, v]) => v)
  }

  async length(): Promise<number> {
    return (await this.entries()).length
  }

  async save(): Promise<void> {
    await invoke(`${CMD}save`, { path: this.file })
  }

  /** Change notices for this file: key and new value (undefined when removed). */
  onChange(callback: (key: string, value: unknown) => void): Promise<UnlistenFn> {
    return listen<StoreChange>('store://change', ({ payload }) => {
      if (!payload || (payload.path !== this.file && payload.path !== this.path)) return
      const exists = payload.exists ?? payload.value !== undefined
      callback(payload.key, exists ? payload.value : undefined)
    })
  }

  onKeyChange(key: string, callback: (value: unknown) => void): Promise<UnlistenFn> {
    return this.onChange((k, v) => {
      if (k === key) callback(v)
    })
  }
}
