import type { CommandCodec } from '../types'

export default (): CommandCodec => ({ id: 'pronum', description: '设置特权号码' })
