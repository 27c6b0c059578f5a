// Writing the parameters back: one frame per savable key, in batches; the
// device's acknowledgements are read once each and collected by key; one
// time limit covers the whole save once the batching has ended.
import {
  command,
  FrameValueError,
  request,
  protocol,
  mergeAcknowledged,
  useDeviceDataStore,
  maskFrame,
  BatchedExchange,
  type ParseResult,
} from '@/device'
import { translate } from '@/i18n/useT'
import { getErrorMessage, deepCopy } from '@/utils/common'
import { logger } from '@/utils/logger'
import { saveOptions } from './options'
import { closeFileMessages } from './paramFileMessage'
import { afterPaint, closeSaveLoading, openSaveLoading } from './dialogs'
import { checkValues, keptUnsendable, uncarriedIn, type RefusedValue } from '@/components/param/valueCheck'
import { FORBIDDEN_CHAR_TEXT } from '@/featureHooks/fieldCheck'
import { inTurn } from './turns'
import {
  clearRefusedMarks,
  closeSaveReport,
  markSaveReportEarlier,
  recordSaveFailures,
  reportFailed,
  reportInvalid,
  reportRefused,
  reportSave,
} from './saveReport'

export { closeSaveReport, markSaveReportEarlier }

type Rec = Record<string, any>

export interface WriteResult {
  success: Rec
  fail: Rec
  /** Set when the link to the device was lost before every key was answered. */
  lost?: boolean
}

/** Failure of a key left unanswered when the link to the device was lost. */
export const LINK_LOST = 'connection lost'


export type WriteEvent =
  | { event: 'Started'; data: { total: number } }
  | { event: 'Data'; data: { keys: string[]; length: number } }
  | { event: 'Finished'; data: { code: number; data?: WriteResult; message?: string } }

export interface WriteAllArgs {
  params: Rec
  timeout?: number
  interval?: number
  numLimit?: number
  lenLimit?: number
  resumeHeartbeatTime?: number
  signal?: AbortSignal | null
  onEvent?: (e: WriteEvent) => void
}

/**
 * Why the codec could not make a key's frame, when it refused a value (a "*"
 * or "#" in it): the reason, and `field` (the value path) when the refusal
 * names a place inside the key's value; nothing for any other failure.
 */
function refusedField(key: string, e: unknown): { field?: string; reason?: string } {
  // Only a refusal that names a place is one of a character; any other (a
  // frame with no command) has no reason to show at a field.
  const path = e instanceof FrameValueError ? e.path : undefined
  if (!path) return {}
  const reason = translate(FORBIDDEN_CHAR_TEXT)
  return path === key || path.startsWith(key + '.') ? { field: path, reason } : { reason }
}

/** How often the time-limit watcher looks whether the batching has ended. */
export const WATCH_STEP_MS = 200

function isRecord(v: unknown): v is Rec {
  return typeof v === 'object' && v !== null && !Array.isArray(v)
}

/** The savable keys of the model, in writing order. */
export function savableKeys(): string[] {
  const keys = (protocol.data as Rec)?.commands?.save?.valueKeys
  return isRecord(keys) ? Object.keys(keys) : []
}

/**
 * Keys that are device actions rather than settings: writing one runs the
 * action. The AI factory reset (`readas`) is listed among the savable keys of
 * some models, but it runs only from its own button after a confirmation;
 * a value the device reported for it must not reset the AI settings on every
 * save.
 */
export const ACTION_KEYS: ReadonlySet<string> = new Set(['readas'])

/**
 * A key's value as its frame carried it: the fields the model forces on a
 * save at their forced values, so that the forms show what the device was
 * sent.
 */
function asSent(key: string, value: unknown): unknown {
  const forced = (protocol.data as Rec)?.commands?.save?.valueKeys?.[key]?.mustVal
  return isRecord(value) && isRecord(forced) ? { ...value, ...forced } : value
}

/** The keys a save writes: every savable key present in the parameter record, in writing order; actions left out. */
export function savedKeys(): string[] {
  const param = useDeviceDataStore().param
  return savableKeys().filter((key) => key in param && !ACTION_KEYS.has(key))
}

/** Every savable key present in the parameter record, in writing order, deep-copied; actions left out. */
export async function getChange(): Promise<Rec> {
  const param = useDeviceDataStore().param
  const out: Rec = {}
  for (const key of savedKeys()) out[key] = deepCopy(param[key])
  return out
}

export function useParamChange() {
  return { getChange }
}

/**
 * The batched writer. Resolves with the acknowledged and failed keys once
 * every key is answered or the time limit has passed.
 */
