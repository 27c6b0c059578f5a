// Re-establishing a lost relay connection: the connection steps again, every
// `pause` ms, until they succeed, the login expires or the caller aborts.
import { getErrorMessage } from '@/utils/common'
import { logger } from '@/utils/logger'
import { useMainConnection, type ConnectionDeps, type ConnectionInfo } from './connection'
import { isExpiredLogin } from './connectionFlow'

export const RECONNECT_PAUSE_MS = 2000

function abortError(): Error {
  return new Error('The operation was aborted')
}

/** Waits `ms`; fails at once with an abort error when the signal is (or becomes) aborted. */
export function waitWithAbort(ms: number, signal?: AbortSignal | null): Promise<void> {
  return new Promise((resolve, reject) => {
    if (!signal) {
      setTimeout(resolve, ms)
      return
    }
    if (signal.aborted) return reject(abortError())
    const onAbort = () => {
      clearTimeout(timer)
      reject(abortError())
    }
    const timer = setTimeout(() => {
      signal.removeEventListener('abort', onAbort)
      resolve()
    }, ms)
    signal.addEventListener('abort', onAbort, { once: true })
  })
}

function isAbort(e: unknown): boolean {
  return getErrorMessage(e).includes('aborted')
}

export function useSocketReconnect(deps: ConnectionDeps = {}) {
  const steps = useMainConnection(deps)

  async function handleReconnect(
    imei: string,
    signal: AbortSignal,
    pause = RECONNECT_PAUSE_MS,
    maxAttempts = Number.POSITIVE_INFINITY,
  ): Promise<void> {
    const id = String(imei ?? '').trim()
    if (!id) throw new Error('IMEI is required for reconnection')
    for (let n = 1; n <= maxAttempts && !signal.aborted; n++) {
      if (signal.aborted) throw new Error('Reconnection aborted before start')
      if (n === 1) {
        logger.debug('Starting Socket reconnection process', {
          imei: id,
          maxAttempts: Number.isFinite(maxAttempts) ? maxAttempts : 'unlimited',
        })
      }
      let info: ConnectionInfo | null = null
      let opened = false
      const checkAbort = () => {
        if (signal.aborted) throw new Error('Reconnection aborted during validation')
      }
      try {
        info = await steps.getConnectionInfo(id)
        checkAbort()
        await steps.connectToTcpServer(info.ip, info.port, id, 2, signal)
        opened = true
        checkAbort()
        const record = await steps.performHandshake(signal)
        checkAbort()
        steps.handleDeviceValidationAndSave(record, id, info.ip, info.port)
        logger.log('Socket reconnection completed successfully', { attempt: n, ip: info.ip, port: info.port })
        return
      } catch (e) {
        if (info) await steps.cleanupConnection(id, info.port, opened)
        if (isAbort(e) || isExpiredLogin(e)) throw e
        if (n >= maxAttempts) {
          const text = `Reconnection failed after ${maxAttempts} attempts`
          logger.error(text)
          throw new Error(`${text}: ${getErrorMessage(e)}`)
        }
        logger.warn(`Reconnection attempt ${n} failed, retrying...`, getErrorMessage(e))
        await waitWithAbort(pause, signal)
      }
    }
    throw new Error('Reconnection aborted by signal')
  }

  return { handleReconnect, waitWithAbort, ...steps }
}
