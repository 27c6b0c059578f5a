import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { messages } from '@/components/message/messages'
import { command, useDeviceStore, useDeviceDataStore } from '@/device'
import { useErrorLogStore } from '@/store/errorLog'
import { chooseGroups, getInfoAll, loadDevice } from './load'
import { setOptionSettingsReader } from './options'
import { deviceAnswers, workflowSetup, workflowTeardown, type FakeLink } from './testing'
import { setupI18n } from '@/i18n'
import { setActiveI18n } from '@/i18n/useT'

const MODEL = {
  version: 'TEST',
  commands: {
    load: {
      commands: [
        { command: 'system', type: 'info' },
        { command: 'gnss', type: 'info' },
        { command: 'gprs', type: 'info' },
        { command: 'diykv', type: 'dynamic' },
        { command: 'param', type: 'param' },
      ],
    },
  },
}

const GROUPS = {
  system: 'paramver:P1#temp:36',
  gnss: 'gnss:A,9',
  gprs: 'csq:20',
  diykv: 'Tank:<level:40><temp:21>',
  param: 'apn:cmnet,user,#heart:60',
  tcmd: '<Lamp:on,off>',
}

let link: FakeLink
let settings: Record<string, unknown>

beforeEach(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  link = await workflowSetup(MODEL)
  settings = {}
  setOptionSettingsReader((k) => settings[k])
  vi.spyOn(messages, 'success').mockImplementation((() => {}) as never)
  vi.spyOn(messages, 'warning').mockImplementation((() => {}) as never)
  vi.spyOn(messages, 'error').mockImplementation((() => {}) as never)
  vi.useFakeTimers()
})

afterEach(() => {
  vi.useRealTimers()
  setOptionSettingsReader(null)
  workflowTeardown()
})

describe('choosing and batching the groups', () => {
  it('a full load reads every group, a light load leaves out the parameters; tcmd only when the device offers commands', () => {
    const names = (opts: { hasParam?: boolean }) => chooseGroups(opts).map((g) => g.command)
    useDeviceStore().setDevInfo({ g: 'OFF' })
    expect(names({})).toEqual(['system', 'gnss', 'gprs', 'diykv', 'param'])
    expect(names({ hasParam: false })).toEqual(['system', 'gnss', 'gprs', 'diykv'])
    useDeviceStore().setDevInfo({ g: 'ON' })
    expect(names({})).toEqual(['system', 'gnss', 'gprs', 'diykv', 'param', 'tcmd'])
    expect(names({ hasParam: false })).toEqual(['system', 'gnss', 'gprs', 'diykv', 'tcmd'])
  })

  it('settings replace a pair only when applied and both values are set', async () => {
    const sizes = async () => {
      link.written = []
      const read = getInfoAll({ params: [1, 2, 3, 4].map((n) => ({ command: `g${n}`, type: 'info' })) })
      read.catch(() => {})
      await vi.advanceTimersByTimeAsync(10_000)
      return link.written.map((w) => w.text.length)
    }
    expect(await sizes()).toEqual([12, 12, 12, 12])
    settings.loadOption = { apply: true, numLimit: 3, lenLimit: 30 }
    expect(await sizes()).toEqual([24, 24])
    settings.loadOption = { apply: true, numLimit: 3 }
    expect(await sizes()).toEqual([12, 12, 12, 12])
    settings.loadOption = { apply: false, numLimit: 3, lenLimit: 30 }
    expect(await sizes()).toEqual([12, 12, 12, 12])
  })
})

