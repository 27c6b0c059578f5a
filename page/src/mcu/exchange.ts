// The upgrade exchange: the page announces the firmware file by its MD5
// digest and size, the device then asks for it piece by piece (offset, size,
// progress) and finally reports a result; the page answers every request with
// the bytes as hexadecimal text and acknowledges the result.
import SparkMD5 from 'spark-md5'
import { messages } from '@/components/message/messages'
import { invoke } from '@/bridge/korbi'
import { command, accumulating, request } from '@/device'
import { translate } from '@/i18n/useT'
import { encodeGbk, toBytes } from '@/utils/codec'
import { getErrorMessage, isRecord, type CodedResult } from '@/utils/common'
import { logger } from '@/utils/logger'
import { MCU_UPGRADE_STATUS, UPGRADE_FLOW_STATUS } from './constants'
import { useDeviceInfoUpdater, useMcuUpgradeShared, useRestartMessage } from './device'
import {
  provideData,
  resetUpgradeProgress,
  setIsButtonLoading,
  setUpgradeFileData,
  setUpgradeFilePath,
  setUpgradeFlowStatus,
  setUpgradeProgress,
  useMcuLog,
  type UpgradeData,
} from './shared'
import { useMcuUpgradeStoreHook } from './store'
import './dialogs'

export const DATA_CACHE_TIMEOUT = 5000
export const FILE_INFO_TIMEOUT = 5000
export const STOP_TIMEOUT = 5000
export const AFTER_SUCCESS_REFRESH_DELAY = 1000
/** The progress, in percent, between two records of the transfer in the log. */
const PROGRESS_LOG_STEP = 10

type Callback = (kind: 'write', frame: string) => void

const t = (key: string) => translate(key)

// ---- frames ---------------------------------------------------------------

async function frameOf(item: string, value: Record<string, unknown>): Promise<string> {
  await command.whenReady()
  return command.getRequest({ [item]: value }, { hasAuth: false })
}

/**
 * The frame at once when the codecs are in (always so once the upgrade
 * runs), so that an answer leaves within the handling of the request.
 */
function frameNow(item: string, value: Record<string, unknown>): Promise<string> | string {
  return command.ready ? command.getRequest({ [item]: value }, { hasAuth: false }) : frameOf(item, value)
}

/**
 * Writes the whole of a frame, however many writes the line takes: ASCII
 * text as text (one character a byte), other frames as their bytes.
 */
async function writeWhole(frame: string | Uint8Array): Promise<void> {
  let done = 0
  let idle = 0
  while (done < frame.length) {
    const rest = done === 0 ? frame : typeof frame === 'string' ? frame.slice(done) : frame.subarray(done)
    const n = Number(await request.send(rest, { record: null }))
    if (Number.isFinite(n) && n > 0) {
      done += n
      idle = 0
    } else if (++idle >= 50) {
      throw new Error(`write stalled after ${done} of ${frame.length} bytes`)
    }
  }
}

async function writeFrame(frame: string, callback?: Callback): Promise<void> {
  callback?.('write', frame)
  await writeWhole(frame)
}

/**
 * Announces the file; resolves the accepted reply, or code 0 with data "error"
 * when the device refuses. The reply is taken the moment it arrives (the
 * device begins asking for the file right after it), not at the write-until's
 * next look.
 */
