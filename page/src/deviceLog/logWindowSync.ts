// Keeps the device log with the window that shows it. The main window hands
// the log to the log window when that one starts and takes it back before it
// closes: it guards the log window's close requests, takes the log back, and
// only then lets the window close. A main page that stands still takes
// nothing back: the log window, asked to close, waits a while for it, then
// writes the log it holds itself and closes. The log window ends itself when
// the main window is gone, once it has written the log it holds.
//
// Before the application ends the log not yet saved is written: the main
// window guards its own close (the window manager's close) and answers it
// once the log is written, and the page's own exit waits for the same. The
// shell closes the window anyway when the answer takes too long. When some
// of the log cannot be written, the close is refused at once and the
// technician asked what to do with it (unsavedOnExit.ts); the application
// ends once that is settled. A termination signal the main window cannot
// answer (its page is gone, or stands still past the shell's limit) goes to
// the log window: it writes the log it holds and ends the application.
import { getCurrentInstance, onBeforeUnmount, onMounted } from 'vue'
import { WINDOW_LABEL } from '@/constants'
import { EXIT_REQUESTED, askBeforeExit, beforeExit, processCtl } from '@/bridge/shell'
import { closeAllPorts } from '@/device'
import { isRecord } from '@/utils/common'
import { logger } from '@/utils/logger'
import { TAKE_BACK_LIMIT, type DeviceLogger } from './deviceLogger'
import type { WindowBus } from './windowBus'
import { settleUnsavedLog } from './unsavedOnExit'

export const WINDOW_EVENTS = {
  CREATED: 'korbi://window-created',
  DESTROYED: 'korbi://destroyed',
  CLOSE_REQUESTED: 'korbi://close-requested',
} as const

interface WindowEventPayload {
  label?: unknown
  id?: unknown
}

function labelOf(payload: unknown): string | undefined {
  return isRecord(payload) && typeof (payload as WindowEventPayload).label === 'string'
    ? (payload as { label: string }).label
    : undefined
}

/** The listeners of one window; `start` places them, `stop` removes them all. */
export class LogWindowSync {
  private stops: (() => void)[] = []
  /** The main window's hold on the current log window. */
  private attached: (() => void)[] = []
  private closing = false
  private exiting = false
  /** Log window: waits for the main window to take the log back after a close request. */
  private takeBackWait: ReturnType<typeof setTimeout> | null = null

  constructor(
    private readonly logger_: DeviceLogger,
    private readonly bus: WindowBus,
  ) {}

  get isMain(): boolean {
    return this.bus.label === WINDOW_LABEL.MAIN
  }

  async start(): Promise<void> {
    this.stop()
    try {
      if (this.isMain) {
        this.stops.push(askBeforeExit(() => this.settle()))
        this.stops.push(beforeExit(() => this.logger_.saveBeforeExit()))
        await this.guardOwnClose()
        this.stops.push(
          await this.bus.listen(WINDOW_EVENTS.CREATED, ({ payload }) => {
            if (labelOf(payload) !== WINDOW_LABEL.LOGS) return
            logger.info('日志窗口已创建', payload)
            void this.attach()
          }),
        )
        // A main page that loads while the log window is open (a reload)
        // holds its close again.
        if ((await this.bus.windowLabels()).includes(WINDOW_LABEL.LOGS)) await this.attach()
      } else {
        try {
          this.stops.push(
            await this.bus.listen(WINDOW_EVENTS.DESTROYED, ({ payload }) => {
              void this.onWindowDestroyed(payload)
            }),
          )
        } catch (e) {
          logger.error('设置主窗口监听器失败', e)
        }
        try {
          this.stops.push(await this.bus.listen(EXIT_REQUESTED, ({ payload }) => void this.endOnRequest(payload)))
        } catch (e) {
          logger.error('listen for end requests error', e)
        }
        try {
          this.stops.push(
            await this.bus.listen(WINDOW_EVENTS.CLOSE_REQUESTED, ({ payload }) => {
              // Only a close the main window holds (with an id) waits for it.
              if (labelOf(payload) === WINDOW_LABEL.LOGS && isRecord(payload) && typeof payload.id === 'number')
                this.awaitTakeBack()
            }),
          )
          this.stops.push(() => this.stopTakeBackWait())
        } catch (e) {
          logger.error('listen for own close requests error', e)
        }
      }
      this.stops.push(await this.logger_.handle())
    } catch (e) {
      logger.error('启动监听器失败', e)
    }
  }

