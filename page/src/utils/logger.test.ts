// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setShell } from '@/bridge/korbi'
import { createFakeShell, type FakeShell } from '@/testing/fakeShell'
import { Logger, stripAnsi } from './logger'

let shell: FakeShell
beforeEach(() => {
  shell = createFakeShell().handle('plugin:log|log', () => null)
  setShell(shell)
})
afterEach(() => setShell(null))

const records = () => shell.callsOf('plugin:log|log').map((a) => [a.level, a.message])

describe('Logger.format', () => {
  const l = new Logger()
  it.each([
    [['a', 1], '"a"1'],
    [[], ''],
    [['say "hi" \\ ok'], '"say \\"hi\\" \\\\ ok"'],
    [[{ b: 1, a: [1, 2] }], '{"a": [1, 2], "b": 1}'],
    [['Request initialized with instance:', { type: 'serialport', hasInstance: true }], '"Request initialized with instance:"{"hasInstance": true, "type": "serialport"}'],
    [[new Error('boom')], '[Error: boom]'],
    [[new Map([['k', 1]]), new Set([1])], 'Map {"k" => 1}Set {1}'],
    [[null, undefined, NaN, -0, 10n], 'nullundefinedNaN-010n'],
    [[{ toJSON: () => ({ x: 1 }) }], '{"x": 1}'],
  ])('renders case %#', (values, expected) => {
    expect(l.format(...values)).toBe(expected)
  })

  it('renders a record met inside itself as [Circular]', () => {
    const o: Record<string, unknown> = { a: 1 }
    o.self = o
    expect(l.format(o)).toBe('{"a": 1, "self": [Circular]}')
  })
})

describe('secrets in records', () => {
  const l = new Logger()
  it.each([
    ['a login form', [{ username: 'tech', password: 'hunter2' }], '{"password": "******", "username": "tech"}'],
    ['the device password and its change', [{ pwd: '123456', pwdset: { a: '654321' } }], '{"pwd": "******", "pwdset": "******"}'],
    ['tokens, nested in lists', [[{ token: 'abc', accessToken: 'x', refresh_token: 'y' }]], '[{"accessToken": "******", "refresh_token": "******", "token": "******"}]'],
    ['ICCIDs whatever their case', [{ ICCID: '89860012345678901234', simIccid: 89860012345678901234n }], '{"ICCID": "******", "simIccid": "******"}'],
    ['a proxy with credentials', ['updater info', { proxy: 'http://user:pa55@proxy.lan:3128' }], '"updater info"{"proxy": "http://******@proxy.lan:3128"}'],
    ['a proxy without a scheme', [{ proxy: 'user:pa55@10.0.0.1:3128' }], '{"proxy": "******@10.0.0.1:3128"}'],
    ['credentials in a text and an error', ['proxy http://u:p@h:1 failed', new Error('CONNECT https://a:b@h refused')], '"proxy http://******@h:1 failed"[Error: CONNECT https://******@h refused]'],
    ['a map keyed by a secret name', [new Map([['password', 'x']])], 'Map {"password" => "******"}'],
    ['what toJSON gives', [{ toJSON: () => ({ token: 't', ok: 1 }) }], '{"ok": 1, "token": "******"}'],
    ['an empty secret stays visible as missing', [{ password: '', token: null }], '{"password": "", "token": null}'],
    ['no secret: unchanged', [{ host: 'proxy.lan:3128', mail: 'fit@example.com', at: 'a:b' }], '{"at": "a:b", "host": "proxy.lan:3128", "mail": "fit@example.com"}'],
  ])('masks %s', (_what, values, expected) => {
    expect(l.format(...values)).toBe(expected)
  })

  it('masks a copy: the logged object keeps its secrets, cycles stay cycles', () => {
    const o: Record<string, unknown> = { password: 'p' }
    o.self = o
    expect(l.format(o)).toBe('{"password": "******", "self": [Circular]}')
    expect(o.password).toBe('p')
  })
})

describe('Logger levels and console modes', () => {
  it('sends each method at its level; log and info are identical', () => {
    const l = new Logger()
    l.trace('t')
    l.debug('d')
    l.log('x')
    l.info('x')
    l.warn('w')
    l.error('e')
    expect(records()).toEqual([
      [1, '"t"'],
      [2, '"d"'],
      [3, '"x"'],
      [3, '"x"'],
      [4, '"w"'],
      [5, '"e"'],
    ])
  })

  it('log writes exactly the record info writes, location included, also when it fails', () => {
    const l = new Logger()
    const whole = () => shell.callsOf('plugin:log|log')
    l.log('same', { a: 1 })
    l.info('same', { a: 1 })
    const [fromLog, fromInfo] = whole()
    expect(fromLog).toEqual(fromInfo)
    expect(fromLog.location).toBe('Logger.info')

    const failing = new Logger({ isConsole: true })
    vi.spyOn(console, 'log').mockImplementation(() => {
      throw new TypeError('no console')
    })
    failing.log('x')
    failing.info('x')
    const [failedLog, failedInfo] = whole().slice(2)
    expect(failedLog).toEqual(failedInfo)
    expect(failedLog).toMatchObject({ level: 5, message: 'Error in Logger.info: TypeError: no console' })
  })

  it('reports a failing console echo at level 5 with the method text', () => {
    const l = new Logger({ isConsole: true })
    const spy = vi.spyOn(console, 'log').mockImplementation(() => {
      throw new TypeError('no console')
    })
    l.log('x')
    expect(records()).toEqual([[5, 'Error in Logger.info: TypeError: no console']])
    spy.mockRestore()
  })

  it('mode 2 echoes raw values with the matching console method', () => {
    const l = new Logger()
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    const trace = vi.spyOn(console, 'trace').mockImplementation(() => {})
    const obj = { a: 1 }
    l.info('before')
    expect(log).not.toHaveBeenCalled()
    l.attachConsole(2)
    l.info('v', obj)
    l.trace('t')
    expect(log).toHaveBeenCalledWith('v', obj)
    expect(trace).toHaveBeenCalledWith('t')
  })

  it.each([0, 3, undefined])('mode %s leaves the echo off', (mode) => {
    const l = new Logger()
    l.attachConsole(mode)
    expect(l.isConsole).toBe(false)
    expect(shell.listenerCount('log://log')).toBe(0)
  })

  it('mode 1 prints native records by level without colour codes', async () => {
    const l = new Logger({ isConsole: true })
    const info = vi.spyOn(console, 'info').mockImplementation(() => {})
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    l.attachConsole(1)
    expect(l.isConsole).toBe(false)
    await vi.waitFor(() => expect(shell.listenerCount('log://log')).toBe(1), { timeout: 10_000 })
    shell.dispatch('log://log', { level: 3, message: '\u001b[32m[INFO]\u001b[0m hello' })
    expect(info).toHaveBeenCalledWith('[INFO] hello')
    l.info('own call')
    expect(log).not.toHaveBeenCalled()
    expect(() => shell.dispatch('log://log', { level: 9, message: 'x' })).toThrow('unknown log level 9')
  })

  it('strips terminal sequences', () => {
    expect(stripAnsi('\u001b[1;31mred\u001b[0m')).toBe('red')
  })
})
