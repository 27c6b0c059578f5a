// Reaching a device through the platform's relay: ask the platform for the
// relay of an IMEI, open the TCP connection, greet the relay with the IMEI,
// handshake, check the model, and release everything when a step fails.
import { command, protocol, Request, tcpDevice, useDeviceStore, type DevInfo } from '@/device'
import { getErrorMessage, isRecord, type CodedResult } from '@/utils/common'
import { logger } from '@/utils/logger'
import { platformApi as defaultApi } from './platform/api'
import { useSocketStore } from './socketStore'

export const TCP_RETRIES = 2
export const TCP_RETRY_PAUSE_MS = 1000
export const HANDSHAKE_INTERVAL_MS = 500
export const HANDSHAKE_TIMEOUT_MS = 5000

export const TEXTS = {
  incompleteInfo: 'Failed to get connection info: incomplete response data',
  tcpAborted: 'TCP connection aborted',
  handshakeAborted: 'Device handshake aborted.',
  wakingUp: 'The device is waking up. Please try again later.',
  tcpFailed: (retries: number) => `Failed to connect to TCP server after ${retries} retries`,
  unsupported: (imei: string) => `Sorry, device (IMEI: ${imei.trim() || 'Unknown'}) does not support Orvanel.`,
}

export interface ConnectionInfo {
  ip: string
  port: number
}

type Api = Pick<typeof defaultApi, 'askCommunicate' | 'closeCommunicate'>

export interface ConnectionDeps {
  request?: Request
  api?: Api
  /** Waits between TCP tries (tests may shorten it). */
  wait?: (ms: number) => Promise<void>
}

let socketLink: Request | null = null

/**
 * The relay connection's own view of the request facade: always the TCP
 * transport, whichever mode the window's facade is switched to, so an attempt
 * that outlives the remote mode never touches a serial port.
 */
export function socketRequest(): Request {
  if (!socketLink) socketLink = new Request({ instance: tcpDevice })
  return socketLink
}

function abortable(ms: number, signal?: AbortSignal | null): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(new Error(TEXTS.tcpAborted))
    const onAbort = () => {
      clearTimeout(timer)
      reject(new Error(TEXTS.tcpAborted))
    }
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort)
      resolve()
    }, ms)
    signal?.addEventListener('abort', onAbort, { once: true })
  })
}

