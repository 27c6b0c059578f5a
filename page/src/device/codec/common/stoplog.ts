import type { CommandCodec } from '../types'

export default (): CommandCodec => ({ id: 'stoplog', description: '停止设备日志传输' })
