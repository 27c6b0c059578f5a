import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createHash } from 'node:crypto'
import { BaseAlertBox } from '@/components/dialog/BaseAlertBox'
import { request } from '@/device'
import { MCU_UPGRADE_STATUS, UPGRADE_FLOW_STATUS } from '@/mcu/constants'
import {
  clearDataCache,
  dataCacheText,
  keepUpgradeFile,
  startOrStopUpgrade,
  toHex,
  unfinishedTail,
  useMcuUpgradeData,
  useMcuUpgradeStop,
} from '@/mcu/exchange'
import { resetUpgradeData, setUpgradeFileData, setUpgradeFlowStatus, type UpgradeData } from '@/mcu/shared'
import { useMcuUpgradeStoreHook } from '@/mcu/store'
import { closeMcuWorld, mcuWorld, type McuWorld } from './fakeMcu'

const toasts: { type: string; message: string }[] = []
vi.mock('@/components/message/messages', () => {
  const messages = Object.assign(
    (o: { type: string; message: string }) => {
      toasts.push({ type: o.type, message: o.message })
      return { close: () => undefined }
    },
    { warning: (m: string) => toasts.push({ type: 'warning', message: m }), success: () => undefined, error: () => undefined },
  )
  return { messages }
})

// Ten bytes: 01 ab 10 20 30 40 50 60 70 ff
const FILE = new Uint8Array([0x01, 0xab, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0xff])

let w: McuWorld
let data: UpgradeData
let alerts: { ok: boolean; text: unknown }[]
let stopListening: () => void

beforeEach(async () => {
  vi.useFakeTimers()
  toasts.length = 0
  w = await mcuWorld()
  data = resetUpgradeData()
  clearDataCache()
  alerts = []
  vi.spyOn(BaseAlertBox, 'success').mockImplementation(async (text) => (alerts.push({ ok: true, text }), { action: 'confirm' }))
  vi.spyOn(BaseAlertBox, 'error').mockImplementation(async (text) => (alerts.push({ ok: false, text }), { action: 'confirm' }))
  useMcuUpgradeStoreHook().setUpgradeStatus(MCU_UPGRADE_STATUS.READY)
  const { handleUpgradeData } = useMcuUpgradeData()
  stopListening = await request.listen((text) => void handleUpgradeData(String(text)), true)
})
afterEach(async () => {
  stopListening()
  clearDataCache()
  await closeMcuWorld()
  vi.useRealTimers()
})

/** The device sends `chunks` while a transfer runs; gives what the page answered. */
async function exchange(...chunks: string[]): Promise<string[]> {
  setUpgradeFileData(FILE, data)
  setUpgradeFlowStatus(UPGRADE_FLOW_STATUS.TRANSFERRING, data)
  const before = w.written().length
  for (const c of chunks) {
    w.push(c)
    await vi.advanceTimersByTimeAsync(5)
  }
  await vi.advanceTimersByTimeAsync(50)
  return w.written().slice(before)
}

