// The device session: link status, the handshake record of the device and of
// the one before it, and the session password (memory only).
import { computed, ref, watch } from 'vue'
import { defineStore } from 'pinia'
import { deepCopy, deepEqual } from '@/utils/common'

export const DEVICE_STATUS = {
  SEARCH: 'search',
  SEARCH_TIMEOUT: 'search_timeout',
  FOUND: 'found',
  INIT: 'init',
  LOGIN: 'login',
  CONNECTED: 'connected',
  DISCONNECT: 'disconnect',
  EXIT: 'exit',
} as const

export type DeviceStatus = (typeof DEVICE_STATUS)[keyof typeof DEVICE_STATUS] | ''

/** Fields of the handshake reply (a, b, c, ... and str) plus, on the serial link, portName. */
export type DevInfo = Record<string, any> & { portName?: string }

const CONNECTED_STATES: string[] = [DEVICE_STATUS.INIT, DEVICE_STATUS.LOGIN, DEVICE_STATUS.CONNECTED]

function session(): Storage | null {
  try {
    return typeof sessionStorage !== 'undefined' ? sessionStorage : null
  } catch {
    return null
  }
}

/** Reads a key; a missing key is written with its default first. */
function restore<T>(key: string, fallback: T, json: boolean): T {
  const s = session()
  if (!s) return fallback
  const stored = s.getItem(key)
  if (stored === null) {
    s.setItem(key, json ? JSON.stringify(fallback) : String(fallback))
    return fallback
  }
  if (!json) return stored as T
  try {
    return JSON.parse(stored) as T
  } catch {
    return fallback
  }
}

function persist(key: string, value: unknown, json: boolean): void {
  session()?.setItem(key, json ? JSON.stringify(value ?? {}) : String(value ?? ''))
}

export const useDeviceStore = defineStore('device', () => {
  const devStatus = ref<DeviceStatus>(restore<DeviceStatus>('devStatus', '', false))
  const devInfo = ref<DevInfo>(restore<DevInfo>('devInfo', {}, true))
  const oldDevInfo = ref<DevInfo>(restore<DevInfo>('oldDevInfo', {}, true))
  // Held in memory only: never written to storage, a file or a log.
  const password = ref('')

  watch(devStatus, (v) => persist('devStatus', v, false), { flush: 'sync' })
  watch(devInfo, (v) => persist('devInfo', v, true), { flush: 'sync', deep: true })
  watch(oldDevInfo, (v) => persist('oldDevInfo', v, true), { flush: 'sync', deep: true })

  const hasAuth = computed(() => devInfo.value?.f === '1')
  const connect = computed(() => CONNECTED_STATES.includes(devStatus.value))
  const isSameDevice = computed(() => deepEqual(devInfo.value?.e, oldDevInfo.value?.e))
  const portName = computed<string | undefined>(() => devInfo.value?.portName)

  function setDevStatus(status: DeviceStatus) {
    devStatus.value = status
  }
  function setDevInfo(info: DevInfo) {
    oldDevInfo.value = deepCopy(devInfo.value)
    devInfo.value = info
  }
  function setPassword(value: string) {
    password.value = value
  }
  function clearDeviceInfo(clearStatus = false) {
    devInfo.value = {}
    oldDevInfo.value = {}
    password.value = ''
    if (clearStatus) devStatus.value = ''
  }

  return {
    devStatus,
    devInfo,
    oldDevInfo,
    password,
    hasAuth,
    connect,
    isSameDevice,
    portName,
    setDevStatus,
    setDevInfo,
    setPassword,
    clearDeviceInfo,
  }
})
