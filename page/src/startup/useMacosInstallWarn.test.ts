import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { flushPromises, mount } from '@vue/test-utils'
import { setShell } from '@/bridge/korbi'
import { createFakeShell } from '@/testing/fakeShell'
import { useGlobalDialog } from '@/components/dialog/useGlobalDialog'
import { useMacosInstallWarn } from './useMacosInstallWarn'

const Root = defineComponent({
  setup() {
    useMacosInstallWarn()
    return () => h('div')
  },
})

beforeEach(() => {
  vi.useFakeTimers()
  for (const m of ['log', 'warn'] as const) vi.spyOn(console, m).mockImplementation(() => {})
  useGlobalDialog().globalDialogRef.value = null // no dialog host: every try fails
})
afterEach(() => {
  vi.useRealTimers()
  setShell(null)
})

function macInstallImage(exePath: () => Promise<string>) {
  setShell(
    createFakeShell()
      .handle('plugin:os|platform', () => 'macos')
      .handle('get_exe_path', exePath)
      .handle('plugin:log|log', () => null),
  )
}

const tries = () => vi.mocked(console.warn).mock.calls.filter((c) => c[0] === '对话框打开失败，3秒后重试').length

describe('macOS install warning without a dialog host', () => {
  it('retries every 3 s while mounted and stops for good at unmount', async () => {
    macInstallImage(async () => '/Volumes/Velantor/Velantor.app/Contents/MacOS/velantor')
    const w = mount(Root)
    await flushPromises()
    await vi.advanceTimersByTimeAsync(9000)
    expect(tries()).toBe(4)
    w.unmount()
    await vi.advanceTimersByTimeAsync(60000)
    expect(tries()).toBe(4)
  })

  it('does not start trying when the view is gone before the check ends', async () => {
    let answer!: (path: string) => void
    macInstallImage(() => new Promise((resolve) => (answer = resolve)))
    const w = mount(Root)
    await flushPromises()
    w.unmount()
    answer('/Volumes/Velantor/velantor')
    await flushPromises()
    await vi.advanceTimersByTimeAsync(60000)
    expect(tries()).toBe(0)
  })
})
