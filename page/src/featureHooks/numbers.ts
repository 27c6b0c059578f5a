// How the field hooks read and write numbers, and what counts as empty.

/**
 * Reads a value as a number: numbers stay; texts are trimmed and read as
 * "0b"/"0o"/"0x" whole numbers or as decimals (exponent and "Infinity"
 * included); a blank text reads as 0; anything else is not a number.
 */
export function readNumber(value: unknown): number {
  if (typeof value === 'number') return value
  if (typeof value !== 'string') return NaN
  return Number(value.trim())
}

/**
 * Reads a value as the device would get it: a number, or a text that is a
 * number as it stands (spaces around it, or nothing at all, are no number).
 */
export function exactNumber(value: unknown): number {
  if (typeof value === 'number') return value
  if (typeof value !== 'string' || value === '' || value.trim() !== value) return NaN
  return Number(value)
}

/** The shortest decimal text that reads back as the same number. */
export function numberText(n: number): string {
  return String(n)
}

/** Nothing, the empty text or an empty list. */
export function isBlank(value: unknown): boolean {
  return value === undefined || value === null || value === '' || (Array.isArray(value) && value.length === 0)
}

/** A value as the device would carry it; nothing is the empty text. */
export function textOf(value: unknown): string {
  return value === undefined || value === null ? '' : String(value)
}
