// The check of every value before a save, over generated model definitions.
import fs from 'node:fs'
import path from 'node:path'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { getActivePinia } from 'pinia'
import { deepCopy } from '@/utils/common'
import { command, useDeviceDataStore } from '@/device'
import { setupI18n } from '@/i18n'
import { setActiveI18n, translate } from '@/i18n/useT'
import { checkFieldInput } from '@/featureHooks/fieldCheck'
import { savableKeys, savedKeys } from '@/local/save'
import { workflowSetup, workflowTeardown } from '@/local/testing'
import { admitValues, checkValues, failedName, keptUnsendable, refusedName, refusedNames, whenMended, type RefusedValue } from './valueCheck'
import kx7d from '@/protocols/KX7D2227.json'
import hz7c from '@/protocols/HZ7C2227.json'
import kz74 from '@/protocols/KZ742227.json'
import kl7p from '@/protocols/KL7P2229.json'
import { loadAll } from './componentMap'
import { settle } from './testing'
import ParamSwitch from './fields/ParamSwitch.vue'
import VideoChannelTable from './widgets/VideoChannelTable.vue'

type Rec = Record<string, any>

beforeAll(async () => {
  setActiveI18n(await setupI18n('en'))
})
afterAll(() => {
  setActiveI18n(null)
  workflowTeardown()
})
beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
})

/** A model in force and its parameter record as a device's getinfo frames would give it. */
async function loaded(definition: Rec, groups: Record<string, Record<string, string>>): Promise<ReturnType<typeof useDeviceDataStore>> {
  await workflowSetup(definition)
  const param: Rec = {}
  for (const [name, items] of Object.entries(groups)) {
    const frame = `*getinfo:${name}${Object.entries(items).map(([k, v]) => `#${k}:${v}`).join('')}*`
    const { getinfo: _, ...values } = command.parseInfo({ data: frame })[name] ?? {}
    Object.assign(param, values)
  }
  const data = useDeviceDataStore()
  data.updateParam(param, { isClear: true })
  return data
}

const KX7D_PARAM = {
  apn: 'cmnet,user,secret,1',
  tcp1: 'gps.example.com,7700',
  overspeed: '120,10',
  spkvol: '7',
}

// The marks at a key holding the device's own text that a frame cannot carry
// back. Its key untouched: only that key is left unwritten.
const beside = (field: string) => ({
  error: `Not written while ${field} holds the device's own text with a character that cannot be sent back to it: a character that could not be read (U+FFFD)`,
  validateStatus: 'warning',
})
// Its key changed: the save is refused until the text is mended (or, where nobody can edit it, the change undone).
const held = (field: string) => ({
  error: `Nothing is saved until ${field} is mended: it holds the device's own text with a character that cannot be sent back to it: a character that could not be read (U+FFFD)`,
  validateStatus: 'warning',
})
const heldFixed = (field: string) => ({
  error: `Nothing is saved while ${field} holds the device's own text with a character that cannot be sent back to it: a character that could not be read (U+FFFD). It cannot be edited here: undo the changes beside it, or use "Load from device"`,
  validateStatus: 'warning',
})

