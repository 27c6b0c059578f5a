// Formatting the device's storage: one dialog goes from the confirmation to
// the progress bar to the result. The device reports its progress to a
// getinfo query asked every 300 ms until it says 100.
import { command, request } from '@/device'
import { useErrorLogStore } from '@/store/errorLog'
import { translate } from '@/i18n/useT'
import { logger } from '@/utils/logger'
import { tieToLink } from '@/components/dialog/linkTies'
import { closeDialog, dialogAttrs, FRAME, showDialog } from './dialogs'

export const FORMAT_TIMING = {
  /** Time limit of the format command's acknowledgement. */
  commandTimeout: 5000,
  /** How often the progress is asked for. */
  pollInterval: 300,
  /** The whole format, from the acknowledgement on. */
  formatTimeout: 300000,
  /** Between 100 % and the success result. */
  successDelay: 1000,
}

interface Operation {
  controller: AbortController
  ended: boolean
  lost: boolean
  /** The link it ran on has been replaced: its result says so. */
  earlier: boolean
  timer?: ReturnType<typeof setTimeout>
  successTimer?: ReturnType<typeof setTimeout>
}

/** The operation of the dialog, from the confirmation on. */
let current: Operation | null = null

const NAME = 'FdiskFomat'

/** Unties the dialog from the link it asks something of, while it does. */
let untie: (() => void) | null = null

/**
 * Whether the dialog with these attributes asks something of the present
 * link: the confirmation, the progress of a running format, the lost link
 * over a confirmation. An outcome does not, nor does the progress at 100 %,
 * whose success is due.
 */
function asksOfLink(attrs: Record<string, unknown>): boolean {
  if (attrs.outcome === true) return false
  return !((attrs.type ?? 1) === 2 && current?.ended)
}

/**
 * Shows the dialog with these attributes. Every set carries the operation's
 * answer to a lost device (`disconnectCallback`), which the dialog's view
 * calls while it lives. While it asks something of the link, a new link
 * ends the format and closes it.
 */
export function openFdiskFomat(attrs: Record<string, unknown>): void {
  const type = attrs.type ?? 1
  showDialog(NAME, { ...FRAME, width: type === 1 ? 420 : 294, ...attrs, disconnectCallback: onFormatDisconnect })
  untie?.()
  untie = asksOfLink(attrs) ? tieToLink(endFormat) : null
}

export function closeFdiskFomat(): void {
  untie?.()
  untie = null
  closeDialog(NAME)
}

/** Ends the operation, if one runs, and closes the dialog. */
function endFormat(): void {
  const op = current
  if (op) {
    endTimers(op)
    if (!op.ended) op.controller.abort()
  }
  closeFdiskFomat()
}

function recordFailure() {
  useErrorLogStore().update({ content: `${translate('topBar.formatDisk')}: ${translate('message.fdisk.failedSome')}`, count: 1, operation: 'formatDisk' })
}

/** A result of the confirmed format: its outcome, which stays until the user closes it. */
function showResult(op: Operation, resType: 1 | 2, message: string) {
  openFdiskFomat({ type: 3, resType, message, outcome: true, earlier: op.earlier })
}

/** Opens the confirmation; the format starts when the user confirms. */
export function formatDisk(): void {
  openFdiskFomat({ type: 1, fdiskCallback: confirmFormat })
}

export function useFdiskFomat() {
  return { formatDisk, openFdiskFomat, closeFdiskFomat }
}

/** The confirmation's "Confirm": a new operation with its abort controller. */
export function confirmFormat(): Promise<void> {
  const op: Operation = { controller: new AbortController(), ended: false, lost: false, earlier: false }
  if (current) endTimers(current)
  current = op
  openFdiskFomat({ type: 2, progress: 0 })
  return runFormat(op)
}

function endTimers(op: Operation) {
  clearTimeout(op.timer)
  clearTimeout(op.successTimer)
}

/** The device's progress in the text received, as a number, or null. */
export function progressOf(text: string): number | null {
  const info = command.parseInfo({ data: text })
  const field = info.fdisk?.fdisk?.a
  if (typeof field !== 'string') return null
  const n = Number(field)
  return Number.isFinite(n) ? n : null
}

