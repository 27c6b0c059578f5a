import type { CommandCodec } from '../types'

export default (): CommandCodec => ({ id: 'overspeed', description: '设置超速报警' })
