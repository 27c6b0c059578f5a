import { workModeCleaned } from '../variants'

export default () => workModeCleaned()
