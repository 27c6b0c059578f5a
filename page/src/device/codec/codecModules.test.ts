// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest'
import { mergeAcknowledged } from '../deviceDataStore'
import { quietConsole } from '@/testing/console'
import { codecRegistry } from '../testing'

beforeEach(quietConsole)

/** Item of one key under a model, and the field record of a reply value under it. */
async function model(version?: string) {
  const { reg } = await codecRegistry({ version })
  return {
    reg,
    item: (key: string, value: unknown) => reg.getRequest({ [key]: value }).slice(1, -1),
    exportItem: (key: string, value: unknown) => reg.getExportRequest({ [key]: value }, [key])[0].slice(1, -1),
    reply: (key: string, value: string) => reg.parseResponse({ data: `*resp:OK#${key}:${value}*`, id: key }).success[key],
  }
}

describe('worked examples', () => {
  it('AI alarm tables', async () => {
    const m = await model()
    expect(m.item('aipas', { adas: { 1: { 1: 1, 2: 0, 3: 60 }, 2: { 1: 0, 2: 1, 3: 30 } } })).toBe('aipas#<adas:1,0,60+0,1,30>')
    const read = m.reply('aipas', '<adas:1,0,60+0,1,30>')
    expect(read.adas[1]).toEqual({ 1: '1', 2: '0', 3: '60', 4: undefined, 5: undefined, 6: undefined, 7: undefined, 8: undefined })
    expect(read.str).toBeUndefined()
    // A short row is written back with every position.
    expect(m.item('aipas', read)).toBe('aipas#<adas:1,0,60,,,,,+0,1,30,,,,,>')
    expect(m.item('aipas', undefined)).toBe('aipas#')
    expect(m.item('aipas', { str: 'x', adas: { 1: { 1: 1 } } })).toBe('aipas#<adas:1>')
    // A position without a value keeps its place: an empty one is written empty.
    expect(m.item('aipas', { adas: { 1: { 1: 'FCW', 2: '1', 6: '5' } } })).toBe('aipas#<adas:FCW,1,,,,5>')
  })

  it('AV display list, choices and channel video parameters', async () => {
    const m = await model()
    expect(m.reply('avshow', '1+3+2')).toEqual({ str: '1+3+2', len: 3, 1: '1', 2: '3', 3: '2' })
    expect(m.item('avshow', m.reply('avshow', '1+3+2'))).toBe('avshow#1+3+2')
    expect(m.item('avshow', { len: 2, 1: '4', 2: '1', 3: '2' })).toBe('avshow#4+1')

    expect(m.reply('camsup', '3(1,2,3)')).toEqual({ a: { v: '3', options: ['1', '2', '3'] } })
    expect(m.item('camsup', m.reply('camsup', '3(1,2,3)'))).toBe('camsup#3')
    expect(m.exportItem('camsup', m.reply('camsup', '3(1,2,3)'))).toBe('camsup#3(1,2,3)')
    expect(m.reply('vres', '1080P')).toEqual({ a: { v: '', options: [] } })
    expect(m.item('vres', m.reply('vres', '1080P'))).toBe('vres#')
    expect(m.exportItem('vres', m.reply('vres', '1080P'))).toBe('vres#')

    const videop = m.reply('videop', '1,3(1,2,3),25(5,15,25)+2,2(1,2),15(5,15)')
    expect(videop[1]).toEqual({
      1: { v: '1', isRow: true },
      2: { v: '3', options: ['1', '2', '3'] },
      3: { v: '25', options: ['5', '15', '25'] },
    })
    expect(m.item('videop', videop)).toBe('videop#1,3,25+2,2,15')
    expect(m.exportItem('videop', videop)).toBe('videop#1,3(1,2,3),25(5,15,25)+2,2(1,2),15(5,15)')
    // A token without a list in position 2 or 3 is a choice without value.
    const plain = m.reply('videop', '1,x,25(5,25)')
    expect(plain[1][2]).toEqual({ v: undefined, options: [] })
    expect(m.item('videop', plain)).toBe('videop#1,,25')
  })

  it('report intervals by variant', async () => {
    const all = await model('KX762227')
    expect(all.reply('reint', '1,60,30+2,120,60')).toEqual({ str: '1,60,30+2,120,60', 1: { 1: '60', 2: '30' }, 2: { 1: '120', 2: '60' } })
    expect(all.item('reint', all.reply('reint', '1,60,30+2,120,60'))).toBe('reint#1,60,30+2,120,60')
    const two = await model('KX772227')
    expect(two.item('reint', { 1: { 1: 60 } })).toBe('reint#1,60,+2,,')
    const value = { 1: { 1: 60 } }
    two.item('reint', value)
    expect(value).toEqual({ 1: { 1: 60 } }) // no defaults leak into the caller's record or a later call
    expect(two.item('reint', {})).toBe('reint#1,,+2,,')
    const three = await model('KX7N2227')
    expect(three.item('reint', { 2: { 1: '5', 2: '6' } })).toBe('reint#1,,+2,5,6+3,,')
    const first = await model('KQ724227')
    expect(first.item('reint', { 1: { 1: 1, 2: 2 }, 2: { 1: 3, 2: 4 } })).toBe('reint#1,1,2')
    expect(first.item('reint', { 2: { 1: 3 } })).toBe('reint#')
    const upTo3 = await model('KQ724229')
    expect(upTo3.item('reint', { 3: { 1: 9 }, 1: { 1: 1 }, 4: { 1: 4 } })).toBe('reint#1,1,+3,9,')
    // Models without a module of their own use the default rules.
    const plain = await model('KY7M2227')
    expect(plain.item('reint', { a: '1', b: '2' })).toBe('reint#1,2')
  })

  it('work mode and AI drawing switches', async () => {
    const kz74 = await model('KZ742227')
    expect(kz74.item('workmode', { a: '2', b: '30', c: '+08:00++09:00+' })).toBe('workmode#2,30,08:00+09:00')
    expect(kz74.item('workmode', { a: '2', b: '30', c: '+++' })).toBe('workmode#2,30,')
    const kz7b = await model('KZ7B2227')
    const v: Record<string, unknown> = { a: '1', b: '5' }
    expect(kz7b.item('workmode', v)).toBe('workmode#1,5,0')
    expect(v.c).toBe('0')
    expect(kz7b.item('workmode', { a: 1, b: 5 })).toBe('workmode#1,5,0')
    expect(kz7b.item('workmode', { a: '2', b: '5', c: '' })).toBe('workmode#2,5,')
    expect(kz7b.exportItem('workmode', { a: '1', b: '5' })).toBe('workmode#1,5')
    expect(kz7b.reg.data.workmode.description).toBe('工作模式')

    const kx7d = await model('KX7D2227')
    expect(kx7d.item('aishownsw', { a: 'on', c: 'yes' })).toBe('aishownsw#on,off,off,off')
    expect(kx7d.item('aishownsw', { a: 'ON', b: 'on', e: 'on', str: 'x' })).toBe('aishownsw#off,on,off,off,on')
    expect(kx7d.reply('aipas', '<adas:1,2,3,4,5,6,7,8>').adas[1]).toEqual({ 1: '1', 2: '2', 3: '3', 4: '4', 5: '5', 6: '6', 7: '7' })
    const kx7n29 = await model('KX7N2229')
    expect(Object.keys(kx7n29.reply('aipas', '<adas:1>').adas[1])).toHaveLength(8)
  })

  it('upgrade and device-request codecs', async () => {
    const m = await model()
    expect(m.item('mcushake', { anything: 1 })).toBe('MCUShake#')
    expect(m.item('mcutool', {})).toBe('MCUTool#')
    expect(m.item('fileinfo', { a: 'd41d8cd98f00b204e9800998ecf8427e', b: 1024 })).toBe('fileinfo#d41d8cd98f00b204e9800998ecf8427e,1024')
    expect(m.item('fileinfo', {})).toBe('fileinfo#,')
    expect(m.item('filedata', { a: 0, b: 2, c: '0a1b' })).toBe('resp:OK#fileData:0,2,0a1b')
    expect(m.item('upgraderesult', { a: '1', b: 'ok' })).toBe('resp:OK#upgradeResult:1,ok')
    expect(m.item('upgradectrl', { a: 'stop' })).toBe('upgradeCtrl#stop')
    expect(m.item('camerapic', { a: 2 })).toBe('camerapic#2')
    expect(m.item('camerapic', {})).toBe('camerapic#')
    expect(m.reply('fotaid', 'a,b@c.com')).toEqual({ a: 'a,b@c.com', str: 'a,b@c.com' })
    expect(m.reply('filedata', '7')).toEqual({ a: '7', b: '', c: '', str: '7' })
  })

  it('IO display list', async () => {
    const m = await model()
    const read = m.reply('ioshow', '1,2+3,4')
    expect(read).toEqual({ str: '1,2+3,4', 1: { 1: '1', 2: '2' }, 2: { 1: '3', 2: '4' } })
    expect(m.item('ioshow', read)).toBe('ioshow#1,2+3,4')
    expect(m.item('ioshow', { 2: 'x', 1: { 1: '5' } })).toBe('ioshow#5,+x')
  })
})

