import type { CommandCodec } from '../types'

export default (): CommandCodec => ({ id: 'sharpt', description: '设置急转弯报警' })
