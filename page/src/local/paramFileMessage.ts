// The messages of parameter file loads. Such a message is about the values a
// file put into the forms, so it lives as long as the forms hold them: it
// closes when a load from the device or another file replaces them, when a
// save has written them all, and when the device data is cleared (another
// device, the workflow left, a factory reset). So does the error record of
// the values the file gave and the checks refused; as they are mended by
// hand, the record and the message name only those still refused, and once
// every one is mended, the record goes and the message no longer names them.
import { watch, type WatchStopHandle } from 'vue'
import type { MessageHandler } from '@/components/message/messages'
import { useDeviceDataStore } from '@/device'
import { refusedNames, whenMended, type RefusedValue } from '@/components/param/valueCheck'
import { translate } from '@/i18n/useT'
import { type ErrorRecord, useErrorLogStore } from '@/store/errorLog'

/** The file messages shown and not yet closed. */
const shown = new Set<MessageHandler>()
/** Ends the watch on the device data's clearings while no message is shown. */
let stopWatching: WatchStopHandle | null = null
/** Stops following the refused values of the file the forms hold. */
let unfollow: (() => void) | null = null

/** Keeps the handle of a file message shown, to close it with the file's values. */
export function keepFileMessage(handler: MessageHandler | null | undefined): void {
  if (!handler) return
  shown.add(handler)
  if (stopWatching) return
  const data = useDeviceDataStore()
  stopWatching = watch(
    () => data.clearings,
    () => closeFileMessages(),
    { flush: 'sync' },
  )
}

/** Forgets a file message the user closed. */
export function forgetFileMessage(handler: MessageHandler | null | undefined): void {
  if (handler) shown.delete(handler)
}

/** Says a file message again in other words, where it stands, while it is shown. */
export function sayFileMessage(handler: MessageHandler | null | undefined, text: string): void {
  if (handler && shown.has(handler)) handler.say(text)
}

/** The error record of the values a file gave that the checks refused (those still refused). */
export function fileRefusedRecord(refused: RefusedValue[]): Pick<ErrorRecord, 'content' | 'count' | 'operation'> {
  return { content: `${translate('error-log.loadFileRefused')}: ${refusedNames(refused)}`, count: refused.length, operation: 'loadFile' }
}

/** Closes one file message; false when it was no longer shown. */
export function closeFileMessage(handler: MessageHandler | null | undefined): boolean {
  if (!handler || !shown.has(handler)) return false
  shown.delete(handler)
  handler.close()
  return true
}

/**
 * Follows the values of the file the forms hold that the checks refused
 * (their error record written, see `fileRefusedRecord`): as some are
 * mended, the record names only the others, and `left` tells the file's
 * message of them; once every one is mended, the record goes and `mended`
 * takes them out of the message.
 */
export function followFileRefused(refused: RefusedValue[], { left, mended }: { left: (still: RefusedValue[]) => void; mended: () => void }): void {
  unfollow?.()
  let said = fileRefusedRecord(refused).content
  unfollow = whenMended(
    refused,
    () => {
      unfollow = null
      useErrorLogStore().clearOf('loadFile')
      mended()
    },
    (still) => {
      const record = fileRefusedRecord(still)
      useErrorLogStore().revise('loadFile', said, record)
      said = record.content
      left(still)
    },
  )
}

/**
 * Closes every file message: the forms no longer hold the file's values. The
 * error record of the values the file gave and the checks refused goes with
 * them.
 */
export function closeFileMessages(): void {
  unfollow?.()
  unfollow = null
  useErrorLogStore().clearOf('loadFile')
  stopWatching?.()
  stopWatching = null
  const all = [...shown]
  shown.clear()
  for (const handler of all) handler.close()
}