describe('data requests', () => {
  it('answers with the requested bytes in hex, never a byte outside the file', async () => {
    const table: [string, string[], number][] = [
      ['*filedata#0,2,7*', ['*resp:OK#fileData:0,2,01ab*'], 7],
      ['*fileData#8,5,50*', ['*resp:OK#fileData:8,2,70ff*'], 50],
      ['*filedata#4,0,60*', ['*resp:OK#fileData:4,0,*'], 60],
      ['*filedata#0,10,150*', ['*resp:OK#fileData:0,10,01ab102030405060' + '70ff*'], 100],
      ['*filedata#10,1,70*', [], 70],
      ['*filedata#-1,2,71*', [], 71],
      ['*filedata#abc,2,72*', [], 72],
      ['*filedata#2,0x10,73*', [], 73],
      ['*filedata#99999999999999999999,1,74*', [], 74],
    ]
    for (const [request, answers, progress] of table) {
      expect(await exchange(request), request).toEqual(answers)
      expect(data.upgradeProgress, request).toBe(progress)
      expect(dataCacheText(), request).toBe('')
    }
  })

  it('answers the later of two requests, the result before a request, and requests split or followed by a partial one', async () => {
    expect(await exchange('*filedata#0,1,1**filedata#1,1,2*')).toEqual(['*resp:OK#fileData:1,1,ab*'])
    expect(await exchange('*filedata#0,1,1*', '*upgraderesult#restart,x**filedata#2,1,3*')).toEqual([
      '*resp:OK#fileData:0,1,01*',
      '*resp:OK#upgradeResult:restart,x*',
    ])
    expect(await exchange('*resp:OK#MCUTool:OK**file', 'data#2,', '1,9*')).toEqual(['*resp:OK#fileData:2,1,10*'])
    // A complete request and the start of the next in one chunk: the start is kept.
    expect(await exchange('*filedata#3,1,4**filedata#4,', '1,5*')).toEqual([
      '*resp:OK#fileData:3,1,20*',
      '*resp:OK#fileData:4,1,30*',
    ])
  })

  it('writes a whole answer as text over a line that takes a few bytes a write, and gives up on one that takes none', async () => {
    const FULL = '*resp:OK#fileData:0,10,01ab102030405060' + '70ff*'
    const table: [string, number, string][] = [
      ['7 bytes a write', 7, FULL],
      ['no byte at all', 0, ''],
    ]
    for (const [what, perWrite, expected] of table) {
      const taken: string[] = []
      let calls = 0
      let asBytes = 0
      // The answer goes to the port as text, never as a list of byte values.
      w.world.shell.handle('plugin:serialport|write', ({ value }) => {
        calls++
        const piece = String(value).slice(0, perWrite)
        taken.push(piece)
        return piece.length
      })
      w.world.shell.handle('plugin:serialport|write_binary', () => ++asBytes)
      toasts.length = 0
      await exchange('*filedata#0,10,1*')
      expect(taken.join(''), what).toBe(expected)
      expect(asBytes, what).toBe(0)
      if (perWrite > 0) expect(calls, what).toBe(Math.ceil(FULL.length / perWrite))
      else expect(toasts.at(-1)?.message, what).toBe(`mcu.upgrade.message.fileDataRequestProcessFailed: write stalled after 0 of ${FULL.length} bytes`)
    }
  })

  it('gives every byte value as two lower-case hex digits', () => {
    const all = Uint8Array.from({ length: 512 }, (_, i) => (i * 7) & 0xff)
    expect(toHex(all)).toBe(Buffer.from(all).toString('hex'))
    expect(toHex(new Uint8Array())).toBe('')
  })

  it('lets an unfinished request go after 5 s, ignores text while idle, and says when no file is loaded', async () => {
    expect(await exchange('*filedata#0,')).toEqual([])
    await vi.advanceTimersByTimeAsync(5000)
    expect(dataCacheText()).toBe('')
    expect(await exchange('2,7*')).toEqual([])

    clearDataCache()
    setUpgradeFlowStatus(UPGRADE_FLOW_STATUS.IDLE, data)
    w.push('*filedata#0,2,7*')
    await vi.advanceTimersByTimeAsync(50)
    expect(dataCacheText()).toBe('')

    setUpgradeFileData(null, data)
    setUpgradeFlowStatus(UPGRADE_FLOW_STATUS.RESTARTING, data)
    const before = w.written().length
    w.push('*filedata#0,2,9*')
    await vi.advanceTimersByTimeAsync(50)
    expect(w.written().length).toBe(before)
    expect(toasts.at(-1)).toEqual({ type: 'error', message: 'mcu.upgrade.message.noUpgradeFileData' })
    expect(data.upgradeProgress).toBe(9)
  })

  it('keeps only a frame begun after the last complete one', () => {
    const table: [string, string][] = [
      ['', ''],
      ['*a#1*', ''],
      ['*a#1**b#', '**b#'],
      ['*a#1*\r\n*b', '*b'],
      ['*a#1*junk', '*junk'],
      ['*partial', '*partial'],
      ['noise *partial', '*partial'],
      ['2,7*', '*'],
      ['*', '*'],
      ['no frame at all', ''],
    ]
    for (const [text, tail] of table) expect(unfinishedTail(text), JSON.stringify(text)).toBe(tail)
  })
})

