import type { CommandCodec } from '../types'

export default (): CommandCodec => ({ id: 'gmt', description: '设置时区' })
