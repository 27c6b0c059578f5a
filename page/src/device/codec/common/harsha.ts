import type { CommandCodec } from '../types'

export default (): CommandCodec => ({ id: 'harsha', description: '设置急加速报警' })
