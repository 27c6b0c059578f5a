// The device module, the one door to a device: transports, the request
// facade, the session stores, the registries of models and command codecs,
// and under them the serial-port and TCP clients (link/) and the codecs
// (codec/). Code outside this folder imports only this file.
import { command, startCommandRegistry } from './codec'
import { protocol, startProtocolRegistry } from './protocol'
import { SerialPortApi } from './link/serialport'

export { request, Request, INSTANCE_TYPE, type DeviceTransport, type ExchangeArgs, type SendOptions } from './request'
export type { Received, LinkSettings, ScanOptions } from './transport'
export { HEARTBEAT_GRACE_MS, type HeartbeatPlan, type LinkLost, type TrafficRecord } from './watch'
export { serialDevice, SerialDevice, SCAN_TIMING } from './serialDevice'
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
  type CameraPicture,
  type ParseResult,
} from './codec'
export { cameraCrc, unescapeCameraBytes } from './camera'
export { useDeviceStore, DEVICE_STATUS, type DevInfo, type DeviceStatus } from './deviceStore'
export { useDeviceDataStore, mergeAcknowledged } from './deviceDataStore'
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
export { maskFrame, maskFrameWith } from './util'
export { frameUncarried } from './gbkFrames'
export { setSettingsReader } from './settings'

// The clients of the serial-port and TCP services and the write-until under
// both. The page reaches a device through `request`; these are named for the
// operations on every port, the node bundles and the fakes of the tests.
export { SerialPortApi, portEventId } from './link/serialport'
export { TcpClientApi, TcpClientState } from './link/tcp'
export {
  runWriteUntil,
  type HeartbeatOptions,
  type LinkAdapter,
  type WriteUntilOptions,
} from './link/helpers'

/**
 * Closes every serial port of the application (the service's `close_all`);
 * every open client learns its port is closed. Rejects with the service's
 * error text.
 */
export function closeAllPorts(): Promise<unknown> {
  return SerialPortApi.closeAll()
}

/**
 * Starts both registries at page load without holding the start-up up.
 * Failures are logged; requests wait for the codecs or fail clearly.
 */
export function startDeviceLink(): Promise<void> {
  return Promise.all([startCommandRegistry(command), startProtocolRegistry(protocol)]).then(() => undefined)
}
