import { windowLabel } from '@/bridge/korbi'
import { WINDOW_LABEL } from '@/constants'
import { useConfigSync } from '@/services/config'
import { useDeviceLogger } from '@/deviceLog'
import { useLogWindowSync } from '@/deviceLog/logWindowSync'
import { korbiBus } from '@/deviceLog/windowBus'
import { logger } from '@/utils/logger'
import { listenForEndRequests } from '@/components/titleBar/useTitleBar'
import { useTheme } from './useTheme'
import { useMacosInstallWarn } from './useMacosInstallWarn'

export function initBase(): void {
  try {
    useConfigSync()
    useLogWindowSync(useDeviceLogger(), korbiBus())
    useTheme()
  } catch (e) {
    logger.error('基础初始化失败', e)
    throw e
  }
}

export function initMainWindow(): void {
  try {
    useMacosInstallWarn()
    listenForEndRequests().catch((e) => logger.error('listen for end requests error', e))
  } catch (e) {
    logger.error('主窗口初始化失败', e)
  }
}

/** Runs first in the root view's set-up. */
export function initWindow(): void {
  initBase()
  if (windowLabel() === WINDOW_LABEL.MAIN) initMainWindow()
}
