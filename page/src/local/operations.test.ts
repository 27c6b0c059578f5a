// Restart, restore, password change and storage format over a fake link.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ElMessageBox } from 'element-plus'
import { messages } from '@/components/message/messages'
import * as resultTip from '@/components/dialog/openResultTip'
import { request, DEVICE_STATUS, useDeviceStore, useDeviceDataStore } from '@/device'
import { useErrorLogStore } from '@/store/errorLog'
import * as dialogs from './dialogs'
import { confirmFormat, FORMAT_TIMING, onFormatDisconnect, progressOf, resetFormat } from './format'
import { exchangeOptions, setOptionSettingsReader } from './options'
import { pwdset } from './pwdset'
import { restart, restore, restoreConfirmKey } from './restart'
import { deviceAnswers, workflowSetup, workflowTeardown, type FakeLink } from './testing'

// Generous: the five-minute format runs a thousand steps of fake time.
vi.setConfig({ testTimeout: 30_000 })

let link: FakeLink
let settings: Record<string, unknown>
let tips: unknown[]
let fdisk: Record<string, unknown>[]

async function setup(definition: Record<string, unknown> = { version: 'TEST' }) {
  link = await workflowSetup(definition)
  useDeviceStore().setDevInfo({ b: '861234567890123', e: 'TEST', f: '1' })
  useDeviceStore().setPassword('123456')
}

beforeEach(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  await setup()
  settings = {}
  setOptionSettingsReader((k) => settings[k])
  tips = []
  vi.spyOn(resultTip, 'openResultTip').mockImplementation((a) => void tips.push(a?.options))
  fdisk = []
  vi.spyOn(dialogs, 'showDialog').mockImplementation((name, attrs) => {
    if (name === 'FdiskFomat') fdisk.push(attrs)
  })
  vi.spyOn(dialogs, 'dialogAttrs').mockImplementation(() => ({ visible: true }))
  vi.spyOn(dialogs, 'closeDialog').mockImplementation((name) => void (name === 'FdiskFomat' && fdisk.push({ closed: true })))
  vi.spyOn(messages, 'success').mockImplementation((() => {}) as never)
  vi.spyOn(messages, 'error').mockImplementation((() => {}) as never)
  vi.spyOn(ElMessageBox, 'confirm').mockResolvedValue('confirm' as never)
  // The message box's chunk loads on first use; loaded here, under fake time
  // it is there at once.
  await import('@/components/dialog/feedbackKit')
  vi.useFakeTimers()
})

afterEach(() => {
  vi.useRealTimers()
  resetFormat()
  setOptionSettingsReader(null)
  workflowTeardown()
})

describe('timing of restart and restore', () => {
  it.each([
    ['restart', {}, {}, { timeout: 5000, interval: 500, retries: 1 }],
    ['restore', {}, {}, { timeout: 10000, interval: 500, retries: 1 }],
    ['restart', { timeout: 3000 }, {}, { timeout: 3000, interval: 500, retries: 1 }],
    ['restart', {}, { apply: true, timeout: 8000 }, { timeout: 8000, interval: 500, retries: 1 }],
    ['restart', {}, { apply: false, timeout: 8000 }, { timeout: 5000, interval: 500, retries: 1 }],
    ['restore', { interval: 200 }, { apply: true, timeout: 0, retries: 2 }, { timeout: 10000, interval: 200, retries: 2 }],
  ] as const)('%s with model %j and settings %j', async (kind, model, setting, expected) => {
    await setup({ version: 'TEST', commands: { [kind]: { options: model } } })
    settings[`${kind}Option`] = setting
    expect(exchangeOptions(kind)).toEqual(expected)
  })
})

