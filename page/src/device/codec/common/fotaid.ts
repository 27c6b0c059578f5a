// The FOTA account is one value, commas included.
import type { CommandCodec } from '../types'

export default (): CommandCodec => ({ id: 'fotaid', description: '设置fotaid', parse: (value) => ({ a: value, str: value }) })
