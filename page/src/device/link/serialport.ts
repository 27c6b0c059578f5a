// Page-side client of the native serial port service: one object per port path.
import { invoke, listen, type UnlistenFn } from '@/bridge/korbi'
import { createStreamDecoder, toBytes } from '@/utils/codec'
import { getErrorMessage, trackUnlisten } from '@/utils/common'
import {
  clearHeartbeats,
  runHeartbeat,
  runWriteUntil,
  type Bytes,
  type CodedResult,
  type HeartbeatOptions,
  type LinkAdapter,
  type Notify,
  type Payload,
  type WriteUntilOptions,
} from './helpers'

export type DataBits = 'Five' | 'Six' | 'Seven' | 'Eight'
export type FlowControl = 'None' | 'Software' | 'Hardware'
export type Parity = 'None' | 'Odd' | 'Even'
export type StopBits = 'One' | 'Two'

export interface SerialPortOptions {
  path?: string
  baudRate?: number
  dataBits?: DataBits
  flowControl?: FlowControl
  parity?: Parity
  stopBits?: StopBits
  dtr?: boolean
  timeout?: number
  encoding?: string
}

export interface UsbPortInfo {
  vid: number
  pid: number
  serial_number: string | null
  manufacturer: string | null
  product: string | null
}

export interface SerialPortInfo {
  port_name: string
  port_type: { UsbPort: UsbPortInfo } | 'PciPort' | 'BluetoothPort' | 'Unknown'
}

/** The service's payload of a port's error event. */
export interface CommandResponse {
  code: number
  message: string
}

const CMD = 'plugin:serialport|'

/** A port path made into the identifier that names its events. */
export function portEventId(path: string): string {
  return path.replace(/[-/:_.]/g, '_')
}

function isBytes(data: unknown): data is Uint8Array | number[] {
  return data instanceof Uint8Array || Array.isArray(data)
}

type Line = Required<Omit<SerialPortOptions, 'encoding' | 'path' | 'baudRate'>> & {
  path: string
  baudRate: number
}

export class SerialPortApi {
  /** Clients whose port is open, so that closing ports service-wide reaches them. */
  private static openClients = new Set<SerialPortApi>()

  _isOpen = false
  encoding: string
  options: Line
  unListenFnObj = new Map<string, UnlistenFn>()
  errorListener = new Map<string, UnlistenFn>()
  heartBeatTimer = new Map<string, () => void>()

  constructor(options: SerialPortOptions) {
    this.encoding = options.encoding ?? 'utf-8'
    this.options = {
      path: options.path ?? '',
      baudRate: options.baudRate ?? 0,
      dataBits: options.dataBits ?? 'Eight',
      flowControl: options.flowControl ?? 'None',
      parity: options.parity ?? 'None',
      stopBits: options.stopBits ?? 'Two',
      dtr: options.dtr ?? false,
      timeout: options.timeout ?? 200,
    }
  }

  // ---- service-wide operations -------------------------------------------

  static available_ports(): Promise<SerialPortInfo[]> {
    return invoke<SerialPortInfo[]>(`${CMD}available_ports`)
  }

  /** Closes every port of the service; every open client learns its port is closed. */
  static async closeAll(): Promise<unknown> {
    const result = await invoke(`${CMD}close_all`)
    for (const client of [...SerialPortApi.openClients]) client.markClosed()
    return result
  }

  /** Forces one port closed; the clients of that path learn it is closed. */
  static async forceClose(path: string): Promise<unknown> {
    const result = await invoke(`${CMD}force_close`, { path })
    for (const client of [...SerialPortApi.openClients]) {
      if (client.options.path === path) client.markClosed()
    }
    return result
  }

  // ---- properties --------------------------------------------------------

  get readEvent(): string {
    return `plugin-serialport-read-${portEventId(this.options.path)}`
  }
  get errorEvent(): string {
    return `plugin-serialport-error-${portEventId(this.options.path)}`
  }
  get isOpen(): boolean {
    return this._isOpen
  }
  get portName(): string {
    return this.options.path
  }
  get baudRate(): number {
    return this.options.baudRate
  }

  // ---- open / read / close -----------------------------------------------

  async open(): Promise<unknown> {
    const { path, baudRate, dataBits, flowControl, parity, stopBits, dtr, timeout } = this.options
    if (!path) throw 'Incorrect path'
    if (!baudRate) throw 'Incorrect baudrate'
    if (this._isOpen) {
      console.log('already open')
      return undefined
    }
    const result = await invoke(`${CMD}open`, { path, baudRate, dataBits, flowControl, parity, stopBits, dtr, timeout })
    await invoke(`${CMD}read`, { path, timeout })
    await this.onError((payload) => {
      console.error('serialport error: ', payload)
      this.close().catch(() => {})
    })
    this._isOpen = true
    SerialPortApi.openClients.add(this)
    return result
  }

  read(options: { timeout?: number } = {}): Promise<unknown> {
    const timeout = options.timeout ? options.timeout : this.options.timeout
    return invoke(`${CMD}read`, { path: this.options.path, timeout })
  }

  async close(): Promise<unknown> {
    if (!this._isOpen) return undefined
    try {
      await this.clearListen()
      await this.clearErrorListen()
    } finally {
      this.clearHeartbeat()
    }
    const result = await invoke(`${CMD}close`, { path: this.options.path })
    this._isOpen = false
    SerialPortApi.openClients.delete(this)
    return result
  }

