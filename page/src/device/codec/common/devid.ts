import type { CommandCodec } from '../types'

export default (): CommandCodec => ({ id: 'devid', description: '设置终端号' })