export function useMainConnection(deps: ConnectionDeps = {}) {
  const request = deps.request ?? socketRequest()
  const api: Api = deps.api ?? defaultApi

  /** The relay the platform names for an IMEI. */
  async function getConnectionInfo(imei: string): Promise<ConnectionInfo> {
    try {
      logger.debug('Getting connection info, IMEI:', imei)
      const answer = await api.askCommunicate({ imei: String(imei ?? '').trim() })
      const data = isRecord(answer) ? answer.data : undefined
      if (!isRecord(data) || !data.ip || !data.port) throw new Error(TEXTS.incompleteInfo)
      const info = { ip: String(data.ip), port: Number(data.port) }
      logger.log('Successfully got connection info:', info)
      return info
    } catch (e) {
      logger.error('Failed to get connection info:', e)
      throw e
    }
  }

  /** Opens the relay connection and greets it with the IMEI; `retries` more tries after the first. */
  async function connectToTcpServer(
    ip: string,
    port: number,
    imei: string,
    retries = TCP_RETRIES,
    signal?: AbortSignal | null,
  ): Promise<void> {
    const tries = retries + 1
    for (let n = 1; n <= tries; n++) {
      if (signal?.aborted) throw new Error(TEXTS.tcpAborted)
      try {
        logger.debug(`Connecting to TCP server (attempt ${n}/${tries}):`, { ip, port })
        await request.open({ host: ip, port })
        logger.log('TCP server connected successfully')
        try {
          logger.debug('Sending IMEI to server:', imei)
          // The relay's greeting, not a device frame: not recorded.
          await request.send(imei, { record: null })
          logger.log('IMEI sent to server successfully')
        } catch (e) {
          logger.error('Failed to send IMEI to server:', e)
          try {
            await request.close()
          } catch (closeError) {
            logger.error('Failed to close connection after IMEI send failure:', closeError)
          }
          throw new Error(`Failed to send IMEI to server: ${getErrorMessage(e)}`)
        }
        return
      } catch (e) {
        logger.error(`TCP server connection failed (attempt ${n}/${tries}):`, getErrorMessage(e))
        if (n < tries) await (deps.wait ? deps.wait(TCP_RETRY_PAUSE_MS) : abortable(TCP_RETRY_PAUSE_MS, signal))
      }
    }
    throw new Error(TEXTS.tcpFailed(retries))
  }

  /** The handshake over the relay; resolves the device's record. */
  async function performHandshake(signal?: AbortSignal | null): Promise<DevInfo> {
    if (signal?.aborted) {
      logger.error(TEXTS.handshakeAborted)
      throw new Error(TEXTS.handshakeAborted)
    }
    logger.debug('Performing device handshake')
    let result: CodedResult
    try {
      result = await request.exchange({
        id: 'shake',
        frame: () => {
          const frame = command.getRequest({ shake: {} })
          logger.debug('shake write data:', frame)
          return frame
        },
        description: 'socket shake',
        repeat: true,
        interval: HANDSHAKE_INTERVAL_MS,
        timeout: HANDSHAKE_TIMEOUT_MS,
        retries: 1,
        signal: signal ?? undefined,
      })
    } catch (e) {
      if (signal?.aborted) {
        logger.error(TEXTS.handshakeAborted)
        throw new Error(TEXTS.handshakeAborted)
      }
      logger.error('Device handshake failed:', e)
      throw new Error(TEXTS.wakingUp)
    }
    logger.log('Device handshake successful:', result)
    const success = isRecord(result) && isRecord((result as Record<string, any>).success) ? (result as any).success : {}
    const record: DevInfo = isRecord(success.shake) ? { ...success.shake } : {}
    if (!record.e) {
      logger.error('Device model not found in handshake data.')
      logger.error('Device handshake failed:', record)
      throw new Error(TEXTS.wakingUp)
    }
    logger.debug('Device model validated:', record.e)
    return record
  }

  function isDeviceSupported(record: DevInfo): boolean {
    if (!record || !record.e) return false
    return protocol.getAvailable().includes(String(record.e).toLowerCase())
  }

  function handleDeviceValidationAndSave(record: DevInfo, imei: string, ip: string, port: number): void {
    if (!isDeviceSupported(record)) {
      const message = TEXTS.unsupported(String(imei ?? ''))
      logger.error(message, record)
      throw new Error(message)
    }
    const socket = useSocketStore()
    socket.setImei(String(imei).trim())
    socket.setConnectionInfo(ip, port)
    useDeviceStore().setDevInfo(record)
    logger.debug('Device validation and data save completed successfully:', record)
  }

  /** Releases the relay port, closes the connection, forgets the connection info. Never fails. */
  async function cleanupConnection(imei: string, port: number | string, closeTransport = true): Promise<void> {
    logger.debug('Starting connection cleanup')
    if (imei && port) {
      try {
        logger.debug('Closing TCP port via server API')
        await api.closeCommunicate({ imei, port })
        logger.debug('TCP port closed via server API successfully')
      } catch (e) {
        logger.error('Failed to close TCP port via server API:', e)
      }
    }
    if (closeTransport) {
      try {
        await request.close()
      } catch (e) {
        logger.error('Failed to close local request connection:', e)
      }
    }
    try {
      useSocketStore().clearConnectionInfo()
    } catch (e) {
      logger.error('Failed to clear socket connection info:', e)
    }
    logger.debug('Connection cleanup completed')
  }

  return {
    getConnectionInfo,
    connectToTcpServer,
    performHandshake,
    isDeviceSupported,
    handleDeviceValidationAndSave,
    cleanupConnection,
  }
}
