// The device transport through the relay: one TCP connection held by the TCP
// client, GBK both ways.
import { DEFAULT_TCP_CONFIG, TcpClientApi, TcpClientState, type TcpClientConfig } from './link/tcp'
import type { HeartbeatOptions, WriteUntilOptions } from './link/helpers'
import { createStreamDecoder, encodeGbk, toBytes } from '@/utils/codec'
import { getErrorMessage, type CodedResult } from '@/utils/common'
import { logger } from '@/utils/logger'
import { gbkHeartbeat, gbkPayload, type Bytes } from './gbkFrames'
import type { Received } from './transport'
import { debounce, maskFrame } from './util'

/** The TCP device's link settings before `open` gives its own: the TCP client's defaults. */
export const DEFAULT_TCP_DEVICE_CONFIG: TcpClientConfig = DEFAULT_TCP_CONFIG

function errorDetails(e: unknown, extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    message: e instanceof Error ? e.message : getErrorMessage(e),
    stack: e instanceof Error ? e.stack : undefined,
    ...extra,
  }
}

/** A value as it may appear in a log: frames with their secrets masked. */
function loggable(value: unknown): unknown {
  if (typeof value === 'string') return maskFrame(value)
  return value
}

export class TcpDevice {
  tcpClient: TcpClientApi
  config: TcpClientConfig
  isWriting = false
  resumeHeartbeatDebounce: ReturnType<typeof debounce>
  errorListener: (() => void) | null = null
  disconnectListener: (() => void) | null = null
  isPaused = false

  constructor(config: Partial<TcpClientConfig> = {}, client?: TcpClientApi) {
    this.config = { ...DEFAULT_TCP_DEVICE_CONFIG, ...config }
    this.tcpClient = client ?? new TcpClientApi(this.config)
    this.resumeHeartbeatDebounce = debounce(() => this.resumeHeartbeat(), 3000)
  }

  private get connected(): boolean {
    return this.tcpClient.state === TcpClientState.Connected
  }

  get isOpen(): boolean {
    const open = this.connected
    logger.debug(`TCP port open status: ${open}`)
    return open
  }

  getTcpClient(): TcpClientApi {
    return this.tcpClient
  }

  getConfig(): TcpClientConfig {
    return { ...this.config }
  }

  async open(settings: Partial<TcpClientConfig> = {}): Promise<void> {
    try {
      if (this.connected) {
        await this.close()
        logger.warn('TCP client is already connected, closing before opening')
      }
      const merged = { ...this.config, ...settings }
      await this.tcpClient.create(merged)
      await this.tcpClient.connect()
      this.config = merged
      logger.debug(`TCP client created with config: ${JSON.stringify(this.config)}`)
    } catch (e) {
      logger.error(getErrorMessage(e) || 'TCP client create failed', errorDetails(e, { settings }))
      try {
        await this.close()
        logger.debug('TCP client closed after failed open')
      } catch (closeError) {
        logger.error('Failed to close TCP client after failed open:', closeError)
      }
      throw e
    }
  }

  async close(): Promise<void> {
    try {
      logger.debug('Closing TCP client...')
      await this.tcpClient.disconnect(false)
      await this.tcpClient.destroy()
      logger.debug('TCP client closed successfully')
    } catch (e) {
      logger.error(getErrorMessage(e) || 'Failed to close TCP client', errorDetails(e))
      throw e
    }
  }

  async onError(callback: (reason: unknown) => void): Promise<() => void> {
    logger.debug('Setting up error listener for TCP client')
    this.errorListener?.()
    this.disconnectListener?.()
    this.errorListener = null
    this.disconnectListener = null
    this.errorListener = await this.tcpClient.listen('error', (payload) => {
      const error = payload?.error
      logger.error('TCP client error occurred:', error, new Date().toISOString())
      callback(error)
    })
    this.disconnectListener = await this.tcpClient.listen('close', () => {
      logger.debug('TCP client close')
      callback('close')
    })
    return () => {
      logger.debug('Removing TCP client error listener')
      this.errorListener?.()
      this.disconnectListener?.()
      this.errorListener = null
      this.disconnectListener = null
    }
  }

