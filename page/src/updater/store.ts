// The updater store: the result of the last check (kept across runs in local
// storage) and whether the update dialog is shown. Mirrored between windows
// like every store.
import { computed, ref, watch } from 'vue'
import { defineStore, getActivePinia } from 'pinia'
import { store as appStore } from '@/store'
import { translate } from '@/i18n/useT'

/** The public fields of an update the shell found; {} when the last check found none. */
export interface UpdateInfo {
  available?: boolean
  currentVersion?: string
  version?: string
  date?: string
  body?: string
  rawJson?: Record<string, unknown>
}

export const UPDATE_INFO_KEY = 'updateInfo'

function readUpdateInfo(): UpdateInfo {
  try {
    const stored = localStorage.getItem(UPDATE_INFO_KEY)
    if (stored === null) return {}
    const parsed = JSON.parse(stored)
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : {}
  } catch {
    return {}
  }
}

function writeUpdateInfo(info: UpdateInfo): void {
  try {
    localStorage.setItem(UPDATE_INFO_KEY, JSON.stringify(info ?? {}))
  } catch {
    /* no local storage */
  }
}

const defineUpdaterStore = defineStore('updater', () => {
  const visible = ref(false)
  // Set when a manual check found no update; nothing else reads it.
  const latestVerVisble = ref(false)
  const updateInfo = ref<UpdateInfo>(readUpdateInfo())
  watch(updateInfo, (v) => writeUpdateInfo(v), { deep: true, flush: 'sync' })

  const latestVersion = computed(() => updateInfo.value?.version ?? '')
  const available = computed(() => updateInfo.value?.version ?? '')
  /** The release notes under their heading; HTML, to be sanitised before it is shown. */
  const body = computed(
    () => `<h1 class="updater-content-title">${translate('message.updater.title')}</h1>${updateInfo.value?.body ?? ''}`,
  )

  function setUpdaterInfo(info: UpdateInfo) {
    updateInfo.value = info ?? {}
  }
  function setVisible(flag: boolean) {
    visible.value = flag
  }
  function setLatestVerVisible(flag: boolean) {
    latestVerVisble.value = flag
  }
  return { visible, latestVerVisble, updateInfo, latestVersion, available, body, setUpdaterInfo, setVisible, setLatestVerVisible }
})

/** The window's updater store; usable outside views too. */
export function useUpdaterStore() {
  return defineUpdaterStore(getActivePinia() ?? appStore)
}
