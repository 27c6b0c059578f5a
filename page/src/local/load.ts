// Reading the device: one getinfo frame per group, sent in batches; every
// reply frame is read once and matched to its group by name; one time limit
// starts when the batching has ended.
import { messages } from '@/components/message/messages'
import { command, request, protocol, BatchedExchange, useDeviceStore, useDeviceDataStore } from '@/device'
import { useErrorLogStore } from '@/store/errorLog'
import { translate } from '@/i18n/useT'
import { getErrorMessage } from '@/utils/common'
import { logger } from '@/utils/logger'
import { loadOptions } from './options'
import { savedKeys } from './save'
import { checkValues } from '@/components/param/valueCheck'
import { closeFileMessages } from './paramFileMessage'
import { closeSaveRefusal } from './saveReport'
import { takeTurn } from './turns'

export type GroupType = 'info' | 'param' | 'dynamic' | 'command'

export interface LoadGroup {
  command: string
  type: GroupType | string
}

export const KIND_OF: Record<string, 'info' | 'param' | 'dynamic' | 'command'> = {
  info: 'info',
  param: 'param',
  dynamic: 'dynamic',
  command: 'command',
}

export interface ReadResult {
  code: 0 | 1
  data: Partial<Record<'info' | 'param' | 'dynamic' | 'command', Record<string, any>>>
  missingKeys?: string[]
}

export interface ReadFailure {
  code: 2 | 3 | 4
  message: string
}

export type ProgressEvent =
  | { event: 'Started'; data: { total: number } }
  | { event: 'Data'; data: { keys: string[]; length: number } }
  | { event: 'Finished'; data: { code: number } }

export interface GetInfoAllArgs {
  params: LoadGroup[]
  options?: { timeout?: number; interval?: number; signal?: AbortSignal | null; numLimit?: number; lenLimit?: number }
  onEvent?: (e: ProgressEvent) => void
}

type Rec = Record<string, any>

function isRecord(v: unknown): v is Rec {
  return typeof v === 'object' && v !== null && !Array.isArray(v)
}

function deepMerge(into: Rec, from: Rec): void {
  for (const [k, v] of Object.entries(from)) {
    if (isRecord(v) && isRecord(into[k])) deepMerge(into[k], v)
    else into[k] = v
  }
}

/** The groups one load reads, in the model's order, `tcmd` appended. */
export function chooseGroups(options: { hasParam?: boolean } = {}): LoadGroup[] {
  const list = (protocol.data as Rec)?.commands?.load?.commands
  if (!Array.isArray(list)) return []
  const hasParam = options.hasParam ?? true
  const commandsOn = useDeviceStore().devInfo?.g === 'ON'
  return [...list, { command: 'tcmd', type: 'command' }]
    .filter((g): g is LoadGroup => isRecord(g) && typeof g.command === 'string')
    .filter((g) => g.type !== 'command' || commandsOn)
    .filter((g) => hasParam || g.type !== 'param')
    .map((g) => ({ command: g.command, type: g.type }))
}

/** The read result's records from what answered, in group order. */
export function assemble(params: LoadGroup[], answered: Rec): ReadResult['data'] {
  const data: ReadResult['data'] = {}
  for (const g of params) {
    const kind = KIND_OF[g.type]
    if (kind) data[kind] ??= {}
  }
  for (const g of params) {
    const kind = KIND_OF[g.type]
    const group = answered[g.command.toLowerCase()]
    if (!kind || !isRecord(group)) continue
    for (const [k, v] of Object.entries(group)) if (k !== 'getinfo') data[kind]![k] = v
  }
  return data
}

/**
 * The batched reader. Resolves with code 0 (every group answered) or 1 (some
 * silent until the time limit); fails with a coded record when the link is not
 * open (3), the signal aborts (4) or a step before the batching fails (2).
 */
export async function getInfoAll(args: GetInfoAllArgs): Promise<ReadResult> {
  const params = args.params
  const onEvent = args.onEvent
  const opts = args.options ?? {}
  const fallback = loadOptions()
  const timeout = opts.timeout ?? fallback.timeout
  const interval = opts.interval ?? fallback.interval
  const numLimit = opts.numLimit ?? fallback.numLimit
  const lenLimit = opts.lenLimit ?? fallback.lenLimit
  const signal = opts.signal ?? null
  if (!request.isConnected()) throw { code: 3, message: '通信实例未打开' } satisfies ReadFailure

  const expected = params.map((g) => g.command.toLowerCase())
  const resObj: Rec = {}
  const missing = () => expected.filter((name) => !(name in resObj))

  const finish = (result: ReadResult) =>
    ex.settle((resolve) => {
      onEvent?.({ event: 'Finished', data: { code: result.code } })
      resolve(result)
    })
  const fail = (failure: ReadFailure) =>
    ex.settle((_, reject) => {
      onEvent?.({ event: 'Finished', data: { code: 1 } })
      reject(failure)
    })

  const ex: BatchedExchange<ReadResult> = new BatchedExchange<ReadResult>(
    { timeout, interval, numLimit, lenLimit, signal },
    {
      frames: () => params.map((g) => command.getRequest({ getinfo: { a: g.command } })),
      started: () => onEvent?.({ event: 'Started', data: { total: params.length } }),
      received: (frames, chunk) => {
        if (typeof chunk !== 'string' || chunk === '') logger.warn('Received invalid data format', typeof chunk)
        for (const frame of frames) deepMerge(resObj, command.parseInfo({ data: frame }))
        const answered = expected.filter((name) => name in resObj)
        onEvent?.({ event: 'Data', data: { keys: answered, length: answered.length } })
        if (answered.length === expected.length) {
          logger.info('Device info loaded successfully', { expected: expected.length, received: answered.length })
          finish({ code: 0, data: assemble(params, resObj) })
        }
      },
      beforeWrite: (batch, total) => {
        if (batch.text.length > 100) {
          logger.info('Sending batch commands', { count: batch.count, length: batch.text.length, progress: `${batch.next}/${total}` })
        }
      },
      setupFailed: (e) => {
        logger.error('GetInfo operation failed', { groups: expected, options: { timeout, interval }, state: { index: ex.index } }, e)
        fail({ code: 2, message: getErrorMessage(e) })
      },
      writeFailed: (e, position, total) => logger.error('Failed to write device info commands', e, { position, total }),
      timeLimit: () => {
        const left = missing()
        if (left.length === 0) {
          logger.info('Device info loaded successfully (timeout check)')
          finish({ code: 0, data: assemble(params, resObj) })
          return
        }
        logger.warn('Device info load timeout', {
          timeout,
          received: Object.keys(resObj),
          expected,
          missing: left,
        })
        finish({ code: 1, data: assemble(params, resObj), missingKeys: params.map((g) => g.command).filter((c) => left.includes(c.toLowerCase())) })
      },
      aborted: () => fail({ code: 4, message: 'abort' }),
    },
  )
  return ex.run()
}