export async function mcuFileInfo(options: {
  md5: string
  fileSize: number
  callback?: Callback
  /**
   * Raised when the device begins asking for the file before its answer is
   * in: that says it took the file, and the wait ends at once (the result
   * then has `requested` set and empty values).
   */
  requested?: AbortSignal
}): Promise<CodedResult & { requested?: boolean }> {
  const frame = await frameOf('fileinfo', { a: options.md5, b: String(options.fileSize) })
  options.callback?.('write', frame)
  const parse = accumulating((text) => command.parseResponse({ data: text, id: 'fileinfo', description: '文件信息下发' }))
  type Reply = CodedResult & { success?: Record<string, any>; refused?: boolean }
  const judge = (chunk: unknown): Reply => {
    const r = parse(chunk) as Reply & { fail?: Record<string, unknown> }
    // A refusal ends the exchange as well.
    if (r.code === 2 && r.fail && 'fileinfo' in r.fail) return { ...r, code: 0, refused: true }
    return r
  }
  let settled: Reply | null = null
  let take: (r: Reply) => void = () => undefined
  const taken = new Promise<Reply>((resolve) => (take = resolve))
  const stopListening = await request.listen((text) => {
    if (settled) return
    const r = judge(text)
    if (r.code === 0) {
      settled = r
      take(r)
    }
  }, true)
  const requested = options.requested
  const ASKED: Reply = { code: 0, message: 'requested' }
  const askedFor = new Promise<Reply>((resolve) => {
    const asked = () => resolve(ASKED)
    if (requested?.aborted) asked()
    else requested?.addEventListener('abort', asked, { once: true })
  })
  let result: Reply
  try {
    // The exchange itself ends quietly at its next look, with the same reply
    // (or as answered when the device is already asking for the file).
    const until = request.exchange({
      id: 'fileinfo',
      frame,
      timeout: FILE_INFO_TIMEOUT,
      fn: () => settled ?? (requested?.aborted ? ASKED : { code: 4, message: '文件信息下发未找到响应消息' }),
    }) as Promise<Reply>
    until.catch(() => undefined)
    result = await Promise.race([until, taken, askedFor])
  } finally {
    stopListening()
  }
  if (result.refused) return { code: 0, message: '文件信息下发失败', data: 'error' }
  if (result === ASKED) {
    return { code: 0, message: 'requested', data: { md5: '', fileSize: '' }, requested: true }
  }
  const reply = result.success?.fileinfo ?? {}
  return { code: 0, message: 'success', data: { md5: reply.a ?? '', fileSize: reply.b ?? '' } }
}

export async function mcuFileData(options: { offset: number; size: number; hexData: string; callback?: Callback }): Promise<void> {
  const value = { a: String(options.offset), b: String(options.size), c: options.hexData }
  const built = frameNow('filedata', value)
  await writeFrame(typeof built === 'string' ? built : await built, options.callback)
}

export async function mcuUpgradeResult(options: { result: string; description: string; callback?: Callback }): Promise<void> {
  const frame = await frameOf('upgraderesult', { a: options.result, b: options.description })
  options.callback?.('write', frame)
  // The description is the device's own text, not always ASCII: it goes back
  // as text, encoded as the device encodes (the rest follows a short write).
  const bytes = encodeGbk(frame)
  const n = Number(await request.send(frame, { record: null }))
  if (Number.isFinite(n) && n >= 0 && n < bytes.length) await writeWhole(bytes.subarray(n))
}

export async function mcuUpgradeCtrl(options: {
  action: string
  callback?: Callback
  timeout?: number
  retries?: number
}): Promise<CodedResult> {
  const frame = await frameOf('upgradectrl', { a: options.action })
  options.callback?.('write', frame)
  const result = (await request.exchange({
    id: 'upgradectrl',
    frame,
    description: '升级控制',
    timeout: options.timeout ?? STOP_TIMEOUT,
    retries: options.retries ?? 1,
  })) as CodedResult & { success?: Record<string, any> }
  return { code: 0, message: 'success', data: result.success ?? {} }
}

// ---- the receive buffer ---------------------------------------------------

const STAR_FRAME = /\*([^*]+)(?=\*)/g

/**
 * What is left of a text once its complete frames are taken: the text from
 * the closing asterisk of the last complete frame on (a frame may begin on
 * it), or, without a complete frame, from the first asterisk on; nothing
 * when that is all there is.
 */
export function unfinishedTail(text: string): string {
  let end = -1
  for (const m of text.matchAll(STAR_FRAME)) end = (m.index ?? 0) + m[0].length
  if (end >= 0) return end + 1 < text.length ? text.slice(end) : ''
  const start = text.indexOf('*')
  return start < 0 ? '' : text.slice(start)
}

class DataCache {
  text = ''
  private timer: ReturnType<typeof setTimeout> | null = null

  append(chunk: string): void {
    this.text += chunk
    if (this.timer === null && this.text) this.arm()
  }

  /** Keeps only `tail` (what came after the frames handled); a new tail gets its own time. */
  keep(tail: string): void {
    const changed = tail !== this.text
    this.text = tail
    if (!tail) this.cancel()
    else if (changed) {
      this.cancel()
      this.arm()
    }
  }

  clear(): void {
    this.text = ''
    this.cancel()
  }

