import { onMounted, ref } from 'vue'
import { confirmBox } from '@/components/dialog/feedback'
import { EXIT_REQUESTED, app, currentWindow, mayExit, processCtl } from '@/bridge/shell'
import { hasWindow } from '@/bridge/commands'
import { listen, windowLabel, type UnlistenFn } from '@/bridge/korbi'
import { closeAllPorts } from '@/device'
import { useDeviceLogger } from '@/deviceLog'
import { WINDOW_LABEL } from '@/constants'
import { logger } from '@/utils/logger'
import { translate } from '@/i18n/useT'

export { EXIT_REQUESTED }

export const windowList = [
  { id: 'minimize', label: 'topBar.minimize', icon: 'minimize' },
  { id: 'close', label: 'topBar.close', icon: 'close' },
] as const

export async function readTitle(): Promise<string> {
  const [name, version] = await Promise.all([app.name(), app.version()])
  return `${name} V${version}`
}

export async function minimizeWindow(): Promise<void> {
  try {
    await currentWindow.minimize()
  } catch (e) {
    logger.error('minimize window error: ', e)
  }
}

/**
 * Main window: confirm, settle what must be settled before the end (the
 * device log not yet saved is written, or the technician says what becomes
 * of what cannot be; that may keep the application running), close every
 * serial port, end the process. Log window: close it.
 */
export async function closeWindow(t: (k: string) => string = translate): Promise<void> {
  try {
    if (windowLabel() === WINDOW_LABEL.MAIN) {
      const question = useDeviceLogger().writesOnExit ? 'topBar.closeConfirmLog' : 'topBar.closeConfirm'
      await confirmBox(t(question), t('common.tips'), {
        confirmButtonText: t('common.confirm'),
        cancelButtonText: t('common.cancel'),
        cancelButtonClass: 'dialog-cancel',
        type: 'warning',
        buttonSize: 'small',
        customClass: 'base-elmessagebox',
      })
      if (!(await mayExit())) return
      await closeAllPorts()
      await processCtl.exit(0, { asked: true })
      return
    }
    if (await hasWindow(WINDOW_LABEL.MAIN)) await currentWindow.close()
    else await currentWindow.destroy()
  } catch (e) {
    logger.error('close window error: ', e)
  }
}

/**
 * The system asks the application to end (a termination signal: a shutdown,
 * a logout, `kill`). As a confirmed close of the main window, but nothing is
 * asked: every serial port is closed, the work before the end is done (the
 * device log written, where it can be), and the process ends. The shell ends
 * it anyway when this takes too long.
 */
export async function endOnRequest(reason: unknown): Promise<void> {
  logger.warn('The system asks the application to end: it ends as a close does, without asking', reason)
  try {
    await closeAllPorts()
  } catch (e) {
    logger.error('close ports before the end error: ', e)
  }
  try {
    await processCtl.exit(0, { asked: true })
  } catch (e) {
    logger.error('exit error: ', e)
  }
}

/**
 * Main window: ends the application when the system asks the shell to
 * (`korbi://exit-requested`). The shell asks this window first; the log
 * window only when this one cannot answer (logWindowSync.ts).
 */
export function listenForEndRequests(): Promise<UnlistenFn> {
  return listen(EXIT_REQUESTED, ({ payload }) => void endOnRequest(payload))
}

export function useTitleBar(t: (k: string) => string = translate) {
  const title = ref('Velantor')
  onMounted(async () => {
    try {
      title.value = await readTitle()
    } catch (e) {
      logger.error('get title error: ', e)
    }
  })
  async function onAction(item: { id: string }) {
    if (item.id === 'minimize') await minimizeWindow()
    else if (item.id === 'close') await closeWindow(t)
  }
  return { title, windowList, onAction }
}
