// @vitest-environment node
import { beforeAll, describe, expect, it } from 'vitest'
import { command } from './codec'
import { FrameReader } from './parsers'

// A reply as a line delivers it: log text and garbage around and between the
// frames, Chinese text, an empty frame, a group and a key twice, one frame
// left open at the end.
const REPLY =
  'boot 中文日志\r\n*getinfo:system#temp:36#name:司机卡终端*[LOG] gps*resp:OK#heart:60#gmt:error*' +
  'x**resp:OK#drivercard:1,张三,A1234567,20250101,x#heart:61*noise*getinfo:gprs#online:1,a.com,80,ok+2,b.com,81,no*' +
  '*resp:OK#getinfo:diykv#Tank:<level:40>**getinfo:param#apn:cmnet,user,#lowv:error**resp:OK#lowv:1*' +
  '*getinfo:system#temp:37**resp:OK#gmt:8'

function readAll(pieces: string[], limit?: number): string[] {
  const reader = new FrameReader(limit)
  return pieces.flatMap((p) => reader.push(p))
}

describe('FrameReader', () => {
  it.each([
    ['text before the first star is no frame', 'abc*a#1*', ['*a#1*']],
    ['consecutive frames share their stars', '*a#1*b#2*', ['*a#1*', '*b#2*']],
    ['an empty frame is none', '*a#1**b#2*', ['*a#1*', '*b#2*']],
    ['an open frame waits', '*a#1*b#2', ['*a#1*']],
    ['no star, no frame', 'log text only', []],
  ])('%s', (_what, text, frames) => {
    expect(readAll([text])).toEqual(frames)
  })

  it('gives the same frames however the text is cut, each once', () => {
    const whole = readAll([REPLY])
    expect(whole.join('')).toContain('*getinfo:system#temp:36#name:司机卡终端*')
    for (let i = 0; i <= REPLY.length; i++) {
      expect(readAll([REPLY.slice(0, i), REPLY.slice(i)])).toEqual(whole)
    }
    for (let i = 0; i <= REPLY.length; i += 7) {
      for (let j = i; j <= REPLY.length; j += 3) {
        expect(readAll([REPLY.slice(0, i), REPLY.slice(i, j), REPLY.slice(j)])).toEqual(whole)
      }
    }
    expect(readAll([...REPLY])).toEqual(whole) // one character at a time
  })

  it('drops a frame longer than its limit and reads on from its closing star', () => {
    const long = '*big#' + 'x'.repeat(30) + '*'
    const text = `*a#1*${long}b#2*` + 'y'.repeat(40) + '*c#3*'
    const expected = ['*a#1*', '*b#2*', '*c#3*']
    expect(readAll([text], 20)).toEqual(expected)
    expect(readAll([...text], 20)).toEqual(expected)
    // Frames up to the limit are read.
    expect(readAll(['*' + 'z'.repeat(18) + '*'], 20)).toEqual(['*' + 'z'.repeat(18) + '*'])
  })
})

describe('parsing frame by frame', () => {
  beforeAll(async () => {
    await command.whenReady()
    command.setVersion('KX762227')
  })

  it('the replies to a save and the information groups of a load read as they do from the whole text', () => {
    const frames = readAll([...REPLY])
    const success: Record<string, unknown> = {}
    const fail: Record<string, unknown> = {}
    const groups: Record<string, unknown> = {}
    for (const frame of frames) {
      const res = command.parseResponse({ data: frame })
      Object.assign(success, res.success)
      Object.assign(fail, res.fail)
      Object.assign(groups, command.parseInfo({ data: frame }))
    }
    const whole = command.parseResponse({ data: REPLY })
    expect(success).toEqual(whole.success)
    expect(fail).toEqual(whole.fail)
    expect(groups).toEqual(command.parseInfo({ data: REPLY }))
    expect(Object.keys(groups)).toEqual(['system', 'gprs', 'diykv', 'param'])
    expect(success).toMatchObject({ heart: { str: '61' }, lowv: { str: '1' }, drivercard: expect.anything() })
    expect(Object.keys(fail)).toEqual(['gmt'])
  })
})