  private arm(): void {
    this.timer = setTimeout(() => {
      this.timer = null
      if (this.text) {
        logger.debug('数据缓存超时，清空缓存:', this.text.length, this.text.slice(0, 100))
        this.text = ''
      }
    }, DATA_CACHE_TIMEOUT)
  }

  private cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer)
    this.timer = null
  }
}

const cache = new DataCache()

/**
 * The announcement awaiting its answer, if any: raised when the device begins
 * asking for the file first (a device that asks has taken the file).
 */
let announcement: AbortController | null = null

export function clearDataCache(): void {
  cache.clear()
}

/** The receive buffer's text (tests). */
export function dataCacheText(): string {
  return cache.text
}

export interface UpgradeParse extends CodedResult {
  success: Record<string, any>
  fail: Record<string, any>
  origin: string
}

/** The device's requests in the text: code 0 when a data request or a result is among them. */
export function parseMcuUpgradeData(text: string): UpgradeParse {
  try {
    const r = command.parseDeviceRequest({ data: text, description: 'MCU升级数据', quiet: true })
    const success = (r.success ?? {}) as Record<string, any>
    if (!success.filedata && !success.upgraderesult) {
      return { code: 2, message: '未检测到 filedata 和 upgraderesult 指令', success, fail: {}, origin: text }
    }
    return { code: 0, message: 'success', success, fail: {}, origin: text }
  } catch (e) {
    return { code: 1, message: `MCU升级数据解析失败: ${getErrorMessage(e)}`, success: {}, fail: {}, origin: text }
  }
}

// ---- answering the device -------------------------------------------------

/** A decimal count of the device's request: digits only (absent or empty is 0); null for anything else. */
function countOf(value: unknown): number | null {
  if (value === undefined || value === null) return 0
  const text = String(value).trim()
  if (text === '') return 0
  if (!/^\d{1,15}$/.test(text)) return null
  return Number(text)
}

const HEX_DIGITS = new TextEncoder().encode('0123456789abcdef')
const ascii = new TextDecoder()

/** Lower-case hexadecimal text of the bytes, two digits a byte. */
export function toHex(bytes: Uint8Array): string {
  const out = new Uint8Array(bytes.length * 2)
  for (let i = 0, j = 0; i < bytes.length; i++, j += 2) {
    out[j] = HEX_DIGITS[bytes[i] >> 4]
    out[j + 1] = HEX_DIGITS[bytes[i] & 15]
  }
  return ascii.decode(out)
}

function toast(kind: 'success' | 'warning' | 'error', text: string): void {
  try {
    messages({ type: kind, message: text })
  } catch (e) {
    logger.error('message error', getErrorMessage(e))
  }
}

/**
 * The digests of the loaded files. A loaded file is only ever replaced, never
 * changed, so its digest is worked out once, when it is loaded, and the start
 * of an upgrade finds it ready.
 */
const digests = new WeakMap<Uint8Array, string>()

function fileDigest(bytes: Uint8Array): string {
  let digest = digests.get(bytes)
  if (digest === undefined) {
    const spark = new SparkMD5.ArrayBuffer()
    spark.append(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer)
    digest = spark.end()
    digests.set(bytes, digest)
  }
  return digest
}

/** Keeps a firmware file read whole as the one to upgrade with, its progress reset and its digest ready. */
export function keepUpgradeFile(bytes: Uint8Array, data: UpgradeData = provideData()): void {
  setUpgradeFileData(bytes, data)
  resetUpgradeProgress(data)
  try {
    fileDigest(bytes)
  } catch (e) {
    // Worked out again at the start, which reports the failure.
    logger.warn('计算文件哈希失败:', getErrorMessage(e))
  }
}

/** What the current transfer's data answers have sent (for the log's summary). */
const sent = { answers: 0, bytes: 0, progress: -1 }

function resetSent(): void {
  sent.answers = 0
  sent.bytes = 0
  sent.progress = -1
}