describe('the AV screen: every pane of the layout is written, an unchosen one empty', () => {
  it.each([
    ['six panes, only the first chosen (the others never chosen)', { str: '+++', len: 6, 1: '2', 2: '', 3: '', 4: '' }, 'avshow#2+++++'],
    ['a pane in the middle never chosen keeps its place', { len: 4, 1: '3', 2: '1', 4: '4' }, 'avshow#3+1++4'],
    ['the count as text, as a file gives it', { len: '2', 1: '4' }, 'avshow#4+'],
    ['a count that is no layout keeps its first panes', { len: 3, 1: '1', 2: '2', 3: '3', 4: '4' }, 'avshow#1+2+3'],
    ['panes beyond the count are not written', { len: 1, 1: '5', 2: '6', 8: '7' }, 'avshow#5'],
    ['no count: every entry, in pane order', { 2: '1', 1: '3' }, 'avshow#3+1'],
  ])('%s', async (_, value, item) => {
    const m = await model()
    expect(m.item('avshow', value)).toBe(item)
  })

  it('empty panes read back as the panes they were written as', async () => {
    const m = await model()
    const read = m.reply('avshow', '2+++++')
    expect(read).toEqual({ str: '2+++++', len: 6, 1: '2', 2: '', 3: '', 4: '', 5: '', 6: '' })
    expect(m.item('avshow', read)).toBe('avshow#2+++++')
  })
})

