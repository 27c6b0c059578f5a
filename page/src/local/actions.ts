// The top bar's actions and the operation each one runs.
import { useDeviceStore } from '@/device'
import { openResultTip } from '@/components/dialog/openResultTip'
import { messages } from '@/components/message/messages'
import { translate } from '@/i18n/useT'
import { logger } from '@/utils/logger'
import { loadDevice } from './load'
import { saveDevice } from './save'
import { restart, restore } from './restart'
import { saveFile, loadFile } from './paramFile'
import { pwdset } from './pwdset'
import { formatDisk } from './format'
import { saving } from './turns'

export interface TopBarAction {
  id: string
  label: string
  icon: string
  /** Refused while no device is connected. */
  needsDevice: boolean
}

/** The top bar's buttons by action id: text, icon and whether a device must be connected. */
export const TOP_BAR_BUTTONS: Record<string, TopBarAction> = {
  loadDevice: { id: 'loadDevice', label: 'topBar.readDevice', icon: 'read-device', needsDevice: true },
  saveDevice: { id: 'saveDevice', label: 'topBar.saveDevice', icon: 'save-device', needsDevice: true },
  saveFile: { id: 'saveFile', label: 'topBar.saveFile', icon: 'save-file', needsDevice: false },
  loadFile: { id: 'loadFile', label: 'topBar.readFile', icon: 'read-file', needsDevice: false },
  restart: { id: 'restart', label: 'topBar.restart', icon: 'restart', needsDevice: true },
  restore: { id: 'restore', label: 'topBar.restore', icon: 'restore', needsDevice: true },
  fdisk: { id: 'fdisk', label: 'topBar.formatDisk', icon: 'fdisk', needsDevice: true },
}

const OPERATIONS: Record<string, () => unknown> = {
  loadDevice: () => loadDevice({ tips: true, isClear: true }),
  saveDevice: () => saveDevice(),
  restore: () => restore(),
  restart: () => restart(),
  saveFile: () => saveFile(),
  loadFile: () => loadFile(),
  pwdset: () => pwdset(),
  fdisk: () => formatDisk(),
}

export function useTopBarActions() {
  async function onAction(action: { id: string }): Promise<void> {
    logger.info('onAction', action)
    try {
      const id = action?.id
      // The device is being written: nothing else starts until the save's outcome.
      if (saving.value) {
        logger.warn('onAction refused: a save to the device waits or runs', id)
        messages.warning({ message: translate('message.action.busySaving'), duration: 6000, showClose: true })
        return
      }
      if (TOP_BAR_BUTTONS[id]?.needsDevice && !useDeviceStore().connect) {
        openResultTip({ type: 1, options: { type: 1, message: 'message.action.lostConnect' } })
        throw new Error('lost connect')
      }
      const run = OPERATIONS[id]
      if (run) await run()
    } catch (e) {
      logger.error('onAction error: ', e)
    }
  }
  return { onAction, loadDevice }
}
