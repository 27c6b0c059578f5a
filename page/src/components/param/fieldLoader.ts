// Field components by type, made once for the whole page. The table of
// types (componentMap.ts) hands itself over when it loads; the widgets that
// draw fields of their own (tables) take `load` from here, so that they do
// not import the table that loads them.
import { defineAsyncComponent, markRaw, type Component } from 'vue'
import { logger } from '@/utils/logger'

export type Loader = () => Promise<Component | { default: Component }>

let table: Record<string, Loader> = {}

/** The table of types the loader serves (the field-component table, when it loads). */
export function setComponentTable(types: Record<string, Loader>): void {
  table = types
}

/** One cache for the whole page: a type's component is made once and never dropped. */
export const componentCache = new Map<string, Component>()
let loadingAll: Promise<Map<string, Component>> | null = null

type AsyncWrapper = Component & { __asyncLoader?: () => Promise<unknown> }

/**
 * The component of a field type, the same one for the same type; nothing
 * (and a warning, each time) for a type outside the table.
 */
export function load(type: string): Component | undefined {
  const cached = componentCache.get(type)
  if (cached) return cached
  const loader = Object.prototype.hasOwnProperty.call(table, type) ? table[type] : undefined
  if (!loader) {
    logger.warn(`组件 ${type} 不存在于映射表中`)
    return undefined
  }
  try {
    const view = markRaw(
      defineAsyncComponent({
        loader: loader as () => Promise<Component>,
        suspensible: false,
        onError(error, _retry, fail) {
          logger.error(`加载组件 ${type} 失败：`, error)
          fail()
        },
      }),
    )
    componentCache.set(type, view)
    return view
  } catch (e) {
    logger.error(`加载组件 ${type} 失败：`, e)
    return undefined
  }
}

/**
 * Loads every type of the table, so that lists drawn afterwards show their
 * controls at once. A type whose load fails stays without a control.
 */
export function loadAll(): Promise<Map<string, Component>> {
  loadingAll ??= Promise.all(
    Object.keys(table).map(async (type) => {
      const view = load(type) as AsyncWrapper | undefined
      try {
        await view?.__asyncLoader?.()
      } catch {
        // logged by the wrapper; the row shows without a control
      }
    }),
  ).then(() => componentCache)
  return loadingAll
}
