// The page's settings, kept in config.json through the shell's key-value
// store, with defaults filled in for missing top-level keys.
import { defineStore } from 'pinia'
import { ref, toRaw, watch } from 'vue'
import { getConfigPath } from '@/bridge/commands'
import { logger } from '@/utils/logger'
import { deepCopy, getAt, isRecord, setAt } from '@/utils/common'
import { KvStore } from './kvstore'

// The maker's platform: a build setting (VELANTOR_PLATFORM_URL). No real
// address ships; the placeholder cannot be reached.
export const DEFAULT_PLATFORM_URL: string = import.meta.env.VITE_PLATFORM_URL || 'https://platform.quorv.invalid'
/**
 * Whether the build names a real platform; views leave the placeholder
 * unshown. The default build's setting is a placeholder in the reserved
 * ".invalid" domain, which never resolves.
 */
export const PLATFORM_URL_CONFIGURED: boolean = isRealAddress(import.meta.env.VITE_PLATFORM_URL)

function isRealAddress(url: string | undefined): boolean {
  if (!url) return false
  try {
    return !/(^|\.)invalid\.?$/i.test(new URL(url).hostname)
  } catch {
    return false
  }
}

export interface OptionGroup {
  apply: boolean
  timeout: number
  interval: number
  [key: string]: unknown
}

export interface AppConfig {
  attachConsole: number
  baudRate: number
  locale: string
  logLevel: number
  allPortScan: boolean
  proxy: string
  socket: { platformUrl: string }
  loadOption: OptionGroup & { pollInterval: number; numLimit: number; lenLimit: number }
  saveOption: OptionGroup & { numLimit: number; lenLimit: number; resumeHeartbeatTime: number }
  restoreOption: OptionGroup & { retries: number }
  restartOption: OptionGroup & { retries: number }
  mcuUpgrade: { scanTimeout: number }
  [key: string]: unknown
}

export function createDefaultConfig(): AppConfig {
  return {
    attachConsole: 2,
    baudRate: 115200,
    locale: 'en',
    logLevel: 4,
    allPortScan: false,
    proxy: '',
    socket: { platformUrl: DEFAULT_PLATFORM_URL },
    loadOption: { apply: false, timeout: 3000, interval: 100, pollInterval: 5000, numLimit: 1, lenLimit: 300 },
    saveOption: { apply: false, timeout: 3000, interval: 100, numLimit: 1, lenLimit: 300, resumeHeartbeatTime: 3000 },
    restoreOption: { apply: false, timeout: 3000, interval: 500, retries: 1 },
    restartOption: { apply: false, timeout: 3000, interval: 500, retries: 1 },
    mcuUpgrade: { scanTimeout: 10000 },
  }
}

type Rec = Record<string, unknown>

export class ConfigService {
  store?: KvStore
  path?: string
  _config: Rec = {}
  defaultConfig: Rec

  constructor(defaults: Rec = createDefaultConfig(), path?: string) {
    this.defaultConfig = defaults
    this.path = path
  }

  get config(): Rec {
    return this._config
  }

  getDefaultConfig(): Rec {
    return this.defaultConfig
  }

  check(): KvStore {
    if (!this.store) throw new Error('store is not initialized')
    return this.store
  }

  async init(path?: string, defaults?: Rec): Promise<Rec> {
    if (path) this.path = path
    if (defaults) this.defaultConfig = { ...this.defaultConfig, ...defaults }
    let loaded: Rec
    try {
      if (!this.path) throw new Error('path is required')
      this.store = await KvStore.load(this.path)
      loaded = Object.fromEntries(await this.store.entries())
    } catch (e) {
      console.error(`Store初始化失败 - 路径: ${this.path}`, e)
      throw e
    }
    this._config = { ...this._config, ...loaded }
    this.checkDefaultConfig().catch(() => {})
    return this._config
  }

  async entries(): Promise<[string, unknown][]> {
    const list = await this.check().entries()
    this.setConfig(Object.fromEntries(list)).catch(() => {})
    return list
  }

  async get<T = unknown>(key: string): Promise<T | undefined> {
    const value = await this.check().get<T>(key)
    this.setConfig(key, value).catch(() => {})
    return value
  }

