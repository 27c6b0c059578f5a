import { reintCodec } from '../variants'

export default () => reintCodec('all')