describe('values refused before a save', () => {
  it('a value of each kind, wherever it came from: each field named by label and page, marked, and only those', async () => {
    const data = await loaded(kx7d, {
      param: { ...KX7D_PARAM, overspeed: '90.5,5', spkvol: 'abc', tcp1: 'evil.example.com,99999', tcp2: ',7701' },
      video: { chnnum: '2,8' },
      ai: { aisimulatespeed: '60' },
    })
    data.setParam('apn.a', 'cm*net')
    data.setParam('apn.c', 'x'.repeat(31))
    data.setParam('tcp1.a', '')
    data.setParam('chnnum.a', '1e2')
    data.setParam('aisimulatespeed.a', '-5')
    const refused = await checkValues(savableKeys())
    expect(refused.map((r) => [r.path, r.error])).toEqual([
      ['apn.a', 'May not contain * or #'],
      ['apn.c', 'At most 30 characters (31 entered)'],
      ['tcp1.a', 'This value is required: the device cannot work without it'],
      ['tcp1.b', 'Please enter a value from 1 to 65535'],
      ['overspeed.a', 'Please enter a whole number'],
      ['spkvol.a', 'Please enter a number'],
      ['aisimulatespeed.a', expect.stringMatching(/^Please enter a value/)],
      ['chnnum.a', 'Please enter a number'],
    ])
    for (const r of refused) expect(data.getValidateResult(r.path)).toEqual({ error: r.error, validateStatus: 'error' })
    // Neither the second server, whose address the device does not need, nor the alarm duration.
    expect(data.getValidateResult('tcp2.a')).toBeUndefined()
    expect(data.getValidateResult('overspeed.b')).toBeUndefined()
    expect(refusedNames(refused)).toBe(
      'Basic Settings › GPRS Settings › APN Name, Basic Settings › GPRS Settings › APN password, ' +
        'Basic Settings › GPRS Settings › Server address, Basic Settings › GPRS Settings › Server port, ' +
        'Basic Settings › Over-speed Alarm › Speed limit (km/h), Basic Settings › Audio Settings › Speaker volume, ' +
        'AI Settings › AI Demo › Simulated speed (km/h), Video Settings › Number of channels',
    )
    // Only the keys the save writes are looked at.
    expect((await checkValues(['overspeed'])).map((r) => r.path)).toEqual(['overspeed.a'])
  })

  it('a mended value loses its mark; a field holding a typed text it refused is reported with its own message', async () => {
    const data = await loaded(kx7d, { param: { ...KX7D_PARAM, overspeed: '90.5,5' } })
    expect((await checkValues(['overspeed', 'apn'])).map((r) => r.path)).toEqual(['overspeed.a'])
    data.setParam('overspeed.a', '90')
    const pending = { error: 'Please enter a value from 0 to 255', validateStatus: 'error', input: '999' }
    data.setValidateResult('apn.b', pending)
    const refused = await checkValues(['overspeed', 'apn'])
    expect(refused).toEqual([{ path: 'apn.b', key: 'apn', error: pending.error, label: 'APN user name', page: 'param', card: 'GPRS Settings' }])
    expect(data.getValidateResult('overspeed.a')).toBeUndefined()
    expect(data.getValidateResult('apn.b')).toEqual(pending)
  })

  it('"*" or "#" anywhere in a key\'s value, a place no field shows included, and in a record\'s name', async () => {
    const data = await loaded(kx7d, { param: KX7D_PARAM, video: { videop: 'CH1,512(256,512,1024),1024(512,1024,2048)' }, ai: KX7D_AI })
    data.setParam('videop.1.x#', '1')
    data.setParam('apn.b', 'us#er')
    data.setParam('aipas.adas.1.1', 'FC#W')
    // The whole text a value was read from is not written, only its fields are.
    data.setParam('apn.str', 'a#b')
    const refused = await checkValues(['apn', 'aipas', 'videop'])
    expect(refused.map((r) => [r.path, r.label, r.page])).toEqual([
      ['apn.b', 'APN user name', 'param'],
      ['aipas.adas.1.1', 'Type', 'ai'],
      ['videop.1.x#', '', 'video'],
    ])
    expect(refused.every((r) => r.error === 'May not contain * or #')).toBe(true)
    // An alarm's name is a cell its row shows; a place no cell shows is named by its path, on the page and card nearest to it.
    expect(refusedNames(refused)).toBe(
      'Basic Settings › GPRS Settings › APN user name, AI Settings › adas › FC#W › Type, Video Settings › Live Settings › videop.1.x#',
    )
  })

  it('a value with a field per mode is held to the shown field\'s limits', async () => {
    const data = await loaded(hz7c, { param: { workmode: '1,600,2000', tcp1: 'gps.example.com,7700' } })
    // Mode 1: working duration in minutes, 5 to 43200.
    expect(await checkValues(['workmode'])).toEqual([])
    // Mode 2: the same place is the GPS interval in hours, 0 to 1440.
    data.setParam('workmode.a', '2')
    data.setParam('workmode.b', '08:00')
    const refused = await checkValues(['workmode'])
    expect(refused.map((r) => [r.path, r.error])).toEqual([['workmode.c', 'Please enter a value from 0 to 1440']])
    expect(refused[0].label).not.toBe('')
  })
})

const KX7D_VIDEO = {
  videop: 'CH1,512(256,512,1024),1024(512,1024,2048)+CH2,512(256,512,1024),1024(512,1024,2048)',
  chnnum: '2,2',
}
const KX7D_AI = { aipas: '<adas:FCW,1,1,30,2,5,2+LDW,1,0,60,2,5,1><dms:Smoke,1,1,20,2,5,3>', stvtenum: '1,2,3' }
const KX7D = { param: KX7D_PARAM, video: KX7D_VIDEO, ai: KX7D_AI }
const KZ74 = { param: { workmode: '2,600,07:30+12:00', overspeed: '100,1', tcp1: 'gps.example.com,7700', apn: 'cmnet,,' } }
const KL7P = { video: { chnnum: '4,8', avshow: '1+2+3+4', ioshow: 'IO1,1+IO2,0' } }

