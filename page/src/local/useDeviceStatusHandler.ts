// The device status machine of the serial workflow: each change of the
// device store's `devStatus` runs one handler, which scans the ports, opens
// the device that answered, watches the link, chooses between the password
// prompt and the main view, recovers from a lost link and releases
// everything when the workflow is left.
import { nextTick, onMounted, onScopeDispose, watch } from 'vue'
import { onBeforeRouteLeave, useRouter, type Router } from 'vue-router'
import {
  closeAllPorts,
  request,
  INSTANCE_TYPE,
  protocol,
  DEVICE_STATUS,
  useDeviceStore,
  useDeviceDataStore,
  type DevInfo,
  type DeviceStatus,
} from '@/device'
import { hideResultTips, keepOutcomeTips } from '@/components/dialog/openResultTip'
import { endLinkDialogs } from '@/components/dialog/linkTies'
import { useCommonStore } from '@/store/common'
import { useErrorLogStore } from '@/store/errorLog'
import { MENU_ID, ROUTE_PATH } from '@/constants'
import { translate } from '@/i18n/useT'
import { logger } from '@/utils/logger'
import { closeNotSupported, hideLoginDialog, openLoginDialog, openNotSupported } from './dialogs'
import { EARLIER_LINK_TEXT } from './earlierLink'
import { formatOnNewLink } from './format'
import { onRestored } from './restart'
import { closeSaveReport, markSaveReportEarlier } from './save'

/** Pause before a new search after a failed one. */
export const SEARCH_RETRY_MS = 3000


type Listeners = Partial<Record<'watch', () => void>>

export interface SerialStatusMachine {
  /** Runs the handler of a status (the watcher calls it; tests may too). */
  handle(status: DeviceStatus): Promise<void>
  /** The frame's mount step. */
  mount(): Promise<void>
  /** Releases everything (leaving the workflow). */
  cleanup(): Promise<void>
  /** The disconnect procedure of the link listeners. */
  disconnect(): Promise<void>
  /** Stops a running scan. */
  abortScan(): void
  /** Ends timers and pending steps; the machine does nothing afterwards. */
  dispose(): void
}

function isSupported(info: DevInfo | null | undefined): info is DevInfo {
  if (!info || typeof info.e !== 'string' || info.e === '') return false
  return protocol.getAvailable().includes(info.e.toLowerCase())
}

/** What tells one attached unsupported device from another. */
function identity(info: DevInfo | null | undefined): string {
  return `${info?.portName ?? ''}|${info?.str ?? info?.e ?? ''}`
}

/** The "not supported" text, naming the model code when the device gave one. */
export function notSupportedText(info: DevInfo | null | undefined): string {
  const model = typeof info?.e === 'string' ? info.e.trim() : ''
  const text = translate('message.search.notSupport')
  return model ? `${text} (${model})` : text
}

/**
 * What showed about the previous link. What asked something of it (every
 * confirmation and progress tied to it, a refusal for want of a link)
 * closes. The outcome of an operation (save, format, restore) stays until
 * the user closes it, marked as the previous link's, when the same device is
 * back; another device closes it too.
 */
function closeLinkDialogs({ keepOutcomes }: { keepOutcomes: boolean }): void {
  endLinkDialogs()
  if (keepOutcomes) {
    keepOutcomeTips(EARLIER_LINK_TEXT)
    markSaveReportEarlier()
  } else {
    hideResultTips()
    closeSaveReport()
  }
  formatOnNewLink(keepOutcomes)
}

