// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { CodecRegistryError, CommandRegistry, FrameValueError } from './index'
import { maskFrame } from '../util'
import { quietConsole } from '@/testing/console'
import { codecRegistry, withKeyOptions } from '../testing'

beforeEach(quietConsole)

describe('request frames', () => {
  it.each([
    ['heart len 1', { heart: { a: 60 } }, { heart: { len: 1 } }, false, '', '*heart#60*'],
    ['len 2 pads and cuts', { harsha: { a: 1, c: 9 } }, { harsha: { len: 2 } }, false, '', '*harsha#1,*'],
    ['mustVal forces fields', { aisup: { a: 1, b: 1, c: 0, d: 1 } }, { aisup: { len: 4, mustVal: { b: '', d: '' } } }, false, '', '*aisup#1,,0,*'],
    ['several keys in order', { heart: { a: 60 }, gmt: { a: 8 } }, { heart: { len: 1 }, gmt: { len: 1 } }, false, '', '*heart#60#gmt#8*'],
    ['handshake', { shake: {} }, {}, false, '', '*shake#*'],
    ['handshake never carries the password (mend)', { shake: {} }, {}, true, 'secret', '*pwd##shake#*'],
    ['handshake with absent password (mend)', { SHAKE: {} }, {}, true, undefined, '*pwd##SHAKE#*'],
    ['group with password', { getinfo: { a: 'param' } }, {}, true, '654321', '*pwd#654321#getinfo#param*'],
    ['login without password yet', { login: { a: 'abc' } }, {}, true, '', '*pwd##login#abc*'],
    ['absent password', { tool: {} }, {}, true, undefined, '*pwd#,#tool#*'],
    ['str never written', { heart: { a: 60, str: '60' } }, {}, false, '', '*heart#60*'],
    ['letter order, capitals and digits first', { x: { b: 2, a: 1, B: 'B', 1: 'one' } }, {}, false, '', '*x#one,B,1,2*'],
    ['text value alone', { heart: 'raw' }, {}, false, '', '*raw*'],
    ['number value gives an empty item', { heart: 5, gmt: { a: 8 } }, {}, false, '', '*#gmt#8*'],
    ['null value counts as empty record', { tool: null }, {}, false, '', '*tool#*'],
    ['keys kept as written', { MCUShake: {} }, {}, false, '', '*MCUShake#*'],
    ['Chinese text passes', { drivercard: { a: '1', b: '张三' } }, { drivercard: { len: 5 } }, false, '', '*drivercard#1,张三,,,*'],
  ])('%s', async (_name, value, keyOptions, auth, password, frame) => {
    const { reg } = await codecRegistry({ session: { auth, password }, definition: withKeyOptions(keyOptions) })
    expect(reg.getRequest(value)).toBe(frame)
  })

  it('leaves the password out when asked to, whatever the session says', async () => {
    const { reg } = await codecRegistry({ session: { auth: true, password: 'pw' } })
    expect(reg.getRequest({ mcushake: {} }, { hasAuth: false })).toBe('*MCUShake#*')
    expect(reg.getRequest({ fileinfo: { a: 'ab12', b: 1024 } }, { hasAuth: false })).toBe('*fileinfo#ab12,1024*')
  })

  it('takes a ready body that is not a record', async () => {
    const { reg } = await codecRegistry()
    expect(reg.getRequest('heart#60')).toBe('*heart#60*')
  })

  it('refuses values that would break the frame or smuggle in a command (safety: values never add items to a frame)', async () => {
    const { reg, session } = await codecRegistry()
    const cases: [unknown, string][] = [
      [{ heart: { a: '60#restore#' } }, 'heart.a'],
      [{ apn: { a: 'net', b: 'us*er' } }, 'apn.b'],
      [{ tcmd: { a: '<x:y>#restart' } }, 'tcmd.a'],
      [{ 'gmt#restore': { a: 8 } }, 'gmt#restore'],
      [{ aipas: { adas: { 1: { 1: '1#x' } } } }, 'aipas.adas.1.1'],
      [{ heart: { a: ['1', '2*'] } }, 'heart.a[1]'],
      ['heart#60*restore#', 'frame'],
    ]
    for (const [value, path] of cases) {
      expect(() => reg.getRequest(value)).toThrow(FrameValueError)
      expect(() => reg.getRequest(value)).toThrow(`"${path}"`)
    }
    // A password that would break the frame is refused the same way.
    session.auth = true
    session.password = 'a#b'
    expect(() => reg.getRequest({ tool: {} })).toThrow(/"pwd" holds "#"/)
    // Valid values still give the same frames, byte for byte.
    session.password = 'p,w'
    expect(reg.getRequest({ heart: { a: '60' } })).toBe('*pwd#p,w#heart#60*')
  })

  it('never builds an empty frame (mend: an empty frame would pass for a sent command)', async () => {
    const { reg } = await codecRegistry()
    expect(() => reg.getRequest({})).toThrow(FrameValueError)
    expect(() => reg.getRequest('')).toThrow(FrameValueError)
    expect(() => reg.getRequest({ heart: 5 })).toThrow(FrameValueError)
  })

  it('fails clearly before the codecs are registered or when they cannot be (mend: no empty frames are sent)', async () => {
    const early = new CommandRegistry({ session: { hasAuth: () => false, password: () => '' } })
    expect(() => early.getRequest({ shake: {} })).toThrow(CodecRegistryError)
    const broken = new CommandRegistry({
      modules: () => ({
        './common/shake.ts': async () => () => ({ id: 'shake' }),
        './common/bad.ts': () => Promise.reject(new Error('chunk failed to load')),
      }),
    })
    await expect(broken.init()).rejects.toThrow(/chunk failed to load/)
    // All or nothing: nothing is registered, and requests say why.
    expect(broken.commands).toEqual({})
    expect(() => broken.getRequest({ shake: {} })).toThrow(/could not be loaded: chunk failed to load/)
    await expect(broken.whenReady()).rejects.toThrow(CodecRegistryError)
    // whenReady starts the registration when nobody has.
    const lazy = new CommandRegistry()
    await lazy.whenReady()
    expect(lazy.ready).toBe(true)
  })
})

