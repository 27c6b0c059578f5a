import { markRaw, reactive, type Component } from 'vue'
import { setAt } from '@/utils/common'

export interface DialogRecord {
  attrs: Record<string, any>
  events: Partial<Record<'open' | 'close' | 'opened' | 'closed' | 'openAutoFocus' | 'closeAutoFocus', (...args: any[]) => void>>
  slots: { default?: Component; header?: Component; footer?: Component }
}

export interface DialogOptions {
  attrs?: Record<string, any>
  events?: DialogRecord['events']
  slots?: DialogRecord['slots']
}

export type DialogKey = symbol

export interface DialogHandle {
  name: DialogKey
  close(options?: { destroy?: boolean }): void
  get(): DialogRecord | undefined
  update(path: string, value: unknown): void
}

export interface ShortDialogHandle {
  name: DialogKey
  close(options?: { destroy?: boolean }): void
  value: DialogRecord
}

/** A map of open dialogs, keyed anew per dialog with a key that carries its name. */
export function useDialogMap() {
  const dialogMap = reactive(new Map<DialogKey, DialogRecord>()) as Map<DialogKey, DialogRecord>

  const has = (key: DialogKey) => dialogMap.has(key)
  const hasByDescription = (name: string) => [...dialogMap.keys()].some((k) => k.description === name)

  function update(key: DialogKey, path: string, value: unknown) {
    const rec = dialogMap.get(key)
    if (!rec) return
    if (path === 'attrs' && value && typeof value === 'object') {
      rec.attrs = { ...(value as Record<string, unknown>) }
    } else {
      setAt(rec as unknown as Record<string, unknown>, path, value)
    }
    dialogMap.set(key, rec)
  }

  function close(key: DialogKey, options: { destroy?: boolean } = {}) {
    const destroy = options.destroy ?? true
    update(key, 'attrs.visible', false)
    if (destroy) dialogMap.delete(key)
  }

  function clear() {
    dialogMap.clear()
  }

  function fullHandle(key: DialogKey): DialogHandle {
    return {
      name: key,
      close: (options) => close(key, options),
      get: () => dialogMap.get(key),
      update: (path, value) => update(key, path, value),
    }
  }

  function shortHandle(key: DialogKey): ShortDialogHandle {
    return { name: key, close: (options) => close(key, options), value: dialogMap.get(key)! }
  }

  function open(record: DialogRecord, name: string): DialogHandle {
    const key = Symbol(name)
    const slots = { ...record.slots }
    for (const k of Object.keys(slots) as (keyof typeof slots)[]) if (slots[k]) slots[k] = markRaw(slots[k] as object) as Component
    dialogMap.set(key, { ...record, slots })
    return fullHandle(key)
  }

  function getDialog(keyOrName: DialogKey | string): (DialogHandle & { value: DialogRecord }) | ShortDialogHandle | undefined {
    if (typeof keyOrName === 'symbol') {
      const rec = dialogMap.get(keyOrName)
      return rec ? { ...fullHandle(keyOrName), value: rec } : undefined
    }
    for (const k of dialogMap.keys()) if (k.description === keyOrName) return shortHandle(k)
    return undefined
  }

  return { dialogMap, has, hasByDescription, open, close, clear, getDialog, update }
}
