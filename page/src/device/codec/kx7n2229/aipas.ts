import { aipasCodec } from '../variants'

export default () => aipasCodec(8)