describe('reading', () => {
  it('writes one frame per group 100 ms apart and ends with the last answer, in any order, case and chunking', async () => {
    useDeviceStore().setDevInfo({ g: 'ON' })
    const start = Date.now()
    const read = getInfoAll({ params: chooseGroups() })
    await vi.advanceTimersByTimeAsync(700)
    expect(link.frames()).toEqual(['getinfo#system', 'getinfo#gnss', 'getinfo#gprs', 'getinfo#diykv', 'getinfo#param', 'getinfo#tcmd'])
    expect(link.written.map((w) => w.at - start)).toEqual([0, 100, 200, 300, 400, 500])
    // All answers in reverse order, names in capitals, the text cut inside a frame.
    const all = Object.entries(GROUPS)
      .reverse()
      .map(([g, body]) => `*getinfo:${g.toUpperCase()}#${body}*`)
      .join('')
    link.deliver(all.slice(0, 37))
    link.deliver(all.slice(37))
    const res = await read
    expect(res.code).toBe(0)
    expect(res.data.info).toMatchObject({ paramver: { a: 'P1' }, temp: { str: '36' }, gnss: { a: 'A', b: '9' } })
    expect(res.data.param).toEqual({ apn: { str: 'cmnet,user,', a: 'cmnet', b: 'user', c: '' }, heart: { str: '60', a: '60' } })
    expect(res.data.dynamic).toEqual({ Tank: { level: '40', temp: '21' } })
    expect(res.data.command).toEqual({ Lamp: 'on,off' })
    expect(link.listenerCount()).toBe(0)
  })

  it('reads the same records however the reply is cut, with Chinese text and log text between the frames', async () => {
    const reply =
      '[LOG] 开机\r\n*getinfo:system#paramver:P1#name:司机卡终端*x*resp:OK#tool:OK*' +
      Object.entries(GROUPS)
        .filter(([g]) => g !== 'system')
        .map(([g, body]) => `*getinfo:${g}#${body}*日志`)
        .join('')
    const read = async (pieces: string[]) => {
      const res = getInfoAll({ params: chooseGroups() })
      await vi.advanceTimersByTimeAsync(600)
      pieces.forEach((p) => link.deliver(p))
      return res
    }
    const whole = await read([reply])
    expect(whole.code).toBe(0)
    expect(whole.data.info).toMatchObject({ name: { str: '司机卡终端' }, gnss: { a: 'A' } })
    for (let i = 1; i < reply.length; i++) {
      expect(await read([reply.slice(0, i), reply.slice(i)])).toEqual(whole)
    }
  })

  it('parses what arrives once: a reply in many chunks is not read again at every chunk', async () => {
    const parse = vi.spyOn(command, 'parseInfo')
    const reply = Object.entries(GROUPS)
      .map(([g, body]) => `*getinfo:${g}#${body}*[LOG] 日志\r\n`)
      .join('')
    const read = getInfoAll({ params: chooseGroups() })
    await vi.advanceTimersByTimeAsync(600)
    for (let i = 0; i < reply.length; i += 5) link.deliver(reply.slice(i, i + 5))
    await expect(read).resolves.toMatchObject({ code: 0 })
    const parsed = parse.mock.calls.reduce((n, [options]) => n + (options.data?.length ?? 0), 0)
    expect(parsed).toBeLessThanOrEqual(reply.length)
  })

  it('a silent group ends the read after the batching plus the time limit, with what did answer', async () => {
    const { gnss: _silent, ...answered } = GROUPS
    link.answer = deviceAnswers(answered)
    const start = Date.now()
    let end = 0
    const read = getInfoAll({ params: chooseGroups() }).finally(() => (end = Date.now()))
    await vi.advanceTimersByTimeAsync(4000)
    const res = await read
    // five frames 100 ms apart, the wait after the last, then 3000 ms
    expect(end - start).toBe(3500)
    expect(res).toMatchObject({ code: 1, missingKeys: ['gnss'] })
    expect(Object.keys(res.data.info!)).toEqual(['paramver', 'temp', 'csq'])
  })

  it.each([
    ['the link is not open', (l: FakeLink) => (l.isOpen = false), { code: 3, message: '通信实例未打开' }],
    ['the listener cannot be registered', (l: FakeLink) => (l.listen = async () => Promise.reject(new Error('no events'))), { code: 2, message: 'no events' }],
  ])('fails before writing when %s', async (_what, breakIt, failure) => {
    breakIt(link)
    const read = getInfoAll({ params: chooseGroups() })
    read.catch(() => {})
    await vi.advanceTimersByTimeAsync(100)
    await expect(read).rejects.toEqual(failure)
    expect(link.written).toEqual([])
  })

  it('an abort ends the read quietly: no more batches, no listener left', async () => {
    const controller = new AbortController()
    const read = getInfoAll({ params: chooseGroups(), options: { signal: controller.signal } })
    read.catch(() => {})
    await vi.advanceTimersByTimeAsync(150)
    controller.abort()
    await expect(read).rejects.toEqual({ code: 4, message: 'abort' })
    await vi.advanceTimersByTimeAsync(5000)
    expect(link.written).toHaveLength(2)
    expect(link.listenerCount()).toBe(0)
  })

  it('a failed write stops the batching; the unsent groups end as missing', async () => {
    link.answer = deviceAnswers(GROUPS)
    const read = getInfoAll({ params: chooseGroups() })
    await vi.advanceTimersByTimeAsync(150)
    link.failWrites = true
    await vi.advanceTimersByTimeAsync(4000)
    await expect(read).resolves.toMatchObject({ code: 1, missingKeys: ['gprs', 'diykv', 'param'] })
  })
})

