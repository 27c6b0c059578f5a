// The MCU handshake and the device information it keeps up to date, the
// result alert and the restart message of the mode.
import { messages, type MessageHandler } from '@/components/message/messages'
import { command, request } from '@/device'
import { BaseAlertBox } from '@/components/dialog/BaseAlertBox'
import { translate } from '@/i18n/useT'
import { getErrorMessage, isRecord, type CodedResult } from '@/utils/common'
import { logger } from '@/utils/logger'
import { MCU_UPGRADE_STATUS } from './constants'
import { useMcuLog } from './shared'
import { useMcuUpgradeStoreHook } from './store'

export const DEVICE_INFO_UPDATE_INTERVAL = 10000
const SHAKE_ID = 'mcushake'

export interface McuShakeOptions {
  timeout?: number
  callback?: (kind: 'write', frame: string) => void
  interval?: number
  retries?: number
  signal?: AbortSignal
}

/**
 * Writes the MCU handshake (no password item) and waits for an accepted
 * reply; a reply of "error" is not accepted. Resolves {code 0, data: the
 * reply's success map}; fails when nothing acceptable came in time.
 */
export async function mcuShake(options: McuShakeOptions = {}): Promise<CodedResult<Record<string, any>>> {
  const { timeout = 2000, callback, ...rest } = options
  await command.whenReady()
  callback?.('write', command.getRequest({ [SHAKE_ID]: {} }, { hasAuth: false }))
  const result = (await request.exchange({
    ...rest,
    id: SHAKE_ID,
    hasAuth: false,
    description: 'MCU握手',
    timeout,
  })) as CodedResult & { success?: Record<string, any> }
  return { code: 0, message: 'success', data: result.success ?? {} }
}

function shakeFields(data: unknown): Record<string, unknown> {
  const fields = isRecord(data) ? data[SHAKE_ID] : undefined
  return isRecord(fields) ? fields : {}
}

let updateTimer: ReturnType<typeof setInterval> | null = null

/** The periodic refresh of the device information, and the one after a successful upgrade. */
export function useDeviceInfoUpdater() {
  const store = useMcuUpgradeStoreHook()
  const log = useMcuLog()

  const logWrite = (_kind: string, frame: string) => log.add(frame, 'write')

  function stopDeviceInfoUpdateTimer() {
    if (updateTimer === null) return
    clearInterval(updateTimer)
    updateTimer = null
    logger.info('Device info update timer stopped')
  }

  async function tick() {
    const status = store.upgradeStatus
    if (!store.isConnected || status === MCU_UPGRADE_STATUS.UPGRADING) {
      logger.info('Stopping device info update timer due to status change')
      stopDeviceInfoUpdateTimer()
      return
    }
    if (status === MCU_UPGRADE_STATUS.EXIT || !request.isConnected()) return
    logger.info('Updating device info via mcuShake...')
    try {
      const reply = await mcuShake({ timeout: 5000, callback: logWrite })
      const merged = { ...(store.deviceInfo ?? {}), ...shakeFields(reply.data) }
      store.setDeviceInfo(merged)
      logger.info('Device info updated successfully:', merged)
    } catch (e) {
      logger.error('Error updating device info:', getErrorMessage(e))
      if (getErrorMessage(e).toLowerCase().includes('timeout')) {
        logger.warn('Device info update timeout, device may be disconnected')
        stopDeviceInfoUpdateTimer()
      }
    }
  }

  function startDeviceInfoUpdateTimer() {
    stopDeviceInfoUpdateTimer()
    updateTimer = setInterval(() => void tick(), DEVICE_INFO_UPDATE_INTERVAL)
    logger.info('Device info update timer started')
  }

  async function updateDeviceInfoAfterUpgrade(delay = 3000): Promise<void> {
    await new Promise((r) => setTimeout(r, delay))
    logger.info(`升级成功后延迟${delay}ms，开始握手更新设备信息`)
    try {
      const reply = await mcuShake({ timeout: 5000, callback: logWrite })
      const merged = { ...(store.deviceInfo ?? {}), ...shakeFields(reply.data) }
      store.setDeviceInfo(merged)
      logger.info('握手成功，设备信息已更新:', merged)
    } catch (e) {
      logger.error('升级成功后握手更新设备信息失败:', getErrorMessage(e))
    }
  }

  return {
    startDeviceInfoUpdateTimer,
    stopDeviceInfoUpdateTimer,
    updateDeviceInfoAfterUpgrade,
    get deviceInfoUpdateTimer() {
      return updateTimer
    },
    DEVICE_INFO_UPDATE_INTERVAL,
  }
}

/** The alert that reports an upgrade's end. */
export function useMcuUpgradeShared() {
  function showUpgradeResultDialog(success: boolean, text: string) {
    const shown = success ? BaseAlertBox.success(text) : BaseAlertBox.error(text)
    return shown.catch((e) => {
      logger.error('upgrade result alert error', getErrorMessage(e))
      return { action: 'none' }
    })
  }
  return { showUpgradeResultDialog }
}

let restartMessage: MessageHandler | null = null

/** One persistent warning per window while the device restarts. */
export function useRestartMessage() {
  function closeRestartMessage() {
    restartMessage?.close()
    restartMessage = null
  }
  function showRestartMessage() {
    closeRestartMessage()
    restartMessage = messages({
      type: 'warning',
      message: translate('mcu.upgrade.message.deviceRestarting'),
      duration: 0,
      showClose: true,
      onClose: () => {
        restartMessage = null
      },
    })
  }
  return { showRestartMessage, closeRestartMessage, hasActiveRestartMessage: () => restartMessage !== null }
}