/** Every user of the window works on the same receive buffer. */
export function useMcuUpgradeData() {
  const data = provideData()
  const store = useMcuUpgradeStoreHook()
  const log = useMcuLog(data)
  const { closeRestartMessage, showRestartMessage } = useRestartMessage()
  const { showUpgradeResultDialog } = useMcuUpgradeShared()
  const { updateDeviceInfoAfterUpgrade } = useDeviceInfoUpdater()
  const logWrite: Callback = (_kind, frame) => log.add(frame, 'write')

  async function calculateFileHash(bytes: Uint8Array): Promise<string> {
    try {
      return fileDigest(bytes)
    } catch (e) {
      logger.error('计算文件哈希失败:', e)
      throw e
    }
  }

  // The transfer's data answers are summarised in the log: one record each
  // time the progress passes a tenth (and at the result), not several per
  // request.
  async function answerFileData(req: Record<string, unknown>): Promise<void> {
    const offset = countOf(req.a)
    const size = countOf(req.b)
    const progress = countOf(req.c)
    const params = { offset: req.a, size: req.b, progress: req.c }
    // The progress record is written once the answer is on its way: the
    // device waits for the answer, not for the log.
    let progressLine: unknown[] | null = null
    const logProgress = () => {
      if (progressLine) logger.info(...progressLine)
      progressLine = null
    }
    if (progress !== null) {
      const percent = Math.min(progress, 100)
      setUpgradeProgress(percent, undefined, undefined, data)
      const step = Math.floor(data.upgradeProgress / PROGRESS_LOG_STEP)
      if (sent.progress !== step) {
        sent.progress = step
        progressLine = ['更新升级进度:', `${data.upgradeProgress}%`, '文件数据请求参数:', params, '已发送:', { answers: sent.answers, bytes: sent.bytes }]
      }
    }
    try {
      const file = data.upgradeFileData
      if (!file) {
        logProgress()
        logger.error('没有升级文件数据', params)
        toast('error', t('mcu.upgrade.message.noUpgradeFileData'))
        return
      }
      if (offset === null || size === null) {
        logProgress()
        logger.error('文件数据请求参数无效', params)
        return
      }
      if (offset >= file.length) {
        logProgress()
        logger.error('请求的偏移量超出文件范围', { offset, fileSize: file.length })
        return
      }
      const length = Math.min(size, file.length - offset)
      const hexData = toHex(file.subarray(offset, offset + length))
      try {
        await mcuFileData({ offset, size: length, hexData, callback: logWrite })
      } finally {
        logProgress()
      }
      sent.answers += 1
      sent.bytes += length
    } catch (e) {
      logProgress()
      logger.error('处理文件数据请求失败:', getErrorMessage(e), params)
      toast('error', `${t('mcu.upgrade.message.fileDataRequestProcessFailed')}: ${getErrorMessage(e)}`)
    }
  }

  function setStatusIfConnected(status: string, name: string): void {
    if (store.isConnected) store.setUpgradeStatus(status)
    else logger.warn(`Unexpected state transition to ${name}.`)
  }

  async function handleResult(req: Record<string, unknown>): Promise<void> {
    const result = typeof req.a === 'string' ? req.a : ''
    const description = typeof req.b === 'string' ? req.b : ''
    logger.info('升级结果请求参数:', { result, description }, '文件数据发送成功:', { answers: sent.answers, bytes: sent.bytes })
    try {
      await mcuUpgradeResult({ result, description, callback: logWrite })
      logger.info('升级结果应答成功:', result)
    } catch (e) {
      logger.error('升级结果应答失败:', getErrorMessage(e))
      toast('error', `${t('mcu.upgrade.message.upgradeResultResponseFailed')}: ${getErrorMessage(e)}`)
      return
    }
    if (result === 'success') {
      setStatusIfConnected(MCU_UPGRADE_STATUS.SUCCESS, 'SUCCESS')
      closeRestartMessage()
      cache.clear()
      // The whole file is in: the bar shows it full, not empty.
      setUpgradeProgress(100, undefined, false, data)
      void updateDeviceInfoAfterUpgrade(AFTER_SUCCESS_REFRESH_DELAY)
      setUpgradeFlowStatus(UPGRADE_FLOW_STATUS.FINISHING, data)
      void showUpgradeResultDialog(true, t('mcu.upgrade.message.upgradeSuccess'))
      setUpgradeFlowStatus(UPGRADE_FLOW_STATUS.IDLE, data)
    } else if (result === 'restart') {
      setStatusIfConnected(MCU_UPGRADE_STATUS.RESTARTING, 'RESTART')
      setUpgradeProgress(100, 'warning', true, data)
      showRestartMessage()
      logger.info('设备正在重启，请保持连接')
      setUpgradeFlowStatus(UPGRADE_FLOW_STATUS.RESTARTING, data)
    } else {
      setStatusIfConnected(MCU_UPGRADE_STATUS.FAILED, 'FAILED')
      closeRestartMessage()
      cache.clear()
      setUpgradeProgress(0, undefined, false, data)
      setUpgradeFlowStatus(UPGRADE_FLOW_STATUS.FINISHING, data)
      void showUpgradeResultDialog(false, description || t('mcu.upgrade.message.upgradeFailed'))
      setUpgradeFlowStatus(UPGRADE_FLOW_STATUS.IDLE, data)
    }
  }

  /** One received text chunk (the data listener calls it for every chunk). */
  async function handleUpgradeData(text: string): Promise<void> {
    if (data.upgradeFlowStatus === UPGRADE_FLOW_STATUS.IDLE) return
    try {
      cache.append(String(text ?? ''))
      const parsed = parseMcuUpgradeData(cache.text)
      if (parsed.code !== 0) {
        logger.debug('升级数据解析失败，等待更多数据:', parsed.message)
        // Whole frames that are no request (the heartbeat's answers) will
        // never become one: only an unfinished frame waits for more text.
        cache.keep(unfinishedTail(cache.text))
        return
      }
      // A frame begun after the request stays for the next text.
      cache.keep(unfinishedTail(cache.text))
      const { upgraderesult, filedata } = parsed.success
      if (isRecord(upgraderesult)) {
        logger.info('收到升级结果请求:', upgraderesult.str)
        await handleResult(upgraderesult)
      } else if (isRecord(filedata)) {
        if (announcement && !announcement.signal.aborted && data.upgradeFlowStatus === UPGRADE_FLOW_STATUS.REQUESTING) {
          logger.info('文件信息应答未到，设备已开始请求文件数据')
          announcement.abort()
        }
        // Summarised by answerFileData.
        await answerFileData(filedata)
      }
    } catch (e) {
      logger.error('处理升级数据失败:', getErrorMessage(e))
      cache.clear()
    }
  }

  return { calculateFileHash, handleUpgradeData, clearDataCache, parseMcuUpgradeData }
}

