import type { CommandCodec } from '../types'

const request = () => 'MCUTool#'

export default (): CommandCodec => ({ id: 'mcutool', request, exportRequest: request })
