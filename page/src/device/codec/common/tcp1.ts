import type { CommandCodec } from '../types'

export default (): CommandCodec => ({ id: 'tcp1', description: '设置第一路上线地址' })
