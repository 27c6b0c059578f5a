import { computed, ref, watch } from 'vue'
import { defineStore, getActivePinia } from 'pinia'
import { MENU_ID, type MenuId } from '@/constants'
import { useDeviceStore } from '@/device'
import { store as appStore } from './index'

/** Themes that model families select, by lower-case model-code prefix. */
export const THEME_PREFIXES: [string, string[]][] = [['green', ['rz7e', 'kz7e']]]
export const DEFAULT_THEME = 'blue'

/** The theme of a device model code. */
export function themeOf(modelCode: unknown): string {
  const code = String(modelCode).toLowerCase()
  for (const [theme, prefixes] of THEME_PREFIXES) {
    if (prefixes.some((p) => code.startsWith(p))) return theme
  }
  return DEFAULT_THEME
}

function readSessionMenu(): string {
  try {
    const v = sessionStorage.getItem('menu')
    if (v !== null) return v
    sessionStorage.setItem('menu', MENU_ID.INFO)
  } catch {
    /* no session storage */
  }
  return MENU_ID.INFO
}

const defineCommonStore = defineStore('common', () => {
  const menu = ref<string>(readSessionMenu())
  watch(
    menu,
    (v) => {
      try {
        sessionStorage.setItem('menu', v)
      } catch {
        /* no session storage */
      }
    },
    { flush: 'sync' },
  )
  // The theme follows the device store's `devInfo`. Using the device store
  // here creates it in every window that shows the theme, so it is mirrored
  // there and a device found in one window colours both.
  const device = useDeviceStore()
  const theme = computed(() => themeOf(device.devInfo?.e))
  function setMenu(id: MenuId | string) {
    menu.value = id
  }
  return { menu, setMenu, theme }
})

/** The window's common store; usable outside views too. */
export function useCommonStore() {
  return defineCommonStore(getActivePinia() ?? appStore)
}
