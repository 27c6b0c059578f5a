// The protocol registry: every model the page carries, listed at start,
// loaded when a device of that model connects, the current one deep-copied.
import { markRaw, reactive } from 'vue'
import { logger } from '@/utils/logger'
import type { ModelDefinition } from '@/protocols/format'
import { deepCopy } from '@/utils/common'

export type DefinitionLoader = () => Promise<unknown>
/** Definition path ("./protocols/<CODE>.json") to its loader. */
export type DefinitionTable = Record<string, DefinitionLoader>

/** The definitions built into the page; listing them loads none. */
function builtinTable(): DefinitionTable {
  const found = import.meta.glob('../protocols/*.json', { import: 'default' }) as Record<string, DefinitionLoader>
  const table: DefinitionTable = {}
  for (const path of Object.keys(found).sort()) table[path.replace(/^\.\.\/protocols\//, './protocols/')] = found[path]
  return table
}

export class ProtocolRegistry {
  _protocols = new Map<string, ModelDefinition | null>()
  _data: ModelDefinition | Record<string, never> = {}
  _version = ''
  private table: DefinitionTable
  private switches = 0
  private latest: Promise<ModelDefinition> | null = null
  private starting: Promise<unknown> | null = null

  constructor(table?: DefinitionTable) {
    this.table = table ?? builtinTable()
  }

  get available(): string[] {
    return [...this._protocols.keys()]
  }
  get data(): ModelDefinition | Record<string, never> {
    return this._data
  }
  get protocols(): Map<string, ModelDefinition | null> {
    return this._protocols
  }
  get version(): string {
    return this._version
  }

  getAvailable(): string[] {
    return this.available
  }

  clear(): void {
    this._protocols.clear()
    this._data = {}
    this._version = ''
  }

  init(): Promise<Map<string, ModelDefinition | null>> {
    const run = (async () => {
      try {
        this.clear()
        for (const path of Object.keys(this.table)) {
          const m = /\/protocols\/(.*)\.json$/.exec(path)
          if (m && m[1] !== '') this._protocols.set(m[1].toLowerCase(), null)
        }
        return this._protocols
      } catch (e) {
        logger.error('初始化协议失败:', e)
        throw new Error('初始化协议失败')
      }
    })()
    this.starting = run.catch(() => undefined)
    return run
  }

  async loadProtocol(key: string): Promise<ModelDefinition> {
    const code = String(key).toUpperCase()
    try {
      const path = `./protocols/${code}.json`
      const loader = this.table[path]
      if (!loader) throw new Error(`Unknown variable dynamic import: ${path}`)
      const def = (await loader()) as ModelDefinition
      if (!def || typeof def.version !== 'string' || def.version === '') {
        throw new Error(`协议文件 ${code}.json 缺少version字段`)
      }
      // The cached definition itself is never made reactive or changed.
      const kept = markRaw(def)
      this._protocols.set(key, kept)
      return kept
    } catch (e) {
      logger.error(`加载协议版本 ${key} 失败:`, e)
      throw new Error(`加载协议版本 ${key} 失败`)
    }
  }

  /**
   * Makes a model current, loading its definition first when needed.
   *
   * When switches overlap, the one called last decides: an earlier one that
   * finishes later changes nothing and ends as the latest one ends (with the
   * definition then in force, or with its failure). A failed switch leaves
   * the previous model in force. A caller that does not wait for the switch
   * is never left with an unhandled failure.
   */
  setVersion(code: string): Promise<ModelDefinition> {
    const ticket = ++this.switches
    const run = this.switchTo(code, ticket)
    this.latest = run
    run.catch(() => undefined)
    return run
  }

  private async switchTo(code: string, ticket: number): Promise<ModelDefinition> {
    const key = String(code).toLowerCase()
    let def: ModelDefinition | null = null
    let failed = false
    let failure: unknown
    try {
      if (this.starting) await this.starting
      if (!this._protocols.has(key)) throw new Error(`协议版本 ${code} 不存在`)
      def = this._protocols.get(key) ?? (await this.loadProtocol(key))
    } catch (e) {
      failed = true
      failure = e
    }
    if (ticket !== this.switches) return this.latest as Promise<ModelDefinition>
    if (failed) throw failure
    this._data = deepCopy(def as ModelDefinition)
    this._version = key
    return this._data as ModelDefinition
  }
}

/** The window's protocol registry; views follow `data` as the model changes. */
export const protocol = reactive(new ProtocolRegistry()) as unknown as ProtocolRegistry

/** Starts the registry at page load; a failure is logged and leaves it empty. */
export function startProtocolRegistry(registry: ProtocolRegistry = protocol): Promise<void> {
  return registry.init().then(
    () => undefined,
    (e) => logger.error('协议初始化失败:', e),
  )
}
