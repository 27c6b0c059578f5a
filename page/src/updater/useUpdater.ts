// The thin layer over the shell's updater that holds this window's one
// pending update.
import { check as shellCheck, updaterRefusal, type DownloadEvent, type Update } from '@/bridge/updater'
import { configService } from '@/services/config'
import { logger } from '@/utils/logger'
import { useUpdaterStore, type UpdateInfo } from './store'

export const DEFAULT_DOWNLOAD_TIMEOUT = 300000

let pending: Update | null = null

function publicFields(update: Update): UpdateInfo {
  return {
    available: update.available,
    currentVersion: update.currentVersion,
    version: update.version,
    date: update.date,
    body: update.body,
    rawJson: update.rawJson,
  }
}

async function close(): Promise<void> {
  const update = pending
  if (!update) return
  pending = null
  await update.close()
}

async function check(): Promise<Update | null> {
  // The update of an earlier check is released first.
  await close().catch((e) => logger.warn('updater close error', e))
  const proxy = await configService.get<string>('proxy').catch(() => '')
  const options: { proxy?: string } = proxy ? { proxy } : {}
  let update: Update | null
  try {
    update = await shellCheck(options)
  } catch (e) {
    // A build that does not check answers with that refusal: logged like an answer.
    if (updaterRefusal(e) === 'disabled') logger.info('updater info', options, e)
    throw e
  }
  logger.info('updater info', options, update ? publicFields(update) : null)
  const store = useUpdaterStore()
  if (update) {
    store.setUpdaterInfo(publicFields(update))
  } else {
    store.setUpdaterInfo({})
    logger.info('no update version')
  }
  pending = update
  return update
}

async function download(onEvent?: (e: DownloadEvent) => void, timeout = DEFAULT_DOWNLOAD_TIMEOUT): Promise<void> {
  if (!pending) return
  await pending.download(onEvent, { timeout })
}

async function install(): Promise<void> {
  if (!pending) return
  await pending.install()
}

export function useUpdater() {
  return { check, download, install, close }
}

/** The pending update of this window, if any (tests). */
export function pendingUpdate(): Update | null {
  return pending
}

/** Forgets the pending update without closing it (tests). */
export function resetUpdaterForTests(): void {
  pending = null
}
