import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { messages } from '@/components/message/messages'
import { useDeviceDataStore, command, protocol } from '@/device'
import { useErrorLogStore } from '@/store/errorLog'
import * as dialogs from './dialogs'
import { getChange, saveDevice, setSaveValidator, writeAll } from './save'
import { loadDevice } from './load'
import { setOptionSettingsReader } from './options'
import { deviceAnswers, workflowSetup, workflowTeardown, type FakeLink } from './testing'
import { setupI18n } from '@/i18n'
import { setActiveI18n } from '@/i18n/useT'

const MODEL = {
  version: 'TEST',
  commands: {
    save: { valueKeys: { apn: { len: 3 }, gmt: { len: 1 }, heart: { len: 2, mustVal: { b: '1' } }, readas: {} } },
  },
}

/** A card of the basic settings: the fields of apn and heart, with their labels. */
const LABELLED = {
  id: 'card',
  componentAttrs: { type: 'base', label: 'container.grps.label', validateStatus: ['apn', 'gmt', 'heart'] },
  items: [
    { id: 'apn-a', type: 'input', valueKey: 'apn.a', label: 'param.apn.a.label' },
    { id: 'apn-b', type: 'input', valueKey: 'apn.b', label: 'param.apn.b.label' },
    { id: 'heart-a', type: 'input', valueKey: 'heart.a', label: 'param.heart.a.label' },
  ],
}

let link: FakeLink
let settings: Record<string, unknown>
let shown: Record<string, unknown>[]
const closed = vi.fn()

beforeEach(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  link = await workflowSetup(MODEL)
  settings = {}
  setOptionSettingsReader((k) => settings[k])
  shown = []
  vi.spyOn(dialogs, 'openSaveLoading').mockImplementation((a) => void shown.push(a))
  vi.spyOn(dialogs, 'closeSaveLoading').mockImplementation(() => void shown.push({ closed: true }))
  vi.spyOn(dialogs, 'afterPaint').mockImplementation(async () => void shown.push({ painted: true }))
  vi.spyOn(messages, 'success').mockImplementation((() => {}) as never)
  vi.spyOn(messages, 'error').mockImplementation((() => {}) as never)
  vi.spyOn(messages, 'warning').mockImplementation((() => ({ close: closed })) as never)
  useDeviceDataStore().updateParam(
    { apn: { a: 'cmnet', b: 'user' }, other: { a: 'x' }, heart: { a: '60', b: '9' }, gmt: { a: '8' } },
    { isClear: true },
  )
  vi.useFakeTimers()
})

afterEach(() => {
  vi.useRealTimers()
  setOptionSettingsReader(null)
  setSaveValidator(null)
  workflowTeardown()
})

describe('the change set and the frames', () => {
  it('holds the savable keys present, in the model order; forced fields win, short records are padded', async () => {
    useDeviceDataStore().updateParam({ gmt: undefined }, {})
    delete useDeviceDataStore().param.gmt
    // A value the device reported for the AI factory reset is never written back: that would run it.
    useDeviceDataStore().updateParam({ readas: { a: '0' } }, {})
    expect(Object.keys(await getChange())).toEqual(['apn', 'heart'])
    const save = saveDevice()
    await vi.advanceTimersByTimeAsync(200)
    expect(link.frames()).toEqual(['apn#cmnet,user,', 'heart#60,1'])
    await vi.advanceTimersByTimeAsync(4000)
    await save
  })
})

describe('what the forms hold after a save', () => {
  it('a field the model forces empty shows what the device was sent, not the value it was sent in place of', async () => {
    // The device's echo of an empty field carries nothing, so it cannot put the forced value there itself.
    ;(protocol as unknown as { _data: any })._data.commands.save.valueKeys.apn = { len: 3, mustVal: { c: '' } }
    useDeviceDataStore().setParam('apn.c', 'secret')
    link.answer = deviceAnswers({})
    const save = saveDevice()
    await vi.advanceTimersByTimeAsync(500)
    await save
    expect(link.frames()).toContain('apn#cmnet,user,')
    expect(messages.success).toHaveBeenCalledWith('message.save.ok')
    expect(useDeviceDataStore().getParam('apn')).toMatchObject({ a: 'cmnet', b: 'user', c: '' })
  })
})

