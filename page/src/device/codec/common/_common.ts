// The fallback of the registry: the default item of the options it is given.
import { defaultRequestBuilder } from '../commandUtils'
import type { CommandCodec, CommonRequestOptions } from '../types'

const build = ({ item, key, keyOption }: CommonRequestOptions) => defaultRequestBuilder({ item, key, keyOption })

export default (): CommandCodec => ({ id: '_common', description: '通用指令', request: build, exportRequest: build })