// Canonical reply values of every codec with a shape of its own: reading a
// value and writing it back gives the same item, and reading that item
// again gives the same record.
const ROUND_TRIPS: { models: (string | undefined)[]; key: string; value: string; exportValue?: string }[] = [
  { models: [undefined, 'KX7N2229'], key: 'aipas', value: '<adas:1,0,60,1,1,1,1,1+0,1,30,0,0,0,0,0><dms:1,1,1,1,1,1,1,1>' },
  { models: ['KX7D2227'], key: 'aipas', value: '<adas:1,0,60,1,1,1,1+0,1,30,0,0,0,0>' },
  { models: [undefined], key: 'avshow', value: '4+1+2+3' },
  { models: [undefined], key: 'ioshow', value: '1,2+2,5+3,8' },
  { models: [undefined], key: 'camsup', value: '3', exportValue: '3(1,2,3)' },
  { models: [undefined], key: 'vres', value: '720P', exportValue: '720P(720P,1080P)' },
  {
    models: [undefined],
    key: 'videop',
    value: '1,3,25+2,2,15',
    exportValue: '1,3(1,2,3),25(5,15,25)+2,2(1,2),15(5,15)',
  },
  { models: ['KX7Y2227', 'HX7Y2227', 'HL7Y2227'], key: 'videop', value: '1,3+2,2', exportValue: '1,3(1,2,3)+2,2(1,2)' },
  {
    models: ['KX762227', 'KX762229', 'KL7P2229', 'KL7W2229', 'KQ732227', 'KQ732229', 'KQ712227', 'KQ752229', 'KQ752224', 'KQ7G2229', 'KQ7H2227', 'KZ782227', 'NX7U2227', 'KX7Y2227', 'HX7Y2227', 'HL7Y2227'],
    key: 'reint',
    value: '1,60,30+2,120,60+3,5,5',
  },
  { models: ['KX772227', 'KX772229', 'KX7R2227'], key: 'reint', value: '1,60,30+2,120,60' },
  { models: ['KX7N2227', 'KX7N2229', 'KX7D2227'], key: 'reint', value: '1,60,30+2,120,60+3,10,10' },
  { models: ['KQ724227'], key: 'reint', value: '1,60,30' },
  { models: ['KQ724229'], key: 'reint', value: '1,60,30+2,1,1+3,2,2' },
  { models: ['KZ742227', 'KZ7E2227'], key: 'workmode', value: '2,30,08:00+09:00' },
  { models: ['KZ7B2227'], key: 'workmode', value: '1,5,0' },
  { models: ['KX7D2227'], key: 'aishownsw', value: 'on,off,on,off' },
  { models: [undefined], key: 'fileinfo', value: 'abc,12' },
  { models: [undefined], key: 'upgradectrl', value: 'stop' },
  { models: [undefined], key: 'fotaid', value: 'me,you@x.com' },
]

