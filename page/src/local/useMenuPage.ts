// Menu id to device page, each page loaded on first use and kept for the
// whole page, shared by every view that uses the map.
import { computed, defineAsyncComponent, h, markRaw, type Component } from 'vue'
import BaseLoading from '@/components/base/BaseLoading.vue'
import { useCommonStore } from '@/store/common'
import { logger } from '@/utils/logger'

type Loader = () => Promise<unknown>

export const pageMap: Record<string, Loader> = {
  info: () => import('@/local/pages/DevInfo.vue'),
  param: () => import('@/local/pages/DevParam.vue'),
  ai: () => import('@/local/pages/AiParam.vue'),
  video: () => import('@/local/pages/VideoParam.vue'),
  alarm: () => import('@/local/pages/AlarmParam.vue'),
  camera: () => import('@/local/pages/CameraParam.vue'),
  command: () => import('@/local/pages/Command.vue'),
  logs: () => import('@/deviceLog/views/DevLogs.vue'),
}

const cache = new Map<string, Component>()

export function loadPage(id: string, map: Record<string, Loader> = pageMap): Component | undefined {
  const hit = cache.get(id)
  if (hit) return hit
  const loader = map[id]
  if (!loader) {
    logger.warn(`组件 ${id} 不存在于映射表中`)
    return undefined
  }
  try {
    const view = markRaw(
      defineAsyncComponent({
        loader: loader as () => Promise<Component>,
        loadingComponent: { render: () => h(BaseLoading) },
        delay: 0,
      }),
    )
    cache.set(id, view)
    return view
  } catch (e) {
    logger.error(`加载组件 ${id} 失败：`, e)
    return undefined
  }
}

/** Forgets the loaded pages (tests). */
export function clearPageCache(): void {
  cache.clear()
}

export function useMenuPage() {
  const common = useCommonStore()
  const current = computed(() => loadPage(common.menu))
  return { load: (id: string) => loadPage(id), current }
}
