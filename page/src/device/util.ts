// Helpers of the device link. The general ones live in '@/utils/common' and
// are named here too for the code that takes them from the device link.
export {
  isRecord,
  deepCopy,
  deepEqual,
  pathSteps,
  getAt,
  setAt,
  deleteAt,
  sleep,
  debounce,
} from '@/utils/common'

const MASK = '<masked>'

/**
 * Masks what a frame must not show in a log: the password item's value and
 * the values of the "login" and "pwdset" items (in requests "key#value", in
 * replies "key:value" unless the value is just "OK" or "error").
 */
export function maskFrame(text: string): string {
  return maskFrameWith(text, MASK)
}

/** `maskFrame` with a mask of the caller's choice. */
export function maskFrameWith(text: string, mask: string): string {
  if (typeof text !== 'string') return text
  return text
    .replace(/(^|[*#])(pwd#)[^#*]*/gi, (_all, lead, key) => `${lead}${key}${mask}`)
    .replace(/(^|[*#])((?:login|pwdset)#)[^#*]*/gi, (_all, lead, key) => `${lead}${key}${mask}`)
    .replace(/(^|[*#])((?:login|pwdset):)([^#*]*)/gi, (all, lead, key, value: string) =>
      /^(ok|error)$/i.test(value) ? all : `${lead}${key}${mask}`,
    )
}
