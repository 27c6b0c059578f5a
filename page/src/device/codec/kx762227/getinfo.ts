// Information groups of this model split "online" (and the tables) at "+" first.
import type { CommandCodec } from '../types'

export default (): CommandCodec => ({
  id: 'getinfo',
  description: '获取信息',
  separator: { aipas: ['+', ','], videop: ['+', ','], online: ['+', ','] },
})