describe('results', () => {
  it('acknowledges the result and ends the transfer by it', async () => {
    const store = useMcuUpgradeStoreHook()
    expect(await exchange('*upgraderesult#restart,rebooting*')).toEqual(['*resp:OK#upgradeResult:restart,rebooting*'])
    expect(store.upgradeStatus).toBe(MCU_UPGRADE_STATUS.RESTARTING)
    expect([data.upgradeProgress, data.progressStatus, data.showRestartTip, data.upgradeFlowStatus]).toEqual([
      100,
      'warning',
      true,
      UPGRADE_FLOW_STATUS.RESTARTING,
    ])
    // After the restart the device reports its final result; the flow was kept.
    w.push('*upgraderesult#success,done*')
    await vi.advanceTimersByTimeAsync(50)
    expect(store.upgradeStatus).toBe(MCU_UPGRADE_STATUS.SUCCESS)
    // A success leaves the bar full, not empty.
    expect([data.upgradeProgress, data.showRestartTip, data.upgradeFlowStatus]).toEqual([100, false, UPGRADE_FLOW_STATUS.IDLE])
    expect(alerts).toEqual([{ ok: true, text: 'mcu.upgrade.message.upgradeSuccess' }])

    const failures: [string, string][] = [
      ['*upgraderesult#Success,case counts*', 'case counts'],
      ['*upgraderesult#fail,bad crc,at 0x100*', 'bad crc'],
      ['*upgraderesult#fail*', 'mcu.upgrade.message.upgradeFailed'],
    ]
    for (const [frame, text] of failures) {
      store.setUpgradeStatus(MCU_UPGRADE_STATUS.UPGRADING)
      alerts.length = 0
      await exchange(frame)
      expect(store.upgradeStatus, frame).toBe(MCU_UPGRADE_STATUS.FAILED)
      expect(alerts, frame).toEqual([{ ok: false, text }])
      expect(data.upgradeFlowStatus).toBe(UPGRADE_FLOW_STATUS.IDLE)
    }
  })

  it('acknowledges a description that is not ASCII with the text the device sent', async () => {
    expect(await exchange('*upgraderesult#fail,校验失败*')).toEqual(['*resp:OK#upgradeResult:fail,校验失败*'])
    expect(alerts).toEqual([{ ok: false, text: '校验失败' }])
  })

  it('leaves the status alone while no device counts as connected', async () => {
    const store = useMcuUpgradeStoreHook()
    store.setUpgradeStatus(MCU_UPGRADE_STATUS.DISCONNECT)
    await exchange('*upgraderesult#success,x*')
    expect(store.upgradeStatus).toBe(MCU_UPGRADE_STATUS.DISCONNECT)
    expect(data.upgradeFlowStatus).toBe(UPGRADE_FLOW_STATUS.IDLE)
  })
})

