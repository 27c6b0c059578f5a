import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { messages } from '@/components/message/messages'
import { useErrorLogStore } from '@/store/errorLog'
import { setShell } from '@/bridge/korbi'
import { createFakeShell, type FakeShell } from '@/testing/fakeShell'
import { command, DEVICE_STATUS, useDeviceStore, useDeviceDataStore } from '@/device'
import { buildParamFile, defaultFileName, loadFile, readParamFile, saveFile } from './paramFile'
import { closeFileMessages } from './paramFileMessage'
import { feature, FeatureEngineError } from '@/featureHooks'
import * as dialogs from './dialogs'
import { loadDevice } from './load'
import { saveDevice } from './save'
import { useTopBarActions } from './actions'
import { turnsTaken } from './turns'
import { deviceAnswers, workflowSetup, workflowTeardown, type FakeLink } from './testing'
import { setupI18n } from '@/i18n'
import { setActiveI18n } from '@/i18n/useT'
import kx7d from '@/protocols/KX7D2227.json'

const MODEL = {
  version: 'TEST',
  commands: {
    export: { valueKeys: { apn: { len: 3 }, heart: { len: 1 }, gmt: { len: 1 }, pwdset: { len: 1 } } },
  },
}

let shell: FakeShell
let files: Map<string, number[]>
let answers: (string | null)[]

beforeEach(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  await workflowSetup(MODEL)
  files = new Map()
  answers = []
  shell = createFakeShell()
    .handle('plugin:log|log', () => null)
    .handle('plugin:app|version', () => '1.2.0')
    .handle('plugin:dialog|save', () => answers.shift() ?? null)
    .handle('plugin:dialog|open', () => answers.shift() ?? null)
    .handle('plugin:fs|write_file', ({ path, data }) => void files.set(String(path), data as number[]))
    .handle('plugin:fs|read_file', ({ path }) => {
      const f = files.get(String(path))
      if (!f) throw 'No such file or directory (os error 2)'
      return f
    })
  setShell(shell)
  vi.spyOn(messages, 'success').mockImplementation((() => {}) as never)
  vi.spyOn(messages, 'error').mockImplementation((() => {}) as never)
  vi.spyOn(messages, 'warning').mockImplementation((() => {}) as never)
  useDeviceStore().setDevInfo({ c: 'Tracker', e: 'TEST' })
  useDeviceDataStore().updateInfo({ paramver: { str: 'P1', a: 'P1' } }, { isClear: true })
})

afterEach(() => {
  setShell(null)
  workflowTeardown()
})

const text = (bytes: number[] | undefined) => new TextDecoder().decode(Uint8Array.from(bytes ?? []))
const bytes = (s: string) => Array.from(new TextEncoder().encode(s))

describe('writing a parameter file', () => {
  it('holds the headers and the exported keys in store order, never a password, device id or plate, no final line feed', () => {
    useDeviceDataStore().updateParam(
      { heart: { a: '60' }, devid: { a: 'D1' }, apn: { a: 'cmnet' }, pwdset: { a: '654321' }, other: { a: '1' } },
      { isClear: true },
    )
    useDeviceStore().setDevInfo({ c: 'Tracker', e: 'TEST', f: '1' })
    useDeviceStore().setPassword('123456')
    expect(buildParamFile()).toBe('paramver:P1\nDeviceType:Tracker\n*heart#60*\n*apn#cmnet,,*')
  })

  it('without exported keys or a known version it is the two header lines alone', () => {
    useDeviceDataStore().updateInfo({}, { isClear: true })
    useDeviceStore().setDevInfo({})
    expect(buildParamFile()).toBe('paramver:undefined\nDeviceType:undefined')
  })

  it('is named after the time and the application version', () => {
    const at = new Date(2026, 0, 2, 3, 4)
    expect(defaultFileName('1.2.0', at)).toBe('Conf+202601020304+V1.2.0.cfg')
    expect(defaultFileName('', at)).toBe('Conf+202601020304.cfg')
  })

  it('goes where the user chose; a cancelled dialog writes nothing', async () => {
    useDeviceDataStore().updateParam({ apn: { a: 'cmnet' } }, { isClear: true })
    answers.push('/tmp/a.cfg')
    await saveFile()
    expect(text(files.get('/tmp/a.cfg'))).toBe('paramver:P1\nDeviceType:Tracker\n*apn#cmnet,,*')
    expect(shell.callsOf('plugin:dialog|save')[0]).toMatchObject({ filters: [{ name: 'Data', extensions: ['cfg'] }] })
    expect(String(shell.callsOf('plugin:dialog|save')[0].defaultPath)).toMatch(/^Conf\+\d{12}\+V1\.2\.0\.cfg$/)
    await saveFile()
    expect(files.size).toBe(1)
  })
})

