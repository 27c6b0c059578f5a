import { computed, ref } from 'vue'
import { defineStore, getActivePinia } from 'pinia'
import { translate } from '@/i18n/useT'

/** The operation whose failure a record tells. */
export type FailedOperation = 'loadDevice' | 'saveDevice' | 'loadFile' | 'restart' | 'restore' | 'formatDisk' | 'saveLog'

/**
 * Where a record comes from; each source keeps one record, and only its own
 * success takes it away:
 * - `device`: the last device operation (load, save, restart, restore,
 *   format) that failed; the next device operation replaces it, and it goes
 *   with its device (another device found, the workflow left);
 * - `file`: the values a parameter file gave that the checks refused; it
 *   lives as long as the forms hold that file's values;
 * - `deviceLog`: device-log entries the log folder could not take; it stays,
 *   whatever the device, until they are written.
 */
export type RecordSource = 'device' | 'file' | 'deviceLog'

export interface ErrorRecord {
  imei: string
  paramVersion: string
  content: string
  count: number
  /** Which operation wrote it, so that the next run of that operation can replace it. */
  operation?: FailedOperation
}

/** The source of an operation's record. */
export function sourceOf(operation: FailedOperation | undefined): RecordSource {
  if (operation === 'loadFile') return 'file'
  if (operation === 'saveLog') return 'deviceLog'
  return 'device'
}

function present<T>(v: T | '' | 0 | null | undefined): v is T {
  return v !== undefined && v !== null && v !== '' && v !== 0
}

/**
 * The error records of a window, at most one per source, the newest first:
 * what failed and has not been mended by a success of its own kind since.
 */
export const useErrorLogStore = defineStore('errorLog', () => {
  const pinia = getActivePinia()
  const records = ref<ErrorRecord[]>([])
  /** The newest record. */
  const errorRecord = computed<ErrorRecord | null>(() => records.value[0] ?? null)
  const hasError = computed(() => records.value.length > 0)
  /** What the records count together: the number on the status bar's button. */
  const count = computed(() => records.value.reduce((sum, r) => sum + r.count, 0))

  function deviceField(key: string): string | undefined {
    const device = pinia?.state.value.device as { devInfo?: Record<string, unknown> } | undefined
    const v = device?.devInfo?.[key]
    return typeof v === 'string' && v !== '' ? v : undefined
  }

  /** Keeps the records `keep` lets stay (a new array, so that the change is mirrored). */
  function keepOnly(keep: (r: ErrorRecord) => boolean) {
    if (records.value.some((r) => !keep(r))) records.value = records.value.filter(keep)
  }

  /**
   * Writes the record of a failure: it takes the place of its source's
   * record (`operation` chooses the source, a device operation's without
   * one). With nothing (or an empty record) a device operation succeeded:
   * the device's record goes; a file's and the device log's stay.
   */
  function update(partial?: Partial<ErrorRecord> | null) {
    try {
      if (!partial || Object.keys(partial).length === 0) {
        clearSource('device')
        return
      }
      const record: ErrorRecord = {
        imei: present(partial.imei) ? partial.imei : (deviceField('b') ?? translate('error-log.unknown')),
        paramVersion: present(partial.paramVersion) ? partial.paramVersion : (deviceField('e') ?? translate('error-log.unknown')),
        content: partial.content ?? '',
        count: present(partial.count) ? partial.count : 1,
      }
      if (partial.operation) record.operation = partial.operation
      const source = sourceOf(record.operation)
      records.value = [record, ...records.value.filter((r) => sourceOf(r.operation) !== source)]
    } catch (e) {
      console.error('Failed to update error record:', e)
    }
  }

  /**
   * Says a record again where it stands, as what it tells changed in part (a
   * list of values, some mended since): the record `operation` wrote with
   * this `content`, if it is still there (another may have taken its place).
   */
  function revise(operation: FailedOperation, content: string, changes: Pick<ErrorRecord, 'content' | 'count'>) {
    const at = records.value.findIndex((r) => r.operation === operation && r.content === content)
    if (at >= 0) records.value = records.value.map((r, i) => (i === at ? { ...r, ...changes } : r))
  }

  /** Removes the record only when `operation` wrote it. */
  function clearOf(operation: FailedOperation) {
    keepOnly((r) => r.operation !== operation)
  }

  /** Removes the record of `source`. */
  function clearSource(source: RecordSource) {
    keepOnly((r) => sourceOf(r.operation) !== source)
  }

  /**
   * The device is gone from the window (another one found, the workflow
   * left): the records of its operations and of the file values its forms
   * held go; the device log's stays until its entries are written.
   */
  function forgetDevice() {
    keepOnly((r) => sourceOf(r.operation) === 'deviceLog')
  }

  /** Removes every record. */
  function clear() {
    try {
      records.value = []
    } catch (e) {
      console.error('Failed to clear error record:', e)
    }
  }

  /** The record of `source`, if there is one. */
  function recordOf(source: RecordSource): ErrorRecord | null {
    return records.value.find((r) => sourceOf(r.operation) === source) ?? null
  }

  return { records, errorRecord, hasError, count, update, revise, clear, clearOf, clearSource, forgetDevice, recordOf }
})