describe('export frames', () => {
  it('exports the listed keys in the value order, without passwords', async () => {
    const { reg } = await codecRegistry({
      session: { auth: true, password: 'pw' },
      definition: withKeyOptions({ heart: { len: 1 }, gmt: { len: 1 }, devid: { len: 1 } }, { heart: { len: 1 }, gmt: { len: 2 } }),
    })
    const value = { gmt: { a: '8' }, heart: { a: '60' }, devid: { a: '123456' } }
    expect(reg.getExportRequest(value, ['heart', 'gmt'])).toEqual(['*gmt#8,*', '*heart#60*'])
    expect(reg.getExportRequest(value, null)).toEqual([])
    expect(reg.getExportRequest('x', ['heart'])).toEqual([])
    // A codec item that carries a password run loses it.
    const codecs = reg.data as Record<string, any>
    codecs.pwtest = { id: 'pwtest', exportRequest: () => 'pwtest#1#pwd#secret#2' }
    expect(reg.getExportRequest({ pwtest: {} }, ['pwtest'])).toEqual(['*pwtest#1#2*'])
    expect(() => reg.getExportRequest({ heart: { a: '6#0' } }, ['heart'])).toThrow(FrameValueError)
  })
})

describe('reply parsers', () => {
  it.each([
    ['*resp:OK#heart:60*', 'heart', undefined, 0, '解析成功'],
    ['*resp:OK#gmt:error*', 'gmt', undefined, 2, '存在错误响应'],
    ['*resp:OK#harsha:1,3#lowv:error*', undefined, undefined, 2, '存在错误响应'],
    ['*resp:OK#harsha:1,3*', undefined, undefined, 4, '未找到响应消息'],
    ['*resp:OK#heart:60*', 'heart', '30', 3, '响应值不匹配'],
    ['*resp:OK#heart:60*', 'gmt', undefined, 4, '未找到响应消息'],
    ['*resp:OK#heart:error#heart:60*', 'heart', undefined, 0, '解析成功'],
    ['*RESP:ok#HEART:60*', 'heart', undefined, 0, '解析成功'],
    ['*resp:#shake:V1*', 'shake', undefined, 0, '解析成功'],
    ['*resp:OK#*', 'heart', undefined, 4, '未找到响应消息'],
    ['*resp:OK#heart:6', 'heart', undefined, 4, '未找到响应消息'],
    ['*getinfo:system#temp:36**getinfo:param#heart:1**resp:OK#heart:60*', 'heart', undefined, 0, '解析成功'],
  ])('%s (id %s)', async (data, id, idValue, code, message) => {
    const { reg } = await codecRegistry()
    const r = reg.parseResponse({ data, id, idValue })
    expect(r.code).toBe(code)
    expect(r.message).toBe(message)
    expect(r.origin).toBe(data)
  })

  it('splits values into field records', async () => {
    const { reg } = await codecRegistry()
    const r = reg.parseResponse({ data: '*resp:OK#harsha:1,3#lowv:error#url:http://x:80#bare*', description: '保存' })
    expect(r.success.harsha).toEqual({ str: '1,3', a: '1', b: '3' })
    expect(r.fail.lowv).toEqual({ str: 'error', a: 'error' })
    expect(r.success.url).toEqual({ str: 'http://x:80', a: 'http://x:80' })
    expect(r.success.bare).toEqual({ str: '', a: '' })
    expect(r.message).toBe('保存存在错误响应')
    const wide = Array.from({ length: 27 }, (_, i) => String(i)).join(',')
    expect(reg.parseResponse({ data: `*resp:OK#w:${wide}*` }).success.w['{']).toBe('26')
  })

  it('reads in "star" mode every frame', async () => {
    const { reg } = await codecRegistry()
    const r = reg.parseResponse({ data: '*MCUShake:OK*', id: 'mcushake', extractMode: 'star' })
    expect(r.code).toBe(0)
    expect(r.success.mcushake.str).toBe('OK')
  })

  it('reads information groups', async () => {
    const { reg } = await codecRegistry()
    const data =
      'log text *getinfo:system#temp:36#runt:120*' +
      '*getinfo:tcmd#<Lamp:on,off><Door:open>*' +
      '*getinfo:diykv#Tank A:<level:40><temp:21>*' +
      '*resp:OK#getinfo:system#temp:99*' +
      '*getinfo:gnss#fix:A'
    const info = reg.parseInfo({ data })
    expect(Object.keys(info)).toEqual(['system', 'tcmd', 'diykv'])
    // The later frame of a group replaces the earlier one; text before "getinfo:" is ignored.
    expect(info.system).toEqual({ getinfo: { str: 'system', a: 'system' }, temp: { str: '99', a: '99' } })
    expect(info.tcmd).toEqual({ getinfo: { str: 'tcmd', a: 'tcmd' }, Lamp: 'on,off', Door: 'open' })
    expect(info.diykv).toEqual({ getinfo: { str: 'diykv', a: 'diykv' }, 'Tank A': { level: '40', temp: '21' } })
    expect(reg.parseInfo({ data: data + '#sats:9*' }).gnss.sats).toEqual({ str: '9', a: '9' })
  })

  it('splits "online" at "+" first for the kx76 models', async () => {
    const { reg } = await codecRegistry({ version: 'KX762227' })
    const info = reg.parseInfo({ data: '*getinfo:gprs#online:1,a.com,80,ok+2,b.com,81,no*' })
    expect(info.gprs.online.a).toEqual({ str: '1,a.com,80,ok', a: '1', b: 'a.com', c: '80', d: 'ok' })
    reg.setVersion('KY7M2227')
    expect(reg.parseInfo({ data: '*getinfo:gprs#online:1,a+2*' }).gprs.online).toEqual({ str: '1,a+2', a: '1', b: 'a+2' })
  })

  it('reads device requests', async () => {
    const { reg } = await codecRegistry()
    const r = reg.parseDeviceRequest({ data: '*filedata#0,512,3*' })
    expect(r.code).toBe(0)
    expect(r.data!.filedata).toEqual({ a: '0', b: '512', c: '3', str: '0,512,3' })
    expect(reg.parseDeviceRequest({ data: '*upgraderesult#1,done*', id: 'upgraderesult' }).data!.upgraderesult).toEqual({
      a: '1',
      b: 'done',
      str: '1,done',
    })
    expect(reg.parseDeviceRequest({ data: '*nohash*', id: 'filedata' }).code).toBe(4)
    expect(reg.parseDeviceRequest({ data: '*filedata#1*', id: 'filedata', idValue: '2' }).code).toBe(3)
    expect(reg.parseDeviceRequest({ data: '*getinfo:x#a:1*' }).message).toBe('设备请求未找到有效指令')
  })

  it('finds a frame that follows directly on the closing "*" of another', async () => {
    const { reg } = await codecRegistry()
    // Text before the frame holds a "*": the stray pair "*y *" must not take the frame's opening star.
    const r = reg.parseDeviceRequest({ data: 'x*y *filedata#0,512,3*', id: 'filedata' })
    expect(r.code).toBe(0)
    expect(r.data!.filedata.str).toBe('0,512,3')
    const both = reg.parseDeviceRequest({ data: '*filedata#0,512,3*upgraderesult#1*', id: 'upgraderesult' })
    expect(Object.keys(both.data!)).toEqual(['filedata', 'upgraderesult'])
    expect(reg.parseResponse({ data: '*resp:OK#heart:60*resp:OK#gmt:8*', id: 'gmt' }).success).toMatchObject({
      heart: { str: '60' },
      gmt: { str: '8' },
    })
    expect(reg.parseResponse({ data: '*MCUShake:OK*MCUTool:OK*', id: 'mcutool', extractMode: 'star' }).code).toBe(0)
    expect(Object.keys(reg.parseInfo({ data: '*getinfo:a#x:1*getinfo:b#y:2*' }))).toEqual(['a', 'b'])
  })

  it('collects camera pictures across frames', async () => {
    const { reg } = await codecRegistry()
    const bytes = (s: string) => Array.from(new TextEncoder().encode(s))
    const head = bytes('*resp:OK#camerapic:1,2048,4711,')
    const picture = (n: number) => Array.from({ length: n }, (_, i) => (i % 200) + 50) // never "*" or "#"
    const pic = picture(900)
    const first = [...head, ...pic, 42]
    let r = reg.parseCameraImageResponse({ data: first, channel: 1 })
    expect(r.code).toBe(5)
    expect(r.success.camerapic[1]).toMatchObject({ a: 1, b: 2048, c: 4711, currentLength: 900, isComplete: false })
    const rest = [...bytes('*resp:OK#camerapic:1,0,0,'), ...picture(1148), 42]
    r = reg.parseCameraImageResponse({ data: [...first, ...rest], channel: 1 })
    expect(r.code).toBe(0)
    expect(r.success.camerapic[1]).toMatchObject({ b: 2048, c: 4711, currentLength: 2048, isComplete: true })
    // Another channel is passed over; nothing yet is incomplete; an error alone is code 2.
    expect(reg.parseCameraImageResponse({ data: first, channel: 2 }).code).toBe(5)
    expect(reg.parseCameraImageResponse({ data: [] }).code).toBe(5)
    expect(reg.parseCameraImageResponse({ data: bytes('*resp:OK#camerapic:ERROR*') }).code).toBe(2)
    expect(reg.parseCameraImageResponse({ data: bytes('*RESP:OK#camerapic:1,1,1,x*') }).code).toBe(5)
  })

  it('reads parameter files', async () => {
    const { reg } = await codecRegistry()
    const text = 'ParamVersion:KY7M2227\r\nDeviceType:司机卡\r\n*heart#60*\r\n*camsup#3(1,2,3)*\r\n*Heart#1*\r\nnoise\r\n*gmt#*'
    const r = reg.parseImportResponse({ data: text })
    expect(r.code).toBe(0)
    expect(r.data.heart).toEqual({ str: '60', a: '60' })
    expect(r.data.camsup).toEqual({ a: { v: '3', options: ['1', '2', '3'] } })
    expect(r.data.Heart).toEqual({ str: '1', a: '1' })
    expect(r.data.gmt).toEqual({ str: '', a: '' })
  })

  it('reads name-value pairs and nested separators', async () => {
    const { reg } = await codecRegistry()
    expect(reg.getDynamicData('<a: 1 ><b:2><a:3><bad>')).toEqual({ a: '3', b: '2' })
    expect(reg.parseParamValue({ value: '1,2+3', separators: ['+', ','] })).toEqual({
      str: '1,2+3',
      a: { str: '1,2', a: '1', b: '2' },
      b: { str: '3', a: '3' },
    })
    expect(reg.parseParamValue({ value: 'x' })).toEqual({ str: 'x' })
  })

  it('never lets an exception escape', async () => {
    const { reg } = await codecRegistry()
    const codecs = reg.data as Record<string, any>
    codecs.boom = { id: 'boom', parse: () => { throw new Error('bad value') } }
    const r = reg.parseResponse({ data: '*resp:OK#boom:1*', description: '测试' })
    expect(r).toMatchObject({ code: 1, message: '测试bad value', success: {}, fail: {} })
    expect(reg.parseInfo({ data: '*getinfo:x#boom:1*' })).toEqual({})
  })
})