describe('reading a parameter file', () => {
  // Lines 1 and 2 are the headers; what each later line gives.
  it.each([
    ['LF lines', 'paramver:P1\nDeviceType:X\n*apn#abc,,*', 'P1', { apn: 'abc,,' }, [], 0],
    ['CRLF lines, blanks and spaces around a frame', 'paramver:P1\r\nDeviceType:X\r\n*apn#a*\r\n\r\n  *gmt#8* \r\n', 'P1', { apn: 'a', gmt: '8' }, [], 0],
    ['a version with more colons', 'paramver:A:B\nDeviceType:X', 'A', {}, [], 0],
    ['no version line', '*apn#1*', undefined, {}, [], 0],
    ['a value holding "#": the key up to the first "#", the value up to the closing "*"', 'paramver:P1\nDeviceType:X\n*apn#cm#net,user,1*\n*gmt#8#restore#*', 'P1', { apn: 'cm#net,user,1', gmt: '8#restore#' }, [], 0],
    ['a later line replaces an earlier one; a skipped one replaces nothing', 'paramver:P1\nDeviceType:X\n*apn#a#b*\n*gmt#1*\n*apn#c*\n*gmt#2', 'P1', { apn: 'c', gmt: '1' }, [{ line: 6, key: 'gmt', why: 'noClose' }], 0],
    ['keys the model does not list', 'paramver:P1\nDeviceType:X\n*foo#1*\n*apn#x*\n*bar#2*\n*foo#3*', 'P1', { apn: 'x' }, [], 3],
  ])('%s', (_what, file, paramver, frames, skipped, unknown) => {
    const parsed = readParamFile(file, (key) => ['apn', 'gmt', 'heart', 'tcp1'].includes(key))
    expect(parsed.paramver).toBe(paramver)
    expect(Object.fromEntries(parsed.frames)).toEqual(frames)
    expect(parsed.skipped.first.slice(0, skipped.length)).toEqual(skipped)
    expect(parsed.unknown.count).toBe(unknown)
  })

  // What a single frame line after the headers gives: its key and value
  // (with text around it ignored), or why it gives none.
  it.each([
    ['a whole frame', '*gmt#8*', { value: ['gmt', '8'] }],
    ['spaces around it', '  *gmt#8* ', { value: ['gmt', '8'] }],
    ['text before and after it', 'note *overspeed#100,10* end', { value: ['overspeed', '100,10'], around: true }],
    ['text after it', '*gmt#8* edited by hand', { value: ['gmt', '8'], around: true }],
    ['text against its stars', 'x*gmt#8*;', { value: ['gmt', '8'], around: true }],
    ['a value holding "#"', '*apn#cm#net,user,1*', { value: ['apn', 'cm#net,user,1'] }],
    ['an empty value', '*apn#*', { value: ['apn', ''] }],
    ['no closing "*"', '*tcp1#gps.example.com,7700', { skipped: { key: 'tcp1', why: 'noClose' } }],
    ['text before and no closing "*"', 'see *tcp1#gps.example.com,7700', { skipped: { key: 'tcp1', why: 'noClose' } }],
    ['a "*" inside the value', '*apn#cm*net,user,secret,1*', { skipped: { key: 'apn', why: 'cut' } }],
    ['a "*" in the text after the frame', '*gmt#8* *heart#1*', { skipped: { key: 'gmt', why: 'cut' } }],
    ['a "*" in the text before the frame', 'a * b *gmt#8*', { skipped: { key: '', why: 'noFrame' } }],
    ['no "*" at all', 'nothing here', { skipped: { key: '', why: 'noFrame' } }],
    ['no "#" after the "*"', '5*3 = 15', { skipped: { key: '', why: 'noFrame' } }],
    ['an empty key', '*#1*', { skipped: { key: '', why: 'noFrame' } }],
  ] as [string, string, { value?: [string, string]; around?: boolean; skipped?: { key: string; why: string } }][])(
    'a line with %s',
    (_what, line, gives) => {
      const parsed = readParamFile(`paramver:P1\nDeviceType:X\n${line}`)
      expect(Object.fromEntries(parsed.frames)).toEqual(gives.value ? { [gives.value[0]]: gives.value[1] } : {})
      expect(parsed.skipped.first).toEqual(gives.skipped ? [{ line: 3, ...gives.skipped }] : [])
      expect(parsed.around.first).toEqual(gives.around && gives.value ? [{ line: 3, key: gives.value[0] }] : [])
    },
  )

  it('counts the lines read with text around their frame, only for keys it keeps', () => {
    const lines = Array.from({ length: 7 }, (_, i) => `# ${i} *gmt#${i}* by hand`)
    const parsed = readParamFile(`paramver:P1\nDeviceType:X\n${lines.join('\n')}\nold: *foo#1*\n*apn#x*`, (key) => key !== 'foo')
    expect(parsed.around).toEqual({ count: 7, first: [3, 4, 5, 6, 7].map((line) => ({ line, key: 'gmt' })) })
    expect(Object.fromEntries(parsed.frames)).toEqual({ gmt: '6', apn: 'x' })
    expect(parsed.unknown.count).toBe(1)
  })

  it('counts every line it skips but keeps only the first few of them (long keys cut short), and no value of an unknown key', () => {
    const lines = [`*${'y'.repeat(100)}#1*`, ...Array.from({ length: 1000 }, (_, i) => `*k${i}#${'v'.repeat(20)}*`)]
    const parsed = readParamFile(`paramver:P1\nDeviceType:X\n${lines.join('\n')}\n*apn#1\n*gmt#2\n*heart#3\n*tcp1#4\n*apn#5\n*gmt#6\n*apn#ok*`, (key) =>
      ['apn', 'gmt', 'heart', 'tcp1'].includes(key),
    )
    expect(parsed.unknown).toEqual({ count: 1001, first: [`${'y'.repeat(32)}…`, 'k0', 'k1', 'k2', 'k3'] })
    expect(parsed.skipped.count).toBe(6)
    expect(parsed.skipped.first.map((s) => s.line)).toEqual([1004, 1005, 1006, 1007, 1008])
    expect(Object.fromEntries(parsed.frames)).toEqual({ apn: 'ok' })
  })

  it('replaces every form value at once from a file of the same parameter version; what the device offers stays', async () => {
    useDeviceDataStore().updateParam({ apn: { a: 'old' }, stvtenum: { str: '1,2' } }, { isClear: true })
    files.set('/f.cfg', bytes('\ufeffparamver:P1\r\nDeviceType:Other\r\n*apn#abc,,*\r\n*pwdset#000000*\r\n*apn#x,y*'))
    answers.push('/f.cfg')
    await loadFile()
    const data = useDeviceDataStore()
    expect(data.param).toEqual({ stvtenum: { str: '1,2' }, apn: { str: 'x,y', a: 'x', b: 'y' } })
    expect(data.rawParam).toEqual(data.param)
    expect(messages.success).toHaveBeenCalledWith('message.loadFile.success')
  })

  it.each([
    ['another parameter version', 'paramver:P2\nDeviceType:X\n*apn#1*', 'message.loadFile.paramverNoMatch'],
    ['a version written while none was known', 'paramver:undefined\nDeviceType:X', 'message.loadFile.paramverNoMatch'],
  ])('refuses %s and keeps the form', async (_what, file, message) => {
    useDeviceDataStore().updateParam({ heart: { a: '60' } }, { isClear: true })
    files.set('/f.cfg', bytes(file))
    answers.push('/f.cfg')
    await loadFile()
    expect(messages.error).toHaveBeenCalledWith(message)
    expect(useDeviceDataStore().param).toEqual({ heart: { a: '60' } })
  })

  it('an unreadable file fails with "Load file failed"; a cancelled dialog does nothing', async () => {
    answers.push('/missing.cfg')
    await loadFile()
    expect(messages.error).toHaveBeenCalledWith('message.loadFile.failed')
    vi.mocked(messages.error).mockClear()
    await loadFile()
    expect(messages.error).not.toHaveBeenCalled()
  })

  it('while no version is known, a file without a version line is accepted', async () => {
    useDeviceDataStore().updateInfo({}, { isClear: true })
    files.set('/f.cfg', bytes('DeviceType:X\n\n*apn#1*'))
    answers.push('/f.cfg')
    await loadFile()
    expect(useDeviceDataStore().param).toEqual({ apn: { str: '1', a: '1' } })
    expect(messages.success).toHaveBeenCalledWith('message.loadFile.success')
  })

  describe('what a load says, on a KX7D2227 whose forms hold the device\'s values', () => {
    const HEAD = 'paramver:P1\nDeviceType:AI-DVR\n'
    const GOOD = '*apn#cmnet,user,secret,1*\n*tcp1#gps.example.com,7700*\n*overspeed#120,10*\n*spkvol#7*'
    let link: FakeLink
    let handles: { close: ReturnType<typeof vi.fn>; say: ReturnType<typeof vi.fn> }[]

    beforeEach(async () => {
      setActiveI18n(await setupI18n('en'))
      link = await workflowSetup(kx7d as never)
      useDeviceDataStore().updateInfo({ paramver: { str: 'P1', a: 'P1' } }, { isClear: true })
      handles = []
      for (const kind of ['success', 'warning', 'error'] as const) {
        vi.mocked(messages[kind]).mockImplementation((() => {
          const h = { close: vi.fn(), say: vi.fn() }
          handles.push(h)
          return h
        }) as never)
      }
      vi.spyOn(dialogs, 'openSaveLoading').mockImplementation(() => {})
      vi.spyOn(dialogs, 'closeSaveLoading').mockImplementation(() => {})
      vi.spyOn(dialogs, 'afterPaint').mockImplementation(async () => {})
      // The device's values, as a load from it leaves them.
      useDeviceDataStore().updateParam(command.parseImportResponse({ data: GOOD }).data, { isClear: true })
    })
    afterEach(() => {
      closeFileMessages()
      setActiveI18n(null)
    })

    /** Every group of the model answered, the parameters with the device's values. */
    const ANSWERS = {
      system: 'paramver:P1',
      gnss: 'gnss:A,9',
      gprs: 'csq:20',
      ai: 'aidemosw:off',
      video: 'chnnum:2,8',
      diykv: 'Tank:<level:40>',
      param: 'apn:cmnet,user,secret,1#tcp1:gps.example.com,7700#overspeed:120,10#spkvol:7',
    }

    async function load(file: string) {
      files.set('/f.cfg', bytes(file))
      answers.push('/f.cfg')
      await loadFile()
    }

    /** The one message the load showed: its kind, its text, and whether it stays until closed. */
    function told() {
      const calls = (['success', 'warning', 'error'] as const).flatMap((kind) => vi.mocked(messages[kind]).mock.calls.map((c) => [kind, c[0]] as const))
      expect(calls).toHaveLength(1)
      const [kind, arg] = calls[0]
      const rec = typeof arg === 'string' ? { message: arg } : (arg as { message: string; duration?: number; showClose?: boolean })
      return { kind, message: rec.message, kept: rec.duration === 0 && rec.showClose === true }
    }

    /** Every message shown, in order: its kind and text. */
    function shownMessages() {
      const all = (['success', 'warning', 'error'] as const).flatMap((kind) =>
        vi.mocked(messages[kind]).mock.calls.map((c, i) => ({
          kind,
          text: typeof c[0] === 'string' ? c[0] : (c[0] as { message: string }).message,
          order: vi.mocked(messages[kind]).mock.invocationCallOrder[i],
        })),
      )
      return all.sort((a, b) => a.order - b.order).map((m) => `${m.kind}: ${m.text}`)
    }

    const LOADED = (n: number) => `Parameters loaded: ${n}.`
    const GONE = (n: number, keys: string) => `The device's parameters the file did not give, gone from the forms (${n}): ${keys}.`
    const AROUND = (n: number, lines: string) => `Text before or after the frame ignored (${n}): ${lines}.`

    it.each([
      ['every line a whole frame of a known key', GOOD, 'success', 'Load file success', ['apn', 'tcp1', 'overspeed', 'spkvol']],
      [
        'a line without its closing "*"',
        GOOD.replace('7700*', '7700'),
        'warning',
        `${LOADED(3)} Lines skipped (1): line 4 (tcp1 has no closing *). ${GONE(1, 'tcp1')}`,
        ['apn', 'overspeed', 'spkvol'],
      ],
      [
        'a "*" inside a value',
        GOOD.replace('cmnet', 'cm*net'),
        'warning',
        `${LOADED(3)} Lines skipped (1): line 3 (a * inside or after the value of apn). ${GONE(1, 'apn')}`,
        ['tcp1', 'overspeed', 'spkvol'],
      ],
      [
        'text around frames and nothing left out',
        GOOD.replace('*overspeed#120,10*', 'note *overspeed#120,10* end').replace('#7*', '#7* by hand'),
        'success',
        `Load file success. ${AROUND(2, 'line 5 (overspeed), line 6 (spkvol)')}`,
        ['apn', 'tcp1', 'overspeed', 'spkvol'],
      ],
      [
        'text after a frame, and a line that is none',
        GOOD.replace('#7*', '#7* by hand') + '\nhello',
        'warning',
        `${LOADED(4)} Lines skipped (1): line 7 (not a parameter frame). ${AROUND(1, 'line 6 (spkvol)')}`,
        ['apn', 'tcp1', 'overspeed', 'spkvol'],
      ],
      [
        'text around a frame whose value is refused',
        GOOD.replace('*spkvol#7*', '*spkvol#abc* (was 7)'),
        'warning',
        `${LOADED(4)} ${AROUND(1, 'line 6 (spkvol)')} Values the checks refused (1), to mend before saving: Basic Settings › Audio Settings › Speaker volume.`,
        ['apn', 'tcp1', 'overspeed', 'spkvol'],
      ],
      [
        'a file cut in the middle',
        '*apn#cmnet,user,secret,1*\n*tcp1#gps.exa',
        'warning',
        `${LOADED(1)} Lines skipped (1): line 4 (tcp1 has no closing *). ${GONE(3, 'tcp1, overspeed, spkvol')}`,
        ['apn'],
      ],
      [
        'keys the model does not know',
        `${GOOD}\n*foo#1*\n*bar#2*`,
        'warning',
        `${LOADED(4)} Keys this device's model does not know, skipped (2): foo, bar.`,
        ['apn', 'tcp1', 'overspeed', 'spkvol'],
      ],
      [
        'a value holding "#", refused at its field by label and page',
        GOOD.replace('cmnet', 'cm#net'),
        'warning',
        'Loaded the file, but the checks refused 1 of its values; mend them before saving: Basic Settings › GPRS Settings › APN Name',
        ['apn', 'tcp1', 'overspeed', 'spkvol'],
      ],
      [
        'a later line with "#" replacing a good one',
        `${GOOD}\n*apn#x#y,,,1*`,
        'warning',
        'Loaded the file, but the checks refused 1 of its values; mend them before saving: Basic Settings › GPRS Settings › APN Name',
        ['apn', 'tcp1', 'overspeed', 'spkvol'],
      ],
      ['a good later line replacing one with "#"', `*apn#x#y,,,1*\n${GOOD}`, 'success', 'Load file success', ['apn', 'tcp1', 'overspeed', 'spkvol']],
      [
        'a skipped line and a refused value',
        GOOD.replace('#7*', '#7').replace('cmnet', 'cm#net'),
        'warning',
        `${LOADED(3)} Lines skipped (1): line 6 (spkvol has no closing *). ${GONE(1, 'spkvol')} Values the checks refused (1), to mend before saving: Basic Settings › GPRS Settings › APN Name.`,
        ['apn', 'tcp1', 'overspeed'],
      ],
    ])('%s', async (_what, body, kind, message, keys) => {
      await load(HEAD + body)
      expect(told()).toEqual({ kind, message, kept: kind !== 'success' })
      expect(Object.keys(useDeviceDataStore().param)).toEqual(keys)
    })

    it('a frame with text around it is loaded as the file gives it, and the next save writes it so', async () => {
      await load(HEAD + GOOD.replace('*overspeed#120,10*', 'note *overspeed#100,10* end'))
      expect(useDeviceDataStore().param.overspeed).toMatchObject({ a: '100', b: '10' })
      link.answer = deviceAnswers({})
      await saveDevice()
      expect(link.frames()).toContain('overspeed#100,10')
      expect(messages.success).toHaveBeenCalledWith('Save ok!')
    })

    it('a value holding "#" waits at its field, marked, and a save writes nothing', async () => {
      await load(HEAD + GOOD.replace('cmnet', 'cm#net'))
      // It does not enter the forms: the field shows it with its mark until it is mended.
      expect(useDeviceDataStore().param.apn.a).toBe('cmnet')
      expect(useDeviceDataStore().getValidateResult('apn.a')).toEqual({ error: 'May not contain * or #', validateStatus: 'error', input: 'cm#net' })
      await saveDevice()
      expect(link.written).toEqual([])
    })

    it.each([
      ['only the headers', '', 'The file holds no parameters; the forms were left as they were.'],
      [
        'no line that gives a parameter',
        '*apn#cmnet\n*foo#1*\n*devid#123*',
        "The file holds no parameters; the forms were left as they were. Lines skipped (1): line 3 (apn has no closing *). Keys this device's model does not know, skipped (1): foo.",
      ],
    ])('a file with %s says so and leaves the forms as they were', async (_what, body, message) => {
      const before = JSON.parse(JSON.stringify(useDeviceDataStore().param))
      await load(HEAD + body)
      expect(told()).toEqual({ kind: 'error', message, kept: true })
      expect(useDeviceDataStore().param).toEqual(before)
    })

    it('150,000 keys no model knows: counted, a few named, none kept', async () => {
      const lines = Array.from({ length: 150_000 }, (_, i) => `*zz${i}#${'x'.repeat(24)}*`)
      await load(`${HEAD}${GOOD}\n${lines.join('\n')}`)
      expect(told()).toEqual({
        kind: 'warning',
        message: `${LOADED(4)} Keys this device's model does not know, skipped (150000): zz0, zz1, zz2, zz3, zz4 and 149995 more.`,
        kept: true,
      })
      expect(Object.keys(useDeviceDataStore().param)).toEqual(['apn', 'tcp1', 'overspeed', 'spkvol'])
      expect(Object.keys(useDeviceDataStore().rawParam)).toEqual(['apn', 'tcp1', 'overspeed', 'spkvol'])
    })

    it('the values refused before the load go with the form\'s; a save then names the file\'s refused values and writes nothing', async () => {
      const data = useDeviceDataStore()
      data.setValidateResult('apn.b', { error: 'May not contain * or #', validateStatus: 'error', input: 'us#er' })
      await load(HEAD + GOOD.replace('120,10', '90.5,5').replace('#7*', '#abc*').replace('gps.example.com,7700', 'evil.example.com,99999'))
      // The accepted values are in; the refused ones wait at their fields, the forms keeping theirs.
      expect([data.param.overspeed.a, data.param.spkvol.a, data.param.tcp1.a, data.param.tcp1.b]).toEqual(['120', '7', 'evil.example.com', '7700'])
      expect(told()).toEqual({
        kind: 'warning',
        message:
          'Loaded the file, but the checks refused 3 of its values; mend them before saving: ' +
          'Basic Settings › GPRS Settings › Server port, Basic Settings › Over-speed Alarm › Speed limit (km/h), ' +
          'Basic Settings › Audio Settings › Speaker volume',
        kept: true,
      })
      expect(data.getValidateResult('tcp1.b')).toEqual({ error: 'Please enter a value from 1 to 65535', validateStatus: 'error', input: '99999' })
      expect(data.getValidateResult('overspeed.a')).toEqual({ error: 'Please enter a whole number', validateStatus: 'error', input: '90.5' })
      expect(data.getValidateResult('spkvol.a')).toEqual({ error: 'Please enter a number', validateStatus: 'error', input: 'abc' })
      expect(data.getValidateResult('apn.b')).toBeUndefined()
      // The list stays in the error record once the message is closed.
      expect(useErrorLogStore().errorRecord).toMatchObject({
        content:
          'Load file: refused, to mend before saving: Basic Settings › GPRS Settings › Server port, ' +
          'Basic Settings › Over-speed Alarm › Speed limit (km/h), Basic Settings › Audio Settings › Speaker volume',
        count: 3,
      })

      await saveDevice()
      expect(link.written).toEqual([])
      expect(messages.error).toHaveBeenCalledWith(expect.objectContaining({ message: expect.stringContaining('Basic Settings › GPRS Settings › Server port') }))
    })

    describe('the error record a load leaves', () => {
      const SPKVOL = HEAD + GOOD.replace('#7*', '#abc*')
      const PORT = HEAD + GOOD.replace('7700', '99999')
      const FILE_RECORD = 'Load file: refused, to mend before saving: '
      const SAVE_RECORD = { content: 'Save Device: Speaker volume (spkvol)', count: 1, operation: 'saveDevice' as const }

      it.each([
        ['a file whose values all pass clears the record of the file before', [SPKVOL, HEAD + GOOD], null],
        ['a refused file replaces the record of the file before', [SPKVOL, PORT], `${FILE_RECORD}Basic Settings › GPRS Settings › Server port`],
        [
          'a file of another version leaves it, as the values it names stay',
          [SPKVOL, 'paramver:P2\nDeviceType:X\n*apn#1*'],
          `${FILE_RECORD}Basic Settings › Audio Settings › Speaker volume`,
        ],
        ['a file without parameters leaves it', [SPKVOL, HEAD], `${FILE_RECORD}Basic Settings › Audio Settings › Speaker volume`],
      ])('%s', async (_what, loads, content) => {
        for (const file of loads) await load(file)
        expect(useErrorLogStore().errorRecord?.content ?? null).toBe(content)
        expect(useErrorLogStore().count).toBe(content === null ? 0 : 1)
      })

      it('a failed save\'s record stays through the loads of a refused file and a clean one: no device operation ran since', async () => {
        const errors = useErrorLogStore()
        errors.update(SAVE_RECORD)
        await load(SPKVOL)
        expect(errors.records).toEqual([
          expect.objectContaining({ content: `${FILE_RECORD}Basic Settings › Audio Settings › Speaker volume`, count: 1 }),
          expect.objectContaining(SAVE_RECORD),
        ])
        expect(errors.count).toBe(2)
        await load(HEAD + GOOD)
        expect(errors.records).toEqual([expect.objectContaining(SAVE_RECORD)])
      })

      it('the automatic load of a new link, which brings the device\'s values back, takes the file\'s record away', async () => {
        await load(SPKVOL)
        link.answer = deviceAnswers(ANSWERS)
        await loadDevice({ tips: true, isClear: true, keepOtherRecord: true })
        expect(messages.success).toHaveBeenCalledWith('Load ok!')
        expect(useErrorLogStore().errorRecord).toBeNull()
      })

      it('speaks the window\'s language, as do the outcome and the lines it names', async () => {
        setActiveI18n(await setupI18n('zh-cn'))
        await load(SPKVOL.replace('*overspeed#120,10*', 'note *overspeed#120,10*'))
        const record = useErrorLogStore().errorRecord
        expect(record?.content).toMatch(/^从文件读取：校验未通过，保存前请先修改: \S/)
        expect(record?.content).not.toMatch(/[A-Za-z]{3}/)
        expect(told().message).toMatch(/^已读取参数：4 个。 已忽略指令前后的文字（1）：第 5 行（overspeed）。 未通过校验的值（1），保存前请先修改：/)
      })
    })

    it('the lists the device offers, which no file holds, stay: a sensitivity it does not offer is refused', async () => {
      const data = useDeviceDataStore()
      data.updateParam({ stvtenum: { str: '1,2,3', a: '1', b: '2', c: '3' } }, {})
      data.setParam('stvtenum.str', '1,2,3')
      await load(HEAD + GOOD + '\n*aipas#<adas:FCW,1,1,30,9,5,2>*')
      expect(data.getParam('stvtenum.str')).toBe('1,2,3')
      expect(told()).toEqual({
        kind: 'warning',
        message: 'Loaded the file, but the checks refused 1 of its values; mend them before saving: AI Settings › adas › FCW › Sensitivity',
        kept: true,
      })
    })

    it('a file whose values all pass takes the marks of before away', async () => {
      useDeviceDataStore().setValidateResult('overspeed.a', { error: 'Please enter a whole number', validateStatus: 'error' })
      await load(HEAD + GOOD)
      expect(told().message).toBe('Load file success')
      expect(useDeviceDataStore().getValidateResult('overspeed.a')).toBeUndefined()
    })

    describe('one operation at a time: what starts while a file\'s values are being read', () => {
      // The file's speed limit differs from the forms'.
      const FILE = HEAD + GOOD.replace('120,10', '95,7')

      /** Starts loading FILE, whose reading waits until the function given is called. */
      async function loadHeld(file = FILE) {
        let open!: () => void
        const held = new Promise<void>((resolve) => (open = resolve))
        shell.handle('plugin:fs|read_file', async ({ path }) => {
          await held
          return files.get(String(path))
        })
        files.set('/f.cfg', bytes(file))
        answers.push('/f.cfg')
        const loading = loadFile()
        await vi.waitFor(() => expect(shell.callsOf('plugin:fs|read_file')).toHaveLength(1))
        return { loading, open }
      }

      it.each([
        [
          'a save to the device waits for them and writes them',
          async () => {
            link.answer = deviceAnswers({})
            await saveDevice()
          },
          () => {
            expect(link.frames()).toContain('overspeed#95,7')
            expect(useDeviceDataStore().param.overspeed).toMatchObject({ a: '95', b: '7' })
            expect(shownMessages()).toEqual(['success: Load file success', 'success: Save ok!'])
          },
        ],
        [
          'a save to a file waits for them and holds them',
          async () => {
            answers.push('/out.cfg')
            await saveFile()
          },
          () => {
            expect(text(files.get('/out.cfg'))).toContain('*overspeed#95,7*')
            expect(useDeviceDataStore().param.overspeed).toMatchObject({ a: '95', b: '7' })
          },
        ],
        [
          'a load from the device waits for them, then puts the device\'s values in their place',
          async () => {
            link.answer = deviceAnswers(ANSWERS)
            await loadDevice({ tips: true, isClear: true })
          },
          () => {
            expect(useDeviceDataStore().param.overspeed).toMatchObject({ a: '120', b: '10' })
            expect(shownMessages()).toEqual(['success: Load file success', 'success: Load ok!'])
            expect(handles[0].close).toHaveBeenCalled()
          },
        ],
      ])('%s', async (_what, start, check) => {
        const { loading, open } = await loadHeld()
        const started = start()
        // Nothing reaches the device, nor a file, before the file's values are
        // in the forms (an operation that did not wait would have sent its
        // first frames, or written its file, well within this time).
        await new Promise((resolve) => setTimeout(resolve, 100))
        expect(link.written).toEqual([])
        expect(files.has('/out.cfg')).toBe(false)
        expect(useDeviceDataStore().param.overspeed).toMatchObject({ a: '120', b: '10' })
        open()
        await Promise.all([loading, started])
        check()
        expect(turnsTaken()).toEqual([])
      })

      it('a save started while a file with a refused value is read writes nothing, names the value, and the file\'s message stays', async () => {
        const { loading, open } = await loadHeld(FILE.replace('#7*', '#abc*'))
        link.answer = deviceAnswers({})
        const saving = saveDevice()
        open()
        await Promise.all([loading, saving])
        expect(link.written).toEqual([])
        expect(shownMessages()).toEqual([
          'warning: Loaded the file, but the checks refused 1 of its values; mend them before saving: Basic Settings › Audio Settings › Speaker volume',
          'error: Validation failed: nothing was saved. Mend the refused values first: Basic Settings › Audio Settings › Speaker volume',
        ])
        expect(handles[0].close).not.toHaveBeenCalled()
        expect(useDeviceDataStore().param.overspeed).toMatchObject({ a: '95', b: '7' })
      })

      it('a save waiting for them while the device goes (its data cleared) writes nothing, and says the device was lost', async () => {
        const { loading, open } = await loadHeld()
        link.answer = deviceAnswers({})
        const saving = saveDevice()
        useDeviceDataStore().clearDeviceData()
        open()
        await Promise.all([loading, saving])
        expect(link.written).toEqual([])
        expect(shownMessages().at(-1)).toBe('error: Save failed: Lost connection with device!')
      })

      it('while a save waits or runs, the top bar\'s operations are refused, saying why, and nothing of theirs starts', async () => {
        useDeviceStore().setDevStatus(DEVICE_STATUS.CONNECTED)
        const { onAction } = useTopBarActions()
        const { loading, open } = await loadHeld()
        link.answer = deviceAnswers(ANSWERS)
        const saving = onAction({ id: 'saveDevice' })
        for (const id of ['loadDevice', 'loadFile', 'saveFile', 'saveDevice', 'restart']) await onAction({ id })
        expect(turnsTaken()).toEqual(['loadFile', 'save'])
        open()
        await Promise.all([loading, saving])
        const busy = 'The parameters are being saved to the device: wait for the outcome of the save, then try again.'
        expect(shownMessages()).toEqual([...Array(5).fill(`warning: ${busy}`), 'success: Load file success', 'success: Save ok!'])
        // One file dialog, that of the load before; the frames are the save's alone.
        expect(shell.callsOf('plugin:dialog|open')).toHaveLength(1)
        expect(shell.callsOf('plugin:dialog|save')).toHaveLength(0)
        expect(link.frames().every((f) => !f.startsWith('getinfo') && !f.includes('restart'))).toBe(true)
        expect(link.frames()).toContain('overspeed#95,7')
        // Once the save is over, the operations run again.
        await onAction({ id: 'loadDevice' })
        expect(shownMessages().at(-1)).toBe('success: Load ok!')
      })
    })

    describe('the file\'s message and error record live as long as its values', () => {
      // A file whose speaker volume the checks refuse.
      const REFUSED = HEAD + GOOD.replace('#7*', '#abc*')
      const fileRecord = () => useErrorLogStore().recordOf('file')?.content ?? null

      async function shown() {
        await load(REFUSED)
        expect(told().kind).toBe('warning')
        expect(fileRecord()).toMatch(/Speaker volume$/)
        vi.mocked(messages.warning).mockClear()
        return handles[0]
      }

      it.each([
        ['the device data is cleared (another device, the workflow left)', async () => useDeviceDataStore().clearDeviceData()],
        [
          'a load from the device',
          async () => {
            link.answer = deviceAnswers(ANSWERS)
            await loadDevice({ tips: true, isClear: true })
            expect(messages.success).toHaveBeenCalledWith('Load ok!')
          },
        ],
        ['another file replaces the values', async () => load(HEAD + GOOD)],
        [
          'a save writes them all',
          async () => {
            useDeviceDataStore().setParam('spkvol.a', '7')
            link.answer = deviceAnswers({})
            await saveDevice()
            expect(messages.success).toHaveBeenCalledWith('Save ok!')
          },
        ],
      ])('closes when %s', async (_what, act) => {
        const message = await shown()
        await act()
        expect(message.close).toHaveBeenCalled()
        expect(fileRecord()).toBeNull()
      })

      it.each([
        ['a save the checks refuse', async () => {
          await saveDevice()
          expect(link.written).toEqual([])
        }],
        ['a file of another parameter version', async () => load('paramver:P2\nDeviceType:X\n*apn#1*')],
        ['a file without parameters', async () => load(HEAD)],
        ['a poll that reads no parameters', async () => {
          link.answer = deviceAnswers(ANSWERS)
          await loadDevice({ hasParam: false })
          expect(link.frames()).toContain('getinfo#system')
        }],
      ])('stays after %s', async (_what, act) => {
        const message = await shown()
        await act()
        expect(message.close).not.toHaveBeenCalled()
        expect(fileRecord()).toMatch(/Speaker volume$/)
      })

      const VOLUME = 'Basic Settings › Audio Settings › Speaker volume'
      const PORT = 'Basic Settings › GPRS Settings › Server port'
      const SKIPPED = `${LOADED(3)} Lines skipped (1): line 5 (overspeed has no closing *). ${GONE(1, 'overspeed')}`

      // Each value mended as its field stores it; what the message says then,
      // in its place (nothing shown anew), and what the record names.
      const BOTH = HEAD + GOOD.replace('#7*', '#abc*').replace('7700', '99999')
      it.each([
        ['a message of the refused values alone closes', REFUSED, [['spkvol.a', '5']], { closed: true, said: null, record: null }],
        [
          'a message that told more says the rest again, without them',
          HEAD + GOOD.replace('#7*', '#abc*').replace('120,10*', '120,10'),
          [['spkvol.a', '5']],
          { closed: false, said: SKIPPED, record: null },
        ],
        [
          'one of two mended: the message and the record name the other',
          BOTH,
          [['spkvol.a', '5']],
          {
            closed: false,
            said: `Loaded the file, but the checks refused 1 of its values; mend them before saving: ${PORT}`,
            record: `Load file: refused, to mend before saving: ${PORT}`,
          },
        ],
        [
          'one of two mended in a message that told more: it names the other beside the rest',
          BOTH.replace('120,10*', '120,10'),
          [['tcp1.b', '7701']],
          { closed: false, said: `${SKIPPED} Values the checks refused (1), to mend before saving: ${VOLUME}.`, record: `Load file: refused, to mend before saving: ${VOLUME}` },
        ],
        ['both mended', BOTH, [['spkvol.a', '5'], ['tcp1.b', '7701']], { closed: true, said: null, record: null }],
      ] as [string, string, [string, string][], { closed: boolean; said: string | null; record: string | null }][])(
        'its refused values mended by hand: %s; the record goes with them',
        async (_what, file, mends, { closed, said, record }) => {
          await load(file)
          const message = handles[0]
          vi.mocked(messages.warning).mockClear()
          for (const [path, value] of mends) useDeviceDataStore().setParam(path, value)
          await flushPromises()
          expect(message.close).toHaveBeenCalledTimes(closed ? 1 : 0)
          expect(message.say.mock.lastCall?.[0] ?? null).toBe(said)
          expect(shownMessages()).toEqual([])
          expect(fileRecord()).toBe(record)
          if (record !== null) expect(useErrorLogStore().count).toBe(1)
          // Another file's load closes the message said again, as it would the first.
          if (!closed) {
            await load(HEAD + GOOD)
            expect(message.close).toHaveBeenCalled()
          }
        },
      )
    })

    describe('a save\'s refusal of the values the forms hold lives as long as them', () => {
      const REFUSED = HEAD + GOOD.replace('#7*', '#abc*')
      const SAVE_REFUSED = 'Validation failed: nothing was saved. Mend the refused values first: Basic Settings › Audio Settings › Speaker volume'
      const records = () => useErrorLogStore().records.map((r) => r.content)

      /** The file's refused volume in the forms, and a save refused for it: the handles of both messages. */
      async function refusedSave() {
        await load(REFUSED)
        await saveDevice()
        expect(link.written).toEqual([])
        expect(shownMessages().at(-1)).toBe(`error: ${SAVE_REFUSED}`)
        expect(records()).toEqual([
          'Save Device: refused, nothing written: Basic Settings › Audio Settings › Speaker volume',
          'Load file: refused, to mend before saving: Basic Settings › Audio Settings › Speaker volume',
        ])
        return { file: handles[0], save: handles[1] }
      }

      it.each([
        ['the value is mended by hand', async () => {
          useDeviceDataStore().setParam('spkvol.a', '5')
          await flushPromises()
        }, []],
        ['a load from the device', async () => {
          link.answer = deviceAnswers(ANSWERS)
          await loadDevice({ tips: true, isClear: true })
          expect(messages.success).toHaveBeenCalledWith('Load ok!')
        }, []],
        ['another file whose values pass', async () => load(HEAD + GOOD), []],
        // The forms hold the new file's values: its own refusal tells of them.
        ['another file refusing the same value', async () => load(REFUSED), ['Load file: refused, to mend before saving: Basic Settings › Audio Settings › Speaker volume']],
      ])('goes when %s, with its record', async (_what, act, left) => {
        const { file, save } = await refusedSave()
        await act()
        expect(save.close).toHaveBeenCalledTimes(1)
        expect(file.close).toHaveBeenCalledTimes(1)
        expect(records()).toEqual(left)
      })

      it.each([
        ['a file of another parameter version', async () => load('paramver:P2\nDeviceType:X\n*apn#1*')],
        ['a file without parameters', async () => load(HEAD)],
        ['a poll that reads no parameters', async () => {
          link.answer = deviceAnswers(ANSWERS)
          await loadDevice({ hasParam: false })
        }],
        ['an edit that mends nothing', async () => {
          useDeviceDataStore().setParam('spkvol.b', 'x')
          useDeviceDataStore().setParam('overspeed.a', '100')
          await flushPromises()
        }],
      ])('stays after %s', async (_what, act) => {
        const { save } = await refusedSave()
        await act()
        expect(save.close).not.toHaveBeenCalled()
        expect(records()[0]).toMatch(/^Save Device: refused/)
      })

      it('names only the values still refused as each is mended, where it stands, as does its record; the last mended, both go', async () => {
        const SPEED = 'Basic Settings › Over-speed Alarm › Speed limit (km/h)'
        const VOLUME = 'Basic Settings › Audio Settings › Speaker volume'
        const counted = () => useErrorLogStore().records.map((r) => [r.content, r.count])
        await load(HEAD + GOOD.replace('120,10', '90.5,10').replace('#7*', '#abc*'))
        await saveDevice()
        expect(shownMessages().at(-1)).toBe(`error: Validation failed: nothing was saved. Mend the refused values first: ${SPEED}, ${VOLUME}`)
        const save = handles[1]
        expect(counted()).toEqual([
          [`Save Device: refused, nothing written: ${SPEED}, ${VOLUME}`, 2],
          [`Load file: refused, to mend before saving: ${SPEED}, ${VOLUME}`, 2],
        ])

        useDeviceDataStore().setParam('spkvol.a', '5')
        await flushPromises()
        expect(save.say).toHaveBeenLastCalledWith(`Validation failed: nothing was saved. Mend the refused values first: ${SPEED}`)
        expect(save.close).not.toHaveBeenCalled()
        expect(shownMessages()).toHaveLength(2)
        expect(counted()).toEqual([
          [`Save Device: refused, nothing written: ${SPEED}`, 1],
          [`Load file: refused, to mend before saving: ${SPEED}`, 1],
        ])
        // Refused again as it is typed: named again.
        useDeviceDataStore().setValidateResult('spkvol.a', { error: 'Please enter a number', validateStatus: 'error', input: 'x' })
        await flushPromises()
        expect(save.say).toHaveBeenLastCalledWith(`Validation failed: nothing was saved. Mend the refused values first: ${SPEED}, ${VOLUME}`)
        expect(counted()[0]).toEqual([`Save Device: refused, nothing written: ${SPEED}, ${VOLUME}`, 2])

        useDeviceDataStore().setParam('spkvol.a', '6')
        useDeviceDataStore().setParam('overspeed.a', '100')
        await flushPromises()
        expect(save.close).toHaveBeenCalledTimes(1)
        expect(handles[0].close).toHaveBeenCalledTimes(1)
        expect(counted()).toEqual([])
      })

      it('mended in part, it leaves a record another operation wrote in its place alone', async () => {
        await load(HEAD + GOOD.replace('120,10', '90.5,10').replace('#7*', '#abc*'))
        await saveDevice()
        useErrorLogStore().update({ content: 'Restart failed', operation: 'restart' })
        useDeviceDataStore().setParam('spkvol.a', '5')
        await flushPromises()
        expect(records()).toEqual(['Restart failed', 'Load file: refused, to mend before saving: Basic Settings › Over-speed Alarm › Speed limit (km/h)'])
      })

      it('a file that fails to load leaves it, the file\'s message before and their records, still following the values', async () => {
        await load(HEAD + GOOD.replace('120,10', '90.5,10').replace('#7*', '#abc*'))
        await saveDevice()
        const [file, save] = handles
        const before = records()
        // The checks cannot run: the file's values are not admitted.
        vi.spyOn(feature, 'whenReady').mockRejectedValueOnce(new FeatureEngineError('Field hooks could not be loaded: test'))
        await load(HEAD + GOOD)
        expect(shownMessages().at(-1)).toBe('error: Load file failed')
        expect(useDeviceDataStore().getValidateResult('spkvol.a')).toMatchObject({ input: 'abc' })
        expect(file.close).not.toHaveBeenCalled()
        expect(save.close).not.toHaveBeenCalled()
        expect(records()).toEqual(before)

        useDeviceDataStore().setParam('spkvol.a', '5')
        await flushPromises()
        expect(save.say).toHaveBeenLastCalledWith(expect.stringMatching(/first: Basic Settings › Over-speed Alarm › Speed limit \(km\/h\)$/))
        expect(file.say).toHaveBeenLastCalledWith(expect.stringMatching(/saving: Basic Settings › Over-speed Alarm › Speed limit \(km\/h\)$/))
        useDeviceDataStore().setParam('overspeed.a', '100')
        await flushPromises()
        expect([file.close.mock.calls.length, save.close.mock.calls.length, records()]).toEqual([1, 1, []])
      })

      it('mended, it leaves a record another operation wrote in its place', async () => {
        await refusedSave()
        useErrorLogStore().update({ content: 'Restart failed', operation: 'restart' })
        useDeviceDataStore().setParam('spkvol.a', '5')
        await flushPromises()
        expect(records()).toEqual(['Restart failed'])
      })
    })
  })
})
