import type { CommandCodec } from '../types'

export default (): CommandCodec => ({ id: 'restart', description: '设备重启' })
