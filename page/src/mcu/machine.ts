// The MCU upgrade mode's status machine: the scan with the MCU handshake and
// its overall time limit, opening the port, the listeners and the MCU
// heartbeat, and leaving the mode. One handler per status value; a status
// change runs exactly one handler, and every handler re-checks the status
// before it sets the next one.
import { computed, nextTick, onBeforeUnmount, onMounted, readonly, ref, shallowRef, watch } from 'vue'
import { useRoute, useRouter } from 'vue-router'
import { getActivePinia } from 'pinia'
import { closeAllPorts, command, INSTANCE_TYPE, request, type HeartbeatPlan } from '@/device'
import { ROUTE_PATH } from '@/constants'
import { useGlobalDialog } from '@/components/dialog/useGlobalDialog'
import type { DialogHandle } from '@/components/dialog/useDialogMap'
import { translate } from '@/i18n/useT'
import { useConfigStore } from '@/services/config'
import { store as appStore } from '@/store'
import { getErrorMessage, isRecord } from '@/utils/common'
import { logger } from '@/utils/logger'
import { MCU_UPGRADE_STATUS as S, type McuDeviceInfo } from './constants'
import { useDeviceInfoUpdater, useMcuUpgradeShared, useRestartMessage } from './device'
import { clearDataCache, useMcuUpgradeData } from './exchange'
import { clearUpgradeData, provideData, useMcuLog } from './shared'
import { useMcuUpgradeStoreHook } from './store'
import './dialogs'

export const DEFAULT_SCAN_TIMEOUT = 10000
export const SEARCH_RETRY_WAIT = 3000
export const RESCAN_WAIT = 100

/** The scan's overall time limit: the setting `mcuUpgrade.scanTimeout`, 10000 ms when missing or 0. */
export function scanTimeoutSetting(): number {
  try {
    const v = useConfigStore(getActivePinia() ?? appStore).get('mcuUpgrade')
    const ms = isRecord(v) ? Number(v.scanTimeout) : NaN
    return Number.isFinite(ms) && ms > 0 ? ms : DEFAULT_SCAN_TIMEOUT
  } catch {
    return DEFAULT_SCAN_TIMEOUT
  }
}

/** The MCU heartbeat: the MCUTool frame every 500 ms, skipped while writes pause it; any received text answers. */
export const MCU_HEARTBEAT: HeartbeatPlan = {
  frame: () => command.getRequest({ mcutool: {} }, { hasAuth: false }),
  interval: 500,
  timeout: 3000,
  pausable: true,
  answered: 'MCU 心跳成功',
  unanswered: 'MCU 心跳失败',
}

/** The dialog shown when the scan reaches its time limit; resolves the user's action. */
export function useMcuScanTimeoutDialog() {
  let handle: DialogHandle | null = null
  function close() {
    handle?.close()
    handle = null
  }
  function open(): Promise<{ action: string }> {
    close()
    return new Promise((resolve) => {
      let settled = false
      const settle = (action: string) => {
        if (settled) return
        settled = true
        resolve({ action })
      }
      const opened = useGlobalDialog().open('McuScanTimeout', {
        attrs: {
          width: 475,
          showClose: false,
          closeOnClickModal: false,
          closeOnPressEscape: false,
          callback: (action: string) => settle(action),
        },
        events: { closed: () => settle('close') },
      })
      handle = (opened as DialogHandle | undefined) ?? null
      if (!opened) settle('close')
    })
  }
  return { open, close }
}