  /** Main window: hold its own close until the log not yet saved is written. */
  private async guardOwnClose(): Promise<void> {
    try {
      this.stops.push(
        await this.bus.listen(WINDOW_EVENTS.CLOSE_REQUESTED, ({ payload }) => {
          if (labelOf(payload) !== WINDOW_LABEL.MAIN) return
          const id = isRecord(payload) ? payload.id : undefined
          if (typeof id === 'number') void this.onOwnCloseRequested(id)
        }),
      )
      await this.bus.guardClose(WINDOW_LABEL.MAIN, true)
      this.stops.push(() => {
        this.bus.guardClose(WINDOW_LABEL.MAIN, false).catch(() => undefined)
      })
    } catch (e) {
      logger.error('guard main window close error', e)
    }
  }

  /** One question about the log at a time, however the application is asked to end. */
  private async settle(options: Parameters<typeof settleUnsavedLog>[1] = {}): Promise<boolean> {
    if (this.exiting) return false
    this.exiting = true
    try {
      return await settleUnsavedLog(this.logger_, options)
    } finally {
      this.exiting = false
    }
  }

  /**
   * The main window is asked to close: write the log, then let it close.
   * When some of it cannot be written, the window stays while the
   * technician decides, and the application ends once that is settled.
   */
  private async onOwnCloseRequested(id: number): Promise<void> {
    const answer = (close: boolean) =>
      this.bus.answerClose(WINDOW_LABEL.MAIN, id, close).catch((e) => {
        logger.error('close main window error', e)
        return false
      })
    // Asked again while the question is open: that one answers.
    if (this.exiting) {
      await answer(false)
      return
    }
    let asked = false
    let end = true
    try {
      end = await this.settle({
        beforeAsking: async () => {
          asked = true
          await answer(false)
        },
      })
    } finally {
      if (!asked) await answer(true)
    }
    if (!(asked && end)) return
    // As a confirmed close ends: the ports first, so that the last save holds all the traffic.
    await closeAllPorts().catch((e) => logger.error('close ports before the end error', e))
    await processCtl.exit(0, { asked: true }).catch((e) => logger.error('exit error', e))
  }

  /** The log window, once its page has started: take the main window's log over. */
  async takeOver(): Promise<void> {
    if (this.isMain) return
    try {
      await this.logger_.takeOver()
    } catch (e) {
      logger.error('sync devlogger info error', e)
    }
  }

  stop(): void {
    this.detach()
    for (const stop of this.stops.splice(0)) {
      try {
        stop()
      } catch (e) {
        logger.error('停止监听器失败', e)
      }
    }
  }

  private detach(): void {
    for (const stop of this.attached.splice(0)) stop()
  }

  /** Main window: hold the log window's close and follow its end. */
  private async attach(): Promise<void> {
    try {
      const labels = await this.bus.windowLabels()
      if (!labels.includes(WINDOW_LABEL.LOGS)) {
        logger.warn('日志窗口未找到')
        return
      }
      this.detach()
      const stops: (() => void)[] = []
      stops.push(
        await this.bus.listen(WINDOW_EVENTS.DESTROYED, ({ payload }) => {
          if (labelOf(payload) !== WINDOW_LABEL.LOGS) return
          logger.info('日志窗口已销毁')
          this.logger_.peerGone()
          this.detach()
        }),
      )
      stops.push(
        await this.bus.listen(WINDOW_EVENTS.CLOSE_REQUESTED, ({ payload }) => {
          if (labelOf(payload) !== WINDOW_LABEL.LOGS) return
          const id = isRecord(payload) ? payload.id : undefined
          // A close that nobody holds (no id) is on its way already.
          if (typeof id === 'number') void this.onCloseRequested(id)
        }),
      )
      await this.bus.guardClose(WINDOW_LABEL.LOGS, true)
      stops.push(() => {
        this.bus.guardClose(WINDOW_LABEL.LOGS, false).catch(() => undefined)
      })
      this.attached = stops
    } catch (e) {
      logger.error('设置日志窗口监听器失败', e)
    }
  }