  /** The port was closed behind this client's back: drop everything it holds. */
  private markClosed(): void {
    for (const map of [this.unListenFnObj, this.errorListener]) {
      for (const fn of [...map.values()]) {
        try {
          fn()
        } catch {
          /* ignore */
        }
      }
      map.clear()
    }
    this.clearHeartbeat()
    this._isOpen = false
    SerialPortApi.openClients.delete(this)
  }

  // ---- reconfiguring -----------------------------------------------------

  async change(options: { path?: string; baudRate?: number }): Promise<void> {
    const wasOpen = this._isOpen
    if (wasOpen) await this.close()
    if (options.path) this.options.path = options.path
    if (options.baudRate) this.options.baudRate = options.baudRate
    if (wasOpen) await this.open()
  }

  async setPath(path: string): Promise<void> {
    console.log('set path: ', path, this._isOpen)
    const wasOpen = this._isOpen
    if (wasOpen) await this.close()
    this.options.path = path
    if (wasOpen) await this.open()
  }

  async setBaudRate(baudRate: number): Promise<void> {
    const wasOpen = this._isOpen
    if (wasOpen) await this.close()
    this.options.baudRate = baudRate
    if (wasOpen) await this.open()
  }

  // ---- subscriptions -----------------------------------------------------

  /**
   * Subscribes to the port's data. With `decode` each subscription decodes
   * through its own streaming decoder, so a character split across chunks
   * arrives whole.
   */
  async listen(callback: (data: any) => void, decode = true): Promise<UnlistenFn> {
    let decoder: ReturnType<typeof createStreamDecoder> | null = null
    let decoderError: unknown = null
    if (decode) {
      try {
        decoder = createStreamDecoder(this.encoding)
      } catch (e) {
        decoderError = e
      }
    }
    let unlisten: UnlistenFn
    try {
      unlisten = await listen<number[]>(this.readEvent, ({ payload }) => {
        try {
          if (!decode) {
            callback(payload)
            return
          }
          if (!decoder) throw decoderError
          callback(decoder.push(toBytes(payload)))
        } catch (e) {
          console.error(e)
        }
      })
    } catch (e) {
      throw `Impossible to start listening: ${getErrorMessage(e)}`
    }
    return trackUnlisten(this.unListenFnObj, 'data', unlisten)
  }

  onData(callback: (data: any) => void, decode = true): Promise<UnlistenFn> {
    return this.listen(callback, decode)
  }

  async onError(callback: (payload: CommandResponse) => void): Promise<UnlistenFn> {
    let unlisten: UnlistenFn
    try {
      unlisten = await listen<CommandResponse>(this.errorEvent, ({ payload }) => {
        console.debug('error event: ', payload)
        callback(payload)
      })
    } catch (e) {
      throw `Impossible to start listening: ${getErrorMessage(e)}`
    }
    return trackUnlisten(this.errorListener, 'error', unlisten)
  }

  async clearListen(): Promise<void> {
    try {
      for (const fn of [...this.unListenFnObj.values()]) fn()
    } catch (e) {
      throw `Impossible to cancel listening: ${getErrorMessage(e)}`
    }
  }

  async clearErrorListen(): Promise<void> {
    try {
      for (const fn of [...this.errorListener.values()]) fn()
    } catch (e) {
      throw `Impossible to cancel listening: ${getErrorMessage(e)}`
    }
  }

  // ---- writing -----------------------------------------------------------

  async write(data: Payload, options: { callback?: Notify } = {}): Promise<number> {
    const callback = options.callback
    const path = this.options.path
    if (!this._isOpen) {
      const err = new Error(`Impossible to write to ${path}`)
      callback?.('error', err, data)
      throw err
    }
    try {
      if (isBytes(data)) {
        const value = Array.from(data)
        const count = await invoke<number>(`${CMD}write_binary`, { value, path })
        callback?.('write', data, count, value)
        return count
      }
      const count = await invoke<number>(`${CMD}write`, { value: String(data), path })
      callback?.('write', data, count)
      return count
    } catch (e) {
      callback?.('error', e, data)
      throw e
    }
  }

  // ---- write-until and heartbeat -----------------------------------------

  private link(): LinkAdapter {
    const path = this.options.path
    return {
      isReady: () => this._isOpen,
      subscribe: (label, onChunk) => {
        if (label === null) return this.listen((bytes: Bytes) => onChunk(bytes), false)
        // A decoder of its own for the label given (write-until may ask for one other than the client's).
        let decoder: ReturnType<typeof createStreamDecoder>
        try {
          decoder = createStreamDecoder(label)
        } catch (e) {
          return Promise.reject(e)
        }
        return this.listen((bytes: Bytes) => onChunk(decoder.push(toBytes(bytes))), false)
      },
      write: (data, opts) => this.write(data, opts),
      texts: {
        notReady: `串口未打开，无法执行 writeUntil 操作: ${path}`,
        lost: `串口已关闭，停止 writeUntil 操作: ${path}`,
        heartbeatNotReady: `heartbeat error, serial port is closed: ${path}`,
      },
      reportSetupFailure: false,
    }
  }

  writeUntil(options: WriteUntilOptions = {}): Promise<CodedResult> {
    return runWriteUntil(this.link(), options)
  }

  heartbeat(options: HeartbeatOptions): Promise<() => void> {
    const label = options.encoding ? this.encoding : null
    return runHeartbeat(this.link(), options, label, this.heartBeatTimer, () => console.debug('cancelHeartbeat'))
  }

  clearHeartbeat(): void {
    clearHeartbeats(this.heartBeatTimer)
  }
}
