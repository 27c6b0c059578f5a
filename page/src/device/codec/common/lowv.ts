import type { CommandCodec } from '../types'

export default (): CommandCodec => ({ id: 'lowv', description: '设置低电压报警' })
