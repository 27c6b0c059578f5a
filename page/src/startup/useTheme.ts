import { onMounted, watch, type ComputedRef } from 'vue'
import { storeToRefs } from 'pinia'
import { useCommonStore } from '@/store/common'
import { themeVars } from '@/styles/palette'

const PRIMARY: Record<string, string> = { green: '#1DB354' }
const DEFAULT_PRIMARY = '#1043b0'

export function primaryColor(theme: string): string {
  return PRIMARY[theme] ?? DEFAULT_PRIMARY
}

/** Scales each channel by 1 + percent / 100, rounded half up and capped at 255. */
export function deriveColor(hex: string, percent: number): string {
  const channels = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16))
  return (
    '#' +
    channels
      .map((c) => Math.min(255, Math.floor(c * (1 + percent / 100) + 0.5)))
      .map((c) => c.toString(16).padStart(2, '0'))
      .join('')
  )
}

export function applyTheme(theme: string, root: HTMLElement = document.documentElement): void {
  const primary = primaryColor(theme)
  root.style.setProperty('--el-color-primary', primary)
  for (let n = 1; n <= 9; n++) root.style.setProperty(`--el-color-primary-light-${n}`, deriveColor(primary, 10 * n))
  root.style.setProperty('--el-color-primary-dark-2', deriveColor(primary, 20))
  // The controls' state colours (styles/theme.css) follow the theme too.
  for (const [name, value] of Object.entries(themeVars(primary))) root.style.setProperty(name, value)
}

/** Applies the device's theme once mounted and whenever it changes. */
export function useTheme(): ComputedRef<string> {
  const common = useCommonStore()
  const { theme } = storeToRefs(common)
  onMounted(() => {
    applyTheme(theme.value)
    watch(theme, (t) => applyTheme(t))
  })
  return theme as unknown as ComputedRef<string>
}
