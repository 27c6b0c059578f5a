// The device transport over a USB serial adapter, with the port scan that
// finds a device by its handshake.
import { SerialPortApi, type SerialPortInfo, type SerialPortOptions } from './link/serialport'
import type { HeartbeatOptions, WriteUntilOptions } from './link/helpers'
import { command } from './codec'
import { encodeGbk } from '@/utils/codec'
import { getErrorMessage, sleep, type CodedResult } from '@/utils/common'
import { logger } from '@/utils/logger'
import type { DevInfo } from './deviceStore'
import type { Received, ScanOptions } from './transport'
import { accumulating } from './parsers'
import { allPortScanSetting, baudRateSetting } from './settings'
import { gbkHeartbeat, gbkPayload, type Bytes } from './gbkFrames'
import { debounce } from './util'

export interface SerialDeviceOptions {
  encoding?: string
  path?: string
  baudRate?: number
  timeout?: number
  /** Reads the line speed at the moment of use (the settings); `baudRate` when it gives nothing. */
  baudRateSource?: () => number | undefined
  /** Makes a port client (tests replace it). */
  createClient?: (options: SerialPortOptions) => SerialPortApi
}

/** Probe timing of the scan: the handshake every 500 ms for up to 2 s per port. */
export const SCAN_TIMING = {
  probeInterval: 500,
  probeTimeout: 2000,
  passTimeout: 60000,
  restartWait: 10000,
  openRetryWait: 1000,
  /** Longest wait, at the end of a pass, for its probes to close their ports. */
  closeWait: 3000,
}

const ASCII_ONLY = /^[\x00-\x7f]*$/

export class SerialDevice {
  encoding: string
  path: string
  baudRate: number
  timeout: number
  isPaused = false
  resumeHeartbeatDebounce: ReturnType<typeof debounce>
  serialport: SerialPortApi
  isWriting = false
  errorListener: (() => void) | null = null
  scanOptions = { total: 36000, count: 0, scanNum: 10, interval: 200 }
  private baudRateSource?: () => number | undefined
  private createClient: (options: SerialPortOptions) => SerialPortApi

  constructor(options: SerialDeviceOptions = {}) {
    this.encoding = options.encoding ?? 'utf-8'
    this.path = options.path ?? ''
    this.baudRate = options.baudRate ?? 115200
    this.timeout = options.timeout ?? 200
    this.baudRateSource = options.baudRateSource
    this.createClient = options.createClient ?? ((o) => new SerialPortApi(o))
    this.resumeHeartbeatDebounce = debounce(() => this.resumeHeartbeat(), 500)
    this.serialport = this.createClient({
      encoding: this.encoding,
      path: this.path,
      baudRate: this.baudRate,
      timeout: this.timeout,
    })
  }

  /** The line speed now: the settings' value once loaded, else the constructor's. */
  currentBaudRate(): number {
    const v = this.baudRateSource?.()
    return typeof v === 'number' && v > 0 ? v : this.baudRate
  }

  get isOpen(): boolean {
    return this.serialport.isOpen
  }

  async open(devInfo: DevInfo | null | undefined, options: { retries?: number } = {}): Promise<void> {
    let retries = options.retries ?? 3
    for (;;) {
      logger.info('open', devInfo)
      try {
        // The line speed is taken now (the settings may have been loaded
        // since); an open client is closed and opened again at the port.
        this.serialport.options.baudRate = this.currentBaudRate()
        await this.serialport.setPath(devInfo?.portName ?? '')
        await this.serialport.open()
        return
      } catch (e) {
        if (retries <= 0) throw new Error(`打开串口失败: ${getErrorMessage(e)}`)
        retries -= 1
        await sleep(SCAN_TIMING.openRetryWait)
      }
    }
  }

  async close(): Promise<void> {
    try {
      await this.serialport.close()
    } catch (e) {
      logger.error('关闭串口失败:', e)
      throw e
    }
  }

  async onError(callback: (payload: unknown) => void): Promise<() => void> {
    this.errorListener?.()
    this.errorListener = null
    const stop = await this.serialport.onError(callback)
    const forget = () => {
      stop()
      if (this.errorListener === forget) this.errorListener = null
    }
    this.errorListener = forget
    return forget
  }