describe('cells of tables and widgets are fields', () => {
  // One value each widget kind refuses, as a parameter file may hold it.
  const cases: [string, Rec, Record<string, Record<string, string>>, Record<string, string>, string, RegExp, string][] = [
    ['an AI table number', kx7d, KX7D, { 'aipas.adas.1.4': '3#0' }, 'aipas.adas.1.4', /^May not contain/, 'AI Settings › adas › FCW › Minimum speed(km/h)'],
    ['an AI table number', kx7d, KX7D, { 'aipas.adas.2.4': 'abc' }, 'aipas.adas.2.4', /^Please enter a number$/, 'AI Settings › adas › LDW › Minimum speed(km/h)'],
    ['a sensitivity the device does not offer', kx7d, KX7D, { 'aipas.adas.1.5': '9' }, 'aipas.adas.1.5', /^"9" is not one of the choices \(1, 2, 3\)$/, 'AI Settings › adas › FCW › Sensitivity'],
    ['an AI table switch', kx7d, KX7D, { 'aipas.dms.1.2': '5' }, 'aipas.dms.1.2', /^"5" is neither on \(1\) nor off \(0\)$/, 'AI Settings › dms › Smoke › Switch'],
    ['an upload choice', kx7d, KX7D, { 'aipas.adas.2.7': '9' }, 'aipas.adas.2.7', /^"9" is not one of the choices \(1, 2, 3, 4\)$/, 'AI Settings › adas › LDW › Attachment upload'],
    ['a data rate the device does not list', kx7d, KX7D, { 'videop.2.2.v': '999' }, 'videop.2.2.v', /^"999" is not one of the choices \(256, 512, 1024\)$/, 'Video Settings › Live Settings › CH2 › Data rate(SD)'],
    ['a work mode the page does not offer', kz74, KZ74, { 'workmode.a': '7' }, 'workmode.a', /^"7" is not one of the choices \(1, 2\)$/, 'Basic Settings › Working Mode › Working mode'],
    ['an interval out of range, its field hidden by the mode', kz74, KZ74, { 'workmode.b': '999960' }, 'workmode.b', /^Please enter a value from 1 to 1440$/, 'Basic Settings › Working Mode › Upload interval (min)'],
    ['a wake-up clock that is no time', kz74, KZ74, { 'workmode.c': '07:30+99:99' }, 'workmode.c', /^"99:99" is not a time of the form HH:mm$/, 'Basic Settings › Working Mode › Alarm clock'],
    ['an alarm mode the page does not offer', kz74, KZ74, { 'overspeed.b': '3' }, 'overspeed.b', /^"3" is not one of the choices \(1, 2\)$/, 'Basic Settings › Over-speed Alarm › Alarm mode'],
    ['an AV screen pane count', kl7p, KL7P, { 'avshow.len': '5' }, 'avshow.len', /^"5" is not one of the choices/, 'Video Settings › AV Screen Display Settings › Panes'],
    ['an AV screen channel beyond the count', kl7p, KL7P, { 'avshow.2': '9' }, 'avshow.2', /^"9" is not one of the choices \(1, 2, 3, 4\)$/, 'Video Settings › AV Screen Display Settings › Pane 2'],
    ['an IO channel beyond the count', kl7p, KL7P, { 'ioshow.1.2': '9' }, 'ioshow.1.2', /^"9" is not one of the choices \(0, 1, 2, 3, 4\)$/, 'Video Settings › IO-triggered Channel Enlargement › IO1'],
  ]

  it.each(cases)('%s: refused at its place, marked and named by page, card, row and column', async (_, def, groups, edits, path, error, name) => {
    const data = await loaded(def, groups)
    const keys = savedKeys()
    expect(await checkValues(keys)).toEqual([])
    for (const [p, v] of Object.entries(edits)) data.setParam(p, v)
    const refused = await checkValues(keys)
    expect(refused.map((r) => r.path)).toEqual([path])
    expect(refused[0].error).toMatch(error)
    expect(data.getValidateResult(path)).toEqual({ error: refused[0].error, validateStatus: 'error' })
    expect(refusedName(refused[0])).toBe(name)
  })

  it('a refusal typed into a cell stays through the check before a save, and stops it', async () => {
    const data = await loaded(kx7d, KX7D)
    const pending = { error: 'Please enter a number', validateStatus: 'error', input: '3#0' }
    data.setValidateResult('aipas.adas.1.4', pending)
    const refused = await checkValues(savedKeys())
    expect(refused.map((r) => [r.path, r.error])).toEqual([['aipas.adas.1.4', 'Please enter a number']])
    expect(data.getValidateResult('aipas.adas.1.4')).toEqual(pending)
    // A value stored there (the cell mended, or the device's) takes the refused text away.
    data.setParam('aipas.adas.1.4', '35')
    expect(await checkValues(savedKeys())).toEqual([])
    expect(data.getValidateResult('aipas.adas.1.4')).toBeUndefined()
  })

  it('a value the device reported, unchanged since, is marked as a warning and does not stop a save; changed, it is refused', async () => {
    const data = await loaded(kx7d, { ...KX7D, ai: { ...KX7D_AI, aipas: '<adas:FCW,1,1,30,9,5,2>' } })
    data.updateReported(data.param, { isClear: true })
    expect(await checkValues(savedKeys())).toEqual([])
    expect(data.getValidateResult('aipas.adas.1.5')).toEqual({
      error: 'Kept as the device reports it, though: "9" is not one of the choices (1, 2, 3)',
      validateStatus: 'warning',
    })
    data.setParam('aipas.adas.1.5', '8')
    expect((await checkValues(savedKeys())).map((r) => r.path)).toEqual(['aipas.adas.1.5'])
    data.setParam('aipas.adas.1.5', '3')
    expect(await checkValues(savedKeys())).toEqual([])
    expect(data.getValidateResult('aipas.adas.1.5')).toBeUndefined()
  })
})

