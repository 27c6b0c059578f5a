import type { CommandCodec } from '../types'

export default (): CommandCodec => ({ id: 'openlog', description: '' })