  async listen(callback: (chunk: Received) => void, decode = true): Promise<() => void> {
    try {
      return await this.serialport.listen(callback, decode)
    } catch (e) {
      logger.error('监听串口失败:', e)
      throw e
    }
  }

  async write(data: string | Bytes): Promise<number> {
    this.pauseHeartbeat()
    try {
      // ASCII text is the same bytes in GBK: it goes to the port as text, not
      // as a list of byte values; other text is encoded as GBK.
      const payload = typeof data === 'string' ? (ASCII_ONLY.test(data) ? data : encodeGbk(data)) : data
      return await this.serialport.write(payload)
    } catch (e) {
      logger.error('写入数据失败:', e)
      throw e
    }
  }

  async writeUntil(options: WriteUntilOptions = {}): Promise<CodedResult> {
    const rest = options
    try {
      const data = gbkPayload(rest.data)
      this.pauseHeartbeat()
      return await this.serialport.writeUntil({
        encoding: 'gbk',
        retries: 1,
        timeout: 5000,
        ...rest,
        data,
        callback: (event, ...values) => {
          rest.callback?.(event, ...values)
          if (event === 'write') this.resumeHeartbeat()
        },
      })
    } catch (e) {
      logger.error('写入数据失败:', e)
      throw e
    }
  }

  async heartbeat(options: HeartbeatOptions): Promise<() => void> {
    try {
      return await this.serialport.heartbeat(gbkHeartbeat(options))
    } catch (e) {
      logger.error('设置心跳失败:', e)
      throw e
    }
  }

  pauseHeartbeat(): void {
    this.isPaused = true
    this.resumeHeartbeatDebounce()
  }

  resumeHeartbeat(): void {
    this.isPaused = false
  }

  setIsWriting(flag: boolean): void {
    this.isWriting = flag
  }

  // ---- the port scan --------------------------------------------------------

  /**
   * Finds a device on the serial ports: pass after pass over the candidate
   * ports, up to ten probes at a time, until a port answers the handshake or
   * the caller's signal stops the scan (then none).
   */
  async scan(options: ScanOptions = {}): Promise<DevInfo | null> {
    const signal = options.signal ?? null
    if (options.first ?? true) {
      await SerialPortApi.closeAll()
      this.scanOptions.count = 0
    }
    await command.whenReady()
    const data = options.data ?? command.getRequest({ shake: {} })
    const probe = {
      data,
      id: options.id ?? 'shake',
      idValue: options.idValue,
      description: options.description ?? '设备扫描',
    }
    for (;;) {
      const found = await this.scanPass(probe, signal)
      if (found) {
        await SerialPortApi.closeAll()
        return found
      }
      if (signal?.aborted) {
        logger.info('Global signal aborted, stopping scan')
        await SerialPortApi.closeAll()
        return null
      }
      if (this.scanOptions.count < this.scanOptions.total) {
        this.scanOptions.count += 1
        if (this.scanOptions.count % 20 === 0) {
          logger.info(`Scan progress: ${this.scanOptions.count}/${this.scanOptions.total} rounds completed`)
        }
        await sleep(this.scanOptions.interval, signal)
      } else {
        logger.info('Maximum scan count reached, restarting scan cycle')
        await sleep(SCAN_TIMING.restartWait, signal)
      }
    }
  }

  private async candidates(): Promise<SerialPortInfo[]> {
    const ports = (await SerialPortApi.available_ports()) ?? []
    if (allPortScanSetting()) return ports
    return ports.filter((p) => {
      const usb = typeof p.port_type === 'object' && p.port_type !== null ? p.port_type.UsbPort : undefined
      return !!usb && !!usb.vid && !!usb.pid
    })
  }

