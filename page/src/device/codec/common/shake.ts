import type { CommandCodec } from '../types'

export default (): CommandCodec => ({ id: 'shake', description: '握手指令' })