/** The serial link's status machine apart from any view; `useDeviceStatusHandler` binds it to the frame. */
export function createSerialStatusMachine(router: Router): SerialStatusMachine {
  const device = useDeviceStore()
  const data = useDeviceDataStore()
  const common = useCommonStore()
  const errorLog = useErrorLogStore()

  let scanning = false
  let scanController: AbortController | null = null
  let found: DevInfo | null = null
  let listeners: Listeners = {}
  let disconnecting = false
  let disposed = false
  // The unsupported device last reported: it is not reported again while it
  // stays attached, and the search goes on behind the message.
  let reportedUnsupported: string | null = null
  const timers = new Set<ReturnType<typeof setTimeout>>()

  const setStatus = (s: DeviceStatus) => {
    if (!disposed) device.setDevStatus(s)
  }

  const later = (ms: number, fn: () => void) => {
    const t = setTimeout(() => {
      timers.delete(t)
      if (!disposed) fn()
    }, ms)
    timers.add(t)
  }

  const wait = (ms: number) => new Promise<void>((resolve) => later(ms, resolve))

  function abortScan() {
    if (!scanController) return
    logger.info('Aborting previous scan operation.')
    scanController.abort()
    scanController = null
  }

  function removeListeners() {
    for (const stop of Object.values(listeners)) {
      try {
        stop?.()
      } catch (e) {
        logger.error('Failed to remove link listener:', e)
      }
    }
    listeners = {}
  }

  async function scan() {
    if (request.isConnected() || scanning) {
      logger.warn('Scan aborted: Port already open or a scan is in progress.')
      return
    }
    scanning = true
    abortScan()
    const controller = new AbortController()
    scanController = controller
    try {
      const result = (await request.scan({ signal: controller.signal, description: 'Velantor设备扫描' })) as DevInfo | null
      if (controller.signal.aborted || disposed) {
        logger.info('Scan was aborted.')
        return
      }
      if (!isSupported(result)) {
        logger.error('Unsupported device found:', result)
        await forgetDevice()
        reportUnsupported(result)
        throw new Error('Unsupported device model')
      }
      logger.info('Device found successfully:', result)
      reportedUnsupported = null
      closeNotSupported()
      found = result
      setStatus(DEVICE_STATUS.FOUND)
    } catch (e) {
      if (controller.signal.aborted || (e as Error)?.name === 'AbortError') {
        logger.info('Scan was aborted by the user.')
      } else {
        logger.debug('Scan failed:', e)
        setStatus(DEVICE_STATUS.SEARCH_TIMEOUT)
      }
    } finally {
      scanning = false
      if (scanController === controller) scanController = null
    }
  }

  function reportUnsupported(info: DevInfo | null | undefined) {
    const which = identity(info)
    if (which === reportedUnsupported) {
      logger.debug('The unsupported device is still attached; it was reported already.')
      return
    }
    reportedUnsupported = which
    try {
      openNotSupported(notSupportedText(info), translate('common.tips'), translate('common.confirm'))
    } catch (e) {
      logger.error('Failed to show not support alert:', e)
    }
  }

  /**
   * A device the page cannot serve took the place of the one before: nothing
   * of that one stays (its information, values, error record, dialogs and
   * pages); the search page shows behind the message.
   */
  async function forgetDevice() {
    const path = router.currentRoute.value.path
    if (!device.devInfo?.e && path === ROUTE_PATH.SEARCH) return
    logger.info('Another device is attached: the previous one is forgotten.')
    found = null
    device.clearDeviceInfo()
    data.clearDeviceData()
    errorLog.forgetDevice()
    closeLinkDialogs({ keepOutcomes: false })
    hideLoginDialog()
    if (path !== ROUTE_PATH.SEARCH && !disposed) await router.push(ROUTE_PATH.SEARCH)
  }

  async function onSearch() {
    try {
      await request.close()
      await closeAllPorts()
    } catch (e) {
      logger.debug('Serial port close failed during search:', e)
      await wait(SEARCH_RETRY_MS)
      setStatus(DEVICE_STATUS.SEARCH_TIMEOUT)
      return
    }
    if (disposed) return
    await scan()
  }

  async function attachListeners() {
    removeListeners()
    listeners.watch = await request.watch({
      onLost: ({ kind, reason }) => {
        if (kind === 'error') logger.error('Serial port error:', reason)
        else logger.error('Heartbeat failed:', reason)
        void disconnect()
      },
    })
  }

  async function onFound() {
    logger.debug('Device found, attempting to connect...', found)
    try {
      const info = found
      if (!info) throw new Error('Device information is missing for connection.')
      await request.open(info)
      if (disposed) return
      await request.setVersion(info.e)
      logger.debug('Device connected successfully:', info)
      disconnecting = false
      logger.debug('Reset disconnect state after successful connection.')
      await attachListeners()
      if (disposed) return
      device.setDevInfo(info)
      setStatus(DEVICE_STATUS.INIT)
    } catch (e) {
      logger.warn('Failed to connect to device:', e)
      setStatus(DEVICE_STATUS.SEARCH)
    }
  }

  /** The device of this link is another one than the device before it (model or IMEI). */
  function isAnotherDevice(): boolean {
    return !device.isSameDevice || device.devInfo?.b !== device.oldDevInfo?.b
  }

  async function onInit() {
    logger.debug('Initializing device...')
    const another = isAnotherDevice()
    closeLinkDialogs({ keepOutcomes: !another })
    if (another) {
      // Nothing of the previous device stays: its values, its error record
      // and what its last save said go.
      data.clearDeviceData()
      errorLog.forgetDevice()
    }
    const path = router.currentRoute.value.path
    if (found?.f === '1' || device.devInfo?.f === '1') {
      // The password dialog only over the same device's pages.
      if (path === ROUTE_PATH.VELANTOR_MAIN && !another) {
        openLoginDialog()
        return
      }
      hideLoginDialog()
      if (path !== ROUTE_PATH.LOGIN) await router.push(ROUTE_PATH.LOGIN)
      return
    }
    if (path !== ROUTE_PATH.VELANTOR_MAIN) await router.push(ROUTE_PATH.VELANTOR_MAIN)
    if (!device.isSameDevice) common.setMenu(MENU_ID.INFO)
    setStatus(DEVICE_STATUS.CONNECTED)
  }

  async function onDisconnectStatus() {
    logger.debug('Device disconnected.')
    device.setPassword('')
    setStatus(DEVICE_STATUS.SEARCH)
    if (router.currentRoute.value.path === ROUTE_PATH.LOGIN) await router.push(ROUTE_PATH.SEARCH)
  }

  async function disconnect() {
    if (device.devStatus === DEVICE_STATUS.EXIT) {
      logger.debug('Device status is EXIT, skipping disconnect handling.')
      return
    }
    if (disconnecting) {
      logger.debug('Disconnect already in progress, skipping duplicate call.')
      return
    }
    disconnecting = true
    logger.debug('Starting device disconnect process.')
    try {
      await request.close()
      device.setPassword('')
      logger.info('Serial port closed successfully.', device.devStatus)
    } catch (e) {
      logger.error('Failed to close serial port:', e)
    } finally {
      removeListeners()
      if (device.connect) setStatus(DEVICE_STATUS.DISCONNECT)
    }
  }

  /**
   * After a factory reset the device's password is its factory one: the
   * session is over, and the user logs in anew on the password page, after
   * which everything is read again.
   */
  async function afterRestore() {
    if (disposed || !(found?.f === '1' || device.devInfo?.f === '1')) return
    logger.info('Factory settings restored: the device asks for its password again.')
    device.setPassword('')
    data.clearDeviceData()
    hideLoginDialog()
    await router.push(ROUTE_PATH.LOGIN)
  }
  const stopRestored = onRestored(afterRestore)

  async function cleanup() {
    logger.info('Cleaning up and closing all connections.')
    device.setDevStatus(DEVICE_STATUS.EXIT)
    try {
      device.clearDeviceInfo()
      data.clearDeviceData()
      logger.debug('Device info and data cleared successfully.')
    } catch (e) {
      logger.error('Failed to clear device data during cleanup:', e)
    }
    removeListeners()
    abortScan()
    found = null
    reportedUnsupported = null
    closeNotSupported()
    for (const t of timers) clearTimeout(t)
    timers.clear()
    errorLog.forgetDevice()
    closeSaveReport()
    await closeAllPorts()
  }

  async function handle(status: DeviceStatus) {
    if (disposed) return
    switch (status) {
      case DEVICE_STATUS.SEARCH:
        return onSearch()
      case DEVICE_STATUS.SEARCH_TIMEOUT:
        return later(SEARCH_RETRY_MS, () => setStatus(DEVICE_STATUS.SEARCH))
      case DEVICE_STATUS.FOUND:
        return onFound()
      case DEVICE_STATUS.INIT:
        return onInit()
      case DEVICE_STATUS.LOGIN:
        logger.debug('Device requires login.')
        return
      case DEVICE_STATUS.CONNECTED:
        logger.debug('Device connected.')
        return
      case DEVICE_STATUS.DISCONNECT:
        return onDisconnectStatus()
      case DEVICE_STATUS.EXIT:
        return cleanup()
      default:
        logger.error('Unknown device status:', status)
    }
  }

  async function mount() {
    if (request.getInstanceType() !== INSTANCE_TYPE.SERIALPORT) request.setInstance(INSTANCE_TYPE.SERIALPORT)
    // A password page, or a main view without a device (back from the
    // firmware upgrade after the workflow was left), has no link behind it:
    // the workflow starts again at the search page.
    const path = router.currentRoute.value.path
    if (path === ROUTE_PATH.LOGIN || (path === ROUTE_PATH.VELANTOR_MAIN && !device.devInfo?.e)) {
      logger.info(`No device behind ${path}: back to the search page.`)
      await router.push(ROUTE_PATH.SEARCH)
    }
    if (device.devStatus === DEVICE_STATUS.SEARCH) {
      await handle(DEVICE_STATUS.SEARCH)
      return
    }
    await closeAllPorts()
    setStatus(DEVICE_STATUS.SEARCH)
  }

  function dispose() {
    disposed = true
    stopRestored()
    for (const t of timers) clearTimeout(t)
    timers.clear()
    abortScan()
  }

  return { handle, mount, cleanup, disconnect, abortScan, dispose }
}

/** Runs the machine while the calling frame is mounted. */
export function useDeviceStatusHandler(): void {
  const router = useRouter()
  const device = useDeviceStore()
  if (request.getInstanceType() !== INSTANCE_TYPE.SERIALPORT) request.setInstance(INSTANCE_TYPE.SERIALPORT)
  const machine = createSerialStatusMachine(router)

  watch(
    () => device.devStatus,
    async (next, prev) => {
      logger.debug(`Device status changing from ${prev} to ${next}`)
      if (next !== DEVICE_STATUS.SEARCH) machine.abortScan()
      await nextTick()
      try {
        await machine.handle(next)
      } catch (e) {
        logger.error(`Failed to handle device status change to ${next}:`, e)
      }
    },
  )

  onMounted(() => {
    machine.mount().catch((e) => logger.error('Failed to handle device status change to search:', e))
  })

  onBeforeRouteLeave(async (to) => {
    if (to.path.startsWith(ROUTE_PATH.VELANTOR + '/') || to.path === ROUTE_PATH.VELANTOR) return true
    try {
      await machine.cleanup()
    } catch (e) {
      logger.error('Failed to cleanup during route leave:', e)
    }
    machine.dispose()
    return true
  })

  onScopeDispose(() => machine.dispose())
}
