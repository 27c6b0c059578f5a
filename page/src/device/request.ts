// The request facade: every workflow reaches the device through it, whichever
// link is active, and it switches the per-model registries together.
import { command, type CommandRegistry } from './codec'
import { getErrorMessage, type CodedResult } from '@/utils/common'
import { logger } from '@/utils/logger'
import { accumulating } from './parsers'
import { protocol, type ProtocolRegistry } from './protocol'
import { serialDevice } from './serialDevice'
import { tcpDevice } from './tcpDevice'
import type { DeviceTransport, LinkSettings, Received, ScanOptions } from './transport'
import { deviceTraffic, watchTransport, type HeartbeatPlan, type TrafficRecord, type WatchOptions } from './watch'

export type { DeviceTransport } from './transport'

export const INSTANCE_TYPE = {
  SERIALPORT: 'serialport',
  SOCKET: 'socket',
} as const

export type InstanceType = (typeof INSTANCE_TYPE)[keyof typeof INSTANCE_TYPE]

/** A registry that follows the model in use (the feature hooks register one). */
export interface VersionFollower {
  setVersion(code: string): unknown
}

export interface ExchangeArgs {
  /** Command key: the frame's item, and the reply item awaited. */
  id: string
  /** The item's value record. */
  params?: Record<string, unknown>
  /**
   * A frame of the caller's making in place of the item's. A function builds
   * it anew at every attempt (the relay handshake); such frames are not
   * recorded in the device log.
   */
  frame?: string | (() => string)
  /** Build the item's frame without the password item (the MCU's frames). */
  hasAuth?: boolean
  /**
   * The reply check: it gets all text received since the frame went out, so
   * a reply split across looks still counts. The codec's reply parser for
   * `id` unless given.
   */
  fn?: (text: string) => CodedResult
  /** A check of the bytes of each look instead, undecoded (binary replies). */
  onBytes?: (chunk: number[]) => CodedResult
  /** Names the exchange in the parser's messages. */
  description?: string
  /** Per attempt, ms (default 2000). */
  timeout?: number
  interval?: number
  retries?: number
  repeat?: boolean
  signal?: AbortSignal
}

export interface SendOptions {
  /** Where the written frame is recorded: the device log unless given; null for what is no device frame (the relay's greeting). */
  record?: TrafficRecord | null
}

const NO_INSTANCE: CodedResult = { code: 3, message: 'uninitialized communication instance' }

function refused(rec: CodedResult): Promise<never> {
  return Promise.reject({ ...rec })
}

export class Request {
  instance: DeviceTransport | null = null
  private transports: Record<InstanceType, DeviceTransport>
  private features: VersionFollower | null = null
  private switches = 0

  private protocol: ProtocolRegistry
  private codecs: CommandRegistry

  constructor(
    options: {
      transports?: Partial<Record<InstanceType, DeviceTransport>>
      instance?: DeviceTransport
      /** The registries that switch with the model (the window's own by default). */
      registries?: { protocol?: ProtocolRegistry; command?: CommandRegistry }
    } = {},
  ) {
    this.protocol = options.registries?.protocol ?? protocol
    this.codecs = options.registries?.command ?? command
    this.transports = {
      serialport: options.transports?.serialport ?? serialDevice,
      socket: options.transports?.socket ?? tcpDevice,
    }
    if (options.instance) {
      this.instance = options.instance
      logger.debug('Request initialized with instance:', this.getInstanceType(), true)
    } else {
      logger.debug('Request initialized without instance')
    }
  }

  /** The feature-hook registry that switches with the model. */
  setFeatureRegistry(features: VersionFollower | null): void {
    this.features = features
  }

  setInstance(type: string): void {
    try {
      if (type !== INSTANCE_TYPE.SERIALPORT && type !== INSTANCE_TYPE.SOCKET) {
        this.instance = null
        const message = `Invalid instance type provided: ${type}`
        logger.error(message)
        throw new Error(message)
      }
      this.instance = this.transports[type]
    } catch (e) {
      logger.error(`setInstance 函数执行失败 - 类型: ${type}`, e)
      throw e
    }
  }

  getInstance(options: { strict?: boolean } = {}): DeviceTransport | null {
    if (!this.instance && options.strict) throw new Error('Communication instance is not initialized')
    return this.instance
  }

  getInstanceType(): string {
    if (!this.instance) return 'none'
    if (this.instance === this.transports.serialport) return INSTANCE_TYPE.SERIALPORT
    if (this.instance === this.transports.socket) return INSTANCE_TYPE.SOCKET
    return 'unknown'
  }

  hasInstance(): boolean {
    return this.instance !== null
  }

  clearInstance(): void {
    logger.debug('Communication instance cleared:', this.getInstanceType(), 'none')
    this.instance = null
  }

  isConnected(): boolean {
    try {
      return !!this.instance?.isOpen
    } catch (e) {
      logger.error('Failed to check connection status:', e)
      return false
    }
  }

  isWriting(): boolean {
    try {
      return !!this.instance?.isWriting
    } catch (e) {
      logger.error('Failed to check writing status:', e)
      return false
    }
  }

