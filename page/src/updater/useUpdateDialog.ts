// The update dialog's logic: release notes, download attempts with a stall
// limit and automatic retries, the failure tip, and the install sequence
// (stop the device link, close the serial ports, install, restart).
import { computed, reactive, ref, watch } from 'vue'
import { storeToRefs } from 'pinia'
import { updaterRefusal, type DownloadEvent } from '@/bridge/updater'
import { processCtl } from '@/bridge/shell'
import { closeAllPorts, DEVICE_STATUS, useDeviceStore } from '@/device'
import { logger } from '@/utils/logger'
import { sleep } from '@/utils/common'
import { useUpdaterStore } from './store'
import { useUpdater } from './useUpdater'
import { sanitizeNotes } from './notes'
import { openUpdaterResultTip } from './dialogs'

/** No event for this long fails an attempt. */
export const STALL_LIMIT = 10000
/** The shell's time limit for one download. */
export const DOWNLOAD_TIMEOUT = 600000
/** Attempts after the first in one series. */
export const AUTO_RETRIES = 2
/** Pause between closing the ports and installing. */
export const INSTALL_DELAY = 2000

export interface DownloadInfo {
  length: number
  received: number
  isFinished: boolean
  status: 0 | 1 | 2
}

interface Attempt {
  controller: AbortController
  timer: ReturnType<typeof setTimeout> | undefined
  failed: boolean
  // The shell's download rejected (not only stalled).
  shellFailed: boolean
}

type Outcome = { kind: 'finished' } | { kind: 'failed'; error: unknown } | { kind: 'aborted' }

export function useUpdateDialog() {
  const store = useUpdaterStore()
  const { visible, latestVersion, body } = storeToRefs(store)
  const sanitizedBody = computed(() => sanitizeNotes(body.value))
  const updater = useUpdater()

  const downloadInfo = reactive<DownloadInfo>({ length: 0, received: 0, isFinished: false, status: 0 })
  const downloadProgress = computed(() =>
    downloadInfo.length ? Number(((downloadInfo.received / downloadInfo.length) * 100).toFixed(2)) : 0,
  )
  const loading = ref(false)
  let retries = 0
  const attempts = new Set<Attempt>()
  let lastAttempt: Attempt | null = null

  function resetDownloadInfo(status: DownloadInfo['status'] = 0) {
    downloadInfo.length = 0
    downloadInfo.received = 0
    downloadInfo.isFinished = false
    downloadInfo.status = status
  }

  function showFailureTip(attempt: Attempt) {
    openUpdaterResultTip({
      type: 1,
      options: {
        type: 1,
        message: 'updater.downloadFailed',
        confirmText: 'updater.tryAgain',
        showClose: true,
        width: 350,
        class: '',
        style: { paddingTop: '20px', paddingBottom: '20px' },
        confirmCallback: () => {
          void updateNow(1)
        },
        cancelCallback: () => {
          // A stalled transfer may still run: start afresh with a new update.
          if (attempt.shellFailed) return
          onClosed()
          logger.info('update download manual close ')
          updater.check().catch((e) => logger.error('check update error', e))
        },
      },
    })
  }

  function onFailure(attempt: Attempt, error: unknown) {
    logger.error('download error', error)
    if (updaterRefusal(error) === 'verify') {
      // The package is not genuine: another attempt would fetch the same
      // bytes, and the network is not to blame.
      retries = 0
      resetDownloadInfo(0)
      openUpdaterResultTip({ type: 1, options: { type: 1, message: 'updater.verifyFailed' } })
      return
    }
    if (retries < AUTO_RETRIES) {
      retries += 1
      void updateNow(1)
      return
    }
    retries = 0
    resetDownloadInfo(0)
    showFailureTip(attempt)
  }

  async function updateNow(status: DownloadInfo['status'] = 0): Promise<void> {
    loading.value = true
    resetDownloadInfo(status)
    const attempt: Attempt = { controller: new AbortController(), timer: undefined, failed: false, shellFailed: false }
    attempts.add(attempt)
    lastAttempt = attempt

    let settle!: (o: Outcome) => void
    let settled = false
    const outcome = new Promise<Outcome>((resolve) => {
      settle = resolve
    })
    const end = (o: Outcome) => {
      if (settled) return
      settled = true
      clearTimeout(attempt.timer)
      settle(o)
    }
    const armStall = () => {
      clearTimeout(attempt.timer)
      attempt.timer = setTimeout(() => {
        if (attempt.controller.signal.aborted) return end({ kind: 'aborted' })
        attempt.failed = true
        end({ kind: 'failed', error: new Error('the download stalled') })
      }, STALL_LIMIT)
    }

    const onEvent = (e: DownloadEvent) => {
      if (attempt.controller.signal.aborted) return end({ kind: 'aborted' })
      if (attempt.failed || settled) return
      armStall()
      if (e.event === 'Started') {
        downloadInfo.length = Number(e.data?.contentLength ?? 0) || 0
        downloadInfo.status = 1
      } else if (e.event === 'Finished') {
        downloadInfo.isFinished = true
        end({ kind: 'finished' })
      } else {
        downloadInfo.status = 2
        downloadInfo.received += Number(e.data?.chunkLength ?? 0) || 0
      }
    }

    armStall()
    updater.download(onEvent, DOWNLOAD_TIMEOUT).catch((error) => {
      logger.error('updater error', error)
      attempt.shellFailed = true
      clearTimeout(attempt.timer)
      if (attempt.controller.signal.aborted) return end({ kind: 'aborted' })
      attempt.failed = true
      end({ kind: 'failed', error })
    })

    const result = await outcome
    if (result.kind === 'aborted') logger.info('signal aborted')
    else if (result.kind === 'failed') onFailure(attempt, result.error)
    attempt.controller.abort()
    attempts.delete(attempt)
    loading.value = false
  }

  async function insatllNow(): Promise<void> {
    try {
      useDeviceStore().setDevStatus(DEVICE_STATUS.EXIT)
      await closeAllPorts()
      await sleep(INSTALL_DELAY)
      await updater.install()
      await processCtl.restart()
    } catch (e) {
      logger.error('install error', e)
      if (e === 'cancel') return
      openUpdaterResultTip({ type: 1, options: { type: 1, message: 'updater.installFailed' } })
    }
  }

  watch(
    () => downloadInfo.isFinished,
    (finished) => {
      if (finished) void insatllNow()
    },
  )

  function onOpened() {
    resetDownloadInfo(0)
  }

  function onClosed() {
    resetDownloadInfo(0)
    retries = 0
    loading.value = false
    for (const attempt of attempts) attempt.controller.abort()
    attempts.clear()
    updater.close().catch((e) => logger.warn('updater close error', e))
  }

  return {
    visible,
    latestVersion,
    body,
    sanitizedBody,
    downloadInfo,
    downloadProgress,
    loading,
    updateNow,
    insatllNow,
    onOpened,
    onClosed,
    /** The most recent attempt's state (tests). */
    lastAttempt: () => lastAttempt,
  }
}