  private async scanPass(
    probe: { data: string; id: string; idValue?: string; description: string },
    signal: AbortSignal | null,
  ): Promise<DevInfo | null> {
    const ports = await this.candidates()
    const pass = new AbortController()
    let found: DevInfo | null = null
    const timer = setTimeout(() => pass.abort(), SCAN_TIMING.passTimeout)
    // The caller's stop also stops the probes of this pass at their next step.
    const stopPass = () => pass.abort()
    signal?.addEventListener('abort', stopPass, { once: true })
    const running = new Set<Promise<void>>()
    const frame = encodeGbk(probe.data)
    const rate = this.currentBaudRate()

    const runProbe = async (portName: string) => {
      if (found) return
      const client = this.createClient({ path: portName, baudRate: rate, encoding: this.encoding })
      // The probe ends as soon as a reply is accepted, not only at the next
      // write-until attempt: its own listener checks every chunk as it comes.
      const probeStop = new AbortController()
      const stopProbe = () => probeStop.abort()
      pass.signal.addEventListener('abort', stopProbe, { once: true })
      let accepted: (CodedResult & { success?: Record<string, any> }) | null = null
      const parse = accumulating((text) =>
        command.parseResponse({ data: text, id: probe.id, idValue: probe.idValue, description: probe.description }),
      )
      try {
        await client.open()
        if (probeStop.signal.aborted) return // the pass ended while the port opened
        await client.listen((text: string) => {
          if (accepted) return
          const r = parse(text)
          if (r.code === 0) {
            accepted = r
            probeStop.abort()
          }
        }, true)
        try {
          await client.writeUntil({
            data: frame,
            repeat: true,
            interval: SCAN_TIMING.probeInterval,
            timeout: SCAN_TIMING.probeTimeout,
            retries: 1,
            signal: probeStop.signal,
            encoding: this.encoding,
            fn: () => accepted ?? { code: 4, message: `${probe.description}未找到响应消息` },
          })
        } catch {
          // Stopped (reply accepted, pass over) or no accepted answer in time.
        }
        const result = accepted as (CodedResult & { success?: Record<string, any> }) | null
        if (result && result.code === 0 && !found) {
          const item = result.success?.[probe.id]
          found = item ? { ...item, portName } : { portName, ...(result.success ?? {}) }
          logger.info(`Device found on ${portName}`)
          pass.abort()
        }
      } catch {
        // A port that cannot be opened is passed over.
      } finally {
        pass.signal.removeEventListener('abort', stopProbe)
        try {
          await client.close()
        } catch (e) {
          logger.error(`Failed to close serial port ${portName}:`, e)
        }
      }
    }

    // A pass ends when its probes have ended, or when it is aborted (device
    // found, time up, caller's stop). Either way the probes still running
    // close their ports before the pass reports: a close that reached the
    // service after the caller had opened the found port again would close
    // it under the caller. A port slow to close holds the pass up at most
    // `closeWait` ms.
    const ended = new Promise<void>((resolve) => {
      if (pass.signal.aborted) resolve()
      pass.signal.addEventListener('abort', () => resolve(), { once: true })
    })
    try {
      for (const port of ports) {
        if (signal?.aborted) {
          logger.info('Global signal aborted, stopping scan')
          pass.abort()
          break
        }
        if (found || pass.signal.aborted) break
        while (running.size >= this.scanOptions.scanNum) await Promise.race([...running, ended])
        if (found || pass.signal.aborted) break
        const p: Promise<void> = runProbe(port.port_name).finally(() => running.delete(p))
        running.add(p)
      }
      await Promise.race([Promise.all(running), ended])
    } finally {
      clearTimeout(timer)
      signal?.removeEventListener('abort', stopPass)
      pass.abort()
      await this.probesClosed(running)
    }
    return found
  }

  /** Waits for the probes to end (each closes its port), at most `closeWait` ms. */
  private async probesClosed(running: Set<Promise<void>>): Promise<void> {
    if (running.size === 0) return
    let timer: ReturnType<typeof setTimeout> | undefined
    const limit = new Promise<boolean>((resolve) => {
      timer = setTimeout(() => resolve(false), SCAN_TIMING.closeWait)
    })
    const closed = await Promise.race([Promise.allSettled([...running]).then(() => true), limit])
    clearTimeout(timer)
    if (!closed) logger.warn(`Scan probes still closing their ports after ${SCAN_TIMING.closeWait} ms`)
  }
}

/** The window's serial device: GBK on the wire, a 100 ms port time limit, the baud rate of the settings. */
export const serialDevice = new SerialDevice({
  encoding: 'gbk',
  timeout: 100,
  baudRateSource: () => baudRateSetting(),
})
