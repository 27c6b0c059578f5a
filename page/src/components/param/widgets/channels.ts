/** Most channels a widget offers, whatever count the device reports. */
export const MAX_CHANNELS = 64

/** A channel count from a stored value: a whole number of zero or more (capped), else the fallback. */
export function channelCount(value: unknown, fallback: number): number {
  if (value === undefined || value === null || value === '') return fallback
  const n = Number(value)
  return Number.isInteger(n) && n >= 0 ? Math.min(n, MAX_CHANNELS) : fallback
}
