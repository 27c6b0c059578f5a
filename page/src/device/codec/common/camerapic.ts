import { textOf } from '../commandUtils'
import type { CommandCodec } from '../types'

const request = (value: any) => `camerapic#${textOf(value?.a)}`

export default (): CommandCodec => ({ id: 'camerapic', description: '获取相机图片', request, exportRequest: request })