async function runFormat(op: Operation): Promise<void> {
  try {
    // A lost link ends the wait at once: the device may be found again
    // before the next look at the link, and the answer read then belongs to
    // the link that went.
    await request.exchange({
      id: 'fdisk',
      params: { a: 'all' },
      timeout: FORMAT_TIMING.commandTimeout,
      retries: 1,
      signal: op.controller.signal,
    })
  } catch (e) {
    logger.error('fdisk', e)
    op.ended = true
    recordFailure()
    // A lost link keeps its own result in the dialog.
    if (!op.lost) showResult(op, 1, 'message.fdisk.failedSome')
    return
  }
  if (op.lost) {
    // Acknowledged, but the link was lost before the answer was read: the
    // format's outcome is the lost connection, and nothing more is asked.
    op.ended = true
    recordFailure()
    return
  }
  op.timer = setTimeout(() => {
    if (op.ended) return
    logger.info('format disk timeout')
    op.ended = true
    showResult(op, 1, 'message.fdisk.timeout')
  }, FORMAT_TIMING.formatTimeout)

  try {
    await request.exchange({
      id: 'getinfo',
      params: { a: 'fdisk' },
      repeat: true,
      interval: FORMAT_TIMING.pollInterval,
      timeout: FORMAT_TIMING.formatTimeout,
      retries: Math.ceil(FORMAT_TIMING.formatTimeout / FORMAT_TIMING.pollInterval),
      signal: op.controller.signal,
      fn: (text: string) => {
        if (op.ended || op.lost) return { code: 0, message: 'ended' }
        const value = progressOf(text)
        logger.debug('get fdisk', value)
        if (value === 100) {
          op.ended = true
          openFdiskFomat({ type: 2, progress: 100 })
          clearTimeout(op.timer)
          useErrorLogStore().update()
          // The device has formatted the disk: that is the outcome, also
          // when the link goes before it shows.
          op.successTimer = setTimeout(() => showResult(op, 2, 'message.fdisk.success'), FORMAT_TIMING.successDelay)
          return { code: 0, message: 'formatted' }
        }
        if (value !== null) openFdiskFomat({ type: 2, progress: value })
        return { code: 4, message: 'formatting' }
      },
    })
  } catch (e) {
    logger.error('fdisk', e)
    clearTimeout(op.timer)
    if (op.ended && !op.lost) return
    op.ended = true
    recordFailure()
    if (op.lost) return // the lost-connection result is showing
    // A link that went away is reported as such even before the status
    // machine has noticed it.
    if (!request.isConnected()) {
      op.lost = true
      showResult(op, 1, 'message.action.lostConnect')
    } else {
      showResult(op, 1, 'message.fdisk.failedSome')
    }
  }
}

/**
 * A lost device while the dialog shows: a running format stops and says the
 * link was lost; a later confirmation gives way to the same words. A format
 * that has ended (100 % reported, timed out, failed) keeps its outcome.
 */
export function onFormatDisconnect(): void {
  const op = current
  const attrs = dialogAttrs(NAME)
  if (!op || !attrs?.visible) return
  if (attrs.type === 1) {
    // Asked of the link that went: not an outcome, gone with the next link.
    openFdiskFomat({ type: 3, resType: 1, message: 'message.action.lostConnect' })
    return
  }
  if (op.ended) return
  op.lost = true
  clearTimeout(op.timer)
  op.controller.abort()
  showResult(op, 1, 'message.action.lostConnect')
}

/**
 * A new link, once what asked something of the link before has closed (see
 * linkTies). To the same device, the format's outcome (a result, or the
 * success due one second after 100 %) stays, marked as the previous link's.
 * Another device closes the dialog whatever it shows.
 */
export function formatOnNewLink(sameDevice: boolean): void {
  const attrs = dialogAttrs(NAME)
  if (sameDevice && attrs?.visible) {
    if (current) current.earlier = true
    if (attrs.type === 3) openFdiskFomat({ ...attrs, earlier: true })
    return
  }
  endFormat()
}

/** Forgets the operation (tests). */
export function resetFormat(): void {
  if (current) endTimers(current)
  current = null
  untie?.()
  untie = null
}
