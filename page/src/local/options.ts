// Timing and batch options of the device operations: the model's own values,
// else built-in fallbacks; the settings override them only when their `apply`
// flag is on. Read afresh for every operation.
import { configService } from '@/services/config'
import { protocol } from '@/device'

type Rec = Record<string, any>

export interface LoadOptions {
  timeout: number
  interval: number
  numLimit: number
  lenLimit: number
  pollInterval: number
}

export interface SaveOptions {
  timeout: number
  interval: number
  numLimit: number
  lenLimit: number
  resumeHeartbeatTime: number
}

export interface ExchangeOptions {
  timeout: number
  interval: number
  retries: number
}

type SettingsReader = (key: string) => unknown
let readSettings: SettingsReader = (key) => configService.config[key]

/** Replaces where settings come from (tests); null restores the settings file. */
export function setOptionSettingsReader(reader: SettingsReader | null): void {
  readSettings = reader ?? ((key) => configService.config[key])
}

function isRecord(v: unknown): v is Rec {
  return typeof v === 'object' && v !== null && !Array.isArray(v)
}

function settingGroup(key: string): Rec {
  try {
    const v = readSettings(key)
    return isRecord(v) ? v : {}
  } catch {
    return {}
  }
}

function modelGroup(name: string): Rec {
  const o = (protocol.data as Rec)?.commands?.[name]?.options
  return isRecord(o) ? o : {}
}

function num(v: unknown, fallback: number): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback
}

/** A settings value counts when it is present and not zero. */
function isSet(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v) && v !== 0
}

/** Lays the settings' pairs over the values: a pair replaces only when both are set. */
function applyPairs<T extends Rec>(values: T, settings: Rec, pairs: (keyof T & string)[][]): T {
  if (settings.apply !== true) return values
  const out: Rec = { ...values }
  for (const pair of pairs) {
    if (pair.every((k) => isSet(settings[k]))) for (const k of pair) out[k] = settings[k]
  }
  return out as T
}

export function loadOptions(): LoadOptions {
  const m = modelGroup('load')
  const values: LoadOptions = {
    timeout: num(m.timeout, 3000),
    interval: num(m.interval, 100),
    numLimit: num(m.numLimit, 1),
    lenLimit: num(m.lenLimit, 300),
    pollInterval: num(m.pollInterval, 5000),
  }
  const s = settingGroup('loadOption')
  return applyPairs(values, s, [['timeout', 'interval'], ['numLimit', 'lenLimit'], ['pollInterval']])
}

export function saveOptions(): SaveOptions {
  const m = modelGroup('save')
  const values: SaveOptions = {
    timeout: num(m.timeout, 3000),
    interval: num(m.interval, 50),
    numLimit: num(m.numLimit, 1),
    lenLimit: num(m.lenLimit, 300),
    resumeHeartbeatTime: num(m.resumeHeartbeatTime, 3000),
  }
  const s = settingGroup('saveOption')
  const out = applyPairs(values, s, [['timeout', 'interval'], ['numLimit', 'lenLimit']])
  // With `apply`, the settings' value is taken whatever it is; none means no delay.
  if (s.apply === true) out.resumeHeartbeatTime = num(s.resumeHeartbeatTime, 0)
  return out
}

const EXCHANGE_FALLBACK: Record<'restart' | 'restore', ExchangeOptions> = {
  restart: { timeout: 5000, interval: 500, retries: 1 },
  restore: { timeout: 10000, interval: 500, retries: 1 },
}

/** Restart and restore: each set settings value replaces its own. */
export function exchangeOptions(kind: 'restart' | 'restore'): ExchangeOptions {
  const m = modelGroup(kind)
  const fb = EXCHANGE_FALLBACK[kind]
  const out: ExchangeOptions = {
    timeout: num(m.timeout, fb.timeout),
    interval: num(m.interval, fb.interval),
    retries: num(m.retries, fb.retries),
  }
  const s = settingGroup(kind === 'restart' ? 'restartOption' : 'restoreOption')
  if (s.apply === true) {
    for (const k of ['timeout', 'interval', 'retries'] as const) if (isSet(s[k])) out[k] = s[k]
  }
  return out
}