describe('loadDevice', () => {
  it('a full load replaces the stores, says how many groups answered and names the silent group in the error record', async () => {
    const data = useDeviceDataStore()
    data.updateParam({ old: { str: 'x' } }, { isClear: true })
    data.setSaveResult('apn', { validateStatus: 'error' })
    const { gnss: _silent, ...answered } = GROUPS
    link.answer = deviceAnswers(answered)
    const loading: boolean[] = []
    const load = loadDevice({ tips: true, isClear: true })
    loading.push(data.loading)
    await vi.advanceTimersByTimeAsync(4000)
    await load
    expect(loading).toEqual([true])
    expect(data.loading).toBe(false)
    expect(Object.keys(data.param)).toEqual(['apn', 'heart'])
    expect(data.rawParam).toEqual(data.param)
    expect(data.saveResult).toEqual({})
    expect(data.info.apn).toBeDefined() // parameters are shown with the information too
    expect(data.dy).toEqual({ Tank: { level: '40', temp: '21' } })
    expect(messages.success).not.toHaveBeenCalled()
    expect(messages.warning).toHaveBeenCalledWith(expect.objectContaining({ message: 'message.load.loadedSome' }))
    expect(useErrorLogStore().errorRecord).toMatchObject({ content: 'error-log.loadDevice: gnss', count: 1 })
  })

  it('a value the device reports outside its field\'s limits is marked at once as a warning, not refused', async () => {
    workflowTeardown()
    link = await workflowSetup({
      ...MODEL,
      commands: { ...MODEL.commands, save: { valueKeys: { heart: { len: 1 } } } },
      menu: { items: [{ id: 'info' }, { id: 'param' }] },
      param: {
        items: [
          {
            id: 'card',
            componentAttrs: { type: 'base', label: '' },
            items: [{ id: 'heart-a', type: 'input', valueKey: 'heart.a', contentAttrs: { type: 'number', min: 10, max: 50 } }],
          },
        ],
      },
    })
    link.answer = deviceAnswers(GROUPS)
    const load = loadDevice({ tips: true, isClear: true })
    await vi.advanceTimersByTimeAsync(2000)
    await load
    await vi.waitFor(() =>
      // (the texts are their keys here)
      expect(useDeviceDataStore().getValidateResult('heart.a')).toEqual({ error: 'paramInput.deviceValue', validateStatus: 'warning' }),
    )
  })

  it('"Load ok!" only when every group answered; no group at all is an error, and so is a failed load', async () => {
    link.answer = deviceAnswers(GROUPS)
    let load = loadDevice({ tips: true, isClear: true })
    await vi.advanceTimersByTimeAsync(1000)
    await load
    expect(messages.success).toHaveBeenCalledWith('message.load.ok')
    expect(useErrorLogStore().errorRecord).toBeNull()

    link.answer = null
    load = loadDevice({ tips: true, isClear: true })
    await vi.advanceTimersByTimeAsync(4000)
    await load
    expect(messages.success).toHaveBeenCalledTimes(1)
    expect(messages.error).toHaveBeenLastCalledWith(expect.objectContaining({ message: 'message.load.loadedSome' }))
    expect(useErrorLogStore().errorRecord).toMatchObject({ content: 'error-log.loadDevice: system, gnss, gprs, diykv, param', count: 5 })

    link.isOpen = false
    await loadDevice({ tips: true })
    expect(messages.error).toHaveBeenLastCalledWith(expect.objectContaining({ message: 'message.load.failed: 通信实例未打开' }))
    expect(messages.success).toHaveBeenCalledTimes(1)
  })

  it('a light load merges information only and records nothing when all answered', async () => {
    const data = useDeviceDataStore()
    data.updateParam({ apn: { str: 'edited' } }, { isClear: true })
    data.updateInfo({ kept: { str: '1' } }, { isClear: true })
    useErrorLogStore().update({ content: 'earlier' })
    link.answer = deviceAnswers(GROUPS)
    const load = loadDevice({ hasParam: false, hasLoading: false })
    expect(data.loading).toBe(false)
    await vi.advanceTimersByTimeAsync(1000)
    await load
    expect(link.frames()).not.toContain('getinfo#param')
    expect(data.param).toEqual({ apn: { str: 'edited' } })
    expect(Object.keys(data.info)).toEqual(['kept', 'paramver', 'temp', 'gnss', 'csq'])
    expect(useErrorLogStore().errorRecord?.content).toBe('earlier')
    expect(messages.success).not.toHaveBeenCalled()
  })

  it.each([
    ['a format', 'formatDisk', 'Format Disk: Format disk failed', true, 'Format Disk: Format disk failed'],
    ['a save', 'saveDevice', 'Save Device: apn, gmt', true, 'Save Device: apn, gmt'],
    ['an earlier load', 'loadDevice', 'Load device: gnss', true, null],
    // Written in the other language: the operation, not the text, tells whose it is.
    ['an earlier load, in Chinese', 'loadDevice', '从设备读取: gnss', true, null],
    ['a file\'s refused values, which the device\'s values replace', 'loadFile', 'Load file: refused, to mend before saving: apn', true, null],
    ['a save, on the user\'s own load', 'saveDevice', 'Save Device: apn, gmt', false, null],
    // Entries the device-log folder could not take: no device operation's to clear.
    ['device-log entries not written, on the user\'s own load', 'saveLog', 'The device log could not be saved', false, 'The device log could not be saved'],
  ] as const)('a successful load after a record of %s: the automatic load of a new link keeps another operation\'s', async (_what, operation, content, keep, after) => {
    useErrorLogStore().update({ content, count: 2, operation })
    link.answer = deviceAnswers(GROUPS)
    const load = loadDevice({ tips: true, isClear: true, keepOtherRecord: keep })
    await vi.advanceTimersByTimeAsync(1000)
    await load
    expect(messages.success).toHaveBeenCalledWith('message.load.ok')
    expect(useErrorLogStore().errorRecord?.content ?? null).toBe(after)
  })

  it('its record speaks the window\'s language', async () => {
    setActiveI18n(await setupI18n('zh-cn'))
    try {
      const { gnss: _silent, ...answered } = GROUPS
      link.answer = deviceAnswers(answered)
      const load = loadDevice({ tips: true, isClear: true })
      await vi.advanceTimersByTimeAsync(4000)
      await load
      expect(useErrorLogStore().errorRecord).toMatchObject({ content: '从设备读取: gnss', count: 1 })
    } finally {
      setActiveI18n(null)
    }
  }, 30_000)

  it('failures are recorded whatever `tips` says; an abort is not', async () => {
    link.isOpen = false
    await loadDevice()
    expect(useErrorLogStore().errorRecord).toMatchObject({ content: 'error-log.loadDevice: 通信实例未打开', count: 1 })
    useErrorLogStore().clear()
    link.isOpen = true
    const controller = new AbortController()
    const load = loadDevice({ signal: controller.signal })
    controller.abort()
    await vi.advanceTimersByTimeAsync(100)
    await load
    expect(useErrorLogStore().errorRecord).toBeNull()
  })

  it.each([
    ['answered', true],
    ['left unanswered', false],
  ])('a read %s after the device data was cleared (the workflow left) writes nothing and says nothing', async (_what, answers) => {
    const data = useDeviceDataStore()
    link.answer = answers ? deviceAnswers(GROUPS) : null
    const load = loadDevice({ tips: true, isClear: true })
    await vi.advanceTimersByTimeAsync(150)
    data.clearDeviceData()
    // A load begun after the clearing keeps its loading mark.
    data.setLoading(true)
    await vi.advanceTimersByTimeAsync(4000)
    await load
    expect([data.param, data.rawParam, data.info, data.dy, data.command]).toEqual([{}, {}, {}, {}, {}])
    expect(data.loading).toBe(true)
    expect(messages.success).not.toHaveBeenCalled()
    expect(messages.warning).not.toHaveBeenCalled()
    expect(messages.error).not.toHaveBeenCalled()
    expect(useErrorLogStore().errorRecord).toBeNull()
  })

  it('a model without a load list sends nothing and empties the stores at the first chunk', async () => {
    const l2 = await workflowSetup({ version: 'EMPTY' })
    const data = useDeviceDataStore()
    data.updateParam({ apn: { str: 'x' } })
    const load = loadDevice({ tips: true, isClear: true })
    await vi.advanceTimersByTimeAsync(10)
    l2.deliver('*resp:OK#tool:OK*')
    await load
    expect(l2.written).toEqual([])
    expect(data.param).toEqual({})
    expect(useErrorLogStore().errorRecord).toBeNull()
  })
})
