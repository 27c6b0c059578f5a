import type { CommandCodec } from '../types'

const request = () => 'MCUShake#'

export default (): CommandCodec => ({ id: 'mcushake', description: 'MCU升级握手指令', request, exportRequest: request })
