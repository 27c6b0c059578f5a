// The device asks for firmware data; the host answers with the bytes.
import { textOf } from '../commandUtils'
import type { CommandCodec } from '../types'

const request = (value: any) => `resp:OK#fileData:${textOf(value?.a)},${textOf(value?.b)},${textOf(value?.c)}`

function parse(value: string) {
  const p = value.split(',')
  return { a: p[0] ?? '', b: p[1] ?? '', c: p[2] ?? '', str: value }
}

export default (): CommandCodec => ({ id: 'filedata', description: '文件数据请求', request, exportRequest: request, parse })