export function useMcuScanner(hooks: { onScanTimeout: () => void }) {
  const store = useMcuUpgradeStoreHook()
  const isScanning = ref(false)
  const foundDeviceInfo = shallowRef<McuDeviceInfo | null>(null)
  let controller: AbortController | null = null

  function abortScan() {
    controller?.abort()
  }

  async function scanForDevice(): Promise<void> {
    if (request.isConnected() || isScanning.value) {
      logger.warn('MCU scan aborted: Port already open or a scan is in progress.')
      return
    }
    if (store.upgradeStatus !== S.SEARCH) {
      logger.warn('MCU scan aborted: Upgrade status is not SEARCH.')
      return
    }
    isScanning.value = true
    if (controller) {
      logger.info('Aborting previous MCU scan operation.')
      controller.abort()
    }
    const own = new AbortController()
    controller = own
    const limit = scanTimeoutSetting()
    logger.debug(`MCU scan timeout set to: ${limit}ms`)
    let timer: ReturnType<typeof setTimeout> | undefined
    try {
      await command.whenReady()
      const frame = command.getRequest({ mcushake: {} }, { hasAuth: false })
      const scan = request.scan({ signal: own.signal, data: frame, id: 'mcushake', description: 'MCU设备扫描' })
      const limited = new Promise<never>((_, reject) => {
        timer = setTimeout(() => {
          reject(new Error(`MCU scan timeout after ${limit}ms`))
          own.abort()
        }, limit)
      })
      const aborted = new Promise<never>((_, reject) => {
        const fail = () => reject(Object.assign(new Error('MCU scan aborted'), { name: 'AbortError' }))
        if (own.signal.aborted) fail()
        else own.signal.addEventListener('abort', fail, { once: true })
      })
      const result = (await Promise.race([scan, limited, aborted])) as McuDeviceInfo | null
      if (own.signal.aborted) {
        logger.info('MCU scan was aborted.')
        return
      }
      if (!result) throw new Error('MCU scan ended without a device')
      logger.info('MCU device found successfully:', result)
      foundDeviceInfo.value = result
      if (store.upgradeStatus === S.SEARCH) store.setUpgradeStatus(S.FOUND)
      else {
        logger.warn('MCU device found but upgrade status is not SEARCH.')
        store.setUpgradeStatus(S.SEARCH_TIMEOUT)
      }
    } catch (e) {
      const message = getErrorMessage(e)
      if (e instanceof Error && e.name === 'AbortError') {
        logger.info('MCU scan was aborted by the user.')
      } else if (message.includes('timeout')) {
        logger.debug('MCU scan timeout:', message)
        hooks.onScanTimeout()
      } else {
        logger.debug('MCU scan failed:', message)
        store.setUpgradeStatus(S.SEARCH_TIMEOUT)
      }
    } finally {
      clearTimeout(timer)
      isScanning.value = false
      if (controller === own) controller = null
    }
  }

  async function onSearch(): Promise<void> {
    logger.info('Searching for MCU device...')
    try {
      await request.close()
      await closeAllPorts()
    } catch (e) {
      logger.error('Failed to close serial ports or start MCU scan:', e)
      if (store.upgradeStatus !== S.EXIT) store.setUpgradeStatus(S.SEARCH_TIMEOUT)
      return
    }
    await scanForDevice()
  }

  return {
    isScanning: readonly(isScanning),
    foundDeviceInfo,
    onSearch,
    scanForDevice,
    abortScan,
  }
}

/**
 * Watches a connected MCU, the remover kept in `listeners` under "watch":
 * every received chunk goes to the upgrade log and then to the exchange, the
 * heartbeat's frames to the upgrade log; a lost link calls `lost`.
 */
export async function installMcuListeners(
  listeners: Map<string, () => void>,
  lost: () => void,
  use: { log: ReturnType<typeof useMcuLog>; handleUpgradeData: (text: string) => Promise<void> },
): Promise<void> {
  const { log, handleUpgradeData } = use
  await command.whenReady()
  listeners.set(
    'watch',
    await request.watch({
      heartbeat: MCU_HEARTBEAT,
      record: { read: (text) => log.add(text, 'read'), write: (frame) => log.add(frame, 'write') },
      onData: (text) => void handleUpgradeData(text),
      onLost: ({ kind, reason }) => {
        if (kind === 'error') logger.error('MCU serial port error:', reason)
        else logger.error('MCU Heartbeat failed:', reason)
        lost()
      },
    }),
  )
}

