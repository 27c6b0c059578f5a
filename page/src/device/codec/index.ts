// The frame codec and its codec registry: `command` is the window's codec.
export type { CommandCodec, FieldRecord, KeyOption } from './types'
export { defaultRequestBuilder, parseParamValue } from './commandUtils'
export {
  PARSE_CODE,
  FrameValueError,
  PASSWORD_REFUSED_TEXT,
  checkDevicePassword,
  type ParseResult,
  type SessionSource,
} from './frameCodec'
export type { CameraPicture } from './camera'
export { CodecRegistryError, CommandRegistry, command, startCommandRegistry } from './registry'