describe('text the frames cannot carry', () => {
  // The character at fault, as the marks name it in English and in Chinese.
  it.each([
    ['an emoji, outside the Basic Multilingual Plane', 'us😀er', '😀 (U+1F600)', '😀（U+1F600）'],
    ['a replacement character, where a byte could not be read', 'us\uFFFDer', 'a character that could not be read (U+FFFD)', '无法读取的字符（U+FFFD）'],
    ['a Hangul syllable, which GBK has no code for', 'us한er', '한 (U+D55C)', '한（U+D55C）'],
  ])('%s: typed, it is refused at its field; the device\'s own, it is not written; both name it with its code point', async (_, value, en, zh) => {
    const data = await loaded(kx7d, { param: KX7D_PARAM })
    data.updateReported(data.param, { isClear: true })
    data.setParam('apn.b', value)
    const refused = await checkValues(['apn'])
    expect(refused.map((r) => [r.path, r.error])).toEqual([['apn.b', `This character cannot be sent to the device: ${en}`]])
    expect(refusedNames(refused)).toBe('Basic Settings › GPRS Settings › APN user name')
    // Typed into the field, refused before it is stored, in the same words.
    const typed = checkFieldInput(value, { maxlength: 50 })
    expect(typed && translate(typed.key, typed.params)).toBe(`This character cannot be sent to the device: ${en}`)

    data.updateReported(data.param, { isClear: true })
    expect(await checkValues(['apn'])).toEqual([])
    expect(data.getValidateResult('apn.b')).toEqual({ error: `Not written: the device's own text holds a character that cannot be sent back to it: ${en}`, validateStatus: 'warning' })
    expect(data.getValidateResult('apn.a')).toEqual({ error: `Not written while APN user name holds the device's own text with a character that cannot be sent back to it: ${en}`, validateStatus: 'warning' })
    setActiveI18n(await setupI18n('zh-cn'))
    try {
      await checkValues(['apn'])
      expect(data.getValidateResult('apn.b')).toEqual({ error: `未写入：设备自己的文本含有无法发回设备的字符：${zh}`, validateStatus: 'warning' })
    } finally {
      setActiveI18n(await setupI18n('en'))
    }
  })

  const NOT_WRITTEN = 'Not written: the device\'s own text holds a character that cannot be sent back to it: a character that could not be read (U+FFFD)'

  it('the device\'s own text blocks nothing while its key is untouched, and is said at every field of the key; a change beside it is refused there', async () => {
    const data = await loaded(kx7d, { param: { ...KX7D_PARAM, apn: 'cmnet,us\uFFFDer,secret,1' } })
    data.updateReported(data.param, { isClear: true })
    expect(await checkValues(savedKeys())).toEqual([])
    expect(data.getValidateResult('apn.b')).toEqual({ error: NOT_WRITTEN, validateStatus: 'warning' })
    for (const other of ['apn.a', 'apn.c', 'apn.d']) expect(data.getValidateResult(other), other).toEqual(beside('APN user name'))
    expect(data.getValidateResult('tcp1.a')).toBeUndefined()
    expect(keptUnsendable('apn')).toEqual({ path: 'apn.b', error: NOT_WRITTEN })
    expect(keptUnsendable('tcp1')).toBeUndefined()

    // Another field of the key changed: its change cannot go without the text, which is refused at its field.
    data.setParam('apn.a', 'internet')
    let refused = await checkValues(savedKeys())
    expect(refused.map((r) => [r.path, r.error])).toEqual([
      ['apn.b', 'The device\'s own text holds a character that cannot be sent back to it: a character that could not be read (U+FFFD). The changes beside it can be written once it is mended'],
    ])
    expect(refusedNames(refused)).toBe('Basic Settings › GPRS Settings › APN user name')
    expect(data.getValidateResult('apn.b')).toMatchObject({ validateStatus: 'error' })
    for (const other of ['apn.a', 'apn.c']) expect(data.getValidateResult(other), other).toEqual(held('APN user name'))
    // Undone: the key is the device's again.
    data.setParam('apn.a', 'cmnet')
    expect(await checkValues(savedKeys())).toEqual([])
    expect(data.getValidateResult('apn.a')).toEqual(beside('APN user name'))
    // The text itself changed, and still not carried: refused as typed.
    data.setParam('apn.b', 'us\uFFFDer2')
    refused = await checkValues(savedKeys())
    expect(refused.map((r) => [r.path, r.error])).toEqual([['apn.b', 'This character cannot be sent to the device: a character that could not be read (U+FFFD)']])
    expect(keptUnsendable('apn')).toBeUndefined()
    // Mended, with the change beside it: nothing is said any more.
    data.setParam('apn.b', 'user')
    data.setParam('apn.a', 'internet')
    expect(await checkValues(savedKeys())).toEqual([])
    for (const path of ['apn.a', 'apn.b', 'apn.c']) expect(data.getValidateResult(path), path).toBeUndefined()
  })

  it('in a table, the text is said at its cell and at every other cell of its key, named from where it is said; a change beside it is refused at a cell nobody can edit', async () => {
    const data = await loaded(kx7d, { ...KX7D, ai: { ...KX7D_AI, aipas: '<adas:FCW,1,1,30,2,5,2+LDW,1,0,60,2,5,1><dms:Sm\uFFFDke,1,1,20,9,5,3>' } })
    data.updateReported(data.param, { isClear: true })
    expect(await checkValues(savedKeys())).toEqual([])
    expect(data.getValidateResult('aipas.dms.1.1')).toEqual({ error: NOT_WRITTEN, validateStatus: 'warning' })
    expect(data.getValidateResult('aipas.dms.1.4')).toEqual(beside('Sm\uFFFDke › Type'))
    expect(data.getValidateResult('aipas.adas.2.4')).toEqual(beside('dms › Sm\uFFFDke › Type'))
    // A cell's own warning comes first.
    expect(data.getValidateResult('aipas.dms.1.5')).toEqual({
      error: `Kept as the device reports it, though: "9" is not one of the choices (1, 2, 3) ${beside('Sm\uFFFDke › Type').error}`,
      validateStatus: 'warning',
    })
    data.setParam('aipas.adas.2.4', '67')
    const refused = await checkValues(savedKeys())
    expect(refused.map((r) => [r.path, r.error])).toEqual([
      [
        'aipas.dms.1.1',
        'The device\'s own text holds a character that cannot be sent back to it: a character that could not be read (U+FFFD). It cannot be edited here: undo the changes beside it, or use "Load from device"',
      ],
    ])
    expect(refusedNames(refused)).toBe('AI Settings › dms › Sm\uFFFDke › Type')
    expect(data.getValidateResult('aipas.adas.2.4')).toEqual(heldFixed('dms › Sm\uFFFDke › Type'))
  })

  it('where no field or cell shows the text, it is named by its path, and a change beside it is refused there', async () => {
    const data = await loaded(kx7d, KX7D)
    data.setParam('videop.1.x', 'a\uFFFD')
    data.updateReported(data.param, { isClear: true })
    expect(await checkValues(savedKeys())).toEqual([])
    expect(data.getValidateResult('videop.1.2.v')).toEqual(beside('videop.1.x'))
    data.setParam('videop.2.2.v', '1024')
    const refused = await checkValues(savedKeys())
    expect(refused.map((r) => r.path)).toEqual(['videop.1.x'])
    expect(refusedNames(refused)).toBe('Video Settings › Live Settings › videop.1.x')
    expect(data.getValidateResult('videop.2.2.v')).toEqual(heldFixed('videop.1.x'))
  })
})