describe('a load from the device started during a save', () => {
  it('reads once the save is over: what it read stays, the save does not put back what it wrote', async () => {
    ;(protocol as unknown as { _data: any })._data.commands.load = { commands: [{ command: 'param', type: 'param' }] }
    const data = useDeviceDataStore()
    const save = saveDevice()
    await vi.advanceTimersByTimeAsync(150)
    expect(link.frames()).toEqual(['apn#cmnet,user,', 'gmt#8', 'heart#60,1'])
    const load = loadDevice({ tips: true, isClear: true })
    await vi.advanceTimersByTimeAsync(300)
    expect(link.frames()).not.toContain('getinfo#param')
    expect(data.loading).toBe(true)
    link.deliver('*resp:OK#heart:60,1#gmt:8#apn:cmnet,user,*')
    await save
    expect(messages.success).toHaveBeenCalledWith('message.save.ok')
    await vi.advanceTimersByTimeAsync(100)
    expect(link.frames().at(-1)).toBe('getinfo#param')
    // The device's values now, changed by hand at the device since.
    link.deliver('*getinfo:param#apn:cmnet,user,#gmt:9#heart:30,1*')
    await load
    expect(messages.success).toHaveBeenLastCalledWith('message.load.ok')
    expect([data.param.gmt.a, data.param.heart.a]).toEqual(['9', '30'])
    expect(data.loading).toBe(false)
  })
})