export async function writeAll(args: WriteAllArgs): Promise<WriteResult> {
  if (!request.isConnected()) throw { code: 3, message: 'communication is not open' }
  const fallback = saveOptions()
  const timeout = args.timeout ?? fallback.timeout
  const interval = args.interval ?? fallback.interval
  const resumeHeartbeatTime = args.resumeHeartbeatTime ?? fallback.resumeHeartbeatTime
  const signal = args.signal ?? null
  const onEvent = args.onEvent
  const keys = Object.keys(args.params)
  const limits = { numLimit: args.numLimit ?? fallback.numLimit, lenLimit: args.lenLimit ?? fallback.lenLimit }
  const resObj: WriteResult = { success: {}, fail: {} }
  // What every frame received so far says, newer entries replacing older ones.
  const parsed: Pick<ParseResult, 'success' | 'fail'> = { success: {}, fail: {} }

  const settle = (fn: (resolve: (r: WriteResult) => void, reject: (e: unknown) => void) => void) =>
    ex.settle((resolve, reject) => {
      logger.debug('write res filled')
      fn(resolve, reject)
      const resume = () => request.setWriting(false)
      if (resumeHeartbeatTime > 0) setTimeout(resume, resumeHeartbeatTime)
      else resume()
    })
  const answered = () => [...Object.keys(resObj.success), ...Object.keys(resObj.fail)]
  const complete = () => {
    if (ex.isResolve || !keys.every((k) => k in resObj.success || k in resObj.fail)) return
    logger.info('write completed with results for all keys')
    settle((resolve) => {
      onEvent?.({ event: 'Finished', data: { code: 0, data: resObj } })
      resolve(resObj)
    })
  }

  // The link is gone (unplugged, closed by the status machine): nothing
  // more can be answered, so the save ends at once and says why.
  const lost = () => {
    if (ex.isResolve) return
    for (const key of keys) {
      if (!(key in resObj.success) && !(key in resObj.fail)) resObj.fail[key] = { code: 1, message: LINK_LOST }
    }
    logger.warn('write stopped: the link to the device was lost', { answered: answered().length, total: keys.length })
    resObj.lost = true
    settle((resolve) => {
      onEvent?.({ event: 'Finished', data: { code: 1, data: resObj, message: LINK_LOST } })
      resolve(resObj)
    })
  }

  const ex: BatchedExchange<WriteResult> = new BatchedExchange<WriteResult>(
    // The time limit starts at the first look after the batching has ended.
    { timeout, interval, ...limits, signal, timeLimitStep: WATCH_STEP_MS, linkCheckStep: WATCH_STEP_MS },
    {
      // Frames first: a value the frame cannot carry fails its key here
      // instead of being sent.
      frames: () => {
        const frames: string[] = []
        for (const key of keys) {
          // Text the frames cannot carry fails its key alone, before the
          // batch it would go in could fail as a whole.
          const bad = uncarriedIn(args.params[key], key)
          if (bad) {
            logger.error(`write param error: ${key}`, `${bad.path}: ${bad.error}`)
            resObj.fail[key] = { code: 1, message: bad.error, field: bad.path, reason: bad.error }
            continue
          }
          try {
            frames.push(command.getRequest({ [key]: args.params[key] }))
          } catch (e) {
            logger.error(`write param error: ${key}`, getErrorMessage(e))
            resObj.fail[key] = { code: 1, message: getErrorMessage(e), ...refusedField(key, e) }
          }
        }
        return frames
      },
      started: () => {
        onEvent?.({ event: 'Started', data: { total: keys.length } })
        // Keys refused before sending may be all there is; with no key at
        // all the save ends at the first chunk or the time limit.
        if (keys.length > 0) complete()
      },
      received: (frames) => {
        if (frames.length > 0) {
          const now = command.parseResponse({ data: frames.join('') })
          Object.assign(parsed.success, now.success)
          Object.assign(parsed.fail, now.fail)
        }
        for (const key of keys) {
          if (key in parsed.success) {
            resObj.success[key] = parsed.success[key]
            delete resObj.fail[key]
          } else if (key in parsed.fail) {
            resObj.fail[key] = parsed.fail[key]
          }
        }
        const done = answered()
        onEvent?.({ event: 'Data', data: { keys: done, length: done.length } })
        complete()
      },
      beforeWrite: () => request.setWriting(true),
      afterWrite: (batch) => logger.debug('write data', maskFrame(batch.text)),
      setupFailed: (e) => {
        logger.error('write error: ', e)
        settle((_, reject) => {
          onEvent?.({ event: 'Finished', data: { code: 1, message: getErrorMessage(e) } })
          reject(e)
        })
      },
      writeFailed: (e) => {
        logger.error('write param error: ', e)
        if (!request.isConnected()) lost()
      },
      timeLimit: () => {
        for (const key of keys) {
          if (!(key in resObj.success) && !(key in resObj.fail)) resObj.fail[key] = { code: 1, message: 'timeout' }
        }
        logger.warn('write timeout message: \n' + maskFrame(ex.allData))
        settle((resolve) => {
          onEvent?.({ event: 'Finished', data: { code: 2, data: resObj } })
          resolve(resObj)
        })
      },
      aborted: () =>
        settle((_, reject) => {
          onEvent?.({ event: 'Finished', data: { code: 1, message: 'abort write' } })
          reject({ code: 4, message: 'abort' })
        }),
      linkLost: lost,
    },
  )
  return ex.run()
}

