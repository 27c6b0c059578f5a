import { choiceCodec } from '../variants'

export default () => choiceCodec('vres', '设置视频分辨率')
