// What every field component needs: the stores, the hook engine, the
// translate function, and the edit path (prechange, store, postchange).
import { useAttrs, computed } from 'vue'
import { feature } from '@/featureHooks'
import { useDeviceDataStore } from '@/device'
import { useT } from '@/i18n/useT'
import type { Hooks } from '@/protocols/format'
import { allowAttrs, isRecord, type Rec } from './shared'

export interface HookContext {
  value: any
  valueKey?: string
  key?: any
  disableValues?: any[]
  [more: string]: any
}

export interface FieldProps {
  valueKey?: string
  hooks?: Hooks
}

export const EMPTY_VALIDATION = Object.freeze({ error: '', validateStatus: '' })

export function useField(props: FieldProps) {
  const store = useDeviceDataStore()
  const t = useT()
  const attrs = useAttrs()
  /** The attributes the definition hands on to the wrapped control, through the allow-list. */
  const controlAttrs = computed<Rec>(() => allowAttrs(attrs))

  function read(): unknown {
    return props.valueKey ? store.getParam(props.valueKey) : undefined
  }

  function preread(value: unknown): HookContext | undefined {
    return feature.preread({ value, valueKey: props.valueKey }, props.hooks?.preread)
  }

  /**
   * The edit path: prechange, write at the value path, postchange; gives the
   * record the field goes on with. A field without a path writes nothing.
   * `filled`: the field fills the value in by itself as it is shown, nobody
   * changes it (see the store's `fillParam`).
   */
  function change(record: HookContext, { filled = false } = {}): HookContext | undefined {
    const changed = feature.prechange(record, props.hooks?.prechange)
    if (props.valueKey && filled) store.fillParam(props.valueKey, changed?.value)
    else if (props.valueKey) store.setParam(props.valueKey, changed?.value)
    return feature.postchange(changed as HookContext, props.hooks?.postchange)
  }

  /** Runs the validate chain on a record and keeps its result for the form row. */
  function validate(record: HookContext | undefined): void {
    if (!props.valueKey) return
    const result = feature.prevalidate(record ?? { value: undefined, valueKey: props.valueKey }, props.hooks?.validate)
    const value = isRecord(result?.value) && ('validateStatus' in result.value || 'error' in result.value)
      ? result.value
      : { ...EMPTY_VALIDATION }
    store.setValidateResult(props.valueKey, value)
  }

  return { store, t, controlAttrs, read, preread, change, validate }
}
