// The application is about to end: the device log not yet saved is written
// first. When the device-log folder cannot take some of it, the technician
// chooses: a file for each device's entries, giving them up, or keeping the
// application running. Nothing of the log ends unwritten without being asked,
// and no file takes the entries of two devices: a file picked for another
// device's entries already is asked for again.
import { getErrorMessage } from '@/utils/common'
import { logger } from '@/utils/logger'
import type { DeviceLogger } from './deviceLogger'
import { sameDevice, type ChosenFile, type DeviceTag, type Unsaved } from './logFiles'

export interface SettleOptions {
  /** Runs once, before the technician is first asked (the window manager's close is answered then). */
  beforeAsking?: () => Promise<void>
}

/**
 * Writes the log not yet saved and, when some of it cannot be written, asks
 * what to do with it. True when the application may end; false when it is
 * to keep running (the question was closed, or the log could not be dealt
 * with: nothing is lost then).
 */
export async function settleUnsavedLog(log: DeviceLogger, options: SettleOptions = {}): Promise<boolean> {
  let unsaved: Unsaved[]
  try {
    unsaved = await log.flushForExit()
  } catch (e) {
    // The window holding the log does not answer: what it holds cannot be
    // reached, now or later.
    logger.error('saveLog before exit', log.exitFailure(e))
    return true
  }
  let asked = false
  // Every file picked in this exit, and whose entries it takes.
  let taken = new Map<string, DeviceTag | null>()
  try {
    while (unsaved.length > 0) {
      if (!asked) {
        asked = true
        await options.beforeAsking?.()
      }
      const choice = await log.askUnsaved(unsaved)
      if (choice === 'keep') {
        await log.keepRunning()
        return false
      }
      if (choice === 'discard') {
        await log.discardUnsaved()
        return true
      }
      const chosen: ChosenFile[] = []
      const picked = new Map(taken)
      for (const u of unsaved) {
        let path = await log.pickFile(u.device)
        while (path !== null && picked.has(path) && !sameDevice(picked.get(path), u.device)) {
          log.tellFileTaken(path, picked.get(path) ?? null)
          path = await log.pickFile(u.device)
        }
        // A cancelled dialog leads back to the question.
        if (path === null) break
        picked.set(path, u.device)
        chosen.push({ device: u.device, path })
      }
      taken = picked
      unsaved = await log.saveUnsavedTo(chosen)
    }
    return true
  } catch (e) {
    // Whatever went wrong, nothing is given up: the application keeps running, and says why.
    logger.error('saveLog before exit: the application keeps running', getErrorMessage(e))
    log.tellSaveFailed(e)
    await log.keepRunning().catch(() => undefined)
    return false
  }
}
