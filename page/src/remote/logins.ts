// The platform logins: account (user name and password) and device (device
// id and SIM ICCID, whose answer names the relay at once), and logout.
import { useRouter, type Router } from 'vue-router'
import { messages } from '@/components/message/messages'
import { ROUTE_PATH } from '@/constants'
import { DEVICE_STATUS, useDeviceStore } from '@/device'
import { translate } from '@/i18n/useT'
import { getErrorMessage, isRecord } from '@/utils/common'
import { logger } from '@/utils/logger'
import { useSavedCredentials } from './credentials'
import { platformApi } from './platform/api'
import { useSocketStore } from './socketStore'

export interface Toasts {
  success(message: string): void
  warning(message: string): void
  error(message: string): void
}

const defaultToasts: Toasts = {
  success: (m) => void messages.success(m),
  warning: (m) => void messages.warning(m),
  error: (m) => void messages.error(m),
}

export interface LoginDeps {
  router?: Router
  toasts?: Toasts
  api?: Pick<typeof platformApi, 'login' | 'devLogin'>
}

/** An answer as it may be logged: without its token. */
export function withoutToken(answer: unknown): unknown {
  if (!isRecord(answer)) return answer
  const { token: _token, ...rest } = answer
  return rest
}

export function useAccountLogin(deps: LoginDeps = {}) {
  const router = deps.router ?? useRouter()
  const toasts = deps.toasts ?? defaultToasts
  const api = deps.api ?? platformApi
  const saved = useSavedCredentials('account')

  /** The form is shown: the device status becomes `login`; the remembered account fills the form. */
  async function onShow(fill: (username: string, password: string) => void): Promise<void> {
    useDeviceStore().setDevStatus(DEVICE_STATUS.LOGIN)
    try {
      const record = await saved.loadSavedCredentials()
      if (record) fill(record.username, record.password)
    } catch (e) {
      logger.error('读取并填充账号密码失败:', getErrorMessage(e))
    }
  }

  /** Logs in with validated values; true when the search view opened. */
  async function onLogin(username: string, password: string): Promise<boolean> {
    let answer: Record<string, any>
    try {
      answer = await api.login({ username, password })
      logger.log('socket login res: ', withoutToken(answer))
    } catch (e) {
      logger.error('socket login error: ', e)
      toasts.error(getErrorMessage(e))
      return false
    }
    const socket = useSocketStore()
    if (answer?.token) socket.setToken(String(answer.token))
    socket.setLoginType('account')
    // Remembering never holds the login up, and never stops it.
    saved.saveCredentials({ username, password }).catch((e) => logger.error('保存account登录凭据失败:', getErrorMessage(e)))
    await router.push(ROUTE_PATH.SOCKET_SEARCH)
    return true
  }

  return { onShow, onLogin, saved }
}

export function useDeviceLogin(
  handleDirectConnect: (ip: string, port: number, imei: string) => Promise<void>,
  deps: LoginDeps = {},
) {
  const toasts = deps.toasts ?? defaultToasts
  const api = deps.api ?? platformApi
  const saved = useSavedCredentials('device')

  async function onShow(fill: (deviceId: string, iccId: string) => void): Promise<void> {
    try {
      const record = await saved.loadSavedCredentials()
      if (record) {
        fill(record.username, record.password)
        logger.debug('已加载保存的设备登录凭据')
      }
    } catch (e) {
      logger.error('加载保存的设备登录凭据失败:', getErrorMessage(e))
    }
  }

  /** Logs in with validated values and connects; `status` reports a running connection. */
  async function onConnect(deviceId: string, iccId: string, status: (running: boolean) => void): Promise<void> {
    let answer: Record<string, any>
    try {
      answer = await api.devLogin({ deviceId, iccId })
      logger.log('device connect res: ', withoutToken(answer))
    } catch (e) {
      logger.error('device connect error: ', e)
      toasts.error(getErrorMessage(e))
      return
    }
    status(true)
    try {
      const socket = useSocketStore()
      if (answer?.token) socket.setToken(String(answer.token))
      socket.setLoginType('device')
      try {
        await saved.saveCredentials({ username: deviceId, password: iccId })
      } catch (e) {
        logger.error('保存设备登录凭据失败:', getErrorMessage(e))
      }
      const { ip, port, imei } = answer ?? {}
      if (ip && port && imei) {
        logger.debug('Device login response contains ip and port, starting direct connection')
        await handleDirectConnect(String(ip), Number(port), String(imei))
      } else {
        logger.error('Device login response is incomplete', { ip: !!ip, port: !!port, imei: !!imei })
        toasts.error(translate('socket.login.incompleteResponse'))
      }
    } finally {
      status(false)
    }
  }

  return { onShow, onConnect, saved }
}

/** Logout: the token goes; remembered logins and the search history stay. */
export async function handleLogout(deps: { router: Router; toasts?: Toasts }): Promise<void> {
  const router = deps.router
  const toasts = deps.toasts ?? defaultToasts
  useSocketStore().clearToken()
  toasts.success(translate('socket.search.logoutSuccess'))
  await router.push(ROUTE_PATH.SOCKET_LOGIN)
}
