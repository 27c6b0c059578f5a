// The MCU upgrade mode's store: the status and the connected device's
// information, kept in the window's session storage and mirrored into the
// other window like every store.
import { computed, ref, watch } from 'vue'
import { defineStore, getActivePinia } from 'pinia'
import { deepCopy, isRecord } from '@/utils/common'
import { store as appStore } from '@/store'
import { MCU_UPGRADE_STATUS, NOT_CONNECTED, type McuDeviceInfo, type McuUpgradeStatus } from './constants'

const KEYS = { status: 'mcuUpgradeStatus', info: 'mcuDeviceInfo', previous: 'mcuPreviousDeviceInfo' } as const

function session(): Storage | null {
  try {
    return typeof sessionStorage !== 'undefined' ? sessionStorage : null
  } catch {
    return null
  }
}

function readText(key: string, fallback: string): string {
  return session()?.getItem(key) ?? fallback
}

function readRecord(key: string): McuDeviceInfo {
  const raw = session()?.getItem(key)
  if (raw === null || raw === undefined) return {}
  try {
    const v = JSON.parse(raw)
    return isRecord(v) ? (v as McuDeviceInfo) : {}
  } catch {
    return {}
  }
}

function write(key: string, value: string): void {
  try {
    session()?.setItem(key, value)
  } catch {
    /* no session storage */
  }
}

const isEmpty = (v: unknown) => !isRecord(v) || Object.keys(v).length === 0

export const useMcuUpgradeStore = defineStore('mcuUpgrade', () => {
  const upgradeStatus = ref<McuUpgradeStatus | string>(readText(KEYS.status, MCU_UPGRADE_STATUS.INIT))
  const deviceInfo = ref<McuDeviceInfo | null>(readRecord(KEYS.info))
  const previousDeviceInfo = ref<McuDeviceInfo | null>(readRecord(KEYS.previous))

  watch(upgradeStatus, (v) => write(KEYS.status, String(v)), { flush: 'sync' })
  watch(deviceInfo, (v) => write(KEYS.info, JSON.stringify(v ?? {})), { flush: 'sync', deep: true })
  watch(previousDeviceInfo, (v) => write(KEYS.previous, JSON.stringify(v ?? {})), { flush: 'sync', deep: true })

  const isConnected = computed(() => !NOT_CONNECTED.includes(upgradeStatus.value))
  const isDeviceChanged = computed(
    () =>
      !isEmpty(deviceInfo.value) &&
      !isEmpty(previousDeviceInfo.value) &&
      deviceInfo.value?.str !== previousDeviceInfo.value?.str,
  )

  function setUpgradeStatus(status: McuUpgradeStatus | string) {
    upgradeStatus.value = status
  }
  function setDeviceInfo(info: McuDeviceInfo | null | undefined) {
    previousDeviceInfo.value = deepCopy(deviceInfo.value ?? {})
    deviceInfo.value = info ?? null
  }
  function clearDeviceInfo() {
    deviceInfo.value = {}
    previousDeviceInfo.value = {}
  }
  function resetUpgradeState() {
    upgradeStatus.value = MCU_UPGRADE_STATUS.INIT
    clearDeviceInfo()
  }

  return {
    // The mirroring plugin reads and writes the state; views read these.
    upgradeStatus,
    deviceInfo,
    previousDeviceInfo,
    isConnected,
    isDeviceChanged,
    setUpgradeStatus,
    setDeviceInfo,
    clearDeviceInfo,
    resetUpgradeState,
  }
})

/** The store bound to the window's store instance. */
export function useMcuUpgradeStoreHook() {
  return useMcuUpgradeStore(getActivePinia() ?? appStore)
}
