import { listen } from '@/bridge/korbi'
import { currentWindow, windowLabels } from '@/bridge/shell'
import { WINDOW_LABEL } from '@/constants'
import { logger } from '@/utils/logger'

/** The device traffic logger of the window (the capture itself comes with the device-log workflow). */
export class DeviceLogger {
  readonly label: string
  constructor(options: { label?: string } = {}) {
    this.label = options.label ?? WINDOW_LABEL.MAIN
  }
  send(_text: string, _options: { type?: number } = {}): void {
    // capture is off until the device-log workflow is in place
  }
}

/**
 * Keeps the log window tied to the main window: when the main window is gone,
 * the log window destroys itself.
 */
export function useLogWindowSync(label: string): void {
  if (label !== WINDOW_LABEL.LOGS) return
  listen<{ label?: string }>('korbi://destroyed', async ({ payload }) => {
    if (payload?.label !== undefined && payload.label !== WINDOW_LABEL.MAIN) return
    try {
      const labels = await windowLabels()
      if (!labels.includes(WINDOW_LABEL.MAIN)) await currentWindow.destroy()
    } catch (e) {
      logger.error('log window sync error:', e)
    }
  }).catch((e) => logger.error('log window sync error:', e))
}
