// What the device module needs of a link to the device: the serial device
// and the TCP device both give it (the scan only the serial one).
import type { HeartbeatOptions, WriteUntilOptions } from './link/helpers'
import type { TcpClientConfig } from './link/tcp'
import type { CodedResult } from '@/utils/common'
import type { DevInfo } from './deviceStore'

/** Options of the serial transport's port scan. */
export interface ScanOptions {
  first?: boolean
  signal?: AbortSignal | null
  data?: string
  id?: string
  idValue?: string
  description?: string
}

/** A received chunk: text when decoded, else its byte values. */
export type Received = string | number[]

/** What opens a link: a found device's record (serial) or the relay's address (TCP). */
export type LinkSettings = DevInfo | Partial<TcpClientConfig> | null | undefined

export interface DeviceTransport {
  readonly isOpen: boolean
  isWriting: boolean
  isPaused: boolean
  open(settings?: LinkSettings): Promise<unknown>
  close(): Promise<unknown>
  listen(callback: (chunk: Received) => void, decode?: boolean): Promise<() => void>
  onError(callback: (reason: unknown) => void): Promise<() => void>
  write(data: string | Uint8Array | number[]): Promise<number>
  writeUntil(options: WriteUntilOptions): Promise<CodedResult>
  heartbeat(options: HeartbeatOptions): Promise<() => void>
  /** Serial only: finds a device on the ports by its handshake. */
  scan?(options?: ScanOptions): Promise<DevInfo | null>
  pauseHeartbeat(): void
  resumeHeartbeat(): void
  setIsWriting(flag: boolean): void
}
