// Page start-up: the objects every window creates while the page loads, then
// settings, logger console mode, stores, router, language, and the mount.
import { createApp, type App as VueApp, type Component } from 'vue'
import type { Router } from 'vue-router'
import type { Pinia } from 'pinia'
import { windowLabel } from '@/bridge/korbi'
import { logger } from '@/utils/logger'
import { configService, initConfigService } from '@/services/config'
import { setupI18n } from '@/i18n'
import { setActiveI18n } from '@/i18n/useT'
import { AppMenu } from '@/startup/appMenu'
import { initDeviceLogger, type DeviceLogger } from '@/deviceLog'
import { setDeviceLogSink } from '@/device'

export interface StartOptions {
  root: Component
  store: Pinia
  router: Router
  mountOn?: string | Element
}

/** The window's device traffic logger. */
export let deviceLogger: DeviceLogger | null = null

export async function startPage(options: StartOptions): Promise<VueApp> {
  // The device link (registries, transports, facade, feature hooks) loads
  // alongside the start-up, which does not wait for it: the first screen's
  // own work (settings, texts, mount) goes on meanwhile.
  void import('@/startup/deviceLink')
    .then((link) => link.startDeviceLinkAndHooks())
    .catch((e) => logger.error('device link start error', e))
  deviceLogger = initDeviceLogger(windowLabel())
  setDeviceLogSink(deviceLogger)
  const menu = new AppMenu()
  void menu.init()
  const app = createApp(options.root)

  try {
    await initConfigService()
  } catch (e) {
    logger.error('初始化失败', e)
  }
  logger.attachConsole(configService.config.attachConsole as number | undefined)

  app.use(options.store)
  app.use(options.router)

  try {
    const i18n = await setupI18n(configService.config.locale)
    app.use(i18n)
    setActiveI18n(i18n)
  } catch (e) {
    logger.error('setupI18n error', e)
  }

  app.mount(options.mountOn ?? '#app')
  return app
}
