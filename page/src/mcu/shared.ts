// What the views and the exchange of the MCU upgrade mode share within one
// window: file, progress, transfer flow, and the mode's own upgrade log.
// Neither kept in storage nor mirrored into the other window.
import { inject, provide, reactive, shallowReactive } from 'vue'
import { entryMessage, entryTime } from '@/deviceLog/format'
import { uniqueKey } from '@/utils/common'
import { UPGRADE_FLOW_STATUS, type UpgradeFlowStatus } from './constants'

export interface McuLogEntry {
  id: string
  message: string
}

export interface UpgradeData {
  logs: McuLogEntry[]
  logTime: string
  isLock: boolean
  isOpenLog: boolean
  upgradeProgress: number
  progressStatus: string | undefined
  upgradeFlowStatus: UpgradeFlowStatus
  showRestartTip: boolean
  upgradeFilePath: string
  upgradeFileData: Uint8Array | null
  isButtonLoading: boolean
}

export function createUpgradeData(): UpgradeData {
  return reactive({
    logs: shallowReactive<McuLogEntry[]>([]),
    logTime: entryTime(new Date()),
    isLock: true,
    isOpenLog: true,
    upgradeProgress: 0,
    progressStatus: undefined,
    upgradeFlowStatus: UPGRADE_FLOW_STATUS.IDLE,
    showRestartTip: false,
    upgradeFilePath: '',
    // The firmware's bytes are not made reactive, only replaced.
    upgradeFileData: null,
    isButtonLoading: false,
  }) as UpgradeData
}

let data = createUpgradeData()

/** The window's shared upgrade state. */
export function provideData(): UpgradeData {
  return data
}

/** Starts the window's shared state afresh (tests). */
export function resetUpgradeData(): UpgradeData {
  data = createUpgradeData()
  return data
}

export const MCU_UPGRADE_KEY = 'mcu-upgrade'

/** The /mcu route component offers the window's shared state to its views. */
export function mcuUpgradeProvider(): UpgradeData {
  provide(MCU_UPGRADE_KEY, data)
  return data
}

/** The shared state given by the route component, the window's own set when none was. */
export function useMcuUpgradeInject(): UpgradeData {
  try {
    return inject<UpgradeData>(MCU_UPGRADE_KEY, data) ?? data
  } catch {
    return data
  }
}

// ---- operations on the shared state ------------------------------------------

export function resetUpgradeProgress(d: UpgradeData = data): void {
  d.upgradeProgress = 0
  d.progressStatus = undefined
}

/** Progress clamped to 0..100; the status word only replaced when given; the restart tip as given, else off. */
export function setUpgradeProgress(percent: number, status?: string, restartTip?: boolean, d: UpgradeData = data): void {
  const p = Number.isFinite(percent) ? percent : 0
  d.upgradeProgress = Math.min(100, Math.max(0, p))
  if (status !== undefined) d.progressStatus = status
  d.showRestartTip = restartTip ?? false
}

export function setUpgradeFlowStatus(status: UpgradeFlowStatus, d: UpgradeData = data): void {
  d.upgradeFlowStatus = status
}

export function resetUpgradeFlowStatus(d: UpgradeData = data): void {
  d.upgradeFlowStatus = UPGRADE_FLOW_STATUS.IDLE
}

export function setShowRestartTip(value: boolean, d: UpgradeData = data): void {
  d.showRestartTip = value
}

export function setUpgradeFilePath(path: string, d: UpgradeData = data): void {
  d.upgradeFilePath = path
}

export function setUpgradeFileData(bytes: Uint8Array | null, d: UpgradeData = data): void {
  d.upgradeFileData = bytes
}

export function setIsButtonLoading(value: boolean, d: UpgradeData = data): void {
  d.isButtonLoading = value
}

export function clearUpgradeData(d: UpgradeData = data): void {
  d.upgradeFilePath = ''
  d.upgradeFileData = null
  d.isButtonLoading = false
  resetUpgradeProgress(d)
  d.upgradeFlowStatus = UPGRADE_FLOW_STATUS.IDLE
  d.showRestartTip = false
}

/** The upgrade log list: records while printing is on. */
export function useMcuLog(d: UpgradeData = data) {
  function add(text: string, type: 'read' | 'write' = 'write'): void {
    if (!d.isOpenLog) return
    d.logTime = entryTime(Date.now())
    d.logs.push({ id: uniqueKey('mcu-log'), message: entryMessage(text, type === 'read' ? 1 : 2, d.logTime) })
  }
  function clear(): void {
    d.logTime = entryTime(new Date())
    d.logs.splice(0, d.logs.length)
  }
  return { add, clear, logs: d.logs }
}
