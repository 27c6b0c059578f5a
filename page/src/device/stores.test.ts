import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { DEVICE_STATUS, useDeviceStore } from './deviceStore'
import { useDeviceDataStore } from './deviceDataStore'

beforeEach(() => {
  sessionStorage.clear()
  setActivePinia(createPinia())
})

describe('device store', () => {
  it('derives hasAuth, connect and isSameDevice', () => {
    const s = useDeviceStore()
    for (const [f, auth] of [['1', true], ['0', false], ['01', false], [' 1', false], [undefined, false]] as const) {
      s.setDevInfo(f === undefined ? {} : { f })
      expect(s.hasAuth, String(f)).toBe(auth)
    }
    for (const status of ['', 'search', 'search_timeout', 'found', 'disconnect', 'exit'] as const) {
      s.setDevStatus(status)
      expect(s.connect, status).toBe(false)
    }
    for (const status of [DEVICE_STATUS.INIT, DEVICE_STATUS.LOGIN, DEVICE_STATUS.CONNECTED]) {
      s.setDevStatus(status)
      expect(s.connect).toBe(true)
    }
    s.setDevInfo({ e: 'KY7M2227', portName: '/dev/ttyUSB0' })
    s.setDevInfo({ e: 'KY7M2227', portName: '/dev/ttyUSB1' })
    expect(s.isSameDevice).toBe(true)
    expect(s.portName).toBe('/dev/ttyUSB1')
    s.setDevInfo({ e: 'KX7D2227' })
    expect(s.isSameDevice).toBe(false)
    s.clearDeviceInfo()
    expect(s.isSameDevice).toBe(true) // both records empty
    s.setDevInfo({ e: 'KY7M2227' })
    expect(s.isSameDevice).toBe(false)
  })

  it('keeps status and records in session storage, never the password', () => {
    const s = useDeviceStore()
    expect(sessionStorage.getItem('devStatus')).toBe('')
    expect(sessionStorage.getItem('devInfo')).toBe('{}')
    s.setDevStatus('connected')
    s.setDevInfo({ a: 'V1', e: 'KY7M2227', f: '1' })
    s.setPassword('654321')
    expect(JSON.parse(sessionStorage.getItem('devInfo')!)).toEqual({ a: 'V1', e: 'KY7M2227', f: '1' })
    expect(JSON.stringify({ ...sessionStorage })).not.toContain('654321')

    // A reload of the page: a new store instance on the same session storage.
    setActivePinia(createPinia())
    const again = useDeviceStore()
    expect(again.devStatus).toBe('connected')
    expect(again.devInfo).toEqual({ a: 'V1', e: 'KY7M2227', f: '1' })
    expect(again.oldDevInfo).toEqual({})
    expect(again.password).toBe('')
  })

  it('clears with or without the status', () => {
    const s = useDeviceStore()
    s.setDevStatus('connected')
    s.setDevInfo({ e: 'X' })
    s.setPassword('p')
    s.clearDeviceInfo()
    expect(s.devStatus).toBe('connected')
    expect([s.devInfo, s.oldDevInfo, s.password]).toEqual([{}, {}, ''])
    s.clearDeviceInfo(true)
    expect(s.devStatus).toBe('')
  })
})

describe('device data store', () => {
  it('merges top-level keys or replaces everything', () => {
    const d = useDeviceDataStore()
    d.updateInfo({ heart: { a: '1', b: '2' }, gmt: { a: '8' } })
    d.updateInfo({ heart: { a: '3' } })
    expect(d.info).toEqual({ heart: { a: '3' }, gmt: { a: '8' } })
    d.updateInfo({ x: {} }, { isClear: true })
    expect(d.info).toEqual({ x: {} })
    const given = { y: { a: '1' } }
    d.updateDy(given)
    given.y.a = 'changed'
    expect(d.getDy('y.a')).toBe('1') // a copy was stored
  })

  it('updates parameters and the values as received', () => {
    const d = useDeviceDataStore()
    d.setSaveResult('heart', { validateStatus: 'error' })
    d.updateParam({ heart: { a: '60' }, gmt: { a: '8' } })
    expect(d.saveResult).toEqual({})
    d.setSaveResult('gmt', { validateStatus: 'error' })
    d.updateParam({ heart: { a: '30' } })
    expect(d.param).toEqual({ heart: { a: '30' }, gmt: { a: '8' } })
    expect(d.rawParam).toEqual({ heart: { a: '30' } })
    expect(d.saveResult).toEqual({})
    d.updateParam({ sos: { a: '1' } }, { isRaw: false })
    expect(d.rawParam).toEqual({ heart: { a: '30' } })
    d.updateParam(null, { isClear: true })
    expect([d.param, d.rawParam]).toEqual([{}, {}])
  })

  it('reads and writes value paths', () => {
    const d = useDeviceDataStore()
    expect(d.getParam('devid.b', { defaultValue: 'none' })).toBe('none')
    d.setParam('devid.a', '1')
    expect(d.getParam('devid.b', { defaultValue: 'none' })).toBe('none')
    d.setParam('reint.1.2', '30')
    expect(d.param.reint).toEqual({ 1: { 2: '30' } })
    d.setParam('list', ['a', 'b'])
    d.setParam('list[1]', 'c')
    expect(d.getParam('list.1')).toBe('c')
    expect(Array.isArray(d.param.list)).toBe(true)
    d.deleteParam(['devid.a', 'list'])
    expect(d.param).toEqual({ devid: {}, reint: { 1: { 2: '30' } } })
    d.deleteParam('reint')
    expect(d.param).toEqual({ devid: {} })
    d.setValidateResult('apn.a', { status: 'error' })
    expect(d.getValidateResult('apn')).toEqual({ a: { status: 'error' } })
    d.setLoading(true)
    d.setCommandLoadingKey('Lamp:on')
    d.clearDeviceData()
    expect([d.param, d.validateResult, d.loading, d.commandLoadingKey]).toEqual([{}, {}, false, null])
  })
})
