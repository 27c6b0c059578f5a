import { textOf } from '../commandUtils'
import type { CommandCodec } from '../types'

const request = (value: any) => `fileinfo#${textOf(value?.a)},${textOf(value?.b)}`

function parse(value: string) {
  const p = value.split(',')
  return { a: p[0] ?? '', b: p[1] ?? '', str: value }
}

export default (): CommandCodec => ({ id: 'fileinfo', description: '文件信息下发', request, exportRequest: request, parse })
