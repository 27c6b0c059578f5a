import { defineAsyncComponent, markRaw, type Component } from 'vue'
import { logger } from '@/utils/logger'

type Loader = () => Promise<{ default: Component } | Component>

// Dialog views by name, each loaded on first use.
export const componentMap: Record<string, Loader> = {
  MacosInstallWarn: () => import('../../startup/MacosInstallWarn.vue'),
  BaseResultTip: () => import('./views/BaseResultTip.vue'),
  SaveLoading: () => import('@/local/dialogs/SaveLoading.vue'),
  FdiskFomat: () => import('@/local/dialogs/FdiskFomatTip.vue'),
  RestoreTip: () => import('@/local/dialogs/RestoreTip.vue'),
  LoginDialog: () => import('@/local/dialogs/LoginDialog.vue'),
  ReadasTip: () => import('./views/ReadasTip.vue'),
  McuUpgradeExit: () => import('@/mcu/dialogs/McuUpgradeExit.vue'),
  McuUpgradeResult: () => import('@/mcu/dialogs/McuUpgradeResult.vue'),
  BaseAlert: () => import('./views/BaseAlert.vue'),
  BaseConfirm: () => import('./views/BaseConfirm.vue'),
  McuScanTimeout: () => import('@/mcu/dialogs/McuScanTimeout.vue'),
  UpdaterResultAlert: () => import('../../updater/UpdaterResultAlert.vue'),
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
