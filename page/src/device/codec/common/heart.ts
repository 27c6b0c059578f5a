import type { CommandCodec } from '../types'

export default (): CommandCodec => ({ id: 'heart', description: '设置心跳间隔' })
