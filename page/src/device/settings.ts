// The settings the device link reads, at the moment of use.
import { configService } from '@/services/config'

type Reader = () => Record<string, unknown>
let reader: Reader = () => configService.config

/** Replaces where settings come from (tests). */
export function setSettingsReader(next: Reader | null): void {
  reader = next ?? (() => configService.config)
}

function settings(): Record<string, unknown> {
  try {
    return reader() ?? {}
  } catch {
    return {}
  }
}

export function baudRateSetting(fallback = 115200): number {
  const v = settings().baudRate
  return typeof v === 'number' && v > 0 ? v : fallback
}

export function allPortScanSetting(): boolean {
  return settings().allPortScan === true
}
