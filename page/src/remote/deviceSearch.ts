// The search view's suggestions: the recent searches while the input is
// empty, else the platform's device search for the text as typed. Only the
// answer to the newest query is shown.
import { ref } from 'vue'
import { useRouter, type Router } from 'vue-router'
import { messages } from '@/components/message/messages'
import { ROUTE_PATH } from '@/constants'
import { translate } from '@/i18n/useT'
import { logger } from '@/utils/logger'
import { isExpiredLogin } from './connectionFlow'
import { searchDevices, type DeviceRow } from './platform/api'
import { useSocketStore } from './socketStore'

export type Suggestion = DeviceRow & { value: string; label: string; isHistory: boolean }

export interface DeviceSearchDeps {
  search?: (param: string) => Promise<{ rows?: DeviceRow[] } & Record<string, unknown>>
  router?: Router
  warn?: (message: string) => void
}

function mark(row: Record<string, unknown>, isHistory: boolean): Suggestion {
  const imei = String(row.imei ?? '')
  return { ...(row as DeviceRow), value: imei, label: imei, isHistory }
}

export function useDeviceSearch(deps: DeviceSearchDeps = {}) {
  const search = deps.search ?? searchDevices
  const router = deps.router ?? useRouter()
  const warn = deps.warn ?? ((m: string) => void messages.warning(m))
  const socket = useSocketStore()
  const showingHistory = ref(false)
  let latest = 0

  /** Answers `cb` with the suggestions for `query` (not at all when a newer query overtook it). */
  async function fetchSuggestions(query: string, cb: (rows: Suggestion[]) => void): Promise<void> {
    const ticket = ++latest
    const history = socket.getSearchHistory()
    if (String(query ?? '').trim() === '' && history.length > 0) {
      showingHistory.value = true
      cb(history.map((r) => mark(r, true)))
      return
    }
    showingHistory.value = false
    try {
      const answer = await search(query ?? '')
      if (ticket !== latest) return
      const rows = Array.isArray(answer?.rows) ? answer.rows : []
      cb(rows.map((r) => mark(r, false)))
    } catch (e) {
      logger.error('设备模糊查询失败:', e)
      if (ticket !== latest) return
      if (isExpiredLogin(e)) {
        socket.clearToken()
        void router.push(ROUTE_PATH.SOCKET_LOGIN)
        warn(translate('socket.search.loginExpired'))
      }
      cb([])
    }
  }

  /** A chosen suggestion: its IMEI goes into the input; a platform row joins the recent searches. */
  function choose(item: Suggestion): string {
    if (!item.isHistory) {
      try {
        socket.addSearchHistory(item)
      } catch (e) {
        logger.error('保存搜索历史失败:', e)
      }
    }
    return String(item.imei ?? '')
  }

  return { fetchSuggestions, choose, showingHistory }
}
