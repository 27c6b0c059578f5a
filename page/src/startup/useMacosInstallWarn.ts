import { onMounted, onUnmounted } from 'vue'
import { platform } from '@/bridge/shell'
import { getExePath } from '@/bridge/commands'
import { useGlobalDialog } from '@/components/dialog/useGlobalDialog'
import type { DialogHandle, ShortDialogHandle } from '@/components/dialog/useDialogMap'
import { registerDialogs } from '@/components/dialog/useDialogComponents'

registerDialogs({ MacosInstallWarn: () => import('./MacosInstallWarn.vue') })

/** On macOS, warns when the application runs from the mounted install image. */
export function useMacosInstallWarn() {
  let opened = false
  let handle: DialogHandle | ShortDialogHandle | undefined
  let retry: ReturnType<typeof setTimeout> | null = null
  // Cleared at unmount: a check still under way, or a retry, then stops.
  let mounted = false

  async function check(): Promise<boolean> {
    if ((await platform()) !== 'macos') {
      console.log('当前系统不是macOS')
      return false
    }
    let path: string
    try {
      path = await getExePath()
    } catch (e) {
      console.log('获取可执行文件路径失败:', e)
      return false
    }
    if (!path.startsWith('/Volumes/')) {
      console.log('应用未在/Volumes目录下运行')
      return false
    }
    return true
  }

  function show() {
    retry = null
    if (!mounted) return
    console.log('尝试打开macOS安装警告对话框')
    if (opened) return
    const h = useGlobalDialog().open(
      'MacosInstallWarn',
      { attrs: { visible: true, showClose: false, closeOnClickModal: false } },
      { unique: true },
    )
    if (!h) {
      console.warn('对话框打开失败，3秒后重试')
      retry = setTimeout(show, 3000)
      return
    }
    handle = h
    opened = true
  }

  onMounted(async () => {
    mounted = true
    console.log('开始检查macOS安装环境')
    let ok = false
    try {
      ok = await check()
    } catch (e) {
      console.log('获取可执行文件路径失败:', e)
    }
    if (!ok) {
      console.log('macOS环境检查未通过，无需显示警告')
      return
    }
    show()
  })

  onUnmounted(() => {
    mounted = false
    console.log('关闭macOS安装警告对话框')
    if (retry) clearTimeout(retry)
    retry = null
    handle?.close()
  })
}
