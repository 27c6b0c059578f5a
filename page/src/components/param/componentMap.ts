// The field-component loader: item type text to its component, loaded on
// first use and shared by every list and widget of the page.
import { defineAsyncComponent, markRaw, type Component } from 'vue'
import { logger } from '@/utils/logger'

export const COMPONENT_TYPE = {
  AI_ALARM_DYNAMIC_TABLE: 'ai-alarm-dynamic-table',
  AI_ALARM_TABLE: 'ai-alarm-table',
  ALARM_CLOCK: 'alarm-clock',
  ALARM_MODE_SELECT: 'alarm-mode-select',
  BUTTON: 'button',
  BUTTON_SELECT: 'button-select',
  DATE_PICKER: 'date-picker',
  DIVIDER: 'divider',
  INPUT: 'input',
  INPUT_NUMBER: 'input-number',
  MULTI_REINT: 'multi-reint',
  MULTI_TCP: 'multi-tcp',
  SELECT: 'select',
  SWITCH: 'switch',
  TABLE: 'table',
  TEXT: 'text',
  TIME: 'time',
  TIMEZONE: 'timezone',
  VIDEO_CHANNEL_TABLE: 'video-channel-table',
  VIDEO_AVSHOW: 'video-avshow',
  TIP: 'tip',
  CAMERA_CHANNEL_SHOW: 'camera-channel-show',
  KX7N2229_AI_PAS: 'kx7n2229-ai-pas',
  KX7D2227_AI_PAS: 'kx7d2227-ai-pas',
} as const

export type ComponentType = (typeof COMPONENT_TYPE)[keyof typeof COMPONENT_TYPE]
type Loader = () => Promise<Component | { default: Component }>

const T = COMPONENT_TYPE
export const componentMap: Record<string, Loader> = {
  [T.AI_ALARM_DYNAMIC_TABLE]: () => import('./widgets/DynamicAiAlarmTable.vue'),
  [T.AI_ALARM_TABLE]: () => import('./widgets/AiAlarmTable.vue'),
  [T.ALARM_CLOCK]: () => import('./widgets/AlarmClock.vue'),
  [T.ALARM_MODE_SELECT]: () => import('./widgets/AlarmModeSelect.vue'),
  [T.BUTTON]: () => import('./fields/ParamButton.vue'),
  [T.BUTTON_SELECT]: () => import('./fields/ParamButtonSelect.vue'),
  [T.DATE_PICKER]: () => import('./fields/ParamDatePicker.vue'),
  [T.DIVIDER]: () => import('./fields/ParamDivider.vue'),
  [T.INPUT]: () => import('./fields/ParamInput.vue'),
  [T.INPUT_NUMBER]: () => import('./fields/ParamInputNumber.vue'),
  [T.MULTI_REINT]: () => import('./fields/ParamReint.vue'),
  [T.MULTI_TCP]: () => import('./fields/ParamTcp.vue'),
  [T.SELECT]: () => import('./fields/ParamSelect.vue'),
  [T.SWITCH]: () => import('./fields/ParamSwitch.vue'),
  [T.TABLE]: () => import('./fields/ParamTable.vue'),
  [T.TEXT]: () => import('./fields/ParamText.vue'),
  [T.TIME]: () => import('./fields/ParamTimePicker.vue'),
  [T.TIMEZONE]: () => import('./fields/ParamTimeZone.vue'),
  [T.VIDEO_CHANNEL_TABLE]: () => import('./widgets/VideoChannelTable.vue'),
  [T.VIDEO_AVSHOW]: () => import('./widgets/VideoAVShow.vue'),
  [T.TIP]: () => import('./fields/ParamTip.vue'),
  [T.CAMERA_CHANNEL_SHOW]: () => import('./widgets/CameraChannelShow.vue'),
  [T.KX7N2229_AI_PAS]: () => import('./widgets/Kx7n2229AiPas.vue'),
  [T.KX7D2227_AI_PAS]: () => import('./widgets/Kx7d2227AiPas.vue'),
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
  const loader = Object.prototype.hasOwnProperty.call(componentMap, type) ? componentMap[type] : undefined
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
    Object.keys(componentMap).map(async (type) => {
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

export function useParamComponents() {
  return { componentMap, componentCache, load, loadAll }
}
