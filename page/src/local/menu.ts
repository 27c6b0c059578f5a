// The main view's menu entries and which of them the connected model shows.
import { MENU_ID } from '@/constants'

export interface MenuEntry {
  id: string
  label: string
  icon: string
  /** The right-click menu: one entry that opens the separate log window. */
  context?: { label: string; command: string }
}

/** Every entry, in the order the menu shows them. */
export const MENU_ENTRIES: MenuEntry[] = [
  { id: MENU_ID.INFO, label: 'menu.info', icon: 'info' },
  { id: MENU_ID.PARAM, label: 'menu.param', icon: 'param' },
  { id: MENU_ID.AI, label: 'menu.ai', icon: 'ai' },
  { id: MENU_ID.VIDEO, label: 'menu.video', icon: 'video' },
  { id: MENU_ID.ALARM, label: 'menu.alarm', icon: 'alarm' },
  { id: MENU_ID.CAMERA, label: 'menu.camera', icon: 'camera' },
  { id: MENU_ID.COMMAND, label: 'menu.command', icon: 'command' },
  { id: MENU_ID.LOGS, label: 'menu.logs', icon: 'logs', context: { label: 'menu.separateLog', command: 'logs' } },
]

/**
 * The ids the model allows: its menu items, plus the custom commands when
 * the device offers them; information, parameters and logs when that
 * leaves nothing.
 */
export function allowedIds(definition: unknown, devInfo: Record<string, unknown> | null | undefined): string[] {
  const items = (definition as { menu?: { items?: unknown } } | null)?.menu?.items
  const ids = Array.isArray(items) ? items.map((i) => (i as { id?: unknown })?.id).filter((id): id is string => typeof id === 'string') : []
  if (devInfo?.g === 'ON' && !ids.includes(MENU_ID.COMMAND)) ids.push(MENU_ID.COMMAND)
  return ids.length > 0 ? ids : [MENU_ID.INFO, MENU_ID.PARAM, MENU_ID.LOGS]
}

/** The entries shown, in the menu's own order; the logs entry only while it is shown. */
export function visibleEntries(allowed: string[], showLogs: boolean): MenuEntry[] {
  return MENU_ENTRIES.filter((e) => allowed.includes(e.id) && (showLogs || e.id !== MENU_ID.LOGS))
}
