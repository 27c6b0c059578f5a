import { shallowRef } from 'vue'
import type { DialogHandle, DialogKey, DialogOptions, ShortDialogHandle } from './useDialogMap'

export interface GlobalDialogExposed {
  open(name: string, options?: DialogOptions, flags?: { unique?: boolean }): DialogHandle | ShortDialogHandle
  close(key: DialogKey, options?: { destroy?: boolean }): void
  update(key: DialogKey, path: string, value: unknown): void
}

/** The window's mounted dialog host, set by the root view. */
const globalDialogRef = shallowRef<GlobalDialogExposed | null>(null)

export function useGlobalDialog() {
  function open(name: string, options: DialogOptions = {}, flags: { unique?: boolean } = {}) {
    return globalDialogRef.value?.open(name, options, flags)
  }
  function close(key: DialogKey) {
    globalDialogRef.value?.close(key)
  }
  function update(key: DialogKey, path: string, value: unknown) {
    globalDialogRef.value?.update(key, path, value)
  }
  return { globalDialogRef, open, close, update }
}
