// @vitest-environment node
import { describe, expect, it } from 'vitest'
import dayjs from 'dayjs'
import { ENTRY_TIME_FORMAT, entryTime } from './format'

describe('entryTime', () => {
  it('matches the full format within a second, across seconds and back in time', () => {
    const base = new Date(2026, 11, 15, 23, 59, 59, 998).getTime()
    const times = [base, base + 1, base + 2, base + 3, base + 1001, base - 5000, base - 4999, base, 0, 999, 1000]
    for (const at of times) expect(entryTime(at)).toBe(dayjs(at).format(ENTRY_TIME_FORMAT))
    expect(entryTime(new Date(base + 2))).toBe(dayjs(base + 2).format(ENTRY_TIME_FORMAT))
  })

  it('gives what the formatter gives for a time that is none', () => {
    expect(entryTime(new Date(Number.NaN))).toBe(dayjs(Number.NaN).format(ENTRY_TIME_FORMAT))
  })
})
