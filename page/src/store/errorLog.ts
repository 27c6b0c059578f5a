import { computed, ref } from 'vue'
import { defineStore, getActivePinia } from 'pinia'

export interface ErrorRecord {
  imei: string
  paramVersion: string
  content: string
  count: number
}

function present<T>(v: T | '' | 0 | null | undefined): v is T {
  return v !== undefined && v !== null && v !== '' && v !== 0
}

/** One error record per window: what failed in the last device operation. */
export const useErrorLogStore = defineStore('errorLog', () => {
  const pinia = getActivePinia()
  const errorRecord = ref<ErrorRecord | null>(null)
  const hasError = computed(() => errorRecord.value !== null)
  const count = computed(() => errorRecord.value?.count ?? 0)

  function deviceField(key: string): string | undefined {
    const device = pinia?.state.value.device as { devInfo?: Record<string, unknown> } | undefined
    const v = device?.devInfo?.[key]
    return typeof v === 'string' && v !== '' ? v : undefined
  }

  function update(partial?: Partial<ErrorRecord> | null) {
    try {
      if (!partial || Object.keys(partial).length === 0) {
        errorRecord.value = null
        return
      }
      errorRecord.value = {
        imei: present(partial.imei) ? partial.imei : (deviceField('b') ?? 'Unknown'),
        paramVersion: present(partial.paramVersion) ? partial.paramVersion : (deviceField('e') ?? 'Unknown'),
        content: partial.content ?? '',
        count: present(partial.count) ? partial.count : 1,
      }
    } catch (e) {
      console.error('Failed to update error record:', e)
    }
  }

  function clear() {
    try {
      errorRecord.value = null
    } catch (e) {
      console.error('Failed to clear error record:', e)
    }
  }

  return { errorRecord, hasError, count, update, clear }
})
