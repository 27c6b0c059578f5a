// Remembered platform logins, one per login type. The user name (for the
// device login: the device id) stays in web storage as Base64 JSON; the
// password (the ICCID) lives in the desktop's secret store under the same
// entry name and never in web storage. Without a secret store only the user
// name is remembered. An entry of the older form, which held the password
// too, is moved into the secret store when it is read.
import { invoke } from '@/bridge/korbi'
import { logger } from '@/utils/logger'
import { getErrorMessage, isRecord } from '@/utils/common'
import type { LoginType } from './socketStore'

export interface Credentials {
  username: string
  password: string
}

export const CREDENTIALS_KEY_PREFIX = 'socket_login_credentials_'

export function credentialsKey(type: LoginType): string {
  return `${CREDENTIALS_KEY_PREFIX}${type}`
}

/** The desktop's secret store through the native service. */
export const secretStore = {
  get: (key: string) => invoke<string | null>('plugin:secrets|get', { key }),
  set: (key: string, value: string) => invoke<null>('plugin:secrets|set', { key, value }),
  delete: (key: string) => invoke<boolean>('plugin:secrets|delete', { key }),
}

function local(): Storage | null {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null
  } catch {
    return null
  }
}

export function encodeEntry(record: Record<string, string>): string {
  const bytes = new TextEncoder().encode(JSON.stringify(record))
  let binary = ''
  for (const b of bytes) binary += String.fromCharCode(b)
  return btoa(binary)
}

export function decodeEntry(text: string): { username: string; password?: string } {
  const binary = atob(text)
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0))
  const value = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes))
  if (!isRecord(value) || typeof value.username !== 'string') throw new Error('not a credentials record')
  if (value.password !== undefined && typeof value.password !== 'string') throw new Error('not a credentials record')
  return { username: value.username, password: value.password as string | undefined }
}

function same(a: Credentials | null, b: Credentials | null): boolean {
  return !!a && !!b && a.username === b.username && a.password === b.password
}

export function useSavedCredentials(type: LoginType) {
  const key = credentialsKey(type)
  let last: Credentials | null = null

  async function keepPassword(password: string): Promise<boolean> {
    try {
      await secretStore.set(key, password)
      return true
    } catch (e) {
      logger.warn(`No secret store: the ${type} login's password is not remembered:`, getErrorMessage(e))
      return false
    }
  }

  /** The remembered record, or null. */
  async function loadSavedCredentials(): Promise<Credentials | null> {
    const store = local()
    const text = store?.getItem(key)
    if (!text) return null
    let entry: { username: string; password?: string }
    try {
      entry = decodeEntry(text)
    } catch (e) {
      store?.removeItem(key)
      logger.error(`读取保存的${type}登录凭据失败:`, getErrorMessage(e))
      return null
    }
    let password = ''
    if (entry.password !== undefined) {
      // The older form: the password leaves web storage now.
      password = entry.password
      await keepPassword(password)
      store?.setItem(key, encodeEntry({ username: entry.username }))
    } else {
      try {
        password = (await secretStore.get(key)) ?? ''
      } catch (e) {
        logger.warn(`No secret store: the ${type} login's password cannot be read:`, getErrorMessage(e))
      }
    }
    last = { username: entry.username, password }
    return { ...last }
  }

  /** Remembers the record unless it is the one last loaded or saved here. */
  async function saveCredentials(record: Credentials): Promise<void> {
    const next = { username: String(record.username ?? ''), password: String(record.password ?? '') }
    if (same(next, last)) return
    last = next
    try {
      local()?.setItem(key, encodeEntry({ username: next.username }))
    } catch (e) {
      logger.error(`保存${type}登录凭据失败:`, getErrorMessage(e))
    }
    await keepPassword(next.password)
  }

  return {
    loadSavedCredentials,
    saveCredentials,
    lastSavedCredentials: () => (last ? { ...last } : null),
  }
}
