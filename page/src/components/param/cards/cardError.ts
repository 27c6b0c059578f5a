import { computed, type ComputedRef } from 'vue'
import { useDeviceDataStore } from '@/device'
import { isRecord } from '../shared'

/**
 * The error line of a card: nothing while no group of `validateStatus` has a
 * failed save result; otherwise the first non-empty error text among them, in
 * list order, or "Not support".
 */
export function useCardError(validateStatus: () => unknown): ComputedRef<string | null> {
  const store = useDeviceDataStore()
  return computed(() => {
    const keys = validateStatus()
    if (!Array.isArray(keys) || keys.length === 0) return null
    const failed = keys
      .map((k) => store.saveResult[String(k)])
      .filter((r) => isRecord(r) && r.validateStatus === 'error')
    if (failed.length === 0) return null
    const withText = failed.find((r) => typeof r.error === 'string' && r.error !== '')
    return withText ? withText.error : 'Not support'
  })
}
