// The device link: transports, the request facade, the session stores and
// the registries of models and command codecs.
import { command, startCommandRegistry } from '@/commandList'
import { protocol, startProtocolRegistry } from './protocol'

export { request, Request, INSTANCE_TYPE, type DeviceTransport, type ExchangeArgs, type SendOptions } from './request'
export type { Received, LinkSettings } from './transport'
export { HEARTBEAT_GRACE_MS, type LinkLost, type TrafficRecord } from './watch'
export { serialDevice, SerialDevice, SCAN_TIMING, type ScanOptions } from './serialDevice'
export { tcpDevice, TcpDevice } from './tcpDevice'
export { protocol, ProtocolRegistry } from './protocol'
export {
  command,
  CommandRegistry,
  PARSE_CODE,
  FrameValueError,
  CodecRegistryError,
  checkDevicePassword,
  PASSWORD_REFUSED_TEXT,
} from '@/commandList'
export { useDeviceStore, DEVICE_STATUS, type DevInfo, type DeviceStatus } from './deviceStore'
export { useDeviceDataStore } from './deviceDataStore'
export { setDeviceLogSink, type DeviceLogSink } from './deviceLog'
export { accumulating, FrameReader, RECEIVE_BUFFER_LIMIT } from './parsers'
export {
  BatchedExchange,
  takeBatch,
  pause,
  type Batch,
  type BatchedExchangeOptions,
  type BatchedExchangeSteps,
  type ExchangeLink,
} from './batchedExchange'
export { maskFrame } from './util'

/**
 * Starts both registries at page load without holding the start-up up.
 * Failures are logged; requests wait for the codecs or fail clearly.
 */
export function startDeviceLink(): Promise<void> {
  return Promise.all([startCommandRegistry(command), startProtocolRegistry(protocol)]).then(() => undefined)
}
export { cameraCrc, unescapeCameraBytes } from './camera'
