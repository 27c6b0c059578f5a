import { textOf } from '../commandUtils'
import type { CommandCodec } from '../types'

const request = (value: any) => `upgradeCtrl#${textOf(value?.a)}`

export default (): CommandCodec => ({ id: 'upgradectrl', description: '升级控制', request, exportRequest: request })
