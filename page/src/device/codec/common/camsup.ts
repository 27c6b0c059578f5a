import { choiceCodec } from '../variants'

export default () => choiceCodec('camsup', '设置接入摄像头分辨能力')