describe('registry switches', () => {
  it('lays a model folder over the common codecs', async () => {
    const { reg } = await codecRegistry()
    expect(Object.keys(reg.commands).sort()).toContain('common')
    expect(reg.commands.common.mcutool.id).toBe('mcutool')
    expect(reg.commands.common.sharpt.description).toBe('设置急转弯报警')
    expect(reg.commands.kz742227.workmode).toBeDefined()
    // Common table at start; overlay after setVersion; a model without a folder gets the common table.
    expect(reg.data.aipas).toBe(reg.commands.common.aipas)
    reg.setVersion('KX7D2227')
    expect(reg.version).toBe('kx7d2227')
    expect(reg.data.aipas).toBe(reg.commands.kx7d2227.aipas)
    expect(reg.data.aishownsw).toBeDefined()
    expect(reg.data.heart).toBe(reg.commands.common.heart)
    reg.setVersion('ky7m2227')
    expect(reg.data).toEqual(reg.commands.common)
    expect(reg.data.aishownsw).toBeUndefined()
  })

  it('has a description for every codec but the two silent ones', async () => {
    const { reg } = await codecRegistry()
    for (const [folder, codecs] of Object.entries(reg.commands)) {
      for (const codec of Object.values(codecs)) {
        if (['openlog', 'printf', 'mcutool'].includes(codec.id)) continue
        expect(codec.description, `${folder}/${codec.id}`).toBeTruthy()
      }
    }
    expect(Object.keys(reg.commands)).toHaveLength(28)
    expect(Object.keys(reg.commands.common)).toHaveLength(37)
  })
})

