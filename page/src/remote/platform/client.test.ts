// @vitest-environment node
import { describe, expect, it, vi } from 'vitest'
import { parseProxy } from './proxy'
import { PlatformClient, type NativeAnswer, type NativeRequest } from './client'
import { API_PATHS } from './apiPaths'

describe('parseProxy', () => {
  it.each([
    ['proxy.local:8080', { host: 'proxy.local', port: 8080, enabled: true }],
    ['  proxy.local : 8080 ', { host: 'proxy.local', port: 8080, enabled: true }],
    ['[::1]:3128', { host: '[::1]', port: 3128, enabled: true }],
    ['proxy.local:8080x', { host: 'proxy.local', port: 8080, enabled: true }],
    ['proxy.local:65535', { host: 'proxy.local', port: 65535, enabled: true }],
    ['proxy.local:', null],
    [':8080', null],
    ['proxy.local:0', null],
    ['proxy.local:65536', null],
    ['proxy.local:x80', null],
    ['proxy.local', null],
    ['', null],
    ['   ', null],
    [undefined, null],
  ])('%j', (setting, expected) => {
    vi.spyOn(console, 'log').mockImplementation(() => {})
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    expect(parseProxy(setting)).toEqual(expected ?? { host: '', port: 0, enabled: false })
  })
})

function makeClient(over: Partial<{ base: string; proxy: unknown; token: string; answer: NativeAnswer | Error }> = {}) {
  const state = { base: 'https://platform.test', proxy: '', token: '', ...over }
  const sent: NativeRequest[] = []
  let answer: NativeAnswer | Error | unknown = over.answer ?? { status: 200, body: '{"code":200}' }
  const client = new PlatformClient({
    baseUrl: () => state.base,
    proxySetting: () => state.proxy,
    token: () => state.token,
    send: async (r) => {
      sent.push(r)
      // Anything but an answer record is a failure of the native service.
      if (typeof answer === 'object' && answer && 'status' in answer) return answer as NativeAnswer
      throw answer
    },
  })
  return {
    client,
    state,
    sent,
    answer: (a: NativeAnswer | Error | unknown) => {
      answer = a
    },
  }
}

describe('PlatformClient requests', () => {
  it('adds base address, token, proxy and headers as they stand at each request', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {})
    const { client, state, sent } = makeClient()
    await client.request('GET', API_PATHS.vagueDev, { pageNum: 1, pageSize: 100, param: 'a b&c', skip: undefined })
    expect(sent[0]).toEqual({
      method: 'GET',
      url: 'https://platform.test/v1/api/zarn/device/vagueDev?pageNum=1&pageSize=100&param=a+b%26c',
      headers: { Accept: 'application/json, text/plain, */*' },
      proxy: null,
      timeout: 60000,
    })

    state.token = ' tok/en+= '
    state.proxy = 'proxy.local:3128'
    state.base = 'https://other.test/'
    await client.request('POST', API_PATHS.login, { username: 'u', password: 'p' })
    expect(sent[1]).toEqual({
      method: 'POST',
      url: 'https://other.test/v1/api/login',
      headers: {
        Accept: 'application/json, text/plain, */*',
        Authorization: ' tok/en+= ',
        'Content-Type': 'application/json',
      },
      body: { username: 'u', password: 'p' },
      proxy: { host: 'proxy.local', port: 3128 },
      timeout: 60000,
    })

    // An emptied address keeps the one read at creation.
    state.base = ''
    await client.request('GET', API_PATHS.askCommunicate, { imei: '1' })
    expect(sent[2].url).toBe('https://platform.test/v1/api/zarn/device/askCommunicate?imei=1')
  })

  it('refuses an address that is not https before anything is sent', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { client, sent } = makeClient({ base: 'http://platform.test' })
    await expect(client.request('GET', API_PATHS.vagueDev)).rejects.toThrow('must start with https://')
    const empty = makeClient({ base: '' })
    await expect(empty.client.request('GET', API_PATHS.vagueDev)).rejects.toThrow('not set')
    expect(sent).toHaveLength(0)
  })

  it('reads settings that fail as absent', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const sent: NativeRequest[] = []
    let base = 'https://platform.test'
    const client = new PlatformClient({
      baseUrl: () => base,
      proxySetting: () => {
        throw new Error('no store')
      },
      token: () => {
        throw new Error('no store')
      },
      send: async (r) => {
        sent.push(r)
        return { status: 200, body: '{}' }
      },
    })
    base = ''
    await client.request('GET', '/x')
    expect(sent[0].proxy).toBeNull()
    expect(sent[0].headers.Authorization).toBeUndefined()
    expect(sent[0].url).toBe('https://platform.test/x')
  })
})

describe('PlatformClient answers', () => {
  it.each([
    ['code 200 resolves with the whole body', 200, '{"code":200,"token":"t","data":{"ip":"1"}}', { ok: { code: 200, token: 't', data: { ip: '1' } } }],
    ['code "200" as text rejects with the body', 200, '{"code":"200","msg":"x"}', { err: { code: '200', msg: 'x' } }],
    ['code 500 with msg rejects with the body', 200, '{"code":500,"msg":"用户不存在"}', { err: { code: 500, msg: '用户不存在' } }],
    ['flag 401 without code is an expired login', 200, '{"flag":401}', { err: { flag: 4010, msg: '登录超时!' } }],
    ['neither code nor flag resolves unchanged', 200, '{"rows":[]}', { ok: { rows: [] } }],
    ['an empty 2xx body resolves empty', 204, '', { ok: {} }],
    ['plain text fails', 200, 'hello', { err: { message: 'Invalid answer from the platform: not a JSON object' } }],
    ['a JSON list fails', 200, '[1]', { err: { message: 'Invalid answer from the platform: not a JSON object' } }],
    ['404 with an empty body', 404, '', { err: { message: '请求的资源不存在', status: 404 } }],
    ['418 is unknown', 418, '', { err: { message: '未知错误(418)', status: 418 } }],
    ['401 with code 401 rejects with the body', 401, '{"code":401,"msg":"认证失败"}', { err: { code: 401, msg: '认证失败' } }],
    ['500 with an HTML page gives the status text', 500, '<html>oops</html>', { err: { message: '服务器内部错误', status: 500 } }],
    ['403 with a JSON body rejects with it', 403, '{"msg":"no"}', { err: { msg: 'no' } }],
  ])('%s', async (_name, status, body, expected) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { client } = makeClient({ answer: { status, body } })
    const outcome = await client.request('GET', '/p').then(
      (ok) => ({ ok }),
      (err) => ({ err }),
    )
    expect(outcome).toEqual(expected)
    if (status === 200 && body.includes('"code":500')) expect(errors).toHaveBeenCalledWith('业务错误: 用户不存在')
  })

  it('a request without an answer rejects with code -1; a refusal with its text', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { client, answer } = makeClient()
    answer('network error: Operation timed out after 60000 milliseconds')
    await expect(client.request('GET', '/p')).rejects.toEqual({ code: -1, message: '网络错误，请检查您的网络连接' })
    answer({ kind: 'network', message: 'Could not connect' })
    await expect(client.request('GET', '/p')).rejects.toEqual({ code: -1, message: '网络错误，请检查您的网络连接' })
    answer({ kind: 'refused', message: 'only https addresses are allowed' })
    await expect(client.request('GET', '/p')).rejects.toThrow('only https addresses are allowed')
  })
})