/** The status machine of the mode; run once by the /mcu route component. */
export function useMcuUpgradeHook() {
  const store = useMcuUpgradeStoreHook()
  const route = useRoute()
  const router = useRouter()
  const data = provideData()
  const log = useMcuLog(data)
  const { handleUpgradeData } = useMcuUpgradeData()
  const { startDeviceInfoUpdateTimer, stopDeviceInfoUpdateTimer } = useDeviceInfoUpdater()
  const { showUpgradeResultDialog } = useMcuUpgradeShared()
  const { closeRestartMessage } = useRestartMessage()
  const timeoutDialog = useMcuScanTimeoutDialog()
  const listeners = new Map<string, () => void>()
  const timers = new Set<ReturnType<typeof setTimeout>>()
  let exited = false

  const later = (ms: number, fn: () => void) => {
    const timer = setTimeout(() => {
      timers.delete(timer)
      if (!exited) fn()
    }, ms)
    timers.add(timer)
  }

  const status = () => store.upgradeStatus
  const set = (s: string) => store.setUpgradeStatus(s)

  async function onScanTimeout(): Promise<void> {
    if (route.path !== ROUTE_PATH.MCU_SEARCH) {
      logger.info(`Not on MCU search page (${route.path}), restarting scan directly`)
      later(RESCAN_WAIT, () => void scanner.scanForDevice())
      return
    }
    const { action } = await timeoutDialog.open()
    if (exited) return
    if (action === 'back') {
      set(S.EXIT)
      await router.push(ROUTE_PATH.VELANTOR).catch((e) => logger.error('navigation error', e))
      return
    }
    logger.info(`User chose action: ${action}, restarting MCU device scan`)
    later(RESCAN_WAIT, () => void scanner.scanForDevice())
  }

  const scanner = useMcuScanner({ onScanTimeout: () => void onScanTimeout() })

  function clearEventListeners() {
    for (const stop of listeners.values()) {
      try {
        stop()
      } catch (e) {
        logger.error('remove listener error', e)
      }
    }
    listeners.clear()
    stopDeviceInfoUpdateTimer()
  }

  const lost = () => {
    if (status() !== S.EXIT && status() !== S.DISCONNECT) set(S.DISCONNECT)
  }

  async function setupEventListeners(): Promise<void> {
    clearEventListeners()
    try {
      await installMcuListeners(listeners, lost, { log, handleUpgradeData })
      logger.info('MCU event listeners setup successfully.')
    } catch (e) {
      logger.error('Failed to setup MCU event listeners:', e)
      throw e
    }
  }

  async function onFound(): Promise<void> {
    logger.info('MCU device found, attempting to connect...')
    try {
      const info = scanner.foundDeviceInfo.value
      if (!info) throw new Error('Device information is missing for connection.')
      await request.open(info)
      logger.info('MCU device connected successfully:', info)
      store.setDeviceInfo(info)
      if (route.path !== ROUTE_PATH.MCU_MAIN && status() !== S.EXIT) {
        logger.info('Device connected, navigating to MCU_MAIN page')
        await router.push({ path: ROUTE_PATH.MCU_MAIN, query: route.query })
      }
      if (status() === S.FOUND) set(S.CONNECTED)
    } catch (e) {
      logger.error('Failed to connect to MCU device:', getErrorMessage(e))
      scanner.foundDeviceInfo.value = null
      if (status() === S.FOUND) set(S.DISCONNECT)
    }
  }

  async function onConnected(): Promise<void> {
    logger.info('MCU device connected, setting up communication...')
    try {
      await setupEventListeners()
      if (status() === S.CONNECTED) set(S.READY)
      else {
        logger.warn('Unexpected state transition to CONNECTED.')
        set(S.DISCONNECT)
      }
    } catch (e) {
      logger.error('Failed to setup MCU device communication:', getErrorMessage(e))
      set(S.DISCONNECT)
    }
  }

  const handlers: Record<string, () => unknown> = {
    [S.INIT]: () => logger.info('MCU upgrade initialized.'),
    [S.SEARCH]: () => scanner.onSearch(),
    [S.SEARCH_TIMEOUT]: () => later(SEARCH_RETRY_WAIT, () => set(S.SEARCH)),
    [S.FOUND]: () => onFound(),
    [S.CONNECTED]: () => onConnected(),
    [S.READY]: () => startDeviceInfoUpdateTimer(),
    [S.UPGRADING]: () => {
      stopDeviceInfoUpdateTimer()
      clearDataCache()
    },
    [S.SUCCESS]: () => {
      if (status() === S.SUCCESS) set(S.READY)
    },
    [S.FAILED]: () => {
      if (status() === S.FAILED) set(S.READY)
    },
    [S.RESTARTING]: () => logger.info('MCU device is restarting.'),
    [S.DISCONNECT]: () => {
      scanner.foundDeviceInfo.value = null
      set(S.SEARCH)
    },
    [S.EXIT]: () => undefined,
    [S.STOPPED]: () => {
      if (status() === S.STOPPED) {
        set(S.READY)
        startDeviceInfoUpdateTimer()
      }
    },
  }

  async function runHandler(value: string): Promise<void> {
    const handler = handlers[value]
    if (!handler) {
      logger.warn('Unknown MCU upgrade status:', value)
      return
    }
    try {
      await handler()
    } catch (e) {
      logger.error(`Failed to handle MCU upgrade status change to ${value}:`, getErrorMessage(e))
    }
  }

  function onExit(): void {
    try {
      logger.info('Exiting MCU upgrade process.')
      exited = true
      for (const timer of timers) clearTimeout(timer)
      timers.clear()
      timeoutDialog.close()
      closeRestartMessage()
      clearEventListeners()
      scanner.abortScan()
      scanner.foundDeviceInfo.value = null
      clearUpgradeData(data)
      clearDataCache()
      request.close().catch((e) => logger.error('close error', e))
      closeAllPorts().catch((e) => logger.error('closeAll error', e))
      store.setDeviceInfo(null)
      if (status() !== S.EXIT) set(S.EXIT)
      logger.info('MCU upgrade process exit cleanup completed.')
    } catch (e) {
      logger.error('Error during MCU upgrade exit cleanup:', e)
    }
  }

  request.setInstance(INSTANCE_TYPE.SERIALPORT)

  watch(
    () => store.upgradeStatus,
    async (next, previous) => {
      if (exited && next !== S.EXIT) return
      logger.debug(`MCU upgrade status changing from ${previous} to ${next}`)
      await nextTick()
      await runHandler(next)
      if (next === S.DISCONNECT && previous === S.UPGRADING) {
        void showUpgradeResultDialog(false, translate('mcu.upgrade.message.deviceDisconnected'))
      }
    },
  )

  onMounted(() => {
    logger.info('MCU upgrade hook mounted.')
    if (status() === S.SEARCH) void runHandler(S.SEARCH)
    else set(S.SEARCH)
  })

  onBeforeUnmount(() => {
    logger.info('MCU upgrade hook will unmount.')
    onExit()
  })

  return {
    status: computed(() => store.upgradeStatus),
    isScanning: scanner.isScanning,
    foundDeviceInfo: scanner.foundDeviceInfo,
    progress: () => data.upgradeProgress,
    handlers,
    onExit,
  }
}
