import { ref } from 'vue'
import { defineStore } from 'pinia'
import { invoke } from '@/bridge/korbi'
import { configService } from '@/services/config'

export interface PendingUpdate {
  version: string
  [key: string]: unknown
}

export const useUpdaterStore = defineStore('updater', () => {
  const visible = ref(false)
  const available = ref<string | null>(null)
  const latestVerVisible = ref(false)
  const update = ref<PendingUpdate | Record<string, never>>({})
  function setVisible(v: boolean) {
    visible.value = v
  }
  function setLatestVerVisible(v: boolean) {
    latestVerVisible.value = v
  }
  function setUpdate(u: PendingUpdate | null) {
    update.value = u ?? {}
    available.value = u?.version ?? null
  }
  return { visible, available, latestVerVisible, update, setVisible, setLatestVerVisible, setUpdate }
})

/** Asks the shell's updater for a newer version. */
export function useUpdater() {
  async function check(): Promise<PendingUpdate | null> {
    const proxy = await configService.get<string>('proxy')
    const args: Record<string, unknown> = proxy ? { proxy } : {}
    const found = await invoke<PendingUpdate | null>('plugin:updater|check', args)
    const store = useUpdaterStore()
    store.setUpdate(found && typeof found === 'object' && found.version ? found : null)
    return found && found.version ? found : null
  }
  return { check }
}
