import type { CommandCodec } from '../types'

export default (): CommandCodec => ({ id: 'getinfo', description: '获取信息' })
