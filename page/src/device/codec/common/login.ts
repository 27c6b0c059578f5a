import type { CommandCodec } from '../types'

export default (): CommandCodec => ({ id: 'login', description: '登录功能' })
