import type { CommandCodec } from '../types'

export default (): CommandCodec => ({ id: 'printf', description: '' })
