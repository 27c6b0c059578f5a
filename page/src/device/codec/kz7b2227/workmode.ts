import { workModeOne } from '../variants'

export default () => workModeOne()