describe('saving', () => {
  it('all keys acknowledged in one chunk, in reverse order: done at once, "Save ok!", record cleared', async () => {
    useErrorLogStore().update({ content: 'old failure' })
    const start = Date.now()
    const save = saveDevice()
    await vi.advanceTimersByTimeAsync(150)
    expect(link.frames()).toEqual(['apn#cmnet,user,', 'gmt#8', 'heart#60,1'])
    expect(link.written.map((w) => w.at - start)).toEqual([0, 50, 100])
    link.deliver('*resp:OK#heart:60,1#gmt:8#apn:cmnet,user,*')
    await save
    expect(shown.at(-1)).toEqual({ closed: true })
    expect(messages.success).toHaveBeenCalledWith('message.save.ok')
    expect(useErrorLogStore().errorRecord).toBeNull()
    const data = useDeviceDataStore()
    expect(data.param.apn).toEqual({ str: 'cmnet,user,', a: 'cmnet', b: 'user', c: '' })
    expect(data.param.other).toEqual({ a: 'x' })
    expect(Object.keys(data.rawParam)).toEqual(['apn', 'gmt', 'heart'])
    expect(data.loading).toBe(false)
  })

  it('a refused key and a silent one: stored what was acknowledged, both marked and recorded; the user is told 1 of 3 was saved', async () => {
    link.answer = deviceAnswers({}, { heart: 'error', gmt: null })
    const start = Date.now()
    let end = 0
    const save = saveDevice().finally(() => (end = Date.now()))
    await vi.advanceTimersByTimeAsync(4000)
    await save
    // batching ends 150 ms in; the watcher sees it at 200; then 3000 ms
    expect(end - start).toBe(3200)
    const data = useDeviceDataStore()
    expect(data.rawParam).toEqual({ apn: { str: 'cmnet,user,', a: 'cmnet', b: 'user', c: '' } })
    expect(data.saveResult.gmt).toEqual({ validateStatus: 'error', error: 'Not support', message: { code: 1, message: 'timeout' }, trigger: 'blur' })
    expect(data.saveResult.heart).toMatchObject({ error: 'Not support', message: { str: 'error' } })
    expect(useErrorLogStore().errorRecord).toMatchObject({ content: 'error-log.saveDevice: heart, gmt', count: 2 })
    expect(messages.success).not.toHaveBeenCalled()
    expect(messages.warning).toHaveBeenCalledWith(expect.objectContaining({ message: 'message.save.savedSome' }))
  })

  it('every key refused: an error, not a success', async () => {
    link.answer = deviceAnswers({}, { apn: 'error', heart: 'error', gmt: 'error' })
    const save = saveDevice()
    await vi.advanceTimersByTimeAsync(500)
    await save
    expect(messages.success).not.toHaveBeenCalled()
    expect(messages.error).toHaveBeenCalledWith(expect.objectContaining({ message: 'message.save.savedSome' }))
  })

  it('the link lost half-way ends the save at once, says so and how much was saved', async () => {
    link.answer = (frame) => (frame.startsWith('apn#') ? '*resp:OK#apn:cmnet,user,*' : null)
    const start = Date.now()
    let end = 0
    const save = saveDevice().finally(() => (end = Date.now()))
    await vi.advanceTimersByTimeAsync(60)
    await link.close()
    await vi.advanceTimersByTimeAsync(400)
    await save
    expect(end - start).toBeLessThanOrEqual(300)
    expect(shown.at(-1)).toEqual({ closed: true })
    expect(messages.success).not.toHaveBeenCalled()
    // It stays until the user closes it: the user may be at the device, not at the screen.
    expect(messages.warning).toHaveBeenCalledWith(expect.objectContaining({ message: 'message.save.lostSome', duration: 0, showClose: true }))
    const data = useDeviceDataStore()
    expect(data.param.apn.a).toBe('cmnet')
    expect(data.saveResult.heart.message).toEqual({ code: 1, message: 'connection lost' })
    expect(useErrorLogStore().errorRecord).toMatchObject({ content: 'error-log.saveDevice: gmt, heart', count: 2 })
    // The next save takes it away.
    closed.mockClear()
    link.isOpen = true
    link.answer = deviceAnswers({})
    const next = saveDevice()
    await vi.advanceTimersByTimeAsync(500)
    await next
    expect(closed).toHaveBeenCalledTimes(1)
    expect(messages.success).toHaveBeenCalledWith('message.save.ok')
  })

  it('the progress follows the acknowledgements; its last value is shown before the result', async () => {
    vi.mocked(messages.success).mockImplementation((() => void shown.push({ result: true })) as never)
    const save = saveDevice()
    await vi.advanceTimersByTimeAsync(10)
    link.deliver('*resp:OK#apn:cmnet*')
    link.deliver('*resp:OK#gm')
    link.deliver('t:8*')
    link.deliver('*resp:OK#heart:1*')
    await save
    const seen = shown.map((s) => s.progress ?? Object.keys(s)[0])
    expect(seen).toEqual([0, 33.33, 33.33, 66.67, 100, 'painted', 'closed', 'result'])
  })

  it('the whole set answered in one chunk still shows 100 before the dialog closes', async () => {
    const save = saveDevice()
    await vi.advanceTimersByTimeAsync(10)
    link.deliver('*resp:OK#apn:cmnet#gmt:8#heart:1*')
    await save
    expect(shown.map((s) => s.progress ?? Object.keys(s)[0])).toEqual([0, 100, 'painted', 'closed'])
  })

  it('a value the frame cannot carry fails its key without sending it; the others are written', async () => {
    // The writer's own refusal, should a value ever pass the checks unchecked.
    setSaveValidator(() => [])
    useDeviceDataStore().setParam('gmt.a', '8*restore#')
    link.answer = deviceAnswers({})
    const save = saveDevice()
    await vi.advanceTimersByTimeAsync(500)
    await save
    expect(link.frames()).toEqual(['apn#cmnet,user,', 'heart#60,1'])
    expect(useErrorLogStore().errorRecord).toMatchObject({ count: 1 })
  })

  describe('the reason of a value the writer refused, at its field and in the error record', () => {
    beforeEach(async () => {
      // The checks before the save are passed by: this is the writer's own refusal.
      setSaveValidator(() => [])
      setActiveI18n(await setupI18n('en'))
      // The fields of the keys, with their labels, as a model defines them.
      ;(protocol as unknown as { _data: unknown })._data = { ...structuredClone(MODEL), param: { items: [LABELLED] } }
    })
    afterEach(() => setActiveI18n(null))

    it.each([
      ['"*" or "#"', 'us#er', 'May not contain * or #'],
      ['a character GBK has no code for', 'us😀er', 'This character cannot be sent to the device: 😀 (U+1F600)'],
    ])('%s: names the field by page, card and label, and says why; only that key fails, a refused key of the device keeps "Not support"', async (_, value, reason) => {
      const data = useDeviceDataStore()
      data.setParam('apn.b', value)
      link.answer = deviceAnswers({}, { heart: 'error' })
      const save = saveDevice()
      await vi.advanceTimersByTimeAsync(500)
      await save
      expect(link.frames()).toEqual(['gmt#8', 'heart#60,1'])
      expect(data.saveResult.apn).toMatchObject({ validateStatus: 'error', error: reason })
      expect(data.getValidateResult('apn.b')).toMatchObject({ validateStatus: 'error', error: reason })
      expect(data.getValidateResult('apn.a')).toBeUndefined()
      expect(data.saveResult.gmt).toBeUndefined()
      expect(data.saveResult.heart).toMatchObject({ error: 'Not support' })
      expect(useErrorLogStore().errorRecord).toMatchObject({
        content: 'Save Device: Basic Settings › GPRS Settings › APN user name, Basic Settings › GPRS Settings › Heartbeat interval (s)',
        count: 2,
      })
    })

    it('the mark goes with the next save once the value is mended; a key no page shows is named by its key', async () => {
      const data = useDeviceDataStore()
      data.setParam('apn.b', 'us*er')
      data.updateParam({ lowv: { a: '1*' } }, {})
      ;(protocol as unknown as { _data: any })._data.commands.save.valueKeys.lowv = { len: 1 }
      link.answer = deviceAnswers({})
      let save = saveDevice()
      await vi.advanceTimersByTimeAsync(500)
      await save
      expect(useErrorLogStore().errorRecord).toMatchObject({ content: 'Save Device: Basic Settings › GPRS Settings › APN user name, lowv', count: 2 })
      data.setParam('apn.b', 'user')
      data.setParam('lowv.a', '1')
      save = saveDevice()
      await vi.advanceTimersByTimeAsync(500)
      await save
      expect(data.getValidateResult('apn.b')).toBeUndefined()
      expect(useErrorLogStore().errorRecord).toBeNull()
      expect(messages.success).toHaveBeenCalledWith('Save ok!')
    })
  })

  describe('the checks of every value before anything is written', () => {
    beforeEach(async () => {
      setActiveI18n(await setupI18n('en'))
      const card = structuredClone(LABELLED)
      card.items[2] = { ...card.items[2], contentAttrs: { type: 'number', min: 10, max: 3600 } } as (typeof card.items)[number]
      ;(protocol as unknown as { _data: unknown })._data = {
        ...structuredClone(MODEL),
        menu: { items: [{ id: 'info' }, { id: 'param' }] },
        param: { items: [card] },
      }
      link.answer = deviceAnswers({})
    })
    afterEach(() => setActiveI18n(null))

    it('one refused value and nothing is written: every refused field is marked and named with its page, until the next save', async () => {
      const data = useDeviceDataStore()
      data.setParam('apn.a', 'cm*net')
      data.setParam('apn.b', 'us#er')
      data.setParam('heart.a', '5')
      vi.mocked(messages.error).mockImplementation((() => ({ close: closed })) as never)
      const refused = saveDevice()
      await vi.advanceTimersByTimeAsync(4000)
      await refused
      expect(link.written).toEqual([])
      expect(shown).toEqual([])
      expect(messages.error).toHaveBeenCalledWith(
        expect.objectContaining({
          message:
            'Validation failed: nothing was saved. Mend the refused values first: ' +
            'Basic Settings › GPRS Settings › APN Name, Basic Settings › GPRS Settings › APN user name, ' +
            'Basic Settings › GPRS Settings › Heartbeat interval (s)',
          duration: 0,
          showClose: true,
        }),
      )
      expect(data.getValidateResult('apn.a')).toEqual({ error: 'May not contain * or #', validateStatus: 'error' })
      expect(data.getValidateResult('apn.b')).toEqual({ error: 'May not contain * or #', validateStatus: 'error' })
      expect(data.getValidateResult('heart.a')).toEqual({ error: 'Please enter a value from 10 to 3600', validateStatus: 'error' })
      // The list stays in the error record once the message is closed.
      expect(useErrorLogStore().errorRecord).toMatchObject({
        content:
          'Save Device: refused, nothing written: Basic Settings › GPRS Settings › APN Name, ' +
          'Basic Settings › GPRS Settings › APN user name, Basic Settings › GPRS Settings › Heartbeat interval (s)',
        count: 3,
      })
      expect(data.loading).toBe(false)

      closed.mockClear()
      data.setParam('apn.a', 'cmnet')
      data.setParam('apn.b', 'user')
      data.setParam('heart.a', '60')
      const save = saveDevice()
      await vi.advanceTimersByTimeAsync(500)
      await save
      expect(closed).toHaveBeenCalledTimes(1)
      expect(link.frames()).toEqual(['apn#cmnet,user,', 'gmt#8', 'heart#60,1'])
      expect(data.getValidateResult('apn.a')).toBeUndefined()
      expect(data.getValidateResult('heart.a')).toBeUndefined()
      expect(messages.success).toHaveBeenCalledWith('Save ok!')
      expect(useErrorLogStore().errorRecord).toBeNull()
    })

    it('the records of a refused save and of a key the device refused speak the window\'s language', async () => {
      setActiveI18n(await setupI18n('zh-cn'))
      const data = useDeviceDataStore()
      data.setParam('heart.a', '5')
      let save = saveDevice()
      await vi.advanceTimersByTimeAsync(4000)
      await save
      expect(link.written).toEqual([])
      expect(useErrorLogStore().errorRecord?.content).toMatch(/^保存到设备：校验未通过，未写入任何参数: \S/)
      data.setParam('heart.a', '60')
      link.answer = deviceAnswers({}, { heart: 'error' })
      save = saveDevice()
      await vi.advanceTimersByTimeAsync(500)
      await save
      expect(useErrorLogStore().errorRecord).toMatchObject({ count: 1, content: expect.stringMatching(/^保存到设备: 基础设置 › .+ › .+/) })
      expect(useErrorLogStore().errorRecord?.content).not.toMatch(/heart/)
    }, 30_000)

    it('the device\'s own text that cannot be sent back: its key alone is not written, and is counted, named and explained', async () => {
      const data = useDeviceDataStore()
      data.setParam('apn.b', 'us\uFFFDer')
      data.updateReported(data.param, { isClear: true })
      const reason = 'Not written: the device\'s own text holds a character that cannot be sent back to it: a character that could not be read (U+FFFD)'
      let save = saveDevice()
      await vi.advanceTimersByTimeAsync(500)
      await save
      expect(link.frames()).toEqual(['gmt#8', 'heart#60,1'])
      expect(messages.success).not.toHaveBeenCalled()
      expect(messages.warning).toHaveBeenCalledWith(
        expect.objectContaining({ message: 'Saved 2 of 3 parameters. The error log in the status bar lists the ones that failed.' }),
      )
      expect(useErrorLogStore().errorRecord).toMatchObject({ content: 'Save Device: Basic Settings › GPRS Settings › APN user name', count: 1 })
      expect(data.saveResult.apn).toMatchObject({ validateStatus: 'error', error: reason })
      expect(data.getValidateResult('apn.b')).toEqual({ error: reason, validateStatus: 'warning' })
      expect(data.getParam('apn.b')).toBe('us\uFFFDer')

      // Changed, and still not carried: refused as typed, nothing written.
      link.written.length = 0
      data.setParam('apn.b', 'us\uFFFD')
      save = saveDevice()
      await vi.advanceTimersByTimeAsync(4000)
      await save
      expect(link.written).toEqual([])
      expect(data.getValidateResult('apn.b')).toMatchObject({ validateStatus: 'error' })
    })

    it('a value no field shows is checked too; a key the save does not write is not', async () => {
      const data = useDeviceDataStore()
      data.setParam('gmt.a', '8*restore#')
      data.setParam('other.a', 'x#y')
      const refused = saveDevice()
      await vi.advanceTimersByTimeAsync(4000)
      await refused
      expect(link.written).toEqual([])
      expect(messages.error).toHaveBeenCalledWith(expect.objectContaining({ message: expect.stringMatching(/first: gmt\.a$/) }))
    })
  })

  it('nothing reaches the device when the form is invalid or the link is closed', async () => {
    setSaveValidator(() => true)
    await saveDevice()
    expect(messages.error).toHaveBeenCalledWith('message.save.validateFail')
    setSaveValidator(null)
    link.isOpen = false
    await saveDevice()
    expect(messages.error).toHaveBeenLastCalledWith('message.save.failed: communication is not open')
    expect(link.written).toEqual([])
    expect(shown.filter((s) => 'type' in s)).toEqual([])
    expect(useErrorLogStore().errorRecord).toBeNull()
    expect(useDeviceDataStore().loading).toBe(false)
  })

  it('the heartbeat resumes resumeHeartbeatTime after the save, or at once when the settings give none', async () => {
    link.answer = deviceAnswers({})
    const save = saveDevice()
    await vi.advanceTimersByTimeAsync(200)
    await save
    expect(link.isWriting).toBe(true)
    await vi.advanceTimersByTimeAsync(3000)
    expect(link.isWriting).toBe(false)
    expect(link.resumeHeartbeat).toHaveBeenCalledTimes(1)

    settings.saveOption = { apply: true, timeout: 5000 }
    const again = saveDevice()
    await vi.advanceTimersByTimeAsync(200)
    await again
    expect(link.isWriting).toBe(false)
    expect(link.resumeHeartbeat).toHaveBeenCalledTimes(2)
  })

  it('writeAll reads the same acknowledgements however the reply is cut, with log text and Chinese between the frames', async () => {
    // heart is refused, then acknowledged; a getinfo frame acknowledges nothing.
    const reply = '日志*resp:OK#apn:cmnet,user,#heart:error*x*getinfo:system#gmt:9*[LOG] 中文**resp:OK#gmt:8#heart:60,1*'
    const write = async (pieces: string[]) => {
      const res = writeAll({ params: { apn: { a: 'cmnet', b: 'user' }, gmt: { a: '8' }, heart: { a: '60' } } })
      await vi.advanceTimersByTimeAsync(200)
      pieces.forEach((p) => link.deliver(p))
      return res
    }
    const whole = await write([reply])
    expect(Object.keys(whole.success)).toEqual(['apn', 'gmt', 'heart'])
    expect(whole.success.heart).toEqual({ str: '60,1', a: '60', b: '1' })
    for (let i = 1; i < reply.length; i++) {
      expect(await write([reply.slice(0, i), reply.slice(i)])).toEqual(whole)
    }
  })

  it('writeAll parses what arrives once: acknowledgements in many chunks are not read again at every chunk', async () => {
    const parse = vi.spyOn(command, 'parseResponse')
    const params: Record<string, { a: string }> = {}
    for (let i = 0; i < 40; i++) params[`k${i}`] = { a: String(i) }
    const reply = Object.keys(params)
      .map((k, i) => `*resp:OK#${k}:${i}*`)
      .join('')
    const write = writeAll({ params })
    await vi.advanceTimersByTimeAsync(10)
    for (let i = 0; i < reply.length; i += 7) link.deliver(reply.slice(i, i + 7))
    await expect(write).resolves.toMatchObject({ fail: {} })
    const parsed = parse.mock.calls.reduce((n, [options]) => n + (options.data?.length ?? 0), 0)
    expect(parsed).toBeLessThanOrEqual(reply.length)
  })

  it('writeAll with nothing to write ends at the first chunk with empty maps; an abort fails it', async () => {
    const events: string[] = []
    const empty = writeAll({ params: {}, onEvent: (e) => events.push(e.event) })
    await vi.advanceTimersByTimeAsync(10)
    link.deliver('*resp:OK#tool:OK*')
    await expect(empty).resolves.toEqual({ success: {}, fail: {} })
    expect(events).toEqual(['Started', 'Data', 'Finished'])
    const controller = new AbortController()
    const aborted = writeAll({ params: { apn: { a: '1' } }, signal: controller.signal })
    aborted.catch(() => {})
    await vi.advanceTimersByTimeAsync(10)
    controller.abort()
    await expect(aborted).rejects.toEqual({ code: 4, message: 'abort' })
    expect(link.listenerCount()).toBe(0)
  })
})