  async set(key: string | Rec, value?: unknown): Promise<unknown> {
    const store = this.check()
    if (typeof key === 'string') {
      await store.set(key, value)
      this.setConfig(key, value).catch(() => {})
      return undefined
    }
    const record = key
    const results = await Promise.all(Object.entries(record).map(([k, v]) => store.set(k, v)))
    this.setConfig(record).catch(() => {})
    return results
  }

  has(key: string): Promise<boolean> {
    return this.check().has(key)
  }
  keys(): Promise<string[]> {
    return this.check().keys()
  }
  values(): Promise<unknown[]> {
    return this.check().values()
  }
  length(): Promise<number> {
    return this.check().length()
  }

  async delete(key: string): Promise<boolean> {
    const existed = await this.check().delete(key)
    if (existed) {
      const next = { ...this._config }
      delete next[key]
      this._config = next
    }
    return existed
  }

  async clear(): Promise<void> {
    await this.check().clear()
    this._config = {}
  }

  async reset(): Promise<void> {
    await this.check().reset()
    await this.entries()
  }

  save(): Promise<void> {
    return this.check().save()
  }

  onChange(callback: (key: string, value: unknown) => void) {
    return this.check().onChange(callback)
  }

  onKeyChange(key: string, callback: (value: unknown) => void) {
    return this.check().onKeyChange(key, callback)
  }

  /** In-memory update, followed by the defaults check. */
  setConfig(key: string | Rec, value?: unknown): Promise<void> {
    if (typeof key === 'string') {
      const v = value === undefined || value === null ? deepCopy(this.defaultConfig[key]) : value
      this._config = { ...this._config, [key]: v }
    } else {
      this._config = { ...this._config, ...key }
    }
    return this.checkDefaultConfig()
  }

  /** Puts every missing top-level default into the record and stores it. */
  async checkDefaultConfig(): Promise<void> {
    try {
      const missing = Object.keys(this.defaultConfig).filter((k) => !(k in this._config))
      if (missing.length === 0) return
      const next = { ...this._config }
      for (const k of missing) next[k] = deepCopy(this.defaultConfig[k])
      this._config = next
      const store = this.store
      if (!store) return
      await Promise.all(missing.map((k) => store.set(k, next[k])))
    } catch (e) {
      console.error('checkDefaultConfig 执行失败:', e)
      throw e
    }
  }
}

/** The window's settings service. */
export const configService = new ConfigService(createDefaultConfig())

export async function initConfigService(service: ConfigService = configService): Promise<Rec> {
  const path = await getConfigPath()
  console.log('configPath', path)
  return await service.init(path)
}

export const useConfigStore = defineStore('config', () => {
  const config = ref<Rec>({})
  const locale = ref<string>('en')

  function init(record: Rec) {
    config.value = record
    locale.value = typeof record.locale === 'string' && record.locale ? record.locale : 'en'
  }

  function changeLocale(next: string) {
    try {
      // A new record, not a change inside the service's own one: the settings
      // sync writes only a record other than the service's, so this is what
      // keeps the language in config.json.
      config.value = { ...config.value, locale: next }
      locale.value = next
    } catch (e) {
      console.error('changeLocale', e)
    }
  }

  function set(path: string, value: unknown) {
    setAt(config.value, path, value)
  }

  function mergeDeep(target: Rec, source: Rec) {
    for (const [k, v] of Object.entries(source)) {
      if (isRecord(v) && isRecord(target[k])) mergeDeep(target[k] as Rec, v)
      else target[k] = v
    }
  }

  function update(partial: Rec) {
    mergeDeep(config.value, partial)
  }

  function get(path: string): unknown {
    return getAt(config.value, path)
  }

  function getPlatformUrl(): string {
    const url = getAt(config.value, 'socket.platformUrl')
    return typeof url === 'string' ? url : ''
  }

  return { config, locale, init, changeLocale, set, update, get, getPlatformUrl }
})

/** Hands the service's record to the config store and writes replaced records back. */
export function useConfigSync(service: ConfigService = configService) {
  const configStore = useConfigStore()
  watch(
    () => configStore.config,
    (record) => {
      if (toRaw(record) === service.config) return
      const plain = deepCopy(toRaw(record))
      logger.debug('同步配置到服务', plain)
      service.set(plain).catch((e) => logger.error('同步配置失败', e))
    },
    { deep: true },
  )
  try {
    configStore.init(service.config)
  } catch (e) {
    logger.error('配置初始化失败', e)
  }
  return configStore
}