  async listen(callback: (chunk: Received) => void, decode = false): Promise<() => void> {
    if (!this.connected) {
      const e = new Error('tcp client is not connected')
      logger.error(e.message, errorDetails(e, { decode }))
      throw e
    }
    try {
      logger.debug('Setting up data listener for TCP client', decode)
      // One streaming decoder per subscription: a character split between two
      // chunks arrives whole.
      const decoder = decode ? createStreamDecoder('gbk') : null
      return await this.tcpClient.listen('data', (payload) => {
        const bytes: number[] = Array.isArray(payload?.data) ? payload.data : []
        const value = decoder ? decoder.push(toBytes(bytes)) : bytes
        logger.debug('Received data from TCP client:', value.length, decode)
        callback(value)
      })
    } catch (e) {
      logger.error(getErrorMessage(e) || 'Failed to set up TCP client listener', errorDetails(e, { decode }))
      throw e
    }
  }

  async write(data: string | Bytes): Promise<number> {
    if (!this.connected) {
      const e = new Error('TCP client is not connected')
      logger.error(e.message, errorDetails(e, { value: loggable(data) }))
      throw e
    }
    try {
      const bytes = typeof data === 'string' ? encodeGbk(data) : data
      const count = await this.tcpClient.write(bytes)
      logger.debug('Data written to TCP client:', loggable(data), count)
      return count
    } catch (e) {
      logger.error(getErrorMessage(e) || 'Failed to write data to TCP client', errorDetails(e, { value: loggable(data) }))
      throw e
    }
  }

  /** Writes a frame until its reply parses. */
  async writeUntil(options: WriteUntilOptions = {}): Promise<CodedResult> {
    const rest = options
    try {
      const text = typeof rest.data === 'string' ? rest.data : ''
      const data = gbkPayload(rest.data)
      logger.debug('Writing data until match:', {
        textLength: text.length,
        encodedLength: typeof data === 'function' ? undefined : data.length,
        encoding: 'gbk',
        timeout: rest.timeout ?? 5000,
        retries: rest.retries ?? 1,
      })
      this.pauseHeartbeat()
      const result = await this.tcpClient.writeUntil({ encoding: 'gbk', retries: 1, timeout: 5000, ...rest, data })
      logger.debug('WriteUntil completed successfully:', result.code, 'success' in result && !!result.success)
      return result
    } catch (e) {
      logger.error(
        getErrorMessage(e) || 'Failed to write data until match',
        errorDetails(e, { options: { ...rest, data: loggable(rest.data) } }),
      )
      throw e
    }
  }

  async heartbeat(options?: HeartbeatOptions): Promise<() => void> {
    const merged: HeartbeatOptions = {
      interval: 200,
      timeout: 1000,
      encoding: 'gbk',
      pause: () => this.isPaused,
      fn: (value) =>
        value && value.length > 0
          ? { code: 0, message: 'heartbeat success', data: value }
          : { code: 1, message: 'heartbeat failed', data: value },
      ...(options ?? {}),
    }
    try {
      logger.debug('Setting up serial port heartbeat:', { ...merged, message: loggable(merged.message) })
      const stop = await this.tcpClient.heartbeat(gbkHeartbeat(merged))
      logger.debug('Heartbeat setup completed successfully')
      return stop
    } catch (e) {
      logger.error(getErrorMessage(e) || 'Failed to set up TCP client heartbeat', errorDetails(e))
      throw e
    }
  }

  pauseHeartbeat(): void {
    this.isPaused = true
    logger.debug('Heartbeat paused')
    if (this.isWriting) {
      logger.debug('Heartbeat pause: currently writing data, debounce skipped')
      return
    }
    this.resumeHeartbeatDebounce()
    logger.debug('Heartbeat resume debounce triggered')
  }

  resumeHeartbeat(): void {
    if (this.isWriting) {
      logger.debug('Heartbeat resume skipped: currently writing data')
      return
    }
    this.isPaused = false
    logger.debug('Heartbeat resumed successfully')
  }

  setIsWriting(flag: boolean): void {
    logger.debug(`Writing status changed: ${this.isWriting} -> ${flag}`)
    this.isWriting = flag
  }
}

/** The window's TCP device. */
export const tcpDevice = new TcpDevice()
