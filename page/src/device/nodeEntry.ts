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
  setSettingsReader,
  startDeviceLink,
  accumulating,
  maskFrame,
  SerialPortApi,
  TcpClientApi,
} from './index'
export { encodeGbk, decodeGbk } from '@/utils/codec'
export { feature } from '@/featureHooks'
