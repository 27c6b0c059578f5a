import { computed, ref } from 'vue'
import { defineStore, getActivePinia } from 'pinia'
import { translate } from '@/i18n/useT'

/** The operation whose failure a record tells. */
export type FailedOperation = 'loadDevice' | 'saveDevice' | 'loadFile' | 'restart' | 'restore' | 'formatDisk'

export interface ErrorRecord {
  imei: string
  paramVersion: string
  content: string
  count: number
  /** Which operation wrote it, so that the next run of that operation can replace it. */
  operation?: FailedOperation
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
      const record: ErrorRecord = {
        imei: present(partial.imei) ? partial.imei : (deviceField('b') ?? translate('error-log.unknown')),
        paramVersion: present(partial.paramVersion) ? partial.paramVersion : (deviceField('e') ?? translate('error-log.unknown')),
        content: partial.content ?? '',
        count: present(partial.count) ? partial.count : 1,
      }
      if (partial.operation) record.operation = partial.operation
      errorRecord.value = record
    } catch (e) {
      console.error('Failed to update error record:', e)
    }
  }

  /** Clears the record only when `operation` wrote it. */
  function clearOf(operation: FailedOperation) {
    if (errorRecord.value?.operation === operation) clear()
  }

  function clear() {
    try {
      errorRecord.value = null
    } catch (e) {
      console.error('Failed to clear error record:', e)
    }
  }

  return { errorRecord, hasError, count, update, clear, clearOf }
})
