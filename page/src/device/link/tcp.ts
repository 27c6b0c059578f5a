// Page-side mirror of the native TCP client service's one client.
import { invoke, listen, type UnlistenFn } from '@/bridge/korbi'
import { createStreamDecoder, encodeUtf8, toBytes } from '@/utils/codec'
import { getErrorMessage, isRecord, trackUnlisten } from '@/utils/common'
import {
  clearHeartbeats,
  runHeartbeat,
  runWriteUntil,
  type CodedResult,
  type HeartbeatOptions,
  type LinkAdapter,
  type Notify,
  type Payload,
  type WriteUntilOptions,
} from './helpers'

export enum TcpClientState {
  Disconnected = 'disconnected',
  Connecting = 'connecting',
  Connected = 'connected',
  Reconnecting = 'reconnecting',
  Closed = 'closed',
}

export interface TcpClientConfig {
  host: string
  port: number
  connectTimeout: number
  readTimeout: number
  autoReconnect: boolean
  reconnectInterval: number
  maxReconnectAttempts: number
}

export interface ApiResponse<T = unknown> {
  code: number
  message: string
  data: T
}

interface ServiceConfig {
  host: string
  port: number
  connect_timeout: number
  read_timeout: number
  auto_reconnect: boolean
  reconnect_interval: number
  max_reconnect_attempts: number
}

export interface TcpClientStatusResponse {
  exists: boolean
  state: string
  server_address: string | null
  reconnect_count: number
  config: ServiceConfig | null
}

export const DEFAULT_TCP_CONFIG: TcpClientConfig = {
  host: 'localhost',
  port: 8080,
  connectTimeout: 5000,
  readTimeout: 30000,
  autoReconnect: true,
  reconnectInterval: 3000,
  maxReconnectAttempts: 5,
}

const CMD = 'plugin:socket|'

function toService(c: TcpClientConfig): ServiceConfig {
  return {
    host: c.host,
    port: c.port,
    connect_timeout: c.connectTimeout,
    read_timeout: c.readTimeout,
    auto_reconnect: c.autoReconnect,
    reconnect_interval: c.reconnectInterval,
    max_reconnect_attempts: c.maxReconnectAttempts,
  }
}

function fromService(c: ServiceConfig): TcpClientConfig {
  return {
    host: c.host,
    port: c.port,
    connectTimeout: c.connect_timeout,
    readTimeout: c.read_timeout,
    autoReconnect: c.auto_reconnect,
    reconnectInterval: c.reconnect_interval,
    maxReconnectAttempts: c.max_reconnect_attempts,
  }
}

function isApiResponse(v: unknown): v is ApiResponse {
  return isRecord(v) && typeof v.code === 'number'
}

/** Calls a command; an answer whose code is not 0 is a failure (the answer itself). */
async function call<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<ApiResponse<T>> {
  const answer = await invoke<ApiResponse<T>>(`${CMD}${cmd}`, args)
  if (isApiResponse(answer) && answer.code !== 0) throw answer
  return answer
}

export class TcpClientApi {
  config: TcpClientConfig
  isCreated = false
  _state: TcpClientState = TcpClientState.Disconnected
  eventListeners = new Map<string, UnlistenFn>()
  heartBeatTimer = new Map<string, () => void>()
  encoding = 'utf-8'
  _initialized = false
  private started: Promise<void> | null = null
  // Counts the changes this object made to the service's client; a status
  // answer asked for before the latest of them is stale and is not adopted.
  private changes = 0

  constructor(config: Partial<TcpClientConfig> = {}) {
    this.config = { ...DEFAULT_TCP_CONFIG, ...config }
    void this.initialize()
  }

  get state(): TcpClientState {
    return this._state
  }

  initialize(): Promise<void> {
    if (!this.started) {
      this._initialized = true
      this.started = this.syncBackendStatus()
    }
    return this.started
  }

  private adopt(status: TcpClientStatusResponse): void {
    if (status.exists) {
      this.isCreated = true
      this._state = status.state as TcpClientState
      if (status.config) this.config = fromService(status.config)
    } else {
      this.isCreated = false
      this._state = TcpClientState.Disconnected
    }
  }

