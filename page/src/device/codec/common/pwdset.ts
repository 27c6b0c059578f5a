import type { CommandCodec } from '../types'

export default (): CommandCodec => ({ id: 'pwdset', description: '设置密码' })