describe('restart', () => {
  it('an acknowledgement split across two examinations is found at the one after its end', async () => {
    useErrorLogStore().update({ content: 'earlier' })
    const start = Date.now()
    const done = restart().then(() => Date.now() - start)
    await vi.advanceTimersByTimeAsync(700)
    expect(link.frames()).toEqual(['pwd#123456#restart#'])
    expect(useDeviceDataStore().loading).toBe(true)
    link.deliver('*resp:OK#resta') // examined at 1000 ms: not yet whole
    await vi.advanceTimersByTimeAsync(400)
    link.deliver('rt:OK*')
    await vi.advanceTimersByTimeAsync(500)
    expect(await done).toBe(1500)
    expect(useErrorLogStore().errorRecord).toBeNull()
    expect(useDeviceDataStore().loading).toBe(false)
    expect(useDeviceStore().password).toBe('123456')
  })

  it('an "error" answer is no success: "Restart failed" after the time limit, and the record', async () => {
    link.answer = deviceAnswers({}, { restart: 'error' })
    const done = restart()
    await vi.advanceTimersByTimeAsync(6000)
    await done
    expect(messages.error).toHaveBeenCalledWith('message.restart.failed')
    expect(useErrorLogStore().errorRecord).toMatchObject({ content: 'topBar.restart: message.restart.failed', count: 1 })
  })

  it('a dismissed confirmation sends nothing and records nothing', async () => {
    vi.mocked(ElMessageBox.confirm).mockRejectedValue('cancel')
    await restart()
    expect(link.written).toEqual([])
    expect(useDeviceDataStore().loading).toBe(false)
  })
})

describe('restore', () => {
  it.each([
    [1, 'message.restore.noTcpAndFotaidConfirm'],
    [2, 'message.restore.noTcpConfirm'],
    [3, 'message.restore.noFotaidConfirm'],
    [4, 'message.restore.confirm'],
    [undefined, 'message.restore.confirm'],
  ])('type %s asks with %s', (type, key) => {
    expect(restoreConfirmKey(type)).toBe(key)
  })

  it('a confirmed restore: success tip, and the next frames carry an empty password', async () => {
    let confirm: (() => void) | undefined
    vi.spyOn(dialogs, 'openRestoreTip').mockImplementation((attrs) => void (confirm = attrs.confirmCallback as () => void))
    link.answer = deviceAnswers({})
    restore()
    expect(link.written).toEqual([])
    confirm!()
    await vi.advanceTimersByTimeAsync(600)
    expect(tips).toEqual([{ type: 2, message: 'message.restore.success', outcome: true }])
    expect(useDeviceStore().password).toBe('')
    const next = request.exchange({ id: 'tool', timeout: 100 }).catch(() => {})
    await vi.advanceTimersByTimeAsync(700)
    await next
    expect(link.frames().at(-1)).toBe('pwd##tool#')
  })

  it('no acknowledgement within 10 s: "Restore failed" and the record', async () => {
    let confirm: (() => void) | undefined
    vi.spyOn(dialogs, 'openRestoreTip').mockImplementation((attrs) => void (confirm = attrs.confirmCallback as () => void))
    restore()
    confirm!()
    await vi.advanceTimersByTimeAsync(11_000)
    expect(tips).toEqual([{ type: 1, message: 'message.restore.failed', outcome: true }])
    expect(useErrorLogStore().errorRecord?.content).toBe('topBar.restore: message.restore.failed')
    expect(useDeviceStore().password).toBe('123456')
  })
})

describe('password change', () => {
  it('sends the new password behind the login one and keeps the login one', async () => {
    useDeviceDataStore().updateParam({ pwdset: { a: '654321' } })
    link.answer = deviceAnswers({})
    const done = pwdset()
    await vi.advanceTimersByTimeAsync(600)
    await done
    expect(link.frames()).toEqual(['pwd#123456#pwdset#654321'])
    expect(messages.success).toHaveBeenCalledWith('message.pwdset.success')
    expect(useDeviceStore().password).toBe('123456')
  })

  it.each([
    ['refused', { a: '654321' }, 'error', 1],
    ['without a value (nothing is sent)', undefined, 'OK', 0],
  ])('%s: "Set password failed"', async (_what, entry, answer, frames) => {
    if (entry) useDeviceDataStore().updateParam({ pwdset: entry })
    link.answer = deviceAnswers({}, { pwdset: answer })
    const done = pwdset()
    await vi.advanceTimersByTimeAsync(2500)
    await done
    expect(link.written).toHaveLength(frames)
    expect(messages.error).toHaveBeenCalledWith('message.pwdset.failed')
    expect(useDeviceDataStore().loading).toBe(false)
  })
})