describe('what the device reported and nobody changed, element by element', () => {
  const KZ74_ODD = { param: { ...KZ74.param, workmode: '2,600,24:00+7:5' } }
  const notTime = (t: string) => `"${t}" is not a time of the form HH:mm`

  it('each clock time the picker cannot show is named in one warning; none blocks a save, also once another is cleared', async () => {
    const data = await loaded(kz74, KZ74_ODD)
    data.updateReported(data.param, { isClear: true })
    expect(await checkValues(savedKeys())).toEqual([])
    expect(data.getValidateResult('workmode.c')).toEqual({
      error: `Kept as the device reports it, though: ${notTime('24:00')}; ${notTime('7:5')}`,
      validateStatus: 'warning',
    })
    // Alarm clock 2 cleared: the device's first time is still its own.
    data.setParam('workmode.c', '24:00+')
    expect(await checkValues(savedKeys())).toEqual([])
    expect(data.getValidateResult('workmode.c')).toEqual({ error: `Kept as the device reports it, though: ${notTime('24:00')}`, validateStatus: 'warning' })
    data.setParam('workmode.c', '24:00+08:15')
    expect(await checkValues(savedKeys())).toEqual([])
  })

  const FIVE = '07:00+08:00+09:00+10:00+11:00'
  it.each([
    ['the device\'s times swapped: neither is at its place', '24:00+7:5', '7:5+24:00', `${notTime('7:5')}; ${notTime('24:00')}`],
    ['a time the device did not report, beside one it did', '24:00+7:5', '24:00+99:99', notTime('99:99')],
    ['a time added after the device\'s', '24:00', '24:00+7:5', notTime('7:5')],
    ['the device\'s five wake-up times, one changed', FIVE, FIVE.replace('07:00', '07:30'), undefined],
    ['the device\'s five wake-up times, one cleared', FIVE, FIVE.replace('11:00', ''), undefined],
    ['a sixth time after the device\'s five', FIVE, `${FIVE}+12:00`, 'At most 4 times (6 given)'],
    ['a fifth time after the device\'s three', '07:00+08:00+09:00', '07:00+08:00+09:00+10:00+11:00', 'At most 4 times (5 given)'],
  ])('%s', async (_, reported, now, error) => {
    const data = await loaded(kz74, { param: { ...KZ74.param, workmode: `2,600,${reported}` } })
    data.updateReported(data.param, { isClear: true })
    data.setParam('workmode.c', now)
    const refused = await checkValues(savedKeys())
    expect(refused.map((r) => r.error)).toEqual(error === undefined ? [] : [error])
    if (error === undefined) expect(data.getValidateResult('workmode.c')).not.toMatchObject({ validateStatus: 'error' })
  })

  it.each([
    ['three', '3+1+2', 3],
    ['ten', '1+2+3+4+1+2+3+4+1+2', 10],
  ])('an AV screen of %s panes, which no layout offers, is kept with its warning, and every pane is checked', async (_, avshow, panes) => {
    const data = await loaded(kl7p, { video: { ...KL7P.video, avshow } })
    data.updateReported(data.param, { isClear: true })
    expect(await checkValues(savedKeys())).toEqual([])
    expect(data.getValidateResult('avshow.len')).toEqual({
      error: `Kept as the device reports it, though: "${panes}" is not one of the choices (1, 2, 4, 6, 8)`,
      validateStatus: 'warning',
    })
    data.setParam(`avshow.${panes}`, '9')
    const refused = await checkValues(savedKeys())
    expect(refused.map((r) => r.path)).toEqual([`avshow.${panes}`])
    expect(refusedName(refused[0])).toBe(`Video Settings › AV Screen Display Settings › Pane ${panes}`)
  })

  it('a pane\'s channel the device reported beyond the count is kept, whatever the other panes become', async () => {
    const data = await loaded(kl7p, { video: { ...KL7P.video, avshow: '9+1+2+3' } })
    data.updateReported(data.param, { isClear: true })
    data.setParam('avshow.2', '4')
    expect(await checkValues(savedKeys())).toEqual([])
    expect(data.getValidateResult('avshow.1')).toMatchObject({ validateStatus: 'warning', error: expect.stringContaining('"9"') })
    data.setParam('avshow.3', '9')
    expect((await checkValues(savedKeys())).map((r) => r.path)).toEqual(['avshow.3'])
  })
})

