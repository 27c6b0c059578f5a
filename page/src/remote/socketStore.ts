// The remote mode's state, shared with the other window: the platform login
// (token, how the user logged in), the device reached through the relay and
// the recent device searches. Session fields end with the application;
// the search history persists.
import { ref, watch, type Ref } from 'vue'
import { defineStore } from 'pinia'
import { deepCopy } from '@/utils/common'

export type LoginType = 'account' | 'device'

export const SEARCH_HISTORY_LIMIT = 3

function storage(kind: 'session' | 'local'): Storage | null {
  try {
    if (kind === 'session') return typeof sessionStorage !== 'undefined' ? sessionStorage : null
    return typeof localStorage !== 'undefined' ? localStorage : null
  } catch {
    return null
  }
}

type Codec<T> = { read(text: string): T; write(value: T): string }

const TEXT: Codec<string> = { read: (t) => t, write: (v) => v ?? '' }
const NUMBER: Codec<number> = {
  read: (t) => {
    const n = Number(t)
    return Number.isFinite(n) ? n : 0
  },
  write: (v) => String(v ?? 0),
}
const JSON_LIST: Codec<Record<string, unknown>[]> = {
  read: (t) => {
    const v = JSON.parse(t)
    return Array.isArray(v) ? v : []
  },
  write: (v) => JSON.stringify(v ?? []),
}

/** A ref bound to a web storage key: read at creation, written on every change. */
function bound<T>(kind: 'session' | 'local', key: string, fallback: T, codec: Codec<T>): Ref<T> {
  let initial = fallback
  try {
    const stored = storage(kind)?.getItem(key)
    if (stored !== null && stored !== undefined) initial = codec.read(stored)
  } catch {
    initial = fallback
  }
  const r = ref(initial) as Ref<T>
  watch(
    r,
    (v) => {
      try {
        storage(kind)?.setItem(key, codec.write(v))
      } catch (e) {
        console.error(`写入 ${key} 失败:`, e)
      }
    },
    { deep: true, flush: 'sync' },
  )
  return r
}

export const useSocketStore = defineStore('socket', () => {
  const token = bound('session', 'socket-token', '', TEXT)
  const imei = bound('session', 'socket-imei', '', TEXT)
  const host = bound('session', 'socket-host', '', TEXT)
  const port = bound('session', 'socket-port', 0, NUMBER)
  const loginType = bound<string>('session', 'socket-login-type', 'account', TEXT) as Ref<LoginType>
  const searchHistory = bound('local', 'socket-search-history', [], JSON_LIST)

  function setToken(value: string) {
    token.value = value ?? ''
  }
  function clearToken() {
    token.value = ''
  }
  function setImei(value: string) {
    imei.value = value ?? ''
  }
  function setConnectionInfo(nextHost: string, nextPort: number) {
    host.value = nextHost ?? ''
    port.value = Number(nextPort) || 0
  }
  function clearConnectionInfo() {
    imei.value = ''
    host.value = ''
    port.value = 0
  }
  function setLoginType(type: LoginType) {
    loginType.value = type
  }
  /** Keeps the row at the end, once, and only the last three rows. */
  function addSearchHistory(row: Record<string, unknown>) {
    try {
      const list = searchHistory.value.filter((r) => r?.imei !== row.imei)
      list.push(deepCopy(row))
      searchHistory.value = list.slice(-SEARCH_HISTORY_LIMIT)
    } catch (e) {
      console.error('添加搜索历史失败:', e)
    }
  }
  function getSearchHistory(): Record<string, unknown>[] {
    try {
      return Array.isArray(searchHistory.value) ? searchHistory.value : []
    } catch (e) {
      console.error('获取搜索历史失败:', e)
      return []
    }
  }

  return {
    token,
    imei,
    host,
    port,
    loginType,
    searchHistory,
    setToken,
    clearToken,
    setImei,
    setConnectionInfo,
    clearConnectionInfo,
    setLoginType,
    addSearchHistory,
    getSearchHistory,
  }
})