  async close(): Promise<void> {
    const inst = this.instance
    if (!inst) {
      logger.debug('No instance to close')
      return
    }
    logger.debug('Closing communication instance:', this.getInstanceType(), this.isConnected())
    if (typeof inst.close !== 'function') {
      logger.warn('Instance does not have a close method')
      return
    }
    try {
      await inst.close()
      logger.debug('Communication instance closed successfully')
    } catch (e) {
      logger.error('Failed to close communication instance:', e)
      throw e
    }
  }

  /**
   * Writes one frame until the device's reply is accepted: builds the frame
   * (a value the frame cannot carry, or codecs that could not be started,
   * fail the exchange with code 1 and nothing is sent), records it in the
   * device log once, and runs the transport's write-until.
   */
  async exchange(args: ExchangeArgs): Promise<CodedResult> {
    const inst = this.instance
    if (!inst) return refused(NO_INSTANCE)
    const { id, params, frame, hasAuth, fn, onBytes, description, timeout = 2000, ...rest } = args
    let data: string | (() => string)
    try {
      await this.codecs.whenReady()
      data = frame ?? this.codecs.getRequest({ [id]: params ?? {} }, hasAuth === false ? { hasAuth: false } : {})
    } catch (e) {
      logger.error('Failed to build the frame:', getErrorMessage(e))
      return refused({ code: 1, message: getErrorMessage(e) })
    }
    if (typeof data === 'string') deviceTraffic.write(data)
    if (onBytes) {
      return inst.writeUntil({ ...rest, timeout, data, encoding: '', fn: (chunk: number[]) => onBytes(chunk) })
    }
    const parser = fn ?? ((text: string) => this.codecs.parseResponse({ data: text, id, description }))
    return inst.writeUntil({ ...rest, timeout, data, fn: accumulating(parser) })
  }

  /** Writes once, without waiting for an answer; a text frame is recorded first (the device log unless told otherwise). */
  async send(data: string | Uint8Array | number[], options: SendOptions = {}): Promise<number> {
    const inst = this.instance
    if (!inst) return refused(NO_INSTANCE)
    const record = options.record === undefined ? deviceTraffic : options.record
    if (typeof data === 'string' && data !== '') record?.write(data)
    return inst.write(data)
  }

  /**
   * Marks a multi-frame write (a save) as running: the heartbeat's pause
   * flag stays set meanwhile and is cleared when the mark is taken away.
   */
  setWriting(flag: boolean): void {
    const inst = this.instance
    if (!inst) return
    inst.setIsWriting(flag)
    if (!flag) inst.resumeHeartbeat()
  }

  open(settings?: LinkSettings): Promise<unknown> {
    return this.instance ? this.instance.open(settings) : refused(NO_INSTANCE)
  }

  listen(callback: (chunk: Received) => void, decode?: boolean): Promise<() => void> {
    return this.instance ? this.instance.listen(callback, decode) : refused(NO_INSTANCE)
  }

  scan(options?: ScanOptions): Promise<unknown> {
    if (!this.instance) return refused(NO_INSTANCE)
    if (typeof this.instance.scan !== 'function') return refused({ code: 4, message: 'scan method not supported' })
    return this.instance.scan(options)
  }

  /**
   * Switches the model: protocol registry, command codecs and feature hooks.
   * The codecs and hooks switch at once; the returned promise completes once
   * the model's definition is in force, so that a caller may wait for it (a
   * caller need not: a failure never goes unhandled).
   *
   * When switches overlap the latest decides: an earlier one completes when
   * the latest is in force. When the definition cannot be loaded, the codecs
   * and hooks go back to the model whose definition is still in force, the
   * failure is logged and the promise fails with it.
   */
  setVersion(code: string): Promise<void> {
    const ticket = ++this.switches
    const loading = this.protocol.setVersion(code)
    this.codecs.setVersion(code)
    this.features?.setVersion(code)
    const done = loading.then(
      () => undefined,
      (e) => {
        if (ticket === this.switches) {
          const inForce = this.protocol.version
          this.codecs.setVersion(inForce)
          this.features?.setVersion(inForce)
          logger.error(`Failed to switch to model ${code}:`, getErrorMessage(e))
        }
        throw e
      },
    )
    done.catch(() => undefined)
    return done
  }

  /**
   * Watches the open link: received text, the heartbeat (by default the
   * configuration heartbeat: the `tool` frame, built at every beat so that it
   * carries the password item while the device requires one) and a lost link.
   */
  async watch(options: Omit<WatchOptions, 'heartbeat'> & { heartbeat?: HeartbeatPlan }): Promise<() => void> {
    const inst = this.instance
    if (!inst) return refused(NO_INSTANCE)
    if (typeof inst.heartbeat !== 'function') {
      return refused({ code: 4, message: 'Communication instance does not support heartbeat function' })
    }
    const heartbeat = options.heartbeat ?? { frame: () => this.codecs.getRequest({ tool: {} }) }
    return watchTransport(inst, { ...options, heartbeat })
  }
}

/** The window's request facade, on the serial link from the start. */
export const request = new Request()
request.setInstance(INSTANCE_TYPE.SERIALPORT)
