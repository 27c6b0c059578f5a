import type { CommandCodec } from '../types'

export default (): CommandCodec => ({ id: 'restore', description: '恢复出厂设置' })
