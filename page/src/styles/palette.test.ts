// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { contrast, filledStates, themeVars } from './palette'

describe('state colours', () => {
  it('contrast follows the usual formula', () => {
    expect(contrast('#ffffff', '#000000')).toBeCloseTo(21, 5)
    expect(contrast('#1043b0', '#ffffff')).toBeCloseTo(8.57, 1)
  })

  // The theme colours and the top bar's: white text on each filled state, the
  // disabled state paler than the enabled one, hover and press darker.
  it.each(['#1043b0', '#1DB354', '#4375E0', '#44CF77', '#D43030'])('filled %s', (colour) => {
    const s = filledStates(colour)
    for (const bg of [s.fill, s.hover, s.active]) expect(contrast(bg, '#ffffff')).toBeGreaterThanOrEqual(4.5)
    expect(contrast(s.disabledText, s.disabledBg)).toBeGreaterThanOrEqual(4.5)
    expect(contrast(s.disabledBg, '#ffffff')).toBeLessThan(contrast(s.fill, '#ffffff'))
    expect(contrast(s.hover, '#ffffff')).toBeGreaterThan(contrast(s.fill, '#ffffff'))
    expect(contrast(s.active, '#ffffff')).toBeGreaterThan(contrast(s.hover, '#ffffff'))
  })

  it.each(['#1043b0', '#1DB354'])('theme %s: its text readable on white and on its tints', (primary) => {
    const v = themeVars(primary)
    for (const bg of ['#ffffff', v['--vl-primary-tint'], v['--vl-primary-tint-active']]) {
      expect(contrast(v['--vl-primary-text'], bg)).toBeGreaterThanOrEqual(4.5)
      expect(contrast(v['--vl-primary-text-hover'], bg)).toBeGreaterThanOrEqual(4.5)
    }
  })

  it('a theme colour that already reads well keeps its value', () => {
    expect(filledStates('#1043b0').fill).toBe('#1043b0')
  })
})
