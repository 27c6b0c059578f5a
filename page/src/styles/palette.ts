// Colours of the controls' states, derived from a theme colour so that every
// text stays readable (contrast of at least 4.5:1 against its background), a
// disabled control is paler than an enabled one, and hover and press darken.
//
// The theme's own variables (--el-color-primary and its "light" series) keep
// their values; the components read the state colours below instead, set on
// the document's root as --vl-* variables (styles/theme.css maps them onto
// the component library's variables).

export const MIN_CONTRAST = 4.5
const WHITE = '#ffffff'
const BLACK = '#000000'

type Rgb = [number, number, number]

function parse(hex: string): Rgb {
  const h = hex.replace('#', '')
  const full = h.length === 3 ? [...h].map((c) => c + c).join('') : h
  return [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16)) as Rgb
}

function format(rgb: Rgb): string {
  return '#' + rgb.map((c) => Math.round(Math.min(255, Math.max(0, c))).toString(16).padStart(2, '0')).join('')
}

/** Relative luminance (sRGB). */
export function luminance(colour: string): number {
  const [r, g, b] = parse(colour).map((c) => {
    const s = c / 255
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4
  })
  return 0.2126 * r + 0.7152 * g + 0.0722 * b
}

/** Contrast ratio of two colours, 1 to 21. */
export function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x)
  return (hi + 0.05) / (lo + 0.05)
}

/** `weight` of `a` mixed with the rest of `b`. */
export function mix(a: string, b: string, weight: number): string {
  const x = parse(a)
  const y = parse(b)
  return format(x.map((c, i) => c * weight + y[i] * (1 - weight)) as Rgb)
}

/** `colour` darkened (mixed with black) just enough for `text` on it to be readable. */
export function darkenFor(colour: string, text: string, ratio = MIN_CONTRAST): string {
  for (let w = 1; w > 0; w -= 0.01) {
    const c = mix(colour, BLACK, w)
    if (contrast(c, text) >= ratio) return c
  }
  return BLACK
}

/** States of a filled button of `colour` with white text. */
export function filledStates(colour: string) {
  const fill = darkenFor(colour, WHITE)
  const disabledBg = mix(colour, WHITE, 0.14)
  return {
    fill,
    hover: mix(fill, BLACK, 0.84),
    active: mix(fill, BLACK, 0.68),
    disabledBg,
    disabledBorder: mix(colour, WHITE, 0.3),
    disabledText: darkenFor(mix(colour, '#8a8f98', 0.35), disabledBg),
    outline: mix(colour, WHITE, 0.5),
  }
}

/** The component library's variables of a filled button of `colour`. */
export function filledButtonVars(colour: string): Record<string, string> {
  const s = filledStates(colour)
  return {
    '--el-button-text-color': WHITE,
    '--el-button-bg-color': s.fill,
    '--el-button-border-color': s.fill,
    '--el-button-hover-text-color': WHITE,
    '--el-button-hover-bg-color': s.hover,
    '--el-button-hover-border-color': s.hover,
    '--el-button-active-text-color': WHITE,
    '--el-button-active-bg-color': s.active,
    '--el-button-active-border-color': s.active,
    '--el-button-disabled-text-color': s.disabledText,
    '--el-button-disabled-bg-color': s.disabledBg,
    '--el-button-disabled-border-color': s.disabledBorder,
    '--el-button-outline-color': s.outline,
  }
}

/** The root's --vl-* variables for the theme colour `primary`. */
export function themeVars(primary: string): Record<string, string> {
  const s = filledStates(primary)
  const tint = mix(primary, WHITE, 0.1)
  const tintActive = mix(primary, WHITE, 0.2)
  // Text in the theme colour on white and on its tints (a link, the active
  // menu entry, a hovered plain button).
  const text = darkenFor(primary, tintActive)
  return {
    '--vl-primary-fill': s.fill,
    '--vl-primary-hover': s.hover,
    '--vl-primary-active': s.active,
    '--vl-primary-disabled-bg': s.disabledBg,
    '--vl-primary-disabled-border': s.disabledBorder,
    '--vl-primary-disabled-text': s.disabledText,
    '--vl-primary-outline': s.outline,
    '--vl-primary-text': text,
    '--vl-primary-text-hover': mix(text, BLACK, 0.75),
    '--vl-primary-tint': tint,
    '--vl-primary-tint-active': tintActive,
    '--vl-primary-border': mix(primary, WHITE, 0.45),
  }
}
