// The remote main view's device-status handler: listeners that feed the
// device log, the heartbeat and the client's error and close events that
// notice a lost relay, the automatic reconnection, and the cleanup that
// releases the relay port when the view is left.
import { nextTick, onMounted, watch } from 'vue'
import { onBeforeRouteLeave, useRouter, type Router } from 'vue-router'
import { ROUTE_PATH, MENU_ID } from '@/constants'
import { DEVICE_STATUS, request as defaultRequest, useDeviceDataStore, useDeviceStore, type Request } from '@/device'
import { endLinkDialogs } from '@/components/dialog/linkTies'
import { useCommonStore } from '@/store/common'
import { useErrorLogStore } from '@/store/errorLog'
import { closeSaveReport } from '@/local/save'
import { getErrorMessage, isRecord } from '@/utils/common'
import { logger } from '@/utils/logger'
import { socketRequest } from './connection'
import { isExpiredLogin } from './connectionFlow'
import { platformApi } from './platform/api'
import { useSocketReconnect } from './reconnect'
import { useSocketStore } from './socketStore'

type ListenerName = 'watch'

export interface StatusHandlerDeps {
  router?: Router
  /** The window's request facade (set to the TCP transport by the remote route). */
  request?: Request
  /** The relay connection's own facade (connection steps and closing). */
  link?: Request
  api?: Pick<typeof platformApi, 'askCommunicate' | 'closeCommunicate'>
  reconnectPause?: number
}