describe('storage format', () => {
  /** The device's answers: the format command, then the progress it reports, one step per query. */
  function formattingDevice(steps: string[], fdiskAnswer = 'OK') {
    link.answer = (frame) => {
      if (frame.endsWith('fdisk#all')) return `*resp:OK#fdisk:${fdiskAnswer}*`
      if (frame.endsWith('getinfo#fdisk') && steps.length) return `*getinfo:fdisk#fdisk:${steps.shift()}*`
      return null
    }
  }
  const views = () => fdisk.map((a) => ('closed' in a ? 'closed' : a.type === 2 ? a.progress : a.message))

  it('progress 40, 80, 100, then the success result one second later; the record is cleared', async () => {
    useErrorLogStore().update({ content: 'earlier' })
    formattingDevice(['40', '80', '100'])
    void confirmFormat()
    // acknowledged at the examination 500 ms in, then a query every 300 ms
    await vi.advanceTimersByTimeAsync(1500)
    expect(views()).toEqual([0, 40, 80, 100])
    await vi.advanceTimersByTimeAsync(800)
    expect(views().at(-1)).toBe(100)
    await vi.advanceTimersByTimeAsync(200)
    expect(views().at(-1)).toBe('message.fdisk.success')
    expect(useErrorLogStore().errorRecord).toBeNull()
    expect(link.frames()[0]).toBe('pwd#123456#fdisk#all')
  })

  it.each([
    ['letters', 'abc', null],
    ['an empty field', '', 0],
    ['more than 100', '120', 120],
    ['a negative number', '-5', -5],
  ])('a progress field of %s reads as %s', (_what, field, expected) => {
    expect(progressOf(`*getinfo:fdisk#fdisk:${field}*`)).toBe(expected)
  })

  it('an "error" answer to the format command fails after 5 s with the record', async () => {
    formattingDevice([], 'error')
    void confirmFormat()
    await vi.advanceTimersByTimeAsync(FORMAT_TIMING.commandTimeout + 600)
    expect(views()).toEqual([0, 'message.fdisk.failedSome'])
    expect(useErrorLogStore().errorRecord?.content).toBe('topBar.formatDisk: message.fdisk.failedSome')
  })

  it('a device that never reaches 100 times out after 300 s and then stays quiet', async () => {
    formattingDevice(Array(2000).fill('50'))
    void confirmFormat()
    await vi.advanceTimersByTimeAsync(FORMAT_TIMING.formatTimeout + 1000)
    expect(views().at(-1)).toBe('message.fdisk.timeout')
    const count = fdisk.length
    await vi.advanceTimersByTimeAsync(10_000)
    expect(fdisk.length).toBe(count)
    expect(useErrorLogStore().errorRecord).toBeNull()
  })

  it('a lost device during the format: "Lost connection", the record, and no timeout later', async () => {
    formattingDevice(['40'])
    void confirmFormat()
    await vi.advanceTimersByTimeAsync(500)
    useDeviceStore().setDevStatus(DEVICE_STATUS.DISCONNECT)
    onFormatDisconnect()
    link.isOpen = false
    await vi.advanceTimersByTimeAsync(FORMAT_TIMING.formatTimeout + 1000)
    expect(views().filter((v) => typeof v === 'string')).toEqual(['message.action.lostConnect'])
    expect(useErrorLogStore().errorRecord?.content).toBe('topBar.formatDisk: message.fdisk.failedSome')
  })

  it('a lost device while the format command is unanswered: "Lost connection" and the record', async () => {
    link.answer = null // the command is never acknowledged
    void confirmFormat()
    await vi.advanceTimersByTimeAsync(200)
    useDeviceStore().setDevStatus(DEVICE_STATUS.DISCONNECT)
    onFormatDisconnect()
    link.isOpen = false
    await vi.advanceTimersByTimeAsync(FORMAT_TIMING.commandTimeout + 1000)
    expect(views().filter((v) => typeof v === 'string')).toEqual(['message.action.lostConnect'])
    expect(useErrorLogStore().errorRecord?.content).toBe('topBar.formatDisk: message.fdisk.failedSome')
    expect(link.frames().filter((f) => f.endsWith('getinfo#fdisk'))).toEqual([])
  })

  it.each([
    ['answered before the loss', true],
    ['answered after it', false],
  ])('a device lost and found again while the format command is %s, read on the new link: nothing more of that format shows or is sent', async (_what, early) => {
    // The link is back before the command's next examination (500 ms in).
    // A progress query is answered before its write is reported done, as the
    // host may do.
    const write = link.write
    link.write = async (data) => {
      const n = await write(data)
      if (String(data).includes('getinfo#fdisk')) link.deliver('*getinfo:fdisk#fdisk:40*')
      return n
    }
    void confirmFormat()
    await vi.advanceTimersByTimeAsync(100)
    if (early) link.deliver('*resp:OK#fdisk:OK*')
    useDeviceStore().setDevStatus(DEVICE_STATUS.DISCONNECT)
    onFormatDisconnect()
    if (!early) link.deliver('*resp:OK#fdisk:OK*')
    await vi.advanceTimersByTimeAsync(FORMAT_TIMING.commandTimeout + 2000)
    expect(views()).toEqual([0, 'message.action.lostConnect'])
    expect(link.frames().filter((f) => f.endsWith('getinfo#fdisk'))).toEqual([])
    expect(useErrorLogStore().errorRecord?.content).toBe('topBar.formatDisk: message.fdisk.failedSome')
  })

  it('a lost device in the second between 100 % and the result: the success shows all the same, no failure recorded', async () => {
    formattingDevice(['40', '100'])
    void confirmFormat()
    await vi.advanceTimersByTimeAsync(1200)
    expect(views()).toEqual([0, 40, 100])
    useDeviceStore().setDevStatus(DEVICE_STATUS.DISCONNECT)
    onFormatDisconnect()
    link.isOpen = false
    await vi.advanceTimersByTimeAsync(FORMAT_TIMING.successDelay)
    expect(views()).toEqual([0, 40, 100, 'message.fdisk.success'])
    expect(fdisk.at(-1)).toMatchObject({ type: 3, resType: 2, outcome: true })
    expect(useErrorLogStore().errorRecord).toBeNull()
  })

  it.each([
    ['the success', ['100'], 'message.fdisk.success'],
    ['a failure', [], 'message.fdisk.failedSome'],
  ])('a lost device while %s shows leaves the result as it is', async (_what, steps, result) => {
    formattingDevice(steps, steps.length ? 'OK' : 'error')
    void confirmFormat()
    await vi.advanceTimersByTimeAsync(FORMAT_TIMING.commandTimeout + 2000)
    expect(views().at(-1)).toBe(result)
    const shown = fdisk.length
    onFormatDisconnect()
    await vi.advanceTimersByTimeAsync(1000)
    expect(fdisk.length).toBe(shown)
  })

  it('a lost device while a later confirmation shows: "Lost connection", which is no outcome', async () => {
    formattingDevice(['100'])
    void confirmFormat()
    await vi.advanceTimersByTimeAsync(2000)
    vi.mocked(dialogs.dialogAttrs).mockReturnValue({ visible: true, type: 1 })
    onFormatDisconnect()
    expect(fdisk.at(-1)).toMatchObject({ type: 3, resType: 1, message: 'message.action.lostConnect' })
    expect(fdisk.at(-1)?.outcome).toBeUndefined()
  })

  it('a link closed under the poll reads as a lost connection too', async () => {
    formattingDevice(['40'])
    void confirmFormat()
    await vi.advanceTimersByTimeAsync(500)
    link.isOpen = false
    await vi.advanceTimersByTimeAsync(1000)
    expect(views().at(-1)).toBe('message.action.lostConnect')
  })
})