  /**
   * The log window asks to close: take its log back, then let it close. When
   * the log cannot be taken back, the window stays open and its next close
   * request tries again.
   */
  private async onCloseRequested(id: number): Promise<void> {
    if (this.closing) return
    this.closing = true
    try {
      await this.logger_.takeBack()
      await this.bus.answerClose(WINDOW_LABEL.LOGS, id, true)
      logger.info('日志窗口已关闭')
    } catch (e) {
      logger.error('关闭日志窗口失败', e)
      await this.bus.answerClose(WINDOW_LABEL.LOGS, id, false).catch(() => undefined)
    } finally {
      this.closing = false
    }
  }

  /**
   * Log window: the system asks the application to end and the main
   * window's page cannot (the shell asks this window only then). The log
   * this window holds is written as a close writes it, nothing is asked, and
   * the application ends.
   */
  private async endOnRequest(reason: unknown): Promise<void> {
    logger.warn('The system asks the application to end and the main window cannot: the log window writes its log and ends it', reason)
    await this.logger_.saveBeforeExit()
    await processCtl.exit(0, { asked: true }).catch((e) => logger.error('exit error', e))
  }

  /**
   * Log window, asked to close: the main window takes the log back and lets
   * it close. When it has not taken it within TAKE_BACK_LIMIT (its page
   * stands still), this window writes the log it holds and closes itself,
   * before the shell closes it unanswered.
   */
  private awaitTakeBack(): void {
    if (this.takeBackWait !== null) return
    const handed = this.logger_.handedBack
    this.takeBackWait = setTimeout(() => {
      this.takeBackWait = null
      void this.leaveUnlessTaken(handed)
    }, TAKE_BACK_LIMIT)
  }

  /** The wait has ended: a hand-back on its way decides first (the log went back, or stays to be written here). */
  private async leaveUnlessTaken(handed: number): Promise<void> {
    await this.logger_.handBackSettled()
    if (this.logger_.handedBack !== handed) return
    await this.leaveAlone()
  }

  private stopTakeBackWait(): void {
    if (this.takeBackWait !== null) clearTimeout(this.takeBackWait)
    this.takeBackWait = null
  }

  private async leaveAlone(): Promise<void> {
    try {
      logger.warn(`The main window did not take the device log back within ${TAKE_BACK_LIMIT} ms of this window's close: this window writes it and closes`)
      await this.logger_.saveBeforeLeaving()
      this.stop()
      await this.bus.destroySelf()
    } catch (e) {
      logger.error('close the log window alone error', e)
    }
  }

  /** Log window: when the main window is gone, write the log this window holds and end it too. */
  private async onWindowDestroyed(payload: unknown): Promise<void> {
    try {
      const label = labelOf(payload)
      if (label !== undefined && label !== WINDOW_LABEL.MAIN) return
      logger.info('检测到主窗口关闭')
      if ((await this.bus.windowLabels()).includes(WINDOW_LABEL.MAIN)) return
      this.stop()
      // Nobody takes it back any more.
      await this.logger_.saveBeforeExit()
      await this.bus.destroySelf()
    } catch (e) {
      logger.error('处理主窗口销毁事件失败', e)
    }
  }
}

let active: LogWindowSync | null = null

/**
 * Runs once in every window at page start: places the window's listeners,
 * takes the main window's log over in the log window once the root view is
 * mounted, and removes the listeners when the root view goes.
 */
export function useLogWindowSync(deviceLogger: DeviceLogger, bus: WindowBus): LogWindowSync {
  active?.stop()
  const sync = new LogWindowSync(deviceLogger, bus)
  active = sync
  const started = sync.start()
  const takeOver = () => {
    void started.then(() => sync.takeOver())
  }
  if (getCurrentInstance()) {
    onMounted(takeOver)
    onBeforeUnmount(() => sync.stop())
  } else {
    takeOver()
  }
  return sync
}
