// Server and report-interval entries shown before the device has reported
// them, for the models that have such lists (keyed by lower-case model code).

export const BUILTIN_TCP: Record<string, { group: string; num: number }[]> = {
  kx762227: [
    { group: 'tcp1', num: 1 },
    { group: 'tcp2', num: 2 },
    { group: 'tcp3', num: 3 },
    { group: 'tcp5', num: 5 },
    { group: 'tcp6', num: 6 },
    { group: 'tcp7', num: 7 },
  ],
}

export const BUILTIN_REINT: Record<string, number[]> = {
  kx762227: [1, 2, 3, 5, 6, 7],
}
