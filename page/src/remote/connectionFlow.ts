// The two ways a relay connection starts: Connect by IMEI in the search view,
// and the direct connection after a device login. One attempt at a time;
// `loading` is up while one runs.
import { nextTick, ref } from 'vue'
import { useRouter, type Router } from 'vue-router'
import { BaseAlertBox } from '@/components/dialog/BaseAlertBox'
import { ROUTE_PATH } from '@/constants'
import { translate } from '@/i18n/useT'
import { getErrorMessage, isRecord } from '@/utils/common'
import { logger } from '@/utils/logger'
import { useMainConnection, type ConnectionDeps } from './connection'

/** True while a connection by IMEI or a direct connection runs (one for the whole page). */
export const loading = ref(false)

export interface Alerts {
  warning(message: string): Promise<unknown>
  error(message: string): Promise<unknown>
}

export interface FlowDeps extends ConnectionDeps {
  router?: Router
  alerts?: Alerts
}

const defaultAlerts: Alerts = {
  warning: (m) => BaseAlertBox.warning(m),
  error: (m) => BaseAlertBox.error(m),
}

export function isExpiredLogin(e: unknown): boolean {
  return isRecord(e) && e.code === 401
}

/** Whether the remote mode's routes are still shown. */
function inRemoteMode(router: Router): boolean {
  return router.currentRoute.value.path.startsWith(ROUTE_PATH.SOCKET_VELANTOR)
}

export function useConnectionFlow(deps: FlowDeps = {}) {
  const router = deps.router ?? useRouter()
  const alerts = deps.alerts ?? defaultAlerts
  const steps = useMainConnection(deps)

  async function showFailure(e: unknown) {
    const text = getErrorMessage(e)
    await alerts.error(text || translate('socket.search.connectFailed'))
  }

  /** Greeting, handshake, model check; then the main view. Throws after cleaning up. */
  async function runSequence(ip: string, port: number, imei: string, label: string): Promise<void> {
    let opened = false
    try {
      await steps.connectToTcpServer(ip, port, imei, 2)
      opened = true
      const record = await steps.performHandshake()
      steps.handleDeviceValidationAndSave(record, imei, ip, port)
      await nextTick()
      if (!inRemoteMode(router)) {
        // The user left the remote mode meanwhile: give the relay back
        // instead of pulling the user back to it.
        logger.warn(`${label} connection finished after the remote mode was left; releasing it`)
        await steps.cleanupConnection(imei, port, true)
        return
      }
      await router.push(ROUTE_PATH.SOCKET_MAIN)
      logger.log(`${label} connection process completed:`, { ip, port, record })
    } catch (e) {
      logger.error(`${label} connection error:`, getErrorMessage(e))
      logger.debug(`Cleaning up failed ${label.toLowerCase()} connection`)
      await steps.cleanupConnection(imei, port, opened)
      if (inRemoteMode(router)) await showFailure(e)
    }
  }

  async function handleConnect(text: string): Promise<void> {
    const imei = String(text ?? '').trim()
    if (!imei) {
      await alerts.warning(translate('socket.search.imeiRequired'))
      return
    }
    if (loading.value) return
    loading.value = true
    logger.debug('Starting Socket connection process, IMEI:', imei)
    try {
      let info
      try {
        info = await steps.getConnectionInfo(imei)
      } catch (e) {
        logger.error('Socket connection error:', getErrorMessage(e))
        if (!inRemoteMode(router)) return
        if (isExpiredLogin(e)) {
          await alerts.warning(translate('socket.search.loginExpired'))
          await router.push(ROUTE_PATH.SOCKET_LOGIN)
        } else {
          await showFailure(e)
        }
        return
      }
      await runSequence(info.ip, info.port, imei, 'Socket')
    } finally {
      loading.value = false
    }
  }

  async function handleDirectConnect(ip: string, port: number, imei: string): Promise<void> {
    const trimmed = String(imei ?? '').trim()
    if (!trimmed) {
      await alerts.warning(translate('socket.search.imeiRequired'))
      return
    }
    if (!ip || !port) {
      await alerts.error(translate('socket.search.ipPortRequired'))
      return
    }
    if (loading.value) return
    loading.value = true
    logger.debug('Starting direct Socket connection process')
    try {
      await runSequence(String(ip), Number(port), trimmed, 'Direct Socket')
    } finally {
      loading.value = false
    }
  }

  return { loading, handleConnect, handleDirectConnect, ...steps }
}
