import type { CommandCodec } from '../types'

export default (): CommandCodec => ({ id: 'sos', description: '设置SOS号码' })
