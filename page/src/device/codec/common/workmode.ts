import type { CommandCodec } from '../types'

export default (): CommandCodec => ({ id: 'workmode', description: '设置工作模式' })