describe('starting and stopping', () => {
  it('refuses to start without a file or with an empty one', async () => {
    await startOrStopUpgrade()
    setUpgradeFileData(new Uint8Array(), data)
    await startOrStopUpgrade()
    expect(toasts).toEqual([
      { type: 'warning', message: 'mcu.upgrade.message.selectFirmware' },
      { type: 'error', message: 'mcu.upgrade.message.fileEmpty' },
    ])
    expect(w.mcu.framesOf('fileinfo')).toEqual([])
  })

  it('announces the file by its MD5 and size and starts the transfer when accepted', async () => {
    const store = useMcuUpgradeStoreHook()
    setUpgradeFileData(FILE, data)
    const started = startOrStopUpgrade()
    await vi.advanceTimersByTimeAsync(1000)
    await started
    const md5 = createHash('md5').update(FILE).digest('hex')
    expect(w.mcu.framesOf('fileinfo')).toEqual([`fileinfo#${md5},10`])
    expect(store.upgradeStatus).toBe(MCU_UPGRADE_STATUS.UPGRADING)
    expect(data.upgradeFlowStatus).toBe(UPGRADE_FLOW_STATUS.TRANSFERRING)
    expect(data.isButtonLoading).toBe(false)
    expect(data.logs.map((e) => e.message.split(' --> ')[1])).toEqual([`*fileinfo#${md5},10*`])
  })

  it('lets no late acceptance of the file information move a transfer back', async () => {
    // The device takes the file, asks for it and reports a restart, all
    // before the acceptance of the announcement is read: the restart holds.
    const store = useMcuUpgradeStoreHook()
    setUpgradeFileData(FILE, data)
    const started = startOrStopUpgrade()
    await vi.advanceTimersByTimeAsync(20)
    w.push('*filedata#0,4,40*')
    await vi.advanceTimersByTimeAsync(20)
    w.push('*upgraderesult#restart,rebooting*')
    await vi.advanceTimersByTimeAsync(1000)
    await started
    expect(w.written().slice(1)).toEqual(['*resp:OK#fileData:0,4,01ab1020*', '*resp:OK#upgradeResult:restart,rebooting*'])
    expect(store.upgradeStatus).toBe(MCU_UPGRADE_STATUS.RESTARTING)
    expect(data.upgradeFlowStatus).toBe(UPGRADE_FLOW_STATUS.RESTARTING)
    expect(data.upgradeProgress).toBe(100)

    // A result already ended the transfer: the acceptance read after it changes nothing either.
    store.setUpgradeStatus(MCU_UPGRADE_STATUS.READY)
    setUpgradeFlowStatus(UPGRADE_FLOW_STATUS.IDLE, data)
    const again = startOrStopUpgrade()
    await vi.advanceTimersByTimeAsync(20)
    w.push('*upgraderesult#fail,bad image*')
    await vi.advanceTimersByTimeAsync(1000)
    await again
    expect(store.upgradeStatus).toBe(MCU_UPGRADE_STATUS.FAILED)
    expect(data.upgradeFlowStatus).toBe(UPGRADE_FLOW_STATUS.IDLE)
  })

  it('takes a data request as the acceptance of a file information left unanswered', async () => {
    // The device asks for the file and never answers the announcement: the
    // start ends with the transfer on, and the time limit of the
    // announcement sets nothing back.
    const store = useMcuUpgradeStoreHook()
    keepUpgradeFile(FILE, data)
    w.mcu.fileInfoAnswer = null
    let done = false
    const started = startOrStopUpgrade().then(() => (done = true))
    await vi.advanceTimersByTimeAsync(20)
    w.push('*filedata#0,4,40*')
    await vi.advanceTimersByTimeAsync(20)
    expect(done).toBe(true)
    await started
    const md5 = createHash('md5').update(FILE).digest('hex')
    expect(w.written()).toEqual([`*fileinfo#${md5},10*`, '*resp:OK#fileData:0,4,01ab1020*'])
    expect(store.upgradeStatus).toBe(MCU_UPGRADE_STATUS.UPGRADING)
    expect(data.upgradeFlowStatus).toBe(UPGRADE_FLOW_STATUS.TRANSFERRING)
    await vi.advanceTimersByTimeAsync(6000)
    w.push('*filedata#4,6,40*')
    await vi.advanceTimersByTimeAsync(20)
    expect(w.written().at(-1)).toBe(`*resp:OK#fileData:4,6,${Buffer.from(FILE.subarray(4)).toString('hex')}*`)
    expect(store.upgradeStatus).toBe(MCU_UPGRADE_STATUS.UPGRADING)
    expect(data.upgradeFlowStatus).toBe(UPGRADE_FLOW_STATUS.TRANSFERRING)
    expect(toasts).toEqual([])
  })

  it('ends a refused or unanswered start with the flow idle', async () => {
    const store = useMcuUpgradeStoreHook()
    setUpgradeFileData(FILE, data)
    w.mcu.fileInfoAnswer = 'error'
    let started = startOrStopUpgrade()
    await vi.advanceTimersByTimeAsync(1000)
    await started
    expect(toasts.at(-1)).toEqual({ type: 'error', message: 'mcu.upgrade.message.fileInfoError' })
    expect(store.upgradeStatus).toBe(MCU_UPGRADE_STATUS.READY)
    expect(data.upgradeFlowStatus).toBe(UPGRADE_FLOW_STATUS.IDLE)

    w.mcu.fileInfoAnswer = null
    started = startOrStopUpgrade()
    await vi.advanceTimersByTimeAsync(5500)
    await started
    expect(toasts.at(-1)).toEqual({ type: 'error', message: 'mcu.upgrade.message.operationFailed' })
    expect(store.upgradeStatus).toBe(MCU_UPGRADE_STATUS.FAILED)
    expect(data.upgradeFlowStatus).toBe(UPGRADE_FLOW_STATUS.IDLE)
  })

  it('stops a transfer with upgradeCtrl#stop, answered or not', async () => {
    const store = useMcuUpgradeStoreHook()
    for (const answer of ['OK', null, 'error'] as const) {
      w.mcu.stopAnswer = answer
      alerts.length = 0
      store.setUpgradeStatus(MCU_UPGRADE_STATUS.UPGRADING)
      setUpgradeFlowStatus(UPGRADE_FLOW_STATUS.TRANSFERRING, data)
      data.upgradeProgress = 40
      const stopping = startOrStopUpgrade()
      await vi.advanceTimersByTimeAsync(5500)
      await stopping
      expect(store.upgradeStatus, String(answer)).toBe(MCU_UPGRADE_STATUS.STOPPED)
      expect(data.upgradeFlowStatus).toBe(UPGRADE_FLOW_STATUS.IDLE)
      expect(data.upgradeProgress).toBe(0)
      expect(alerts, String(answer)).toEqual(
        answer === 'OK' ? [] : [{ ok: false, text: 'mcu.upgrade.message.stopCommandException' }],
      )
    }
    expect(w.mcu.framesOf('upgradectrl')).toEqual(['upgradeCtrl#stop', 'upgradeCtrl#stop', 'upgradeCtrl#stop'])
    // Without showing errors: a refused stop says so only in its result.
    alerts.length = 0
    const silent = useMcuUpgradeStop().silentStopUpgrade()
    await vi.advanceTimersByTimeAsync(5500)
    expect(await silent).toBe(false)
    expect(alerts).toEqual([])
  })
})
