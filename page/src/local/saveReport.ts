// The save's report: the messages that tell how a save went, the error
// record and the marks at the fields of the values it refused, with the
// labels the record names them by.
import { messages, type MessageHandler } from '@/components/message/messages'
import { useDeviceDataStore } from '@/device'
import { failedName, refusedNames, whenMended, type RefusedValue } from '@/components/param/valueCheck'
import { useErrorLogStore } from '@/store/errorLog'
import { translate } from '@/i18n/useT'
import { getErrorMessage } from '@/utils/common'
import { logger } from '@/utils/logger'
import { EARLIER_LINK_TEXT } from './earlierLink'

type Rec = Record<string, any>

function isRecord(v: unknown): v is Rec {
  return typeof v === 'object' && v !== null && !Array.isArray(v)
}

/** The message of the last save that did not save everything, while it is shown. */
let incompleteReport: MessageHandler | null = null
/** How it was shown, to show it again marked as the previous link's. */
let reportShown: { show: typeof messages.warning; message: string; earlier: boolean } | null = null

/**
 * The last save's refusal while the forms hold the values it names: stops
 * following them; the content of its error record as last said.
 */
let refusal: { stop: () => void; content: string } | null = null

function closeShown(): void {
  incompleteReport?.close()
  incompleteReport = null
  reportShown = null
}

/**
 * Closes the message of an incomplete save or a refused one (a new save,
 * another device, leaving the workflow); a refusal's values are no longer
 * followed.
 */
export function closeSaveReport(): void {
  refusal?.stop()
  refusal = null
  closeShown()
}

/**
 * The forms no longer hold the values the last save refused (mended, or
 * replaced by a load from the device or a file): its message closes, and its
 * error record goes unless another has taken its place.
 */
export function closeSaveRefusal(): void {
  if (!refusal) return
  const { content } = refusal
  closeSaveReport()
  const errorLog = useErrorLogStore()
  const record = errorLog.recordOf('device')
  if (record?.operation === 'saveDevice' && record.content === content) errorLog.clearSource('device')
}

function showReport(show: typeof messages.warning, message: string, earlier: boolean): void {
  const handler = show({
    message: earlier ? translate(EARLIER_LINK_TEXT, { text: message }) : message,
    duration: 0,
    showClose: true,
    customClass: 'save-report',
    onClose: () => {
      if (incompleteReport === handler) incompleteReport = null
    },
  })
  incompleteReport = handler ?? null
  reportShown = { show, message, earlier }
}

/**
 * The same device on a new link: the message of an incomplete save stays,
 * and says it is about the link before.
 */
export function markSaveReportEarlier(): void {
  const shown = reportShown
  if (!incompleteReport || !shown || shown.earlier) return
  closeShown()
  showReport(shown.show, shown.message, true)
}

/**
 * Tells the user how the save went: "Save ok!" only when every key was
 * acknowledged; otherwise how many of how many were saved (a warning when
 * some were, an error when none was), and why when the link was lost. That
 * message stays until the user closes it: a technician busy at the device
 * when the cable came off must still find it when looking back, behind the
 * lost link and the search that follows.
 */
export function reportSave(total: number, failed: number, lost: boolean): void {
  closeSaveReport()
  if (failed === 0) {
    messages.success(translate('message.save.ok'))
    return
  }
  const saved = Math.max(0, total - failed)
  const message = translate(lost ? 'message.save.lostSome' : 'message.save.savedSome', { saved, total })
  showReport(saved > 0 ? messages.warning : messages.error, message, false)
}

/** A refusal's message and the content of its error record, naming the values refused. */
function refusalTexts(refused: RefusedValue[]): { message: string; content: string } {
  const names = refusedNames(refused)
  return { message: translate('message.save.refused', { fields: names }), content: `${translate('error-log.saveRefused')}: ${names}` }
}

/**
 * Some of the values the last save refused are mended, the others still
 * refused: its message and its record (unless another has taken its place)
 * name those alone, where they stand.
 */
function refusedStill(still: RefusedValue[]): void {
  if (!refusal) return
  const { message, content } = refusalTexts(still)
  const shown = reportShown
  if (incompleteReport && shown) {
    shown.message = message
    incompleteReport.say(shown.earlier ? translate(EARLIER_LINK_TEXT, { text: message }) : message)
  }
  useErrorLogStore().revise('saveDevice', refusal.content, { content, count: still.length })
  refusal.content = content
}

