// The messages of parameter file loads. Such a message is about the values a
// file put into the forms, so it lives as long as the forms hold them: it
// closes when a load from the device or another file replaces them, when a
// save has written them all, and when the device data is cleared (another
// device, the workflow left, a factory reset). So does the error record of
// the values the file gave and the checks refused; once every one of those
// is mended by hand, the record goes and the message no longer names them.
import { watch, type WatchStopHandle } from 'vue'
import type { MessageHandler } from 'element-plus'
import { useDeviceDataStore } from '@/device'
import { whenMended, type RefusedValue } from '@/components/param/valueCheck'
import { useErrorLogStore } from '@/store/errorLog'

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

/** Closes one file message; false when it was no longer shown. */
export function closeFileMessage(handler: MessageHandler | null | undefined): boolean {
  if (!handler || !shown.has(handler)) return false
  shown.delete(handler)
  handler.close()
  return true
}

/**
 * Follows the values of the file the forms hold that the checks refused:
 * once every one is mended, their error record goes and `mended` takes them
 * out of the file's message.
 */
export function followFileRefused(refused: RefusedValue[], mended: () => void): void {
  unfollow?.()
  unfollow = whenMended(refused, () => {
    unfollow = null
    useErrorLogStore().clearOf('loadFile')
    mended()
  })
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