describe('the marks follow the values', () => {
  const notTime = (t: string) => `"${t}" is not a time of the form HH:mm`
  const kept = (reason: string) => ({ error: `Kept as the device reports it, though: ${reason}`, validateStatus: 'warning' })
  const NOT_WRITTEN = { error: 'Not written: the device\'s own text holds a character that cannot be sent back to it: a character that could not be read (U+FFFD)', validateStatus: 'warning' }
  const refused = (text: RegExp) => ({ error: expect.stringMatching(text), validateStatus: 'error' })
  const SERVER_2 = { param: { ...KX7D_PARAM, tcp2: 'back\uFFFDup.example.com,7701' } }
  const SMOKE = { ...KX7D, ai: { ...KX7D_AI, aipas: '<adas:FCW,1,1,30,2,5,2+LDW,1,0,60,2,5,1><dms:Sm\uFFFDke,1,1,20,2,5,3>' } }

  type Step = [edits: Record<string, unknown>, marks: Record<string, unknown>]
  const cases: [string, Rec, Record<string, Record<string, string>>, Step[]][] = [
    ['a wake-up time cleared: the warning names the device\'s times still kept, and goes with the last', kz74, { param: { ...KZ74.param, workmode: '2,600,24:00+7:5' } }, [
      [{ 'workmode.c': '24:00+' }, { 'workmode.c': kept(notTime('24:00')) }],
      [{ 'workmode.c': '+' }, { 'workmode.c': undefined }],
    ]],
    ['a layout chosen for the device\'s three panes: its warning goes; the pane still showing the device\'s channel keeps its own until it is changed', kl7p, { video: { ...KL7P.video, avshow: '9+1+2' } }, [
      [{ 'avshow.len': 6 }, { 'avshow.len': undefined, 'avshow.1': kept('"9" is not one of the choices (1, 2, 3, 4)') }],
      [{ 'avshow.1': '3' }, { 'avshow.1': undefined }],
    ]],
    ['the device\'s text mended: no field of its key says it is not written', kx7d, SERVER_2, [
      [{ 'tcp2.a': 'backup.example.com' }, { 'tcp2.a': undefined, 'tcp2.b': undefined }],
    ]],
    ['a change beside the device\'s text, then undone: the text is refused until it is undone; the changed field says nothing is saved meanwhile, then why it is not written', kx7d, SERVER_2, [
      [{ 'tcp2.b': '7711' }, { 'tcp2.a': refused(/The changes beside it can be written once it is mended$/), 'tcp2.b': held('Server 2 address') }],
      [{ 'tcp2.b': '7701' }, { 'tcp2.a': NOT_WRITTEN, 'tcp2.b': beside('Server 2 address') }],
    ]],
    ['a cell changed beside the device\'s alarm name, then put back', kx7d, SMOKE, [
      [{ 'aipas.adas.2.4': '67' }, { 'aipas.dms.1.1': refused(/undo the changes beside it/), 'aipas.adas.2.4': heldFixed('dms › Sm\uFFFDke › Type') }],
      [{ 'aipas.adas.2.4': '60' }, { 'aipas.dms.1.1': NOT_WRITTEN, 'aipas.adas.2.4': beside('dms › Sm\uFFFDke › Type') }],
    ]],
  ]

  it.each(cases)('%s', async (_, def, groups, steps) => {
    const data = await loaded(def, groups)
    data.updateReported(data.param, { isClear: true })
    await checkValues(savedKeys())
    for (const [edits, marks] of steps) {
      for (const [path, value] of Object.entries(edits)) data.setParam(path, value)
      await flushPromises()
      for (const [path, mark] of Object.entries(marks)) expect(data.getValidateResult(path), path).toEqual(mark)
      // Judged as a load of the same values would judge them.
      const keys = Object.keys(edits).map((p) => p.split('.')[0])
      const now = deepCopy(keys.map((k) => data.validateResult[k]))
      data.updateValidateResult({}, { isClear: true })
      await checkValues(savedKeys())
      expect(keys.map((k) => data.validateResult[k])).toEqual(now)
    }
  })

  it('a text a field refused as it was typed waits there while the rest of its key is judged again', async () => {
    const data = await loaded(kx7d, SERVER_2)
    data.updateReported(data.param, { isClear: true })
    await checkValues(savedKeys())
    const typed = { error: 'No spaces before or after a number', validateStatus: 'error', input: '77 11' }
    data.setValidateResult('tcp2.b', typed)
    data.setParam('tcp2.a', 'backup.example.com')
    await flushPromises()
    expect(data.getValidateResult('tcp2.b')).toEqual(typed)
    expect(data.getValidateResult('tcp2.a')).toBeUndefined()
  })
})

describe('the exact text that is written', () => {
  const cases: [string, Rec, Record<string, Record<string, string>>, string, string, string][] = [
    ['a port with a space after it', kx7d, KX7D, 'tcp1.b', '7804 ', 'No spaces before or after a number'],
    ['a port with a space before it', kx7d, KX7D, 'tcp1.b', ' 7804', 'No spaces before or after a number'],
    ['a server address ending in a space', kx7d, KX7D, 'tcp1.a', 'trail.example.invalid ', 'No spaces at the start or end'],
    ['a server address beginning with a space', kx7d, KX7D, 'tcp1.a', ' trail.example.invalid', 'No spaces at the start or end'],
    ['only spaces in a number field', kx7d, KX7D, 'spkvol.a', '  ', 'No spaces before or after a number'],
    ['an interval shown in minutes, kept in seconds', kz74, { param: { ...KZ74.param, workmode: '1,600,' } }, 'workmode.b', '600 ', 'No spaces before or after a number'],
    ['a time', hz7c, { param: { workmode: '2,08:00,24', tcp1: 'gps.example.com,7700' } }, 'workmode.b', ' 08:00', '" 08:00" is not a time of the form HH:mm'],
  ]

  it.each(cases)('%s is refused; as the device reported it, it is kept with a warning', async (_, def, groups, path, value, error) => {
    const data = await loaded(def, groups)
    expect(await checkValues(savedKeys())).toEqual([])
    data.setParam(path, value)
    const refused = await checkValues(savedKeys())
    expect(refused.map((r) => [r.path, r.error])).toEqual([[path, error]])
    data.updateReported(data.param, { isClear: true })
    expect(await checkValues(savedKeys())).toEqual([])
    expect(data.getValidateResult(path)).toEqual({ error: `Kept as the device reports it, though: ${error}`, validateStatus: 'warning' })
  })
})