export interface LoadDeviceOptions {
  tips?: boolean
  hasParam?: boolean
  hasLoading?: boolean
  isClear?: boolean
  signal?: AbortSignal | null
  /**
   * A successful load leaves alone a record another device operation wrote:
   * the automatic load of a new link does not erase what a save, format or
   * restore on the link before left there.
   */
  keepOtherRecord?: boolean
}

/** A load's own error record: the text it begins with, then what failed. */
function loadRecord(what: string): { content: string; count: number; operation: 'loadDevice' } {
  return { content: `${translate('error-log.loadDevice')}: ${what}`, count: 1, operation: 'loadDevice' }
}

/** Reads the device into the device-data store; never fails towards its caller. */
export async function loadDevice(options: LoadDeviceOptions = {}): Promise<void> {
  const { tips = false, hasParam = true, hasLoading = true, isClear = false, signal = null, keepOtherRecord = false } = options
  const data = useDeviceDataStore()
  const errorLog = useErrorLogStore()
  // A read that ends after the device data was cleared belongs to a link or
  // workflow that is gone: it writes nothing and tells the user nothing.
  const clearings = data.clearings
  const stale = () => data.clearings !== clearings
  if (hasLoading) data.setLoading(true)
  // A load of the forms' values waits for the operation on them before it
  // (a file's values going in, a save); a light load leaves them alone.
  const endTurn = hasParam ? await takeTurn('load') : undefined
  try {
    if (stale()) {
      logger.info('Load device: the device data was cleared before its turn; nothing is read.')
      return
    }
    // The operation it waited for may have ended the loading set above.
    if (hasLoading) data.setLoading(true)
    const params = chooseGroups({ hasParam })
    const { timeout, interval } = loadOptions()
    const res = await getInfoAll({ params, options: { timeout, interval, signal } })
    if (stale()) {
      logger.info('Load device: the device data was cleared while reading; the answers are dropped.')
      return
    }
    const param = res.data.param ?? {}
    if (hasParam) {
      data.updateParam(param, { isClear })
      data.updateReported(param, { isClear })
      data.updateValidateResult({}, { isClear: true })
      // A value the device reports outside its field's limits is marked where
      // it is shown, as a warning: it does not stop a save.
      checkValues(savedKeys()).catch((e) => logger.warn('Load device: the values could not be checked:', getErrorMessage(e)))
      // The forms hold the device's values now: no longer a file's, nor those
      // a save refused.
      closeFileMessages()
      closeSaveRefusal()
    }
    data.updateInfo({ ...(hasParam ? param : {}), ...(res.data.info ?? {}) }, { isClear })
    data.updateDy(res.data.dynamic ?? {}, { isClear })
    data.updateCommand(res.data.command ?? {}, { isClear })
    if (tips) {
      if (res.code === 1) {
        const keys = res.missingKeys ?? []
        errorLog.update({ ...loadRecord(keys.join(', ')), count: keys.length })
        // "Load ok!" only when every group answered; otherwise how many did.
        const total = params.length
        const loaded = Math.max(0, total - keys.length)
        const show = loaded > 0 ? messages.warning : messages.error
        show({ message: translate('message.load.loadedSome', { loaded, total }), duration: 6000, showClose: true })
      } else {
        messages.success(translate('message.load.ok'))
        // A device operation succeeded: the record of the one before goes
        // (a file's and the device log's are no device operation's).
        if (!keepOtherRecord) errorLog.update()
        else errorLog.clearOf('loadDevice')
      }
    }
  } catch (e) {
    if ((e as ReadFailure)?.code === 4) {
      logger.info('Load device operation was aborted')
    } else if (stale()) {
      logger.info('Load device: failed after the device data was cleared:', e)
    } else {
      logger.error('load device error: ', e)
      errorLog.update(loadRecord(getErrorMessage(e)))
      // A load the user waits for says that it failed, and why.
      if (tips) messages.error({ message: `${translate('message.load.failed')}: ${getErrorMessage(e)}`, duration: 6000, showClose: true })
    }
  } finally {
    // The clearing ended this read's loading; a read begun since keeps its own.
    if (hasLoading && !stale()) data.setLoading(false)
    endTurn?.()
  }
}

export function useLoadDevice() {
  return { loadDevice }
}
