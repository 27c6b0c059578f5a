import type { CommandCodec } from '../types'

export default (): CommandCodec => ({ id: 'harshb', description: '设置急减速报警' })