describe('values admitted from a parameter file', () => {
  it('a refused value does not enter the forms: it waits at its field with its text, the forms keep theirs', async () => {
    const data = await loaded(kx7d, KX7D)
    const file = JSON.parse(JSON.stringify(data.param))
    file.chnnum.a = '20'
    file.aipas.adas['1']['5'] = '9'
    file.overspeed.a = '95'
    const refused = await admitValues(file, savedKeys)
    expect(refused.map((r) => r.path)).toEqual(['aipas.adas.1.5', 'chnnum.a'])
    // The accepted value is in; the refused ones are not, and nothing is built from them.
    expect(data.getParam('overspeed.a')).toBe('95')
    expect(data.getParam('chnnum.a')).toBe('2')
    expect(data.getParam('aipas.adas.1.5')).toBe('2')
    expect(data.getValidateResult('chnnum.a')).toEqual({ error: 'Please enter a value from 1 to 2', validateStatus: 'error', input: '20' })
    // The save stays refused until they are mended.
    expect((await checkValues(savedKeys())).map((r) => r.path)).toEqual(['aipas.adas.1.5', 'chnnum.a'])
    data.setParam('chnnum.a', '2')
    data.setParam('aipas.adas.1.5', '3')
    expect(await checkValues(savedKeys())).toEqual([])
  })

  it('a server and port with spaces around them wait refused at their fields, as the file gives them', async () => {
    const data = await loaded(kx7d, KX7D)
    data.updateReported(data.param, { isClear: true })
    const file = JSON.parse(JSON.stringify(data.param))
    file.tcp1 = { str: 'trail.example.invalid ,7804 ', a: 'trail.example.invalid ', b: '7804 ' }
    const refused = await admitValues(file, savedKeys)
    expect(refused.map((r) => [r.path, r.error])).toEqual([
      ['tcp1.a', 'No spaces at the start or end'],
      ['tcp1.b', 'No spaces before or after a number'],
    ])
    expect(data.getParam('tcp1.a')).toBe('gps.example.com')
    expect(data.getParam('tcp1.b')).toBe('7700')
    expect(data.getValidateResult('tcp1.b')).toEqual({ error: 'No spaces before or after a number', validateStatus: 'error', input: '7804 ' })
    expect((await checkValues(savedKeys())).map((r) => r.path)).toEqual(['tcp1.a', 'tcp1.b'])
  })
})

describe('refused values followed until the forms no longer hold them', () => {
  // A file's speed limit and channel count, both refused; then edits as the
  // fields make them (a typed text a field refuses waits at it, marked).
  // After each step: whether the forms no longer hold any of them (told once),
  // and which of them a message about them still names (told as it changes).
  type Edit = [path: string, value: string, typedRefused?: boolean]
  const SPEED = 'overspeed.a'
  const CHANNELS = 'chnnum.a'
  const cases: [string, Edit[][], boolean[], string[][]][] = [
    ['each mended in turn: told once, after the last', [[[SPEED, '95']], [[CHANNELS, '2']]], [false, true], [[CHANNELS], []]],
    ['a change to another key tells nothing', [[['apn.a', 'internet']]], [false], [[SPEED, CHANNELS]]],
    [
      'one mended, then given another value the checks refuse: it waits again',
      [[[SPEED, '95']], [[SPEED, '95.5']], [[CHANNELS, '2']], [[SPEED, '96']]],
      [false, false, false, true],
      [[CHANNELS], [SPEED, CHANNELS], [SPEED], []],
    ],
    [
      'one mended, then a text its field refuses typed in: the other mended waits for it',
      [[[SPEED, '95']], [[SPEED, '9 5', true]], [[CHANNELS, '2']], [[SPEED, '96']]],
      [false, false, false, true],
      [[CHANNELS], [SPEED, CHANNELS], [SPEED], []],
    ],
    ['both mended at once, then edited again: told once', [[[SPEED, '95'], [CHANNELS, '1']], [[CHANNELS, '20']]], [true, true], [[], []]],
  ]

  it.each(cases)('%s', async (_, steps, told, named) => {
    const data = await loaded(kx7d, KX7D)
    const file = deepCopy(data.param)
    file.overspeed.a = '90.5'
    file.chnnum.a = '20'
    const refused = await admitValues(file, savedKeys)
    expect(refused.map((r) => r.path)).toEqual([SPEED, CHANNELS])
    const mended = vi.fn()
    const left = vi.fn()
    whenMended(refused, mended, left)
    const seen: boolean[] = []
    const names: string[][] = []
    for (const edits of steps) {
      for (const [path, value, typedRefused] of edits) {
        if (typedRefused) data.setValidateResult(path, { error: 'No spaces before or after a number', validateStatus: 'error', input: value })
        else data.setParam(path, value)
      }
      await flushPromises()
      seen.push(mended.mock.calls.length === 1)
      const last = left.mock.lastCall?.[0] as RefusedValue[] | undefined
      names.push(mended.mock.calls.length > 0 ? [] : (last ?? refused).map((r) => r.path))
    }
    expect(seen).toEqual(told)
    expect(mended.mock.calls.length).toBeLessThanOrEqual(1)
    expect(names).toEqual(named)
    // Told only of a change, and never of none left: that is `mended`'s.
    const lists = left.mock.calls.map(([still]) => (still as RefusedValue[]).map((r) => r.path).join())
    expect(lists.every((l, i) => l !== '' && l !== (lists[i - 1] ?? [SPEED, CHANNELS].join()))).toBe(true)
  })

  it('no longer followed, it tells nothing', async () => {
    const data = await loaded(kx7d, KX7D)
    const file = deepCopy(data.param)
    file.overspeed.a = '90.5'
    const mended = vi.fn()
    whenMended(await admitValues(file, savedKeys), mended)()
    data.setParam('overspeed.a', '95')
    await flushPromises()
    expect(await checkValues(savedKeys())).toEqual([])
    expect(mended).not.toHaveBeenCalled()
  })
})

