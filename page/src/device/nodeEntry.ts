// The device link as one module for node: the integration tests and the
// benchmarks bundle this file and drive it against the harness and devsim.
export { setShell, type KorbiShell } from '@/bridge/korbi'
export { createPinia, setActivePinia } from 'pinia'
export {
  request,
  Request,
  serialDevice,
  SerialDevice,
  SCAN_TIMING,
  tcpDevice,
  TcpDevice,
  protocol,
  command,
  useDeviceStore,
  useDeviceDataStore,
  setDeviceLogSink,
  startDeviceLink,
  accumulating,
  maskFrame,
} from '@/device'
export { setSettingsReader } from '@/device/settings'
export { SerialPortApi } from '@/api/serialport'
export { TcpClientApi } from '@/api/tcp'
export { encodeGbk, decodeGbk } from '@/utils/codec'
export { feature } from '@/featureHooks'
