import { defineAsyncComponent, markRaw, type Component } from 'vue'
import { logger } from '@/utils/logger'

type Loader = () => Promise<{ default: Component } | Component>

// Dialog views by name, each loaded on first use: the shell's own here, the
// features' views added by the features (registerDialogs).
export const componentMap: Record<string, Loader> = {
  BaseResultTip: () => import('./views/BaseResultTip.vue'),
  ReadasTip: () => import('./views/ReadasTip.vue'),
  BaseAlert: () => import('./views/BaseAlert.vue'),
  BaseConfirm: () => import('./views/BaseConfirm.vue'),
}

/**
 * Adds a feature's dialog views to the registry. A feature calls this from
 * the module that opens them, so a name is known before it is first opened.
 */
export function registerDialogs(views: Record<string, Loader>): void {
  Object.assign(componentMap, views)
}

/** One cache per window, shared by every user of the registry. */
export const componentCache = new Map<string, Component>()

export function useDialogComponents(map: Record<string, Loader> = componentMap) {
  function load(name: string): Component | undefined {
    const cached = componentCache.get(name)
    if (cached) return cached
    const loader = map[name]
    if (!loader) {
      logger.warn(`组件 ${name} 不存在于映射表中`)
      return undefined
    }
    try {
      const view = markRaw(defineAsyncComponent(loader as () => Promise<Component>))
      componentCache.set(name, view)
      return view
    } catch (e) {
      logger.error(`加载组件 ${name} 失败：`, e)
      return undefined
    }
  }

  function loadAll(): Map<string, Component> {
    for (const name of Object.keys(map)) load(name)
    return componentCache
  }

  return { componentMap: map, componentCache, load, loadAll }
}