describe('values every simulated device reports', () => {
  const dir = path.resolve(__dirname, '../../../../tools/devsim/profiles')
  const profiles = fs.readdirSync(dir).filter((f) => f.endsWith('.json'))
  const definitions = import.meta.glob('@/protocols/*.json', { eager: true, import: 'default' }) as Record<string, Rec>

  it.each(profiles)('%s passes the checks as it loads', async (file) => {
    const profile = JSON.parse(fs.readFileSync(path.join(dir, file), 'utf8'))
    const model = String(profile.shake.e)
    const definition = Object.entries(definitions).find(([p]) => p.endsWith(`/${model}.json`))?.[1]
    expect(definition, model).toBeDefined()
    const groups: Record<string, Record<string, string>> = {}
    for (const g of definition!.commands?.load?.commands ?? []) {
      const items = profile.groups?.[g.command]
      if (g.type === 'param' && items && typeof items === 'object') groups[g.command] = items
    }
    await loaded(definition!, groups)
    const keys = savedKeys()
    // (a model without parameter pages loads none)
    expect(keys.length > 0).toBe(Object.keys(groups).length > 0)
    expect(await checkValues(keys)).toEqual([])
  })
})

describe('how a record names a parameter that failed', () => {
  it.each([
    ['the field at fault', 'apn', 'apn.b', 'Basic Settings › GPRS Settings › APN user name'],
    ['the cell at fault', 'aipas', 'aipas.dms.1.4', 'AI Settings › dms › Smoke › Minimum speed(km/h)'],
    ['a place no cell shows: its key as a whole', 'videop', 'videop.2.x', 'Video Settings › Live Settings'],
    ['a key refused as a whole: its first field', 'tcp2', undefined, 'Basic Settings › GPRS Settings › Server 2 address'],
    ['a table refused as a whole: its page and card', 'videop', undefined, 'Video Settings › Live Settings'],
    ['tables of one key on several cards: each card', 'aipas', undefined, 'AI Settings › adas, AI Settings › dms'],
    ['a key no page shows: the key', 'lowv', undefined, 'lowv'],
  ])('%s', async (_, key, field, name) => {
    await loaded(kx7d, { ...KX7D, param: { ...KX7D_PARAM, tcp2: 'backup.example.com,7701' } })
    expect(failedName(key, field)).toBe(name)
  })
})

describe('what a control fills in by itself as it is shown is nobody\'s change', () => {
  let wrapper: VueWrapper<any> | null = null
  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
  })
  /** Shows a control over the store's values, as a page does, once they are settled. */
  async function show(component: any, props: Rec = {}) {
    await loadAll()
    wrapper = mount(component, { props, global: { plugins: [getActivePinia()!] }, attachTo: document.body })
    await settle()
  }

  const RATES = '512(256,512,1024),1024(512,1024,2048)'
  // Four channels counted, two reported; the second's name holds a byte GBK does not decode.
  const TWO_OF_FOUR = { ...KX7D, video: { videop: `CH1,${RATES}+R\uFFFDar,${RATES}`, chnnum: '4,8' } }
  const fixed = 'The device\'s own text holds a character that cannot be sent back to it: a character that could not be read (U+FFFD). It cannot be edited here: undo the changes beside it, or use "Load from device"'

  it('the video table\'s channels made up beyond the reported ones leave the device\'s name unwritten; a data rate chosen there is a change, refused at the name until put back', async () => {
    const data = await loaded(kx7d, TWO_OF_FOUR)
    data.updateReported(data.param, { isClear: true })
    await show(VideoChannelTable)
    expect(data.getParam('videop.4')).toEqual({ '1': { v: 'CH4' }, '2': data.getParam('videop.1.2'), '3': data.getParam('videop.1.3') })
    expect(await checkValues(savedKeys())).toEqual([])
    expect(keptUnsendable('videop')).toEqual({ path: 'videop.2.1.v', error: 'Not written: the device\'s own text holds a character that cannot be sent back to it: a character that could not be read (U+FFFD)' })

    data.setParam('videop.3.2.v', '1024')
    const refused = await checkValues(savedKeys())
    expect(refused.map((r) => [r.path, r.error])).toEqual([['videop.2.1.v', fixed]])
    expect(refusedNames(refused)).toBe('Video Settings › Live Settings › R\uFFFDar › No.')
    data.setParam('videop.3.2.v', '512')
    expect(await checkValues(savedKeys())).toEqual([])
  })

  it.each([
    ['a file with the device\'s two channels only: the table makes up the others again, nothing changed', (f: Rec) => {
      delete f.videop['3']
      delete f.videop['4']
    }, []],
    ['a file with another data rate: a change beside the name', (f: Rec) => {
      f.videop['1']['2'].v = '1024'
    }, ['videop.2.1.v']],
  ])('%s', async (_, edit, paths) => {
    const data = await loaded(kx7d, TWO_OF_FOUR)
    data.updateReported(data.param, { isClear: true })
    await show(VideoChannelTable)
    const file = deepCopy(data.param)
    edit(file)
    expect((await admitValues(file, savedKeys)).map((r) => r.path)).toEqual(paths)
    await settle()
    expect(data.getParam('videop.4.1.v')).toBe('CH4')
    expect((await checkValues(savedKeys())).map((r) => r.path)).toEqual(paths)
  })

  it('a switch over a value the device left out stores its off value, nobody\'s change: the device\'s text beside it is left unwritten; switched on by hand, refused', async () => {
    const data = await loaded(kx7d, { param: { ...KX7D_PARAM, apn: 'cmnet,us\uFFFDer,secret' } })
    data.updateReported(data.param, { isClear: true })
    await show(ParamSwitch, { valueKey: 'apn.d' })
    expect(data.getParam('apn.d')).toBe('0')
    expect(await checkValues(savedKeys())).toEqual([])
    expect(keptUnsendable('apn')?.path).toBe('apn.b')
    await wrapper!.find('.el-switch').trigger('click')
    expect(data.getParam('apn.d')).toBe('1')
    expect((await checkValues(savedKeys())).map((r) => r.path)).toEqual(['apn.b'])
  })
})
