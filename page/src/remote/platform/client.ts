// The one HTTP client of the maker's platform. Requests go through the native
// platform service (TLS verified, the proxy applied per request); this side
// adds the base address, the session token and the proxy, checks the
// platform's answer envelope and turns every failure into a plain record.
import { invoke } from '@/bridge/korbi'
import { isRecord } from '@/utils/common'
import { parseProxy, type ProxyRecord } from './proxy'

export const REQUEST_TIMEOUT_MS = 60000
export const ACCEPT = 'application/json, text/plain, */*'
export const NETWORK_ERROR_TEXT = '网络错误，请检查您的网络连接'
export const LOGIN_TIMEOUT_TEXT = '登录超时!'

/** What a failed call rejects with: the platform's envelope, or one of ours. */
export type PlatformError = Record<string, unknown> & { code?: unknown; message?: unknown; msg?: unknown; flag?: unknown }

/** The platform's answer envelope plus the operation's own fields. */
export type Envelope = Record<string, any>

const STATUS_TEXTS: Record<number, string> = {
  400: '请求错误',
  401: '未授权，请重新登录',
  403: '拒绝访问',
  404: '请求的资源不存在',
  500: '服务器内部错误',
}

export function statusText(status: number): string {
  return STATUS_TEXTS[status] ?? `未知错误(${status})`
}

/** One request as the native platform service takes it. */
export interface NativeRequest {
  method: string
  url: string
  headers: Record<string, string>
  body?: unknown
  proxy: { host: string; port: number } | null
  timeout: number
}

/** The native service's answer: the HTTP status and the body as text. */
export interface NativeAnswer {
  status: number
  body: string
}

export interface PlatformClientDeps {
  /** `socket.platformUrl` as the settings hold it now (may throw). */
  baseUrl(): string
  /** The `proxy` setting (may throw). */
  proxySetting(): unknown
  /** The session token of the remote state (may throw). */
  token(): string
  /** Sends one request; rejects when no answer came. */
  send?(request: NativeRequest): Promise<NativeAnswer>
}

function nativeSend(request: NativeRequest): Promise<NativeAnswer> {
  return invoke<NativeAnswer>('plugin:platform|request', request as unknown as Record<string, unknown>)
}

/** A failure of the native service that happened before anything was sent. */
function isRefusal(e: unknown): e is { kind: 'refused'; message: string } {
  return isRecord(e) && e.kind === 'refused' && typeof e.message === 'string'
}

function queryString(params: Record<string, unknown>): string {
  const q = new URLSearchParams()
  for (const [k, v] of Object.entries(params)) {
    if (v === undefined || v === null) continue
    q.append(k, typeof v === 'object' ? JSON.stringify(v) : String(v))
  }
  const s = q.toString()
  return s ? `?${s}` : ''
}

function joinUrl(base: string, path: string): string {
  return base.replace(/\/+$/, '') + (path.startsWith('/') ? path : `/${path}`)
}

export class PlatformClient {
  readonly baseURL: string
  readonly proxy: ProxyRecord
  private deps: PlatformClientDeps
  private send: (request: NativeRequest) => Promise<NativeAnswer>

  constructor(deps: PlatformClientDeps) {
    this.deps = deps
    this.send = deps.send ?? nativeSend
    let base = ''
    try {
      base = deps.baseUrl() || ''
    } catch (e) {
      console.warn('无法从 config store 获取 platformUrl，使用默认值:', e)
    }
    this.baseURL = base
    this.proxy = this.readProxy(false)
  }

  private readProxy(inRequest: boolean): ProxyRecord {
    try {
      return parseProxy(this.deps.proxySetting())
    } catch (e) {
      console.warn(inRequest ? '请求拦截器中无法获取代理配置:' : '无法从 config store 获取 proxy，禁用代理:', e)
      return { host: '', port: 0, enabled: false }
    }
  }