// (getinfo replies are information groups: parseInfo reads them.)
const DEFAULT_KEYS = ['devid', 'gmt', 'harsha', 'harshb', 'heart', 'login', 'lowv', 'openlog', 'overspeed', 'printf', 'pronum', 'pwdset', 'restart', 'restore', 'sharpt', 'sos', 'stoplog', 'tcp1', 'workmode']

describe('round trips', () => {
  for (const rt of ROUND_TRIPS) {
    for (const version of rt.models) {
      it(`${rt.key} under ${version ?? 'common'}`, async () => {
        const m = await model(version)
        const shown = rt.key === 'upgradectrl' ? { a: rt.value } : m.reply(rt.key, rt.exportValue ?? rt.value)
        const sent = m.item(rt.key, shown)
        const expected = rt.key === 'upgradectrl' ? 'upgradeCtrl' : rt.key
        expect(sent).toBe(`${expected}#${rt.value}`)
        const exported = m.exportItem(rt.key, shown)
        expect(exported).toBe(`${expected}#${rt.exportValue ?? rt.value}`)
        if (rt.key !== 'upgradectrl') {
          // The file line read back gives the same record, and so the same frame.
          const imported = m.reg.parseImportResponse({ data: `*${exported}*` }).data[rt.key]
          expect(m.item(rt.key, imported)).toBe(sent)
        }
      })
    }
  }

  it.each(DEFAULT_KEYS)('%s follows the default rules', async (key) => {
    const m = await model()
    const read = m.reply(key, '1,b,,d')
    expect(read).toEqual({ str: '1,b,,d', a: '1', b: 'b', c: '', d: 'd' })
    expect(m.item(key, read)).toBe(`${key}#1,b,,d`)
    expect(m.exportItem(key, read)).toBe(`${key}#1,b,,d`)
  })
})

/** A record as a form shows it: the whole text aside, a place without a value empty. */
function shownValue(v: unknown): unknown {
  if (v === undefined || v === null) return ''
  if (Array.isArray(v)) return v.map(shownValue)
  if (typeof v !== 'object') return v
  return Object.fromEntries(
    Object.entries(v as Record<string, unknown>)
      .filter(([k]) => k !== 'str')
      .map(([k, x]) => [k, shownValue(x)]),
  )
}

// A device acknowledges a written key with what it received: the request's
// text, without the allowed values a load reports. The acknowledgement laid
// over the stored value leaves it as loaded, and the next save sends the same.
describe('an acknowledgement merged into the stored value', () => {
  const cases = ROUND_TRIPS.filter((rt) => rt.key !== 'upgradectrl')
  for (const rt of cases) {
    for (const version of rt.models) {
      it(`${rt.key} under ${version ?? 'common'}`, async () => {
        const m = await model(version)
        const loaded = m.reply(rt.key, rt.exportValue ?? rt.value)
        const sent = m.item(rt.key, loaded)
        const ack = m.reply(rt.key, sent.slice(sent.indexOf('#') + 1))
        const stored = mergeAcknowledged(loaded, ack)
        expect(shownValue(stored)).toEqual(shownValue(loaded))
        expect(m.item(rt.key, stored)).toBe(sent)
        expect(m.exportItem(rt.key, stored)).toBe(m.exportItem(rt.key, loaded))
      })
    }
  }

  it('what the acknowledgement carries replaces the stored value; an echo of fewer fields keeps the others', () => {
    const stored = { str: 'cmnet,user,pw', a: 'cmnet', b: 'user', c: 'pw' }
    expect(mergeAcknowledged(stored, { str: 'web,user', a: 'web', b: 'user' })).toEqual({ str: 'web,user', a: 'web', b: 'user', c: 'pw' })
    expect(mergeAcknowledged({ a: { v: '2', options: ['1', '2'] } }, { a: { v: '3', options: ['3', '4'] } })).toEqual({
      a: { v: '3', options: ['3', '4'] },
    })
    expect(mergeAcknowledged(undefined, { a: '1' })).toEqual({ a: '1' })
    expect(mergeAcknowledged({ a: undefined }, { a: '' })).toEqual({ a: '' })
  })
})
