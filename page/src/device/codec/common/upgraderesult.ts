import { textOf } from '../commandUtils'
import type { CommandCodec } from '../types'

const request = (value: any) => `resp:OK#upgradeResult:${textOf(value?.a)},${textOf(value?.b)}`

function parse(value: string) {
  const p = value.split(',')
  return { a: p[0] ?? '', b: p[1] ?? '', str: value }
}

export default (): CommandCodec => ({ id: 'upgraderesult', description: '升级结果', request, exportRequest: request, parse })