  /** Builds the native request: base address, proxy, token and headers as they stand now. */
  prepare(method: string, path: string, params: Record<string, unknown> = {}): NativeRequest {
    let base = this.baseURL
    try {
      const current = this.deps.baseUrl()
      if (current && current !== base) base = current
    } catch (e) {
      console.warn('请求拦截器中无法获取baseURL:', e)
    }
    const proxy = this.readProxy(true)
    const headers: Record<string, string> = { Accept: ACCEPT }
    try {
      const token = this.deps.token()
      if (token) headers.Authorization = token
    } catch (e) {
      console.warn('无法从 socket store 获取 token，使用默认值:', e)
    }
    if (!base) throw new Error('The platform address is not set')
    if (!/^https:\/\//i.test(base)) throw new Error(`The platform address must start with https://: ${base}`)
    const upper = method.toUpperCase()
    const withBody = upper === 'POST' || upper === 'PUT'
    if (withBody) headers['Content-Type'] = 'application/json'
    const url = joinUrl(base, path) + (withBody ? '' : queryString(params ?? {}))
    const request: NativeRequest = {
      method: upper,
      url,
      headers,
      proxy: proxy.enabled ? { host: proxy.host, port: proxy.port } : null,
      timeout: REQUEST_TIMEOUT_MS,
    }
    if (withBody) request.body = params ?? {}
    return request
  }

  /** Sends a request; resolves with the answer body, rejects with an error record. */
  async request(method: string, path: string, params: Record<string, unknown> = {}): Promise<Envelope> {
    let prepared: NativeRequest
    try {
      prepared = this.prepare(method, path, params)
    } catch (e) {
      console.error('请求错误:', e)
      throw e
    }
    let answer: NativeAnswer
    try {
      answer = await this.send(prepared)
    } catch (e) {
      if (isRefusal(e)) {
        console.error('请求错误:', e.message)
        throw new Error(e.message)
      }
      console.error(NETWORK_ERROR_TEXT)
      throw { code: -1, message: NETWORK_ERROR_TEXT } satisfies PlatformError
    }
    return this.check(answer)
  }

  /** The envelope and status rules. */
  check(answer: NativeAnswer): Envelope {
    const status = Number(answer?.status)
    const text = typeof answer?.body === 'string' ? answer.body : ''
    let body: unknown = undefined
    let parsed = false
    if (text.trim() !== '') {
      try {
        body = JSON.parse(text)
        parsed = true
      } catch {
        parsed = false
      }
    }
    if (status >= 200 && status <= 299) {
      if (text.trim() === '') return {}
      if (!parsed || !isRecord(body)) {
        console.error('请求错误:', 'the platform answered with something other than a JSON object')
        throw { message: 'Invalid answer from the platform: not a JSON object' } satisfies PlatformError
      }
      if ('code' in body) {
        if (body.code === 200) return body
        const msg =
          typeof body.message === 'string' && body.message
            ? body.message
            : typeof body.msg === 'string' && body.msg
              ? body.msg
              : '操作失败'
        console.error('业务错误: ' + msg)
        throw body
      }
      if (body.flag === 401) {
        console.error('登录超时，请重新登录')
        throw { flag: 4010, msg: LOGIN_TIMEOUT_TEXT } satisfies PlatformError
      }
      return body
    }
    const st = statusText(status)
    console.error(`HTTP错误: ${status} ${st}`)
    if (parsed && isRecord(body)) throw body
    if (parsed && body !== null && body !== undefined && body !== '') throw { message: st, status, data: body }
    // An empty body, or one that is not JSON (a proxy's error page): the status text.
    throw { message: st, status } satisfies PlatformError
  }

  get<T extends Envelope = Envelope>(path: string, params: Record<string, unknown> = {}): Promise<T> {
    return this.request('GET', path, params) as Promise<T>
  }

  post<T extends Envelope = Envelope>(path: string, params: Record<string, unknown> = {}): Promise<T> {
    return this.request('POST', path, params) as Promise<T>
  }
}