// ---- starting and stopping ------------------------------------------------

export function useMcuUpgradeStop() {
  const data = provideData()
  const store = useMcuUpgradeStoreHook()
  const log = useMcuLog(data)
  const { closeRestartMessage } = useRestartMessage()
  const { showUpgradeResultDialog } = useMcuUpgradeShared()

  async function executeStopUpgrade(showErrors: boolean): Promise<boolean> {
    let accepted = false
    try {
      await mcuUpgradeCtrl({ action: 'stop', callback: (_k, frame) => log.add(frame, 'write') })
      logger.info('升级控制指令发送成功')
      accepted = true
    } catch (e) {
      logger.error('升级控制指令发送异常', getErrorMessage(e))
      if (showErrors) void showUpgradeResultDialog(false, t('mcu.upgrade.message.stopCommandException'))
    }
    if (store.isConnected) store.setUpgradeStatus(MCU_UPGRADE_STATUS.STOPPED)
    closeRestartMessage()
    setUpgradeFlowStatus(UPGRADE_FLOW_STATUS.IDLE, data)
    cache.clear()
    setUpgradeProgress(0, undefined, false, data)
    return accepted
  }

  async function stopUpgradeWithConfirm(): Promise<boolean> {
    try {
      return await executeStopUpgrade(true)
    } catch {
      return false
    }
  }

  async function forceStopUpgrade(): Promise<boolean> {
    const { useGlobalDialog } = await import('@/components/dialog/useGlobalDialog')
    return new Promise<boolean>((resolve) => {
      let settled = false
      const settle = (v: boolean) => {
        if (!settled) {
          settled = true
          resolve(v)
        }
      }
      const handle = useGlobalDialog().open(
        'McuUpgradeExit',
        {
          attrs: {
            width: 425,
            showClose: false,
            closeOnClickModal: false,
            confirmCallback: async () => {
              await executeStopUpgrade(false)
              settle(true)
            },
          },
          events: { closed: () => settle(false) },
        },
        { unique: true },
      )
      if (!handle) settle(false)
    })
  }

  const silentStopUpgrade = () => executeStopUpgrade(false)

  return { executeStopUpgrade, stopUpgradeWithConfirm, forceStopUpgrade, silentStopUpgrade }
}

