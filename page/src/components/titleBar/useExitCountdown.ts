import { computed, onMounted, onUnmounted, ref, watch } from 'vue'
import { useRoute, useRouter } from 'vue-router'
import { ROUTE_PATH } from '@/constants'
import { useSocketStore } from '@/remote/socketStore'
import { logger } from '@/utils/logger'

export const EXIT_COUNTDOWN_SECONDS = 600

/** Ten minutes on the remote main view, then back to the search or login page. */
export function useExitCountdown() {
  const route = useRoute()
  const router = useRouter()
  const remaining = ref(EXIT_COUNTDOWN_SECONDS)
  let timer: ReturnType<typeof setInterval> | null = null

  function stop() {
    try {
      if (timer) clearInterval(timer)
      timer = null
    } catch (e) {
      logger.error('停止倒计时失败:', e)
    }
  }

  async function complete() {
    stop()
    try {
      const socket = useSocketStore()
      await router.push(socket.loginType === 'account' ? ROUTE_PATH.SOCKET_SEARCH : ROUTE_PATH.SOCKET_LOGIN)
    } catch (e) {
      logger.error('自动退出失败:', e)
    }
  }

  function start() {
    try {
      stop()
      remaining.value = EXIT_COUNTDOWN_SECONDS
      timer = setInterval(() => {
        remaining.value -= 1
        if (remaining.value <= 0) void complete()
      }, 1000)
    } catch (e) {
      logger.error('启动倒计时失败:', e)
    }
  }

  const minutes = computed(() => String(Math.floor(Math.ceil(remaining.value) / 60)).padStart(2, '0'))
  const seconds = computed(() => String(Math.ceil(remaining.value) % 60).padStart(2, '0'))
  const active = computed(() => route.path === ROUTE_PATH.SOCKET_MAIN)

  onMounted(() => {
    if (active.value) start()
  })
  watch(
    () => route.path,
    (path) => (path === ROUTE_PATH.SOCKET_MAIN ? start() : stop()),
  )
  onUnmounted(stop)

  return { remaining, minutes, seconds, active, start, stop }
}
