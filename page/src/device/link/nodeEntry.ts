// The page's serial-port and TCP clients as one module for node: the client
// integration tests bundle this file and drive it against velantor-harness.
export { setShell, type KorbiShell } from '@/bridge/korbi'
export { SerialPortApi, portEventId } from './serialport'
export { TcpClientApi, TcpClientState } from './tcp'
export { encodeGbk, decodeGbk } from '@/utils/codec'