  async syncBackendStatus(): Promise<void> {
    const asked = this.changes
    try {
      const answer = await invoke<ApiResponse<TcpClientStatusResponse>>(`${CMD}get_tcp_client_status`)
      if (asked !== this.changes) return
      if (isApiResponse(answer) && answer.code === 0 && isRecord(answer.data)) this.adopt(answer.data)
    } catch {
      if (asked !== this.changes) return
      this.isCreated = false
      this._state = TcpClientState.Disconnected
    }
  }

  syncStatus(): Promise<void> {
    return this.syncBackendStatus()
  }

  /**
   * Creates the service's client. A client that exists but is not connected
   * is replaced by the new one; a connected (or connecting) one is kept.
   */
  async create(config?: Partial<TcpClientConfig>, options: { strict?: boolean } = {}): Promise<void> {
    const live = this._state === TcpClientState.Connected || this._state === TcpClientState.Connecting
    if (this.isCreated && live) {
      if (options.strict) throw new Error('TCP client already created')
      console.warn('TCP client already created, skipping creation')
      return
    }
    const merged = { ...this.config, ...(config ?? {}) }
    this.changes++
    await call('create_tcp_client', { payload: toService(merged) })
    if (config) this.config = merged
    this.isCreated = true
    this._state = TcpClientState.Disconnected
  }

  async connect(options: { strict?: boolean } = {}): Promise<void> {
    if (!this.isCreated) throw new Error('TCP client not created. Call create() first.')
    if (this._state === TcpClientState.Connected || this._state === TcpClientState.Connecting) {
      if (options.strict) throw new Error('TCP client already connected or connecting')
      console.warn('TCP client already connected or connecting, skipping connection')
      return
    }
    this.changes++
    try {
      await call('connect_tcp_client')
    } catch (e) {
      throw new Error(`Failed to connect: ${getErrorMessage(e)}`)
    }
    this._state = TcpClientState.Connected
    void this.syncBackendStatus()
  }

  /**
   * Disconnects. Heartbeats keep running and report the link as not
   * connected until their owner cancels them: the remote workflow learns of
   * a lost connection from those reports.
   */
  async disconnect(immediate = false, options: { strict?: boolean } = {}): Promise<void> {
    if (!this.isCreated) throw new Error('TCP client not created')
    if (this._state === TcpClientState.Disconnected) {
      if (options.strict) throw new Error('TCP client already disconnected')
      console.warn('TCP client already disconnected, skipping disconnection')
      return
    }
    this.changes++
    try {
      await call('disconnect_tcp_client', { immediate })
    } catch (e) {
      throw new Error(`Failed to disconnect: ${getErrorMessage(e)}`)
    }
    this._state = TcpClientState.Disconnected
  }

  async emit(data: number[]): Promise<void> {
    if (!this.isCreated) throw new Error('TCP client not created')
    try {
      await call('emit_tcp_client', { data })
    } catch (e) {
      throw new Error(`Failed to emit data: ${getErrorMessage(e)}`)
    }
  }

  async getStatus(): Promise<TcpClientState> {
    let answer: ApiResponse<TcpClientStatusResponse>
    try {
      answer = await invoke<ApiResponse<TcpClientStatusResponse>>(`${CMD}get_tcp_client_status`)
    } catch (e) {
      throw new Error(`Failed to get status: ${getErrorMessage(e)}`)
    }
    if (!isApiResponse(answer) || answer.code !== 0 || !isRecord(answer.data)) {
      throw new Error(`Failed to get status: ${isRecord(answer) ? String(answer.message ?? '') : String(answer)}`)
    }
    this.adopt(answer.data)
    return this._state
  }

  forceStateSync(): Promise<TcpClientState> {
    return this.getStatus()
  }

