// The device logger's warnings and failures, shown as the page's messages,
// the error record and the question asked when the application ends. In a
// module of its own so that the message box and its icons load when a
// message is first shown, not with the first screen's script.
import { messages, type MessageHandler } from '@/components/message/messages'
import { confirmBox } from '@/components/dialog/feedback'
import { useErrorLogStore } from '@/store/errorLog'
import { translate } from '@/i18n/useT'
import { deviceLabel, type DeviceTag, type Unsaved } from './logFiles'
import type { UnsavedChoice } from './deviceLogger'

export function showWarning(text: string): void {
  void messages.warning(text)
}

/** A save into a file the user picked failed: why. */
export function showSaveFailure(reason: string): void {
  void messages.error(translate('logs.saveFailed', { reason }))
}

/**
 * The file picked for a device's entries takes another device's already:
 * another is asked for. The save dialog opens again at once, over the page,
 * so the message stays until closed: a passing one would be gone before the
 * technician could read why the dialog came back.
 */
export function showFileTaken(path: string, owner: DeviceTag | null): void {
  void messages.warning({
    message: translate('logs.fileTaken', { path, device: deviceLabel(owner) || translate('logs.noDevice') }),
    duration: 0,
    showClose: true,
  })
}

/** Why the entries could not be written, and whose they are: "V2 860000000000042 (12)". */
function parts(unsaved: Unsaved[]): { reason: string; entries: string } {
  return {
    reason: [...new Set(unsaved.map((u) => u.reason))].join('; '),
    entries: unsaved.map((u) => `${deviceLabel(u.device) || translate('logs.noDevice')} (${u.count})`).join(', '),
  }
}

/** The message (and error record) of entries the device-log folder could not take. */
export function unsavedText(unsaved: Unsaved[]): string {
  return translate('logs.autoSaveKept', parts(unsaved))
}

/** The message shown now. */
let shown: { handler: MessageHandler; text: string } | null = null

/**
 * Entries the folder could not take: a message that stays until closed (or
 * until they are written), and the error record, naming the device of the
 * entries.
 */
export function showUnsaved(unsaved: Unsaved[]): void {
  if (unsaved.length === 0) return
  const text = unsavedText(unsaved)
  if (shown?.text !== text) {
    shown?.handler.close()
    const entry: { handler: MessageHandler; text: string } = { handler: { close: () => undefined, say: () => undefined }, text }
    entry.handler = messages.error({
      message: text,
      duration: 0,
      showClose: true,
      customClass: 'unsaved-log-message',
      onClose: () => {
        if (shown === entry) shown = null
      },
    })
    shown = entry
  }
  const device = unsaved[0].device
  useErrorLogStore().update({ imei: device?.b || 'Unknown', paramVersion: device?.e || 'Unknown', content: text, count: unsaved.length, operation: 'saveLog' })
}

/** Nothing waits any more: the message closes; `written`: the error record it wrote goes too. */
export function closeUnsaved(written: boolean): void {
  shown?.handler.close()
  shown = null
  // The record stays, whatever the device, until the entries are written.
  if (written) useErrorLogStore().clearOf('saveLog')
}

/**
 * The application ends with entries that cannot be written: save them into
 * a file ("Save to file"), give them up ("Discard"), or (closing the
 * question) keep the application running.
 */
export async function askUnsaved(unsaved: Unsaved[]): Promise<UnsavedChoice> {
  try {
    await confirmBox(translate('logs.unsavedOnExit', parts(unsaved)), translate('logs.unsavedTitle'), {
      confirmButtonText: translate('logs.saveFile'),
      cancelButtonText: translate('logs.discard'),
      distinguishCancelAndClose: true,
      closeOnClickModal: false,
      cancelButtonClass: 'dialog-cancel',
      type: 'warning',
      buttonSize: 'small',
      customClass: 'base-elmessagebox unsaved-log-box',
    })
    return 'save'
  } catch (action) {
    return action === 'cancel' ? 'discard' : 'keep'
  }
}
