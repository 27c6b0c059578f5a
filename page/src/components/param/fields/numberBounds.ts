// Bounds of the number field: what it shows for a stored value, and what an
// input becomes before it is stored.

function given(bound: unknown): bound is number | string {
  return bound !== undefined && bound !== null && bound !== ''
}

/**
 * The shown value: with `min`, the value stays when it is above `min`, else it
 * becomes `min` (so a missing or non-numeric value shows `min`); then, with
 * `max`, it stays when below `max`, else it becomes `max`.
 */
export function boundForDisplay(v: unknown, min?: unknown, max?: unknown): unknown {
  let out = v
  if (given(min)) out = Number(out) > Number(min) ? out : min
  if (given(max)) out = Number(out) < Number(max) ? out : max
  return out
}

/**
 * An input: above `max` becomes `max`; else below `min` (empty counts as 0)
 * becomes `min`; else an empty or non-numeric input becomes 0; then the display
 * bounds once more.
 */
export function boundInput(x: unknown, min?: unknown, max?: unknown): unknown {
  const empty = x === undefined || x === null || x === ''
  const n = empty ? 0 : Number(x)
  let out: unknown = x
  if (given(max) && n > Number(max)) out = Number(max)
  else if (given(min) && n < Number(min)) out = Number(min)
  else if (empty || Number.isNaN(n)) out = 0
  return boundForDisplay(out, min, max)
}
