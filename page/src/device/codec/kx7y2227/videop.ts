import { videopCodec } from '../variants'

export default () => videopCodec(2)
