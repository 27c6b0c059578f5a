// The feature-hook engine: the named hooks a model definition puts on its
// fields, run as chains per phase, validations, and the check of the whole
// model before it is written to the device.
import { logger } from '@/utils/logger'
import { getErrorMessage } from '@/utils/common'
import type { Container, HookCall, ModelDefinition } from '@/protocols/format'

/** What flows through a chain of hooks. */
export interface HookContext {
  value: any
  valueKey?: string
  /** Set by the button-select field: the option that was clicked. */
  key?: string
  /** Added by preread hooks of the button-select field. */
  disableValues?: string[]
  [more: string]: unknown
}

export interface ValidationRecord {
  error: string
  validateStatus: 'success' | 'error'
}

/** A hook gets the context, then the entries of its call's `params`, and gives the next context. */
export type Hook = (context: HookContext, ...params: any[]) => HookContext | undefined
export type HookTable = Record<string, Hook>
export type HookModule = Record<string, unknown>
export type HookModuleLoader = () => Promise<unknown>

export const CHAIN_PHASES = ['preread', 'postread', 'prechange', 'postchange', 'preclick', 'postclick'] as const
export type ChainPhase = (typeof CHAIN_PHASES)[number]

/** The field hooks could not be loaded (or are still loading). */
export class FeatureEngineError extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'FeatureEngineError'
  }
}

/** What the engine needs of the rest of the page. */
export interface EngineSources {
  /** The current model definition. */
  definition(): Partial<ModelDefinition> | Record<string, never> | null | undefined
  /** The stored (edited) parameter value at a dotted path. */
  getParam(valueKey: string): unknown
  setValidateResult(valueKey: string, value: unknown): void
  /** The value paths of fields that hold a typed value they refused (not stored). */
  pendingInputs?(): string[]
}

function folderOf(path: string): string {
  const parts = path.split('/')
  return (parts[parts.length - 2] ?? '').toLowerCase()
}

/** The hooks a module offers: the functions of its default export. */
function hooksOf(mod: unknown): [string, Hook][] {
  const table = typeof mod === 'object' && mod !== null && 'default' in mod ? (mod as HookModule).default : mod
  if (typeof table !== 'object' || table === null) return []
  return Object.entries(table as HookModule).filter((entry): entry is [string, Hook] => typeof entry[1] === 'function')
}

/** Nothing, the empty text, 0, false or not-a-number ("0" is not empty). */
function isEmptyForValidation(value: unknown): boolean {
  return (
    value === undefined ||
    value === null ||
    value === '' ||
    value === 0 ||
    value === false ||
    (typeof value === 'number' && Number.isNaN(value))
  )
}

function isValidationRecord(v: unknown): v is ValidationRecord {
  return typeof v === 'object' && v !== null && 'validateStatus' in v
}

const SUCCESS: ValidationRecord = { error: '', validateStatus: 'success' }

export class FeatureEngine {
  /** Folder name to its hooks. */
  _feature: Record<string, HookTable> = {}
  /** The active table that chains look names up in. */
  _data: HookTable = {}
  /** The registry key of the current model. */
  _version: string | undefined = ''

  private loaders: Record<string, HookModuleLoader>
  private sources: EngineSources
  private starting: Promise<unknown> | null = null
  private startError: unknown = null
  private started = false

  /**
   * `modules` are hook modules already loaded (installed at once); `loaders`
   * load them on `init`. The path's folder names the table ("common", or a
   * model's registry key).
   */
  constructor(options: { modules?: Record<string, unknown>; loaders?: Record<string, HookModuleLoader>; sources: EngineSources }) {
    this.sources = options.sources
    const loaded = options.modules ?? {}
    this.loaders = options.loaders ?? Object.fromEntries(Object.entries(loaded).map(([p, m]) => [p, () => Promise.resolve(m)]))
    if (options.modules) {
      this.install(Object.entries(loaded))
      this.started = true
    }
  }

  get ready(): boolean {
    return this.started
  }

  private install(modules: [string, unknown][]): void {
    const folders: Record<string, HookTable> = {}
    for (const [path, mod] of [...modules].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) {
      const table = (folders[folderOf(path)] ??= {})
      for (const [name, fn] of hooksOf(mod)) table[name] = fn
    }
    this._feature = folders
    this._data = { ...(this._feature.common ?? {}), ...(this._version ? this._feature[this._version] ?? {} : {}) }
  }

  /** Loads the hook modules and makes the common table active. */
  init(): Promise<Record<string, HookTable>> {
    const run = (async () => {
      const entries = Object.entries(this.loaders)
      try {
        const modules = await Promise.all(entries.map(([, load]) => load()))
        this.install(entries.map(([path], i) => [path, modules[i]]))
      } catch (e) {
        this.startError = e
        logger.error('Failed to load the field hooks:', e)
        throw new FeatureEngineError(`Field hooks could not be loaded: ${getErrorMessage(e)}`)
      }
      this.started = true
      this.startError = null
      return this._feature
    })()
    this.starting = run
    run.catch(() => undefined)
    return run
  }

  /** Waits for the hooks to be loaded; fails clearly when they could not be. */
  async whenReady(): Promise<void> {
    if (this.started) return
    if (this.startError !== null || !this.starting) {
      throw new FeatureEngineError(
        this.startError !== null
          ? `Field hooks could not be loaded: ${getErrorMessage(this.startError)}`
          : 'Field hooks are not loaded',
      )
    }
    try {
      await this.starting
    } catch (e) {
      throw e instanceof FeatureEngineError ? e : new FeatureEngineError(getErrorMessage(e))
    }
  }