describe('masking', () => {
  it.each([
    ['*pwd#123456#getinfo#param*', '*pwd#<masked>#getinfo#param*'],
    ['*pwd##login#secret*', '*pwd#<masked>#login#<masked>*'],
    ['*pwd#old#pwdset#new1*', '*pwd#<masked>#pwdset#<masked>*'],
    ['*PWD#x#tool#**pwd#y#tool#*', '*PWD#<masked>#tool#**pwd#<masked>#tool#*'],
    ['*heart#60*', '*heart#60*'],
    ['*resp:OK#login:OK*', '*resp:OK#login:OK*'],
    ['*resp:OK#pwdset:newpass*', '*resp:OK#pwdset:<masked>*'],
  ])('%s', (frame, masked) => {
    expect(maskFrame(frame)).toBe(masked)
  })
})

describe('parser logs', () => {
  it('never show a password that a reply carries', async () => {
    const { logger } = await import('@/utils/logger')
    const debug = vi.spyOn(logger, 'debug')
    const { reg } = await codecRegistry()
    reg.parseResponse({ data: '*resp:OK#pwdset:n3wpass#login:s3cret*', id: 'pwdset' })
    reg.parseResponse({ data: '*resp:OK#pwdset:n3wpass*', id: 'heart' })
    reg.parseDeviceRequest({ data: '*login#s3cret*' })
    const logged = JSON.stringify(debug.mock.calls)
    expect(logged).not.toMatch(/n3wpass|s3cret/)
    // ...while each frame was logged, with the secrets masked in place.
    expect(logged).toContain('*resp:OK#pwdset:<masked>#login:<masked>*')
    expect(logged).toContain('*resp:OK#pwdset:<masked>*')
    expect(logged).toContain('*login#<masked>*')
  })
})
