// The `proxy` setting ("host:port") as the record the platform requests carry.

export interface ProxyRecord {
  host: string
  port: number
  enabled: boolean
}

export const DISABLED_PROXY: Readonly<ProxyRecord> = Object.freeze({ host: '', port: 0, enabled: false })

function disabled(): ProxyRecord {
  return { ...DISABLED_PROXY }
}

/**
 * Parses the setting: split at the last ":" (so "[::1]:3128" works), the port
 * read from the leading digits of what follows. Anything unusable disables
 * the proxy, with a console line that says why.
 */
export function parseProxy(setting: unknown): ProxyRecord {
  const text = typeof setting === 'string' ? setting : setting == null ? '' : String(setting)
  if (text.trim() === '') {
    console.log('代理配置为空，禁用代理')
    return disabled()
  }
  const colon = text.lastIndexOf(':')
  if (colon < 0) {
    console.warn('代理配置格式错误，缺少端口分隔符，禁用代理:', text)
    return disabled()
  }
  const host = text.slice(0, colon).trim()
  const portText = text.slice(colon + 1).trim()
  if (host === '') {
    console.warn('代理配置中 host 为空，禁用代理')
    return disabled()
  }
  const digits = /^\d+/.exec(portText)
  const port = digits ? Number.parseInt(digits[0], 10) : Number.NaN
  if (!(port >= 1 && port <= 65535)) {
    console.warn('代理配置中端口无效，禁用代理:', portText)
    return disabled()
  }
  console.log(`代理配置解析成功: ${host}:${port}`)
  return { host, port, enabled: true }
}