  /** Common hooks with the model's own folder laid over them. */
  setVersion(code: string | null | undefined): HookTable {
    const key = code == null ? code : String(code).toLowerCase()
    this._data = { ...(this._feature.common ?? {}), ...(key ? this._feature[key] ?? {} : {}) }
    this._version = key ?? undefined
    return this._data
  }

  clear(): void {
    this._feature = {}
  }

  private modelName(): string {
    const def = this.sources.definition() as Partial<ModelDefinition> | null | undefined
    return def?.version || (this._version ? this._version.toUpperCase() : 'no model')
  }

  private unknownHook(phase: string, type: unknown, valueKey: unknown): void {
    logger.warn(`Unknown ${phase} hook "${String(type)}" on "${String(valueKey ?? '')}" in the definition of ${this.modelName()}`)
  }

  private chain(phase: ChainPhase, context: HookContext, list: HookCall[] | null | undefined): HookContext | undefined {
    if (list === undefined || list === null) return context
    try {
      if (!Array.isArray(list)) throw new TypeError(`the ${phase} hooks are not a list`)
      let current: HookContext | undefined = context
      for (const entry of list) {
        const type = entry.type
        const params = entry.params ?? []
        if (!Array.isArray(params)) throw new TypeError(`the params of hook ${type} are not a list`)
        const hook = this._data[type]
        if (!hook) {
          this.unknownHook(phase, type, context?.valueKey)
          current = undefined
          continue
        }
        try {
          current = hook(current as HookContext, ...params)
        } catch (e) {
          logger.error(`${phase} hook [${type}] error`, e)
        }
      }
      return current
    } catch (e) {
      logger.error(`${phase} error`, e)
      return context
    }
  }

  preread(context: HookContext, list?: HookCall[] | null) {
    return this.chain('preread', context, list)
  }
  postread(context: HookContext, list?: HookCall[] | null) {
    return this.chain('postread', context, list)
  }
  prechange(context: HookContext, list?: HookCall[] | null) {
    return this.chain('prechange', context, list)
  }
  postchange(context: HookContext, list?: HookCall[] | null) {
    return this.chain('postchange', context, list)
  }
  preclick(context: HookContext, list?: HookCall[] | null) {
    return this.chain('preclick', context, list)
  }
  postclick(context: HookContext, list?: HookCall[] | null) {
    return this.chain('postclick', context, list)
  }

  /**
   * Runs the validators of one field. Each gets the context as it came in; an
   * empty value passes without calling a validator unless the call's options
   * say `isRequired`; the first error decides.
   */
  prevalidate(context: HookContext, list?: HookCall[] | null): HookContext | undefined {
    if (list === undefined || list === null) return context
    try {
      if (!Array.isArray(list)) throw new TypeError('the validate hooks are not a list')
      let result: HookContext | undefined = context
      for (const entry of list) {
        const type = entry.type
        const params = entry.params ?? []
        if (!Array.isArray(params)) throw new TypeError(`the params of hook ${type} are not a list`)
        const required = params.some((p) => typeof p === 'object' && p !== null && (p as { isRequired?: unknown }).isRequired === true)
        if (!required && isEmptyForValidation(context.value)) {
          result = { ...context, value: { ...SUCCESS } }
          continue
        }
        const hook = this._data[type]
        if (!hook) {
          this.unknownHook('validate', type, context.valueKey)
          result = undefined
          continue
        }
        try {
          result = hook(context, ...params)
        } catch (e) {
          logger.error(`validate hook [${type}] error`, e)
          continue
        }
        if (isValidationRecord(result?.value) && result.value.validateStatus === 'error') return result
      }
      return result
    } catch (e) {
      logger.error('validate error', e)
      return context
    }
  }

  /**
   * Validates every field of the current model that has validators (the
   * parameter, video and AI layouts), storing each result; true when one
   * failed (the fields after it keep their state), or when a field of any
   * page holds a typed value it refused. Waits for the hooks to be
   * loaded and fails when they could not be, so nothing passes unchecked.
   */
  async validateAll(): Promise<boolean> {
    await this.whenReady()
    // A field that refused what was typed into it keeps its message until the
    // value is mended: nothing is written meanwhile, whatever page it is on.
    const pending = this.sources.pendingInputs?.() ?? []
    if (pending.length > 0) {
      logger.warn('Fields hold values they refused:', pending.join(', '))
      return true
    }
    const def = (this.sources.definition() ?? {}) as Partial<ModelDefinition>
    const containers: Container[] = []
    for (const name of ['param', 'video', 'ai'] as const) {
      const items = def[name]?.items
      if (Array.isArray(items)) containers.push(...items)
    }
    for (const container of containers) {
      for (const item of Array.isArray(container?.items) ? container.items : []) {
        const list = item?.hooks?.validate
        if (list === undefined || list === null || !item.valueKey) continue
        const context: HookContext = { value: this.sources.getParam(item.valueKey), valueKey: item.valueKey }
        const result = this.prevalidate(context, list)
        // Only a validation record goes to the store: a field without
        // validators to run leaves no record of its value there.
        const record = isValidationRecord(result?.value) ? result.value : undefined
        this.sources.setValidateResult(item.valueKey, record)
        if (record?.validateStatus === 'error') return true
      }
    }
    return false
  }
}