  async listen(kind: string, callback: (payload: any) => void): Promise<UnlistenFn> {
    if (!this.isCreated) throw new Error('TCP client not created')
    const unlisten = await listen<any>(`socket://${kind}`, ({ payload }) => {
      switch (kind) {
        case 'status':
          if (isRecord(payload) && payload.status !== undefined) this._state = payload.status as TcpClientState
          break
        case 'connect':
          this._state = TcpClientState.Connected
          break
        case 'close':
          this._state = TcpClientState.Disconnected
          break
        case 'reconnecting':
          this._state = TcpClientState.Reconnecting
          break
        case 'destroyed':
          this._state = TcpClientState.Closed
          break
      }
      callback(payload)
    })
    return trackUnlisten(this.eventListeners, kind, unlisten)
  }

  async enableAutoStateSync(): Promise<() => void> {
    if (!this.isCreated) throw new Error('TCP client not created')
    const removers: UnlistenFn[] = []
    for (const kind of ['status', 'connect', 'close', 'reconnecting', 'destroyed']) {
      removers.push(await this.listen(kind, () => {}))
    }
    return () => removers.forEach((r) => r())
  }

  /**
   * Destroys the service's client. Every subscription ends first (those of
   * the heartbeats too); the heartbeats' beats and watchdogs go on reporting
   * until their owner cancels them.
   */
  async destroy(options: { strict?: boolean } = {}): Promise<void> {
    if (!this.isCreated) {
      if (options.strict) throw new Error('TCP client not created, cannot destroy')
      console.warn('TCP client not created, skipping destruction')
      return
    }
    for (const remove of [...this.eventListeners.values()]) remove()
    this.eventListeners.clear()
    this.changes++
    try {
      await call('destroy_tcp_client')
      this._state = TcpClientState.Closed
    } catch (e) {
      console.warn(`Failed to destroy TCP client: ${getErrorMessage(e)}`)
    }
    this.isCreated = false
  }

  async write(data: Payload, options: { callback?: Notify } = {}): Promise<number> {
    const callback = options.callback
    try {
      if (!this.isCreated) throw new Error('TCP client not created')
      const bytes = typeof data === 'string' ? Array.from(encodeUtf8(data)) : Array.from(data)
      await this.emit(bytes)
      callback?.('write', data, bytes.length, bytes)
      return bytes.length
    } catch (e) {
      callback?.('error', e, data)
      const text = e instanceof Error ? `${e.name}: ${e.message}` : `Error: ${getErrorMessage(e)}`
      throw new Error(`Failed to write data: ${text}`)
    }
  }

  isClientCreated(): boolean {
    return this.isCreated
  }

  getConfig(): TcpClientConfig {
    return { ...this.config }
  }

  private link(): LinkAdapter {
    const where = `${this.config.host}:${this.config.port}`
    return {
      isReady: () => this._state === TcpClientState.Connected,
      subscribe: (label, onChunk) => {
        let decoder: ReturnType<typeof createStreamDecoder> | null = null
        if (label) {
          try {
            decoder = createStreamDecoder(label)
          } catch (e) {
            return Promise.reject(e)
          }
        }
        return this.listen('data', (payload) => {
          const bytes: number[] = isRecord(payload) && Array.isArray(payload.data) ? payload.data : []
          onChunk(decoder ? decoder.push(toBytes(bytes)) : bytes)
        })
      },
      write: (data, opts) => this.write(data, opts),
      texts: {
        notReady: `TCP连接未建立，无法执行 writeUntil 操作: ${where}`,
        lost: `TCP连接已关闭，停止 writeUntil 操作: ${where}`,
        heartbeatNotReady: `heartbeat error, TCP client is not connected: ${where}`,
      },
      reportSetupFailure: true,
    }
  }

  writeUntil(options: WriteUntilOptions = {}): Promise<CodedResult> {
    return runWriteUntil(this.link(), options)
  }

  heartbeat(options: HeartbeatOptions): Promise<() => void> {
    const enc = options.encoding === undefined ? this.encoding : options.encoding
    const label = typeof enc === 'string' && enc !== '' ? enc : null
    return runHeartbeat(this.link(), options, label, this.heartBeatTimer)
  }

  clearHeartbeat(): void {
    clearHeartbeats(this.heartBeatTimer)
  }
}
