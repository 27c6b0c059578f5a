// The device logger's warnings and failures, shown as the page's messages. In
// a module of its own so that the message box and its icons load when a
// message is first shown, not with the first screen's script.
import { messages } from '@/components/message/messages'
import { translate } from '@/i18n/useT'
import type { SaveTarget } from './deviceLogger'

export function showWarning(text: string): void {
  void messages.warning(text)
}

/** A save of the log failed: what failed, and why. */
export function showSaveFailure(target: SaveTarget, reason: string): void {
  void messages.error(translate(target === 'file' ? 'logs.saveFailed' : 'logs.autoSaveFailed', { reason }))
}
