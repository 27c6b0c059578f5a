// The check of every value before a save, over generated model definitions.
import fs from 'node:fs'
import path from 'node:path'
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { command, useDeviceDataStore } from '@/device'
import { setupI18n } from '@/i18n'
import { setActiveI18n } from '@/i18n/useT'
import { savableKeys, savedKeys } from '@/local/save'
import { workflowSetup, workflowTeardown } from '@/local/testing'
import { checkValues, refusedNames } from './valueCheck'
import kx7d from '@/protocols/KX7D2227.json'
import hz7c from '@/protocols/HZ7C2227.json'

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
      'APN Name (Basic Settings), APN password (Basic Settings), Server address (Basic Settings), Server port (Basic Settings), ' +
        'Speed limit (km/h) (Basic Settings), Speaker volume (Basic Settings), ' +
        'Simulated speed (km/h) (AI Settings), Number of channels (Video Settings)',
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
    expect(refused).toEqual([{ path: 'apn.b', key: 'apn', error: pending.error, label: 'APN user name', page: 'param' }])
    expect(data.getValidateResult('overspeed.a')).toBeUndefined()
    expect(data.getValidateResult('apn.b')).toEqual(pending)
  })

  it('"*" or "#" anywhere in a key\'s value, a place no field shows included, and in a record\'s name', async () => {
    const data = await loaded(kx7d, { param: KX7D_PARAM, video: { videop: 'CH1,512(256,512,1024),1024(512,1024,2048)' } })
    data.setParam('apn.str', 'a#b')
    data.setParam('videop.1.x#', '1')
    data.setParam('apn.b', 'us#er')
    const refused = await checkValues(['apn', 'videop'])
    expect(refused.map((r) => [r.path, r.label, r.page])).toEqual([
      ['apn.b', 'APN user name', 'param'],
      ['videop', expect.any(String), 'video'],
      ['apn.str', '', ''],
    ])
    expect(refused.every((r) => r.error === 'May not contain * or #')).toBe(true)
    expect(refusedNames(refused)).toMatch(/^APN user name \(Basic Settings\), .+ \(Video Settings\), apn\.str$/)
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