/** The values refused among those of the keys a save writes (true: refused, without naming them). */
type Validator = (keys: string[]) => RefusedValue[] | boolean | Promise<RefusedValue[] | boolean>
const validateForms: Validator = (keys) => checkValues(keys)
let validator: Validator = validateForms

/** Replaces the check of the values run before a save (tests); true means a value was refused. */
export function setSaveValidator(next: Validator | null): void {
  validator = next ?? validateForms
}

function percent(length: number, total: number): number {
  return total > 0 ? Math.round((length / total) * 100 * 100) / 100 : 0
}

/**
 * Validates, writes every savable key and stores what the device acknowledged,
 * once the values a load is putting into the forms are all there.
 */
export function saveDevice(): Promise<void> {
  const clearings = useDeviceDataStore().clearings
  return inTurn('save', () => {
    // The device it was asked of went while it waited: its values are gone
    // with it, and another device's are not what the user saved.
    if (useDeviceDataStore().clearings !== clearings) {
      logger.warn('save dropped: the device data was cleared while it waited for its turn')
      reportFailed(translate('message.action.lostConnect'))
      return
    }
    return saveForms()
  })
}

async function saveForms(): Promise<void> {
  const data = useDeviceDataStore()
  // Every value the save would write is checked first: one refused, and
  // nothing is written.
  let refused: RefusedValue[] | boolean = true
  try {
    refused = await validator(savedKeys())
  } catch (e) {
    logger.error('validate error: ', e)
  }
  if (Array.isArray(refused) && refused.length > 0) {
    reportRefused(refused)
    return
  }
  if (refused === true) {
    reportInvalid()
    return
  }
  data.setLoading(true)
  closeSaveReport()
  try {
    data.updateSaveResult({}, { isClear: true })
    clearRefusedMarks()
    const changes = await getChange()
    logger.info('changeList', Object.keys(changes))
    // A key holding the device's own text that a frame cannot carry back is
    // left as it is on the device: not written, counted as not saved.
    const unsent: Rec = {}
    for (const key of Object.keys(changes)) {
      const kept = keptUnsendable(key)
      if (!kept) continue
      logger.warn(`write param skipped: ${key}`, `${kept.path}: the device's own text cannot be sent back`)
      unsent[key] = { code: 1, message: kept.error, field: kept.path, reason: kept.error, kept: true }
    }
    const total = Object.keys(changes).length
    const params: Rec = {}
    for (const [key, value] of Object.entries(changes)) if (!(key in unsent)) params[key] = value
    const { timeout, interval } = saveOptions()
    let sending = 0
    let finished = false
    const res = await writeAll({
      params,
      timeout,
      interval,
      onEvent: (e) => {
        if (e.event === 'Started') {
          logger.info('writeAll payload', e)
          sending = e.data.total
          openSaveLoading({ type: 1, progress: 0 })
        } else if (e.event === 'Data') {
          if (!finished) openSaveLoading({ type: 1, progress: percent(e.data.length, sending) })
        } else {
          // The bar keeps what the save reached until the result shows.
          logger.info('writeAll payload', { event: e.event, code: e.data.code })
          finished = true
        }
      },
    })
    await afterPaint()
    closeSaveLoading()
    logger.info('write res', { success: Object.keys(res.success), fail: Object.keys(res.fail) })
    // What the device acknowledged, laid over what was sent: an echo that
    // leaves out the allowed values keeps them.
    const acknowledged: Rec = {}
    for (const [key, value] of Object.entries(res.success)) acknowledged[key] = mergeAcknowledged(asSent(key, changes[key]), value)
    data.updateParam(acknowledged, { isRaw: true })
    data.updateReported(acknowledged)
    // The keys left unwritten first: they failed before anything was sent.
    const fail: Rec = { ...unsent, ...res.fail }
    const failedKeys = Object.keys(fail)
    reportSave(total, failedKeys.length, res.lost === true)
    if (failedKeys.length === 0) closeFileMessages()
    recordSaveFailures(fail)
  } catch (e) {
    logger.error('confirm error: ', e)
    closeSaveLoading()
    reportFailed(e)
  } finally {
    data.setLoading(false)
  }
}

export function useSaveDevice() {
  return { saveDevice }
}
