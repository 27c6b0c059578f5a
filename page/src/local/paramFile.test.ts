import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { messages } from '@/components/message/messages'
import { setShell } from '@/bridge/korbi'
import { createFakeShell, type FakeShell } from '@/testing/fakeShell'
import { useDeviceStore, useDeviceDataStore } from '@/device'
import { buildParamFile, defaultFileName, loadFile, readParamFile, saveFile, ParamFileValueError } from './paramFile'
import { saveDevice } from './save'
import { workflowSetup, workflowTeardown } from './testing'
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
  it.each([
    ['LF lines', 'paramver:P1\nDeviceType:X\n*apn#abc,,*', 'P1', { apn: { str: 'abc,,', a: 'abc', b: '', c: '' } }],
    ['CRLF lines', 'paramver:P1\r\nDeviceType:X\r\n*apn#a*\r\n*gmt#8*\r\n', 'P1', { apn: { str: 'a', a: 'a' }, gmt: { str: '8', a: '8' } }],
    ['a version with more colons', 'paramver:A:B\nDeviceType:X', 'A', {}],
    ['text with "*" and "#" after a frame', 'paramver:P1\nDeviceType:X\n*apn#a*b*\n*gmt#8* edited #2 *by hand*', 'P1', { apn: { str: 'a', a: 'a' }, gmt: { str: '8', a: '8' } }],
    ['no version line', '*apn#1*', undefined, {}],
    ['text around frames and lines without one', 'paramver:P1\n\nnote *apn#1,2* tail\nnothing here', 'P1', { apn: { str: '1,2', a: '1', b: '2' } }],
  ])('%s', (_what, file, paramver, records) => {
    const parsed = readParamFile(file)
    expect(parsed.paramver).toBe(paramver)
    const out: Record<string, unknown> = {}
    for (const line of parsed.body.split('\n')) {
      const m = /\*([^#]+)#([^*]*)\*/.exec(line)
      if (m) out[m[1]] = m[2]
    }
    expect(Object.keys(out)).toEqual(Object.keys(records))
  })

  it.each([
    ['*apn#cmnet#restore#*', 'apn', '#'],
    ['note *apn#a#b* tail', 'apn', '#'],
  ])('refuses %s, naming %s', (line, key, ch) => {
    expect(() => readParamFile(`paramver:P1\nDeviceType:X\n${line}`)).toThrow(ParamFileValueError)
    expect(() => readParamFile(`paramver:P1\nDeviceType:X\n${line}`)).toThrow(`"${key}"`)
    expect(() => readParamFile(`paramver:P1\nDeviceType:X\n${line}`)).toThrow(`"${ch}"`)
  })

  it('replaces every form value at once from a file of the same parameter version', async () => {
    useDeviceDataStore().updateParam({ heart: { a: '60' }, devid: { a: 'D1' } }, { isClear: true })
    files.set('/f.cfg', bytes('\ufeffparamver:P1\r\nDeviceType:Other\r\n*apn#abc,,*\r\n*pwdset#000000*\r\n*apn#x,y*'))
    answers.push('/f.cfg')
    await loadFile()
    const data = useDeviceDataStore()
    expect(data.param).toEqual({ apn: { str: 'x,y', a: 'x', b: 'y' } })
    expect(data.rawParam).toEqual(data.param)
    expect(messages.success).toHaveBeenCalledWith('message.loadFile.success')
  })

  it.each([
    ['another parameter version', 'paramver:P2\nDeviceType:X\n*apn#1*', 'message.loadFile.paramverNoMatch'],
    ['a version written while none was known', 'paramver:undefined\nDeviceType:X', 'message.loadFile.paramverNoMatch'],
    ['a value that would add a command', 'paramver:P1\nDeviceType:X\n*apn#1#restore#*', 'message.loadFile.valueNotCarried'],
  ])('refuses %s and keeps the form', async (_what, file, message) => {
    useDeviceDataStore().updateParam({ heart: { a: '60' } }, { isClear: true })
    files.set('/f.cfg', bytes(file))
    answers.push('/f.cfg')
    await loadFile()
    expect(messages.error).toHaveBeenCalledWith(message)
    expect(useDeviceDataStore().param).toEqual({ heart: { a: '60' } })
  })

  it('reads each line\'s frame and ignores the rest of the line', async () => {
    files.set('/f.cfg', bytes('paramver:P1\nDeviceType:X\n*apn#cmnet,,* edited *by hand*\n*gmt#8*#note'))
    answers.push('/f.cfg')
    await loadFile()
    expect(messages.error).not.toHaveBeenCalled()
    expect(useDeviceDataStore().param).toEqual({ apn: { str: 'cmnet,,', a: 'cmnet', b: '', c: '' }, gmt: { str: '8', a: '8' } })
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
    files.set('/f.cfg', bytes('*apn#1*'))
    answers.push('/f.cfg')
    await loadFile()
    expect(useDeviceDataStore().param).toEqual({})
    expect(messages.success).toHaveBeenCalledWith('message.loadFile.success')
  })

  describe('values the checks refuse', () => {
    const HEAD = 'paramver:P1\nDeviceType:AI-DVR\n'
    const GOOD = '*apn#cmnet,user,secret,1*\n*tcp1#gps.example.com,7700*\n*overspeed#120,10*\n*spkvol#7*'

    beforeEach(async () => {
      setActiveI18n(await setupI18n('en'))
    })
    afterEach(() => setActiveI18n(null))

    async function model() {
      const link = await workflowSetup(kx7d as never)
      useDeviceDataStore().updateInfo({ paramver: { str: 'P1', a: 'P1' } }, { isClear: true })
      return link
    }

    it('are loaded and marked at once, the user told how many and which; a save then writes nothing', async () => {
      const link = await model()
      const data = useDeviceDataStore()
      // A text refused at a field before the load goes with the form's values.
      data.setValidateResult('apn.b', { error: 'May not contain * or #', validateStatus: 'error', input: 'us#er' })
      files.set('/f.cfg', bytes(HEAD + GOOD.replace('120,10', '90.5,5').replace('#7*', '#abc*').replace('gps.example.com,7700', 'evil.example.com,99999')))
      answers.push('/f.cfg')
      await loadFile()
      expect([data.param.overspeed.a, data.param.spkvol.a, data.param.tcp1.a, data.param.tcp1.b]).toEqual(['90.5', 'abc', 'evil.example.com', '99999'])
      expect(messages.success).not.toHaveBeenCalled()
      expect(messages.warning).toHaveBeenCalledWith(
        expect.objectContaining({
          message:
            'Loaded the file, but the checks refused 3 of its values; mend them before saving: ' +
            'Basic Settings › GPRS Settings › Server port, Basic Settings › Over-speed Alarm › Speed limit (km/h), ' +
            'Basic Settings › Audio Settings › Speaker volume',
        }),
      )
      expect(data.getValidateResult('tcp1.b')).toEqual({ error: 'Please enter a value from 1 to 65535', validateStatus: 'error' })
      expect(data.getValidateResult('overspeed.a')).toEqual({ error: 'Please enter a whole number', validateStatus: 'error' })
      expect(data.getValidateResult('spkvol.a')).toEqual({ error: 'Please enter a number', validateStatus: 'error' })
      expect(data.getValidateResult('apn.b')).toBeUndefined()

      await saveDevice()
      expect(link.written).toEqual([])
      expect(messages.error).toHaveBeenCalledWith(expect.objectContaining({ message: expect.stringContaining('Basic Settings › GPRS Settings › Server port') }))
    })

    it('a file whose values all pass loads with "Load file success" and takes the marks of before away', async () => {
      await model()
      useDeviceDataStore().setValidateResult('overspeed.a', { error: 'Please enter a whole number', validateStatus: 'error' })
      files.set('/f.cfg', bytes(HEAD + GOOD))
      answers.push('/f.cfg')
      await loadFile()
      expect(messages.warning).not.toHaveBeenCalled()
      expect(messages.success).toHaveBeenCalledWith('Load file success')
      expect(useDeviceDataStore().getValidateResult('overspeed.a')).toBeUndefined()
    })
  })
})
