// Reboot and factory reset: a confirmation, then one acknowledged frame.
import { confirmOnLink, showMessage } from '@/components/dialog/feedback'
import { protocol, useDeviceStore, useDeviceDataStore, request, type ExchangeArgs } from '@/device'
import { useErrorLogStore } from '@/store/errorLog'
import { openResultTip } from '@/components/dialog/openResultTip'
import { translate } from '@/i18n/useT'
import { logger } from '@/utils/logger'
import type { CodedResult } from '@/utils/common'
import { exchangeOptions } from './options'
import { openRestoreTip } from './dialogs'

type Extra = Omit<ExchangeArgs, 'id'>

export function requestRestart(args: Extra = {}): Promise<CodedResult> {
  return request.exchange({ ...exchangeOptions('restart'), ...args, id: 'restart', params: (args.params ?? {}) as Record<string, unknown> })
}

export function requestRestore(args: Extra = {}): Promise<CodedResult> {
  return request.exchange({ ...exchangeOptions('restore'), ...args, id: 'restore', params: (args.params ?? {}) as Record<string, unknown> })
}

/** The confirmation text of the model's kind of factory reset. */
export function restoreConfirmKey(type: unknown): string {
  switch (type) {
    case 1:
      return 'message.restore.noTcpAndFotaidConfirm'
    case 2:
      return 'message.restore.noTcpConfirm'
    case 3:
      return 'message.restore.noFotaidConfirm'
    default:
      return 'message.restore.confirm'
  }
}

function failureText(action: string, failed: string): string {
  return `${translate(action)}: ${translate(failed)}`
}

/**
 * Asks, then reboots the device; never fails towards its caller. A new link
 * before the answer closes the question: nothing is sent.
 */
export async function restart(): Promise<void> {
  try {
    await confirmOnLink(translate('message.restart.confirm'), translate('common.tips'), {
      confirmButtonText: translate('common.confirm'),
      cancelButtonText: translate('common.cancel'),
      cancelButtonClass: 'dialog-cancel',
      type: 'warning',
      buttonSize: 'small',
    })
  } catch {
    return // dismissed: nothing is sent
  }
  const data = useDeviceDataStore()
  const errorLog = useErrorLogStore()
  data.setLoading(true)
  try {
    await requestRestart()
    errorLog.update()
  } catch (e) {
    logger.error('restart error: ', e)
    await showMessage('error', translate('message.restart.failed'))
    errorLog.update({ content: failureText('topBar.restart', 'message.restart.failed'), count: 1, operation: 'restart' })
  } finally {
    data.setLoading(false)
  }
}

type RestoredListener = () => void | Promise<void>
const restoredListeners = new Set<RestoredListener>()

/**
 * Runs `listener` after each successful factory reset (the serial workflow
 * logs the device in anew); gives the function that removes it.
 */
export function onRestored(listener: RestoredListener): () => void {
  restoredListeners.add(listener)
  return () => restoredListeners.delete(listener)
}

async function notifyRestored(): Promise<void> {
  for (const listener of [...restoredListeners]) {
    try {
      await listener()
    } catch (e) {
      logger.error('restore follow-up error: ', e)
    }
  }
}

async function runRestore(): Promise<void> {
  const data = useDeviceDataStore()
  const errorLog = useErrorLogStore()
  data.setLoading(true)
  try {
    await requestRestore()
    errorLog.update()
    openResultTip({ type: 1, options: { type: 2, message: 'message.restore.success', outcome: true } })
    // The device's password is gone with the reset: the next frames carry an empty one.
    useDeviceStore().setPassword('')
    await notifyRestored()
  } catch (e) {
    logger.error('restore error: ', e)
    openResultTip({ type: 1, options: { type: 1, message: 'message.restore.failed', outcome: true } })
    errorLog.update({ content: failureText('topBar.restore', 'message.restore.failed'), count: 1, operation: 'restore' })
  } finally {
    data.setLoading(false)
  }
}

/** Shows the factory-reset confirmation; the reset runs when the user confirms. */
export function restore(): void {
  const type = (protocol.data as Record<string, any>)?.restore?.type
  openRestoreTip({ message: restoreConfirmKey(type), confirmCallback: () => runRestore() })
}

export function useRestartDevice() {
  return { restart }
}

export function useRestoreDevice() {
  return { restore }
}
