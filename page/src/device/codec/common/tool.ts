import type { CommandCodec } from '../types'

export default (): CommandCodec => ({ id: 'tool', description: '心跳' })