/** Lets the user pick the firmware file and reads it whole. */
export async function selectUpgradeFile(): Promise<void> {
  const data = provideData()
  try {
    const chosen = await invoke<string | string[] | null>('plugin:dialog|open', {
      title: t('mcu.upgrade.firmware.select'),
      multiple: false,
      filters: [{ name: t('mcu.upgrade.panel.allFiles'), extensions: ['*'] }],
    })
    if (typeof chosen !== 'string' || !chosen) return
    setUpgradeFilePath(chosen, data)
    logger.info('选择的文件路径:', chosen)
    const bytes = toBytes(await invoke<number[]>('plugin:fs|read_file', { path: chosen }))
    logger.info('文件读取成功，大小:', bytes.length, '字节')
    keepUpgradeFile(bytes, data)
    toast('success', t('mcu.upgrade.message.fileSelectSuccess'))
  } catch (e) {
    logger.error('选择文件失败:', getErrorMessage(e))
    setUpgradeFilePath('', data)
    setUpgradeFileData(null, data)
    toast('error', t('mcu.upgrade.message.fileSelectFailed'))
  }
}

/** Counts the transfers started, so that a late answer knows whether its own is still on. */
let transferCount = 0

/** The start/stop button: stops a running transfer, else announces the file and starts one. */
export async function startOrStopUpgrade(): Promise<void> {
  const data = provideData()
  const store = useMcuUpgradeStoreHook()
  const log = useMcuLog(data)
  const { calculateFileHash } = useMcuUpgradeData()
  setIsButtonLoading(true, data)
  try {
    if (data.upgradeFlowStatus !== UPGRADE_FLOW_STATUS.IDLE) {
      await useMcuUpgradeStop().stopUpgradeWithConfirm()
      logger.info('停止升级')
      return
    }
    const file = data.upgradeFileData
    if (!file) {
      toast('warning', t('mcu.upgrade.message.selectFirmware'))
      return
    }
    if (file.length === 0) {
      toast('error', t('mcu.upgrade.message.fileEmpty'))
      return
    }
    try {
      resetUpgradeProgress(data)
      logger.info('开始升级流程', { path: data.upgradeFilePath, size: file.length })
      const md5 = await calculateFileHash(file)
      logger.info('文件哈希:', md5)
      setUpgradeFlowStatus(UPGRADE_FLOW_STATUS.REQUESTING, data)
      resetSent()
      const transfer = ++transferCount
      // The device may report its result (or the user stop) before the answer
      // to the announcement is in: that transfer has moved on, and the answer
      // must not set it back.
      const overtaken = () => transfer !== transferCount || data.upgradeFlowStatus !== UPGRADE_FLOW_STATUS.REQUESTING
      let reply: CodedResult & { requested?: boolean }
      const asked = new AbortController()
      announcement = asked
      try {
        reply = await mcuFileInfo({ md5, fileSize: file.length, callback: (_k, f) => log.add(f, 'write'), requested: asked.signal })
      } catch (e) {
        if (overtaken()) {
          logger.warn('文件信息应答未到，传输已由设备结果或停止结束:', getErrorMessage(e))
          return
        }
        throw e
      } finally {
        if (announcement === asked) announcement = null
      }
      if (overtaken()) {
        logger.warn('文件信息应答晚于传输的结束，不再改变状态:', data.upgradeFlowStatus)
        return
      }
      if (reply.data === 'error') {
        logger.error('文件信息下发失败')
        toast('error', t('mcu.upgrade.message.fileInfoError'))
        setUpgradeFlowStatus(UPGRADE_FLOW_STATUS.IDLE, data)
        return
      }
      // A device already asking for the file took it, answer or not.
      logger.info(reply.requested ? '文件信息下发成功（设备已请求文件数据）' : '文件信息下发成功')
      if (store.isConnected) {
        store.setUpgradeStatus(MCU_UPGRADE_STATUS.UPGRADING)
        setUpgradeFlowStatus(UPGRADE_FLOW_STATUS.TRANSFERRING, data)
      }
    } catch (e) {
      logger.error('升级操作失败:', getErrorMessage(e))
      if (store.isConnected) store.setUpgradeStatus(MCU_UPGRADE_STATUS.FAILED)
      setUpgradeFlowStatus(UPGRADE_FLOW_STATUS.IDLE, data)
      toast('error', t('mcu.upgrade.message.operationFailed'))
    }
  } finally {
    setIsButtonLoading(false, data)
  }
}