/**
 * Tells the user a save wrote nothing and which values stopped it. The
 * message stays, as an incomplete save's does, until it is closed, the next
 * save begins or the forms no longer hold the values it names (see
 * `closeSaveRefusal`): it names fields of pages the user may have to visit,
 * as long as they hold them (a value mended, it names the others). The error
 * record in the status bar keeps the list once the message is closed, for
 * as long.
 */
export function reportRefused(refused: RefusedValue[]): void {
  closeSaveReport()
  const { message, content } = refusalTexts(refused)
  showReport(messages.error, message, false)
  useErrorLogStore().update({ content, count: refused.length, operation: 'saveDevice' })
  refusal = { content, stop: whenMended(refused, closeSaveRefusal, refusedStill) }
}

/** Tells the user the values could not be checked: nothing was written. */
export function reportInvalid(): void {
  messages.error(translate('message.save.validateFail'))
}

/** Tells the user the save failed before its result could be stored, and why. */
export function reportFailed(e: unknown): void {
  // Nothing was saved: say so, and why.
  messages.error(`${translate('message.save.failed')}: ${getErrorMessage(e)}`)
}

/** Field marks of the last save's refused values: value path to the mark set there. */
const refusedMarks = new Map<string, Rec>()

function markRefused(path: string, reason: string): void {
  const mark = { error: reason, validateStatus: 'error' }
  useDeviceDataStore().setValidateResult(path, mark)
  refusedMarks.set(path, mark)
}

/**
 * Takes the marks of the last save's refused values away before the next
 * one: a value still refused is marked again. A mark the field has since
 * replaced (the value was edited) is left to the field.
 */
export function clearRefusedMarks(): void {
  const data = useDeviceDataStore()
  for (const [path, mark] of refusedMarks) {
    const now = data.getValidateResult(path)
    if (isRecord(now) && now.error === mark.error && now.validateStatus === mark.validateStatus && !('input' in now)) {
      data.setValidateResult(path, undefined)
    }
  }
  refusedMarks.clear()
}

/**
 * The error record and the marks of a save's failed keys: the record is
 * cleared when none failed; otherwise it names each failed key by the field
 * at fault (page, card, row and label; see `failedName`), and each
 * one's save result says why at its card ("Not support", or the reason of a
 * value refused before sending, which also marks the field that holds it; a
 * key left unwritten for the device's own text, `kept`, gets a warning
 * there).
 */
export function recordSaveFailures(fail: Rec): void {
  const data = useDeviceDataStore()
  const errorLog = useErrorLogStore()
  const failedKeys = Object.keys(fail)
  if (failedKeys.length === 0) {
    errorLog.update()
  } else {
    const names = failedKeys.map((key) => {
      const field = fail[key]?.field
      return failedName(key, typeof field === 'string' ? field : undefined)
    })
    errorLog.update({ content: `${translate('error-log.saveDevice')}: ${names.join(', ')}`, count: failedKeys.length, operation: 'saveDevice' })
    for (const key of failedKeys) {
      logger.error('参数 ' + key + ' 设置失败: ' + JSON.stringify(fail[key]))
      const { field, reason, kept } = fail[key] ?? {}
      if (kept === true && typeof reason === 'string') {
        // The device's own text, left unwritten: the reason at its card, and
        // a warning (not a refusal) at the field that holds it.
        data.setSaveResult(key, { validateStatus: 'error', error: reason, message: fail[key], trigger: 'blur' })
        if (typeof field === 'string') data.setValidateResult(field, { error: reason, validateStatus: 'warning' })
      } else if (typeof reason === 'string') {
        // Refused before sending: the reason goes to the field that holds the
        // character, and to its card in place of "Not support".
        data.setSaveResult(key, { validateStatus: 'error', error: reason, message: fail[key], trigger: 'blur' })
        if (typeof field === 'string') markRefused(field, reason)
      } else {
        data.setSaveResult(key, { validateStatus: 'error', error: 'Not support', message: fail[key], trigger: 'blur' })
      }
    }
  }
}