describe('what a save stores', () => {
  const LOADED =
    '*getinfo:param#videop:1,3(1,2,3),25(5,15,25)+2,2(1,2),15(5,15)#camsup:2(1,2,3)#avshow:4+1+2#aipas:<adas:FCW,1+LDW,1,0,60,2,3,60,1>*'
  const MEDIA = {
    version: 'TEST',
    commands: { save: { valueKeys: { videop: {}, camsup: {}, avshow: {}, aipas: {} } } },
  }

  beforeEach(async () => {
    workflowTeardown()
    link = await workflowSetup(MEDIA)
    useDeviceDataStore().updateParam(command.parseInfo({ data: LOADED }).param, { isClear: true })
  })

  it('load, save, save: the echo carries no allowed values, yet every value and list stays as loaded', async () => {
    link.answer = deviceAnswers({})
    const data = useDeviceDataStore()
    const loaded = JSON.parse(JSON.stringify({ videop: data.param.videop, camsup: data.param.camsup }))
    const first = saveDevice()
    await vi.advanceTimersByTimeAsync(500)
    await first
    const sent = link.frames()
    expect(sent).toEqual(['videop#1,3,25+2,2,15', 'camsup#2', 'avshow#4+1+2', 'aipas#<adas:FCW,1,,,,,,+LDW,1,0,60,2,3,60,1>'])
    expect(data.param.camsup).toEqual(loaded.camsup)
    expect(data.param.videop[1]).toEqual(loaded.videop[1])
    expect(data.param.videop[2]).toEqual(loaded.videop[2])
    expect(data.rawParam.camsup).toEqual(loaded.camsup)
    link.written.length = 0
    const second = saveDevice()
    await vi.advanceTimersByTimeAsync(500)
    await second
    expect(link.frames()).toEqual(sent)
  })

  it('an AI alarm row keeps its positions: an edited sixth field is sent sixth', async () => {
    const data = useDeviceDataStore()
    data.setParam('aipas.adas.1.6', '5')
    // (copies of the record on the way must keep the empty places)
    data.updateParam({ other: { a: '1' } }, {})
    link.answer = deviceAnswers({})
    const save = saveDevice()
    await vi.advanceTimersByTimeAsync(500)
    await save
    expect(link.frames()).toContain('aipas#<adas:FCW,1,,,,5,,+LDW,1,0,60,2,3,60,1>')
  })
})