/** The relay connection's status handler apart from any view; `useSocketStatusHandler` binds it to the view. */
export function createRelayStatusHandler(deps: StatusHandlerDeps = {}) {
  const router = deps.router ?? useRouter()
  const request = deps.request ?? defaultRequest
  const link = deps.link ?? socketRequest()
  const api = deps.api ?? platformApi
  const reconnect = useSocketReconnect({ request: link, api })
  const device = useDeviceStore()
  const socket = useSocketStore()

  let controller: AbortController | null = null
  let handlingDisconnect = false
  let cleaningUp = false
  const listeners = new Map<ListenerName, () => void>()

  function stopListeners() {
    for (const [name, stop] of [...listeners]) {
      listeners.delete(name)
      try {
        stop()
      } catch (e) {
        logger.error(`Failed to stop the ${name} listener:`, e)
      }
    }
  }

  async function startListeners() {
    stopListeners()
    if (cleaningUp) {
      logger.debug('Currently cleaning up, skipping event listeners setup')
      return
    }
    listeners.set(
      'watch',
      await request.watch({
        onLost: ({ kind, reason }) => {
          if (cleaningUp) return
          if (kind === 'error') logger.error('socket error', reason)
          else logger.error('Heartbeat failed:', reason)
          handleDisconnect()
        },
      }),
    )
  }

  function onSearch() {
    logger.debug('Starting socket device search...')
    stopListeners()
  }

  async function onInit() {
    handlingDisconnect = false
    // A new relay link: what asked something of the one before is put away.
    endLinkDialogs()
    logger.debug('Initializing socket device...')
    try {
      const info = device.devInfo
      if (!isRecord(info) || Object.keys(info).length === 0) throw new Error('Device information is missing for connection.')
      await request.setVersion(String(info.e ?? ''))
      await startListeners()
      if (router.currentRoute.value.path !== ROUTE_PATH.SOCKET_MAIN) {
        useCommonStore().setMenu(MENU_ID.INFO)
        await router.push(ROUTE_PATH.SOCKET_MAIN)
      }
      if (cleaningUp) return
      device.setDevStatus(DEVICE_STATUS.CONNECTED)
    } catch (e) {
      logger.error('Failed to initialize socket device:', getErrorMessage(e))
    }
  }

  function onConnected() {
    logger.debug('Socket device connected.')
  }

  function onDisconnect() {
    logger.debug('Socket device disconnected.')
    device.setDevStatus(DEVICE_STATUS.SEARCH)
  }

  function onExit() {
    logger.debug('Exiting socket device...')
  }

  const handlers: Record<string, () => unknown> = {
    [DEVICE_STATUS.SEARCH]: onSearch,
    [DEVICE_STATUS.INIT]: onInit,
    [DEVICE_STATUS.CONNECTED]: onConnected,
    [DEVICE_STATUS.DISCONNECT]: onDisconnect,
    [DEVICE_STATUS.EXIT]: onExit,
  }

  async function onStatusChange(next: string, previous: string) {
    logger.debug(`Socket device status changing from ${previous} to ${next}`)
    await nextTick()
    const handler = handlers[next]
    if (!handler) {
      logger.error('Unknown socket device status:', next)
      return
    }
    try {
      await handler()
    } catch (e) {
      logger.error(`Failed to handle socket device status change to ${next}:`, e)
    }
  }

  function handleDisconnect() {
    if (cleaningUp) {
      logger.debug('Currently cleaning up, skipping disconnect handling')
      return
    }
    if (device.devStatus === DEVICE_STATUS.EXIT) {
      logger.debug('Device is in EXIT status, skipping disconnect handling')
      return
    }
    if (handlingDisconnect) {
      logger.debug('Already handling disconnect, skipping duplicate call')
      return
    }
    handlingDisconnect = true
    if (device.devStatus !== DEVICE_STATUS.DISCONNECT) device.setDevStatus(DEVICE_STATUS.DISCONNECT)
    logger.log('TCP client disconnected.', device.devStatus)
    void handleReconnectAfterDisconnect()
  }

  async function handleReconnectAfterDisconnect() {
    const own = new AbortController()
    controller = own
    logger.debug('Attempting to reconnect after disconnect...')
    try {
      await reconnect.handleReconnect(socket.imei, own.signal, deps.reconnectPause)
      if (cleaningUp) return
      logger.log('Reconnection successful after disconnect')
      device.setDevStatus(DEVICE_STATUS.INIT)
    } catch (e) {
      logger.error('Reconnection failed after disconnect:', getErrorMessage(e))
      if (getErrorMessage(e).includes('aborted')) {
        logger.debug('Reconnection was aborted, skipping error handling')
      } else if (isExpiredLogin(e)) {
        await router.push(ROUTE_PATH.SOCKET_LOGIN)
      }
    } finally {
      if (controller === own) controller = null
    }
  }

  function abortReconnection() {
    if (controller) {
      logger.debug('Aborting ongoing reconnection...')
      controller.abort()
      controller = null
    }
  }

  async function closeTcpPort() {
    const { imei, port } = socket
    if (imei && port) {
      try {
        logger.debug('Closing TCP port via server API')
        await api.closeCommunicate({ imei, port })
        logger.debug('TCP port closed via server API')
      } catch (e) {
        logger.error('Failed to close TCP port via server API:', e)
      }
      socket.clearConnectionInfo()
    } else {
      logger.debug('No valid connection info found, skipping server API call')
    }
  }

  /** The view is shown: to `init` with an open relay, else back to the search view. */
  async function mount() {
    let open = false
    try {
      open = request.isConnected()
    } catch (e) {
      logger.error('Failed to check request status:', e)
    }
    if (!open) {
      logger.debug('Request is not open, redirecting to search page')
      device.setDevStatus(DEVICE_STATUS.SEARCH)
      await router.push(ROUTE_PATH.SOCKET_SEARCH)
      return
    }
    if (device.devStatus === DEVICE_STATUS.INIT) await onInit()
    else device.setDevStatus(DEVICE_STATUS.INIT)
  }

  /** The view is left: release the relay port and close the connection. Never fails. */
  async function cleanup() {
    cleaningUp = true
    logger.log('Cleaning up socket status handler resources.')
    abortReconnection()
    useErrorLogStore().forgetDevice()
    closeSaveReport()
    if (device.devStatus !== DEVICE_STATUS.EXIT) device.setDevStatus(DEVICE_STATUS.EXIT)
    try {
      device.clearDeviceInfo()
      useDeviceDataStore().clearDeviceData()
    } catch (e) {
      logger.error('Failed to clear device data during cleanup:', e)
    }
    stopListeners()
    try {
      await closeTcpPort()
    } catch (e) {
      logger.error('Failed to close TCP port during cleanup:', e)
    }
    try {
      await link.close()
    } catch (e) {
      logger.error('Failed to close communication instance during cleanup:', e)
    }
    device.setDevInfo({})
  }

  return {
    onStatusChange,
    onSearch,
    onInit,
    onConnected,
    onDisconnect,
    onExit,
    mount,
    cleanup,
    handleDisconnect,
    handleReconnectAfterDisconnect,
    closeTcpPort,
    abortReconnection,
    /** Tests: the running listeners by name. */
    listenerNames: () => [...listeners.keys()],
    isCleaningUp: () => cleaningUp,
  }
}

/** The handler bound to the remote main view's life. */
export function useSocketStatusHandler(deps: StatusHandlerDeps = {}) {
  const handler = createRelayStatusHandler(deps)
  const device = useDeviceStore()
  const stop = watch(
    () => device.devStatus,
    (next, previous) => {
      if (!handler.isCleaningUp() || next === DEVICE_STATUS.EXIT) void handler.onStatusChange(next, previous)
    },
  )
  onMounted(() => void handler.mount())
  onBeforeRouteLeave(async () => {
    try {
      await handler.cleanup()
    } catch (e) {
      logger.error('Failed to cleanup during route leave:', e)
    }
    stop()
    return true
  })
  return handler
}
