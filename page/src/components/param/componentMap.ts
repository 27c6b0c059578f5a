// The field-component table: item type text to its component, loaded on
// first use (fieldLoader.ts) and shared by every list and widget of the page.
import { componentCache, load, loadAll, setComponentTable, type Loader } from './fieldLoader'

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
setComponentTable(componentMap)

export { componentCache, load, loadAll }

export function useParamComponents() {
  return { componentMap, componentCache, load, loadAll }
}
